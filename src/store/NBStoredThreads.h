// SPDX-License-Identifier: MIT
// The thread each message row of one header database holds, as far as it
// is known, so that a reply naming a message of an earlier load finds its
// parent's thread without reading the parent's row: the Message-ID index
// alone gives the row.
//
// An entry is known only while it equals the row's stored thread: the
// database forgets a row at every change SQLite reports for it, and the
// code that wrote a thread notes it afterwards. Between loads the map is
// left in a process-wide registry with the state of its file, as the index
// of root subjects is; a later connection takes it back only when the file
// is still in that state. One thread uses a map at a time; the registry is
// locked.
#pragma once

#include "NBRootSubjectIndex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class NBStoredThreads {
public:
    static constexpr uint32_t kUnknown = UINT32_MAX;
    // Rows above this are never known: four bytes per row up to it.
    static constexpr int64_t kMaxRow = int64_t(1) << 25;

    // The row holds `thread` now.
    void note(int64_t row, uint32_t thread);
    // The row changed in a way not noted.
    void forget(int64_t row);
    // Every row changed, or may have.
    void clear() { m_threads.clear(); }
    // The row's thread, or kUnknown.
    uint32_t thread(int64_t row) const {
        return row > 0 && row < int64_t(m_threads.size()) ? m_threads[size_t(row)] : kUnknown;
    }

    using FileState = NBRootSubjectIndex::FileState;
    // The registry of maps left by finished connections, by file path.
    // take() hands out the one kept for path when its file is in `state`,
    // and forgets it either way.
    static std::unique_ptr<NBStoredThreads> take(const std::string& path, const FileState& state);
    static void keep(const std::string& path, std::unique_ptr<NBStoredThreads> threads,
                     const FileState& state);
    static void forget(const std::string& path);

private:
    std::vector<uint32_t> m_threads; // by row; kUnknown where not known
};
