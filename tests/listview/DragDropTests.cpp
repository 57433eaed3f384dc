// SPDX-License-Identifier: MIT
// Drag and drop through a scripted drag session: drop targets between and
// onto rows, drops of plain data from elsewhere (and refused formats),
// moves inside the list, copies and moves into another list, spring-loaded
// expansion and auto-scroll on the manual clock, deleting by dragging out,
// and the slide back of a failed drag.
#include "ListTestSupport.h"

#include "ZCDragPasteboard.h"
#include "ZCDragSession.h"

#include <QMimeData>
#include <QUrl>

using namespace listtest;

namespace {

// Drives one list view through whole drags without a real system drag, using a delegate that
// records what the list reports and answers from fields each test sets. Drops from elsewhere call
// draggingEntered, draggingUpdated and performDragOperation directly on built mime data. Drags
// that begin in the list go through startDragOfRow to the scripted session, whose callback plays
// the destination and returns the outcome by which the list finishes the drag. Fields and callback
// must therefore be set before the drag starts. Expected positions rest on rows 20 points high,
// with widget y counted down from the top.
class DragDelegate : public Delegate {
public:
    // Without a path there is no row to drop on, so the mask is 0. Rows named "folder..." accept
    // every operation, which is how the tests get OnRow targets; rows such as "a" or "b" refuse,
    // so a pointer over them ends in a Between target.
    unsigned layerListViewDragMaskForDrop(ZCLayerListView& view, const QMimeData&,
                                          const std::optional<ZCIndexPath>& path) override {
        if (!path)
            return 0;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: "folder 2" passes, "my folder" does not.
        return nameOf(view.itemAtIndexPath(*path)).rfind("folder", 0) == 0 ? 0xffffffffu : 0u;
    }
    // mask is both input and output: it keeps the list's value unless sourceMask is set. A set
    // forcedTarget replaces the proposed path, so the pointer position no longer decides where the
    // drop goes.
    std::optional<ZCIndexPath> layerListViewTargetForProposedDrag(ZCLayerListView&,
                                                                  const ZCIndexPath& proposed,
                                                                  const QMimeData&, unsigned& mask) override {
        if (sourceMask)
            mask = *sourceMask;
        return forcedTarget ? forcedTarget : std::optional<ZCIndexPath>(proposed);
    }
    // A string becomes one item and a list becomes one item per element; other types produce none.
    // The type is noted before the data is looked at, so droppedTypes also records a request that
    // yields nothing.
    std::optional<ZCListItems> layerListViewContentsForDraggedData(ZCLayerListView&, const QVariant& data,
                                                                   const QString& type,
                                                                   const ZCIndexPath&) override {
        droppedTypes.push_back(type.toStdString());
        ZCListItems items;
        if (data.typeId() == QMetaType::QString)
            items.push_back(Item::make(data.toString().toStdString()));
        else if (data.typeId() == QMetaType::QVariantList)
            for (const QVariant& v : data.toList())
                items.push_back(Item::make(v.toString().toStdString()));
        // An empty list in the data ends here too, so the caller gets either at least one item or
        // no value.
        if (items.empty())
            return std::nullopt;
        return items;
    }
    // Exports the names in path-set order under the same "names" type that the lists in these
    // tests accept, so a second list can read rows dragged out of the first.
    QVariantMap layerListViewDataForExportDrag(ZCLayerListView& view, const ZCIndexPathSet& paths) override {
        QStringList rows;
        for (const ZCIndexPath& p : paths)
            rows << QString::fromStdString(nameOf(view.itemAtIndexPath(p)));
        return {{QStringLiteral("names"), rows}};
    }
    void layerListViewDidInsertContents(ZCLayerListView&, const ZCListItems& contents,
                                        const ZCIndexPath& path) override {
        inserted.emplace_back(contents.size(), path);
    }
    void layerListViewDidMoveContents(ZCLayerListView&, const ZCListItems& contents, const ZCIndexPathSet&,
                                      const ZCIndexPath& toPath) override {
        moved.emplace_back(contents.size(), toPath);
    }
    bool layerListViewDragOutDeletes(ZCLayerListView&) override { return dragOutDeletes; }
    bool layerListViewWillRemoveContentsAtIndexPaths(ZCLayerListView&, const ZCIndexPathSet&) override {
        // Counted before answering, so a test can tell a refusal from a question that was not
        // asked.
        ++removeAsked;
        return allowRemove;
    }
    void layerListViewDidRemoveContentsAtIndexPaths(ZCLayerListView&, const ZCIndexPathSet& paths) override {
        removed.push_back(paths);
    }

    std::optional<ZCIndexPath> forcedTarget;
    std::optional<unsigned> sourceMask;
    std::vector<std::string> droppedTypes;
    // Each entry pairs the number of items with the path the list reported. For a move that path
    // is counted after the rows were taken out: rows 0 and 2 moved to P({4}) are reported at
    // P({2}).
    std::vector<std::pair<size_t, ZCIndexPath>> inserted, moved;
    std::vector<ZCIndexPathSet> removed;
    bool dragOutDeletes = false, allowRemove = true;
    int removeAsked = 0;
};

// Runs each drag through a function of the test instead of a real drag.
class ScriptedSession : public ZCDragSession {
public:
    // Runs while the drag is still under way. The data reference holds for the call alone, because
    // run owns the object and destroys it on return.
    std::function<Result(ZCLayerListView& source, QMimeData& data)> onRun;
    unsigned allowed = 0;
    QStringList formats;
    int runs = 0;

    // Stores the offered operations and formats before the callback runs, so they can be checked
    // after the drag has ended. Without a callback the drag finishes at once with a default
    // Result. The cast relies on the session being installed on a ZCLayerListView, as SetUp does.
    Result run(QWidget& source, std::unique_ptr<QMimeData> data, unsigned allowedOperations, const QImage&,
               QPoint) override {
        ++runs;
        allowed = allowedOperations;
        formats = data->formats();
        return onRun ? onRun(static_cast<ZCLayerListView&>(source), *data) : Result{};
    }
};

// Fixture for a list that reads the "names" type and finds child rows under "children". Both the
// delegate and the session belong to the fixture; the view is handed their addresses.
class DragDrop : public ListFixture {
protected:
    void SetUp() override {
        ListFixture::SetUp();
        view->setDelegate(&drag);
        view->setChildrenKeyPath("children");
        view->setReceivedDragTypes({QStringLiteral("names")});
        view->setDragSession(&session);
    }
    // The half second on the manual clock lets the new rows settle, so that the widget positions
    // used afterwards hit the intended rows.
    void show(ZCListItems items) {
        view->setArrangedContents(items);
        wait(0.5);
    }
    // The content-view point (y up) for a widget point (y down).
    QPointF at(double widgetY, double x = 100) const {
        return view->contentView()->contentPoint(QPointF(x, widgetY));
    }
    // The result keeps a pointer to data, so data must outlive it. A null source stands for a drag
    // from outside the list, and the default mask permits every operation.
    ZCDragInfo info(const QMimeData& data, double widgetY, ZCLayerListView* source = nullptr,
                    unsigned mask = 0xffffffffu, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
        return ZCDragInfo{&data, mask, at(widgetY), modifiers, source};
    }
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (const ZCListItem& item : view->arrangedContents())
            out.push_back(nameOf(item));
        return out;
    }
    // The caller owns the returned object; the tests put it straight into a unique_ptr.
    static QMimeData* plain(const QVariantMap& values) {
        auto* data = new QMimeData;
        ZCDragPasteboard::write(*data, values);
        return data;
    }

    DragDelegate drag;
    ScriptedSession session;
};

TEST_F(DragDrop, TargetsBetweenAndOntoRows) {
    show({Item::make("a"), Item::make("b"), Item::make("folder", {Item::make("inside")}), Item::make("d")});
    std::unique_ptr<QMimeData> data(plain({{QStringLiteral("names"), QStringLiteral("x")}}));
    struct Case {
        double y;
        ZCIndexPath target;
        ZCLayerListView::DropPosition position;
    };
    // Rows cover 0-20, 20-40, 40-60 and 60-80. So y 35 lies in the lower half of row 1 and inserts
    // at 2, while y 22 lies in its upper half and inserts at 1. The last case, y 2, is in the
    // upper half of row 0 and inserts at 0.
    const Case cases[] = {
        {35, P({2}), ZCLayerListView::DropPosition::Between},  // lower part of row 1: after it
        {22, P({1}), ZCLayerListView::DropPosition::Between},  // upper part of row 1: before it
        {50, P({2}), ZCLayerListView::DropPosition::OnRow},    // on the folder row
        {150, P({4}), ZCLayerListView::DropPosition::Between}, // below the last row: the end
        {2, P({0}), ZCLayerListView::DropPosition::Between},   // above the first row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        // Ends the previous case's drag first, so each position is judged as a fresh entry and not
        // as a move from the last one.
        view->draggingExited(info(*data, c.y));
        wait(0.5);
        // With every operation allowed and no source list, the answer is Copy.
        EXPECT_EQ(view->draggingEntered(info(*data, c.y)), static_cast<unsigned>(ZCDragSession::Copy));
        ASSERT_TRUE(view->dragTarget());
        EXPECT_EQ(*view->dragTarget(), c.target);
        EXPECT_EQ(view->dragTargetPosition(), c.position);
    }
    // The folder row is highlighted as the drop target, and not after leaving.
    view->draggingUpdated(info(*data, 50));
    EXPECT_TRUE(view->rowAtIndexPath(P({2}))->isSelected());
    view->draggingExited(info(*data, 50));
    EXPECT_FALSE(view->rowAtIndexPath(P({2}))->isSelected());
    EXPECT_FALSE(view->dragTarget());
}

TEST_F(DragDrop, PlainDataIsInsertedBetweenOrIntoARowAndOtherFormatsAreRefused) {
    auto folder = Item::make("folder", {Item::make("inside")});
    show({Item::make("a"), Item::make("b"), folder});
    std::unique_ptr<QMimeData> two(plain({{QStringLiteral("names"), QStringList{"x", "y"}}}));
    view->draggingEntered(info(*two, 35));
    ASSERT_TRUE(view->performDragOperation(info(*two, 35)));
    // y 35 is the lower half of "b", so both names go in at index 2, in the order they had in the
    // data.
    EXPECT_EQ(shown(), (std::vector<std::string>{"a", "b", "x", "y", "folder"}));
    ASSERT_EQ(drag.inserted.size(), 1u);
    EXPECT_EQ(drag.inserted[0], std::make_pair(size_t{2}, P({2})));
    EXPECT_EQ(drag.droppedTypes.back(), "names");
    wait(0.5);

    // Onto the folder: appended to its children.
    std::unique_ptr<QMimeData> one(plain({{QStringLiteral("names"), QStringLiteral("z")}}));
    // The two new rows pushed the folder from row 2 to row 4, which covers 80-100, so y 90 is now
    // its middle.
    view->draggingUpdated(info(*one, 90));
    ASSERT_EQ(view->dragTargetPosition(), ZCLayerListView::DropPosition::OnRow);
    ASSERT_TRUE(view->performDragOperation(info(*one, 90)));
    auto children = folder->itemsForKeyPath("children");
    ASSERT_TRUE(children && children->size() == 2u);
    EXPECT_EQ(nameOf((*children)[1]), "z");

    // Foreign data in a format the list does not read, or an object under
    // its own type, inserts nothing.
    QMimeData html;
    html.setHtml(QStringLiteral("<b>alt.x</b>"));
    QMimeData object;
    object.setData(QStringLiteral("names"), QByteArray("[{\"class\":\"NSObject\"}]"));
    QMimeData garbage;
    garbage.setData(QStringLiteral("names"), QByteArray("\x04\x0bstreamtyped"));
    // The first carries no "names" format. The other two do, so they must be turned down for their
    // bytes: had the array been read as a list, the delegate would have made an item from its
    // element and the drop would have gone through.
    for (QMimeData* refused : {&html, &object, &garbage}) {
        view->draggingUpdated(info(*refused, 35));
        EXPECT_FALSE(view->performDragOperation(info(*refused, 35)));
    }
    // Two reports remain from the accepted drops, one between rows and one onto the folder. The
    // five rows are a, b, x, y and folder; "z" is a child and does not count.
    EXPECT_EQ(drag.inserted.size(), 2u);
    EXPECT_EQ(view->arrangedContents().size(), 5u);
}

TEST_F(DragDrop, ACollapsedRowSpringsOpenAfterOneSecondOfRest) {
    view->setUseSpringloadedDrags(true);
    show({Item::make("a"), Item::make("folder", {Item::make("inside")}),
          Item::make("folder 2", {Item::make("x")})});
    std::unique_ptr<QMimeData> data(plain({{QStringLiteral("names"), QStringLiteral("x")}}));
    // y 30 is the middle of row 1, the first folder.
    view->draggingEntered(info(*data, 30));
    wait(0.9);
    EXPECT_FALSE(view->rowAtIndexPathIsExpanded(P({1})));
    // Moving to another row restarts the wait.
    view->draggingUpdated(info(*data, 50));
    wait(0.5);
    view->draggingUpdated(info(*data, 30));
    wait(0.9);
    EXPECT_FALSE(view->rowAtIndexPathIsExpanded(P({1})));
    wait(0.2);
    EXPECT_TRUE(view->rowAtIndexPathIsExpanded(P({1})));
    EXPECT_TRUE(view->springloadOpenedRows().contains(P({1})));
    // Dropping into the opened sublist: between its rows.
    wait(0.5);
    // The opened child covers 40-60, so y 52 targets a place inside the sublist, whose path has
    // two parts.
    view->draggingUpdated(info(*data, 52));
    ASSERT_TRUE(view->dragTarget());
    EXPECT_EQ(view->dragTarget()->length(), 2u);
    // Leaving collapses only when asked to.
    view->setCollapseAfterSpringloadedDrags(true);
    view->draggingExited(info(*data, 30));
    wait(0.5);
    EXPECT_FALSE(view->rowAtIndexPathIsExpanded(P({1})));
}

TEST_F(DragDrop, PointerNearAnEdgeScrolls) {
    show(numbered(60));
    std::unique_ptr<QMimeData> data(plain({{QStringLiteral("names"), QStringLiteral("x")}}));
    double height = view->contentViewHeight();
    // A single call scrolls once, with no wait in between. The expected steps fit 16 minus the
    // distance to the edge: 4 points from the bottom gives 12, and 6 points from the top gives 10
    // back, from 12 to 2. The middle of the view scrolls nothing.
    view->draggingEntered(info(*data, height - 4)); // 4 points above the bottom edge
    EXPECT_DOUBLE_EQ(view->scrollOffset(), 12);
    view->draggingUpdated(info(*data, height / 2));
    EXPECT_DOUBLE_EQ(view->scrollOffset(), 12);
    view->draggingUpdated(info(*data, 6)); // near the top edge
    EXPECT_DOUBLE_EQ(view->scrollOffset(), 2);
}

TEST_F(DragDrop, RowsMovedInsideTheListKeepTheirOrder) {
    view->setCanReorderContents(true);
    show(names({"0", "1", "2", "3", "4", "5"}));
    view->setSelectionIndexPaths(ZCIndexPathSet{P({0}), P({2})});
    // Fixes the destination, so the y of 60 used below does not matter for where the rows land.
    drag.forcedTarget = P({4});
    session.onRun = [&](ZCLayerListView& source, QMimeData& data) {
        // Option shows a copy inside the same list; the drop still moves.
        EXPECT_EQ(view->draggingEntered(info(data, 60, &source, 49, Qt::AltModifier)),
                  static_cast<unsigned>(ZCDragSession::Copy));
        EXPECT_EQ(view->draggingUpdated(info(data, 60, &source, 49)),
                  static_cast<unsigned>(ZCDragSession::Move));
        EXPECT_TRUE(view->performDragOperation(info(data, 60, &source, 49)));
        return ZCDragSession::Result{ZCDragSession::Move, view->mapToGlobal(QPoint(100, 60)), false};
    };
    // Row 0 is part of the selection, so the drag takes row 2 along with it.
    view->startDragOfRow(view->rowAtIndexPath(P({0})), at(10));
    EXPECT_EQ(session.runs, 1);
    EXPECT_TRUE(session.formats.contains(view->localDragPasteboardType()));
    EXPECT_TRUE(session.formats.contains(QStringLiteral("names")));
    // Taking out "0" and "2" leaves 1, 3, 4, 5. Both rows stood above target 4, so the target
    // drops by two to 2, and they go in there as a block in their old order.
    EXPECT_EQ(shown(), (std::vector<std::string>{"1", "3", "0", "2", "4", "5"}));
    ASSERT_EQ(drag.moved.size(), 1u);
    EXPECT_EQ(drag.moved[0], std::make_pair(size_t{2}, P({2})));
    EXPECT_TRUE(view->dragIndexPaths().empty());
}

TEST_F(DragDrop, DroppingRowsOntoTheirOwnParentIsRefused) {
    view->setCanReorderContents(true);
    show({Item::make("folder", {Item::make("inside")}), Item::make("b")});
    view->expandSublistAtIndexPath(P({0}), false);
    wait(0.5);
    view->setSelectionIndexPaths(ZCIndexPathSet{P({0, 0})});
    // The open folder covers 0-20 and its child 20-40, so y 10 is the middle of the row that
    // already holds the dragged child. The target is still shown as OnRow; the refusal comes at
    // the drop.
    session.onRun = [&](ZCLayerListView& source, QMimeData& data) {
        view->draggingEntered(info(data, 10, &source));
        EXPECT_EQ(view->dragTargetPosition(), ZCLayerListView::DropPosition::OnRow);
        EXPECT_FALSE(view->performDragOperation(info(data, 10, &source)));
        return ZCDragSession::Result{ZCDragSession::None, view->mapToGlobal(QPoint(100, 10)), false};
    };
    view->startDragOfRow(view->rowAtIndexPath(P({0, 0})), at(30));
    EXPECT_TRUE(drag.moved.empty());
    // Released over the list with no operation: the image slides back and
    // the row is back in its place.
    ASSERT_TRUE(view->lastSlideBack());
    EXPECT_TRUE(view->hasRowAtIndexPath(P({0, 0})));
    EXPECT_EQ(view->sublistAtIndexPath(P({0}))->rowCount(), 1);
}

TEST_F(DragDrop, AMoveToAnotherListTakesTheRowsOutAndACopyLeavesThemInPlace) {
    view->setCanReorderContents(true);
    show(names({"a", "b", "c"}));
    ZCLayerListView other;
    DragDelegate otherDelegate;
    other.setDelegate(&otherDelegate);
    other.setChildrenKeyPath("children");
    other.setReceivedDragTypes({QStringLiteral("names")});
    other.resize(300, 200);
    other.show();
    other.setArrangedContents(names({"z"}));
    wait(0.5);

    struct Case {
        unsigned operation;
        int rowsLeft;
    };
    // Each case allows a single operation, so the other list's answer is settled by the mask. A
    // copy keeps all three source rows, a move leaves two.
    for (const Case& c : {Case{ZCDragSession::Copy, 3}, Case{ZCDragSession::Move, 2}}) {
        SCOPED_TRACE(c.operation);
        show(names({"a", "b", "c"}));
        view->setSelectionIndexPaths(ZCIndexPathSet{P({1})});
        session.onRun = [&](ZCLayerListView& source, QMimeData& data) {
            // The source's rows are out of its layout while they are dragged.
            EXPECT_TRUE(view->rootLayer()->rowIsDragging(1));
            ZCDragInfo into{&data, c.operation, other.contentView()->contentPoint(QPointF(100, 30)),
                            Qt::NoModifier, &source};
            EXPECT_EQ(other.draggingEntered(into), c.operation);
            EXPECT_TRUE(other.performDragOperation(into));
            // The source list acts on this returned operation: it decides whether the dragged row
            // comes back or is taken out for good.
            return ZCDragSession::Result{c.operation, other.mapToGlobal(QPoint(100, 30)), false};
        };
        view->startDragOfRow(view->rowAtIndexPath(P({1})), at(30));
        wait(0.5);
        EXPECT_EQ(view->rootLayer()->rowCount(), c.rowsLeft);
        EXPECT_FALSE(view->rootLayer()->rowIsDragging(0));
        EXPECT_FALSE(view->lastSlideBack());
    }
    // The other list read the dragged names, not the private type.
    EXPECT_EQ(otherDelegate.droppedTypes, (std::vector<std::string>{"names", "names"}));
    // "z" plus one "b" from the copy and one from the move.
    EXPECT_EQ(other.arrangedContents().size(), 3u);
}

TEST_F(DragDrop, DraggingOutDeletesOnlyWhereTheDelegateAllowsIt) {
    view->setCanReorderContents(true);
    QPoint outside = view->mapToGlobal(QPoint(-200, -200));
    // No operation and a release point outside the view, the combination for which the list may
    // ask its delegate about deleting.
    session.onRun = [&](ZCLayerListView&, QMimeData&) {
        return ZCDragSession::Result{ZCDragSession::None, outside, false};
    };
    struct Case {
        bool deletes, allow;
        size_t left;
        bool asked, slid;
    };
    // With deleting off, the removal question is not asked and the row slides back. With deleting
    // on, a refusal also slides it back, and consent removes it without a slide.
    for (const Case& c : {Case{false, true, 3, false, true}, Case{true, false, 3, true, true},
                          Case{true, true, 2, true, false}}) {
        SCOPED_TRACE(std::to_string(c.deletes) + std::to_string(c.allow));
        show(names({"a", "b", "c"}));
        drag.dragOutDeletes = c.deletes;
        drag.allowRemove = c.allow;
        drag.removeAsked = 0;
        view->setSelectionIndexPaths(ZCIndexPathSet{P({1})});
        ZCListItems before = view->arrangedContents();
        auto slidBefore = view->lastSlideBack();
        view->startDragOfRow(view->rowAtIndexPath(P({1})), at(30));
        wait(0.5);
        EXPECT_EQ(view->arrangedContents().size(), c.left);
        EXPECT_EQ(drag.removeAsked > 0, c.asked);
        // A second slide from the same point may leave an equal record, so for sliding cases an
        // existing record is enough. For the deleting case the record must be unchanged from
        // before the drag.
        EXPECT_EQ(view->lastSlideBack() != slidBefore || (c.slid && view->lastSlideBack()), c.slid);
        EXPECT_EQ(view->rootLayer()->rowCount(), static_cast<ZCLayerListLayer::RowIndex>(c.left));
    }
    // removed is not reset between cases, so one entry shows that just the permitted case reported
    // a removal.
    ASSERT_EQ(drag.removed.size(), 1u);
    EXPECT_EQ(drag.removed[0], (ZCIndexPathSet{P({1})}));
    // Cancelled (Escape) over nothing: slides back, nothing is asked.
    show(names({"a", "b"}));
    drag.removeAsked = 0;
    // Deleting is still switched on and allowed from the last case, so the cancelled flag alone
    // keeps the row here.
    session.onRun = [&](ZCLayerListView&, QMimeData&) {
        return ZCDragSession::Result{ZCDragSession::None, outside, true};
    };
    view->startDragOfRow(view->rowAtIndexPath(P({0})), at(10));
    EXPECT_EQ(drag.removeAsked, 0);
    EXPECT_EQ(view->arrangedContents().size(), 2u);
    ASSERT_TRUE(view->lastSlideBack());
    // The slide starts from the point at which the drag was released.
    EXPECT_EQ(view->lastSlideBack()->first, outside);
}

TEST_F(DragDrop, ThePlainDragFormatCarriesNamesAndNumbersButNoObjects) {
    QMimeData data;
    EXPECT_TRUE(
        ZCDragPasteboard::write(data, {{QStringLiteral("one"), QStringLiteral("alt.test")},
                                       {QStringLiteral("list"), QVariantList{QStringLiteral("a"), 3}}}));
    EXPECT_EQ(ZCDragPasteboard::read(data, QStringLiteral("one")), QVariant(QStringLiteral("alt.test")));
    // Numbers come back as doubles: the integer 3 written above is compared with 3.0.
    EXPECT_EQ(ZCDragPasteboard::read(data, QStringLiteral("list")),
              QVariant(QVariantList{QStringLiteral("a"), 3.0}));
    EXPECT_FALSE(ZCDragPasteboard::read(data, QStringLiteral("missing")));
    QMimeData objects;
    // A nested map makes write fail, and the target is left without that format.
    EXPECT_FALSE(ZCDragPasteboard::write(objects, {{QStringLiteral("map"), QVariantMap{{"k", 1}}}}));
    EXPECT_FALSE(objects.hasFormat(QStringLiteral("map")));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.nzb")), QUrl(QStringLiteral("news:alt.test"))});
    // A local file URL is read as its plain path, while other URLs keep their full text.
    EXPECT_EQ(ZCDragPasteboard::read(files, QStringLiteral("text/uri-list")),
              QVariant(QStringList{QStringLiteral("/tmp/a.nzb"), QStringLiteral("news:alt.test")}));
}

} // namespace
