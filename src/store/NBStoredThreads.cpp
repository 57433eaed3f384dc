// SPDX-License-Identifier: MIT
#include "NBStoredThreads.h"

#include "NBKeptPerFile.h"

#include <algorithm>

namespace {

// As many files as the registry of root subjects keeps.
constexpr size_t kKeptMaps = 4;

using Registry = NBKeptPerFile<NBStoredThreads, NBStoredThreads::FileState, kKeptMaps>;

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
    return Registry::take(path, state);
}

void NBStoredThreads::keep(const std::string& path, std::unique_ptr<NBStoredThreads> kept,
                           const FileState& state) {
    Registry::keep(path, std::move(kept), state);
}

void NBStoredThreads::forget(const std::string& path) {
    Registry::forget(path);
}
