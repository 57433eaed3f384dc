// SPDX-License-Identifier: MIT
#include "NBOverviewLineQueue.h"

#include <cstring>
#include <utility>

// Packs lines end to end into a block that only the producer touches, then moves it under the
// mutex to the waiting list, from which the consumer takes it and later returns it for reuse. One
// condition variable serves the waits of both sides, so each change wakes all waiters. After
// close() the producer's lines are dropped, while blocks already waiting can still be popped.
void NBOverviewLineQueue::push(const char* line, int32_t length) {
    const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
    if (m_filling.m_bytes.capacity() == 0)
        m_filling.m_bytes.reserve(kBlockBytes + 1024);
    // An offset, since growing the buffer may move it: "ab" then "xyz" start at 0 and 3, seven
    // bytes with their zeros.
    const size_t offset = m_filling.m_bytes.size();
    m_filling.m_bytes.resize(offset + size + 1);
    std::memcpy(m_filling.m_bytes.data() + offset, line, size);
    m_filling.m_bytes[offset + size] = 0;
    m_filling.m_lines.push_back({offset, static_cast<int32_t>(size)});
    if (m_filling.m_bytes.size() >= kBlockBytes)
        flush();
}

void NBOverviewLineQueue::flush() {
    if (m_filling.m_lines.empty())
        return;
    std::unique_lock lock(m_mutex);
    publishLocked(lock);
}

void NBOverviewLineQueue::publishLocked(std::unique_lock<std::mutex>& lock) {
    m_changed.wait(lock, [this] { return m_waiting.size() < kMaxBlocks || m_closed; });
    if (m_closed) {
        m_filling.clear();
        return;
    }
    m_waiting.push_back(std::move(m_filling));
    ++m_published;
    m_filling = Block();
    if (!m_spare.empty()) {
        // A returned block was cleared but keeps its capacity, which saves allocating again.
        m_filling = std::move(m_spare.back());
        m_spare.pop_back();
    }
    m_changed.notify_all();
}

void NBOverviewLineQueue::waitUntilHandled() {
    std::unique_lock lock(m_mutex);
    if (!m_filling.m_lines.empty())
        publishLocked(lock);
    // Counts are compared because an empty waiting list would miss blocks popped but not yet
    // handed back.
    m_changed.wait(lock, [this] { return m_handled == m_published || m_closed; });
}

bool NBOverviewLineQueue::pop(Block& block) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_waiting.empty() || m_closed; });
    if (m_waiting.empty())
        return false;
    block = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_changed.notify_all();
    return true;
}

void NBOverviewLineQueue::handled(Block&& block) {
    // Done before locking, as the block still belongs to the caller alone.
    block.clear();
    std::lock_guard lock(m_mutex);
    ++m_handled;
    if (m_spare.size() < kMaxBlocks)
        m_spare.push_back(std::move(block));
    m_changed.notify_all();
}

void NBOverviewLineQueue::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}
