// SPDX-License-Identifier: MIT
#include "RARVolumeScan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace decode {
namespace {

using File = std::unique_ptr<FILE, decltype(&fclose)>;

// Walks the chain of block headers in a RAR volume, seeking past the data between them, and fills
// a RARVolumeInfo. scanRARVolume() checks the signature and hands the file to scanRAR4() or
// scanRAR5(), which read a header, note what it says and compute where the next one starts. A
// failed read or an impossible size ends the walk, and what was found up to there is kept.
bool readAt(FILE* file, uint64_t offset, void* buffer, size_t size) {
    // off_t is signed, so a larger offset could turn negative in the cast.
    if (offset > static_cast<uint64_t>(INT64_MAX) || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    return fread(buffer, 1, size, file) == size;
}

uint32_t le16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
    // The top byte is widened to unsigned first, since shifting it as an int could run into the
    // sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// RAR 4: 7-byte block heads (CRC, type, flags, size), an optional 32-bit data
// size when flag 0x8000 is set; file blocks always carry their packed size.
void scanRAR4(FILE* file, RARVolumeInfo& info) {
    constexpr uint8_t MainHead = 0x73, FileHead = 0x74, EndHead = 0x7B;
    // The first block follows the seven-byte signature.
    uint64_t offset = 7;
    bool lastFileSplitAfter = false;
    for (int blocks = 0; blocks < 1000000; ++blocks) {
        std::array<uint8_t, 11> head{};
        if (!readAt(file, offset, head.data(), 7))
            break;
        uint8_t type = head[2];
        uint32_t flags = le16(&head[3]);
        uint32_t headSize = le16(&head[5]);
        // A smaller size couldn't cover the seven bytes just read, and zero could leave the offset
        // where it is.
        if (headSize < 7)
            break;
        uint64_t dataSize = 0;
        if (type == FileHead || (flags & 0x8000)) {
            if (!readAt(file, offset + 7, &head[7], 4))
                break;
            dataSize = le32(&head[7]);
            if (type == FileHead &&
                (flags & 0x100)) { // 64-bit sizes: high half after the name size and attributes
                std::array<uint8_t, 4> high{};
                if (readAt(file, offset + 32, high.data(), 4))
                    dataSize |= static_cast<uint64_t>(le32(high.data())) << 32;
            }
        }
        if (type == MainHead && (flags & 0x0080)) {
            info.encrypted = true; // the headers after this one are encrypted
            return;
        }
        if (type == FileHead) {
            if (flags & 0x04)
                info.encrypted = true;
            // Remembered for volumes that stop without an end block; the last file block then
            // decides info.continues.
            lastFileSplitAfter = (flags & 0x02) != 0;
            // Unpacked size at 11, CRC at 16, high size halves at 32 and 36.
            std::array<uint8_t, 40> fields{};
            // Reads no further than the header goes, so fields beyond a short header stay zero
            // instead of picking up file data.
            if (readAt(file, offset, fields.data(), std::min<size_t>(headSize, fields.size()))) {
                RARFileHeader header;
                header.unpackedSize = le32(&fields[11]);
                if ((flags & 0x100) && headSize >= 40)
                    header.unpackedSize |= static_cast<uint64_t>(le32(&fields[36])) << 32;
                header.crc = le32(&fields[16]);
                header.splitBefore = (flags & 0x01) != 0;
                header.splitAfter = (flags & 0x02) != 0;
                info.fileHeaders.push_back(header);
            }
        }
        if (type == EndHead) {
            info.continues = (flags & 0x0001) != 0;
            return;
        }
        // A hostile 64-bit size must not wrap the offset back to a block already read.
        if (dataSize > UINT64_MAX - offset - headSize)
            break;
        // A block at 7 with a 13-byte header and no data puts the next one at 20.
        offset += headSize + dataSize;
    }
    info.continues = lastFileSplitAfter;
}

// Seven bits per byte, lowest first, until a byte has its top bit clear: 0xAC 0x02 gives 44 + (2
// << 7) = 300. offset ends up behind the number. After ten bytes without an end it gives up.
bool readVint(FILE* file, uint64_t& offset, uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        uint8_t byte = 0;
        if (!readAt(file, offset++, &byte, 1))
            return false;
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// True when the extra area of a file header holds an encryption record (type 1).
bool hasEncryptionRecord(FILE* file, uint64_t start, uint64_t end) {
    for (uint64_t offset = start; offset < end;) {
        uint64_t size = 0;
        if (!readVint(file, offset, size) || size == 0 || size > end - offset)
            return false;
        // Fixed before the type is read, because readVint() moves offset on.
        uint64_t recordEnd = offset + size;
        uint64_t type = 0;
        if (!readVint(file, offset, type))
            return false;
        if (type == 1)
            return true;
        offset = recordEnd;
    }
    return false;
}

// RAR 5: blocks of CRC32, header size, type, flags, optional extra-area and
// data sizes, all sizes as little-endian base-128 numbers.
void scanRAR5(FILE* file, RARVolumeInfo& info) {
    constexpr uint64_t FileHead = 2, EncryptionHead = 4, EndHead = 5;
    uint64_t offset = 8;
    bool lastFileContinues = false;
    for (int blocks = 0; blocks < 1000000; ++blocks) {
        // Steps over the four CRC bytes, which aren't checked.
        uint64_t at = offset + 4;
        uint64_t headSize = 0, type = 0, flags = 0, extraSize = 0, dataSize = 0;
        if (!readVint(file, at, headSize) || headSize == 0 || headSize > (1u << 21))
            break;
        // headSize counts from the byte after its own number, so the start is taken before the
        // other fields move at on. With the block at 8 and a one-byte size of 10 at 12, the header
        // runs from 13 to 23.
        uint64_t headStart = at;
        uint64_t headEnd = headStart + headSize;
        if (!readVint(file, at, type) || !readVint(file, at, flags))
            break;
        // The optional numbers follow each other, so the extra size has to be read before the data
        // size can be found.
        if ((flags & 0x0001) && !readVint(file, at, extraSize))
            break;
        if ((flags & 0x0002) && !readVint(file, at, dataSize))
            break;
        if (type == EncryptionHead) {
            info.encrypted = true;
            return;
        }
        if (type == FileHead) {
            // The extra area is the tail of the header; a size above headSize would put its start
            // before the header.
            if (extraSize > 0 && extraSize <= headSize &&
                hasEncryptionRecord(file, headEnd - extraSize, headEnd))
                info.encrypted = true;
            lastFileContinues = (flags & 0x0010) != 0;
        }
        if (type == EndHead) {
            uint64_t endFlags = 0;
            // If the end flags can't be read, the set counts as not continuing.
            info.continues = readVint(file, at, endFlags) && (endFlags & 0x0001);
            return;
        }
        if (dataSize > UINT64_MAX - headEnd)
            break;
        offset = headEnd + dataSize;
    }
    info.continues = lastFileContinues;
}

} // namespace

RARVolumeInfo scanRARVolume(const std::string& path) {
    RARVolumeInfo info;
    File file(fopen(path.c_str(), "rb"), &fclose);
    if (!file)
        return info;
    std::array<uint8_t, 8> signature{};
    if (!readAt(file.get(), 0, signature.data(), signature.size()))
        return info;
    static constexpr std::array<uint8_t, 6> prefix{'R', 'a', 'r', '!', 0x1A, 0x07};
    if (!std::equal(prefix.begin(), prefix.end(), signature.begin()))
        return info;
    // The formats share six signature bytes and differ from the seventh on. Other values leave
    // isRAR false.
    if (signature[6] == 0x00) {
        info.isRAR = true;
        scanRAR4(file.get(), info);
    } else if (signature[6] == 0x01 && signature[7] == 0x00) {
        info.isRAR = true;
        scanRAR5(file.get(), info);
    }
    return info;
}

} // namespace decode
