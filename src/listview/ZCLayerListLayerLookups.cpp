// SPDX-License-Identifier: MIT
// Lookups of a list level: which row holds an item, the index paths of its
// rows and sublists, and its items and rows in order.
#include "ZCLayerListLayer.h"

#include "Log.h"
#include "ZCLayerListSubcontentsLayer.h"
#include "ZCListRow.h"

#include <algorithm>

namespace {

// The limit is inclusive: row 10000000 still gets a path from childIndexPathAtRow, row 10000001
// does not.
constexpr int64_t kMaxRowPathIndex = 10000000;

} // namespace

std::optional<ZCLayerListLayer::RowIndex>
ZCLayerListLayer::statefulIndexOfItem(const ZCListItem& item) const {
    // Must come before the map is read; indexOfItem does the same. A row that the map leaves out
    // gives nothing here, while indexOfItem goes on to compare items.
    ensureRowsByItem();
    auto it = m_rowsByItem.find(item);
    if (it == m_rowsByItem.end())
        return std::nullopt;
    return it->second;
}

std::optional<ZCLayerListLayer::RowIndex> ZCLayerListLayer::indexOfItem(const ZCListItem& item) const {
    ensureRowsByItem();
    auto it = m_rowsByItem.find(item);
    if (it != m_rowsByItem.end())
        return it->second;
    // Rows without state are not in the map: look through the items.
    for (size_t i = m_slots.size(); i-- > 0;) {
        // The scan runs from the last slot to the first, so of several equal items the highest
        // index wins. The loop tests the unsigned i before lowering it: three slots give 2, 1, 0,
        // and an empty level never enters.
        if (ZCListObject::itemsEqual(m_slots[i].item, item))
            return static_cast<RowIndex>(i);
    }
    return std::nullopt;
}

// Searches this level completely before any sublist, so a match in row 5 here beats one inside the
// sublist of row 0. Sublists are then searched depth first in row order, whether or not their rows
// are expanded.
std::optional<ZCIndexPath> ZCLayerListLayer::pathOfItem(const ZCListItem& item, bool includeSubrows) const {
    if (auto i = indexOfItem(item))
        return childIndexPathAtRow(*i);
    if (!includeSubrows)
        return std::nullopt;
    for (const Slot& slot : m_slots) {
        if (slot.sublist) {
            if (auto p = slot.sublist->pathOfItem(item, true))
                return p;
        }
    }
    return std::nullopt;
}

ZCListItems ZCLayerListLayer::contentItems() const {
    ZCListItems out;
    out.reserve(m_slots.size());
    for (const Slot& slot : m_slots)
        out.push_back(slot.item);
    return out;
}

// Appends to out without clearing it, each row ahead of the rows of its sublist. A slot with no
// row made adds nothing itself, but its sublist is still visited. With expandedOnly, a collapsed
// row cuts off everything below it, even deeper levels that are marked expanded.
void ZCLayerListLayer::allRows(std::vector<ZCListRowPtr>& out, bool expandedOnly) const {
    for (const Slot& slot : m_slots) {
        if (slot.row)
            out.push_back(slot.row);
        if (slot.sublist && (!expandedOnly || (slot.flags & Expanded)))
            slot.sublist->allRows(out, expandedOnly);
    }
}

void ZCLayerListLayer::allContentItems(ZCListItems& out) const {
    for (const Slot& slot : m_slots) {
        out.push_back(slot.item);
        if (slot.sublist)
            slot.sublist->allContentItems(out);
    }
}

std::optional<ZCIndexPath> ZCLayerListLayer::childIndexPathAtRow(RowIndex i) const {
    // A negative index is a caller's mistake and is reported; one above the limit quietly gives no
    // path.
    if (i < 0) {
        platform::conditionFailed("childIndexPathAtRow: passed in NSNotFound");
        return std::nullopt;
    }
    if (i > kMaxRowPathIndex)
        return std::nullopt;
    // Row 3 of the level at path 2 gets the path 2.3; the root level has an empty path, so its row
    // 3 is just 3.
    return m_indexPath.indexPathByAddingIndex(static_cast<uint64_t>(i));
}

std::vector<ZCIndexPath> ZCLayerListLayer::childIndexPaths() const {
    std::vector<ZCIndexPath> out;
    out.reserve(m_slots.size());
    for (RowIndex i = 0; i < rowCount(); ++i) {
        // Rows past the path limit are left out, so the result can be shorter than rowCount().
        if (auto p = childIndexPathAtRow(i))
            out.push_back(*p);
    }
    return out;
}

void ZCLayerListLayer::exposedChildIndexPaths(std::vector<ZCIndexPath>& out) {
    for (RowIndex i = 0; i < rowCount(); ++i) {
        ZCIndexPath p = m_indexPath.indexPathByAddingIndex(static_cast<uint64_t>(i));
        out.push_back(p);
        Slot& slot = m_slots[static_cast<size_t>(i)];
        if (slot.row) {
            // The objects are known only from a made row. They follow their row and precede the
            // rows of its open sublist: row 1 with two objects gives 1, 1.0, 1.1.
            if (ZCLayerListSubcontentsLayer* sub = slot.row->subcontents()) {
                for (uint64_t j = 0, n = sub->subcontentsCount(); j < n; ++j)
                    out.push_back(p.indexPathByAddingIndex(j));
            }
        }
        if (slot.sublist && (slot.flags & Expanded))
            slot.sublist->exposedChildIndexPaths(out);
    }
}

void ZCLayerListLayer::expandedIndexPaths(std::vector<ZCIndexPath>& out) const {
    // An expanded row holds its sublist, so it is among the held slots: a long
    // level's open rows are found without reading every slot.
    for (RowIndex i : heldRows()) {
        const Slot& slot = m_slots[static_cast<size_t>(i)];
        if (!(slot.flags & Expanded))
            continue;
        out.push_back(m_indexPath.indexPathByAddingIndex(static_cast<uint64_t>(i)));
        // The walk goes down through expanded rows only, so an open row beneath a collapsed one is
        // not reported.
        if (slot.sublist)
            slot.sublist->expandedIndexPaths(out);
    }
}
