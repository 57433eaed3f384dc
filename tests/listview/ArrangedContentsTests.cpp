// SPDX-License-Identifier: MIT
// Rows reused per object across reloads and reorders, sublists kept with
// their objects, insertion and removal around the selection and inside
// expanded sublists, children observation and the path/row/object lookups.
#include "ListTestSupport.h"
#include "ZCPageWarmer.h"

#include <functional>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

using namespace listtest;

namespace {

class ContentsTest : public ListFixture {};

std::vector<std::string> itemNames(const ZCListItems& items) {
    std::vector<std::string> out;
    for (const ZCListItem& i : items)
        out.push_back(nameOf(i));
    return out;
}

} // namespace

TEST_F(ContentsTest, ReorderKeepsRowsSublistsExpansionAndSelection) {
    auto b = Item::make("B", names({"b0", "b1"}));
    ZCListItems abc{Item::make("A"), b, Item::make("C")};
    view->setChildrenKeyPath("children");
    view->setArrangedContents(abc);
    ASSERT_TRUE(view->expandSublistAtIndexPath(P({1}), false));
    view->setSelectionIndexPaths(ZCIndexPathSet{P({0})});
    auto rowA = view->rowAtRowIndex(0), rowB = view->rowAtRowIndex(1), rowC = view->rowAtRowIndex(2);
    ZCLayerListLayer* sublistB = view->sublistAtIndexPath(P({1}));
    int made = delegate.made;
    view->setArrangedContents({abc[2], abc[0], abc[1]});
    EXPECT_EQ(delegate.made, made);
    EXPECT_EQ(view->rowAtRowIndex(0), rowC);
    EXPECT_EQ(view->rowAtRowIndex(1), rowA);
    EXPECT_EQ(view->rowAtRowIndex(2), rowB);
    EXPECT_EQ(rowC->indexPath(), P({0}));
    EXPECT_EQ(rowB->indexPath(), P({2}));
    EXPECT_TRUE(view->rowAtIndexPathIsExpanded(P({2})));
    EXPECT_EQ(view->sublistAtIndexPath(P({2})), sublistB);
    EXPECT_EQ(view->rowAtIndexPath(P({2, 1}))->indexPath(), P({2, 1}));
    EXPECT_EQ(selection(), "1");
    EXPECT_TRUE(rowA->isSelected());
}

TEST_F(ContentsTest, EqualObjectsReuseRowsAndEqualArraysChangeNothing) {
    view->setArrangedContents(names({"A", "B", "C"}));
    auto rowB = view->rowAtRowIndex(1);
    auto* typed = dynamic_cast<Row*>(rowB.get());
    int sets = typed->itemSets();
    int announced = 0;
    platform::ObserverToken token =
        view->addObserver(ZCLayerListViewArrangedContentsName, "t", platform::KeyValueObservingOptions::New,
                          [&](const platform::KeyValueChange&, const std::string&) { ++announced; });
    view->setArrangedContents(names({"A", "B", "C"})); // new objects, equal ones
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(typed->itemSets(), sets);
    view->setArrangedContents(names({"B", "A", "C", "D"}));
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(view->rowAtRowIndex(0), rowB);
    EXPECT_GT(typed->itemSets(), sets); // a reused row sees its object set again
}

TEST_F(ContentsTest, ADuplicateGetsARowOfItsOwnAndClearedCachesMakeNewRows) {
    ZCListItems aa = names({"A", "A"});
    view->setArrangedContents(aa);
    EXPECT_NE(view->rowAtRowIndex(0), view->rowAtRowIndex(1));
    view->setArrangedContents(names({"X", "Y"}));
    auto x = view->rowAtRowIndex(0);
    view->clearCachedRows();
    view->setArrangedContents(names({"Y", "X"}));
    view->setArrangedContents(names({"X", "Y"}));
    EXPECT_NE(view->rowAtRowIndex(0), x);
}

TEST_F(ContentsTest, ReloadUsesTheDelegateAndKeepsRowsForEqualObjects) {
    int generation = 0;
    delegate.contents = [&](const ZCIndexPath& path) {
        ++generation;
        if (path.isEmpty())
            return names({"A", "B", "C"});
        return names({"child"});
    };
    view->reloadData();
    auto rowB = view->rowAtRowIndex(1);
    ASSERT_TRUE(view->expandSublistAtIndexPath(P({1}), false));
    auto child = view->rowAtIndexPath(P({1, 0}));
    view->reloadData();
    EXPECT_EQ(view->rowAtRowIndex(1), rowB);
    EXPECT_EQ(view->rowAtIndexPath(P({1, 0})), child);
    EXPECT_GE(generation, 4);
}

TEST_F(ContentsTest, InsertAndRemoveAroundTheSelection) {
    view->setArrangedContents(names({"A", "B", "C", "D", "E"}));
    view->setSelectionIndexPaths(ZCIndexPathSet{P({2})});
    view->insertContents(names({"X", "Y"}), P({1}));
    EXPECT_EQ(itemNames(view->arrangedContents()),
              (std::vector<std::string>{"A", "X", "Y", "B", "C", "D", "E"}));
    EXPECT_EQ(selection(), "4");
    EXPECT_EQ(view->lastSelection(), P({4}));
    view->removeContentObjectsAtIndexPaths(ZCIndexPathSet{P({0}), P({5})});
    EXPECT_EQ(itemNames(view->arrangedContents()), (std::vector<std::string>{"X", "Y", "B", "C", "E"}));
    EXPECT_EQ(selection(), "3");
    EXPECT_EQ(nameOf(view->selectedObjects().at(0)), "C");
}

TEST_F(ContentsTest, RemovingAParentTakesItsChildrenAndRemovesHighestFirst) {
    view->setChildrenKeyPath("children");
    ZCListItems items = numbered(7, "r");
    items[2] = Item::make("r2", names({"c0", "c1"}));
    view->setArrangedContents(items);
    view->expandSublistAtIndexPath(P({2}), false);
    view->removeContentObjectsAtIndexPaths(ZCIndexPathSet{P({2}), P({2, 0}), P({5})});
    EXPECT_EQ(itemNames(view->arrangedContents()), (std::vector<std::string>{"r0", "r1", "r3", "r4", "r6"}));
}

TEST_F(ContentsTest, RemoveSelectsTheNextRowOrTheOneBefore) {
    view->setRemoveSelectsNextItem(true);
    view->setArrangedContents(names({"A", "B", "C"}));
    view->selectRowAtIndexPath(P({1}), false);
    view->removeContentObjectsAtIndexPaths(ZCIndexPathSet{P({1})});
    EXPECT_EQ(nameOf(view->selectedObjects().at(0)), "C");
    view->selectRowAtIndexPath(P({1}), false);
    view->removeContentObjectsAtIndexPaths(ZCIndexPathSet{P({1})});
    EXPECT_EQ(nameOf(view->selectedObjects().at(0)), "A");
    EXPECT_EQ(selection(), "0");
}

TEST_F(ContentsTest, ChildrenChangesRefillExpandedSublistsAndDropCollapsedOnes) {
    auto a = Item::make("A", names({"a0", "a1", "a2"}));
    auto b = Item::make("B", names({"b0"}));
    view->setChildrenKeyPath("children");
    view->setArrangedContents({a, b});
    view->expandSublistAtIndexPath(P({0}), false);
    view->selectRowAtIndexPath(P({0, 1}), false);
    auto a1 = view->rowAtIndexPath(P({0, 1}));
    // Insert inside the expanded sublist through the model.
    view->insertContents(names({"new"}), P({0, 0}));
    EXPECT_EQ(selection(), "0.2");
    EXPECT_EQ(view->rowAtIndexPath(P({0, 2})), a1);
    view->removeContentObjectsAtIndexPaths(ZCIndexPathSet{P({0, 0})});
    EXPECT_EQ(selection(), "0.1");
    // A collapsed row's sublist is dropped when its children change.
    view->expandSublistAtIndexPath(P({1}), false);
    view->collapseSublistAtIndexPath(P({1}), false);
    ASSERT_NE(view->sublistAtIndexPath(P({1})), nullptr);
    b->setItemsForKeyPath("children", names({"b0", "b1"}));
    EXPECT_EQ(view->sublistAtIndexPath(P({1})), nullptr);
}

TEST_F(ContentsTest, SublistsWithoutChildrenKeyPathTakeInsertsAndRemoves) {
    view->setArrangedContents(names({"T0", "T1"}));
    view->setSubrowContents(names({"m0", "m1", "m2"}), P({1}));
    view->expandSublistAtIndexPath(P({1}), false);
    view->selectRowAtIndexPath(P({1, 2}), false);
    view->insertContents(names({"x"}), P({1, 0}));
    EXPECT_EQ(selection(), "1.3");
    view->removeContentObjectsAtIndexPaths(ZCIndexPathSet{P({1, 0}), P({1, 1})});
    EXPECT_EQ(selection(), "1.1");
    EXPECT_EQ(nameOf(view->itemAtIndexPath(P({1, 1}))), "m2");
}

// A row added beside a selected row equal to it (appended at the end, or
// inserted into a sublist) gets a row of its own: the selected row keeps its
// place and its selection, and no row is in two slots.
TEST_F(ContentsTest, AnAddedEqualOfASelectedRowGetsARowOfItsOwn) {
    struct Case {
        const char* name;
        ZCIndexPath selected, added;
        std::function<void()> add;
    };
    const std::vector<Case> cases = {
        {"appended at the top level", P({1}), P({3}), [&] { view->appendArrangedContents(names({"B"})); }},
        {"inserted into a sublist", P({1, 1}), P({1, 0}),
         [&] {
             view->insertContents(names({"m1"}), P({1, 0}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setArrangedContents({});
        view->setArrangedContents(names({"A", "B", "C"}));
        view->setSubrowContents(names({"m0", "m1"}), P({1}));
        view->expandSublistAtIndexPath(P({1}), false);
        view->selectRowAtIndexPath(c.selected, false);
        const std::string before = selection();
        c.add();
        const ZCIndexPath moved = c.selected.length() == 1 ? c.selected : P({1, 2});
        auto selectedRow = view->rowAtIndexPath(moved);
        auto addedRow = view->rowAtIndexPath(c.added);
        ASSERT_TRUE(selectedRow);
        ASSERT_TRUE(addedRow);
        EXPECT_NE(selectedRow, addedRow);
        EXPECT_EQ(selectedRow->indexPath(), moved);
        EXPECT_EQ(addedRow->indexPath(), c.added);
        EXPECT_TRUE(selectedRow->isSelected());
        EXPECT_FALSE(addedRow->isSelected());
        EXPECT_EQ(selection(), c.selected.length() == 1 ? before : "1.2");
    }
}

TEST_F(ContentsTest, Lookups) {
    view->setArrangedContents({Item::make("A"), Item::make("grid"), Item::make("C")});
    view->setSubrowContents(names({"c0"}), P({2}));
    EXPECT_TRUE(view->hasRowAtIndexPath(ZCIndexPath()));
    EXPECT_FALSE(view->hasRowAtIndexPath(std::nullopt));
    EXPECT_FALSE(view->hasRowAtIndexPath(P({99})));
    EXPECT_TRUE(view->hasRowAtIndexPath(P({2, 0})));
    EXPECT_EQ(nameOf(view->itemAtIndexPath(P({1, 4}))), "object 4");
    EXPECT_EQ(view->rowAtIndexPath(P({1, 4})), nullptr);
    EXPECT_EQ(view->indexPathOfContentItem(Item::make("c0")), P({2, 0}));
    EXPECT_FALSE(view->indexPathOfContentItem(Item::make("zz")).has_value());
    EXPECT_EQ(view->rowForItem(Item::make("c0")), view->rowAtIndexPath(P({2, 0})));
    EXPECT_EQ(view->rowForItem(Item::make("c0"), P({2})), view->rowAtIndexPath(P({2, 0})));
    EXPECT_EQ(itemNames(view->itemsAtIndexPaths({P({2}), P({0}), P({7})})),
              (std::vector<std::string>{"C", "A"}));
    EXPECT_NE(view->subcontentsLayerContainingIndexPath(P({1, 3})), nullptr);
    view->setSelectedObjects({Item::make("C"), Item::make("nowhere")});
    EXPECT_EQ(selection(), "2");
}

namespace {

// A controller holding the list's contents under "items".
class Controller : public Item {
public:
    Controller() : Item("controller") {}
    std::optional<ZCListItems> itemsForKeyPath(std::string_view keyPath) const override {
        if (keyPath != "items")
            return std::nullopt;
        return m_items;
    }
    bool setItemsForKeyPath(std::string_view keyPath, ZCListItems items) override {
        if (keyPath != "items")
            return false;
        m_items = std::move(items);
        if (m_changed)
            m_changed();
        return true;
    }
    platform::ObserverToken observeKeyPath(std::string_view keyPath, std::function<void()> changed) override {
        if (keyPath != "items")
            return {};
        m_changed = std::move(changed);
        return platform::ObserverToken([this] { m_changed = nullptr; });
    }

private:
    ZCListItems m_items;
    std::function<void()> m_changed;
};

} // namespace

TEST_F(ContentsTest, BindingFollowsTheControllerBothWays) {
    Controller controller;
    view->bind(ZCLayerListViewArrangedContentsName, &controller, "items");
    EXPECT_TRUE(view->arrangedContents().empty());
    controller.setItemsForKeyPath("items", names({"A", "B"}));
    EXPECT_EQ(itemNames(view->arrangedContents()), (std::vector<std::string>{"A", "B"}));
    view->removeContentObjectsAtIndexPaths(ZCIndexPathSet{P({0})});
    EXPECT_EQ(itemNames(controller.itemsForKeyPath("items").value()), (std::vector<std::string>{"B"}));
    view->unbind(ZCLayerListViewArrangedContentsName);
    controller.setItemsForKeyPath("items", names({"Z"}));
    EXPECT_EQ(itemNames(view->arrangedContents()), (std::vector<std::string>{"B"}));
}

TEST_F(ContentsTest, TheLayerTreeIsBuiltByTheFirstContents) {
    ZCLayerListView other;
    other.resize(200, 100);
    EXPECT_EQ(other.contentLayer(), nullptr);
    EXPECT_NE(other.localDragPasteboardType(), view->localDragPasteboardType());
    EXPECT_TRUE(other.localDragPasteboardType().startsWith("ZCLayerListViewDrag-"));
    other.setArrangedContents(names({"A"}));
    ASSERT_NE(other.contentLayer(), nullptr);
    // The root level's top is at the top of the content view.
    EXPECT_EQ(other.rootLayer()->frame().bottom(), other.contentView()->height());
    other.setArrangedContents({});
    EXPECT_EQ(other.rootLayer()->rowCount(), 0);
}

// Rows lie from their level's bottom up, so rows added after the last one of
// the list shift every row in level coordinates while nothing moves on
// screen: those are placed at once, while changes that move rows still slide.
TEST_F(ContentsTest, RowsAddedAtTheEndOfTheListArePlacedAtOnce) {
    struct Case {
        const char* name;
        std::function<void()> fill;
        std::function<void()> change;
        bool slides;
    };
    ZCListItem a, b;
    const std::vector<Case> cases = {
        {"appended to the top level",
         [&] {
             view->setArrangedContents(names({"A", "B", "C"}));
         },
         [&] {
             view->setArrangedContents(names({"A", "B", "C", "D", "E"}));
         },
         false},
        {"reordered",
         [&] {
             view->setArrangedContents(names({"A", "B", "C"}));
         },
         [&] {
             view->setArrangedContents(names({"C", "A", "B"}));
         },
         true},
        {"appended to the last row's open sublist",
         [&] {
             a = Item::make("A", names({"a0"}));
             b = Item::make("B", names({"b0"}));
             view->setChildrenKeyPath("children");
             view->setArrangedContents({a, b});
             view->expandSublistAtIndexPath(P({1}), false);
         },
         [&] {
             b->setItemsForKeyPath("children", names({"b0", "b1"}));
         },
         false},
        {"appended to an open sublist above another row",
         [&] {
             a = Item::make("A", names({"a0"}));
             b = Item::make("B", names({"b0"}));
             view->setChildrenKeyPath("children");
             view->setArrangedContents({a, b});
             view->expandSublistAtIndexPath(P({0}), false);
         },
         [&] {
             a->setItemsForKeyPath("children", names({"a0", "a1"}));
         },
         true},
        {"inserted after the last row of the last sublist",
         [&] {
             view->setArrangedContents(names({"T0", "T1"}));
             view->setSubrowContents(names({"m0", "m1"}), P({1}));
             view->expandSublistAtIndexPath(P({1}), false);
         },
         [&] {
             view->insertContents(names({"m2"}), P({1, 2}));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.fill();
        wait(1);
        std::vector<ZCListRowPtr> before = view->allRows();
        ASSERT_FALSE(before.empty());
        c.change();
        int sliding = 0;
        for (const ZCListRowPtr& row : before) {
            if (!row->superlayer())
                continue;
            if (row->presentedPosition() != row->position())
                ++sliding;
        }
        EXPECT_EQ(sliding > 0, c.slides) << sliding << " rows sliding";
        wait(1);
        for (const ZCListRowPtr& row : view->allRows())
            EXPECT_EQ(row->presentedPosition(), row->position());
    }
}

// A long list arriving in parts: appended rows follow in order, the rows on
// screen keep their rows, places and selection, and the result is the list
// set whole (rows at the same places, the same visible rows).
TEST_F(ContentsTest, AppendedPartsKeepOrderSelectionAndTheRowsOnScreen) {
    ZCListItems all = numbered(60);
    view->setArrangedContents(ZCListItems(all.begin(), all.begin() + 20));
    view->setSelectionIndexPaths(ZCIndexPathSet{P({3})});
    view->setScrollOffset(40);
    wait(0.5);
    auto shown = view->rowAtRowIndex(3);
    const QRectF place = shown->convertRectTo(shown->bounds(), nullptr);
    const ZCIndexPathSet visible = view->visibleRowPaths();
    int announced = 0;
    platform::ObserverToken token =
        view->addObserver(ZCLayerListViewArrangedContentsName, "t", platform::KeyValueObservingOptions::New,
                          [&](const platform::KeyValueChange&, const std::string&) { ++announced; });
    view->reserveArrangedContents(all.size());
    view->appendArrangedContents(ZCListItems(all.begin() + 20, all.begin() + 45));
    view->appendArrangedContents({});
    view->appendArrangedContents(ZCListItems(all.begin() + 45, all.end()));
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(itemNames(view->arrangedContents()), itemNames(all));
    EXPECT_EQ(view->scrollOffset(), 40);
    EXPECT_EQ(view->visibleRowPaths(), visible);
    EXPECT_EQ(view->rowAtRowIndex(3), shown);
    EXPECT_EQ(shown->convertRectTo(shown->bounds(), nullptr), place);
    EXPECT_EQ(selection(), "3");
    EXPECT_TRUE(shown->isSelected());
    EXPECT_DOUBLE_EQ(view->contentsHeight(), 60 * delegate.rowHeight);
    // The last rows are reached and laid out like the list set whole.
    view->scrollToRowAtIndexPath(P({59}));
    wait(0.5);
    ASSERT_TRUE(view->visibleRowPaths().contains(P({59})));
    auto last = view->rowAtRowIndex(59);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->indexPath(), P({59}));
    EXPECT_EQ(nameOf(last->item()), nameOf(all[59]));
    const QRectF appended = last->convertRectTo(last->bounds(), nullptr);
    const double offset = view->scrollOffset();
    view->setArrangedContents(numbered(60));
    view->setScrollOffset(offset);
    wait(0.5);
    auto whole = view->rowAtRowIndex(59);
    EXPECT_EQ(whole->convertRectTo(whole->bounds(), nullptr), appended);
}

// Rows appended below an open sublist leave every row and sublist row where
// the list set whole would put them.
TEST_F(ContentsTest, AppendedRowsBelowAnOpenSublistAreLaidOutLikeTheWholeList) {
    auto frames = [&] {
        std::vector<std::pair<std::string, QRectF>> out;
        for (uint64_t i = 0; i < 12; ++i) {
            for (uint64_t k = 0; k < (i == 1 ? 3u : 0u); ++k)
                if (auto row = view->rowAtIndexPath(P({i, k})))
                    out.emplace_back(nameOf(row->item()), row->convertRectTo(row->bounds(), nullptr));
            if (auto row = view->rowAtIndexPath(P({i})))
                out.emplace_back(nameOf(row->item()), row->convertRectTo(row->bounds(), nullptr));
        }
        return out;
    };
    auto build = [&](bool inParts) {
        view->setArrangedContents({});
        ZCListItems all = numbered(12);
        view->setArrangedContents(inParts ? ZCListItems(all.begin(), all.begin() + 4) : all);
        view->setSubrowContents(names({"s0", "s1", "s2"}), P({1}));
        view->expandSublistAtIndexPath(P({1}), false);
        if (inParts) {
            view->appendArrangedContents(ZCListItems(all.begin() + 4, all.begin() + 9));
            view->appendArrangedContents(ZCListItems(all.begin() + 9, all.end()));
        }
        view->setScrollOffset(0);
        wait(0.5);
        return frames();
    };
    const auto inParts = build(true);
    const auto whole = build(false);
    ASSERT_GT(inParts.size(), 8u);
    EXPECT_EQ(inParts, whole);
    EXPECT_DOUBLE_EQ(view->contentsHeight(), 15 * delegate.rowHeight);
}

// Appending to an empty list is setting it.
TEST_F(ContentsTest, AppendingToAnEmptyListSetsIt) {
    view->appendArrangedContents(names({"A", "B"}));
    EXPECT_EQ(itemNames(view->arrangedContents()), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(view->rowAtRowIndex(1)->indexPath(), P({1}));
}

namespace {

// Places as the list view keeps them: every slot's y and the made rows' and
// sublists' layers, at every level.
std::vector<double> placesOf(const ZCLayerListLayer& level) {
    std::vector<double> out;
    for (ZCLayerListLayer::RowIndex i = 0; i < level.rowCount(); ++i) {
        out.push_back(level.rowY(i));
        if (ZCListRow* row = level.madeRowAt(i))
            out.push_back(row->position().y());
        if (ZCLayerListLayer* sub = level.sublistAtRowIndex(i)) {
            out.push_back(sub->position().y());
            for (double y : placesOf(*sub))
                out.push_back(y);
        }
    }
    return out;
}

} // namespace

// A long list in many parts, with rows made between parts (scrolling),
// opened and closed sublists and removed rows: at every part the selection
// and the rows on screen stay where they were, and at the end every row and
// sublist lies where a full layout puts it.
TEST_F(ContentsTest, ManyAppendedPartsKeepTheScreenAndEndWhereAFullLayoutPutsEveryRow) {
    delegate.contents = [](const ZCIndexPath& path) {
        return numbered(3, "sub " + std::to_string(path.indexes().front()) + " ");
    };
    ZCListItems all = numbered(400);
    view->setArrangedContents(ZCListItems(all.begin(), all.begin() + 12));
    view->reserveArrangedContents(all.size());
    view->setSelectionIndexPaths(ZCIndexPathSet{P({2}), P({5})});
    ASSERT_TRUE(view->expandSublistAtIndexPath(P({1}), false));
    wait(0.5);
    size_t next = 12;
    for (int part = 0; next < all.size(); ++part) {
        if (part % 4 == 1) {
            // Rows made off the first screen, then the screen moved back up a little.
            view->setScrollOffset(view->scrollOffset() + 90);
            wait(0.5);
            view->setScrollOffset(view->scrollOffset() - 30);
            wait(0.5);
        }
        const std::string selected = selection();
        const ZCIndexPathSet visible = view->visibleRowPaths();
        std::vector<std::pair<ZCListRowPtr, QRectF>> shown;
        for (const ZCIndexPath& p : visible)
            if (auto row = view->rowAtIndexPath(p))
                shown.emplace_back(row, row->convertRectTo(row->bounds(), nullptr));
        const size_t end = std::min(all.size(), next + 7 + size_t(part % 5));
        view->appendArrangedContents(
            ZCListItems(all.begin() + ptrdiff_t(next), all.begin() + ptrdiff_t(end)));
        next = end;
        ASSERT_EQ(selection(), selected) << part;
        ASSERT_EQ(view->visibleRowPaths(), visible) << part;
        for (const auto& [row, rect] : shown) {
            EXPECT_EQ(view->rowAtIndexPath(row->indexPath()), row) << part;
            EXPECT_EQ(row->convertRectTo(row->bounds(), nullptr), rect) << part;
        }
        if (part == 6)
            view->removeContentObjectsAtIndexPaths(ZCIndexPathSet{P({0}), P({9}), P({40})});
        if (part == 9) {
            ASSERT_TRUE(view->expandSublistAtIndexPath(P({30}), false));
        }
        if (part == 14)
            view->collapseSublistAtIndexPath(P({0}), false);
        if (part % 3 == 2)
            wait(1);
    }
    wait(1);
    ZCListItems expected(all.begin() + 1, all.end());
    expected.erase(expected.begin() + 39);
    expected.erase(expected.begin() + 8);
    ASSERT_EQ(itemNames(view->arrangedContents()), itemNames(expected));
    EXPECT_EQ(describe(view->indexPathsOfExpandedRows()), "30");
    EXPECT_DOUBLE_EQ(view->contentsHeight(), (expected.size() + 3) * delegate.rowHeight);
    // The selected rows moved up by the row removed above them.
    EXPECT_EQ(selection(), "1 4");
    const std::vector<double> kept = placesOf(*view->rootLayer());
    view->rootLayer()->markLayoutDirty(ZCLayerListLayer::kAllRows);
    view->rootLayer()->layoutWithAnimation(false);
    EXPECT_EQ(placesOf(*view->rootLayer()), kept);
    // Each row lies on the rows below it and on the open sublist under row 30.
    for (ZCLayerListLayer::RowIndex i = 0; i < view->rootLayer()->rowCount(); ++i)
        ASSERT_DOUBLE_EQ(view->rootLayer()->rowY(i),
                         (double(expected.size()) - 1 - double(i) + (i <= 30 ? 3 : 0)) * delegate.rowHeight)
            << i;
}

namespace {

// Resident pages among those holding the memory a vector reserved and does not use yet.
template <typename T> size_t residentSparePages(const std::vector<T>& v, size_t* pages) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(v.data() + v.size()) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(v.data() + v.capacity()) + page - 1) / page * page;
    std::vector<unsigned char> in((end - first) / page);
    *pages = in.size();
    if (in.empty() || mincore(reinterpret_cast<void*>(first), end - first, in.data()) != 0)
        return 0;
    size_t n = 0;
    for (unsigned char p : in)
        n += p & 1;
    return n;
}

struct ReserveCase {
    const char* name;
    size_t reserve;                // room taken after the first part (0: none)
    size_t reserveAgainAt;         // entries appended when room is taken again (0: never)
    std::optional<size_t> replace; // entries appended when the list is set anew to its first part
};

} // namespace

// The room reserved for a long list is mapped ahead; parts appended within it,
// past it, after a second reservation or after the list was set anew while it
// was being mapped all end with the rows of the list set whole: same order,
// same places, the selection and the rows on screen kept.
TEST_F(ContentsTest, PartsAppendedIntoReservedRoomEndLikeTheWholeList) {
    const ReserveCase cases[] = {
        {"within the room", 3000, 0, std::nullopt},
        {"past the room", 700, 0, std::nullopt},
        {"room taken again", 500, 1400, std::nullopt},
        {"set anew while mapping", 3000, 0, 900},
        {"no room", 0, 0, std::nullopt},
    };
    const ZCListItems all = numbered(2600);
    for (const ReserveCase& c : cases) {
        SCOPED_TRACE(c.name);
        view->setArrangedContents({});
        view->setArrangedContents(ZCListItems(all.begin(), all.begin() + 100));
        view->setSelectionIndexPaths(ZCIndexPathSet{P({4})});
        view->setScrollOffset(30);
        wait(0.5);
        const ZCListRowPtr selected = view->rowAtRowIndex(4);
        const QRectF place = selected->convertRectTo(selected->bounds(), nullptr);
        const ZCIndexPathSet visible = view->visibleRowPaths();
        if (c.reserve) {
            view->reserveArrangedContents(c.reserve);
            view->pageWarmer().wait();
        }
        if (c.reserve && ZCPageWarmer::kernelCanPopulate()) {
            size_t pages = 0;
            const size_t resident = residentSparePages(view->rootLayer()->rowSlots(), &pages);
            EXPECT_EQ(resident, pages);
            EXPECT_EQ(residentSparePages(view->arrangedContents(), &pages), pages);
        }
        bool replaced = false;
        for (size_t next = 100; next < all.size();) {
            if (c.reserveAgainAt && next == c.reserveAgainAt)
                view->reserveArrangedContents(all.size());
            if (c.replace && next == *c.replace && !replaced) {
                // Set anew to its first part, then appended to again.
                replaced = true;
                view->setArrangedContents(ZCListItems(all.begin(), all.begin() + 100));
                view->setScrollOffset(30);
                next = 100;
            }
            const size_t end = std::min(all.size(), next + 250);
            view->appendArrangedContents(
                ZCListItems(all.begin() + ptrdiff_t(next), all.begin() + ptrdiff_t(end)));
            next = end;
            ASSERT_EQ(selection(), "4") << next;
            ASSERT_EQ(view->visibleRowPaths(), visible) << next;
        }
        view->pageWarmer().stop();
        ASSERT_EQ(itemNames(view->arrangedContents()), itemNames(all));
        EXPECT_EQ(view->rowAtRowIndex(4), selected);
        EXPECT_EQ(selected->convertRectTo(selected->bounds(), nullptr), place);
        EXPECT_DOUBLE_EQ(view->contentsHeight(), double(all.size()) * delegate.rowHeight);
        const std::vector<double> kept = placesOf(*view->rootLayer());
        view->rootLayer()->markLayoutDirty(ZCLayerListLayer::kAllRows);
        view->rootLayer()->layoutWithAnimation(false);
        EXPECT_EQ(placesOf(*view->rootLayer()), kept);
        for (ZCLayerListLayer::RowIndex i = 0; i < view->rootLayer()->rowCount(); ++i) {
            ASSERT_EQ(nameOf(view->rootLayer()->itemAt(i)), nameOf(all[size_t(i)])) << i;
            ASSERT_DOUBLE_EQ(view->rootLayer()->rowY(i),
                             double(all.size() - 1 - size_t(i)) * delegate.rowHeight)
                << i;
            ASSERT_EQ(view->rootLayer()->rowHeight(i), delegate.rowHeight) << i;
        }
    }
}

// A made row that nothing needs can be let go of and is made again, in its
// place, when it comes back into view; rows on screen, selected or open stay.
TEST_F(ContentsTest, ARowNothingNeedsIsForgottenAndMadeAgainInPlace) {
    view->setArrangedContents(numbered(100));
    view->setSubrowContents(names({"s0"}), P({2}));
    view->setSelectionIndexPaths(ZCIndexPathSet{P({1})});
    wait(0.5);
    auto first = view->rowAtRowIndex(0);
    const QRectF place = first->convertRectTo(first->bounds(), nullptr);
    const ZCListRowPtr selected = view->rowAtRowIndex(1), holding = view->rowAtRowIndex(2);
    EXPECT_FALSE(view->forgetRow(*first)); // on screen
    view->setScrollOffset(1000);
    wait(0.5);
    ASSERT_FALSE(view->visibleRowPaths().contains(P({0})));
    EXPECT_FALSE(view->forgetRow(*selected));
    EXPECT_FALSE(view->forgetRow(*holding));
    EXPECT_TRUE(view->forgetRow(*first));
    EXPECT_EQ(view->rootLayer()->madeRowAt(0), nullptr);
    EXPECT_EQ(first->level(), nullptr);
    const int made = delegate.made;
    view->setScrollOffset(0);
    wait(0.5);
    auto again = view->rowAtRowIndex(0);
    EXPECT_EQ(delegate.made, made + 1);
    EXPECT_NE(again, first);
    EXPECT_EQ(again->item(), view->arrangedContents()[0]);
    EXPECT_EQ(again->convertRectTo(again->bounds(), nullptr), place);
    EXPECT_EQ(view->rowAtRowIndex(1), selected);
    EXPECT_TRUE(selected->isSelected());
    EXPECT_EQ(view->rowAtRowIndex(2), holding);
}

// A long list replaced by another lets go of its entries over later run-loop
// turns (the view's and its level's references alike), its rows at once; the
// new contents are in place at once. A short list goes at once.
TEST_F(ContentsTest, AReplacedLongListLetsGoOfItsEntriesOverLaterTurns) {
    ZCListItems many;
    for (size_t i = 0; i < 3 * ZCLayerListView::kRetireAtLeast; ++i)
        many.push_back(Item::make("i" + std::to_string(i)));
    std::vector<std::weak_ptr<ZCListObject>> weak(many.begin(), many.end());
    view->setArrangedContents(many);
    std::weak_ptr<ZCListRow> row = view->rowAtRowIndex(0);
    ASSERT_TRUE(row.lock() && row.lock()->superlayer());
    many.clear();
    view->setArrangedContents(names({"A", "B"}));
    EXPECT_EQ(itemNames(view->arrangedContents()), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(view->rowAtRowIndex(0)->indexPath(), P({0}));
    EXPECT_TRUE(!row.lock() || !row.lock()->superlayer());
    EXPECT_EQ(view->retiredListCount(), 2u);
    EXPECT_FALSE(weak.front().expired());
    EXPECT_FALSE(weak.back().expired());
    ASSERT_TRUE(loop->runUntil([&] { return view->retiredListCount() == 0; }, 10));
    // Past the rows that were on screen (their rows hold their entries a
    // little longer, as they did before).
    for (size_t i = 100; i < weak.size(); ++i)
        ASSERT_TRUE(weak[i].expired()) << i;

    ZCListItems few;
    for (int i = 0; i < 200; ++i)
        few.push_back(Item::make("f" + std::to_string(i)));
    std::weak_ptr<ZCListObject> offScreen = few[150];
    view->setArrangedContents(few);
    few.clear();
    view->setArrangedContents(names({"A"}));
    EXPECT_EQ(view->retiredListCount(), 0u);
    EXPECT_TRUE(offScreen.expired());
}

// The turn that places new contents frees none of the old ones (it has yet
// to draw their first rows); the later turns that do change nothing shown: rows, their paths, the selection
// and the scroll position stay as the new contents set them.
TEST_F(ContentsTest, TheTurnThatPlacesNewContentsFreesNoneOfTheOldOnes) {
    const size_t count = 3 * ZCLayerListView::kRetireAtLeast;
    ZCListItems many = numbered(int(count), "i");
    std::weak_ptr<ZCListObject> last = many.back();
    view->setArrangedContents(many);
    view->selectRowAtIndexPath(P({500}), false);
    view->setScrollOffset(500 * delegate.rowHeight);
    wait(0.1);
    // One object more at the top: the selected object moves down by one.
    ZCListItems next{Item::make("new")};
    for (size_t i = 0; i + 1 < count; ++i)
        next.push_back(Item::make("i" + std::to_string(i)));
    many.clear();
    // Placed in a turn of the run loop, as the item list places its first rows.
    loop->post([&] { view->setArrangedContents(next); });
    loop->runOnce(0);
    EXPECT_FALSE(last.expired());
    EXPECT_EQ(view->retiredListCount(), 2u);
    const double offset = view->scrollOffset();
    auto shown = [&] {
        std::vector<std::string> rows;
        for (const std::shared_ptr<ZCListRow>& row : view->visibleRows()) {
            const uint64_t at = *row->indexPath().lastIndex();
            EXPECT_EQ(nameOf(row->item()), nameOf(next[at])) << at;
            rows.push_back(nameOf(row->item()));
        }
        return rows;
    };
    const std::vector<std::string> rowsShown = shown();
    ASSERT_GT(rowsShown.size(), 3u);
    EXPECT_EQ(selection(), "501");
    EXPECT_EQ(nameOf(view->rowAtIndexPath(P({501}))->item()), "i500");

    ASSERT_TRUE(loop->runUntil([&] { return view->retiredListCount() == 0; }, 10));
    EXPECT_TRUE(last.expired());
    wait(0.1);
    EXPECT_EQ(shown(), rowsShown);
    EXPECT_EQ(view->scrollOffset(), offset);
    EXPECT_EQ(selection(), "501");
    EXPECT_EQ(view->rowAtIndexPath(P({501}))->indexPath(), P({501}));
}

// The level's index of made rows holds no entry of a replaced list: the
// entries of rows made on screen go with the rest, not in the turn that
// next looks a row up (freeing them there held the first rows of the next
// list back).
TEST_F(ContentsTest, AReplacedLongListKeepsNoEntryOfItsMadeRows) {
    ZCListItems many;
    for (size_t i = 0; i < 3 * ZCLayerListView::kRetireAtLeast; ++i)
        many.push_back(Item::make("i" + std::to_string(i)));
    const size_t far = 2 * ZCLayerListView::kRetireAtLeast;
    std::vector<std::weak_ptr<ZCListObject>> madeOnes{many[0], many[far]};
    view->setArrangedContents(many);
    ASSERT_TRUE(view->rowAtRowIndex(0));
    ASSERT_TRUE(view->rowAtRowIndex(ZCLayerListView::RowIndex(far)));
    // A look-up makes the level index its made rows.
    ASSERT_EQ(view->indexPathOfContentItem(many[far]), P({uint64_t(far)}));
    many.clear();
    view->setArrangedContents({});
    ASSERT_TRUE(loop->runUntil([&] { return view->retiredListCount() == 0; }, 10));
    wait(0.5);
    for (const auto& weak : madeOnes)
        EXPECT_TRUE(weak.expired());
}
