// SPDX-License-Identifier: MIT
// Builds PAR 2.0 sets for tests: packets with correct digests, index and
// volume files, recovery slices computed with the library's field arithmetic,
// and a temporary folder removed at the end of the test.
#pragma once

#include "TestFolder.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The shared test folder, its path as a filesystem path.
class TestFolder : public nbtest::TestFolder {
public:
    std::filesystem::path path() const { return nbtest::TestFolder::path(); }
};

Bytes randomBytes(size_t n, uint32_t seed);
void writeFile(const std::string& path, const Bytes& data);
Bytes readFile(const std::string& path);

class NBWrittenChecksums;
// What a file download records while it writes `data` in pieces of `piece`
// bytes, with the identity of the file at `path` as it stands (none when the
// path is empty).
std::shared_ptr<NBWrittenChecksums> writtenChecksumsOf(const Bytes& data, size_t piece,
                                                       const std::string& path = {});

class PAR2TestSet {
public:
    struct File {
        std::string name;
        Bytes data;
    };

    PAR2TestSet(uint32_t blockSize, std::vector<File> files);

    // One packet of this set: header (magic, length, digest, set ID, type) and body.
    Bytes packet(const char* type, const Bytes& body) const;
    Bytes packetForSet(const Bytes& setID, const char* type, const Bytes& body) const;
    Bytes mainPacket() const;
    Bytes fileDescPacket(size_t file) const;
    Bytes ifscPacket(size_t file) const;
    Bytes uniFileNPacket(size_t file, const std::u16string& name) const;
    Bytes recvSlicPacket(uint32_t exponent) const;
    Bytes indexFile() const;
    Bytes volumeFile(uint32_t firstExponent, uint32_t count) const;

    const std::vector<File>& files() const { return m_files; }
    const Bytes& setID() const { return m_setID; }
    uint32_t blockSize() const { return m_blockSize; }
    size_t totalBlocks() const;
    // Writes every file into the folder.
    void writeFiles(const TestFolder& folder) const;

private:
    uint32_t m_blockSize;
    std::vector<File> m_files;
    std::vector<Bytes> m_fileIDs;
    Bytes m_setID;
};
