// SPDX-License-Identifier: MIT
// The controls around the sidebar's list: the Delete key, the add/remove
// control and the gear menu under the list, and the newsgroup pane hearing
// of names dropped on the sidebar.
#include "SidebarTestSupport.h"

#include "Log.h"
#include "NBSourceListNewsgroupRow.h"
#include "ZCActionPopUpButton.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QToolButton>

using namespace sidebartest;
using Selection = NBSourceListServices::Selection;

namespace {

// Takes the place of the newsgroup pane and records what the sidebar tells it. The other overrides
// do nothing and exist so that the class can be instantiated.
class FakeGroupList : public NBGroupListServices {
public:
    void setServer(NBServer*) override {}
    void setDatabase(NBNewsgroupDatabase*) override {}
    void showHierarchy() override {}
    void showDirectory() override {}
    bool directorySelected() const override { return false; }
    void showNewNewsgroups(const NewsgroupList&) override {}
    std::optional<NewsgroupList> selectedNewsgroups() const override { return std::nullopt; }
    void reloadData() override {}
    void setLoading(bool) override {}
    void sourceListDidSubscribeNewsgroups(const NewsgroupList& groups) override {
        // Stores one entry per call, not per group, so the size of the record is the number of
        // notifications.
        subscribed.push_back(groups);
    }

    std::vector<NewsgroupList> subscribed;
};

// Joins the test framework's fixture with the sidebar's own. SetUp adds the server, the tests then
// add their groups, and start() comes after that to make the controller and start it with the
// database and server.
class SidebarControls : public testing::Test, public SidebarFixture {
protected:
    void SetUp() override { server = addServer("news.example.test"); }
    NBSourceListController& start() {
        auto& c = make();
        c.startWithDatabase(database.get(), server);
        settle();
        return c;
    }
    void select(const ZCIndexPath& path) {
        // Row {0, 0} is the directory and {0, 2} the first opened newsgroup, with further ones
        // after it. The tests below depend on these positions.
        controller->listView()->setSelectionIndexPaths(ZCIndexPathSet{path});
        settle(0.2);
    }
    // A key pressed while the list has the focus.
    bool pressKey(Qt::Key key, const QString& text = QString()) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        // sendEvent delivers the key before it returns, unlike a posted event, so the accepted
        // flag can be read straight away as the sign that something took the key.
        QApplication::sendEvent(controller->listView(), &press);
        return press.isAccepted();
    }
    // Lists what a user could read in the menu: separators, hidden items and items without a title
    // are skipped. Disabled items are not filtered out. A null menu gives an empty list, so a
    // failed check follows rather than a crash.
    std::vector<QString> menuTitles(QMenu* menu) {
        std::vector<QString> titles;
        if (menu)
            for (QAction* item : menu->actions())
                if (!item->isSeparator() && item->isVisible() && !item->text().isEmpty())
                    titles.push_back(item->text());
        return titles;
    }
    NBServer* server = nullptr;
};

TEST_F(SidebarControls, TheDeleteKeyAsksToDeleteTheSelectedNewsgroupsOnly) {
    auto a = addGroup(server, "alt.a", 1, 10);
    auto b = addGroup(server, "alt.b", 1, 10);
    auto& c = start();
    c.openNewsgroups({a, b});
    settle();

    // Directory selected: the key is not the sidebar's, and nothing is asked.
    select(ZCIndexPath{0, 0});
    // The result of the key press is left unchecked on purpose. What matters is that no question
    // appears while the directory is selected.
    pressKey(Qt::Key_Delete, QStringLiteral("\x7f"));
    EXPECT_TRUE(alerts.shown().empty());

    struct Case {
        Qt::Key key;
        QString text;
    };
    // Delete arrives with its control character and Backspace with no text at all, so the key code
    // by itself must be enough to recognise the command.
    for (const Case& k : {Case{Qt::Key_Delete, QStringLiteral("\x7f")}, Case{Qt::Key_Backspace, QString()}}) {
        SCOPED_TRACE(k.key);
        select(ZCIndexPath{0, 2});
        // The record of alerts grows through the loop, so the check compares against the count
        // before this key press.
        size_t asked = alerts.shown().size();
        EXPECT_TRUE(pressKey(k.key, k.text));
        ASSERT_EQ(alerts.shown().size(), asked + 1);
        EXPECT_TRUE(alerts.shown().back().sheet);
        // The first 46 characters are the whole question up to and including the space before the
        // group's name, so the name itself is not compared here.
        EXPECT_EQ(alerts.shown().back().request.messageText.left(46),
                  QStringLiteral("Are you sure you want to delete the newsgroup "));
        size_t before = c.favorites().size();
        // This answer declines. The question is asked before anything is changed, so the favorites
        // must still be complete.
        alerts.answerSheet(AlertPresenter::AlternateReturn);
        EXPECT_EQ(c.favorites().size(), before);
    }
    // Confirmed: the group goes, and so does its stored data.
    select(ZCIndexPath{0, 3});
    EXPECT_TRUE(pressKey(Qt::Key_Delete, QStringLiteral("\x7f")));
    EXPECT_EQ(alerts.shown().back().request.messageText,
              QStringLiteral("Are you sure you want to delete the newsgroup alt.b?"));
    alerts.answerSheet(AlertPresenter::DefaultReturn);
    ASSERT_EQ(c.favorites().size(), 1u);
    EXPECT_EQ(c.favorites()[0]->name(), "alt.a");
    // Confirming takes the node out of the sidebar and also asks the application, once, to remove
    // the stored data of that same group.
    ASSERT_EQ(app.removed.size(), 1u);
    EXPECT_EQ(app.removed[0].first, (NBApplicationServices::NewsgroupList{b}));
    // Other keys are not the sidebar's either.
    select(ZCIndexPath{0, 2});
    size_t asked = alerts.shown().size();
    // An ordinary letter may be used by the list itself, so its acceptance is not checked, only
    // that it raises no question.
    pressKey(Qt::Key_X, QStringLiteral("x"));
    EXPECT_EQ(alerts.shown().size(), asked);
}

TEST_F(SidebarControls, TheAddRemoveControlAddsAFolderAndRemovesTheSelection) {
    auto a = addGroup(server, "alt.a", 1, 10);
    auto& c = start();
    c.openNewsgroups({a});
    settle();
    NBSourceListPane& pane = *c.pane();
    ASSERT_EQ(c.view(), &pane);
    EXPECT_EQ(c.listView()->parentWidget(), &pane);

    // The remove segment follows the selection: only newsgroups and folders.
    select(ZCIndexPath{0, 0});
    EXPECT_EQ(c.selection(), Selection::Directory);
    // Segment 1 removes and segment 0 adds. Adding does not depend on the selection, while
    // removing is off for the directory because that row can't be deleted.
    EXPECT_FALSE(pane.segment(1)->isEnabled());
    EXPECT_TRUE(pane.segment(0)->isEnabled());
    select(ZCIndexPath{0, 2});
    EXPECT_EQ(c.selection(), Selection::Newsgroups);
    EXPECT_TRUE(pane.segment(1)->isEnabled());

    // The click only opens the question. The group goes when the sheet is answered, as with the
    // Delete key.
    pane.segment(1)->click();
    ASSERT_EQ(alerts.openSheetCount(), 1u);
    EXPECT_EQ(alerts.shown().back().request.messageText,
              QStringLiteral("Are you sure you want to delete the newsgroup alt.a?"));
    alerts.answerSheet(AlertPresenter::DefaultReturn);
    EXPECT_TRUE(c.favorites().empty());

    pane.segment(0)->click();
    ASSERT_EQ(c.favorites().size(), 1u);
    EXPECT_EQ(c.favorites()[0]->name(), "New Folder");
    // A new folder has a children list from the start, though an empty one. That is what sets it
    // apart from a leaf.
    EXPECT_TRUE(c.favorites()[0]->children().has_value());
    // Its name is edited in place a moment later.
    settle(0.3);
    EXPECT_NE(c.listView()->editor(), nullptr);
    // Ends the editing that began after the delay, so that no open editor is left when the next
    // command is sent.
    c.listView()->cancelEditing();

    // Another segment is refused with a log line.
    std::vector<std::string> lines;
    platform::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    // The command reads the segment number through the sender pointer. The number is therefore
    // passed by address and the action performed directly, without a button click.
    int segment = 2;
    c.perform(Action::named("addDeleteButtonPressed:"), &segment);
    platform::setLogSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("unexpected clicked segment"), std::string::npos);
    // The refused segment neither added nor removed anything: the new folder is still the only
    // favorite.
    EXPECT_EQ(c.favorites().size(), 1u);
}

TEST_F(SidebarControls, TheGearMenuOffersTheEnabledSidebarCommands) {
    auto a = addGroup(server, "alt.a", 1, 10);
    auto& c = start();
    c.openNewsgroups({a});
    settle();
    ZCActionPopUpButton& gear = *c.pane()->actionButton();

    // The menu is prepared anew after each selection, since its commands depend on what is
    // selected at that moment. For the directory, "Delete" and "Get Info" must not be among the
    // visible titles.
    select(ZCIndexPath{0, 0});
    std::vector<QString> directory = menuTitles(gear.prepareMenu());
    EXPECT_NE(std::find(directory.begin(), directory.end(), QStringLiteral("New Folder")), directory.end());
    EXPECT_EQ(std::find(directory.begin(), directory.end(), QStringLiteral("Delete")), directory.end());
    EXPECT_EQ(std::find(directory.begin(), directory.end(), QStringLiteral("Get Info")), directory.end());

    select(ZCIndexPath{0, 2});
    std::vector<QString> group = menuTitles(gear.prepareMenu());
    for (const char* title : {"New Folder", "Get Info", "Update Counts", "Reset Newsgroup...", "Delete"})
        EXPECT_NE(std::find(group.begin(), group.end(), QString::fromLatin1(title)), group.end()) << title;

    // Choosing an item performs its command.
    QMenu* menu = gear.prepareMenu();
    for (QAction* item : menu->actions())
        if (item->text() == QStringLiteral("Delete"))
            item->trigger();
    ASSERT_EQ(alerts.openSheetCount(), 1u);
    EXPECT_EQ(alerts.shown().back().request.messageText,
              QStringLiteral("Are you sure you want to delete the newsgroup alt.a?"));
    alerts.answerSheet(AlertPresenter::AlternateReturn);
}

TEST_F(SidebarControls, NamesDroppedOnTheSidebarReachTheNewsgroupPane) {
    FakeGroupList pane;
    // The application double keeps the address of this local object, and the pointer is set to
    // null further down, before the second drop.
    app.groupList = &pane;
    auto one = addGroup(server, "alt.one", 1, 5);
    auto& c = start();
    QVariantList names{QStringLiteral("alt.one"), QStringLiteral("alt.unknown")};
    // The next calls follow the order of a drop: turn the dragged data into items, insert them
    // into the list, then tell the controller. Binding and notification are checked after that
    // last step, so leaving it out would leave nothing to see.
    auto items = c.layerListViewContentsForDraggedData(
        *c.listView(), names, NBSourceListController::kNewsgroupListDragType, ZCIndexPath{0, 2});
    ASSERT_TRUE(items);
    c.listView()->insertContents(*items, ZCIndexPath{0, 2});
    c.layerListViewDidInsertContents(*c.listView(), *items, ZCIndexPath{0, 2});
    // Only the group the server has is bound, and only it is told.
    ASSERT_EQ(pane.subscribed.size(), 1u);
    EXPECT_EQ(pane.subscribed[0], (NBApplicationServices::NewsgroupList{one}));
    // Without the pane nothing is told and nothing breaks.
    app.groupList = nullptr;
    // This time the dragged data is a single string instead of a list, and it is accepted as well.
    auto more = c.layerListViewContentsForDraggedData(*c.listView(), QStringLiteral("alt.one"),
                                                      NBSourceListController::kNewsgroupListDragType,
                                                      ZCIndexPath{0, 2});
    ASSERT_TRUE(more);
    c.listView()->insertContents(*more, ZCIndexPath{0, 2});
    c.layerListViewDidInsertContents(*c.listView(), *more, ZCIndexPath{0, 2});
    EXPECT_EQ(pane.subscribed.size(), 1u);
    // The first drop added two nodes and the second one more. The repeated name gets a node of its
    // own and is not merged with the earlier one.
    EXPECT_EQ(c.favorites().size(), 3u);
}

TEST_F(SidebarControls, AssistiveProgramsReadTheRowsAndPressTheInfoButton) {
    auto a = addGroup(server, "alt.a", 1, 10);
    auto b = addGroup(server, "alt.b", 1, 10);
    auto& c = start();
    c.openNewsgroups({a, b});
    settle();
    std::vector<NBSourceListNewsgroupNode*> shown;
    // Records the node instead of opening a popover, so the test can see which row's button was
    // pressed.
    c.setInfoPopoverPresenter(
        [&](NBSourceListNewsgroupNode* node, QPointF, double) { shown.push_back(node); }, 300);
    select(ZCIndexPath{0, 3});
    auto* row =
        dynamic_cast<NBSourceListNewsgroupRow*>(c.listView()->rowAtIndexPath(ZCIndexPath{0, 3}).get());
    ASSERT_TRUE(row);
    // The info button is made visible first, because the search further down looks for it among
    // the children of the selected row.
    row->setInfoVisible(true, true);
    settle(0.2);

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(c.listView());
    ASSERT_TRUE(list);
    // The list's first accessible child is the table, and the rows are children of that table, not
    // of the list.
    QAccessibleInterface* table = list->child(0);
    ASSERT_TRUE(table && table->role() == QAccessible::Table);
    std::vector<QString> names;
    QAccessibleInterface* selected = nullptr;
    // One pass gathers the names and finds the selected row by its state flag, the way an
    // assistive program would, without using index paths.
    for (int i = 0; i < table->childCount(); ++i) {
        names.push_back(table->child(i)->text(QAccessible::Name));
        if (table->child(i)->state().selected)
            selected = table->child(i);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), QStringLiteral("NEWSGROUPS")), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), QStringLiteral("alt.a")), names.end());
    ASSERT_TRUE(selected);
    // Compares the first five characters, the length of the group's name, so the row's accessible
    // name may carry further text after it.
    EXPECT_EQ(selected->text(QAccessible::Name).left(5), QStringLiteral("alt.b"));
    QAccessibleInterface* info = nullptr;
    for (int i = 0; i < selected->childCount(); ++i)
        if (selected->child(i)->text(QAccessible::Name) == QStringLiteral("Get Info"))
            info = selected->child(i);
    ASSERT_TRUE(info && info->actionInterface());
    // Presses the button through the accessibility interface with no mouse event. The presenter
    // must receive the node of the selected group, alt.b, exactly once.
    info->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->newsgroup(), b);
}

} // namespace
