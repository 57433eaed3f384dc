// SPDX-License-Identifier: MIT
// The root messages (parent 0) of one header database by subject, so that a
// load's "re:" replies find their latest earlier root without reading every
// row of the file at the end of each load.
//
// Entries hold a 64-bit hash of the stored subject bytes, the row and its
// post date; callers confirm a candidate's subject against its row, so a
// hash collision costs a lookup and never a wrong answer.
//
// Between loads, an index is left in a process-wide registry together with
// the state of its file; a later connection takes it back only when the
// file is still in that state. One thread uses an index at a time; the
// registry is locked.
#pragma once

#include "NBRowMap.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class NBRootSubjectIndex {
public:
    // What identifies a file and its last commit: the device and inode, the
    // 16 header bytes SQLite itself checks (change counter, page count,
    // free-list head and length) and the highest message row.
    struct FileState {
        uint64_t device = 0;
        uint64_t inode = 0;
        std::array<unsigned char, 16> header{};
        int64_t lastMessageRowid = 0;
        bool operator==(const FileState&) const = default;
    };

    static uint64_t subjectHash(std::string_view subject);

    // A root stored since the last prepare().
    void add(std::string_view subject, uint32_t rowid, double postdate);
    // The row is no longer a root; it still answers until the next prepare(),
    // so that a threading pass sees the roots as they were at its start.
    void remove(uint32_t rowid);
    // Applies the adds and removals: the index then answers for them.
    void prepare();
    // Sorts the roots added so far among themselves, without answering for
    // them yet: prepare() then sorts only those added after.
    void sortAdded();
    // The highest row among the roots of that subject hash posted strictly
    // before `before` that `accept` takes (it checks the row's subject), or 0.
    uint32_t latestBefore(uint64_t hash, long double before,
                          const std::function<bool(uint32_t)>& accept) const;
    size_t size() const { return m_roots.size() + m_added.size(); }

    // The registry of indexes left by finished connections, by file path.
    // take() hands out the one kept for path when its file is in `state`,
    // and forgets it either way.
    static std::unique_ptr<NBRootSubjectIndex> take(const std::string& path, const FileState& state);
    static void keep(const std::string& path, std::unique_ptr<NBRootSubjectIndex> index,
                     const FileState& state);
    static void forget(const std::string& path);

private:
    struct Root {
        uint64_t hash = 0;
        uint32_t rowid = 0;
        double postdate = 0;
    };
    // By hash, then row; an object so that the sorts inline it.
    struct RootOrder {
        bool operator()(const Root& a, const Root& b) const {
            return a.hash != b.hash ? a.hash < b.hash : a.rowid < b.rowid;
        }
    };
    std::vector<Root> m_roots;  // sorted by hash, then row
    std::vector<Root> m_added;  // in the order stored, but for the first m_addedSorted
    size_t m_addedSorted = 0;   // sorted by hash, then row
    std::vector<Root> m_merged; // room for sortAdded() to merge into
    NBRowMap<bool> m_removed;   // rows, as a set
    // No row in m_roots is above this one (roots removed since may have been).
    uint32_t m_highestPrepared = 0;
};
