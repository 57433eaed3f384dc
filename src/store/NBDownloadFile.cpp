// SPDX-License-Identifier: MIT
#include "NBDownloadFile.h"

#include "Log.h"
#include "StringEncoding.h"
#include "TextEncoding.h"

// Holds the state of one file being downloaded and builds it from a stored file. The newsgroup,
// file identifier, part list and checksums are read and replaced under one lock, and their getters
// return a copy or a shared pointer that stays valid after it is let go; the byte counts are
// atomics outside it. downloadFileWithFile() fills a new item through the setters, with copied
// parts and a name decoded in the chosen encoding.
std::shared_ptr<NBNewsgroup> NBDownloadFile::newsgroup() const {
    std::lock_guard lock(m_downloadLock);
    return m_newsgroup;
}

void NBDownloadFile::setNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup) {
    std::lock_guard lock(m_downloadLock);
    m_newsgroup = std::move(newsgroup);
}

std::shared_ptr<NBDatabaseObjectID> NBDownloadFile::fileid() const {
    std::lock_guard lock(m_downloadLock);
    return m_fileid;
}

void NBDownloadFile::setFileid(std::shared_ptr<NBDatabaseObjectID> fileid) {
    std::lock_guard lock(m_downloadLock);
    m_fileid = std::move(fileid);
}

std::shared_ptr<NBDatabaseObjectID> NBDownloadFile::sharedObjectID(const NBRef<NBDatabaseObjectID>& id) {
    if (!id)
        return nullptr;
    // The shared pointer keeps one reference of the identifier's own count.
    auto* held = new NBRef<NBDatabaseObjectID>(id);
    // The deleter drops the held NBRef and never deletes the identifier itself, whose own count
    // decides that. Separate calls give shared pointers with unrelated use counts.
    return std::shared_ptr<NBDatabaseObjectID>(held->get(), [held](NBDatabaseObjectID*) { delete held; });
}

std::vector<std::shared_ptr<NBFilePart>> NBDownloadFile::parts() const {
    std::lock_guard lock(m_downloadLock);
    return m_parts;
}

std::string NBDownloadFile::redecodedName(const std::string& name, uint64_t stringEncoding) {
    if (stringEncoding == 0 || stringEncoding == platform::ISOLatin1StringEncoding)
        return name;
    auto decoded = util::decodeWithEncoding(name, static_cast<platform::StringEncoding>(stringEncoding));
    // A name that can't be decoded, or decodes to nothing, stays as it was.
    return decoded && !decoded->empty() ? *decoded : name;
}

std::shared_ptr<NBDownloadFile>
NBDownloadFile::downloadFileWithFile(const NBFile& file, uint64_t stringEncoding, const Maker& maker) {
    auto item = maker ? maker() : std::make_shared<NBDownloadFile>();
    item->setNewsgroup(file.newsgroup());
    item->setBytesTotal(file.sizeBytes());
    item->setFileid(sharedObjectID(file.objectid()));
    std::vector<std::shared_ptr<NBFilePart>> parts;
    // An empty slot stays null, so the parts keep their positions; the others become new part
    // objects, separate from those of the given file.
    for (const auto& slot : file.parts())
        parts.push_back(slot ? std::make_shared<NBFilePart>(*slot) : nullptr);
    item->setParts(std::move(parts));
    item->setFileType(file.type());
    item->setStringEncoding(stringEncoding);
    std::string name = file.groupedName();
    if (name.empty())
        name = file.name();
    item->setName(redecodedName(name, stringEncoding));
    return item;
}

void NBDownloadFile::setParts(std::vector<std::shared_ptr<NBFilePart>> parts) {
    std::lock_guard lock(m_downloadLock);
    m_parts = std::move(parts);
}

void NBDownloadFile::setBytesTransferred(int64_t bytes) {
    m_bytesTransferred.store(bytes);
    int64_t total = m_bytesTotal.load();
    // Raises the total to at least bytes: with a total of 100, 120 makes it 120 and 80 leaves it.
    // A failed exchange reloads total, so a value just as large set by another thread ends the
    // loop.
    while (bytes > total && !m_bytesTotal.compare_exchange_weak(total, bytes)) {
    }
}

double NBDownloadFile::transferRate() const {
    auto op = operation();
    return op ? op->downloadRate() : 0;
}

void NBDownloadFile::setVolumeFiles(VolumeList volumes) {
    // An empty list passes silently; nothing is stored in either case.
    if (!volumes.empty())
        platform::conditionFailed("volume files given to a file that is not a PAR 2.0 index file");
}

std::shared_ptr<const NBWrittenChecksums> NBDownloadFile::writtenChecksums() const {
    std::lock_guard lock(m_downloadLock);
    return m_writtenChecksums;
}

void NBDownloadFile::setWrittenChecksums(std::shared_ptr<const NBWrittenChecksums> checksums) {
    std::lock_guard lock(m_downloadLock);
    m_writtenChecksums = std::move(checksums);
}
