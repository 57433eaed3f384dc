// SPDX-License-Identifier: MIT
// The whole program against INN, through its menus and keys: Find, Find
// Next and Find Previous in the shown article, Export as NZB from a file
// row's menu, and Escape on the group Get Info popover and the sheets of the
// preferences window.
#include "ProgramINNFixture.h"

#include "NBFileNZB.h"
#include "NBFileGroup.h"
#include "NBNewsgroupInfoWindow.h"
#include "NBPreferencesController.h"
#include "NBPreferencesMessagesController.h"
#include "NBPreferencesRulesController.h"
#include "NBSourceListRow.h"

#include <QPushButton>
#include <QToolBar>

#include <filesystem>
#include <functional>
#include <map>
#include <gtest/gtest.h>

using namespace programtest;

namespace {

class ProgramCommandsTest : public ProgramINNTest {
protected:
    // The visible top-level window of that type, if any.
    template <typename Window> static Window* shownWindow() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = dynamic_cast<Window*>(widget); window && window->isVisible())
                return window;
        return nullptr;
    }
    // The main toolbar's and the menu bar's items sending action, validated as the window does.
    std::vector<QAction*> toolbarAndMenuItems(const char* action) {
        std::vector<QAction*> items = menuItems(action);
        auto* toolBar = controller().window()->findChild<QToolBar*>(QStringLiteral("mainToolbar"));
        EXPECT_NE(toolBar, nullptr);
        if (toolBar) {
            controller().actionItems().validateToolBar(toolBar);
            for (QAction* item : toolBar->actions())
                if (ActionItems::actionOf(item) == Action::named(action))
                    items.push_back(item);
        }
        return items;
    }
    // The test group opened and its read reply selected and shown in the article pane.
    void showTheReadReply() {
        std::optional<uint64_t> threadRow, pictureRow;
        ASSERT_NO_FATAL_FAILURE(openTestGroup(threadRow, pictureRow, true));
        ZCLayerListView& list = itemList().listView();
        ASSERT_TRUE(list.expandSublistAtIndexPath(ZCIndexPath{*threadRow}, false));
        const ZCIndexPath replyPath{*threadRow, 2};
        ASSERT_TRUE(pumpUntil([&] { return list.rowAtIndexPath(replyPath) != nullptr; }));
        list.setSelectionIndexPaths(ZCIndexPathSet{replyPath});
        ASSERT_TRUE(pumpUntil([&] { return shownText().find(kReadBody) != std::string::npos; }))
            << shownText();
    }
    // A left click on the row at path, as the mouse gives it.
    static void clickRow(ZCLayerListView& list, const ZCIndexPath& path) {
        ZCLayerListContentView* target = list.contentView();
        const QPoint at = target->widgetPoint(list.rectOfRowAtIndexPath(path).center()).toPoint();
        QTest::mouseClick(target, Qt::LeftButton, {}, at);
    }
};

// Edit > Find... in the article opens the find panel; Find Next and Find
// Previous from the Edit menu then walk the article's matches both ways.
TEST_F(ProgramCommandsTest, FindNextAndPreviousWalkTheMatchesInTheShownArticle) {
    ASSERT_NO_FATAL_FAILURE(showTheReadReply());

    // The article has the focus, its cursor at the start.
    QTextEdit& article = messagePane().messageView();
    controller().window()->activateWindow();
    article.setFocus();
    QTextCursor start(article.document());
    article.setTextCursor(start);
    const QString text = article.toPlainText();
    const QString pattern = QStringLiteral("ing");
    std::vector<qsizetype> matches;
    for (qsizetype at = text.indexOf(pattern, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(pattern, at + 1, Qt::CaseInsensitive))
        matches.push_back(at);
    ASSERT_GE(matches.size(), 2u) << text.toStdString();

    QAction* find = menuItem("focusSearchField");
    ASSERT_TRUE(find && find->isEnabled());
    find->trigger();
    TextFinder& finder = TextFinder::sharedInstance();
    ASSERT_TRUE(finder.isPanelLoaded());
    QWidget* panel = finder.findPanel();
    ASSERT_TRUE(panel->isVisible());
    QTest::keyClicks(finder.findTextField(), pattern);
    // Back to the article, the panel left open.
    controller().window()->activateWindow();
    article.setFocus();
    pumpUntil([] { return false; }, 0.2);

    // Find Next twice, then Find Previous once, from the Edit menu.
    struct Step {
        const char* action;
        size_t match;
    };
    for (const Step& step : {Step{"findNext:", 0}, Step{"findNext:", 1}, Step{"findPrevious:", 0}}) {
        QAction* item = menuItem(step.action);
        ASSERT_TRUE(item && item->isEnabled()) << step.action;
        item->trigger();
        EXPECT_TRUE(finder.lastFindWasSuccessful()) << step.action;
        EXPECT_EQ(article.textCursor().selectionStart(), matches[step.match]) << step.action;
        EXPECT_EQ(article.textCursor().selectedText().toLower(), pattern) << step.action;
    }
    pumpUntil([] { return false; }, 0.3);
    saveScreenshot(controller().window(), "find-next-in-article");
    panel->hide();
}

// Each key of the main window's menus sends one command: a key two items
// shared did nothing at all (Ctrl+1 was All Items and Window > Nimbrel).
TEST_F(ProgramCommandsTest, EveryKeyOfTheMainWindowsMenusBelongsToOneItem) {
    std::map<QString, std::vector<std::string>> owners;
    std::function<void(QMenu*)> collect = [&](QMenu* menu) {
        for (QAction* item : menu->actions()) {
            if (item->menu())
                collect(item->menu());
            for (const QKeySequence& key : item->shortcuts())
                owners[key.toString()].push_back(item->text().toStdString());
        }
    };
    for (QAction* top : controller().window()->menuBar()->actions())
        if (top->menu())
            collect(top->menu());
    ASSERT_GT(owners.size(), 20u);
    for (const auto& [key, items] : owners)
        EXPECT_EQ(items.size(), 1u) << key.toStdString() << " is the key of " << items.front() << " and "
                                    << items.back();

    // Ctrl+3 and then Ctrl+1 typed in the main window switch what the list shows.
    std::optional<uint64_t> threadRow, pictureRow;
    ASSERT_NO_FATAL_FAILURE(openTestGroup(threadRow, pictureRow, true));
    QWidget* window = controller().window();
    window->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == window; }, 10));
    for (auto [key, action] :
         {std::pair{Qt::Key_3, "showMessagesOnly:"}, std::pair{Qt::Key_1, "showAllItemTypes:"}}) {
        QTest::keyClick(window, key, Qt::ControlModifier);
        EXPECT_TRUE(pumpUntil(
            [&] {
                QAction* item = menuItem(action);
                return item && item->isChecked();
            },
            5))
            << action;
    }
}

// Message > Reply to Sender and Forward with no mail program set up: the
// user is told so over the window instead of the link vanishing.
TEST_F(ProgramCommandsTest, MailCommandsWithNoMailProgramSayWhy) {
    ApplicationPanes::reportUnhandledMailLinks(m_alerts, [](const QString&) { return false; });
    struct Uninstall {
        ~Uninstall() { uiqt::ExternalLinkOpener::uninstall(); }
    } uninstall;
    ASSERT_NO_FATAL_FAILURE(showTheReadReply());
    for (const char* action : {"replyToSender:", "forwardMessage:"}) {
        QAction* item = menuItem(action);
        ASSERT_TRUE(item && item->isEnabled()) << action;
        const size_t before = m_alerts.shown().size();
        item->trigger();
        ASSERT_EQ(m_alerts.openSheetCount(), 1u) << action;
        ASSERT_EQ(m_alerts.shown().size(), before + 1) << action;
        EXPECT_EQ(m_alerts.shown().back().request.messageText.toStdString(),
                  "No mail program is set up to send this e-mail.")
            << action;
        ASSERT_TRUE(m_alerts.answerSheet(AlertPresenter::DefaultReturn));
    }
}

// File > Export as NZB... offered on a file row's menu writes the NZB where
// the save panel says, and the NZB reader reads the picture back from it.
TEST_F(ProgramCommandsTest, ExportAsNZBFromAFileRowsMenuWritesAFileTheReaderReadsBack) {
    std::optional<uint64_t> threadRow, pictureRow;
    ASSERT_NO_FATAL_FAILURE(openTestGroup(threadRow, pictureRow, true));
    ZCLayerListView& list = itemList().listView();
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{*pictureRow}});
    pumpUntil([] { return false; }, 0.5);

    const std::string chosen = m_folder.file("exported/harbour");
    std::filesystem::create_directories(m_folder.file("exported"));
    std::vector<NBItemListController::FilePanel> asked;
    itemList().setFilePanelRunner([&](const NBItemListController::FilePanel& panel) {
        asked.push_back(panel);
        return std::optional<std::string>(chosen);
    });
    QMenu* menu = rowMenu(list, ZCIndexPath{*pictureRow});
    ASSERT_NE(menu, nullptr);
    QAction* exportItem = nullptr;
    for (QAction* item : menu->actions())
        if (ActionItems::actionOf(item) == Action::named("exportSelectedFilesAsNZB:"))
            exportItem = item;
    ASSERT_TRUE(exportItem && exportItem->isEnabled());
    EXPECT_EQ(exportItem->text(), QStringLiteral("Export as NZB..."));
    exportItem->trigger();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, NBItemListController::FilePanel::Kind::Save);
    EXPECT_EQ(asked[0].requiredType, "nzb");
    // The file's name without its extension.
    EXPECT_EQ(asked[0].suggestedName.rfind("Harbour at dusk", 0), 0u) << asked[0].suggestedName;
    EXPECT_EQ(asked[0].suggestedName.substr(asked[0].suggestedName.size() - 4), ".nzb");

    // The extension the panel requires is added to the chosen name.
    const std::string written = chosen + ".nzb";
    ASSERT_TRUE(std::filesystem::exists(written));
    std::string error;
    NBRef<NBFileGroup> read = NBFileNZB::fileGroupWithNZBAtPath(written, m_server, error);
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(read->files().size(), 1u);
    EXPECT_EQ(read->files().front()->name(), "harbour-dusk.jpg");
    ASSERT_EQ(read->files().front()->parts().size(), 1u);
    EXPECT_TRUE(m_alerts.shown().empty());
    itemList().setFilePanelRunner(nullptr);
}

// Escape closes the group's Get Info popover, and each sheet of the
// preferences window without closing the window itself.
TEST_F(ProgramCommandsTest, EscapeClosesTheGroupInfoPopoverAndThePreferencesSheets) {
    ASSERT_TRUE(pumpUntil([&] { return group(kDiscuss) != nullptr; }));
    controller().window()->show();
    controller().sourceListController()->openNewsgroups({group(kDiscuss)});
    pumpUntil([] { return false; }, 0.5);

    // Get Info from the group row's menu in the sidebar, then Escape where the focus is.
    ZCLayerListView* sidebar = nullptr;
    for (ZCLayerListView* candidate : shownLists())
        if (candidate != &itemList().listView())
            sidebar = candidate;
    ASSERT_TRUE(sidebar && sidebar->selectionIndexPaths().size() == 1);
    QMenu* rowCommands = rowMenu(*sidebar, *sidebar->selectionIndexPaths().begin());
    ASSERT_NE(rowCommands, nullptr);
    QAction* info = nullptr;
    for (QAction* item : rowCommands->actions())
        if (ActionItems::actionOf(item) == Action::named("showInfoForContextualSelection:"))
            info = item;
    ASSERT_TRUE(info && info->isEnabled());
    info->trigger();
    NBNewsgroupInfoWindow* popover = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (popover = shownWindow<NBNewsgroupInfoWindow>()) != nullptr; }, 10));
    pumpUntil([] { return false; }, 0.3);
    saveScreenshot(popover, "group-info-popover");
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused && focused->window() == popover ? focused : popover, Qt::Key_Escape);
    EXPECT_TRUE(pumpUntil([&] { return !popover->isVisible(); }, 10)) << "Escape left the popover open";

    // Edit > Preferences..., then each sheet and Escape.
    QAction* preferences = menuItem("showPreferences:");
    ASSERT_TRUE(preferences && preferences->isEnabled());
    preferences->trigger();
    auto* prefs = dynamic_cast<NBPreferencesController*>(m_delegate->preferencesServices());
    ASSERT_NE(prefs, nullptr);
    QWidget* window = prefs->window();
    ASSERT_TRUE(window && window->isVisible());
    struct Sheet {
        const char* pane;
        const char* button;
        const char* sheet;
    };
    const Sheet sheets[] = {
        {"Messages", "editHeaderDetailButton", "headerDetailSheet"},
        {"Messages", "editCustomHeadersButton", "customHeadersSheet"},
        {"Rules", "ruleNewButton", "rulesSheet"},
    };
    for (const Sheet& s : sheets) {
        SCOPED_TRACE(s.sheet);
        QAction* paneItem =
            window->findChild<QAction*>(QString::fromUtf8(s.pane) + QStringLiteral("ToolbarItem"));
        ASSERT_NE(paneItem, nullptr);
        paneItem->trigger();
        pumpUntil([] { return false; }, 0.3);
        auto* button = window->findChild<QPushButton*>(QString::fromUtf8(s.button));
        ASSERT_TRUE(button && button->isVisible());
        button->click();
        QDialog* sheet = nullptr;
        ASSERT_TRUE(pumpUntil(
            [&] {
                for (QDialog* d : window->findChildren<QDialog*>(QString::fromUtf8(s.sheet)))
                    if (d->isVisible())
                        sheet = d;
                return sheet != nullptr;
            },
            10));
        pumpUntil([] { return false; }, 0.3);
        QWidget* inSheet = QApplication::focusWidget();
        QTest::keyClick(inSheet && inSheet->window() == sheet ? inSheet : sheet, Qt::Key_Escape);
        EXPECT_TRUE(pumpUntil([&] { return !sheet->isVisible(); }, 10)) << "Escape left the sheet open";
        EXPECT_TRUE(window->isVisible()) << "Escape on the sheet closed the window";
    }
    window->close();
}

// The toolbar's and the Message menu's item-list commands are enabled only
// while the item list shows: with Transfers or the Directory shown (clicked
// in the sidebar, or shown by the program while the sidebar still has the
// group) they are disabled; back on the group they are enabled again.
TEST_F(ProgramCommandsTest, ItemListCommandsAreDisabledWhileAnotherPaneShows) {
    std::optional<uint64_t> threadRow, pictureRow;
    ASSERT_NO_FATAL_FAILURE(openTestGroup(threadRow, pictureRow, true));
    controller().window()->activateWindow();
    ZCLayerListView& list = itemList().listView();
    ZCLayerListView* sidebar = nullptr;
    for (ZCLayerListView* candidate : shownLists())
        if (candidate != &list)
            sidebar = candidate;
    ASSERT_TRUE(sidebar && sidebar->selectionIndexPaths().size() == 1);
    const ZCIndexPath groupRow = *sidebar->selectionIndexPaths().begin();
    std::optional<ZCIndexPath> transfersRow, directoryRow;
    for (const auto& row : sidebar->visibleRows())
        if (auto* plain = dynamic_cast<NBSourceListRow*>(row.get()); plain && plain->node()) {
            if (plain->node()->name() == "TRANSFERS")
                transfersRow = row->indexPath();
            else if (plain->node()->name() == "Directory")
                directoryRow = row->indexPath();
        }
    ASSERT_TRUE(transfersRow && directoryRow);

    // Each command with a selection it applies to, in the toolbar and in the Message menu.
    struct Command {
        const char* action;
        uint64_t row;
    };
    const Command commands[] = {
        {"download:", *pictureRow}, {"replyToMessage:", *threadRow}, {"toggleSelectionRead:", *threadRow}};
    auto expectEnabled = [&](bool enabled, const char* where) {
        for (const Command& command : commands) {
            list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{command.row}});
            const std::vector<QAction*> items = toolbarAndMenuItems(command.action);
            EXPECT_EQ(items.size(), 2u) << command.action;
            for (QAction* item : items)
                EXPECT_EQ(item->isEnabled(), enabled)
                    << command.action << " " << item->text().toStdString() << where;
        }
    };
    list.setFocus();
    pumpUntil([] { return false; }, 0.3);
    expectEnabled(true, " with the group shown");

    struct Pane {
        const char* name;
        std::function<void()> show;
    };
    const Pane panes[] = {
        {"transfers clicked", [&] { clickRow(*sidebar, *transfersRow); }},
        {"directory clicked", [&] { clickRow(*sidebar, *directoryRow); }},
        {"transfers shown by the program", [&] { controller().showTransfersView(); }},
        {"directory shown by the program", [&] { m_delegate->showNewsgroupDirectory(); }},
    };
    for (const Pane& pane : panes) {
        SCOPED_TRACE(pane.name);
        pane.show();
        pumpUntil([] { return false; }, 0.5);
        ASSERT_FALSE(list.isVisible()) << "the item list still shows";
        expectEnabled(false, " with another pane shown");
        if (pane.name == panes[0].name)
            saveScreenshot(controller().window(), "transfers-shown-item-commands-off");
        // Back on the group by the sidebar, from wherever it stands.
        sidebar->setSelectionIndexPaths(ZCIndexPathSet{*directoryRow});
        clickRow(*sidebar, groupRow);
        ASSERT_TRUE(pumpUntil([&] { return list.isVisible(); }, 10));
        list.setFocus();
        pumpUntil([] { return false; }, 0.3);
        expectEnabled(true, " back on the group");
    }
}

} // namespace
