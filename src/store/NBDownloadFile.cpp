// SPDX-License-Identifier: MIT
#include "NBDownloadFile.h"

#include "Log.h"

std::shared_ptr<NBNewsgroup> NBDownloadFile::newsgroup() const
{
    std::lock_guard lock(m_downloadLock);
    return m_newsgroup;
}

void NBDownloadFile::setNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup)
{
    std::lock_guard lock(m_downloadLock);
    m_newsgroup = std::move(newsgroup);
}

std::shared_ptr<NBDatabaseObjectID> NBDownloadFile::fileid() const
{
    std::lock_guard lock(m_downloadLock);
    return m_fileid;
}

void NBDownloadFile::setFileid(std::shared_ptr<NBDatabaseObjectID> fileid)
{
    std::lock_guard lock(m_downloadLock);
    m_fileid = std::move(fileid);
}

std::vector<std::shared_ptr<NBFilePart>> NBDownloadFile::parts() const
{
    std::lock_guard lock(m_downloadLock);
    return m_parts;
}

void NBDownloadFile::setParts(std::vector<std::shared_ptr<NBFilePart>> parts)
{
    std::lock_guard lock(m_downloadLock);
    m_parts = std::move(parts);
}

void NBDownloadFile::setBytesTransferred(int64_t bytes)
{
    m_bytesTransferred.store(bytes);
    int64_t total = m_bytesTotal.load();
    while (bytes > total && !m_bytesTotal.compare_exchange_weak(total, bytes)) {
    }
}

double NBDownloadFile::transferRate() const
{
    auto op = operation();
    return op ? op->downloadRate() : 0;
}

void NBDownloadFile::setVolumeFiles(VolumeList volumes)
{
    if (!volumes.empty())
        platform::conditionFailed("volume files given to a file that is not a PAR 2.0 index file");
}
