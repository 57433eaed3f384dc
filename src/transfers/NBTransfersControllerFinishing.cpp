// SPDX-License-Identifier: MIT
// The end of an operation: finishing files and groups, automatic and user
// retries, the batched clean-up of the stored queue, and what
// post-processing hands back.
#include "NBTransfersController.h"

#include "Formatting.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBDatabaseObjectID.h"
#include "NBFileDownloadOperation.h"
#include "NBFileUploadOperation.h"
#include "NBMessageDatabase.h"
#include "NBTransferSettings.h"
#include "NBTransfersDatabase.h"
#include "NBUploadFile.h"
#include "NBUploadFileGroup.h"
#include "PAR2File.h"
#include "RunLoop.h"
#include "TransferRowTexts.h"
#include "TransferTexts.h"
#include "UserDefaults.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>

namespace {

// The index may be absent or present but empty; both mean there is nothing to repair the group
// with.
bool hasIndexFiles(const NBDownloadFileGroup& group) {
    auto index = group.par2Files();
    return index && !index->empty();
}

// Download and upload operations carry a transfer file. Other operations give null, and
// transferDidFinish then ignores their report.
std::shared_ptr<NBTransferFile> fileOfOperation(const std::shared_ptr<NBNetworkOperation>& op) {
    if (auto d = std::dynamic_pointer_cast<NBFileDownloadOperation>(op))
        return d->file();
    if (auto u = std::dynamic_pointer_cast<NBFileUploadOperation>(op))
        return u->file();
    return nullptr;
}

} // namespace

// Sorts the ends of an operation. Finished and cancelled files go to transferFinished, a failed
// download may be scheduled again, and a finished group is first handed to post-processing or
// completed at once. Yielded and paused operations are not at their end and change nothing here.
void NBTransfersController::transferDidFinish(const std::shared_ptr<NBNetworkOperation>& op, int32_t status) {
    update();
    // Message loads have no transfer file, so they are recognised by the operation itself and
    // settled before the file lookup, which would drop them.
    if (m_messageLoadOperations.count(op)) {
        m_messageLoadOperations.erase(op);
        for (const auto& item : m_transfers)
            if (auto save = std::dynamic_pointer_cast<NBMessageSaveItem>(item);
                save && save->operation() == op) {
                save->setIsFinished(true);
                notifyItem(save);
            }
        return;
    }
    auto file = fileOfOperation(op);
    if (!file || !isActive(file))
        return;
    const auto ending = static_cast<NBOperationStatus>(status);
    if (ending == NBOperationStatus::Yielded || ending == NBOperationStatus::Paused)
        return;
    // The operation marks its file finished just after its status: the
    // report may come in between, and the group must see the file finished.
    if (ending == NBOperationStatus::Finished && !file->isFinished()) {
        file->setIsFinished(true);
        file->setProgress(1);
    }
    auto download = std::dynamic_pointer_cast<NBDownloadFile>(file);
    auto* group = download ? dynamic_cast<NBDownloadFileGroup*>(download->group()) : nullptr;
    // A failed file can still complete its group when the group has index files, because a repair
    // may make up for it. This is worked out before the latch below, which makes isFinished()
    // false.
    const bool groupGoesOn = group && group->isFinished() && hasIndexFiles(*group);
    if (ending == NBOperationStatus::Finished || (download && groupGoesOn)) {
        if (download) {
            // The size known beforehand is replaced by what was really received, so the totals add
            // up: with 1000 bytes expected and 940 received, the total becomes 940.
            download->setBytesTotal(download->bytesTransferred());
            if (group) {
                if (group->isFinished()) {
                    // The latch: from now on the group does not count as
                    // finished, so no other end starts its completion again.
                    group->setIsRunning(true);
                    // Post-processing needs shared ownership, while the file knows its group by a
                    // plain pointer. A group that is not in m_transfers gives null, and the latch
                    // is then taken back.
                    auto shared = std::dynamic_pointer_cast<NBDownloadFileGroup>(topLevelItem(group));
                    if (!shared) {
                        group->setIsRunning(false);
                    } else if ((flag(transfers::kPerformPARRecoveryKey, true) && hasIndexFiles(*group)) ||
                               flag(transfers::kPostprocessDownloadsKey, true)) {
                        queueGroupPostprocessing(shared);
                    } else {
                        fileGroupDownloadFinished(shared);
                    }
                }
            } else if (!download->error() && flag(transfers::kPostprocessDownloadsKey, true)) {
                // On false the file's end is left open and transferFinished is not called here.
                // For an unpacked archive, setUnRARedFiles makes that call later.
                if (!m_postprocessor->postprocessDownloadedFile(
                        download, transfers::PostprocessOptions::fromDefaults(m_defaults)))
                    return;
            }
        } else if (!file->error()) {
            file->setBytesTotal(file->bytesTransferred());
        }
        // The group was dealt with first. While it is latched for post-processing it does not
        // count as finished, so transferFinished leaves it in the index.
        transferFinished(file);
        return;
    }
    if (ending == NBOperationStatus::Cancelled) {
        transferFinished(file);
        return;
    }
    if (ending != NBOperationStatus::Errored) {
        platform::debugLogf("didFinish with unexpected status: %i", status);
        return;
    }
    if (!download)
        return; // a failed upload waits for the user
    // topLevelItem may return null here; notifyItem accepts that.
    if (group)
        notifyItem(topLevelItem(group));
    auto downloadOp = std::dynamic_pointer_cast<NBFileDownloadOperation>(op);
    if (!downloadOp)
        return;
    const NNTPErr error = op->socketError();
    // Lost connections, a server that refuses while it is down or restarts,
    // replies that could not be read and a disk that could not be written
    // all heal by themselves: try again on the schedule.
    const bool heals =
        (NNTPErrIsRetryable(error) && error != NNTPErrCancelled) || error == NNTPErrConnectionRefused;
    // A failed write is enough by itself, whatever the socket error says.
    if (downloadOp->writeFailed() || heals) {
        // The delay is picked with the count before it is raised, so a first failure asks for the
        // delay of 0 retries and the next one for that of 1.
        const double delay = retryDelay(downloadOp->retries());
        // The row says when the file is tried again (the retry clears it).
        std::time_t at = std::time(nullptr) + static_cast<std::time_t>(delay);
        // The time is shown in the local zone and without fractions of a second: a failure at
        // 14:05:10 with a delay of 30 seconds reads "next try at 14:05:40". That takes 8
        // characters and a terminator, which fits the buffer.
        std::tm local{};
        localtime_r(&at, &local);
        char clock[16];
        std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
        // The file's own error is preferred to the general summary of the socket error. Because a
        // retry clears the error, the "next try" endings do not pile up over several failures.
        const std::string reason = file->error().value_or(NNTPErrSummary(error).value_or(""));
        file->setError(transfers::fill("%@ - next try at %@", {reason, clock}));
        requeueFile(file, delay);
        downloadOp->setRetries(downloadOp->retries() + 1);
    } else if (error == NNTPErrNoSuchArticle) {
        // The count is raised before the test, so from 0 a missing article is tried again at 1 and
        // 2 and given up at 3. Retries after lost connections use the same count: after two of
        // those, a missing article is not tried again.
        downloadOp->setRetries(downloadOp->retries() + 1);
        if (downloadOp->retries() <= 2)
            requeueFile(file, kRetryDelays[0]);
    }
    // The rows and the status line show the error just set, also when
    // nothing is left running to update them (a group showed its last rate).
    updateVisibleRows();
    updateStatus();
}

void NBTransfersController::queueGroupPostprocessing(const std::shared_ptr<NBDownloadFileGroup>& group) {
    // The options are read from the defaults when the group is queued.
    m_postprocessor->queueFileGroupPostprocessing(group,
                                                  transfers::PostprocessOptions::fromDefaults(m_defaults));
    setRunning(true);
}

// Schedules one retry of the file. The plain address serves as the key both in m_pendingRetries
// and in the loop, so cancelPendingRetries can find the request; it is not followed as a pointer.
void NBTransfersController::requeueFile(const std::shared_ptr<NBTransferFile>& file, double delay) {
    std::weak_ptr<NBTransferFile> weak = file;
    std::weak_ptr<bool> alive = m_alive;
    const NBTransferObject* target = file.get();
    m_pendingRetries.insert(target);
    m_loop.performAfterDelay(
        delay,
        [this, weak, alive, target] {
            // This test has to come before members are touched: m_alive goes away with the
            // controller, and the request may still fire afterwards.
            if (!alive.lock())
                return;
            // The key is removed even when the file is gone, so a later object at the same address
            // is not taken for one with a pending retry. It also means the file no longer counts
            // as pending while it is retried.
            m_pendingRetries.erase(target);
            auto file = weak.lock();
            // A file cancelled, deleted or cleared meanwhile stays where the user put it.
            if (!file || file->isCancelled() || !file->operation())
                return;
            retryTransfers({file});
        },
        target);
}

bool NBTransfersController::hasPendingRetry(const std::shared_ptr<NBTransferFile>& file) const {
    return m_pendingRetries.count(file.get()) > 0;
}

// Withdraws the scheduled retries of an item and, for a group, of its files. Both file lists are
// walked because they can differ. A file found in both is cancelled once, since the second erase
// finds nothing.
void NBTransfersController::cancelPendingRetries(const std::shared_ptr<NBTransferObject>& item) {
    auto cancel = [this](const NBTransferObject* target) {
        if (m_pendingRetries.erase(target))
            m_loop.cancelPreviousPerformRequests(target);
    };
    cancel(item.get());
    if (auto group = std::dynamic_pointer_cast<NBTransferGroup>(item)) {
        for (const auto& file : group->allFiles())
            cancel(file.get());
        for (const auto& file : group->listFiles())
            cancel(file.get());
    }
}

void NBTransfersController::retryTransfer(const std::shared_ptr<NBTransferObject>& item) {
    retryTransfers({item});
}

// Clears the old outcome of the items, then queues their operations together, sorted by server. In
// a group just the unfinished listed files are retried, so what is already downloaded is not
// fetched again.
void NBTransfersController::retryTransfers(const ItemList& items) {
    OperationsByServer operations;
    for (const auto& item : items) {
        if (auto group = std::dynamic_pointer_cast<NBTransferGroup>(item)) {
            group->setIsCancelled(false);
            group->setError(std::nullopt);
            for (const auto& file : group->listFiles())
                if (file && !file->isFinished())
                    retryFileTransfer(file, operations);
            notifyItem(group);
            addTransferToIndex(group);
            storeAgainIfNeeded(group);
        } else if (auto file = std::dynamic_pointer_cast<NBTransferFile>(item)) {
            retryFileTransfer(file, operations);
            // The group's error is cleared along with its file's; otherwise validateAction would
            // go on offering a retry for the group because of the earlier attempt.
            if (auto* owner = file->group())
                owner->setError(std::nullopt);
            storeAgainIfNeeded(file);
        }
    }
    // The list can be empty although files were retried: operations that still have a queue, or
    // whose cancel was withdrawn, are not collected.
    if (!operations.empty()) {
        queueOperations(operations, true);
        setRunning(true);
    }
    update();
}

void NBTransfersController::storeAgainIfNeeded(const std::shared_ptr<NBTransferObject>& item) {
    // A cancel took the item out of the stored queue; the retried item is
    // stored again, so a quit before it finishes does not lose it.
    if (!m_unstored.erase(item) || !m_database)
        return;
    bool ok = true;
    if (std::dynamic_pointer_cast<NBDownloadFileGroup>(item) ||
        std::dynamic_pointer_cast<NBDownloadFile>(item))
        ok = m_database->insertDownloadFiles({item});
    else if (auto upload = std::dynamic_pointer_cast<NBUploadFile>(item))
        ok = m_database->insertUploadFiles({upload});
    if (!ok)
        platform::log("transfers: a retried item could not be stored again");
    // The item's place in the queue has to be stored as well as the item, so the order is saved
    // after the insert.
    saveOrder();
}

// Prepares one file and adds its operation to the caller's list where it needs a queue. Nothing is
// queued here; retryTransfers does that when it has gone through its items.
void NBTransfersController::retryFileTransfer(const std::shared_ptr<NBTransferFile>& file,
                                              OperationsByServer& operationList) {
    // A retry that was pending when a repair completed the file would fetch
    // it again over the repaired copy.
    if (file->isFinished())
        return;
    file->setIsCancelled(false);
    file->setError(std::nullopt);
    file->setIncludeInProgress(true);
    // The totals count a group's files through the group.
    if (NBTransferGroup* group = file->group())
        group->setIncludeInProgress(true);
    auto op = std::dynamic_pointer_cast<NBNetworkOperation>(file->operation());
    // Without an operation there is nothing to run, and a running one must not be set back to
    // queued. The flags above are cleared in both cases.
    if (!op || op->operationStatus() == NBOperationStatus::Running)
        return;
    if (op->operationStatus() == NBOperationStatus::Cancelling) {
        // The cancel is withdrawn before the operation acted on it.
        op->setStatus(NBOperationStatus::Running);
        notifyItem(file);
        return;
    }
    // Under the global pause the retried operation waits as paused instead of starting. If it
    // still sits in a queue, this change of status is enough; otherwise it is collected for its
    // server.
    op->setStatus(m_paused ? NBOperationStatus::Paused : NBOperationStatus::Queued);
    if (!op->queue())
        if (NBServer* server = serverForFile(*file))
            operationList[server].push_back(op);
    notifyItem(file);
    // transferFinished took the file out of the active set and the index, so a retry has to put it
    // back into both.
    m_activeTransfers.insert(file);
    addTransferToIndex(file);
}

// Settles a file that finished or was cancelled, and a failed one whose group goes on. It leaves
// the active set and the index in each case, while the notifications and the stored-queue clean-up
// are for files that count as finished.
void NBTransfersController::transferFinished(const std::shared_ptr<NBTransferFile>& file) {
    file->setIsRunning(false);
    m_activeTransfers.erase(file);
    removeTransferFromIndex(file);
    auto* owner = file->group();
    // A file without a group, or with one outside m_transfers, gives null. A found item also
    // proves that the owner pointer is not null, which the next test relies on.
    std::shared_ptr<NBTransferObject> ownerItem = topLevelItem(owner);
    if (ownerItem && owner->isFinished())
        removeTransferFromIndex(ownerItem);
    notifyItem(file);
    if (ownerItem)
        notifyItem(ownerItem);
    if (file->isFinished()) {
        // From here on the file's own status counts, and a retry that is still scheduled stops
        // when it finds no operation.
        file->setOperation(nullptr);
        auto download = std::dynamic_pointer_cast<NBDownloadFile>(file);
        // Files of a download group are left out: fileGroupDownloadFinished records and announces
        // the group as a whole.
        if (download && !dynamic_cast<NBDownloadFileGroup*>(owner)) {
            // The newsgroup's database learns the path just for a file that has an id and no
            // error.
            if (auto id = download->fileid(); id && !download->error())
                if (auto* db = databaseForNewsgroup(id->newsgroup()))
                    db->setFileIDDownloaded(*id, download->path());
            if (m_application)
                m_application->postNotification(
                    NBApplicationServices::NotificationKind::DownloadComplete,
                    platform::localizedString("Download Complete"),
                    transfers::message("%@ has finished downloading.", file->name()), 0, file->path());
        }
        auto upload = std::dynamic_pointer_cast<NBUploadFile>(file);
        // An upload group is announced once it is finished, under the group's name, rather than
        // file by file.
        if (upload && (!owner || owner->isFinished()) && m_application)
            m_application->postNotification(
                NBApplicationServices::NotificationKind::UploadComplete,
                platform::localizedString("Upload Complete"),
                transfers::message("%@ has finished uploading.", owner ? owner->name() : file->name()), 0,
                std::nullopt);
        m_finishedTransfers.insert(file);
        // The timer is set once for a batch. Three files finishing within the delay are cleaned up
        // in one pass, since the second and third find the timer already there.
        if (!m_markFinishedTimer) {
            std::weak_ptr<bool> alive = m_alive;
            m_markFinishedTimer =
                m_loop.scheduledTimer(kMarkFinishedDelay, false, [this, alive](platform::Timer&) {
                    if (alive.lock())
                        markTransfersFinished();
                });
        }
    }
    m_clearEnabled = true;
    update();
}

void NBTransfersController::markTransfersFinished() {
    // The batch is moved to a local set, so files that finish later start a new one. A moved-from
    // set has no guaranteed content, hence the clear, and dropping the timer lets the next
    // finished file set another.
    const auto finished = std::move(m_finishedTransfers);
    m_finishedTransfers.clear();
    m_markFinishedTimer.reset();
    // This is read before the clean-up below, which may remove finished files from the list.
    const bool idle = unfinishedDownloadCount() == 0 && unfinishedUploadCount() == 0;
    if (idle)
        m_activeTransfers.clear();
    ItemList groupsDone;
    for (const auto& file : finished) {
        if (std::dynamic_pointer_cast<NBDownloadFile>(file)) {
            auto* group = dynamic_cast<NBDownloadFileGroup*>(file->group());
            // A group leaves the stored queue when the whole of it is finished. Until then its
            // entry stays, so a quit halfway does not lose the remaining files.
            if (!file->error() && group && group->isFinished() && m_database)
                m_database->deleteDownloadFileGroup(*group);
        } else if (std::dynamic_pointer_cast<NBUploadFile>(file)) {
            auto* group = dynamic_cast<NBUploadFileGroup*>(file->group());
            if (!file->error() && group && group->isFinished() && m_database)
                m_database->deleteUploadFileGroup(*group);
        } else {
            platform::conditionFailed("unexpected object in transferFinished");
        }
    }
    // A group in post-processing still needs its newsgroup's database: fileGroupDownloadFinished
    // asks for it at the end. So an empty active set alone is not enough to let the databases go.
    if (m_activeTransfers.empty() && m_postprocessor->postprocCount() == 0)
        m_fileDatabases.clear();
    if (flag(transfers::kClearFinishedTransfersKey, false))
        clearFinishedFilesFromTransfers();
    if (idle) {
        m_clearedBytes = 0;
        update();
    }
}

// Completes a group after post-processing, or directly when none is wanted. It merges the files
// that were added, removed or recovered, records the downloads, and sets the closing status text.
// The changes are made on copies of both lists and written back together.
void NBTransfersController::fileGroupDownloadFinished(const std::shared_ptr<NBDownloadFileGroup>& group) {
    FileList files = group->files();
    FileList listFiles = group->listFiles();
    group->setIsPostprocessing(false);
    // Releases the latch set in transferDidFinish. It has to happen before isFinished() is read
    // below, or the group would still count as unfinished.
    group->setIsRunning(false);
    if (auto id = group->groupid())
        if (auto* db = databaseForNewsgroup(id->newsgroup()))
            db->setFileGroupIDDownloaded(*id, true);
    const FileList added = group->addedFiles();
    FileList deleted = group->deletedFiles();
    // A repaired file that unpacking moved to the trash with the volumes it
    // belonged to takes the file it repaired with it, even when that file was
    // listed under another name.
    std::set<std::string> trashedRecovered;
    if (auto recovered = group->recoveredFilePaths())
        for (const auto& path : *recovered) {
            std::error_code error;
            // The link itself is examined, not its target, so a dangling link counts as still
            // there. The error code keeps a failed lookup from throwing.
            if (std::filesystem::exists(std::filesystem::symlink_status(path, error)))
                continue;
            trashedRecovered.insert(path);
            // The search keeps a file that is already listed as deleted from being added a second
            // time.
            if (auto repaired = group->listFileRepairedBy(path);
                repaired && std::find(deleted.begin(), deleted.end(), repaired) == deleted.end())
                deleted.push_back(repaired);
        }
    for (const auto& file : added) {
        file->setGroup(group.get());
        files.push_back(file);
        listFiles.push_back(file);
    }
    // Files are matched by identity, not by path, so another entry with the same path stays.
    auto without = [&deleted](FileList& list) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&deleted](const auto& f) {
                                      return std::find(deleted.begin(), deleted.end(), f) != deleted.end();
                                  }),
                   list.end());
    };
    without(files);
    without(listFiles);
    // Read once, before the lists are replaced, because new lists could change the answer. An
    // unfinished group keeps its stored entry and its place in the index.
    const bool finished = group->isFinished();
    if (finished) {
        if (m_application)
            m_application->postNotification(NBApplicationServices::NotificationKind::DownloadComplete,
                                            platform::localizedString("Download Complete"),
                                            transfers::message("%@ has finished downloading.", group->name()),
                                            0, group->path());
        if (m_database)
            m_database->deleteDownloadFileGroup(*group);
        removeTransferFromIndex(group);
    }
    // A list of recovered paths counts as a change even when it is empty, so it is still taken up
    // and reset below.
    const bool changed = !added.empty() || !deleted.empty() || group->recoveredFilePaths();
    if (changed) {
        // Straight to the lists: the index files and volumes stay where the group keeps them.
        group->NBTransferGroup::setFiles(files);
        group->setListFiles(listFiles);
        for (const auto& file : files)
            if (file)
                file->setGroup(group.get());
        group->setAddedFiles({});
        group->setDeletedFiles({});
        // A repaired file that was unpacked and moved to the trash afterwards stays out of the list.
        if (auto recovered = group->recoveredFilePaths()) {
            std::vector<std::string> kept;
            for (const auto& path : *recovered) {
                const bool gone = trashedRecovered.count(path) ||
                                  std::any_of(deleted.begin(), deleted.end(),
                                              [&path](const auto& f) { return f && f->path() == path; });
                if (!gone)
                    kept.push_back(path);
            }
            // The shortened list must be stored before addRecoveredFiles, which takes no arguments
            // and works on the group. Resetting it afterwards leaves nothing for a later pass to
            // add again.
            group->setRecoveredFilePaths(kept);
        }
        group->addRecoveredFiles();
        group->setRecoveredFilePaths(std::nullopt);
    }
    // Its files still on disk are downloaded, as a single file is once done; what was
    // unpacked and trashed, or never fetched, is not.
    for (const auto& file : group->listFiles()) {
        auto download = std::dynamic_pointer_cast<NBDownloadFile>(file);
        if (!download || !download->isFinished() || download->error())
            continue;
        std::error_code error;
        // The check looks at the disk because a finished entry may have been unpacked and trashed
        // since; a folder at that path does not count either.
        if (auto id = download->fileid(); id && std::filesystem::is_regular_file(download->path(), error))
            if (auto* db = databaseForNewsgroup(id->newsgroup()))
                db->setFileIDDownloaded(*id, download->path());
    }
    const auto list = group->listFiles();
    auto position = std::find(m_transfers.begin(), m_transfers.end(), group);
    // A group left with one file is replaced by that file in the same place, so the order of the
    // transfers is kept. With an error the group stays, because it carries the message.
    if (list.size() == 1 && !group->error() && position != m_transfers.end()) {
        // The file takes the group's place in the totals too, and is a file of no group
        // from now on: its row stands unindented, however long the group lives on.
        list.front()->setIncludeInProgress(group->includeInProgress());
        list.front()->setGroup(nullptr);
        *position = list.front();
        // The texts are kept by address. Removing this one prevents a later object at the same
        // address from showing it.
        m_statusTexts.erase(group.get());
    } else if (auto error = group->error()) {
        // The error stands in place of the last step's progress text.
        m_statusTexts[group.get()] = transfers::fill("Error: %@", {*error});
    } else {
        m_statusTexts[group.get()] = transfers::message(
            "Done, %@", util::approximateFileSizeWithDouble(static_cast<double>(group->bytesTotal())));
    }
    notifyItem(group);
    if (flag(transfers::kClearFinishedTransfersKey, false))
        clearFinishedFilesFromTransfers();
    else
        m_clearEnabled = true;
    update();
}

// Queues recovery volumes for a group whose repair needs them. They are saved into the group's
// folder, and the group goes back into the index and the totals because it has work to do again.
void NBTransfersController::downloadVolFiles(const std::shared_ptr<NBDownloadFileGroup>& group,
                                             const NBDownloadFile::VolumeList& vols) {
    FileList volumes;
    for (const auto& volume : vols) {
        volume->setPath(group->path());
        addTransferToIndex(volume);
        volumes.push_back(volume);
    }
    addTransferToIndex(group);
    group->setIncludeInProgress(true);
    queueTransferFiles(volumes, true);
    // The volumes are appended to a copy that is then written back, so files added earlier are
    // kept.
    FileList added = group->addedFiles();
    added.insert(added.end(), volumes.begin(), volumes.end());
    group->setAddedFiles(added);
    FileList list = group->listFiles();
    list.insert(list.end(), volumes.begin(), volumes.end());
    group->setListFiles(list);
    // The group was latched while its set was read; the volumes now make it unfinished.
    group->setIsRunning(false);
    notifyItem(group);
}

// Puts a new group holding the unpacked files where the archive was listed. The list must not be
// empty, since the folder is taken from its last file.
void NBTransfersController::setUnRARedFiles(const FileList& files,
                                            const std::shared_ptr<NBDownloadFile>& archive) {
    auto group = std::make_shared<NBDownloadFileGroup>();
    group->setName(archive->name());
    const std::string last = files.back()->path();
    // The slash is kept: "/d/x/a.bin" gives "/d/x/". Without a slash, npos + 1 wraps to 0 and the
    // path is empty.
    group->setPath(last.substr(0, last.rfind('/') + 1));
    group->setFileType(archive->fileType());
    group->setFiles(files);
    // Replacing the entry in place keeps the archive's position in the queue. If the archive is no
    // longer listed, the group is not listed either.
    if (auto it = std::find(m_transfers.begin(), m_transfers.end(), archive); it != m_transfers.end())
        *it = group;
    archive->setIsRunning(false);
    // This is the end that transferDidFinish left open when the postprocessor took the archive
    // over.
    transferFinished(archive);
}

void NBTransfersController::rowChanged(const std::shared_ptr<NBTransferObject>& item,
                                       const NBTransfersPostprocessor::RowUpdate& update) {
    // An update without a text keeps the former one, and the row is notified in both cases.
    if (update.statusText)
        m_statusTexts[item.get()] = *update.statusText;
    notifyItem(item);
}

// No value means that no text was set for the item, which differs from an empty text.
std::optional<std::string>
NBTransfersController::statusText(const std::shared_ptr<NBTransferObject>& item) const {
    auto it = m_statusTexts.find(item.get());
    if (it == m_statusTexts.end())
        return std::nullopt;
    return it->second;
}

// Turns a plain pointer into the shared one held in m_transfers by comparing addresses. Null, a
// file inside a group and a group no longer listed give null, so callers have to test the result
// or pass it to notifyItem.
std::shared_ptr<NBTransferObject> NBTransfersController::topLevelItem(const NBTransferObject* item) const {
    for (const auto& entry : m_transfers)
        if (entry.get() == item)
            return entry;
    return nullptr;
}

// Null is accepted so that the result of topLevelItem can be passed on untested.
void NBTransfersController::notifyItem(const std::shared_ptr<NBTransferObject>& item) {
    if (item && m_itemObserver)
        m_itemObserver(item);
}
