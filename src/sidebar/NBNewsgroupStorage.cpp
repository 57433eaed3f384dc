// SPDX-License-Identifier: MIT
#include "NBNewsgroupStorage.h"

#include "AppFolders.h"
#include "Log.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBServer.h"

#include <filesystem>

namespace fs = std::filesystem;

// Deletes what is on disk for a newsgroup and resets the matching numbers in the database and on
// the group object. clearNewsgroupCache() takes one group, removeStoredInfoForNewsgroups() a list;
// both reach the disk through deleteHeaderDatabase() and deleteCacheFolder(). Those work out a
// path and pass it with its permitted root folder to removeInside(), which asks isStrictlyInside()
// before it deletes. An empty path means that there is nothing to delete.
NBNewsgroupStorage::NBNewsgroupStorage(const util::AppFolders& folders, NBNewsgroupDatabase* database)
    : m_folders(folders), m_database(database) {}

std::string NBNewsgroupStorage::headerDatabasePath(const NBNewsgroup& group) const {
    auto support = m_folders.applicationSupportFolder();
    if (!support.ok() || !group.server())
        return {};
    return NBMessageDatabase::pathForNewsgroup(support.path, group.server()->address(), group.name());
}

std::string NBNewsgroupStorage::cacheFolderPath(const NBNewsgroup& group) const {
    auto folder = m_folders.cacheFolderForNewsgroup(group.name());
    return folder.ok() ? folder.path : std::string();
}

// Compares whole path components, so /a/bc does not count as inside /a/b. weakly_canonical()
// accepts a path whose last parts do not exist; any error while resolving counts as outside.
bool NBNewsgroupStorage::isStrictlyInside(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty())
        return false;
    std::error_code ec;
    fs::path base = fs::weakly_canonical(fs::path(folder), ec);
    if (ec)
        return false;
    fs::path target = fs::weakly_canonical(fs::path(path), ec);
    if (ec)
        return false;
    auto b = base.begin(), t = target.begin();
    for (; b != base.end(); ++b, ++t) {
        if (b->empty() && std::next(b) == base.end())
            break; // a trailing "/" of the folder
        if (t == target.end() || *b != *t)
            return false;
    }
    // Something must be left after the folder's own components: /a/b/c passes for /a/b, but /a/b
    // and /a/b/ do not, so the root folder itself is never deleted.
    for (; t != target.end(); ++t)
        if (!t->empty())
            return true;
    return false;
}

bool NBNewsgroupStorage::removeInside(const std::string& path, const std::string& folder) {
    std::error_code ec;
    // symlink_status() looks at a link itself, so a dangling link still counts as present. A path
    // that does not exist is a success.
    if (!fs::exists(fs::symlink_status(path, ec)))
        return true;
    if (!isStrictlyInside(path, folder)) {
        platform::logf("Refusing to delete %s: it is not inside %s", path.c_str(), folder.c_str());
        return false;
    }
    fs::remove_all(path, ec);
    if (ec) {
        platform::logf("Could not delete %s: %s", path.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

void NBNewsgroupStorage::deleteHeaderDatabase(const NBNewsgroup& group) {
    auto support = m_folders.applicationSupportFolder();
    std::string path = headerDatabasePath(group);
    if (!support.ok() || path.empty())
        return;
    // SQLite's side files go with the main file, as a stale journal must not meet a new database.
    // Each is checked on its own.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        removeInside(path + suffix, support.path);
}

void NBNewsgroupStorage::deleteCacheFolder(const NBNewsgroup& group) {
    auto cache = m_folders.cacheFolder();
    std::string path = cacheFolderPath(group);
    if (cache.ok() && !path.empty())
        removeInside(path, cache.path);
}

void NBNewsgroupStorage::clearNewsgroupCache(const std::shared_ptr<NBNewsgroup>& group) {
    if (!group)
        return;
    if (m_database)
        m_database->removeLoadedRangesForNewsgroup(*group);
    group->setLoadedRanges(std::nullopt);
    group->setCachedRanges(std::nullopt);
    group->setFirstLoadedIndex(0);
    group->setLastLoadedIndex(0);
    group->setLoadedHeaderCount(0);
    deleteHeaderDatabase(*group);
    deleteCacheFolder(*group);
}

void NBNewsgroupStorage::removeStoredInfoForNewsgroups(const NewsgroupList& groups, bool includingCache) {
    for (const auto& group : groups) {
        if (!group)
            continue;
        deleteHeaderDatabase(*group);
        if (includingCache) {
            deleteCacheFolder(*group);
            group->setCachedRanges(std::nullopt);
        }
        // The database may be null; the group is reset all the same.
        if (m_database)
            m_database->removeLoadedRangesForNewsgroup(*group);
        group->setLoadedRanges(std::nullopt);
        group->setLastLoadedIndex(0);
        group->setLastSeenIndex(0);
    }
}
