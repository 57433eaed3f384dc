// SPDX-License-Identifier: MIT
// Construction, the door's events, queueing and restoring.
#include "NBTransfersController.h"

#include "AppFolders.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBDatabaseObjectID.h"
#include "NBEngine.h"
#include "NBFile.h"
#include "NBFileDownloadOperation.h"
#include "NBFileGroup.h"
#include "NBFileUploadOperation.h"
#include "NBLauncherBadge.h"
#include "NBMessageDatabase.h"
#include "NBMessageLoadOperation.h"
#include "NBMessageSaver.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBServerNetwork.h"
#include "NBTransferSettings.h"
#include "NBTransfersDatabase.h"
#include "NBUploadFile.h"
#include "NBUploadFileGroup.h"
#include "NBUploadProgressStore.h"
#include "NBUploadSheetController.h"
#include "PAR2Creator.h"
#include "PAR2File.h"
#include "RunLoop.h"
#include "StringHelpers.h"
#include "UserDefaults.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace {

// An empty prefix matches nothing, so an empty cache folder path makes no file count as cached.
// Callers pass the folder with its slash: "/tmp/cache/" matches "/tmp/cache/x" but not
// "/tmp/cache2/x".
bool startsWith(const std::string& s, const std::string& prefix) {
    return !prefix.empty() && s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// An empty folder stays empty, because adding a slash would turn it into the file system root.
std::string withSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// Keeps the trailing slash: "/dl/set/a.bin" gives "/dl/set/". A path that is still only a folder,
// "/dl/set/", gives itself, which restoreTransfers() relies on for files that have no name in
// their path yet.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

// The retry count is clamped into the table of seven delays: 0 gives 10 s, 3 gives 60 s, and 6 or
// more gives 600 s. A negative count counts as 0.
double NBTransfersController::retryDelay(int32_t retries) {
    constexpr int32_t last = static_cast<int32_t>(std::size(kRetryDelays)) - 1;
    return kRetryDelays[std::clamp(retries, 0, last)];
}

NBTransfersController::NBTransfersController(NBEngine& engine, NBApplicationServices* application,
                                             AlertPresenter* alerts)
    : m_engine(engine), m_application(application), m_alerts(alerts), m_loop(engine.runLoop()),
      m_defaults(engine.defaults()), m_alive(std::make_shared<bool>(true)),
      m_database(engine.openTransfersDatabase()) {
    // The controller still works without its database: storing, saving the order and restoring
    // each test for null first and are skipped.
    if (!m_database)
        platform::log("transfers: the transfer queue cannot be opened; downloads will not survive a restart");
    // The store gets a function that opens the transfers database instead of a pointer to
    // m_database, so it does not depend on that connection having opened.
    m_uploadStore =
        std::make_shared<NBUploadProgressStore>([&engine] { return engine.openTransfersDatabase(); });
    // Default route to a server's queue. setOperationQueuer() can replace it, so queueing code
    // must go through m_queuer and not call the engine directly.
    m_queuer = [&engine](NBServer* server, const NBNetworkOperationQueue::OperationList& ops, bool next) {
        engine.networkOf(server).queueOperations(ops, next);
    };

    // The hooks capture a bare this, and a report can still be waiting in the run loop when the
    // controller is destroyed. The token expires with m_alive, so each hook that touches the
    // controller must lock it first.
    std::weak_ptr<bool> alive = m_alive;
    NBTransfersPostprocessor::Hooks hooks;
    hooks.downloadVolFiles = [this, alive](const auto& group, const auto& volumes) {
        if (alive.lock())
            downloadVolFiles(group, volumes);
    };
    hooks.fileGroupDownloadFinished = [this, alive](const auto& group) {
        if (alive.lock())
            fileGroupDownloadFinished(group);
    };
    // A file that produced nothing new is finished as it is. When post-processing added files,
    // they go to setUnRARedFiles() together with the archive they came from.
    hooks.singleFileFinished = [this, alive](const auto& file, const FileList& added) {
        if (!alive.lock())
            return;
        if (added.empty())
            transferFinished(file);
        else
            setUnRARedFiles(added, file);
    };
    hooks.rowChanged = [this, alive](const auto& item, const NBTransfersPostprocessor::RowUpdate& update) {
        if (alive.lock())
            rowChanged(item, update);
    };
    hooks.openFile = [this, alive](const std::string& path) {
        if (alive.lock() && m_fileOpener)
            m_fileOpener(path);
    };
    // Needs no token: it captures only the engine, which must outlive the controller.
    hooks.openDatabase = [&engine] { return engine.openTransfersDatabase(); };
    m_postprocessor = std::make_unique<NBTransfersPostprocessor>(m_loop, std::move(hooks));

    // Registered after the post-processor exists, since an event can lead to work for it. This
    // callback has no alive check, so the destructor must release the token before the members it
    // uses go away.
    m_doorToken = engine.door().addObserver([this](const NBEngineEventBatch& batch) { doorEvents(batch); });
    m_badgeSink = [](int running, int waiting, bool complete) {
        NBLauncherBadge::send(running, waiting, complete);
    };
}

// The order matters: first everything that can call back into the controller is stopped (pane,
// timer, recovery sets, door, post-processor, delayed calls), and only then are the files and
// operations taken apart.
NBTransfersController::~NBTransfersController() {
    m_pane.reset();
    if (m_updateTimer)
        m_updateTimer->invalidate();
    // Cancelling only asks a creator to stop; the wait makes sure it has stopped before the items
    // it works on are released.
    for (const auto& [creator, owner] : m_runningParSets) {
        creator->cancel();
        creator->wait();
    }
    m_doorToken.reset();
    m_postprocessor.reset();
    m_loop.cancelPreviousPerformRequests(this);
    // Delayed retries are registered with the item as target, not the controller, so the cancel
    // for this does not reach them. The raw pointers serve only as keys here.
    for (const NBTransferObject* target : m_pendingRetries)
        m_loop.cancelPreviousPerformRequests(target);
    if (m_markFinishedTimer)
        m_markFinishedTimer->invalidate();
    detachOperations();
}

// Breaks the reference cycles that would otherwise keep files and operations alive after the
// controller.
void NBTransfersController::detachOperations() {
    // Files and their operations hold each other: let go of the operations.
    for (const auto& item : m_transfers) {
        if (auto group = std::dynamic_pointer_cast<NBTransferGroup>(item)) {
            for (const auto& file : group->allFiles())
                if (file)
                    file->setOperation(nullptr);
            // listFiles() is a list of its own, filled by prepareGroup() with PAR 2.0 index and
            // sometimes volume files, so it is walked as well as allFiles().
            for (const auto& file : group->listFiles())
                if (file)
                    file->setOperation(nullptr);
        } else if (auto file = std::dynamic_pointer_cast<NBTransferFile>(item)) {
            file->setOperation(nullptr);
        }
    }
    // Active files are tracked apart from the list, so one that is no longer reachable through
    // m_transfers is released here.
    for (const auto& file : m_activeTransfers)
        file->setOperation(nullptr);
}

bool NBTransfersController::flag(const char* key, bool fallback) const {
    return transfers::flag(m_defaults, key, fallback);
}

// ---------------------------------------------------------------- the door

void NBTransfersController::doorEvents(const NBEngineEventBatch& batch) {
    // Sorts the engine's events by operation: file transfers and message saves go to
    // transferDidFinish(), header loads to queueRuleDownloads(). Other operations are ignored.
    for (const auto& event : batch) {
        const auto* e = std::get_if<NBOperationEvent>(&event);
        if (!e || !e->operation)
            continue;
        const auto& op = e->operation;
        const bool isFileOperation = std::dynamic_pointer_cast<NBFileDownloadOperation>(op) ||
                                     std::dynamic_pointer_cast<NBFileUploadOperation>(op);
        // A message save is recognised by having been queued through downloadMessages(), not by
        // its type, so message loads started elsewhere are left alone.
        const bool isSave = m_messageLoadOperations.count(op) > 0;
        const bool isHeaderLoad = std::dynamic_pointer_cast<NBNewsgroupHeaderLoadOperation>(op) != nullptr;
        if (!isFileOperation && !isSave && !isHeaderLoad)
            continue;
        // Only a change to Running without an ending counts as a start. If an operation started
        // and ended within one event, the row goes straight to its end and is not marked as
        // started afterwards.
        if (isFileOperation && (e->changed & NBOperationEvent::kStatus) &&
            e->status == static_cast<int32_t>(NBOperationStatus::Running) && e->endings.empty()) {
            std::shared_ptr<NBTransferFile> file;
            if (auto d = std::dynamic_pointer_cast<NBFileDownloadOperation>(op))
                file = d->file();
            else if (auto u = std::dynamic_pointer_cast<NBFileUploadOperation>(op))
                file = u->file();
            // A late start event for a file that has left the active set must not set the
            // controller running again.
            if (file && isActive(file))
                transferStarted(file);
        }
        // One event can carry several endings, and they are handled in the order they came.
        for (int32_t ending : e->endings) {
            if (isHeaderLoad) {
                // A header load that failed or was cancelled queues no rule downloads.
                if (ending == static_cast<int32_t>(NBOperationStatus::Finished))
                    queueRuleDownloads(op);
            } else {
                transferDidFinish(op, ending);
            }
        }
    }
}

void NBTransfersController::transferStarted(const std::shared_ptr<NBTransferFile>& file) {
    notifyItem(file);
    setRunning(true);
}

// ---------------------------------------------------------------- index and databases

std::optional<NBTransfersController::IndexKey> NBTransfersController::indexKey(const NBDatabaseObjectID* id) {
    if (!id)
        return std::nullopt;
    // Each newsgroup has its own header database, so a row number alone is ambiguous: row 12 may
    // exist in two groups. The newsgroup is compared by address, so a lookup must use the same
    // newsgroup object.
    return IndexKey{id->type(), id->rowid(), id->newsgroup().get()};
}

// Only downloads with a database id get an index entry; uploads and downloads without an id are
// just skipped. A second item with the same id replaces the first. The controller is set running
// in either case.
void NBTransfersController::addTransferToIndex(const std::shared_ptr<NBTransferObject>& item) {
    std::optional<IndexKey> key;
    if (auto group = std::dynamic_pointer_cast<NBDownloadFileGroup>(item))
        key = indexKey(group->groupid().get());
    else if (auto file = std::dynamic_pointer_cast<NBDownloadFile>(item))
        key = indexKey(file->fileid().get());
    if (key)
        m_transfersByObjectid[*key] = item;
    setRunning(true);
}

void NBTransfersController::removeTransferFromIndex(const std::shared_ptr<NBTransferObject>& item) {
    std::optional<IndexKey> key;
    if (auto group = std::dynamic_pointer_cast<NBDownloadFileGroup>(item))
        key = indexKey(group->groupid().get());
    else if (auto file = std::dynamic_pointer_cast<NBDownloadFile>(item))
        key = indexKey(file->fileid().get());
    if (key) {
        auto it = m_transfersByObjectid.find(*key);
        // The entry may belong to a newer item by now. If B was added with the same id as A,
        // removing A must leave B findable.
        if (it != m_transfersByObjectid.end() && it->second == item)
            m_transfersByObjectid.erase(it);
    }
}

std::shared_ptr<NBTransferObject>
NBTransfersController::downloadItemForObjectID(const NBRef<NBDatabaseObjectID>& id) const {
    auto key = indexKey(id.get());
    if (!key)
        return nullptr;
    auto it = m_transfersByObjectid.find(*key);
    return it == m_transfersByObjectid.end() ? nullptr : it->second;
}

NBMessageDatabase*
NBTransfersController::databaseForNewsgroup(const std::shared_ptr<NBNewsgroup>& newsgroup) {
    if (!newsgroup)
        return nullptr;
    // operator[] creates an empty entry on first use. The entry also holds the newsgroup itself,
    // so the address used as key cannot be reused by another newsgroup while the database is
    // cached.
    auto& entry = m_fileDatabases[newsgroup.get()];
    if (!entry.second) {
        entry.first = newsgroup;
        entry.second = NBMessageDatabase::databaseForNewsgroup(newsgroup);
        if (!entry.second) {
            // Removes the empty entry again, so a failed open is tried afresh on the next call.
            m_fileDatabases.erase(newsgroup.get());
            return nullptr;
        }
    }
    return entry.second.get();
}

// ---------------------------------------------------------------- queueing

std::string
NBTransfersController::downloadFolderForNewsgroup(const std::shared_ptr<NBNewsgroup>& newsgroup) const {
    // A missing newsgroup asks for the folder of an empty name. An error is logged, and the path
    // in the result is used all the same.
    const auto result =
        m_engine.folders().downloadPathForNewsgroup(newsgroup ? newsgroup->name() : std::string());
    if (!result.ok())
        platform::logf("transfers: %s", result.errorMessage.c_str());
    return withSlash(result.path);
}

// Works in a fixed order: give each item its folder, store the unfinished ones, queue their files,
// then put the items in the list and save its order.
void NBTransfersController::downloadItems(const ItemList& items, const std::optional<std::string>& folder,
                                          bool next) {
    ItemList all;
    ItemList newItems;
    FileList toQueue;
    m_batchFolders.clear();
    for (const auto& item : items) {
        if (auto group = std::dynamic_pointer_cast<NBDownloadFileGroup>(item)) {
            for (const auto& file : downloadFilesInGroup(group, folder)) {
                toQueue.push_back(file);
                addTransferToIndex(file);
            }
            all.push_back(group);
            // A group can be finished already, for example when its files came out of the cache.
            // It is still listed, but neither stored nor indexed.
            if (!group->isFinished()) {
                newItems.push_back(group);
                addTransferToIndex(group);
            }
        } else if (auto file = std::dynamic_pointer_cast<NBDownloadFile>(item)) {
            // Parts must be loaded by the caller, as queueRuleDownloads() does with
            // loadFileParts().
            if (file->parts().empty())
                platform::conditionFailed("file parts should have been loaded");
            const std::string target =
                folder ? withSlash(*folder) : downloadFolderForNewsgroup(file->newsgroup());
            const std::string cache = withSlash(m_engine.folders().cacheFolder().path);
            // A cached file only has to be moved, so it gets no operation.
            if (startsWith(file->path(), cache)) {
                moveFileFromCache(file, target);
            } else {
                file->setPath(target);
                toQueue.push_back(file);
            }
            all.push_back(file);
            if (!file->isFinished()) {
                newItems.push_back(file);
                addTransferToIndex(file);
            }
        } else {
            platform::conditionFailed("downloadItems passed non-file type");
        }
    }
    // Stored before any operation is queued and before saveOrder(), which writes the order of a
    // list that includes these items.
    if (!newItems.empty() && m_database && !m_database->insertDownloadFiles(newItems))
        platform::log("transfers: the new downloads could not be stored");
    // Fewer new items than items passed in means some were already finished, so there is something
    // to clear: three items with one from the cache give 2 < 3.
    if (newItems.size() < items.size())
        m_clearEnabled = true;
    m_batchFolders.clear();
    queueTransferFiles(toQueue, next);
    // The items keep their given order at the front too, because they are inserted as one block.
    if (next)
        m_transfers.insert(m_transfers.begin(), all.begin(), all.end());
    else
        m_transfers.insert(m_transfers.end(), all.begin(), all.end());
    saveOrder();
    update();
}

void NBTransfersController::saveOrder() {
    if (!m_database)
        return;
    ItemList stored;
    // Message saves are not part of the stored queue, so they are left out of its order.
    for (const auto& item : m_transfers)
        if (!std::dynamic_pointer_cast<NBMessageSaveItem>(item))
            stored.push_back(item);
    m_database->saveTransfersOrder(stored);
}

std::string NBTransfersController::uniqueGroupFolder(const std::string& folder,
                                                     const NBDownloadFileGroup& group) const {
    // Two queued groups never share a folder: their files and PAR 2.0 sets
    // would mix. The second one takes "name.2", "name.3" ...
    auto taken = [&](const std::string& candidate) {
        // The group itself is skipped, so it does not collide with its own earlier path. Finished
        // groups no longer reserve their folder.
        for (const auto& item : m_transfers)
            if (auto other = std::dynamic_pointer_cast<NBDownloadFileGroup>(item))
                if (other.get() != &group && other->path() == candidate && !other->isFinished())
                    return true;
        // Groups of the same downloadItems() call are not in m_transfers until its end; their
        // folders are known only through m_batchFolders.
        return std::find(m_batchFolders.begin(), m_batchFolders.end(), candidate) != m_batchFolders.end();
    };
    if (!taken(folder))
        return folder;
    // Drops the trailing slash so that the number lands on the name: "/dl/set/" becomes
    // "/dl/set.2/", then "/dl/set.3/" if that is taken as well.
    const std::string bare = folder.substr(0, folder.size() - 1);
    for (int n = 2;; ++n) {
        const std::string candidate = bare + "." + std::to_string(n) + "/";
        if (!taken(candidate))
            return candidate;
    }
}

NBTransfersController::FileList
NBTransfersController::downloadFilesInGroup(const std::shared_ptr<NBDownloadFileGroup>& group,
                                            const std::optional<std::string>& targetPath) {
    return prepareGroup(group, targetPath, flag(transfers::kCreateFilegroupFoldersKey, true), true);
}

// Settles the group's folder, decides which files belong to it, and returns only those that still
// need an operation. A restore passes false for both flags to keep the folder exactly as given.
NBTransfersController::FileList
NBTransfersController::prepareGroup(const std::shared_ptr<NBDownloadFileGroup>& group,
                                    const std::optional<std::string>& targetPath, bool appendGroupFolder,
                                    bool uniqueFolder) {
    const std::string folderName = util::stringByEscapingFileString(group->name());
    const auto dataFiles = group->files();
    const auto indexFiles = group->par2Files().value_or(NBDownloadFileGroup::DownloadList{});
    std::string path;
    if (targetPath) {
        path = withSlash(*targetPath);
    } else {
        // The newsgroup comes from the first data file, or from the first PAR 2.0 index file when
        // the group has no data files or the first has no newsgroup.
        std::shared_ptr<NBNewsgroup> newsgroup;
        if (!dataFiles.empty())
            if (auto first = std::dynamic_pointer_cast<NBDownloadFile>(dataFiles.front()))
                newsgroup = first->newsgroup();
        if (!newsgroup && !indexFiles.empty())
            newsgroup = indexFiles.front()->newsgroup();
        path = downloadFolderForNewsgroup(newsgroup);
    }
    if (appendGroupFolder)
        path += folderName;
    std::string folder = withSlash(util::AppFolders::verifyPath(path, std::nullopt, false).value_or(path));
    if (uniqueFolder) {
        folder = uniqueGroupFolder(folder, *group);
        // Recorded at once, so the next group of the batch sees this folder as taken.
        m_batchFolders.push_back(folder);
    }
    if (dataFiles.empty() && indexFiles.empty())
        platform::conditionFailed("file group has no files");

    const bool recovery = flag(transfers::kPerformPARRecoveryKey, true);
    FileList all(dataFiles.begin(), dataFiles.end());
    for (const auto& index : indexFiles)
        all.push_back(index);
    // Normally the recovery volumes stay out, to be fetched through downloadVolFiles() if a repair
    // needs them. They are queued up front when there is no data to repair or when recovery is
    // switched off.
    if (dataFiles.empty() || !recovery)
        for (const auto& index : indexFiles)
            for (const auto& volume : index->volumeFiles())
                all.push_back(volume);

    const std::string cache = withSlash(m_engine.folders().cacheFolder().path);
    FileList toDownload;
    for (const auto& file : all) {
        auto download = std::dynamic_pointer_cast<NBDownloadFile>(file);
        if (download && startsWith(file->path(), cache)) {
            moveFileFromCache(download, folder);
            continue;
        }
        // A path already set is kept, since a restored file may have data there.
        if (file->path().empty())
            file->setPath(folder);
        if (!file->isFinished())
            toDownload.push_back(file);
    }
    // The list holds all chosen files, including finished and moved ones, while the return value
    // holds only those left to download.
    group->setListFiles(all);
    group->setPath(folder);
    return toDownload;
}

// Returns false with the file's path and state untouched if the folder cannot be made or the move
// fails. The item is changed only after the rename has succeeded.
bool NBTransfersController::moveFileFromCache(const std::shared_ptr<NBDownloadFile>& file,
                                              const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return false;
    const std::string from = file->path();
    // Takes the bare name: "/cache/x/a.bin" gives "a.bin", and a path without a slash is used
    // whole.
    const std::string name =
        util::stringByEscapingFileString(folderOf(from).empty() ? from : from.substr(folderOf(from).size()));
    const auto to = util::AppFolders::verifyPath(folder, name, false);
    if (!to || std::rename(from.c_str(), to->c_str()) != 0) {
        platform::logf("transfers: could not move %s out of the cache", from.c_str());
        return false;
    }
    file->setPath(*to);
    // No operation will run for this file, so the values a finished transfer would show are set by
    // hand.
    file->setBytesTransferred(file->bytesTotal());
    file->setProgress(1);
    file->setIsFinished(true);
    // Records the new place in the newsgroup's header database. Files without an id have no row
    // there and are skipped.
    if (auto id = file->fileid())
        if (auto* db = databaseForNewsgroup(id->newsgroup()))
            db->setFileIDDownloaded(*id, *to);
    m_clearEnabled = true;
    return true;
}

NBServer* NBTransfersController::serverForFile(const NBTransferFile& file) const {
    if (auto* download = dynamic_cast<const NBDownloadFile*>(&file)) {
        auto newsgroup = download->newsgroup();
        return newsgroup ? newsgroup->server() : nullptr;
    }
    if (auto* upload = dynamic_cast<const NBUploadFile*>(&file))
        return upload->targetServer().get();
    return nullptr;
}

std::shared_ptr<NBNetworkOperation>
NBTransfersController::transferOperationForFile(const std::shared_ptr<NBTransferFile>& file) {
    std::shared_ptr<NBNetworkOperation> op;
    if (auto download = std::dynamic_pointer_cast<NBDownloadFile>(file)) {
        op = NBFileDownloadOperation::downloadOperationForFile(download);
    } else if (auto upload = std::dynamic_pointer_cast<NBUploadFile>(file)) {
        auto uploadOp = NBFileUploadOperation::uploadOperationForFile(upload);
        uploadOp->setProgressStore(m_uploadStore);
        op = uploadOp;
    } else {
        platform::conditionFailed("unexpected argument type to transferOperationForFile");
        return nullptr;
    }
    // The operation is paused before it reaches a queue, so it cannot start in between. The flag
    // on the file keeps its row in step.
    if (m_paused) {
        file->setIsPaused(true);
        op->pause();
    }
    return op;
}

// Collects the operations by server first, so that each server's queue receives its share in one
// call and in the order of the files.
void NBTransfersController::queueTransferFiles(const FileList& files, bool next) {
    OperationsByServer byServer;
    for (const auto& file : files) {
        auto op = transferOperationForFile(file);
        if (!op)
            continue;
        if (auto download = std::dynamic_pointer_cast<NBFileDownloadOperation>(op))
            download->setIgnoreMissingParts(true);
        NBServer* server = serverForFile(*file);
        if (!server) {
            // A file without a server keeps the error and never joins the active set.
            file->setError(platform::localizedString("No server to download from"));
            continue;
        }
        byServer[server].push_back(op);
        // Must happen before the operations are queued, because doorEvents() ignores starts of
        // files that are not active.
        m_activeTransfers.insert(file);
        addTransferToIndex(file);
    }
    queueOperations(byServer, next);
}

void NBTransfersController::queueOperations(const OperationsByServer& operations, bool next) {
    for (const auto& [server, ops] : operations)
        if (!ops.empty() && m_queuer)
            m_queuer(server, ops, next);
}

// Brings the queues in line with the list after it was rearranged. It walks the list from top to
// bottom and gives each queue its waiting operations in that order.
void NBTransfersController::reorderOperations() {
    std::map<NBNetworkOperationQueue*,
             std::pair<std::shared_ptr<NBNetworkOperationQueue>, NBNetworkOperationQueue::OperationList>>
        byQueue;
    auto consider = [&](const std::shared_ptr<NBTransferFile>& file) {
        auto transfer = file ? file->operation() : nullptr;
        auto op = std::dynamic_pointer_cast<NBNetworkOperation>(transfer);
        if (!op)
            return;
        const auto status = op->operationStatus();
        // Running and ended operations keep their place; only waiting ones can be reordered.
        if (status != NBOperationStatus::Paused && status != NBOperationStatus::Queued)
            return;
        if (auto queue = op->queue()) {
            auto& entry = byQueue[queue.get()];
            // Holds the queue alive until orderOperations() is called below.
            entry.first = queue;
            entry.second.push_back(op);
        }
    };
    for (const auto& item : m_transfers) {
        if (auto group = std::dynamic_pointer_cast<NBTransferGroup>(item)) {
            for (const auto& file : group->listFiles())
                consider(file);
        } else if (auto file = std::dynamic_pointer_cast<NBTransferFile>(item)) {
            consider(file);
        } else if (!std::dynamic_pointer_cast<NBMessageSaveItem>(item)) {
            platform::conditionFailed("unexpected type in transfers list");
        }
    }
    for (auto& [queue, entry] : byQueue)
        entry.first->orderOperations(entry.second);
}

// Makes one load operation and one list item per server, so messages from two servers appear as
// two items. Messages without a newsgroup or server are skipped.
void NBTransfersController::downloadMessages(const std::vector<NBRef<NBMessage>>& messages,
                                             const std::string& path) {
    std::map<NBServer*, std::vector<NBRef<NBMessage>>> byServer;
    for (const auto& message : messages) {
        auto newsgroup = message ? message->newsgroup() : nullptr;
        if (newsgroup && newsgroup->server())
            byServer[newsgroup->server()].push_back(message);
    }
    for (auto& [server, list] : byServer) {
        auto op = NBMessageLoadOperation::loadOperationForMessages(
            list, NBMessageSaver::messageSaverWithPath(path));
        auto item = std::make_shared<NBMessageSaveItem>(op, path);
        m_queuer(server, {op}, false);
        m_transfers.push_back(item);
        // This is what lets doorEvents() recognise the operation. Adding it after queueing is
        // early enough, since events arrive through the main run loop and cannot come in before
        // this method returns.
        m_messageLoadOperations.insert(op);
    }
    setRunning(true);
    update();
}

void NBTransfersController::queueRuleDownloads(const std::shared_ptr<NBNetworkOperation>& headerLoad) {
    auto load = std::dynamic_pointer_cast<NBNewsgroupHeaderLoadOperation>(headerLoad);
    if (!load || load->filesToDownload().empty())
        return;
    ItemList items;
    const auto maker = [] { return std::shared_ptr<NBDownloadFile>(std::make_shared<PAR2File>()); };
    for (const auto& [newsgroup, list] : objectsSortedByNewsgroup(load->filesToDownload())) {
        auto* db = databaseForNewsgroup(list.front()->newsgroup());
        if (!db)
            continue;
        // Groups are collected in a first pass, so that a file is recognised as part of a chosen
        // group even when it comes before that group in the list.
        std::set<uint32_t> groupRows;
        for (const auto& item : list)
            if (auto group = refCast<NBFileGroup>(item))
                groupRows.insert(group->rowid());
        for (const auto& item : list) {
            if (auto group = refCast<NBFileGroup>(item)) {
                db->loadFileGroupContents(*group, false, true, true, {}, nullptr);
                // downloadItems() does not load parts itself, so they are read here, before the
                // download copies are made.
                for (const auto& file : group->files())
                    if (file)
                        db->loadFileParts(*file);
                items.push_back(
                    NBDownloadFileGroup::downloadFileGroupWithFileGroup(*group, std::nullopt, 0, maker));
            } else if (auto file = refCast<NBFile>(item)) {
                // If group row 7 and one of its files were both marked, the file is skipped;
                // otherwise it would be downloaded twice.
                if (auto* parent = file->group(); parent && groupRows.count(parent->rowid()))
                    continue; // its group brings it
                db->loadFileParts(*file);
                items.push_back(NBDownloadFile::downloadFileWithFile(*file, 0));
            } else {
                platform::conditionFailed("unexpected file type");
            }
        }
    }
    // No folder means each newsgroup's own download folder, and the items go to the end of the
    // queue.
    if (!items.empty())
        downloadItems(items, std::nullopt, false);
}

// ---------------------------------------------------------------- restoring

void NBTransfersController::restoreTransfers() {
    // Runs at most once, since a second run would add the stored items to the list again.
    if (m_restored || !m_database)
        return;
    m_restored = true;
    // Stands in for newsgroups that can no longer be found. It carries the current server, because
    // serverForFile() reaches a download's server only through its newsgroup.
    auto placeholder = NBNewsgroup::newsgroup();
    placeholder->setServer(m_application ? m_application->server() : nullptr);
    // The newsgroups are handed over before transferList() is called, so they are known when the
    // stored items are read.
    if (m_application)
        m_database->setNewsgroupsByRowid(
            m_application->newsgroupIndexForRowids(m_database->newsgroupRowids()));
    auto list = m_database->transferList();
    if (!list)
        return;
    const bool paused = (m_application && m_application->didQuitUnexpectedly()) ||
                        flag(transfers::kDownloadsPausedKey, false);
    // Set before anything is queued, because transferOperationForFile() looks at the paused state
    // as it creates each operation. After an unexpected quit the queue comes back paused whatever
    // the setting says.
    setPaused(paused);
    m_transfers.insert(m_transfers.end(), list->begin(), list->end());
    FileList toQueue;
    std::vector<std::shared_ptr<NBDownloadFileGroup>> toPostprocess;
    for (const auto& item : *list) {
        if (auto group = std::dynamic_pointer_cast<NBDownloadFileGroup>(item)) {
            group->replaceNullNewsgroupsWith(placeholder);
            // The folder is where its files already are, not recomputed: the
            // volumes still to come and a repair must land beside them.
            std::optional<std::string> folder;
            // The first file with a path decides the folder for the whole group.
            for (const auto& file : group->allFiles())
                if (file && !file->path().empty()) {
                    folder = folderOf(file->path());
                    break;
                }
            // Only a group in which no file has a path yet is given a fresh folder, as a new
            // download would be.
            auto files = folder ? prepareGroup(group, folder, false, false)
                                : downloadFilesInGroup(group, std::nullopt);
            toQueue.insert(toQueue.end(), files.begin(), files.end());
            addTransferToIndex(group);
            // Nothing left to fetch and a finished group means only the post-processing remains.
            // It is started further down, after the other files are queued.
            if (files.empty() && group->isFinished())
                toPostprocess.push_back(group);
        } else if (auto download = std::dynamic_pointer_cast<NBDownloadFile>(item)) {
            if (!download->newsgroup())
                download->setNewsgroup(placeholder);
            toQueue.push_back(download);
        } else if (auto upload = std::dynamic_pointer_cast<NBUploadFile>(item)) {
            toQueue.push_back(upload);
        } else if (auto uploads = std::dynamic_pointer_cast<NBUploadFileGroup>(item)) {
            for (const auto& file : uploads->files())
                toQueue.push_back(file);
        } else {
            platform::conditionFailed("unexpected item type");
        }
    }
    // Recovery files of a set cut short are built again before they post.
    const FileList heldBack = restartParSets(*list);
    // Files whose recovery data is being built again must not be uploaded yet, so they are taken
    // out before the queueing.
    std::erase_if(toQueue, [&](const auto& file) {
        return std::find(heldBack.begin(), heldBack.end(), file) != heldBack.end();
    });
    queueTransferFiles(toQueue, false);
    // A group whose files all arrived was cut short in its post-processing:
    // it is done again (a finished repair verifies quickly).
    for (const auto& group : toPostprocess) {
        // Marked running by hand, because no file operation will start for this group.
        group->setIsRunning(true);
        queueGroupPostprocessing(group);
    }
    update();
}
