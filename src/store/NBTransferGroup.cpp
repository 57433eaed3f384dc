// SPDX-License-Identifier: MIT
#include "NBTransferGroup.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Least to most significant.
constexpr std::array<NBOperationStatus, 10> kStatusRanking = {
    NBOperationStatus::None,    NBOperationStatus::Connecting, NBOperationStatus::Finished,
    NBOperationStatus::Errored, NBOperationStatus::Cancelled,  NBOperationStatus::Paused,
    NBOperationStatus::Pausing, NBOperationStatus::Cancelling, NBOperationStatus::Queued,
    NBOperationStatus::Running,
};

} // namespace

// Files may outlive the group through other shared pointers, so their plain back links are cleared
// before the group's memory goes.
NBTransferGroup::~NBTransferGroup() {
    clearLinks(m_files, this);
}

void NBTransferGroup::clearLinks(const FileList& files, const NBTransferGroup* owner) {
    for (const auto& file : files) {
        // A file that has since joined another group keeps its newer link.
        if (file && file->group() == owner)
            file->setGroup(nullptr);
    }
}

// The rank is the position in kStatusRanking: None gives 0, Errored 3, Running 9, while Yielding
// and Yielded are not listed and give -1.
int NBTransferGroup::statusRank(int32_t status) {
    for (size_t i = 0; i < kStatusRanking.size(); ++i) {
        if (static_cast<int32_t>(kStatusRanking[i]) == status)
            return static_cast<int>(i);
    }
    return -1;
}

NBTransferGroup::FileList NBTransferGroup::files() const {
    std::lock_guard lock(m_groupLock);
    return m_files;
}

void NBTransferGroup::setFiles(FileList files) {
    FileList old;
    {
        std::lock_guard lock(m_groupLock);
        old = std::exchange(m_files, files);
        m_listFiles = files;
    }
    // Old links are cleared before the new ones are set: a file in both lists goes to null and
    // back to this group, whereas the reverse order would leave it without a link. Both loops run
    // outside the lock, as setGroup is virtual.
    clearLinks(old, this);
    for (const auto& file : files) {
        if (file)
            file->setGroup(this);
    }
}

NBTransferGroup::FileList NBTransferGroup::listFiles() const {
    std::lock_guard lock(m_groupLock);
    return m_listFiles;
}

void NBTransferGroup::setListFiles(FileList files) {
    std::lock_guard lock(m_groupLock);
    m_listFiles = std::move(files);
}

NBTransferGroup::FileList NBTransferGroup::allFiles() const {
    return files();
}

std::optional<std::string> NBTransferGroup::fileType() const {
    std::lock_guard lock(m_groupLock);
    return m_fileType;
}

void NBTransferGroup::setFileType(std::optional<std::string> type) {
    std::lock_guard lock(m_groupLock);
    m_fileType = std::move(type);
}

// With the list A B C D, moving {C, A} to the top gives C A B D: the moved files take the order of
// `moved`, the others keep theirs. The list is copied, changed and stored under separate locks, so
// arranging belongs on one thread.
void NBTransferGroup::moveListFiles(const FileList& moved, bool toTop) {
    FileList list = listFiles();
    std::erase_if(list,
                  [&](const auto& f) { return std::find(moved.begin(), moved.end(), f) != moved.end(); });
    list.insert(toTop ? list.begin() : list.end(), moved.begin(), moved.end());
    // The observer is called before and after the store with no group lock held, so it can read
    // listFiles() both times.
    notifyChange("listFiles", true);
    setListFiles(std::move(list));
    notifyChange("listFiles", false);
}

void NBTransferGroup::moveListFilesToTop(const FileList& moved) {
    moveListFiles(moved, true);
}

void NBTransferGroup::moveListFilesToBottom(const FileList& moved) {
    moveListFiles(moved, false);
}

int32_t NBTransferGroup::operationStatus() const {
    int32_t result = 0;
    int bestRank = 0;
    for (const auto& file : allFiles()) {
        auto op = file ? file->operation() : nullptr;
        // A file without an operation counts as 0, even when its own status() would say Finished.
        const int32_t status = op ? op->status() : 0;
        const int rank = statusRank(status);
        // Strictly greater, so the first file wins a tie and statuses ranked -1 never count.
        // Errored, Running, Queued have ranks 3, 9, 8 and give Running.
        if (rank > bestRank) {
            bestRank = rank;
            result = status;
        }
    }
    return result;
}

std::optional<std::string> NBTransferGroup::error() const {
    if (auto own = ownError())
        return own;
    for (const auto& file : listFiles()) {
        if (file) {
            if (auto e = file->error())
                return e;
        }
    }
    return std::nullopt;
}
