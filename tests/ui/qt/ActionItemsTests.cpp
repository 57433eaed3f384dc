// SPDX-License-Identifier: MIT
#include "ActionItems.h"
#include "ResponderChain.h"

#include <QAction>
#include <QMenu>
#include <QApplication>
#include <QTest>
#include <QToolBar>
#include <QWidget>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A responder with a table of what it implements and how it validates.
class TableResponder : public Responder {
public:
    struct Rule {
        bool enabled = true;
        QString title;
        ActionValidation::State state = ActionValidation::State::Off;
    };
    explicit TableResponder(std::string name) : m_name(std::move(name)) {}
    void add(const char* selector, Rule rule) { m_rules[Action::named(selector).id()] = rule; }
    bool implements(Action action) const override { return m_rules.count(action.id()) != 0; }
    bool validate(Action action, ActionValidation& item) override {
        const Rule& r = m_rules.at(action.id());
        if (!r.title.isEmpty())
            item.title = r.title;
        item.state = r.state;
        return r.enabled;
    }
    void perform(Action action, void*) override { performed.push_back(m_name + ":" + action.name()); }
    std::vector<std::string> performed;

private:
    std::string m_name;
    std::map<uint32_t, Rule> m_rules;
};

TEST(ActionItems, ActionsAreInternedBySelector) {
    EXPECT_EQ(Action::named("markRead:"), Action::named("markRead:"));
    EXPECT_NE(Action::named("markRead:"), Action::named("markUnread:"));
    EXPECT_EQ(Action::named("markRead:").name(), "markRead:");
    EXPECT_TRUE(Action().isNull());
    EXPECT_TRUE(Action::fromId(0xffffff).isNull());
}

TEST(ActionItems, MenuItemsTakeTheirStateFromTheFirstImplementingResponder) {
    TableResponder sidebar("sidebar"), pane("pane"), app("app");
    sidebar.setNextResponder(&pane);
    // The sidebar answers first for what it implements...
    sidebar.add("delete:", {false, QStringLiteral("Delete Folder"), ActionValidation::State::Off});
    pane.add("delete:", {true, QStringLiteral("Delete Posts"), ActionValidation::State::Off});
    // ...the pane for the rest, the application last.
    pane.add("toggleRead:", {true, QStringLiteral("Mark as Unread"), ActionValidation::State::On});
    app.add("toggleRead:", {false, QString(), ActionValidation::State::Off});
    app.add("newWindow:", {true, QString(), ActionValidation::State::Mixed});
    ResponderChain chain([&] { return &sidebar; });
    chain.setApplicationResponder(&app);
    ActionItems items(chain);

    QMenu menu;
    QAction* del = items.makeAction(Action::named("delete:"), QStringLiteral("Delete"), &menu);
    QAction* toggle = items.makeAction(Action::named("toggleRead:"), QStringLiteral("Mark as Read"), &menu);
    QAction* window = items.makeAction(Action::named("newWindow:"), QStringLiteral("New Window"), &menu);
    QAction* orphan = items.makeAction(Action::named("nobodyHasThis:"), QStringLiteral("Nothing"), &menu);
    QMenu* sub = menu.addMenu(QStringLiteral("More"));
    QAction* inner = items.makeAction(Action::named("delete:"), QStringLiteral("Delete"), sub);
    menu.addActions({del, toggle, window, orphan});
    sub->addAction(inner);
    items.attachMenu(&menu);

    emit menu.aboutToShow();
    EXPECT_FALSE(del->isEnabled());
    EXPECT_EQ(del->text(), QStringLiteral("Delete Folder"));
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_EQ(toggle->text(), QStringLiteral("Mark as Unread"));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(window->isEnabled());
    EXPECT_TRUE(window->isChecked()); // mixed shows a mark too
    EXPECT_FALSE(orphan->isEnabled());
    emit sub->aboutToShow(); // submenus validate when they open
    EXPECT_FALSE(inner->isEnabled());

    // With another first responder the answers change at the next showing.
    ResponderChain* c = &chain;
    c->setFirstResponderProvider([&] { return &pane; });
    emit menu.aboutToShow();
    EXPECT_TRUE(del->isEnabled());
    EXPECT_EQ(del->text(), QStringLiteral("Delete Posts"));

    // Triggering sends the action to the same responder.
    del->trigger();
    EXPECT_EQ(pane.performed, (std::vector<std::string>{"pane:delete:"}));
    EXPECT_TRUE(sidebar.performed.empty());
    // A disabled action is not sent, even by a shortcut that fires anyway.
    c->setFirstResponderProvider([&] { return &sidebar; });
    del->setEnabled(true);
    del->trigger();
    EXPECT_TRUE(sidebar.performed.empty());
}

TEST(ActionItems, ToolbarsValidateAndSendAlongTheChain) {
    TableResponder pane("pane");
    pane.add("refresh:", {true, QString(), ActionValidation::State::Off});
    ResponderChain chain([&] { return &pane; });
    ActionItems items(chain);
    QToolBar bar;
    QAction* refresh = items.makeAction(Action::named("refresh:"), QStringLiteral("Refresh"), &bar);
    QAction* stop = items.makeAction(Action::named("stopAll:"), QStringLiteral("Stop"), &bar);
    bar.addAction(refresh);
    bar.addAction(stop);
    items.attachToolBar(&bar, 10000);
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_TRUE(chain.sendAction(Action::named("refresh:"), nullptr, nullptr));
    EXPECT_FALSE(chain.sendAction(Action::named("stopAll:"), nullptr, nullptr));
    // An explicit target that lacks the action receives nothing.
    TableResponder other("other");
    EXPECT_FALSE(chain.sendAction(Action::named("refresh:"), &other, nullptr));
    EXPECT_EQ(pane.performed, (std::vector<std::string>{"pane:refresh:"}));
}

// A key equivalent works as soon as its command can be done, though its menu
// has not shown since: its item is validated as the key is pressed.
TEST(ActionItems, AShortcutFiresOnceItsCommandIsEnabledWithoutItsMenuShowing) {
    TableResponder pane("pane");
    pane.add("reply:", {false, QString(), ActionValidation::State::Off});
    ResponderChain chain([&] { return &pane; });
    ActionItems items(chain);
    QWidget window;
    QMenu menu(&window);
    QAction* reply = items.makeAction(Action::named("reply:"), QStringLiteral("Reply"), &menu,
                                      QKeySequence(Qt::CTRL | Qt::Key_R));
    menu.addAction(reply);
    window.addAction(reply);
    items.attachMenu(&menu);
    window.resize(200, 100);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    emit menu.aboutToShow();
    ASSERT_FALSE(reply->isEnabled());
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(pane.performed.empty());

    // A row is selected: the command can be done now.
    pane.add("reply:", {true, QString(), ActionValidation::State::Off});
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(pane.performed, std::vector<std::string>{"pane:reply:"});
    // And it stops once it cannot.
    pane.add("reply:", {false, QString(), ActionValidation::State::Off});
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(pane.performed.size(), 1u);
}

} // namespace
