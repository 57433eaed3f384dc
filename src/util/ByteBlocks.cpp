// SPDX-License-Identifier: MIT
#include "ByteBlocks.h"

#include <algorithm>
#include <cstring>

namespace util {

// Copies strings one after another into the last block, opening a new block when the rest is too
// short; older blocks are never moved, so earlier views hold.
std::string_view ByteBlocks::keep(std::string_view bytes) {
    if (bytes.size() > m_free || !m_next) {
        // An oversized string gets a block of exactly its own length.
        const size_t size = std::max(m_blockSize, bytes.size());
        // Left unwritten until strings are copied in.
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
        m_next = m_blocks.back().get();
        m_free = size;
    }
    char* kept = m_next;
    if (!bytes.empty())
        std::memcpy(kept, bytes.data(), bytes.size());
    m_next += bytes.size();
    m_free -= bytes.size();
    return {kept, bytes.size()};
}

void ByteBlocks::clear() {
    m_blocks.clear();
    m_next = nullptr;
    m_free = 0;
}

} // namespace util
