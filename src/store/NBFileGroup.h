// SPDX-License-Identifier: MIT
// A group of related files posted together (the volumes of an archive with
// their recovery files, a picture set). Owns its files and is their group.
// Thread safety as NBListItem.
#pragma once

#include "NBFile.h"
#include "NBListItem.h"
#include "NBMessage.h"

#include <optional>
#include <string>
#include <vector>

class NBFileGroup : public NBListItem {
public:
    static NBRef<NBFileGroup> fileGroup();

    std::vector<NBRef<NBFile>> files() const;
    // Appends a file and takes its date, poster, size and media count.
    void addFile(const NBRef<NBFile>& file);
    // Replaces the list; counts are the loaders' business (reset for none).
    void setFiles(std::optional<std::vector<NBRef<NBFile>>> files);
    std::string fileType() const;
    void setFileType(std::string type);
    uint64_t fileCount() const { return m_fileCount.load(std::memory_order_relaxed); }
    void setFileCount(uint64_t count) { m_fileCount.store(count, std::memory_order_relaxed); }
    uint64_t imageCount() const { return m_imageCount.load(std::memory_order_relaxed); }
    void setImageCount(uint64_t count) { m_imageCount.store(count, std::memory_order_relaxed); }
    uint64_t musicCount() const { return m_musicCount.load(std::memory_order_relaxed); }
    void setMusicCount(uint64_t count) { m_musicCount.store(count, std::memory_order_relaxed); }
    uint64_t movieCount() const { return m_movieCount.load(std::memory_order_relaxed); }
    void setMovieCount(uint64_t count) { m_movieCount.store(count, std::memory_order_relaxed); }
    // Messages posted with the group that are not file parts; none forces a reload.
    std::optional<std::vector<NBRef<NBMessage>>> discussions() const;
    void setDiscussions(std::optional<std::vector<NBRef<NBMessage>>> discussions);
    bool isComplete() const { return m_isComplete.load(std::memory_order_relaxed); }
    void setIsComplete(bool complete) { m_isComplete.store(complete, std::memory_order_relaxed); }
    bool isDownloaded() const { return m_isDownloaded.load(std::memory_order_relaxed); }
    void setIsDownloaded(bool downloaded) { m_isDownloaded.store(downloaded, std::memory_order_relaxed); }

    std::vector<NBRef<NBFile>> listOfFilesInTypes(const std::vector<std::string>& types) const;
    std::vector<NBRef<NBFile>> imageFiles() const;
    std::vector<NBRef<NBFile>> musicFiles() const;
    std::vector<NBRef<NBFile>> movieFiles() const;

    // 9 downloaded, 13 complete, 14 incomplete.
    int32_t status() const override;
    // Equal when the loaded file lists are equal.
    bool isEqual(const NBDatabaseObject& other) const override;

protected:
    NBFileGroup() = default;
    ~NBFileGroup() override;

private:
    std::optional<std::vector<NBRef<NBFile>>> m_files;
    std::string m_fileType;
    std::atomic<uint64_t> m_fileCount{0};
    std::atomic<uint64_t> m_imageCount{0};
    std::atomic<uint64_t> m_musicCount{0};
    std::atomic<uint64_t> m_movieCount{0};
    std::optional<std::vector<NBRef<NBMessage>>> m_discussions;
    std::atomic<bool> m_isComplete{false};
    std::atomic<bool> m_isDownloaded{false};
};
