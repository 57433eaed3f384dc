// SPDX-License-Identifier: MIT
// Reads the block headers of one RAR 4 or RAR 5 volume without unpacking
// anything, for the two facts libarchive does not give: whether any entry is
// encrypted (libarchive does not flag RAR 5 encryption) and whether the set
// continues in a further volume (so a missing last volume is named before
// anything is extracted), plus the CRC-32 of every RAR 4 entry, which
// libarchive 3.6 does not check for stored entries. Seeks over file data;
// safe on any input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace decode {

// One RAR 4 file header: a whole entry, or one part of an entry split
// across volumes (the part without splitAfter carries the entry's CRC).
struct RARFileHeader {
    uint64_t unpackedSize = 0;
    uint32_t crc = 0;
    bool splitBefore = false;
    bool splitAfter = false;
};

struct RARVolumeInfo {
    bool isRAR = false;                     // a RAR 4 or RAR 5 signature at the start
    bool encrypted = false;                 // encrypted headers, or an entry with encrypted data
    bool continues = false;                 // the set goes on in the next volume
    std::vector<RARFileHeader> fileHeaders; // RAR 4 only, in order
};

RARVolumeInfo scanRARVolume(const std::string& path);

} // namespace decode
