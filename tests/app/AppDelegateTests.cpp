// SPDX-License-Identifier: MIT
// The launch and quit of the application delegate on a test engine: the
// unexpected-quit mark, the server list and active server, drafts,
// unreadable stored lists, the quit order and newsgroup resets.
#include "AppTestSupport.h"
#include "AppFolders.h"
#include "KeyedArchiver.h"
#include "NBAppPrefKeys.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBPostMessage.h"
#include "NBServerList.h"
#include "NBSetupController.h"
#include "QtAlertPresenter.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace apptest;

namespace {

class AppDelegateTest : public ::testing::Test {
protected:
    std::unique_ptr<Launch> launch() {
        auto run = std::make_unique<Launch>(m_folder, m_loop, m_center);
        run->run();
        return run;
    }
    void storeServers(const std::vector<NBServer*>& servers, int64_t selected) {
        withDefaults(m_folder, [&](platform::UserDefaults& d) {
            d.setData(NBServerList::archivedServers(servers), platform::NBPrefKeyServerList);
            d.setInteger(selected, platform::NBPrefKeyActiveServer);
        });
    }

    nbtest::TestFolder m_folder;
    platform::ManualClock m_clock;
    platform::RunLoop m_loop{m_clock};
    platform::NotificationCenter m_center;
};

TEST_F(AppDelegateTest, FirstLaunchWithNoServerShowsTheSetupPane) {
    auto app = launch();
    EXPECT_TRUE(app->delegate().isFirstLaunch());
    EXPECT_FALSE(app->delegate().didQuitUnexpectedly());
    EXPECT_TRUE(app->delegate().serverList().empty());
    EXPECT_FALSE(app->defaults().hasPersistentValueForKey("NBSelectedServer"));
    EXPECT_EQ(app->defaults().integerForKey("NBSelectedServer"), 0);
    EXPECT_TRUE(app->defaults().boolForKey("NBQuitUnexpectedly"));
    NimbrelController& window = app->controller();
    ASSERT_NE(window.setupController(), nullptr);
    EXPECT_EQ(window.shownContentsController(), window.setupController());
    EXPECT_EQ(window.window()->windowTitle(), QStringLiteral("Nimbrel"));
    EXPECT_EQ(app->panes.sourceList->unselectCount, 1);
    EXPECT_TRUE(app->alerts.shown().empty());
    saveScreenshot(window.window(), "setup-pane-window");
}

TEST_F(AppDelegateTest, TheEditMenuOpensThePreferences) {
    auto app = launch();
    QAction* item = nullptr;
    for (QAction* action : app->controller().window()->menuBar()->findChildren<QAction*>())
        if (action->text() == QStringLiteral("Preferences..."))
            item = action;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    app->controller().responderChain().sendAction(Action::named("showPreferences:"), nullptr, nullptr);
    ASSERT_FALSE(app->panes.preferences->calls.empty());
    EXPECT_EQ(app->panes.preferences->calls.back(), "showWindow");
}

TEST_F(AppDelegateTest, ANormalQuitClearsTheMarkAndACrashLeavesItForTheNextLaunch) {
    {
        auto app = launch();
        EXPECT_TRUE(app->delegate().requestQuit());
        EXPECT_EQ(app->exitCount, 1);
        EXPECT_EQ(app->panes.preferences->calls.back(), "commitChanges");
        EXPECT_FALSE(app->defaults().hasPersistentValueForKey("NBQuitUnexpectedly"));
    }
    {
        auto app = launch();
        EXPECT_FALSE(app->delegate().didQuitUnexpectedly());
        // No quit: the mark stays in the stored settings, as after a crash.
    }
    auto app = launch();
    EXPECT_TRUE(app->delegate().didQuitUnexpectedly());
}

TEST_F(AppDelegateTest, TheStoredActiveServerIsSelectedAndAnUnknownOneFallsBackToTheFirst) {
    NBServer* first = makeServer("First", "news.one.test");
    NBServer* second = makeServer("Second", "news.two.test", 563, true);
    first->setRowid(7);
    second->setRowid(9);
    storeServers({first, second}, 9);
    {
        auto app = launch();
        EXPECT_FALSE(app->delegate().isFirstLaunch());
        ASSERT_EQ(app->delegate().serverList().size(), 2u);
        NBServer* active = app->controller().server();
        ASSERT_NE(active, nullptr);
        EXPECT_EQ(active->label(), "Second");
        EXPECT_EQ(app->controller().window()->windowTitle(), QString::fromUtf8("Second \u2014 Nimbrel"));
        EXPECT_NE(app->controller().window()->titleBarImageView(), nullptr); // TLS: the padlock
        EXPECT_EQ(app->controller().shownContentsController(), app->panes.itemList);
        EXPECT_EQ(app->defaults().integerForKey("NBSelectedServer"), active->rowid());
        app->delegate().requestQuit();
    }
    withDefaults(m_folder, [](platform::UserDefaults& d) { d.setInteger(12345, "NBSelectedServer"); });
    auto app = launch();
    ASSERT_NE(app->controller().server(), nullptr);
    EXPECT_EQ(app->controller().server()->label(), "First");
    EXPECT_EQ(app->defaults().integerForKey("NBSelectedServer"), app->controller().server()->rowid());
    EXPECT_EQ(app->controller().window()->titleBarImageView(), nullptr);
}

TEST_F(AppDelegateTest, ThePadlockFollowsTheActiveServersTLSChoiceWhenItIsEdited) {
    NBServer* server = makeServer("Only", "news.one.test", 563, true);
    server->setRowid(7);
    storeServers({server}, 7);
    auto app = launch();
    NBServer* active = app->controller().server();
    ASSERT_NE(active, nullptr);
    EXPECT_NE(app->controller().window()->titleBarImageView(), nullptr);
    // As the Servers preferences store an edit.
    active->setUsesSSL(false);
    app->delegate().setServerList(app->delegate().serverList());
    EXPECT_EQ(app->controller().window()->titleBarImageView(), nullptr);
    active->setUsesSSL(true);
    app->delegate().setServerList(app->delegate().serverList());
    EXPECT_NE(app->controller().window()->titleBarImageView(), nullptr);
    app->delegate().requestQuit();
}

TEST_F(AppDelegateTest, TheMainWindowComesBackAtTheSizeAndPlaceItWasLeft) {
    NBServer* first = makeServer("First", "news.one.test");
    first->setRowid(7);
    storeServers({first}, 7);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect left(screen.left() + 24, screen.top() + 16, 700, 480);
    {
        auto app = launch();
        QWidget* window = app->controller().window();
        window->show();
        window->resize(left.size());
        window->move(left.topLeft());
        QApplication::processEvents();
        app->delegate().requestQuit();
    }
    {
        auto app = launch();
        QWidget* window = app->controller().window();
        EXPECT_EQ(window->size(), left.size());
        EXPECT_EQ(window->pos(), left.topLeft());
        // Maximized when it was left maximized.
        window->show();
        window->showMaximized();
        QApplication::processEvents();
        app->delegate().requestQuit();
    }
    auto app = launch();
    EXPECT_TRUE(app->controller().window()->windowState() & Qt::WindowMaximized);
}

TEST_F(AppDelegateTest, OnlyServersWithAnAddressOpenTheItemList) {
    storeServers({makeServer("Empty", "")}, 0);
    auto app = launch();
    EXPECT_EQ(app->controller().shownContentsController(), app->controller().setupController());
}

TEST_F(AppDelegateTest, AnUnreadableServerListIsReportedKeptAsideAndNotReplaced) {
    // A server row with a newsgroup, as an earlier run left it.
    {
        auto app = launch();
        app->delegate().setServerList({makeServer("Kept", "news.kept.test")});
        auto group = NBNewsgroup::newsgroup();
        group->setName("alt.kept");
        group->setServer(app->delegate().serverList().front());
        app->controller().database()->insertNewsgroups({group});
        app->controller().database()->updateServerNewsgroupCount(group->server());
        app->delegate().requestQuit();
    }
    const platform::Data garbage{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'};
    withDefaults(m_folder, [&](platform::UserDefaults& d) { d.setData(garbage, "NBServerList"); });
    auto app = launch();
    EXPECT_TRUE(app->delegate().serverList().empty());
    ASSERT_EQ(app->alerts.shown().size(), 1u);
    EXPECT_TRUE(app->alerts.shown()[0].sheet);
    EXPECT_EQ(app->alerts.shown()[0].request.messageText,
              QStringLiteral("The stored server list could not be read."));
    EXPECT_EQ(*app->defaults().dataForKey("NBServerList"), garbage);
    ASSERT_EQ(app->delegate().keptAsidePaths().size(), 1u);
    std::ifstream kept(app->delegate().keptAsidePaths()[0], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string(garbage.begin(), garbage.end()));
    // The servers' rows and their newsgroups are still there.
    auto database = NBNewsgroupDatabase::database();
    NBServer* probe = makeServer("Kept", "news.kept.test");
    database->insertServer(probe);
    database->fetchServerInfo(probe);
    EXPECT_EQ(probe->newsgroupCount(), 1u);
    EXPECT_NE(database->newsgroupNamed("alt.kept", probe), nullptr);
}

TEST_F(AppDelegateTest, DraftsAreKeptOncePerUuidAndAnUnreadableListIsKeptAside) {
    {
        auto app = launch();
        auto draft = std::make_shared<NBPostMessage>();
        draft->setSubject("Hello");
        int told = 0;
        auto token =
            app->delegate().addObserver("draftMessages", "test", platform::KeyValueObservingOptions::New,
                                        [&](const platform::KeyValueChange&, const std::string&) { ++told; });
        app->delegate().addDraftMessage(draft);
        EXPECT_EQ(told, 1);
        // Saved again: listed once, and observers are told so they show its new texts.
        app->delegate().addDraftMessage(std::make_shared<NBPostMessage>(draft->uuid()));
        EXPECT_EQ(app->delegate().draftMessages().size(), 1u);
        EXPECT_EQ(told, 2);
        app->delegate().removeDraftMessages({});
        EXPECT_EQ(app->delegate().draftMessages().size(), 1u);
        app->delegate().requestQuit();
    }
    {
        auto app = launch();
        ASSERT_EQ(app->delegate().draftMessages().size(), 1u);
        EXPECT_EQ(app->delegate().draftMessages()[0]->subject(), "Hello");
        app->delegate().removeDraftMessages(app->delegate().draftMessages());
        EXPECT_TRUE(app->delegate().draftMessages().empty());
    }
    withDefaults(m_folder, [](platform::UserDefaults& d) { d.setString("garbage", "NBDraftMessages"); });
    auto app = launch();
    EXPECT_TRUE(app->delegate().draftMessages().empty());
    ASSERT_EQ(app->alerts.shown().size(), 1u);
    EXPECT_EQ(app->alerts.shown()[0].request.messageText,
              QStringLiteral("The stored list of drafts could not be read."));
    EXPECT_EQ(*app->defaults().stringForKey("NBDraftMessages"), "garbage");
}

// The application database and the settings file garbled between two runs:
// each is kept aside under a dated name, the window says so in an alert
// naming the kept file, and the program starts afresh. The alerts are written
// to alert-kept-database.png and alert-kept-settings.png.
TEST_F(AppDelegateTest, UnreadableStoredFilesAreKeptAsideAndTheWindowNamesTheKeptFile) {
    const std::string settings = m_folder.file("config/nimbrel/defaults.json");
    std::string database;
    storeServers({makeServer("Kept", "news.kept.test")}, 1);
    {
        auto app = launch();
        auto db = NBNewsgroupDatabase::database();
        ASSERT_TRUE(db && db->path());
        database = *db->path();
        app->delegate().requestQuit();
    }
    struct Case {
        std::string file;
        std::function<void()> garble;
        std::string picture;
    };
    const Case cases[] = {
        {database,
         [&] {
             // Truncated, and its header garbled.
             std::filesystem::resize_file(database, 1000);
             std::fstream out(database, std::ios::in | std::ios::out | std::ios::binary);
             out.write("garbage garbage garbage", 23);
         },
         "alert-kept-database"},
        {settings, [&] { std::ofstream(settings, std::ios::trunc) << "{ \"NBServerList\": garbage"; },
         "alert-kept-settings"},
    };
    for (const Case& c : cases) {
        c.garble();
        auto app = launch();
        // Errors of the engine reach the window in the door's next batch.
        m_loop.runUntilTime(m_clock.now() + 1);
        const AlertRequest* told = nullptr;
        for (const auto& shown : app->alerts.shown())
            if (shown.request.messageText.toStdString().find(c.file) != std::string::npos)
                told = &shown.request;
        ASSERT_NE(told, nullptr) << c.picture << ": " << app->alerts.shown().size() << " alerts";
        const std::string text = told->informativeText.toStdString();
        const size_t at = text.find(c.file + ".corrupt-");
        ASSERT_NE(at, std::string::npos) << text;
        const std::string kept = text.substr(at, text.find('"', at) - at);
        EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
        EXPECT_TRUE(std::filesystem::exists(c.file)) << "no fresh " << c.file;
        std::unique_ptr<QMessageBox> box(QtAlertPresenter::makeBox(app->controller().window(), *told));
        box->show();
        saveScreenshot(box.get(), c.picture);
        box->hide();
        app->delegate().requestQuit();
    }
}

TEST_F(AppDelegateTest, AQuitRefusedByTheTransfersPaneNeitherAsksTheComposersNorPurges) {
    auto app = launch();
    app->panes.transfers->quitAllowed = false;
    EXPECT_FALSE(app->delegate().requestQuit());
    EXPECT_EQ(app->panes.transfers->confirmCount, 1);
    EXPECT_EQ(app->panes.message->confirmCount, 0);
    EXPECT_EQ(app->panes.itemList->flushCount, 0);
    EXPECT_EQ(app->exitCount, 0);
    EXPECT_TRUE(app->defaults().boolForKey("NBQuitUnexpectedly"));
    app->panes.transfers->quitAllowed = true;
    EXPECT_TRUE(app->delegate().requestQuit());
    EXPECT_EQ(app->panes.itemList->flushCount, 1);
    EXPECT_EQ(app->panes.message->confirmCount, 1);
    // Closing the window is the same request.
    EXPECT_EQ(app->exitCount, 1);
}

TEST_F(AppDelegateTest, TheLauncherBadgeIsRedrawnOnActivationAndTakenOffAtQuit) {
    auto app = launch();
    ASSERT_NE(app->panes.transfers, nullptr);
    FakeTransfers& transfers = *app->panes.transfers;
    const int before = transfers.dockUpdates;
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(transfers.dockUpdates, before + 1);
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(transfers.dockUpdates, before + 1);
    EXPECT_EQ(transfers.dockResets, 0);
    EXPECT_TRUE(app->delegate().requestQuit());
    EXPECT_EQ(transfers.dockResets, 1);
}

TEST_F(AppDelegateTest, ResettingANewsgroupDeletesOnlyInsideTheApplicationFolders) {
    auto app = launch();
    app->delegate().setServerList({makeServer("Local", "news.local.test")});
    NBServer* server = app->delegate().serverList().front();
    auto group = NBNewsgroup::newsgroup();
    group->setName("alt.reset");
    group->setServer(server);
    group->setLoadedHeaderCount(12);
    const util::AppFolders& folders = app->engine().folders();
    const std::string headerDB = NBMessageDatabase::pathForNewsgroup(folders.applicationSupportFolder().path,
                                                                     server->address(), "alt.reset");
    const std::string cache = folders.cacheFolderForNewsgroup("alt.reset").path;
    std::filesystem::create_directories(std::filesystem::path(headerDB).parent_path());
    std::filesystem::create_directories(cache);
    std::ofstream(headerDB) << "db";
    std::ofstream(cache + "article") << "cached";
    app->delegate().clearNewsgroupCache(group);
    EXPECT_FALSE(std::filesystem::exists(headerDB));
    EXPECT_FALSE(std::filesystem::exists(cache));
    EXPECT_EQ(group->loadedHeaderCount(), 0u);

    // A path that resolves outside (through a link) is never deleted.
    const std::string outside = m_folder.file("outside");
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "/precious") << "keep";
    std::filesystem::create_directory_symlink(outside, folders.cacheFolder().path + "escape");
    EXPECT_FALSE(
        NimbrelController::isInsideApplicationFolders(folders.cacheFolder().path + "escape/precious"));
    EXPECT_FALSE(NimbrelController::isInsideApplicationFolders(folders.cacheFolder().path + "../"));
    EXPECT_FALSE(NimbrelController::isInsideApplicationFolders(folders.cacheFolder().path));
    EXPECT_TRUE(NimbrelController::isInsideApplicationFolders(folders.cacheFolder().path + "alt.reset/"));
    auto linked = NBNewsgroup::newsgroup();
    linked->setName("escape");
    linked->setServer(server);
    app->delegate().clearNewsgroupCache(linked);
    EXPECT_TRUE(std::filesystem::exists(outside + "/precious"));
}

TEST_F(AppDelegateTest, HandedOverFilesAreKeptUntilTheWindowExistsThenOpened) {
    Launch app(m_folder, m_loop, m_center);
    const std::string missing = m_folder.file("missing.nzb");
    app.delegate().openFiles({QString::fromStdString(missing), QStringLiteral("news:alt.test")});
    EXPECT_EQ(app.delegate().filesToOpen(), QStringList{QString::fromStdString(missing)});
    app.run();
    EXPECT_TRUE(app.controller().window()->isVisible());
    EXPECT_TRUE(app.alerts.shown().empty()); // opened once the launch has returned
    m_loop.runUntilTime(m_clock.now() + 0.1);
    EXPECT_TRUE(app.delegate().filesToOpen().isEmpty());
    ASSERT_EQ(app.alerts.shown().size(), 1u);
    EXPECT_EQ(app.alerts.shown()[0].request.messageText, QStringLiteral("Couldn't open NZB file"));
    EXPECT_TRUE(app.alerts.shown()[0].request.informativeText.contains(QString::fromStdString(missing)));
}

} // namespace
