// SPDX-License-Identifier: MIT
// The rows a level has made (on screen or kept off it) across replaced
// contents, inserts, removals and forgotten rows: a kept row stays at its
// object's new path, a dropped one lets go, and the level's index of made
// rows answers as a look over every slot would.
#include "ListTestSupport.h"

#include <algorithm>
#include <map>

using namespace listtest;

namespace {

class MadeRowsTest : public ListFixture {
protected:
    // Every object's answer from the level's index, against a look over
    // every slot (rows with state; the later row wins); and, rewritten, the
    // paths of the made rows and the selection, against the slots.
    void expectIndexMatchesEverySlot(ZCLayerListLayer& level) {
        std::map<std::string, int64_t> want;
        const auto& all = level.rowSlots();
        for (size_t k = 0; k < all.size(); ++k) {
            const auto& s = all[k];
            if (s.item &&
                (s.row || s.sublist || (s.flags & (ZCLayerListLayer::Expanded | ZCLayerListLayer::Selected))))
                want[nameOf(s.item)] = int64_t(k);
        }
        for (const auto& s : all) {
            std::optional<int64_t> got = level.statefulIndexOfItem(s.item);
            auto it = want.find(nameOf(s.item));
            if (it == want.end())
                EXPECT_FALSE(got) << nameOf(s.item);
            else
                EXPECT_EQ(got, std::optional<int64_t>(it->second)) << nameOf(s.item);
        }
        ZCIndexPathSet selected;
        level.reindex(&selected, nullptr);
        std::vector<ZCIndexPath> wantSelected;
        for (size_t k = 0; k < all.size(); ++k) {
            if (all[k].flags & ZCLayerListLayer::Selected)
                wantSelected.push_back(P({k}));
            if (all[k].row) {
                EXPECT_EQ(all[k].row->indexPath(), P({k})) << nameOf(all[k].item);
            }
        }
        EXPECT_EQ(describe(selected), describe(ZCIndexPathSet(std::move(wantSelected))));
    }
};

size_t indexOfName(const ZCListItems& items, const std::string& name) {
    for (size_t i = 0; i < items.size(); ++i)
        if (nameOf(items[i]) == name)
            return i;
    return items.size();
}

} // namespace

// Rows on screen and rows made off it, in a short list and in one long
// enough to have its old slots let go of later: after new contents (an
// object added at the top, two dropped, one moved) each kept row is the row
// of its object at its new path, each dropped row is off the level, and the
// rows on screen show the objects at their paths.
TEST_F(MadeRowsTest, KeptRowsFollowTheirObjectsAndDroppedOnesLetGo) {
    for (int count : {40, int(3 * ZCLayerListView::kRetireAtLeast)}) {
        SCOPED_TRACE(count);
        ZCListItems items = numbered(count, "r");
        view->setArrangedContents(items);
        wait(0.1);
        ZCLayerListLayer& root = *view->rootLayer();
        ASSERT_GT(attachedRows(root), 5);
        std::map<std::string, std::shared_ptr<ZCListRow>> made;
        for (int i : {0, 1, 2, 3, 4, 20, count / 2, count - 2, count - 1})
            made[nameOf(items[size_t(i)])] = view->rowAtRowIndex(i);
        ASSERT_TRUE(made["r1"]->superlayer());
        ASSERT_FALSE(made["r20"]->superlayer());

        const std::string dropOnScreen = "r1", dropOffScreen = "r" + std::to_string(count / 2);
        const std::string moved = "r" + std::to_string(count - 1);
        ZCListItems next{Item::make("new")};
        next.push_back(items.back());
        for (size_t i = 0; i + 1 < items.size(); ++i) {
            std::string n = nameOf(items[i]);
            if (n != dropOnScreen && n != dropOffScreen)
                next.push_back(items[i]);
        }
        view->setArrangedContents(next);
        wait(0.5);
        for (const auto& [name, row] : made) {
            SCOPED_TRACE(name);
            if (name == dropOnScreen || name == dropOffScreen) {
                EXPECT_FALSE(row->superlayer());
                EXPECT_EQ(row->level(), nullptr);
                continue;
            }
            const size_t at = indexOfName(next, name);
            ASSERT_LT(at, next.size());
            EXPECT_EQ(view->rowAtRowIndex(int64_t(at)), row);
            EXPECT_EQ(row->indexPath(), P({at}));
            EXPECT_EQ(row->level(), &root);
            EXPECT_EQ(nameOf(row->item()), name);
        }
        EXPECT_EQ(view->rowAtRowIndex(1), made[moved]);
        int shown = 0;
        for (const LayerPtr& l : root.sublayers()) {
            auto* row = dynamic_cast<ZCListRow*>(l.get());
            if (!row)
                continue;
            ++shown;
            const uint64_t at = *row->indexPath().lastIndex();
            ASSERT_LT(at, next.size());
            EXPECT_EQ(nameOf(row->item()), nameOf(next[at]));
            EXPECT_EQ(row->position().y(), root.rowY(int64_t(at)));
        }
        EXPECT_GT(shown, 5);
        expectIndexMatchesEverySlot(root);
        TearDown();
        SetUp();
    }
}

// The index of made rows after each kind of change, including many rows
// made and forgotten and rows selected without being made.
TEST_F(MadeRowsTest, TheIndexOfMadeRowsMatchesEverySlotAfterEachChange) {
    ZCListItems items = numbered(400, "r");
    view->setArrangedContents(items);
    wait(0.1);
    ZCLayerListLayer& root = *view->rootLayer();
    {
        SCOPED_TRACE(1);
        expectIndexMatchesEverySlot(root);
    }
    for (int i = 100; i < 300; ++i) {
        view->rowAtRowIndex(i);
        if (i % 3 != 0)
            root.forgetRow(i);
    }
    {
        SCOPED_TRACE(2);
        expectIndexMatchesEverySlot(root);
    }
    root.selectRow(350);
    root.selectRow(351);
    {
        SCOPED_TRACE(3);
        expectIndexMatchesEverySlot(root);
    }
    std::vector<ZCLayerListLayer::Slot> two(2);
    two[0].item = Item::make("x0");
    two[0].height = 20;
    two[1].item = Item::make("x1");
    two[1].height = 20;
    two[1].flags = ZCLayerListLayer::Selected;
    root.insertRows(std::move(two), 150);
    {
        SCOPED_TRACE(4);
        expectIndexMatchesEverySlot(root);
    }
    view->rowAtRowIndex(151);
    root.removeRowsAtIndexes({0, 120, 153, 200});
    {
        SCOPED_TRACE(5);
        expectIndexMatchesEverySlot(root);
    }
    ZCListItems reordered = root.contentItems();
    std::reverse(reordered.begin(), reordered.end());
    view->setArrangedContents(reordered);
    wait(0.1);
    {
        SCOPED_TRACE(6);
        expectIndexMatchesEverySlot(root);
    }
    // Cleared, the index answers nothing until a row is made; then it is
    // made again from the slots.
    view->clearCachedRows();
    EXPECT_FALSE(root.statefulIndexOfItem(root.itemAt(0)));
    int64_t unmade = 0;
    while (root.madeRowAt(unmade))
        ++unmade;
    view->rowAtRowIndex(unmade);
    {
        SCOPED_TRACE(7);
        expectIndexMatchesEverySlot(root);
    }
}

namespace {

// The expanded rows' paths found by a look over every slot of every level.
void expandedBySlots(const ZCLayerListLayer& level, std::vector<ZCIndexPath>& out) {
    const auto& all = level.rowSlots();
    for (size_t k = 0; k < all.size(); ++k) {
        if (!(all[k].flags & ZCLayerListLayer::Expanded))
            continue;
        out.push_back(level.indexPath().indexPathByAddingIndex(k));
        if (all[k].sublist)
            expandedBySlots(*all[k].sublist, out);
    }
}

} // namespace

// The open rows of a long list, found from the slots holding rows or
// sublists, after each kind of change: the same paths as a look over every
// slot, each open row showing its object at its path.
TEST_F(MadeRowsTest, TheOpenRowsMatchEverySlotAfterEachChange) {
    view->setChildrenKeyPath("children");
    const int count = int(3 * ZCLayerListView::kRetireAtLeast);
    auto parent = [](int i) { return i % 1000 == 7; };
    auto contents = [&](const std::string& extraOnTop) {
        ZCListItems out;
        if (!extraOnTop.empty())
            out.push_back(Item::make(extraOnTop, names({"x"})));
        for (int i = 0; i < count; ++i) {
            std::string name = "r" + std::to_string(i);
            out.push_back(parent(i) ? Item::make(name, {Item::make(name + ".0", names({"deep"})),
                                                        Item::make(name + ".1")})
                                    : Item::make(name));
        }
        return out;
    };
    view->setArrangedContents(contents(""));
    wait(0.1);
    ZCLayerListLayer& root = *view->rootLayer();
    // Cleared, the index of made rows answers nothing by design: not compared then.
    auto check = [&](int step, bool cleared = false) {
        SCOPED_TRACE(step);
        std::vector<ZCIndexPath> want;
        expandedBySlots(root, want);
        const ZCIndexPathSet got = view->indexPathsOfExpandedRows();
        EXPECT_EQ(describe(got), describe(ZCIndexPathSet(std::move(want))));
        for (const ZCIndexPath& p : got) {
            std::shared_ptr<ZCListRow> row = view->rowAtIndexPath(p);
            ASSERT_TRUE(row);
            EXPECT_EQ(row->indexPath(), p);
            EXPECT_TRUE(ZCListObject::itemsEqual(row->item(), view->itemAtIndexPath(p)));
        }
        if (!cleared)
            expectIndexMatchesEverySlot(root);
    };
    for (uint64_t i : {7u, 1007u, 5007u, 11007u})
        ASSERT_TRUE(view->expandSublistAtIndexPath(P({i}), false));
    ASSERT_TRUE(view->expandSublistAtIndexPath(P({5007, 0}), false));
    check(1);
    EXPECT_EQ(describe(view->indexPathsOfExpandedRows()), "7 1007 5007 5007.0 11007");
    // New contents with one object more at the top: the open rows move down.
    view->setArrangedContents(contents("top"));
    wait(0.5);
    check(2);
    EXPECT_EQ(describe(view->indexPathsOfExpandedRows()), "8 1008 5008 5008.0 11008");
    // Rows selected without being made, rows made and forgotten.
    root.selectRow(3000);
    root.selectRow(9000);
    for (int i = 2000; i < 2300; ++i) {
        view->rowAtRowIndex(i);
        if (i % 3 != 0)
            root.forgetRow(i);
    }
    ASSERT_TRUE(view->expandSublistAtIndexPath(P({0}), false));
    check(3);
    view->collapseSublistAtIndexPath(P({1008}), false);
    wait(0.5);
    check(4);
    view->insertContents(names({"y0", "y1"}), P({100}));
    wait(0.5);
    check(5);
    view->removeContentObjectsAtIndexPaths(ZCIndexPathSet{P({1}), P({5011}), P({6000})});
    wait(0.5);
    check(6);
    EXPECT_EQ(describe(view->indexPathsOfExpandedRows()), "0 7 5009 5009.0 11007");
    // The level's own removal, as after a drag (the view rewrites paths after it).
    root.removeRowsAtIndexes({2, 4000});
    {
        SCOPED_TRACE(7);
        std::vector<ZCIndexPath> want;
        expandedBySlots(root, want);
        EXPECT_EQ(describe(view->indexPathsOfExpandedRows()), describe(ZCIndexPathSet(std::move(want))));
    }
    view->reindexRows(nullptr);
    ZCListItems reversed = root.contentItems();
    std::reverse(reversed.begin(), reversed.end());
    view->setArrangedContents(reversed);
    wait(0.5);
    check(8);
    view->clearCachedRows();
    check(9, true);
}
