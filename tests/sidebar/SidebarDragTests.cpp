// SPDX-License-Identifier: MIT
// Drag and drop through the sidebar's list with a scripted drag session:
// newsgroup names dropped in the newsgroup pane's format become bound
// subscriptions after All Groups, subscriptions are reordered and saved, and
// dragging a subscription out asks and then removes it.
#include "SidebarTestSupport.h"

#include "DragImageSheet.h"

#include "NBNewsgroupCountUpdateOperation.h"
#include "ZCDragPasteboard.h"
#include "ZCDragSession.h"

#include <QMimeData>

using namespace sidebartest;

namespace {

// Drives the sidebar's list through drags without a real pointer: a session stands in for the
// platform's drag loop, keeps the image and hot spot it was given, and lets a test callback play
// the drop target. Drags from another program skip the session and call the list's dragging
// methods directly. A test adds its groups, calls start(), then settles after each action before
// reading the favorites, the saved archive, the scripted alerts or the fake application's records.
class ScriptedSession : public ZCDragSession {
public:
    // Left empty, run() answers with a default Result. The QMimeData reference is good only during
    // the call, because run() owns the data and frees it on return.
    std::function<Result(ZCLayerListView& source, QMimeData& data)> onRun;
    QImage image;
    QPoint hotSpot;
    Result run(QWidget& source, std::unique_ptr<QMimeData> data, unsigned, const QImage& shown,
               QPoint spot) override {
        image = shown;
        hotSpot = spot;
        // The cast holds because the tests start drags only from the sidebar's own list; another
        // widget as source would make it undefined.
        return onRun ? onRun(static_cast<ZCLayerListView&>(source), *data) : Result{};
    }
};

class SidebarDrag : public testing::Test, public SidebarFixture {
protected:
    // addServer pauses the server's queue by default, so operations a drop queues stay there to be
    // found instead of running.
    void SetUp() override { server = addServer("news.example.test"); }
    NBSourceListController& start() {
        auto& c = make();
        c.startWithDatabase(database.get(), server);
        // The list is given a pointer to the fixture's session, so this must come before the first
        // startDragOfRow.
        c.listView()->setDragSession(&session);
        settle();
        return c;
    }
    // A drag at the middle of the row at path, from source (nullptr: another program).
    ZCDragInfo over(const QMimeData& data, const ZCIndexPath& path, ZCLayerListView* source, unsigned mask) {
        ZCLayerListView& list = *controller->listView();
        QRectF frame = list.frameOfRowAtIndexPath(path);
        // The row's frame comes in the list's coordinates, while the drag info needs a content
        // point, hence the conversion. An x of 60 lies inside the 220 point wide list.
        QPointF point = list.contentView()->contentPoint(QPointF(60, frame.center().y()));
        // The info points at data without owning it, so the QMimeData must outlive each use of the
        // result.
        return ZCDragInfo{&data, mask, point, Qt::NoModifier, source};
    }
    std::vector<std::string> favoriteNames() {
        std::vector<std::string> out;
        // A subscription can have an empty name of its own; its newsgroup name then stands in. A
        // node with neither gives an empty string.
        for (const auto& node : controller->favorites())
            out.push_back(node->name().empty() && sidebar::newsgroupNode(node.get())->newsgroupName()
                              ? *sidebar::newsgroupNode(node.get())->newsgroupName()
                              : node->name());
        return out;
    }
    NBServer* server = nullptr;
    ScriptedSession session;
};

TEST_F(SidebarDrag, NamesFromTheNewsgroupPaneBecomeSubscriptionsAfterAllGroups) {
    addGroup(server, "alt.one", 1, 5);
    addGroup(server, "alt.two", 1, 9);
    auto& c = start();
    ZCLayerListView& list = *c.listView();
    EXPECT_EQ(list.receivedDragTypes(), QStringList{QStringLiteral("NBNewsgroupListDragType")});
    QMimeData data;
    ZCDragPasteboard::write(data, {{QStringLiteral("NBNewsgroupListDragType"),
                                    QStringList{QStringLiteral("alt.one"), QStringLiteral("alt.two")}}});
    // Over Directory: the drop goes right after All Groups.
    EXPECT_NE(list.draggingEntered(over(data, ZCIndexPath{0, 0}, nullptr, 1)), 0u);
    // dragTarget is empty when nothing would accept the drop, so this has to stop the test before
    // the dereference. Rows 0 and 1 of the section are Directory and All Groups, which makes {0,
    // 2} the first place for a subscription.
    ASSERT_TRUE(list.dragTarget());
    EXPECT_EQ(*list.dragTarget(), (ZCIndexPath{0, 2}));
    ASSERT_TRUE(list.performDragOperation(over(data, ZCIndexPath{0, 0}, nullptr, 1)));
    settle();
    EXPECT_EQ(favoriteNames(), (std::vector<std::string>{"alt.one", "alt.two"}));
    // The drop carried only names; each node must have found the newsgroup object that addGroup
    // stored under that name.
    for (const auto& node : c.favoriteNewsgroupNodes())
        EXPECT_TRUE(sidebar::newsgroupNode(node.get())->newsgroup());
    // Found here only because the server's queue is paused.
    EXPECT_FALSE(queued<NBNewsgroupCountUpdateOperation>(server).empty());
    // Saved at once.
    auto stored = NBSourceListNode::unarchiveFavorites(
        *engine.defaults().dataForKey(NBSourceListController::kFavoritesKey), nullptr);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 2u);

    // Another program's text, or an object archive, is not taken.
    QMimeData text;
    text.setText(QStringLiteral("alt.three"));
    list.draggingUpdated(over(text, ZCIndexPath{0, 2}, nullptr, 1));
    EXPECT_FALSE(list.performDragOperation(over(text, ZCIndexPath{0, 2}, nullptr, 1)));
    QMimeData archive;
    // The type name is the accepted one, so it is the contents that must cause the refusal.
    archive.setData(QStringLiteral("NBNewsgroupListDragType"), QByteArray("bplist00\xd4\x01\x02"));
    list.draggingUpdated(over(archive, ZCIndexPath{0, 2}, nullptr, 1));
    EXPECT_FALSE(list.performDragOperation(over(archive, ZCIndexPath{0, 2}, nullptr, 1)));
    // Still the two subscriptions from the first drop: neither refused drag added anything.
    EXPECT_EQ(c.favorites().size(), 2u);
}

TEST_F(SidebarDrag, SubscriptionsAreReorderedByDraggingAndSaved) {
    auto a = addGroup(server, "alt.a", 1, 5);
    auto b = addGroup(server, "alt.b", 1, 5);
    auto d = addGroup(server, "alt.d", 1, 5);
    auto& c = start();
    c.openNewsgroups({a, b, d});
    settle();
    ZCLayerListView& list = *c.listView();
    // With three subscriptions the rows are alt.a at {0, 2}, alt.b at {0, 3} and alt.d at {0, 4};
    // the drag takes the first one.
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0, 2}});
    settle(0.2);
    session.onRun = [&](ZCLayerListView& source, QMimeData& data) {
        // The mask the source offers for a local drag is what the same list then receives as
        // destination, as in a real drag within one view.
        unsigned local = source.draggingSourceOperationMask(true);
        // Over the last subscription's lower half: after it.
        ZCDragInfo info = over(data, ZCIndexPath{0, 4}, &source, local);
        // Content points grow upwards, so taking 6 from y moves from the row's middle into its
        // lower half.
        info.point.ry() -= 6;
        EXPECT_NE(list.draggingEntered(info), 0u);
        EXPECT_TRUE(list.performDragOperation(info));
        // The drop has already been performed above; the result reports an end point inside the
        // list, unlike the drag out in the next test.
        return ZCDragSession::Result{ZCDragSession::Copy, list.mapToGlobal(QPoint(60, 60)), false};
    };
    list.startDragOfRow(
        list.rowAtIndexPath(ZCIndexPath{0, 2}),
        list.contentView()->contentPoint(list.frameOfRowAtIndexPath(ZCIndexPath{0, 2}).center()));
    settle();
    EXPECT_EQ(favoriteNames(), (std::vector<std::string>{"alt.b", "alt.d", "alt.a"}));
    auto stored = NBSourceListNode::unarchiveFavorites(
        *engine.defaults().dataForKey(NBSourceListController::kFavoritesKey), nullptr);
    // Both conditions are needed before index 2 is read below.
    ASSERT_TRUE(stored && stored->size() == 3u);
    EXPECT_EQ(*sidebar::newsgroupNode((*stored)[2].get())->newsgroupName(), "alt.a");
}

TEST_F(SidebarDrag, DraggingASubscriptionOutAsksThenRemovesIt) {
    auto a = addGroup(server, "alt.a", 1, 5);
    auto b = addGroup(server, "alt.b", 1, 5);
    auto& c = start();
    c.openNewsgroups({a, b});
    settle();
    ZCLayerListView& list = *c.listView();
    // Only the clicked row is dragged when it is the whole selection.
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0, 3}});
    settle(0.2);
    // 300 points left of and above the list's top left corner, so the drag ends outside it.
    QPoint outside = list.mapToGlobal(QPoint(-300, -300));
    session.onRun = [&](ZCLayerListView&, QMimeData&) {
        return ZCDragSession::Result{ZCDragSession::None, outside, false};
    };
    // Computed once for both drags: the first is declined, so alt.b is still at {0, 3} for the
    // second.
    QPointF start = list.contentView()->contentPoint(list.frameOfRowAtIndexPath(ZCIndexPath{0, 3}).center());
    // The answer has to be scripted before the drag starts, since the question is asked without a
    // sheet and is answered on the spot.
    alerts.scriptAnswers({AlertPresenter::AlternateReturn});
    list.startDragOfRow(list.rowAtIndexPath(ZCIndexPath{0, 3}), start);
    settle();
    EXPECT_EQ(c.favorites().size(), 2u);
    ASSERT_EQ(alerts.shown().size(), 1u);
    EXPECT_FALSE(alerts.shown().back().sheet);
    // Declining leaves both subscriptions and slides the image back.
    EXPECT_TRUE(list.lastSlideBack());
    alerts.scriptAnswers({AlertPresenter::DefaultReturn});
    list.startDragOfRow(list.rowAtIndexPath(ZCIndexPath{0, 3}), start);
    settle();
    ASSERT_EQ(c.favorites().size(), 1u);
    // One entry in total, so the declined drag asked for no removal either.
    ASSERT_EQ(app.removed.size(), 1u);
    EXPECT_EQ(app.removed[0].first, (NBApplicationServices::NewsgroupList{b}));
}

TEST_F(SidebarDrag, DragImagesShowTheGroupOrFolderIconAndACountForSeveral) {
    auto a = addGroup(server, "alt.a", 1, 5);
    auto b = addGroup(server, "alt.b", 1, 5);
    auto& c = start();
    c.openNewsgroups({a, b});
    auto folder = NBSourceListNewsgroupNode::folderNodeWithTitle("Reading");
    // Appended after alt.a and alt.b, which puts the folder at {0, 4}. The node is changed
    // directly, so the list is reloaded before it is asked for that row.
    c.newsgroupsNode()->addChild(folder);
    c.reloadData();
    settle();
    ZCLayerListView& list = *c.listView();
    // No drop is played here; only the image and hot spot that the session recorded matter.
    session.onRun = [](ZCLayerListView&, QMimeData&) {
        return ZCDragSession::Result{ZCDragSession::None, {}, true};
    };
    // The selection decides what is dragged and the clicked row where it starts, so a drag of
    // several needs the clicked row within the selection.
    const auto drag = [&](const ZCIndexPathSet& selection, const ZCIndexPath& clicked) {
        list.setSelectionIndexPaths(selection);
        settle(0.2);
        list.startDragOfRow(list.rowAtIndexPath(clicked),
                            list.contentView()->contentPoint(list.frameOfRowAtIndexPath(clicked).center()));
        settle();
    };
    // One subscription: the group icon, 16 points left of the pointer and 8 below.
    drag(ZCIndexPathSet{ZCIndexPath{0, 2}}, ZCIndexPath{0, 2});
    EXPECT_EQ(session.image, NBSourceListController::dragImage(1, false).first);
    EXPECT_EQ(session.image.deviceIndependentSize(), QSizeF(32, 32));
    EXPECT_EQ(session.hotSpot, QPoint(16, -8));
    // A folder: its own icon.
    drag(ZCIndexPathSet{ZCIndexPath{0, 4}}, ZCIndexPath{0, 4});
    EXPECT_EQ(session.image, NBSourceListController::dragImage(1, true).first);
    // Without this, the folder check would also pass if both kinds shared one icon.
    EXPECT_NE(session.image, NBSourceListController::dragImage(1, false).first);
    // Several: the group icon with the count badge.
    drag(ZCIndexPathSet{ZCIndexPath{0, 2}, ZCIndexPath{0, 3}}, ZCIndexPath{0, 3});
    const QImage two = NBSourceListController::dragImage(2, false).first;
    EXPECT_EQ(session.image, two);
    EXPECT_EQ(two.deviceIndependentSize().height(), 42);
    // Differing images for 2 and 12 show that the badge depends on the count.
    EXPECT_NE(two, NBSourceListController::dragImage(12, false).first);
    // With two rows the image is 42 points high instead of 32 and the hot spot's x moves from 16
    // to 36, while its y stays at -8.
    EXPECT_EQ(session.hotSpot, QPoint(36, -8));
    EXPECT_TRUE(testsupport::saveDragImages(
        {NBSourceListController::dragImage(1, false).first, NBSourceListController::dragImage(1, true).first,
         two, NBSourceListController::dragImage(120, false).first},
        QStringLiteral(NB_SIDEBAR_TEST_OUTPUT_DIR "/sidebar-drag-images.png")));
}

} // namespace
