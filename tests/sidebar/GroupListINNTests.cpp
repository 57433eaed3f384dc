// SPDX-License-Identifier: MIT
// The newsgroup pane against a private INN on loopback with a few hundred
// groups in a hierarchy and the real engine: the list load fills the pane
// while it shows its loading overlay, the browser's levels and the name
// search show the groups, a name dragged to the sidebar becomes a
// subscription, and a group created after the load is shown as new by the
// new-newsgroup check.
#include "GroupListTestSupport.h"

#include "INNTestSuite.h"
#include "NBNewNewsgroupCheckOperation.h"
#include "NBNewsgroupBrowser.h"
#include "NBNewsgroupBrowserModel.h"
#include "NBNewsgroupListLoadOperation.h"

#include <cstdlib>
#include <ctime>
#include <sstream>

using namespace sidebartest;

namespace {

// Drives the newsgroup pane with a list loaded over NNTP instead of rows put into the database by
// hand. The suite's setup creates the groups once with ctlinnd, and each test's setup then
// registers the server's loopback port with the fixture. The one test goes through load, browse,
// search, drop and new-group check in that order, and the steps build on each other: browsing and
// searching read the list that the load stored, and the drop uses the search results.
class GroupListINN : public nntptest::INNTestSuite, public GroupListFixture {
protected:
    static constexpr int kLevels = 10;
    static constexpr int kPerLevel = 30;

    static void SetUpTestSuite() {
        INNTestSuite::SetUpTestSuite();
        // The base setup already has a reason to skip, so the script, which needs the server's
        // folder, is not run.
        if (!s_skip.empty())
            return;
        std::ostringstream script;
        script << "export INNCONF=" << s_inn->folder() << "/etc/inn.conf; ";
        // seq includes both ends, hence the - 1: levels 0 to 9 with groups 0 to 29 give 10 * 30 =
        // 300 names, nimbrel.h0.g0 to nimbrel.h9.g29. The exit 1 ends the whole script at the
        // first failure, so that system() answers non-zero.
        script << "for h in $(seq 0 " << kLevels - 1 << "); do for g in $(seq 0 " << kPerLevel - 1
               << "); do /usr/lib/news/bin/ctlinnd -s newgroup nimbrel.h$h.g$g y pane || exit 1; done; done";
        if (std::system(script.str().c_str()) != 0)
            s_skip = "could not create the test groups";
    }
    void SetUp() override {
        INNTestSuite::SetUp();
        // A skip in the base's SetUp returns from that function only, so it has to be asked for
        // here before the server is used.
        if (IsSkipped())
            return;
        server = addServer("127.0.0.1", s_inn->readerPort(), false);
        server->setUsername("reader");
        server->setPassword("secret");
    }
    // The name becomes one word of a shell command, so it has to be a plain group name without
    // spaces.
    static bool createGroup(const std::string& name) {
        std::string command = "INNCONF=" + s_inn->folder() +
                              "/etc/inn.conf /usr/lib/news/bin/ctlinnd -s newgroup " + name + " y pane";
        return std::system(command.c_str()) == 0;
    }
    bool shows(const std::string& name) const {
        for (const auto& g : pane->newsgroupList())
            if (g->name() == name)
                return true;
        return false;
    }

    NBServer* server = nullptr;
};

TEST_F(GroupListINN, LoadBrowseSearchSubscribeAndNewGroups) {
    const std::time_t before = std::time(nullptr);
    auto& sidebar = makeSidebar(server);
    auto& p = makePane(server);
    p.showDirectoryWithFocus(false);
    p.setLoading(true);
    ASSERT_TRUE(p.isLoading());
    // Nothing in the test calls setLoading(false): the wait ends well only if the pane itself
    // notices that the load is over.
    engine.networkOf(server).queueOperation(NBNewsgroupListLoadOperation::loadNewsgroupListOperation());
    ASSERT_TRUE(pumpUntil([&] { return !p.isLoading(); }, 30));
    // At least 300, because the server carries other groups too, such as kGroup below.
    EXPECT_GE(p.newsgroupList().size(), static_cast<size_t>(kLevels * kPerLevel));
    EXPECT_TRUE(shows("nimbrel.h7.g29"));
    EXPECT_TRUE(shows(nntptest::INNServer::kGroup));

    // The browser, level by level.
    p.showHierarchyWithFocus(false);
    auto& model = p.browser().browserModel();
    QModelIndex nimbrel = model.childTitled({}, QStringLiteral("nimbrel"));
    ASSERT_TRUE(nimbrel.isValid());
    QModelIndex h3 = model.childTitled(nimbrel, QStringLiteral("h3"));
    ASSERT_TRUE(h3.isValid());
    EXPECT_EQ(model.rowCount(h3), kPerLevel);
    ASSERT_TRUE(p.browser().setPathToNewsgroup("nimbrel.h3.g12"));
    EXPECT_EQ(p.browser().selectedPath(),
              (std::vector<QString>{QStringLiteral("nimbrel"), QStringLiteral("h3"), QStringLiteral("g12")}));

    // The name search.
    p.setSearch("h4 g2 -g20");
    // Each plain word must occur somewhere in the name: h4 leaves 30 groups, g2 leaves g2 and g20
    // to g29, and -g20 takes one away, so ten remain.
    std::vector<std::string> found;
    for (const auto& g : p.searchListData())
        found.push_back(g->name());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found,
              (std::vector<std::string>{"nimbrel.h4.g2", "nimbrel.h4.g21", "nimbrel.h4.g22", "nimbrel.h4.g23",
                                        "nimbrel.h4.g24", "nimbrel.h4.g25", "nimbrel.h4.g26",
                                        "nimbrel.h4.g27", "nimbrel.h4.g28", "nimbrel.h4.g29"}));

    // A dragged name dropped on the sidebar becomes a subscription.
    p.searchListView().setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0}});
    QVariantMap drag = p.layerListViewDataForExportDrag(p.searchListView(), ZCIndexPathSet{ZCIndexPath{0}});
    const QVariant names = drag.value(QStringLiteral("NBNewsgroupListDragType"));
    auto dropped = sidebar.layerListViewContentsForDraggedData(
        *sidebar.listView(), names, QStringLiteral("NBNewsgroupListDragType"), ZCIndexPath{0, 2});
    ASSERT_TRUE(dropped && dropped->size() == 1u);
    // The contents go into the list first and the sidebar is told afterwards; the subscription is
    // checked after both.
    sidebar.listView()->insertContents(*dropped, ZCIndexPath{0, 2});
    sidebar.layerListViewDidInsertContents(*sidebar.listView(), *dropped, ZCIndexPath{0, 2});
    ASSERT_EQ(sidebar.favoriteNewsgroups().size(), 1u);
    EXPECT_EQ(sidebar.favoriteNewsgroups().front()->name(), names.toStringList().front().toStdString());

    // A group created after the load is found by the new-newsgroup check.
    ASSERT_TRUE(createGroup("nimbrel.fresh.group"));
    // The clock is read in whole seconds, so one second less keeps a group made in that same
    // second inside the span.
    auto check = NBNewNewsgroupCheckOperation::newgroupCheckOperationSince(before - 1);
    engine.networkOf(server).queueOperation(check);
    ASSERT_TRUE(pumpUntil([&] { return check->list().has_value(); }, 30));
    NBGroupListServices::NewsgroupList fresh;
    const std::vector<std::string> lines = check->list().value_or(std::vector<std::string>{});
    // The first word of a line is the group's name. Other groups are passed over, since the
    // suite's own may be recent enough to be listed as well.
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string name;
        if (words >> name && name == "nimbrel.fresh.group") {
            auto g = NBNewsgroup::newsgroup();
            g->setName(name);
            g->setServer(server);
            fresh.push_back(g);
        }
    }
    ASSERT_EQ(fresh.size(), 1u);
    p.showNewNewsgroups(fresh);
    EXPECT_EQ(p.visibleView(), NBGroupListViewController::VisibleView::SearchList);
    ASSERT_EQ(p.searchListData().size(), 1u);
    EXPECT_EQ(p.searchListData().front()->name(), "nimbrel.fresh.group");
    EXPECT_EQ(p.status(), "1 newsgroup");
}

} // namespace
