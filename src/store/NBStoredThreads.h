// SPDX-License-Identifier: MIT
// The thread each message row of one header database holds, as far as it
// is known, so that a reply naming a message of an earlier load finds its
// parent's thread without reading the parent's row: the Message-ID index
// alone gives the row. Beside the thread, the values the thread counts take
// from a row (read, post date, size) when the code that wrote the row knew
// them, so that moving it into another thread needs no look at it.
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
    // Rows above this are never known: twelve bytes per row up to it.
    static constexpr int64_t kMaxRow = int64_t(1) << 25;

    // A row's read flag, post date and size as stored: held only when the
    // date is a whole number of seconds and the size fits in 31 bits, as
    // nearly all are; others are read from the row.
    struct Values {
        bool read = false;
        uint32_t postdate = 0;
        uint32_t size = 0;
        // The values of a row stored with these; false when they do not fit.
        static bool from(bool read, double postdate, int64_t size, Values& out);
    };

    // The row holds `thread` now; its other values are not known.
    void note(int64_t row, uint32_t thread);
    // The row holds `thread` and `values` now.
    void note(int64_t row, uint32_t thread, const Values& values);
    // The row moved into `thread` and nothing else of it changed: its values
    // stay known if they were.
    void noteMoved(int64_t row, uint32_t thread);
    // The row changed in a way not noted.
    void forget(int64_t row);
    // Every row changed, or may have.
    void clear() { m_rows.clear(); }
    // The row's thread, or kUnknown.
    uint32_t thread(int64_t row) const {
        return row > 0 && row < int64_t(m_rows.size()) ? m_rows[size_t(row)].thread : kUnknown;
    }
    // The row's thread and values when both are known.
    bool known(int64_t row, uint32_t& thread, Values& values) const;

    using FileState = NBRootSubjectIndex::FileState;
    // The registry of maps left by finished connections, by file path.
    // take() hands out the one kept for path when its file is in `state`,
    // and forgets it either way.
    static std::unique_ptr<NBStoredThreads> take(const std::string& path, const FileState& state);
    static void keep(const std::string& path, std::unique_ptr<NBStoredThreads> threads,
                     const FileState& state);
    static void forget(const std::string& path);

private:
    static constexpr uint32_t kNoValues = UINT32_MAX;
    static constexpr uint32_t kReadBit = uint32_t(1) << 31;
    struct Row {
        uint32_t thread = kUnknown;
        uint32_t postdate = 0;
        uint32_t sizeAndRead = kNoValues; // the size, kReadBit when read
    };
    Row* rowToWrite(int64_t row);
    std::vector<Row> m_rows; // by row
};
