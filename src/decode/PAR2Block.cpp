// SPDX-License-Identifier: MIT
#include "PAR2Block.h"

#include "PAR2RepairerInputFile.h"

#include "Log.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

// Fills a block buffer with positioned reads, repeating after short or interrupted ones, and ties
// new blocks to their input file.
bool PAR2Block::loadData(size_t size, uint8_t* buffer, int fd) const {
    size_t got = 0;
    const size_t want = std::min<size_t>(length, size);
    while (got < want) {
        const ssize_t n = pread(fd, buffer + got, want - got, static_cast<off_t>(sourceFileOffset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            platform::logf("Couldn't read file data: %s", std::strerror(errno));
            return false;
        }
        if (n == 0) {
            platform::logf("unexpected EOF");
            break;
        }
        got += static_cast<size_t>(n);
    }
    // A 1000-byte block read with size 4096 gets 3096 zeros.
    std::memset(buffer + got, 0, size - got);
    return true;
}

// The block keeps a bare pointer to this object, which must stay at its address while the block
// uses it.
void PAR2RepairerInputFile::addBlockWithMD5Hash(const Hash& md5, uint32_t crc) {
    auto block = PAR2Block::block();
    block->md5Hash = md5;
    block->crc = crc;
    block->sourceFile = this;
    blocks.push_back(std::move(block));
}
