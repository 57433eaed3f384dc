// SPDX-License-Identifier: MIT
// Layout, visibility, the pinned header row, shadows, hit testing and drag
// gaps of a list level.
#include "Log.h"
#include "QuietTransactionScope.h"
#include "TransactionScope.h"
#include "ZCLayerListLayer.h"
#include "ZCLayerListView.h"
#include "ZCListRow.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kShadowHeight = 4;

} // namespace

// Height that row i takes up in this level. The sublist's part is read from its bounds, so a
// sublist must be sized before its parent asks. A 20 high row over a 60 high expanded sublist
// gives 80, but only 20 while it is m_collapsingRow, even though its Expanded flag is still set.
double ZCLayerListLayer::blockHeight(const Slot& slot, RowIndex i) const {
    double h = slot.height;
    if (slot.sublist && (slot.flags & Expanded) && i != m_collapsingRow)
        h += slot.sublist->bounds().height();
    return h;
}

// A target equal to the row count means a drop after the last row, so the gap goes in at the
// bottom and the rows start above it.
void ZCLayerListLayer::layoutWithAnimation(bool animate) {
    RowIndex n = rowCount();
    layoutRows(n - 1, m_targetRow == n ? m_dragRowHeight : 0, animate);
}

void ZCLayerListLayer::layoutChangedRowsWithAnimation(bool animate) {
    RowIndex from = m_layoutDirtyFrom;
    if (from < 0 && bounds().width() == m_laidOutWidth)
        return;
    // The last row has no row below it to start from, and kAllRows lands here too, which keeps
    // from + 1 in range below. Drag gaps are not stored in the slots, so a layout showing one
    // cannot resume halfway.
    if (from >= rowCount() - 1 || hasDragLayout() || bounds().width() != m_laidOutWidth) {
        layoutWithAnimation(animate);
        return;
    }
    // The top edge of the row below is where the block of the changed row begins. With three plain
    // rows of 20 and row 1 changed, row 2 sits at 0 and placing resumes at 0 + 20 = 20.
    const Slot& below = m_slots[static_cast<size_t>(from + 1)];
    layoutRows(from, slotY(below) + below.height, animate);
}

// Walks from row `from` up to row 0 with y as the running bottom edge, placing a sublist before
// the row that sits on it. Say row 1 is 20 high and row 0 is 20 high with a 60 high sublist: row 1
// goes to 0, the sublist to 20, row 0 to 80, and y ends at 100.
void ZCLayerListLayer::layoutRows(RowIndex from, double y, bool animate) {
    QuietTransactionScope quiet(!animate);
    double width = bounds().width();
    for (RowIndex i = from; i >= 0; --i) {
        Slot& slot = m_slots[static_cast<size_t>(i)];
        if (slot.flags & Dragging) {
            // A lifted row takes no space, but the drop gap must still open when that row is
            // itself the target.
            if (i == m_targetRow)
                y += m_dragRowHeight;
            continue;
        }
        if (ZCLayerListLayer* sub = slot.sublist.get()) {
            sub->setPosition(QPointF(0, y));
            // An expanded sublist keeps the height it already has; a collapsed or collapsing one
            // is cut to 0, after which its bounds no longer tell how tall its rows are.
            double h = (slot.flags & Expanded) && i != m_collapsingRow ? sub->bounds().height() : 0;
            sub->setBounds(QRectF(sub->bounds().topLeft(), QSizeF(width, h)));
            // The sublist sits at y, so -y in its own coordinates is height 0 of this level: the
            // bottom shadow of the sublist just above the gap row drops to this level's bottom
            // edge.
            if (i == m_gapRow - 1)
                sub->setRowBottom(-y);
            y += h;
        }
        double h = slot.height;
        placeSlot(slot, y);
        if (ZCListRow* row = slot.row.get()) {
            row->setPosition(QPointF(0, y));
            row->setBounds(QRectF(row->bounds().topLeft(), QSizeF(width, h)));
        }
        // Added after row i is placed, so the gap opens between row i and row i - 1. With three
        // rows of 20, target 1 and a drag height of 20, rows 2 and 1 stay at 0 and 20 while row 0
        // moves from 40 to 60.
        if (i == m_targetRow)
            y += m_dragRowHeight;
        y += h;
        if (i == m_gapRow && m_view) {
            // Room needed by the rows still to be placed. With a view 300 high, 60 of rows above
            // and y at 100, y jumps to 240, leaving a gap of 140; when the rows already fill the
            // view, y stays.
            double above = 0;
            for (RowIndex k = 0; k < i; ++k)
                above += blockHeight(m_slots[static_cast<size_t>(k)], k);
            double viewHeight = m_view->contentViewHeight();
            // Rows above the gap row are pushed up to the top of the view.
            if (viewHeight - above > y)
                y = viewHeight - above;
        }
    }
    // Placing a sublist above may have marked its row; every row is placed now.
    if (hasDragLayout()) {
        // Staying fully dirty makes the next pass place every row again and makes contentsHeight()
        // add up the slots instead of using the stored sum.
        m_layoutDirtyFrom = kAllRows;
    } else {
        m_layoutDirtyFrom = -1;
        m_laidOutHeight = y;
        m_laidOutWidth = width;
    }
}

void ZCLayerListLayer::layoutSublayers() {
    // Rows come first: layout puts a pinned header back at its ordinary place, and the pinning
    // below reads the sublist frames that layout has just set.
    layoutChangedRowsWithAnimation(false);
    updateScrollTopWithAnimation(false);
}

void ZCLayerListLayer::boundsSizeChanged(QSizeF oldSize) {
    Layer::boundsSizeChanged(oldSize);
    if (ZCLayerListLayer* parent = m_parentList) {
        // The block of this level's row in the parent changed height.
        std::optional<uint64_t> last = m_indexPath.lastIndex();
        // The path may be out of step with the parent's slots, so the index counts only if that
        // slot really holds this level. Otherwise every row of the parent is marked.
        auto row = last ? static_cast<RowIndex>(*last) : kAllRows;
        if (row < parent->rowCount() && parent->m_slots[static_cast<size_t>(row)].sublist.get() == this)
            parent->markLayoutDirty(row);
        else
            parent->markLayoutDirty(kAllRows);
    }
    if (m_view && !m_parentList && m_view->rootLayer() == this)
        m_view->rootLayerBoundsChanged();
}

double ZCLayerListLayer::contentsHeight() const {
    if (m_layoutDirtyFrom == -1 && !hasDragLayout())
        return m_laidOutHeight;
    double h = m_targetRow != -1 ? m_dragRowHeight : 0;
    for (RowIndex i = 0; i < rowCount(); ++i) {
        const Slot& slot = m_slots[static_cast<size_t>(i)];
        if (slot.flags & Dragging)
            continue;
        h += slot.height;
        if (slot.sublist && (slot.flags & Expanded))
            h += slot.sublist->bounds().height();
    }
    return h;
}

void ZCLayerListLayer::sizeToContents() {
    double h = contentsHeight();
    // The summed height leaves out the space opened at the gap row, so the level is raised to at
    // least its container: 160 of rows in a 300 high view gives 300.
    if (m_gapRow != -1 && superlayer()) {
        // The root fills the list's content view, whose layer is sized only
        // once the widget is shown; the view's height holds before that.
        double container = m_view && !m_parentList && m_view->rootLayer() == this
                               ? m_view->contentViewHeight()
                               : superlayer()->bounds().height();
        h = std::max(h, container);
    }
    QRectF b = bounds();
    // A changed height reaches boundsSizeChanged(), which marks this level's row in the parent for
    // layout; layoutToRootWithAnimation() relies on that mark when it goes up.
    setBounds(QRectF(b.topLeft(), QSizeF(b.width(), h)));
}

// Goes from this level to the root, sizing each level before its parent is laid out, because the
// parent reads the sublist's height from its bounds. The starting level places every row, the ones
// above only what was marked.
void ZCLayerListLayer::layoutToRootWithAnimation(bool animate) {
    for (ZCLayerListLayer* level = this; level; level = level->m_parentList) {
        if (level == this)
            level->layoutWithAnimation(animate);
        else
            level->layoutChangedRowsWithAnimation(animate);
        QuietTransactionScope quiet(!animate);
        level->sizeToContents();
    }
}

void ZCLayerListLayer::noteRowHeightChanged(Layer* row, double delta) {
    (void)delta;
    double old = bounds().height();
    // Only the level that holds the row itself finds a match and copies the new height. Further
    // up, the layer passed in is a sublist, no slot row matches, and the layout picks up the
    // change from the sublist's bounds.
    for (Slot& slot : m_slots) {
        if (slot.row.get() == row) {
            slot.height = static_cast<float>(row->bounds().height());
            break;
        }
    }
    layoutWithAnimation(true);
    sizeToContents();
    if (m_parentList)
        m_parentList->noteRowHeightChanged(this, bounds().height() - old);
}

void ZCLayerListLayer::setGapRow(RowIndex row) {
    // Only records the row and marks the level; nothing moves until the next layout.
    m_gapRow = row;
    markLayoutDirty(kAllRows);
}

// ---- Visibility

void ZCLayerListLayer::setRowsAtIndexPathsVisible(const std::vector<ZCIndexPath>& paths) {
    uint64_t d = depth();
    std::vector<RowIndex> now;
    std::vector<std::pair<RowIndex, std::vector<ZCIndexPath>>> subPaths;
    for (const ZCIndexPath& p : paths) {
        // Paths are sorted by length. At depth 1, path 3,5 means this level's row 5, while 3,5,2
        // is handed whole to the sublist of row 5, which reads the 2 at its own depth. Paths that
        // end at or above this level are skipped.
        if (p.length() <= d)
            continue;
        auto c = static_cast<RowIndex>(p.indexes()[d]);
        if (c >= rowCount())
            continue;
        Slot* slot = &m_slots[static_cast<size_t>(c)];
        if (p.length() == d + 1) {
            if (slot->flags & Dragging)
                continue;
            ZCListRowPtr row = layerAtRowIndex(c);
            // Making a row goes through the view, so the slot is looked up again: a pointer taken
            // before the call would dangle if m_slots were reallocated meanwhile.
            slot = &m_slots[static_cast<size_t>(c)];
            if (!row)
                continue;
            if (row->superlayer() && row->superlayer() != this)
                platform::conditionFailed("row's already in a different layer");
            if (row->superlayer() != this) {
                if (m_view)
                    m_view->rowWillBeAdded(*row);
                addSublayer(row);
            }
            if (slot->sublist && slot->sublist->superlayer() != this)
                addSublayer(slot->sublist);
            if (now.empty() || now.back() != c)
                now.push_back(c);
        } else {
            // Only neighbouring paths are grouped, so paths into one sublist must come together.
            // Two separate groups would call the sublist twice, and the second call would detach
            // what the first had shown.
            if (subPaths.empty() || subPaths.back().first != c)
                subPaths.emplace_back(c, std::vector<ZCIndexPath>());
            subPaths.back().second.push_back(p);
        }
    }
    // Ascending order without repeats is needed by the binary search below and carries over to
    // m_visible.
    std::sort(now.begin(), now.end());
    now.erase(std::unique(now.begin(), now.end()), now.end());
    auto given = [&](RowIndex c) {
        return std::any_of(subPaths.begin(), subPaths.end(), [c](const auto& e) { return e.first == c; });
    };
    for (auto& [c, list] : subPaths) {
        if (ZCLayerListLayer* sub = sublistAtRowIndex(c)) {
            if (sub->superlayer() != this)
                addSublayer(m_slots[static_cast<size_t>(c)].sublist);
            sub->setRowsAtIndexPathsVisible(list);
        }
    }
    // Everything that may still be attached from earlier: the last visible set and the rows
    // setRows() kept. Some indexes may now lie past the end, hence the range check in the loop.
    std::vector<RowIndex> before = m_visible;
    before.insert(before.end(), m_keptAttached.begin(), m_keptAttached.end());
    m_keptAttached.clear();
    std::sort(before.begin(), before.end());
    before.erase(std::unique(before.begin(), before.end()), before.end());
    for (RowIndex c : before) {
        if (c >= rowCount())
            continue;
        Slot& slot = m_slots[static_cast<size_t>(c)];
        slot.flags &= static_cast<uint8_t>(~Visible);
        bool still = std::binary_search(now.begin(), now.end(), c);
        if (still) {
            // The row stays but none of its subrows were asked for, so the sublist drops its rows
            // while remaining attached.
            if (slot.sublist && !given(c))
                slot.sublist->setRowsAtIndexPathsVisible({});
            continue;
        }
        if (!(slot.flags & Dragging))
            detachRow(slot);
        // A sublist that was given paths stays attached here even though its own row has left the
        // visible set.
        if (slot.sublist && !given(c)) {
            slot.sublist->setRowsAtIndexPathsVisible({});
            slot.sublist->removeFromSuperlayer();
        }
    }
    for (RowIndex c : now)
        m_slots[static_cast<size_t>(c)].flags |= Visible;
    m_visible = std::move(now);
}

// ---- Pinned header row

void ZCLayerListLayer::setScrollTop(double offset, bool animate) {
    m_scrollTop = offset;
    updateScrollTopWithAnimation(animate);
}

void ZCLayerListLayer::updateScrollTopWithAnimation(bool animate) {
    QuietTransactionScope quiet(!animate);
    // The top edge of the view in level coordinates. With a frame 500 high and a scroll top of 120
    // it is 380, and the lookup uses 379: a row whose bottom edge is exactly 380 lies wholly above
    // the view and must not be picked.
    double top = frame().height() - m_scrollTop;
    std::optional<ZCIndexPath> path = rowPathAtY(top - 1);
    if (!path || path->length() <= depth())
        return;
    auto c = static_cast<RowIndex>(path->indexes()[depth()]);
    // Another row has reached the top, so the old header goes back to rest on its sublist's upper
    // edge (y up, hence the frame's bottom()) and the shadow returns to the top of that sublist.
    if (m_topRow != -1 && m_topRow != c && m_topRow < rowCount()) {
        Slot& old = m_slots[static_cast<size_t>(m_topRow)];
        if (old.row && old.sublist)
            old.row->setPosition(QPointF(0, old.sublist->frame().bottom()));
        if (old.sublist)
            old.sublist->setShadowOffsetDistance(old.sublist->bounds().height());
        m_topRow = -1;
    }
    if (!rowIsExpanded(c))
        return;
    m_topRow = static_cast<RowIndex>(c);
    ZCListRowPtr header = layerAtRowIndex(c);
    Slot& slot = m_slots[static_cast<size_t>(c)];
    if (!header || !slot.sublist)
        return;
    double h = header->bounds().height();
    double subBottom = slot.sublist->frame().top(); // y up: the frame's minimum y
    // With a header 20 high and its sublist starting at 100, a top of 380 pins the header at 360
    // and puts the shadow at 260 inside the sublist. At a top of 110 there is no room left: the
    // header stops at 100 and slides out of view with the end of its sublist.
    if (top > h + subBottom) {
        header->setPosition(QPointF(0, top - h));
        slot.sublist->setShadowOffsetDistance(top - h - subBottom);
    } else {
        header->setPosition(QPointF(0, subBottom));
        slot.sublist->setShadowOffsetDistance(0);
    }
}

// ---- Shadows

void ZCLayerListLayer::setHasShadow(bool flag) {
    if (!flag) {
        if (m_topShadow)
            m_topShadow->removeFromSuperlayer();
        if (m_bottomShadow)
            m_bottomShadow->removeFromSuperlayer();
        m_topShadow = nullptr;
        m_bottomShadow = nullptr;
        return;
    }
    if (m_topShadow)
        return;
    double w = bounds().width(), h = bounds().height();
    // Both shadows draw through drawLayer() with this level as delegate, lie above the rows by z
    // position, and redraw on a size change because the gradient depends on the width. The masks
    // keep them at full width and on their edge when the level is resized.
    auto make = [&](QPointF anchor, QPointF position, unsigned mask) {
        LayerPtr shadow = Layer::create();
        shadow->setBounds(QRectF(0, 0, w, kShadowHeight));
        shadow->setNeedsDisplayOnBoundsChange(true);
        shadow->setDelegate(this);
        shadow->setZPosition(1);
        shadow->setAnchorPoint(anchor);
        shadow->setPosition(position);
        shadow->setAutoresizingMask(mask);
        addSublayer(shadow);
        return shadow;
    };
    m_topShadow = make(QPointF(0, 1), QPointF(0, h), WidthSizable | MinYMargin);
    m_bottomShadow = make(QPointF(0, 0), QPointF(0, 0), WidthSizable | MaxYMargin);
}

// The distance is measured up from this level's bottom edge, so a value equal to its height puts
// the shadow at the very top.
void ZCLayerListLayer::setShadowOffsetDistance(double distance) {
    if (m_topShadow)
        m_topShadow->setPosition(QPointF(0, distance));
}

void ZCLayerListLayer::setRowBottom(double distance) {
    if (m_bottomShadow)
        m_bottomShadow->setPosition(QPointF(0, distance));
}

void ZCLayerListLayer::drawLayer(Layer& layer, QPainter& painter) {
    bool top = &layer == m_topShadow.get();
    if (!top && &layer != m_bottomShadow.get()) {
        platform::conditionFailed("drawLayer:inContext: called for unknown layer");
        return;
    }
    double w = layer.bounds().width(), h = layer.bounds().height();
    // Also keeps the division by w below from meeting zero.
    if (w <= 0 || h <= 0)
        return;
    // An ellipse as wide as the level and twice as tall as the shadow, centred
    // on the middle of the edge it darkens (painter space is y down).
    painter.save();
    painter.translate(w / 2, top ? 0 : h);
    // Squashes the circular gradient into the ellipse. For w = 200 and h = 4 the scale is 0.04 and
    // the radius 141.4; the colour fades out at 0.7071 of that, which is 100 across and 100 * 0.04
    // = 4 down, just the shadow's height.
    painter.scale(1, 2 * h / w);
    QRadialGradient gradient(QPointF(0, 0), w / std::sqrt(2.0));
    gradient.setColorAt(0, QColor(0, 0, 0, 26));
    gradient.setColorAt(0.7071, QColor(0, 0, 0, 0));
    gradient.setColorAt(1.0, QColor(0, 0, 0, 0));
    painter.fillRect(QRectF(-w / 2, -w, w, 2 * w), gradient);
    painter.restore();
}

// ---- Hit testing and positions

Layer* ZCLayerListLayer::layerForShadowHit(Layer* shadow, QPointF point) {
    if (rowCount() == 0)
        return nullptr;
    QPointF local = convertPointFrom(point, superlayer());
    if (shadow == m_topShadow.get()) {
        ZCListRowPtr row = layerAtRowIndex(0);
        return row && row->superlayer() ? row->hitTest(local) : nullptr;
    }
    if (shadow == m_bottomShadow.get()) {
        RowIndex last = rowCount() - 1;
        // The last row's sublist lies below the row itself, so when attached it is what the bottom
        // shadow covers, and its answer is final even if it is null.
        if (ZCLayerListLayer* sub = sublistAtRowIndex(last); sub && sub->superlayer())
            return sub->hitTest(local);
        ZCListRowPtr row = layerAtRowIndex(last);
        return row && row->superlayer() ? row->hitTest(local) : nullptr;
    }
    return shadow;
}

// Binary search that needs block bottoms to fall as the index grows. With bottoms at 40, 20 and 0,
// y = 25 gives row 1, and y = -5 gives rowCount(), meaning none.
ZCLayerListLayer::RowIndex ZCLayerListLayer::firstRowReaching(double y) const {
    // Blocks go down the level as the index grows.
    RowIndex lo = 0, hi = rowCount();
    while (lo < hi) {
        RowIndex mid = lo + (hi - lo) / 2;
        const Slot& slot = m_slots[static_cast<size_t>(mid)];
        // An attached sublist hangs below its row, so the lower of the two edges ends the block.
        // The slot's y is used rather than the row layer's, which moves while the row is pinned.
        double bottom = slot.sublist ? std::min(slotY(slot), slot.sublist->position().y()) : slotY(slot);
        if (bottom <= y)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Binary search on top edges; a top exactly at y does not count as below. With tops at 60, 40 and
// 20, y = 40 gives row 2. A negative start is taken as 0.
ZCLayerListLayer::RowIndex ZCLayerListLayer::firstRowBelow(RowIndex start, double y) const {
    RowIndex lo = std::max<RowIndex>(start, 0), hi = rowCount();
    while (lo < hi) {
        RowIndex mid = lo + (hi - lo) / 2;
        const Slot& slot = m_slots[static_cast<size_t>(mid)];
        if (slotY(slot) + slot.height < y)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

std::optional<ZCIndexPath> ZCLayerListLayer::rowPathAtY(double y) {
    // The pinned header row is drawn at the top of the view, over its sublist.
    if (m_topRow >= 0 && m_topRow < rowCount()) {
        if (ZCListRow* header = m_slots[static_cast<size_t>(m_topRow)].row.get()) {
            double bottom = header->position().y();
            if (y >= bottom && y < bottom + header->bounds().height())
                return childIndexPathAtRow(m_topRow);
        }
    }
    RowIndex i = firstRowReaching(y);
    if (i >= rowCount())
        return std::nullopt;
    const Slot& slot = m_slots[static_cast<size_t>(i)];
    // The block above ends higher than y, so no upper limit is tested here: y is in this row or,
    // for row 0, possibly above the whole list, which also yields row 0.
    if (slotY(slot) <= y)
        return childIndexPathAtRow(i);
    if (slot.sublist)
        return slot.sublist->rowPathAtY(y - slot.sublist->position().y());
    return std::nullopt;
}

// Adds up heights from the top instead of using the placed positions, so an open drop gap does not
// shift the rows being compared. In a level 60 high with rows of 20, y = 25 passes 40 and stops at
// 20, giving row 1. Anything lower than all rows gives the last row.
std::optional<ZCIndexPath> ZCLayerListLayer::dragIndexPathAtY(double y) const {
    if (rowCount() == 0)
        return std::nullopt;
    double top = bounds().height();
    for (RowIndex i = 0; i < rowCount(); ++i) {
        const Slot& slot = m_slots[static_cast<size_t>(i)];
        if (slot.flags & Dragging)
            continue;
        top -= slot.height;
        if (top <= y)
            return childIndexPathAtRow(i);
        if (slot.sublist) {
            top -= slot.sublist->bounds().height();
            if (top <= y)
                return slot.sublist->dragIndexPathAtY(y - slot.sublist->frame().top());
        }
    }
    return childIndexPathAtRow(rowCount() - 1);
}

// ---- Drag support

void ZCLayerListLayer::setDragTarget(RowIndex row, double height) {
    m_targetRow = row;
    m_dragRowHeight = height;
    markLayoutDirty(kAllRows);
    layoutToRootWithAnimation(true);
}

void ZCLayerListLayer::addDraggingRow(RowIndex i) {
    if (i < 0 || i >= rowCount())
        return;
    Slot& slot = m_slots[static_cast<size_t>(i)];
    slot.flags |= Dragging;
    m_hasDragging = true;
    markLayoutDirty(kAllRows);
    // The layers leave the tree but the slot still owns them, so the row can be shown again if the
    // drag is undone.
    if (slot.row)
        slot.row->removeFromSuperlayer();
    if (slot.sublist)
        slot.sublist->removeFromSuperlayer();
    layoutToRootWithAnimation(true);
}

// Clears the marks and closes the space without animation. The lifted layers are attached again by
// the next setRowsAtIndexPathsVisible() call that lists them.
void ZCLayerListLayer::restoreDraggedRows() {
    for (Slot& slot : m_slots)
        slot.flags &= static_cast<uint8_t>(~Dragging);
    m_hasDragging = false;
    markLayoutDirty(kAllRows);
    layoutToRootWithAnimation(false);
}

void ZCLayerListLayer::removeDraggedRows() {
    // Removing rows shifts the indexes, so the pinned row must be found afresh.
    m_topRow = -1;
    if (m_hasDragging) {
        std::vector<RowIndex> lifted;
        for (RowIndex i = 0; i < rowCount(); ++i) {
            if (m_slots[static_cast<size_t>(i)].flags & Dragging)
                lifted.push_back(i);
        }
        // The marks are cleared and m_hasDragging reset before the removal, so
        // removeRowsAtIndexes() no longer sees lifted rows. The list is gathered in ascending
        // order.
        for (RowIndex i : lifted)
            m_slots[static_cast<size_t>(i)].flags &= static_cast<uint8_t>(~(Dragging | Visible));
        m_hasDragging = false;
        if (!lifted.empty())
            removeRowsAtIndexes(lifted);
    }
    // Paths are rewritten before going into the sublists, because each of them repeats this step
    // starting from its own m_indexPath, which must already be right.
    reindex(nullptr, &m_indexPath);
    for (Slot& slot : m_slots) {
        if (slot.sublist)
            slot.sublist->removeDraggedRows();
    }
}
