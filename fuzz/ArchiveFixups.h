// SPDX-License-Identifier: MIT
// Repairs the checksums of mutated archives so that the fuzzer's changes
// reach the readers behind the checks: the MD5 of every PAR 2.0 packet and
// the CRC-16 of every RAR 4 block header. Also tells which RAR 4 inputs fall
// in a known fault class kept out of the runs. Plain functions over a byte
// buffer, any thread.
#pragma once

#include "Crc32.h"
#include "PAR2MD5.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz {

inline uint64_t readLE(const uint8_t* p, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

// Every "PAR2\0PKT" header whose length fits gets the MD5 of its packet
// (set ID onwards) written into its hash field.
inline void fixPAR2Hashes(std::vector<uint8_t>& bytes) {
    static constexpr uint8_t kMagic[8] = {'P', 'A', 'R', '2', 0, 'P', 'K', 'T'};
    size_t offset = 0;
    while (offset + 64 <= bytes.size()) {
        if (std::memcmp(&bytes[offset], kMagic, 8) != 0) {
            ++offset;
            continue;
        }
        const uint64_t length = readLE(&bytes[offset + 8], 8);
        if (length < 64 || length % 4 != 0 || length > bytes.size() - offset) {
            ++offset;
            continue;
        }
        const PAR2MD5::Hash hash = PAR2MD5::compute(&bytes[offset + 32], static_cast<size_t>(length - 32));
        std::memcpy(&bytes[offset + 16], hash.data(), hash.size());
        offset += static_cast<size_t>(length);
    }
}

// Walks the RAR 4 blocks as the volume scan does, giving each header its
// CRC-16. Returns false for inputs kept out of the runs: a 64-bit packed size
// (such sizes can wrap the scan's offset, a known fault being mended apart
// from these programs), and a symbolic link claiming a target of more than
// 64 KB (libarchive 3.6.2 reserves the whole claimed size at once; without
// the memory it fails cleanly, but the reservation trips the fuzzer's
// allocation limit).
inline bool fixRAR4HeaderCRCs(std::vector<uint8_t>& bytes) {
    static constexpr uint8_t kSignature[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    if (bytes.size() < 7 || std::memcmp(bytes.data(), kSignature, 7) != 0)
        return true;
    uint64_t offset = 7;
    for (int blocks = 0; blocks < 100000 && offset + 7 <= bytes.size(); ++blocks) {
        uint8_t* head = &bytes[static_cast<size_t>(offset)];
        const uint8_t type = head[2];
        const uint32_t flags = static_cast<uint32_t>(readLE(head + 3, 2));
        const uint32_t headSize = static_cast<uint32_t>(readLE(head + 5, 2));
        if (headSize < 7)
            break;
        if (type == 0x74 && (flags & 0x100))
            return false;
        // Host system at 15 (3: Unix), mode bits at 28 in a file header.
        if (type == 0x74 && offset + 32 <= bytes.size() && head[15] == 3 &&
            (readLE(head + 28, 4) & 0170000) == 0120000 && readLE(head + 7, 4) > 65536)
            return false;
        if (offset + headSize <= bytes.size()) {
            const uint32_t crc = Crc32::compute(head + 2, headSize - 2);
            head[0] = static_cast<uint8_t>(crc);
            head[1] = static_cast<uint8_t>(crc >> 8);
        }
        uint64_t dataSize = 0;
        if ((type == 0x74 || (flags & 0x8000)) && offset + 11 <= bytes.size())
            dataSize = readLE(head + 7, 4);
        if (type == 0x7B || (type == 0x73 && (flags & 0x0080)))
            break;
        offset += headSize + dataSize;
    }
    return true;
}

} // namespace fuzz
