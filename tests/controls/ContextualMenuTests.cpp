// SPDX-License-Identifier: MIT
#include "ActionItems.h"
#include "ContextualMenuValidation.h"
#include "ResponderChain.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Enables exactly the selectors it was given; records what it performed.
class SwitchResponder : public Responder {
public:
    // Keyed by selector. MenuFixture::add() fills it, and a test may hold items from several menus
    // in this one map.
    std::map<std::string, bool> enabled;
    std::vector<std::string> performed;
    bool implements(Action action) const override { return enabled.count(action.name()) != 0; }
    bool validate(Action action, ActionValidation&) override { return enabled.at(action.name()); }
    void perform(Action action, void*) override { performed.push_back(action.name()); }
};

struct MenuFixture : testing::Test {
    SwitchResponder responder;
    // Members are built from the top down: items takes chain, whose lambda reaches responder. The
    // menu is declared last and so is destroyed first, while the objects its actions use still
    // exist.
    ResponderChain chain{[this] { return &responder; }};
    ActionItems items{chain};
    QMenu menu;

    // The selector doubles as the item's text, which lets tests compare titles directly. Adding
    // one selector twice would share a single state, the last one given.
    QAction* add(QMenu& into, const char* selector, bool on) {
        responder.enabled[selector] = on;
        QAction* a = items.makeAction(Action::named(selector), QString::fromLatin1(selector), &into);
        into.addAction(a);
        return a;
    }
    static QStringList titles(const QMenu& m) {
        QStringList out;
        for (QAction* a : m.actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }
};

// The separator does not count as something to show: without an enabled item the result is null,
// not an empty menu.
TEST_F(MenuFixture, AllDisabledGivesNoMenu) {
    add(menu, "a:", false);
    menu.addSeparator();
    add(menu, "b:", false);
    EXPECT_EQ(controls::validatedContextualMenu(menu, items), nullptr);
}

// The order is separator, a:, separator, off:, separator, b:, separator. The outer two go, and
// dropping off: brings two together that become one. The source still has its 4 separators and 3
// items, 7 in all.
TEST_F(MenuFixture, SeparatorsAreTidied) {
    menu.addSeparator();
    add(menu, "a:", true);
    menu.addSeparator();
    add(menu, "off:", false);
    menu.addSeparator();
    add(menu, "b:", true);
    menu.addSeparator();
    auto shown = controls::validatedContextualMenu(menu, items);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(titles(*shown), (QStringList{"a:", "-", "b:"}));
    EXPECT_EQ(shown->title(), QString());
    // The receiver keeps its items; only their enabled states were refreshed.
    EXPECT_EQ(menu.actions().size(), 7);
}

// Dead goes because its one item is disabled, and Live keeps y: alone. Filled is empty now but
// stays because it is marked as filled when opened.
TEST_F(MenuFixture, SubmenusAreFilteredAndDelegateMenusKept) {
    add(menu, "a:", true);
    QMenu* dead = menu.addMenu(QStringLiteral("Dead"));
    add(*dead, "x:", false);
    QMenu* live = menu.addMenu(QStringLiteral("Live"));
    add(*live, "y:", true);
    add(*live, "z:", false);
    QMenu* filled = menu.addMenu(QStringLiteral("Filled"));
    controls::setFilledWhenOpened(*filled, true);
    auto shown = controls::validatedContextualMenu(menu, items);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(titles(*shown), (QStringList{"a:", "Live", "Filled"}));
    QMenu* liveCopy = shown->actions()[1]->menu();
    ASSERT_NE(liveCopy, nullptr);
    EXPECT_EQ(titles(*liveCopy), (QStringList{"y:"}));
    // The marked submenu is the same object as in the source and not a copy, so whatever fills it
    // on opening still finds it.
    EXPECT_EQ(shown->actions()[2]->menu(), filled);
}

TEST_F(MenuFixture, CopiesSendTheActionToTheValidatingResponder) {
    add(menu, "open:", true);
    auto shown = controls::validatedContextualMenu(menu, items);
    ASSERT_NE(shown, nullptr);
    // Triggers the copy, not the item added above, and the responder must still receive the action
    // exactly once.
    shown->actions()[0]->trigger();
    EXPECT_EQ(responder.performed, (std::vector<std::string>{"open:"}));
}

} // namespace
