// SPDX-License-Identifier: MIT
// Removing, cancelling and clearing items, pausing, the figures the sidebar
// shows, and the quit check.
#include "NBTransfersController.h"

#include "AlertPresenter.h"
#include "Error.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBNetworkOperation.h"
#include "NBTransferSettings.h"
#include "NBTransfersDatabase.h"
#include "NBUploadFile.h"
#include "NBUploadFileGroup.h"
#include "RunLoop.h"
#include "UserDefaults.h"

#include <algorithm>
#include <sys/stat.h>

namespace {

// Takes rows out of the transfer queue, cancels them, pauses the queue, supplies the sidebar's
// figures and settles whether the application may quit. Deleting removes an item from the list and
// the database, while cancelling leaves the row of a file or group in m_transfers, where a later
// clear can pick it up. Clearing takes finished files first and failed ones when there was nothing
// finished to take. These paths share forgetFile() for the bookkeeping of a file and end in
// update(), which recomputes the summary. Bytes of cleared files are carried over to their group
// and then to m_clearedBytes, so overall progress does not fall back.
const platform::LocalizedStrings::Registration kQuitTexts{
    {"TransferQuitWarning",
     "Save Queue & Quit keeps the unfinished transfers and goes on with them the next time Nimbrel starts. "
     "Quit removes them from the queue."},
};

// A file without an operation reports 0, which is none of the states tested below, so the file's
// own finished flag and error then decide.
int32_t operationStatus(const NBTransferFile& file) {
    auto op = file.operation();
    return op ? op->status() : 0;
}

constexpr int32_t kCancelled = static_cast<int32_t>(NBOperationStatus::Cancelled);
constexpr int32_t kCancelling = static_cast<int32_t>(NBOperationStatus::Cancelling);
constexpr int32_t kErrored = static_cast<int32_t>(NBOperationStatus::Errored);
constexpr int32_t kFinished = static_cast<int32_t>(NBOperationStatus::Finished);

} // namespace

// A file whose cancellation is still under way already counts as done, so clearing a group does
// not have to wait for the operation to reach Cancelled.
bool NBTransfersController::isDone(const NBTransferFile& file) {
    const int32_t status = operationStatus(file);
    return file.isFinished() || status == kCancelled || status == kCancelling;
}

// A file with status Cancelled is both failed and done. The clear methods test isDone() first, so
// it leaves with the finished files and is not reported as an error.
bool NBTransfersController::isFailed(const NBTransferFile& file) {
    return file.error().has_value() || operationStatus(file) == kCancelled;
}

// Drops the file from the active set, the index and the pending retries. Its row in m_transfers,
// its place in a group and its operation are left alone; callers deal with those themselves. A
// file left in m_activeTransfers would keep update() busy and its timer running.
void NBTransfersController::forgetFile(const std::shared_ptr<NBTransferFile>& file) {
    m_activeTransfers.erase(file);
    removeTransferFromIndex(file);
    cancelPendingRetries(file);
}

// ---------------------------------------------------------------- deleting and cancelling

void NBTransfersController::deleteItems(const ItemList& items) {
    // The work is done on a copy and m_transfers is replaced near the end, so the caller may pass
    // m_transfers itself as items without upsetting the loop.
    ItemList remaining = m_transfers;
    ItemList deleted;
    // Operations are collected by queue, so that a queue gets one cancel call for all of its
    // operations: deleting five files that share a queue makes one call with five entries. The
    // shared pointer in the entry keeps the queue alive until then, as the raw pointer used as key
    // does not own it.
    std::map<NBNetworkOperationQueue*,
             std::pair<std::shared_ptr<NBNetworkOperationQueue>, NBNetworkOperationQueue::OperationList>>
        toCancel;
    auto stopFile = [&](const std::shared_ptr<NBTransferFile>& file) {
        forgetFile(file);
        if (auto op = std::dynamic_pointer_cast<NBNetworkOperation>(file->operation()))
            if (auto queue = op->queue()) {
                auto& entry = toCancel[queue.get()];
                entry.first = queue;
                entry.second.push_back(op);
            }
        // The operation has to be read and collected above before this line lets go of it.
        file->setOperation(nullptr);
    };
    for (const auto& item : items) {
        if (auto save = std::dynamic_pointer_cast<NBMessageSaveItem>(item)) {
            // The save writes its file to the end; only its row goes.
            std::erase(remaining, item);
            // update() treats a non-empty m_messageLoadOperations as busy, so the save's entry
            // goes together with its row.
            m_messageLoadOperations.erase(save->operation());
        } else if (auto group = std::dynamic_pointer_cast<NBTransferGroup>(item)) {
            for (const auto& file : group->listFiles())
                if (file)
                    stopFile(file);
            deleted.push_back(group);
            std::erase(remaining, item);
            removeTransferFromIndex(group);
            cancelPendingRetries(group);
        } else if (auto file = std::dynamic_pointer_cast<NBTransferFile>(item)) {
            stopFile(file);
            deleted.push_back(file);
            // A file inside a group is also taken out of the group's list. The group itself stays
            // in the queue, even if this was its last file. Erasing the file from remaining below
            // does nothing when it had no row of its own.
            if (auto* owner = file->group()) {
                FileList list = owner->listFiles();
                std::erase(list, file);
                owner->setListFiles(list);
            }
            std::erase(remaining, item);
        }
        m_unstored.erase(item);
    }
    if (!deleted.empty() && m_database)
        m_database->deleteTransferItems(deleted);
    // Cancelling comes after the files have given up their operations and the database has dropped
    // the items, so whatever a cancel sets off finds them already detached.
    for (auto& [queue, entry] : toCancel)
        entry.first->cancelOperations(entry.second);
    // Must precede hasItemsToClear(), which reads m_transfers and would otherwise still see the
    // deleted rows.
    m_transfers = std::move(remaining);
    // Deleting may take the last row a press of Clear would have taken.
    m_clearEnabled = m_clearEnabled && hasItemsToClear();
    saveOrder();
    update();
}

// The row of a file or group stays in the list, now marked as cancelled, and its stored record is
// deleted. A message save takes a shorter way: its operation is told to cancel, and the method
// returns without touching the database or calling update().
void NBTransfersController::cancelTransfer(const std::shared_ptr<NBTransferObject>& item) {
    item->setIsCancelled(true);
    cancelPendingRetries(item);
    if (auto group = std::dynamic_pointer_cast<NBTransferGroup>(item)) {
        for (const auto& file : group->listFiles())
            if (file) {
                // The operation is cancelled before forgetFile() drops the bookkeeping. The file
                // keeps its operation here, because isDone() and isFailed() read the cancelled
                // state from it.
                cancelTransferFile(file);
                forgetFile(file);
            }
        removeTransferFromIndex(group);
    } else if (auto file = std::dynamic_pointer_cast<NBTransferFile>(item)) {
        cancelTransferFile(file);
        forgetFile(file);
    } else if (auto save = std::dynamic_pointer_cast<NBMessageSaveItem>(item)) {
        save->operation()->cancel();
        return;
    }
    // The row outlives its database record, and m_unstored remembers that. deleteItems() removes
    // the entry again when the row goes.
    if (m_database && m_database->deleteTransferItems({item}))
        m_unstored.insert(item);
    notifyItem(item);
    update();
}

void NBTransfersController::cancelTransferFile(const std::shared_ptr<NBTransferFile>& file) {
    if (auto op = std::dynamic_pointer_cast<NBNetworkOperation>(file->operation()))
        op->cancel();
    notifyItem(file);
}

// The preference is written even if the state does not change, so the stored value matches
// m_paused afterwards in both cases. On a real change the member is set before
// setTransfersPaused() runs over the queue, and the change notifications enclose just the
// assignment.
void NBTransfersController::setPaused(bool paused) {
    if (paused == m_paused) {
        m_defaults.setBool(paused, transfers::kDownloadsPausedKey);
        return;
    }
    willChangeValue(kPausedKey);
    m_paused = paused;
    didChangeValue(kPausedKey);
    m_defaults.setBool(paused, transfers::kDownloadsPausedKey);
    setTransfersPaused(m_transfers, paused);
}

// ---------------------------------------------------------------- clearing

bool NBTransfersController::hasItemsToClear() const {
    // Tells whether a clear would have a candidate: a done or failed file, alone or in a group, or
    // a save that finished or errored. A cancelled save does not count, matching the clear
    // methods, which leave such a row in place.
    auto clearable = [](const NBTransferFile& file) { return isDone(file) || isFailed(file); };
    for (const auto& item : m_transfers) {
        if (auto save = std::dynamic_pointer_cast<NBMessageSaveItem>(item)) {
            if (save->status() == kFinished || save->status() == kErrored)
                return true;
        } else if (auto group = std::dynamic_pointer_cast<NBTransferGroup>(item)) {
            for (const auto& file : group->listFiles())
                if (file && clearable(*file))
                    return true;
        } else if (auto file = std::dynamic_pointer_cast<NBTransferFile>(item)) {
            if (clearable(*file))
                return true;
        }
    }
    return false;
}

// Works in two presses. With two finished files and one failed, the first call removes the two and
// leaves m_clearEnabled true because of the failure. The second finds nothing finished, so it
// removes the failed one and sets m_clearEnabled to false.
void NBTransfersController::clearFinishedOrErroredFilesFromTransfers() {
    bool failed = false;
    const bool cleared = clearFinishedFilesHasErrors(&failed);
    if (!cleared && failed) {
        clearErroredFiles();
        failed = false;
    }
    m_clearEnabled = failed;
    update();
}

// Never goes on to the failed files; if there are some, m_clearEnabled stays true so that they can
// still be cleared.
void NBTransfersController::clearFinishedFilesFromTransfers() {
    bool failed = false;
    clearFinishedFilesHasErrors(&failed);
    m_clearEnabled = failed;
    update();
}

// Returns whether a file was cleared and reports through hasErrors, which may be null, whether
// failed items remain. Removing a finished save does not set the result.
bool NBTransfersController::clearFinishedFilesHasErrors(bool* hasErrors) {
    bool cleared = false;
    bool failed = false;
    // Rows are erased from m_transfers during the loop, so it walks a snapshot.
    const ItemList snapshot = m_transfers;
    for (const auto& item : snapshot) {
        if (auto save = std::dynamic_pointer_cast<NBMessageSaveItem>(item)) {
            if (save->status() == kErrored)
                failed = true;
            else if (save->status() == kFinished) {
                std::erase(m_transfers, item);
                m_messageLoadOperations.erase(save->operation());
            }
        } else if (auto group = std::dynamic_pointer_cast<NBTransferGroup>(item)) {
            auto download = std::dynamic_pointer_cast<NBDownloadFileGroup>(group);
            const FileList added = download ? download->addedFiles() : FileList{};
            FileList copy = group->listFiles();
            for (const auto& file : group->listFiles()) {
                if (!file)
                    continue;
                if (isDone(*file)) {
                    if (std::find(added.begin(), added.end(), file) == added.end()) {
                        // The group keeps the bytes of files that leave its list. With three files
                        // of 10 MB and two of them done, clearedBytes becomes 20 MB, and
                        // updateStatus() then shows 20 of 30 MB instead of 0 of 10 MB. Files
                        // listed in addedFiles() are left out of this sum and keep their
                        // operation.
                        group->setClearedBytes(group->clearedBytes() + file->bytesTransferred());
                        file->setOperation(nullptr);
                    }
                    std::erase(copy, file);
                    forgetFile(file);
                    cleared = true;
                } else if (file->error()) {
                    failed = true;
                }
            }
            // An emptied group stays while it is running or being post-processed, since its row
            // still stands for that work. A later clear removes it once both have ended.
            if (!copy.empty() || group->isRunning() || (download && download->isPostprocessing())) {
                group->setListFiles(copy);
            } else {
                m_clearedBytes += group->clearedBytes();
                std::erase(m_transfers, item);
                removeTransferFromIndex(group);
            }
        } else if (auto file = std::dynamic_pointer_cast<NBTransferFile>(item)) {
            // Unlike a file in a group, a single file that is still running is kept even if it is
            // being cancelled.
            if (!file->isRunning() && isDone(*file)) {
                m_clearedBytes += file->bytesTransferred();
                file->setOperation(nullptr);
                std::erase(m_transfers, item);
                forgetFile(file);
                cleared = true;
            } else if (file->error()) {
                failed = true;
            }
        } else {
            platform::conditionFailed("unexpected file type in list");
        }
    }
    if (hasErrors)
        *hasErrors = failed;
    // With nothing unfinished left the batch is over, and the carried bytes are dropped so that
    // the next batch starts from zero. While one transfer is unfinished they must stay, or
    // progress would jump.
    if (unfinishedDownloadCount() == 0 && unfinishedUploadCount() == 0)
        m_clearedBytes = 0;
    return cleared;
}

// Second stage of clearing. Bytes of failed files are not added to clearedBytes or m_clearedBytes,
// so they disappear from both the done and the total figure.
void NBTransfersController::clearErroredFiles() {
    const ItemList snapshot = m_transfers;
    for (const auto& item : snapshot) {
        if (auto save = std::dynamic_pointer_cast<NBMessageSaveItem>(item)) {
            if (save->status() == kErrored) {
                std::erase(m_transfers, item);
                m_messageLoadOperations.erase(save->operation());
            }
        } else if (auto group = std::dynamic_pointer_cast<NBTransferGroup>(item)) {
            // A running group is skipped as a whole, failed files included, so its list does not
            // change here while it is at work.
            if (group->isRunning())
                continue;
            FileList copy = group->listFiles();
            for (const auto& file : group->listFiles())
                if (file && isFailed(*file)) {
                    file->setOperation(nullptr);
                    std::erase(copy, file);
                    forgetFile(file);
                }
            // A group whose list was already empty also reaches the else branch and is removed.
            if (!copy.empty()) {
                group->setListFiles(copy);
            } else {
                std::erase(m_transfers, item);
                removeTransferFromIndex(group);
            }
        } else if (auto file = std::dynamic_pointer_cast<NBTransferFile>(item)) {
            if (isFailed(*file)) {
                file->setOperation(nullptr);
                std::erase(m_transfers, item);
                forgetFile(file);
            }
        } else {
            platform::conditionFailed("unexpected file type in list");
        }
    }
}

// ---------------------------------------------------------------- quitting

bool NBTransfersController::confirmQuit() {
    // Returns true when nothing is unfinished and no post-processing is left. False means that the
    // answer comes later: quitSheetEnded() calls m_terminate if the user chooses to quit.
    if (unfinishedDownloadCount() == 0 && unfinishedUploadCount() == 0 && postprocCount() < 1)
        return true;
    if (!m_alerts) {
        platform::log("transfers: quitting with unfinished transfers; the stored queue is kept");
        // With no one to ask, the choice that keeps the stored queue is taken. The result is still
        // false, because quitSheetEnded() itself posts the termination.
        quitSheetEnded(AlertPresenter::DefaultReturn);
        return false;
    }
    AlertRequest request;
    request.messageText = QString::fromStdString(
        platform::localizedString("Are you sure you want to quit? Nimbrel is currently transferring files."));
    request.informativeText = QString::fromStdString(platform::localizedString("TransferQuitWarning"));
    request.defaultButton = QString::fromStdString(platform::localizedString("Save Queue & Quit"));
    request.alternateButton = QString::fromStdString(platform::localizedString("Don't Quit"));
    request.otherButton = QString::fromStdString(platform::localizedString("Quit"));
    // The sheet can outlive the controller. The weak pointer lets the callback find that out
    // before it touches this.
    std::weak_ptr<bool> alive = m_alive;
    m_alerts->beginSheet(m_application ? m_application->window() : nullptr, request,
                         [this, alive](int answer) {
                             if (alive.lock())
                                 quitSheetEnded(answer);
                         });
    return false;
}

// "Don't Quit" returns before anything is changed. Both other answers empty the lists in memory;
// only "Quit" also clears the stored downloads and uploads.
void NBTransfersController::quitSheetEnded(int returnCode) {
    if (returnCode == AlertPresenter::AlternateReturn)
        return;
    // Post-processing stops here; its groups stay stored and are processed
    // again at the next launch (with "Quit" the stored queue goes too).
    m_postprocessor->cancelAll();
    detachOperations();
    m_transfers.clear();
    m_activeTransfers.clear();
    if (returnCode == AlertPresenter::OtherReturn && m_database) {
        m_database->clearDownloads();
        m_database->clearUploads();
    }
    update();
    if (m_terminate) {
        std::weak_ptr<bool> alive = m_alive;
        // Termination is posted to the run loop, so this method and the sheet's callback return
        // first. Since time passes until then, the controller and m_terminate are checked again.
        m_loop.post([this, alive] {
            if (alive.lock() && m_terminate)
                m_terminate();
        });
    }
}

// ---------------------------------------------------------------- figures

uint64_t NBTransfersController::unfinishedDownloadCount() const {
    // Counts files, not rows: a group with four files, one of them finished, adds three. Null
    // entries add nothing. Errored downloads are left out, so they do not bring up the quit
    // question.
    uint64_t count = 0;
    auto counts = [](const NBTransferFile& file) {
        const int32_t status = operationStatus(file);
        return !file.isFinished() && status != kCancelled && status != kCancelling && status != kErrored;
    };
    for (const auto& item : m_transfers) {
        if (auto group = std::dynamic_pointer_cast<NBDownloadFileGroup>(item)) {
            for (const auto& file : group->listFiles())
                count += file && counts(*file);
        } else if (auto file = std::dynamic_pointer_cast<NBDownloadFile>(item)) {
            count += counts(*file);
        }
    }
    return count;
}

// Here the Errored status does not exclude a file, unlike in the download count, so an errored
// upload that is not finished still makes confirmQuit() ask.
uint64_t NBTransfersController::unfinishedUploadCount() const {
    uint64_t count = 0;
    auto counts = [](const NBTransferFile& file) {
        const int32_t status = operationStatus(file);
        return !file.isFinished() && status != kCancelled && status != kCancelling;
    };
    for (const auto& item : m_transfers) {
        if (auto group = std::dynamic_pointer_cast<NBUploadFileGroup>(item)) {
            for (const auto& file : group->files())
                count += file && counts(*file);
        } else if (auto file = std::dynamic_pointer_cast<NBUploadFile>(item)) {
            count += counts(*file);
        }
    }
    return count;
}

int NBTransfersController::postprocCount() const {
    return m_postprocessor ? m_postprocessor->postprocCount() : 0;
}

uint32_t NBTransfersController::downloadsRemaining() const {
    return m_downloadsRemaining;
}

uint32_t NBTransfersController::uploadsRemaining() const {
    return m_uploadsRemaining;
}

std::string NBTransfersController::progressText() const {
    return m_progressText;
}

float NBTransfersController::progress() const {
    return m_progress;
}

float NBTransfersController::transferRate() const {
    return m_transferRate;
}

// update() calls this on every pass, so the early return keeps observers from being notified when
// nothing changed.
void NBTransfersController::setRunning(bool running) {
    if (running == m_isRunning)
        return;
    willChangeValue(kIsRunningKey);
    m_isRunning = running;
    didChangeValue(kIsRunningKey);
}

// The keys are the ones announced through the change notifications. Counts are widened to int64_t
// and progress to double for platform::Value; a key not handled here goes to the base class.
platform::Value NBTransfersController::valueForKey(std::string_view key) const {
    if (key == kIsRunningKey)
        return platform::Value(m_isRunning);
    if (key == kPausedKey)
        return platform::Value(m_paused);
    if (key == kDownloadsRemainingKey)
        return platform::Value(static_cast<int64_t>(m_downloadsRemaining));
    if (key == kUploadsRemainingKey)
        return platform::Value(static_cast<int64_t>(m_uploadsRemaining));
    if (key == kFailedCountKey)
        return platform::Value(static_cast<int64_t>(m_failedCount));
    if (key == kProgressKey)
        return platform::Value(static_cast<double>(progress()));
    if (key == kProgressTextKey)
        return platform::Value(progressText());
    return NBTransfersServices::valueForKey(key);
}

// ---------------------------------------------------------------- the parts that come with the pane

void NBTransfersController::showItemInFileManager(const std::string& path) {
    showItemInFinder(path);
}
