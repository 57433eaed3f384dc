// SPDX-License-Identifier: MIT
// The CRC-32s of a file as its download wrote it: the running CRC at every
// kStep bytes from the start and at the end, plus the identity of the file
// on disk when the download finished (device, inode, size, modification
// and change times). A PAR 2.0 check can then take the CRC of any slice from these values
// (reading at most kStep bytes at each slice edge) instead of reading the
// whole file back, as long as the file is still the one that was written.
// The writer appends bytes in file order only; anything else (a seek, a
// resume, a failed write) must drop the record. Built on one thread, then
// shared read-only (std::shared_ptr<const ...>). The CRC arithmetic lives in
// the decoding library: the record keeps numbers only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct stat;

class NBWrittenChecksums {
public:
    static constexpr uint64_t kStep = 16384;

    // Bytes written so far.
    uint64_t length() const { return m_length; }
    // The CRC-32 of everything written so far.
    uint32_t crc() const { return m_crc; }
    // How many bytes may be appended before the next recorded point.
    size_t bytesToNextStep() const { return static_cast<size_t>(kStep - m_length % kStep); }
    // Appends `count` bytes (at most bytesToNextStep()) whose CRC continued
    // from crc() is `crcAfter`.
    void advance(uint32_t crcAfter, size_t count);
    // The CRC of the first k * kStep bytes, k <= length() / kStep.
    uint32_t crcOfSteps(size_t k) const { return k == 0 ? 0 : m_stepCrcs[k - 1]; }

    // Notes the file as it stands once written; false when it is not a
    // regular file whose size is length().
    bool setIdentity(const struct stat& st);
    // Whether `st` is still that file, unchanged.
    bool matches(const struct stat& st) const;

private:
    uint64_t m_length = 0;
    uint32_t m_crc = 0;
    std::vector<uint32_t> m_stepCrcs;
    bool m_hasIdentity = false;
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
    int64_t m_mtime[2] = {};
    int64_t m_ctime[2] = {};
};
