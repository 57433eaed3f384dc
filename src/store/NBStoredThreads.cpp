// SPDX-License-Identifier: MIT
#include "NBStoredThreads.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {

// As many files as the registry of root subjects keeps.
constexpr size_t kKeptMaps = 4;

struct Kept {
    NBStoredThreads::FileState state;
    std::unique_ptr<NBStoredThreads> threads;
    uint64_t age = 0;
};

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, Kept>& registry() {
    static std::map<std::string, Kept> kept;
    return kept;
}

} // namespace

void NBStoredThreads::note(int64_t row, uint32_t thread) {
    if (row <= 0 || row > kMaxRow)
        return;
    if (row >= int64_t(m_threads.size())) {
        // Rows are mostly numbered one after another: grown by half again,
        // not to each new row.
        const size_t wanted = std::max(size_t(row) + 1, m_threads.size() + m_threads.size() / 2);
        m_threads.resize(std::min(wanted, size_t(kMaxRow) + 1), kUnknown);
    }
    m_threads[size_t(row)] = thread;
}

void NBStoredThreads::forget(int64_t row) {
    if (row > 0 && row < int64_t(m_threads.size()))
        m_threads[size_t(row)] = kUnknown;
}

std::unique_ptr<NBStoredThreads> NBStoredThreads::take(const std::string& path, const FileState& state) {
    std::lock_guard<std::mutex> guard(registryLock());
    auto& kept = registry();
    auto it = kept.find(path);
    if (it == kept.end())
        return nullptr;
    std::unique_ptr<NBStoredThreads> threads;
    if (it->second.state == state)
        threads = std::move(it->second.threads);
    kept.erase(it);
    return threads;
}

void NBStoredThreads::keep(const std::string& path, std::unique_ptr<NBStoredThreads> threads,
                           const FileState& state) {
    if (!threads)
        return;
    static uint64_t clock = 0;
    std::lock_guard<std::mutex> guard(registryLock());
    auto& kept = registry();
    kept[path] = Kept{state, std::move(threads), ++clock};
    while (kept.size() > kKeptMaps) {
        auto oldest = std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
            return a.second.age < b.second.age;
        });
        kept.erase(oldest);
    }
}

void NBStoredThreads::forget(const std::string& path) {
    std::lock_guard<std::mutex> guard(registryLock());
    registry().erase(path);
}
