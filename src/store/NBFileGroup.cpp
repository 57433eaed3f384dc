// SPDX-License-Identifier: MIT
#include "NBFileGroup.h"

#include "AppFolders.h"

#include <algorithm>
#include <typeinfo>

namespace {
// Holds a group's files and points each of them back at the group. Files come in one at a time
// through addFile, which also updates the date, poster, size and media counts, or in bulk through
// setFiles, which swaps the whole list. The type filters, status and isEqual work on the copy that
// files() makes under the mutex, so the lock is not held while they question the files.
bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}
} // namespace

NBRef<NBFileGroup> NBFileGroup::fileGroup() {
    return NBRef<NBFileGroup>(new NBFileGroup());
}

NBFileGroup::~NBFileGroup() {
    // A file can outlive the group through other references, so its back pointer is cleared here.
    if (m_files)
        for (const NBRef<NBFile>& f : *m_files)
            f->setGroup(nullptr);
}

std::vector<NBRef<NBFile>> NBFileGroup::files() const {
    std::lock_guard lock(m_mutex);
    return m_files ? *m_files : std::vector<NBRef<NBFile>>();
}

void NBFileGroup::addFile(const NBRef<NBFile>& file) {
    if (!file)
        return;
    {
        std::lock_guard lock(m_mutex);
        // The first file of a group without a list starts the totals from zero, so values set
        // earlier are not added to.
        if (!m_files) {
            m_files.emplace();
            setMusicCount(0);
            setImageCount(0);
            setMovieCount(0);
            setSizeBytes(0);
        }
        m_files->push_back(file);
    }
    file->setGroup(this);
    const std::optional<double> mine = postDate();
    const std::optional<double> theirs = file->postDate();
    // Keeps the latest date: 100 in the group and 200 in the file gives 200. A file without a date
    // does not replace an existing one.
    if (!mine || (theirs && *mine < *theirs))
        setPostDate(theirs);
    if (!posterid())
        setPosterid(file->posterid());
    const std::string type = file->type();
    if (contains(util::AppFolders::musicFileTypes(), type))
        setMusicCount(musicCount() + 1);
    else if (contains(util::AppFolders::imageFileTypes(), type))
        setImageCount(imageCount() + 1);
    else if (contains(util::AppFolders::movieFileTypes(), type))
        setMovieCount(movieCount() + 1);
    setSizeBytes(sizeBytes() + file->sizeBytes());
}

void NBFileGroup::setFiles(std::optional<std::vector<NBRef<NBFile>>> files) {
    if (!files) {
        setMusicCount(0);
        setImageCount(0);
        setMovieCount(0);
        setSizeBytes(0);
    }
    std::optional<std::vector<NBRef<NBFile>>> old;
    {
        std::lock_guard lock(m_mutex);
        old = std::exchange(m_files, files);
    }
    // Old files are let go before new ones are claimed, so a file in both lists still ends up
    // pointing at this group.
    if (old)
        for (const NBRef<NBFile>& f : *old)
            f->setGroup(nullptr);
    if (files)
        for (const NBRef<NBFile>& f : *files)
            f->setGroup(this);
}

std::string NBFileGroup::fileType() const {
    std::lock_guard lock(m_mutex);
    return m_fileType;
}

void NBFileGroup::setFileType(std::string type) {
    std::lock_guard lock(m_mutex);
    m_fileType = std::move(type);
}

std::optional<std::vector<NBRef<NBMessage>>> NBFileGroup::discussions() const {
    std::lock_guard lock(m_mutex);
    return m_discussions;
}

void NBFileGroup::setDiscussions(std::optional<std::vector<NBRef<NBMessage>>> discussions) {
    std::optional<std::vector<NBRef<NBMessage>>> old;
    // Declared after `old`, the lock is released first, and the previous messages are dropped
    // outside the mutex.
    std::lock_guard lock(m_mutex);
    old = std::exchange(m_discussions, std::move(discussions));
}

std::vector<NBRef<NBFile>> NBFileGroup::listOfFilesInTypes(const std::vector<std::string>& types) const {
    std::vector<NBRef<NBFile>> result;
    for (const NBRef<NBFile>& f : files())
        if (contains(types, f->type()))
            result.push_back(f);
    return result;
}

std::vector<NBRef<NBFile>> NBFileGroup::imageFiles() const {
    return listOfFilesInTypes(util::AppFolders::imageFileTypes());
}
std::vector<NBRef<NBFile>> NBFileGroup::musicFiles() const {
    return listOfFilesInTypes(util::AppFolders::musicFileTypes());
}
std::vector<NBRef<NBFile>> NBFileGroup::movieFiles() const {
    return listOfFilesInTypes(util::AppFolders::movieFileTypes());
}

int32_t NBFileGroup::status() const {
    const int32_t notDownloaded = isComplete() ? 13 : 14;
    bool sawOther = false;
    bool allRecoveryDownloaded = true;
    for (const NBRef<NBFile>& f : files()) {
        // Recovery files decide only when the group has nothing else: a downloaded rar with a
        // missing par2 gives 9, a lone missing par2 gives 13 or 14, and an empty list gives 9.
        if (f->type() == "par2") {
            if (!f->isDownloaded())
                allRecoveryDownloaded = false;
            continue;
        }
        if (!f->isDownloaded())
            return notDownloaded;
        sawOther = true;
    }
    if (sawOther || allRecoveryDownloaded)
        return 9;
    return notDownloaded;
}

bool NBFileGroup::isEqual(const NBDatabaseObject& other) const {
    if (typeid(other) != typeid(NBFileGroup))
        return false;
    if (&other == this)
        return true;
    // Each files() call locks and unlocks its own group, so the two mutexes are not held together.
    return sameObjects(files(), static_cast<const NBFileGroup&>(other).files());
}
