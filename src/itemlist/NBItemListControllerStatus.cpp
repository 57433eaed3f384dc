// SPDX-License-Identifier: MIT
// The engine's operations as the item list follows them (through the door's
// events on the main loop) and the status line under the list.
#include "NBItemListController.h"

#include "LocalizedStrings.h"
#include "NBItemListEntry.h"
#include "NBItemListText.h"
#include "Log.h"
#include "NBEngine.h"
#include "NBFormatter.h"
#include "NBFileDownloadOperation.h"
#include "NBMessageLoadOperation.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBNewsgroupListLoadOperation.h"
#include "NBStatusTextWithSpinner.h"
#include "RunLoop.h"
#include "Timer.h"

#include <algorithm>

namespace {

// The same newsgroup can be present as two objects, so equality is tried where the pointers
// differ. Without a shown list, or for a null group, nothing counts as shown.
bool isShown(const std::optional<NBItemListServices::NewsgroupList>& shown, const NBNewsgroup* group) {
    if (!shown || !group)
        return false;
    for (const auto& g : *shown)
        if (g.get() == group || g->isEqual(*group))
            return true;
    return false;
}

} // namespace

// Each event carries the operation's present status and the endings that occurred since the last
// batch, so one event can report both an end and a new run. The operation's class decides what is
// updated.
void NBItemListController::handleEngineEvents(const NBEngineEventBatch& batch) {
    for (const NBEngineEvent& event : batch) {
        if (const auto* moved = std::get_if<NBTransferItemEvent>(&event)) {
            transferItemChanged(moved->item);
            continue;
        }
        const auto* e = std::get_if<NBOperationEvent>(&event);
        if (!e || !e->operation)
            continue;
        const bool running = e->status == int32_t(NBOperationStatus::Running);
        const bool ended = !e->endings.empty();
        if (auto header = std::dynamic_pointer_cast<NBNewsgroupHeaderLoadOperation>(e->operation)) {
            // A short load can start and end between two batches: its one
            // event then only ends it, and its headers still need showing.
            if (ended)
                headerLoadFinished(header);
            // Tested after the ending: a load that ended and runs again is removed and then
            // entered anew, while the opposite order would lose the running one. The set lookup
            // keeps further events of the same run from starting it twice.
            if (running && !m_headerLoadOperations.count(header))
                headerLoadStarted(header);
        } else if (auto list = std::dynamic_pointer_cast<NBNewsgroupListLoadOperation>(e->operation)) {
            // Only the load being followed can end the loading state, so an older one that
            // finishes late does not clear a newer one.
            if (ended && m_listLoadOperation == list)
                newsgroupListLoadFinished(list);
            if (running && m_listLoadOperation != list)
                newsgroupListLoadStarted(list);
        } else if (auto load = std::dynamic_pointer_cast<NBMessageLoadOperation>(e->operation)) {
            // Events that report progress without a status change do not redraw the rows.
            if (running && (e->changed & NBOperationEvent::kStatus))
                refreshRowsForMessages(load->messages());
            // The last ending decides: messages are marked read after a finished load, while a
            // load that was cancelled or failed at the end leaves them as they are.
            if (ended && e->endings.back() == int32_t(NBOperationStatus::Finished)) {
                ObjectList messages(load->messages().begin(), load->messages().end());
                markMessages(messages, true);
            }
        } else if (auto download = std::dynamic_pointer_cast<NBFileDownloadOperation>(e->operation)) {
            // Picture downloads included: a grid's picture may be a row of its own too.
            if (running && (e->changed & NBOperationEvent::kStatus))
                refreshRowForDownloadFile(download->file());
            // A retry that runs again in the same batch still ended once.
            for (int32_t ending : e->endings)
                if (ending != int32_t(NBOperationStatus::Yielded))
                    downloadFinished(download->file(), ending);
        }
    }
}

void NBItemListController::headerLoadStarted(const std::shared_ptr<NBNewsgroupHeaderLoadOperation>& op) {
    m_headerLoadOperations.insert(op);
    updateLoadUpdateTimer();
}

void NBItemListController::headerLoadFinished(const std::shared_ptr<NBNewsgroupHeaderLoadOperation>& op) {
    // Removed before the update, which scans the set and would otherwise still count this load as
    // running.
    m_headerLoadOperations.erase(op);
    updateLoadUpdateTimer();
    // The items are fetched again only when the group is on display and the load brought
    // something; a load that found no new headers leaves the list alone.
    if (isShown(m_newsgroups, op->newsgroup().get()) && op->loadingCount() > 0)
        reloadItems();
}

void NBItemListController::newsgroupListLoadStarted(const std::shared_ptr<NBNewsgroupListLoadOperation>& op) {
    // Both members are set before the update, because it reads the flag and the status text asks
    // the operation for its count.
    m_listLoadOperation = op;
    m_isLoadingNewsgroupList = true;
    updateLoadUpdateTimer();
}

void NBItemListController::newsgroupListLoadFinished(const std::shared_ptr<NBNewsgroupListLoadOperation>&) {
    m_listLoadOperation.reset();
    m_isLoadingNewsgroupList = false;
    updateLoadUpdateTimer();
}

// Called after each start and end of a load. It works out the header flag anew from the set, so
// there is no counter to keep balanced, and loads for groups not on display do not show as
// activity.
void NBItemListController::updateLoadUpdateTimer() {
    m_isLoadingHeaders = false;
    for (const auto& op : m_headerLoadOperations)
        if (isShown(m_newsgroups, op->newsgroup().get()))
            m_isLoadingHeaders = true;
    if (!m_isLoadingHeaders && !m_isLoadingNewsgroupList) {
        announceStatus();
        if (!m_isFetchingItems)
            m_statusView->setIsSpinning(false);
        // Invalidated before the pointer is dropped, so the repeating timer stops ticking once
        // nothing is loading.
        if (m_headerLoadStatusUpdate)
            m_headerLoadStatusUpdate->invalidate();
        m_headerLoadStatusUpdate.reset();
        return;
    }
    announceStatus();
    m_statusView->setIsSpinning(true);
    // A timer already running is kept, so a second load starting meanwhile neither adds another
    // nor delays the next tick.
    if (!m_headerLoadStatusUpdate)
        m_headerLoadStatusUpdate = m_engine.runLoop().scheduledTimer(
            0.5, true, [this, alive = std::weak_ptr<bool>(m_alive)](platform::Timer&) {
                if (alive.lock())
                    updateHeaderLoadStatus();
            });
}

// Runs on each tick of the half-second timer and is where the two counts are refreshed for
// status(). Loads are added up: 200 of 1000 and 50 of 500 become 250 of 1500.
void NBItemListController::updateHeaderLoadStatus() {
    int32_t loaded = 0;
    int32_t toLoad = 0;
    for (const auto& op : m_headerLoadOperations)
        if (isShown(m_newsgroups, op->newsgroup().get())) {
            loaded += op->loadingCount();
            toLoad += int32_t(op->totalLoadCount());
        }
    m_headersLoaded = loaded;
    m_headersToLoad = toLoad;
    announceStatus();
}

void NBItemListController::announceStatus() {
    m_statusView->setStatusText(QString::fromStdString(status()));
    // The spinner turns as long as at least one of the three activities goes on, so the end of one
    // does not stop it for the others.
    m_statusView->setIsSpinning(m_isFetchingItems || m_isLoadingHeaders || m_isLoadingNewsgroupList);
}

// The first matching state wins: fetching items, then loading headers, then loading the newsgroup
// list, and only when all are idle the item count.
std::string NBItemListController::status() const {
    using platform::localizedString;
    using util::NBFormatter;
    if (m_isFetchingItems)
        return localizedString("Fetching...");
    if (m_isLoadingHeaders) {
        // Header loading passes through three texts: no headers yet says opening, 250 of 1500 says
        // loading, and equal counts say grouping.
        if (m_headersLoaded == 0)
            return localizedString("Opening...");
        if (m_headersLoaded != m_headersToLoad) {
            if (m_headersToLoad == 1)
                return fillPlaceholders(localizedString("Loading %@ of 1 post"),
                                        {NBFormatter::formattedNumber(m_headersLoaded)});
            return fillPlaceholders(localizedString("Loading %@ of %@ posts"),
                                    {NBFormatter::formattedNumber(m_headersLoaded),
                                     NBFormatter::formattedNumber(m_headersToLoad)});
        }
        return localizedString("Grouping...");
    }
    if (m_isLoadingNewsgroupList) {
        // The flag and the operation are separate members, so a missing operation counts as 0
        // found.
        const uint64_t found = m_listLoadOperation ? m_listLoadOperation->currentCount() : 0;
        if (found == 1)
            return localizedString("Found 1 newsgroup");
        return fillPlaceholders(localizedString("Found %@ newsgroups"),
                                {NBFormatter::formattedNumber(int64_t(found))});
    }
    if (!m_newsgroups || m_newsgroups->empty())
        return "";
    int64_t posts = 0;
    int64_t loaded = 0;
    for (const auto& g : *m_newsgroups) {
        // Summed in 64 bits, since the header counts of several large newsgroups together can
        // exceed a 32-bit integer.
        posts += g->headerCount();
        loaded += int64_t(g->loadedHeaderCount());
    }
    // The "Last opened" separator is no item.
    const size_t n = m_items.size() - m_separatorCount;
    // Built first because it becomes a placeholder value in the full line. With 21 list entries,
    // one of them a separator, it reads 20 items.
    const std::string itemText =
        n == 1 ? localizedString("1 item")
               : fillPlaceholders(localizedString("%@ items"), {NBFormatter::formattedNumber(int64_t(n))});
    if (posts == 1)
        return fillPlaceholders(localizedString("%@ (in %@ of 1 post)"),
                                {itemText, NBFormatter::formattedNumber(loaded)});
    // Placeholders are filled in order: items, loaded headers, all headers. For 20 items with 300
    // of 500 headers loaded the line reads 20 items (in 300 of 500 posts).
    return fillPlaceholders(
        localizedString("%@ (in %@ of %@ posts)"),
        {itemText, NBFormatter::formattedNumber(loaded), NBFormatter::formattedNumber(posts)});
}
