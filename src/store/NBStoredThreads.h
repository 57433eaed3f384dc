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
//
// Beside the threads, the first message row of each Message-ID, for files
// whose every message row was noted here since the file held none: a
// reference then finds its parent's row without a look into the Message-ID
// index, and a Message-ID it does not know is in no message row.
#pragma once

#include "FirstRowByBytes.h"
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
    // Every row changed, or may have; rows may have gone.
    void clear() {
        m_threads.clear();
        dropMessageIDs();
    }
    // The row's thread, or kUnknown.
    uint32_t thread(int64_t row) const {
        return row > 0 && row < int64_t(m_threads.size()) ? m_threads[size_t(row)] : kUnknown;
    }

    // The file holds no message row: the Message-IDs noted from now on are
    // every one of the file's.
    void startMessageIDs();
    // A message row stored with `messageid`; its first row is kept.
    void noteMessageID(std::string_view messageid, int64_t row);
    // A message row went away or came other than noted: the Message-IDs no
    // longer answer for the file, until it is rebuilt.
    void dropMessageIDs();
    bool knowsEveryMessageID() const { return m_everyMessageID; }
    // The first message row with `messageid`, nullptr when no message row
    // has it; only while knowsEveryMessageID().
    const uint32_t* firstRowOfMessageID(std::string_view messageid) const {
        return m_messageRows.find(messageid);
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
    // About 90 MB at most (slots and kept bytes): beyond this many
    // Message-IDs the map is dropped and the index answers again.
    static constexpr size_t kMaxMessageIDs = size_t(1) << 20;

    std::vector<uint32_t> m_threads; // by row; kUnknown where not known
    util::FirstRowByBytes m_messageRows;
    bool m_everyMessageID = false;
};
