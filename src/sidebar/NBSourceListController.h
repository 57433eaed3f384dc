// SPDX-License-Identifier: MIT
// Drives the sidebar of the main window: builds the node tree with its four
// sections (NEWSGROUPS with Directory, All Groups and the subscriptions;
// DRAFTS, hidden while there are none; SEARCH; TRANSFERS with the summary
// row), shows it in a ZCLayerListView, turns the list's selection into the
// selection value the main window switches panes on, keeps the
// subscriptions ("NBSourceListFavorites") and the selection
// ("NBSourceListSelection") in the settings, binds the subscriptions to the
// groups of the active server, asks for new-message counts, loads headers
// on selection and on refresh timers, expires old items, queues offline
// downloads, and answers the sidebar's editing commands.
//
// Construction (the shell makes one per main window):
//     NBSourceListController(engine, application, alerts, transfers)
// engine: the run's NBEngine (settings, folders, server networks, and the
// door through which every engine change arrives); application: what the
// sidebar uses of the application delegate and main window; alerts: where
// confirmations are shown; transfers: the transfers controller for the
// TRANSFERS row (nullptr: the row shows nothing running). None is owned;
// all must outlive the controller. Then call startWithDatabase().
// view() is the list with the add/remove control and the gear button under it.
//
// Threads: main thread only. Results of worker threads (count updates,
// load progress, finished loads) arrive as the door's events on the main
// run loop, so nodes and rows are only ever touched there. Owns its list
// view unless a parent widget took it.
#pragma once

#include "NBEngineEvent.h"
#include "NBSourceListNewsgroupNode.h"
#include "NBSourceListPane.h"
#include "NBSourceListServices.h"
#include "Responder.h"
#include "ZCIndexPathSet.h"
#include "ZCLayerListViewDelegate.h"

#include <QImage>
#include <QPointer>
#include <QSizeF>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class AlertPresenter;
class ActionItems;
class NBApplicationServices;
class NBEngine;
class NBNetworkOperation;
class NBNewsgroupHeaderLoadOperation;
class NBServer;
class NBSourceListHeaderRow;
class NBSourceListNewsgroupRow;
class NBSourceListTransfersStatusRow;
class NBTransfersServices;
class QMenu;
class ResponderChain;
class TextMeasurer;
class ZCLayerListView;

namespace platform {
class Timer;
} // namespace platform

class NBSourceListController : public NBSourceListServices, public ZCLayerListViewDelegate, public Responder {
public:
    static constexpr const char* kFavoritesKey = "NBSourceListFavorites";
    static constexpr const char* kSelectionDefaultsKey = "NBSourceListSelection";
    // The drag type of newsgroup names from the newsgroup pane.
    static constexpr const char* kNewsgroupListDragType = "NBNewsgroupListDragType";

    NBSourceListController(NBEngine& engine, NBApplicationServices& application, AlertPresenter& alerts,
                           NBTransfersServices* transfers = nullptr);
    ~NBSourceListController() override;
    NBSourceListController(const NBSourceListController&) = delete;
    NBSourceListController& operator=(const NBSourceListController&) = delete;

    // Widths of names are measured through this (tests inject exact widths).
    void setTextMeasurer(const TextMeasurer* measurer) { m_measurer = measurer; }
    // Where the newsgroup info popover is shown: the node, the point in the
    // window (right of the row, at its middle) and the arrow's offset.
    using InfoPopoverPresenter =
        std::function<void(NBSourceListNewsgroupNode* node, QPointF location, double arrowOffset)>;
    void setInfoPopoverPresenter(InfoPopoverPresenter presenter, double contentHeight);
    // The image under the pointer while count rows are dragged (one folder
    // row: the folder icon; one other: the group icon; several: the group
    // icon with a count badge), and its offset from the pointer.
    static std::pair<QImage, QSizeF> dragImage(size_t count, bool folder);
    // How the popover fades out (applying its edits) when the selection changes.
    void setInfoPopoverCloser(std::function<void()> closer) { m_infoPopoverCloser = std::move(closer); }

    // ---- NBSourceListServices
    void startWithDatabase(NBNewsgroupDatabase* database, NBServer* server) override;
    void setSelectedServer(NBServer* server) override;
    Selection selection() const override { return m_selection; }
    std::vector<NBSourceListNodeServices*> selectedNewsgroupNodes() const override;
    NewsgroupList selectedNewsgroups() const override { return m_selectedNewsgroups; }
    NBSourceListNodeServices*
    selectedNodeForNewsgroup(const std::shared_ptr<NBNewsgroup>& group) const override;
    std::vector<NBSourceListNodeServices*> favoriteNodes() const override;
    NBSourceListNodeServices* lastSelectedNode() const override;
    void openNewsgroups(const NewsgroupList& groups) override;
    void selectDirectory() override;
    void selectAllGroups() override;
    void selectDrafts() override;
    void unselectAll() override;
    void getNewHeadersForSelectedNewsgroups() override;
    void getMoreHeadersForSelectedNewsgroups() override;
    void getAllHeadersForSelectedNewsgroups() override;
    void setEncodingForSelectedNewsgroups(uint64_t stringEncoding) override;
    void saveListToDefaults() override;
    QWidget* view() override;
    double minimumWidth() const override { return m_minimumWidth; }
    Responder* responder() override { return this; }
    void updateInfoWindowPosition() override;
    platform::Value valueForKey(std::string_view key) const override;

    // ---- Tree and lookups
    ZCLayerListView* listView() const { return m_listView.data(); }
    NBSourceListPane* pane() const { return m_pane.data(); }
    QMenu* actionMenu();
    const NBSourceListNodePtr& newsgroupsNode() const { return m_newsgroupsNode; }
    const NBSourceListNodePtr& directoryNode() const { return m_directoryNode; }
    const NBSourceListNodePtr& allGroupsNode() const { return m_allGroupsNode; }
    const NBSourceListNodePtr& draftsNode() const { return m_draftsNode; }
    const NBSourceListNodePtr& searchNode() const { return m_searchNode; }
    const NBSourceListNodePtr& transfersNode() const { return m_transfersNode; }
    const NBSourceListNodePtr& transfersChildNode() const { return m_transfersChildNode; }
    const NBSourceListNodes& visibleItems() const { return m_visibleItems; }
    NBServer* boundServer() const { return m_selectedServer; }
    // The children of NEWSGROUPS without Directory and All Groups.
    NBSourceListNodes favorites() const;
    // Every node below NEWSGROUPS without Directory and All Groups, depth-first.
    NBSourceListNodes favoriteNewsgroupNodes() const;
    NewsgroupList favoriteNewsgroups() const;
    const NBSourceListNodes& selectedNodes() const { return m_selectedNewsgroupNodes; }
    NBSourceListNewsgroupNode* nodeForNewsgroup(const std::shared_ptr<NBNewsgroup>& group,
                                                const NBSourceListNodes& nodes) const;
    NBSourceListNodePtr nodeAtIndexPath(const ZCIndexPath& path) const;
    NBSourceListNodes nodesAtIndexPaths(const ZCIndexPathSet& paths) const;
    std::optional<ZCIndexPath> indexPathOfNode(const NBSourceListNode* node) const;
    void reloadData();

    // ---- Settings writers
    void setValueForProperty(const platform::Value& value, std::string_view key,
                             NBSourceListNewsgroupNode& node);
    void setBoolForProperty(bool value, std::string_view key, NBSourceListNewsgroupNode& node);
    void setBoolForPropertyInSelectedNodes(bool value, const std::string& key) override;
    // The rule list changed: every group's rules are recomputed.
    void rulesListChanged();

    // ---- Counts, header loads, timers, offline downloads
    void getNewMessageCountsForNodes(const NBSourceListNodes& nodes);
    void countUpdateOperationFinished(const std::map<std::string, std::pair<int64_t, int64_t>>& results,
                                      NBServer* server);
    void updateNewsgroupCounts(const NewsgroupList& groups);
    void updateNewsgroupHeaderCounts();
    void getNewHeadersForNewsgroups(const NewsgroupList& groups);
    void loadNewNewsgroupHeaders(const std::shared_ptr<NBNewsgroup>& group);
    void getMoreHeadersForNewsgroups(const NewsgroupList& groups);
    void getAllHeadersForNewsgroups(const NewsgroupList& groups);
    // Queues a header load of the group unless one waits, setting its counts
    // only when it is new, and moves it to the front.
    void queueHeaderLoad(const std::shared_ptr<NBNewsgroup>& group,
                         const std::function<void(NBNewsgroupHeaderLoadOperation&)>& setCounts);
    // The "load this many headers" setting, 50,000 when unset.
    uint64_t headerLoadCount() const;
    void loadNewHeadersForContextualSelection();
    void cancelLoadsForNode(const NBSourceListNode& node);
    void doStartupForNewsgroupNodes(const NBSourceListNodes& nodes, bool countUpdated);
    void startRefreshTimersForNewsgroupsInNodes(const NBSourceListNodes& nodes);
    void stopRefreshTimerForNode(const NBSourceListNode* node);
    bool hasRefreshTimerForNode(const NBSourceListNode* node) const;
    void refreshTimerFired(const NBSourceListNodePtr& node);
    void queueDownloadOperationForNode(const NBSourceListNewsgroupNode& node);
    // The encoding for a group's loads: its favourite node's, else ISO Latin 1.
    uint64_t encodingForNewsgroup(const std::shared_ptr<NBNewsgroup>& group) const;
    // A popover option of the shown node changed (loadOnStartup, downloadForOfflineReading, refresh).
    void groupInfoNodeOptionChanged(std::string_view key);
    bool loadedHeadersForStartup() const { return m_loadedHeadersForStartup; }

    // ---- Editing
    void addNewsgroupFolder();
    bool promptForDeletingNodesAtIndexPaths(const ZCIndexPathSet& paths, bool useSheet);
    void deleteNodesAtIndexPaths(const ZCIndexPathSet& paths);
    void promptForClearingNewsgroupCachesAtIndexPaths(const ZCIndexPathSet& paths);
    void clearNewsgroupCacheAtIndexPaths(const ZCIndexPathSet& paths);
    // Reads the version-1 favourites from that property-list file (XML form).
    void importNimbrel1Favorites(const std::string& preferencesPath);
    // The nodes for dropped or pasted data: a plain list of names (or one
    // name), each checked; never objects unarchived from another program.
    NBSourceListNodes nodesForDroppedNames(const QVariant& data);

    // ---- Commands, contextual menu, popover, key state
    const std::optional<ZCIndexPathSet>& contextualMenuSelection() const { return m_contextualMenuSelection; }
    void setContextualMenuSelection(std::optional<ZCIndexPathSet> paths);
    void menuDidClose();
    void showGroupInfoWindow(NBSourceListNewsgroupNode* node);
    NBSourceListNewsgroupNode* groupInfoNode() const { return m_groupInfoNode.get(); }
    void setGroupInfoNode(NBSourceListNewsgroupNodePtr node);
    void groupInfoWindowClosed();
    // Where the popover goes for a row frame (window coordinates, y down),
    // the list view's top and height, and the popover content's height. The
    // arrow's offset is measured up from the popover's bottom, so it grows
    // with the row's distance from the list's bottom edge: a row near the top
    // gets a popover that hangs down from it.
    static std::pair<QPointF, double> infoPopoverPlacement(const QRectF& rowFrame, double listViewY,
                                                           double listViewHeight, double contentHeight);
    void rowHasMouseOver(NBSourceListNewsgroupRow& row);
    void windowKeyStateChanged(bool active) override;
    // A key the list passed on: Delete (127) asks to delete the selected
    // newsgroup nodes; false for every other key.
    bool keyDown(char32_t character);
    void updateDraftsNode();
    void setServerOnline(bool online);
    void transfersChanged();
    void updateTransfersRow();
    bool validateAction(Action action, ActionValidation* item = nullptr);
    ResponderChain& responderChain() const { return *m_chain; }

    // ---- Responder
    bool implements(Action action) const override;
    bool validate(Action action, ActionValidation& item) override;
    void perform(Action action, void* sender) override;

    // ---- ZCLayerListViewDelegate
    std::shared_ptr<ZCListRow> layerListViewLayerForItem(ZCLayerListView& view, const ZCListItem& item,
                                                         const ZCIndexPath& path) override;
    std::optional<double> layerListViewHeightOfRowForItem(ZCLayerListView& view,
                                                          const ZCListItem& item) override;
    bool layerListViewShouldSelectRowAtIndexPath(ZCLayerListView& view, const ZCIndexPath& path) override;
    std::optional<ZCIndexPathSet> layerListViewValidateSelection(ZCLayerListView& view,
                                                                 const ZCIndexPathSet& proposed) override;
    bool layerListViewWillExpandRowAtIndexPath(ZCLayerListView& view, const ZCIndexPath& path) override;
    bool layerListViewWillCollapseRowAtIndexPath(ZCLayerListView& view, const ZCIndexPath& path) override;
    bool layerListViewCanEditRow(ZCLayerListView& view, ZCListRow& row) override;
    bool layerListViewWillEditRow(ZCLayerListView& view, ZCListRow& row, QRectF& rect, QString& text,
                                  std::optional<QFont>& font) override;
    void layerListViewSetValue(ZCLayerListView& view, const QString& value, ZCListRow& row) override;
    std::optional<bool> layerListViewCanDragRow(ZCLayerListView& view, ZCListRow& row) override;
    ZCIndexPathSet layerListViewIndexPathsForProposedDrag(ZCLayerListView& view,
                                                          const ZCIndexPathSet& proposed,
                                                          ZCListRow& clickedRow) override;
    unsigned layerListViewDraggingSourceOperationMaskForLocal(ZCLayerListView& view, bool local) override;
    bool layerListViewDragOutDeletes(ZCLayerListView& view) override { return (void)view, true; }
    bool layerListViewWillRemoveContentsAtIndexPaths(ZCLayerListView& view,
                                                     const ZCIndexPathSet& paths) override;
    void layerListViewDidRemoveContentsAtIndexPaths(ZCLayerListView& view,
                                                    const ZCIndexPathSet& paths) override;
    std::optional<ZCIndexPath> layerListViewTargetForProposedDrag(ZCLayerListView& view,
                                                                  const ZCIndexPath& proposed,
                                                                  const QMimeData& info,
                                                                  unsigned& mask) override;
    unsigned layerListViewDragMaskForDrop(ZCLayerListView& view, const QMimeData& info,
                                          const std::optional<ZCIndexPath>& path) override;
    std::optional<ZCListItems> layerListViewContentsForDraggedData(ZCLayerListView& view,
                                                                   const QVariant& data, const QString& type,
                                                                   const ZCIndexPath& path) override;
    void layerListViewDidInsertContents(ZCLayerListView& view, const ZCListItems& contents,
                                        const ZCIndexPath& path) override;
    void layerListViewDidMoveContents(ZCLayerListView& view, const ZCListItems& contents,
                                      const ZCIndexPathSet& fromPaths, const ZCIndexPath& toPath) override;
    std::optional<QMenu*> layerListViewMenuForIndexPath(ZCLayerListView& view,
                                                        const std::optional<ZCIndexPath>& path) override;

    // The list's selection changed (observed; public for the list's own tests).
    void sourceListSelectionChanged();

private:
    struct RefreshTimer {
        NBSourceListNodePtr node;
        std::shared_ptr<platform::Timer> timer;
    };

    void buildTree();
    void buildListView();
    NBSourceListNodes storedFavorites();
    void finishLoading();
    void setServerInNodes(NBServer* server, const NBSourceListNodes& nodes);
    void highlightHeaderForSelection(const ZCIndexPathSet& paths);
    NBSourceListHeaderRow* headerRowFor(const NBSourceListNodePtr& header) const;
    void openGroups(const NewsgroupList& groups);
    void setSelection(Selection selection);
    void setSelectedNewsgroups(NewsgroupList groups);
    void handleDoorEvents(const NBEngineEventBatch& batch);
    void operationEnded(const NBOperationEvent& event);
    void queueOnServer(NBServer* server, const std::shared_ptr<NBNetworkOperation>& op);
    void cancelHeaderLoadsFor(const std::shared_ptr<NBNewsgroup>& group, bool downloadsToo);
    NewsgroupList groupsOfNodes(const NBSourceListNodes& nodes) const;
    std::vector<std::string> rulesListUuids() const;
    platform::ValueArray ruleList() const;
    ZCIndexPathSet contextualOrSelectedPaths(bool contextual) const;
    void deleteSelection(bool contextual);
    void clearSelectedNewsgroupCache(bool contextual);
    void sourceListDisclosureButtonPressed(void* sender);
    void cancelButtonPressed(void* sender);
    void getInfoButtonPressed(void* sender);
    NBSourceListNewsgroupRow* rowOfSender(void* sender) const;
    std::optional<std::string> v1PreferencesPath() const;
    QMenu* contextualMenu();

    NBEngine& m_engine;
    NBApplicationServices& m_app;
    AlertPresenter& m_alerts;
    NBTransfersServices* m_transfers;
    const TextMeasurer* m_measurer = nullptr;
    QPointer<ZCLayerListView> m_listView;
    QPointer<NBSourceListPane> m_pane;
    std::unique_ptr<QMenu> m_actionMenu;
    std::unique_ptr<ResponderChain> m_chain;
    std::unique_ptr<ActionItems> m_actionItems;
    std::unique_ptr<QMenu> m_contextualMenu;
    std::unique_ptr<QMenu> m_shownMenu;

    NBNewsgroupDatabase* m_database = nullptr;
    NBServer* m_selectedServer = nullptr;
    bool m_serverOnline = true;
    NBSourceListNodes m_headerNodes;
    NBSourceListNodes m_visibleItems;
    NBSourceListNodePtr m_newsgroupsNode, m_allGroupsNode, m_directoryNode, m_draftsNode, m_searchNode,
        m_transfersNode, m_transfersChildNode;
    Selection m_selection = Selection::None;
    NewsgroupList m_selectedNewsgroups;
    NBSourceListNodes m_selectedNewsgroupNodes;
    std::set<std::shared_ptr<NBNewsgroup>> m_newHeaderGroups;
    std::map<const NBSourceListNode*, RefreshTimer> m_refreshTimers;
    bool m_loadedHeadersForStartup = false;
    double m_minimumWidth = 0;
    std::optional<ZCIndexPathSet> m_contextualMenuSelection;
    std::shared_ptr<platform::Timer> m_contextualClearTimer;
    NBSourceListNewsgroupNodePtr m_groupInfoNode;
    std::vector<platform::ObserverToken> m_groupInfoTokens;
    InfoPopoverPresenter m_infoPopoverPresenter;
    std::function<void()> m_infoPopoverCloser;
    double m_infoContentHeight = 0;
    bool m_windowActive = true;
    std::shared_ptr<NBSourceListTransfersStatusRow> m_transfersRow;
    NewsgroupList m_pendingDragRemoval;
    // The server each count update was queued on (an operation forgets its
    // queue once it has left it).
    std::map<const NBNetworkOperation*, std::pair<std::weak_ptr<NBNetworkOperation>, NBServer*>>
        m_countUpdateServers;
    // Callbacks that may run after the controller (sheets, posted calls) check it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::vector<platform::ObserverToken> m_tokens;
    platform::ObserverToken m_doorToken;
};
