// SPDX-License-Identifier: MIT
// The newsgroup info popover: inherited values shown, edits stored on the
// node only where they differ from the folders' (numbers as they stand),
// plural unit titles, rule overrides, Escape and a quick reopen, the
// pointer's place, the checkbox label; writes group-info.png.
#include "SidebarTestSupport.h"

#include "NBBubbleView.h"
#include "NBCheckboxLabel.h"
#include "NBNewsgroupInfoContentView.h"
#include "NBNewsgroupInfoRulesList.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBNewsgroupInfoWindow.h"
#include "NBRuleSet.h"
#include "ZCHUDCheckbox.h"
#include "ZCHUDPopUpButton.h"
#include "ZCHUDTextField.h"
#include "ZCShadowedTextField.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

using namespace sidebartest;

namespace {

// Builds one sidebar with a folder "Programming" holding a single newsgroup, and an info window
// over its controller. The tests point the window at a node with setNewsgroupNode, change the
// editor's controls as a user would, and then commit with applyChanges or by closing the window.
// They read the result back from the node, the group or the queued loads. Time moves only as a
// test runs the loop, so a fade can be stopped halfway.
class NewsgroupInfo : public testing::Test, public SidebarFixture {
protected:
    void SetUp() override {
        server = addServer("news.example.test");
        server->setLabel("Example News");
        group = addGroup(server, "comp.lang.python", 1, 900);
        // Two global rules, one on and one off, so that both directions of an override can be
        // tried. The rows of the popover's rule list follow this order: row 0 is r1 and row 1 is
        // r2.
        engine.defaults().setObject(
            platform::Value(platform::ValueArray{
                platform::Value(platform::ValueDictionary{{"uuid", platform::Value("r1")},
                                                          {"Name", platform::Value("Hide spam")},
                                                          {"Active", platform::Value(true)}}),
                platform::Value(platform::ValueDictionary{{"uuid", platform::Value("r2")},
                                                          {"Name", platform::Value("Highlight friends")},
                                                          {"Active", platform::Value(false)}})}),
            "NBRuleList");
        auto& c = make();
        c.startWithDatabase(database.get(), server);
        folder = NBSourceListNewsgroupNode::folderNodeWithTitle("Programming");
        leaf = NBSourceListNewsgroupNode::nodeForNewsgroup(group);
        // The parent link is what makes inheritance work: a value missing on the leaf is looked up
        // on this folder.
        folder->addChildren({leaf});
        c.newsgroupsNode()->addChild(folder);
        window = std::make_unique<NBNewsgroupInfoWindow>(c, app, engine.defaults(), loop);
    }
    // Runs before the fixture is destroyed, so the window goes while the controller, the defaults
    // and the loop it was built with still exist.
    void TearDown() override { window.reset(); }
    NBNewsgroupInfoContentView& editor() { return window->infoView(); }

    NBServer* server = nullptr;
    std::shared_ptr<NBNewsgroup> group;
    NBSourceListNewsgroupNodePtr folder, leaf;
    std::unique_ptr<NBNewsgroupInfoWindow> window;
};

// Neither the leaf nor its folder has a value of its own here, so the controls show the built-in
// fallbacks. The unit reads "months" and not "month" because the count beside it is 12.
TEST_F(NewsgroupInfo, DefaultsWhenNothingIsSet) {
    window->setNewsgroupNode(leaf.get());
    EXPECT_EQ(editor().refreshIntervalField().text(), QStringLiteral("10"));
    EXPECT_EQ(editor().expireIntervalField().text(), QStringLiteral("12"));
    EXPECT_EQ(editor().expireUnitPopupButton().currentIndex(), 2);
    EXPECT_EQ(editor().expireUnitPopupButton().itemText(2), QStringLiteral("months"));
    EXPECT_FALSE(editor().loadOnStartupButton().isChecked());
    EXPECT_FALSE(editor().refreshOnIntervalButton().isChecked());
    EXPECT_FALSE(editor().downloadArticlesButton().isChecked());
    EXPECT_FALSE(editor().expireHeadersButton().isChecked());
    EXPECT_EQ(editor().serverButton().currentText(), QStringLiteral("Active Server (Example News)"));
    EXPECT_EQ(editor().nameField().text(), QStringLiteral("comp.lang.python"));
    EXPECT_EQ(editor().lastLoadedField().text(), QStringLiteral("Last opened: never"));
}

// A folder whose groups were never opened, or that holds none, was never
// opened either; once one of its groups is opened it shows that date.
TEST_F(NewsgroupInfo, FolderNeverOpenedSaysNever) {
    auto empty = NBSourceListNewsgroupNode::folderNodeWithTitle("Empty");
    controller->newsgroupsNode()->addChild(empty);
    for (NBSourceListNewsgroupNode* node : {folder.get(), empty.get()}) {
        window->setNewsgroupNode(node);
        EXPECT_EQ(editor().lastLoadedField().text(), QStringLiteral("Last opened: never")) << node->name();
    }
    group->setLastOpened(1.0e9);
    // The node is set again to make the popover read the new date. Only the start of the text is
    // compared, which leaves the rest of the date's format open.
    window->setNewsgroupNode(folder.get());
    EXPECT_TRUE(editor().lastLoadedField().text().startsWith(QStringLiteral("Last opened: 9/")))
        << editor().lastLoadedField().text().toStdString();
}

// First applies without touching a control, then with edits. Showing an inherited value must not
// turn it into the leaf's own, or later changes to the folder would no longer reach the group.
TEST_F(NewsgroupInfo, InheritedRefreshAppliesOwnNumbersOnly) {
    folder->setOwnValueForKey(NBSourceListNewsgroupNode::kRefreshOnIntervalKey, platform::Value(true));
    folder->setRefreshInterval(30);
    window->setNewsgroupNode(leaf.get());
    EXPECT_TRUE(editor().refreshOnIntervalButton().isChecked());
    EXPECT_EQ(editor().refreshIntervalField().text(), QStringLiteral("30"));
    window->applyChanges();
    // The two getters differ: refreshOnInterval gives only the leaf's own value, empty here, while
    // refreshInterval resolves through the folder and so still returns 30.
    EXPECT_FALSE(leaf->refreshOnInterval().has_value());
    EXPECT_EQ(leaf->refreshInterval(), 30);

    // Edits differing from the folder are stored, and saved with the sidebar.
    editor().expireHeadersButton().setChecked(true);
    editor().expireIntervalField().setText(QStringLiteral("3"));
    editor().expireUnitPopupButton().setCurrentIndex(1);
    editor().loadOnStartupButton().setChecked(true);
    // The folder says true, so switching this off must be stored as an explicit false. An empty
    // value would mean "inherit" and bring the refresh back.
    editor().refreshOnIntervalButton().setChecked(false);
    editor().serverButton().setCurrentIndex(editor().serverButton().findData(server->rowid()));
    window->applyChanges();
    EXPECT_EQ(leaf->autoexpireItems(), std::optional<bool>(true));
    EXPECT_EQ(leaf->autoexpireCount(), 3);
    EXPECT_EQ(leaf->autoexpireUnit(), 1);
    EXPECT_EQ(leaf->loadOnStartup(), std::optional<bool>(true));
    EXPECT_EQ(leaf->refreshOnInterval(), std::optional<bool>(false));
    EXPECT_EQ(leaf->preferredServerRowid(), server->rowid());
    // Unit 1 is weeks, so a count of 3 gives 3 * 7 = 21 days.
    EXPECT_EQ(leaf->expiryDays(), std::optional<int64_t>(21));
    EXPECT_FALSE(engine.defaults().objectForKey(NBSourceListController::kFavoritesKey).isNull());
}

// The titles follow the text of the count field at once, without applyChanges. The second half
// covers rule overrides, which are kept as a map holding just the rules that differ from what the
// node inherits.
TEST_F(NewsgroupInfo, PluralTitlesAndRuleOverrides) {
    window->setNewsgroupNode(leaf.get());
    editor().expireIntervalField().setText(QStringLiteral("1"));
    EXPECT_EQ(editor().expireUnitPopupButton().itemText(0), QStringLiteral("day"));
    EXPECT_EQ(editor().expireUnitPopupButton().itemText(1), QStringLiteral("week"));
    // 11 begins and ends with the digit 1 but is plural, so the whole number has to be compared
    // and not one of its digits.
    editor().expireIntervalField().setText(QStringLiteral("11"));
    EXPECT_EQ(editor().expireUnitPopupButton().itemText(1), QStringLiteral("weeks"));
    editor().refreshIntervalField().setText(QStringLiteral("1"));
    EXPECT_EQ(editor().refreshIntervalMinutesLabel().text(), QStringLiteral("minute"));

    // Rule 1 is on by its global switch; a folder turns rule 2 on.
    folder->setActiveRules(std::map<std::string, bool>{{"r2", true}});
    window->setNewsgroupNode(leaf.get());
    EXPECT_EQ(editor().activeFlagForRow(0), std::optional<bool>(true));
    EXPECT_EQ(editor().activeFlagForRow(1), std::optional<bool>(true));
    editor().rulesList().item(0, 0)->setCheckState(Qt::Unchecked);
    // Row 1 is on as well, but through the folder, so r2 is absent from the node's own map.
    EXPECT_EQ(editor().nodeActiveRules(), (std::map<std::string, bool>{{"r1", false}}));
    editor().rulesList().item(0, 0)->setCheckState(Qt::Checked);
    // Checking r1 again brings it back to its inherited state, so the override is removed and not
    // kept as true.
    EXPECT_TRUE(editor().nodeActiveRules().empty());
    EXPECT_EQ(editor().activeFlagForRow(0), std::optional<bool>(true));
    editor().rulesList().item(1, 0)->setCheckState(Qt::Unchecked);
    window->applyChanges();
    // The stored false equals r2's global switch, yet it is needed: the comparison is with the
    // folder, which turns r2 on, and without the entry the leaf would inherit that.
    EXPECT_EQ(leaf->activeRules(), (std::optional<std::map<std::string, bool>>{{{"r2", false}}}));
}

// Rules switched on or off in the popover, for a folder or a group, reach
// the rule sets that the groups' next header loads apply.
TEST_F(NewsgroupInfo, RulesSwitchedInThePopoverApplyToTheGroupsNextHeaders) {
    // Gives the group its first rule set from the global list, as a starting point for the changes
    // that follow.
    leaf->updateNewsgroupRules(*engine.defaults().arrayForKey("NBRuleList"));
    ASSERT_TRUE(group->ruleSet());
    EXPECT_EQ(group->ruleSet()->rules().size(), 1u); // "Hide spam" by its global switch
    window->setNewsgroupNode(folder.get());
    editor().rulesList().item(1, 0)->setCheckState(Qt::Checked);
    // The edit is made on the folder, but applying it must also rebuild the rule set of the group
    // below: r1 by its global switch plus r2 by the folder makes two.
    window->applyChanges();
    ASSERT_TRUE(group->ruleSet());
    EXPECT_EQ(group->ruleSet()->rules().size(), 2u);
    window->setNewsgroupNode(leaf.get());
    editor().rulesList().item(0, 0)->setCheckState(Qt::Unchecked);
    editor().rulesList().item(1, 0)->setCheckState(Qt::Unchecked);
    window->applyChanges();
    // With both rules off the group has no rule set at all, not an empty one.
    EXPECT_FALSE(group->ruleSet());
}

// Escape commits the edit straight away and only then lets the window fade, so the leaf is checked
// before the loop runs. The window stays visible until the fade has finished.
TEST_F(NewsgroupInfo, EscapeFadesAndQuickReopenCancelsTheClose) {
    QWidget parent;
    parent.resize(600, 400);
    window->setNewsgroupNode(leaf.get());
    // Low enough that the popover, rising from its arrow, stays on the screen.
    const QPointF where(220, window->height());
    window->runInWindow(&parent, where, 24);
    EXPECT_TRUE(window->isVisible());
    // The tip: 40 points above the bottom edge, 8 from the left.
    EXPECT_EQ(window->arrowTip(), QPointF(8, window->height() - 40));
    editor().loadOnStartupButton().setChecked(true);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &escape);
    EXPECT_EQ(leaf->loadOnStartup(), std::optional<bool>(true));
    EXPECT_TRUE(window->isClosePending());
    // Stops partway through the fade. The later run of 0.2 seconds is long enough for a whole
    // fade, as the last step shows, so a window still visible after it proves that the old close
    // was cancelled and not just delayed.
    loop.runUntilTime(clock.now() + 0.05);
    window->runInWindow(&parent, where, 24);
    EXPECT_FALSE(window->isClosePending());
    loop.runUntilTime(clock.now() + 0.2);
    EXPECT_TRUE(window->isVisible());
    window->fadeClose();
    loop.runUntilTime(clock.now() + 0.2);
    EXPECT_FALSE(window->isVisible());
}

// A row near the top of a maximized window: the popover would rise off the
// screen from its arrow; it stays on, the arrow still at the row, and the
// window is shaped like its bubble (no dark square around it).
TEST_F(NewsgroupInfo, ThePopoverStaysOnTheScreenInTheShapeOfItsBubble) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget parent;
    parent.setGeometry(available);
    window->setNewsgroupNode(leaf.get());
    const QPointF row(220, 30);
    window->runInWindow(&parent, row, 24);
    QCoreApplication::processEvents();
    EXPECT_TRUE(available.contains(window->frameGeometry())) << window->frameGeometry().y();
    // Compared in screen coordinates, because the arrow's place within the window changes when the
    // window is moved to fit. The tip lies 10 points to the left of the given point, at the same
    // height.
    EXPECT_EQ(window->mapToGlobal(window->arrowTip().toPoint()),
              parent.mapToGlobal(row.toPoint()) - QPoint(10, 0));
    const QRegion shape = window->mask();
    // A window without a mask returns an empty region, which contains no point, so the negative
    // checks below would pass for nothing without this.
    ASSERT_FALSE(shape.isEmpty());
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    EXPECT_FALSE(shape.contains(QPoint(window->width() - 1, window->height() / 2)));
    // A point in the strip to the left of the bubble, where only the arrow reaches. It lies away
    // from the arrow and so must be cut out, while the point just inside the tip must be kept.
    EXPECT_FALSE(shape.contains(QPoint(2, 10)));
    EXPECT_TRUE(shape.contains(QPoint(window->width() / 2, window->height() / 2)));
    EXPECT_TRUE(shape.contains(window->arrowTip().toPoint() + QPoint(2, 0)));
}

// An expiry set on a folder in the popover reaches its group and the
// header load that opening the group starts.
TEST_F(NewsgroupInfo, AFolderEditIsInheritedByItsGroupAndUsedWhenItsHeadersLoad) {
    NBSourceListController& c = *controller;
    window->setNewsgroupNode(folder.get());
    editor().expireHeadersButton().setChecked(true);
    editor().expireIntervalField().setText(QStringLiteral("3"));
    editor().expireUnitPopupButton().setCurrentIndex(1);
    window->applyChanges();
    EXPECT_EQ(folder->autoexpireItems(), std::optional<bool>(true));
    // The leaf keeps no copy of the folder's setting; its 21 days, 3 weeks of 7, are worked out
    // through the folder each time.
    EXPECT_FALSE(leaf->autoexpireItems().has_value());
    EXPECT_EQ(leaf->expiryDays(), std::optional<int64_t>(21));
    settle();
    const auto folderPath = c.indexPathOfNode(folder.get());
    ASSERT_TRUE(folderPath);
    // The folder is opened and the list settled before the leaf's index path is asked for, so that
    // the group has a row to select.
    c.listView()->expandSublistAtIndexPath(*folderPath, false);
    settle();
    const auto leafPath = c.indexPathOfNode(leaf.get());
    ASSERT_TRUE(leafPath);
    c.listView()->setSelectionIndexPaths(ZCIndexPathSet{*leafPath});
    // Selecting the row opens the group, which sets its cutoff to now less 21 * 86400 = 1814400
    // seconds. The tolerance of one second allows for clock movement between the two readings.
    EXPECT_NEAR(group->expirationTime(), clock.now() - 21 * 86400.0, 1.0);
    const auto loads = queued<NBNewsgroupHeaderLoadOperation>(server);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads.front()->newsgroup(), group);
}

// Works on the nodes that openNewsgroups puts under the favorites, not on the fixture's leaf,
// because the selection has to move between two rows of the list.
TEST_F(NewsgroupInfo, ASidebarSelectionChangeFadesThePopoverOutAndAppliesItsEdits) {
    NBSourceListController& c = *controller;
    auto other = addGroup(server, "comp.lang.c", 1, 300);
    c.openNewsgroups({group, other});
    settle();
    // Connects the window to the controller, so that showGroupInfoWindow and selection changes
    // reach this window.
    window->attachTo(c);
    NBSourceListNewsgroupNode* pythonNode = c.nodeForNewsgroup(group, c.favorites());
    NBSourceListNewsgroupNode* cNode = c.nodeForNewsgroup(other, c.favorites());
    ASSERT_TRUE(pythonNode && cNode);
    c.listView()->setSelectionIndexPaths(ZCIndexPathSet{*c.indexPathOfNode(pythonNode)});
    settle();
    c.showGroupInfoWindow(pythonNode);
    ASSERT_TRUE(window->isVisible());
    ASSERT_EQ(c.groupInfoNode(), pythonNode);
    editor().downloadArticlesButton().setChecked(true);
    // Selecting another newsgroup fades the popover out with the edit stored.
    c.listView()->setSelectionIndexPaths(ZCIndexPathSet{*c.indexPathOfNode(cNode)});
    EXPECT_TRUE(window->isClosePending());
    EXPECT_EQ(pythonNode->downloadForOfflineReading(), std::optional<bool>(true));
    // The edit must go to the node the popover was showing, not to the one just selected.
    EXPECT_EQ(cNode->downloadForOfflineReading(), std::nullopt);
    settle(0.2);
    EXPECT_FALSE(window->isVisible());
    // The controller forgets the node once the fade is over, so nothing is left marked as shown in
    // the popover.
    EXPECT_EQ(c.groupInfoNode(), nullptr);
}

// A press on the label acts on the box it was given. From the mixed state the first press gives on
// and the second gives off, although the box has three states.
TEST_F(NewsgroupInfo, CheckboxLabelTogglesMixedToOn) {
    ZCHUDCheckbox box;
    box.setTristate(true);
    box.setCheckState(Qt::PartiallyChecked);
    NBCheckboxLabel label(QStringLiteral("Load on startup"));
    label.setCheckbox(&box);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&label, &press);
    EXPECT_EQ(box.checkState(), Qt::Checked);
    QCoreApplication::sendEvent(&label, &press);
    EXPECT_EQ(box.checkState(), Qt::Unchecked);
}

TEST_F(NewsgroupInfo, BubblePathAndPicture) {
    const QPainterPath path = NBBubbleView::pathForContentRect(QRectF(18, 2, 300, 200), 24);
    // The content starts at x = 18, so x = 12 is covered only where the arrow sticks out. Its
    // height is measured up from the bottom: 2 + 200 - 24 = 178. At y = 100 the same x lies
    // outside the path.
    EXPECT_TRUE(path.contains(QPointF(12, 202 - 24)));
    EXPECT_FALSE(path.contains(QPointF(12, 100)));

    // Gives the picture something to show: an inherited expiry of 2 weeks and a last opened date.
    folder->setOwnValueForKey(NBSourceListNewsgroupNode::kAutoexpireItemsKey, platform::Value(true));
    folder->setAutoexpireCount(2);
    folder->setAutoexpireUnit(1);
    group->setLastOpened(1.7e9);
    window->setNewsgroupNode(leaf.get());
    QWidget parent;
    parent.resize(400, 300);
    window->runInWindow(&parent, QPointF(100, 150), 60);
    QCoreApplication::processEvents();
    QImage bubble = window->grab().toImage();
    // Leaves a margin of 20 pixels on each side in light grey, so the bubble's outline and arrow
    // stand out in the saved picture.
    QImage picture(bubble.size() + QSize(40, 40), QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(236, 236, 236));
    {
        // The inner block ends the painter before the image is saved and its pixels are read.
        QPainter p(&picture);
        p.drawImage(QPoint(20, 20), bubble);
    }
    ASSERT_TRUE(picture.save(QStringLiteral(NB_SIDEBAR_TEST_OUTPUT_DIR "/group-info.png"), "PNG"));
    QColor inside = picture.pixelColor(20 + window->width() / 2, 20 + window->height() / 2);
    // The backdrop has a red value of 236, so a value under 90 at the centre shows that the dark
    // bubble was really painted there.
    EXPECT_LT(inside.red(), 90);
}

} // namespace
