// SPDX-License-Identifier: MIT
// The newsgroup pane: search rows, the name search and its word syntax,
// orderings, status texts, the loading state (one overlay, the half-second
// poll, list loads of other servers), the hierarchy browser level by level
// with its preview, type-ahead, drags of names and subscribing.
#include "GroupListTestSupport.h"

#include "LayerHostWidget.h"
#include "NBCategoriesBackgroundView.h"
#include "NBCategoriesView.h"
#include "NBFormatter.h"
#include "NBGroupListCategoryCell.h"
#include "NBIndexRangeSet.h"
#include "NBNewsgroupDatabase.h"
#include "NBNewsgroupBrowser.h"
#include "NBNewsgroupBrowserModel.h"
#include "NBNewsgroupListItem.h"
#include "NBNewsgroupListLoadOperation.h"
#include "NBNewsgroupSearchRow.h"
#include "ResponderChain.h"
#include "TextLayer.h"
#include "ZCDragInfo.h"
#include "ZCDragPasteboard.h"
#include "ZCDragSession.h"
#include "DragImageSheet.h"
#include "NBGroupListImages.h"
#include "NBNewsgroupBrowserMatrix.h"
#include "ZCLayerListContentView.h"
#include "ZCLayerListView.h"
#include "ZCListHeaderView.h"
#include "ZCSpinnerLayer.h"
#include "ZCButtonLayer.h"
#include "ZCGridLayer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>

#include <fstream>

using namespace sidebartest;

namespace {

// Exercises the newsgroup pane and its parts without a news server: groups are written straight
// into the application database, then a test calls the pane or sends it events and reads back
// lists, status and views. Groups added before makePane() are there from the start; later ones
// need a recount, a search or the loading poll to be seen. Time is the fixture's manual clock,
// moved by pump() or clock.advance(), so the poll and the type-ahead pause need no real waiting.
// Drags end in recording sessions that answer as cancelled, and what one of them caught can then
// be dropped on a real sidebar.
class GroupList : public testing::Test, public GroupListFixture {
protected:
    NBServer* server = nullptr;
    void SetUp() override { server = addServer("news.example.test"); }
    // The default count is for tests in which size plays no part. Groups that all have 10 are not
    // told apart by the count order, so tests that rely on row positions choose the order by name.
    std::shared_ptr<NBNewsgroup> group(const std::string& name, int64_t count = 10) {
        return addGroup(server, name, 1, count);
    }
    static std::vector<std::string> names(const NBGroupListServices::NewsgroupList& groups) {
        std::vector<std::string> out;
        for (const auto& g : groups)
            out.push_back(g->name());
        return out;
    }
    // Needs the pane to exist. Asking for the row count makes the model read a level it has not
    // read yet, so this helper would disturb a test that compares levelReads().
    std::vector<QString> titles(const QModelIndex& parent) {
        std::vector<QString> out;
        auto& model = pane->browser().browserModel();
        for (int row = 0; row < model.rowCount(parent); ++row)
            out.push_back(model.index(row, 0, parent).data().toString());
        return out;
    }
    void key(const QString& text, int code = 0, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Without a code the key is taken from the text: Qt's codes for letters are those of the
        // capitals, so "c" is sent as Qt::Key_C. Keys such as Return have no such letter and pass
        // their code.
        QKeyEvent event(QEvent::KeyPress,
                        code ? code : int(text.isEmpty() ? 0 : text.front().toUpper().unicode()), modifiers,
                        text);
        // Handed straight to the pane, so the result does not depend on which widget has the
        // focus.
        pane->keyDown(event);
    }
};

// Declares that it can take openSelectedNewsgroups: and no other action, and notes what arrives
// without acting on it. This separates what a row does by itself from what the pane and sidebar
// would do in answer.
class RecordingResponder : public Responder {
public:
    std::vector<Action> received;
    bool implements(Action action) const override {
        return action == Action::named("openSelectedNewsgroups:");
    }
    void perform(Action action, void*) override { received.push_back(action); }
};

TEST_F(GroupList, SearchRowIconsBackgroundCountAndDoubleClick) {
    struct Case {
        const char* name;
        bool subscribed;
        const char* icon;
    };
    // The word binaries counts in lower case only: alt.BINARIES.test gets the messages icon. A
    // subscription outranks the name, as the last case shows with a name that would otherwise get
    // the files icon.
    for (const Case& c : {Case{"alt.binaries.sounds.mp3", false, "newsgroup-files"},
                          Case{"comp.lang.c", false, "newsgroup-messages"},
                          Case{"alt.BINARIES.test", false, "newsgroup-messages"},
                          Case{"alt.binaries.test", true, "newsgroup-subscribed"}}) {
        auto row = NBNewsgroupSearchRow::rowForNewsgroup(group(c.name));
        row->setIsSubscribed(c.subscribed);
        row->buildLayers();
        EXPECT_EQ(row->iconName(), c.icon) << c.name;
    }
    auto big = group("comp.sys.big", 12345);
    auto row = NBNewsgroupSearchRow::rowForNewsgroup(big);
    row->buildLayers();
    // The expected text comes from the same formatter, so the test does not fix the way thousands
    // are separated.
    EXPECT_EQ(row->countText()->string(), QString::fromStdString(util::NBFormatter::formattedNumber(12345)));
    EXPECT_EQ(row->countText()->alignmentMode(), TextLayer::Alignment::Right);
    EXPECT_EQ(row->bounds().height(), 18);
    // The stripes follow the row's index path, here an even row against an odd one. Setting a new
    // path on a built row has to recolour it.
    row->setIndexPath(ZCIndexPath{2});
    EXPECT_EQ(row->backgroundColor(), QColor(Qt::white));
    row->setIndexPath(ZCIndexPath{3});
    EXPECT_EQ(row->backgroundColor(), NBNewsgroupSearchRow::alternateColor());
    EXPECT_NE(row->layerForColumn("name"), nullptr);
    EXPECT_NE(row->layerForColumn("count"), nullptr);
    // A column the row does not have gives null rather than some default layer.
    EXPECT_EQ(row->layerForColumn("size"), nullptr);

    // A single click is left to the list; a double-click marks and sends.
    RecordingResponder responder;
    ResponderChain chain([&responder]() -> Responder* { return &responder; });
    row->setResponderChain(&chain);
    // The last field of the event is the click count. The answer tells whether the row has used
    // the press itself.
    EXPECT_FALSE(row->layerMouseDown(LayerMouseEvent{{}, Qt::LeftButton, Qt::NoModifier, 1}, {}));
    EXPECT_EQ(row->iconName(), "newsgroup-messages");
    EXPECT_TRUE(row->layerMouseDown(LayerMouseEvent{{}, Qt::LeftButton, Qt::NoModifier, 2}, {}));
    // The mark is there although the responder only records: the row sets it at once and does not
    // wait for a subscription to be made.
    EXPECT_EQ(row->iconName(), "newsgroup-subscribed");
    EXPECT_EQ(responder.received.size(), 1u);
}

TEST_F(GroupList, NameSearchWordSyntax) {
    for (const char* name : {"comp.lang.c", "alt.comp.language", "comp.os.linux", "alt.binaries.erotica",
                             "alt.binaries.sounds", "LANG.COMP.upper"})
        group(name);
    auto& p = makePane(server);
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    // Words match anywhere in a name and in any case, so lang also finds language and LANG. A lone
    // minus excludes nothing. A doubled space or one at the end finds nothing at all, so the text
    // must not be trimmed on its way to the split.
    const std::vector<Case> cases = {
        {"comp lang", {"comp.lang.c", "alt.comp.language", "LANG.COMP.upper"}},
        {"binaries -erotica", {"alt.binaries.sounds"}},
        {"-comp", {"alt.binaries.erotica", "alt.binaries.sounds"}},
        {"binaries -", {"alt.binaries.erotica", "alt.binaries.sounds"}},
        {"comp  lang", {}},
        {"comp ", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> all, exclude;
        NBGroupListViewController::splitSearchWords(c.text, all, exclude);
        // The groups are expected in the order in which they were added, as searchNewsgroups()
        // does not sort. The empty first list, for the any-words, sets no condition.
        EXPECT_EQ(names(p.searchNewsgroups({}, all, exclude)), c.expected) << c.text;
    }
    // Any-words (the Directory's) need one of them.
    EXPECT_EQ(names(p.searchNewsgroups({"linux", "sounds"}, {}, {})),
              (std::vector<std::string>{"comp.os.linux", "alt.binaries.sounds"}));

    // Typed in the field: the search list shows the results, sorted.
    p.setSearch("binaries");
    EXPECT_EQ(p.visibleView(), NBGroupListViewController::VisibleView::SearchList);
    EXPECT_EQ(p.searchListData().size(), 2u);
    // The pane's own data and the rows arranged in the list view are kept apart, so both sizes are
    // checked.
    EXPECT_EQ(p.searchListView().arrangedContents().size(), 2u);
    EXPECT_EQ(p.status(), "2 newsgroups");
    p.setSearch("");
    EXPECT_EQ(p.visibleView(), NBGroupListViewController::VisibleView::Browser);
}

TEST_F(GroupList, OrderingsByCountAndName) {
    // The letters do not follow the names: a is b.small with 5 articles, b is a.big with 500 and c
    // is Z.mid with 50.
    auto a = group("b.small", 5), b = group("a.big", 500), c = group("Z.mid", 50);
    NBGroupListServices::NewsgroupList groups{a, b, c};
    // The flag is true for ascending, so false puts the largest count first: 500, 50, 5.
    NBGroupListViewController::sortNewsgroups(groups, {"count", false});
    EXPECT_EQ(names(groups), (std::vector<std::string>{"a.big", "Z.mid", "b.small"}));
    // Names compare by character code, where capitals come before small letters: Z is 90 and a is
    // 97, so Z.mid leads in ascending order.
    NBGroupListViewController::sortNewsgroups(groups, {"name", true});
    EXPECT_EQ(names(groups), (std::vector<std::string>{"Z.mid", "a.big", "b.small"}));
    NBGroupListViewController::sortNewsgroups(groups, {"name", false});
    EXPECT_EQ(names(groups), (std::vector<std::string>{"b.small", "a.big", "Z.mid"}));

    // New newsgroups replace the search list, in the header's order (count, descending).
    auto& p = makePane(server);
    // Just the two groups passed in are shown, although a.big is in the database as well. They are
    // passed with the smaller first, so the expected order needs a sort: 50 before 5.
    p.showNewNewsgroups({a, c});
    EXPECT_EQ(p.visibleView(), NBGroupListViewController::VisibleView::SearchList);
    EXPECT_EQ(names(p.searchListData()), (std::vector<std::string>{"Z.mid", "b.small"}));
}

TEST_F(GroupList, StatusTexts) {
    auto& p = makePane(server);
    EXPECT_EQ(p.status(), "No newsgroups");
    group("one.group");
    // Writing to the database does not reach the pane by itself, so the recount is asked for by
    // hand.
    p.updateNewsgroupCount();
    EXPECT_EQ(p.status(), "1 newsgroup");
    NBGroupListServices::NewsgroupList many;
    for (int i = 0; i < 1234; ++i) {
        auto g = NBNewsgroup::newsgroup();
        g->setName("many.g" + std::to_string(i));
        g->setServer(server);
        many.push_back(g);
    }
    // One call for the whole batch. Together with one.group this makes 1234 + 1 = 1235, which is
    // large enough to show that the status uses the formatted number.
    database->insertNewsgroups(many);
    p.updateNewsgroupCount();
    const std::string expected = util::NBFormatter::formattedNumber(1235) + " newsgroups";
    EXPECT_EQ(p.status(), expected);
    // The label on screen has to follow status(), not just the value that callers read.
    EXPECT_EQ(p.statusLabel().text(), QString::fromStdString(expected));
}

TEST_F(GroupList, LoadingOverlayPollAndOtherServersLoads) {
    NBServer* other = addServer("other.example.test");
    auto& p = makePane(server);
    int statusChanges = 0;
    auto token = p.addObserver(NBGroupListViewController::kStatusKey, "StatusChanged",
                               platform::KeyValueObservingOptions::New,
                               [&](const auto&, const auto&) { ++statusChanges; });
    // Taken before loading starts, so that the comparison below shows a single added child after
    // two calls of setLoading(true).
    const auto children = p.categoriesBackgroundView().children().size();
    p.setLoading(true);
    QWidget* overlay = p.loadingOverlay();
    ASSERT_NE(overlay, nullptr);
    p.setLoading(true);
    EXPECT_EQ(p.loadingOverlay(), overlay);
    EXPECT_EQ(p.categoriesBackgroundView().children().size(), children + 1);

    // The count grows with the server's list every half second.
    group("grows.one");
    // The new group is in the database, but no poll has run yet, so the pane still holds the empty
    // list.
    EXPECT_EQ(p.newsgroupList().size(), 0u);
    // 0.6 seconds take in the tick at 0.5 but not the next one at 1.0.
    pump(0.6);
    EXPECT_EQ(p.newsgroupList().size(), 1u);
    EXPECT_GE(statusChanges, 1);

    // A list load of this server waits; another server's ends: still loading.
    auto ours = NBNewsgroupListLoadOperation::loadNewsgroupListOperation();
    auto theirs = NBNewsgroupListLoadOperation::loadNewsgroupListOperation();
    engine.networkOf(server).queueOperation(ours);
    engine.networkOf(other).queueOperation(theirs);
    // Cancelling ends a load without any server to talk to. The pane must look at whose load has
    // ended: taking this one for its own would remove the overlay while its own server's load
    // still waits.
    engine.networkOf(other).operationQueue()->cancelOperations({theirs});
    pump(0.5);
    EXPECT_TRUE(p.isLoading());
    // Ours ends (cancelled counts like failed): the overlay goes, the count is final.
    group("grows.two");
    // grows.two was added before this cancel, so the final count has to include it: 1 + 1 = 2.
    engine.networkOf(server).operationQueue()->cancelOperations({ours});
    pump(0.5);
    EXPECT_FALSE(p.isLoading());
    EXPECT_EQ(p.loadingOverlay(), nullptr);
    EXPECT_EQ(p.newsgroupList().size(), 2u);
    group("grows.three");
    // A second is two poll periods. The third group stays unseen, which shows that the poll
    // stopped together with the loading state.
    pump(1.0);
    EXPECT_EQ(p.newsgroupList().size(), 2u);
    // Loading can be switched on again after it has ended, and off again without any list load in
    // the queue.
    p.setLoading(true);
    p.setLoading(false);
    EXPECT_FALSE(p.isLoading());
}

TEST_F(GroupList, TheLoadingOverlaysSpinnerTurns) {
    auto& p = makePane(server);
    p.setLoading(true);
    QWidget* overlay = p.loadingOverlay();
    ASSERT_NE(overlay, nullptr);
    auto* host = overlay->findChild<LayerHostWidget*>(QStringLiteral("loadingSpinner"));
    ASSERT_NE(host, nullptr);
    // The host must carry just the spinner, since the next step takes its first sublayer without
    // looking further.
    ASSERT_EQ(host->rootLayer().sublayers().size(), 1u);
    auto spinner = std::dynamic_pointer_cast<ZCSpinnerLayer>(host->rootLayer().sublayers()[0]);
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isRunning());
    ASSERT_EQ(spinner->segments().size(), 12u);
    const int before = spinner->count();
    // This is time on the manual clock, so the spinner has to be turned by the loop and not by
    // real time.
    pump(0.2);
    EXPECT_NE(spinner->count(), before);
    // The spinner sits inside the black box, centred on its height.
    const QPoint centre = host->geometry().center();
    // The tolerance of 2 allows for rounding when odd heights are halved.
    EXPECT_NEAR(centre.y(), overlay->height() / 2, 2);
    p.setLoading(false);
    EXPECT_EQ(p.loadingOverlay(), nullptr);
}

TEST_F(GroupList, BrowserLevelsPreviewAndTitles) {
    for (const char* name : {"alt.a.x", "alt.a.y", "alt.b", "comp.lang", "comp.lang.c", "comp.lang.x"})
        group(name);
    // Without this setting the browser orders by article count, and here every group has 10.
    // Ordering by name gives each one a definite row, on which the indexes below rely.
    engine.defaults().setString("Name", "NBAllGroupsSortMethod");
    auto& p = makePane(server);
    p.showHierarchyWithFocus(false);
    auto& model = p.browser().browserModel();
    // An empty index stands for the root, so these are the first components of all names.
    EXPECT_EQ(titles({}), (std::vector<QString>{"alt", "comp"}));
    QModelIndex alt = model.index(0, 0);
    EXPECT_EQ(titles(alt), (std::vector<QString>{"a", "b"}));
    // alt.a is only a level, with no group of that name, so its row gives none, while alt.b beside
    // it is a group.
    EXPECT_FALSE(model.newsgroupAt(model.index(0, 0, alt)));
    EXPECT_EQ(model.newsgroupAt(model.index(1, 0, alt))->name(), "alt.b");
    QModelIndex a = model.index(0, 0, alt);
    EXPECT_EQ(titles(a), (std::vector<QString>{"x", "y"}));
    // comp.lang itself sits in its level, first by name, titled by its last component.
    QModelIndex lang = model.index(0, 0, model.index(1, 0));
    EXPECT_EQ(titles(lang), (std::vector<QString>{"lang", "c", "x"}));
    // comp.lang is a group and a level at once. Inside the level a row of its own carries the
    // group, which would otherwise be hidden behind its children.
    EXPECT_EQ(model.newsgroupAt(model.index(0, 0, lang))->name(), "comp.lang");

    // Selecting a group shows its preview; one group selected opens.
    p.browser().selectIndex(model.index(0, 0, a));
    pump(0.1);
    ASSERT_TRUE(p.browser().preview().newsgroup());
    EXPECT_EQ(p.browser().preview().newsgroup()->name(), "alt.a.x");
    EXPECT_EQ(names(*p.selectedNewsgroups()), (std::vector<std::string>{"alt.a.x"}));
    EXPECT_TRUE(p.validateAction(Action::named("openNewsgroup:")));
    // A level is selected now and not a group, so there is nothing to open.
    p.browser().selectIndex(a);
    EXPECT_FALSE(p.validateAction(Action::named("openNewsgroup:")));

    // A reload keeps the selected path; the path to a group opens its levels.
    p.browser().selectIndex(lang);
    p.browser().reloadKeepingSelection();
    // Compared by titles, because a QModelIndex is not meant to be kept across changes of the
    // model.
    EXPECT_EQ(p.browser().selectedPath(), (std::vector<QString>{"comp", "lang"}));
    EXPECT_TRUE(p.browser().setPathToNewsgroup("comp.lang.c"));
    EXPECT_EQ(names(p.browser().selectedNewsgroups()), (std::vector<std::string>{"comp.lang.c"}));
}

TEST_F(GroupList, ThePreviewCountsUnloadedHeadersAgainstTheStoredRanges) {
    auto ranged = group("alt.ranged", 100);
    // An earlier run loaded 60 of its 100 headers; this run has not read that yet.
    NBIndexRangeSet loaded;
    loaded.addRange(1, 60);
    ranged->setLoadedRanges(loaded);
    // The ranges are stored first and then cleared in memory. No value means not read yet, which
    // differs from an empty set, so the preview has to fetch the stored ranges itself.
    database->updateLoadedRangesForNewsgroup(*ranged);
    ranged->setLoadedRanges(std::nullopt);
    ranged->setLastOpened(1.0e9);
    auto& p = makePane(server);
    p.showHierarchyWithFocus(false);
    ASSERT_TRUE(p.browser().setPathToNewsgroup("alt.ranged"));
    pump(0.1);
    ASSERT_TRUE(p.browser().preview().newsgroup());
    ASSERT_EQ(p.browser().preview().newsgroup()->name(), "alt.ranged");
    // Stays without a value if the preview has no such fact, which the assertion tells apart from
    // a fact with the wrong number.
    std::optional<QString> unloaded;
    for (const auto& [label, value] : p.browser().preview().facts())
        if (label == QStringLiteral("unloaded"))
            unloaded = value;
    ASSERT_TRUE(unloaded);
    // 100 headers less the 60 in the stored range. An answer of 100 would mean that the ranges
    // were not looked up.
    EXPECT_EQ(*unloaded, QStringLiteral("40"));
}

// The search list and the Directory order and show groups by their count: a
// group whose headers an earlier run loaded counts them once, against the
// stored ranges, not once more among the server's.
TEST_F(GroupList, SearchedGroupsCountLoadedHeadersAgainstTheStoredRanges) {
    auto ranged = group("alt.ranged", 100);
    // 130 lies between the right count of the other group, 100, and the wrong one, 100 + 60 = 160,
    // so counting the loaded headers twice would also swap the order checked below.
    auto fresh = group("alt.fresh", 130);
    NBIndexRangeSet loaded;
    loaded.addRange(1, 60);
    ranged->setLoadedRanges(loaded);
    database->updateLoadedRangesForNewsgroup(*ranged);
    ranged->setLoadedRanges(std::nullopt);
    // The number of loaded headers is known while their ranges are not, which is the state in
    // which the 60 could be added a second time.
    ranged->setLoadedHeaderCount(60);
    auto& p = makePane(server);
    p.setSearch("alt");
    ASSERT_EQ(names(p.searchListData()), (std::vector<std::string>{"alt.fresh", "alt.ranged"}));
    // The last entry is alt.ranged: its 60 loaded headers are among the server's 100 and add
    // nothing.
    EXPECT_EQ(p.searchListData().back()->headerCount(), 100);
}

TEST_F(GroupList, BrowserReadsLevelsLazilyAndDragsNames) {
    for (const char* name : {"rec.arts.a", "rec.arts.b", "rec.food", "sci.math", "sci.physics"})
        group(name);
    auto& p = makePane(server);
    p.showHierarchyWithFocus(false);
    auto& model = p.browser().browserModel();
    // Showing the browser may already have read levels, so the test compares with this value and
    // not with zero.
    const int reads = model.levelReads();
    QModelIndex sci = model.childTitled({}, "sci");
    ASSERT_TRUE(sci.isValid());
    // Looking up a title in the top level costs no read, and neither does getting an index for a
    // level below it.
    EXPECT_EQ(model.levelReads(), reads);
    // Called for its effect: asking for the children is what makes the model read the level, once.
    model.rowCount(sci);
    EXPECT_EQ(model.levelReads(), reads + 1);
    // mimeData() hands its result over to the caller, hence the unique_ptr. Of the three indexes
    // the last is the level itself, which has no group, so two names are expected.
    std::unique_ptr<QMimeData> data(model.mimeData({model.index(0, 0, sci), model.index(1, 0, sci), sci}));
    ASSERT_TRUE(data);
    const auto value = ZCDragPasteboard::read(*data, QStringLiteral("NBNewsgroupListDragType"));
    ASSERT_TRUE(value);
    const QStringList dragged = value->toStringList();
    EXPECT_EQ(dragged.size(), 2);
    EXPECT_TRUE(dragged.contains(QStringLiteral("sci.math")));
}

TEST_F(GroupList, TypeAheadAndCommandReturn) {
    for (const char* name : {"alt.x", "alt.y", "comp.x", "comp.y", "corp.x", "corp.y", "misc.x", "misc.y"})
        group(name);
    engine.defaults().setString("Name", "NBAllGroupsSortMethod");
    auto& p = makePane(server);
    p.showHierarchyWithFocus(false);
    // The keys add up: c and o make "co", whose first match by name is comp, and the r makes
    // "cor", which moves the selection on to corp.
    key("c");
    key("o");
    EXPECT_EQ(p.browser().selectedPath(), (std::vector<QString>{"comp"}));
    key("r");
    EXPECT_EQ(p.browser().selectedPath(), (std::vector<QString>{"corp"}));
    // A pause this long starts a new word. Without it the m would be added to "cor" and would not
    // be looked up alone.
    clock.advance(1.5);
    key("m");
    EXPECT_EQ(p.browser().selectedPath(), (std::vector<QString>{"misc"}));
    EXPECT_EQ(p.typeaheadBuffer(), QStringLiteral("m"));
    // Nothing starts with "b": the first entry sorting at or before it.
    clock.advance(1.5);
    key("b");
    // b falls between alt and comp, so the entry before it is taken and not the one after.
    EXPECT_EQ(p.browser().selectedPath(), (std::vector<QString>{"alt"}));
    // "." opens the level to the right.
    key(".");
    EXPECT_EQ(p.browser().selectedPath(), (std::vector<QString>{"alt", "x"}));

    // Command-Return opens the selection through the sidebar; Return alone does not.
    auto& sidebar = makeSidebar(server);
    key("\r", Qt::Key_Return);
    EXPECT_TRUE(sidebar.favoriteNewsgroups().empty());
    // Qt reports the Command key of macOS as ControlModifier, so this is the modifier to send on
    // every platform.
    key("\r", Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(sidebar.favoriteNewsgroups().size(), 1u);
    EXPECT_EQ(sidebar.favoriteNewsgroups().front()->name(), "alt.x");
}

TEST_F(GroupList, FlatListDragImagesShowTheNameOrACountBadge) {
    for (const char* name : {"comp.lang.c", "comp.lang.java", "comp.lang.python"})
        group(name, 100);
    auto& p = makePane(server);
    p.setSearch("lang");
    ASSERT_EQ(p.searchListData().size(), 3u);
    pump(0.1);
    ZCLayerListView& list = p.searchListView();
    // Takes the place of a platform drag, which would wait for a pointer. It keeps the picture and
    // hot spot and ends at once with no operation done.
    struct Recording : ZCDragSession {
        QImage image;
        QPoint hotSpot;
        Result run(QWidget&, std::unique_ptr<QMimeData>, unsigned, const QImage& shown,
                   QPoint spot) override {
            image = shown;
            hotSpot = spot;
            return Result{None, {}, true};
        }
    } session;
    list.setDragSession(&session);
    // One name: the group icon and the name, 10 points left of the pointer.
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{1}});
    list.startDragOfRow(list.rowAtIndexPath(ZCIndexPath{1}), QPointF(30, 10));
    const QString name = QString::fromStdString(p.searchListData().at(1)->name());
    auto [one, oneOffset] = NBGroupListImages::dragImage(1, name);
    EXPECT_EQ(session.image, one);
    // The hot spot is the image's offset with both signs turned: an offset of (-10, 2) puts the
    // pointer at (10, -2) in the image.
    EXPECT_EQ(session.hotSpot, QPoint(10, -2));
    EXPECT_EQ(oneOffset, QSizeF(-10, 2));
    EXPECT_EQ(one.deviceIndependentSize().height(), 16);
    // A lower bound that grows by 6 for each character, so that an image without the full name
    // fails whatever the font: a name of 14 characters needs more than 104.
    EXPECT_GT(one.deviceIndependentSize().width(), 20 + 6 * name.size());
    // A different name has to give a different picture, so the text is really drawn.
    EXPECT_NE(one, NBGroupListImages::dragImage(1, QStringLiteral("misc.test")).first);
    // Several: the group icon with the count's badge.
    auto [three, offset] = NBGroupListImages::dragImage(3, {});
    EXPECT_EQ(offset, QSizeF(-36, 8));
    EXPECT_EQ(three.deviceIndependentSize().height(), 42);
    // The badge shows the number, so three and four groups must not look alike.
    EXPECT_NE(three, NBGroupListImages::dragImage(4, {}).first);
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0}, ZCIndexPath{1}, ZCIndexPath{2}});
    list.startDragOfRow(list.rowAtIndexPath(ZCIndexPath{0}), QPointF(30, 10));
    EXPECT_EQ(session.image, three);
    EXPECT_EQ(session.hotSpot, QPoint(36, -8));
    // The list belongs to the pane, which outlives this local session, so the pointer is taken
    // back before the test returns.
    list.setDragSession(nullptr);
    pump(1); // the cancelled drags' images slide back and go
    EXPECT_TRUE(testsupport::saveDragImages(
        {one, three}, QStringLiteral(NB_SIDEBAR_TEST_OUTPUT_DIR "/group-list-drag-images.png")));
}

// Records each drag and ends it as cancelled.
struct RecordingDrag : ZCDragSession {
    // Counts the calls of run(), so a test can tell that no drag began from one that began and
    // carried nothing.
    int runs = 0;
    QWidget* source = nullptr;
    unsigned allowed = 0;
    QStringList names;
    // Owns the data of the last drag after run() has returned, so that dropOnSidebar() can offer
    // the same data. The next drag replaces it.
    std::unique_ptr<QMimeData> dragged;
    QImage image;
    QPoint hotSpot;
    Result run(QWidget& from, std::unique_ptr<QMimeData> data, unsigned operations, const QImage& shown,
               QPoint spot) override {
        ++runs;
        source = &from;
        allowed = operations;
        // The names are read before the data is moved away below, after which the argument is
        // empty. Data without this type clears the names, so none are left from an earlier drag.
        const auto value = ZCDragPasteboard::read(*data, QStringLiteral("NBNewsgroupListDragType"));
        names = value ? value->toStringList() : QStringList();
        dragged = std::move(data);
        image = shown;
        hotSpot = spot;
        return Result{None, {}, true};
    }
};

// Drops what the session dragged on the sidebar's second row; answers the subscribed groups.
std::vector<std::string> dropOnSidebar(GroupListFixture& fixture, NBSourceListController& sidebar,
                                       const RecordingDrag& session) {
    ZCLayerListView& list = *sidebar.listView();
    // The row's frame is in the list's coordinates and the drop wants a point in the content view,
    // hence the conversion. Index path {0, 1} is the second row of the first section.
    const QPointF over = list.contentView()->contentPoint(
        QPointF(60, list.frameOfRowAtIndexPath(ZCIndexPath{0, 1}).center().y()));
    // The drop only borrows the data, so the session has to live until the drop is done.
    const ZCDragInfo drop{session.dragged.get(), ZCDragSession::Copy, over, Qt::NoModifier, nullptr};
    // Entering comes first, as in a real drag. An answer of 0 would mean that the list accepts
    // none of the offered operations.
    EXPECT_NE(list.draggingEntered(drop), 0u);
    EXPECT_TRUE(list.performDragOperation(drop));
    // Lets the sidebar finish what the drop has set going before the subscriptions are read.
    fixture.pump(0.1);
    std::vector<std::string> subscribed;
    for (const auto& group : sidebar.favoriteNewsgroups())
        subscribed.push_back(group->name());
    return subscribed;
}

TEST_F(GroupList, BrowserDragsShowTheFlatListsImagesAndSubscribeOnTheSidebar) {
    for (const char* name : {"sci.math", "sci.physics", "sci.stat"})
        group(name);
    // Fixes the rows the test refers to by number: math is 0, physics 1 and stat 2.
    engine.defaults().setString("Name", "NBAllGroupsSortMethod");
    auto& sidebar = makeSidebar(server);
    auto& p = makePane(server);
    p.showHierarchyWithFocus(false);
    RecordingDrag session;
    p.browser().setDragSession(&session);
    auto& model = p.browser().browserModel();
    const QModelIndex sci = model.childTitled({}, "sci");
    ASSERT_TRUE(sci.isValid());
    // Opens the column with the groups of sci, which columnFor() is asked for next.
    p.browser().selectIndex(sci);
    pump(0.1);
    auto* level = dynamic_cast<NBNewsgroupBrowserMatrix*>(p.browser().columnFor(sci));
    ASSERT_NE(level, nullptr);
    ASSERT_EQ(model.rowCount(sci), 3);

    // Pressing an entry and moving the pointer drags it, through the session.
    const QModelIndex physics = model.index(1, 0, sci);
    const QPoint at = level->visualRect(physics).center();
    // In Qt a move has no button of its own, so the held button is named only in the set of
    // buttons. On release that set is empty, because the button is already up.
    const auto mouse = [&](QEvent::Type type, QPoint point, Qt::MouseButtons buttons) {
        QMouseEvent event(type, point, level->viewport()->mapToGlobal(point),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(level->viewport(), &event);
    };
    mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
    // A small step and then a large one, as a hand would move. Together they must start one drag,
    // not one for each move.
    mouse(QEvent::MouseMove, at + QPoint(2, 0), Qt::LeftButton);
    mouse(QEvent::MouseMove, at + QPoint(30, 4), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, at + QPoint(30, 4), Qt::NoButton);
    ASSERT_EQ(session.runs, 1);
    EXPECT_EQ(session.source, level);
    EXPECT_EQ(session.allowed, unsigned(ZCDragSession::Copy));
    EXPECT_EQ(session.names, QStringList{QStringLiteral("sci.physics")});
    const auto [one, oneOffset] = NBGroupListImages::dragImage(1, QStringLiteral("sci.physics"));
    ASSERT_FALSE(session.image.isNull());
    EXPECT_EQ(session.image, one);
    EXPECT_EQ(session.hotSpot, QPoint(10, -2));
    EXPECT_EQ(session.image.deviceIndependentSize().height(), 16);
    // The 11 is the length of sci.physics, so the image must be wider than 20 + 66 = 86.
    EXPECT_GT(session.image.deviceIndependentSize().width(), 20 + 6 * 11);
    // Copied because the next drag overwrites the session's image.
    const QImage dragOfOne = session.image;

    // Several selected groups: the group icon with the count's badge, in row order.
    level->selectionModel()->select(model.index(2, 0, sci), QItemSelectionModel::Select);
    // The rows are added out of order, 2 before 0, to physics, which the press has already
    // selected. The names must still come out by row.
    level->selectionModel()->select(model.index(0, 0, sci), QItemSelectionModel::Select);
    level->startDragOfSelection();
    ASSERT_EQ(session.runs, 2);
    EXPECT_EQ(session.names, (QStringList{QStringLiteral("sci.math"), QStringLiteral("sci.physics"),
                                          QStringLiteral("sci.stat")}));
    EXPECT_EQ(session.image, NBGroupListImages::dragImage(3, {}).first);
    EXPECT_EQ(session.image.deviceIndependentSize().height(), 42);
    EXPECT_EQ(session.hotSpot, QPoint(36, -8));

    // A hierarchy level alone carries no group: nothing is dragged.
    auto* top = dynamic_cast<NBNewsgroupBrowserMatrix*>(p.browser().columnFor({}));
    ASSERT_NE(top, nullptr);
    // Only sci is selected in the top column, and the count of runs has to stay at 2 after the
    // attempt.
    p.browser().selectIndex(sci);
    top->startDragOfSelection();
    EXPECT_EQ(session.runs, 2);
    // The browser lets go of the local session, but the data of the last real drag stays in it for
    // the drop below.
    p.browser().setDragSession(nullptr);

    // Dropped on the sidebar, the dragged names become subscriptions.
    const auto subscribed = dropOnSidebar(*this, sidebar, session);
    // All three names come from the second drag, whose data replaced that of the first.
    EXPECT_EQ(subscribed, (std::vector<std::string>{"sci.math", "sci.physics", "sci.stat"}));
    EXPECT_TRUE(testsupport::saveDragImages(
        {dragOfOne, session.image}, QStringLiteral(NB_SIDEBAR_TEST_OUTPUT_DIR "/browser-drag-images.png")));
}

// The topic buttons are layers tiled by the grid layer's uniform tiling;
// a click on one selects its topic, a click beside them deselects.
TEST_F(GroupList, DirectoryTopicsAreTiledByTheGridLayer) {
    auto& p = makePane(server);
    p.showDirectoryWithFocus(false);
    NBCategoriesView& view = p.categoriesView();
    // Brings the layers up to date, so that the positions read below are those of the present
    // width.
    view.flush();
    const size_t topics = p.directoryList().size();
    ASSERT_GT(topics, 4u);
    ASSERT_EQ(view.buttons().size(), topics);
    ZCGridLayer& grid = view.grid();
    EXPECT_EQ(grid.tiling(), int(ZCGridLayer::Uniform));
    EXPECT_EQ(grid.cellPadding(), NBCategoriesView::kPadding);
    const int w = view.width();
    EXPECT_EQ(grid.width(), w);
    // Columns spread over the width with equal gaps.
    const size_t columns = std::max(1, (w - 32) / (138 + 32));
    ASSERT_GT(columns, 1u);
    // What the columns leave free is shared among the gaps, one more than there are columns. At a
    // width of 760 there are (760 - 32) / 170 = 4 columns, and each gap is (760 - 552) / 5 = 41.6.
    const double gap = (w - columns * 138.0) / (columns + 1);
    for (size_t i = 0; i < topics; ++i) {
        EXPECT_EQ(view.buttons()[i]->superlayer(), &grid) << i;
        // The remainder starts each row again at the left, and positions are cut to whole points:
        // with a gap of 41.6 the second button stands at 179.6 + 41.6 = 221.2, so at 221.
        EXPECT_EQ(view.buttons()[i]->position().x(), std::floor((i % columns) * (138 + gap) + gap)) << i;
        EXPECT_EQ(view.buttonRect(i).size(), QSize(138, 138));
        EXPECT_EQ(view.buttons()[i]->accessibleName(), QString::fromStdString(p.directoryList()[i].name));
    }
    // The grid's height does not include the header, which adds the 36.
    EXPECT_EQ(view.heightForWidth(w), int(grid.heightForWidth(w)) + 36);
    // The first row sits under the header, 36 + 32 points down.
    EXPECT_EQ(view.buttonRect(0).top(), 36 + 32);
    // The index equal to the number of columns is the first button of the second row. With four
    // columns that is button 4, which exists because more than 4 topics were asked for above.
    EXPECT_LT(view.buttonRect(0).top(), view.buttonRect(columns).top());

    // Sends the press and the release to the view at the same point, since a click takes both.
    const auto click = [&](QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, view.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&view, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, view.mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &release);
    };
    click(view.buttonRect(1).center());
    EXPECT_EQ(p.selectedButton(), std::optional<std::string>(p.directoryList()[1].name));
    // The pane and the view each answer for the selection, and the two must agree.
    EXPECT_EQ(view.selectedTopic(), p.selectedButton());
    EXPECT_TRUE(p.isDirectoryListVisible());
    // Five points from the left edge lie in the first gap, which is at least 32 wide, so no button
    // can be hit at any height.
    click(QPoint(5, view.height() - 5));
    EXPECT_FALSE(p.selectedButton());
    EXPECT_FALSE(p.isDirectoryListVisible());
    view.flush();
    ASSERT_TRUE(
        view.backingImage().save(QStringLiteral(NB_SIDEBAR_TEST_OUTPUT_DIR "/directory-topics.png"), "PNG"));
}

TEST_F(GroupList, ThePreviewIconDragsItsGroupToTheSidebar) {
    for (const char* name : {"sci.math", "sci.physics"})
        group(name);
    auto& sidebar = makeSidebar(server);
    auto& p = makePane(server);
    p.showHierarchyWithFocus(false);
    RecordingDrag session;
    p.browser().setDragSession(&session);
    auto& model = p.browser().browserModel();
    const QModelIndex sci = model.childTitled({}, "sci");
    ASSERT_TRUE(sci.isValid());
    // The level is selected first to open its column; the group selected after it fills the
    // preview.
    p.browser().selectIndex(sci);
    pump(0.1);
    const QModelIndex physics = model.childTitled(sci, "physics");
    ASSERT_TRUE(physics.isValid());
    p.browser().selectIndex(physics);
    pump(0.1);
    NBGroupListCategoryCell& preview = p.browser().preview();
    ASSERT_TRUE(preview.newsgroup());
    ASSERT_EQ(preview.newsgroup()->name(), "sci.physics");
    preview.resize(240, 360);
    (void)preview.grab(); // lays the icon out
    // Read only after the grab, since the icon has no place before the preview has been drawn.
    const QPoint icon = preview.iconRect().center().toPoint();
    ASSERT_FALSE(preview.iconRect().isEmpty());
    const auto mouse = [&](QEvent::Type type, QPoint point, Qt::MouseButtons buttons) {
        QMouseEvent event(type, point, preview.mapToGlobal(point),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&preview, &event);
    };

    // Two points of motion are still a click.
    mouse(QEvent::MouseButtonPress, icon, Qt::LeftButton);
    // Both axes together make 4 here and still no drag may start, while (3, 0) further down starts
    // one. The distances along the axes must therefore not be added up.
    mouse(QEvent::MouseMove, icon + QPoint(2, -2), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, icon + QPoint(2, -2), Qt::NoButton);
    EXPECT_EQ(session.runs, 0);
    // Beside the icon nothing is dragged.
    mouse(QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton);
    // This move is long enough for a drag, so only the place of the press can keep it from
    // starting.
    mouse(QEvent::MouseMove, QPoint(40, 40), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, QPoint(40, 40), Qt::NoButton);
    EXPECT_EQ(session.runs, 0);

    mouse(QEvent::MouseButtonPress, icon, Qt::LeftButton);
    mouse(QEvent::MouseMove, icon + QPoint(3, 0), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, icon + QPoint(3, 0), Qt::NoButton);
    ASSERT_EQ(session.runs, 1);
    // The preview is the source itself, not the browser column beside it.
    EXPECT_EQ(session.source, &preview);
    EXPECT_EQ(session.allowed, unsigned(ZCDragSession::Copy));
    EXPECT_EQ(session.names, QStringList{QStringLiteral("sci.physics")});
    EXPECT_EQ(session.image, NBGroupListImages::dragImage(1, QStringLiteral("sci.physics")).first);
    p.browser().setDragSession(nullptr);

    // Dropped on the sidebar, the group is subscribed.
    const auto subscribed = dropOnSidebar(*this, sidebar, session);
    EXPECT_EQ(subscribed, (std::vector<std::string>{"sci.physics"}));
}

TEST_F(GroupList, FlatListDragDoubleClickAndSubscribedMarks) {
    for (const char* name : {"comp.lang.c", "comp.lang.java", "comp.lang.python", "misc.test"})
        group(name, 100);
    auto& sidebar = makeSidebar(server);
    auto& p = makePane(server);
    p.setSearch("lang");
    ASSERT_EQ(p.searchListData().size(), 3u);
    pump(0.1);
    // The rows are named as 2, 0, 1, but the drag must list the names in the order the pane shows
    // them.
    QVariantMap drag = p.layerListViewDataForExportDrag(
        p.searchListView(), ZCIndexPathSet{ZCIndexPath{2}, ZCIndexPath{0}, ZCIndexPath{1}});
    const QStringList dragged = drag.value(QStringLiteral("NBNewsgroupListDragType")).toStringList();
    ASSERT_EQ(dragged.size(), 3);
    EXPECT_EQ(dragged.at(0).toStdString(), p.searchListData().at(0)->name());
    EXPECT_EQ(dragged.at(2).toStdString(), p.searchListData().at(2)->name());

    // The sidebar takes the dragged names as new subscriptions.
    auto contents = sidebar.layerListViewContentsForDraggedData(
        *sidebar.listView(), QVariant(QStringList{dragged.at(0)}), QStringLiteral("NBNewsgroupListDragType"),
        ZCIndexPath{0, 2});
    // The contents are only asked for and not inserted, so the sidebar still has no subscription
    // and the count of 1 below comes from the double-click alone.
    ASSERT_TRUE(contents && contents->size() == 1u);

    // Double-clicking a row subscribes the selection and marks the row.
    p.searchListView().setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{1}});
    auto row =
        std::dynamic_pointer_cast<NBNewsgroupSearchRow>(p.searchListView().rowAtIndexPath(ZCIndexPath{1}));
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->layerMouseDown(LayerMouseEvent{{}, Qt::LeftButton, Qt::NoModifier, 2}, {}));
    // The subscription is there as soon as the press returns: row, responder chain, pane and
    // sidebar act within the one call, without a pump.
    ASSERT_EQ(sidebar.favoriteNewsgroups().size(), 1u);
    EXPECT_EQ(sidebar.favoriteNewsgroups().front()->name(), p.searchListData().at(1)->name());
    EXPECT_EQ(row->iconName(), "newsgroup-subscribed");
    // A new search shows the subscribed group with its mark.
    p.setSearch("comp");
    pump(0.1);
    int marked = 0;
    // The search finds three groups and one of them is subscribed. Rows of another kind are passed
    // over by the cast.
    for (const auto& r : p.searchListView().allRows())
        if (auto* s = dynamic_cast<NBNewsgroupSearchRow*>(r.get());
            s && s->iconName() == "newsgroup-subscribed")
            ++marked;
    EXPECT_EQ(marked, 1);
}

TEST_F(GroupList, ModesAndMenuValidation) {
    group("alt.test");
    auto& p = makePane(server);
    p.showDirectoryWithFocus(false);
    EXPECT_TRUE(p.directorySelected());
    ActionValidation item;
    // The order belongs to the browser's levels, so it cannot be chosen while the Directory shows.
    EXPECT_FALSE(p.validate(Action::named("arrangeAllGroupsByName:"), item));
    p.showHierarchyWithFocus(false);
    EXPECT_FALSE(p.directorySelected());
    EXPECT_TRUE(p.validate(Action::named("arrangeAllGroupsByArticleCount:"), item));
    // No order has been stored yet, so the checked item shows the default, by article count.
    EXPECT_EQ(item.state, ActionValidation::State::On);
    p.perform(Action::named("arrangeAllGroupsByName:"), nullptr);
    EXPECT_EQ(engine.defaults().stringForKey("NBAllGroupsSortMethod").value_or(""), "Name");
    // Cleared so that the On left by the earlier call cannot pass for the result of the next one.
    item = {};
    p.validate(Action::named("arrangeAllGroupsByName:"), item);
    EXPECT_EQ(item.state, ActionValidation::State::On);
    item = {};
    EXPECT_TRUE(p.validate(Action::named("focusFindField:"), item));
    EXPECT_EQ(item.title, QStringLiteral("Search Newsgroups"));
    // A search while the Directory shows leaves the Directory mode.
    p.setSearch("alt");
    EXPECT_EQ(p.visibleView(), NBGroupListViewController::VisibleView::SearchList);
    // Refused in the search list as it was in the Directory.
    EXPECT_FALSE(p.validate(Action::named("arrangeAllGroupsByName:"), item));
}

TEST_F(GroupList, DirectoryTopicsFromThePropertyList) {
    const std::string plist = R"(<?xml version="1.0"?>
<plist version="1.0"><array>
<dict><key>name</key><string>linux</string><key>include</key><array><string>linux</string><string>gnu</string></array>
<key>exclude</key><array><string>binaries</string></array></dict>
<dict><key>name</key><string>radio</string></dict>
</array></plist>)";
    std::string error;
    auto topics = NBGroupListViewController::readDirectory(plist, &error);
    ASSERT_TRUE(topics) << error;
    ASSERT_EQ(topics->size(), 2u);
    EXPECT_EQ((*topics)[0].include, (std::vector<std::string>{"linux", "gnu"}));
    EXPECT_EQ((*topics)[0].exclude, (std::vector<std::string>{"binaries"}));
    // The second topic has no include list, so its own name serves as the one word to look for.
    EXPECT_EQ((*topics)[1].include, (std::vector<std::string>{"radio"}));
    EXPECT_TRUE((*topics)[1].exclude.empty());
    // Three faults: a dictionary where the array belongs, a text that breaks off, and an array
    // entry that is no dictionary. Each has to refuse the whole file, not yield a partial list.
    for (const std::string& bad : {std::string("<plist><dict></dict></plist>"), std::string("<plist><array>"),
                                   std::string("<plist><array><string>x</string></array></plist>")})
        EXPECT_FALSE(NBGroupListViewController::readDirectory(bad, &error)) << bad;

    // A damaged file in the support folder leaves the Directory empty.
    for (const char* name : {"comp.os.linux", "gnu.emacs.help", "alt.binaries.linux", "rec.radio.amateur",
                             "misc.jobs.radio", "alt.radio.scanner"})
        group(name);
    auto& p = makePane(server);
    {
        // The braces close the stream, which writes the text out before loadDirectory() reads the
        // file.
        std::ofstream file(folder.path() + "/directory.plist");
        file << "<plist><array><dict><key>name</key>";
    }
    p.loadDirectory(folder.path());
    EXPECT_TRUE(p.directoryList().empty());
    {
        // Opening the file again empties it, so nothing of the damaged text is left.
        std::ofstream file(folder.path() + "/directory.plist");
        file << plist;
    }
    // Loading a second time replaces the empty Directory, so an earlier failure does not stick.
    p.loadDirectory(folder.path());
    ASSERT_EQ(p.directoryList().size(), 2u);

    p.showDirectoryWithFocus(false);
    EXPECT_FALSE(p.isDirectoryListVisible());
    p.directoryButtonClicked("linux");
    EXPECT_TRUE(p.isDirectoryListVisible());
    ASSERT_TRUE(p.directoryListData());
    std::vector<std::string> linux = names(*p.directoryListData());
    // Sorted here because the test is about which groups match, not about their order.
    std::sort(linux.begin(), linux.end());
    // Either include word is enough, so linux and gnu find three groups; the exclude word then
    // drops alt.binaries.linux.
    EXPECT_EQ(linux, (std::vector<std::string>{"comp.os.linux", "gnu.emacs.help"}));
    EXPECT_EQ(p.status(), "2 newsgroups");

    // The search field narrows the topic.
    p.directoryButtonClicked("radio");
    EXPECT_EQ(p.directoryListData()->size(), 3u);
    // With a topic selected the search works inside it: of the three radio groups, -jobs removes
    // misc.jobs.radio. The Directory stays in view and the search list does not take over.
    p.setSearch("radio -jobs");
    EXPECT_EQ(p.visibleView(), NBGroupListViewController::VisibleView::Directory);
    std::vector<std::string> radio = names(*p.directoryListData());
    std::sort(radio.begin(), radio.end());
    EXPECT_EQ(radio, (std::vector<std::string>{"alt.radio.scanner", "rec.radio.amateur"}));
    // An unknown topic gives no list at all, which is not the same as a topic without matches.
    EXPECT_FALSE(p.groupsForCategory("unknown"));

    // A click on a topic while the list loads does nothing; beside the topics deselects.
    p.setLoading(true);
    p.directoryButtonClicked("linux");
    // The ignored click leaves the earlier choice in place and does not clear it.
    EXPECT_EQ(p.selectedButton(), std::optional<std::string>("radio"));
    p.setLoading(false);
    // Having no selected topic is what hides the group list again.
    p.setSelectedButton(std::nullopt);
    EXPECT_FALSE(p.isDirectoryListVisible());
}

} // namespace
