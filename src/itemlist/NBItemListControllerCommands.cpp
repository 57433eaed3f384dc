// SPDX-License-Identifier: MIT
// The item list's commands with their validation, the Return, Space and
// Delete keys (the space bar reads on through the posts), and the hand-off of
// files and file groups to the transfers queue.
#include "NBItemListController.h"

#include "NBItemListImagesSubrow.h"

#include "AppFolders.h"
#include "ExternalLinkOpener.h"
#include "Layer.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBApplicationServices.h"
#include "NBDownloadFile.h"
#include "NBDownloadFileGroup.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBItemListFileGroupRow.h"
#include "NBItemListFileRow.h"
#include "NBItemListFileSubrow.h"
#include "NBItemListText.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBMessageServices.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "NBPreferencesServices.h"
#include "NBSourceListNodeServices.h"
#include "NBSourceListServices.h"
#include "NBTransferObject.h"
#include "NBTransfersServices.h"
#include "PAR2File.h"
#include "UserDefaults.h"
#include "ZCLayerListView.h"

#include <QAction>
#include <QMessageBox>
#include <QUndoStack>
#include <QUrl>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Most strings in this file are looked up by their own English wording. This one is too long for
// that, so the short key is registered with its text and ignoreSender asks for it by key. The key
// here and the one passed to localizedString there must stay identical.
const platform::LocalizedStrings::Registration kIgnoreSenderTexts{
    {"IgnoreSenderExplanation",
     "Their posts are removed from the newsgroups shown, and a rule in the Rules preferences keeps out what "
     "they post from now on."},
};

// Read by spacePressed once the shown message has no more use for the key. True means Space skips
// to the next unread post, false means it takes the next row. Holding Option inverts the setting
// for that one press.
constexpr const char kSpaceSelectsNextUnreadKey[] = "NBSpaceBarSelectsNextUnread";
// While this is set, spacePressed does not open a closed thread to step into its messages. It
// treats the thread row as a single stop and walks on to the neighbouring rows.
constexpr const char kFlatThreadViewKey[] = "NBFlatThreadViewSelected";

// The result is null when the item has no entry, when its object is not loaded or when the object
// is of another type, so one null check covers all three. It is a bare pointer that holds no
// reference of its own. Callers load the id first if they need a reliable answer.
template <typename T> T* objectOf(const ZCListItem& item) {
    NBItemListEntry* e = NBItemListEntry::from(item);
    NBRef<NBDatabaseObject> object = e ? e->object() : nullptr;
    return dynamic_cast<T*>(object.get());
}

// The type comes from the entry and not from the object, so the kind of a row can be tested before
// anything is loaded for it. An item without an entry gives 0.
int32_t typeOf(const ZCListItem& item) {
    NBItemListEntry* e = NBItemListEntry::from(item);
    return e ? e->type() : 0;
}

// The kind switch's value an action chooses (all, files, messages); -1 for other actions.
int visibleTypesOf(Action action) {
    // validate uses this number to tick the matching choice and perform uses it to switch the
    // list, so both agree on the mapping. Because 0 is a real value (all items), callers must test
    // for >= 0 and not for truth.
    if (action == Action::named("showAllItemTypes:"))
        return 0;
    if (action == Action::named("showFilesOnly:"))
        return 1;
    if (action == Action::named("showMessagesOnly:"))
        return 2;
    return -1;
}

} // namespace

// Index 0 and every index outside 0 to 7 give the value 0, while index 2, for example, gives
// 0xFFCA8B. The bounds test comes before the array access, so a negative index is never used. The
// "change nothing" index -1 must be filtered out earlier, as setColorForSelection does, or it
// would turn into a real assignment of 0.
uint32_t NBItemListController::labelValueForIndex(int index) {
    static const uint32_t values[] = {0,        0xFF9892, 0xFFCA8B, 0xFFF19B,
                                      0xC9F4A9, 0x9BC9FF, 0xD7B4E5, 0xC7D0DB};
    return index >= 0 && index < 8 ? values[index] : 0;
}

// Gives one id for each selected item that has one, in selection order. A selected thread or file
// group contributes its own id and not those of its members. Nothing is loaded here, so callers
// that need the objects pass the list to loadUnloadedItemIDs first.
NBItemListServices::ObjectIDList NBItemListController::selectedIDs() const {
    ObjectIDList ids;
    for (const ZCIndexPath& path : m_listView->selectionIndexPaths())
        if (NBItemListEntry* e = NBItemListEntry::from(m_listView->itemAtIndexPath(path)); e && e->id())
            ids.push_back(e->id());
    return ids;
}

// Selected items of whatever kind go to messagesInObjectids, which works out the messages.
// "markAllRead:" sends the whole list through the same helper, so both commands agree on which
// messages an item stands for.
std::vector<NBRef<NBMessage>> NBItemListController::selectedMessages() {
    ZCListItems entries;
    for (const ZCIndexPath& path : m_listView->selectionIndexPaths())
        entries.push_back(m_listView->itemAtIndexPath(path));
    return messagesInObjectids(entries);
}

// ---- Validation

bool NBItemListController::validate(Action action, ActionValidation& item) {
    // The answer decides more than whether a menu item is enabled: perform asks the same question
    // and drops the action on false. The conditions below are therefore preconditions for the
    // command code, which for instance takes the front of the selection without testing it again.
    // Titles and check marks are written into item along the way, in some cases even when the
    // answer is false.
    const ZCIndexPathSet selection = m_listView->selectionIndexPaths();
    const bool one = selection.size() == 1;
    const bool shown = m_newsgroups && !m_newsgroups->empty();
    // An empty selection gives false, so commands that rely on this are off when nothing is
    // selected. One matching item is enough: a selection of a message and a file still enables
    // "download:", and the download code then passes over the message.
    auto anySelected = [&](auto predicate) {
        for (const ZCIndexPath& path : selection)
            if (predicate(m_listView->itemAtIndexPath(path), path))
                return true;
        return false;
    };
    auto isFileOrGroup = [](const ZCListItem& i, const ZCIndexPath&) {
        return typeOf(i) == NBDatabaseObjectID::File || typeOf(i) == NBDatabaseObjectID::FileGroup;
    };
    auto isMessageOrThread = [](const ZCListItem& i, const ZCIndexPath&) {
        return typeOf(i) == NBDatabaseObjectID::Message || typeOf(i) == NBDatabaseObjectID::Thread;
    };
    NBMessageServices* message = messageServices();
    if (action == Action::named("download:") || action == Action::named("downloadNext:") ||
        action == Action::named("downloadTo:") || action == Action::named("exportSelectedFilesAsNZB:"))
        return anySelected(isFileOrGroup);
    if (action == Action::named("viewAsMessage:"))
        return one && anySelected(isFileOrGroup);
    if (action == Action::named("revealInFinder:"))
        return one && selectedDownloadedPath().has_value();
    if (action == Action::named("applyRulesToSelection:"))
        return canApplyRulesToSelection();
    // The title joins the verb and the name of the pending command, so an undo text of "Delete"
    // shows as "Undo Delete". With an empty text the verb stands alone, without a trailing space.
    if (action == Action::named("undo:") || action == Action::named("redo:")) {
        const bool undo = action == Action::named("undo:");
        const QString text = undo ? m_undoStack->undoText() : m_undoStack->redoText();
        const QString verb = QString::fromStdString(platform::localizedString(undo ? "Undo" : "Redo"));
        item.title = text.isEmpty() ? verb : verb + QLatin1Char(' ') + text;
        return undo ? m_undoStack->canUndo() : m_undoStack->canRedo();
    }
    // A mixed selection enables both marking commands, since each needs only one message it would
    // change. The toggle leans towards read: with three messages selected and one of them unread,
    // the title is "Mark as Read" and perform marks all three as read. The any-unread test here
    // and the one in perform must stay the same, or the label would promise the opposite of what
    // happens.
    if (action == Action::named("markAsRead:") || action == Action::named("markAsUnread:") ||
        action == Action::named("toggleSelectionRead:")) {
        const std::vector<NBRef<NBMessage>> messages = selectedMessages();
        const bool unread = std::any_of(messages.begin(), messages.end(), [](auto& m) { return !m->read(); });
        const bool read = std::any_of(messages.begin(), messages.end(), [](auto& m) { return m->read(); });
        if (action == Action::named("markAsRead:"))
            return unread;
        if (action == Action::named("markAsUnread:"))
            return read;
        // A toolbar button keeps its label while nothing is selected, so it
        // does not read "Mark as Unread" over a list of unread posts.
        if (!messages.empty() || !item.inToolBar)
            item.title =
                QString::fromStdString(platform::localizedString(unread ? "Mark as Read" : "Mark as Unread"));
        return !messages.empty();
    }
    // threadOfMessageAt gives null for anything but a message, so a selected thread row leaves
    // this command off. It also loads the thread's messages when needed, so merely validating this
    // action can cause loading.
    if (action == Action::named("markThreadAsRead:")) {
        NBRef<NBMessageThread> thread = one ? threadOfMessageAt(selection.front()) : nullptr;
        const std::vector<NBRef<NBMessage>> messages =
            thread ? thread->messages() : std::vector<NBRef<NBMessage>>();
        return std::any_of(messages.begin(), messages.end(), [](auto& x) { return !x->read(); });
    }
    // Only the entry types are inspected, which needs no objects loaded even for a long list. The
    // command is thus on whenever a message or thread is listed, including when all of them are
    // already read.
    if (action == Action::named("markAllRead:"))
        return std::any_of(m_items.begin(), m_items.end(), [](const ZCListItem& i) {
            return typeOf(i) == NBDatabaseObjectID::Message || typeOf(i) == NBDatabaseObjectID::Thread;
        });
    if (action == Action::named("deleteSelection:"))
        return !selection.empty();
    if (action == Action::named("markThreadBranchAsRead:")) {
        if (!one)
            return false;
        const std::vector<NBRef<NBMessage>> branch = branchMessagesAt(selection.front());
        // The first element is the selected message itself and is left out of the test, so the
        // command is on only if something below it is unread. The min keeps the start within
        // bounds: an empty branch gives begin() + 0 and not an iterator past the end.
        return std::any_of(branch.begin() + std::min<size_t>(1, branch.size()), branch.end(),
                           [](auto& m) { return !m->read(); });
    }
    // A path of length 3 points at a picture in a grid: the first two indexes lead to the grid's
    // row and the third picks the picture. spacePressed and enterPressed recognise thumbnails by
    // the same length.
    if (action == Action::named("viewFullSize:"))
        return one && selection.front().length() == 3;
    if (action == Action::named("selectAll:"))
        return !m_items.empty();
    // The title is set before the answer is returned, so it is right even while the item is
    // disabled. Without message services it falls back to "Show Raw Text". The same pattern holds
    // for the full headers below, which are also off while raw text is shown.
    if (action == Action::named("toggleRawText:")) {
        item.title = QString::fromStdString(
            platform::localizedString(message && message->showRawText() ? "Hide Raw Text" : "Show Raw Text"));
        return message && message->currentMessage();
    }
    if (action == Action::named("toggleFullHeadersShown:")) {
        item.title = QString::fromStdString(platform::localizedString(
            message && message->showFullHeaders() ? "Hide Full Headers" : "Show Full Headers"));
        return message && message->currentMessage() && !message->showRawText();
    }
    if (action == Action::named("printMessage:"))
        return message && message->canPrint();
    if (action == Action::named("unscrambleText:"))
        return message && message->currentMessage();
    // A branch always includes the message it starts from, so a size of 1 means there are no
    // replies below it and the command is off. Anything that is not a message inside a thread's
    // sublist gives an empty branch and is refused as well.
    if (action == Action::named("deleteThreadBranch:"))
        return one && !threadBranchAt(selection.front()).first.empty() &&
               threadBranchAt(selection.front()).first.size() > 1;
    if (action == Action::named("ignoreSender:") || action == Action::named("replyToMessage:") ||
        action == Action::named("replyToAllGroups:"))
        return one;
    if (action == Action::named("replyToSender:") || action == Action::named("forwardMessage:"))
        return message && message->currentMessage();
    if (action == Action::named("saveMessages:") || action == Action::named("saveAttachments:"))
        return anySelected(isMessageOrThread);
    if (action == Action::named("toggleMusicFilePlaying:")) {
        auto row = selectedMusicRow();
        if (row)
            item.title =
                QString::fromStdString(platform::localizedString(row->isPlaying() ? "Stop playing" : "Play"));
        return row != nullptr;
    }
    if (const int types = visibleTypesOf(action); types >= 0) {
        item.state = types == m_visibleTypes ? ActionValidation::State::On : ActionValidation::State::Off;
        return true;
    }
    // The step command and the slider's end button share one test, so both go off together when
    // the size reaches the limit. The two actions for smaller thumbnails do the same at the lower
    // end.
    if (action == Action::named("makeThumbnailsBigger:") ||
        action == Action::named("sliderLargeButtonPressed:"))
        return m_thumbnailSize < kLargestThumbnail;
    if (action == Action::named("makeThumbnailsSmaller:") ||
        action == Action::named("sliderSmallButtonPressed:"))
        return m_thumbnailSize > kSmallestThumbnail;
    // The menu item's tag is compared with the encoding in use, so the current one is ticked. The
    // tick is worked out even when no newsgroup is shown and the item itself is off.
    if (action == Action::named("setTextEncoding:")) {
        item.state = item.tag == m_encoding ? ActionValidation::State::On : ActionValidation::State::Off;
        return shown;
    }
    if (action == Action::named("upload:"))
        return shown;
    // This title and those of the next three toggles name what a press would do, not the present
    // state: while read messages are visible it says "Hide Read Messages".
    if (action == Action::named("toggleReadItemsShown:")) {
        item.title = QString::fromStdString(
            platform::localizedString(m_showRead ? "Hide Read Messages" : "Show Read Messages"));
        return true;
    }
    if (action == Action::named("toggleIncompleteFilesShown:")) {
        item.title = QString::fromStdString(platform::localizedString(
            m_showIncompleteFiles ? "Hide Incomplete Files" : "Show Incomplete Files"));
        return true;
    }
    if (action == Action::named("toggleMessagesThreaded:")) {
        item.title = QString::fromStdString(
            platform::localizedString(m_threadMessages ? "Unthread Messages" : "Thread Messages"));
        return true;
    }
    if (action == Action::named("toggleFilesGrouped:")) {
        item.title =
            QString::fromStdString(platform::localizedString(m_groupFiles ? "Ungroup Files" : "Group Files"));
        return true;
    }
    // An action with no rule above is allowed, for example "newMessage:" or "spacePressed:". A new
    // command that depends on the selection needs its own rule here, or perform will run it with
    // nothing selected.
    return true;
}

void NBItemListController::setContextualMenu(QMenu* menu, ActionItems* items) {
    m_listView->setMenu(menu, items);
}

bool NBItemListController::implements(Action action) const {
    // Media actions are asked about first, in the same order as in perform. The other names have
    // to be listed below as well as handled in perform: a command with a branch there but no entry
    // here is reported as not implemented.
    if (implementsMediaAction(action))
        return true;
    static const char* const names[] = {"disclosureButtonPressed:",
                                        "sublistCollapseButtonPressed:",
                                        "download:",
                                        "downloadNext:",
                                        "downloadTo:",
                                        "exportSelectedFilesAsNZB:",
                                        "viewAsMessage:",
                                        "saveAttachments:",
                                        "saveMessages:",
                                        "revealInFinder:",
                                        "applyRulesToSelection:",
                                        "markAsRead:",
                                        "markAsUnread:",
                                        "toggleSelectionRead:",
                                        "markThreadAsRead:",
                                        "markThreadBranchAsRead:",
                                        "markAllRead:",
                                        "viewFullSize:",
                                        "selectAll:",
                                        "toggleRawText:",
                                        "toggleFullHeadersShown:",
                                        "printMessage:",
                                        "unscrambleText:",
                                        "deleteSelection:",
                                        "deleteThreadBranch:",
                                        "ignoreSender:",
                                        "replyToMessage:",
                                        "replyToAllGroups:",
                                        "replyToSender:",
                                        "forwardMessage:",
                                        "newMessage:",
                                        "upload:",
                                        "setTextEncoding:",
                                        "setColorForSelection:",
                                        "toggleReadItemsShown:",
                                        "toggleIncompleteFilesShown:",
                                        "toggleMessagesThreaded:",
                                        "toggleFilesGrouped:",
                                        "showAllItemTypes:",
                                        "showFilesOnly:",
                                        "showMessagesOnly:",
                                        "makeThumbnailsBigger:",
                                        "makeThumbnailsSmaller:",
                                        "sliderSmallButtonPressed:",
                                        "sliderLargeButtonPressed:",
                                        "spacePressed:",
                                        "rowDownloadButtonPressed:",
                                        "splitViewDividerDoubleClicked:",
                                        "undo:",
                                        "redo:"};
    for (const char* name : names)
        if (action == Action::named(name))
            return true;
    return false;
}

// Three stages run in a fixed order. Media actions are offered first and end the call if taken.
// Buttons inside a row come next and skip validation, because they act on the row that holds them
// and not on the selection. Everything else must pass validate before its branch runs.
void NBItemListController::perform(Action action, void* sender) {
    if (performMediaAction(action, sender))
        return;
    if (action == Action::named("disclosureButtonPressed:") ||
        action == Action::named("sublistCollapseButtonPressed:") ||
        action == Action::named("rowDownloadButtonPressed:")) {
        auto* layer = static_cast<Layer*>(sender);
        ZCListRow* row = nullptr;
        // The sender is the layer that was pressed, which may lie several levels inside its row.
        // The walk starts at that layer and climbs until it meets a row or runs out of parents.
        // These three actions must be sent with a Layer, since the cast from void pointer checks
        // nothing.
        for (Layer* l = layer; l && !row; l = l->superlayer())
            row = dynamic_cast<ZCListRow*>(l);
        if (!row) {
            platform::conditionFailed("layer button action called from unknown list row");
            return;
        }
        const ZCIndexPath path = row->indexPath();
        if (action == Action::named("disclosureButtonPressed:")) {
            m_listView->toggleSublistExpandedAtIndexPath(path);
        } else if (action == Action::named("sublistCollapseButtonPressed:")) {
            // The collapse button sits in a row of the sublist, so the list to close is the one
            // belonging to its parent: a press in row 4, 0 closes row 4. A top-level path has no
            // parent and is ignored.
            if (path.length() > 1)
                if (auto parent = path.indexPathByRemovingLastIndex())
                    m_listView->collapseSublistAtIndexPath(*parent, true, true);
        } else {
            rowDownloadButtonPressed(*row);
        }
        return;
    }
    // The titles and states written here are thrown away; only the answer counts. It protects the
    // branches below when an action arrives without a menu check before it, such as one whose
    // selection has changed in the meantime.
    ActionValidation validation;
    if (!validate(action, validation))
        return;
    // Holding Option turns an ordinary download into "downloadNext:", which passes true for the
    // same argument. No folder is given in either case.
    if (action == Action::named("download:"))
        downloadFilesAtIndexPaths(m_listView->selectionIndexPaths(), std::nullopt, isOptionKeyDown());
    else if (action == Action::named("downloadNext:"))
        downloadFilesAtIndexPaths(m_listView->selectionIndexPaths(), std::nullopt, true);
    else if (action == Action::named("downloadTo:"))
        downloadTo();
    else if (action == Action::named("exportSelectedFilesAsNZB:"))
        exportSelectedFilesAsNZB();
    else if (action == Action::named("viewAsMessage:"))
        viewAsMessage();
    else if (action == Action::named("saveAttachments:"))
        saveAttachments();
    else if (action == Action::named("saveMessages:"))
        saveMessages();
    else if (action == Action::named("revealInFinder:"))
        revealInFinder();
    else if (action == Action::named("applyRulesToSelection:"))
        applyRulesToSelection();
    else if (action == Action::named("markAsRead:"))
        markSelectionRead(true);
    else if (action == Action::named("markAsUnread:"))
        markSelectionRead(false);
    else if (action == Action::named("toggleSelectionRead:")) {
        auto messages = selectedMessages();
        markSelectionRead(std::any_of(messages.begin(), messages.end(), [](auto& m) { return !m->read(); }));
    } else if (action == Action::named("markThreadAsRead:")) {
        // validate has just required exactly one selected path, so front() has an element to
        // return. The same holds for the other branches here that take the front of the selection.
        NBRef<NBMessageThread> thread = threadOfMessageAt(m_listView->selectionIndexPaths().front());
        if (!thread) {
            platform::conditionFailed("unexpected item type");
            return;
        }
        ObjectList items;
        for (const auto& x : thread->messages())
            items.push_back(x);
        markMessages(items, true);
    } else if (action == Action::named("markThreadBranchAsRead:")) {
        // Only the unread messages of the branch are handed on, whereas the whole-thread command
        // above passes all of them. The selected message is included if it is unread, although
        // validate leaves it out when deciding whether the command is on.
        ObjectList items;
        for (const auto& m : branchMessagesAt(m_listView->selectionIndexPaths().front()))
            if (!m->read())
                items.push_back(m);
        markMessages(items, true);
    } else if (action == Action::named("viewFullSize:")) {
        showImageAtIndexPath(m_listView->selectionIndexPaths().front());
    } else if (action == Action::named("selectAll:")) {
        m_listView->selectAll();
    } else if (action == Action::named("toggleRawText:")) {
        messageServices()->setShowRawText(!messageServices()->showRawText());
    } else if (action == Action::named("toggleFullHeadersShown:")) {
        messageServices()->setShowFullHeaders(!messageServices()->showFullHeaders());
    } else if (action == Action::named("printMessage:")) {
        messageServices()->print();
    } else if (action == Action::named("unscrambleText:")) {
        messageServices()->unscrambleText();
    } else if (action == Action::named("markAllRead:")) {
        ObjectList items;
        for (const auto& m : messagesInObjectids(m_items))
            items.push_back(m);
        markMessages(items, true);
    } else if (action == Action::named("deleteSelection:"))
        deleteSelection();
    else if (action == Action::named("deleteThreadBranch:")) {
        // The two lists run in parallel: each id belongs to the path at the same position. They
        // must come from a single call, so that the deleted items and the removed rows match.
        auto [entries, paths] = threadBranchAt(m_listView->selectionIndexPaths().front());
        deleteItems(entries, ZCIndexPathSet(paths));
    } else if (action == Action::named("ignoreSender:"))
        ignoreSender();
    else if (action == Action::named("replyToMessage:"))
        replyToMessage();
    else if (action == Action::named("replyToAllGroups:"))
        replyToAllGroups();
    else if (action == Action::named("replyToSender:") || action == Action::named("forwardMessage:")) {
        NBMessageServices* message = messageServices();
        std::optional<std::string> url = !message ? std::nullopt
                                         : action == Action::named("replyToSender:")
                                             ? message->replyEmailMessage()
                                             : message->forwardEmailMessage();
        if (url)
            openMailURL(*url);
    } else if (action == Action::named("newMessage:"))
        newMessage();
    else if (action == Action::named("upload:"))
        uploadFiles({});
    else if (action == Action::named("toggleReadItemsShown:"))
        setShowRead(!m_showRead);
    else if (action == Action::named("toggleIncompleteFilesShown:")) {
        m_showIncompleteFiles = !m_showIncompleteFiles;
        reloadItems();
    } else if (action == Action::named("toggleMessagesThreaded:") ||
               action == Action::named("toggleFilesGrouped:")) {
        const bool threads = action == Action::named("toggleMessagesThreaded:");
        // The reference picks the member to flip, so both commands share the code that follows.
        // The new value is also stored under the matching property of the nodes selected in the
        // sidebar.
        bool& flag = threads ? m_threadMessages : m_groupFiles;
        flag = !flag;
        if (NBSourceListServices* sidebar = sourceList())
            sidebar->setBoolForPropertyInSelectedNodes(flag, threads ? "threadMessages" : "groupFiles");
        // The list is emptied before reloading, so the new arrangement does not start from entries
        // of the old one, such as threads where single messages are now wanted.
        setItems({});
        reloadItems();
    } else if (action == Action::named("setTextEncoding:")) {
        // The menu item carries the encoding number as its data.
        const auto* item = static_cast<const QAction*>(sender);
        // A missing sender or data that is not a number both end up as 0, which is treated as no
        // choice and leaves the encoding as it was.
        const uint64_t encoding = item ? item->data().toULongLong() : 0;
        if (encoding != 0)
            setTextEncoding(encoding);
    } else if (action == Action::named("setColorForSelection:")) {
        // The colour-label view's item carries the swatch index; -1 changes nothing.
        const auto* item = static_cast<const QAction*>(sender);
        setColorForSelection(item ? item->data().toInt() : -1);
    } else if (const int types = visibleTypesOf(action); types >= 0) {
        if (types != m_visibleTypes)
            setVisibleTypes(types);
    } else if (action == Action::named("makeThumbnailsBigger:")) {
        // The min cuts the last step short, so a size less than one step from the limit lands
        // exactly on it. The max in the next branch does the same at the small end.
        setThumbnailSize(std::min(kLargestThumbnail, m_thumbnailSize + kThumbnailStep));
    } else if (action == Action::named("makeThumbnailsSmaller:")) {
        setThumbnailSize(std::max(kSmallestThumbnail, m_thumbnailSize - kThumbnailStep));
    } else if (action == Action::named("sliderSmallButtonPressed:")) {
        setThumbnailSize(kSmallestThumbnail);
    } else if (action == Action::named("sliderLargeButtonPressed:")) {
        setThumbnailSize(kLargestThumbnail);
    } else if (action == Action::named("spacePressed:"))
        spacePressed(false, false);
    else if (action == Action::named("splitViewDividerDoubleClicked:"))
        setMessageViewVisible(!isMessageViewVisible());
    else if (action == Action::named("undo:"))
        m_undoStack->undo();
    else if (action == Action::named("redo:"))
        m_undoStack->redo();
}

// ---- Commands

NBRef<NBMessageThread> NBItemListController::threadOfMessageAt(const ZCIndexPath& path) {
    // There are two routes to the thread. The message's own thread id is tried first, loading what
    // is missing on the way. If that gives nothing, the parent row is used. The result is null for
    // rows that are not messages and when both routes fail.
    NBItemListEntry* e = NBItemListEntry::from(m_listView->itemAtIndexPath(path));
    if (!e || e->type() != NBDatabaseObjectID::Message)
        return nullptr;
    if (!e->id()->hasObject())
        loadItemIDs({e->id()});
    auto* m = objectOf<NBMessage>(m_listView->itemAtIndexPath(path));
    if (!m)
        return nullptr;
    NBRef<NBMessageThread> thread;
    if (NBRef<NBDatabaseObjectID> threadid = m->threadid()) {
        if (!threadid->hasObject())
            loadItemIDs({threadid});
        thread = refCast<NBMessageThread>(threadid->object());
    }
    // A message shown in its thread's sublist belongs to the thread above it.
    if (!thread && path.length() > 1)
        if (auto parent = path.indexPathByRemovingLastIndex())
            if (NBItemListEntry* p = NBItemListEntry::from(m_listView->itemAtIndexPath(*parent)))
                thread = refCast<NBMessageThread>(p->object());
    // The members are loaded before the thread is returned, because callers go straight to
    // thread->messages() to test or mark them.
    if (thread)
        loadItemChildren(thread);
    return thread;
}

void NBItemListController::markSelectionRead(bool read) {
    ObjectList items;
    for (const auto& m : selectedMessages())
        items.push_back(m);
    markMessages(items, read);
}

// A thread's sublist is flat, in reading order, and the nesting shows only in each message's
// depth. The branch is thus the starting message plus the rows right after it that are deeper.
// With depths 1, 2, 3, 2, 1 and a start at the first, four messages are taken and the last 1 ends
// the run.
std::pair<NBItemListServices::ObjectIDList, std::vector<ZCIndexPath>>
NBItemListController::threadBranchAt(const ZCIndexPath& path) {
    ObjectIDList entries;
    std::vector<ZCIndexPath> paths;
    // Only rows directly inside a top-level item qualify. For other lengths, and when the starting
    // row has no loaded message, both lists come back empty, which callers read as "no branch".
    if (path.length() != 2)
        return {};
    auto* first = objectOf<NBMessage>(m_listView->itemAtIndexPath(path));
    if (!first)
        return {};
    const int depth = first->threadDepth();
    entries.push_back(NBItemListEntry::from(m_listView->itemAtIndexPath(path))->id());
    paths.push_back(path);
    const auto parent = path.indexPathByRemovingLastIndex();
    // The loop has no upper count. It relies on a path beyond the last row giving an item without
    // an entry, and otherwise stops at the first row that is not a message or is no deeper than
    // the start.
    for (uint64_t i = *path.lastIndex() + 1;; ++i) {
        const ZCIndexPath next = parent->indexPathByAddingIndex(i);
        ZCListItem item = m_listView->itemAtIndexPath(next);
        NBItemListEntry* e = NBItemListEntry::from(item);
        if (!e || e->type() != NBDatabaseObjectID::Message)
            break;
        // The depth is read from the message object, so a row known only by its id has to be
        // loaded before the comparison. Otherwise the branch would end early at the first unloaded
        // reply.
        if (!e->id()->hasObject())
            loadItemIDs({e->id()});
        auto* m = objectOf<NBMessage>(item);
        if (!m || m->threadDepth() <= depth)
            break;
        entries.push_back(e->id());
        paths.push_back(next);
    }
    return {entries, paths};
}

// Keeps the order of threadBranchAt, with the starting message first; validate depends on that
// when it skips the first element. An id without a loaded message is left out.
std::vector<NBRef<NBMessage>> NBItemListController::branchMessagesAt(const ZCIndexPath& path) {
    std::vector<NBRef<NBMessage>> messages;
    for (const auto& id : threadBranchAt(path).first)
        if (auto m = refCast<NBMessage>(id->object()))
            messages.push_back(m);
    return messages;
}

void NBItemListController::setColorForSelection(int index) {
    // -1 means that no swatch was chosen. It has to be caught before labelValueForIndex, which
    // would map it to 0, the same value as index 0.
    if (index == -1)
        return;
    const uint32_t value = labelValueForIndex(index);
    ObjectIDList ids = selectedIDs();
    loadUnloadedItemIDs(ids);
    // The ids are split by newsgroup because each group's database must store the colour of its
    // own items. The objects in memory are changed first, so the rows can be redrawn from them
    // afterwards. Any id in a group serves to find the database, and the code takes the first.
    for (auto& [group, list] : objectsSortedByNewsgroup(ids)) {
        std::vector<NBRef<NBListItem>> items;
        for (const auto& id : list)
            if (auto item = refCast<NBListItem>(id->object())) {
                item->setColor(value);
                items.push_back(item);
            }
        if (NBMessageDatabase* db = databaseForNewsgroup(list.front()->newsgroup()))
            db->setColor(value, items);
    }
    refreshVisibleRows(false);
}

void NBItemListController::ignoreSender() {
    ObjectIDList ids = selectedIDs();
    if (ids.empty())
        return;
    loadUnloadedItemIDs(ids);
    // The last selected item decides whose posts are ignored. Its poster may be known only by id,
    // so that id is loaded separately. If no poster can be found the command ends quietly, before
    // any question is asked.
    NBRef<NBListItem> item = refCast<NBListItem>(ids.back()->object());
    NBRef<NBDatabaseObjectID> posterid = item ? item->posterid() : nullptr;
    if (posterid && !posterid->hasObject())
        loadItemIDs({posterid});
    NBRef<NBPoster> poster = posterid ? refCast<NBPoster>(posterid->object()) : nullptr;
    if (!poster)
        return;
    const std::string question = fillPlaceholders(
        platform::localizedString("Are you sure you want to ignore \"%@\"?"), {poster->fullName()});
    const std::string explanation = platform::localizedString("IgnoreSenderExplanation");
    bool confirmed = false;
    // When m_confirm is set it answers in place of the dialog, with the same two texts. Otherwise
    // a modal box blocks until it is closed. Only OK counts as consent, and it is also the default
    // button, so Return confirms.
    if (m_confirm) {
        confirmed = m_confirm(question, explanation);
    } else {
        QMessageBox box(QMessageBox::Question, QString(), QString::fromStdString(question),
                        QMessageBox::Ok | QMessageBox::Cancel, m_view);
        box.setInformativeText(QString::fromStdString(explanation));
        box.setDefaultButton(QMessageBox::Ok);
        confirmed = box.exec() == QMessageBox::Ok;
    }
    if (!confirmed)
        return;
    // A poster without an email address gets no rule for future posts, and the same goes when no
    // preferences services are available. The posts already in the open databases are handled
    // below in either case.
    if (!poster->email().empty())
        if (NBPreferencesServices* preferences =
                m_services.application ? m_services.application->preferencesServices() : nullptr)
            preferences->addKillRuleForAddress(poster->fullName());
    // Opening has to be complete before the loop, or a newsgroup whose database is still on its
    // way would be missed and keep the sender's posts.
    finishOpeningDatabases();
    for (auto& [group, db] : m_databases)
        db->ignoreItemPoster(*poster);
    // The selection is cleared before the reload, since its paths count rows and would point at
    // other posts once the sender's are gone.
    m_listView->setSelectionIndexPaths(ZCIndexPathSet());
    clearCacheAndReloadItems();
}

void NBItemListController::openMailURL(const std::string& url) {
    // Only a mail address hand-off leaves the program this way, never another
    // kind of link the message may have produced.
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    // QUrl keeps the scheme in lower case, so "MAILTO:" passes this comparison too. Strict parsing
    // makes a malformed address invalid instead of having it repaired.
    if (!parsed.isValid() || parsed.scheme() != QStringLiteral("mailto"))
        return;
    // When m_openURL is set it receives the address in place of the system hand-off. The check
    // above has already been made by then, so it applies to both ways out.
    if (m_openURL)
        m_openURL(parsed.toString(QUrl::FullyEncoded).toStdString());
    else
        uiqt::ExternalLinkOpener::open(parsed);
}

// ---- Keys

bool NBItemListController::keyDown(char32_t character, Qt::KeyboardModifiers modifiers) {
    // The return value says whether the key was used. False leaves it to whoever sent it, so keys
    // not listed here keep their usual effect.
    const bool shift = modifiers & Qt::ShiftModifier, option = modifiers & Qt::AltModifier;
    switch (character) {
    // Keys are told apart by character code: 10 and 13 are line feed and carriage return, 32 is
    // the space and 160 the no-break space, which Option with the space bar types on a Mac.
    // Without 160 the Option variant of spacePressed would not be reached there. 8 and 127 are
    // backspace and delete.
    case 10:
    case 13:
        enterPressed(option);
        return true;
    case 32:
    case 160:
        spacePressed(shift, option);
        return true;
    case 8:
    case 127:
        deleteSelection();
        return true;
    default:
        return false;
    }
}

// The key is offered in turn to the selected thumbnail, to the list for paging if no message is
// shown, and to the message view. Only when none of them takes it does the selection move to
// another row. Shift reverses the direction throughout, and Option flips the unread setting.
void NBItemListController::spacePressed(bool shift, bool option) {
    // A thumbnail opens in the viewer.
    if (const ZCIndexPathSet selection = m_listView->selectionIndexPaths();
        selection.size() == 1 && selection.front().length() == 3) {
        showImageAtIndexPath(selection.front());
        return;
    }
    NBMessageServices* message = messageServices();
    if (!message || (!message->currentMessage() && !message->thread())) {
        if (shift)
            m_listView->pageUp();
        else
            m_listView->pageDown();
        return;
    }
    // True means the message view made use of the key itself, and the selection must then stay
    // where it is. Moving on before asking would leave a post that has not been read to its end.
    if (message->spaceKeyPressed(shift))
        return;
    bool nextUnread = m_defaults.boolForKey(kSpaceSelectsNextUnreadKey);
    if (option)
        nextUnread = !nextUnread;
    const ZCIndexPathSet selection = m_listView->selectionIndexPaths();
    if (selection.empty())
        return;
    // With several rows selected the walk leaves from the edge in its own direction: the first row
    // when going back, the last when going forward. It therefore does not step through the
    // selection itself.
    const ZCIndexPath start = shift ? selection.front() : selection.back();
    std::optional<ZCIndexPath> target;
    NBItemListEntry* startEntry = NBItemListEntry::from(m_listView->itemAtIndexPath(start));
    const bool open = m_listView->indexPathsOfExpandedRows().contains(start);
    // A closed thread hides its messages from the row walk further down, so it is handled here by
    // opening it and picking a message inside. An open thread needs no special care, because its
    // messages are exposed rows.
    if (startEntry && startEntry->type() == NBDatabaseObjectID::Thread && !open &&
        !m_defaults.boolForKey(kFlatThreadViewKey)) {
        if (!startEntry->id()->hasObject())
            loadItemIDs({startEntry->id()});
        auto thread = refCast<NBMessageThread>(startEntry->object());
        if (thread)
            loadItemChildren(thread);
        const auto messages = thread ? thread->messages() : std::vector<NBRef<NBMessage>>();
        const bool anyUnread =
            std::any_of(messages.begin(), messages.end(), [](auto& m) { return !m->read(); });
        // When only unread posts are wanted and this thread has none, it stays closed and target
        // stays empty, so the loop below carries on from it. In the other cases the thread is
        // opened first, because the target is a row of its sublist.
        if (!nextUnread || anyUnread) {
            m_listView->expandSublistAtIndexPath(start, false);
            if (messages.empty()) {
                target = start;
            } else {
                std::optional<size_t> index;
                // k counts the steps and i is the position looked at, so one loop serves both
                // directions. With messages read, unread, read, unread, going forward picks index
                // 1 and going back picks index 3.
                for (size_t k = 0; k < messages.size(); ++k) {
                    const size_t i = shift ? messages.size() - 1 - k : k;
                    if (!messages[i]->read()) {
                        index = i;
                        break;
                    }
                }
                // Reached only when the whole thread is read and skipping to unread is off. The
                // choice is then the message where the search ended: the last one going forward,
                // the first one going back.
                if (!index)
                    index = shift ? 0 : messages.size() - 1;
                target = start.indexPathByAddingIndex(*index);
            }
        }
    }
    // The walk is skipped if the thread step has already found a target. It moves before it tests,
    // so the starting row is never chosen, and every continue still advances. When the exposed
    // rows run out, target stays empty and the selection is left alone.
    for (std::optional<ZCIndexPath> path = start; !target;) {
        path = shift ? m_listView->pathOfExposedRowBefore(*path) : m_listView->pathOfExposedRowAfter(*path);
        if (!path)
            break;
        NBItemListEntry* e = NBItemListEntry::from(m_listView->itemAtIndexPath(*path));
        if (!e || (e->type() != NBDatabaseObjectID::Message && e->type() != NBDatabaseObjectID::Thread))
            continue;
        if (!nextUnread) {
            target = path;
            break;
        }
        if (!e->id()->hasObject()) {
            // One batch of top-level entries around the walk.
            const uint64_t top = path->indexes().front();
            // The batch holds up to 1000 entries and always includes the current one. Going
            // forward from 250 it covers 250 to 1249, or up to the end of the list. Going back
            // from 1500 it covers 501 to 1500, and from 250 it covers 0 to 250, the test for 999
            // keeping the unsigned subtraction from wrapping.
            const uint64_t first = shift ? (top >= 999 ? top - 999 : 0) : top;
            const uint64_t last = shift ? top + 1 : std::min<uint64_t>(m_items.size(), top + 1000);
            ObjectIDList ids;
            for (uint64_t i = first; i < last && i < m_items.size(); ++i)
                if (NBItemListEntry* x = NBItemListEntry::from(m_items[i]);
                    x && x->id() && !x->id()->hasObject())
                    ids.push_back(x->id());
            // A message inside a thread is not part of m_items, so the batch above cannot contain
            // it and its id has to be added. Without this the object would still be missing at the
            // check below.
            if (path->length() > 1 || ids.empty())
                ids.push_back(e->id());
            loadItemIDs(ids);
        }
        NBRef<NBDatabaseObject> object = e->object();
        if (!object) {
            platform::conditionFailed("object should have been loaded");
            continue;
        }
        bool unread = false;
        // A thread answers from its own unread count, so its messages need not be loaded just to
        // pass it by. A message answers from its read flag.
        if (auto* thread = dynamic_cast<NBMessageThread*>(object.get()))
            unread = thread->unread() > 0;
        else if (auto* m = dynamic_cast<NBMessage*>(object.get()))
            unread = !m->read();
        if (unread)
            target = path;
    }
    if (!target)
        return;
    m_listView->setSelectionIndexPaths(ZCIndexPathSet{*target});
    m_listView->centerRowAtIndexPathIfHidden(*target, true);
}

// The selection is handled in one of two ways. A single message or thread opens in a window and
// ends the call. Otherwise each selected row is sorted by kind: files are collected for download,
// file groups are opened or closed, and thumbnails are gathered by their grid. Option is passed on
// as the "next" flag of the download.
void NBItemListController::enterPressed(bool option) {
    // One article or thread opens in a window of its own, as a double click does.
    if (const ZCIndexPathSet selection = m_listView->selectionIndexPaths(); selection.size() == 1) {
        NBItemListEntry* e = NBItemListEntry::from(m_listView->itemAtIndexPath(selection.front()));
        if (e && e->id()) {
            if (!e->id()->hasObject())
                loadItemIDs({e->id()});
            NBRef<NBDatabaseObject> object = e->object();
            if (dynamic_cast<NBMessage*>(object.get()) || dynamic_cast<NBMessageThread*>(object.get())) {
                openMessageWindowAt(e->id());
                return;
            }
        }
    }
    ZCIndexPathSet downloads;
    // Thumbnails load their pictures into the grid instead of downloading.
    std::vector<std::shared_ptr<NBItemListImagesSubrow>> grids;
    for (const ZCIndexPath& path : m_listView->selectionIndexPaths()) {
        if (path.length() == 3) {
            const std::optional<ZCIndexPath> gridPath = path.indexPathByRemovingLastIndex();
            auto grid =
                gridPath
                    ? std::dynamic_pointer_cast<NBItemListImagesSubrow>(m_listView->rowAtIndexPath(*gridPath))
                    : nullptr;
            // Several selected pictures can share a grid, and loadSelectedImages works on a whole
            // grid at once. Each grid is therefore kept only once, so that two pictures from one
            // grid do not start the loading twice.
            if (grid && std::find(grids.begin(), grids.end(), grid) == grids.end())
                grids.push_back(grid);
            continue;
        }
        NBItemListEntry* e = NBItemListEntry::from(m_listView->itemAtIndexPath(path));
        if (!e || !e->id())
            continue;
        if (!e->id()->hasObject())
            loadItemIDs({e->id()});
        NBRef<NBDatabaseObject> object = e->object();
        if (auto* group = dynamic_cast<NBFileGroup*>(object.get())) {
            // The members are loaded before they are counted, since the choice rests on the number
            // of files. A group of one is downloaded like a plain file, while any other is
            // expanded or collapsed instead.
            loadItemChildren(object);
            if (group->files().size() == 1)
                downloads.insert(path);
            else
                m_listView->toggleSublistExpandedAtIndexPath(path);
        } else if (dynamic_cast<NBFile*>(object.get())) {
            downloads.insert(path);
        }
    }
    // Downloads wait until the loop is done and go out in a single call, so the files selected
    // together are queued together.
    if (!downloads.empty())
        downloadFilesAtIndexPaths(downloads, std::nullopt, option);
    for (const auto& grid : grids)
        grid->loadSelectedImages();
    if (!grids.empty())
        updateVisibleThumbnails();
}

// ---- Downloads

void NBItemListController::downloadFilesAtIndexPaths(const ZCIndexPathSet& paths,
                                                     const std::optional<std::string>& folder, bool next) {
    // The work has two passes. All ids are loaded together first, then a transfer item is built
    // for each path and collected. An item is shared between its row and the queue, so the row
    // refers to the very transfer that is running. Paths that lead to neither a file nor a file
    // group add nothing to the queue.
    NBTransfersServices* transfers = transfersServices();
    ObjectIDList ids;
    for (const ZCIndexPath& path : paths)
        if (NBItemListEntry* e = NBItemListEntry::from(m_listView->itemAtIndexPath(path)); e && e->id())
            ids.push_back(e->id());
    loadUnloadedItemIDs(ids);
    std::vector<ZCIndexPath> refresh(paths.begin(), paths.end());
    std::vector<std::shared_ptr<NBTransferObject>> queued;
    const std::string cache = cacheFolder();
    // The test compares path text only and does not touch the disk. With a cache of /c/app, the
    // path /c/app/a.jpg becomes a.jpg and counts as inside, while /c/app/../x is normalised to
    // /c/x, becomes ../x and counts as outside. An empty result means no relative path exists, as
    // between different roots.
    auto insideCache = [&cache](const std::string& path) {
        if (cache.empty())
            return false;
        const fs::path relative = fs::path(path).lexically_normal().lexically_relative(fs::path(cache));
        return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
    };
    for (const ZCIndexPath& path : paths) {
        NBItemListEntry* e = NBItemListEntry::from(m_listView->itemAtIndexPath(path));
        NBRef<NBDatabaseObject> object = e ? e->object() : nullptr;
        // The group's file list is read before the next step counts it. A group that turns out to
        // hold a single file is replaced by that file and takes the file branch, though path still
        // names the group's row.
        if (auto* group = dynamic_cast<NBFileGroup*>(object.get()))
            readFileGroup(*group);
        if (auto* group = dynamic_cast<NBFileGroup*>(object.get()); group && group->files().size() == 1)
            object = group->files().front();
        NBMessageDatabase* db = e && e->id() ? databaseForNewsgroup(e->id()->newsgroup()) : nullptr;
        if (auto* file = dynamic_cast<NBFile*>(object.get())) {
            // The parts are loaded before the download item is made from the file. If no item
            // comes back, this path is skipped and the rest of the selection still goes ahead.
            loadFileParts({object});
            // A recovery set's index file is the item that fetches only the volumes a repair needs.
            std::shared_ptr<NBDownloadFile> item = NBDownloadFile::downloadFileWithFile(
                *file, m_encoding,
                file->type() == "par2" ? NBDownloadFile::Maker([] {
                    return std::shared_ptr<NBDownloadFile>(std::make_shared<PAR2File>());
                })
                                       : NBDownloadFile::Maker{});
            if (!item)
                continue;
            std::optional<std::string> stored =
                db && file->objectid() ? db->pathForDownloadedFile(*file->objectid()) : std::nullopt;
            // A file stored earlier is reused only when it lies in the cache folder. A path
            // recorded elsewhere is not given to the item.
            if (stored && insideCache(*stored))
                item->setPath(*stored);
            if (auto row = std::dynamic_pointer_cast<NBItemListFileRow>(m_listView->rowAtIndexPath(path)))
                row->setDownloadItem(item);
            queued.push_back(item);
            // This file was picked inside a sublist, so its top-level row is affected as well: for
            // path 4, 2 that is row 4. The row lets go of any download item it holds, which would
            // otherwise stand for a different transfer, and it is added to the rows to refresh.
            if (path.length() > 1) {
                const ZCIndexPath top{path.indexes().front()};
                refresh.push_back(top);
                if (auto row = std::dynamic_pointer_cast<NBItemListFileRow>(m_listView->rowAtIndexPath(top)))
                    row->dropDownloadItem();
            }
        } else if (auto* group = dynamic_cast<NBFileGroup*>(object.get())) {
            loadFileParts({object});
            auto row = std::dynamic_pointer_cast<NBItemListFileGroupRow>(m_listView->rowAtIndexPath(path));
            // An unset filter means that no restriction by category is passed on. It is set only
            // when the group has a row here and that row names at least one visible category, so
            // the download then follows what the row shows.
            std::optional<std::set<std::string>> filter;
            if (row && row->visibleCategories() && !row->visibleCategories()->empty())
                filter =
                    std::set<std::string>(row->visibleCategories()->begin(), row->visibleCategories()->end());
            for (const auto& f : group->files()) {
                std::optional<std::string> stored =
                    db && f->objectid() ? db->pathForDownloadedFile(*f->objectid()) : std::nullopt;
                std::error_code ec;
                // The database may remember a file that has since been removed from disk. Such a
                // record is cleared before the group's item is built, so it is not found again
                // under a path that no longer exists. The error code overload reports a failed
                // lookup as false instead of throwing.
                if (stored && !fs::is_regular_file(*stored, ec) && db)
                    db->clearFileFromCache(*stored);
            }
            std::shared_ptr<NBDownloadFileGroup> item =
                NBDownloadFileGroup::downloadFileGroupWithFileGroup(*group, filter, m_encoding, [] {
                    return std::shared_ptr<NBDownloadFile>(std::make_shared<PAR2File>());
                });
            if (!item)
                continue;
            if (row)
                row->setDownloadItem(item);
            queued.push_back(item);
        }
    }
    // The collected items are handed over in one call, so the folder and the "next" flag apply to
    // the whole batch.
    if (transfers && !queued.empty())
        transfers->downloadItems(queued, folder, next);
    updateItemsAtIndexPaths(refresh, true, false);
}

void NBItemListController::rowDownloadButtonPressed(ZCListRow& row) {
    auto* fileRow = dynamic_cast<NBItemListFileRow*>(&row);
    NBTransfersServices* transfers = transfersServices();
    // One button serves the whole life of a transfer, and the item held by the row decides what it
    // does. No item means a new download starts. This local copy shares ownership, so the item
    // stays alive after the row lets go of it further down.
    std::shared_ptr<NBTransferObject> item = fileRow ? fileRow->downloadItem() : nullptr;
    if (!item) {
        downloadFilesAtIndexPaths(ZCIndexPathSet{row.indexPath()}, std::nullopt, isOptionKeyDown());
        return;
    }
    if (!transfers)
        return;
    // The order of the tests matters: a finished item is shown in the file manager even if it also
    // carries an error, a failed one is retried, and anything else is still under way and gets
    // cancelled.
    if (item->progress() >= 1) {
        transfers->showItemInFileManager(item->path());
    } else if (item->error()) {
        transfers->retryTransfer(item);
    } else {
        transfers->cancelTransfer(item);
        // Dropping the item puts the button back to its first state, so the next press starts a
        // fresh download. fileRow cannot be null at this point, because a row of another kind
        // gives no item and has already left through the first branch.
        fileRow->setDownloadItem(nullptr);
    }
    updateItemsAtIndexPaths({row.indexPath()}, true, false);
}

// Transfers services set directly on the controller win over those of the application. The result
// can be null when neither is present, so callers have to test it before use.
NBTransfersServices* NBItemListController::transfersServices() const {
    if (m_services.transfers)
        return m_services.transfers;
    return m_services.application ? m_services.application->transfersServices() : nullptr;
}
