// SPDX-License-Identifier: MIT
// The whole program as the executable builds it (the real sidebar, item
// list, message pane and transfers pane on the real engine) against a
// private INN shared by the suite, holding a few groups with some hundred
// posts, threads and pictures; helpers to drive its window and read the
// server back.
#pragma once

#include "AppTestSupport.h"
#include "ActionItems.h"
#include "ApplicationPanes.h"
#include "INNTestSuite.h"
#include "MessageTestSupport.h"
#include "NBActivityController.h"
#include "NBActivityViewRow.h"
#include "NBAppPrefKeys.h"
#include "NBPrefKeys.h"
#include "NBItemListController.h"
#include "NBItemListEntry.h"
#include "NBAudioSink.h"
#include "NBMusicPlayer.h"
#include "NBItemListFileRow.h"
#include "NBItemListFileSubrow.h"
#include "NBFileListDownloadButton.h"
#include "NBItemListMessageRow.h"
#include "NBItemListThreadRow.h"
#include "NBMessageComposerController.h"
#include "NBMessageEditorView.h"
#include "NBMessageThread.h"
#include "CommandTable.h"
#include "NBItemListRow.h"
#include "NBMessageView.h"
#include "NBMessageViewController.h"
#include "NBMessageWindowController.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBServerList.h"
#include "NBTransfersDatabase.h"
#include "NBTransfersServices.h"
#include "TestTones.h"
#include "TextFinder.h"
#include "TextLayer.h"
#include "ZCLayerListContentView.h"
#include "ZCLayerListView.h"
#include "ZCListColumn.h"
#include "ZCListHeaderView.h"
#include "ZCColorMenuAction.h"
#include "ZCColorMenuView.h"
#include "WindowFrameKeeper.h"
#include "StringEncoding.h"
#include "SQLiteScalar.h"

#include <QAction>
#include <QMenuBar>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTcpSocket>
#include <QToolBar>
#include <QTest>

#include <atomic>
#include <ctime>
#include <set>
#include <sstream>
#include <gtest/gtest.h>

namespace programtest {

using namespace apptest;

// Fills a news server with a fixed corpus once per suite, then builds a new engine and application
// delegate over it for each test. SetUp writes the server list into the settings before the engine
// is made, because the engine takes its servers from there. The tests then act on the window and
// wait with pumpUntil, which runs the engine's loop and Qt's events together while operations
// finish on worker threads. The group, download and quit helpers build on that wait, and several
// of them rely on counts and positions in the corpus tables. lastArticle goes round the program
// and asks the server directly.
constexpr const char* kPictures = "nimbrel.binaries.pictures";
constexpr const char* kDiscuss = "nimbrel.discuss.photography";
constexpr const char* kAnnounce = "nimbrel.announce";
constexpr const char* kSounds = "nimbrel.binaries.sounds";
// The thread the test opens and the reply it reads.
constexpr const char* kReadSubject = "Which lens for harbour shots at dusk?";
// postCorpus puts this phrase into the second reply of the first thread and nowhere else, so
// finding it in the message pane shows that this very reply is open.
constexpr const char* kReadBody = "a fast prime and a steady hand";
constexpr const char* kBrokenSubject = "Trip report with a broken attachment";

// The time is broken down in UTC, which is what makes the fixed "+0000" right: 0 gives "Thu, 01
// Jan 1970 00:00:00 +0000".
inline std::string rfc822Date(time_t when) {
    char text[64];
    struct tm parts {};
    ::gmtime_r(&when, &parts);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &parts);
    return text;
}

// The two halves of a From header; post() joins them as "name <address>".
struct Poster {
    const char* name;
    const char* address;
};

// postCorpus picks from this table modulo 8 and also walks it from 0 to 7, so it must keep at
// least eight entries.
const Poster kPosters[] = {
    {"Ann Example", "ann@example.test"},
    {"Bob Builder", "bob@example.test"},
    {"Catherine Longname-Posterson", "cat@example.test"},
    {"Dmitri Ivanov", "dmitri@example.test"},
    {"Elena Garcia", "elena@example.test"},
    {"Frank Ocean-View", "frank@example.test"},
    {"Grace Hopper-Fan", "grace@example.test"},
    {"Hiro Tanaka", "hiro@example.test"},
};

// The position of a topic decides its thread's age, author and number of replies. The read subject
// must stay first, because postCorpus gives thread 0 its fixed replies and the phrase the tests
// look for.
inline const char* const kTopics[] = {
    kReadSubject,
    "Posting schedule for December",
    "Test post, please ignore",
    "Best way to clean a dusty sensor?",
    "RAW or JPEG for street photography",
    "Tripod recommendations under 200",
    "Night sky: how long an exposure before trails?",
    "Looking for feedback on my first portfolio",
    "Film is not dead: a small rant",
    "Colour calibration on Linux monitors",
    "Lightroom alternatives that run everywhere",
    "Lens fungus - is it worth repairing?",
    "Meet-up in the old harbour on Saturday",
    "Polariser on a wide angle: uneven sky",
    "Backing up twenty years of photos",
    "Which strap do you trust?",
    "Macro without a macro lens",
    "Shooting in the rain: protecting the gear",
    "Why are my pictures soft at f/16?",
    "Second-hand bodies: what to check",
    "Group rules, read before posting",
    "Winter light in the north",
    "Printing at home versus a lab",
    "Black and white conversions",
    "Bird photography on a budget",
    "Drone rules for coastal shots",
    "Old manual lenses on new bodies",
    "Sharing a photo walk route",
    "Is a 50mm really enough?",
    "Metadata: stripping location before posting",
    "Long exposures of waves",
    "Cheap light meters that work",
    "Panoramas with a phone",
    "Scanning negatives at home",
    "Exhibition in the town hall",
    "Critique thread: harbour at dawn",
};
// Follows the table, now 36 entries. openTestGroup expects this many threads plus the picture, so
// 37 items.
constexpr int kThreads = sizeof kTopics / sizeof kTopics[0];

class ProgramINNTest : public nntptest::INNTestSuite {
protected:
    // A reason left in s_skip, by the base class or by a step here, stops the later steps. The
    // server and its articles are shared by the tests of the suite, so what one test posts is
    // still there for the next.
    static void SetUpTestSuite() {
        INNTestSuite::SetUpTestSuite();
        if (!s_skip.empty())
            return;
        // The loop goes on after a failure, so s_skip names the last group that could not be
        // created; the corpus is posted only if all four exist.
        for (const char* group : {kPictures, kDiscuss, kAnnounce, kSounds})
            if (!s_inn->addGroup(group))
                s_skip = std::string("could not create ") + group;
        if (s_skip.empty() && !postCorpus())
            s_skip = "posting the corpus to INN failed";
    }

    // The headers end their lines with CRLF and carry no Message-ID, which travels separately as
    // id. An empty references string leaves the header out, which makes the post the root of a
    // thread.
    static bool post(const std::string& id, const Poster& from, const std::string& group,
                     const std::string& subject, time_t when, const std::string& references,
                     const std::string& body) {
        std::string headers = "From: " + std::string(from.name) + " <" + from.address +
                              ">\r\nNewsgroups: " + group + "\r\nSubject: " + subject +
                              "\r\nDate: " + rfc822Date(when) + "\r\n";
        if (!references.empty())
            headers += "References: " + references + "\r\n";
        return s_inn->postArticleWithHeaders(id, headers, body);
    }

    // Threads of one to seven posts over six days in the test group, a
    // picture among them, pictures in their own group and a few posts in
    // two more.
    static bool postCorpus() {
        // Taken once, so the dates of the corpus keep their distances to each other however long
        // the posting takes.
        const time_t now = std::time(nullptr);
        bool ok = true;
        // The ok in this and the later loop conditions ends the posting at the first refused
        // article.
        for (int t = 0; t < kThreads && ok; ++t) {
            // Threads start four hours apart: thread 0 one hour ago, thread 35 one hour and 140
            // hours ago, which is just under six days.
            const time_t start = now - 3600 - t * 4 * 3600;
            const std::string rootId = "t" + std::to_string(t) + "@harbour.test";
            const Poster& author = kPosters[t % 8];
            ok = post(rootId, author, nntptest::INNServer::kGroup, kTopics[t], start, "",
                      std::string("Hello all,\n\n") + kTopics[t] +
                          "\nI have been wondering about this for a while and would like to hear\n"
                          "what the group thinks before I spend any money on it.\n\n-- \n" +
                          author.name + "\n");
            std::string references = "<" + rootId + ">";
            // The formula would give thread 0 no replies, hence its fixed five. The others get
            // zero to six: thread 1 has 5, thread 2 has 3, thread 7 has none.
            const int replies = t == 0 ? 5 : (t * 5) % 7;
            for (int r = 1; r <= replies && ok; ++r) {
                const std::string id = "t" + std::to_string(t) + "r" + std::to_string(r) + "@harbour.test";
                // Steps of three through the eight posters make neighbouring posts come from
                // different people. In thread 0 the author is entry 0 and the replies come from
                // entries 3, 6, 1, 4 and 7.
                const Poster& replier = kPosters[(t + r * 3) % 8];
                // The attribution line uses the same formula with r - 1, so it names the writer of
                // the post just before; for the first reply that is the thread's author.
                const std::string body =
                    std::string(kPosters[(t + (r - 1) * 3) % 8].name) +
                    " wrote:\n> I have been wondering about this for a while.\n\n" +
                    (t == 0 && r == 2 ? std::string("What you need is ") + kReadBody + ".\n"
                                      : std::string("In my experience it depends on the light.\n")) +
                    "Try it a few times before deciding.\n";
                // Replies follow the root at 20 minute steps. The references passed here were
                // built by the previous round, so this reply's own id is added only after it has
                // been posted.
                ok = post(id, replier, nntptest::INNServer::kGroup, std::string("Re: ") + kTopics[t],
                          start + r * 1200, references, body);
                // Every other reply answers the one before it.
                if (r % 2 == 0)
                    references = "<" + rootId + ">";
                else
                    references += " <" + id + ">";
            }
        }
        // A complete file in a single post, "(1/1)", placed among the text threads so that the
        // test group shows exactly one file row for openTestGroup and startSlowPictureDownload to
        // find.
        const QByteArray picture = messagetest::testJPEG(320, 200);
        ok = ok && post("picture@harbour.test", kPosters[1], nntptest::INNServer::kGroup,
                        "Harbour at dusk - \"harbour-dusk.jpg\" yEnc (1/1)", now - 5 * 3600, "",
                        messagetest::yEncode(picture, "harbour-dusk.jpg"));
        // Twelve separate one-part files, a minute apart from two days ago; the "[3/12]" in a
        // subject counts the files of the set, the "(1/1)" the parts of one file.
        for (int i = 0; i < 12 && ok; ++i) {
            const std::string name = "boats-" + std::to_string(i + 1) + ".jpg";
            ok = post("boats" + std::to_string(i) + "@harbour.test", kPosters[7], kPictures,
                      "Boats in the harbour [" + std::to_string(i + 1) + "/12] - \"" + name + "\" yEnc (1/1)",
                      now - 2 * 86400 + i * 60, "",
                      messagetest::yEncode(messagetest::testJPEG(160, 120), name));
        }
        // One post from each of the eight posters, a day apart, all of them without references and
        // so threads of their own.
        for (int i = 0; i < 8 && ok; ++i)
            ok = post("discuss" + std::to_string(i) + "@harbour.test", kPosters[i], kDiscuss,
                      std::string("Weekly thread ") + std::to_string(i + 1), now - i * 86400, "", "Body\n");
        // A text part, an attachment whose base64 is broken, and a last text part.
        ok = ok && s_inn->postArticleWithHeaders(
                       "broken@harbour.test",
                       "From: Ann Example <ann@example.test>\r\nNewsgroups: " + std::string(kDiscuss) +
                           "\r\nSubject: " + kBrokenSubject + "\r\nDate: " + rfc822Date(now - 7200) +
                           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n",
                       "--b1\nContent-Type: text/plain\n\nFirst part of the trip report.\n"
                       "--b1\nContent-Type: application/octet-stream; name=\"trip.zip\"\n"
                       "Content-Transfer-Encoding: base64\n\n!!!!not base64 at all====\n"
                       "--b1\nContent-Type: text/plain\n\nLast part of the trip report.\n--b1--\n");
        // Two days apart: now, two days ago and four days ago.
        for (int i = 0; i < 3 && ok; ++i)
            ok = post("announce" + std::to_string(i) + "@harbour.test", kPosters[2], kAnnounce,
                      "Server maintenance " + std::to_string(i + 1), now - i * 2 * 86400, "", "Body\n");
        return ok;
    }

    // The order matters: main loop, stored settings, engine, passwords, delegate, launch calls. A
    // fatal failure on the way leaves the later members null, and TearDown has to cope with that.
    void SetUp() override {
        INNTestSuite::SetUp();
        // A skip in the base class only returns from the base's SetUp, so it has to be asked for
        // here before anything is built on a server that is not there.
        if (IsSkipped())
            return;
        m_previousLoop = platform::RunLoop::setMain(&m_loop);
        // This state is static and the tests of a suite run in one process, so it is reset before
        // the next delegate is launched.
        NimbrelController::resetTransfersRestoredForTesting();
        // The settings hold a server pointing at the INN, as the program finds them.
        withDefaults(m_folder, [&](platform::UserDefaults& defaults) {
            std::vector<NBServer*> servers{
                makeServer("Local INN", "127.0.0.1", s_inn->readerPort(), false, "reader")};
            // The same INN under another name: a second server with its own list.
            if (withSecondServer())
                servers.push_back(
                    makeServer("Second INN", "localhost", s_inn->readerPort(), false, "reader"));
            // Must be stored before the engine is made below; the count checked after its
            // construction shows that the list was read back.
            defaults.setData(NBServerList::archivedServers(servers), platform::NBPrefKeyServerList);
        });
        m_engine = std::make_unique<NBEngine>(coretest::testConfiguration(m_folder, m_loop, m_center));
        ASSERT_EQ(m_engine->servers().size(), withSecondServer() ? 2u : 1u);
        // Set on the servers the engine has loaded, before the launch calls. It is the password
        // lastArticle also logs in with.
        for (NBServer* server : m_engine->servers())
            server->setPassword(std::string("secret"));
        m_server = m_engine->servers().front();
        NBPreferences::registerDefaults(m_engine->defaults(), testSystem(m_folder));
        ApplicationPanes::Options options;
        options.makeWebView = [] { return std::make_unique<FakeWebView>(); };
        // The exit callback only counts, so a test can see that the program wanted to end while
        // the test process goes on.
        m_delegate = std::make_unique<AppDelegate>(
            AppDelegate::Context{*m_engine,
                                 m_alerts,
                                 ApplicationPanes::make(*m_engine, m_alerts, std::move(options)),
                                 [this] { ++m_exits; },
                                 {}});
        m_delegate->applicationWillFinishLaunching();
        m_delegate->applicationDidFinishLaunching();
        controller().window()->resize(1180, 760);
        for (NBServer* server : m_engine->servers())
            NBServerNetwork::of(server).serverAddressChanged();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a skipped or failed SetUp, so delegate and engine
        // may be null here. The checks are stopped while the servers still exist.
        if (m_delegate)
            for (NBServer* server : m_engine->servers())
                NBServerNetwork::of(server).stopNetworkCheck();
        m_delegate.reset();
        // Operations run on worker threads that may still use the engine, so each server's queue
        // gets up to 30 seconds to finish before the engine is destroyed.
        if (m_engine)
            for (NBServer* server : m_engine->servers())
                m_engine->networkOf(server).operationQueue()->waitForWorkers(30);
        m_engine.reset();
        if (m_previousLoop)
            platform::RunLoop::setMain(m_previousLoop);
    }

    // A suite derived from this one overrides it to run with two servers. SetUp asks it rather
    // than the constructor, where the override would not take effect yet.
    virtual bool withSecondServer() const { return false; }
    // This and the two accessors below dereference without a check, so they may be used only
    // between a completed SetUp and the start of TearDown.
    NimbrelController& controller() { return *m_delegate->nimbrelController(); }
    NBItemListController& itemList() {
        return *dynamic_cast<NBItemListController*>(controller().itemListController());
    }
    NBMessageViewController& messagePane() {
        return *dynamic_cast<NBMessageViewController*>(m_delegate->messageServices());
    }
    // Runs the engine's loop and Qt's events until done or the deadline.
    bool pumpUntil(const std::function<bool()>& done, double seconds = 60) {
        // Qt's events are handled each time the loop tests the condition, just before done() is
        // asked, so done() sees their effects. It is called many times and should therefore be
        // cheap and repeatable. The result is false when the time runs out first.
        return m_loop.runUntil(
            [&] {
                QApplication::processEvents();
                return done();
            },
            seconds);
    }
    // Answers nullptr while the program does not know the group yet, which the helpers use as
    // their sign to keep waiting.
    std::shared_ptr<NBNewsgroup> group(const std::string& name) { return controller().newsgroupNamed(name); }
    std::string shownText() { return messagePane().messageView().styledText().utf8(); }

    nbtest::TestFolder m_folder;
    platform::RunLoop m_loop; // real time: operations run on worker threads
    platform::RunLoop* m_previousLoop = nullptr;
    platform::NotificationCenter m_center;
    ScriptedAlertPresenter m_alerts;
    std::unique_ptr<NBEngine> m_engine;
    NBServer* m_server = nullptr;
    std::unique_ptr<AppDelegate> m_delegate;
    int m_exits = 0;

    // Opens the test group (with the window shown first if asked) and
    // answers the rows of the read thread and the picture once all are loaded.
    void openTestGroup(std::optional<uint64_t>& threadRow, std::optional<uint64_t>& pictureRow,
                       bool showWindow = false) {
        // The assertions return from this helper only, so a caller should wrap it in
        // ASSERT_NO_FATAL_FAILURE before it uses the two rows.
        ASSERT_TRUE(pumpUntil([&] { return group(nntptest::INNServer::kGroup) != nullptr; }));
        if (showWindow)
            controller().window()->show();
        controller().sourceListController()->openNewsgroups({group(nntptest::INNServer::kGroup)});
        const auto test = group(nntptest::INNServer::kGroup);
        // Before anything is loaded both indexes could be 0 and so equal, hence the test for more
        // than 0. The item count, 36 threads and the picture, makes sure that the list has caught
        // up with the database.
        ASSERT_TRUE(pumpUntil([&] {
            return test->lastIndex() > 0 && test->lastLoadedIndex() == test->lastIndex() &&
                   !itemList().isFetchingItems() && itemList().items().size() >= size_t(kThreads) + 1;
        }));
        ZCLayerListView& list = itemList().listView();
        // The rows are searched again on each round, since a row or its name text may not be there
        // yet. Both rows must be found in order to end the wait, and the results are top-level
        // positions in the list.
        ASSERT_TRUE(pumpUntil([&] {
            for (uint64_t i = 0; i < itemList().items().size(); ++i) {
                auto row = list.rowAtIndexPath(ZCIndexPath{i});
                if (auto thread = std::dynamic_pointer_cast<NBItemListThreadRow>(row))
                    if (thread->nameText() && thread->nameText()->string() == QString::fromUtf8(kReadSubject))
                        threadRow = i;
                if (std::dynamic_pointer_cast<NBItemListFileRow>(row))
                    pictureRow = i;
            }
            return threadRow && pictureRow;
        }));
    }
    // Opens the test group and downloads its picture over a slow line, so
    // the download is still running when the test looks; answers the row.
    void startSlowPictureDownload(int bytesPerSecond = 1500, uint64_t* rowOut = nullptr) {
        // The limit is set before the download starts, so that it covers the transfer from its
        // first byte. A lower rate leaves a test more time.
        m_engine->networkOf(m_server).setTransferRateLimit(bytesPerSecond);
        m_engine->networkOf(m_server).setLimitTransferRate(true);
        ASSERT_TRUE(pumpUntil([&] { return group(nntptest::INNServer::kGroup) != nullptr; }));
        controller().sourceListController()->openNewsgroups({group(nntptest::INNServer::kGroup)});
        ZCLayerListView& list = itemList().listView();
        std::optional<uint64_t> pictureRow;
        ASSERT_TRUE(pumpUntil([&] {
            // The search stops at the first file row and, unlike openTestGroup, does not wait for
            // the whole group. The row is selected right after the wait, with no events handled in
            // between, so the position still fits.
            for (uint64_t i = 0; i < itemList().items().size() && !pictureRow; ++i)
                if (std::dynamic_pointer_cast<NBItemListFileRow>(list.rowAtIndexPath(ZCIndexPath{i})))
                    pictureRow = i;
            return pictureRow.has_value();
        }));
        if (rowOut)
            *rowOut = *pictureRow;
        // The selection has to come first: the action names no row, and the item list is passed
        // only as the place where it starts.
        list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{*pictureRow}});
        ASSERT_TRUE(
            controller().responderChain().sendAction(Action::named("download:"), &itemList(), nullptr));
    }

    // Quits through File > Quit while the picture downloads slowly, answers
    // the transfers' quit sheet and answers whether the program ended.
    void quitWhileDownloadingAnswering(int answer) {
        // A fatal failure inside the helper would only leave the helper; the wrapper makes it end
        // this function too.
        ASSERT_NO_FATAL_FAILURE(startSlowPictureDownload());
        NBTransfersServices& transfers = *m_delegate->transfersServices();
        // Quitting any earlier might find no transfer under way, and then there would be no reason
        // for the sheet to appear.
        ASSERT_TRUE(pumpUntil([&] { return transfers.isRunning() && transfers.downloadsRemaining() == 1; }));

        // The item is found by the action it sends, not by its title, so renaming or moving it
        // between top-level menus does not matter.
        QAction* quit = nullptr;
        for (QAction* menu : controller().window()->menuBar()->actions())
            if (menu->menu())
                for (QAction* item : menu->menu()->actions())
                    if (ActionItems::actionOf(item) == Action::named("terminate:"))
                        quit = item;
        ASSERT_NE(quit, nullptr);
        quit->trigger();
        // No events are pumped after the trigger, so the sheet must open within the call itself.
        // The exit count is still 0 until it is answered.
        ASSERT_EQ(m_alerts.openSheetCount(), 1u);
        EXPECT_EQ(m_alerts.shown().back().request.defaultButton.toStdString(), "Save Queue & Quit");
        EXPECT_EQ(m_exits, 0);
        ASSERT_TRUE(m_alerts.answerSheet(answer));
        // Waits for exactly one exit; a second one before the condition is tested would make the
        // wait run out and fail.
        EXPECT_TRUE(pumpUntil([&] { return m_exits == 1; }, 10)) << "the program did not end";
        EXPECT_EQ(m_alerts.openSheetCount(), 0u);
    }
    // Every item of the menu bar sending the action, validated as when its menu opens.
    std::vector<QAction*> menuItems(const char* action) {
        std::vector<QAction*> found;
        for (QAction* top : controller().window()->menuBar()->actions())
            if (QMenu* menu = top->menu()) {
                // Validation comes before the search so that the enabled state a caller reads is
                // current. Only the items directly in a top-level menu are searched, not those of
                // submenus.
                controller().actionItems().validateMenu(menu);
                for (QAction* item : menu->actions())
                    if (ActionItems::actionOf(item) == Action::named(action))
                        found.push_back(item);
            }
        return found;
    }
    // Answers nullptr for no match and also for two or more, so a test notices an action that
    // appears twice in the menu bar.
    QAction* menuItem(const char* action) {
        const std::vector<QAction*> items = menuItems(action);
        return items.size() == 1 ? items.front() : nullptr;
    }
    // The contextual menu a right click on the row at path shows (nullptr for none).
    QMenu* rowMenu(ZCLayerListView& list, const ZCIndexPath& path) {
        // The centre of the row must map back to the same path; otherwise the menu returned would
        // belong to another row or to none.
        const QPointF point = list.rectOfRowAtIndexPath(path).center();
        EXPECT_EQ(list.indexPathAtPoint(point, false), std::optional<ZCIndexPath>(path));
        return list.menuForEvent(point);
    }
    // The layer lists the window shows (they are not QObjects of their own kind to Qt).
    std::vector<ZCLayerListView*> shownLists() {
        std::vector<ZCLayerListView*> lists;
        for (QWidget* widget : controller().window()->findChildren<QWidget*>())
            if (auto* view = dynamic_cast<ZCLayerListView*>(widget); view && view->isVisible())
                lists.push_back(view);
        return lists;
    }
    // A missing menu gives the empty set, and two items sending the same action count once.
    static std::set<std::string> actionsOf(const QMenu* menu) {
        std::set<std::string> actions;
        if (menu)
            for (QAction* item : menu->actions())
                if (!item->isSeparator())
                    actions.insert(ActionItems::actionOf(item).name());
        return actions;
    }
    // The menu opened as a user sees it, as a picture.
    static QImage shownMenu(QMenu& menu, QPoint at) {
        // Unlike exec(), popup() returns at once. The few rounds of events let the menu be laid
        // out and painted before it is grabbed.
        menu.popup(at);
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        QImage picture = menu.grab().toImage();
        menu.hide();
        return picture;
    }
    // Pictures side by side, with their titles above, in one PNG.
    static void saveSideBySide(const std::vector<std::pair<QString, QImage>>& pictures, const char* name) {
        // Margins of 8 surround each picture: widths of 100 and 200 give 8 + 108 + 208 = 324, with
        // the second picture at x = 116. The 28 added to the greatest height are 24 for the titles
        // and 4 below.
        int width = 8, height = 0;
        for (const auto& [title, picture] : pictures) {
            width += picture.width() + 8;
            height = std::max(height, picture.height());
        }
        QImage all(width, height + 28, QImage::Format_ARGB32_Premultiplied);
        all.fill(QColor(90, 90, 90));
        QPainter painter(&all);
        painter.setPen(Qt::white);
        int x = 8;
        for (const auto& [title, picture] : pictures) {
            painter.drawText(x, 16, title);
            painter.drawImage(x, 24, picture);
            x += picture.width() + 8;
        }
        // Drawing has to be finished before the image is saved, while the painter object itself
        // lives on to the end of the function.
        painter.end();
        EXPECT_TRUE(all.save(QStringLiteral(NB_APP_TEST_OUTPUT_DIR "/") + QString::fromLatin1(name) +
                                 QStringLiteral(".png"),
                             "PNG"));
    }
    // The group's last article as the server hands it out, read over NNTP.
    std::string lastArticle(const std::string& name) {
        // Uses a blocking connection of its own, so the result does not depend on what the program
        // has loaded. An empty string stands for a failed connection or an article that was not
        // handed out.
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(s_inn->readerPort()));
        if (!socket.waitForConnected(30000))
            return {};
        auto line = [&]() -> std::string {
            // Waits up to 30 seconds for each piece of data and answers an empty string on
            // failure. A line that was read keeps its CRLF, so even a blank one is not empty.
            while (!socket.canReadLine())
                if (!socket.waitForReadyRead(30000))
                    return {};
            return socket.readLine().toStdString();
        };
        auto command = [&](const std::string& text) {
            socket.write(QByteArray::fromStdString(text + "\r\n"));
            return line();
        };
        // The server speaks first. Its greeting must be read here, or each command would be paired
        // with the reply to the one before.
        line();
        command("AUTHINFO USER reader");
        command("AUTHINFO PASS secret");
        // The reply holds code, count, lowest and highest number: from "211 37 1 37 name" the last
        // value read is 37, the article asked for next.
        std::istringstream selected(command("GROUP " + name));
        std::string code, count, low, high;
        selected >> code >> count >> low >> high;
        if (command("ARTICLE " + high).rfind("220", 0) != 0)
            return {};
        std::string article;
        // A line with a single dot ends the article and is not kept. NNTP doubles a dot at the
        // start of a line, so "..x" is stored as ".x". A failed read gives an empty line and ends
        // the loop as well, with what has arrived so far.
        for (std::string l = line(); !l.empty() && l != ".\r\n"; l = line())
            article += l.rfind("..", 0) == 0 ? l.substr(1) : l;
        command("QUIT");
        return article;
    }
    // The one compose window open, once it is.
    NBMessageComposerController* composer() {
        // The answer is nullptr if after 10 seconds there is no composer or more than one, so
        // windows left over from an earlier step have to be closed first.
        NBMessageComposerController* open = nullptr;
        pumpUntil(
            [&] {
                const auto composers = NBMessageComposerController::openComposers();
                open = composers.size() == 1 ? composers.front() : nullptr;
                return open != nullptr;
            },
            10);
        return open;
    }
    // Chooses the composer's File > Send and waits for its window to go.
    bool sendThroughTheMenu(NBMessageComposerController* window) {
        QAction* send = nullptr;
        for (QAction* top : window->menuBar()->actions())
            if (QMenu* menu = top->menu()) {
                // Brings the enabled state up to date; without it the isEnabled() test below could
                // read an old value and refuse to send.
                window->actionItems().validateMenu(menu);
                for (QAction* item : menu->actions())
                    if (ActionItems::actionOf(item) == Action::named("sendMessage:"))
                        send = item;
            }
        if (!send || !send->isEnabled())
            return false;
        send->trigger();
        // Waits until no composer at all is open, so another one left open makes this answer
        // false. After true the window passed in must not be used any more.
        return pumpUntil([] { return NBMessageComposerController::openComposers().empty(); }, 60);
    }

    // The download files the stored queue holds for the next launch.
    size_t storedDownloads() {
        // A database that does not open and a list that cannot be read both count as 0, so a 0
        // alone does not prove that the queue was stored empty.
        auto database = m_engine->openTransfersDatabase();
        auto stored = database ? database->transferList() : std::nullopt;
        return stored ? stored->size() : 0;
    }
};

} // namespace programtest
