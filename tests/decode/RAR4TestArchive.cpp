// SPDX-License-Identifier: MIT
#include "RAR4TestArchive.h"

#include "Crc32.h"

#include <fstream>

namespace {

void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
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
    put16(head, static_cast<uint32_t>(7 + fields.size()));
    head.insert(head.end(), fields.begin(), fields.end());
    put16(out, Crc32::compute(head.data(), head.size()) & 0xFFFF);
    out.insert(out.end(), head.begin(), head.end());
}

} // namespace

void RAR4TestArchive::addFile(const std::string& name, const std::string& data, uint32_t mode) {
    m_entries.push_back({name, data, mode, 0, -1});
}

void RAR4TestArchive::addFolder(const std::string& name) {
    m_entries.push_back({name, "", 040755, 0xE0, -1});
}

void RAR4TestArchive::addSymlink(const std::string& name, const std::string& target) {
    m_entries.push_back({name, target, 0120777, 0, -1});
}

std::vector<uint8_t> RAR4TestArchive::bytes(bool continuesInNextVolume) const {
    constexpr uint16_t LongBlock = 0x8000, SplitAfter = 0x02;
    constexpr uint16_t MainVolume = 0x0001, MainFirstVolume = 0x0100;
    constexpr uint8_t HostUnix = 3, StoredMethod = 0x30, Version20 = 20;
    constexpr uint32_t DosTime = (40u << 25) | (1u << 21) | (1u << 16) | (12u << 11); // 2020-01-01 12:00

    std::vector<uint8_t> out{'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    appendBlock(out, 0x73, continuesInNextVolume ? MainVolume | MainFirstVolume : 0, {0, 0, 0, 0, 0, 0});
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        uint16_t flags = LongBlock | entry.flags;
        if (continuesInNextVolume && i + 1 == m_entries.size())
            flags |= SplitAfter;
        uint32_t packed = entry.packedSize >= 0 ? static_cast<uint32_t>(entry.packedSize)
                                                : static_cast<uint32_t>(entry.data.size());
        std::vector<uint8_t> fields;
        put32(fields, packed);
        put32(fields, static_cast<uint32_t>(entry.data.size()));
        fields.push_back(HostUnix);
        put32(fields, Crc32::compute(entry.data.data(), entry.data.size()));
        put32(fields, DosTime);
        fields.push_back(Version20);
        fields.push_back(StoredMethod);
        put16(fields, static_cast<uint32_t>(entry.name.size()));
        put32(fields, entry.mode);
        fields.insert(fields.end(), entry.name.begin(), entry.name.end());
        appendBlock(out, 0x74, flags, fields);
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
