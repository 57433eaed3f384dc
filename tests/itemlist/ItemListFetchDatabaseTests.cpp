// SPDX-License-Identifier: MIT
// The fetch thread opens the header databases of the shown groups itself:
// held while it opens them, a reload or another selection must cancel the
// opening and end with the newest rows only; a group whose file cannot be
// opened there is left out, as one the list itself cannot open. The list's
// own connections open on a thread as well, each file before the fetch
// thread's connection to it.
#include "ItemListTestSupport.h"

#include "NBItemListEntry.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

using namespace itemlisttest;

namespace {

class ItemListFetchDatabaseTest : public ItemListFixture {
protected:
    // count lone posts and one lone file, all by one poster.
    std::shared_ptr<NBNewsgroup> groupWithPosts(const std::string& name, int count, double base) {
        auto group = makeGroup(name);
        auto db = open(group);
        HeaderRows rows(*db);
        // Message-IDs of their own: equal ones would count as cross-posts.
        rows.index = 1000 * int(++groupsMade);
        const int p = rows.poster("Some Poster");
        for (int i = 0; i < count; ++i)
            rows.message(name + " post " + std::to_string(i), p, base + i, 0, 0);
        rows.file(name + ".nfo", "nfo", p, base + count, rows.group(name + ".nfo", p, base + count, "nfo"),
                  900, 1);
        return group;
    }
    // Every opening on the fetch thread is recorded; the first one of `held`
    // waits until the test lets it go.
    void holdOpening(const std::shared_ptr<NBNewsgroup>& held) {
        controller->fetcher().setWillOpen(
            [this, held](const std::shared_ptr<NBNewsgroup>& group) { recordOpening(group, held); });
        controller->fetcher().setQuery([this](NBItemListFetcher::Pass& pass) {
            {
                std::lock_guard lock(mutex);
                ++queries;
            }
            return NBItemListFetcher::runQuery(pass);
        });
    }
    void recordOpening(const std::shared_ptr<NBNewsgroup>& group, const std::shared_ptr<NBNewsgroup>& held) {
        std::unique_lock lock(mutex);
        opened.push_back(group);
        threads.push_back(std::this_thread::get_id());
        if (group == held && !heldOnce) {
            heldOnce = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
    }
    void waitUntilHeld() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return heldOnce; });
    }
    void let() {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        cv.notify_all();
    }
    std::vector<std::shared_ptr<NBNewsgroup>> groupsOfRows() const {
        std::vector<std::shared_ptr<NBNewsgroup>> groups;
        for (const auto& item : top())
            groups.push_back(NBItemListEntry::from(item)->id()->newsgroup());
        return groups;
    }
    void TearDown() override {
        let();
        ItemListFixture::TearDown();
    }

    std::mutex mutex;
    std::condition_variable cv;
    bool heldOnce = false;
    bool release = false;
    int queries = 0;
    size_t groupsMade = 0;
    std::vector<std::shared_ptr<NBNewsgroup>> opened;
    std::vector<std::thread::id> threads;
};

TEST_F(ItemListFetchDatabaseTest, AReloadWhileTheGroupsOpenCancelsTheOpeningAndEndsWithTheNewestSwitches) {
    auto first = groupWithPosts("alt.test.open.first", 3, 1.0e9 - 1000);
    auto second = groupWithPosts("alt.test.open.second", 2, 1.0e9 - 500);
    makeController();
    holdOpening(first);
    const size_t passes = controller->fetcher().currentPass();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{first, second});
    waitUntilHeld();
    // Two requests while the first group opens: one more pass, with the newest switches.
    controller->setShowRead(false);
    controller->setVisibleTypes(1);
    EXPECT_TRUE(controller->isFetchingItems());
    let();
    ASSERT_TRUE(waitForFetch());
    // The cancelled pass stopped before the second group and ran no query;
    // the next one opened both and queried once.
    EXPECT_EQ(controller->fetcher().currentPass(), passes + 2);
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(opened, (std::vector<std::shared_ptr<NBNewsgroup>>{first, first, second}));
    for (std::thread::id id : threads)
        EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(controller->appliedFetchCount(), 1u);
    // Files only: one file of each group.
    ASSERT_EQ(top().size(), 2u);
    for (const auto& item : top())
        EXPECT_NE(NBItemListEntry::from(item)->type(), NBDatabaseObjectID::Message);
    EXPECT_EQ(groupsOfRows(), (std::vector<std::shared_ptr<NBNewsgroup>>{first, second}));

    // Later reloads over the same groups open nothing again.
    controller->setVisibleTypes(0);
    ASSERT_TRUE(waitForFetch());
    EXPECT_EQ(opened.size(), 3u);
    EXPECT_EQ(queries, 2);
    EXPECT_EQ(top().size(), 7u);
}

TEST_F(ItemListFetchDatabaseTest, SelectingOtherGroupsWhileTheOldOnesOpenShowsTheNewGroupsOnly) {
    auto first = groupWithPosts("alt.test.open.old", 4, 1.0e9 - 1000);
    auto other = groupWithPosts("alt.test.open.other", 4, 1.0e9 - 900);
    auto second = groupWithPosts("alt.test.open.new", 2, 1.0e9 - 500);
    makeController();
    holdOpening(first);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{first, other});
    waitUntilHeld();
    controller->setNewsgroups(std::nullopt);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{second});
    let();
    ASSERT_TRUE(waitForFetch());
    // The old selection was given up before its query; the new one ran once.
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(opened, (std::vector<std::shared_ptr<NBNewsgroup>>{first, second}));
    EXPECT_EQ(controller->appliedFetchCount(), 1u);
    ASSERT_EQ(top().size(), 3u);
    EXPECT_EQ(groupsOfRows(), (std::vector<std::shared_ptr<NBNewsgroup>>(3, second)));
    EXPECT_EQ(controller->databaseForNewsgroup(first), nullptr);
    EXPECT_NE(controller->databaseForNewsgroup(second), nullptr);
}

TEST_F(ItemListFetchDatabaseTest, ClearingTheListWhileTheGroupsOpenShowsNothing) {
    auto group = groupWithPosts("alt.test.open.cleared", 4, 1.0e9 - 1000);
    makeController();
    holdOpening(group);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    waitUntilHeld();
    controller->setNewsgroups(std::nullopt);
    let();
    ASSERT_TRUE(loop->runUntil([&] { return !controller->fetcher().isFetching(); }, 30));
    settle();
    EXPECT_FALSE(controller->isFetchingItems());
    EXPECT_EQ(queries, 0);
    EXPECT_TRUE(top().empty());
    EXPECT_EQ(controller->appliedFetchCount(), 0u);
}

// A file that the list could open but the fetch thread cannot (here it is
// replaced by a folder just before the fetch thread opens it): the group is
// left out of the query, the others are listed.
TEST_F(ItemListFetchDatabaseTest, AGroupWhoseFileCannotBeOpenedByTheFetchThreadIsLeftOut) {
    auto good = groupWithPosts("alt.test.open.good", 3, 1.0e9 - 1000);
    auto bad = groupWithPosts("alt.test.open.bad", 3, 1.0e9 - 900);
    const std::string badPath = *open(bad)->path();
    makeController();
    controller->fetcher().setWillOpen([bad, badPath](const std::shared_ptr<NBNewsgroup>& group) {
        if (group != bad)
            return;
        std::error_code ec;
        std::filesystem::rename(badPath, badPath + ".moved", ec);
        std::filesystem::create_directory(badPath, ec);
    });
    controller->setNewsgroups(NBItemListServices::NewsgroupList{bad, good});
    ASSERT_TRUE(waitForFetch());
    EXPECT_NE(controller->databaseForNewsgroup(bad), nullptr);
    ASSERT_EQ(top().size(), 4u);
    EXPECT_EQ(groupsOfRows(), (std::vector<std::shared_ptr<NBNewsgroup>>(4, good)));
}

// No shown group's file opens at all: the list is empty, as when the query
// database has no newsgroups.
TEST_F(ItemListFetchDatabaseTest, NoGroupWhoseFileOpensGivesAnEmptyList) {
    auto group = makeGroup("alt.test.open.none");
    const std::string path = *open(group)->path();
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch());
    EXPECT_EQ(controller->databaseForNewsgroup(group), nullptr);
    EXPECT_TRUE(top().empty());
    EXPECT_EQ(controller->appliedFetchCount(), 1u);
}

// The list's own connections to the shown groups' files open on a thread of
// their own as well and are taken over on the main thread.
class ItemListDatabaseOpeningTest : public ItemListFetchDatabaseTest {
protected:
    // Every opening of a list connection is recorded; the first one of
    // `held` waits until the test lets it go.
    void holdListOpening(const std::shared_ptr<NBNewsgroup>& held) {
        controller->setWillOpenDatabase(
            [this, held](const std::shared_ptr<NBNewsgroup>& group) { recordOpening(group, held); });
    }
    std::vector<std::shared_ptr<NBNewsgroup>> openedSoFar() {
        std::lock_guard lock(mutex);
        return opened;
    }
};

TEST_F(ItemListDatabaseOpeningTest, TheListsConnectionsOpenOffTheMainThread) {
    auto first = groupWithPosts("alt.test.list.first", 3, 1.0e9 - 1000);
    auto second = groupWithPosts("alt.test.list.second", 2, 1.0e9 - 500);
    for (const auto& g : {first, second})
        g->setLastLoadedMessageRowid(0);
    makeController();
    holdListOpening(nullptr);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{first, second});
    ASSERT_TRUE(waitForFetch());
    EXPECT_EQ(openedSoFar(), (std::vector<std::shared_ptr<NBNewsgroup>>{first, second}));
    ASSERT_EQ(threads.size(), 2u);
    for (std::thread::id id : threads)
        EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_FALSE(controller->isOpeningDatabases());
    EXPECT_NE(controller->databaseForNewsgroup(first), nullptr);
    EXPECT_NE(controller->databaseForNewsgroup(second), nullptr);
    // Their load state was read through them once they were taken over.
    EXPECT_EQ(first->lastLoadedRowidForType(NBDatabaseObjectID::Message), 3u);
    EXPECT_EQ(second->lastLoadedRowidForType(NBDatabaseObjectID::Message), 2u);
    EXPECT_EQ(top().size(), 7u);
}

// Other groups chosen while the list's connections still open: the list ends
// with the last-chosen groups' rows and connections, never with a mix.
TEST_F(ItemListDatabaseOpeningTest, SelectingOtherGroupsWhileTheListsConnectionsOpenShowsTheNewGroupsOnly) {
    auto old = groupWithPosts("alt.test.list.old", 4, 1.0e9 - 1000);
    auto kept = groupWithPosts("alt.test.list.kept", 3, 1.0e9 - 900);
    auto dropped = groupWithPosts("alt.test.list.dropped", 5, 1.0e9 - 800);
    auto added = groupWithPosts("alt.test.list.added", 2, 1.0e9 - 500);
    makeController();
    holdListOpening(kept);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{old, kept, dropped});
    waitUntilHeld();
    EXPECT_TRUE(controller->isOpeningDatabases());
    controller->setNewsgroups(std::nullopt);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{added, kept});
    let();
    ASSERT_TRUE(waitForFetch());
    settle();
    EXPECT_EQ(controller->appliedFetchCount(), 1u);
    ASSERT_EQ(top().size(), 3u + 4u);
    std::map<std::shared_ptr<NBNewsgroup>, size_t> rows;
    for (const auto& group : groupsOfRows())
        ++rows[group];
    EXPECT_EQ(rows, (std::map<std::shared_ptr<NBNewsgroup>, size_t>{{kept, 4}, {added, 3}}));
    EXPECT_FALSE(controller->isOpeningDatabases());
    EXPECT_EQ(controller->databaseForNewsgroup(old), nullptr);
    EXPECT_EQ(controller->databaseForNewsgroup(dropped), nullptr);
    ASSERT_NE(controller->databaseForNewsgroup(kept), nullptr);
    ASSERT_NE(controller->databaseForNewsgroup(added), nullptr);
    EXPECT_EQ(controller->databaseForNewsgroup(kept)->newsgroup(), kept);
    EXPECT_EQ(controller->databaseForNewsgroup(added)->newsgroup(), added);
    // The old selection's opening stopped at the held group.
    const auto all = openedSoFar();
    EXPECT_EQ(std::count(all.begin(), all.end(), dropped), 0);
}

// A group whose file is missing gets it built on the opening thread; the
// group forgets the ranges it claimed loaded once the list takes it over.
TEST_F(ItemListDatabaseOpeningTest, AFileBuiltAnewClearsTheGroupsLoadedRanges) {
    auto group = makeGroup("alt.test.list.built");
    NBIndexRangeSet ranges;
    ranges.addRange(1, 500);
    group->setLoadedRanges(ranges);
    group->setLoadedHeaderCount(500);
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch());
    ASSERT_NE(controller->databaseForNewsgroup(group), nullptr);
    EXPECT_EQ(group->loadedHeaderCount(), 0u);
    EXPECT_FALSE(group->loadedRanges() && group->loadedRanges()->indexCount() > 0);
    EXPECT_TRUE(top().empty());
}

} // namespace
