// SPDX-License-Identifier: MIT
// The download of one file group: its data files, its PAR 2.0 index files
// (each holding its recovery volumes), the files post-processing added,
// removed or recovered, and totals and flags derived from the list files.
// Arranged on the main thread; the post-processing thread sets the
// post-processing results before the main thread calls addRecoveredFiles().
#pragma once

#include "NBDownloadFile.h"
#include "NBTransferGroup.h"

#include <optional>
#include <set>

class NBFileGroup;

class NBDownloadFileGroup : public NBTransferGroup {
public:
    using DownloadList = std::vector<std::shared_ptr<NBDownloadFile>>;

    NBDownloadFileGroup() = default;
    ~NBDownloadFileGroup() override;

    // A new group for a stored file group. With a filter ("music", "movies",
    // "images") only those files; otherwise every file, "par2" files made by
    // `indexFileMaker` (the PAR 2.0 index item of the decoder library).
    static std::shared_ptr<NBDownloadFileGroup>
    downloadFileGroupWithFileGroup(const NBFileGroup& group,
                                   const std::optional<std::set<std::string>>& filter,
                                   uint64_t stringEncoding, const NBDownloadFile::Maker& indexFileMaker = {});

    std::shared_ptr<NBDatabaseObjectID> groupid() const;
    void setGroupid(std::shared_ptr<NBDatabaseObjectID> groupid);
    // No value until a set of files held an index file.
    std::optional<DownloadList> par2Files() const;
    FileList addedFiles() const;
    void setAddedFiles(FileList files);
    FileList deletedFiles() const;
    void setDeletedFiles(FileList files);
    std::optional<std::vector<std::string>> recoveredFilePaths() const;
    void setRecoveredFilePaths(std::optional<std::vector<std::string>> paths);
    bool isPostprocessing() const { return m_isPostprocessing.load(); }
    void setIsPostprocessing(bool on) { m_isPostprocessing.store(on); }

    // Sorts the files into data files, index files and their volumes.
    void setFiles(FileList files) override;
    // Data files, then each index file followed by its volumes.
    FileList allFiles() const override;
    // The most frequent type among the list files once the field was set to none.
    std::optional<std::string> fileType() const override;
    std::optional<FileList> splitFiles() const;
    std::optional<FileList> zipFiles() const;
    // First volumes of RAR archives.
    std::optional<FileList> rarFiles() const;
    // The list file a repair wrote at `path`: the one written there, or
    // carrying its name, or the one file not fetched whose name in the group
    // is the tail of that name after a separator. None when nothing or more
    // than one file fits.
    std::shared_ptr<NBTransferFile> listFileRepairedBy(const std::string& path) const;
    void addRecoveredFiles();
    void replaceNullNewsgroupsWith(const std::shared_ptr<NBNewsgroup>& newsgroup);

    double transferRate() const override;
    void setTransferRate(double) override {}
    int64_t bytesTotal() const override;
    void setBytesTotal(int64_t) override {}
    int64_t bytesTransferred() const override;
    void setBytesTransferred(int64_t) override {}
    bool isFinished() const override;
    bool isPaused() const override;
    bool isRunning() const override;

    // The rule of rarFiles() for one lower-cased file name.
    static bool isFirstRarVolume(std::string_view lowerName);

private:
    static void clearIndexLinks(const DownloadList& indexFiles, const NBTransferGroup* owner);
    std::optional<FileList> filesWithSuffix(std::string_view suffix) const;

    std::shared_ptr<NBDatabaseObjectID> m_groupid;
    std::optional<DownloadList> m_par2Files;
    FileList m_addedFiles;
    FileList m_deletedFiles;
    std::optional<std::vector<std::string>> m_recoveredFilePaths;
    std::atomic<bool> m_isPostprocessing{false};
};
