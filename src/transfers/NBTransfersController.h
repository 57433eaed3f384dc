// SPDX-License-Identifier: MIT
// The one transfer queue of the application: turns downloads (files and file
// groups from the item list, NZB files and rules, raw article saves) into
// stored transfer items with one file operation per file on the servers'
// queues; follows every operation to its end (retries, missing articles,
// group completion with a desktop notification, batched clean-up of the
// stored queue); hands finished groups to the post-processing thread (PAR 2.0
// repair, RAR extraction, joining); removes, cancels and clears items; asks
// before quitting while work is unfinished; restores the stored queue at
// launch (a group cut short during post-processing is processed again).
//
// Construction (the shell does it once, after the engine):
//     NBTransfersController transfers(engine, &applicationServices, &alertPresenter);
// `engine` gives the settings, the folders, the main run loop, the door and
// the servers' queues; `application` (may be null in tests) gives the
// current server, the newsgroups of restored items, error sheets and desktop
// notifications; `alerts` shows the quit sheet. All three must outlive the
// controller. Optional hooks (setters below) let the shell open files with
// their default program and terminate the application.
//
// Threads: main thread only. Operation ends reach it through the engine's
// door, on the main run loop; the post-processing thread reports through the
// run loop too. The controller owns its items, its transfers database
// connection, its cached header databases and the post-processing thread.
// Failures of stores and moves are logged; items stay in the list.
#pragma once

#include "NBApplicationServices.h"
#include "NBContentsController.h"
#include "NBDownloadFile.h"
#include "NBDownloadFileGroup.h"
#include "NBEngineEvent.h"
#include "NBNetworkOperationQueue.h"
#include "NBMessageSaveItem.h"
#include "NBTransfersPostprocessor.h"
#include "NBTransfersServices.h"
#include "ObserverToken.h"
#include "ZCIndexPath.h"

#include <QImage>
#include <QSizeF>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

class Action;
class AlertPresenter;
class QWidget;
class Responder;
class ZCLayerListView;
class ZCListObject;
class NBEngine;
class NBMessageDatabase;
class NBMessageLoadOperation;
class NBNetworkOperation;
class NBNewsgroup;
class NBServer;
class NBTransfersDatabase;
class NBUploadFile;
class NBUploadFileGroup;
class NBUploadSheetController;
class PAR2Creator;
class NBUploadProgressStore;

namespace platform {
class RunLoop;
class Timer;
class UserDefaults;
} // namespace platform

class NBTransfersController : public NBTransfersServices, public NBContentsController {
public:
    using ItemList = std::vector<std::shared_ptr<NBTransferObject>>;
    using FileList = NBTransferGroup::FileList;
    using OperationsByServer = std::map<NBServer*, NBNetworkOperationQueue::OperationList>;
    // Hands operations to a server's queue (default: the engine's network half of the server).
    using OperationQueuer =
        std::function<void(NBServer* server, const NBNetworkOperationQueue::OperationList& ops, bool next)>;
    // Told when something an item's row shows changed (status text, progress, flags).
    using ItemObserver = std::function<void(const std::shared_ptr<NBTransferObject>& item)>;

    // Automatic retry delays in seconds by the operation's retry count (the last repeats).
    static constexpr double kRetryDelays[] = {10, 20, 30, 60, 120, 300, 600};
    static constexpr double kMarkFinishedDelay = 1.0;
    static double retryDelay(int32_t retries);
    // The image under the pointer while rows are dragged, and its offset:
    // one item's type icon, or for several the icon of the most frequent
    // type with a badge of their count.
    static std::pair<QImage, QSizeF> dragImage(const std::vector<std::shared_ptr<NBTransferObject>>& items);

    NBTransfersController(NBEngine& engine, NBApplicationServices* application, AlertPresenter* alerts);
    ~NBTransfersController() override;
    NBTransfersController(const NBTransfersController&) = delete;
    NBTransfersController& operator=(const NBTransfersController&) = delete;

    void setOperationQueuer(OperationQueuer queuer) { m_queuer = std::move(queuer); }
    void setFileOpener(std::function<void(const std::string& path)> opener) {
        m_fileOpener = std::move(opener);
    }
    const std::function<void(const std::string&)>& fileOpener() const { return m_fileOpener; }
    void setTerminator(std::function<void()> terminate) { m_terminate = std::move(terminate); }
    void setItemObserver(ItemObserver observer) { m_itemObserver = std::move(observer); }

    // NBTransfersServices.
    void downloadItems(const ItemList& items, const std::optional<std::string>& folder, bool next) override;
    std::shared_ptr<NBTransferObject>
    downloadItemForObjectID(const NBRef<NBDatabaseObjectID>& id) const override;
    void downloadMessages(const std::vector<NBRef<NBMessage>>& messages, const std::string& path) override;
    void uploadSet(std::shared_ptr<NBUploadSet> set) override;
    void runUploadSheet(const std::vector<std::string>& paths,
                        const std::vector<NBSourceListNodeServices*>& favorites,
                        NBSourceListNodeServices* selection, std::optional<int> personality) override;
    void showItemInFileManager(const std::string& path) override;
    void retryTransfer(const std::shared_ptr<NBTransferObject>& item) override;
    void cancelTransfer(const std::shared_ptr<NBTransferObject>& item) override;
    bool isPaused() const override { return m_paused; }
    void setPaused(bool paused) override;
    void restoreTransfers() override;
    bool confirmQuit() override;
    void updateDockIcon() override;
    void resetDockIcon() override;
    bool isRunning() const override { return m_isRunning; }
    uint32_t downloadsRemaining() const override;
    uint32_t uploadsRemaining() const override;
    uint32_t failedCount() const override { return m_failedCount; }
    std::string progressText() const override;
    float progress() const override;
    float transferRate() const override;
    platform::Value valueForKey(std::string_view key) const override;

    // Queueing.
    FileList downloadFilesInGroup(const std::shared_ptr<NBDownloadFileGroup>& group,
                                  const std::optional<std::string>& targetPath);
    bool moveFileFromCache(const std::shared_ptr<NBDownloadFile>& file, const std::string& folder);
    void queueTransferFiles(const FileList& files, bool next);
    std::shared_ptr<NBNetworkOperation> transferOperationForFile(const std::shared_ptr<NBTransferFile>& file);
    void reorderOperations();
    void addTransferToIndex(const std::shared_ptr<NBTransferObject>& item);
    void removeTransferFromIndex(const std::shared_ptr<NBTransferObject>& item);
    NBMessageDatabase* databaseForNewsgroup(const std::shared_ptr<NBNewsgroup>& newsgroup);
    // Queues operations that the header loads of rules marked for download.
    void queueRuleDownloads(const std::shared_ptr<NBNetworkOperation>& headerLoad);

    // Uploads (NBTransfersControllerUploads.cpp).
    void uploadFile(const std::shared_ptr<NBUploadFile>& file);
    void uploadFileGroup(const std::shared_ptr<NBUploadFileGroup>& group);
    void parSetFinished(const std::shared_ptr<PAR2Creator>& creator);
    // Builds again the recovery files of restored uploads whose set was not finished.
    FileList restartParSets(const ItemList& restored);
    size_t runningParSetCount() const { return m_runningParSets.size(); }
    // The sheet of the last runUploadSheet(), or null.
    NBUploadSheetController* uploadSheet() const { return m_uploadSheet.get(); }

    // Finishing and retries.
    void transferStarted(const std::shared_ptr<NBTransferFile>& file);
    void transferDidFinish(const std::shared_ptr<NBNetworkOperation>& op, int32_t status);
    void requeueFile(const std::shared_ptr<NBTransferFile>& file, double delay);
    void retryTransfers(const ItemList& items);
    void retryFileTransfer(const std::shared_ptr<NBTransferFile>& file, OperationsByServer& operationList);
    void transferFinished(const std::shared_ptr<NBTransferFile>& file);
    void markTransfersFinished();
    void fileGroupDownloadFinished(const std::shared_ptr<NBDownloadFileGroup>& group);
    void downloadVolFiles(const std::shared_ptr<NBDownloadFileGroup>& group,
                          const NBDownloadFile::VolumeList& vols);
    void setUnRARedFiles(const FileList& files, const std::shared_ptr<NBDownloadFile>& archive);

    // Removing, clearing, cancelling, quitting.
    void deleteItems(const ItemList& items);
    void cancelTransferFile(const std::shared_ptr<NBTransferFile>& file);
    void clearFinishedOrErroredFilesFromTransfers();
    void clearFinishedFilesFromTransfers();
    bool clearFinishedFilesHasErrors(bool* hasErrors);
    void clearErroredFiles();
    void quitSheetEnded(int returnCode);

    // State, for the pane and for tests.
    const ItemList& transfers() const { return m_transfers; }
    bool isActive(const std::shared_ptr<NBTransferFile>& file) const {
        return m_activeTransfers.count(file) > 0;
    }
    size_t activeTransferCount() const { return m_activeTransfers.size(); }
    bool hasPendingRetry(const std::shared_ptr<NBTransferFile>& file) const;
    bool isClearEnabled() const { return m_clearEnabled; }
    int64_t clearedBytes() const { return m_clearedBytes; }
    uint64_t unfinishedDownloadCount() const;
    uint64_t unfinishedUploadCount() const;
    int postprocCount() const;
    std::optional<std::string> statusText(const std::shared_ptr<NBTransferObject>& item) const;
    NBTransfersPostprocessor& postprocessor() { return *m_postprocessor; }
    NBTransfersDatabase* database() const { return m_database.get(); }
    // The display update (every 0.2 s while work goes on): visible rows,
    // status line, badge; stops itself when nothing is active.
    void update();

    // ---- the pane (NBTransfersControllerPane.cpp); its widgets are made on first use.
    QWidget* view() override;
    void focusList() override;
    QWidget* footerView() override;
    Responder* responder() override;
    void setContextualMenu(QMenu* menu, ActionItems* items) override;
    void setSearch(const std::string& search) override;
    ZCLayerListView& listView();
    // The top-level list entries shown, in order (NBTransferListEntry objects).
    const std::vector<std::shared_ptr<ZCListObject>>& displayItems() const { return m_displayItems; }
    // 0 all, 1 downloads, 2 uploads ("NBTransfersVisibleTypes").
    int visibleTypes() const { return m_visibleTypes; }
    void setVisibleTypes(int types);
    // The stored filter changed (the pane's pop-up, or another writer).
    void visibleTypesSettingChanged();
    void reloadItems();
    void updateAlternatingRows();
    void setIsKey(bool key);
    // Commands (NBTransfersControllerCommands.cpp).
    bool validateAction(const Action& action) const;
    void performAction(const Action& action, void* sender);
    void setTransfersPaused(const ItemList& items, bool paused);
    void start(const ItemList& items);
    void moveToTop(bool top);
    bool isSearchActive() const;
    // Reveals through the file revealer, or the missing-file sheet.
    void showItemInFinder(const std::string& path);
    void setFileRevealer(std::function<bool(const std::string& path)> revealer) {
        m_revealer = std::move(revealer);
    }
    bool validateActionKnown(const Action& action) const;
    ItemList selectedItems() const;
    void deleteSelectedItems();
    void clearButtonPressed();
    // Drops stay inside the dragged rows' own list.
    std::optional<ZCIndexPath> dropTarget(const ZCIndexPath& dragParent, const ZCIndexPath& proposed) const;
    void didMoveContents(const std::vector<std::shared_ptr<ZCListObject>>& contents,
                         const ZCIndexPath& toPath);
    bool isPauseAllEnabled() const { return !m_paused; }
    bool isResumeAllEnabled() const { return m_paused; }

    // ---- status line and badge (NBTransfersControllerStatus.cpp).
    void startUpdating();
    void stopUpdating();
    bool isUpdating() const { return m_updateTimer != nullptr; }
    void updateVisibleRows();
    void updateStatus();
    void updateDockIconWithActive(int active, int queued);
    const std::string& status() const { return m_status; }
    // Where the badge goes: running and waiting counts, and whether the
    // "complete" mark is shown (default: the launcher entry signal).
    using BadgeSink = std::function<void(int running, int waiting, bool complete)>;
    void setBadgeSink(BadgeSink sink) { m_badgeSink = std::move(sink); }
    // Whether the application is the active one (the complete mark is drawn only in the background).
    void setActiveApplicationCheck(std::function<bool()> check) { m_isActiveApplication = std::move(check); }
    int dockActive() const { return m_dockActive; }
    int dockQueued() const { return m_dockQueued; }

private:
    using IndexKey = std::tuple<int, uint32_t, const NBNewsgroup*>;
    static std::optional<IndexKey> indexKey(const NBDatabaseObjectID* id);

    void doorEvents(const NBEngineEventBatch& batch);
    FileList prepareGroup(const std::shared_ptr<NBDownloadFileGroup>& group,
                          const std::optional<std::string>& targetPath, bool appendGroupFolder,
                          bool uniqueFolder);
    void queueOperations(const OperationsByServer& operations, bool next);
    NBServer* serverForFile(const NBTransferFile& file) const;
    std::string downloadFolderForNewsgroup(const std::shared_ptr<NBNewsgroup>& newsgroup) const;
    std::string uniqueGroupFolder(const std::string& folder, const NBDownloadFileGroup& group) const;
    void queueGroupPostprocessing(const std::shared_ptr<NBDownloadFileGroup>& group);
    void rowChanged(const std::shared_ptr<NBTransferObject>& item,
                    const NBTransfersPostprocessor::RowUpdate& u);
    void notifyItem(const std::shared_ptr<NBTransferObject>& item);
    std::shared_ptr<NBTransferObject> topLevelItem(const NBTransferObject* item) const;
    void storeAgainIfNeeded(const std::shared_ptr<NBTransferObject>& item);
    void cancelPendingRetries(const std::shared_ptr<NBTransferObject>& item);
    void forgetFile(const std::shared_ptr<NBTransferFile>& file);
    void setRunning(bool running);
    void detachOperations();
    void saveOrder();
    bool flag(const char* key, bool fallback) const;
    static bool isDone(const NBTransferFile& file);
    static bool isFailed(const NBTransferFile& file);
    bool hasItemsToClear() const;

    struct Pane;
    struct PaneDeleter {
        void operator()(Pane* pane) const;
    };
    void buildPane();
    void reloadItemsIfChanged();
    void paneStatusChanged();
    std::shared_ptr<NBTransferObject> itemAtPath(const std::vector<uint64_t>& path) const;

    NBEngine& m_engine;
    NBApplicationServices* m_application;
    AlertPresenter* m_alerts;
    platform::RunLoop& m_loop;
    platform::UserDefaults& m_defaults;
    std::shared_ptr<bool> m_alive;

    ItemList m_transfers;
    std::set<std::shared_ptr<NBTransferFile>> m_activeTransfers;
    std::map<IndexKey, std::shared_ptr<NBTransferObject>> m_transfersByObjectid;
    std::set<std::shared_ptr<NBNetworkOperation>> m_messageLoadOperations;
    std::map<const NBNewsgroup*, std::pair<std::shared_ptr<NBNewsgroup>, std::unique_ptr<NBMessageDatabase>>>
        m_fileDatabases;
    std::unique_ptr<NBTransfersDatabase> m_database;
    int64_t m_clearedBytes = 0;
    std::set<std::shared_ptr<NBTransferFile>> m_finishedTransfers;
    std::shared_ptr<platform::Timer> m_markFinishedTimer;
    std::set<const NBTransferObject*> m_pendingRetries;
    // Items taken out of the stored queue by a cancel, stored again by a retry.
    std::set<std::shared_ptr<NBTransferObject>> m_unstored;
    std::map<const NBTransferObject*, std::string> m_statusTexts;
    // Group folders handed out by the downloadItems() call under way.
    std::vector<std::string> m_batchFolders;
    bool m_paused = false;
    bool m_isRunning = false;
    bool m_clearEnabled = false;
    bool m_restored = false;
    uint32_t m_downloadsRemaining = 0;
    uint32_t m_uploadsRemaining = 0;
    uint32_t m_failedCount = 0;

    std::shared_ptr<NBUploadProgressStore> m_uploadStore;
    std::unique_ptr<NBTransfersPostprocessor> m_postprocessor;
    OperationQueuer m_queuer;
    std::function<void(const std::string&)> m_fileOpener;
    std::function<void()> m_terminate;
    ItemObserver m_itemObserver;
    platform::ObserverToken m_doorToken;

    // The pane and the status line.
    std::unique_ptr<Pane, PaneDeleter> m_pane;
    QMenu* m_contextualMenu = nullptr;
    ActionItems* m_contextualMenuItems = nullptr;
    std::vector<std::shared_ptr<ZCListObject>> m_displayItems;
    std::vector<const NBTransferObject*> m_displayedSource;
    int m_visibleTypes = 0;
    std::shared_ptr<platform::Timer> m_updateTimer;
    std::string m_status;
    std::string m_progressText;
    float m_progress = 0;
    float m_transferRate = 0;
    int m_dockActive = 0;
    int m_dockQueued = 0;
    BadgeSink m_badgeSink;
    std::function<bool()> m_isActiveApplication;
    std::function<bool(const std::string&)> m_revealer;
    // Recovery sets being built, with the group whose recovery items wait for them.
    std::vector<std::pair<std::shared_ptr<PAR2Creator>, std::shared_ptr<NBTransferObject>>> m_runningParSets;
    std::unique_ptr<NBUploadSheetController> m_uploadSheet;
    void startParSet(const std::shared_ptr<PAR2Creator>& creator,
                     const std::shared_ptr<NBTransferObject>& owner);
};
