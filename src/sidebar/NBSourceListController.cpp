// SPDX-License-Identifier: MIT
// Construction, the tree and its rows, binding to a server, selection and
// favourites.
#include "NBSourceListController.h"

#include "ActionItems.h"
#include "AlertPresenter.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBApplicationServices.h"
#include "NBEngine.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBRuleDictionary.h"
#include "NBServer.h"
#include "NBServerNetwork.h"
#include "NBSourceListGroupRow.h"
#include "NBSourceListHeaderRow.h"
#include "NBSourceListImages.h"
#include "NBSourceListTransfersStatusRow.h"
#include "NBTransfersServices.h"
#include "ResponderChain.h"
#include "RunLoop.h"
#include "UserDefaults.h"
#include "ZCLayerListView.h"
#include "ZCNumberPillLayer.h"

#include <QMenu>

#include <algorithm>
#include <filesystem>

namespace {

// Runs the sidebar: it keeps a tree of sections and favourites, feeds it to the list view as its
// delegate, and turns the list's selection into an observable section and list of newsgroups. An
// index path starts with a position in m_visibleItems, which reloadData() rebuilds, and goes on
// through the children. startWithDatabase() sets the database and then the server; the first call
// of setSelectedServer() fills the list, ties the favourites to group objects and restores the
// saved selection. Later selections pass through layerListViewValidateSelection() and arrive in
// sourceListSelectionChanged(). Changes to the favourites are written out with
// saveListToDefaults().
std::string localized(const char* key) {
    return platform::LocalizedStrings::localizedString(key);
}

// Only the width decides: an image 16 wide is returned as it is, any other is fitted into 16 by 16
// with its proportions kept.
QImage scaled16(const char* name) {
    QImage image = NBSourceListImages::named(name);
    return image.width() == 16 ? image : image.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// The tree has to exist before the list view, because buildListView() calls reloadData(), which
// reads m_headerNodes. The transfers service may be null; then nothing is observed for it, and the
// other uses of m_transfers check for null.
NBSourceListController::NBSourceListController(NBEngine& engine, NBApplicationServices& application,
                                               AlertPresenter& alerts, NBTransfersServices* transfers)
    : m_engine(engine), m_app(application), m_alerts(alerts), m_transfers(transfers) {
    m_chain = std::make_unique<ResponderChain>([this]() -> Responder* { return this; });
    m_actionItems = std::make_unique<ActionItems>(*m_chain);
    buildTree();
    buildListView();
    m_doorToken =
        m_engine.door().addObserver([this](const NBEngineEventBatch& batch) { handleDoorEvents(batch); });
    using platform::KeyValueObservingOptions;
    m_tokens.push_back(m_app.addObserver(NBApplicationServices::kDraftMessagesKey, "DraftsChanged",
                                         KeyValueObservingOptions::New,
                                         [this](const auto&, const auto&) { updateDraftsNode(); }));
    if (m_transfers) {
        m_tokens.push_back(m_transfers->addObserver(
            NBTransfersServices::kIsRunningKey, "TransfersChanged", KeyValueObservingOptions::New,
            [this](const auto&, const auto&) { transfersChanged(); }));
        for (const char* key :
             {NBTransfersServices::kPausedKey, NBTransfersServices::kDownloadsRemainingKey,
              NBTransfersServices::kFailedCountKey, NBTransfersServices::kUploadsRemainingKey,
              NBTransfersServices::kProgressTextKey, NBTransfersServices::kProgressKey})
            m_tokens.push_back(
                m_transfers->addObserver(key, "TransfersStatusChanged", KeyValueObservingOptions::New,
                                         [this](const auto&, const auto&) { transfersChanged(); }));
    }
    m_tokens.push_back(m_engine.defaults().observeKey(
        store::NBPrefKeyRuleList, [this](const std::string&, const platform::Value&, const platform::Value&) {
            // Settings observers run on the thread that changed the value.
            std::weak_ptr<bool> alive = m_alive;
            // Hops to the engine's run loop before touching the tree. The destructor resets
            // m_alive, so a block that is still queued by then finds the weak pointer expired and
            // does nothing with the dead controller.
            m_engine.runLoop().post([this, alive] {
                if (alive.lock())
                    rulesListChanged();
            });
        }));
    // Takes the widest header title, counting the hidden DRAFTS section too, so the minimum width
    // need not change when that section appears.
    for (const auto& header : m_headerNodes)
        m_minimumWidth = std::max(
            m_minimumWidth, NBSourceListHeaderRow::rowWidthForTitle(QString::fromStdString(header->name())));
    updateDraftsNode();
    m_listView->expandSublistAtIndexPath(ZCIndexPath{0}, false);
}

// Callbacks are cut off before the things they use go away: m_alive first, for blocks already
// posted, then queued requests, observers and timers, and only then the views and the tree.
NBSourceListController::~NBSourceListController() {
    m_alive.reset();
    m_engine.runLoop().cancelPreviousPerformRequests(this);
    m_doorToken.reset();
    m_tokens.clear();
    m_groupInfoTokens.clear();
    for (auto& [node, entry] : m_refreshTimers)
        entry.timer->invalidate();
    m_refreshTimers.clear();
    if (m_contextualClearTimer)
        m_contextualClearTimer->invalidate();
    // Without this the list view could call back into a half-destroyed delegate while it is being
    // deleted.
    if (m_listView)
        m_listView->setDelegate(nullptr);
    // The pane holds the list view.
    delete m_pane.data();
    // Deals with a list view that did not go with a pane; deleting a null pointer does nothing.
    delete m_listView.data();
    // The tree goes with the controller: clear the parent links top-down.
    for (const auto& header : m_headerNodes)
        header->setChildren(std::nullopt);
}

// The order of the children matters: Directory is {0, 0} and All Groups is {0, 1}, and both
// selectDirectory() and the selection check use these paths as constants. The stored favourites
// follow from {0, 2}.
void NBSourceListController::buildTree() {
    m_newsgroupsNode = NBSourceListNode::headerNodeWithTitle(localized("NEWSGROUPS"));
    m_directoryNode = NBSourceListNode::nodeWithTitle(localized("Directory"));
    m_allGroupsNode = NBSourceListNode::nodeWithTitle(localized("All Groups"));
    NBSourceListNodes top{m_directoryNode, m_allGroupsNode};
    for (const auto& favorite : storedFavorites())
        top.push_back(favorite);
    m_newsgroupsNode->setChildren(top);
    m_draftsNode = NBSourceListNode::headerNodeWithTitle(localized("DRAFTS"));
    // Hidden headers are left out of m_visibleItems, so the sections after this one change their
    // index with it: SEARCH is 1 while DRAFTS is hidden and 2 while it shows.
    m_draftsNode->setIsHidden(true);
    m_searchNode = NBSourceListNode::headerNodeWithTitle(localized("SEARCH"));
    m_transfersNode = NBSourceListNode::headerNodeWithTitle(localized("TRANSFERS"));
    m_transfersChildNode = NBSourceListNode::node();
    m_transfersNode->addChild(m_transfersChildNode);
    // This order is the order on screen, and NEWSGROUPS has to stay first because the path {0}
    // stands for it throughout.
    m_headerNodes = {m_newsgroupsNode, m_draftsNode, m_searchNode, m_transfersNode};
}

void NBSourceListController::buildListView() {
    m_listView = new ZCLayerListView();
    ZCLayerListView& list = *m_listView;
    list.setDelegate(this);
    list.setBackgroundColor(QColor::fromRgbF(0.8372549019607843f, 0.8666666666666667f, 0.8980392156862745f));
    list.setInactiveBackgroundColor(
        QColor::fromRgbF(0.9098039215686274f, 0.9098039215686274f, 0.9098039215686274f));
    list.setAllowsEmptySelection(false);
    list.setAllowsMultipleSelection(true);
    list.setExpandedRowsKeepHeader(true);
    list.setAcceptsFirstResponder(true);
    list.setSublistsHaveShadows(true);
    list.setCanReorderContents(true);
    list.setReceivedDragTypes({QString::fromLatin1(kNewsgroupListDragType)});
    list.setUseSpringloadedDrags(true);
    list.setChildrenKeyPath(NBSourceListNode::kChildrenKey);
    list.setDragRowHeight(22);
    // The NEWSGROUPS section stays at the top; the sections after it sit at the bottom.
    list.setGapRow(1);
    list.setAutosaveName(QStringLiteral("SourceList"));
    list.setNextResponder(this);
    // Connected before the pane exists, so a selection change during the reload below can reach
    // setSelection() while m_pane is still null.
    m_tokens.push_back(list.addObserver(ZCLayerListViewSelectedObjectsName, "SourceListSelectionChanged",
                                        platform::KeyValueObservingOptions::New,
                                        [this](const auto&, const auto&) { sourceListSelectionChanged(); }));
    reloadData();
    m_pane = new NBSourceListPane(&list, *m_actionItems);
    m_pane->setActionMenu(actionMenu());
    // The action gets the address of this lambda's own parameter, so its handler has to read the
    // number during the call and must not keep the pointer.
    m_pane->setSegmentHandler(
        [this](int segment) { perform(Action::named("addDeleteButtonPressed:"), &segment); });
    m_pane->setKeyHandler([this](char32_t c) { return keyDown(c); });
}

QWidget* NBSourceListController::view() {
    return m_pane.data();
}

NBSourceListNodes NBSourceListController::storedFavorites() {
    std::optional<platform::Data> data = m_engine.defaults().dataForKey(kFavoritesKey);
    if (!data)
        return {};
    std::string error;
    auto nodes = NBSourceListNode::unarchiveFavorites(*data, &error);
    if (!nodes) {
        // Kept aside under another key so that the next save cannot lose it.
        platform::logf("Unexpected favorites object: %s; the stored favorites were kept aside as %s.Damaged",
                       error.c_str(), kFavoritesKey);
        // The copy is written before the original is removed, so the data is under at least one
        // key at each step.
        m_engine.defaults().setData(*data, std::string(kFavoritesKey) + ".Damaged");
        m_engine.defaults().removeObjectForKey(kFavoritesKey);
        m_engine.defaults().synchronize();
        return {};
    }
    // Null entries and nodes of another kind are dropped here. As the next save archives what is
    // in the tree, they then disappear from the stored list too.
    NBSourceListNodes kept;
    for (const auto& node : *nodes)
        if (node && node->isNewsgroupNode())
            kept.push_back(node);
    return kept;
}

// Rebuilds the top level from the headers that are not hidden. The selection is read before the
// contents are replaced and set again afterwards, as index paths and not as nodes. Without a list
// view only m_visibleItems is renewed.
void NBSourceListController::reloadData() {
    ZCIndexPathSet selected = m_listView ? m_listView->selectionIndexPaths() : ZCIndexPathSet{};
    m_visibleItems.clear();
    for (const auto& header : m_headerNodes)
        if (!header->isHidden())
            m_visibleItems.push_back(header);
    if (!m_listView)
        return;
    m_listView->setArrangedContents(ZCListItems(m_visibleItems.begin(), m_visibleItems.end()));
    m_listView->setSelectionIndexPaths(selected);
}

// Archives favorites(), so the two fixed rows are never stored; buildTree() makes them anew. To be
// called after a change to a favourite or to a folder's expanded state, as nothing here saves by
// itself.
void NBSourceListController::saveListToDefaults() {
    m_engine.defaults().setData(NBSourceListNode::archivedFavorites(favorites()), kFavoritesKey);
    m_engine.defaults().synchronize();
}

// For the newsgroups key an observer gets only the number of groups, not the groups. An unknown
// key gives an empty value.
platform::Value NBSourceListController::valueForKey(std::string_view key) const {
    if (key == kSelectionKey)
        return static_cast<int64_t>(m_selection);
    if (key == kSelectedNewsgroupsKey)
        return static_cast<int64_t>(m_selectedNewsgroups.size());
    return {};
}

// ---- Lookups

NBSourceListNodes NBSourceListController::favorites() const {
    // Direct children only: a folder is one entry here and the groups in it are not listed. This
    // is the shape that is archived.
    NBSourceListNodes nodes;
    for (const auto& child : m_newsgroupsNode->children().value_or(NBSourceListNodes{}))
        if (child != m_directoryNode && child != m_allGroupsNode)
            nodes.push_back(child);
    return nodes;
}

NBSourceListNodes NBSourceListController::favoriteNewsgroupNodes() const {
    // Starts from allChildren() where favorites() starts from children(). Folders may be among the
    // results, so callers still test each node before they treat it as a group.
    NBSourceListNodes nodes;
    for (const auto& node : m_newsgroupsNode->allChildren())
        if (node != m_directoryNode && node != m_allGroupsNode)
            nodes.push_back(node);
    return nodes;
}

NBSourceListController::NewsgroupList NBSourceListController::favoriteNewsgroups() const {
    return sidebar::newsgroupsInNodes(favorites());
}

// The pointers are borrowed from the tree and last only as long as their nodes do.
std::vector<NBSourceListNodeServices*> NBSourceListController::favoriteNodes() const {
    std::vector<NBSourceListNodeServices*> nodes;
    for (const auto& node : favorites())
        if (auto* group = sidebar::newsgroupNode(node.get()))
            nodes.push_back(group);
    return nodes;
}

// Reads the remembered nodes, not the list's current selection. They stay in place while Drafts,
// Search or Transfers is selected, so the result can be filled even when no group is highlighted.
std::vector<NBSourceListNodeServices*> NBSourceListController::selectedNewsgroupNodes() const {
    std::vector<NBSourceListNodeServices*> nodes;
    for (const auto& node : m_selectedNewsgroupNodes)
        if (auto* group = sidebar::newsgroupNode(node.get()))
            nodes.push_back(group);
    return nodes;
}

NBSourceListNodeServices* NBSourceListController::lastSelectedNode() const {
    if (!m_listView || !m_listView->lastSelection())
        return nullptr;
    return sidebar::newsgroupNode(nodeAtIndexPath(*m_listView->lastSelection()).get());
}

// Searches depth first, testing a node before its children. A group matches by identity or by
// isEqual(), so another object for the same group is found as well. A node that has no group yet
// cannot match, but its children are still searched.
NBSourceListNewsgroupNode* NBSourceListController::nodeForNewsgroup(const std::shared_ptr<NBNewsgroup>& group,
                                                                    const NBSourceListNodes& nodes) const {
    if (!group)
        return nullptr;
    for (const auto& node : nodes) {
        auto* n = sidebar::newsgroupNode(node.get());
        if (!n)
            continue;
        if (n->newsgroup() && (n->newsgroup() == group || n->newsgroup()->isEqual(*group)))
            return n;
        if (n->children())
            if (auto* found = nodeForNewsgroup(group, *n->children()))
                return found;
    }
    return nullptr;
}

// The search also goes into the children of the selected nodes, so a group that is selected only
// through its folder is found. Callers are expected to pass such a group; anything else ends in
// conditionFailed().
NBSourceListNodeServices*
NBSourceListController::selectedNodeForNewsgroup(const std::shared_ptr<NBNewsgroup>& group) const {
    auto* node = nodeForNewsgroup(group, m_selectedNewsgroupNodes);
    if (!node)
        platform::conditionFailed("couldn't find selected node for newsgroup");
    return node;
}

// The first index picks a visible section, each later one a child of the node reached so far: {0,
// 2, 1} is NEWSGROUPS, its first favourite, and that folder's second child. An empty path or an
// index out of range gives null, which is how setSelectedServer() weeds out stale stored paths.
NBSourceListNodePtr NBSourceListController::nodeAtIndexPath(const ZCIndexPath& path) const {
    if (path.isEmpty())
        return nullptr;
    auto indexes = path.indexes();
    if (indexes[0] >= m_visibleItems.size())
        return nullptr;
    NBSourceListNodePtr node = m_visibleItems[indexes[0]];
    for (size_t i = 1; i < indexes.size(); ++i) {
        if (!node->children() || indexes[i] >= node->children()->size())
            return nullptr;
        node = (*node->children())[indexes[i]];
    }
    return node;
}

NBSourceListNodes NBSourceListController::nodesAtIndexPaths(const ZCIndexPathSet& paths) const {
    NBSourceListNodes nodes;
    for (const auto& path : paths)
        if (auto node = nodeAtIndexPath(path))
            nodes.push_back(node);
    return nodes;
}

// The reverse of nodeAtIndexPath(): climbs to the section and gathers positions on the way, so
// they come out last to first. The second child of the first favourite collects 1, 2, 0 and is
// turned round to {0, 2, 1}. A node under a hidden section has no path and gives nullopt; a null
// node gives an empty path.
std::optional<ZCIndexPath> NBSourceListController::indexPathOfNode(const NBSourceListNode* node) const {
    std::vector<uint64_t> indexes;
    for (const NBSourceListNode* n = node; n; n = n->parent()) {
        if (!n->parent()) {
            auto it = std::find_if(m_visibleItems.begin(), m_visibleItems.end(),
                                   [&](const auto& item) { return item.get() == n; });
            if (it == m_visibleItems.end())
                return std::nullopt;
            indexes.push_back(static_cast<uint64_t>(it - m_visibleItems.begin()));
            break;
        }
        const auto& siblings = *n->parent()->children();
        auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& c) { return c.get() == n; });
        if (it == siblings.end())
            return std::nullopt;
        indexes.push_back(static_cast<uint64_t>(it - siblings.begin()));
    }
    std::reverse(indexes.begin(), indexes.end());
    return ZCIndexPath(indexes);
}

NBSourceListController::NewsgroupList
NBSourceListController::groupsOfNodes(const NBSourceListNodes& nodes) const {
    return sidebar::newsgroupsInNodes(nodes);
}

// ---- Rows

std::shared_ptr<ZCListRow> NBSourceListController::layerListViewLayerForItem(ZCLayerListView& view,
                                                                             const ZCListItem& item,
                                                                             const ZCIndexPath& path) {
    // The kind of node decides the row, with the special nodes tested by identity before the
    // general case of a newsgroup. An item that is none of these gets no row.
    auto node = std::dynamic_pointer_cast<NBSourceListNode>(item);
    if (!node)
        return nullptr;
    // Rows are laid out at least 200 wide: a view 150 wide still gives 200, one 320 wide gives
    // 320.
    double width = std::max(200.0, static_cast<double>(view.width()));
    std::shared_ptr<ZCListRow> row;
    if (node->isHeader()) {
        auto header = NBSourceListHeaderRow::rowForNode(node);
        const char* icon = node == m_newsgroupsNode ? "header-newsgroups"
                           : node == m_draftsNode   ? "header-drafts"
                           : node == m_searchNode   ? "header-search"
                                                    : "header-transfers";
        header->setIcon(NBSourceListImages::named(icon));
        // Before a server is chosen the header is not marked offline, although m_serverOnline may
        // be false.
        if (node == m_newsgroupsNode)
            header->setIsOffline(m_selectedServer && !m_serverOnline);
        if (node == m_draftsNode) {
            size_t drafts = m_app.draftMessages().size();
            if (drafts > 0)
                header->setBadgeLayer(ZCNumberPillLayer::numberPillWithCount(static_cast<int64_t>(drafts)));
        }
        header->setBounds(QRectF(0, 0, width, NBSourceListHeaderRow::kHeight));
        // A newly made header row has to pick up the highlight that highlightHeaderForSelection()
        // gave its predecessor. Only the first index of the first selected path counts, so with
        // {0, 3} selected the NEWSGROUPS header lights up.
        const ZCIndexPathSet& selected = view.selectionIndexPaths();
        if (!selected.empty() && path.length() == 1 &&
            selected.front().indexAtPosition(0) == path.indexAtPosition(0))
            header->setHighlighted(true);
        row = header;
    } else if (node == m_transfersChildNode) {
        // Stored in the member first because updateTransfersRow() takes no argument, and updated
        // before preferredHeight() is read, as paused and running rows differ in height.
        m_transfersRow = std::make_shared<NBSourceListTransfersStatusRow>(node);
        m_transfersRow->setPauseHandler([this](bool paused) {
            if (m_transfers)
                m_transfers->setPaused(paused);
        });
        updateTransfersRow();
        m_transfersRow->setBounds(QRectF(0, 0, width, m_transfersRow->preferredHeight()));
        row = m_transfersRow;
    } else if (node == m_directoryNode || node == m_allGroupsNode) {
        auto fixed = NBSourceListNewsgroupRow::rowForNode(node, nullptr, m_measurer);
        fixed->setIcon(scaled16(node == m_directoryNode ? "groups-directory" : "groups-allgroups"));
        fixed->setBounds(QRectF(0, 0, width, NBSourceListNewsgroupRow::kHeight));
        row = fixed;
    } else if (auto* group = sidebar::newsgroupNode(node.get())) {
        std::shared_ptr<NBSourceListNewsgroupRow> newsgroupRow;
        // A leaf gets the plain row, a folder the group row. The folder's expanded state is copied
        // from the node, which outlives its rows.
        if (group->isLeaf()) {
            newsgroupRow = NBSourceListNewsgroupRow::rowForNode(node, this, m_measurer);
        } else {
            auto folder = NBSourceListGroupRow::rowForNode(node, this, m_measurer);
            folder->setIsExpanded(node->isExpanded());
            newsgroupRow = folder;
        }
        newsgroupRow->setWindowIsKey(m_windowActive);
        newsgroupRow->setBounds(QRectF(0, 0, width, NBSourceListNewsgroupRow::kHeight));
        row = newsgroupRow;
    } else {
        return nullptr;
    }
    return row;
}

std::optional<double> NBSourceListController::layerListViewHeightOfRowForItem(ZCLayerListView& view,
                                                                              const ZCListItem& item) {
    (void)view;
    // Works from the node alone and does not need its row. The values have to agree with the
    // bounds set in layerListViewLayerForItem(); without a transfers service the running height is
    // used.
    auto node = std::dynamic_pointer_cast<NBSourceListNode>(item);
    if (!node)
        return std::nullopt;
    if (node->isHeader())
        return NBSourceListHeaderRow::kHeight;
    if (node == m_transfersChildNode)
        return m_transfers && m_transfers->isPaused() ? NBSourceListTransfersStatusRow::kPausedHeight
                                                      : NBSourceListTransfersStatusRow::kRunningHeight;
    return NBSourceListNewsgroupRow::kHeight;
}

// Null for a null header, for one whose row has not been made yet and for a row of another type,
// so callers have to test the result.
NBSourceListHeaderRow* NBSourceListController::headerRowFor(const NBSourceListNodePtr& header) const {
    return dynamic_cast<NBSourceListHeaderRow*>(header ? header->row() : nullptr);
}

// ---- Binding

void NBSourceListController::startWithDatabase(NBNewsgroupDatabase* database, NBServer* server) {
    // The database must be set before the server, because setServerInNodes() looks groups up in
    // it. The message counts are requested last, when the nodes have their groups.
    m_database = database;
    setSelectedServer(server);
    getNewMessageCountsForNodes(favoriteNewsgroupNodes());
}

void NBSourceListController::finishLoading() {
    // The import comes before reloadData(), so that the list is filled after the tree has taken in
    // what was imported.
    if (m_app.isFirstLaunch())
        if (auto path = v1PreferencesPath())
            importNimbrel1Favorites(*path);
    reloadData();
    if (auto* header = headerRowFor(m_newsgroupsNode))
        header->setHighlighted(true);
    ZCIndexPathSet expanded;
    for (const auto& node : favoriteNewsgroupNodes())
        if (node->isExpanded())
            if (auto path = indexPathOfNode(node.get()))
                expanded.insert(*path);
    // Parents first, so that each path exists when it opens.
    for (const auto& path : expanded)
        m_listView->expandSublistAtIndexPath(path, false);
}

// finishLoading() comes before the comparison on purpose: on a start without a server both
// pointers are null and the function returns early, but the list still has to be filled.
void NBSourceListController::setSelectedServer(NBServer* server) {
    bool first = m_selectedServer == nullptr;
    if (first)
        finishLoading();
    if (server == m_selectedServer)
        return;
    // Has to be set before any selection is made below, since
    // layerListViewShouldSelectRowAtIndexPath() turns rows down as long as there is no server.
    m_selectedServer = server;
    setServerInNodes(server, favorites());
    // The counts shown so far belong to the previous server.
    for (const auto& node : favoriteNewsgroupNodes())
        if (auto* group = sidebar::newsgroupNode(node.get()))
            group->setNewMessageCount(0);
    setServerOnline(server && m_engine.networkOf(server).isOnline());
    // The remembered nodes are emptied before the NEWSGROUPS header is selected. Otherwise
    // sourceListSelectionChanged() would see the header selected with nodes still remembered, and
    // would select the previous groups again.
    if (!first && m_selection == Selection::Newsgroups) {
        m_selectedNewsgroupNodes.clear();
        setSelectedNewsgroups({});
        m_listView->setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0}});
    } else if (first) {
        // Only for the first server: brings back the selection that sourceListSelectionChanged()
        // stored. The favourites may have changed since, so each path is checked: with three
        // favourites {0, 4} is the last valid one and {0, 5} is dropped. If none is left, the
        // selection stays as it is.
        if (auto data = m_engine.defaults().dataForKey(kSelectionDefaultsKey)) {
            platform::KeyedUnarchiver unarchiver(*data);
            auto paths = unarchiver.decodeArrayOfObjectsForKey<ZCIndexPath>(platform::KeyedArchiver::RootKey);
            if (paths) {
                ZCIndexPathSet set;
                for (const auto& path : *paths)
                    if (path && nodeAtIndexPath(*path))
                        set.insert(*path);
                if (!set.empty())
                    m_listView->setSelectionIndexPaths(set);
            }
        }
    }
}

// Gives each named leaf the group object of its server and descends into folders. With a null
// server and no preferred one, the leaves lose their groups.
void NBSourceListController::setServerInNodes(NBServer* server, const NBSourceListNodes& nodes) {
    std::string support;
    if (auto folder = m_engine.folders().applicationSupportFolder(); folder.ok())
        support = folder.path;
    for (const auto& child : nodes) {
        auto* node = sidebar::newsgroupNode(child.get());
        if (!node)
            continue;
        // A node's preferred server wins over the one handed down, and a folder passes its own
        // choice on to its children. Row id 0 means no preference; an id that finds no server
        // falls back to the one handed down.
        NBServer* target = server;
        if (node->preferredServerRowid() != 0)
            if (NBServer* preferred = m_app.serverAtRowid(node->preferredServerRowid()))
                target = preferred;
        if (node->newsgroupName() && !node->children()) {
            // Already tied to the right server, so the watching and the file check below are not
            // repeated.
            if (node->newsgroup() && node->newsgroup()->server() == target)
                continue;
            // One object per group of a server: the one the server knows, else the database's.
            std::shared_ptr<NBNewsgroup> group =
                target ? target->newsgroupNamed(*node->newsgroupName()) : nullptr;
            if (!group && m_database && target)
                group = m_database->newsgroupNamed(*node->newsgroupName(), target);
            node->setNewsgroup(group);
            if (group) {
                // Registering the group lets the next lookup by name on this server find this same
                // object. A group is only ever found with a target, so target is not null here.
                target->addNewsgroup(group);
                m_engine.door().watchNewsgroup(group);
                std::string path =
                    NBMessageDatabase::pathForNewsgroup(support, target->address(), group->name());
                std::error_code ec;
                // Without its header database file, the group's loaded ranges would claim headers
                // that are gone, so they are forgotten; false keeps the cached articles. A failed
                // check counts as a missing file. With no support folder the path says nothing,
                // and the step is skipped.
                if (!support.empty() && !std::filesystem::exists(path, ec))
                    m_app.removeStoredInfoForNewsgroups({group}, false);
            }
        } else if (node->children()) {
            setServerInNodes(target, *node->children());
        }
    }
    // Keeps the recursive calls for filled folders from handing out the rules again: their first
    // node has the folder as its parent, not NEWSGROUPS. The outer call does it once, after its
    // loop has set the groups.
    if (nodes.empty() || nodes.front()->parent() == m_newsgroupsNode.get()) {
        platform::ValueArray rules = ruleList();
        for (const auto& favorite : favorites())
            if (auto* group = sidebar::newsgroupNode(favorite.get()))
                group->updateNewsgroupRules(rules);
    }
}

// An unset preference gives an empty list, so nodes are then updated with no rules at all.
platform::ValueArray NBSourceListController::ruleList() const {
    return m_engine.defaults().arrayForKey(store::NBPrefKeyRuleList).value_or(platform::ValueArray{});
}

// Addresses the top-level favourites only; the groups inside folders are not visited from here.
void NBSourceListController::rulesListChanged() {
    platform::ValueArray rules = ruleList();
    for (const auto& favorite : favorites())
        if (auto* group = sidebar::newsgroupNode(favorite.get()))
            group->updateNewsgroupRules(rules);
}

// ---- Subscribing

void NBSourceListController::openNewsgroups(const NewsgroupList& groups) {
    // Groups that already have a node in the sidebar are only selected; the others get a new node
    // first. Null entries are dropped at the start.
    NBSourceListNodes toSelect;
    NewsgroupList remaining;
    for (const auto& group : groups)
        if (group)
            remaining.push_back(group);
    for (const auto& node : favoriteNewsgroupNodes()) {
        auto* n = sidebar::newsgroupNode(node.get());
        if (!n || !n->newsgroup())
            continue;
        auto it = std::find_if(remaining.begin(), remaining.end(), [&](const auto& g) {
            return g == n->newsgroup() || g->isEqual(*n->newsgroup());
        });
        if (it != remaining.end()) {
            toSelect.push_back(node);
            // What is left in the list after this loop has no node yet and is added below.
            remaining.erase(it);
        }
    }
    platform::ValueArray rules = ruleList();
    // New nodes go to the end of the NEWSGROUPS section, so the paths of the existing favourites
    // do not move. Each group is watched for engine events and given the current rules like a
    // stored favourite.
    for (const auto& group : remaining) {
        auto node = NBSourceListNewsgroupNode::nodeForNewsgroup(group);
        m_newsgroupsNode->addChild(node);
        m_engine.door().watchNewsgroup(group);
        node->updateNewsgroupRules(rules);
        toSelect.push_back(node);
    }
    ZCIndexPathSet paths;
    for (const auto& node : toSelect)
        if (auto path = indexPathOfNode(node.get()))
            paths.insert(*path);
    // The section has to be open before rows inside it are selected and scrolled to.
    if (!m_listView->rowAtIndexPathIsExpanded(ZCIndexPath{0}))
        m_listView->expandSublistAtIndexPath(ZCIndexPath{0}, false);
    m_listView->setSelectionIndexPaths(paths);
    // Existing nodes were collected first and new ones after them, so this scrolls to the last
    // added group if there is one.
    if (!toSelect.empty())
        if (auto last = indexPathOfNode(toSelect.back().get()))
            m_listView->scrollToRowAtIndexPath(*last);
    // The new nodes exist only in the tree until this call.
    saveListToDefaults();
}

// Relies on buildTree() placing Directory as the first child of the first section;
// selectAllGroups() relies in the same way on the second.
void NBSourceListController::selectDirectory() {
    m_listView->setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0, 0}});
}

void NBSourceListController::selectAllGroups() {
    m_listView->setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0, 1}});
}

void NBSourceListController::selectDrafts() {
    // A hidden section has no index path, so the list is then given an empty selection.
    const auto path = m_draftsNode->isHidden() ? std::nullopt : indexPathOfNode(m_draftsNode.get());
    m_listView->setSelectionIndexPaths(path ? ZCIndexPathSet{*path} : ZCIndexPathSet{});
}

void NBSourceListController::unselectAll() {
    m_listView->setSelectionIndexPaths(ZCIndexPathSet{});
}

// ---- Selection

std::optional<ZCIndexPathSet>
NBSourceListController::layerListViewValidateSelection(ZCLayerListView& view,
                                                       const ZCIndexPathSet& proposed) {
    (void)view;
    // All Groups, Directory and the transfers row cannot be combined with anything else, and they
    // win in that order. If {0, 1} and {0, 3} are proposed, only {0, 1} remains. Other
    // combinations pass unchanged.
    ZCIndexPathSet result = proposed;
    ZCIndexPath allGroups{0, 1}, directory{0, 0};
    std::optional<ZCIndexPath> transfersChild;
    // The status row is not selected itself; its section header takes its place. With DRAFTS
    // hidden, {2, 0} becomes {2}.
    if (auto path = indexPathOfNode(m_transfersChildNode.get()))
        transfersChild = path;
    if (proposed.contains(allGroups))
        result = ZCIndexPathSet{allGroups};
    else if (proposed.contains(directory))
        result = ZCIndexPathSet{directory};
    else if (transfersChild && proposed.contains(*transfersChild))
        result = ZCIndexPathSet{*transfersChild->indexPathByRemovingLastIndex()};
    // Uses the corrected selection, as the proposed one may point to another section.
    highlightHeaderForSelection(result);
    return result;
}

// The section of the first path is highlighted and all others are reset; an empty selection resets
// every header. Sections whose row does not exist yet are passed over and get their highlight when
// layerListViewLayerForItem() makes it.
void NBSourceListController::highlightHeaderForSelection(const ZCIndexPathSet& paths) {
    std::optional<uint64_t> section;
    if (!paths.empty())
        section = *paths.front().indexAtPosition(0);
    for (size_t i = 0; i < m_visibleItems.size(); ++i)
        if (auto* row = headerRowFor(m_visibleItems[i]))
            row->setHighlighted(section && *section == i);
}

bool NBSourceListController::layerListViewShouldSelectRowAtIndexPath(ZCLayerListView& view,
                                                                     const ZCIndexPath& path) {
    (void)view, (void)path;
    // Nothing can be selected before a server is set, whatever the path.
    return m_selectedServer != nullptr;
}

void NBSourceListController::setSelection(Selection selection) {
    // Observers hear every change of a non-empty selection, even to the same value.
    willChangeValue(kSelectionKey);
    m_selection = selection;
    // Segment 1 can be used only while the selection is in the NEWSGROUPS section. The pane may be
    // missing because buildListView() creates it after the observer is connected.
    if (m_pane)
        m_pane->setSegmentEnabled(1, selection == Selection::Newsgroups);
    didChangeValue(kSelectionKey);
}

void NBSourceListController::setSelectedNewsgroups(NewsgroupList groups) {
    // The member has to change between the two calls, so that observers told of the change read
    // the new count.
    willChangeValue(kSelectedNewsgroupsKey);
    m_selectedNewsgroups = std::move(groups);
    didChangeValue(kSelectedNewsgroupsKey);
}

void NBSourceListController::sourceListSelectionChanged() {
    const ZCIndexPathSet& paths = m_listView->selectionIndexPaths();
    // Written on each change, even for an empty selection. setSelectedServer() reads it back when
    // the first server is set.
    m_engine.defaults().setData(platform::KeyedArchiver::archivedDataWithRootArray(paths.paths()),
                                kSelectionDefaultsKey);
    // Clears the groups but leaves m_selection at its last section, so observers of that key hear
    // nothing.
    if (paths.empty()) {
        m_selectedNewsgroupNodes.clear();
        setSelectedNewsgroups({});
        return;
    }
    NBSourceListNodes selected = nodesAtIndexPaths(paths);
    uint64_t sectionIndex = *paths.front().indexAtPosition(0);
    NBSourceListNodePtr section =
        sectionIndex < m_visibleItems.size() ? m_visibleItems[sectionIndex] : nullptr;
    auto contains = [&](const NBSourceListNodePtr& node) {
        return std::find(selected.begin(), selected.end(), node) != selected.end();
    };
    // The fixed rows are tested before the section, because they lie inside NEWSGROUPS and would
    // otherwise count as newsgroups.
    Selection value;
    if (contains(m_allGroupsNode)) {
        value = Selection::AllGroups;
        m_selectedNewsgroupNodes = selected;
    } else if (contains(m_directoryNode)) {
        value = Selection::Directory;
        m_selectedNewsgroupNodes = selected;
    } else if (section == m_newsgroupsNode) {
        value = Selection::Newsgroups;
    } else if (section == m_draftsNode) {
        value = Selection::Drafts;
    } else if (section == m_searchNode) {
        value = Selection::Search;
    } else {
        value = Selection::Transfers;
    }
    // Sent before the groups are updated: an observer of kSelectionKey that asks for the selected
    // newsgroups still gets the earlier list.
    setSelection(value);
    // The group list is left as it was. For Drafts, Search and Transfers the remembered nodes stay
    // too, so that a later click on the NEWSGROUPS header can bring them back.
    if (value != Selection::Newsgroups)
        return;
    // The header has no content of its own, so selecting it goes to the other branch, which
    // returns to the remembered rows: with {0, 2} open, a click on {0} selects {0, 2} again. A
    // repeated selection of the same nodes also ends there and opens nothing anew.
    if (!contains(m_newsgroupsNode) && selected != m_selectedNewsgroupNodes) {
        // The order counts: openGroups() looks its nodes up in this member, and it must have set
        // the ranges and expiry times before setSelectedNewsgroups() tells the observers.
        m_selectedNewsgroupNodes = selected;
        NewsgroupList groups = groupsOfNodes(selected);
        openGroups(groups);
        setSelectedNewsgroups(groups);
        // The group info belongs to the previous selection, so it is closed here. Without a
        // popover to fade out, the closing step is run directly.
        if (m_groupInfoNode) {
            // The popover fades out; it applies its edits and then reports closed.
            if (m_infoPopoverCloser)
                m_infoPopoverCloser();
            else
                groupInfoWindowClosed();
        }
        // Counts selected rows, not groups: one folder with five groups fetches headers for all
        // five, while two single groups selected together fetch none.
        if (selected.size() == 1)
            getNewHeadersForNewsgroups(m_selectedNewsgroups);
    } else if (!m_selectedNewsgroupNodes.empty()) {
        ZCIndexPathSet restored;
        for (const auto& node : m_selectedNewsgroupNodes)
            if (auto path = indexPathOfNode(node.get()))
                restored.insert(*path);
        // Setting the selection calls this method again. The comparison ends that, since the
        // second pass finds the restored paths already selected.
        if (!restored.empty() && !(restored == paths))
            m_listView->setSelectionIndexPaths(restored);
    }
}

// Prepares groups for display. Cached ranges that are nullopt have not been read yet or were
// reset, so they are fetched if the group's database can be had; ranges that are present are not
// read again. Needs m_selectedNewsgroupNodes to hold the new selection already.
void NBSourceListController::openGroups(const NewsgroupList& groups) {
    // Post dates are seconds since 1970: so is the cut-off.
    const double now = m_engine.dateNow();
    for (const auto& group : groups) {
        if (!group->cachedRanges())
            if (auto db = NBMessageDatabase::databaseForNewsgroup(group))
                db->fetchCachedRanges();
        auto* node = nodeForNewsgroup(group, m_selectedNewsgroupNodes);
        if (!node)
            continue;
        // With 30 days the cut-off lies 30 * 86400 = 2592000 seconds before now. Without a value
        // for the node, the group's expiration time is left as it is.
        if (auto days = node->expiryDays())
            group->setExpirationTime(now - static_cast<double>(*days) * 86400.0);
    }
}

bool NBSourceListController::layerListViewWillExpandRowAtIndexPath(ZCLayerListView& view,
                                                                   const ZCIndexPath& path) {
    (void)view;
    // The node keeps the state, so that finishLoading() can open the folder again on the next
    // start; the row, if there is one, only shows it. Sections are not newsgroup nodes and are not
    // saved.
    if (auto node = nodeAtIndexPath(path); node && node->isNewsgroupNode()) {
        node->setIsExpanded(true);
        if (auto* row = dynamic_cast<NBSourceListGroupRow*>(node->row()))
            row->setIsExpanded(true);
        saveListToDefaults();
    }
    return true;
}

bool NBSourceListController::layerListViewWillCollapseRowAtIndexPath(ZCLayerListView& view,
                                                                     const ZCIndexPath& path) {
    (void)view;
    // The NEWSGROUPS section cannot be collapsed; other rows may be.
    if (path == ZCIndexPath{0})
        return false;
    if (auto node = nodeAtIndexPath(path); node && node->isNewsgroupNode()) {
        node->setIsExpanded(false);
        if (auto* row = dynamic_cast<NBSourceListGroupRow*>(node->row()))
            row->setIsExpanded(false);
        saveListToDefaults();
    }
    return true;
}

// ---- Settings writers

void NBSourceListController::setValueForProperty(const platform::Value& value, std::string_view key,
                                                 NBSourceListNewsgroupNode& node) {
    // Changes the node only. Saving is left to the caller, so that a change to many nodes is
    // written once.
    node.storeInheritingValue(key, value);
}

void NBSourceListController::setBoolForProperty(bool value, std::string_view key,
                                                NBSourceListNewsgroupNode& node) {
    setValueForProperty(platform::Value(value), key, node);
}

// Sets the value on the selected nodes themselves; for a selected folder this is the folder's
// node, and its children are not visited here. Nodes that are no newsgroup nodes, such as
// Directory, are passed over, and the favourites are saved once at the end.
void NBSourceListController::setBoolForPropertyInSelectedNodes(bool value, const std::string& key) {
    for (const auto& node : m_selectedNewsgroupNodes)
        if (auto* group = sidebar::newsgroupNode(node.get()))
            setBoolForProperty(value, key, *group);
    saveListToDefaults();
}

// Follows the same pattern as setBoolForPropertyInSelectedNodes(), but goes through the node's own
// setter instead of a property key.
void NBSourceListController::setEncodingForSelectedNewsgroups(uint64_t stringEncoding) {
    for (const auto& node : m_selectedNewsgroupNodes)
        if (auto* group = sidebar::newsgroupNode(node.get()))
            group->setEncoding(stringEncoding);
    saveListToDefaults();
}
