// SPDX-License-Identifier: MIT
// Reads the block headers of one RAR 4 or RAR 5 volume without unpacking
// anything, for the two facts libarchive does not give: whether any entry is
// encrypted (libarchive does not flag RAR 5 encryption) and whether the set
// continues in a further volume (so a missing last volume is named before
// anything is extracted). Seeks over file data; safe on any input.
#pragma once

#include <string>

namespace decode {

struct RARVolumeInfo {
    bool isRAR = false;     // a RAR 4 or RAR 5 signature at the start
    bool encrypted = false; // encrypted headers, or an entry with encrypted data
    bool continues = false; // the set goes on in the next volume
};

RARVolumeInfo scanRARVolume(const std::string& path);

} // namespace decode
