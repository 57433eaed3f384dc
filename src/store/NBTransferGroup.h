// SPDX-License-Identifier: MIT
// An ordered set of transfer files shown as one row. Its status is that of the
// first file whose operation has the most significant status by a fixed
// ranking; totals and flags are derived by the concrete groups. Created and
// arranged on the main thread; the files' own fields may change meanwhile.
// The group owns its files and clears their back links when it lets them go.
#pragma once

#include "NBTransferFile.h"

#include <memory>
#include <vector>

class NBTransferGroup : public NBTransferObject {
public:
    using FileList = std::vector<std::shared_ptr<NBTransferFile>>;

    NBTransferGroup() = default;
    ~NBTransferGroup() override;

    FileList files() const;
    virtual void setFiles(FileList files);
    FileList listFiles() const;
    void setListFiles(FileList files);
    virtual FileList allFiles() const;
    // No value means "compute it": download groups then take the most frequent type.
    virtual std::optional<std::string> fileType() const;
    void setFileType(std::optional<std::string> type);
    int64_t clearedBytes() const { return m_clearedBytes.load(); }
    void setClearedBytes(int64_t bytes) { m_clearedBytes.store(bytes); }
    void moveListFilesToTop(const FileList& moved);
    void moveListFilesToBottom(const FileList& moved);
    int32_t operationStatus() const;
    // The group's own error, else the first error among the list files.
    std::optional<std::string> error() const override;

    // Rank of a status (0 for none, -1 for statuses without a rank).
    static int statusRank(int32_t status);

protected:
    mutable std::mutex m_groupLock;
    std::optional<std::string> m_fileType{std::string()};

private:
    void moveListFiles(const FileList& moved, bool toTop);
    static void clearLinks(const FileList& files, const NBTransferGroup* owner);

    FileList m_files;
    FileList m_listFiles;
    std::atomic<int64_t> m_clearedBytes{0};
};
