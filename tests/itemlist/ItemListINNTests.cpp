// SPDX-License-Identifier: MIT
// The item list against a private INN on loopback, with the real engine: a
// corpus of threads, a subject-only reply, a cross-post, a RAR set with its
// PAR 2.0 file, a picture album and a lone file is posted, its headers are
// loaded through the engine's door, and the controller's rows show the
// threads with their depths, the file groups with their totals and the
// lone file; reading the cross-posted article in one group shows it read in
// the other; read state survives a new controller. Writes item-list-inn.png.
#include "ItemListINNFixture.h"

#include "Action.h"
#include "NBFileGroup.h"
#include "NBHeaderLoadRequests.h"
#include "NBItemListEntry.h"
#include "NBItemListFileGroupRow.h"
#include "NBItemListMessageRow.h"
#include "NBItemListThreadRow.h"
#include "NBNetworkOperationQueue.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBRuleDictionary.h"
#include "NBServerNetwork.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace itemlisttest;

namespace {

constexpr const char kOther[] = "nimbrel.other";

class ItemListINN : public ItemListINNFixture {
protected:
    static void SetUpTestSuite() {
        INNTestSuite::SetUpTestSuite();
        if (!s_skip.empty())
            return;
        const std::string newgroup = "INNCONF=" + s_inn->folder() +
                                     "/etc/inn.conf /usr/lib/news/bin/ctlinnd -s newgroup " + kOther +
                                     " y itemlist";
        if (std::system(newgroup.c_str()) != 0) {
            s_skip = "could not make a second newsgroup";
            return;
        }
        const std::string both = std::string(nntptest::INNServer::kGroup) + "," + kOther;
        auto post = [](const std::string& id, const std::string& subject, const std::string& references = {},
                       const std::string& groups = nntptest::INNServer::kGroup) {
            // Extra header lines ride after the subject, as the message tests do.
            const std::string headers =
                references.empty() ? subject : subject + "\r\nReferences: " + references;
            return s_inn->postArticle(id, headers, "Body of " + id + "\n", groups);
        };
        bool ok = post("root@itemlist.test", "Which lens for harbour shots?") &&
                  post("r1@itemlist.test", "Re: Which lens for harbour shots?", "<root@itemlist.test>") &&
                  post("r2@itemlist.test", "Re: Which lens for harbour shots?",
                       "<root@itemlist.test> <r1@itemlist.test>") &&
                  post("r3@itemlist.test", "Re: Which lens for harbour shots?", "<root@itemlist.test>") &&
                  post("subject@itemlist.test", "Re: Posting schedule") &&
                  post("lone@itemlist.test", "Test post, please ignore") &&
                  post("cross@itemlist.test", "Meeting in both groups", {}, both);
        // A RAR set in two volumes of two parts each with its PAR 2.0 index, a
        // picture album of three one-part files, and a lone text file.
        for (int volume = 1; volume <= 2 && ok; ++volume)
            for (int part = 1; part <= 2 && ok; ++part)
                ok = post("rar" + std::to_string(volume) + "." + std::to_string(part) + "@itemlist.test",
                          "Holiday set [" + std::to_string(volume) + "/3] - \"holiday.part" +
                              std::to_string(volume) + ".rar\" yEnc (" + std::to_string(part) + "/2)");
        ok = ok && post("par@itemlist.test", "Holiday set [3/3] - \"holiday.par2\" yEnc (1/1)");
        for (int i = 1; i <= 3 && ok; ++i)
            ok = post("pic" + std::to_string(i) + "@itemlist.test",
                      "Harbour at dusk - \"harbour-0" + std::to_string(i) + ".jpg\" yEnc (1/1)");
        ok = ok && post("nfo@itemlist.test", "\"readme.nfo\" yEnc (1/1)");
        if (!ok)
            s_skip = "posting the corpus to INN failed";
    }
    void SetUp() override {
        ItemListINNFixture::SetUp();
        if (IsSkipped())
            return;
        other = group(kOther);
        sourceList.add(other);
    }

    std::shared_ptr<NBNewsgroup> other;
};

TEST_F(ItemListINN, ACorpusLoadedThroughTheEngineShowsAsThreadsFilesAndGroupsWithReadStateKept) {
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{test});
    ASSERT_TRUE(waitForFetch());
    EXPECT_TRUE(controller->items().empty());
    // The finished header load of a shown group reloads the list by itself.
    loadHeaders(test);
    ASSERT_TRUE(
        pumpUntil([&] { return controller->appliedFetchCount() >= 2 && !controller->isFetchingItems(); }));
    loadHeaders(other);
    settle();

    ZCListItems items = loadedTop();
    std::vector<std::string> names;
    for (const auto& i : items)
        names.push_back(std::to_string(NBItemListEntry::from(i)->type()) + ":" + nameOf(i));
    auto joined = [&] {
        std::string s;
        for (const auto& n : names)
            s += n + " | ";
        return s;
    };
    // Threads: the referenced replies sit under their root, depth first.
    auto lens = find(items, "Which lens", NBDatabaseObjectID::Thread);
    ASSERT_TRUE(lens) << joined();
    auto thread = refCast<NBMessageThread>(NBItemListEntry::from(items[*lens])->object());
    ASSERT_TRUE(thread);
    ASSERT_TRUE(controller->listView().expandSublistAtIndexPath(ZCIndexPath{*lens}, false));
    settle();
    std::vector<int> depths;
    for (uint64_t i = 0; i < 4; ++i) {
        auto row = std::dynamic_pointer_cast<NBItemListMessageRow>(
            controller->listView().rowAtIndexPath(ZCIndexPath{*lens, i}));
        ASSERT_TRUE(row) << i << " " << joined();
        depths.push_back(row->threadDepth());
    }
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 1}));
    EXPECT_TRUE(find(items, "Test post, please ignore", 0)) << joined();
    EXPECT_TRUE(find(items, "Re: Posting schedule", 0)) << joined();
    // Files: the RAR set with its index as one group, the album as another,
    // the lone file as a group of one.
    auto holiday = find(items, "holiday", NBDatabaseObjectID::FileGroup);
    auto album = find(items, "harbour", NBDatabaseObjectID::FileGroup);
    auto readme = find(items, "readme.nfo", NBDatabaseObjectID::FileGroup);
    ASSERT_TRUE(holiday && album && readme) << joined();
    auto files = [&](uint64_t i) {
        auto g = refCast<NBFileGroup>(NBItemListEntry::from(items[i])->object());
        controller->loadItemChildren(g);
        return g ? g->files().size() : 0u;
    };
    EXPECT_EQ(files(*holiday), 3u);
    EXPECT_EQ(files(*album), 3u);
    EXPECT_EQ(files(*readme), 1u);
    controller->listView().scrollToRowAtIndexPath(ZCIndexPath{*holiday});
    controller->refreshVisibleRows(false);
    settle();
    auto holidayRow = std::dynamic_pointer_cast<NBItemListFileGroupRow>(
        controller->listView().rowAtIndexPath(ZCIndexPath{*holiday}));
    ASSERT_TRUE(holidayRow);
    EXPECT_EQ(holidayRow->totalsText(), "3 files");
    // The two RAR volumes are the files of two parts each.
    EXPECT_EQ(NBMessageDatabase::databaseForNewsgroup(test)
                  ->stringListQuery("SELECT COUNT(*) FROM files WHERE parts = 2;")
                  ->front()
                  .front(),
              "2");

    // Reading the cross-posted article here, as the message pane announces it.
    auto cross = find(items, "Meeting in both groups", 0);
    ASSERT_TRUE(cross) << joined();
    NBRef<NBMessage> crossMessage = firstMessage(items[*cross]);
    ASSERT_TRUE(crossMessage);
    EXPECT_FALSE(crossMessage->read());
    platform::NotificationCenter::defaultCenter().post(NBMessageServices::kMessageReadNotification,
                                                       crossMessage.get());
    ASSERT_TRUE(pumpUntil([&] { return crossMessage->read(); }, 10));
    // And one message of the thread, by the mark command's road.
    NBRef<NBMessage> root = thread->messages().front();
    controller->markMessages({NBRef<NBDatabaseObject>(root)}, true);

    // The other group shows its copy read.
    controller->setNewsgroups(std::nullopt);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{other});
    ASSERT_TRUE(waitForFetch());
    ZCListItems otherItems = loadedTop();
    auto copy = find(otherItems, "Meeting in both groups", 0);
    ASSERT_TRUE(copy) << otherItems.size();
    NBRef<NBMessage> copyMessage = firstMessage(otherItems[*copy]);
    ASSERT_TRUE(copyMessage);
    EXPECT_TRUE(copyMessage->read());
    EXPECT_EQ(copyMessage->newsgroup(), other);

    // A new controller (a new start of the program) finds the marks stored.
    controller.reset();
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{test});
    ASSERT_TRUE(waitForFetch());
    ZCListItems again = loadedTop();
    auto lensAgain = find(again, "Which lens", NBDatabaseObjectID::Thread);
    auto crossAgain = find(again, "Meeting in both groups", 0);
    ASSERT_TRUE(lensAgain && crossAgain);
    auto t2 = refCast<NBMessageThread>(NBItemListEntry::from(again[*lensAgain])->object());
    ASSERT_TRUE(t2);
    controller->loadItemChildren(t2);
    ASSERT_FALSE(t2->messages().empty());
    EXPECT_TRUE(t2->messages().front()->read());
    for (size_t i = 1; i < t2->messages().size(); ++i)
        EXPECT_FALSE(t2->messages()[i]->read()) << i;
    NBRef<NBMessage> c2 = firstMessage(again[*crossAgain]);
    ASSERT_TRUE(c2);
    EXPECT_TRUE(c2->read());

    // A picture of the list filled from the server: the thread open, the album open.
    ASSERT_TRUE(controller->listView().expandSublistAtIndexPath(ZCIndexPath{*lensAgain}, false));
    const auto threadOpen = [&] { return sublistShown(controller->listView(), ZCIndexPath{*lensAgain}); };
    ASSERT_TRUE(settleList(loop, nullptr, *controller, threadOpen));
    ListWindow window(*controller, 960, 600);
    ASSERT_TRUE(settleList(loop, nullptr, *controller, threadOpen));
    controller->listView().setScrollOffset(0);
    controller->refreshVisibleRows(false);
    ASSERT_TRUE(settleList(loop, nullptr, *controller, threadOpen));
    QImage image = window.grab();
    ASSERT_TRUE(image.save(QStringLiteral(NB_ITEMLIST_TEST_OUTPUT_DIR "/item-list-inn.png"), "PNG"));
}

TEST_F(ItemListINN, TheSpaceBarReadsThroughTheUnreadPostsOfTwoGroupsInOrder) {
    loadHeaders(test);
    loadHeaders(other);
    engine->defaults().setBool(true, "NBSpaceBarSelectsNextUnread");
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{test, other});
    ASSERT_TRUE(waitForFetch());
    settle();
    ASSERT_FALSE(controller->items().empty());
    controller->listView().setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0}});
    settle();
    // The first row is read as the message pane would read it.
    auto readSelected = [&] {
        const ZCIndexPath path = controller->listView().selectionIndexPaths().front();
        NBItemListEntry* e = NBItemListEntry::from(controller->listView().itemAtIndexPath(path));
        controller->loadItemIDs({e->id()});
        NBRef<NBMessage> m = refCast<NBMessage>(e->object());
        if (auto thread = refCast<NBMessageThread>(e->object()); thread && !m) {
            controller->loadItemChildren(thread);
            if (thread->messages().size() == 1)
                m = thread->messages().front();
        }
        message.current = m ? m : NBMessage::message();
        if (m)
            platform::NotificationCenter::defaultCenter().post(NBMessageServices::kMessageReadNotification,
                                                               m.get());
        settle();
    };
    readSelected();
    std::vector<ZCIndexPath> visited{controller->listView().selectionIndexPaths().front()};
    for (int i = 0; i < 40; ++i) {
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(&controller->listView(), &space);
        settle();
        const ZCIndexPath now = controller->listView().selectionIndexPaths().front();
        if (now == visited.back())
            break;
        visited.push_back(now);
        readSelected();
    }
    // Forward through the list, never back, until nothing unread is left.
    for (size_t i = 1; i < visited.size(); ++i)
        EXPECT_LT(visited[i - 1], visited[i]) << i;
    auto unread = [](const std::shared_ptr<NBNewsgroup>& g) {
        auto db = NBMessageDatabase::databaseForNewsgroup(g);
        auto rows = db->stringListQuery("SELECT COUNT(*) FROM messages WHERE read = 0;");
        return rows && !rows->empty() ? rows->front().front() : std::string("?");
    };
    EXPECT_EQ(unread(test), "0");
    EXPECT_GT(visited.size(), 6u);
}

// The rules pane as the sidebar sees it: a kill rule added for a poster is
// stored in "NBRuleList" and becomes part of every shown group's rule set.
class StoringPreferences : public FakePreferences {
public:
    StoringPreferences(platform::UserDefaults& defaults, std::vector<std::shared_ptr<NBNewsgroup>> groups)
        : m_defaults(defaults), m_groups(std::move(groups)) {}
    void addKillRuleForAddress(const std::string& posterName) override {
        FakePreferences::addKillRuleForAddress(posterName);
        store::addKillRuleForAddress(m_defaults, posterName);
        const platform::ValueArray list =
            m_defaults.arrayForKey("NBRuleList").value_or(platform::ValueArray{});
        for (const auto& g : m_groups)
            NBHeaderLoadRequests::updateNewsgroupRules(g, list, {});
    }

private:
    platform::UserDefaults& m_defaults;
    std::vector<std::shared_ptr<NBNewsgroup>> m_groups;
};

TEST_F(ItemListINN, AnIgnoredPostersKillRuleKeepsTheirNewPostsOutOfTheNextHeaderLoad) {
    const std::string name = "nimbrel.ignore";
    ASSERT_TRUE(s_inn->addGroup(name));
    auto article = [&](const std::string& id, const std::string& from, const std::string& subject) {
        return s_inn->postArticleWithHeaders(id,
                                             "From: " + from + "\r\nNewsgroups: " + name + "\r\nSubject: " +
                                                 subject + "\r\nDate: Mon, 14 Dec 2026 07:00:00 +0000\r\n",
                                             "Body of " + id + "\n");
    };
    const std::string spammer = "Spammer <spam@ignore.test>";
    ASSERT_TRUE(article("s1@ignore.test", spammer, "Buy now") &&
                article("t1@ignore.test", "Tester <tester@example.test>", "A real question"));
    auto ignored = group(name);
    StoringPreferences preferences(engine->defaults(), {ignored});
    application.preferences = &preferences;
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{ignored});
    ASSERT_TRUE(waitForFetch());
    loadHeaders(ignored);
    ASSERT_TRUE(pumpUntil([&] { return controller->items().size() == 2 && !controller->isFetchingItems(); }));
    ZCListItems items = loadedTop();
    auto spam = find(items, "Buy now", 0);
    ASSERT_TRUE(spam);
    controller->listView().setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{*spam}});
    settle();
    controller->setConfirmation([](const std::string&, const std::string&) { return true; });
    controller->perform(Action::named("ignoreSender:"), nullptr);
    ASSERT_TRUE(waitForFetch());
    EXPECT_EQ(preferences.killRules, std::vector<std::string>{spammer});
    ASSERT_TRUE(ignored->ruleSet());
    items = loadedTop();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(nameOf(items[0]), "A real question");

    // The poster writes again; the next header load keeps the new post out.
    ASSERT_TRUE(article("s2@ignore.test", spammer, "Buy again") &&
                article("t2@ignore.test", "Tester <tester@example.test>", "Another real question"));
    loadHeaders(ignored);
    ASSERT_TRUE(pumpUntil([&] { return controller->items().size() == 2 && !controller->isFetchingItems(); }));
    items = loadedTop();
    std::vector<std::string> names;
    for (const auto& i : items)
        names.push_back(nameOf(i));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A real question", "Another real question"}));
    auto db = NBMessageDatabase::databaseForNewsgroup(ignored);
    auto rows = db->stringListQuery("SELECT COUNT(*) FROM messages WHERE messageid = '<s2@ignore.test>';");
    ASSERT_TRUE(rows && !rows->empty());
    EXPECT_EQ(rows->front().front(), "0");
}

TEST_F(ItemListINN, AHeaderLoadThatStartsAndEndsBetweenTwoEventBatchesStillShowsItsHeaders) {
    const std::string name = "nimbrel.quick";
    ASSERT_TRUE(s_inn->addGroup(name));
    ASSERT_TRUE(s_inn->postArticle("q1@quick.test", "A quick post", "Body\n", name) &&
                s_inn->postArticle("q2@quick.test", "Another quick post", "Body\n", name));
    auto quick = group(name);
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{quick});
    ASSERT_TRUE(waitForFetch());
    ASSERT_TRUE(controller->items().empty());
    // The main loop does not run while the load does, so the controller
    // gets one event for it, in which it has already ended.
    auto op = NBNewsgroupHeaderLoadOperation::headerLoadOperationForNewsgroup(quick, 0);
    op->setNewLoadCount(1000);
    engine->networkOf(server).queueOperation(op);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (op->status() != int32_t(NBOperationStatus::Finished) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(op->status(), int32_t(NBOperationStatus::Finished));
    EXPECT_FALSE(controller->isLoadingHeaders());
    ASSERT_TRUE(pumpUntil([&] { return controller->items().size() == 2 && !controller->isFetchingItems(); }));
    EXPECT_FALSE(controller->isLoadingHeaders());
}

} // namespace
