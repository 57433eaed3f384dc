// SPDX-License-Identifier: MIT
#include "RAR4TestArchive.h"

#include "Crc32.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace {

// Builds RAR 4 archives byte by byte, in memory or straight to disk. Integers go out low byte
// first, a block's own fields are gathered before its header is made, and the header is then put
// in front with its checksum and size. bytes() joins the signature, a main block, a header and raw
// data for each entry in m_entries, and an end block, and writeTo() saves that result.
// writeSplitFile() uses the same helpers but leaves the entry list alone and cuts one string over
// several files.
void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    // The low half goes first, which makes the whole value little-endian: 0x12345678 comes out as
    // 78 56 34 12.
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// A block header: CRC-16 (low half of the CRC-32 of everything after the CRC
// field), type, flags, size, then the type's own fields.
void appendBlock(std::vector<uint8_t>& out, uint8_t type, uint16_t flags,
                 const std::vector<uint8_t>& fields) {
    std::vector<uint8_t> head;
    head.push_back(type);
    put16(head, flags);
    // The 7 is the fixed part of a header: CRC 2, type 1, flags 2, size 2. The CRC counts here
    // although it is not in `head`, so six bytes of fields give 13.
    put16(head, static_cast<uint32_t>(7 + fields.size()));
    head.insert(head.end(), fields.begin(), fields.end());
    put16(out, Crc32::compute(head.data(), head.size()) & 0xFFFF);
    out.insert(out.end(), head.begin(), head.end());
}

constexpr uint8_t kHostUnix = 3, kStoredMethod = 0x30, kVersion20 = 20;
constexpr uint32_t kDosTime = (40u << 25) | (1u << 21) | (1u << 16) | (12u << 11); // 2020-01-01 12:00

// A stored file header's fields: sizes, host, CRC, time, version, method, name, mode.
std::vector<uint8_t> fileFields(const std::string& name, uint32_t packed, uint32_t unpacked, uint32_t crc,
                                uint32_t mode) {
    std::vector<uint8_t> fields;
    put32(fields, packed);
    put32(fields, unpacked);
    fields.push_back(kHostUnix);
    put32(fields, crc);
    put32(fields, kDosTime);
    fields.push_back(kVersion20);
    fields.push_back(kStoredMethod);
    put16(fields, static_cast<uint32_t>(name.size()));
    put32(fields, mode);
    fields.insert(fields.end(), name.begin(), name.end());
    return fields;
}

} // namespace

void RAR4TestArchive::addFile(const std::string& name, const std::string& data, uint32_t mode) {
    m_entries.push_back({name, data, mode, 0, -1});
}

void RAR4TestArchive::addFolder(const std::string& name) {
    // RAR 4 marks a folder by having all three 0xE0 bits set in the header flags; the mode says
    // the same for Unix.
    m_entries.push_back({name, "", 040755, 0xE0, -1});
}

void RAR4TestArchive::addSymlink(const std::string& name, const std::string& target) {
    // The target is stored as the entry's data, so its length and CRC fill the header just as a
    // file's contents would.
    m_entries.push_back({name, target, 0120777, 0, -1});
}

std::vector<uint8_t> RAR4TestArchive::bytes(bool continuesInNextVolume) const {
    constexpr uint16_t LongBlock = 0x8000, SplitAfter = 0x02;
    constexpr uint16_t MainVolume = 0x0001, MainFirstVolume = 0x0100;

    std::vector<uint8_t> out{'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    appendBlock(out, 0x73, continuesInNextVolume ? MainVolume | MainFirstVolume : 0, {0, 0, 0, 0, 0, 0});
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        uint16_t flags = LongBlock | entry.flags;
        // Only the last entry goes on in the next volume, so an archive without entries gets no
        // split flag at all.
        if (continuesInNextVolume && i + 1 == m_entries.size())
            flags |= SplitAfter;
        // A claimed size replaces only the packed size. With 9000 claimed for 5000 bytes, the
        // header promises more data than follows, while the unpacked size stays 5000.
        uint32_t packed = entry.packedSize >= 0 ? static_cast<uint32_t>(entry.packedSize)
                                                : static_cast<uint32_t>(entry.data.size());
        const std::vector<uint8_t> fields =
            fileFields(entry.name, packed, static_cast<uint32_t>(entry.data.size()),
                       Crc32::compute(entry.data.data(), entry.data.size()), entry.mode);
        appendBlock(out, 0x74, flags, fields);
        // The data lies outside the header's size and CRC; a reader steps over it by the packed
        // size that LongBlock announces.
        out.insert(out.end(), entry.data.begin(), entry.data.end());
    }
    appendBlock(out, 0x7B, continuesInNextVolume ? 0x0001 : 0, {});
    return out;
}

void RAR4TestArchive::writeTo(const std::string& path, bool continuesInNextVolume) const {
    std::vector<uint8_t> data = bytes(continuesInNextVolume);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<std::string> RAR4TestArchive::writeSplitFile(const std::string& folder, const std::string& stem,
                                                         const std::string& name, const std::string& data,
                                                         size_t count) {
    constexpr uint16_t LongBlock = 0x8000, SplitBefore = 0x01, SplitAfter = 0x02;
    constexpr uint16_t MainVolume = 0x0001, MainNewNumbering = 0x0010, MainFirstVolume = 0x0100;
    std::vector<std::string> names;
    // Rounds up so that `count` volumes always hold everything: 10 bytes over 3 volumes are cut 4,
    // 4, 2. `count` must not be zero.
    const size_t step = (data.size() + count - 1) / count;
    for (size_t v = 0; v < count; ++v) {
        // Rounding up can use up the data early. 4 bytes over 3 volumes have a step of 2, so the
        // third begins at 4 with length 0 instead of past the end.
        const size_t begin = std::min(data.size(), v * step);
        const size_t length = std::min(step, data.size() - begin);
        const bool last = v + 1 == count;
        std::vector<uint8_t> out{'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
        appendBlock(out, 0x73, MainVolume | MainNewNumbering | (v == 0 ? MainFirstVolume : 0),
                    {0, 0, 0, 0, 0, 0});
        uint16_t flags = LongBlock;
        if (v > 0)
            flags |= SplitBefore;
        if (!last)
            flags |= SplitAfter;
        const uint32_t crc =
            last ? Crc32::compute(data.data(), data.size()) : Crc32::compute(data.data() + begin, length);
        // Each part states its own length as packed size but the whole file's length as unpacked
        // size.
        appendBlock(out, 0x74, flags,
                    fileFields(name, static_cast<uint32_t>(length), static_cast<uint32_t>(data.size()), crc,
                               0100644));
        char number[40];
        // Volumes count from 1, so v = 0 gives .part01.rar and v = 11 gives .part12.rar.
        std::snprintf(number, sizeof number, ".part%02zu.rar", v + 1);
        names.push_back(stem + number);
        std::ofstream file(folder + "/" + names.back(), std::ios::binary);
        file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        file.write(data.data() + begin, static_cast<std::streamsize>(length));
        std::vector<uint8_t> end;
        appendBlock(end, 0x7B, last ? 0 : 0x0001, {});
        file.write(reinterpret_cast<const char*>(end.data()), static_cast<std::streamsize>(end.size()));
    }
    return names;
}
