// SPDX-License-Identifier: MIT
// One slice of an input file of a PAR 2.0 set being created, with the
// checksums of its bytes padded to the slice size. Owned by its PAR2Creator.
#pragma once

#include <array>
#include <cstdint>

struct PAR2InputFile;

struct PAR2InputSlice {
    PAR2InputFile* file = nullptr; // not owned
    int slicenum = 0;
    int64_t offset = 0; // within its segment
    int length = 0;
    std::array<uint8_t, 16> hash{};
    uint32_t crc = 0;
};
