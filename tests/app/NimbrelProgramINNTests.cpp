// SPDX-License-Identifier: MIT
// The whole program as the executable builds it (the real sidebar, item
// list and message pane on the real engine) against a private INN holding a
// few groups with some hundred posts, threads and pictures: the server in
// the settings loads its newsgroup list, groups opened in the sidebar load
// their headers, the item list shows them, and a selected article appears
// in the message pane. The window is then written to main-window.png.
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
#include "NBItemListFileRow.h"
#include "NBFileListDownloadButton.h"
#include "NBItemListMessageRow.h"
#include "NBItemListThreadRow.h"
#include "NBMessageView.h"
#include "NBMessageViewController.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBServerList.h"
#include "NBTransfersDatabase.h"
#include "NBTransfersServices.h"
#include "TextFinder.h"
#include "TextLayer.h"
#include "ZCLayerListContentView.h"
#include "ZCLayerListView.h"
#include "ZCListColumn.h"
#include "ZCListHeaderView.h"

#include <QAction>
#include <QMenuBar>
#include <QApplication>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <ctime>
#include <gtest/gtest.h>

using namespace apptest;

namespace {

constexpr const char* kPictures = "nimbrel.binaries.pictures";
constexpr const char* kDiscuss = "nimbrel.discuss.photography";
constexpr const char* kAnnounce = "nimbrel.announce";
// The thread the test opens and the reply it reads.
constexpr const char* kReadSubject = "Which lens for harbour shots at dusk?";
constexpr const char* kReadBody = "a fast prime and a steady hand";

std::string rfc822Date(time_t when) {
    char text[64];
    struct tm parts {};
    ::gmtime_r(&when, &parts);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &parts);
    return text;
}

struct Poster {
    const char* name;
    const char* address;
};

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

const char* kTopics[] = {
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
constexpr int kThreads = sizeof kTopics / sizeof kTopics[0];

class ProgramINNTest : public nntptest::INNTestSuite {
protected:
    static void SetUpTestSuite() {
        INNTestSuite::SetUpTestSuite();
        if (!s_skip.empty())
            return;
        for (const char* group : {kPictures, kDiscuss, kAnnounce})
            if (!s_inn->addGroup(group))
                s_skip = std::string("could not create ") + group;
        if (s_skip.empty() && !postCorpus())
            s_skip = "posting the corpus to INN failed";
    }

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
        const time_t now = std::time(nullptr);
        bool ok = true;
        for (int t = 0; t < kThreads && ok; ++t) {
            const time_t start = now - 3600 - t * 4 * 3600;
            const std::string rootId = "t" + std::to_string(t) + "@harbour.test";
            const Poster& author = kPosters[t % 8];
            ok = post(rootId, author, nntptest::INNServer::kGroup, kTopics[t], start, "",
                      std::string("Hello all,\n\n") + kTopics[t] +
                          "\nI have been wondering about this for a while and would like to hear\n"
                          "what the group thinks before I spend any money on it.\n\n-- \n" +
                          author.name + "\n");
            std::string references = "<" + rootId + ">";
            const int replies = t == 0 ? 5 : (t * 5) % 7;
            for (int r = 1; r <= replies && ok; ++r) {
                const std::string id = "t" + std::to_string(t) + "r" + std::to_string(r) + "@harbour.test";
                const Poster& replier = kPosters[(t + r * 3) % 8];
                const std::string body =
                    std::string(kPosters[(t + (r - 1) * 3) % 8].name) +
                    " wrote:\n> I have been wondering about this for a while.\n\n" +
                    (t == 0 && r == 2 ? std::string("What you need is ") + kReadBody + ".\n"
                                      : std::string("In my experience it depends on the light.\n")) +
                    "Try it a few times before deciding.\n";
                ok = post(id, replier, nntptest::INNServer::kGroup, std::string("Re: ") + kTopics[t],
                          start + r * 1200, references, body);
                // Every other reply answers the one before it.
                if (r % 2 == 0)
                    references = "<" + rootId + ">";
                else
                    references += " <" + id + ">";
            }
        }
        const QByteArray picture = messagetest::testJPEG(320, 200);
        ok = ok && post("picture@harbour.test", kPosters[1], nntptest::INNServer::kGroup,
                        "Harbour at dusk - \"harbour-dusk.jpg\" yEnc (1/1)", now - 5 * 3600, "",
                        messagetest::yEncode(picture, "harbour-dusk.jpg"));
        for (int i = 0; i < 12 && ok; ++i) {
            const std::string name = "boats-" + std::to_string(i + 1) + ".jpg";
            ok = post("boats" + std::to_string(i) + "@harbour.test", kPosters[7], kPictures,
                      "Boats in the harbour [" + std::to_string(i + 1) + "/12] - \"" + name + "\" yEnc (1/1)",
                      now - 2 * 86400 + i * 60, "",
                      messagetest::yEncode(messagetest::testJPEG(160, 120), name));
        }
        for (int i = 0; i < 8 && ok; ++i)
            ok = post("discuss" + std::to_string(i) + "@harbour.test", kPosters[i], kDiscuss,
                      std::string("Weekly thread ") + std::to_string(i + 1), now - i * 86400, "", "Body\n");
        for (int i = 0; i < 3 && ok; ++i)
            ok = post("announce" + std::to_string(i) + "@harbour.test", kPosters[2], kAnnounce,
                      "Server maintenance " + std::to_string(i + 1), now - i * 2 * 86400, "", "Body\n");
        return ok;
    }

    void SetUp() override {
        INNTestSuite::SetUp();
        if (IsSkipped())
            return;
        m_previousLoop = platform::RunLoop::setMain(&m_loop);
        NimbrelController::resetTransfersRestoredForTesting();
        // The settings hold a server pointing at the INN, as the program finds them.
        withDefaults(m_folder, [&](platform::UserDefaults& defaults) {
            NBServer* server = makeServer("Local INN", "127.0.0.1", s_inn->readerPort(), false, "reader");
            defaults.setData(NBServerList::archivedServers({server}), platform::NBPrefKeyServerList);
        });
        m_engine = std::make_unique<NBEngine>(coretest::testConfiguration(m_folder, m_loop, m_center));
        ASSERT_EQ(m_engine->servers().size(), 1u);
        m_server = m_engine->servers().front();
        m_server->setPassword(std::string("secret"));
        NBPreferences::registerDefaults(m_engine->defaults(), testSystem(m_folder));
        ApplicationPanes::Options options;
        options.makeWebView = [] { return std::make_unique<FakeWebView>(); };
        m_delegate = std::make_unique<AppDelegate>(
            AppDelegate::Context{*m_engine,
                                 m_alerts,
                                 ApplicationPanes::make(*m_engine, m_alerts, std::move(options)),
                                 [this] { ++m_exits; },
                                 {}});
        m_delegate->applicationWillFinishLaunching();
        m_delegate->applicationDidFinishLaunching();
        controller().window()->resize(1180, 760);
        NBServerNetwork::of(m_server).serverAddressChanged();
    }
    void TearDown() override {
        if (m_delegate)
            NBServerNetwork::of(m_server).stopNetworkCheck();
        m_delegate.reset();
        if (m_engine)
            m_engine->networkOf(m_server).operationQueue()->waitForWorkers(30);
        m_engine.reset();
        if (m_previousLoop)
            platform::RunLoop::setMain(m_previousLoop);
    }

    NimbrelController& controller() { return *m_delegate->nimbrelController(); }
    NBItemListController& itemList() {
        return *dynamic_cast<NBItemListController*>(controller().itemListController());
    }
    NBMessageViewController& messagePane() {
        return *dynamic_cast<NBMessageViewController*>(m_delegate->messageServices());
    }
    // Runs the engine's loop and Qt's events until done or the deadline.
    bool pumpUntil(const std::function<bool()>& done, double seconds = 60) {
        return m_loop.runUntil(
            [&] {
                QApplication::processEvents();
                return done();
            },
            seconds);
    }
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

    // Quits through File > Quit while the picture downloads slowly, answers
    // the transfers' quit sheet and answers whether the program ended.
    void quitWhileDownloadingAnswering(int answer) {
        // A slow line, so the download is still running when Quit is chosen.
        m_engine->networkOf(m_server).setTransferRateLimit(1500);
        m_engine->networkOf(m_server).setLimitTransferRate(true);
        ASSERT_TRUE(pumpUntil([&] { return group(nntptest::INNServer::kGroup) != nullptr; }));
        controller().sourceListController()->openNewsgroups({group(nntptest::INNServer::kGroup)});
        ZCLayerListView& list = itemList().listView();
        std::optional<uint64_t> pictureRow;
        ASSERT_TRUE(pumpUntil([&] {
            for (uint64_t i = 0; i < itemList().items().size() && !pictureRow; ++i)
                if (std::dynamic_pointer_cast<NBItemListFileRow>(list.rowAtIndexPath(ZCIndexPath{i})))
                    pictureRow = i;
            return pictureRow.has_value();
        }));
        list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{*pictureRow}});
        ASSERT_TRUE(
            controller().responderChain().sendAction(Action::named("download:"), &itemList(), nullptr));
        NBTransfersServices& transfers = *m_delegate->transfersServices();
        ASSERT_TRUE(pumpUntil([&] { return transfers.isRunning() && transfers.downloadsRemaining() == 1; }));

        QAction* quit = nullptr;
        for (QAction* menu : controller().window()->menuBar()->actions())
            if (menu->menu())
                for (QAction* item : menu->menu()->actions())
                    if (ActionItems::actionOf(item) == Action::named("terminate:"))
                        quit = item;
        ASSERT_NE(quit, nullptr);
        quit->trigger();
        ASSERT_EQ(m_alerts.openSheetCount(), 1u);
        EXPECT_EQ(m_alerts.shown().back().request.defaultButton.toStdString(), "Save Queue & Quit");
        EXPECT_EQ(m_exits, 0);
        ASSERT_TRUE(m_alerts.answerSheet(answer));
        EXPECT_TRUE(pumpUntil([&] { return m_exits == 1; }, 10)) << "the program did not end";
        EXPECT_EQ(m_alerts.openSheetCount(), 0u);
    }
    // The download files the stored queue holds for the next launch.
    size_t storedDownloads() {
        auto database = m_engine->openTransfersDatabase();
        auto stored = database ? database->transferList() : std::nullopt;
        return stored ? stored->size() : 0;
    }
};

TEST_F(ProgramINNTest, OpenedGroupsLoadTheirHeadersAndASelectedArticleShowsInTheMessagePane) {
    // The list lands in the application database once the server is online.
    ASSERT_TRUE(pumpUntil([&] { return group(nntptest::INNServer::kGroup) && group(kAnnounce); }))
        << "sheets " << m_alerts.shown().size();
    ASSERT_TRUE(m_alerts.shown().empty()) << m_alerts.shown().front().request.informativeText.toStdString();

    // Subscribed through the sidebar: three groups, then the test group alone.
    NBSourceListServices& sidebar = *controller().sourceListController();
    sidebar.openNewsgroups({group(kAnnounce), group(kDiscuss), group(kPictures)});
    sidebar.openNewsgroups({group(nntptest::INNServer::kGroup)});
    ASSERT_EQ(sidebar.selectedNewsgroups().size(), 1u);
    EXPECT_EQ(sidebar.selection(), NBSourceListServices::Selection::Newsgroups);
    EXPECT_EQ(controller().shownContentsController(), &itemList());

    // The header load runs and the item list shows every thread and the picture.
    const auto test = group(nntptest::INNServer::kGroup);
    ASSERT_TRUE(pumpUntil([&] {
        return test->lastIndex() > 0 && test->lastLoadedIndex() == test->lastIndex() &&
               !itemList().isFetchingItems() && itemList().items().size() >= size_t(kThreads) + 1;
    })) << "loaded "
        << test->lastLoadedIndex() << " of " << test->lastIndex() << ", items " << itemList().items().size();
    EXPECT_EQ(itemList().items().size(), size_t(kThreads) + 1) << itemList().status();

    // Open the thread and select its second reply.
    ZCLayerListView& list = itemList().listView();
    std::optional<uint64_t> threadRow;
    // Rows fill in as their items load.
    ASSERT_TRUE(pumpUntil([&] {
        for (uint64_t i = 0; i < itemList().items().size() && !threadRow; ++i)
            if (auto row =
                    std::dynamic_pointer_cast<NBItemListThreadRow>(list.rowAtIndexPath(ZCIndexPath{i})))
                if (row->nameText() && row->nameText()->string() == QString::fromUtf8(kReadSubject))
                    threadRow = i;
        return threadRow.has_value();
    }));
    ASSERT_TRUE(list.expandSublistAtIndexPath(ZCIndexPath{*threadRow}, false));
    // In thread order the reply that answers the first reply is the third row.
    const ZCIndexPath replyPath{*threadRow, 2};
    ASSERT_TRUE(pumpUntil([&] { return list.rowAtIndexPath(replyPath) != nullptr; }));
    list.setSelectionIndexPaths(ZCIndexPathSet{replyPath});
    ASSERT_TRUE(pumpUntil([&] { return shownText().find(kReadBody) != std::string::npos; })) << shownText();
    EXPECT_TRUE(itemList().isMessageViewVisible());
    EXPECT_TRUE(messagePane().messagePaneView()->isVisibleTo(controller().window()));
    // The reply quotes the post before it.
    EXPECT_NE(shownText().find("Dmitri Ivanov wrote:"), std::string::npos) << shownText();

    // Settle, then the picture of the window as a user sees it.
    pumpUntil([] { return false; }, 1.0);

    // The columns end where the rows do, beside the scroll bar, so the
    // picture row's download button lies wholly in the visible rows.
    auto* scroller = list.findChild<QScrollBar*>();
    ASSERT_TRUE(scroller && scroller->isVisible());
    const double contentWidth = list.contentView()->width();
    EXPECT_EQ(contentWidth, list.width() - scroller->width());
    auto* header = dynamic_cast<ZCListHeaderView*>(list.headerView());
    ASSERT_NE(header, nullptr);
    const ZCListColumn* last = header->columns().back();
    EXPECT_DOUBLE_EQ(last->x() + last->width(), contentWidth);
    const Layer* content = list.contentLayer();
    ASSERT_NE(content, nullptr);
    int buttons = 0;
    for (const auto& row : list.visibleRows())
        if (auto* file = dynamic_cast<NBItemListFileRow*>(row.get()); file && file->downloadButton()) {
            ++buttons;
            const QRectF button =
                file->downloadButton()->convertRectTo(file->downloadButton()->bounds(), content);
            EXPECT_LE(button.right(), contentWidth);
            EXPECT_TRUE(content->bounds().contains(button));
        }
    EXPECT_GE(buttons, 1);
    const std::string path = saveScreenshot(controller().window(), "main-window");
    QImage picture(QString::fromStdString(path));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), 1180);
}

TEST_F(ProgramINNTest, SaveQueueAndQuitOnTheQuitSheetEndsTheProgramWithItsQueueStored) {
    quitWhileDownloadingAnswering(AlertPresenter::DefaultReturn);
    EXPECT_EQ(storedDownloads(), 1u);
}

TEST_F(ProgramINNTest, QuitOnTheQuitSheetEndsTheProgramAndDropsTheStoredQueue) {
    quitWhileDownloadingAnswering(AlertPresenter::OtherReturn);
    EXPECT_EQ(storedDownloads(), 0u);
}

TEST_F(ProgramINNTest, TheActivityWindowShowsAHeaderLoadsTranscriptAndFindsInIt) {
    // Made after launch, as the program makes it, with the shared find panel.
    NBActivityController activity(*m_engine, [this] { return m_server; });
    activity.setFindPanel({&ApplicationPanes::performFind, &ApplicationPanes::validateFindPreviousNext});
    m_delegate->setActivityWindowShower([&activity] { activity.showWindow(); });
    ASSERT_TRUE(pumpUntil([&] { return group(nntptest::INNServer::kGroup) != nullptr; }));
    controller().sourceListController()->openNewsgroups({group(nntptest::INNServer::kGroup)});
    const auto test = group(nntptest::INNServer::kGroup);
    ASSERT_TRUE(
        pumpUntil([&] { return test->lastIndex() > 0 && test->lastLoadedIndex() == test->lastIndex(); }));
    pumpUntil([] { return false; }, 0.5);

    // The header load's commands, the password masked and never in the clear.
    const QString text = activity.transcriptText();
    EXPECT_EQ(activity.pendingLineCount(), 0u);
    EXPECT_TRUE(text.contains(QStringLiteral("-> AUTHINFO USER reader"))) << text.left(2000).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("-> AUTHINFO PASS xxx")));
    EXPECT_FALSE(text.contains(QStringLiteral("secret")));
    const QString groupCommand = QStringLiteral("-> GROUP ") + QString::fromUtf8(nntptest::INNServer::kGroup);
    EXPECT_TRUE(text.contains(groupCommand));

    // Window > Activity, the transcript tab, then Find Next through the shared panel.
    m_delegate->perform(Action::named("showActivity:"), nullptr);
    ASSERT_TRUE(activity.window()->isVisible());
    activity.window()->resize(640, 420);
    activity.switcherClicked(1);
    TextFinder& finder = TextFinder::sharedInstance();
    finder.orderFrontFindPanel();
    finder.setFindString(QStringLiteral("GROUP ") + QString::fromUtf8(nntptest::INNServer::kGroup), false);
    activity.validateFindItems();
    QAction* findNext = activity.findItems().at(0);
    ASSERT_TRUE(findNext->isEnabled());
    findNext->trigger();
    QPlainTextEdit& transcript = activity.transcriptTextView();
    EXPECT_EQ(finder.textObjectToSearchIn(), &transcript);
    EXPECT_TRUE(finder.lastFindWasSuccessful());
    EXPECT_EQ(transcript.textCursor().selectedText(), groupCommand.mid(3));
    EXPECT_EQ(transcript.textCursor().selectionStart(), text.indexOf(groupCommand) + 3);
    pumpUntil([] { return false; }, 0.3);

    // The window with its found line, and the find panel below it.
    const QImage window = activity.window()->grab().toImage();
    const QImage panel = finder.findPanel()->grab().toImage();
    QImage both(std::max(window.width(), panel.width()), window.height() + panel.height() + 8,
                QImage::Format_ARGB32_Premultiplied);
    both.fill(QColor(90, 90, 90));
    QPainter painter(&both);
    painter.drawImage(0, 0, window);
    painter.drawImage(0, window.height() + 8, panel);
    painter.end();
    EXPECT_TRUE(both.save(QStringLiteral(NB_APP_TEST_OUTPUT_DIR "/activity-find.png"), "PNG"));
    finder.findPanel()->hide();
    activity.window()->hide();
}

TEST_F(ProgramINNTest, ADownloadedFileRowGoesFromQueuedToTheShowButtonAndKeepsItAfterARefresh) {
    // A slow line, so the row is seen under way before it is done.
    m_engine->networkOf(m_server).setTransferRateLimit(20000);
    m_engine->networkOf(m_server).setLimitTransferRate(true);
    ASSERT_TRUE(pumpUntil([&] { return group(nntptest::INNServer::kGroup) != nullptr; }));
    controller().sourceListController()->openNewsgroups({group(nntptest::INNServer::kGroup)});
    ZCLayerListView& list = itemList().listView();
    std::optional<uint64_t> pictureRow;
    ASSERT_TRUE(pumpUntil([&] {
        for (uint64_t i = 0; i < itemList().items().size() && !pictureRow; ++i)
            if (std::dynamic_pointer_cast<NBItemListFileRow>(list.rowAtIndexPath(ZCIndexPath{i})))
                pictureRow = i;
        return pictureRow.has_value();
    }));
    auto row = [&] {
        return std::dynamic_pointer_cast<NBItemListFileRow>(list.rowAtIndexPath(ZCIndexPath{*pictureRow}));
    };
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{*pictureRow}});
    ASSERT_TRUE(controller().responderChain().sendAction(Action::named("download:"), &itemList(), nullptr));
    using Face = NBFileListDownloadButton::Face;
    ASSERT_TRUE(pumpUntil([&] {
        auto r = row();
        return r && r->downloadButton() && r->status() == 9 && r->downloadButton()->face() == Face::Show;
    })) << "status "
        << (row() ? row()->status() : -1);
    EXPECT_EQ(row()->downloadButton()->accessibilityDescriptionText().toStdString(), "Show in Finder");
    // The rows are looked up again: the finished download is still shown as one.
    itemList().refreshVisibleRows(false);
    pumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(row()->status(), 9);
    EXPECT_EQ(row()->downloadButton()->face(), Face::Show);
    saveScreenshot(controller().window(), "item-list-downloaded");
}

TEST_F(ProgramINNTest, GetAllHeadersKeepsTheGroupSelectedAndItsItemsShown) {
    // The first load takes the newest posts only, so that Get All Headers has more to load.
    m_engine->defaults().setInteger(40, platform::NBPrefKeyHeaderLoadCount);
    ASSERT_TRUE(pumpUntil([&] { return group(nntptest::INNServer::kGroup) != nullptr; }));
    NBSourceListServices& sidebar = *controller().sourceListController();
    sidebar.openNewsgroups({group(nntptest::INNServer::kGroup)});
    const auto test = group(nntptest::INNServer::kGroup);
    ASSERT_TRUE(pumpUntil([&] {
        return test->lastIndex() > 0 && test->lastLoadedIndex() == test->lastIndex() &&
               !itemList().isFetchingItems() && !itemList().isLoadingHeaders() && !itemList().items().empty();
    }));
    pumpUntil([] { return false; }, 0.5);
    const size_t firstShown = itemList().items().size();

    // Newsgroup > Get All Headers, as the menu sends it.
    controller().perform(Action::named("getAllHeadersForSelectedNewsgroups:"), nullptr);
    std::vector<size_t> seen;
    pumpUntil(
        [&] {
            seen.push_back(itemList().items().size());
            return false;
        },
        3.0);
    ASSERT_TRUE(pumpUntil([&] { return !itemList().isFetchingItems() && !itemList().isLoadingHeaders(); }));
    ASSERT_EQ(sidebar.selectedNewsgroups().size(), 1u);
    EXPECT_EQ(sidebar.selectedNewsgroups().front(), test);
    ASSERT_TRUE(itemList().newsgroups().has_value());
    EXPECT_EQ(itemList().newsgroups()->size(), 1u);
    // Every thread and the picture once all posts are in.
    EXPECT_TRUE(pumpUntil([&] { return itemList().items().size() >= size_t(kThreads) + 1; }, 30))
        << "first " << firstShown << ", now " << itemList().items().size();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), size_t(0)), 0) << "the list was emptied meanwhile";
    saveScreenshot(controller().window(), "get-all-headers");
}

TEST_F(ProgramINNTest, TheActivityWindowListsTheRunningDownloadWithItsTitleAndStatus) {
    NBActivityController activity(*m_engine, [this] { return m_delegate->server(); });
    m_delegate->setActivityWindowShower([&activity] { activity.showWindow(); });
    m_delegate->perform(Action::named("showActivity:"), nullptr);
    activity.window()->resize(480, 360);
    activity.switcherClicked(0);
    // A slow line, so the download runs for a while.
    m_engine->networkOf(m_server).setTransferRateLimit(1500);
    m_engine->networkOf(m_server).setLimitTransferRate(true);
    ASSERT_TRUE(pumpUntil([&] { return group(nntptest::INNServer::kGroup) != nullptr; }));
    controller().sourceListController()->openNewsgroups({group(nntptest::INNServer::kGroup)});
    ZCLayerListView& list = itemList().listView();
    std::optional<uint64_t> pictureRow;
    ASSERT_TRUE(pumpUntil([&] {
        for (uint64_t i = 0; i < itemList().items().size() && !pictureRow; ++i)
            if (std::dynamic_pointer_cast<NBItemListFileRow>(list.rowAtIndexPath(ZCIndexPath{i})))
                pictureRow = i;
        return pictureRow.has_value();
    }));
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{*pictureRow}});
    ASSERT_TRUE(controller().responderChain().sendAction(Action::named("download:"), &itemList(), nullptr));
    // The download's row, with its title and a status text.
    ZCLayerListView& operations = activity.operationListView();
    NBActivityViewRow* shown = nullptr;
    ASSERT_TRUE(pumpUntil(
        [&] {
            shown = nullptr;
            for (const auto& row : operations.visibleRows())
                if (auto* r = dynamic_cast<NBActivityViewRow*>(row.get());
                    r && r->titleLayer() && !r->titleLayer()->string().isEmpty())
                    shown = r;
            return shown != nullptr;
        },
        30))
        << "rows " << operations.visibleRows().size();
    EXPECT_TRUE(shown->titleLayer()->string().contains(QStringLiteral("harbour-dusk.jpg")))
        << shown->titleLayer()->string().toStdString();
    pumpUntil([] { return false; }, 1.5);
    EXPECT_TRUE(activity.window()->grab().toImage().save(
        QStringLiteral(NB_APP_TEST_OUTPUT_DIR "/activity-operations.png"), "PNG"));
    activity.window()->hide();
}

} // namespace
