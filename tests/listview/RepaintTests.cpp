// SPDX-License-Identifier: MIT
// What the list repaints after a change: a part of a long list appended below
// the rows on screen leaves those rows unpainted, while a change on screen is
// repainted, and the picture always matches a full repaint.
#include "ListTestSupport.h"

#include <functional>
#include <map>
#include <string>

using namespace listtest;

namespace {

class RepaintTest : public ListFixture {
protected:
    // The rows on screen with how often each was painted.
    std::map<std::string, int> shownRowDraws() const {
        std::map<std::string, int> out;
        for (const ZCIndexPath& p : view->visibleRowPaths())
            if (auto* row = dynamic_cast<Row*>(view->rowAtIndexPath(p).get()))
                out[nameOf(row->item())] = row->draws();
        return out;
    }
    bool matchesFullRepaint() const {
        return view->contentView()->backingImage() == view->contentView()->renderFull();
    }
};

enum class Shown { Untouched, Repainted, Either };

struct Case {
    const char* name;
    int rows;            // top-level rows shown before the change
    double scrollOffset; // where the list stands
    bool expandFirst;    // the first row's sublist open on screen
    std::function<void(ZCLayerListView&)> change;
    Shown shown; // what becomes of the rows on screen before the change
};

TEST_F(RepaintTest, OnlyChangesOnScreenPaintTheRowsThere) {
    const ZCListItems all = numbered(400);
    auto append = [&all](size_t from, size_t count) {
        return [&all, from, count](ZCLayerListView& v) {
            v.appendArrangedContents(
                ZCListItems(all.begin() + ptrdiff_t(from), all.begin() + ptrdiff_t(from + count)));
        };
    };
    const Case cases[] = {
        {"a part appended below the screen", 30, 0, false, append(30, 25), Shown::Untouched},
        {"a part appended below the screen, scrolled down", 30, 130, false, append(30, 25), Shown::Untouched},
        {"a part appended below the screen, scrolled to the end", 30, 400, false, append(30, 25),
         Shown::Untouched},
        {"a part appended below an open sublist", 30, 0, true, append(30, 25), Shown::Untouched},
        // The row above the new ones may be touched by their edges.
        {"a part appended into the screen", 4, 0, false, append(4, 5), Shown::Either},
        {"a row on screen removed", 30, 0, false,
         [](ZCLayerListView& v) { v.removeContentObjectsAtIndexPaths(ZCIndexPathSet{P({2})}); },
         Shown::Repainted},
        {"the list scrolled", 30, 0, false, [](ZCLayerListView& v) { v.setScrollOffset(45); },
         Shown::Repainted},
        {"a row on screen redrawn", 30, 0, false,
         [](ZCLayerListView& v) { v.rowAtIndexPath(P({3}))->setNeedsDisplay(); }, Shown::Repainted},
        {"a row on screen faded", 30, 0, false,
         [](ZCLayerListView& v) { v.rowAtIndexPath(P({3}))->setOpacity(0.5); }, Shown::Repainted},
        {"a row on screen moved", 30, 0, false,
         [](ZCLayerListView& v) {
             auto row = v.rowAtIndexPath(P({3}));
             row->setPosition(row->position() + QPointF(7, -5));
         },
         Shown::Repainted},
        {"the list's level moved", 30, 0, false,
         [](ZCLayerListView& v) {
             Layer* level = v.rowAtIndexPath(P({3}))->superlayer();
             level->setPosition(level->position() + QPointF(0, 9));
         },
         Shown::Repainted},
    };
    delegate.contents = [](const ZCIndexPath&) { return numbered(3, "sub "); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setArrangedContents({});
        wait(0.5);
        view->setArrangedContents(ZCListItems(all.begin(), all.begin() + c.rows));
        view->reserveArrangedContents(all.size());
        if (c.expandFirst) {
            ASSERT_TRUE(view->expandSublistAtIndexPath(P({0}), false));
        }
        view->setScrollOffset(c.scrollOffset);
        wait(0.5);
        const std::map<std::string, int> before = shownRowDraws();
        ASSERT_FALSE(before.empty());

        c.change(*view);
        wait(0.5);

        const std::map<std::string, int> after = shownRowDraws();
        int repainted = 0;
        for (const auto& [name, draws] : before) {
            auto it = after.find(name);
            if (it != after.end() && it->second != draws)
                ++repainted;
        }
        if (c.shown == Shown::Repainted) {
            EXPECT_GT(repainted, 0);
        } else if (c.shown == Shown::Untouched) {
            EXPECT_EQ(repainted, 0);
        }
        // Rows that came into view are painted.
        for (const auto& [name, draws] : after)
            if (!before.count(name)) {
                EXPECT_GT(draws, 0) << name;
            }
        // Whatever was left alone, the picture is the one a full repaint draws.
        EXPECT_TRUE(matchesFullRepaint());
    }
}

} // namespace
