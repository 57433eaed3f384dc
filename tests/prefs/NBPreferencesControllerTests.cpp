// SPDX-License-Identifier: MIT
// The preferences window: which pane opens first, switching panes, the
// remembered pane, the window's size and title, and the kill rule.
#include "DNDArrayController.h"
#include "NBPreferencesController.h"
#include "NBPreferencesPaneController.h"
#include "NBPreferencesRulesController.h"
#include "NBPreferencesServersController.h"
#include "NBRuleDictionary.h"
#include "NBValidatingTextField.h"
#include "PrefsTestSupport.h"

#include <QAction>
#include <QGuiApplication>
#include <QTest>
#include <QLineEdit>
#include <QMainWindow>
#include <QToolBar>

namespace {

using prefstest::PrefsFixture;

// Drives the whole preferences window: make builds the controller from the fixture's app,
// settings, alerts and loop, and the tests then switch panes and read the result back from the
// window, the settings and the app's server list. make is a separate step because some tests must
// store settings before the controller exists, and others act between its making and the first
// showWindow. TearDown drops the controller before the base fixture clears up, since the
// controller was given the base's objects.
struct PreferencesWindow : PrefsFixture {
    std::unique_ptr<NBPreferencesController> controller;

    void make() {
        controller = std::make_unique<NBPreferencesController>(
            NBPreferencesController::Context{app, defaults, alerts, loop});
    }
    std::string lastPane() const {
        return defaults.stringForKey(platform::NBPrefKeyLastPrefPaneShown).value_or("");
    }
    void TearDown() override {
        controller.reset();
        PrefsFixture::TearDown();
    }
};

TEST_F(PreferencesWindow, FirstShowOpensTheRememberedPaneElseGeneral) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    // Bogus matches no pane and nullptr means that no value is stored; both must fall back to
    // General.
    const Case cases[] = {{"Rules", "Rules"},     {"Servers", "Servers"}, {"Search", "Search"},
                          {"General", "General"}, {"Bogus", "General"},   {nullptr, "General"}};
    for (const Case& c : cases) {
        if (c.stored)
            defaults.setString(c.stored, platform::NBPrefKeyLastPrefPaneShown);
        else
            defaults.removeObjectForKey(platform::NBPrefKeyLastPrefPaneShown);
        // Made after the setting is written and dropped at the end of the round, so that each case
        // sees a first showWindow.
        make();
        controller->showWindow();
        ASSERT_NE(controller->currentPane(), nullptr);
        EXPECT_EQ(controller->currentPane()->identifier().toStdString(), c.shown)
            << (c.stored ? c.stored : "none");
        EXPECT_EQ(controller->window()->windowTitle().toStdString(), c.shown);
        EXPECT_TRUE(controller->currentPane()->toolbarItem()->isChecked());
        controller.reset();
    }
}

TEST_F(PreferencesWindow, SwitchingStoresThePaneAndChoosingItAgainWritesNothing) {
    make();
    controller->showWindow();
    controller->showMessagesPane();
    EXPECT_EQ(lastPane(), "Messages");
    int writes = 0;
    // Observed only after the first switch to Messages, so the count covers just the second call,
    // which finds that pane already current.
    auto token = defaults.observeKey(
        platform::NBPrefKeyLastPrefPaneShown,
        [&writes](const std::string&, const platform::Value&, const platform::Value&) { ++writes; });
    controller->showMessagesPane();
    EXPECT_EQ(writes, 0);
    // The toolbar item switches the same way.
    controller->rulesController().toolbarItem()->trigger();
    EXPECT_EQ(controller->currentPane(),
              static_cast<NBPreferencesPaneController*>(&controller->rulesController()));
    EXPECT_EQ(lastPane(), "Rules");
}

TEST_F(PreferencesWindow, APaneChosenBeforeTheFirstShowIsTheOneShown) {
    // A different pane is remembered, so the test can tell the pane asked for from the stored one;
    // the request must win.
    defaults.setString("Transfers", platform::NBPrefKeyLastPrefPaneShown);
    make();
    controller->showMessagesPane();
    // Until the window is shown the request is only kept: no pane is current yet.
    EXPECT_EQ(controller->currentPane(), nullptr);
    controller->showWindow();
    EXPECT_EQ(controller->currentPane()->identifier(), QStringLiteral("Messages"));
}

TEST_F(PreferencesWindow, TheWindowFitsEachPaneWithItsTopEdgeFixed) {
    make();
    controller->showWindow();
    // The window must be as high as the toolbar's hint and the pane's hint together: a toolbar of
    // 40 and a pane of 300 call for 340.
    const int toolbar = controller->toolbar()->sizeHint().height();
    // Read once before the loop, so that all panes are held to the same top edge and a drift from
    // one switch to the next would show.
    const int top = controller->window()->geometry().top();
    for (NBPreferencesPaneController* pane : controller->panes()) {
        controller->swapView(pane);
        EXPECT_EQ(controller->window()->height(), toolbar + pane->view()->sizeHint().height())
            << pane->identifier().toStdString();
        EXPECT_EQ(controller->window()->geometry().top(), top);
        EXPECT_TRUE(pane->view()->isVisible());
        for (NBPreferencesPaneController* other : controller->panes()) {
            // A pane that has not been opened yet has no view to ask, so isViewLoaded comes first.
            if (other != pane && other->isViewLoaded()) {
                EXPECT_FALSE(other->view()->isVisible());
            }
        }
    }
}

TEST_F(PreferencesWindow, LeavingTheServersPaneStoresTheEditedServer) {
    make();
    controller->showWindow();
    // This test has set up no server, so the pane adds one to its own list.
    controller->showServersAddingIfNeeded();
    NBPreferencesServersController& servers = controller->serversController();
    ASSERT_EQ(servers.serverList().size(), 1u);
    EXPECT_EQ(app.setServerListCount, 0); // a new server reaches the list with its first commit
    // The text only goes into the fields and no commit is asked for: leaving for the General pane
    // is what must store it.
    servers.descriptionField()->setText("Work");
    servers.addressField()->setText("news.example.org");
    controller->showGeneralPane();
    ASSERT_EQ(app.servers.size(), 1u);
    EXPECT_EQ(app.servers[0]->label(), "Work");
    EXPECT_EQ(app.servers[0]->address(), "news.example.org");
    // Closing the window commits too.
    servers.descriptionField()->setText("Home");
    controller->showServersPane();
    servers.descriptionField()->setText("Home");
    controller->window()->close();
    EXPECT_EQ(app.servers[0]->label(), "Home");
    // Escape closes the window too, committing what was typed.
    controller->showWindow();
    controller->showServersPane();
    servers.descriptionField()->setText("Office");
    // Window shortcuts need an active window, so the test waits for that before it presses a key.
    controller->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window()));
    QTest::keyClick(controller->window(), Qt::Key_Escape);
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_EQ(app.servers[0]->label(), "Office");
    // And Ctrl+W, the desktop's Close.
    controller->showWindow();
    controller->showRulesPane();
    controller->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window()));
    QTest::keyClick(controller->window(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(controller->window()->isVisible());
    // The window hid on the press, so the click's own release of Ctrl went
    // nowhere: let go of it here, or the next tests' clicks hold Ctrl.
    QTest::keyRelease(controller->window(), Qt::Key_Control);
    // The modifier state belongs to the whole process and not to this window, which is why it can
    // reach other tests.
    EXPECT_EQ(QGuiApplication::keyboardModifiers(), Qt::NoModifier);
}

TEST_F(PreferencesWindow, TheServersPaneListsTheServersReadAfterItWasMade) {
    make(); // at launch, before the application reads its server list
    NBServer* server = NBServer::server();
    server->setLabel("Read later");
    server->setRowid(4);
    app.servers = {server};
    controller->showWindow();
    // The app got its server after the controller was made, so showing the pane must read the list
    // again; the first server then becomes the one being edited.
    controller->showServersPane();
    EXPECT_EQ(controller->serversController().serverList(), app.servers);
    EXPECT_EQ(controller->serversController().editServer(), server);
}

TEST_F(PreferencesWindow, KillRulesAreAddedWithoutTheWindowAndShownInTheRulesPane) {
    make();
    // The same address twice: each call appends its own rule, so duplicates are kept and only
    // their uuids tell them apart.
    controller->addKillRuleForAddress("Spam Poster");
    controller->addKillRuleForAddress("Spam Poster");
    auto rules = defaults.arrayForKey(platform::NBPrefKeyRuleList);
    ASSERT_TRUE(rules);
    ASSERT_EQ(rules->size(), 2u);
    EXPECT_EQ(*(*rules)[0].find("Name")->string(), "Ignore Spam Poster");
    EXPECT_NE(*(*rules)[0].find("uuid")->string(), *(*rules)[1].find("uuid")->string());
    controller->showWindow();
    controller->showRulesPane();
    // Both rules were stored while no window was shown, so the pane must pick them up from the
    // settings.
    EXPECT_EQ(controller->rulesController().rulesListController()->rowCount(), 2);
}

TEST_F(PreferencesWindow, ScreenshotsOfEveryPane) {
    using platform::Value;
    using platform::ValueArray;
    using platform::ValueDictionary;
    // A kill rule serves as the template: its name, filters and actions are replaced and its other
    // keys stay as killRuleForAddress made them.
    platform::ValueDictionary colour = store::killRuleForAddress("unused");
    colour["Name"] = "Highlight announcements";
    colour["Filters"] =
        ValueArray{Value(ValueDictionary{{"Type", "Subject"}, {"Selection", 2}, {"Text", "[ANN]"}})};
    colour["Actions"] = ValueArray{Value(ValueDictionary{{"Type", "Set Color"}, {"Color", 0xF78A1D}})};
    // Switched off, so that the picture of the rules list includes an inactive rule.
    platform::ValueDictionary paused = store::killRuleForAddress("Old Poster <old@example.com>");
    paused["Active"] = false;
    defaults.setObject(
        Value(ValueArray{Value(colour), Value(store::killRuleForAddress("Spammer <spam@example.com>")),
                         Value(paused)}),
        platform::NBPrefKeyRuleList);
    defaults.setObject(Value(ValueArray{Value(ValueDictionary{{"fullName", "Test User"}, {"uuid", "1"}}),
                                        Value(ValueDictionary{{"fullName", "Work Persona"}, {"uuid", "2"}})}),
                       platform::NBPrefKeyPersonalities);
    defaults.setObject(
        Value(ValueArray{
            Value(ValueDictionary{{"name", "Indexer One"}, {"url", "https://one.example/search?q=%@"}}),
            Value(ValueDictionary{{"name", "NZB Finder"}, {"url", "https://nzb.example/?s=%@"}})}),
        platform::NBPrefKeySearchSites);
    defaults.setString(folder.file("Downloads"), "NBDownloadFolder");
    defaults.setBool(true, "NBPerformPARRecovery");
    defaults.setBool(true, "NBPostprocessDownloads");
    defaults.setString("DejaVu Serif", platform::NBPrefKeyMessageFontName);
    defaults.setDouble(12, platform::NBPrefKeyMessageFontSize);
    defaults.setInteger(1, platform::NBPrefKeyHeaderDetails);
    NBServer* server = NBServer::server();
    server->setLabel("Example News");
    server->setAddress("news.example.org");
    server->setUsername("reader");
    server->setUsesSSL(true);
    server->setRowid(3);
    app.servers = {server};
    // Made only after the settings and the server are in place, so that the panes have them from
    // the start.
    make();
    controller->showWindow();
    for (NBPreferencesPaneController* pane : controller->panes()) {
        controller->swapView(pane);
        // The identifier completes the picture's name, so the Rules pane gives Preferences-Rules;
        // two panes with equal identifiers would share one name.
        prefstest::screenshot(controller->window(), "Preferences-" + pane->identifier().toStdString());
    }
}

} // namespace
