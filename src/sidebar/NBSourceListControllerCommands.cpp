// SPDX-License-Identifier: MIT
// Sidebar commands and their validation, the contextual menu, placement of
// the newsgroup info popover, key state, drafts and the transfers section.
#include "NBSourceListController.h"

#include "ActionItems.h"
#include "ContextualMenuValidation.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBApplicationServices.h"
#include "NBEngine.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBNetworkOperationQueue.h"
#include "NBPreferencesServices.h"
#include "NBServerNetwork.h"
#include "NBSourceListGroupRow.h"
#include "NBSourceListHeaderRow.h"
#include "NBSourceListTransfersStatusRow.h"
#include "NBTransfersServices.h"
#include "RunLoop.h"
#include "ZCButtonLayer.h"
#include "ZCLayerListView.h"
#include "ZCNumberPillLayer.h"

#include <QMenu>

#include <cmath>

namespace {

// The English wording itself is the lookup key, so changing a menu title below also changes the
// key that is looked up for it.
QString localized(const char* key) {
    return QString::fromStdString(platform::LocalizedStrings::localizedString(key));
}

// Each member pairs a short name with the selector string a menu item or control sends. A new
// member also needs an entry in implements(), a branch in perform(), and a rule in
// validateAction() unless it may stay enabled at all times.
struct Actions {
    Action showInfoForContextualSelection = Action::named("showInfoForContextualSelection:");
    Action showInfoForSelectedNewsgroups = Action::named("showInfoForSelectedNewsgroups:");
    Action getInfoButtonPressed = Action::named("getInfoButtonPressed:");
    Action loadNewHeadersForContextualSelection = Action::named("loadNewHeadersForContextualSelection:");
    Action getNewHeaders = Action::named("getNewHeadersForSelectedNewsgroups:");
    Action getMoreHeaders = Action::named("getMoreHeadersForSelectedNewsgroups:");
    Action getAllHeaders = Action::named("getAllHeadersForSelectedNewsgroups:");
    Action updateCounts = Action::named("updateNewsgroupHeaderCounts:");
    Action deleteSelection = Action::named("deleteSelection:");
    Action deleteContextualSelection = Action::named("deleteContextualSelection:");
    Action clearCache = Action::named("clearSelectedNewsgroupCache:");
    Action clearCacheContextual = Action::named("clearSelectedNewsgroupCacheContextual:");
    Action addFolder = Action::named("addNewsgroupFolder:");
    Action addDelete = Action::named("addDeleteButtonPressed:");
    Action editRules = Action::named("editRules:");
    Action disclosure = Action::named("sourceListDisclosureButtonPressed:");
    Action cancel = Action::named("cancelButtonPressed:");
    Action selectAll = Action::named("selectAll:");
};

// Built on the first call and then shared, so the Action values are not made during static
// initialisation, when whatever Action::named relies on might not be ready.
const Actions& actions() {
    static const Actions a;
    return a;
}

} // namespace

// Compares against a list written out by hand, so an action missing from it is reported as not
// handled even if perform() has a branch for it. selectAll is claimed here although perform() has
// no branch for it, and validateAction() then turns it down.
bool NBSourceListController::implements(Action action) const {
    const Actions& a = actions();
    for (const Action& known :
         {a.showInfoForContextualSelection, a.showInfoForSelectedNewsgroups, a.getInfoButtonPressed,
          a.loadNewHeadersForContextualSelection, a.getNewHeaders, a.getMoreHeaders, a.getAllHeaders,
          a.updateCounts, a.deleteSelection, a.deleteContextualSelection, a.clearCache,
          a.clearCacheContextual, a.addFolder, a.addDelete, a.editRules, a.disclosure, a.cancel, a.selectAll})
        if (action == known)
            return true;
    return false;
}

// A contextual request with no contextual selection gives an empty set and does not fall back to
// the list's selection, so a contextual command cannot act on rows the user did not click. The set
// is returned by value and stays as it was when the selection changes later.
ZCIndexPathSet NBSourceListController::contextualOrSelectedPaths(bool contextual) const {
    if (contextual)
        return m_contextualMenuSelection.value_or(ZCIndexPathSet{});
    return m_listView ? m_listView->selectionIndexPaths() : ZCIndexPathSet{};
}

// Decides from the current selections whether a command may run. An action that no branch names is
// allowed, which is how New Folder and Edit Rules stay enabled. The item may be null; the reset
// branch is the one that writes to it.
bool NBSourceListController::validateAction(Action action, ActionValidation* item) {
    const Actions& a = actions();
    // True when the selected server's queue holds a header load for at least one of the groups.
    // One busy group among five is therefore enough to disable the load commands for all five.
    // Without a selected server there is no queue to ask, and nothing counts as pending.
    auto headerLoadPending = [this](const NewsgroupList& groups) {
        if (!m_selectedServer)
            return false;
        for (const auto& op : m_engine.networkOf(m_selectedServer)
                                  .operationQueue()
                                  ->operationsOfType<NBNewsgroupHeaderLoadOperation>())
            if (std::find(groups.begin(), groups.end(), op->newsgroup()) != groups.end())
                return true;
        return false;
    };
    auto hasNewsgroupNode = [this](const ZCIndexPathSet& paths) {
        for (const auto& node : nodesAtIndexPaths(paths))
            if (node->isNewsgroupNode())
                return true;
        return false;
    };
    if (action == a.showInfoForContextualSelection)
        return m_contextualMenuSelection && m_contextualMenuSelection->size() == 1 &&
               hasNewsgroupNode(*m_contextualMenuSelection);
    // Exactly one path must be selected, which matches the single node that perform() insists on
    // for this action.
    if (action == a.showInfoForSelectedNewsgroups) {
        const auto& paths = contextualOrSelectedPaths(false);
        return paths.size() == 1 && hasNewsgroupNode(paths);
    }
    if (action == a.loadNewHeadersForContextualSelection) {
        NewsgroupList groups = groupsOfNodes(nodesAtIndexPaths(contextualOrSelectedPaths(true)));
        return !groups.empty() && !headerLoadPending(groups);
    }
    // The remembered newsgroups alone are not enough: they can outlive a change to another kind of
    // selection, such as Drafts, so the current kind is checked as well.
    if (action == a.getNewHeaders || action == a.getMoreHeaders || action == a.getAllHeaders)
        return !m_selectedNewsgroups.empty() && m_selection == Selection::Newsgroups &&
               !headerLoadPending(m_selectedNewsgroups);
    if (action == a.updateCounts)
        return !favoriteNewsgroups().empty();
    if (action == a.deleteSelection)
        return !groupsOfNodes(nodesAtIndexPaths(contextualOrSelectedPaths(false))).empty();
    // Asks for a newsgroup node among the paths, where deleteSelection above asks for at least one
    // newsgroup collected from them.
    if (action == a.deleteContextualSelection)
        return hasNewsgroupNode(contextualOrSelectedPaths(true));
    if (action == a.clearCache || action == a.clearCacheContextual) {
        bool contextual = action == a.clearCacheContextual;
        if (contextual && !m_contextualMenuSelection)
            return false;
        ZCIndexPathSet paths = contextualOrSelectedPaths(contextual);
        NBSourceListNodes nodes = nodesAtIndexPaths(paths);
        NewsgroupList groups = groupsOfNodes(nodes);
        if (groups.empty())
            return false;
        // The singular title needs one path and one group. A single path that yields three groups
        // has paths.size() == 1 but groups.size() == 3, so it gets the plural title.
        if (item)
            item->title = paths.size() == 1 && groups.size() == 1 ? localized("Reset Newsgroup...")
                                                                  : localized("Reset Newsgroups...");
        return true;
    }
    // Refused outright, so a Select All item is disabled while this controller answers for it.
    if (action == a.selectAll)
        return false;
    return true;
}

bool NBSourceListController::validate(Action action, ActionValidation& item) {
    return validateAction(action, &item);
}

// Walks up from the clicked layer to the newsgroup row that holds it. The sender must have been
// passed as a Layer pointer, since a void pointer carries no type to check. A non-null result also
// means that m_listView is set, which the disclosure handler relies on.
NBSourceListNewsgroupRow* NBSourceListController::rowOfSender(void* sender) const {
    if (!sender || !m_listView)
        return nullptr;
    auto* layer = static_cast<Layer*>(sender);
    for (Layer* l = layer; l; l = l->superlayer())
        if (auto* row = dynamic_cast<NBSourceListNewsgroupRow*>(l))
            return row;
    return nullptr;
}

// Runs the command without validating it again, so each branch or the method it calls has to cope
// with an empty selection. What sender points to depends on the action: a layer for the row
// buttons, an int for the add/remove control, and nothing that is read for the rest.
void NBSourceListController::perform(Action action, void* sender) {
    const Actions& a = actions();
    if (action == a.showInfoForContextualSelection) {
        if (!m_contextualMenuSelection || m_contextualMenuSelection->size() != 1)
            platform::conditionFailed("get info should only be available for single items");
        // The code is written to carry on after conditionFailed, so the selection is tested again
        // before front() is used. With several paths the first one is shown.
        if (m_contextualMenuSelection && !m_contextualMenuSelection->empty())
            showGroupInfoWindow(
                sidebar::newsgroupNode(nodeAtIndexPath(m_contextualMenuSelection->front()).get()));
        // Comes last because the node was looked up through this selection; it also takes the
        // highlight off the row.
        setContextualMenuSelection(std::nullopt);
    } else if (action == a.showInfoForSelectedNewsgroups) {
        if (m_selectedNewsgroupNodes.size() != 1)
            platform::conditionFailed("Menu item should only be available with one node selected");
        if (!m_selectedNewsgroupNodes.empty())
            showGroupInfoWindow(sidebar::newsgroupNode(m_selectedNewsgroupNodes.front().get()));
    } else if (action == a.getInfoButtonPressed) {
        getInfoButtonPressed(sender);
    } else if (action == a.loadNewHeadersForContextualSelection) {
        // Drops the delayed calls registered for this object, among them the clearing that
        // menuDidClose() schedules. Otherwise that clearing could remove the contextual selection
        // while the command still needs it.
        m_engine.runLoop().cancelPreviousPerformRequests(this);
        loadNewHeadersForContextualSelection();
    } else if (action == a.getNewHeaders) {
        getNewHeadersForSelectedNewsgroups();
    } else if (action == a.getMoreHeaders) {
        getMoreHeadersForSelectedNewsgroups();
    } else if (action == a.getAllHeaders) {
        getAllHeadersForSelectedNewsgroups();
    } else if (action == a.updateCounts) {
        updateNewsgroupHeaderCounts();
    } else if (action == a.deleteSelection) {
        deleteSelection(false);
    } else if (action == a.deleteContextualSelection) {
        deleteSelection(true);
    } else if (action == a.clearCache) {
        clearSelectedNewsgroupCache(false);
    } else if (action == a.clearCacheContextual) {
        clearSelectedNewsgroupCache(true);
    } else if (action == a.addFolder) {
        addNewsgroupFolder();
    } else if (action == a.addDelete) {
        // The sender is the add/remove control's clicked segment.
        int segment = sender ? *static_cast<int*>(sender) : -1;
        // Segment 0 adds a folder and segment 1 deletes the list's selection. A null sender became
        // -1 above and ends in the failure branch along with unknown segments.
        if (segment == 0)
            addNewsgroupFolder();
        else if (segment == 1)
            deleteSelection(false);
        else
            platform::conditionFailed("unexpected clicked segment");
    } else if (action == a.editRules) {
        if (auto* prefs = m_app.preferencesServices()) {
            prefs->showWindow();
            prefs->showRulesPane();
        }
    } else if (action == a.disclosure) {
        sourceListDisclosureButtonPressed(sender);
    } else if (action == a.cancel) {
        cancelButtonPressed(sender);
    }
}

// The pending clearing is cancelled first, so the clicked row keeps its contextual selection and
// highlight while the sheet is up.
void NBSourceListController::deleteSelection(bool contextual) {
    m_engine.runLoop().cancelPreviousPerformRequests(this);
    ZCIndexPathSet paths = contextualOrSelectedPaths(contextual);
    // True means that a sheet was opened, and its callback clears the contextual selection after
    // either answer. False means there was nothing to delete and no callback will come, so the
    // clearing is done here.
    if (!promptForDeletingNodesAtIndexPaths(paths, true))
        setContextualMenuSelection(std::nullopt);
}

// Cancels the delayed clearing as deleteSelection() does; the reset sheet's callback then clears
// the contextual selection once the user has answered.
void NBSourceListController::clearSelectedNewsgroupCache(bool contextual) {
    m_engine.runLoop().cancelPreviousPerformRequests(this);
    promptForClearingNewsgroupCachesAtIndexPaths(contextualOrSelectedPaths(contextual));
}

void NBSourceListController::sourceListDisclosureButtonPressed(void* sender) {
    auto* row = rowOfSender(sender);
    if (!row)
        return;
    m_listView->toggleSublistExpandedAtIndexPath(row->indexPath());
}

void NBSourceListController::cancelButtonPressed(void* sender) {
    if (auto* row = rowOfSender(sender))
        cancelLoadsForNode(*row->node());
}

// The row is looked up before its info button is removed, because sender may belong to that button
// and is not used afterwards.
void NBSourceListController::getInfoButtonPressed(void* sender) {
    auto* row = rowOfSender(sender);
    if (!row)
        return;
    row->removeInfoButton();
    showGroupInfoWindow(sidebar::newsgroupNode(row->node().get()));
}

// ---- Contextual menu

QMenu* NBSourceListController::contextualMenu() {
    // Built once and kept as a template. layerListViewMenuForIndexPath() shows a validated menu
    // made from it, so the titles and enabled states seen by the user are worked out for each
    // click.
    if (m_contextualMenu)
        return m_contextualMenu.get();
    m_contextualMenu = std::make_unique<QMenu>();
    QMenu& menu = *m_contextualMenu;
    const Actions& a = actions();
    menu.addAction(m_actionItems->makeAction(a.showInfoForContextualSelection, localized("Get Info"), &menu));
    menu.addAction(m_actionItems->makeAction(a.loadNewHeadersForContextualSelection,
                                             localized("Load New Headers"), &menu));
    menu.addSeparator();
    // This is the starting title; validateAction() supplies the plural one when the click covers
    // several groups.
    menu.addAction(m_actionItems->makeAction(a.clearCacheContextual, localized("Reset Newsgroup..."), &menu));
    menu.addAction(m_actionItems->makeAction(a.deleteContextualSelection, localized("Delete"), &menu));
    menu.addSeparator();
    menu.addAction(m_actionItems->makeAction(a.addFolder, localized("New Folder"), &menu));
    return m_contextualMenu.get();
}

// Built once like the contextual menu, but from the plain actions, so its commands work on the
// list's selection and not on the row last clicked for a menu.
QMenu* NBSourceListController::actionMenu() {
    if (m_actionMenu)
        return m_actionMenu.get();
    m_actionMenu = std::make_unique<QMenu>();
    QMenu& menu = *m_actionMenu;
    const Actions& a = actions();
    menu.addAction(m_actionItems->makeAction(a.addFolder, localized("New Folder"), &menu));
    menu.addAction(m_actionItems->makeAction(a.showInfoForSelectedNewsgroups, localized("Get Info"), &menu));
    menu.addAction(m_actionItems->makeAction(a.updateCounts, localized("Update Counts"), &menu));
    menu.addSeparator();
    menu.addAction(m_actionItems->makeAction(a.clearCache, localized("Reset Newsgroup..."), &menu));
    menu.addAction(m_actionItems->makeAction(a.deleteSelection, localized("Delete"), &menu));
    menu.addSeparator();
    menu.addAction(m_actionItems->makeAction(a.editRules, localized("Edit Rules..."), &menu));
    return m_actionMenu.get();
}

// Character 127 starts the delete command, provided newsgroup nodes are selected; the return value
// tells whether the key was used. Since perform() does not validate, it is the delete prompt that
// filters out paths with no newsgroup node.
bool NBSourceListController::keyDown(char32_t character) {
    if (character != 127 || m_selectedNewsgroupNodes.empty())
        return false;
    perform(actions().deleteSelection, nullptr);
    return true;
}

std::optional<QMenu*>
NBSourceListController::layerListViewMenuForIndexPath(ZCLayerListView& view,
                                                      const std::optional<ZCIndexPath>& path) {
    (void)view;
    // The result holds a null menu pointer, which is not the same as an empty optional: the
    // question is answered, with no menu.
    if (!path)
        return nullptr;
    auto node = nodeAtIndexPath(*path);
    if (node && node->isNewsgroupNode()) {
        // A click inside the selection acts on the whole selection, a click outside it on the
        // clicked row alone. With A and B selected, clicking B gives {A, B} and clicking C gives
        // {C}.
        const ZCIndexPathSet& selected = m_listView->selectionIndexPaths();
        setContextualMenuSelection(selected.contains(*path) ? selected : ZCIndexPathSet{*path});
    } else {
        m_contextualMenuSelection.reset();
    }
    // The contextual selection has to be set before this call, since validateAction() reads it to
    // enable and title the items. The member keeps the validated menu alive after its plain
    // pointer has been returned.
    m_shownMenu = controls::validatedContextualMenu(*contextualMenu(), *m_actionItems);
    if (!m_shownMenu)
        return nullptr;
    QObject::connect(m_shownMenu.get(), &QMenu::aboutToHide, [this] { menuDidClose(); });
    return m_shownMenu.get();
}

void NBSourceListController::menuDidClose() {
    // Later, so that the command chosen in the menu still sees the selection.
    std::weak_ptr<bool> alive = m_alive;
    // A delay of 0 puts the clearing off to a later turn of the run loop. The weak token keeps the
    // callback from touching a controller that has gone, and registering the call under this
    // object lets the commands cancel it.
    m_contextualClearTimer = m_engine.runLoop().performAfterDelay(
        0,
        [this, alive] {
            if (alive.lock())
                setContextualMenuSelection(std::nullopt);
        },
        this);
}

// Every change that should also move the highlight goes through here. It reads m_listView without
// a check, so the list view must exist whenever a single path is involved.
void NBSourceListController::setContextualMenuSelection(std::optional<ZCIndexPathSet> paths) {
    auto highlight = [this](const ZCIndexPath& path, bool on) {
        if (auto* row = dynamic_cast<NBSourceListNewsgroupRow*>(m_listView->rowAtIndexPath(path).get()))
            row->setContextualHighlighting(on);
    };
    // The old highlight is removed before the assignment, because the path that names its row is
    // lost afterwards.
    if (m_contextualMenuSelection && m_contextualMenuSelection->size() == 1)
        highlight(m_contextualMenuSelection->front(), false);
    m_contextualMenuSelection = std::move(paths);
    // Only a single clicked row outside the ordinary selection is marked; a selected row already
    // stands out, and a click on several rows acts on that selection.
    if (m_contextualMenuSelection && m_contextualMenuSelection->size() == 1 &&
        !m_listView->selectionIndexPaths().contains(m_contextualMenuSelection->front()))
        highlight(m_contextualMenuSelection->front(), true);
}

// ---- Info popover placement

void NBSourceListController::setInfoPopoverPresenter(InfoPopoverPresenter presenter, double contentHeight) {
    // Until a presenter is set, showGroupInfoWindow() reports a failure and shows nothing. The
    // content height is kept because the placement is scaled to it.
    m_infoPopoverPresenter = std::move(presenter);
    m_infoContentHeight = contentHeight;
}

// Returns the point 4 to the right of the row at mid-height, and the offset within the popover
// that should meet it. The row frame and listViewY must share one coordinate system.
std::pair<QPointF, double> NBSourceListController::infoPopoverPlacement(const QRectF& rowFrame,
                                                                        double listViewY,
                                                                        double listViewHeight,
                                                                        double contentHeight) {
    QPointF location(rowFrame.right() + 4, rowFrame.center().y());
    // Scales the row's distance from the list's bottom edge to the popover's height. With the list
    // at 50, 400 high, content 300 high and the row centred at 100, (50 + 400 - 100) * 300 / 400
    // is 262.5, floored to 262. A list of no height would divide by zero and takes 24.
    double offset = listViewHeight > 0 ? std::floor((listViewY + listViewHeight - rowFrame.center().y()) *
                                                    contentHeight / listViewHeight)
                                       : 24;
    // Keeps the offset at least 24 from both ends of the content. A row near the bottom that works
    // out at 7 becomes 24; with content 300 high nothing exceeds 276. For content lower than 48
    // the upper limit, applied last, wins.
    offset = std::max(offset, 24.0);
    offset = std::min(offset, contentHeight - 24);
    return {location, offset};
}

void NBSourceListController::showGroupInfoWindow(NBSourceListNewsgroupNode* node) {
    if (!node)
        return;
    // The shared pointer is made from the raw one before the stored node is replaced.
    // updateInfoWindowPosition() passes in the very node that is stored, and this extra reference
    // keeps it alive through the exchange.
    setGroupInfoNode(std::static_pointer_cast<NBSourceListNewsgroupNode>(node->shared_from_this()));
    if (!m_infoPopoverPresenter) {
        platform::conditionFailed("error loading group info sheet");
        return;
    }
    auto path = indexPathOfNode(node);
    if (!path || !m_listView)
        return;
    // The frame is moved by the list's origin in the window, so that the row and topLeft.y() are
    // both in window coordinates when the placement is computed.
    QRectF frame = m_listView->frameOfRowAtIndexPath(*path);
    QWidget* window = m_listView->window();
    QPointF topLeft = m_listView->mapTo(window, QPoint(0, 0));
    frame.translate(topLeft);
    auto [location, offset] =
        infoPopoverPlacement(frame, topLeft.y(), m_listView->height(), m_infoContentHeight);
    m_infoPopoverPresenter(node, location, offset);
}

void NBSourceListController::setGroupInfoNode(NBSourceListNewsgroupNodePtr node) {
    // The old observations go before the node they belong to is released. Passing null therefore
    // just stops the watching.
    m_groupInfoTokens.clear();
    m_groupInfoNode = std::move(node);
    if (!m_groupInfoNode)
        return;
    using platform::KeyValueObservingOptions;
    // One observation for each option shown in the popover. Each callback carries its own key, so
    // groupInfoNodeOptionChanged() knows which option was changed.
    for (const char* key :
         {NBSourceListNewsgroupNode::kLoadOnStartupKey,
          NBSourceListNewsgroupNode::kDownloadForOfflineReadingKey,
          NBSourceListNewsgroupNode::kRefreshOnIntervalKey, NBSourceListNewsgroupNode::kRefreshIntervalKey})
        m_groupInfoTokens.push_back(m_groupInfoNode->addObserver(
            key, "GroupInfoNodeChanged", KeyValueObservingOptions::New,
            [this, key](const auto&, const auto&) { groupInfoNodeOptionChanged(key); }));
}

void NBSourceListController::groupInfoWindowClosed() {
    // With the node forgotten, updateInfoWindowPosition() does nothing until another popover is
    // opened.
    m_groupInfoTokens.clear();
    m_groupInfoNode.reset();
}

void NBSourceListController::updateInfoWindowPosition() {
    if (m_groupInfoNode)
        showGroupInfoWindow(m_groupInfoNode.get());
}

// ---- Rows, key state, drafts and transfers

void NBSourceListController::rowHasMouseOver(NBSourceListNewsgroupRow& row) {
    // Removes the info button from the other favourites' rows, so that no more than the row under
    // the mouse keeps one. A node without a newsgroup row fails the cast and is passed over.
    for (const auto& node : favoriteNewsgroupNodes())
        if (auto* other = dynamic_cast<NBSourceListNewsgroupRow*>(node->row()); other && other != &row)
            other->removeInfoButton();
}

// Rows get two different states: key needs both an active window and the list as first responder,
// while newsgroup rows are also told about the window alone. The window state is remembered even
// when there is no list yet.
void NBSourceListController::windowKeyStateChanged(bool active) {
    m_windowActive = active;
    if (!m_listView)
        return;
    bool key = active && m_listView->isFirstResponder();
    for (const auto& row : m_listView->allRows()) {
        row->setIsKey(key);
        if (auto* newsgroupRow = dynamic_cast<NBSourceListNewsgroupRow*>(row.get()))
            newsgroupRow->setWindowIsKey(active);
    }
}

// Shows or hides the Drafts header according to the number of drafts, and finds a new selection
// when the header goes away while selected.
void NBSourceListController::updateDraftsNode() {
    size_t drafts = m_app.draftMessages().size();
    bool wasSelected = m_selection == Selection::Drafts;
    if (drafts > 0) {
        // The node is made visible before the reload, so that its header row exists when the badge
        // is attached.
        m_draftsNode->setIsHidden(false);
        reloadData();
        if (auto* header = headerRowFor(m_draftsNode))
            header->setBadgeLayer(ZCNumberPillLayer::numberPillWithCount(static_cast<int64_t>(drafts)));
    } else {
        bool wasShown = !m_draftsNode->isHidden();
        m_draftsNode->setIsHidden(true);
        // The empty selection in between forgets the newsgroups last shown,
        // which selecting the NEWSGROUPS header would bring back: they are
        // selected again themselves.
        const NBSourceListNodes newsgroupNodes = m_selectedNewsgroupNodes;
        if (wasShown && wasSelected)
            m_listView->setSelectionIndexPaths(ZCIndexPathSet{});
        reloadData();
        // Paths are worked out from the nodes after the reload, since hiding the Drafts header can
        // shift the rows. If no earlier newsgroup can be found, the first top-level row is
        // selected. A header that was already hidden leaves the selection alone.
        if (wasShown && wasSelected) {
            ZCIndexPathSet restored;
            for (const auto& node : newsgroupNodes)
                if (auto path = indexPathOfNode(node.get()))
                    restored.insert(*path);
            m_listView->setSelectionIndexPaths(restored.empty() ? ZCIndexPathSet{ZCIndexPath{0}} : restored);
        }
    }
}

// Opens the transfers section while transfers run and closes it when they stop. A section the user
// closes during a transfer opens again at the next change, because only the current state is
// compared.
void NBSourceListController::transfersChanged() {
    updateTransfersRow();
    if (!m_listView || !m_transfers)
        return;
    auto path = indexPathOfNode(m_transfersNode.get());
    if (!path)
        return;
    bool running = m_transfers->isRunning();
    if (running && !m_listView->rowAtIndexPathIsExpanded(*path))
        m_listView->expandSublistAtIndexPath(*path, false);
    else if (!running && m_listView->rowAtIndexPathIsExpanded(*path))
        m_listView->collapseSublistAtIndexPath(*path, false);
}

void NBSourceListController::updateTransfersRow() {
    if (m_transfersRow) {
        NBSourceListTransfersStatusRow::Status status;
        // Without a transfers service the row gets a default Status, which replaces whatever it
        // showed before.
        if (m_transfers) {
            status.downloadsRemaining = m_transfers->downloadsRemaining();
            status.uploadsRemaining = m_transfers->uploadsRemaining();
            status.failed = m_transfers->failedCount();
            status.transferRate = m_transfers->transferRate();
            status.paused = m_transfers->isPaused();
            status.progress = m_transfers->progress();
            status.progressText = m_transfers->progressText();
        }
        m_transfersRow->setStatus(status);
    }
}
