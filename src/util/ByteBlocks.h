// SPDX-License-Identifier: MIT
// Byte strings copied into large blocks, for maps keyed by views of them: a
// few allocations instead of one per string, all freed together. One thread
// at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace util {

class ByteBlocks {
public:
    explicit ByteBlocks(size_t blockSize = 64 * 1024) : m_blockSize(blockSize) {}

    // A copy of `bytes` that stays where it is until clear() or destruction,
    // also when the ByteBlocks is moved.
    std::string_view keep(std::string_view bytes);
    void clear();

private:
    size_t m_blockSize;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_next = nullptr; // the first free byte of the last block
    size_t m_free = 0;      // bytes left after it
};

} // namespace util
