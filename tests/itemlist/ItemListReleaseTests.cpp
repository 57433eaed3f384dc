// SPDX-License-Identifier: MIT
// Letting go of replaced lists a slice at a time: the releaser on its own,
// and the controller's newsgroup switch that hands it the old list (a new
// list shown meanwhile, quitting with a release pending), and the switch's
// opening of databases, which reads each group's loaded state once.
#include "ItemListTestSupport.h"

#include "FreedMemory.h"
#include "NBDatabaseObjectID.h"
#include "NBItemListEntry.h"
#include "NBItemListReleaser.h"
#include "NBMessageDatabase.h"
#include "ZCLayerListView.h"

#include <string>
#include <vector>

using namespace itemlisttest;

namespace {

ZCListItems plainItems(size_t count) {
    ZCListItems items;
    items.reserve(count);
    for (size_t i = 0; i < count; ++i)
        items.push_back(std::make_shared<ZCListObject>());
    return items;
}

size_t expiredCount(const std::vector<std::weak_ptr<ZCListObject>>& watched) {
    size_t n = 0;
    for (const auto& w : watched)
        n += w.expired() ? 1 : 0;
    return n;
}

class ReleaserTest : public ItemListFixture {
protected:
    // Turns of the loop (on its manual clock, so that waits for a better
    // moment end) until nothing is held.
    bool drain(NBItemListReleaser& releaser) {
        for (int i = 0; i < 5000 && releaser.pendingCount() > 0; ++i)
            loop->runUntilTime(clock.now() + 0.05);
        return releaser.pendingCount() == 0;
    }
    // Weak copies of every item, so that the test sees what was let go of.
    std::vector<std::weak_ptr<ZCListObject>> watch(const ZCListItems& items) {
        return std::vector<std::weak_ptr<ZCListObject>>(items.begin(), items.end());
    }
};

// Nothing goes while the owner says no; then a slice lets go of part of the
// list, not all of it, and the turns that follow let go of the rest.
TEST_F(ReleaserTest, ItemsGoInSlicesOnlyWhenTheOwnerAllows) {
    bool allowed = false;
    NBItemListReleaser releaser(*loop, [&] { return allowed; });
    const size_t count = 40 * NBItemListReleaser::kItemsPerStep;
    ZCListItems items = plainItems(count);
    const auto watched = watch(items);
    releaser.release(std::move(items));
    EXPECT_EQ(releaser.pendingCount(), count);
    loop->runUntilTime(clock.now() + 1.0);
    EXPECT_EQ(releaser.pendingCount(), count);
    EXPECT_EQ(expiredCount(watched), 0u);

    // One step is exactly its size, from the end of the list.
    ASSERT_TRUE(releaser.releaseStep());
    EXPECT_EQ(releaser.pendingCount(), count - NBItemListReleaser::kItemsPerStep);
    EXPECT_TRUE(watched.back().expired());
    EXPECT_FALSE(watched.front().expired());

    allowed = true;
    ASSERT_TRUE(drain(releaser));
    EXPECT_EQ(expiredCount(watched), count);
    EXPECT_FALSE(releaser.releaseSlice());
    EXPECT_FALSE(releaser.releaseStep());
}

// Table: what a single step lets go of, for entries and for other objects
// (rows), which go before entries.
TEST_F(ReleaserTest, AStepTakesOtherObjectsFirstThenEntries) {
    struct Case {
        size_t items, objects, pendingAfterStep;
    };
    const size_t itemStep = NBItemListReleaser::kItemsPerStep,
                 objectStep = NBItemListReleaser::kObjectsPerStep;
    for (const Case& c : {Case{itemStep + 3, 0, 3}, Case{5, 0, 0}, Case{10, objectStep + 1, 11},
                          Case{10, 2, 10}, Case{0, 0, 0}}) {
        NBItemListReleaser releaser(*loop, [] { return false; });
        ZCListItems items = plainItems(c.items);
        const auto watchedItems = watch(items);
        std::vector<std::shared_ptr<void>> objects;
        for (size_t i = 0; i < c.objects; ++i)
            objects.push_back(std::make_shared<int>(int(i)));
        releaser.release(std::move(items));
        releaser.release(std::move(objects));
        EXPECT_EQ(releaser.releaseStep(), c.items + c.objects > 0) << c.items << " " << c.objects;
        EXPECT_EQ(releaser.pendingCount(), c.pendingAfterStep) << c.items << " " << c.objects;
        // Entries are untouched while objects remain.
        if (c.objects > 0) {
            EXPECT_EQ(expiredCount(watchedItems), 0u);
        }
    }
}

// A releaser that goes with entries still held lets go of them at once.
TEST_F(ReleaserTest, WhatIsPendingGoesWithTheReleaser) {
    std::vector<std::weak_ptr<ZCListObject>> watched;
    {
        NBItemListReleaser releaser(*loop, [] { return true; });
        ZCListItems items = plainItems(3 * NBItemListReleaser::kItemsPerStep);
        watched = watch(items);
        releaser.release(std::move(items));
        EXPECT_EQ(expiredCount(watched), 0u);
    }
    EXPECT_EQ(expiredCount(watched), watched.size());
    // The turn it had asked for finds it gone and does nothing.
    loop->runUntilTime(clock.now() + 0.5);
}

// The owner hears once that a large release has ended (it then hands the
// freed pages back to the system); small ones and a release still under way
// say nothing.
TEST_F(ReleaserTest, TheOwnerIsToldOnceWhenALargeReleaseHasEnded) {
    int drained = 0;
    NBItemListReleaser releaser(
        *loop, [] { return true; }, [&] { ++drained; });
    releaser.release(plainItems(NBItemListReleaser::kDrainedEntries / 2));
    ASSERT_TRUE(drain(releaser));
    EXPECT_EQ(drained, 0);
    // With the half let go of before, this makes it large enough; told when the last goes.
    releaser.release(plainItems(NBItemListReleaser::kDrainedEntries / 2 + 1));
    ASSERT_TRUE(releaser.releaseStep());
    EXPECT_EQ(drained, 0);
    ASSERT_TRUE(drain(releaser));
    EXPECT_EQ(drained, 1);
    loop->runUntilTime(clock.now() + 1.0);
    EXPECT_EQ(drained, 1);
    // Counting starts again.
    releaser.release(plainItems(NBItemListReleaser::kItemsPerStep));
    ASSERT_TRUE(drain(releaser));
    EXPECT_EQ(drained, 1);
    EXPECT_TRUE(util::returnFreedMemory()) << "the C library can be asked for the pages";
}

class ItemListReleaseTest : public ItemListFixture {
protected:
    bool drain() {
        for (int i = 0; i < 5000 && controller->releaser().pendingCount() > 0; ++i)
            loop->runUntilTime(clock.now() + 0.05);
        return controller->releaser().pendingCount() == 0;
    }
    // Message-IDs from firstIndex on: groups with the same ones would be cross-posts.
    std::shared_ptr<NBNewsgroup> groupOfPosts(const std::string& name, int count, int firstIndex = 0) {
        auto group = makeGroup(name);
        auto db = open(group);
        HeaderRows rows(*db);
        rows.index = firstIndex;
        const int p = rows.poster("Many Poster");
        db->execQuery("BEGIN;");
        for (int i = 0; i < count; ++i)
            rows.message(name + " " + std::to_string(i), p, 1.0e9 - 100000 + i, 0, 0);
        db->execQuery("COMMIT;");
        return group;
    }
    // The entries shown (weakly), so that the test sees when they are gone.
    std::vector<std::weak_ptr<ZCListObject>> shownEntries() const {
        const ZCListItems items = top();
        return std::vector<std::weak_ptr<ZCListObject>>(items.begin(), items.end());
    }
};

// The main window passes no groups before other ones: the old long list is
// let go of over later turns while the new groups' list is fetched, and the
// list shows only the new groups' items, in the list view too.
TEST_F(ItemListReleaseTest, ANewListShownWhileTheOldIsReleasedShowsOnlyTheNewOne) {
    const int many = int(NBItemListController::kReleaseInSlicesRows) + 500;
    auto first = groupOfPosts("alt.test.release.first", many);
    auto second = groupOfPosts("alt.test.release.second", 300);
    makeController(700, 300);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{first});
    ASSERT_TRUE(waitForFetch(60));
    settle();
    ASSERT_EQ(top().size(), size_t(many));
    const auto old = shownEntries();

    controller->setNewsgroups(std::nullopt);
    // Cleared at once, let go of later.
    EXPECT_TRUE(top().empty());
    EXPECT_TRUE(controller->listView().arrangedContents().empty());
    EXPECT_GE(controller->releaser().pendingCount(), size_t(many));
    EXPECT_EQ(expiredCount(old), 0u);

    controller->setNewsgroups(NBItemListServices::NewsgroupList{second});
    ASSERT_TRUE(waitForFetch(60));
    ASSERT_EQ(top().size(), 300u);
    ASSERT_EQ(controller->listView().arrangedContents().size(), 300u);
    for (size_t i = 0; i < top().size(); ++i) {
        ASSERT_EQ(NBItemListEntry::from(top()[i])->id()->newsgroup(), second) << i;
        ASSERT_TRUE(top()[i]->isEqual(*controller->listView().arrangedContents()[i])) << i;
    }
    ASSERT_TRUE(drain());
    EXPECT_EQ(expiredCount(old), old.size());
    // The new list is untouched by the release.
    settle();
    EXPECT_EQ(top().size(), 300u);
    EXPECT_EQ(controller->status().rfind("300 items", 0), 0u) << controller->status();
}

// Quitting with a release pending lets go of everything with the controller
// (the sanitizer build checks that nothing leaks), and the turns it had
// asked for do nothing.
TEST_F(ItemListReleaseTest, QuittingWhileAReleaseIsPendingLetsGoOfEverything) {
    const int many = int(NBItemListController::kReleaseInSlicesRows) + 100;
    auto group = groupOfPosts("alt.test.release.quit", many);
    makeController(700, 300);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch(60));
    settle();
    const auto old = shownEntries();
    ASSERT_EQ(old.size(), size_t(many));
    controller->setNewsgroups(std::nullopt);
    ASSERT_GT(controller->releaser().pendingCount(), 0u);
    controller->flushDeletedItems();
    controller.reset();
    EXPECT_EQ(expiredCount(old), old.size());
    loop->runUntilTime(clock.now() + 0.5);
}

// A short list replaced is not handed to the releaser: only the rows made
// for it wait there, and its other entries go at once.
TEST_F(ItemListReleaseTest, AShortListIsNotHandedToTheReleaser) {
    auto group = groupOfPosts("alt.test.release.short", 50);
    makeController(700, 300);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch(60));
    settle();
    const auto old = shownEntries();
    ASSERT_EQ(old.size(), 50u);
    controller->setNewsgroups(std::nullopt);
    const size_t rows = controller->releaser().pendingCount();
    EXPECT_GT(rows, 0u);
    EXPECT_LT(rows, old.size());
    EXPECT_GE(expiredCount(old), old.size() - 2 * rows);
    ASSERT_TRUE(drain());
}

// Each shown group has its open database and has read its last row ids
// (once, for both of its connections), and the list holds every group's items.
TEST_F(ItemListReleaseTest, EveryShownGroupHasItsDatabaseAndItsLastRowIds) {
    NBItemListServices::NewsgroupList groups;
    for (int i = 0; i < 5; ++i)
        groups.push_back(groupOfPosts("alt.test.release.open." + std::to_string(i), 20 + i, 1000 * i));
    for (const auto& g : groups)
        g->setLastLoadedMessageRowid(0);
    makeController(700, 300);
    controller->setNewsgroups(groups);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NE(controller->databaseForNewsgroup(groups[size_t(i)]), nullptr) << i;
        EXPECT_EQ(groups[size_t(i)]->lastLoadedRowidForType(NBDatabaseObjectID::Message), uint32_t(20 + i))
            << i;
    }
    ASSERT_TRUE(waitForFetch(60));
    EXPECT_EQ(top().size(), size_t(20 + 21 + 22 + 23 + 24));
    // The same groups again keep their databases.
    NBMessageDatabase* kept = controller->databaseForNewsgroup(groups[3]);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{groups[3], groups[4]});
    EXPECT_EQ(controller->databaseForNewsgroup(groups[3]), kept);
    EXPECT_EQ(controller->databaseForNewsgroup(groups[0]), nullptr);
    ASSERT_TRUE(waitForFetch(60));
    EXPECT_EQ(top().size(), size_t(23 + 24));
}

// Every switch hands slow work to a purge thread; one that finished is
// joined when the next starts, so a day of switching does not pile them up.
TEST_F(ItemListReleaseTest, FinishedPurgeThreadsAreJoinedAsNewOnesStart) {
    auto first = groupOfPosts("alt.test.release.purge.first", 40);
    auto second = groupOfPosts("alt.test.release.purge.second", 30, 1000);
    makeController(700, 300);
    for (int i = 0; i < 30; ++i) {
        controller->setNewsgroups(NBItemListServices::NewsgroupList{i % 2 ? second : first});
        ASSERT_TRUE(waitForFetch(60)) << i;
        settle();
    }
    EXPECT_LE(controller->purgeThreadCount(), 8u);
    EXPECT_EQ(top().size(), 30u);
}

} // namespace
