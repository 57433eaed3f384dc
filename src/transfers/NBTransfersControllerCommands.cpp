// SPDX-License-Identifier: MIT
// The transfers pane's commands: validation, start, pause and resume,
// cancel, delete, clear, reveal, Move to Top and Move to Bottom, the row
// buttons, and the queue order after a drag.
#include "NBTransfersController.h"

#include "Action.h"
#include "AlertPresenter.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBFileRevealer.h"
#include "NBMessageSaveItem.h"
#include "NBNetworkOperation.h"
#include "NBNetworkOperationQueue.h"
#include "NBTransferGroup.h"
#include "NBTransferListEntry.h"
#include "NBTransferListFileGroupRow.h"
#include "NBTransferListRow.h"
#include "NBTransfersDatabase.h"
#include "TransferRowTexts.h"
#include "ZCButtonLayer.h"
#include "ZCLayerListView.h"

#include <algorithm>
#include <map>
#include <set>
#include <sys/stat.h>

namespace {

// Incoming actions are compared with these constants. A new command needs an entry in
// validateActionKnown and a branch in performAction. validateAction answers true for an action it
// does not list, so a command with conditions needs its own test there.
const Action kMoveToTop = Action::named("moveToTop:");
const Action kMoveToBottom = Action::named("moveToBottom:");
const Action kPause = Action::named("pause:");
const Action kResume = Action::named("resume:");
const Action kStart = Action::named("start:");
const Action kCancel = Action::named("cancel:");
const Action kDeleteSelection = Action::named("deleteSelection:");
const Action kShowInFinder = Action::named("showInFinder:");
const Action kRetry = Action::named("retryTransfers:");
const Action kFocusFindField = Action::named("focusFindField:");
const Action kPauseAll = Action::named("pauseAllButtonPressed:");
const Action kResumeAll = Action::named("resumeAllButtonPressed:");
const Action kClear = Action::named("clearButtonPressed:");
const Action kSelectAll = Action::named("selectAll:");

// An empty path counts as missing. stat follows symbolic links, so a link whose target is gone
// also counts as missing, while a folder counts as existing.
bool fileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// The operation's status wins over the file's own. The file's is used once there is no operation,
// for example after transferFinished has dropped it.
int32_t statusOf(const NBTransferFile& file) {
    auto op = file.operation();
    return op ? op->status() : file.status();
}

} // namespace

// Tells whether this controller handles the action, not whether it can run now; that second answer
// comes from validateAction. The row buttons' and group rows' actions belong here too, since
// performAction has branches for them.
bool NBTransfersController::validateActionKnown(const Action& action) const {
    for (const Action& known :
         {kMoveToTop, kMoveToBottom, kPause, kResume, kStart, kCancel, kDeleteSelection, kShowInFinder,
          kFocusFindField, kPauseAll, kResumeAll, kClear, kSelectAll, kRetry, NBTransferListRow::stopAction(),
          NBTransferListRow::retryAction(), NBTransferListRow::showAction(),
          NBTransferListFileGroupRow::disclosureAction(), NBTransferListFileGroupRow::doubleClickAction()})
        if (action == known)
            return true;
    return false;
}

// Works without a pane by returning an empty list. Selected objects that stand for no transfer
// item are skipped, so callers get no null entries and the result can be shorter than the
// selection.
NBTransfersController::ItemList NBTransfersController::selectedItems() const {
    ItemList items;
    if (!m_pane)
        return items;
    for (const auto& object : const_cast<NBTransfersController*>(this)->listView().selectedObjects())
        if (auto item = NBTransferListEntry::itemOf(object))
            items.push_back(item);
    return items;
}

bool NBTransfersController::validateAction(const Action& action) const {
    // The menu's Clear List follows the pane's button.
    if (action == kClear)
        return m_clearEnabled;
    // Without a pane there is no selection, so the commands that work on one are refused here and
    // the rest are allowed. This must come before listView() is used below.
    if (!m_pane)
        return !(action == kMoveToTop || action == kMoveToBottom || action == kPause || action == kResume ||
                 action == kStart || action == kCancel || action == kDeleteSelection ||
                 action == kShowInFinder || action == kRetry);
    auto& list = const_cast<NBTransfersController*>(this)->listView();
    const ZCIndexPathSet& paths = list.selectionIndexPaths();
    const ItemList items = selectedItems();
    if (action == kMoveToTop) {
        if (isSearchActive())
            return false;
        // The last index is the row's place among its siblings, so a file that is first in its
        // group counts as being at the top, like row 0 of the list. One selected row further down
        // is enough: with rows 0 and 3 selected, row 3 enables the command.
        return std::any_of(paths.begin(), paths.end(),
                           [](const ZCIndexPath& p) { return p.lastIndex() != 0u; });
    }
    if (action == kMoveToBottom) {
        if (isSearchActive())
            return false;
        for (const ZCIndexPath& p : paths) {
            // Here n is the number of siblings: the top-level rows, or the listed files of the
            // group the path points into. It stays 0 when the group can't be found.
            uint64_t n = 0;
            if (p.length() == 1) {
                n = m_displayItems.size();
            } else if (p.length() == 2) {
                const uint64_t top = *p.indexAtPosition(0);
                if (top < m_displayItems.size())
                    if (auto group = std::dynamic_pointer_cast<NBTransferGroup>(
                            NBTransferListEntry::itemOf(m_displayItems[top])))
                        n = group->listFiles().size();
            }
            // With 4 siblings, index 1 can still move down (1 < 3) and index 3 can't. The test for
            // n > 0 comes first because n is unsigned and 0 - 1 would wrap to a huge number.
            if (n > 0 && *p.lastIndex() < n - 1)
                return true;
        }
        return false;
    }
    // Saved messages are told apart by type. Pause, resume, cancel and retry from the menu don't
    // count them; their rows' stop and retry buttons have separate branches in performAction.
    auto isTransfer = [](const std::shared_ptr<NBTransferObject>& item) {
        return std::dynamic_pointer_cast<NBMessageSaveItem>(item) == nullptr;
    };
    if (action == kPause)
        return std::any_of(items.begin(), items.end(), [&](const auto& i) {
            return isTransfer(i) && !i->isCancelled() && !i->isFinished() && !i->isPaused();
        });
    // A paused item that was cancelled can be resumed whatever its other flags say. One that was
    // not cancelled must be neither finished nor running.
    if (action == kResume)
        return std::any_of(items.begin(), items.end(), [&](const auto& i) {
            return isTransfer(i) && i->isPaused() &&
                   (i->isCancelled() || (!i->isFinished() && !i->isRunning()));
        });
    // These four status values must match the ones start() accepts, or the menu would offer a
    // command that does nothing. Groups and files without an operation don't count.
    if (action == kStart)
        return std::any_of(items.begin(), items.end(), [](const auto& i) {
            auto file = std::dynamic_pointer_cast<NBTransferFile>(i);
            if (!file || !file->operation())
                return false;
            const int32_t st = file->operation()->status();
            return st == 1 || st == 5 || st == 7 || st == 10;
        });
    if (action == kCancel)
        return std::any_of(items.begin(), items.end(), [&](const auto& i) {
            return isTransfer(i) && !i->isFinished() && !i->isCancelled();
        });
    if (action == kDeleteSelection)
        return !items.empty();
    // performAction picks the items to retry with this same condition, so a change here belongs
    // there too.
    if (action == kRetry)
        return std::any_of(items.begin(), items.end(),
                           [&](const auto& i) { return isTransfer(i) && i->error() && !i->isFinished(); });
    // The global pause's commands follow the pause, as its buttons do.
    if (action == kPauseAll)
        return !m_paused;
    if (action == kResumeAll)
        return m_paused;
    // Exactly one item is required because performAction reveals just the first. Unlike the other
    // selection commands this one looks at the disk, so a file moved away disables it.
    if (action == kShowInFinder) {
        if (items.size() != 1)
            return false;
        const auto& item = items.front();
        return fileExists(item->path());
    }
    return true;
}

// Runs the action without asking validateAction first, so the branches must cope with an empty
// selection or a missing pane themselves. The sender matters just for the row buttons and the
// group rows' actions.
void NBTransfersController::performAction(const Action& action, void* sender) {
    if (action == kStart) {
        start(selectedItems());
    } else if (action == kPause || action == kResume) {
        setTransfersPaused(selectedItems(), action == kPause);
        if (m_pane)
            paneStatusChanged();
    } else if (action == kPauseAll) {
        setPaused(true);
    } else if (action == kResumeAll) {
        setPaused(false);
    } else if (action == kCancel) {
        // selectedItems() returns its own list, so cancelling can change the transfers without
        // disturbing this loop. The list is reloaded once, after the last cancel.
        for (const auto& item : selectedItems())
            cancelTransfer(item);
        reloadItems();
    } else if (action == kRetry) {
        // The failed ones among the selection, as their rows' retry buttons do.
        ItemList failed;
        // The failed items are gathered before the first retry because a retry clears errors, and
        // a file's retry clears its group's error as well. If a file and its group were both
        // selected, testing while retrying could skip the group.
        for (const auto& item : selectedItems())
            if (!std::dynamic_pointer_cast<NBMessageSaveItem>(item) && item->error() && !item->isFinished())
                failed.push_back(item);
        for (const auto& item : failed)
            retryTransfer(item);
        reloadItems();
    } else if (action == kDeleteSelection) {
        deleteSelectedItems();
    } else if (action == kClear) {
        clearButtonPressed();
    } else if (action == kSelectAll) {
        if (m_pane)
            listView().selectAll();
    } else if (action == kShowInFinder) {
        const ItemList items = selectedItems();
        if (!items.empty())
            showItemInFinder(items.front()->path());
    } else if (action == kFocusFindField) {
        if (m_application)
            m_application->focusSearchField();
    } else if (action == kMoveToTop || action == kMoveToBottom) {
        moveToTop(action == kMoveToTop);
    } else if (action == NBTransferListRow::stopAction() || action == NBTransferListRow::retryAction() ||
               action == NBTransferListRow::showAction()) {
        // The sender arrives as a void pointer, so it must really have been passed as a
        // ZCButtonLayer pointer. The row is found as the button's superlayer; a null sender, or a
        // button outside a transfer row, leads to the return below.
        auto* button = static_cast<ZCButtonLayer*>(sender);
        auto* row = button ? dynamic_cast<NBTransferListRow*>(button->superlayer()) : nullptr;
        auto item = row ? NBTransferListEntry::itemOf(row->item()) : nullptr;
        if (!item)
            return;
        auto save = std::dynamic_pointer_cast<NBMessageSaveItem>(item);
        if (action == NBTransferListRow::stopAction()) {
            // A saved message is stopped through its own operation, if it has one. Other items go
            // through cancelTransfer, and the row is then marked cancelled before its status is
            // drawn again.
            if (save) {
                if (save->operation())
                    save->operation()->cancel();
                row->updateStatus();
            } else {
                cancelTransfer(item);
                row->setCancelled();
                row->updateStatus();
            }
        } else if (action == NBTransferListRow::retryAction()) {
            if (save) {
                row->retry();
                row->updateStatus();
                // The operation is read after the row's retry, so the one the message holds by
                // then is the one added. Without a queue nothing is added.
                if (auto op = save->operation(); op && op->queue())
                    op->queue()->addOperation(op, true);
            } else {
                retryTransfer(item);
                row->retry();
                row->updateStatus();
            }
        } else {
            showItemInFinder(item->path());
        }
    } else if (action == NBTransferListFileGroupRow::disclosureAction() ||
               action == NBTransferListFileGroupRow::doubleClickAction()) {
        // The sender must have been passed as a Layer pointer. It may be the row itself or a
        // control directly inside it, so the row is looked for first in the layer and then in its
        // superlayer.
        auto* layer = static_cast<Layer*>(sender);
        ZCListRow* row = dynamic_cast<ZCListRow*>(layer);
        if (!row && layer)
            row = dynamic_cast<ZCListRow*>(layer->superlayer());
        if (row && m_pane)
            listView().toggleSublistExpandedAtIndexPath(row->indexPath());
    }
}

// Starts the files whose operation has one of the accepted status values and skips the rest of the
// selection, groups included. An old error is cleared first, so the row doesn't show it during the
// new attempt.
void NBTransfersController::start(const ItemList& items) {
    for (const auto& item : items) {
        auto file = std::dynamic_pointer_cast<NBTransferFile>(item);
        if (!file)
            continue;
        auto op = std::dynamic_pointer_cast<NBNetworkOperation>(file->operation());
        if (!op)
            continue;
        const int32_t st = op->status();
        if (st != 1 && st != 5 && st != 7 && st != 10)
            continue;
        file->setError(std::nullopt);
        // An operation that already sits in a queue is started there, which avoids handing it in
        // twice. One without a queue goes to the server found for its file, through m_queuer.
        if (auto queue = op->queue()) {
            queue->startOperation(op);
        } else if (NBServer* server = serverForFile(*file)) {
            if (m_queuer)
                m_queuer(server, {op}, true);
        }
        file->setIsRunning(true);
        m_activeTransfers.insert(file);
        startUpdating();
    }
}

// A group passes the change on to its listed files; its own flag is not set here. The totals are
// updated once, after the last item.
void NBTransfersController::setTransfersPaused(const ItemList& items, bool paused) {
    auto apply = [paused](const std::shared_ptr<NBTransferFile>& file) {
        // Finished and failed files keep their state: resuming does not clear an error, that is
        // what a retry does. The file's flag and its operation are changed together so the row and
        // the queue agree.
        if (!file || file->isFinished() || file->error())
            return;
        const int32_t st = statusOf(*file);
        if (st == 6 || st == 7)
            return;
        file->setIsPaused(paused);
        if (auto op = std::dynamic_pointer_cast<NBNetworkOperation>(file->operation())) {
            if (paused)
                op->pause();
            else
                op->resume();
        }
    };
    for (const auto& item : items) {
        if (auto group = std::dynamic_pointer_cast<NBTransferGroup>(item)) {
            for (const auto& file : group->listFiles())
                apply(file);
        } else if (auto file = std::dynamic_pointer_cast<NBTransferFile>(item)) {
            apply(file);
        }
    }
    update();
}

void NBTransfersController::deleteSelectedItems() {
    const ItemList items = selectedItems();
    if (items.empty())
        return;
    // Groups losing files keep their entries across the reload: their rows
    // read their files again.
    std::set<const NBTransferObject*> shrunk;
    // The group pointers are taken before the deletion, while the files can still name their
    // group. Later they are compared as addresses and not followed, so a group that went away with
    // its files simply matches no row.
    for (const auto& item : items)
        if (auto file = std::dynamic_pointer_cast<NBTransferFile>(item); file && file->group())
            shrunk.insert(file->group());
    deleteItems(items);
    reloadItems();
    // The rows are looked up after reloadItems, because deleting can shift their positions.
    for (size_t row = 0; row < m_displayItems.size(); ++row)
        if (shrunk.count(NBTransferListEntry::itemOf(m_displayItems[row]).get()))
            listView().reloadDataAtIndexPath(ZCIndexPath{row}, true);
}

void NBTransfersController::clearButtonPressed() {
    m_clearedBytes = 0;
    clearFinishedOrErroredFilesFromTransfers();
    reloadItems();
}

// Shows the file, or explains in a sheet why it could not. m_revealer, when set, is used in place
// of NBFileRevealer. A missing file and a file no manager would show get different texts.
void NBTransfersController::showItemInFinder(const std::string& path) {
    if (path.empty())
        return;
    const bool exists = fileExists(path);
    if (exists && (m_revealer ? m_revealer(path) : NBFileRevealer().reveal(path)))
        return;
    if (!m_alerts)
        return;
    // The alert names the file without its folder: for "/a/b.txt" the last slash is at 2 and the
    // name is "b.txt". A path without a slash is used whole.
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    AlertRequest request;
    request.messageText =
        QString::fromStdString(platform::localizedString("Could not show the file in the Finder."));
    // Neither the file manager nor a folder opener answered: say so rather than nothing.
    request.informativeText = QString::fromStdString(
        exists ? transfers::fill("No file manager could show the file '%@'.", {name})
               : transfers::fill("Could not show the file '%@' in the Finder because it moved since you "
                                 "downloaded it.",
                                 {name}));
    // The sheet is attached to the application's window, or else to the pane's. With neither the
    // pointer stays null.
    QWidget* window = m_application ? m_application->window() : nullptr;
    if (!window && m_pane)
        window = view()->window();
    m_alerts->beginSheet(window, request, [](int) {});
}

// Handles both directions: true moves the selection to the top, false to the bottom. Files inside
// a group move within that group, while top-level items move within m_transfers.
void NBTransfersController::moveToTop(bool top) {
    if (!m_pane || isSearchActive())
        return;
    ZCLayerListView& list = listView();
    std::vector<ZCIndexPath> paths(list.selectionIndexPaths().begin(), list.selectionIndexPaths().end());
    // Sorting makes the moved rows keep their order on screen, whatever order the selection lists
    // them in: with rows 4 and 2 selected, 2 still comes before 4 afterwards.
    std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.compare(b) < 0; });
    std::map<uint64_t, FileList> perGroup;
    ItemList moved;
    for (const ZCIndexPath& p : paths) {
        if (p.length() == 2) {
            if (auto file = std::dynamic_pointer_cast<NBTransferFile>(
                    NBTransferListEntry::itemOf(list.itemAtIndexPath(p))))
                perGroup[*p.indexAtPosition(0)].push_back(file);
        } else if (p.length() == 1) {
            if (auto item = NBTransferListEntry::itemOf(list.itemAtIndexPath(p)))
                moved.push_back(item);
        }
    }
    // The keys are rows of m_displayItems as they were when the paths were read, so this has to
    // happen before reloadItems below.
    for (const auto& [row, files] : perGroup) {
        if (row >= m_displayItems.size())
            continue;
        auto group =
            std::dynamic_pointer_cast<NBTransferGroup>(NBTransferListEntry::itemOf(m_displayItems[row]));
        if (!group)
            continue;
        if (top)
            group->moveListFilesToTop(files);
        else
            group->moveListFilesToBottom(files);
    }
    // Splits m_transfers into moved items and the rest, then joins them again. From A B C D with B
    // and D selected, the top gives B D A C and the bottom gives A C B D.
    if (!moved.empty()) {
        ItemList rest;
        for (const auto& item : m_transfers)
            if (std::find(moved.begin(), moved.end(), item) == moved.end())
                rest.push_back(item);
        if (top)
            rest.insert(rest.begin(), moved.begin(), moved.end());
        else
            rest.insert(rest.end(), moved.begin(), moved.end());
        m_transfers = std::move(rest);
    }
    reorderOperations();
    saveOrder();
    reloadItems();
    for (const auto& [row, files] : perGroup)
        list.reloadDataAtIndexPath(ZCIndexPath{row}, true);
}

// Keeps a drag inside the parent it started from. With 5 files in the group at row 2, a drop
// proposed at {2,3} is accepted, one at {4} becomes {2,5}, the group's end, and one at {1} becomes
// {2,0}, its start.
std::optional<ZCIndexPath> NBTransfersController::dropTarget(const ZCIndexPath& dragParent,
                                                             const ZCIndexPath& proposed) const {
    // A top-level path may have no parent path to return, so a missing one is read as the empty
    // path, which is also the parent of a top-level drag.
    if (proposed.indexPathByRemovingLastIndex().value_or(ZCIndexPath()) == dragParent)
        return proposed;
    if (!dragParent.isEmpty() && proposed.compare(dragParent) >= 0) {
        uint64_t count = 0;
        const uint64_t top = *dragParent.indexAtPosition(0);
        if (top < m_displayItems.size())
            if (auto group = std::dynamic_pointer_cast<NBTransferGroup>(
                    NBTransferListEntry::itemOf(m_displayItems[top])))
                count = group->listFiles().size();
        return dragParent.indexPathByAddingIndex(count);
    }
    return dragParent.indexPathByAddingIndex(0);
}

// Brings m_transfers in line with a drag the list has already carried out. For a drop inside a
// group nothing is rearranged here; just the queue order is applied and saved.
void NBTransfersController::didMoveContents(const std::vector<std::shared_ptr<ZCListObject>>& contents,
                                            const ZCIndexPath& toPath) {
    if (toPath.length() == 1) {
        ItemList movedItems;
        for (const auto& object : contents) {
            auto item = NBTransferListEntry::itemOf(object);
            auto it = std::find(m_transfers.begin(), m_transfers.end(), item);
            if (!item || it == m_transfers.end()) {
                platform::conditionFailed("dragged object not in transfers list");
                continue;
            }
            m_transfers.erase(it);
            movedItems.push_back(item);
        }
        // The index counts in the list after the dragged items were taken out: with A dragged from
        // A B C D to index 2, B C D remain and the result is B C A D. A larger index is cut to the
        // end, since inserting past it would be undefined.
        const size_t at = std::min<size_t>(*toPath.lastIndex(), m_transfers.size());
        m_transfers.insert(m_transfers.begin() + static_cast<std::ptrdiff_t>(at), movedItems.begin(),
                           movedItems.end());
        // reloadItems is not called here, so the record of what is displayed is rebuilt by hand.
        // It holds plain pointers in the order of m_transfers.
        m_displayedSource.clear();
        for (const auto& item : m_transfers)
            m_displayedSource.push_back(item.get());
        // The list already shows the new order.
        m_displayItems = listView().arrangedContents();
    }
    reorderOperations();
    saveOrder();
}
