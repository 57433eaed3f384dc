// SPDX-License-Identifier: MIT
// The first message row of every Message-ID one header database holds, so
// that a reply naming a message of an earlier load finds the row without a
// look into the Message-ID index, whose pages lie all over a large file and
// mostly outside the page cache; and a Message-ID it does not hold is known
// to be nowhere among the messages.
//
// It answers only while it covers every message row: begun on a file
// without messages, or taken over from the connection of the previous load;
// the database drops it at any change it cannot follow (a row deleted, a
// message stored other than by the batches, a rollback, another connection's
// write). Between loads it is left in a process-wide registry with the state
// of its file, as the map of stored threads is. One thread uses a map at a
// time; the registry is locked.
#pragma once

#include "FirstRowByBytes.h"
#include "NBRootSubjectIndex.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class NBStoredMessageIDs {
public:
    // Past this many rows the map is given up: about 90 bytes per row.
    static constexpr size_t kMaxRows = size_t(1) << 22;

    // The first row stored under the Message-ID, or nullptr when no message
    // row has it; `hash` is util::FirstRowByBytes::hashOf(bytes).
    const uint32_t* find(std::string_view bytes, uint64_t hash) const { return m_rows.find(bytes, hash); }
    // A message row was stored with the Message-ID; rows come in the order
    // SQLite numbers them. False when the map is full and covers no more.
    bool add(std::string_view bytes, uint64_t hash, uint32_t row);
    // Asks the processor for the slot of `hash` ahead of a find or add.
    void prefetch(uint64_t hash) const { m_rows.prefetch(hash); }
    void reserveMore(size_t more);
    size_t size() const { return m_rows.size(); }

    using FileState = NBRootSubjectIndex::FileState;
    // The registry of maps left by finished connections, by file path.
    // take() hands out the one kept for path when its file is in `state`,
    // and forgets it either way.
    static std::unique_ptr<NBStoredMessageIDs> take(const std::string& path, const FileState& state);
    static void keep(const std::string& path, std::unique_ptr<NBStoredMessageIDs> ids,
                     const FileState& state);
    static void forget(const std::string& path);

private:
    util::FirstRowByBytes m_rows;
};
