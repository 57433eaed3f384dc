// SPDX-License-Identifier: MIT
// One multipart binary file to download: where it comes from (newsgroup,
// stored file identity, parts), how it was encoded, and its resume point.
// The file download operation advances the byte counts and resume point from
// its worker thread (atomics); the main thread arranges the item.
// A PAR 2.0 index file is a kind of download file that keeps its recovery
// volumes: the decoder library derives it and overrides the volume accessors,
// so the store needs no PAR 2.0 knowledge.
#pragma once

#include "NBDatabaseObjectID.h"
#include "NBFile.h"
#include "NBRef.h"
#include "NBTransferFile.h"
#include "NBWrittenChecksums.h"

#include <functional>
#include <memory>
#include <vector>

class NBNewsgroup;

class NBDownloadFile : public NBTransferFile {
public:
    using VolumeList = std::vector<std::shared_ptr<NBDownloadFile>>;
    // Makes the item of the wanted kind (a PAR 2.0 index item for "par2" files).
    using Maker = std::function<std::shared_ptr<NBDownloadFile>()>;

    NBDownloadFile() = default;

    // A new item for a stored file: newsgroup, size, identity, parts, type and
    // name (re-read in `stringEncoding` when that is neither 0 nor Latin-1).
    static std::shared_ptr<NBDownloadFile> downloadFileWithFile(const NBFile& file, uint64_t stringEncoding,
                                                                const Maker& maker = {});
    // A stored name (Latin-1 storage) re-read in the given encoding.
    static std::string redecodedName(const std::string& name, uint64_t stringEncoding);

    std::shared_ptr<NBNewsgroup> newsgroup() const;
    void setNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup);
    std::shared_ptr<NBDatabaseObjectID> fileid() const;
    void setFileid(std::shared_ptr<NBDatabaseObjectID> fileid);
    // One entry per article in part order; nullptr for a part the header database lacks.
    std::vector<std::shared_ptr<NBFilePart>> parts() const;
    void setParts(std::vector<std::shared_ptr<NBFilePart>> parts);
    // The store's reference-counted identifier, held by a shared pointer.
    static std::shared_ptr<NBDatabaseObjectID> sharedObjectID(const NBRef<NBDatabaseObjectID>& id);

    int32_t fileEncoding() const { return m_fileEncoding.load(); }
    void setFileEncoding(int32_t encoding) { m_fileEncoding.store(encoding); }
    uint64_t stringEncoding() const { return m_stringEncoding.load(); }
    void setStringEncoding(uint64_t encoding) { m_stringEncoding.store(encoding); }
    int64_t lastSegmentBytes() const { return m_lastSegmentBytes.load(); }
    void setLastSegmentBytes(int64_t bytes) { m_lastSegmentBytes.store(bytes); }
    int32_t lastSegment() const { return m_lastSegment.load(); }
    void setLastSegment(int32_t segment) { m_lastSegment.store(segment); }

    // The CRC-32s of the last run that wrote the whole file in order and
    // finished; null when there is none (a resumed, retried or failed run).
    // Held in memory only: a relaunch checks the file by reading it.
    std::shared_ptr<const NBWrittenChecksums> writtenChecksums() const;
    void setWrittenChecksums(std::shared_ptr<const NBWrittenChecksums> checksums);

    int64_t bytesTotal() const override { return m_bytesTotal.load(); }
    void setBytesTotal(int64_t bytes) override { m_bytesTotal.store(bytes); }
    int64_t bytesTransferred() const override { return m_bytesTransferred.load(); }
    // Raises the expected size when the decoded output grows past it.
    void setBytesTransferred(int64_t bytes) override;
    // The rate of the file's operation; 0 without one.
    double transferRate() const override;
    void setTransferRate(double) override {}

    // Recovery volumes of a PAR 2.0 index file; a plain file has none and refuses them.
    virtual bool isRecoveryIndex() const { return false; }
    virtual VolumeList volumeFiles() const { return {}; }
    virtual void setVolumeFiles(VolumeList volumes);

private:
    mutable std::mutex m_downloadLock;
    std::shared_ptr<NBNewsgroup> m_newsgroup;
    std::shared_ptr<NBDatabaseObjectID> m_fileid;
    std::vector<std::shared_ptr<NBFilePart>> m_parts;
    std::shared_ptr<const NBWrittenChecksums> m_writtenChecksums;
    std::atomic<int32_t> m_fileEncoding{0};
    std::atomic<uint64_t> m_stringEncoding{0};
    std::atomic<int64_t> m_bytesTotal{0};
    std::atomic<int64_t> m_bytesTransferred{0};
    std::atomic<int64_t> m_lastSegmentBytes{0};
    std::atomic<int32_t> m_lastSegment{0};
};
