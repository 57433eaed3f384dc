// SPDX-License-Identifier: MIT
#include "NBItemListReleaser.h"

#include "RunLoop.h"
#include "Timer.h"

#include <algorithm>
#include <chrono>

namespace {

// Drops up to `count` elements from the end of the last vector of `pending`,
// and that vector itself once it is empty; answers how many went.
template <typename T> size_t dropFromBack(std::vector<std::vector<T>>& pending, size_t count) {
    // back() on an empty vector is undefined, so this has to come first.
    if (pending.empty())
        return 0;
    std::vector<T>& last = pending.back();
    // One call stays within one vector: asked for 512 with 100 left, it drops 100 and answers 100.
    const size_t n = std::min(count, last.size());
    last.erase(last.end() - static_cast<std::ptrdiff_t>(n), last.end());
    // Together with release() turning empty vectors away, this keeps empty ones out of the queue,
    // so an empty outer vector means nothing is held.
    if (last.empty())
        pending.pop_back();
    return n;
}

} // namespace

NBItemListReleaser::NBItemListReleaser(platform::RunLoop& loop, std::function<bool()> mayRelease,
                                       std::function<void()> drained)
    : m_loop(loop), m_mayRelease(std::move(mayRelease)), m_drained(std::move(drained)) {}

NBItemListReleaser::~NBItemListReleaser() {
    // Blocks already posted hold a weak reference to this flag. Once it is gone they return
    // without touching the destroyed object.
    m_alive.reset();
    if (m_retry)
        m_retry->invalidate();
    m_objects.clear();
    m_items.clear();
}

void NBItemListReleaser::release(ZCListItems items) {
    if (items.empty())
        return;
    m_items.push_back(std::move(items));
    schedule();
}

void NBItemListReleaser::release(std::vector<std::shared_ptr<void>> objects) {
    if (objects.empty())
        return;
    m_objects.push_back(std::move(objects));
    schedule();
}

size_t NBItemListReleaser::pendingCount() const {
    size_t n = 0;
    for (const auto& v : m_items)
        n += v.size();
    for (const auto& v : m_objects)
        n += v.size();
    return n;
}

bool NBItemListReleaser::releaseStep() {
    // Objects go first; entries wait until no objects are left, and only entries count towards the
    // drain.
    if (!m_objects.empty())
        dropFromBack(m_objects, kObjectsPerStep);
    else if (!m_items.empty())
        m_releasedEntries += dropFromBack(m_items, kItemsPerStep);
    else
        return false;
    // The count carries over between drains: 30000 entries and later 25000 more make 55000, and
    // the second drain is told. It is zeroed before the callback, so entries handed over from
    // there start a new count.
    if (m_items.empty() && m_objects.empty() && m_releasedEntries >= kDrainedEntries) {
        m_releasedEntries = 0;
        if (m_drained)
            m_drained();
    }
    return true;
}

bool NBItemListReleaser::releaseSlice() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(kSliceSeconds));
    if (!releaseStep())
        return false;
    // The clock is read between steps, so a slice can overrun by the length of one step.
    while (Clock::now() < end && releaseStep()) {
    }
    return true;
}

void NBItemListReleaser::schedule() {
    // One posted block at a time is enough, since step() schedules the next itself.
    if (m_scheduled || (m_items.empty() && m_objects.empty()))
        return;
    m_scheduled = true;
    m_loop.post([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.lock())
            step();
    });
}

void NBItemListReleaser::step() {
    m_scheduled = false;
    // A release during the wait still posts a step; it ends here and leaves the work to the timer.
    if (m_retry && m_retry->isValid())
        return;
    if (m_mayRelease && !m_mayRelease()) {
        m_retry = m_loop.performAfterDelay(kRetryDelay, [this, alive = std::weak_ptr<bool>(m_alive)] {
            if (!alive.lock())
                return;
            // Cleared before scheduling, so that the next step does not take this timer for a
            // pending one.
            m_retry.reset();
            schedule();
        });
        return;
    }
    releaseSlice();
    // Posting again instead of looping lets other work on the run loop have its turn between
    // slices.
    schedule();
}
