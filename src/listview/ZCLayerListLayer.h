// SPDX-License-Identifier: MIT
// One level of a layer list: an ordered run of rows, each with an optional
// sublist (itself a level) shown under it while expanded. Layout runs from
// the bottom up (row 0 on top, y up). Rows are made lazily: a level keeps a
// small slot per model object and asks the list view for the row layer only
// when the row is shown or asked for, so unseen rows cost no layers. Only
// visible rows are attached. The level pins an expanded row at the top of the
// view while its sublist scrolls under it, opens drop gaps, splits around its
// gap row and draws inner shadows. Main thread only; a level owns its rows and
// sublists, and does not own its view or parent level.
#pragma once

#include "Layer.h"
#include "LayerDelegate.h"
#include "ZCIndexPath.h"
#include "ZCIndexPathSet.h"
#include "ZCListObject.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

class ZCLayerListView;
class ZCListRow;
using ZCListRowPtr = std::shared_ptr<ZCListRow>;

class ZCLayerListLayer : public Layer, public LayerDelegate {
public:
    using RowIndex = int64_t;
    // What a level keeps per row.
    struct Slot {
        ZCListItem item;
        ZCListRowPtr row;                          // null until made
        std::shared_ptr<ZCLayerListLayer> sublist; // null when none
        double y = 0; // bottom edge in level coordinates, less the level's base (slotY)
        float height = 0;
        uint8_t flags = 0;
    };
    enum SlotFlag : uint8_t { Expanded = 1, Selected = 2, Visible = 4, Dragging = 8 };

    ZCLayerListLayer();
    ~ZCLayerListLayer() override;
    static std::shared_ptr<ZCLayerListLayer> create() { return std::make_shared<ZCLayerListLayer>(); }

    // Structure.
    ZCLayerListView* view() const { return m_view; }
    void setView(ZCLayerListView* view) { m_view = view; }
    ZCLayerListLayer* parentList() const { return m_parentList; }
    const ZCIndexPath& indexPath() const { return m_indexPath; }
    void setIndexPath(const ZCIndexPath& path) { m_indexPath = path; }
    uint64_t depth() const { return m_indexPath.length(); }
    RowIndex rowCount() const { return static_cast<RowIndex>(m_slots.size()); }
    const std::vector<Slot>& rowSlots() const { return m_slots; }
    const ZCListItem& itemAt(RowIndex i) const { return m_slots[static_cast<size_t>(i)].item; }
    // Row i, made through the view when not made yet; nullptr out of range.
    ZCListRowPtr layerAtRowIndex(RowIndex i);
    // Row i only when already made.
    ZCListRow* madeRowAt(RowIndex i) const;
    ZCLayerListLayer* sublistAtRowIndex(RowIndex i) const;
    bool rowIsExpanded(RowIndex i) const { return hasFlag(i, Expanded); }
    bool rowIsSelected(RowIndex i) const { return hasFlag(i, Selected); }
    bool rowIsDragging(RowIndex i) const { return hasFlag(i, Dragging); }
    double rowHeight(RowIndex i) const { return m_slots[static_cast<size_t>(i)].height; }
    double rowY(RowIndex i) const { return slotY(m_slots[static_cast<size_t>(i)]); }
    std::vector<RowIndex> selectedRowIndexes() const;
    std::vector<RowIndex> expandedSubrowIndexes() const;
    const std::vector<RowIndex>& visibleRowIndexes() const { return m_visible; }

    // Lookups.
    std::optional<RowIndex> indexOfItem(const ZCListItem& item) const;
    // Only rows that carry state (made, selected, expanded, with a sublist).
    std::optional<RowIndex> statefulIndexOfItem(const ZCListItem& item) const;
    bool hasStatefulRows() const {
        ensureRowsByItem();
        return !m_rowsByItem.empty();
    }
    // The path of the row showing item, here or (deep) in any sublist.
    std::optional<ZCIndexPath> pathOfItem(const ZCListItem& item, bool includeSubrows) const;
    ZCListItems contentItems() const;
    // Made rows, depth first (rows not made yet need no refreshing).
    void allRows(std::vector<ZCListRowPtr>& out, bool expandedOnly) const;
    void allContentItems(ZCListItems& out) const;
    // Nothing past row 10,000,000.
    std::optional<ZCIndexPath> childIndexPathAtRow(RowIndex i) const;
    std::vector<ZCIndexPath> childIndexPaths() const;
    void exposedChildIndexPaths(std::vector<ZCIndexPath>& out);
    void expandedIndexPaths(std::vector<ZCIndexPath>& out) const;

    // Row management (the view builds the newSlots, carrying reused rows).
    void setRows(std::vector<Slot> newSlots, bool animate);
    void insertRows(std::vector<Slot> newSlots, RowIndex at);
    // After the last row, laid out at once (rows on screen do not slide).
    void appendRows(std::vector<Slot> newSlots);
    void reserveRows(size_t count) { m_slots.reserve(count); }
    void removeRowsAtIndexes(const std::vector<RowIndex>& indexes);
    ZCLayerListLayer* setSubrows(std::vector<Slot> newSlots, RowIndex at);
    void removeSublistAtRowIndex(RowIndex i);
    void rebuildRowsByItemIndex();
    void clearCachedRows();
    // Lets go of row i's layer when nothing needs it (not on screen, selected,
    // expanded, dragged or holding a sublist); it is made again when needed.
    bool forgetRow(RowIndex i);
    // Rewrites row paths from start on and collects the selection of the whole subtree.
    void reindex(ZCIndexPathSet* selection, const ZCIndexPath* start);
    void selectRow(RowIndex i);
    void unselectRow(RowIndex i);
    void expandSublistAtRow(RowIndex i, bool animate);
    void collapseSublistAtRow(RowIndex i, bool animate);
    // Expands several rows with one layout of the levels above.
    void expandSublistsAtRows(const std::vector<RowIndex>& rows, bool animate);
    // A row was made for slot i (by the view); installs it.
    void installRow(RowIndex i, ZCListRowPtr row);

    // Layout and geometry. layoutWithAnimation places every row; the levels
    // above a changed level only place the rows from the changed one up to row
    // 0 (rows below keep their place: y grows from the last row), so an
    // expansion costs the rows above it, not the whole list.
    void layoutWithAnimation(bool animate);
    // Places only the rows that may have changed since the last layout.
    void layoutChangedRowsWithAnimation(bool animate);
    // Rows from i up to row 0 need placing again (every row for kAllRows).
    void markLayoutDirty(RowIndex i) { m_layoutDirtyFrom = std::max(m_layoutDirtyFrom, i); }
    static constexpr RowIndex kAllRows = INT64_MAX;
    void layoutSublayers() override;
    // A level draws nothing of its own: its rows and shadows are sublayers.
    bool drawsInContext() const override { return delegate() != nullptr; }
    double contentsHeight() const;
    void sizeToContents();
    void layoutToRootWithAnimation(bool animate);
    void noteRowHeightChanged(Layer* row, double delta);
    RowIndex gapRow() const { return m_gapRow; }
    void setGapRow(RowIndex row);
    void setRowsAtIndexPathsVisible(const std::vector<ZCIndexPath>& paths);
    double scrollTop() const { return m_scrollTop; }
    void setScrollTop(double offset, bool animate);
    void updateScrollTopWithAnimation(bool animate);
    RowIndex topRow() const { return m_topRow; }
    void setHasShadow(bool flag);
    Layer* topShadow() const { return m_topShadow.get(); }
    Layer* bottomShadow() const { return m_bottomShadow.get(); }
    void setShadowOffsetDistance(double distance);
    void setRowBottom(double distance);
    void drawLayer(Layer& layer, QPainter& painter) override;
    // A hit on a shadow goes to the row under it (point in this level's superlayer).
    Layer* layerForShadowHit(Layer* shadow, QPointF point);
    // The row at height y (level coordinates), searching sublists; nothing for none.
    std::optional<ZCIndexPath> rowPathAtY(double y);
    // First row whose block (row plus sublist) reaches down to y or below.
    RowIndex firstRowReaching(double y) const;
    // First row from start whose top edge lies below y.
    RowIndex firstRowBelow(RowIndex start, double y) const;
    std::optional<ZCIndexPath> dragIndexPathAtY(double y) const;
    RowIndex targetRow() const { return m_targetRow; }
    double dragRowHeight() const { return m_dragRowHeight; }
    void setDragTarget(RowIndex row, double height);
    void addDraggingRow(RowIndex i);
    void restoreDraggedRows();
    void removeDraggedRows();

protected:
    void boundsSizeChanged(QSizeF oldSize) override;

private:
    double slotY(const Slot& slot) const { return slot.y + m_yBase; }
    void placeSlot(Slot& slot, double y) { slot.y = y - m_yBase; }
    void noteRowMade(RowIndex i);
    void ensureRowsByItem() const;
    // Slot i may now hold a row or a sublist.
    void noteHeld(RowIndex i);
    // The slots that carry state (a row, a sublist, selected, expanded),
    // ascending, each once; while m_bareFlags, a selected slot holding
    // neither row nor sublist may be missing.
    const std::vector<RowIndex>& heldRows() const;
    void reindexInto(std::vector<ZCIndexPath>* found, const ZCIndexPath* start);
    bool hasFlag(RowIndex i, uint8_t flag) const;
    bool hasState(const Slot& slot) const;
    void noteState(RowIndex i);
    void adoptSublist(Slot& slot);
    void detachRow(Slot& slot);
    void shiftVisible(RowIndex from, RowIndex delta);
    double blockHeight(const Slot& slot, RowIndex i) const;
    void layoutRows(RowIndex from, double y, bool animate);
    // Whether the slots keep every current row in place and only add rows
    // after them, at the very end of the whole list: nothing moves on screen.
    bool onlyAppendsAtTheEnd(const std::vector<Slot>& newSlots) const;
    bool endsTheList() const;
    bool hasDragLayout() const { return m_targetRow != -1 || m_gapRow != -1 || m_hasDragging; }

    ZCLayerListView* m_view = nullptr;
    ZCLayerListLayer* m_parentList = nullptr;
    ZCIndexPath m_indexPath;
    RowIndex m_targetRow = -1;
    double m_dragRowHeight = 0;
    std::vector<Slot> m_slots;
    // Only rows that carry state (made, selected, expanded, with a sublist).
    mutable std::unordered_map<ZCListItem, RowIndex, ZCListObject::Hash, ZCListObject::Equal> m_rowsByItem;
    mutable bool m_rowsByItemValid = true;
    // clearCachedRows() emptied the map while slots still hold their rows.
    bool m_rowsByItemCleared = false;
    // Added to every slot's y: rows appended at the bottom raise all rows
    // above them by changing this alone.
    double m_yBase = 0;
    RowIndex m_gapRow = -1;
    RowIndex m_collapsingRow = -1;
    bool m_hasDragging = false;
    std::vector<RowIndex> m_visible;
    // Every slot holding a row or a sublist is listed (maybe more than once,
    // maybe no longer holding one), so a long level's few made rows are found
    // without going over every slot.
    mutable std::vector<RowIndex> m_held;
    mutable size_t m_heldTidy = 0;
    mutable bool m_heldSorted = true;
    // Some slot may be selected while holding no row nor sublist (then not
    // necessarily in m_held): the index is then made from every slot.
    mutable bool m_bareFlags = false;
    // Rows kept attached by setRows(); the next visibility pass settles them.
    std::vector<RowIndex> m_keptAttached;
    LayerPtr m_topShadow, m_bottomShadow;
    RowIndex m_topRow = -1;
    double m_scrollTop = 0;
    // Highest row whose place may be stale (-1: none); the sum of the blocks and
    // the width of the last layout, valid while it is -1 and no drag is shown.
    RowIndex m_layoutDirtyFrom = kAllRows;
    double m_laidOutHeight = 0;
    double m_laidOutWidth = -1;
};
