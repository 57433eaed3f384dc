// SPDX-License-Identifier: MIT
// The central pane of the main window: the posts of the newsgroups selected
// in the sidebar as one layer list of threads, messages, files and file
// groups above the message pane, with a status line under it.
//
// It keeps one open header database per shown newsgroup (keyed by the group
// object), fetches the list's identifiers on its fetch thread through one
// query over all of them (NBItemListFetcher), loads the objects of rows as
// they come into view with one database call per newsgroup, opens threads and
// file groups into sublists, stores read state (also for cross-posted copies
// in other subscribed groups), follows header loads through the engine's door
// and shows what it is doing in the status line.
//
// Construction (by the application shell): NBItemListController(engine,
// services) with the engine whose door and settings it uses and the
// interfaces of the neighbouring panes, any of which may be null (tests, or a
// pane not built yet). The controller does not own them; they must outlive
// it. Its view(), footerView() and responder() belong to it.
//
// Threads: main thread only, except the fetch thread (NBItemListFetcher) and
// the two purge threads a change of newsgroups starts, which work on their own
// database connections.
#pragma once

#include "NBContentsController.h"
#include "NBItemListDatabaseOpener.h"
#include "NBEngineEvent.h"
#include "NBItemListEntry.h"
#include "NBItemListFetcher.h"
#include "NBItemListServices.h"
#include "ObserverToken.h"
#include "Responder.h"
#include "ZCIndexPathSet.h"
#include "ZCLayerListViewDelegate.h"
#include "ZCListHeaderViewClient.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class NBApplicationServices;
class NBEngine;
class NBFileGroup;
class NBItemListFileGroupRow;
class NBItemListFilterView;
class NBItemListImagesSubrow;
class NBItemListReleaser;
class NBImageViewerWindow;
class NBAudioSink;
class NBDownloadFile;
class NBFile;
class NBFileDownloadOperation;
class NBItemListFileSubrow;
class NBMusicPlayer;
class NBOtherPlayers;
class QImage;
class NBItemListRow;
class NBMessage;
class NBMessageDatabase;
class NBMessageServices;
class NBMessageThread;
class NBNetworkOperation;
class NBNewsgroupHeaderLoadOperation;
class NBNewsgroupListLoadOperation;
class NBDateColumnFormatter;
class NBServer;
class NBSourceListServices;
class NBStatusTextWithSpinner;
class NBTransferObject;
class NBTransfersServices;
class QObject;
class QSplitter;
class QUndoStack;
class QWidget;
class ZCLayerListView;
class ZCListHeaderView;
class ZCListRow;

namespace platform {
class Timer;
class UserDefaults;
} // namespace platform

class NBItemListController : public NBContentsController,
                             public NBItemListServices,
                             public ZCLayerListViewDelegate,
                             public Responder,
                             private ZCListHeaderViewClient {
public:
    struct Services {
        NBApplicationServices* application = nullptr;
        NBSourceListServices* sourceList = nullptr;
        NBMessageServices* message = nullptr;
        NBTransfersServices* transfers = nullptr;
    };

    NBItemListController(NBEngine& engine, Services services);
    ~NBItemListController() override;
    NBItemListController(const NBItemListController&) = delete;
    NBItemListController& operator=(const NBItemListController&) = delete;

    // ---- NBContentsController
    QWidget* view() override;
    void focusList() override;
    QWidget* footerView() override;
    Responder* responder() override { return this; }
    void setSearch(const std::string& search) override;

    // ---- NBItemListServices
    std::optional<NewsgroupList> newsgroups() const override { return m_newsgroups; }
    void setNewsgroups(std::optional<NewsgroupList> groups) override;
    void setEncoding(uint64_t stringEncoding) override;
    // The Text Encoding command: the shown groups' nodes keep it, the rows
    // are re-read in it and the message pane is forced to it.
    void setTextEncoding(uint64_t stringEncoding);
    void uploadFiles(const std::vector<std::string>& paths) override;
    void flushDeletedItems() override;
    void loadItemIDs(const ObjectIDList& ids) override;
    void loadUnloadedItemIDs(const ObjectIDList& ids) override;
    void loadItemChildren(const NBRef<NBDatabaseObject>& item) override;
    void loadFileParts(const ObjectList& files) override;
    ObjectList selectedObjects() override;
    void newMessage() override;
    void replyToMessage() override;
    void replyToAllGroups() override;
    const QImage* iconForFileType(const std::optional<std::string>& fileType, int height) override;

    // ---- State
    uint64_t encoding() const { return m_encoding; }
    const ZCListItems& items() const { return m_items; }
    int visibleTypes() const { return m_visibleTypes; }
    void setVisibleTypes(int types);
    bool showRead() const { return m_showRead; }
    void setShowRead(bool show);
    bool threadMessages() const { return m_threadMessages; }
    bool groupFiles() const { return m_groupFiles; }
    bool isFetchingItems() const { return m_isFetchingItems; }
    bool isLoadingHeaders() const { return m_isLoadingHeaders; }
    const std::vector<std::string>* searchTerms() const { return m_searchTerms ? &*m_searchTerms : nullptr; }
    std::vector<NBSortDescriptor> sortDescriptors() const;
    ZCLayerListView& listView() { return *m_listView; }
    ZCListHeaderView& headerView() { return *m_header; }
    NBStatusTextWithSpinner& statusView() { return *m_statusView; }
    NBItemListFetcher& fetcher() { return *m_fetcher; }
    NBDateColumnFormatter& dateColumnFormatter() { return *m_dateFormatter; }
    // The open header database of a shown group, or nullptr; waits for it
    // when it is still being opened.
    NBMessageDatabase* databaseForNewsgroup(const std::shared_ptr<NBNewsgroup>& group) const;
    // Runs on the opening thread before each of the list's own header
    // database connections is opened (tests hold an opening with it).
    void setWillOpenDatabase(NBItemListDatabaseOpener::WillOpen willOpen) {
        m_willOpenDatabase = std::move(willOpen);
    }
    // True while connections of shown groups are still to be taken over.
    bool isOpeningDatabases() const { return m_opener && m_opener->isPending(); }
    bool isMessageViewVisible() const;
    // How many times setItems ran with a fetch result (tests).
    size_t appliedFetchCount() const { return m_appliedFetches; }
    // How many times the first rows of a running fetch were shown (tests).
    size_t partialFetchCount() const { return m_partialFetches; }

    // ---- Fetching
    void reloadItems();
    void clearCacheAndReloadItems();
    void setItems(ZCListItems items);
    void didFetchItems(NBItemListFetcher::Result result);
    // A long result is placed kArrangeRows at a time, one run-loop turn each,
    // so that the main thread is never held long; the fetch counts as running
    // until its last rows are placed.
    static constexpr size_t kArrangeRows = 2500;
    bool isArrangingItems() const { return m_arranging.has_value(); }
    // Replaced lists of at least this many entries, and the rows of the
    // newsgroups shown before, are let go of a slice at a time (releaser()).
    static constexpr size_t kReleaseInSlicesRows = 4096;
    NBItemListReleaser& releaser() { return *m_releaser; }
    // Purge threads not joined yet (running, or finished since the last started).
    size_t purgeThreadCount() const { return m_purgeThreads.size(); }
    // Once a large list has been let go of and nothing else is being freed
    // or fetched for this long, the freed pages go back to the system.
    static constexpr double kMemoryTrimDelay = 1.0;
    // How many times that has been done.
    size_t memoryTrimCount() const { return m_memoryTrims->load(std::memory_order_acquire); }
    void listSortDescriptorsChanged(const std::vector<NBSortDescriptor>& oldValue,
                                    const std::vector<NBSortDescriptor>& newValue);

    // ---- Lazy loading and refresh
    void loadItemIDsInNewsgroup(const ObjectIDList& ids, const std::shared_ptr<NBNewsgroup>& group);
    // The newsgroup's database, counted as one load of `count` items; null,
    // and reported, when it is not open.
    NBMessageDatabase* databaseToLoad(const std::shared_ptr<NBNewsgroup>& group, size_t count);
    // loadItemIDs, each newsgroup's threads read with their messages; the
    // threads whose messages came so are added to `loaded`.
    void loadItemIDsWithThreadMessages(const ObjectIDList& ids, bool alwaysShowFirst,
                                       std::vector<NBRef<NBMessageThread>>& loaded);
    void loadFileGroupContents(NBFileGroup& group);
    // The group's files and discussions as stored now: those read before the
    // list was last read anew are let go of and read again.
    void readFileGroup(NBFileGroup& group);
    // Loads what the rows at these paths show of their threads' and file groups' contents, in few queries.
    void loadContentsOfRowsAtIndexPaths(const std::vector<ZCIndexPath>& paths, bool reload,
                                        bool alwaysShowFirst,
                                        const std::vector<NBRef<NBMessageThread>>& threadsLoaded = {});
    void loadSubrowContentsAtPath(const ZCIndexPath& path, bool forceReload = false);
    std::vector<NBRef<NBMessage>> messagesInObjectids(const ZCListItems& entries);
    void updateItemsAtIndexPaths(const std::vector<ZCIndexPath>& paths, bool animate = false,
                                 bool reload = false);
    void refreshVisibleRows(bool animating = true);
    void refreshRowsForMessages(const std::vector<NBRef<NBMessage>>& messages);
    // The list changed size: a lone selected row that went out of sight is centred.
    void listViewBoundsChanged();
    void listViewBoundsChangedLater();
    // The window became or stopped being the active one: the rows redraw their selection.
    void windowKeyStateChanged();
    void visibleRowPathsChanged();
    // Rows kept for entries off screen: past this many, rows that nothing
    // needs (hidden, unselected, closed, not playing) are let go of.
    static constexpr size_t kRowCacheLimit = 1000;
    size_t cachedRowCount() const { return m_layersByObjectid.size(); }
    void displaySelectedItems();
    void updateGroupRowFileTypes(NBItemListFileGroupRow& row);
    // Loaded object counts since construction (tests of lazy loading).
    size_t loadCallCount() const { return m_loadCalls; }
    size_t loadedIDCount() const { return m_loadedIDs; }

    // ---- Deletion with undo
    // Marks the entries deleted, trashes their files' cached copies (only
    // those inside the cache folder) and removes the rows at the paths (none:
    // no row is removed); registers the undo step unless redoing.
    void deleteItems(const ObjectIDList& entries, const std::optional<ZCIndexPathSet>& paths);
    void deleteSelection();
    void undoDelete(const ObjectIDList& entries);
    void redoDelete(const ObjectIDList& entries);
    QUndoStack& undoStack() { return *m_undoStack; }
    // Where the cached copy of a deleted file went in the trash.
    std::optional<std::string> trashedPathForFile(const NBRef<NBDatabaseObjectID>& file) const;

    // ---- Read state
    void markMessages(const ObjectList& items, bool read);
    void messageWasRead(const NBRef<NBMessage>& message);
    void doMarkMessages(const ObjectList& items, bool read, bool force);

    // ---- Status
    std::string status() const;
    void handleEngineEvents(const NBEngineEventBatch& batch);
    void headerLoadStarted(const std::shared_ptr<NBNewsgroupHeaderLoadOperation>& op);
    void headerLoadFinished(const std::shared_ptr<NBNewsgroupHeaderLoadOperation>& op);
    void newsgroupListLoadStarted(const std::shared_ptr<NBNewsgroupListLoadOperation>& op);
    void newsgroupListLoadFinished(const std::shared_ptr<NBNewsgroupListLoadOperation>& op);
    void updateLoadUpdateTimer();
    void updateHeaderLoadStatus();
    bool hasLoadUpdateTimer() const { return static_cast<bool>(m_headerLoadStatusUpdate); }

    // ---- Message pane and filter bar
    void setMessageViewVisible(bool visible, bool animate = true);
    NBItemListFilterView& filterView() { return *m_filterView; }
    bool isFilterViewVisible() const;
    void setFilterViewVisible(bool visible);
    // The search text as terms: words split at single spaces (empty pieces
    // kept), a part in double quotes as one term with its quotes.
    static std::vector<std::string> termsForSearchString(const std::string& text);

    // The elapsed time in words ("1 second", "%.0f minutes", ... "%.0f years").
    static std::string stringForSecondsPast(double seconds);

    // ---- ZCLayerListViewDelegate
    std::shared_ptr<ZCListRow> layerListViewLayerForItem(ZCLayerListView& view, const ZCListItem& item,
                                                         const ZCIndexPath& path) override;
    std::optional<ZCListItems> layerListViewContentsAtIndexPath(ZCLayerListView& view,
                                                                const ZCIndexPath& path) override;
    std::optional<double> layerListViewHeightOfRowForItem(ZCLayerListView& view,
                                                          const ZCListItem& item) override;
    bool layerListViewShouldSelectRowAtIndexPath(ZCLayerListView& view, const ZCIndexPath& path) override;
    bool layerListViewWillExpandRowAtIndexPath(ZCLayerListView& view, const ZCIndexPath& path) override;
    bool layerListViewWillCollapseRowAtIndexPath(ZCLayerListView& view, const ZCIndexPath& path) override;
    void layerListViewRowWillBecomeVisible(ZCLayerListView& view, ZCListRow& row) override;
    void layerListViewRowDidBecomeHidden(ZCLayerListView& view, ZCListRow& row) override;

    // ---- Commands (menus, toolbar, row buttons) and keys
    void setContextualMenu(QMenu* menu, ActionItems* items) override;
    bool implements(Action action) const override;
    bool validate(Action action, ActionValidation& item) override;
    void perform(Action action, void* sender) override;
    // Return and Enter open or download, Space reads on, Delete deletes; false: not ours.
    bool keyDown(char32_t character, Qt::KeyboardModifiers modifiers);
    void spacePressed(bool shift, bool option);
    void enterPressed(bool option);
    void markSelectionRead(bool read);
    // The colour-label menu's swatch index: 0 none, 1 red ... 7 grey; -1 changes nothing.
    void setColorForSelection(int index);
    static uint32_t labelValueForIndex(int index);
    // Asks, then adds a kill rule for the poster of the last selected item
    // (when it has an address) and removes its posts from every shown group.
    void ignoreSender();
    // The message at a sublist path and the deeper replies that follow it.
    std::pair<ObjectIDList, std::vector<ZCIndexPath>> threadBranchAt(const ZCIndexPath& path);
    // The message at path followed by its replies below it in the sublist.
    std::vector<NBRef<NBMessage>> branchMessagesAt(const ZCIndexPath& path);
    // Hands the files and file groups at the paths to the transfers queue.
    void downloadFilesAtIndexPaths(const ZCIndexPathSet& paths, const std::optional<std::string>& folder,
                                   bool next);
    void rowDownloadButtonPressed(ZCListRow& row);
    // ---- Download state of the rows (NBItemListControllerDownloads.cpp)
    // The transfer a file or group row shows: the queue's item, else a
    // finished download still on disk (progress 1), else for a group the
    // transfers of its files; null when there is none.
    std::shared_ptr<NBTransferObject> downloadItemForListItem(const NBRef<NBDatabaseObject>& object);
    // A file download started: the rows of its file follow it.
    void refreshRowForDownloadFile(const std::shared_ptr<NBDownloadFile>& file);
    // A file download ended with the operation status `ending`.
    void downloadFinished(const std::shared_ptr<NBDownloadFile>& file, int32_t ending);
    // A transfer item moved: the rows showing it take its progress.
    void transferItemChanged(const std::shared_ptr<NBTransferObject>& item);
    // Every kept row with a transfer takes its state again; while one is
    // unfinished this repeats every half second (the queue's own totals and
    // post-processing move without operations).
    void updateDownloadRows();
    bool hasDownloadRowsUpdate() const { return static_cast<bool>(m_downloadRowsUpdate); }
    std::vector<NBRef<NBMessage>> selectedMessages();
    // The thread of the message at the path (loaded with its messages), or null.
    NBRef<NBMessageThread> threadOfMessageAt(const ZCIndexPath& path);
    // Tests: answers the confirmation sheets, and receives the mail links
    // otherwise given to the desktop.
    void setConfirmation(std::function<bool(const std::string&, const std::string&)> confirm) {
        m_confirm = std::move(confirm);
    }
    void setURLOpener(std::function<void(const std::string&)> open) { m_openURL = std::move(open); }

    // ---- Pictures: thumbnail grids (NBItemListControllerImages.cpp)
    std::shared_ptr<NBItemListImagesSubrow> imageRowForList(const NBItemListEntry::FileIDs& files);
    void forgetHiddenRows();
    void loadImagesSubrowContent(NBItemListImagesSubrow& row);
    void updateVisibleThumbnails();
    // True when the thumbnail needs no hurried download.
    bool updateThumbnailInRow(NBItemListImagesSubrow& row, uint64_t index);
    void imagesSubrowDoubleClicked(NBItemListImagesSubrow& row);
    double thumbnailSize() const { return m_thumbnailSize; }
    void setThumbnailSize(double size);
    // The thumbnail slider's range and the menu's step.
    static constexpr double kSmallestThumbnail = 40, kLargestThumbnail = 240, kThumbnailStep = 20;
    // The picture rows made so far that are still alive.
    std::vector<std::shared_ptr<NBItemListImagesSubrow>> thumbnailRows() const;
    void cancelThumbnailLoads();
    // Tests: the picture downloads go here instead of the servers' queues.
    void
    setOperationQueuer(std::function<void(NBServer*, const std::shared_ptr<NBNetworkOperation>&)> queue) {
        m_queueOperation = std::move(queue);
    }
    // Where the downloaded copy of a file is, when it is still there.
    std::optional<std::string> downloadedPathOf(const NBRef<NBDatabaseObjectID>& file) const;

    // ---- The image viewer
    // The downloaded picture of the thumbnail at path (length 3); a file that
    // no longer reads as a picture is forgotten. Null when there is none.
    QImage imageAtIndexPath(const ZCIndexPath& path);
    void showImageAtIndexPath(const ZCIndexPath& path);
    void imageViewerPrevious();
    void imageViewerNext();
    // The index of the nearest downloaded picture before or after the selected one.
    std::optional<uint64_t> imageViewerStep(bool forward);
    NBImageViewerWindow& imageViewer();

    // ---- Music played from the list (NBItemListControllerMusic.cpp)
    void setMusicPlaying(bool on, const std::shared_ptr<NBItemListFileSubrow>& row);
    // The one selected row when it is a music file's, else null.
    std::shared_ptr<NBItemListFileSubrow> selectedMusicRow() const;
    std::shared_ptr<NBDownloadFile> playMusicFile(const NBRef<NBFile>& file);
    void musicRowPlayButtonPressed(ZCListRow& row);
    void musicScrubberClicked(double offset);
    void updatePlayingRow();
    NBMusicPlayer& musicPlayer();
    const std::shared_ptr<NBItemListFileSubrow>& playingRow() const { return m_playingRow; }
    // Tests: where the player's samples go (the sound device otherwise).
    void setAudioSinkMaker(std::function<std::shared_ptr<NBAudioSink>()> maker) {
        m_audioSinkMaker = std::move(maker);
    }
    // Tests: the other players paused while music plays (MPRIS on the session bus otherwise).
    void setOtherPlayers(std::shared_ptr<NBOtherPlayers> others) { m_otherPlayers = std::move(others); }
    // The picture and music actions (buttons, scrubber, viewer steps).
    bool implementsMediaAction(Action action) const;
    bool performMediaAction(Action action, void* sender);
    // ---- Saving, exporting, revealing, opening and rules (NBItemListControllerFiles.cpp)
    // A folder or file chosen by the user; the tests answer in its place.
    struct FilePanel {
        enum class Kind { Folder, Save } kind = Kind::Folder;
        std::string title;
        std::string prompt;
        std::string suggestedName;
        // The extension the chosen name must carry ("txt", "nzb"), or empty.
        std::string requiredType;
        // A save chooser opens in Documents, or in Downloads for a download's destination.
        bool forDownload = false;
    };
    using FilePanelRunner = std::function<std::optional<std::string>(const FilePanel&)>;
    void setFilePanelRunner(FilePanelRunner run) { m_runFilePanel = std::move(run); }
    std::optional<std::string> runFilePanel(const FilePanel& panel);
    // The path of the single selected file's downloaded copy, when it exists on disk.
    std::optional<std::string> selectedDownloadedPath();
    void revealInFinder();
    void saveAttachments();
    void saveMessages();
    void exportSelectedFilesAsNZB();
    void downloadTo();
    void viewAsMessage();
    // The message window at an item, stepping through the list as it stands.
    void openMessageWindowAt(const NBRef<NBDatabaseObjectID>& id);
    bool canApplyRulesToSelection();
    void applyRulesToSelection();
    // The held modifier keys of the event being handled; tests script them.
    void setModifierSource(std::function<Qt::KeyboardModifiers()> source) {
        m_modifierSource = std::move(source);
    }
    bool isOptionKeyDown() const;
    // ---- Mouse (NBItemListControllerMouse.cpp)
    // A double click on the row at the path (messages and threads open a
    // message window, files open as text or download, groups open or download).
    void rowDoubleClicked(const ZCIndexPath& path);
    // How long a selection waits before it is shown while the message pane is
    // hidden: the platform's double-click interval, 0.25 to 1 second.
    static double selectionDisplayDelay();
    bool hasPendingSelectionDisplay() const { return static_cast<bool>(m_pendingDisplay); }
    // The divider was moved by the user: the pane's height is remembered.
    void splitViewDividerMoved();
    // Files dropped on the list go to the upload sheet.
    void filesDropped(const std::vector<std::string>& paths);
    // The selection changed: shown at once, or after the double-click delay
    // while the message pane is hidden.
    void selectionDidChange();
    void cancelPendingSelectionDisplay();

private:
    // ZCListHeaderViewClient
    void columnsDidResize(size_t first, size_t count) override;
    void updateColumnPositions(const std::vector<ZCListColumn*>& columns) override;
    void prepareForColumnDrag(ZCListColumn& column) override;
    void endColumnDrag(ZCListColumn& column) override;

    void buildViews();
    void positionRowCells(ZCListRow& row);
    void observeSettings();
    std::shared_ptr<const NBItemListFetcher::Snapshot> makeSnapshot() const;
    std::optional<NBItemFilter> filter() const;
    void updateSelectedRow();
    void announceStatus();
    ZCListItems childEntriesFor(const ZCListItem& entry, NBItemListFileGroupRow* groupRow);
    // Takes over the connections opened so far (each group has read its
    // loaded ranges and last row ids through its own).
    void adoptOpenedDatabases() const;
    // Waits for every shown group's connection and takes them over.
    void finishOpeningDatabases() const;
    NBSourceListServices* sourceList() const;
    NBTransfersServices* transfersServices() const;
    std::string cacheFolder() const;
    ObjectIDList selectedIDs() const;
    void openMailURL(const std::string& url);
    NBMessageServices* messageServices() const;
    void installMouseHandling();
    // A composer for a reply to the selected article, in its newsgroup and,
    // with allGroups, the newsgroups it was crossposted to.
    void reply(bool allGroups);
    // The list paths of the rows that show the transfer (and their top-level rows).
    std::vector<ZCIndexPath> pathsShowingTransfer(const NBTransferObject& item);
    // The index in the stored personalities of the first shown group's node's personality.
    std::optional<int> personalityIndexOfFirstGroup() const;

    NBEngine& m_engine;
    Services m_services;
    platform::UserDefaults& m_defaults;

    // Views (owned through m_view).
    QWidget* m_view = nullptr;
    QWidget* m_footer = nullptr;
    QSplitter* m_splitView = nullptr;
    QWidget* m_bottomView = nullptr;
    ZCLayerListView* m_listView = nullptr;
    ZCListHeaderView* m_header = nullptr;
    NBStatusTextWithSpinner* m_statusView = nullptr;
    NBItemListFilterView* m_filterView = nullptr;
    std::unique_ptr<NBDateColumnFormatter> m_dateFormatter;

    // Model.
    uint64_t m_encoding = 5;
    std::optional<NewsgroupList> m_newsgroups;
    ZCListItems m_items;
    // The "Last opened" separators among m_items, counted as they are placed:
    // the status line counts items without them, and counting a quarter of a
    // million entries again held the main thread for milliseconds.
    size_t m_separatorCount = 0;
    static size_t countSeparators(ZCListItems::const_iterator begin, ZCListItems::const_iterator end);
    // Filled in as the connections of newly shown groups arrive from m_opener
    // (on a purge thread), or when one is needed (also by const readers).
    mutable std::map<NBNewsgroup*, std::shared_ptr<NBMessageDatabase>> m_databases;
    mutable std::shared_ptr<NBItemListDatabaseOpener> m_opener;
    NBItemListDatabaseOpener::WillOpen m_willOpenDatabase;
    // The fetch thread's query database over the shown newsgroups (it opens it).
    std::shared_ptr<NBItemListFetchDatabase> m_fetchDatabase;
    std::unordered_map<ZCListItem, std::shared_ptr<ZCListRow>, ZCListObject::Hash, ZCListObject::Equal>
        m_layersByObjectid;
    std::optional<ZCIndexPathSet> m_visibleRowPaths;
    bool m_boundsChangePending = false;
    std::shared_ptr<ZCListRow> m_selectedRow;
    std::optional<std::vector<std::string>> m_searchTerms;
    std::vector<NBRef<NBDatabaseObjectID>> m_groupidsExpandedForSearch;
    int m_visibleTypes = 0;
    bool m_threadMessages = true;
    bool m_groupFiles = true;
    bool m_showIncompleteFiles = true;
    bool m_showRead = true;
    bool m_isFetchingItems = false;
    bool m_isLoadingHeaders = false;
    bool m_isLoadingNewsgroupList = false;
    std::vector<NBSortDescriptor> m_sortDescriptors;
    std::unique_ptr<NBItemListFetcher> m_fetcher;
    std::unique_ptr<NBItemListReleaser> m_releaser;
    size_t m_appliedFetches = 0;
    size_t m_partialFetches = 0;
    // The pass whose first rows are shown (0: none).
    size_t m_partialPass = 0;
    // Set while the first rows of a pass are placed.
    bool m_placingFirstRows = false;
    struct Arranging {
        NBItemListFetcher::Result result;
        size_t next = 0;
        uint64_t generation = 0;
    };
    std::optional<Arranging> m_arranging;
    uint64_t m_arrangeGeneration = 0;
    void placeItems(ZCListItems items);
    void cancelArranging();
    void arrangeMoreItems(uint64_t generation);
    void finishFetch(std::vector<NBRef<NBDatabaseObjectID>> expandGroups);
    // Top-level rows open before a fetch's rows were placed: its first rows
    // (or first part) leave out rows the whole result brings back, and these
    // open again then. Not after clearCacheAndReloadItems, which lets rows go.
    ZCListItems m_openBeforePlacing;
    bool m_forgetOpenRows = false;
    void noteOpenRows();
    void reopenRows();
    // The selection before a fetch's rows were placed, or as the user chose
    // between its parts: the first rows leave out selected rows the whole
    // result brings back, and these are selected again then, the one kept in
    // view where it was on screen. Not when the user chose after the last
    // part was placed. The message pane is not told of the selection the
    // placing takes away, only of the one there is at the end. A selected
    // message that a reply has put inside a thread row is selected in that
    // thread, opened, in its place.
    struct KeptSelection {
        ZCListItems selected;
        ZCListItem shown;
        // Its lower edge in the content view (y up), when it was on screen.
        std::optional<double> y;
        // What the last part placed left selected.
        ZCListItems left;
        // Selected top-level threads of one message, which their rows stood
        // for, each with the entry of that message.
        std::vector<std::pair<ZCListItem, ZCListItem>> standingFor;
    };
    std::optional<KeptSelection> m_keptSelection;
    bool m_holdSelectionDisplay = false;
    bool m_selectionDisplayHeld = false;
    void placeFetchedItems(ZCListItems items);
    void noteSelection();
    void restoreSelection(KeptSelection& kept);
    void noteThreadsStandingForMessages(KeptSelection& kept) const;
    // Replaces, in kept, selected messages that now lie inside a top-level
    // thread row (and threads that stood for one message and now show more)
    // with the message's entry in that thread's sublist, opening it.
    void followMessagesIntoThreads(KeptSelection& kept);
    // One pass over the rows and the open sublists, not one per item.
    ZCIndexPathSet indexPathsOfItems(const ZCListItems& items) const;
    // The threads whose messages the list read, each with the fetch
    // generation it was read in. What made the list read again (a header
    // load) may have moved replies into or out of any thread, so threads read
    // before the last placed fetch began hold messages that may no longer be
    // stored so: each lets them go and reads them anew when it is next needed.
    // Looked up then, not gone through when a fetch ends: after scrolling
    // through a large group that would be tens of thousands of threads in one
    // step. Threads not noted count as read before (none hold messages).
    std::unordered_map<const NBMessageThread*, uint64_t> m_threadsRead;
    // The generation threads read now get; the running fetch's; and the
    // oldest whose threads hold current messages.
    uint64_t m_readGeneration = 1;
    uint64_t m_fetchGeneration = 1;
    uint64_t m_currentGeneration = 0;
    void noteThreadRead(const NBMessageThread& thread);
    bool holdsCurrentMessages(const NBMessageThread& thread) const;
    // Lets go of the thread's messages unless they are current.
    void dropMessagesReadBefore(NBMessageThread& thread);
    // The same for file groups and their files and discussions: emptying
    // every group read until then at once held the main thread once some
    // thousands had been read.
    std::unordered_map<const NBFileGroup*, uint64_t> m_fileGroupsRead;
    void noteFileGroupRead(const NBFileGroup& group);
    bool holdsCurrentFiles(const NBFileGroup& group) const;
    void dropFilesReadBefore(NBFileGroup& group);
    size_t m_loadCalls = 0;
    size_t m_loadedIDs = 0;

    // Load status.
    std::set<std::shared_ptr<NBNewsgroupHeaderLoadOperation>> m_headerLoadOperations;
    std::shared_ptr<NBNewsgroupListLoadOperation> m_listLoadOperation;
    std::shared_ptr<platform::Timer> m_headerLoadStatusUpdate;
    std::shared_ptr<platform::Timer> m_downloadRowsUpdate;
    int32_t m_headersLoaded = 0;
    int32_t m_headersToLoad = 0;

    // Deletion: the pane's undo history, the trashed cached copies by file
    // (newsgroup, row id) and the entries to select after an undo's reload.
    std::unique_ptr<QUndoStack> m_undoStack;
    std::map<std::pair<const NBNewsgroup*, uint32_t>, std::string> m_trashedFiles;
    std::optional<ZCListItems> m_pendingSelection;
    bool m_redoing = false;
    std::function<bool(const std::string&, const std::string&)> m_confirm;
    std::function<void(const std::string&)> m_openURL;
    FilePanelRunner m_runFilePanel;
    std::function<Qt::KeyboardModifiers()> m_modifierSource;
    std::shared_ptr<platform::Timer> m_pendingDisplay;
    std::unique_ptr<QObject> m_mouseFilter;
    std::unique_ptr<QObject> m_keyFilter;

    // Work that may be slow (closing files, deleting rows, freeing large
    // lists) runs on threads of its own; those that finished are joined when
    // the next starts, the rest when the controller goes.
    struct PurgeThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void startPurgeThread(std::function<void()> work);
    std::vector<PurgeThread> m_purgeThreads;
    void scheduleMemoryTrim();
    std::shared_ptr<platform::Timer> m_memoryTrim;
    std::shared_ptr<std::atomic<size_t>> m_memoryTrims = std::make_shared<std::atomic<size_t>>(0);
    std::vector<platform::ObserverToken> m_tokens;
    std::map<ZCListRow*, platform::ObserverToken> m_groupRowTokens;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    // Pictures.
    std::vector<std::weak_ptr<NBItemListImagesSubrow>> m_thumbnailRows;
    double m_thumbnailSize = 100;
    std::function<void(NBServer*, const std::shared_ptr<NBNetworkOperation>&)> m_queueOperation;
    // The viewer panel and its link back here (made on first use).
    std::shared_ptr<NBImageViewerWindow> m_imageViewer;
    std::shared_ptr<void> m_imageViewerClient;

    // Music: the player (made on first use), the row that plays and the
    // streaming download that feeds it (its observer holds this weakly).
    std::shared_ptr<NBMusicPlayer> m_musicPlayer;
    std::shared_ptr<NBOtherPlayers> m_otherPlayers;
    std::shared_ptr<NBItemListFileSubrow> m_playingRow;
    std::shared_ptr<void> m_musicObserver;
    std::function<std::shared_ptr<NBAudioSink>()> m_audioSinkMaker;
    std::vector<platform::ObserverToken> m_musicTokens;
    std::shared_ptr<platform::Timer> m_musicTimer;
};
