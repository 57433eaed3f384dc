// SPDX-License-Identifier: MIT
// Deleting a group's stored data: only paths that resolve inside the
// application's folders go; names with ".." and symbolic links that lead
// outside are refused and what they point at is kept.
#include "AppFolders.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupStorage.h"
#include "NBServer.h"
#include "TestAppFolders.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

TEST(NewsgroupStorage, OnlyPathsInsideTheFolderAreDeleted) {
    nbtest::TestFolder folder;
    // Neither folder path ends in a slash. The calls below append one, and the two names are
    // siblings, so "/../outside" leads from one to the other.
    std::string inside = folder.file("support");
    std::string outside = folder.file("outside");
    fs::create_directories(inside + "/server");
    fs::create_directories(outside);
    std::ofstream(outside + "/keep") << "keep";
    std::ofstream(inside + "/server/group.db") << "db";
    // The link lies within the permitted folder but points out of it. A comparison of path text
    // alone would accept whatever is reached through it.
    fs::create_symlink(outside, inside + "/escape");
    struct Case {
        std::string path;
        bool inside;
    } cases[] = {
        {inside + "/server/group.db", true},
        {inside + "/server/../server/group.db", true},
        {inside + "/../outside/keep", false},
        {inside + "/escape/keep", false},
        {inside, false},
        {inside + "/", false},
        {outside + "/keep", false},
    };
    // Paths are judged by where they lead: "server/../server" contains dots but ends inside and
    // passes, while "escape/keep" has the right prefix and fails. The folder itself does not count
    // as inside, with or without a trailing slash, so it can't be removed whole.
    for (const auto& c : cases)
        EXPECT_EQ(NBNewsgroupStorage::isStrictlyInside(c.path, inside + "/"), c.inside) << c.path;
    EXPECT_FALSE(NBNewsgroupStorage::removeInside(inside + "/escape/keep", inside + "/"));
    EXPECT_FALSE(NBNewsgroupStorage::removeInside(inside + "/../outside", inside + "/"));
    EXPECT_TRUE(fs::exists(outside + "/keep"));
    EXPECT_TRUE(NBNewsgroupStorage::removeInside(inside + "/server/group.db", inside + "/"));
    EXPECT_FALSE(fs::exists(inside + "/server/group.db"));
    // A file that is already gone counts as success. False is the answer for the refused paths
    // above, so callers can tell the two apart.
    EXPECT_TRUE(NBNewsgroupStorage::removeInside(inside + "/server/missing.db", inside + "/"));
}

TEST(NewsgroupStorage, AHostileGroupNameStaysOneComponentAndClearingKeepsTheRest) {
    nbtest::TestAppFolders folders;
    auto shared = util::AppFolders::shared();
    NBNewsgroupStorage storage(*shared, nullptr);
    NBServer* server = NBServer::server();
    server->setAddress("news.example.test");
    auto group = NBNewsgroup::newsgroup();
    // Used directly as part of a path, this name would climb two levels up.
    group->setName("../../escape");
    group->setServer(server);
    // Gives the group a loading state, so that the checks at the end can see it reset along with
    // the files.
    group->setLastLoadedIndex(50);
    group->setLoadedRanges(NBIndexRangeSet::setWithRange(NBIndexRange{1, 50}));
    std::string db = storage.headerDatabasePath(*group);
    std::string cache = storage.cacheFolderPath(*group);
    auto support = shared->applicationSupportFolder();
    ASSERT_TRUE(support.ok());
    EXPECT_TRUE(NBNewsgroupStorage::isStrictlyInside(db, support.path));
    EXPECT_TRUE(NBNewsgroupStorage::isStrictlyInside(cache, shared->cacheFolder().path));
    fs::create_directories(fs::path(db).parent_path());
    std::ofstream(db) << "db";
    fs::create_directories(cache);
    std::ofstream(cache + "article") << "a";
    // Another file in the database's own folder. It must outlive the clearing, which may take this
    // group's database but not the folder around it.
    std::string sibling = fs::path(db).parent_path().string() + "/other.db";
    std::ofstream(sibling) << "other";
    storage.clearNewsgroupCache(group);
    EXPECT_FALSE(fs::exists(db));
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_TRUE(fs::exists(sibling));
    EXPECT_EQ(group->lastLoadedIndex(), 0);
    EXPECT_FALSE(group->loadedRanges());
}

} // namespace
