// SPDX-License-Identifier: MIT
#include "NBStoredThreads.h"

#include "NBKeptPerFile.h"

#include <algorithm>
#include <cmath>

namespace {

// As many files as the registry of root subjects keeps.
constexpr size_t kKeptMaps = 4;

using Registry = NBKeptPerFile<NBStoredThreads, NBStoredThreads::FileState, kKeptMaps>;

} // namespace

// The largest size taken is 2147483646: 2147483647 with kReadBit added would be 0xFFFFFFFF, which
// is kNoValues. `out` is written only on success.
bool NBStoredThreads::Values::from(bool read, double postdate, int64_t size, Values& out) {
    // A NaN fails both comparisons.
    if (!(postdate >= 0 && postdate <= double(UINT32_MAX)) || std::floor(postdate) != postdate || size < 0 ||
        size >= int64_t(kReadBit - 1))
        return false;
    out.read = read;
    out.postdate = uint32_t(postdate);
    out.size = uint32_t(size);
    return true;
}

// Gives null for rows outside 1..kMaxRow, which the note functions then ignore. The pointer holds
// only until m_rows next grows.
NBStoredThreads::Row* NBStoredThreads::rowToWrite(int64_t row) {
    if (row <= 0 || row > kMaxRow)
        return nullptr;
    if (row >= int64_t(m_rows.size())) {
        // Rows are mostly numbered one after another: grown by half again,
        // not to each new row.
        const size_t wanted = std::max(size_t(row) + 1, m_rows.size() + m_rows.size() / 2);
        // With 1000 entries, row 1000 asks for max(1001, 1500) = 1500. The cap leaves kMaxRow
        // itself a valid index and nothing above it.
        m_rows.resize(std::min(wanted, size_t(kMaxRow) + 1));
    }
    return &m_rows[size_t(row)];
}

void NBStoredThreads::note(int64_t row, uint32_t thread) {
    if (Row* r = rowToWrite(row))
        *r = Row{thread, 0, kNoValues};
}

void NBStoredThreads::note(int64_t row, uint32_t thread, const Values& values) {
    // Size and read flag share one word: a read row of 1000 bytes is stored as 0x800003E8, and
    // known() masks the top bit off again.
    if (Row* r = rowToWrite(row))
        *r = Row{thread, values.postdate, values.size | (values.read ? kReadBit : 0)};
}

void NBStoredThreads::noteMoved(int64_t row, uint32_t thread) {
    if (Row* r = rowToWrite(row)) {
        // Setting the thread makes the entry readable to known(), so an entry without a thread
        // first has its values marked absent.
        if (r->thread == kUnknown)
            r->sizeAndRead = kNoValues;
        r->thread = thread;
    }
}

void NBStoredThreads::forget(int64_t row) {
    if (row > 0 && row < int64_t(m_rows.size()))
        m_rows[size_t(row)] = Row{};
}

bool NBStoredThreads::known(int64_t row, uint32_t& thread, Values& values) const {
    // On false, `thread` and `values` are left as the caller had them.
    if (row <= 0 || row >= int64_t(m_rows.size()))
        return false;
    const Row& r = m_rows[size_t(row)];
    if (r.thread == kUnknown || r.sizeAndRead == kNoValues)
        return false;
    thread = r.thread;
    values.read = (r.sizeAndRead & kReadBit) != 0;
    values.postdate = r.postdate;
    values.size = r.sizeAndRead & ~kReadBit;
    return true;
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
