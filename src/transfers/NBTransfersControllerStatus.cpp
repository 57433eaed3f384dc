// SPDX-License-Identifier: MIT
// The transfers controller's summary: the 0.2-second display update, the
// status line (status, progress, progress text, remaining counts, rate) and
// the badge counts.
#include "NBTransfersController.h"

#include "Formatting.h"
#include "NBLauncherBadge.h"
#include "NBMessageSaveItem.h"
#include "NBNetworkOperation.h"
#include "NBTransferGroup.h"
#include "NBUploadFile.h"
#include "NBUploadFileGroup.h"
#include "RunLoop.h"
#include "Timer.h"
#include "TransferRowTexts.h"
#include "TransferTexts.h"

#include <set>

namespace {

// Recomputes the summary of the queue and keeps it current while there is work. update() is the
// entry point: it refreshes the rows, lets updateStatus() add up bytes, counts and rates over
// m_transfers, passes the running and waiting counts to the badge, and then starts or stops the
// 0.2-second timer that calls it again. Once idle, the timer is gone, so a later change to the
// queue needs its own call to update(). The last badge counts are remembered so that unchanged
// ones are not sent again.
constexpr int32_t kCancelling = 6;
constexpr int32_t kCancelled = 7;
constexpr int32_t kErrored = 10;
constexpr int32_t kFinished = 11;

// Whatever is not an upload file or upload group counts as a download, so a new upload type has to
// be added here.
bool isDownload(const NBTransferObject& item) {
    return dynamic_cast<const NBUploadFile*>(&item) == nullptr &&
           dynamic_cast<const NBUploadFileGroup*>(&item) == nullptr;
}

double operationRate(const NBTransferFile& file) {
    auto op = file.operation();
    if (!op)
        return 0;
    return isDownload(file) ? op->downloadRate() : op->uploadRate();
}

// Zero gives an empty text, which updateStatus() relies on when it decides whether the failure
// count stands alone or follows a comma.
std::string countText(uint64_t n, const char* many, const char* one) {
    if (n >= 2)
        return transfers::message(many, static_cast<long long>(n));
    if (n == 1)
        return platform::localizedString(one);
    return {};
}

} // namespace

// Safe to repeat: a second call leaves the running timer in place. The weak pointer keeps a late
// tick from reaching a destroyed controller.
void NBTransfersController::startUpdating() {
    if (m_updateTimer)
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_updateTimer = m_loop.scheduledTimer(0.2, true, [this, alive](platform::Timer&) {
        if (alive.lock())
            update();
    });
}

// This can run inside the timer's own callback, by way of update().
void NBTransfersController::stopUpdating() {
    setRunning(false);
    if (m_updateTimer) {
        m_updateTimer->invalidate();
        m_updateTimer.reset();
    }
    // The batch has ended, so its items no longer add to overall progress. Otherwise their bytes
    // would be mixed into the next batch.
    for (const auto& item : m_transfers)
        item->setIncludeInProgress(false);
}

void NBTransfersController::update() {
    reloadItemsIfChanged();
    updateVisibleRows();
    updateStatus();
    updateDockIcon();
    // Decided last, so updateStatus() still sees the includeInProgress flags of the closing batch
    // before stopUpdating() resets them. Post-processing and running par sets keep the timer going
    // even with no active transfer.
    const bool busy = !m_activeTransfers.empty() || !m_messageLoadOperations.empty() || postprocCount() > 0 ||
                      (m_postprocessor && m_postprocessor->isBusy()) || !m_runningParSets.empty();
    if (busy) {
        setRunning(true);
        startUpdating();
    } else {
        stopUpdating();
    }
}

void NBTransfersController::updateStatus() {
    // Every item of the queue list once. (A group whose file is listed on its
    // own is itself in the list, so it is visited once as well.)
    const ItemList& visit = m_transfers;
    // Cleared bytes go into both sums, so finished files that have left the list still count as
    // complete: 20 MB cleared and 10 MB untouched gives 20 of 30 MB.
    double done = static_cast<double>(m_clearedBytes);
    double total = static_cast<double>(m_clearedBytes);
    uint64_t downloads = 0;
    uint64_t uploads = 0;
    uint64_t failed = 0;
    double rate = 0;
    for (const auto& item : visit) {
        if (auto group = std::dynamic_pointer_cast<NBTransferGroup>(item)) {
            // The same carry-over within a group, for files cleared out of it while others remain.
            double groupDone = static_cast<double>(group->clearedBytes());
            double groupTotal = groupDone;
            const bool download = isDownload(*group);
            for (const auto& file : group->listFiles()) {
                if (!file)
                    continue;
                if (!file->isFinished() && !file->error())
                    (download ? downloads : uploads) += 1;
                else if (!file->isFinished() && !file->isCancelled())
                    failed += 1;
                const double fileTotal = static_cast<double>(file->bytesTotal());
                const double fileDone = static_cast<double>(file->bytesTransferred());
                // A total of zero would mean dividing by zero, so the file keeps its previous
                // progress.
                if (fileTotal > 0)
                    file->setProgress(static_cast<float>(fileDone / fileTotal));
                rate += operationRate(*file);
                groupTotal += fileTotal;
                groupDone += fileDone;
            }
            // The flag governs the overall sums alone. The group's own progress and the file
            // counts are updated either way.
            if (group->includeInProgress()) {
                total += groupTotal;
                done += groupDone;
            }
            if (groupTotal > 0)
                group->setProgress(static_cast<float>(groupDone / groupTotal));
        } else if (auto save = std::dynamic_pointer_cast<NBMessageSaveItem>(item)) {
            const auto& op = save->operation();
            if (!op)
                continue;
            done += static_cast<double>(op->bytesLoaded());
            total += static_cast<double>(op->bytesTotal());
            const int32_t st = op->status();
            // An unfinished message save is counted among the downloads.
            if (st != kCancelled && st != kCancelling && st != kErrored && st != kFinished)
                downloads += 1;
            failed += st == kErrored;
        } else if (auto file = std::dynamic_pointer_cast<NBTransferFile>(item)) {
            const auto op = file->operation();
            if ((!op || op->status() != kCancelled) && !file->isFinished() && !file->error())
                (isDownload(*file) ? downloads : uploads) += 1;
            else if ((!op || op->status() != kCancelled) && !file->isFinished() && !file->isCancelled())
                failed += 1;
            const double fileTotal = static_cast<double>(file->bytesTotal());
            const double fileDone = static_cast<double>(file->bytesTransferred());
            if (fileTotal > 0)
                file->setProgress(static_cast<float>(fileDone / fileTotal));
            if (file->includeInProgress()) {
                done += fileDone;
                total += fileTotal;
            }
            rate += operationRate(*file);
        }
    }
    // The quotient is cut to float before the comparison because m_progress is a float; compared
    // as double, it would differ through rounding alone and notify observers again and again. With
    // a total of zero the last value stays.
    if (total > 0 && static_cast<float>(done / total) != m_progress)
        setValueNotifying(kProgressKey, m_progress, static_cast<float>(done / total));
    if (downloads != m_downloadsRemaining)
        setValueNotifying(kDownloadsRemainingKey, m_downloadsRemaining, static_cast<uint32_t>(downloads));
    if (uploads != m_uploadsRemaining)
        setValueNotifying(kUploadsRemainingKey, m_uploadsRemaining, static_cast<uint32_t>(uploads));
    if (failed != m_failedCount)
        setValueNotifying(kFailedCountKey, m_failedCount, static_cast<uint32_t>(failed));
    m_transferRate = static_cast<float>(rate);
    const uint64_t n = downloads + uploads;
    std::string status;
    std::string progressText;
    if (m_transferRate > 0) {
        // With 30,000,000 bytes in all, 10,000,000 done and a rate of 2,000,000, left is 10
        // seconds. A negative result is replaced by 0, since converting it to an unsigned integer
        // would be undefined.
        const double left = (total - done) / m_transferRate;
        const std::string time = util::approximateTimeForSeconds(left > 0 ? static_cast<uint64_t>(left) : 0);
        if (n >= 2) {
            status = transfers::fill("%i files, %@ remaining", {time});
            // The time is filled in first, then the count replaces the first %i. A text without %i
            // is left as it is.
            if (auto at = status.find("%i"); at != std::string::npos)
                status.replace(at, 2, std::to_string(n));
        } else if (n == 1) {
            status = transfers::fill("1 file, %@ remaining", {time});
        }
        progressText = transfers::fill("%@ of %@ - %@ remaining",
                                       {transfers::sizeText(done), transfers::sizeText(total), time});
    } else if (m_paused) {
        status = countText(n, "%i files remaining, paused", "1 file remaining, paused");
        progressText =
            transfers::fill("%@ of %@ - paused", {transfers::sizeText(done), transfers::sizeText(total)});
    } else if (total - done < 1) {
        progressText = transfers::sizesText(done, total);
    } else {
        status = countText(n, "%i files remaining", "1 file remaining");
        progressText = transfers::sizesText(done, total);
    }
    // Files that failed are no finished files: the line says so apart.
    if (failed > 0)
        status = status.empty()
                     ? countText(failed, "%i files failed", "1 file failed")
                     : status + ", " + transfers::message("%i failed", static_cast<long long>(failed));
    m_status = status;
    setValueNotifying(kProgressTextKey, m_progressText, progressText);
    if (m_pane)
        paneStatusChanged();
}

// With no active transfer the counts stay at zero, even if files are waiting in the list. Groups
// are counted by their unfinished files, not as one item.
void NBTransfersController::updateDockIcon() {
    int running = 0;
    int waiting = 0;
    if (!m_activeTransfers.empty()) {
        for (const auto& item : m_transfers) {
            if (auto save = std::dynamic_pointer_cast<NBMessageSaveItem>(item)) {
                const int32_t st = save->status();
                waiting += st == 1;
                running += st == 3;
            } else if (auto group = std::dynamic_pointer_cast<NBTransferGroup>(item)) {
                for (const auto& file : group->listFiles()) {
                    if (!file || file->isFinished())
                        continue;
                    (file->isRunning() ? running : waiting) += 1;
                }
            } else if (!item->isFinished()) {
                (item->isRunning() ? running : waiting) += 1;
            }
        }
    }
    // Post-processing alone is shown as one running item, which also keeps the badge from
    // reporting completion too early.
    if (running == 0 && waiting == 0 && postprocCount() > 0)
        running = 1;
    updateDockIconWithActive(running, waiting);
}

// Stores zeros as the last counts, so a following update with nothing to do is taken as unchanged
// and does not bring the completion mark back.
void NBTransfersController::resetDockIcon() {
    m_dockActive = 0;
    m_dockQueued = 0;
    if (m_badgeSink)
        m_badgeSink(0, 0, false);
}

void NBTransfersController::updateDockIconWithActive(int active, int queued) {
    if (active == m_dockActive && queued == m_dockQueued)
        return;
    m_dockActive = active;
    m_dockQueued = queued;
    bool complete = false;
    if (active == 0 && queued == 0) {
        // Without a callback the application is taken to be active, so completion is not
        // signalled.
        const bool isActiveApp = m_isActiveApplication ? m_isActiveApplication() : true;
        if (!isActiveApp && !m_transfers.empty()) {
            complete = true;
            // No real count is -1, so the next call with 0 and 0 gets past the check at the top.
            // Completion is thus tested again on later updates; once the application is active,
            // the badge is sent without the mark and 0 stays stored.
            m_dockActive = -1;
        }
    }
    if (m_badgeSink)
        m_badgeSink(active, queued, complete);
}
