// SPDX-License-Identifier: MIT
// The download item of one PAR 2.0 index file with its recovery volumes, and
// the reader that merges the packets of the index file and of each volume
// into one description of the recovery set (protected files with hashes and
// slice checksums, block size, recovery slices with the file and offset of
// their data). Also chooses which volumes to fetch when blocks are missing.
// Packets are outside input: every field is checked before use and a packet
// that fails a check is skipped with a log line. The post-processing thread
// owns the set while it reads or repairs it; the class takes no lock.
#pragma once

#include "PAR2LargeBuffer.h"
#include "PAR2RepairerInputFile.h"

#include "NBDownloadFile.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class PAR2File : public NBDownloadFile {
public:
    using FileID = std::array<uint8_t, 16>;
    using InputFileList = std::vector<std::shared_ptr<PAR2RepairerInputFile>>;

    // Largest slice accepted from a packet; larger ones are taken as damage.
    static constexpr uint32_t kMaxBlockSize = 128u * 1024 * 1024;

    PAR2File();

    void reset();
    // Reads one .par2 file (index or volume) and merges its packets into the set.
    bool decodeFileAtPath(const std::string& path);
    // Lays out the blocks of all input files and gives them their base exponents.
    void setBlockOffsets();
    std::shared_ptr<PAR2RepairerInputFile> fileWithID(const FileID& fileid);

    uint32_t blockSize() const { return m_blockSize; }
    void setBlockSize(uint32_t size) { m_blockSize = size; }
    const InputFileList& inputFiles() const { return m_inputFiles; }
    void setInputFiles(InputFileList files) { m_inputFiles = std::move(files); }
    const InputFileList& extraFiles() const { return m_extraFiles; }
    // Shared with the repairer, so recovery blocks read later are seen by it.
    const std::shared_ptr<PAR2BlockList>& recoveryBlocks() const { return m_recoveryBlocks; }
    const std::set<uint32_t>& recoveryBlockConstants() const { return m_recoveryBlockConstants; }
    const std::vector<std::string>& openedPARFilePaths() const { return m_openedPARFilePaths; }
    const std::optional<FileID>& recoverySetID() const { return m_recoverySetID; }
    const std::string& errorString() const { return m_errorString; }
    void setErrorString(std::string error) { m_errorString = std::move(error); }
    bool verified() const { return m_verified; }
    // Threads that check the digests of a large file's packets (0: one per
    // processor), started for each file read.
    void setThreadCount(unsigned count) { m_threadCount = count; }
    void setVerified(bool verified) { m_verified = verified; }

    bool isRecoveryIndex() const override { return true; }
    VolumeList volumeFiles() const override { return m_volumeFiles; }
    // Former volumes leave the group; new ones join this file's group.
    void setVolumeFiles(VolumeList volumes) override;
    // Gives the same group to every volume file.
    void setGroup(NBTransferGroup* group) override;

    // The volumes to download for `need` more blocks, or none when the list cannot cover it.
    static std::optional<VolumeList> volFilesForBlockCount(int need, const VolumeList& volumes);
    // Recursive step: pairs of (net count, file) sorted largest first; on success
    // need becomes the number of blocks the selection brings.
    static std::optional<VolumeList>
    pick(int& need, const std::vector<std::pair<int, std::shared_ptr<NBDownloadFile>>>& pairs);

private:
    // Bounded reads inside the current packet body; false (with a log line) past its end.
    bool readUInt32(uint32_t& value);
    bool readUInt64(uint64_t& value);
    bool readMD5Hash(FileID& value);
    bool readDataOfLength(size_t n, const uint8_t*& data);
    size_t bodyRemaining() const { return m_readEnd - m_readOffset; }

    // Whether the MD5 of the packet at p matches the digest in its header.
    bool packetDigestMatches(uint64_t p, uint64_t length) const;
    // Checks the digests of the packets met by walking from one whole packet
    // to the next: their starts, ascending, with 1 in `ok` where it matches.
    void checkPacketDigests(std::vector<uint64_t>& starts, std::vector<uint8_t>& ok) const;
    void readPacket(uint64_t packetStart, uint64_t packetLength);
    void readMainPacket();
    void readFileDescPacket();
    void readIFSCPacket();
    void readRecvSlicPacket(uint64_t packetStart);
    void readUniFileNPacket();
    void dropMisfitRecoveryBlocks();
    size_t totalInputBlocks() const;

    std::string m_errorString;
    PAR2LargeBuffer m_inputData;
    uint64_t m_readOffset = 0;
    uint64_t m_readEnd = 0;
    std::string m_currentFilePath;
    uint32_t m_blockSize = 0;
    VolumeList m_volumeFiles;
    InputFileList m_inputFiles;
    InputFileList m_extraFiles;
    std::map<FileID, std::shared_ptr<PAR2RepairerInputFile>> m_fileIndex;
    std::vector<std::string> m_openedPARFilePaths;
    std::optional<FileID> m_recoverySetID;
    std::shared_ptr<PAR2BlockList> m_recoveryBlocks;
    std::set<uint32_t> m_recoveryBlockConstants;
    bool m_verified = false;
    unsigned m_threadCount = 0;
};
