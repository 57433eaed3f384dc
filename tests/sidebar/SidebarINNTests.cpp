// SPDX-License-Identifier: MIT
// The sidebar against a private INN on loopback, with the real engine: two
// groups subscribed into a folder with an inherited setting get their
// counts; selecting one loads its headers into its header database while the
// other shows its unread pill; a folder's refresh timer stepped on the
// manual clock queues a count update; a reset asks, then empties the group's
// database and cache folder and nothing outside them.
#include "SidebarTestSupport.h"

#include "INNTestSuite.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroupCountUpdateOperation.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBSourceListNewsgroupRow.h"
#include "SQLiteQuery.h"
#include "ZCNumberPillLayer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace sidebartest;
namespace fs = std::filesystem;

namespace {

class SidebarINN : public nntptest::INNTestSuite, public SidebarFixture {
protected:
    static void SetUpTestSuite() {
        INNTestSuite::SetUpTestSuite();
        if (!s_skip.empty())
            return;
        // A second group next to the suite's own.
        std::string command = "INNCONF=" + s_inn->folder() +
                              "/etc/inn.conf /usr/lib/news/bin/ctlinnd -s newgroup nimbrel.other y sidebar";
        s_other = std::system(command.c_str()) == 0 ? "nimbrel.other" : "junk";
        for (int i = 1; i <= 6; ++i)
            s_inn->postArticle("t" + std::to_string(i) + "@sidebar.test", "Test post " + std::to_string(i),
                               "Body " + std::to_string(i) + "\r\n");
        for (int i = 1; i <= 4; ++i)
            s_inn->postArticle("o" + std::to_string(i) + "@sidebar.test", "Other post " + std::to_string(i),
                               "Body\r\n", s_other);
    }
    static int64_t messages(const std::shared_ptr<NBNewsgroup>& group) {
        auto db = NBMessageDatabase::databaseForNewsgroup(group);
        if (!db)
            return -1;
        SQLiteQuery* q = db->queryWithSQL("SELECT COUNT(*) FROM messages");
        int64_t value = -1;
        if (q && q->step() == SQLiteQuery::kRow)
            value = q->columnLongLongValue(0);
        db->finalizeQuery(q);
        db->close();
        return value;
    }

    static inline std::string s_other;
};

TEST_F(SidebarINN, SubscribeSelectLoadRefreshAndReset) {
    NBServer* server = addServer("127.0.0.1", s_inn->readerPort(), false);
    server->setUsername("reader");
    server->setPassword("secret");
    auto test = addGroup(server, nntptest::INNServer::kGroup);
    auto other = addGroup(server, s_other);
    ASSERT_TRUE(test && other);
    auto& c = make();
    c.startWithDatabase(database.get(), server);

    // A folder with an inherited encoding and expiry, holding two dropped names.
    auto folder = NBSourceListNewsgroupNode::folderNodeWithTitle("Test groups");
    folder->setEncoding(4);
    folder->setOwnValueForKey(NBSourceListNewsgroupNode::kAutoexpireItemsKey, true);
    folder->setAutoexpireCount(2);
    folder->setAutoexpireUnit(1);
    auto testNode = NBSourceListNewsgroupNode::nodeForNewsgroupNamed(nntptest::INNServer::kGroup);
    auto otherNode = NBSourceListNewsgroupNode::nodeForNewsgroupNamed(s_other);
    testNode->setEncoding(0);
    otherNode->setEncoding(0);
    folder->addChildren({testNode, otherNode});
    c.listView()->insertContents({folder}, ZCIndexPath{0, 2});
    c.layerListViewDidInsertContents(*c.listView(), {folder}, ZCIndexPath{0, 2});
    ASSERT_EQ(testNode->newsgroup(), test);
    EXPECT_EQ(c.encodingForNewsgroup(test), 4u);
    // Engine errors explain a count update that never lands.
    std::vector<std::string> errors;
    auto errorToken = engine.door().addObserver([&](const NBEngineEventBatch& batch) {
        for (const auto& event : batch)
            if (const auto* e = std::get_if<NBEngineErrorEvent>(&event))
                errors.push_back(e->error.localizedDescription());
    });
    c.updateNewsgroupHeaderCounts();
    ASSERT_TRUE(pumpUntil([&] { return test->lastIndex() >= 6 && other->lastIndex() >= 4; }))
        << test->lastIndex() << " " << other->lastIndex() << " " << (errors.empty() ? "" : errors.front());
    // New since last seen: the last number less the first (nothing seen yet).
    const int64_t otherCount = other->lastIndex() - other->firstIndex();
    ASSERT_TRUE(pumpUntil([&] { return otherNode->newMessageCount() == otherCount; }));
    EXPECT_TRUE(c.loadedHeadersForStartup());

    // Selecting the test group loads its headers; the other shows its pill.
    c.listView()->expandSublistAtIndexPath(ZCIndexPath{0, 2}, false);
    c.listView()->setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0, 2, 0}});
    EXPECT_EQ(c.selectedNewsgroups().size(), 1u);
    EXPECT_NEAR(test->expirationTime(), clock.now() - 14 * 86400.0, 1.0);
    ASSERT_TRUE(pumpUntil([&] { return test->lastLoadedIndex() == test->lastIndex(); }));
    ASSERT_TRUE(pumpUntil([&] { return queued<NBNewsgroupHeaderLoadOperation>(server).empty(); }));
    EXPECT_EQ(messages(test), 6);
    settle(0.2); // the load's ending reaches the sidebar with the door's next batch
    EXPECT_EQ(testNode->newMessageCount(), 0); // being read: nothing new
    auto* otherRow = dynamic_cast<NBSourceListNewsgroupRow*>(otherNode->row());
    ASSERT_TRUE(otherRow && otherRow->countLayer());
    EXPECT_EQ(otherRow->countLayer()->longCount(), otherCount);
    EXPECT_EQ(folder->newMessageCount(), otherCount);

    // The folder refreshes every minute: its two quiet groups wait for one count update.
    auto& queue = *engine.networkOf(server).operationQueue();
    queue.setPaused(true);
    folder->setOwnValueForKey(NBSourceListNewsgroupNode::kRefreshOnIntervalKey, true);
    folder->setRefreshInterval(1);
    test->setLastIndex(test->lastLoadedIndex());
    other->setFirstLoadedIndex(other->firstIndex());
    other->setLastLoadedIndex(other->lastIndex());
    c.startRefreshTimersForNewsgroupsInNodes({folder});
    size_t before = queued<NBNewsgroupCountUpdateOperation>(server).size();
    loop.runUntilTime(clock.now() + 59);
    EXPECT_EQ(queued<NBNewsgroupCountUpdateOperation>(server).size(), before);
    loop.runUntilTime(clock.now() + 2);
    EXPECT_EQ(queued<NBNewsgroupCountUpdateOperation>(server).size(), before + 1);
    c.stopRefreshTimerForNode(folder.get());
    queue.setPaused(false);
    ASSERT_TRUE(pumpUntil([&] { return queued<NBNewsgroupCountUpdateOperation>(server).empty(); }));

    // Reset: the group's database and article cache go, nothing else.
    std::string dbPath = app.storage->headerDatabasePath(*test);
    std::string cachePath = app.storage->cacheFolderPath(*test);
    ASSERT_TRUE(fs::exists(dbPath));
    fs::create_directories(cachePath);
    std::ofstream(cachePath + "article") << "cached";
    auto otherDb = NBMessageDatabase::databaseForNewsgroup(other);
    ASSERT_TRUE(otherDb);
    otherDb->close();
    std::string otherDbPath = app.storage->headerDatabasePath(*other);
    std::string outside = SidebarFixture::folder.path() + "/outside.txt";
    std::ofstream(outside) << "keep";
    c.promptForClearingNewsgroupCachesAtIndexPaths(ZCIndexPathSet{ZCIndexPath{0, 2, 0}});
    ASSERT_EQ(alerts.openSheetCount(), 1u);
    EXPECT_EQ(alerts.shown().back().request.messageText,
              QStringLiteral("Are you sure you want to reset the newsgroup nimbrel.test?"));
    EXPECT_TRUE(fs::exists(dbPath)); // nothing happens before the answer
    alerts.answerSheet(AlertPresenter::DefaultReturn);
    EXPECT_FALSE(fs::exists(dbPath));
    EXPECT_FALSE(fs::exists(cachePath));
    EXPECT_TRUE(fs::exists(otherDbPath));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(test->lastLoadedIndex(), 0);
    EXPECT_FALSE(test->loadedRanges());
    EXPECT_EQ(testNode->newMessageCount(), test->newMessageCount());
    EXPECT_TRUE(c.listView()->selectionIndexPaths().empty());
}

} // namespace
