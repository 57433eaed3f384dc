// SPDX-License-Identifier: MIT
// The record of one file a PAR 2.0 set protects: name, where it is (or will be
// written), its identity, hashes, length and slices in file order. Owned by
// its PAR2File; used by one thread at a time.
#pragma once

#include "PAR2Block.h"

#include <optional>

struct PAR2RepairerInputFile {
    using Hash = PAR2Block::Hash;

    static std::shared_ptr<PAR2RepairerInputFile> file() { return std::make_shared<PAR2RepairerInputFile>(); }
    void addBlockWithMD5Hash(const Hash& md5, uint32_t crc);

    std::string name;
    std::string path;
    Hash fileid{};
    std::optional<Hash> fileHash;
    std::optional<Hash> file16KHash;
    uint64_t fileLength = 0;
    PAR2BlockList blocks;
    bool nameFromUnicode = false;
};
