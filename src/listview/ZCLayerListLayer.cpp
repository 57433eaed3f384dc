// SPDX-License-Identifier: MIT
#include "ZCLayerListLayer.h"

#include "Log.h"
#include "QuietTransactionScope.h"
#include "TransactionScope.h"
#include "ZCLayerListSubcontentsLayer.h"
#include "ZCLayerListView.h"
#include "ZCListRow.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <unordered_set>

// Holds one level of a nested list as a vector of slots, each with an item, a height, flags and,
// when needed, a made row and a sublist, which is another level of this class. Rows are made
// through the view on request; m_held lists the slots carrying state, so that passes can skip the
// bare ones. Methods that change the rows edit m_slots, bring the lists of row indexes into step,
// mark the layout dirty and lay out again. Calls into the view can make rows and so change m_held,
// which is why loops around them walk a copy.
ZCLayerListLayer::ZCLayerListLayer() {
    setAutoresizingMask(WidthSizable);
    setMasksToBounds(true);
}

// Rows and sublists are shared and may outlive this level, so their plain pointers back to it are
// cleared. One that already points to another level is left alone.
ZCLayerListLayer::~ZCLayerListLayer() {
    for (Slot& slot : m_slots) {
        if (slot.row && slot.row->level() == this)
            slot.row->setLevel(nullptr);
        if (slot.sublist && slot.sublist->m_parentList == this)
            slot.sublist->m_parentList = nullptr;
    }
}

// An index out of range answers false, so callers need not check it first.
bool ZCLayerListLayer::hasFlag(RowIndex i, uint8_t flag) const {
    return i >= 0 && i < rowCount() && (m_slots[static_cast<size_t>(i)].flags & flag);
}

// Decides what belongs in m_held. Visible or Dragging alone does not count.
bool ZCLayerListLayer::hasState(const Slot& slot) const {
    return slot.row || slot.sublist || (slot.flags & (Expanded | Selected));
}

void ZCLayerListLayer::noteState(RowIndex i) {
    // The map is remade when next needed: selecting a million rows must not
    // insert a million entries.
    (void)i;
    m_rowsByItemValid = false;
}

void ZCLayerListLayer::noteRowMade(RowIndex i) {
    if (!m_rowsByItemValid || m_rowsByItemCleared) {
        m_rowsByItemValid = false;
        return;
    }
    // Kept up to date: the rows on screen are made while a long list is still
    // appended, and each part walks the made rows (the later row wins).
    const Slot& slot = m_slots[static_cast<size_t>(i)];
    if (!slot.item)
        return;
    // try_emplace leaves an existing entry alone, so the index has to be raised by hand: an item
    // made at row 3 and then at row 7 ends at 7, and making row 3 last changes nothing.
    auto [it, added] = m_rowsByItem.try_emplace(slot.item, i);
    if (!added && it->second < i)
        it->second = i;
}

// Remakes the item-to-row map on demand from the held rows. These come in ascending order, which
// is what lets a plain overwrite keep the later row.
void ZCLayerListLayer::ensureRowsByItem() const {
    if (m_rowsByItemValid)
        return;
    m_rowsByItem.clear();
    if (m_bareFlags) {
        // Selecting rows not made yet lists none of them: look at every slot
        // once, and list the ones that carry state.
        m_held.clear();
        for (size_t k = 0; k < m_slots.size(); ++k) {
            if (hasState(m_slots[k]))
                m_held.push_back(static_cast<RowIndex>(k));
        }
        m_heldSorted = true;
        m_heldTidy = m_held.size();
        m_bareFlags = false;
    }
    for (RowIndex k : heldRows()) {
        const Slot& slot = m_slots[static_cast<size_t>(k)];
        if (slot.item)
            m_rowsByItem.insert_or_assign(slot.item, k); // the later row wins
    }
    m_rowsByItemValid = true;
}

// Appends without a search; order and duplicates are put right later by heldRows(). An equal index
// also counts as unsorted, because duplicates are dropped only together with a sort.
void ZCLayerListLayer::noteHeld(RowIndex i) {
    if (!m_held.empty() && m_held.back() >= i)
        m_heldSorted = false;
    m_held.push_back(i);
    // Rows made and let go of while scrolling leave stale entries behind.
    if (m_held.size() > 2 * m_heldTidy + 64)
        heldRows();
}

// Sorts if needed, then drops indexes that are out of range or no longer carry state. The result
// refers to m_held itself, so a caller that may cause noteHeld() to run during its loop must copy
// it. Rows selected before they were made are absent while m_bareFlags is set.
const std::vector<ZCLayerListLayer::RowIndex>& ZCLayerListLayer::heldRows() const {
    if (!m_heldSorted) {
        std::sort(m_held.begin(), m_held.end());
        m_held.erase(std::unique(m_held.begin(), m_held.end()), m_held.end());
        m_heldSorted = true;
    }
    std::erase_if(m_held, [this](RowIndex k) {
        return k < 0 || k >= rowCount() || !hasState(m_slots[static_cast<size_t>(k)]);
    });
    m_heldTidy = m_held.size();
    return m_held;
}

// Makes the row on the first request and answers the same one afterwards. Without a view, a row
// not made yet comes back null.
ZCListRowPtr ZCLayerListLayer::layerAtRowIndex(RowIndex i) {
    if (i < 0 || i >= rowCount())
        return nullptr;
    Slot& slot = m_slots[static_cast<size_t>(i)];
    if (!slot.row && m_view)
        installRow(i, m_view->makeRow(*this, i));
    return slot.row;
}

// Never makes a row, so null can also mean that the row exists only as a slot.
ZCListRow* ZCLayerListLayer::madeRowAt(RowIndex i) const {
    if (i < 0 || i >= rowCount())
        return nullptr;
    return m_slots[static_cast<size_t>(i)].row.get();
}

void ZCLayerListLayer::installRow(RowIndex i, ZCListRowPtr row) {
    if (!row || i < 0 || i >= rowCount())
        return;
    Slot& slot = m_slots[static_cast<size_t>(i)];
    slot.row = std::move(row);
    noteHeld(i);
    ZCListRow& r = *slot.row;
    r.setLevel(this);
    // No animation here: a row that has just been made should appear in its place and not slide
    // there.
    TransactionScope quiet(true);
    r.setIsSelected(slot.flags & Selected);
    // The row decides its own height and the level only its width. The slot's height gives way to
    // it below.
    double h = r.bounds().height();
    r.setPosition(QPointF(0, slotY(slot)));
    r.setBounds(QRectF(r.bounds().x(), r.bounds().y(), bounds().width(), h));
    // Compared as float because the slot stores a float: a height of 20.1 as a double would never
    // equal its stored value, and each row made would dirty the layout.
    if (static_cast<float>(h) != slot.height) {
        slot.height = static_cast<float>(h);
        markLayoutDirty(i);
        if (m_view)
            m_view->noteRowHeightsChanged(*this);
    }
    noteRowMade(i);
}

ZCLayerListLayer* ZCLayerListLayer::sublistAtRowIndex(RowIndex i) const {
    if (i < 0 || i >= rowCount())
        return nullptr;
    return m_slots[static_cast<size_t>(i)].sublist.get();
}

// Walks every slot and not m_held, since a row selected before it was made is not listed there.
// The result is in ascending order.
std::vector<ZCLayerListLayer::RowIndex> ZCLayerListLayer::selectedRowIndexes() const {
    std::vector<RowIndex> out;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].flags & Selected)
            out.push_back(static_cast<RowIndex>(i));
    }
    return out;
}

std::vector<ZCLayerListLayer::RowIndex> ZCLayerListLayer::expandedSubrowIndexes() const {
    std::vector<RowIndex> out;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].flags & Expanded)
            out.push_back(static_cast<RowIndex>(i));
    }
    return out;
}

// ---- Row management

void ZCLayerListLayer::adoptSublist(Slot& slot) {
    // Sets the pointers of the direct sublist only; levels deeper down are not touched.
    if (!slot.sublist)
        return;
    slot.sublist->m_parentList = this;
    slot.sublist->m_view = m_view;
}

void ZCLayerListLayer::detachRow(Slot& slot) {
    if (!slot.row || !slot.row->superlayer())
        return;
    if (slot.row->superlayer() != this)
        platform::conditionFailed("row's superlayer should be self");
    // Holds the row through the call to the view, during which the slot might let go of it. The
    // slot's row and the row's level stay as they are; callers clear them.
    ZCListRowPtr keep = slot.row;
    keep->removeFromSuperlayer();
    if (m_view)
        m_view->rowWasRemoved(*keep);
}

// True if nothing of the whole list lies below this level's last row. Each level on the way up
// must be the sublist of its parent's last slot, and that slot must be expanded; a level without a
// parent passes at once.
bool ZCLayerListLayer::endsTheList() const {
    for (const ZCLayerListLayer* level = this; level->m_parentList; level = level->m_parentList) {
        const auto& above = level->m_parentList->m_slots;
        if (above.empty() || above.back().sublist.get() != level || !(above.back().flags & Expanded))
            return false;
    }
    return true;
}

bool ZCLayerListLayer::onlyAppendsAtTheEnd(const std::vector<Slot>& newSlots) const {
    if (newSlots.size() <= m_slots.size() || hasDragLayout() || !endsTheList())
        return false;
    // Each old slot must reappear at its own index. The item is compared only where no row was
    // made, since a made row identifies itself; a changed selection does not matter.
    for (size_t i = 0; i < m_slots.size(); ++i) {
        const Slot& was = m_slots[i];
        const Slot& now = newSlots[i];
        if (now.row != was.row || (!was.row && now.item != was.item) || now.sublist != was.sublist ||
            now.height != was.height || (now.flags & Expanded) != (was.flags & Expanded))
            return false;
    }
    return true;
}

void ZCLayerListLayer::setRows(std::vector<Slot> newSlots, bool animate) {
    // Indexes into the old rows mean nothing for the new ones, so the remembered top row is
    // dropped.
    m_topRow = -1;
    // Rows lie from the level's bottom up, so rows added after the last one
    // shift every row in level coordinates although none moves on screen:
    // sliding them would draw them over one another until the slide ends.
    if (animate && onlyAppendsAtTheEnd(newSlots))
        animate = false;
    {
        TransactionScope scope(!animate);
        // One pass over the new slots; the old ones are reached through the
        // list of those holding a row or a sublist: a long level holds few.
        std::vector<RowIndex> held;
        // Rows and sublists that also occur in the new slots are recognised by pointer, so they
        // can be reused wherever they have moved to.
        std::unordered_set<ZCListRow*> kept;
        std::unordered_set<ZCLayerListLayer*> carried;
        for (size_t i = 0; i < newSlots.size(); ++i) {
            Slot& s = newSlots[i];
            // The other flags describe the layout being replaced. Expanded without a sublist would
            // have nothing to show, so it goes too.
            s.flags &= static_cast<uint8_t>(Expanded | Selected);
            if (!s.sublist)
                s.flags &= static_cast<uint8_t>(~Expanded);
            if (!hasState(s))
                continue;
            held.push_back(static_cast<RowIndex>(i));
            if (s.row)
                kept.insert(s.row.get());
            if (s.sublist)
                carried.insert(s.sublist.get());
        }
        // A copy: the view, told of a row going, may have rows made.
        const std::vector<RowIndex> oldHeld = heldRows();
        // This must run before m_slots is exchanged, because the indexes in oldHeld refer to the
        // old slots.
        for (RowIndex k : oldHeld) {
            Slot& old = m_slots[static_cast<size_t>(k)];
            if (old.row && !kept.count(old.row.get())) {
                detachRow(old);
                if (old.row->level() == this)
                    old.row->setLevel(nullptr);
            }
            // Kept or not, sublists come off; the visibility pass puts back those still needed.
            if (old.sublist)
                old.sublist->removeFromSuperlayer();
        }
        // From here on nothing animates even if animate is true; the removals above ran under the
        // scope's own setting.
        Transaction::setDisableActions(true);
        m_keptAttached.clear();
        for (RowIndex i : held) {
            Slot& s = newSlots[static_cast<size_t>(i)];
            adoptSublist(s);
            if (s.row) {
                s.row->setLevel(this);
                if (s.row->superlayer() == this)
                    m_keptAttached.push_back(i);
            }
        }
        // A long list's entries go a slice at a time (the view lets go of
        // them); its rows and sublists go now, as they would have.
        const bool retire = m_view && m_slots.size() >= ZCLayerListView::kRetireAtLeast;
        for (RowIndex k : oldHeld) {
            Slot& old = m_slots[static_cast<size_t>(k)];
            // Carried sublists were adopted just above and point to this level as well, so the
            // parent pointer alone cannot tell which ones are gone.
            if (old.sublist && old.sublist->m_parentList == this && !carried.count(old.sublist.get()))
                old.sublist->m_parentList = nullptr;
            if (retire) {
                old.row.reset();
                old.sublist.reset();
            }
        }
        std::vector<Slot> replaced = std::exchange(m_slots, std::move(newSlots));
        // The new list was built from all slots, selected ones without a row included, so no bare
        // selection remains unlisted.
        m_held = std::move(held);
        m_heldSorted = true;
        m_heldTidy = m_held.size();
        m_bareFlags = false;
        // The index of the old rows goes now, while their slots still hold
        // the entries: kept until the next look-up, it would be the last to
        // hold them, and that look-up would pay for freeing them.
        m_rowsByItem.clear();
        markLayoutDirty(kAllRows);
        m_visible.clear();
        if (retire)
            m_view->retireSlots(std::move(replaced));
    }
    rebuildRowsByItemIndex();
    m_hasDragging = false;
    layoutToRootWithAnimation(animate);
}

// Moves the stored indexes at or after from. Inserting 2 rows at 3 turns visible rows 2, 3, 4 into
// 2, 5, 6. A positive shift keeps m_held in its order.
void ZCLayerListLayer::shiftVisible(RowIndex from, RowIndex delta) {
    for (RowIndex& v : m_visible) {
        if (v >= from)
            v += delta;
    }
    for (RowIndex& v : m_keptAttached) {
        if (v >= from)
            v += delta;
    }
    for (RowIndex& v : m_held) {
        if (v >= from)
            v += delta;
    }
}

void ZCLayerListLayer::insertRows(std::vector<Slot> newSlots, RowIndex at) {
    // A position below zero inserts at the front, one past the end appends.
    at = std::clamp<RowIndex>(at, 0, rowCount());
    // Rows added after the last one of the whole list move nothing on screen.
    const bool slide = !(at == rowCount() && !newSlots.empty() && !hasDragLayout() && endsTheList());
    {
        TransactionScope quiet(true);
        shiftVisible(at, static_cast<RowIndex>(newSlots.size()));
        std::vector<RowIndex> held;
        for (size_t j = 0; j < newSlots.size(); ++j) {
            Slot& s = newSlots[j];
            // Inserted rows come in closed and without a sublist, whatever the caller set; only
            // the selection survives.
            s.flags &= static_cast<uint8_t>(Selected);
            s.sublist = nullptr;
            if (s.row)
                s.row->setLevel(this);
            if (hasState(s))
                held.push_back(at + static_cast<RowIndex>(j));
        }
        m_slots.insert(m_slots.begin() + at, std::make_move_iterator(newSlots.begin()),
                       std::make_move_iterator(newSlots.end()));
        // Only after the insertion: noteHeld() may sweep the list, and it would then test these
        // indexes against the wrong slots.
        for (RowIndex i : held)
            noteHeld(i);
        markLayoutDirty(kAllRows);
        rebuildRowsByItemIndex();
    }
    // A second scope, since the quiet one above would also suppress the slide.
    TransactionScope scope;
    layoutToRootWithAnimation(slide);
}

void ZCLayerListLayer::appendRows(std::vector<Slot> newSlots) {
    if (newSlots.empty())
        return;
    TransactionScope quiet(true);
    const RowIndex before = rowCount();
    std::vector<RowIndex> held;
    for (size_t j = 0; j < newSlots.size(); ++j) {
        Slot& s = newSlots[j];
        s.flags &= static_cast<uint8_t>(Selected);
        s.sublist = nullptr;
        if (s.row)
            s.row->setLevel(this);
        if (hasState(s))
            held.push_back(before + static_cast<RowIndex>(j));
    }
    m_slots.insert(m_slots.end(), std::make_move_iterator(newSlots.begin()),
                   std::make_move_iterator(newSlots.end()));
    for (RowIndex i : held)
        noteHeld(i);
    // Rows lie from the level's bottom up: the new rows take the bottom and
    // every row placed before moves up by their height. That move is one
    // change of the base every slot is measured from, and of the made rows'
    // layers, so a long list arriving in parts costs each part its own rows.
    const bool placed = m_layoutDirtyFrom == -1 && before > 0 && !hasDragLayout() && m_gapRow == -1 &&
                        m_collapsingRow == -1 && !m_parentList && bounds().width() == m_laidOutWidth &&
                        !m_rowsByItemCleared;
    // The short cut needs a finished, plain layout to build on: nothing dirty, no drag, gap or
    // collapse under way, no parent level and an unchanged width. Otherwise everything is laid out
    // again.
    if (!placed) {
        rebuildRowsByItemIndex();
        markLayoutDirty(kAllRows);
        layoutToRootWithAnimation(false);
        return;
    }
    ensureRowsByItem();
    const double width = bounds().width();
    double added = 0;
    for (RowIndex i = before; i < rowCount(); ++i)
        added += m_slots[static_cast<size_t>(i)].height;
    m_yBase += added;
    // Only rows from before the append move here; the new ones are placed in the next loop.
    for (const auto& [item, i] : m_rowsByItem) {
        if (i >= before)
            continue;
        Slot& slot = m_slots[static_cast<size_t>(i)];
        if (ZCLayerListLayer* sub = slot.sublist.get())
            sub->setPosition(QPointF(0, sub->position().y() + added));
        if (ZCListRow* row = slot.row.get())
            row->setPosition(QPointF(0, slotY(slot)));
    }
    double y = 0;
    // Goes from the last row upwards, starting at the bottom. Three new rows of height 20 land at
    // 40, 20 and 0, and the older rows have moved up by 60.
    for (RowIndex i = rowCount() - 1; i >= before; --i) {
        Slot& slot = m_slots[static_cast<size_t>(i)];
        placeSlot(slot, y);
        if (ZCListRow* row = slot.row.get()) {
            row->setPosition(QPointF(0, y));
            row->setBounds(QRectF(row->bounds().topLeft(), QSizeF(width, slot.height)));
        }
        if (slot.item && hasState(slot))
            m_rowsByItem.insert_or_assign(slot.item, i);
        y += slot.height;
    }
    // No layout pass runs on this path, so the recorded height is brought up to date by hand.
    m_laidOutHeight += added;
    sizeToContents();
}

void ZCLayerListLayer::removeRowsAtIndexes(const std::vector<RowIndex>& indexes) {
    // Sorted, unique and in range: the binary searches and the compaction below depend on it. If
    // nothing is left, no layout is started.
    std::vector<RowIndex> sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::erase_if(sorted, [this](RowIndex r) { return r < 0 || r >= rowCount(); });
    if (sorted.empty())
        return;
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        Slot& slot = m_slots[static_cast<size_t>(*it)];
        detachRow(slot);
        if (slot.row && slot.row->level() == this)
            slot.row->setLevel(nullptr);
        if (slot.sublist) {
            slot.sublist->removeFromSuperlayer();
            slot.sublist->m_parentList = nullptr;
        }
    }
    // One pass: drop the removed newSlots and renumber the visible rows.
    auto removedBefore = [&](RowIndex r) {
        // Counts the removed rows before r. With rows 2 and 5 removed, row 3 becomes 2 and row 7
        // becomes 5.
        return static_cast<RowIndex>(std::lower_bound(sorted.begin(), sorted.end(), r) - sorted.begin());
    };
    auto renumber = [&](std::vector<RowIndex>& list) {
        std::vector<RowIndex> out;
        for (RowIndex r : list) {
            if (!std::binary_search(sorted.begin(), sorted.end(), r))
                out.push_back(r - removedBefore(r));
        }
        list = std::move(out);
    };
    // These lists still hold the old indexes; removed rows drop out of them and the others move
    // down.
    renumber(m_visible);
    renumber(m_keptAttached);
    renumber(m_held);
    size_t write = 0, next = 0;
    // Closes the gaps in place in one walk. Slots before the first removed row are not moved at
    // all.
    for (size_t read = 0; read < m_slots.size(); ++read) {
        if (next < sorted.size() && static_cast<RowIndex>(read) == sorted[next]) {
            ++next;
            continue;
        }
        if (write != read)
            m_slots[write] = std::move(m_slots[read]);
        ++write;
    }
    m_slots.resize(write);
    markLayoutDirty(kAllRows);
    rebuildRowsByItemIndex();
    layoutToRootWithAnimation(true);
}

// Refills the row's sublist if it has one, with animation, else makes a new closed one. Answers
// null for a row out of range.
ZCLayerListLayer* ZCLayerListLayer::setSubrows(std::vector<Slot> newSlots, RowIndex at) {
    if (at < 0 || at >= rowCount())
        return nullptr;
    Slot& slot = m_slots[static_cast<size_t>(at)];
    if (slot.sublist) {
        slot.sublist->setRows(std::move(newSlots), true);
        return slot.sublist.get();
    }
    auto sublist = create();
    sublist->m_view = m_view;
    sublist->setIndexPath(*childIndexPathAtRow(at));
    TransactionScope quiet(true);
    sublist->setAnchorPoint(QPointF(0, 0));
    sublist->setBounds(QRectF(0, 0, bounds().width(), 0));
    // Each nested level lies one step behind its parent: with the root at 0, its sublists are at
    // -1 and theirs at -2.
    sublist->setZPosition(zPosition() - 1);
    sublist->setPosition(QPointF(0, slotY(slot)));
    // Filled before it hangs under this level: a new sublist is closed, so the
    // levels above need no layout for it (it is laid out at height 0).
    sublist->setRows(std::move(newSlots), false);
    // Filling the sublist lays it out and can change its size, so the closed height of 0 is set
    // again.
    sublist->setBounds(QRectF(0, 0, bounds().width(), 0));
    sublist->m_parentList = this;
    slot.sublist = sublist;
    noteHeld(at);
    // A sublist under a row that is not visible stays detached for now.
    if (slot.flags & Visible)
        addSublayer(sublist);
    noteState(at);
    return sublist.get();
}

void ZCLayerListLayer::removeSublistAtRowIndex(RowIndex i) {
    if (i < 0 || i >= rowCount())
        return;
    Slot& slot = m_slots[static_cast<size_t>(i)];
    if (slot.sublist) {
        slot.sublist->removeFromSuperlayer();
        slot.sublist->m_parentList = nullptr;
        slot.sublist = nullptr;
    }
    // A closed sublist takes up no height, so only the removal of an open one calls for a new
    // layout.
    if (slot.flags & Expanded) {
        slot.flags &= static_cast<uint8_t>(~Expanded);
        markLayoutDirty(i);
        layoutToRootWithAnimation(true);
    }
}

// Only marks the map as out of date and lifts the effect of clearCachedRows(); ensureRowsByItem()
// does the work when the map is next needed.
void ZCLayerListLayer::rebuildRowsByItemIndex() {
    m_rowsByItemValid = false;
    m_rowsByItemCleared = false;
}

void ZCLayerListLayer::clearCachedRows() {
    // Forgets every earlier row until the rows are replaced.
    m_rowsByItem.clear();
    // Marked valid although it is empty, so that a look-up finds nothing and does not remake the
    // map from the old rows.
    m_rowsByItemValid = true;
    m_rowsByItemCleared = true;
}

// Lets go of a made row that nothing needs; layerAtRowIndex() can make it again. Refuses the top
// row and rows that are attached, selected, visible, dragged or have a sublist. The entry in
// m_held stays behind until heldRows() sweeps it out.
bool ZCLayerListLayer::forgetRow(RowIndex i) {
    if (i < 0 || i >= rowCount() || i == m_topRow)
        return false;
    Slot& slot = m_slots[static_cast<size_t>(i)];
    if (!slot.row || slot.sublist || (slot.flags & (Expanded | Selected | Visible | Dragging)) ||
        slot.row->superlayer() ||
        std::find(m_keptAttached.begin(), m_keptAttached.end(), i) != m_keptAttached.end())
        return false;
    if (slot.row->level() == this)
        slot.row->setLevel(nullptr);
    slot.row = nullptr;
    if (m_rowsByItemValid && !m_rowsByItemCleared) {
        auto it = m_rowsByItem.find(slot.item);
        // Another row with the same item may own the entry, so it is erased only if it names this
        // row.
        if (it != m_rowsByItem.end() && it->second == i)
            m_rowsByItem.erase(it);
    }
    return true;
}

// Rewrites the index paths below this level and, given a selection, adds the selected paths to it.
// fromSorted() does not sort, so this relies on reindexInto() collecting them in display order.
void ZCLayerListLayer::reindex(ZCIndexPathSet* selection, const ZCIndexPath* start) {
    std::vector<ZCIndexPath> found;
    reindexInto(selection ? &found : nullptr, start);
    if (selection) {
        if (selection->empty())
            *selection = ZCIndexPathSet::fromSorted(std::move(found));
        else
            *selection = selection->united(ZCIndexPathSet::fromSorted(std::move(found)));
    }
}

void ZCLayerListLayer::reindexInto(std::vector<ZCIndexPath>* found, const ZCIndexPath* start) {
    uint64_t d = depth();
    RowIndex first = 0;
    // Rows before start keep the paths they have. The level start lies under begins at its index
    // there, a level sorting before start rewrites nothing, and a later one rewrites all its rows.
    // Selected paths are collected either way.
    if (start) {
        if (start->isChildPathOf(m_indexPath))
            first = static_cast<RowIndex>(start->indexes()[d]);
        else if (m_indexPath.compare(*start) < 0)
            first = rowCount();
    }
    auto visit = [&](RowIndex i) {
        Slot& slot = m_slots[static_cast<size_t>(i)];
        bool rewrite = i >= first && (slot.row || slot.sublist);
        bool selected = found && (slot.flags & Selected);
        ZCLayerListSubcontentsLayer* sub = found && slot.row ? slot.row->subcontents() : nullptr;
        if (rewrite || selected || sub) {
            ZCIndexPath p = m_indexPath.indexPathByAddingIndex(static_cast<uint64_t>(i));
            if (i >= first) {
                if (slot.row)
                    slot.row->setIndexPath(p);
                if (slot.sublist)
                    slot.sublist->setIndexPath(p);
            }
            if (selected)
                found->push_back(p);
            if (sub) {
                for (uint64_t j : sub->selectionIndexes())
                    found->push_back(p.indexPathByAddingIndex(j));
            }
        }
        // Also entered for rows before first, as there may be selected rows further down.
        if (slot.sublist)
            slot.sublist->reindexInto(found, start);
    };
    // Only slots with a row, a sublist or a selection have anything to do;
    // unless some row was selected unmade, the list of held slots has them all.
    if (m_bareFlags) {
        for (RowIndex i = 0; i < rowCount(); ++i)
            visit(i);
        return;
    }
    // A copy: a row told its path may have rows made.
    const std::vector<RowIndex> held = heldRows();
    for (RowIndex i : held)
        visit(i);
}

void ZCLayerListLayer::selectRow(RowIndex i) {
    if (i < 0 || i >= rowCount())
        return;
    Slot& slot = m_slots[static_cast<size_t>(i)];
    slot.flags |= Selected;
    // Such a slot may be missing from m_held, so the next pass that needs all of them has to look
    // at every slot.
    if (!slot.row && !slot.sublist)
        m_bareFlags = true;
    if (slot.row)
        slot.row->setIsSelected(true);
    noteState(i);
}

void ZCLayerListLayer::unselectRow(RowIndex i) {
    if (i < 0 || i >= rowCount())
        return;
    Slot& slot = m_slots[static_cast<size_t>(i)];
    // m_held is left alone; heldRows() drops the row later if nothing else keeps it there.
    slot.flags &= static_cast<uint8_t>(~Selected);
    if (slot.row)
        slot.row->setIsSelected(false);
}

void ZCLayerListLayer::expandSublistAtRow(RowIndex i, bool animate) {
    if (i < 0 || i >= rowCount())
        return;
    Slot& slot = m_slots[static_cast<size_t>(i)];
    if ((slot.flags & Expanded) || !slot.sublist)
        return;
    // Set before the layout, which has to count the sublist as open. The pass starts at the
    // sublist, so its own rows are placed too.
    slot.flags |= Expanded;
    noteState(i);
    markLayoutDirty(i);
    slot.sublist->layoutToRootWithAnimation(animate);
}

// Opens several sublists with one shared pass at the end. Each is laid out and sized on its own
// first, so that pass finds their heights ready. Rows that are already open or have no sublist are
// skipped, and if none is left no pass runs.
void ZCLayerListLayer::expandSublistsAtRows(const std::vector<RowIndex>& rows, bool animate) {
    bool any = false;
    for (RowIndex i : rows) {
        if (i < 0 || i >= rowCount())
            continue;
        Slot& slot = m_slots[static_cast<size_t>(i)];
        if ((slot.flags & Expanded) || !slot.sublist)
            continue;
        slot.flags |= Expanded;
        noteState(i);
        markLayoutDirty(i);
        slot.sublist->layoutWithAnimation(animate);
        slot.sublist->sizeToContents();
        any = true;
    }
    if (any)
        layoutToRootWithAnimation(animate);
}

void ZCLayerListLayer::collapseSublistAtRow(RowIndex i, bool animate) {
    if (!rowIsExpanded(i))
        return;
    // The row stays marked as expanded during the layout, and m_collapsingRow tells it apart from
    // the rows that remain open. Clearing the flag first would make it look closed already.
    m_collapsingRow = i;
    layoutToRootWithAnimation(animate);
    m_slots[static_cast<size_t>(i)].flags &= static_cast<uint8_t>(~Expanded);
    m_collapsingRow = -1;
    // The row has changed from closing to closed, so the next layout must look at it again.
    markLayoutDirty(i);
}
