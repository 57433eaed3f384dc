// SPDX-License-Identifier: MIT
// Forgets and deletes what is stored for newsgroups: their loaded ranges in
// the application database and on the group, their header database files
// and their article cache folders. Paths are built by the store's and the
// folders' escaping helpers, and a path is deleted only when it resolves
// (after symbolic links and "..") strictly inside the application-support
// folder (header databases) or the cache folder (article caches); anything
// else is logged and left alone. The shell's NBApplicationServices uses it
// for clearNewsgroupCache and removeStoredInfoForNewsgroups.
//
// Main thread (it writes the application database through the given
// connection). Neither the folders nor the database are owned.
#pragma once

#include <memory>
#include <string>
#include <vector>

class NBNewsgroup;
class NBNewsgroupDatabase;

namespace util {
class AppFolders;
}

class NBNewsgroupStorage {
public:
    using NewsgroupList = std::vector<std::shared_ptr<NBNewsgroup>>;

    NBNewsgroupStorage(const util::AppFolders& folders, NBNewsgroupDatabase* database);

    // Loaded ranges forgotten (database and group), first and last loaded
    // numbers and the loaded-header count 0, header database and article
    // cache folder deleted.
    void clearNewsgroupCache(const std::shared_ptr<NBNewsgroup>& group);
    // Header databases deleted (with includingCache also the article cache
    // folders), loaded ranges forgotten, last loaded and last seen numbers 0.
    void removeStoredInfoForNewsgroups(const NewsgroupList& groups, bool includingCache);

    std::string headerDatabasePath(const NBNewsgroup& group) const;
    std::string cacheFolderPath(const NBNewsgroup& group) const;

    // True when path, resolved, lies strictly inside folder, resolved.
    static bool isStrictlyInside(const std::string& path, const std::string& folder);
    // Deletes path (a folder with all it holds) when it lies inside folder;
    // false when it was refused or could not be deleted (both logged).
    static bool removeInside(const std::string& path, const std::string& folder);

private:
    void deleteHeaderDatabase(const NBNewsgroup& group);
    void deleteCacheFolder(const NBNewsgroup& group);

    const util::AppFolders& m_folders;
    NBNewsgroupDatabase* m_database;
};
