// SPDX-License-Identifier: MIT
// The main window with fake panes: which pane each sidebar selection shows,
// the search field, the item list's newsgroups, who validates and performs
// each menu action, new-newsgroup results, error sheets, file drops, the
// divider and screenshots.
#include "AppTestSupport.h"
#include "ActionItems.h"
#include "NBAppPrefKeys.h"
#include "NBMainSplit.h"
#include "NBNetworkOperationQueue.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBNewsgroupListLoadOperation.h"
#include "NBServerList.h"
#include "NBSpacerToolbarItem.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace apptest;
using Selection = NBSourceListServices::Selection;

namespace {

std::shared_ptr<NBNewsgroup> group(const std::string& name) {
    auto g = NBNewsgroup::newsgroup();
    g->setName(name);
    return g;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        NimbrelController::resetTransfersRestoredForTesting();
        NBServer* server = makeServer("Example News", "news.example.test");
        server->setRowid(3);
        withDefaults(m_folder, [&](platform::UserDefaults& d) {
            d.setData(NBServerList::archivedServers(std::vector<NBServer*>{server}), "NBServerList");
            d.setInteger(3, "NBSelectedServer");
        });
        m_app = std::make_unique<Launch>(m_folder, m_loop, m_center);
        m_app->run();
    }
    NimbrelController& window() { return m_app->controller(); }
    FakePaneSet& panes() { return m_app->panes; }
    QString searchText() { return window().searchField()->text(); }

    nbtest::TestFolder m_folder;
    platform::ManualClock m_clock;
    platform::RunLoop m_loop{m_clock};
    platform::NotificationCenter m_center;
    std::unique_ptr<Launch> m_app;
};

TEST_F(MainWindowTest, EachSidebarSelectionShowsItsPane) {
    struct Case {
        Selection selection;
        const char* view;
        const char* label;
        bool searchEnabled;
        const char* forwardedTo;
    };
    const Case cases[] = {
        {Selection::Newsgroups, "itemList", "Search Posts", true, "itemList"},
        {Selection::AllGroups, "groupList", "Search Newsgroups", true, "groupList"},
        {Selection::Directory, "groupList", "Search Newsgroups", true, "groupList"},
        {Selection::Transfers, "transfers", "Search Transfers", true, "transfers"},
        {Selection::Drafts, "drafts", "", false, nullptr},
        {Selection::Search, "webSearch", "Search", true, "webSearch"},
    };
    for (const Case& c : cases) {
        panes().sourceList->select(c.selection);
        NBContentsController* shown = window().shownContentsController();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->view()->objectName().toStdString(), c.view);
        EXPECT_EQ(shown->view()->parentWidget(), window().contentPane());
        EXPECT_EQ(window().searchItemLabel().toStdString(), c.label);
        EXPECT_EQ(window().isSearchItemEnabled(), c.searchEnabled);
        NBContentsController* forwarded = window().selectedContentsController();
        if (c.forwardedTo) {
            EXPECT_EQ(forwarded->view()->objectName().toStdString(), c.forwardedTo);
        } else {
            EXPECT_EQ(forwarded, nullptr);
        }
    }
    // No row, or a value outside the table, leaves the pane and the search item.
    panes().sourceList->select(Selection::Transfers);
    for (int value : {4, 0, 8}) {
        panes().sourceList->select(static_cast<Selection>(value));
        EXPECT_EQ(window().shownContentsController(), panes().transfers);
        EXPECT_EQ(window().searchItemLabel(), QStringLiteral("Search Transfers"));
    }
    // A footer goes under the content side; a pane without one leaves it empty.
    EXPECT_EQ(panes().transfers->footerView()->parentWidget(), window().footerContentView());
    panes().sourceList->select(Selection::Drafts);
    EXPECT_EQ(window().footerContentView()->layout()->count(), 0);
}

TEST_F(MainWindowTest, ShowingTheShownPaneAgainOnlyReappliesItsSearch) {
    panes().sourceList->select(Selection::Transfers);
    const int focused = panes().transfers->focusCount;
    panes().transfers->setActiveSearch("kept");
    panes().sourceList->select(Selection::Transfers);
    window().showTransfersView();
    EXPECT_EQ(searchText(), QStringLiteral("kept"));
    EXPECT_EQ(panes().transfers->focusCount, focused);
    EXPECT_TRUE(panes().transfers->searches.empty());
}

TEST_F(MainWindowTest, TheDraftsPaneShownFromCodeSelectsItsSidebarRow) {
    panes().sourceList->select(Selection::Transfers);
    window().showDraftsView();
    EXPECT_EQ(window().shownContentsController(), panes().drafts);
    EXPECT_EQ(panes().sourceList->selection(), Selection::Drafts);
    EXPECT_EQ(window().searchItemLabel(), QString());
}

TEST_F(MainWindowTest, SwitchingBetweenAllGroupsAndTheDirectoryClearsTheSearches) {
    panes().sourceList->select(Selection::AllGroups);
    window().search("comp");
    EXPECT_EQ(panes().groupList->activeSearch(), "comp");
    panes().sourceList->select(Selection::Transfers);
    panes().sourceList->select(Selection::AllGroups); // the same view again keeps it
    EXPECT_EQ(searchText(), QStringLiteral("comp"));
    panes().sourceList->select(Selection::Directory);
    EXPECT_EQ(searchText(), QString());
    EXPECT_EQ(panes().groupList->activeSearch(), "");
    EXPECT_EQ(panes().itemList->activeSearch(), "");
    EXPECT_EQ(panes().groupList->shows, (std::vector<std::string>{"hierarchy", "hierarchy", "directory"}));
}

TEST_F(MainWindowTest, TheSearchFieldReachesThePaneOfTheSelection) {
    for (Selection selection : {Selection::AllGroups, Selection::Directory, Selection::Transfers,
                                Selection::Newsgroups, Selection::Search}) {
        panes().sourceList->select(selection);
        auto* pane = dynamic_cast<FakePane*>(window().selectedContentsController());
        ASSERT_NE(pane, nullptr);
        window().searchField()->setText(QStringLiteral("needle"));
        m_app->controller().responderChain().sendAction(Action::named("search:"), nullptr, nullptr);
        ASSERT_FALSE(pane->searches.empty());
        EXPECT_EQ(pane->searches.back(), "needle");
    }
    // On the web search pane the field is open for typing: what is typed goes to the page's find.
    EXPECT_EQ(window().selectedContentsController(), panes().search);
    EXPECT_TRUE(window().isSearchItemEnabled());
    QTest::keyClicks(window().searchField(), QStringLiteral("nzb"));
    ASSERT_FALSE(panes().search->searches.empty());
    EXPECT_EQ(panes().search->searches.back(), "needlenzb");
    window().window()->resize(900, 500);
    window().window()->show();
    const QImage shot = window().window()->grab().toImage();
    ASSERT_TRUE(shot.save(QStringLiteral(NB_APP_TEST_OUTPUT_DIR "/main-window-web-search.png"), "PNG"));
    // With the drafts pane nothing is searched.
    panes().sourceList->select(Selection::Drafts);
    window().search("nothing");
    EXPECT_TRUE(panes().drafts->searches.empty());
}

TEST_F(MainWindowTest, TheSelectedNodesDecideTheItemListsNewsgroupsAndEncoding) {
    auto a = group("alt.a");
    auto b = group("alt.b");
    auto folder = std::make_shared<FakeNode>(std::vector<std::shared_ptr<NBNewsgroup>>{a, b}, 30);
    panes().sourceList->selectNodes({folder});
    EXPECT_EQ(panes().itemList->newsgroups(), (NBItemListServices::NewsgroupList{a, b}));
    EXPECT_EQ(panes().itemList->encodings.back(), 30u);

    // The same groups in another encoding change only the encoding.
    window().searchField()->setText(QStringLiteral("still"));
    window().search("still");
    const int sets = panes().itemList->setNewsgroupsCount;
    panes().sourceList->selectNodes(
        {std::make_shared<FakeNode>(std::vector<std::shared_ptr<NBNewsgroup>>{a, b}, 12)});
    EXPECT_EQ(panes().itemList->setNewsgroupsCount, sets);
    EXPECT_EQ(panes().itemList->encodings.back(), 12u);
    EXPECT_EQ(searchText(), QStringLiteral("still"));
    EXPECT_EQ(panes().itemList->activeSearch(), "still");

    // Two nodes: an empty list in UTF-8.
    panes().sourceList->selectNodes(
        {std::make_shared<FakeNode>(std::vector<std::shared_ptr<NBNewsgroup>>{a}, 30),
         std::make_shared<FakeNode>(std::vector<std::shared_ptr<NBNewsgroup>>{b}, 30)});
    EXPECT_FALSE(panes().itemList->newsgroups().has_value());
    EXPECT_EQ(panes().itemList->encodings.back(), 4u);
    EXPECT_EQ(searchText(), QString());
    EXPECT_EQ(panes().itemList->activeSearch(), "");
}

TEST_F(MainWindowTest, MenuActionsAreValidatedAndPerformedByTheirOwners) {
    FakeSourceList& sidebar = *panes().sourceList;
    sidebar.actions.add("getNewHeadersForSelectedNewsgroups:", false);
    sidebar.actions.add("getAllHeadersForSelectedNewsgroups:", true);
    sidebar.actions.add("showInfo:", true);
    panes().itemList->actions.add("markRead:", true);
    panes().itemList->actions.add("deleteItems:", false);
    panes().itemList->actions.add("showInfo:", true);
    panes().transfers->actions.add("pauseTransfers:", true);
    panes().sourceList->select(Selection::Drafts); // makes the drafts pane
    panes().drafts->actions.add("markRead:", true);

    struct Case {
        Selection selection;
        const char* action;
        bool enabled;
        const char* validator; // who was asked, or "controller"
        const char* performer; // who ran it
    };
    const Case cases[] = {
        {Selection::Newsgroups, "getNewHeadersForSelectedNewsgroups:", false, "sidebar", "sidebar-method"},
        {Selection::Newsgroups, "getAllHeadersForSelectedNewsgroups:", true, "sidebar", "sidebar-method"},
        {Selection::Newsgroups, "showInfo:", true, "sidebar", "sidebar"},
        {Selection::Newsgroups, "markRead:", true, "itemList", "itemList"},
        {Selection::Newsgroups, "deleteItems:", false, "itemList", "itemList"},
        {Selection::Newsgroups, "reloadNewsgroupList:", true, "controller", "controller"},
        {Selection::Newsgroups, "connectToGroup:", true, "controller", "controller"},
        {Selection::Newsgroups, "checkForNewNewsgroups:", true, "controller", "controller"},
        {Selection::Transfers, "pauseTransfers:", true, "transfers", "transfers"},
        {Selection::Transfers, "markRead:", false, "nobody", "nobody"},
        // The shown drafts pane answers, never the hidden item list.
        {Selection::Drafts, "markRead:", true, "drafts", "drafts"},
        {Selection::Drafts, "terminate:", true, "application", "application"},
    };
    ResponderChain& chain = window().responderChain();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        sidebar.select(c.selection);
        sidebar.actions.validated.clear();
        panes().itemList->actions.validated.clear();
        panes().transfers->actions.validated.clear();
        panes().drafts->actions.validated.clear();
        ActionValidation item;
        EXPECT_EQ(chain.validate(Action::named(c.action), item), c.enabled);
        const std::string validator = c.validator;
        EXPECT_EQ(!sidebar.actions.validated.empty(), validator == "sidebar");
        EXPECT_EQ(!panes().itemList->actions.validated.empty(), validator == "itemList");
        EXPECT_EQ(!panes().transfers->actions.validated.empty(), validator == "transfers");
        EXPECT_EQ(!panes().drafts->actions.validated.empty(), validator == "drafts");
        const std::string performer = c.performer;
        if (performer == "nobody" || performer == "application" || performer == "controller")
            continue;
        const size_t before = sidebar.headerLoads.size() + sidebar.actions.performed.size() +
                              panes().itemList->actions.performed.size() +
                              panes().transfers->actions.performed.size() +
                              panes().drafts->actions.performed.size();
        chain.sendAction(Action::named(c.action), nullptr, nullptr);
        if (performer == "sidebar-method") {
            // The controller's own method runs and passes the call on.
            EXPECT_TRUE(sidebar.actions.performed.empty());
            EXPECT_FALSE(sidebar.headerLoads.empty());
        } else if (performer == "sidebar") {
            EXPECT_EQ(sidebar.actions.performed.back(), c.action);
        } else if (performer == "itemList") {
            EXPECT_EQ(panes().itemList->actions.performed.back(), c.action);
        } else if (performer == "transfers") {
            EXPECT_EQ(panes().transfers->actions.performed.back(), c.action);
        } else if (performer == "drafts") {
            EXPECT_EQ(panes().drafts->actions.performed.back(), c.action);
        }
        const size_t after = sidebar.headerLoads.size() + sidebar.actions.performed.size() +
                             panes().itemList->actions.performed.size() +
                             panes().transfers->actions.performed.size() +
                             panes().drafts->actions.performed.size();
        EXPECT_EQ(after, before + 1);
    }

    // The menus show the same states.
    sidebar.select(Selection::Newsgroups);
    QMenu* menu = window().window()->menuBar()->findChild<QMenu*>(QStringLiteral("newsgroupMenu"));
    ASSERT_NE(menu, nullptr);
    window().actionItems().validateMenu(menu);
    for (QAction* item : menu->actions()) {
        if (ActionItems::actionOf(item) == Action::named("getNewHeadersForSelectedNewsgroups:")) {
            EXPECT_FALSE(item->isEnabled());
        }
        if (ActionItems::actionOf(item) == Action::named("getAllHeadersForSelectedNewsgroups:")) {
            EXPECT_TRUE(item->isEnabled());
        }
    }
}

// Undo and Redo of the Edit menu reach the item list's history; with a pane
// that keeps none they are disabled.
TEST_F(MainWindowTest, UndoAndRedoOfTheEditMenuGoToTheShownItemList) {
    FakeSourceList& sidebar = *panes().sourceList;
    panes().itemList->actions.add("undo:", true);
    panes().itemList->actions.add("redo:", false);
    QMenu* edit = nullptr;
    for (QMenu* menu : window().window()->menuBar()->findChildren<QMenu*>())
        if (menu->title() == QStringLiteral("&Edit"))
            edit = menu;
    ASSERT_NE(edit, nullptr);
    auto item = [&](const char* action) -> QAction* {
        for (QAction* a : edit->actions())
            if (ActionItems::actionOf(a) == Action::named(action))
                return a;
        return nullptr;
    };
    ASSERT_TRUE(item("undo:") && item("redo:"));
    EXPECT_EQ(item("undo:")->shortcut(), QKeySequence(QKeySequence::Undo));
    EXPECT_EQ(item("redo:")->shortcut(), QKeySequence(QKeySequence::Redo));
    sidebar.select(Selection::Newsgroups);
    window().actionItems().validateMenu(edit);
    EXPECT_TRUE(item("undo:")->isEnabled());
    EXPECT_FALSE(item("redo:")->isEnabled());
    window().responderChain().sendAction(Action::named("undo:"), nullptr, nullptr);
    ASSERT_FALSE(panes().itemList->actions.performed.empty());
    EXPECT_EQ(panes().itemList->actions.performed.back(), "undo:");
    sidebar.select(Selection::Transfers);
    window().actionItems().validateMenu(edit);
    EXPECT_FALSE(item("undo:")->isEnabled());
    EXPECT_FALSE(item("redo:")->isEnabled());
}

TEST_F(MainWindowTest, ReloadingTheListIsDisabledWhileALoadWaits) {
    NBServer* server = window().server();
    ASSERT_NE(server, nullptr);
    auto queue = NBServerNetwork::of(server).operationQueue();
    queue->setPaused(true);
    ActionValidation item;
    EXPECT_TRUE(window().validate(Action::named("reloadNewsgroupList:"), item));
    window().reloadNewsgroupList();
    window().reloadNewsgroupList(); // two requests queue one load
    EXPECT_EQ(queue->operationsOfType<NBNewsgroupListLoadOperation>().size(), 1u);
    EXPECT_FALSE(window().validate(Action::named("reloadNewsgroupList:"), item));
    for (const auto& op : queue->operationsOfType<NBNewsgroupListLoadOperation>())
        queue->cancelOperation(op);
    EXPECT_TRUE(window().validate(Action::named("reloadNewsgroupList:"), item));
}

TEST_F(MainWindowTest, NewNewsgroupsAreStoredAndShownUnderAllGroups) {
    NBServer* server = window().server();
    window().foundNewNewsgroups({"alt.big 4000000000 3000000000 y", "alt.short 12", "alt.small 10 1 m"},
                                server);
    EXPECT_EQ(panes().sourceList->selection(), Selection::AllGroups);
    EXPECT_EQ(window().shownContentsController(), panes().groupList);
    ASSERT_EQ(panes().groupList->newGroups.size(), 2u);
    EXPECT_EQ(panes().groupList->newGroups[0]->name(), "alt.big");
    EXPECT_EQ(panes().groupList->newGroups[0]->lastIndex(), 4000000000LL);
    EXPECT_EQ(panes().groupList->newGroups[0]->firstIndex(), 3000000000LL);
    EXPECT_NE(window().database()->newsgroupNamed("alt.small", server), nullptr);
    EXPECT_GT(server->lastNewGroupCheck(), 0);

    // Nothing found still switches to All Groups.
    panes().sourceList->select(Selection::Transfers);
    window().foundNewNewsgroups({}, server);
    EXPECT_EQ(panes().sourceList->selection(), Selection::AllGroups);
}

TEST_F(MainWindowTest, ConnectionErrorsAppearInASheetWithTheServersTextAsPlainText) {
    const std::string suggestion = "The server said: \"481 <b>%@</b> rejected %d\"\n\nCheck your user name.";
    window().handleError(platform::Error::nimbrelError(0,
                                                       "Error connecting to server at news.example.test: "
                                                       "Authentication failed",
                                                       suggestion, 7));
    EXPECT_TRUE(m_app->alerts.shown().empty()); // shown on the main loop, not at once
    m_loop.processDue();
    ASSERT_EQ(m_app->alerts.shown().size(), 1u);
    const auto& shown = m_app->alerts.shown()[0];
    EXPECT_TRUE(shown.sheet);
    EXPECT_EQ(shown.window, window().window());
    EXPECT_EQ(shown.request.informativeText.toStdString(), suggestion);
    EXPECT_TRUE(shown.request.alternateButton.isEmpty()); // not one of the service's own servers
    EXPECT_TRUE(m_app->alerts.answerSheet(AlertPresenter::DefaultReturn));

    window().window()->setProperty("unused", 0);
    NBServer* own = makeServer("Service", "reader.news.example.com");
    m_app->delegate().setServerList({window().server(), own});
    window().selectServer(own);
    window().runErrorSheet(platform::Error::nimbrelError(0, "Error", "Bad password", 7));
    EXPECT_EQ(m_app->alerts.shown().back().request.alternateButton, QStringLiteral("Manage My Account..."));
    // The button opens the account page the settings name.
    m_app->defaults().setString("https://accounts.other.test/me", "NBAccountManagerURL");
    m_app->openedPages.clear();
    EXPECT_TRUE(m_app->alerts.answerSheet(AlertPresenter::AlternateReturn));
    ASSERT_EQ(m_app->openedPages.size(), 1u);
    EXPECT_EQ(m_app->openedPages[0], QUrl(QStringLiteral("https://accounts.other.test/me")));
    window().runErrorSheet(platform::Error::nimbrelError(0, "Error", "Timed out", 9));
    EXPECT_TRUE(m_app->alerts.shown().back().request.alternateButton.isEmpty());
}

TEST_F(MainWindowTest, ErrorsAlikeShowOneSheetWhileItIsOpen) {
    const auto error = platform::Error::nimbrelError(0, "The file has no parts to download", "\"a.bin\" ...");
    const auto other = platform::Error::nimbrelError(0, "The file has no parts to download", "\"b.bin\" ...");
    window().runErrorSheet(error);
    window().runErrorSheet(other);
    ASSERT_EQ(m_app->alerts.shown().size(), 1u);
    window().runErrorSheet(platform::Error::nimbrelError(0, "Something else", ""));
    EXPECT_EQ(m_app->alerts.shown().size(), 2u);
    EXPECT_TRUE(m_app->alerts.answerSheet(AlertPresenter::DefaultReturn));
    EXPECT_TRUE(m_app->alerts.answerSheet(AlertPresenter::DefaultReturn));
    // Once answered, the same error is shown again.
    window().runErrorSheet(other);
    EXPECT_EQ(m_app->alerts.shown().size(), 3u);
}

TEST_F(MainWindowTest, FilesDroppedOnTheWindowGoToTheUploadSheet) {
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/one.bin")),
                   QUrl::fromLocalFile(QStringLiteral("/tmp/two.bin"))});
    QMimeData text;
    text.setText(QStringLiteral("not a file"));
    NimbrelWindow* main = window().window();
    EXPECT_FALSE(main->dragEnter(&files, Qt::CopyAction)); // no newsgroup selected
    panes().sourceList->selectNodes(
        {std::make_shared<FakeNode>(std::vector<std::shared_ptr<NBNewsgroup>>{group("alt.up")}, 0)});
    EXPECT_TRUE(main->dragEnter(&files, Qt::CopyAction));
    EXPECT_TRUE(main->dragEnter(&files, Qt::CopyAction | Qt::MoveAction));
    EXPECT_FALSE(main->dragEnter(&files, Qt::MoveAction));
    EXPECT_FALSE(main->dragEnter(&text, Qt::CopyAction));
    main->performDrop(&files);
    ASSERT_EQ(panes().itemList->uploads.size(), 1u);
    EXPECT_EQ(panes().itemList->uploads[0], (std::vector<std::string>{"/tmp/one.bin", "/tmp/two.bin"}));
}

TEST_F(MainWindowTest, TheSidebarHearsWhenTheWindowBecomesAndStopsBeingKey) {
    NimbrelWindow* main = window().window();
    main->show();
    QWidget other;
    other.show();
    std::vector<bool>& states = panes().sourceList->keyStates;
    states.clear();
    main->activateWindow();
    QApplication::processEvents();
    ASSERT_TRUE(main->isActiveWindow());
    ASSERT_FALSE(states.empty());
    EXPECT_TRUE(states.back());
    other.activateWindow();
    QApplication::processEvents();
    ASSERT_FALSE(main->isActiveWindow());
    EXPECT_FALSE(states.back());
    main->hide();
}

TEST_F(MainWindowTest, TheNewsgroupPaneIsOfferedToOtherPanesOnlyOnceMade) {
    EXPECT_EQ(m_app->delegate().groupListServices(), nullptr);
    panes().sourceList->select(Selection::AllGroups);
    ASSERT_NE(panes().groupList, nullptr);
    EXPECT_EQ(m_app->delegate().groupListServices(), panes().groupList);
}

TEST_F(MainWindowTest, TheDividerKeepsItsLimitsAndIsStored) {
    EXPECT_EQ(NBSpacerToolbarItem::itemWidth(185), 177);
    EXPECT_EQ(NBSpacerToolbarItem::itemWidth(8), 0);
    EXPECT_EQ(NBSpacerToolbarItem::itemWidth(3), 0);
    EXPECT_EQ(window().leftToolbarGapItem()->width(), 177);
    EXPECT_EQ(window().constrainSplitPosition(50), 120); // the sidebar's minimum
    const double maximum = window().window()->width() - 100.0;
    EXPECT_EQ(window().constrainSplitPosition(maximum + 40), maximum);
    EXPECT_EQ(window().constrainSplitPosition(300), 300);
    window().splitViewDidResizeSubviews(240);
    EXPECT_EQ(m_app->defaults().doubleForKey(platform::NBPrefKeyMainSplitWidth), 240);
    EXPECT_EQ(window().leftToolbarGapItem()->width(), 232);
    EXPECT_EQ(NBMainSplit::dividerColor(true), QColor(64, 64, 64));
    EXPECT_EQ(NBMainSplit::dividerColor(false), QColor(135, 135, 135));
}

TEST_F(MainWindowTest, TheGoToNewsgroupSheetOpensAKnownGroupOnly) {
    NBServer* server = window().server();
    auto known = group("alt.known");
    known->setServer(server);
    window().database()->insertNewsgroups({known});
    window().database()->updateServerNewsgroupCount(server);
    window().connectToGroup();
    ASSERT_NE(window().groupConnectPanel(), nullptr);
    EXPECT_TRUE(window().groupConnectPanel()->isVisible());
    EXPECT_FALSE(window().groupConnectButton()->isEnabled());
    window().groupConnectComboBox()->setEditText(QStringLiteral("alt.unknown"));
    EXPECT_TRUE(window().groupConnectButton()->isEnabled());
    window().connectToGroupEndSheet(1);
    EXPECT_TRUE(panes().sourceList->opened.empty());
    window().connectToGroup();
    window().groupConnectComboBox()->setEditText(QStringLiteral("alt.known"));
    window().groupConnectButton()->click();
    ASSERT_EQ(panes().sourceList->opened.size(), 1u);
    EXPECT_EQ(panes().sourceList->opened[0][0]->name(), "alt.known");
    EXPECT_FALSE(window().groupConnectPanel()->isVisible());
    EXPECT_EQ(window().groupConnectComboBox()->currentText(), QString());
}

TEST_F(MainWindowTest, ScreenshotOfTheMainWindow) {
    auto a = group("alt.binaries.pictures");
    panes().sourceList->selectNodes(
        {std::make_shared<FakeNode>(std::vector<std::shared_ptr<NBNewsgroup>>{a}, 0)});
    window().window()->resize(900, 560);
    const std::string path = saveScreenshot(window().window(), "main-window-fake-panes");
    QImage shot(QString::fromStdString(path));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(900, 560));
}

} // namespace
