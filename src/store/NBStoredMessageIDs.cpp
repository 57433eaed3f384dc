// SPDX-License-Identifier: MIT
#include "NBStoredMessageIDs.h"

#include "NBKeptPerFile.h"

#include <algorithm>

namespace {

// Each map holds a whole file's Message-IDs: fewer files than the other
// registries keep.
constexpr size_t kKeptMaps = 2;

using Registry = NBKeptPerFile<NBStoredMessageIDs, NBStoredMessageIDs::FileState, kKeptMaps>;

} // namespace

bool NBStoredMessageIDs::add(std::string_view bytes, uint64_t hash, uint32_t row) {
    // A Message-ID too long for the table would go unanswered.
    if (m_rows.size() >= kMaxRows || bytes.size() > UINT32_MAX)
        return false;
    // A Message-ID stored before keeps its first row.
    m_rows.insertFirst(bytes, hash, row);
    return true;
}

void NBStoredMessageIDs::reserveMore(size_t more) {
    m_rows.reserveMore(std::min(more, kMaxRows - std::min(kMaxRows, m_rows.size())));
}

std::unique_ptr<NBStoredMessageIDs> NBStoredMessageIDs::take(const std::string& path,
                                                             const FileState& state) {
    return Registry::take(path, state);
}

void NBStoredMessageIDs::keep(const std::string& path, std::unique_ptr<NBStoredMessageIDs> ids,
                              const FileState& state) {
    Registry::keep(path, std::move(ids), state);
}

void NBStoredMessageIDs::forget(const std::string& path) {
    Registry::forget(path);
}
