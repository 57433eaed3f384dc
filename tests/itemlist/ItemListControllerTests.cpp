// SPDX-License-Identifier: MIT
// The controller over real header databases: fetching (with a reload held
// open during a running pass), lazy loading, sublists, read state with
// cross-posts, and the status line.
#include "ItemListTestSupport.h"

#include "NBFile.h"
#include "NBFormatter.h"
#include "NBFileGroup.h"
#include "NBItemListEntry.h"
#include "NBItemListFetcher.h"
#include "NBItemListFileGroupRow.h"
#include "NBItemListMessageRow.h"
#include "NBItemListThreadRow.h"
#include "NBMessage.h"
#include "NBMessageThread.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBPoster.h"
#include "NBStatusTextWithSpinner.h"
#include "ZCLayerListView.h"
#include "ZCListColumn.h"
#include "ZCListHeaderView.h"

#include <QTest>
#include <QVBoxLayout>

#include <condition_variable>
#include <map>
#include <mutex>

using namespace itemlisttest;

namespace {

// Dates in these tests are in seconds, so a group filled at 1.0e9 - kDay starts at 999913600 and
// its rows follow within about a minute and a half.
constexpr double kDay = 86400;

// The helpers write straight into a group's header database, so they belong before the
// setNewsgroups or reload whose fetch should see the rows. The tests make the controller
// themselves, since they need views of different sizes.
class ItemListControllerTest : public ItemListFixture {
protected:
    // A root with a reply, a reply to it and a second reply; a lone message;
    // a file group of three pictures with a discussion; a lone file.
    void fillGroup(const std::shared_ptr<NBNewsgroup>& group, double base) {
        // An ASSERT returns from the helper alone, which is why this returns void. After a failure
        // here the test goes on with an unfilled group and fails at its own checks.
        auto db = open(group);
        ASSERT_TRUE(db);
        HeaderRows rows(*db);
        const int ann = rows.poster("Ann Example");
        const int bob = rows.poster("Bob Example");
        const int t = rows.thread();
        // A parent of 0 makes a root. The rowid returned is what the replies name as their parent,
        // so a message has to be written before its replies. The flag after the thread stores the
        // message as read: one of these four is read, which leaves three unread.
        const int root = rows.message("Question about knots", ann, base + 10, 0, t);
        const int reply = rows.message("Re: Question about knots", bob, base + 20, root, t);
        rows.message("Re: Question about knots", ann, base + 30, reply, t, true);
        rows.message("Re: Question about knots", bob, base + 40, root, t);
        const int lone = rows.thread();
        rows.message("A lone post", bob, base + 50, 0, lone, true);
        // The group row comes first because its files refer to it by rowid. Three files and the
        // message thread written above give the counts the tests look for, such as "3 files".
        const int g = rows.group("holiday pictures", ann, base + 60, "jpg");
        for (const char* name : {"beach.jpg", "harbour.jpg", "sunset.jpg"})
            rows.file(name, "jpg", ann, base + 60, g, 250000, 2);
        // A lone file still needs a file group of its own, which the inner call makes before the
        // file is written. In the list it therefore shows as a group entry (type 4), not as a
        // file.
        rows.file("notes.nfo", "nfo", bob, base + 70, rows.group("notes.nfo", bob, base + 70, "nfo"), 900, 1);
    }
    // A group of `count` lone posts by one poster, "post 0" the oldest.
    std::shared_ptr<NBNewsgroup> groupOfPosts(const std::string& name, int count) {
        // Posts are written oldest first and one second apart, so in the list's default order row
        // n shows "post n"; the scrolling tests rest on that. A thread id of 0 lists a post as a
        // message itself, whereas a post given rows.thread() is listed as a thread of one.
        auto group = makeGroup(name);
        auto db = open(group);
        HeaderRows rows(*db);
        const int p = rows.poster("Many Poster");
        // One transaction holds the whole batch. Without it each insert would commit on its own,
        // which is slow for thousands of rows.
        db->execQuery("BEGIN;");
        for (int i = 0; i < count; ++i)
            rows.message("post " + std::to_string(i), p, 1.0e9 - 10000 + i, 0, 0);
        db->execQuery("COMMIT;");
        return group;
    }
};

// The expected order comes from the dates in fillGroup: the thread's newest reply is at base + 40,
// the lone post at + 50, the pictures at + 60 and the notes file at + 70.
TEST_F(ItemListControllerTest, SelectingAGroupFetchesThreadsMessagesFilesAndGroupsInDateOrder) {
    auto group = makeGroup("alt.test.one");
    fillGroup(group, 1.0e9 - kDay);
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    // These two checks have to come before the run loop gets a turn. The query runs on another
    // thread, and its result is taken up while the test waits in waitForFetch.
    EXPECT_TRUE(controller->isFetchingItems());
    EXPECT_EQ(controller->status(), "Fetching...");
    ASSERT_TRUE(waitForFetch());
    settle();
    const ZCListItems items = top();
    std::vector<int32_t> types;
    for (const auto& i : items)
        types.push_back(NBItemListEntry::from(i)->type());
    // The thread, the lone post (a thread of one), the group and the lone file (by date).
    EXPECT_EQ(types, (std::vector<int32_t>{2, 2, 4, 4})) << items.size();
    // rfind with position 0 gives 0 exactly when the text starts with the prefix. The part after
    // "(in " differs from run to run and is left out of the comparison.
    EXPECT_EQ(controller->status().rfind("4 items (in ", 0), 0u) << controller->status();
    // Visible rows were loaded and filled.
    auto threadRow =
        std::dynamic_pointer_cast<NBItemListThreadRow>(controller->listView().rowAtIndexPath(ZCIndexPath{0}));
    ASSERT_TRUE(threadRow);
    EXPECT_EQ(threadRow->nameText()->string(), "Question about knots");
    EXPECT_EQ(threadRow->fromText()->string(), "Ann Example");
    // The status is 2 because the thread is partly read, with one of its four messages read. A
    // thread with nothing read has status 1, as the unread count test below checks.
    EXPECT_EQ(threadRow->status(), 2);
    ASSERT_NE(threadRow->disclosureTriangle(), nullptr);
    auto groupRow = std::dynamic_pointer_cast<NBItemListFileGroupRow>(
        controller->listView().rowAtIndexPath(ZCIndexPath{2}));
    ASSERT_TRUE(groupRow);
    EXPECT_EQ(groupRow->totalsText(), "3 files");
}

// Opening a top-level row gives its messages two-part paths: {0, 2} is the third message of the
// first row. The sublist runs in tree order, which here is also the order of the dates.
TEST_F(ItemListControllerTest, AThreadOpensIntoItsMessagesWithDepthsAndThreadLines) {
    auto group = makeGroup("alt.test.two");
    fillGroup(group, 1.0e9 - kDay);
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch());
    settle();
    ASSERT_TRUE(controller->listView().expandSublistAtIndexPath(ZCIndexPath{0}, false));
    settle();
    // The depths follow the parents written by fillGroup: the root is 0, its reply 1, the reply to
    // that reply 2, and the second reply to the root 1 again.
    std::vector<int> depths;
    for (uint64_t i = 0; i < 4; ++i) {
        auto row = std::dynamic_pointer_cast<NBItemListMessageRow>(
            controller->listView().rowAtIndexPath(ZCIndexPath{0, i}));
        ASSERT_TRUE(row) << i;
        depths.push_back(row->threadDepth());
    }
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 1}));
    auto last = std::dynamic_pointer_cast<NBItemListMessageRow>(
        controller->listView().rowAtIndexPath(ZCIndexPath{0, 3}));
    // The last message sits at depth 1, so a single thread line, at position 0, leads to it. No
    // later message hangs from the thread, which makes this row its end.
    EXPECT_EQ(last->threadLinePositions(), std::set<int>({0}));
    EXPECT_TRUE(last->isThreadEnd());
    // A row in a sublist does not open.
    EXPECT_FALSE(controller->listView().expandSublistAtIndexPath(ZCIndexPath{0, 1}, false));
}

// About fifteen rows fit in a view 300 high at 19 a row, so the bounds of 5 and 100 leave room for
// rows loaded just outside the view but rule out loading the 5000.
TEST_F(ItemListControllerTest, OnlyRowsThatComeIntoViewLoadTheirObjects) {
    auto group = groupOfPosts("alt.test.many", 5000);
    makeController(700, 300);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch());
    settle();
    ASSERT_EQ(top().size(), 5000u);
    // Counts the entries whose identifier already holds an object. The count is taken after
    // settle, when the rows on screen have had their turn to load.
    size_t loaded = 0;
    for (const auto& i : top())
        loaded += NBItemListEntry::from(i)->id()->hasObject() ? 1 : 0;
    EXPECT_GT(loaded, 5u);
    EXPECT_LT(loaded, 100u);
    const size_t calls = controller->loadCallCount();
    // Jumps to 2500 x 19 = 47500, which puts row 2500 at the top and row 2505 a few rows below it.
    // The rows jumped over must not be loaded on the way, hence the limit of 300 on the loaded
    // identifiers further down.
    controller->listView().setScrollOffset(19.0 * 2500);
    settle();
    auto row =
        std::dynamic_pointer_cast<NBItemListRow>(controller->listView().rowAtIndexPath(ZCIndexPath{2505}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->nameText()->string(), "post 2505");
    EXPECT_GT(controller->loadCallCount(), calls);
    EXPECT_LT(controller->loadedIDCount(), 300u);
}

// Scrolling a long list keeps only a bounded number of rows for entries off
// screen; the selected row and the rows on screen are kept and show their
// own posts, and a row let go of is made again when it comes back.
TEST_F(ItemListControllerTest, RowsOffScreenAreBoundedAndTheSelectedAndVisibleRowsStay) {
    // 150 steps of 280 end at an offset of 42000, near row 2210, so 3000 posts are enough to keep
    // every step inside the list.
    auto group = groupOfPosts("alt.test.scrolled", 3000);
    makeController(700, 300);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch());
    settle();
    ZCLayerListView& list = controller->listView();
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{3}});
    settle();
    // Keeping this pointer makes the later identity checks sound: while the test holds the old
    // row, a new row cannot get the same address, so equal pointers mean that the list kept the
    // row.
    const std::shared_ptr<ZCListRow> selected = list.rowAtIndexPath(ZCIndexPath{3});
    ASSERT_TRUE(selected);
    // Gives a text even when there is no row, so that a missing row fails the comparison with a
    // readable message instead of being dereferenced.
    auto shows = [&](const ZCIndexPath& path) {
        auto row = std::dynamic_pointer_cast<NBItemListRow>(list.rowAtIndexPath(path));
        return row ? row->nameText()->string().toStdString() : std::string("(no row)");
    };
    const std::string first = shows(ZCIndexPath{3});
    for (int screen = 1; screen <= 150; ++screen) {
        list.setScrollOffset(screen * 280.0);
        // One round of events per step stands in for fast scrolling. The limit has to hold after
        // each step and not only once the list has come to rest; the 40 on top allows for the rows
        // on screen and the selected one.
        QApplication::processEvents();
        ASSERT_LE(controller->cachedRowCount(), NBItemListController::kRowCacheLimit + 40) << screen;
        // The texts are compared on six of the 150 screens (25, 50 and so on to 150), which is
        // where a row reused for another entry without being filled again would show the wrong
        // post.
        if (screen % 25 == 0) {
            for (const ZCIndexPath& path : list.visibleRowPaths())
                ASSERT_EQ(shows(path), "post " + std::to_string(path.indexes().front())) << screen;
        }
    }
    // Shows that the cache did fill up. Without this the upper limit above could hold merely
    // because few rows had been made.
    EXPECT_GE(controller->cachedRowCount(), NBItemListController::kRowCacheLimit);
    EXPECT_EQ(list.rowAtIndexPath(ZCIndexPath{3}), selected);
    EXPECT_TRUE(selected->isSelected());
    list.setScrollOffset(0);
    settle();
    EXPECT_EQ(list.rowAtIndexPath(ZCIndexPath{3}), selected);
    EXPECT_EQ(shows(ZCIndexPath{3}), first);
    for (const ZCIndexPath& path : list.visibleRowPaths())
        EXPECT_EQ(shows(path), "post " + std::to_string(path.indexes().front()));
}

// The threads and file groups on screen load their contents together (a
// query or two per database); each row shows what its own object holds,
// across two groups and screen after screen.
TEST_F(ItemListControllerTest, ThreadsAndFileGroupsComingIntoViewShowTheirOwnContents) {
    // The dates of the two groups interleave: pair i starts at i * 100 in the first group and at i
    // * 100 + 10 in the second. A screen therefore holds rows of both databases, and loading them
    // together has to sort the results back to their owners.
    NBItemListServices::NewsgroupList groups{makeGroup("alt.test.rows.a"), makeGroup("alt.test.rows.b")};
    for (size_t g = 0; g < groups.size(); ++g) {
        auto db = open(groups[g]);
        HeaderRows rows(*db);
        const int p = rows.poster("Row Poster");
        db->execQuery("BEGIN;");
        for (int i = 0; i < 60; ++i) {
            const double date = 1.0e9 - 100000 + i * 100 + double(g) * 10;
            const int t = rows.thread();
            const std::string subject = "thread " + std::to_string(g) + "." + std::to_string(i);
            // Contents are derived from i so that the checks can work them out from a name. For i
            // = 5 there are 1 + 5 % 3 = 3 messages, 2 + 5 % 2 = 3 files and no discussion; for i =
            // 4 there are 2 messages, 2 files and one discussion.
            const int root = rows.message(subject, p, date, 0, t);
            // Thread i has 1 + i % 3 messages.
            for (int r = 0; r < i % 3; ++r)
                rows.message("Re: " + subject, p, date + 1 + r, root, t, r == 0);
            const int set =
                rows.group("set " + std::to_string(g) + "." + std::to_string(i), p, date + 50, "rar");
            int first = 0;
            // Group i has 2 + i % 2 files and, for even i, a discussion.
            for (int f = 0; f < 2 + i % 2; ++f) {
                const int file = rows.file("set" + std::to_string(i) + ".part" + std::to_string(f) + ".rar",
                                           "rar", p, date + 50, set, 1000, 1);
                // Remembers the rowid of the first file, with 0 meaning none yet. The discussion
                // written below is attached to the group through that file.
                first = first ? first : file;
            }
            if (i % 2 == 0)
                rows.message("about set " + std::to_string(i), p, date + 60, 0, rows.thread(), false, first);
        }
        db->execQuery("COMMIT;");
    }
    makeController(700, 300);
    controller->setNewsgroups(groups);
    ASSERT_TRUE(waitForFetch());
    settle();
    size_t threads = 0, fileGroups = 0;
    // Steps of 280 in a view of 300 overlap a little, so no row is skipped. A row at the edge may
    // be met twice, so the totals below count sightings and not distinct rows.
    for (double offset = 0; offset < 300 * 25; offset += 280) {
        controller->listView().setScrollOffset(offset);
        settle();
        for (const ZCIndexPath& path : controller->listView().visibleRowPaths()) {
            auto row = std::dynamic_pointer_cast<NBItemListRow>(controller->listView().rowAtIndexPath(path));
            NBItemListEntry* entry = NBItemListEntry::from(controller->listView().itemAtIndexPath(path));
            // Leaves out entries without an identifier, which have no object to compare, and rows
            // inside a sublist, whose paths are longer than one index.
            if (!row || !entry || !entry->id() || path.length() != 1)
                continue;
            NBRef<NBDatabaseObject> object = entry->object();
            ASSERT_TRUE(object);
            // The row must hold the very object of its entry, not an equal copy. Otherwise a
            // change made to the entry's object would not be seen by the row.
            EXPECT_EQ(row->listItem().get(), object.get());
            if (auto* thread = dynamic_cast<NBMessageThread*>(object.get())) {
                const std::string subject = thread->messages().empty() ? "" : thread->messages()[0]->name();
                // Threads made for discussions are listed too, under subjects such as "about set
                // 4". They lack the "thread " prefix, and their message count does not follow the
                // rule below.
                if (subject.rfind("thread ", 0) != 0)
                    continue; // a discussion's thread
                ++threads;
                // The number after the dot is i: "thread 1.7" gives 7, so that thread must hold 1
                // + 7 % 3 = 2 messages.
                const int i = std::stoi(subject.substr(subject.find('.') + 1));
                EXPECT_EQ(thread->messages().size(), size_t(1 + i % 3)) << subject;
                EXPECT_EQ(row->nameText()->string().toStdString(), subject);
                for (const auto& m : thread->messages())
                    EXPECT_EQ(m->threadid()->rowid(), thread->rowid()) << subject;
            } else if (auto* group = dynamic_cast<NBFileGroup*>(object.get())) {
                ++fileGroups;
                const std::string name = group->name();
                const int i = std::stoi(name.substr(name.find('.') + 1));
                // This stops the test when the count is wrong, because front() below needs at
                // least one file.
                ASSERT_EQ(group->files().size(), size_t(2 + i % 2)) << name;
                for (const auto& f : group->files())
                    EXPECT_EQ(f->name().rfind("set" + std::to_string(i) + ".part", 0), 0u) << name;
                // Both databases are filled by the same sequence of inserts, so rowids can
                // coincide between them. Names and counts alone would not show files taken from
                // the other group's database, but their newsgroup does.
                EXPECT_EQ(group->files().front()->objectid()->newsgroup(), entry->id()->newsgroup());
                auto groupRow = std::dynamic_pointer_cast<NBItemListFileGroupRow>(row);
                ASSERT_TRUE(groupRow);
                EXPECT_EQ(groupRow->totalsText().toStdString(),
                          std::to_string(2 + i % 2) + " files" + (i % 2 == 0 ? ", 1 message" : ""))
                    << name;
                // The discussions are optional. An unset value counts as an empty list here, which
                // is what the groups with an odd i must give.
                const auto discussions = group->discussions().value_or(std::vector<NBRef<NBMessage>>());
                ASSERT_EQ(discussions.size(), i % 2 == 0 ? 1u : 0u) << name;
                if (!discussions.empty()) {
                    EXPECT_EQ(discussions[0]->name(), "about set " + std::to_string(i));
                }
            }
        }
    }
    // Guards against a loop that checked nothing: had the rows been skipped for want of a row or
    // an identifier, the comparisons above would have passed without running.
    EXPECT_GT(threads, 40u);
    EXPECT_GT(fileGroups, 40u);
}

// The objects of rows scrolled into view, loaded a screen at a time with one
// batch per database, read as each loaded by itself on its own connection:
// threads with their messages, lone messages and file groups with their
// files, across three databases.
TEST_F(ItemListControllerTest, RowsLoadedTogetherMatchRowsLoadedOneByOne) {
    // Three databases with interleaved dates put rows of several groups on one screen, so one
    // round of loading spans several databases.
    NBItemListServices::NewsgroupList groups{makeGroup("alt.test.batch.a"), makeGroup("alt.test.batch.b"),
                                             makeGroup("alt.test.batch.c")};
    for (size_t g = 0; g < groups.size(); ++g) {
        auto db = open(groups[g]);
        HeaderRows rows(*db);
        const int ann = rows.poster("Ann " + std::to_string(g));
        const int bob = rows.poster("Bob " + std::to_string(g));
        db->execQuery("BEGIN;");
        for (int i = 0; i < 40; ++i) {
            const double date = 1.0e9 - 100000 + i * 100 + double(g) * 7;
            const std::string tag = std::to_string(g) + "." + std::to_string(i);
            const int t = rows.thread();
            // Poster, read state, number of replies and, further down, colour and file size vary
            // with i and r. Neighbouring rows then differ in several fields, and values that
            // landed on the wrong object show up in the comparison.
            const int root = rows.message("thread " + tag, i % 2 ? ann : bob, date, 0, t, i % 3 == 0);
            for (int r = 0; r < i % 3; ++r)
                rows.message("Re: thread " + tag, r ? ann : bob, date + 1 + r, root, t, r == 1, 0,
                             r ? 0x336699u : 0u);
            rows.message("lone " + tag, bob, date + 20, 0, 0, i % 2 == 0);
            const int set = rows.group("set " + tag, ann, date + 40, "rar");
            for (int f = 0; f < 2 + i % 2; ++f)
                rows.file("set" + tag + ".part" + std::to_string(f) + ".rar", "rar", ann, date + 40, set,
                          1000 * (f + 1), 1, f != 1);
        }
        db->execQuery("COMMIT;");
    }
    makeController(700, 300);
    controller->setNewsgroups(groups);
    ASSERT_TRUE(waitForFetch());
    settle();
    // One further connection per group, opened after the fetch and separate from the controller's.
    // The map is keyed by plain pointer, which is fine because the list of groups keeps the
    // newsgroups alive for the whole test.
    std::map<NBNewsgroup*, std::shared_ptr<NBMessageDatabase>> alone;
    for (const auto& group : groups)
        alone[group.get()] = open(group);
    // Joins the compared fields into one string, so a mismatch prints the whole state of both
    // items. A missing poster becomes "-" and a missing date -1, so that absence is compared like
    // any other value.
    auto text = [](NBListItem& item) {
        auto p = item.posterid();
        auto poster = p ? refCast<NBPoster>(p->object()) : NBRef<NBPoster>();
        return item.name() + "|" + (poster ? poster->name() : std::string("-")) + "|" +
               std::to_string(item.sizeBytes()) + "|" + std::to_string(item.postDate().value_or(-1)) + "|" +
               std::to_string(item.read()) + "|" + std::to_string(item.color()) + "|" +
               std::to_string(item.status());
    };
    size_t threads = 0, messages = 0, fileGroups = 0;
    // Covers roughly the first 200 of the 360 entries (three groups, forty rounds, three entries a
    // round). That is enough for the three kinds to pass the minimum counts at the end.
    for (double offset = 0; offset < 19.0 * 200; offset += 280) {
        controller->listView().setScrollOffset(offset);
        settle();
        for (const ZCIndexPath& path : controller->listView().visibleRowPaths()) {
            NBItemListEntry* entry = NBItemListEntry::from(controller->listView().itemAtIndexPath(path));
            if (!entry || !entry->id() || path.length() != 1)
                continue;
            auto item = refCast<NBListItem>(entry->object());
            ASSERT_TRUE(item);
            NBMessageDatabase& db = *alone[entry->id()->newsgroup().get()];
            // The identifier is asked for again from the separate connection, by type and rowid,
            // and loaded in a batch of one. Using the entry's own identifier would compare the
            // list's object with itself.
            auto id = db.objectIDForType(entry->id()->type(), entry->id()->rowid());
            db.loadItemIDs({id});
            auto own = refCast<NBListItem>(id->object());
            ASSERT_TRUE(own);
            if (auto* thread = dynamic_cast<NBMessageThread*>(item.get())) {
                ++threads;
                auto* ownThread = dynamic_cast<NBMessageThread*>(own.get());
                // The reference thread needs its messages loaded explicitly before it is compared.
                // This also comes before the comparison of the threads themselves, whose sizes and
                // states follow from their messages.
                db.loadMessagesInThread(*ownThread, true, false);
                // The sizes are asserted before the loop because it indexes both lists with the
                // same m.
                ASSERT_EQ(thread->messages().size(), ownThread->messages().size()) << thread->name();
                for (size_t m = 0; m < thread->messages().size(); ++m) {
                    EXPECT_EQ(text(*thread->messages()[m]), text(*ownThread->messages()[m]));
                    EXPECT_EQ(thread->messages()[m]->threadDepth(), ownThread->messages()[m]->threadDepth());
                }
            } else if (auto* group = dynamic_cast<NBFileGroup*>(item.get())) {
                ++fileGroups;
                auto* ownGroup = dynamic_cast<NBFileGroup*>(own.get());
                // Passes the controller's own sort order, because the files are compared position
                // by position and must come in the same order on both sides.
                db.loadFileGroupContents(*ownGroup, true, true, true, controller->sortDescriptors(), nullptr);
                ASSERT_EQ(group->files().size(), ownGroup->files().size()) << group->name();
                for (size_t f = 0; f < group->files().size(); ++f)
                    EXPECT_EQ(text(*group->files()[f]), text(*ownGroup->files()[f]));
            } else {
                ++messages;
            }
            // Sizes and states of threads and groups follow their contents.
            EXPECT_EQ(text(*item), text(*own));
        }
    }
    EXPECT_GT(threads, 20u);
    EXPECT_GT(messages, 20u);
    EXPECT_GT(fileGroups, 20u);
}

// Holds the first query open so that the reload requests surely arrive during a running pass.
// Without the hold a small group could be read before the switches change, and the test would pass
// or fail by timing.
TEST_F(ItemListControllerTest, AReloadDuringARunningFetchEndsWithTheNewerResult) {
    auto group = makeGroup("alt.test.reload");
    fillGroup(group, 1.0e9 - kDay);
    makeController();
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    int started = 0;
    // The query is replaced before a group is selected, so the first pass already goes through it.
    // It captures locals of the test by reference, so the passes must have ended before the test
    // returns; waitForFetch sees to that.
    controller->fetcher().setQuery([&](NBItemListFetcher::Pass& pass) {
        {
            std::unique_lock lock(mutex);
            ++started;
            cv.notify_all();
            // The first pass alone waits here. A later pass finds started at 2 and goes straight
            // to the query, which runs outside the lock so the test's thread can take the mutex
            // meanwhile.
            if (started == 1)
                cv.wait(lock, [&] { return release; });
        }
        return NBItemListFetcher::runQuery(pass);
    });
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    {
        std::unique_lock lock(mutex);
        // The predicate covers both orders of events: if the pass has already started and
        // notified, the wait returns at once instead of missing the signal.
        cv.wait(lock, [&] { return started == 1; });
    }
    // Three requests while the first pass is held: one more pass, with the newest switches.
    controller->setShowRead(false);
    controller->setVisibleTypes(2);
    // The last value set wins. The pass that follows must read 1, which shows files and no
    // messages, and not the 2 set just before.
    controller->setVisibleTypes(1);
    EXPECT_TRUE(controller->isFetchingItems());
    {
        // The flag changes under the mutex, so the held pass cannot test it and then go to sleep
        // just as the notification is sent.
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(waitForFetch());
    EXPECT_EQ(started, 2);
    // Two passes started but one result was applied: that of the held pass was out of date when it
    // came and was dropped.
    EXPECT_EQ(controller->appliedFetchCount(), 1u);
    // Files only: the group and the lone file.
    ASSERT_EQ(top().size(), 2u);
    for (const auto& item : top())
        EXPECT_NE(NBItemListEntry::from(item)->type(), NBDatabaseObjectID::Thread);
}

// The selection goes from the first group to none to the second without a turn of the run loop
// between, so the first group's fetch is still outstanding when it is replaced.
TEST_F(ItemListControllerTest, SelectingOtherGroupsDuringAFetchShowsTheNewGroups) {
    auto first = makeGroup("alt.test.first");
    auto second = makeGroup("alt.test.second");
    fillGroup(first, 1.0e9 - kDay);
    {
        auto db = open(second);
        HeaderRows rows(*db);
        rows.message("only post", rows.poster("X"), 1.0e9 - 100, 0, 0);
    }
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{first});
    controller->setNewsgroups(std::nullopt);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{second});
    ASSERT_TRUE(waitForFetch());
    ASSERT_EQ(top().size(), 1u);
    EXPECT_EQ(NBItemListEntry::from(top()[0])->id()->newsgroup(), second);
    // Letting go of a group also lets go of the controller's database for it.
    EXPECT_EQ(controller->databaseForNewsgroup(first), nullptr);
}

TEST_F(ItemListControllerTest, ReadStateReachesTheDatabaseOnlyWhenItChanges) {
    auto shown = makeGroup("alt.test.shown");
    auto subscribed = makeGroup("alt.test.subscribed");
    auto other = makeGroup("alt.test.unsubscribed");
    sourceList.add(shown);
    sourceList.add(subscribed);
    {
        auto db = open(shown);
        HeaderRows rows(*db);
        const int m = rows.message("cross-posted", rows.poster("X"), 1.0e9 - 100, 0, 0);
        // The post is cross-posted to one group that is in the source list and one that is not.
        // Both are opened below, so marking the post as read meets both kinds of target.
        db->execQueryWithFormat(
            "INSERT INTO message_crossposts (message, newsgroup, idx, targetrowid) VALUES "
            "(%d, %d, 77, 0), (%d, %d, 88, 0);",
            m, subscribed->rowid(), m, other->rowid());
    }
    open(subscribed);
    open(other);
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{shown});
    ASSERT_TRUE(waitForFetch());
    settle();
    ASSERT_EQ(top().size(), 1u);
    auto id = NBItemListEntry::from(top()[0])->id();
    controller->loadItemIDs({id});
    // Held in a reference of the test's own, because the same object is passed to the controller
    // several times below.
    NBRef<NBDatabaseObject> object = id->object();
    ASSERT_TRUE(object);
    controller->markMessages({object}, true);
    EXPECT_EQ(message.readUpdates, 1);
    // Reads the stored value through the database and not from the message object, which would
    // show the new state even if nothing had been written. at() throws on an empty result, so a
    // missing row fails the test cleanly.
    auto check = open(shown);
    EXPECT_EQ(check->stringListQuery("SELECT read FROM messages;")->at(0).at(0), "1");
    // Marking again writes nothing and tells nobody.
    controller->markMessages({object}, true);
    EXPECT_EQ(message.readUpdates, 1);
    // The read notification always writes.
    controller->messageWasRead(refCast<NBMessage>(object));
    // Unlike markMessages, which leaves a message alone when its state already matches,
    // messageWasRead acts on a message that is already read, so the count goes from 1 to 2.
    EXPECT_EQ(message.readUpdates, 2);
    controller->markMessages({object}, false);
    EXPECT_EQ(check->stringListQuery("SELECT read FROM messages;")->at(0).at(0), "0");
}

TEST_F(ItemListControllerTest, AThreadKeepsItsUnreadCountWhenAMessageIsMarkedWithoutItsMessagesLoaded) {
    // The thread of four holding three unread comes after many older posts, so
    // no row has read it. Chosen from there (as the keyboard or the next-unread
    // command reach it), it is read with its root alone; marks on the root must
    // move its count by one, not recount the none it holds.
    auto group = makeGroup("alt.test.counts");
    fillGroup(group, 1.0e9 - kDay);
    {
        auto db = open(group);
        HeaderRows rows(*db);
        rows.index = 1000; // article numbers after those of the thread
        const int p = rows.poster("Older Poster");
        db->execQuery("BEGIN;");
        // These posts lie four days before the thread and fill 120 rows ahead of it. Each has a
        // thread of its own, so they are of type 2 as well, and the search below has to tell them
        // apart by their count of 1.
        for (int i = 0; i < 120; ++i)
            rows.message("older post " + std::to_string(i), p, 1.0e9 - 5 * kDay + i, 0, rows.thread());
        db->execQuery("COMMIT;");
    }
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch());
    settle();
    NBRef<NBMessageThread> thread;
    for (const auto& item : top()) {
        NBItemListEntry* entry = NBItemListEntry::from(item);
        // Passes over threads that a visible row has already loaded. The one looked for must come
        // in through loadUnloadedItemIDs, which reads a thread without its full list of messages.
        if (entry->type() != 2 || !entry->id() || entry->id()->hasObject())
            continue;
        controller->loadUnloadedItemIDs({entry->id()});
        if (auto loaded = refCast<NBMessageThread>(entry->id()->object()); loaded && loaded->count() == 4)
            thread = loaded;
    }
    ASSERT_TRUE(thread);
    // The case under test depends on this: if the thread already held its messages, the marks
    // below would recount them instead of adjusting the stored number.
    ASSERT_TRUE(thread->messages().empty());
    ASSERT_EQ(thread->count(), 4);
    ASSERT_EQ(thread->unread(), 3);
    NBRef<NBMessage> root = refCast<NBMessage>(thread->rootid()->object());
    ASSERT_TRUE(root);
    ASSERT_FALSE(root->read());
    // The root names its thread by an identifier of the list's own read, equal to the row's.
    ASSERT_TRUE(root->threadid() && root->threadid()->isEqual(*thread->objectid()));
    // The message view reads the root, the user marks it unread and read again.
    controller->messageWasRead(root);
    EXPECT_EQ(thread->unread(), 2);
    EXPECT_EQ(thread->status(), 2);
    struct Step {
        bool read;
        int32_t unread;
    };
    // Starting from 2 unread, marking the root unread gives 3 and marking it read gives 2. The
    // repeated read mark changes no state, so the count must stay at 2 and not fall to 1.
    for (const Step& step : {Step{false, 3}, Step{true, 2}, Step{true, 2}}) {
        controller->markMessages({NBRef<NBDatabaseObject>(root)}, step.read);
        EXPECT_EQ(thread->unread(), step.unread) << step.read;
    }
    // Marked again, an already read root moves nothing.
    controller->messageWasRead(root);
    EXPECT_EQ(thread->unread(), 2);
    auto db = open(group);
    // Runs the query anew at each call, so the stored count is compared as it stands after the
    // latest marks.
    const auto stored = [&] {
        return db
            ->stringListQuery("SELECT unread FROM threads WHERE rowid = " + std::to_string(thread->rowid()) +
                              ";")
            ->at(0)
            .at(0);
    };
    EXPECT_EQ(stored(), "2");
    // Holding all four, the thread recounts them.
    controller->loadItemChildren(thread);
    const std::vector<NBRef<NBMessage>> messages = thread->messages();
    ASSERT_EQ(messages.size(), 4u);
    // Two of the four are read at this point: the root, from the steps above, and the reply
    // fillGroup stored as read. Marking the four unread therefore takes the count from 2 to 4, and
    // the status becomes 1 as nothing is read any more.
    controller->markMessages(std::vector<NBRef<NBDatabaseObject>>(messages.begin(), messages.end()), false);
    EXPECT_EQ(thread->unread(), 4);
    EXPECT_EQ(thread->status(), 1);
    EXPECT_EQ(stored(), "4");
}

// The lone post is stored as read, so marking it unread is a real change that has to reach the
// database even though the controller no longer shows the group.
TEST_F(ItemListControllerTest, MarksForAGroupNoLongerShownAreStored) {
    auto group = makeGroup("alt.test.gone");
    fillGroup(group, 1.0e9 - kDay);
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch());
    auto id = NBItemListEntry::from(top()[1])->id();
    controller->loadItemIDs({id});
    auto* lone = dynamic_cast<NBMessageThread*>(id->object().get());
    ASSERT_TRUE(lone);
    // Entry 1 is a thread of one, not a message, so its message has to be loaded as a child. It is
    // taken out before the list is cleared and held by a reference of the test's own.
    controller->loadItemChildren(id->object());
    ASSERT_EQ(lone->messages().size(), 1u);
    NBRef<NBDatabaseObject> object = lone->messages().front();
    controller->setNewsgroups(std::nullopt);
    controller->markMessages({object}, false);
    auto db = open(group);
    EXPECT_EQ(db->stringListQuery("SELECT read FROM messages WHERE subject = 'A lone post';")->at(0).at(0),
              "0");
}

TEST_F(ItemListControllerTest, StatusFollowsHeaderLoadsOfShownGroupsOnly) {
    auto shown = makeGroup("alt.test.status");
    auto hidden = makeGroup("alt.test.elsewhere");
    makeController();
    EXPECT_EQ(controller->status(), "");
    EXPECT_FALSE(controller->statusView().isSpinning());
    controller->setNewsgroups(NBItemListServices::NewsgroupList{shown});
    ASSERT_TRUE(waitForFetch());
    // Kept in full so that it can be compared exactly at the end. The text includes the part that
    // varies from fetch to fetch, so finding the same text again also shows that no new fetch took
    // its place.
    const std::string idle = controller->status();
    EXPECT_EQ(idle.rfind("0 items (in ", 0), 0u) << idle;
    auto elsewhere = NBNewsgroupHeaderLoadOperation::headerLoadOperationForNewsgroup(
        hidden, platform::ISOLatin1StringEncoding);
    // A load for a group that is not shown leaves the status line alone: no loading state and no
    // update timer.
    controller->headerLoadStarted(elsewhere);
    EXPECT_FALSE(controller->isLoadingHeaders());
    EXPECT_FALSE(controller->hasLoadUpdateTimer());
    auto load = NBNewsgroupHeaderLoadOperation::headerLoadOperationForNewsgroup(
        shown, platform::ISOLatin1StringEncoding);
    load->setTotalLoadCount(10);
    // A load for a shown group replaces the status text, starts the timer and spins the indicator.
    // Finishing it must undo the first two and bring the idle text back.
    controller->headerLoadStarted(load);
    EXPECT_TRUE(controller->isLoadingHeaders());
    EXPECT_TRUE(controller->hasLoadUpdateTimer());
    EXPECT_EQ(controller->status(), "Opening...");
    EXPECT_TRUE(controller->statusView().isSpinning());
    // A load that brought nothing does not reload the list.
    controller->headerLoadFinished(load);
    EXPECT_FALSE(controller->isFetchingItems());
    EXPECT_FALSE(controller->hasLoadUpdateTimer());
    EXPECT_EQ(controller->status(), idle);
    controller->headerLoadFinished(elsewhere);
}

// A header load moves rows the list shows: a shown thread gains a reply, and
// a reply shown as a thread of its own joins the root the load brought. The
// refresh at the load's end shows what a fresh fetch of the group shows, and
// the threads shown before hold the messages the store holds now.
TEST_F(ItemListControllerTest, RowsALoadMovesIntoOtherThreadsShowAsAFreshFetchShowsThem) {
    auto written = writtenGroup("alt.test.rethread");
    ASSERT_TRUE(written);
    // These names refer to the parts of what writtenGroup returned, so it has to stay alive for
    // the rest of the test. db is the test's own connection, through which it writes as a header
    // load would.
    auto& [group, db, rows, ann, bob] = *written;
    const double base = 1.0e9 - kDay;
    const int knots = rows.thread();
    const int root = rows.message("Question about knots", ann, base + 10, 0, knots);
    rows.message("Re: Question about knots", bob, base + 20, root, knots);
    const int alone = rows.thread();
    const int reply = rows.message("Re: Which lens?", bob, base + 40, 0, alone);
    show(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(settleUntil());
    // Describes the list as pairs of type and rowid. Such values can be compared after a reload or
    // a new selection, when the entries themselves may be other objects.
    auto ids = [&] {
        std::vector<std::pair<int32_t, uint32_t>> out;
        for (const auto& item : top())
            if (const NBItemListEntry* e = NBItemListEntry::from(item); e && e->id())
                out.emplace_back(e->type(), e->id()->rowid());
        return out;
    };
    auto threadAt = [&](size_t i) {
        return refCast<NBMessageThread>(NBItemListEntry::from(top().at(i))->object());
    };
    using IDs = std::vector<std::pair<int32_t, uint32_t>>;
    // The knots thread comes first, as its newest message is at base + 20 and the lone reply is at
    // base + 40.
    ASSERT_EQ(ids(), (IDs{{2, uint32_t(knots)}, {2, uint32_t(alone)}}));
    ASSERT_TRUE(threadAt(0));
    ASSERT_EQ(threadAt(0)->messages().size(), 2u);

    // What the load stores: a second reply to the knots, and the lens
    // question the lone reply answers, which it joins.
    rows.message("Re: Question about knots", ann, base + 50, root, knots);
    const int lens = rows.thread();
    const int question = rows.message("Which lens?", ann, base + 30, 0, lens);
    // The reply moves from its own thread into that of the question, and its former thread row is
    // deleted afterwards, since it would otherwise remain as a thread without messages.
    db->execQueryWithFormat("UPDATE messages SET parent = %d, thread = %d WHERE rowid = %d;", question, lens,
                            reply);
    db->execQueryWithFormat("DELETE FROM threads WHERE rowid = %d;", alone);
    // The counts are worked out again because the rows were changed by plain statements: the knots
    // go from 2 messages to 3, and the lens thread has 2.
    db->execQuery("UPDATE threads SET count = (SELECT COUNT(*) FROM messages WHERE thread = threads.rowid);");
    controller->reloadItems();
    ASSERT_TRUE(waitForFetch());
    ASSERT_TRUE(settleUntil());
    // The knots' newest reply puts them last.
    const IDs afterLoad = ids();
    // The lens thread's newest message is the moved reply at base + 40 and the knots' is the new
    // reply at base + 50, so the two swap places compared with the start.
    EXPECT_EQ(afterLoad, (IDs{{2, uint32_t(lens)}, {2, uint32_t(knots)}}));
    ASSERT_TRUE(threadAt(1));
    // This thread was loaded with two messages before. An object kept from then without being
    // refreshed would still show 2.
    EXPECT_EQ(threadAt(1)->messages().size(), 3u);
    // Chosen, the thread shows its three messages.
    select({ZCIndexPath{1}});
    ASSERT_TRUE(message.shownThread);
    EXPECT_EQ(message.shownThread->messages().size(), 3u);

    // A fresh fetch of the group gives the same rows.
    controller->setNewsgroups(std::nullopt);
    show(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(settleUntil());
    EXPECT_EQ(ids(), afterLoad);
}

// The triangle of each named thread's row against the list's own state, as
// the user sees it scrolled there: a row drawn open has its messages beneath
// it, and a closed one none.
std::string disclosureDisagreements(ZCLayerListView& list, const std::map<uint32_t, std::string>& names) {
    // Returns an empty text when the states agree, so a test can compare with "" and have the
    // disagreements printed. A thread drawn closed over an open sublist gives "Topic 0 drawn
    // closed, open with its messages; ".
    std::string out;
    for (ZCLayerListLayer::RowIndex i = 0; i < list.rootLayer()->rowCount(); ++i) {
        const NBItemListEntry* entry = NBItemListEntry::from(list.rootLayer()->itemAt(i));
        // Entries without an identifier and threads that are not in the map are passed over, so
        // filler posts do not have to be named.
        const auto name = entry && entry->id() ? names.find(entry->id()->rowid()) : names.end();
        if (name == names.end())
            continue;
        const ZCIndexPath path{uint64_t(i)};
        auto row = std::dynamic_pointer_cast<NBItemListThreadRow>(list.rowAtIndexPath(path));
        // Three answers are compared: what the row draws, what the list records for the path, and
        // whether the messages are in fact beneath it. A missing row counts as drawn closed.
        const bool drawnOpen = row && row->isDisclosed();
        const bool open = list.rowAtIndexPathIsExpanded(path);
        const bool shown = sublistShown(list, path);
        if (drawnOpen != open || open != shown)
            out += name->second + (drawnOpen ? " drawn open" : " drawn closed") +
                   (open ? ", open" : ", closed") + (shown ? " with" : " without") + " its messages; ";
    }
    return out;
}

// A thread opened, hidden by a search and shown again, one opened in the
// search's rows, and a reload at the end of a header load: every triangle
// agrees with the sublist beneath it. A thread the list kept stays open; one
// the search took away comes back closed. With older posts before them, the
// threads come after the first rows a fetch shows while it reads on.
class ItemListDisclosureTest : public ItemListControllerTest, public testing::WithParamInterface<int> {};

TEST_P(ItemListDisclosureTest, TrianglesAgreeWithTheSublistsAfterSearchesAndAReload) {
    auto written = writtenGroup("alt.test.disclose");
    ASSERT_TRUE(written);
    auto& [group, db, rows, ann, bob] = *written;
    const double base = 1.0e9 - kDay;
    // Zero puts the topics into the first rows of a fetch. The larger value fills those first rows
    // with older posts, so the topics come with the part that is read afterwards.
    const int olderPosts = GetParam();
    db->execQuery("BEGIN;");
    for (int i = 0; i < olderPosts; ++i)
        rows.message("Older post " + std::to_string(i), bob, base - 10000 + i, 0, rows.thread());
    db->execQuery("COMMIT;");
    std::map<uint32_t, std::string> names;
    for (int i = 0; i <= 12; ++i) {
        const int t = rows.thread();
        const std::string subject = "Topic " + std::to_string(i);
        names[uint32_t(t)] = subject;
        const int root = rows.message(subject, ann, base + 100 * i, 0, t);
        rows.message("Re: " + subject, bob, base + 100 * i + 10, root, t);
    }
    db->execQuery("UPDATE threads SET count = (SELECT COUNT(*) FROM messages WHERE thread = threads.rowid);");
    makeController(900, 700);
    show(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(settleUntil());
    ZCLayerListView& list = controller->listView();
    // Looks the thread up again at each call, because its position shifts when a search, an opened
    // thread or a reload changes the list.
    auto pathOf = [&](const std::string& subject) -> std::optional<ZCIndexPath> {
        const ZCListItems items = top();
        for (uint64_t i = 0; i < items.size(); ++i) {
            const NBItemListEntry* e = NBItemListEntry::from(items[i]);
            if (e && e->id() && e->type() == NBDatabaseObjectID::Thread && names[e->id()->rowid()] == subject)
                return ZCIndexPath{i};
        }
        return std::nullopt;
    };
    // Right arrow on the chosen row, as the user opens a thread.
    auto openThread = [&](const std::string& subject) {
        const auto path = pathOf(subject);
        ASSERT_TRUE(path) << subject;
        select({*path});
        key(Qt::Key_Right);
        ASSERT_TRUE(settleUntil([&] { return sublistShown(list, *pathOf(subject)); })) << subject;
        EXPECT_EQ(disclosureDisagreements(list, names), "") << "after opening " << subject;
    };
    // Waits for the fetch and then for the rows to settle; the triangles can be compared once both
    // are done.
    auto searchFor = [&](const std::string& text) {
        controller->setSearch(text);
        ASSERT_TRUE(waitForFetch());
        ASSERT_TRUE(settleUntil());
    };
    auto isOpen = [&](const std::string& subject) {
        const auto path = pathOf(subject);
        return path && list.rowAtIndexPathIsExpanded(*path);
    };

    openThread("Topic 0");
    searchFor("Topic 2");
    // "Topic 0" drops out of the result and loses its open state with it. "Topic 12" stays, having
    // both "Topic" and "2" in it, although "Topic 2" is not part of it as it stands.
    ASSERT_FALSE(pathOf("Topic 0"));
    ASSERT_TRUE(pathOf("Topic 12"));
    EXPECT_EQ(disclosureDisagreements(list, names), "") << "in the search's rows";
    openThread("Topic 12");
    searchFor("");
    EXPECT_EQ(disclosureDisagreements(list, names), "") << "after the search was cleared";
    // The two threads show both outcomes at once: the search took "Topic 0" away, so it returns
    // closed, while "Topic 12" was in the rows before and after the search was cleared and keeps
    // its state.
    EXPECT_FALSE(isOpen("Topic 0"));
    EXPECT_TRUE(isOpen("Topic 12"));

    // What a header load stores: one new post; the list reads itself again.
    const int t = rows.thread();
    // The new thread has to be named before the reload; otherwise pathOf could not find it and its
    // triangle would go unchecked.
    names[uint32_t(t)] = "Topic 13";
    rows.message("Topic 13", ann, base + 2000, 0, t);
    db->execQuery("UPDATE threads SET count = (SELECT COUNT(*) FROM messages WHERE thread = threads.rowid);");
    controller->reloadItems();
    ASSERT_TRUE(waitForFetch());
    ASSERT_TRUE(settleUntil());
    EXPECT_EQ(disclosureDisagreements(list, names), "") << "after the reload";
    EXPECT_FALSE(isOpen("Topic 0"));
    EXPECT_TRUE(isOpen("Topic 12"));
    ASSERT_TRUE(pathOf("Topic 13"));

    ListWindow window(*controller, 900, 700);
    ASSERT_TRUE(settleUntil());
    // "Topic 13" is the newest and so the last row. Scrolling to it brings the end of the list,
    // with the open "Topic 12" just above, into the window and the saved picture.
    list.scrollToRowAtIndexPath(*pathOf("Topic 13"));
    controller->refreshVisibleRows(false);
    ASSERT_TRUE(settleUntil());
    EXPECT_EQ(disclosureDisagreements(list, names), "") << "in the window";
    // The parameter goes into the file name so that the two runs of this test do not overwrite
    // each other's picture.
    const QString picture =
        QStringLiteral(NB_ITEMLIST_TEST_OUTPUT_DIR "/item-list-disclosure-%1.png").arg(olderPosts);
    ASSERT_TRUE(window.grab().save(picture, "PNG"));
}

// The suite runs twice: with no older posts, and with ten more than the first rows of a fetch can
// hold, so no topic is among those first rows.
INSTANTIATE_TEST_SUITE_P(, ItemListDisclosureTest,
                         testing::Values(0, int(NBItemListFetcher::kFirstRows) + 10));

// Turning the same column round needs no query, as the items are already there and can be
// reversed. Sorting by another column does, because the order comes from the query.
TEST_F(ItemListControllerTest, ReversingTheSortReversesTheListWithoutAFetchAndStoresIt) {
    auto group = makeGroup("alt.test.sort");
    fillGroup(group, 1.0e9 - kDay);
    FakeNode& node = sourceList.add(group);
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch());
    const ZCListItems before = top();
    const size_t fetches = controller->appliedFetchCount();
    // The first argument is the order being left and the second the one taken. The list starts out
    // oldest first, so after the call the last entry must be in front.
    controller->listSortDescriptorsChanged({{"date", true}}, {{"date", false}});
    EXPECT_FALSE(controller->isFetchingItems());
    EXPECT_EQ(controller->appliedFetchCount(), fetches);
    ASSERT_EQ(top().size(), before.size());
    EXPECT_TRUE(ZCListObject::itemsEqual(top().front(), before.back()));
    // The new order is stored twice: with the group's node in the source list, and in the
    // defaults.
    EXPECT_TRUE(node.values.count("sortDescriptors"));
    EXPECT_TRUE(engine->defaults().arrayForKey("NBItemListSortDescriptors").has_value());
    controller->listSortDescriptorsChanged({{"date", false}}, {{"name", true}});
    EXPECT_TRUE(controller->isFetchingItems());
    ASSERT_TRUE(waitForFetch());
}

} // namespace

namespace {

TEST_F(ItemListFixture, ColumnTitlesSitInsideTheHeaderAndTheStatusLineTakesALine) {
    makeController(900, 400);
    ZCListHeaderView& header = controller->headerView();
    EXPECT_EQ(header.height(), 22);
    // The height of a title depends on font metrics, so the check is that it lies within the 22 of
    // the header and not that it has one exact position.
    for (ZCListColumn* column : header.columns()) {
        EXPECT_EQ(column->bounds().height(), 22) << column->identifier();
        const QRectF title = column->titleLayer()->frame();
        EXPECT_GE(title.top(), 0) << column->identifier();
        EXPECT_LE(title.bottom(), 22) << column->identifier();
    }
    EXPECT_EQ(header.columnWithIdentifier("name")->title(), QStringLiteral("Subject"));
    // Under the list in a window that gives out space by size hints.
    QWidget window;
    // A layout hands out height by size hints, so a status line with too small a hint would be
    // squeezed here. Both the status view and the footer around it must keep at least 16.
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(controller->view());
    layout->addWidget(controller->footerView());
    window.resize(900, 420);
    window.show();
    settle();
    EXPECT_GE(controller->statusView().height(), 16);
    EXPECT_GE(controller->footerView()->height(), 16);
    layout->removeWidget(controller->view());
    layout->removeWidget(controller->footerView());
    // Adding the widgets to the layout made them children of the local window, and taking them out
    // of the layout does not change that. They are detached because the window deletes its
    // children when it goes out of scope, while the controller still uses them.
    controller->view()->setParent(nullptr);
    controller->footerView()->setParent(nullptr);
}

} // namespace

namespace {

// A pass that stops after handing out its first rows until the test lets it go on.
class HeldPass : public NBItemListFetcher::Pass {
public:
    // Wraps the real pass and keeps references to the test's mutex, condition and flags. They have
    // to outlive the pass, so the query must be over before the fixture goes away.
    HeldPass(NBItemListFetcher::Pass& pass, std::mutex& mutex, std::condition_variable& cv, bool& release,
             int& shown)
        : m_pass(pass), m_mutex(mutex), m_cv(cv), m_release(release), m_shown(shown) {}
    const NBItemListFetcher::Snapshot& snapshot() const override { return m_pass.snapshot(); }
    // Handed on unchanged, so the real pass knows the running stream even while the query sees
    // this wrapper.
    void setStream(NBMultigroupItemStream* stream) override { m_pass.setStream(stream); }
    void showFirstRows(ZCListItems rows) override {
        // The rows are passed on before the wait, so the controller can show them while the query
        // is held. Waiting first would leave the list empty.
        m_pass.showFirstRows(std::move(rows));
        std::unique_lock lock(m_mutex);
        ++m_shown;
        m_cv.notify_all();
        // Blocks the thread that runs the query, not the test's. Once released the flag stays set,
        // so later passes go through without stopping.
        m_cv.wait(lock, [&] { return m_release; });
    }

private:
    NBItemListFetcher::Pass& m_pass;
    std::mutex& m_mutex;
    std::condition_variable& m_cv;
    bool& m_release;
    int& m_shown;
};

class ItemListStreamTest : public ItemListFixture {
protected:
    // Like the posts of groupOfPosts, these run oldest first, one second apart and without a
    // thread, so the row number and the number in the subject agree.
    void fillMany(const std::shared_ptr<NBNewsgroup>& group, int count, const std::string& prefix) {
        auto db = open(group);
        HeaderRows rows(*db);
        const int p = rows.poster("Many Poster");
        db->execQuery("BEGIN;");
        for (int i = 0; i < count; ++i)
            rows.message(prefix + std::to_string(i), p, 1.0e9 - 100000 + i, 0, 0);
        db->execQuery("COMMIT;");
    }
    // Needs the controller, so it is called after makeController, and before a group is selected
    // so that the first pass is already held.
    void holdPasses() {
        controller->fetcher().setQuery([this](NBItemListFetcher::Pass& pass) {
            {
                std::lock_guard lock(mutex);
                ++started;
            }
            // The wrapper lives on the stack for exactly as long as runQuery uses it.
            HeldPass held(pass, mutex, cv, release, shown);
            return NBItemListFetcher::runQuery(held);
        });
    }
    // A test that holds passes has to call this before it waits for the fetch to end, as a held
    // query cannot finish by itself. It frees the passes held now and those still to come.
    void let() {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        cv.notify_all();
    }
    // Guards the three values below, which the fetch's thread and the test's thread both use.
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    int started = 0;
    int shown = 0;
};

// The pass stays held while the first rows are checked, which proves that they were shown before
// the rest was read and not merely drawn earlier.
TEST_F(ItemListStreamTest, TheFirstRowsShowBeforeTheWholeListIsReadAndInItsOrder) {
    auto group = makeGroup("alt.test.stream");
    fillMany(group, 3000, "post ");
    makeController(700, 300);
    holdPasses();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    // Handing over the first rows counts as a partial fetch. waitForFetch would not do here, since
    // the fetch cannot end until let is called.
    ASSERT_TRUE(loop->runUntil([&] { return controller->partialFetchCount() == 1; }, 30));
    settle();
    // The pass is still held: the list shows its first rows, and they are drawn.
    EXPECT_TRUE(controller->isFetchingItems());
    const ZCListItems first = top();
    ASSERT_EQ(first.size(), NBItemListFetcher::kFirstRows);
    EXPECT_TRUE(controller->listView().rowAtIndexPath(ZCIndexPath{0}) != nullptr);
    let();
    ASSERT_TRUE(waitForFetch());
    ASSERT_EQ(top().size(), 3000u);
    // The early rows must be the beginning of the final list, entry for entry. Otherwise rows
    // would jump under the user when the rest arrives.
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_TRUE(first[i]->isEqual(*top()[i])) << i;
    // The same list as the joint query read whole.
    auto whole = NBItemListFetcher::runWholeQuery(*controller->fetcher().snapshot());
    ASSERT_EQ(whole.items.size(), top().size());
    for (size_t i = 0; i < whole.items.size(); ++i)
        ASSERT_TRUE(whole.items[i]->isEqual(*top()[i])) << i;
    // The first rows and the full result belong to one fetch, which counts as applied once.
    EXPECT_EQ(controller->appliedFetchCount(), 1u);
}

TEST_F(ItemListStreamTest, SelectingOtherGroupsWhileTheStreamRunsCancelsItAndShowsTheNewGroups) {
    auto first = makeGroup("alt.test.stream.first");
    auto second = makeGroup("alt.test.stream.second");
    fillMany(first, 3000, "first ");
    fillMany(second, 400, "second ");
    makeController(700, 300);
    holdPasses();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{first});
    ASSERT_TRUE(loop->runUntil([&] { return controller->partialFetchCount() == 1; }, 30));
    // The selection changes while the first group's query is held, and both passes are released
    // together. Whatever the first one still delivers must not reach the list.
    controller->setNewsgroups(std::nullopt);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{second});
    let();
    ASSERT_TRUE(waitForFetch());
    EXPECT_EQ(started, 2);
    ASSERT_EQ(top().size(), 400u);
    for (const auto& item : top())
        ASSERT_EQ(NBItemListEntry::from(item)->id()->newsgroup(), second);
    EXPECT_EQ(controller->appliedFetchCount(), 1u);
}

// A list longer than one part is placed a part per run-loop turn after the
// first rows: the first rows and their rows stay, the order is the query's,
// the selection stays on its item, and the fetch counts as running meanwhile.
TEST_F(ItemListStreamTest, ALongResultIsPlacedInPartsKeepingOrderAndSelection) {
    // Two full parts and 500 more, so that the rest cannot be placed in a single turn after the
    // first rows.
    const size_t total = 2 * NBItemListController::kArrangeRows + 500;
    auto group = makeGroup("alt.test.parts");
    fillMany(group, int(total), "post ");
    makeController(700, 300);
    holdPasses();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(loop->runUntil([&] { return controller->partialFetchCount() == 1; }, 60));
    settle();
    // Selects a row while the list holds its first rows alone, so the later parts have to be added
    // around an existing selection.
    controller->listView().setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{2}});
    const ZCListItem selected = top()[2];
    const auto firstRow = controller->listView().rowAtIndexPath(ZCIndexPath{0});
    ASSERT_TRUE(firstRow);
    let();
    // Stops at the moment the result is applied. settle or waitForFetch would run further turns
    // and place the remaining parts before they could be observed.
    ASSERT_TRUE(loop->runUntil([&] { return controller->appliedFetchCount() == 1; }, 60));
    // The result has come: its first rows are the ones shown, the rest follows in parts.
    EXPECT_TRUE(controller->isArrangingItems());
    EXPECT_TRUE(controller->isFetchingItems());
    EXPECT_EQ(top().size(), NBItemListFetcher::kFirstRows);
    // A single turn of the loop must place a single part, which takes the list from kFirstRows to
    // kFirstRows + kArrangeRows.
    loop->runOnce(0);
    EXPECT_EQ(top().size(), NBItemListFetcher::kFirstRows + NBItemListController::kArrangeRows);
    // The controller's entries and the list view's arranged contents have to grow together; a path
    // would otherwise name different items in the two.
    EXPECT_EQ(controller->listView().arrangedContents().size(), top().size());
    ASSERT_TRUE(waitForFetch(60));
    EXPECT_FALSE(controller->isArrangingItems());
    auto whole = NBItemListFetcher::runWholeQuery(*controller->fetcher().snapshot());
    ASSERT_EQ(whole.items.size(), total);
    ASSERT_EQ(top().size(), total);
    ASSERT_EQ(controller->listView().arrangedContents().size(), total);
    for (size_t i = 0; i < total; ++i) {
        ASSERT_TRUE(whole.items[i]->isEqual(*top()[i])) << i;
        ASSERT_TRUE(whole.items[i]->isEqual(*controller->listView().arrangedContents()[i])) << i;
    }
    // Compared by pointer: the first row must be the same object as before the parts arrived, not
    // one made again.
    EXPECT_EQ(controller->listView().rowAtIndexPath(ZCIndexPath{0}), firstRow);
    ASSERT_EQ(controller->listView().selectionIndexPaths().size(), 1u);
    EXPECT_EQ(*controller->listView().selectionIndexPaths().begin(), ZCIndexPath{2});
    EXPECT_TRUE(controller->listView().itemAtIndexPath(ZCIndexPath{2})->isEqual(*selected));
    EXPECT_EQ(controller->appliedFetchCount(), 1u);
}

// The status line counts every item of a list placed in parts, and the
// "Last opened" separator placed with a later part not among them.
TEST_F(ItemListStreamTest, TheStatusOfAListPlacedInPartsCountsItsItemsWithoutTheSeparator) {
    const size_t total = 2 * NBItemListController::kArrangeRows + 500;
    auto group = makeGroup("alt.test.parts.status");
    fillMany(group, int(total), "post ");
    makeController(700, 300);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch(60));
    // A third of the posts were there when the group was last opened.
    group->setLastOpened(1.0e9);
    // The posts were inserted in order, so a rowid of total / 3 marks the first third as present
    // at the last opening. The separator then falls far enough down to come with a later part.
    group->setLastLoadedMessageRowid(uint32_t(total / 3));
    group->setLastLoadedThreadRowid(uint32_t(total / 3));
    controller->reloadItems();
    ASSERT_TRUE(waitForFetch(60));
    size_t separators = 0, at = 0;
    // Counts the separators and remembers the position, to show that there is exactly one and that
    // it lies beyond the first rows.
    for (size_t i = 0; i < top().size(); ++i)
        if (NBItemListEntry::from(top()[i])->kind() == NBItemListEntry::Kind::Separator) {
            ++separators;
            at = i;
        }
    ASSERT_EQ(separators, 1u);
    ASSERT_EQ(top().size(), total + 1);
    EXPECT_GT(at, NBItemListFetcher::kFirstRows);
    // The expected number goes through the formatter the program uses, so digit grouping matches.
    // It is total and not total + 1, although the list holds one entry more for the separator.
    const std::string items = util::NBFormatter::formattedNumber(int64_t(total)) + " items (in ";
    EXPECT_EQ(controller->status().rfind(items, 0), 0u) << controller->status();
}

// A reload while a result is still being placed drops its remaining parts:
// the list ends with the newer result only.
TEST_F(ItemListStreamTest, AReloadWhileAResultIsPlacedEndsWithTheNewerResult) {
    // One part and 700 more, so the result cannot be placed in one turn and there is a moment at
    // which the reload can interrupt it.
    const size_t total = NBItemListController::kArrangeRows + 700;
    auto group = makeGroup("alt.test.parts.reload");
    fillMany(group, int(total), "post ");
    makeController(700, 300);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(loop->runUntil([&] { return controller->isArrangingItems(); }, 60));
    // Changing the types starts a new fetch, and the parts still waiting must be dropped at once,
    // before the new result arrives. That is why the arranging state is checked right after the
    // call.
    controller->setVisibleTypes(1); // files only: there are none
    EXPECT_FALSE(controller->isArrangingItems());
    EXPECT_TRUE(controller->isFetchingItems());
    ASSERT_TRUE(waitForFetch(60));
    EXPECT_TRUE(top().empty());
    EXPECT_TRUE(controller->listView().arrangedContents().empty());
    // Turns that were due for the dropped parts change nothing.
    settle();
    EXPECT_TRUE(top().empty());
    // Showing all types again must bring back the full list, so dropping the parts left nothing
    // behind that hinders a later fetch.
    controller->setVisibleTypes(0);
    ASSERT_TRUE(waitForFetch(60));
    EXPECT_EQ(top().size(), total);
}

// A list made smaller keeps a lone selected row in sight by centring it.
TEST_F(ItemListControllerTest, ALoneSelectedRowHiddenByAResizeIsCentred) {
    auto group = groupOfPosts("alt.test.resized", 80);
    // 80 rows of 19 need 1520, so a view 1700 high shows the whole list and row 70 is in sight
    // without scrolling.
    makeController(700, 1700);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch());
    settle();
    ZCLayerListView& list = controller->listView();
    ASSERT_TRUE(list.visibleRowPaths().contains(ZCIndexPath{70}));
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{70}});
    settle();
    // Row 70 begins at 70 x 19 = 1330, well below the new height of 300. The list has to scroll to
    // keep it in sight, which in turn takes row 0 out of view.
    controller->view()->resize(700, 300);
    settle();
    EXPECT_TRUE(list.visibleRowPaths().contains(ZCIndexPath{70}));
    EXPECT_FALSE(list.visibleRowPaths().contains(ZCIndexPath{0}));
    // Several rows selected: nothing moves.
    list.setScrollOffset(0);
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{60}, ZCIndexPath{70}});
    settle();
    // The height has to differ from the current 300, or there would be no resize to react to. The
    // two selected rows are out of sight before and after it, and the list stays at the top.
    controller->view()->resize(700, 280);
    settle();
    EXPECT_TRUE(list.visibleRowPaths().contains(ZCIndexPath{0}));
}

// The rows draw their selection as the window's: key while it is the active
// window and the list has the focus, not once another window is active.
TEST_F(ItemListControllerTest, RowsFollowTheWindowBecomingAndLeavingTheActiveOne) {
    auto group = groupOfPosts("alt.test.keyed", 10);
    makeController(700, 300);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch());
    settle();
    ZCLayerListView& list = controller->listView();
    // Answers false when a row is missing or none is visible, for either value asked about, so an
    // empty list cannot pass as having the wanted state.
    auto rowsKey = [&](bool key) {
        for (const ZCIndexPath& path : list.visibleRowPaths())
            if (auto row = list.rowAtIndexPath(path); !row || row->isKey() != key)
                return false;
        return !list.visibleRowPaths().empty();
    };
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    // The window system activates windows in its own time, so the test waits for it before looking
    // at the rows.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 30000));
    // Gives the list the focus while another window is active. Focus alone must not make the rows
    // key.
    controller->focusList();
    settle();
    ASSERT_TRUE(rowsKey(false));

    QWidget* window = controller->view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 30000));
    controller->focusList();
    // Polls instead of checking once, because the rows may take over the new state some events
    // after the window has become active.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowsKey(true); }, 20000));

    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowsKey(false); }, 20000));
}

} // namespace
