// SPDX-License-Identifier: MIT
#include "ActionItems.h"
#include "CommandTable.h"
#include "FocusResponders.h"
#include "ResponderChain.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

// Checks that one command table feeds the menu bars, contextual menus, toolbars and the README's
// key list, and that all of them agree with it. Menus and toolbars are built from the table
// through an ActionItems object tied to a responder chain. Validation asks the chain for titles
// and enabled states, and triggering an item sends its action back along the chain. The last test
// puts a real text field in front of a pane's responder to see which of them takes an editing
// command.
const CommandTable::Window kWindows[] = {CommandTable::MainWindow, CommandTable::MessageWindow,
                                         CommandTable::ComposerWindow};

// Answers every action of the table; enables those named, with titles given.
class AllResponder : public Responder {
public:
    bool implements(Action action) const override { return CommandTable::command(action.name()) != nullptr; }
    // Enabled is false unless the test has named the action. The item's title is changed only for
    // actions listed in titles, and others keep the one from the table.
    bool validate(Action action, ActionValidation& item) override {
        if (auto t = titles.find(action.name()); t != titles.end())
            item.title = t->second;
        return enabled.count(action.name()) != 0;
    }
    void perform(Action action, void*) override { performed.push_back(action.name()); }
    std::set<std::string> enabled;
    std::map<std::string, QString> titles;
    std::vector<std::string> performed;
};

// Separators carry no command, so they are left out before callers ask an item for its action.
std::vector<QAction*> commandItems(QMenu& menu) {
    std::vector<QAction*> items;
    for (QAction* a : menu.actions())
        if (!a->isSeparator())
            items.push_back(a);
    return items;
}

} // namespace

// Each action is declared once; within one window no two commands share a key,
// and every menu bar shows each of its commands exactly once, keys included.
TEST(CommandTableTest, EachWindowsMenuBarShowsItsCommandsOnceWithDistinctKeys) {
    std::set<std::string> actions;
    for (const CommandTable::Command& c : CommandTable::commands())
        EXPECT_TRUE(actions.insert(c.action).second) << c.action;
    for (CommandTable::Window window : kWindows) {
        // A new map for each window: the same key may serve different commands in two windows, but
        // not within one.
        std::map<QKeySequence, std::string> keys;
        for (const CommandTable::Command& c : CommandTable::commands())
            if (CommandTable::inMenuBar(c, window))
                for (const QKeySequence& k : c.keys) {
                    // emplace keeps the earlier entry when the key is already there, so the
                    // failure message can name both commands.
                    auto [at, fresh] = keys.emplace(k, c.action);
                    EXPECT_TRUE(fresh) << window << " " << k.toString().toStdString() << " " << c.action
                                       << " " << at->second;
                }
        ResponderChain chain;
        ActionItems items(chain);
        QMenuBar bar;
        auto menus = CommandTable::buildMenuBar(bar, window, items);
        std::map<std::string, int> seen;
        for (auto& [id, menu] : menus) {
            EXPECT_EQ(menu->title(), CommandTable::menuTitle(id));
            // The menu must have items before front() and back() are read. The two checks below
            // then rule out a separator at either end.
            ASSERT_FALSE(menu->actions().isEmpty());
            EXPECT_FALSE(menu->actions().front()->isSeparator());
            EXPECT_FALSE(menu->actions().back()->isSeparator());
            for (QAction* item : commandItems(*menu)) {
                const Action action = ActionItems::actionOf(item);
                ++seen[action.name()];
                const CommandTable::Command* c = CommandTable::command(action.name());
                ASSERT_NE(c, nullptr);
                EXPECT_EQ(item->text(), CommandTable::title(*c));
                EXPECT_EQ(item->shortcuts(), c->keys) << c->action;
                // A window shortcut works in its own window, an application shortcut in whichever
                // of the program's windows is active. Only "terminate:" is expected to have the
                // wider reach.
                EXPECT_EQ(item->shortcutContext(), action == Action::named("terminate:")
                                                       ? Qt::ApplicationShortcut
                                                       : Qt::WindowShortcut);
            }
        }
        // Reading seen for an action that was not shown creates a zero, so a command left out of
        // this bar compares as 0. One that is listed twice would give 2 and fail.
        for (const CommandTable::Command& c : CommandTable::commands())
            EXPECT_EQ(seen[c.action], CommandTable::inMenuBar(c, window) ? 1 : 0)
                << window << " " << c.action;
    }
}

// The main window's menus read in the usual order, and Reply sits in Message.
TEST(CommandTableTest, TheMainWindowsMenusComeInTheUsualOrder) {
    ResponderChain chain;
    ActionItems items(chain);
    QMenuBar bar;
    auto menus = CommandTable::buildMenuBar(bar, CommandTable::MainWindow, items);
    std::vector<QString> titles;
    for (QAction* a : bar.actions())
        titles.push_back(a->text());
    EXPECT_EQ(titles,
              (std::vector<QString>{"&File", "&Edit", "&View", "&Message", "&Newsgroup", "&Transfers"}));
    const CommandTable::Command* reply = CommandTable::command("replyToMessage:");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->keys, QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_R)});
}

// Contextual menus and toolbars come from the same table and are validated
// through the chain: titles follow the responder, disabled items drop out of
// nothing here (that is the shown copy's business) but report disabled.
TEST(CommandTableTest, ContextMenusAndToolbarsAreValidatedThroughTheChain) {
    AllResponder responder;
    responder.enabled = {"replyToMessage:", "toggleSelectionRead:"};
    responder.titles["toggleSelectionRead:"] = QStringLiteral("Mark as Unread");
    // The chain asks this function for its first responder. The cast gives the lambda the base
    // pointer as its return type.
    ResponderChain chain([&] { return static_cast<Responder*>(&responder); });
    ActionItems items(chain);
    QWidget owner;
    QMenu* rows = CommandTable::buildContextMenu(CommandTable::ItemRows, items, &owner);
    // Until this runs the items have not been checked against the responder. The enabled states
    // and the "Mark as Unread" title below come from it.
    items.validateMenu(rows);
    std::map<std::string, QAction*> byAction;
    for (QAction* a : commandItems(*rows)) {
        byAction[ActionItems::actionOf(a).name()] = a;
        // Qt treats a key claimed by two enabled actions in one window as ambiguous, so the copies
        // in contextual menus must carry none.
        EXPECT_TRUE(a->shortcuts().isEmpty());
    }
    // contexts is a set of bits. A command belongs in this menu exactly when its ItemRows bit is
    // set.
    for (const CommandTable::Command& c : CommandTable::commands())
        EXPECT_EQ(byAction.count(c.action), (c.contexts & CommandTable::ItemRows) ? 1u : 0u) << c.action;
    EXPECT_TRUE(byAction.at("replyToMessage:")->isEnabled());
    EXPECT_FALSE(byAction.at("download:")->isEnabled());
    EXPECT_EQ(byAction.at("toggleSelectionRead:")->text(), QStringLiteral("Mark as Unread"));

    QToolBar toolBar;
    CommandTable::fillToolBar(toolBar, CommandTable::MainWindow, items);
    items.validateToolBar(&toolBar);
    std::vector<std::string> order;
    for (QAction* a : toolBar.actions())
        order.push_back(a->isSeparator() ? "|" : ActionItems::actionOf(a).name());
    EXPECT_EQ(order, (std::vector<std::string>{"newMessage:", "replyToMessage:", "|",
                                               "toggleSelectionRead:", "|", "download:"}));
    // Separators count as actions too: index 1 is Reply and index 3 the read toggle.
    EXPECT_EQ(toolBar.actions()[3]->text(), QStringLiteral("Mark as Unread"));
    // An enabled action must reach the responder through the chain. A disabled QAction ignores
    // trigger(), so Reply has to be one of the enabled names.
    toolBar.actions()[1]->trigger();
    EXPECT_EQ(responder.performed, std::vector<std::string>{"replyToMessage:"});
}

// The README's key table says what the command table does.
TEST(CommandTableTest, TheReadmesKeyTableAgreesWithTheCommands) {
    std::ifstream in(NB_README_PATH);
    ASSERT_TRUE(in) << NB_README_PATH;
    std::string line;
    bool inKeys = false;
    int rows = 0;
    const std::map<std::string, CommandTable::Window> windowNamed = {
        {"main", CommandTable::MainWindow},
        {"message", CommandTable::MessageWindow},
        {"compose", CommandTable::ComposerWindow}};
    while (std::getline(in, line)) {
        // Rows count from the "## Keys" heading up to the next "## " heading. A "### " line does
        // not match the prefix and so does not end the section.
        if (line.rfind("## ", 0) == 0) {
            inKeys = line == "## Keys";
            continue;
        }
        // Skips the header row, and also a rule line such as "|---|", which has no space after its
        // first bar.
        if (!inKeys || line.rfind("| ", 0) != 0 || line.rfind("| key |", 0) == 0)
            continue;
        std::vector<std::string> cells;
        // substr(2) drops the opening "| ". A row "| K | T | main |" then splits at the bars into
        // K, T and main, trimmed of spaces.
        std::stringstream row(line.substr(2));
        std::string cell;
        while (std::getline(row, cell, '|')) {
            // For a cell of nothing but spaces the search gives npos, so the whole cell is erased.
            // The next line then erases from position 0 of an empty string, and the cell is
            // dropped.
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            if (!cell.empty())
                cells.push_back(cell);
        }
        ASSERT_EQ(cells.size(), 3u) << line;
        ++rows;
        const QKeySequence key =
            QKeySequence::fromString(QString::fromStdString(cells[0]), QKeySequence::PortableText);
        ASSERT_FALSE(key.isEmpty()) << line;
        // Both title and key must match the same command, so a right title beside a wrong key
        // leaves this null and stops the test at that row.
        const CommandTable::Command* found = nullptr;
        for (const CommandTable::Command& c : CommandTable::commands())
            if (cells[1] == c.title && c.keys.contains(key))
                found = &c;
        ASSERT_NE(found, nullptr) << line;
        std::stringstream windows(cells[2]);
        std::string name;
        while (std::getline(windows, name, ',')) {
            // Only leading spaces need removing: in "main, message" the second name starts with
            // one, and the end of the cell was trimmed above.
            name.erase(0, name.find_first_not_of(' '));
            ASSERT_TRUE(windowNamed.count(name)) << line;
            EXPECT_TRUE(CommandTable::inMenuBar(*found, windowNamed.at(name))) << line;
        }
    }
    // Without this the test would pass on no rows at all, for example after the heading was
    // renamed.
    EXPECT_GT(rows, 20);
}

// A focused text field edits itself; what it cannot do goes on to the
// responder of its pane.
TEST(CommandTableTest, AFocusedTextFieldTakesTheEditingCommandsFirst) {
    QMainWindow window;
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* field = new QLineEdit;
    layout->addWidget(field);
    window.setCentralWidget(central);
    AllResponder pane;
    // The pane would accept both of these too, so it matters that the field comes first.
    pane.enabled = {"undo:", "selectAll:"};
    FocusResponders focus(&window, &pane);
    ResponderChain chain;
    focus.install(chain);
    window.show();
    window.activateWindow();
    field->setFocus();
    QApplication::processEvents();
    // What follows depends on the field really having the focus, so the test stops here if it does
    // not.
    ASSERT_EQ(QApplication::focusWidget(), field);

    // Nothing typed yet: Undo is the pane's.
    EXPECT_EQ(chain.targetForAction(Action::named("undo:")), &pane);
    // QLineEdit's setText clears the undo history, so this text is no edit to undo. The cut
    // further down makes the first one.
    field->setText(QStringLiteral("alt.binaries"));
    EXPECT_NE(chain.targetForAction(Action::named("selectAll:")), &pane);
    ASSERT_TRUE(chain.sendAction(Action::named("selectAll:"), nullptr, nullptr));
    EXPECT_EQ(field->selectedText(), QStringLiteral("alt.binaries"));
    // Copy needs a selection, which selectAll has just made.
    ActionValidation copy;
    EXPECT_TRUE(chain.validate(Action::named("copy:"), copy));
    ASSERT_TRUE(chain.sendAction(Action::named("cut:"), nullptr, nullptr));
    EXPECT_TRUE(field->text().isEmpty());
    // Now the field has an edit to undo.
    ASSERT_TRUE(chain.sendAction(Action::named("undo:"), nullptr, nullptr));
    EXPECT_EQ(field->text(), QStringLiteral("alt.binaries"));
    // Actions it does not edit reach the pane.
    ASSERT_TRUE(chain.sendAction(Action::named("replyToMessage:"), nullptr, nullptr));
    // The action is not in pane.enabled and is performed all the same: sending it does not depend
    // on what validate would answer.
    EXPECT_EQ(pane.performed, std::vector<std::string>{"replyToMessage:"});
}
