// SPDX-License-Identifier: MIT
// One file, or one segment of a file, that a PAR 2.0 set being created
// protects: where it is, its name in the set, its slices and its hashes.
// Owned by its PAR2Creator; used by the creator's threads one at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct PAR2InputSlice;

struct PAR2InputFile {
    using Hash = std::array<uint8_t, 16>;

    // 64-byte header, ID, two hashes, length, then the name padded to 4.
    size_t descriptionPacketLength() const { return 120 + ((name.size() + 3) & ~size_t{3}); }
    size_t checksumPacketLength() const { return 80 + 20 * static_cast<size_t>(sliceCount); }
    // Orders by file ID read as a 128-bit little-endian number.
    static bool compareFileid(const PAR2InputFile& a, const PAR2InputFile& b);

    std::string path;
    std::string name; // ASCII: what the packets carry
    int sliceCount = 0;
    std::vector<PAR2InputSlice*> slices;
    int segmentNumber = 0;
    int64_t offset = 0;
    int64_t size = 0;
    Hash fileid{};
    Hash hash{};
    Hash hash16k{};
    std::vector<uint8_t> descriptionPacket;
    std::vector<uint8_t> checksumPacket;
};
