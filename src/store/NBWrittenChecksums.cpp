// SPDX-License-Identifier: MIT
#include "NBWrittenChecksums.h"

#include <sys/stat.h>

// Keeps a running length and CRC while a file is written, then ties them to the file's stat data
// so that a later stat can show whether the record still applies.
void NBWrittenChecksums::advance(uint32_t crcAfter, size_t count) {
    m_crc = crcAfter;
    m_length += count;
    // Writing 100 and then 16284 bytes reaches 16384 and records one CRC, which crcOfSteps(1)
    // returns. An empty append on a boundary must not record it again, or later entries would
    // shift.
    if (count > 0 && m_length % kStep == 0)
        m_stepCrcs.push_back(crcAfter);
}

bool NBWrittenChecksums::setIdentity(const struct stat& st) {
    // The other fields are filled in even on failure; this flag alone makes matches() refuse them.
    m_hasIdentity = S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == m_length;
    m_device = static_cast<uint64_t>(st.st_dev);
    m_inode = static_cast<uint64_t>(st.st_ino);
    m_mtime[0] = static_cast<int64_t>(st.st_mtim.tv_sec);
    m_mtime[1] = static_cast<int64_t>(st.st_mtim.tv_nsec);
    m_ctime[0] = static_cast<int64_t>(st.st_ctim.tv_sec);
    m_ctime[1] = static_cast<int64_t>(st.st_ctim.tv_nsec);
    return m_hasIdentity;
}

bool NBWrittenChecksums::matches(const struct stat& st) const {
    return m_hasIdentity && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == m_length &&
           static_cast<uint64_t>(st.st_dev) == m_device && static_cast<uint64_t>(st.st_ino) == m_inode &&
           static_cast<int64_t>(st.st_mtim.tv_sec) == m_mtime[0] &&
           static_cast<int64_t>(st.st_mtim.tv_nsec) == m_mtime[1] &&
           static_cast<int64_t>(st.st_ctim.tv_sec) == m_ctime[0] &&
           static_cast<int64_t>(st.st_ctim.tv_nsec) == m_ctime[1];
}
