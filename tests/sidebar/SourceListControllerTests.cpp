// SPDX-License-Identifier: MIT
// The source list controller without a news server: the tree and its rows,
// selection values, favourites kept in the settings (and a damaged archive
// kept aside), subscribing, binding, counts, refresh timers on the manual
// clock, editing, and the validation of every command for each kind of
// selection.
#include "SidebarTestSupport.h"

#include "Log.h"
#include "NBNewsgroupCountUpdateOperation.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBSourceListGroupRow.h"
#include "NBNewsgroupNameTextLayer.h"
#include "NBSourceListHeaderRow.h"
#include "UserDefaults.h"
#include "ZCNumberPillLayer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

#include <filesystem>
#include <fstream>

using namespace sidebartest;
using Selection = NBSourceListServices::Selection;

namespace {

class SourceList : public testing::Test, public SidebarFixture {
protected:
    // Runs before each test body, because both addGroup() and start() need the server to exist
    // already.
    void SetUp() override { server = addServer("news.example.test"); }
    // Makes a controller, starts it on the fixture's database and server, and settles before
    // handing it back. Whatever startup should read, such as settings or firstLaunch, has to be in
    // place before this call. A second call after resetting the controller acts as the next
    // launch, since the database and settings outlive the controller.
    NBSourceListController& start() {
        auto& c = make();
        c.startWithDatabase(database.get(), server);
        settle();
        return c;
    }
    // Returns the selection the list holds after the controller has reacted, which may differ from
    // the one asked for: {0, 1}, {0, 2}, {0, 3} comes back as {0, 1} alone. Paths name visible
    // rows, so a leaf inside a folder needs its folder expanded first.
    ZCIndexPathSet select(std::initializer_list<ZCIndexPath> paths) {
        controller->listView()->setSelectionIndexPaths(ZCIndexPathSet(paths));
        settle(0.2);
        return controller->listView()->selectionIndexPaths();
    }
    // The same pointer is used to add groups, to start the controller and to look up queued
    // operations; it is null only until SetUp() has run.
    NBServer* server = nullptr;
};

// Without drafts the visible indexes are 0 for NEWSGROUPS, 1 for SEARCH and 2 for TRANSFERS. The
// hidden section still has a node, which is why draftsNode() can be asked for its row once a draft
// exists.
TEST_F(SourceList, StartsWithFourSectionsOfWhichDraftsIsHidden) {
    auto& c = start();
    // An assertion that stops the test, because the next lines index into the vector.
    ASSERT_EQ(c.visibleItems().size(), 3u);
    EXPECT_EQ(c.visibleItems()[0], c.newsgroupsNode());
    EXPECT_EQ(c.visibleItems()[1], c.searchNode());
    EXPECT_EQ(c.visibleItems()[2], c.transfersNode());
    EXPECT_TRUE(c.listView()->rowAtIndexPathIsExpanded(ZCIndexPath{0}));
    EXPECT_EQ(c.nodeAtIndexPath(ZCIndexPath{0, 0}), c.directoryNode());
    EXPECT_EQ(c.nodeAtIndexPath(ZCIndexPath{0, 1}), c.allGroupsNode());
    EXPECT_GT(c.minimumWidth(), 56);
    EXPECT_TRUE(dynamic_cast<NBSourceListHeaderRow*>(c.newsgroupsNode()->row()));
    // The NEWSGROUPS header refuses to collapse.
    EXPECT_FALSE(c.layerListViewWillCollapseRowAtIndexPath(*c.listView(), ZCIndexPath{0}));
    // A null message still counts as one draft. The section becomes visible at once, while the
    // badge on its header is read only after settling.
    app.addDraftMessage(nullptr);
    EXPECT_EQ(c.visibleItems().size(), 4u);
    auto* drafts = dynamic_cast<NBSourceListHeaderRow*>(c.draftsNode()->row());
    settle();
    // Fetched again after settling, so the badge is read from the row the node has now and not
    // from one that may have been replaced.
    drafts = dynamic_cast<NBSourceListHeaderRow*>(c.draftsNode()->row());
    ASSERT_TRUE(drafts);
    auto* pill = dynamic_cast<ZCNumberPillLayer*>(drafts->badgeLayer().get());
    ASSERT_TRUE(pill);
    EXPECT_EQ(pill->longCount(), 1);
}

// Four top-level entries go in and two come out. Others arrives as a folder named Favorites with
// its one group, and comp.lang.c arrives as a lone leaf; Discussions, which holds only
// alt.builtin, and the folder without groups do not arrive.
TEST_F(SourceList, AFirstLaunchImportsTheVersionOneFavouritesFromTheOldSettingsFile) {
    // The file the launch also reads the version-1 settings from.
    const std::string path = folder.file("old-settings.plist");
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Favorites</key><dict><key>Groups</key><array>
  <dict><key>Name</key><string>Discussions</string><key>Groups</key><array>
    <dict><key>Name</key><string>alt.builtin</string><key>RealName</key><string>alt.builtin</string></dict>
  </array></dict>
  <dict><key>Name</key><string>Others</string><key>Groups</key><array>
    <dict><key>Name</key><string>Test group</string><key>RealName</key><string>alt.test</string></dict>
  </array></dict>
  <dict><key>Name</key><string>comp.lang.c</string><key>RealName</key><string>comp.lang.c</string></dict>
  <dict><key>Name</key><string>Empty</string><key>Groups</key><array/></dict>
</array></dict></dict></plist>
)";
    // The path and the first-launch flag are both set before start(), because the import takes
    // place while the controller starts.
    engine.defaults().setString(path, "NBVersion1PreferencesPath");
    app.firstLaunch = true;
    auto& c = start();
    const NBSourceListNodes favorites = c.favorites();
    ASSERT_EQ(favorites.size(), 2u);
    EXPECT_EQ(favorites[0]->name(), "Favorites");
    ASSERT_TRUE(favorites[0]->children());
    ASSERT_EQ(favorites[0]->children()->size(), 1u);
    // name() gives the entry's Name, not its RealName alt.test, so a label chosen by the user
    // survives the import.
    EXPECT_EQ((*favorites[0]->children())[0]->name(), "Test group");
    auto* lone = dynamic_cast<NBSourceListNewsgroupNode*>(favorites[1].get());
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(lone->newsgroupName(), std::optional<std::string>("comp.lang.c"));
    // Kept in the settings for the next launch.
    EXPECT_TRUE(engine.defaults().hasPersistentValueForKey("NBSourceListFavorites"));
}

// Walks through the sections in turn. It checks both the value of selection() and the index paths,
// since the controller rewrites some selections after they are made.
TEST_F(SourceList, SelectionValuesFollowTheSections) {
    auto a = addGroup(server, "alt.a", 1, 10);
    auto b = addGroup(server, "alt.b", 1, 10);
    auto& c = start();
    c.openNewsgroups({a, b});
    settle();
    std::vector<Selection> seen;
    // Registered after the opening of the two groups has settled, so seen collects just the
    // changes made from here on.
    auto token =
        c.addObserver(NBSourceListServices::kSelectionKey, "t", platform::KeyValueObservingOptions::New,
                      [&](const auto&, const auto&) { seen.push_back(c.selection()); });
    // All Groups with two newsgroups selects All Groups alone.
    EXPECT_EQ(select({{0, 1}, {0, 2}, {0, 3}}), (ZCIndexPathSet{ZCIndexPath{0, 1}}));
    EXPECT_EQ(c.selection(), Selection::AllGroups);
    select({{0, 0}});
    EXPECT_EQ(c.selection(), Selection::Directory);
    // With DRAFTS hidden SEARCH sits at 1 and still gives 6.
    select({{1}});
    EXPECT_EQ(c.selection(), Selection::Search);
    // The transfers summary row selects the TRANSFERS header.
    transfers.set([&] { transfers.running = true; });
    // The summary row {2, 0} has to exist before it can be selected, so the change in the
    // transfers must be worked off first.
    settle();
    EXPECT_EQ(select({{2, 0}}), (ZCIndexPathSet{ZCIndexPath{2}}));
    EXPECT_EQ(c.selection(), Selection::Transfers);
    select({{0, 2}, {0, 3}});
    EXPECT_EQ(c.selection(), Selection::Newsgroups);
    EXPECT_EQ(c.selectedNewsgroups().size(), 2u);
    EXPECT_EQ(seen.back(), Selection::Newsgroups);
    // Five different values were passed through: All Groups, Directory, Search, Transfers and
    // Newsgroups. The check is a lower bound, so an extra notification on the way does not fail
    // the test.
    EXPECT_GE(seen.size(), 5u);
    // Clicking the NEWSGROUPS header brings the newsgroups back.
    EXPECT_EQ(select({{0}}), (ZCIndexPathSet{ZCIndexPath{0, 2}, ZCIndexPath{0, 3}}));
    // The header is lit although the selection holds its children {0, 2} and {0, 3} and not {0}
    // itself: the highlight marks the section being shown.
    EXPECT_TRUE(dynamic_cast<NBSourceListHeaderRow*>(c.newsgroupsNode()->row())->isHighlighted());
}

TEST_F(SourceList, TheMainWindowSelectsAllGroupsAndDraftsRows) {
    auto a = addGroup(server, "alt.a", 1, 10);
    auto& c = start();
    c.openNewsgroups({a});
    settle();
    // Without drafts there is no DRAFTS row: nothing stays selected.
    c.selectDrafts();
    // The newsgroup selected on opening must be let go too. Leaving it selected would look as if
    // the request for drafts had been ignored.
    EXPECT_TRUE(c.listView()->selectionIndexPaths().empty());
    c.selectAllGroups();
    EXPECT_EQ(c.listView()->selectionIndexPaths(), (ZCIndexPathSet{ZCIndexPath{0, 1}}));
    EXPECT_EQ(c.selection(), Selection::AllGroups);
    app.addDraftMessage(nullptr);
    settle();
    c.selectDrafts();
    // With a draft present DRAFTS takes index 1, the place SEARCH had before.
    EXPECT_EQ(c.listView()->selectionIndexPaths(), (ZCIndexPathSet{ZCIndexPath{1}}));
    EXPECT_EQ(c.selection(), Selection::Drafts);
    EXPECT_TRUE(dynamic_cast<NBSourceListHeaderRow*>(c.draftsNode()->row())->isHighlighted());
    // The highlight has to leave the old header as well as reach the new one; otherwise two
    // sections would appear current.
    EXPECT_FALSE(dynamic_cast<NBSourceListHeaderRow*>(c.newsgroupsNode()->row())->isHighlighted());
}

// The controller has to remember the newsgroup selection while DRAFTS is shown. The path {0, 2}
// stays valid throughout, because DRAFTS comes and goes at index 1, after NEWSGROUPS.
TEST_F(SourceList, TheLastDraftGoingWhileDraftsIsSelectedBringsTheNewsgroupsBack) {
    auto a = addGroup(server, "alt.a", 1, 10);
    auto& c = start();
    c.openNewsgroups({a});
    settle();
    // An explicit selection of one group, so that there is a definite state to return to later.
    select({{0, 2}});
    ASSERT_EQ(c.selectedNewsgroups().size(), 1u);
    app.addDraftMessage(nullptr);
    settle();
    c.selectDrafts();
    settle();
    ASSERT_EQ(c.selection(), Selection::Drafts);
    // The draft is sent: DRAFTS goes, and the newsgroup shown before it comes back.
    app.removeDraftMessages({});
    settle();
    EXPECT_EQ(c.selection(), Selection::Newsgroups);
    EXPECT_EQ(c.listView()->selectionIndexPaths(), (ZCIndexPathSet{ZCIndexPath{0, 2}}));
    ASSERT_EQ(c.selectedNewsgroups().size(), 1u);
    EXPECT_EQ(c.selectedNewsgroups().front(), a);
    // Clicking the NEWSGROUPS header still brings it back.
    select({{1}});
    // With DRAFTS gone, {1} is SEARCH again. Going there and back through the header shows that
    // the remembered newsgroup was not used up by the first restore.
    EXPECT_EQ(select({{0}}), (ZCIndexPathSet{ZCIndexPath{0, 2}}));
    EXPECT_EQ(c.selectedNewsgroups().size(), 1u);
}

// Headers load by themselves only for a single selected group. The queue is inspected and not run,
// so a load stays pending for the second half of the test.
TEST_F(SourceList, SelectingOneNewsgroupLoadsHeadersAndTwoLoadNothing) {
    auto a = addGroup(server, "alt.a", 1, 10);
    auto b = addGroup(server, "alt.b", 1, 10);
    auto& c = start();
    c.openNewsgroups({a, b}); // both selected: nothing loads
    settle();
    EXPECT_TRUE(queued<NBNewsgroupHeaderLoadOperation>(server).empty());
    // Narrowing the selection from two groups to one is what starts the load.
    select({{0, 2}});
    auto loads = queued<NBNewsgroupHeaderLoadOperation>(server);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0]->newsgroup(), c.selectedNewsgroups().front());
    // A second request moves the same load forward instead of adding one.
    ActionValidation item;
    // The command is disabled because a load for this group is already pending. The direct call
    // that follows bypasses validation, so it must avoid a duplicate by itself.
    EXPECT_FALSE(c.validate(Action::named("getNewHeadersForSelectedNewsgroups:"), item));
    c.getNewHeadersForSelectedNewsgroups();
    EXPECT_EQ(queued<NBNewsgroupHeaderLoadOperation>(server).size(), 1u);
    EXPECT_FALSE(app.opened.empty());
}

TEST_F(SourceList, OpenNewsgroupsSelectsTheSubscribedNodeAndANewLeafInOrder) {
    auto a = addGroup(server, "alt.a", 1, 10);
    auto b = addGroup(server, "alt.b", 1, 10);
    auto& c = start();
    c.openNewsgroups({a});
    // Mixes a new group with one that already has a node. Only b gets a new leaf, so the
    // favourites grow to two and not three, and both leaves end up selected.
    c.openNewsgroups({b, a});
    settle();
    EXPECT_EQ(c.favorites().size(), 2u);
    EXPECT_EQ(c.listView()->selectionIndexPaths(), (ZCIndexPathSet{ZCIndexPath{0, 2}, ZCIndexPath{0, 3}}));
    EXPECT_EQ(c.selectedNewsgroups().size(), 2u);
}

// The first controller writes the tree and selection, and the second one has to rebuild both from
// what was stored, including a nested leaf and its link to the server's group.
TEST_F(SourceList, FavoritesAndSelectionSurviveARestart) {
    auto a = addGroup(server, "alt.a", 1, 10);
    auto b = addGroup(server, "alt.b", 1, 10);
    {
        auto& c = start();
        c.openNewsgroups({a});
        // This local hides the fixture's own folder, the one that gives file paths in the import
        // test.
        auto folder = NBSourceListNewsgroupNode::folderNodeWithTitle("Folder");
        folder->setEncoding(4);
        c.newsgroupsNode()->addChild(folder);
        auto leaf = NBSourceListNewsgroupNode::nodeForNewsgroup(b);
        // Zero means the leaf has no encoding of its own and takes the one of its folder.
        leaf->setEncoding(0);
        folder->addChild(leaf);
        // Called once the tree is complete, since the folder and its leaf were added straight to
        // the nodes and both have to be in the archive.
        c.saveListToDefaults();
        select({{0, 2}});
        // The old controller has to be gone before start() makes the next one. The reference c is
        // dangling from here on, which is why the scope ends at once.
        controller.reset();
    }
    auto& c = start();
    ASSERT_EQ(c.favorites().size(), 2u);
    auto folder = sidebar::newsgroupNode(c.favorites()[1]);
    ASSERT_TRUE(folder && folder->children() && folder->children()->size() == 1);
    auto leaf = sidebar::newsgroupNode(folder->children()->front());
    // The 4 comes from the folder, as the leaf was stored with 0. This shows that the parent link
    // was restored along with the nodes.
    EXPECT_EQ(leaf->encoding(), 4u);
    // Bound again by name on the server.
    ASSERT_TRUE(leaf->newsgroup());
    EXPECT_EQ(leaf->newsgroup()->name(), "alt.b");
    EXPECT_EQ(c.listView()->selectionIndexPaths(), (ZCIndexPathSet{ZCIndexPath{0, 2}}));
    EXPECT_EQ(c.selection(), Selection::Newsgroups);
    // The lookup by group has to descend into the folder to find the leaf, and then gives the
    // inherited value as well.
    EXPECT_EQ(c.encodingForNewsgroup(leaf->newsgroup()), 4u);
}

// An archive that cannot be read must not stop the launch or be lost. The bytes are stored under
// the favourites key before start(), so the controller meets them while starting.
TEST_F(SourceList, ADamagedArchiveIsReportedAndKeptAsideAndTheSidebarStartsEmpty) {
    platform::Data damaged{0x4e, 0x42, 0x01, 0x02, 0x03, 0xff};
    engine.defaults().setData(damaged, NBSourceListController::kFavoritesKey);
    std::vector<std::string> lines;
    platform::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    auto& c = start();
    // The sink writes into the local vector, so it is taken out as soon as startup is over and
    // before lines goes out of scope.
    platform::setLogSink(nullptr);
    EXPECT_TRUE(c.favorites().empty());
    // The two that remain are the fixed rows, Directory and All Groups.
    EXPECT_EQ(c.newsgroupsNode()->children()->size(), 2u);
    // The copy sits under a key of its own, so saving the new, empty favourites does not overwrite
    // the only copy of the old bytes.
    auto aside =
        engine.defaults().dataForKey(std::string(NBSourceListController::kFavoritesKey) + ".Damaged");
    ASSERT_TRUE(aside);
    EXPECT_EQ(*aside, damaged);
    // One matching line is enough; other messages logged during startup are allowed.
    bool reported = false;
    for (const auto& line : lines)
        reported |= line.find("Unexpected favorites object") != std::string::npos;
    EXPECT_TRUE(reported);
}

// The encoding normally comes from the group's node or its folder. This group is added after the
// start and never subscribed, so there is no node to ask and the fixed value 5 applies; its
// headers must still be loadable.
TEST_F(SourceList, AGroupWithoutANodeLoadsInIsoLatin1) {
    auto& c = start();
    auto stray = addGroup(server, "alt.stray", 1, 10);
    EXPECT_EQ(c.encodingForNewsgroup(stray), 5u);
    c.loadNewNewsgroupHeaders(stray);
    auto loads = queued<NBNewsgroupHeaderLoadOperation>(server);
    ASSERT_EQ(loads.size(), 1u);
}

// The count is the last index minus the last seen one, but never reaches below the group's first
// index. Opening the selected group counts as seeing everything.
TEST_F(SourceList, CountsFollowTheLastSeenNumber) {
    auto a = addGroup(server, "alt.a", 100, 250);
    auto b = addGroup(server, "alt.b", 100, 250);
    auto& c = start();
    c.openNewsgroups({a, b});
    // Only a is selected, so the same update treats the two groups differently.
    select({{0, 2}});
    auto* na = c.nodeForNewsgroup(a, c.favorites());
    auto* nb = c.nodeForNewsgroup(b, c.favorites());
    b->setLastSeenIndex(200);
    c.updateNewsgroupCounts({a, b});
    // For a the update moves the last seen index up to 250, which leaves nothing new.
    EXPECT_EQ(na->newMessageCount(), 0);
    EXPECT_EQ(a->lastSeenIndex(), 250);
    // 250 minus 200 gives 50. The group is not selected, so its last seen index is left alone.
    EXPECT_EQ(nb->newMessageCount(), 50);
    b->setLastSeenIndex(50);
    c.updateNewsgroupCounts({b});
    // The last seen index 50 lies before the first article at 100, so counting starts at 100: 250
    // minus 100 gives 150 and not 200.
    EXPECT_EQ(nb->newMessageCount(), 150);
    // The node has its count at once; the pill on the row is read after the pending work has run.
    settle();
    auto* row = dynamic_cast<NBSourceListNewsgroupRow*>(nb->row());
    ASSERT_TRUE(row && row->countLayer());
    EXPECT_EQ(row->countLayer()->longCount(), 150);
}

// The stored range 1000 to 2000 lies wholly below the server's new range 5000 to 6000. Nothing
// stored exists there any more, so the group is cleared and its last loaded index goes back to 0
// before anything is counted.
TEST_F(SourceList, AStoredRangeTheServerNoLongerHasIsClearedFirst) {
    auto g = addGroup(server, "alt.moved", 1000, 2000);
    auto& c = start();
    c.openNewsgroups({g});
    g->setFirstLoadedIndex(1000);
    g->setLastLoadedIndex(2000);
    g->setFirstIndex(5000);
    g->setLastIndex(6000);
    c.updateNewsgroupCounts({g});
    ASSERT_EQ(app.cleared.size(), 1u);
    EXPECT_EQ(g->lastLoadedIndex(), 0);
}

// A quiet group is one whose loaded range already reaches the server's last index. The controller
// cannot tell whether such a group has news, so it asks for counts first and starts loads only
// when the answer arrives.
TEST_F(SourceList, NewHeadersForThreeQuietGroupsWaitForOneCountUpdate) {
    auto a = addGroup(server, "alt.a", 1, 10);
    auto b = addGroup(server, "alt.b", 1, 10);
    auto d = addGroup(server, "alt.d", 1, 10);
    auto& c = start();
    for (const auto& g : {a, b, d}) {
        g->setFirstLoadedIndex(1);
        g->setLastLoadedIndex(10);
        g->addLoadedRange(1, 10);
    }
    // Counted beforehand and compared by difference, because starting the controller may queue
    // count updates of its own.
    auto before = queued<NBNewsgroupCountUpdateOperation>(server).size();
    c.getNewHeadersForNewsgroups({a, b, d});
    // One operation covers all three groups, and no headers are requested until it has answered.
    EXPECT_EQ(queued<NBNewsgroupCountUpdateOperation>(server).size(), before + 1);
    EXPECT_TRUE(queued<NBNewsgroupHeaderLoadOperation>(server).empty());
    // The count update shows new articles in one of them only.
    c.countUpdateOperationFinished({{"alt.b", {1, 15}}, {"alt.a", {1, 10}}, {"alt.d", {1, 10}}}, server);
    // The test delivers the answer itself instead of running the operation. Only alt.b goes beyond
    // its loaded 10, to 15; the other two still end at 10.
    auto loads = queued<NBNewsgroupHeaderLoadOperation>(server);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0]->newsgroup(), b);
}

TEST_F(SourceList, RefreshTimersRunOnTheManualClockOnlyForPositiveIntervals) {
    auto a = addGroup(server, "alt.a", 1, 10);
    auto b = addGroup(server, "alt.b", 1, 10);
    auto& c = start();
    auto folder = NBSourceListNewsgroupNode::folderNodeWithTitle("Refreshed");
    c.newsgroupsNode()->addChild(folder);
    folder->addChildren(
        {NBSourceListNewsgroupNode::nodeForNewsgroup(a), NBSourceListNewsgroupNode::nodeForNewsgroup(b)});
    // Refreshing is switched on before an interval is set, so the first start shows that an
    // interval of 0 is enough to prevent a timer.
    folder->setOwnValueForKey(NBSourceListNewsgroupNode::kRefreshOnIntervalKey, true);
    // A new folder's interval is 0: no timer.
    c.startRefreshTimersForNewsgroupsInNodes(c.favorites());
    EXPECT_FALSE(c.hasRefreshTimerForNode(folder.get()));
    // The interval is in minutes, so the timer is due after 300 seconds on the manual clock.
    folder->setRefreshInterval(5);
    c.startRefreshTimersForNewsgroupsInNodes(c.favorites());
    EXPECT_TRUE(c.hasRefreshTimerForNode(folder.get()));
    for (const auto& g : {a, b}) {
        g->setFirstLoadedIndex(1);
        g->setLastLoadedIndex(10);
    }
    auto before = queued<NBNewsgroupCountUpdateOperation>(server).size();
    // At 240 seconds the timer is not due yet, so nothing may have been queued.
    settle(4 * 60);
    EXPECT_EQ(queued<NBNewsgroupCountUpdateOperation>(server).size(), before);
    // Now 301 seconds have passed, just over the five minutes.
    settle(61);
    // One more update for the folder as a whole, not one for each of its two groups.
    EXPECT_EQ(queued<NBNewsgroupCountUpdateOperation>(server).size(), before + 1);
    // Deleting the folder stops its timer.
    c.deleteNodesAtIndexPaths(ZCIndexPathSet{*c.indexPathOfNode(folder.get())});
    // The local pointer keeps the node alive after its deletion, so asking for a timer by its
    // address is still valid.
    EXPECT_FALSE(c.hasRefreshTimerForNode(folder.get()));
}

// The expiry settings are made on the folder, while the cut-off is checked on the group, so the
// leaf has to inherit them when it is selected.
TEST_F(SourceList, ExpiryIsAppliedWhenAGroupIsOpened) {
    auto a = addGroup(server, "alt.expire", 1, 10);
    auto& c = start();
    auto folder = NBSourceListNewsgroupNode::folderNodeWithTitle("Expiring");
    folder->setOwnValueForKey(NBSourceListNewsgroupNode::kAutoexpireItemsKey, true);
    // The largest count the type can hold. Turned into seconds without a limit it would give a
    // useless cut-off, so the age is capped at kMaximumExpiryDays.
    folder->setAutoexpireCount(std::numeric_limits<int32_t>::max());
    folder->setAutoexpireUnit(2);
    c.newsgroupsNode()->addChild(folder);
    folder->addChild(NBSourceListNewsgroupNode::nodeForNewsgroup(a));
    // The leaf can only be selected at {0, 2, 0} while its folder is open.
    c.listView()->expandSublistAtIndexPath(ZCIndexPath{0, 2}, false);
    select({{0, 2, 0}});
    // A huge age is clamped: the cut-off lies in the past, never in the future.
    EXPECT_LT(a->expirationTime(), clock.now());
    // The tolerance of one second covers the 0.2 seconds by which select() moves the clock on
    // after the group was opened.
    EXPECT_NEAR(a->expirationTime(),
                clock.now() - static_cast<double>(NBSourceListNewsgroupNode::kMaximumExpiryDays) * 86400.0,
                1.0);
}

// Plays the list view's part by calling the editing callbacks in the order it needs them: may the
// row be edited, what does the editor start with, and which text was entered.
TEST_F(SourceList, RenamingInPlaceFallsBackToTheGroupName) {
    auto a = addGroup(server, "comp.lang.c", 1, 10);
    auto& c = start();
    c.openNewsgroups({a});
    settle();
    auto* node = c.nodeForNewsgroup(a, c.favorites());
    auto* row = dynamic_cast<NBSourceListNewsgroupRow*>(node->row());
    ASSERT_TRUE(row);
    ASSERT_TRUE(c.layerListViewCanEditRow(*c.listView(), *row));
    QRectF rect;
    QString text;
    std::optional<QFont> font;
    // The editor starts with the group's own name, as the node has no other name yet.
    ASSERT_TRUE(c.layerListViewWillEditRow(*c.listView(), *row, rect, text, font));
    EXPECT_EQ(text, "comp.lang.c");
    c.layerListViewSetValue(*c.listView(), "C talk", *row);
    EXPECT_EQ(node->name(), "C talk");
    EXPECT_EQ(row->groupName(), "C talk");
    c.layerListViewSetValue(*c.listView(), "", *row);
    // The name given before is dropped altogether instead of being replaced, so the node has no
    // own name and the row shows the group's name again.
    EXPECT_FALSE(node->hasOwnName());
    EXPECT_EQ(row->groupName(), "comp.lang.c");
    auto* directory = c.directoryNode()->row();
    // Directory is a fixed row and has no name of its own to change.
    EXPECT_FALSE(c.layerListViewCanEditRow(*c.listView(), *directory));
}

// Editing hides the row's label, and each way of ending it has to show the label again. Both ways
// run on the same row, so the second pass also depends on the first having cleaned up.
TEST_F(SourceList, ALabelShowsAgainWhenItsRenameIsCancelledOrADeletionAsks) {
    auto a = addGroup(server, "comp.lang.c", 1, 10);
    auto& c = start();
    c.openNewsgroups({a});
    settle();
    auto* node = c.nodeForNewsgroup(a, c.favorites());
    ZCLayerListView& list = *c.listView();
    const auto path = c.indexPathOfNode(node);
    ASSERT_TRUE(path);
    // A shared pointer, since startEditingRow() takes one.
    auto row = std::dynamic_pointer_cast<NBSourceListNewsgroupRow>(list.rowAtIndexPath(*path));
    ASSERT_TRUE(row);
    // The rename editor covers the label; Escape ends it without a name.
    for (const char* how : {"Escape", "a deletion asking first"}) {
        SCOPED_TRACE(how);
        list.startEditingRow(row);
        // Makes sure the label really was hidden; without this the later check would pass even if
        // editing had never begun.
        ASSERT_TRUE(row->labelLayer().isHidden());
        if (std::string(how) == "Escape") {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&list, &escape);
        } else {
            select({*path});
            EXPECT_TRUE(c.promptForDeletingNodesAtIndexPaths(ZCIndexPathSet{*path}, true));
            ASSERT_EQ(alerts.openSheetCount(), 1u);
        }
        settle();
        // Back in the event loop, the editor the list let go of is deleted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(row->labelLayer().isHidden());
        EXPECT_EQ(row->labelLayer().name(), QStringLiteral("comp.lang.c"));
        // Only the deletion pass leaves a sheet open. The alternate answer declines, so the
        // favourite stays and no alert is left over.
        if (alerts.openSheetCount())
            alerts.answerSheet(AlertPresenter::AlternateReturn);
    }
}

// Covers a drop from start to end: reading the names, correcting the target, inserting the nodes
// and binding them to groups on the server.
TEST_F(SourceList, DroppedNamesArePlainTextCheckedNameByName) {
    auto& c = start();
    std::vector<std::string> lines;
    platform::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    // Two usable names between a path and a number. A bad entry is skipped and logged without
    // spoiling the rest, hence two items and two log lines.
    QVariantList list{QStringLiteral("alt.one"), QStringLiteral("../../etc"), 7, QStringLiteral("alt.two")};
    auto items = c.layerListViewContentsForDraggedData(
        *c.listView(), list, NBSourceListController::kNewsgroupListDragType, ZCIndexPath{0, 2});
    platform::setLogSink(nullptr);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ(lines.size(), 2u);
    // The same check for names arriving as bytes, one to a line: alt.three passes, the second line
    // does not, and the final line break adds no node.
    auto bytes = c.nodesForDroppedNames(QByteArray("alt.three\nbad name\n"));
    EXPECT_EQ(bytes.size(), 1u);
    // Dropped between Directory and All Groups: they go after All Groups.
    unsigned mask = 0;
    QMimeData mime;
    EXPECT_EQ(*c.layerListViewTargetForProposedDrag(*c.listView(), ZCIndexPath{0, 1}, mime, mask),
              (ZCIndexPath{0, 2}));
    // A drop proposed on another section, here TRANSFERS, is also sent to the first place after
    // the fixed rows.
    EXPECT_EQ(*c.layerListViewTargetForProposedDrag(*c.listView(), ZCIndexPath{2}, mime, mask),
              (ZCIndexPath{0, 2}));
    // Added only after the nodes were made, so binding cannot have happened while the names were
    // read.
    auto one = addGroup(server, "alt.one", 1, 5);
    // The insertion comes first and the notice second, as the callback needs the nodes in the tree
    // to bind them and to ask for their counts.
    c.listView()->insertContents(*items, ZCIndexPath{0, 2});
    c.layerListViewDidInsertContents(*c.listView(), *items, ZCIndexPath{0, 2});
    EXPECT_EQ(c.favorites().size(), 2u);
    auto* bound = c.nodeForNewsgroup(one, c.favorites());
    ASSERT_TRUE(bound);
    EXPECT_TRUE(bound->isAvailable());
    EXPECT_FALSE(queued<NBNewsgroupCountUpdateOperation>(server).empty());
    // Onto a newsgroup row: refused; onto a folder row: accepted.
    auto folder = NBSourceListNewsgroupNode::folderNodeWithTitle("F");
    c.newsgroupsNode()->addChild(folder);
    EXPECT_EQ(c.layerListViewDragMaskForDrop(*c.listView(), mime, ZCIndexPath{0, 2}), 0u);
    // The fixed rows take 0 and 1 and the dropped names 2 and 3, which puts the new folder at 4.
    EXPECT_NE(c.layerListViewDragMaskForDrop(*c.listView(), mime, ZCIndexPath{0, 4}), 0u);
}

// Group data may go only with the last node for that group. Here alt.a has two nodes, one at the
// top level and one in the folder.
TEST_F(SourceList, DeletingAsksAndKeepsDataOfAGroupSubscribedElsewhere) {
    auto a = addGroup(server, "alt.a", 1, 10);
    auto b = addGroup(server, "alt.b", 1, 10);
    auto& c = start();
    c.openNewsgroups({a, b});
    auto folder = NBSourceListNewsgroupNode::folderNodeWithTitle("Copies");
    c.newsgroupsNode()->addChild(folder);
    folder->addChild(NBSourceListNewsgroupNode::nodeForNewsgroup(a));
    settle();
    select({{0, 2}});
    // True means only that the question was put. Nothing is deleted until the sheet is answered.
    EXPECT_TRUE(c.promptForDeletingNodesAtIndexPaths(ZCIndexPathSet{ZCIndexPath{0, 2}}, true));
    ASSERT_EQ(alerts.openSheetCount(), 1u);
    EXPECT_EQ(alerts.shown().back().request.messageText,
              "Are you sure you want to delete the newsgroup alt.a?");
    alerts.answerSheet(AlertPresenter::AlternateReturn);
    // Declined, so the two groups and the folder are all still there.
    EXPECT_EQ(c.favorites().size(), 3u);
    c.promptForDeletingNodesAtIndexPaths(ZCIndexPathSet{ZCIndexPath{0, 2}}, true);
    alerts.answerSheet(AlertPresenter::DefaultReturn);
    EXPECT_EQ(c.favorites().size(), 2u);
    // alt.a is still in the folder: its data stays.
    EXPECT_TRUE(app.removed.empty());
    // A drag-out removal of the folder asks once (modal) and removes its data.
    alerts.scriptAnswers({AlertPresenter::DefaultReturn});
    // Looked up again, because deleting alt.a has moved the folder from {0, 4} to {0, 3}.
    ZCIndexPathSet folderPath{*c.indexPathOfNode(folder.get())};
    // The list view needs an answer before it goes on, so this alert cannot be a sheet, and the
    // answer has to be scripted before the call.
    ASSERT_TRUE(c.layerListViewWillRemoveContentsAtIndexPaths(*c.listView(), folderPath));
    EXPECT_EQ(alerts.shown().back().request.messageText, "Are you sure you want to delete the group Copies?");
    EXPECT_FALSE(alerts.shown().back().sheet);
    // The test removes the rows as the list view would, between the two callbacks. The folder held
    // the last node for alt.a, so its data goes this time.
    c.listView()->removeContentObjectsAtIndexPaths(folderPath);
    c.layerListViewDidRemoveContentsAtIndexPaths(*c.listView(), folderPath);
    ASSERT_EQ(app.removed.size(), 1u);
    EXPECT_EQ(app.removed[0].first.front(), a);
    EXPECT_TRUE(app.removed[0].second);
    // Refused: nothing is removed.
    alerts.scriptAnswers({AlertPresenter::AlternateReturn});
    EXPECT_FALSE(
        c.layerListViewWillRemoveContentsAtIndexPaths(*c.listView(), ZCIndexPathSet{ZCIndexPath{0, 2}}));
}

// Opening the three groups leaves them all selected. Resetting two of them must not keep them on
// show, since their stored headers are about to be deleted.
TEST_F(SourceList, ResettingDeselectsTheResetGroupsAndAsksFirst) {
    auto a = addGroup(server, "alt.a", 1, 10);
    auto b = addGroup(server, "alt.b", 1, 10);
    auto d = addGroup(server, "alt.d", 1, 10);
    auto& c = start();
    c.openNewsgroups({a, b, d});
    settle();
    c.promptForClearingNewsgroupCachesAtIndexPaths(ZCIndexPathSet{ZCIndexPath{0, 2}, ZCIndexPath{0, 3}});
    EXPECT_EQ(alerts.shown().back().request.messageText,
              "Are you sure you want to reset the selected newsgroups?");
    // The sheet is still open, so nothing may have been cleared.
    EXPECT_TRUE(app.cleared.empty());
    alerts.answerSheet(AlertPresenter::DefaultReturn);
    EXPECT_EQ(app.cleared.size(), 2u);
    // Resetting keeps the favourites in the list, so alt.d is still at {0, 4} and is the only one
    // left selected.
    EXPECT_EQ(c.listView()->selectionIndexPaths(), (ZCIndexPathSet{ZCIndexPath{0, 4}}));
    // The shown groups' databases were let go before the files went.
    ASSERT_GE(app.displayed.size(), 1u);
    EXPECT_FALSE(app.displayed.front().has_value());
}

// Menu items depend on validate(), so a wrong answer here would offer a command that cannot work
// or withhold one that can.
TEST_F(SourceList, EveryCommandIsValidatedForEachKindOfSelection) {
    auto a = addGroup(server, "alt.a", 1, 10);
    auto b = addGroup(server, "alt.b", 1, 10);
    auto& c = start();
    c.openNewsgroups({a, b});
    // The resulting rows are alt.a at {0, 2}, alt.b at {0, 3}, Empty at {0, 4} and Two at {0, 5};
    // the cases refer to these positions.
    auto empty = NBSourceListNewsgroupNode::folderNodeWithTitle("Empty");
    auto two = NBSourceListNewsgroupNode::folderNodeWithTitle("Two");
    c.newsgroupsNode()->addChildren({empty, two});
    two->addChildren({NBSourceListNewsgroupNode::nodeForNewsgroup(addGroup(server, "alt.c", 1, 3)),
                      NBSourceListNewsgroupNode::nodeForNewsgroup(addGroup(server, "alt.e", 1, 3))});
    settle();
    // One selection with the commands to check for it. Commands left out of a case are simply not
    // checked there.
    struct Case {
        const char* name;
        ZCIndexPathSet selection;
        std::vector<std::pair<const char*, bool>> expected;
        // The title that validation should give the reset command, or null to skip that check.
        const char* resetTitle;
    };
    // Information needs exactly one row, so two leaves refuse it and a folder allows it. The reset
    // title counts groups instead, so one folder holding two gives the plural. The contextual
    // commands are off because no menu is open.
    const Case cases[] = {
        {"one leaf",
         {ZCIndexPath{0, 2}},
         {{"getNewHeadersForSelectedNewsgroups:", true},
          {"showInfoForSelectedNewsgroups:", true},
          {"deleteSelection:", true},
          {"clearSelectedNewsgroupCache:", true},
          {"updateNewsgroupHeaderCounts:", true},
          {"addNewsgroupFolder:", true},
          {"editRules:", true},
          {"selectAll:", false},
          {"showInfoForContextualSelection:", false},
          {"clearSelectedNewsgroupCacheContextual:", false}},
         "Reset Newsgroup..."},
        {"two leaves",
         {ZCIndexPath{0, 2}, ZCIndexPath{0, 3}},
         {{"getNewHeadersForSelectedNewsgroups:", true},
          {"getMoreHeadersForSelectedNewsgroups:", true},
          {"showInfoForSelectedNewsgroups:", false},
          {"deleteSelection:", true},
          {"clearSelectedNewsgroupCache:", true}},
         "Reset Newsgroups..."},
        {"folder of two",
         {ZCIndexPath{0, 5}},
         {{"getNewHeadersForSelectedNewsgroups:", true},
          {"getAllHeadersForSelectedNewsgroups:", true},
          {"showInfoForSelectedNewsgroups:", true},
          {"deleteSelection:", true},
          {"clearSelectedNewsgroupCache:", true}},
         "Reset Newsgroups..."},
        {"empty folder",
         {ZCIndexPath{0, 4}},
         {{"getNewHeadersForSelectedNewsgroups:", false},
          {"showInfoForSelectedNewsgroups:", true},
          {"deleteSelection:", false},
          {"clearSelectedNewsgroupCache:", false}},
         nullptr},
        {"All Groups",
         {ZCIndexPath{0, 1}},
         {{"getNewHeadersForSelectedNewsgroups:", false},
          {"showInfoForSelectedNewsgroups:", false},
          {"deleteSelection:", false},
          {"clearSelectedNewsgroupCache:", false},
          {"addNewsgroupFolder:", true}},
         nullptr},
        {"Directory",
         {ZCIndexPath{0, 0}},
         {{"getMoreHeadersForSelectedNewsgroups:", false}, {"deleteSelection:", false}},
         nullptr},
        {"SEARCH",
         {ZCIndexPath{1}},
         {{"getNewHeadersForSelectedNewsgroups:", false}, {"showInfoForSelectedNewsgroups:", false}},
         nullptr},
    };
    for (const auto& cs : cases) {
        c.listView()->setSelectionIndexPaths(cs.selection);
        settle(0.2);
        // Loads queued by the selection itself are dropped: a pending load is checked elsewhere.
        auto& queue = *engine.networkOf(server).operationQueue();
        // Selecting one leaf queues a header load, and that pending load would disable
        // getNewHeadersForSelectedNewsgroups: although the case expects it enabled.
        queue.cancelOperations(queue.queuedOperations());
        for (const auto& [name, enabled] : cs.expected) {
            Action action = Action::named(name);
            // A disabled command still counts as implemented; the two questions are answered
            // separately.
            EXPECT_TRUE(c.implements(action)) << name;
            ActionValidation item;
            EXPECT_EQ(c.validate(action, item), enabled) << cs.name << ": " << name;
        }
        if (cs.resetTitle) {
            ActionValidation item;
            // Called for its effect on item: validation also writes the title. Its return value
            // was checked in the loop above.
            c.validate(Action::named("clearSelectedNewsgroupCache:"), item);
            EXPECT_EQ(item.title, cs.resetTitle) << cs.name;
        }
    }
    EXPECT_FALSE(c.implements(Action::named("markRead:")));
}

// The menu's target is kept apart from the list's selection, so a click on an unselected row can
// act on that row without changing what is shown.
TEST_F(SourceList, TheContextualMenuActsOnTheClickedRowOrTheWholeSelection) {
    auto a = addGroup(server, "alt.a", 1, 10);
    auto b = addGroup(server, "alt.b", 1, 10);
    auto d = addGroup(server, "alt.d", 1, 10);
    auto& c = start();
    c.openNewsgroups({a, b, d});
    select({{0, 2}, {0, 3}});
    // Row 4 is not among the selected rows 2 and 3, so the menu is about row 4 alone.
    auto menu = c.layerListViewMenuForIndexPath(*c.listView(), ZCIndexPath{0, 4});
    ASSERT_TRUE(menu && *menu);
    EXPECT_EQ(*c.contextualMenuSelection(), (ZCIndexPathSet{ZCIndexPath{0, 4}}));
    auto* row =
        dynamic_cast<NBSourceListNewsgroupRow*>(c.listView()->rowAtIndexPath(ZCIndexPath{0, 4}).get());
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->hasContextualHighlight());
    ActionValidation item;
    EXPECT_TRUE(c.validate(Action::named("clearSelectedNewsgroupCacheContextual:"), item));
    EXPECT_EQ(item.title, "Reset Newsgroup...");
    EXPECT_TRUE(c.validate(Action::named("showInfoForContextualSelection:"), item));
    c.menuDidClose();
    // A short settle, so the target and highlight need not be dropped inside menuDidClose()
    // itself.
    settle(0.1);
    EXPECT_FALSE(c.contextualMenuSelection());
    EXPECT_FALSE(row->hasContextualHighlight());
    // This row belongs to the selection, so the menu covers both selected groups, and information,
    // which needs a single one, is refused.
    c.layerListViewMenuForIndexPath(*c.listView(), ZCIndexPath{0, 3});
    EXPECT_EQ(*c.contextualMenuSelection(), (ZCIndexPathSet{ZCIndexPath{0, 2}, ZCIndexPath{0, 3}}));
    EXPECT_FALSE(c.validate(Action::named("showInfoForContextualSelection:"), item));
    // A fixed row gives the menu no target, and the target of the previous menu must not linger.
    c.layerListViewMenuForIndexPath(*c.listView(), ZCIndexPath{0, 0});
    EXPECT_FALSE(c.contextualMenuSelection());
    // Without a row the result holds a value, and that value is a null menu.
    EXPECT_EQ(*c.layerListViewMenuForIndexPath(*c.listView(), std::nullopt), nullptr);
}

// The offset is kept at least 24 from either end of the content height 300, that is between 24 and
// 276. In between it falls as the row moves down, giving 142 for a row at 200.
TEST_F(SourceList, ThePopoverArrowStaysInsideItsContent) {
    struct Case {
        double rowY, expected;
    } cases[] = {{0, 276}, {5, 276}, {200, 142}, {399, 24}, {1000, 24}, {-300, 276}};
    for (const auto& cs : cases) {
        auto [location, offset] =
            NBSourceListController::infoPopoverPlacement(QRectF(0, cs.rowY, 220, 20), 0, 400, 300);
        // The point is 4 to the right of the row's edge at 220 and halfway down its height of 20.
        // It follows the row even outside the view; only the arrow offset is limited.
        EXPECT_EQ(location, QPointF(224, cs.rowY + 10));
        EXPECT_EQ(offset, cs.expected) << cs.rowY;
    }
}

// Opening a single group leaves it selected, so the command has a target without a further
// select().
TEST_F(SourceList, TheInfoPopoverIsPlacedBesideItsRow) {
    auto a = addGroup(server, "alt.a", 1, 10);
    auto& c = start();
    c.openNewsgroups({a});
    settle();
    NBSourceListNewsgroupNode* shown = nullptr;
    QPointF where;
    // Takes the place of the popover and records what it was asked to show, so placement can be
    // checked without a window.
    c.setInfoPopoverPresenter(
        [&](NBSourceListNewsgroupNode* node, QPointF location, double) {
            shown = node;
            where = location;
        },
        200);
    c.perform(Action::named("showInfoForSelectedNewsgroups:"), nullptr);
    ASSERT_EQ(shown, c.nodeForNewsgroup(a, c.favorites()));
    EXPECT_EQ(c.groupInfoNode(), shown);
    QRectF frame = c.listView()->frameOfRowAtIndexPath(ZCIndexPath{0, 2});
    // The same gap of 4 as in the placement test, now measured from the row's real frame in the
    // list.
    EXPECT_EQ(where.x(), frame.right() + 4);
    EXPECT_EQ(where.y(), frame.center().y());
}

} // namespace
