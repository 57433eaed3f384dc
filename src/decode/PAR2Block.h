// SPDX-License-Identifier: MIT
// One block of a PAR 2.0 set: a slice of a protected file (with its checksums,
// where it belongs and where its bytes were found) or a recovery slice (with
// the .par2 file and offset that hold its data). A plain record owned by its
// PAR2File through std::shared_ptr; used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct PAR2RepairerInputFile;

struct PAR2Block {
    using Hash = std::array<uint8_t, 16>;

    static std::shared_ptr<PAR2Block> block() { return std::make_shared<PAR2Block>(); }

    // Reads the block's bytes from its source file (open as fd) into buffer,
    // padding with zeros up to size. False on a read error.
    bool loadData(size_t size, uint8_t* buffer, int fd) const;

    PAR2RepairerInputFile* sourceFile = nullptr; // not owned; none for recovery blocks
    std::string sourceFilePath;                  // empty while missing
    uint64_t sourceFileOffset = 0;
    uint64_t targetFileOffset = 0;
    uint32_t length = 0;
    // Computed bytes of a missing block once repaired (one slice size long);
    // the repaired blocks of one run share one buffer.
    std::shared_ptr<uint8_t> data;
    Hash md5Hash{};
    uint32_t crc = 0;
    uint32_t constant = 0;
};

using PAR2BlockList = std::vector<std::shared_ptr<PAR2Block>>;
