// SPDX-License-Identifier: MIT
// Expanding and collapsing sublists of ZCLayerListView.
#include "RunLoop.h"
#include "Transaction.h"
#include "TransactionScope.h"
#include "ZCLayerListView.h"
#include "ZCLayerListViewDelegate.h"
#include "ZCListRow.h"

#include <QApplication>

#include <algorithm>

namespace {

// Upper bound on the child rows exposed for one expanding or collapsing row. It applies to each
// parent path separately, so three parents can add up to 600 rows.
constexpr size_t kExposedAhead = 200;
// Seconds between exposing a row's children and starting its animated opening.
constexpr double kExpandDelay = 0.05;
constexpr double kSlowedDuration = 2.0;

// A top-level path yields the empty path, which the lookups below take as the root level.
ZCIndexPath parentOf(const ZCIndexPath& path) {
    return path.indexPathByRemovingLastIndex().value_or(ZCIndexPath());
}

// Strict test: {2,5} lies under {2}, but {2} is not its own descendant. The length check also
// guarantees that p has enough elements for std::equal to read.
bool isDescendant(const ZCIndexPath& path, const ZCIndexPath& ancestor) {
    if (path.length() <= ancestor.length())
        return false;
    auto a = ancestor.indexes();
    auto p = path.indexes();
    return std::equal(a.begin(), a.end(), p.begin());
}

} // namespace

bool ZCLayerListView::rowAtIndexPathIsExpanded(const ZCIndexPath& path) const {
    if (path.isEmpty())
        return false;
    // The expanded state is kept by the level that contains the row, so the parent path finds the
    // level and the last index finds the row in it.
    ZCLayerListLayer* level = sublistAtIndexPath(parentOf(path));
    return level && level->rowIsExpanded(static_cast<RowIndex>(*path.lastIndex()));
}

// Tells whether a sublist layer exists, not whether it is open; a collapsed row can have one too.
bool ZCLayerListView::rowAtIndexPathHasSublist(const ZCIndexPath& path) const {
    return !path.isEmpty() && sublistAtIndexPath(path) != nullptr;
}

ZCIndexPathSet ZCLayerListView::indexPathsOfExpandedRows() const {
    std::vector<ZCIndexPath> out;
    m_rootLayer->expandedIndexPaths(out);
    return ZCIndexPathSet(std::move(out));
}

// Leaves the transaction open on both ways out, so each caller has to commit it once its layout
// work is done.
void ZCLayerListView::openExpansionTransaction(bool animate, bool collapsing) {
    Transaction::begin();
    if (!animate) {
        Transaction::setDisableActions(true);
        return;
    }
    bool shift = m_currentEvent.modifiers & Qt::ShiftModifier;
    // Only a Shift-click slows an expansion; any Shift slows a collapse.
    if (shift && (collapsing || m_currentEvent.type == QEvent::MouseButtonPress))
        Transaction::setAnimationDuration(kSlowedDuration);
}

// Decides whether a row may open and makes sure it has contents. False means an empty or unknown
// path, a row already open, or a refusal by the delegate, and callers must then leave the row
// alone.
bool ZCLayerListView::prepareSublistAtIndexPathForExpanding(const ZCIndexPath& path) {
    if (path.isEmpty() || !hasRowAtIndexPath(path) || rowAtIndexPathIsExpanded(path))
        return false;
    if (m_delegate && !m_delegate->layerListViewWillExpandRowAtIndexPath(*this, path))
        return false;
    // A sublist from an earlier expansion is used again; contents are fetched only when there is
    // none.
    if (!sublistAtIndexPath(path)) {
        std::optional<ZCListItems> contents;
        if (!m_childrenKeyPath.empty()) {
            ZCListItem item = itemAtIndexPath(path);
            contents = item ? item->itemsForKeyPath(m_childrenKeyPath) : std::nullopt;
        } else {
            contents = contentsAtIndexPath(path);
        }
        // A row for which no contents are found gets an empty list, so the expansion goes on with
        // zero children.
        setSubrowContents(contents.value_or(ZCListItems()), path);
    }
    return true;
}

// Collects up to limit child paths for each parent. With exposed set it asks for the rows
// currently showing, as a collapse needs; otherwise it takes the sublist's children whether or not
// they show, as an expansion needs.
ZCIndexPathSet ZCLayerListView::childPathsForPaths(const ZCIndexPathSet& paths, size_t limit, bool exposed) {
    std::vector<ZCIndexPath> out;
    for (const ZCIndexPath& path : paths) {
        ZCLayerListLayer* sublist = sublistAtIndexPath(path);
        if (!sublist)
            continue;
        std::vector<ZCIndexPath> children;
        if (exposed) {
            sublist->exposedChildIndexPaths(children);
            if (children.size() > limit) {
                // Keeps the first paths in display order without sorting the rest: of 500 exposed
                // children and a limit of 200, only the leading 200 end up ordered and kept.
                std::partial_sort(children.begin(), children.begin() + static_cast<ptrdiff_t>(limit),
                                  children.end());
                children.resize(limit);
            }
        } else {
            children = sublist->childIndexPaths();
            if (children.size() > limit)
                children.resize(limit);
        }
        out.insert(out.end(), children.begin(), children.end());
    }
    return ZCIndexPathSet(std::move(out));
}

// Adds rows to the visible set without dropping those already in it. The next
// updateVisibleRowPaths works the set out afresh from the scroll position.
void ZCLayerListView::exposeRows(const ZCIndexPathSet& paths) {
    if (paths.empty())
        return;
    std::vector<ZCIndexPath> withParents;
    for (const ZCIndexPath& p : paths) {
        auto idx = p.indexes();
        // Adds the ancestors as well: {3,1,4} contributes {3} and {3,1} before itself.
        for (size_t len = 1; len < idx.size(); ++len)
            withParents.push_back(ZCIndexPath(std::vector<uint64_t>(idx.begin(), idx.begin() + len)));
        withParents.push_back(p);
    }
    ZCIndexPathSet all = m_visibleRowPaths.united(ZCIndexPathSet(std::move(withParents)));
    TransactionScope quiet(true);
    m_rootLayer->setRowsAtIndexPathsVisible(all.paths());
    setVisibleRowPaths(all);
}

// True means the expansion was accepted, not that it is finished: with animation the row opens
// only when the timer fires, and rowAtIndexPathIsExpanded stays false until then.
bool ZCLayerListView::expandSublistAtIndexPath(const ZCIndexPath& path, bool animate) {
    if (!prepareSublistAtIndexPathForExpanding(path))
        return false;
    exposeRows(childPathsForPaths(ZCIndexPathSet{path}, kExposedAhead, false));
    if (!animate) {
        doExpandAtIndexPaths(ZCIndexPathSet{path}, false);
        return true;
    }
    std::shared_ptr<platform::Timer> timer;
    timer =
        platform::RunLoop::main().scheduledTimer(kExpandDelay, false, [this, path](platform::Timer& fired) {
            // The timer takes its own entry out of the list, matched by address, since several
            // expansions can be waiting at once.
            std::erase_if(m_expandTimers, [&](const auto& t) { return t.get() == &fired; });
            doExpandAtIndexPaths(ZCIndexPathSet{path}, true);
        });
    m_expandTimers.push_back(timer);
    return true;
}

void ZCLayerListView::doExpandAtIndexPaths(const ZCIndexPathSet& paths, bool animate) {
    openExpansionTransaction(animate, false);
    // Groups the rows by the level that holds them, so each level is told once. Paths {1}, {4} and
    // {2,0} give the root rows 1 and 4, and the sublist of row 2 its row 0. The map is ordered by
    // pointer, so the levels come in no meaningful order.
    std::map<ZCLayerListLayer*, std::vector<RowIndex>> byLevel;
    for (const ZCIndexPath& path : paths) {
        if (path.isEmpty())
            continue;
        if (ZCLayerListLayer* level = sublistAtIndexPath(parentOf(path)))
            byLevel[level].push_back(static_cast<RowIndex>(*path.lastIndex()));
    }
    // The earlier value is put back rather than false, so a caller that has already set the flag
    // keeps it.
    bool old = m_isSettingContents;
    m_isSettingContents = true;
    for (auto& [level, rows] : byLevel) {
        if (rows.size() == 1)
            level->expandSublistAtRow(rows.front(), animate);
        else
            level->expandSublistsAtRows(rows, animate);
    }
    m_isSettingContents = old;
    // The order matters: the new height comes from the finished layout, sizeToContents limits the
    // scroll offset by that height, and the visible rows are then found from the offset.
    m_contentsHeight = m_rootLayer->frame().height();
    sizeToContents();
    updateVisibleRowPaths();
    Transaction::commit();
}

// Opens several rows in one transaction. Unlike the single-row method it starts at once, without
// the delay, even when animated.
void ZCLayerListView::expandSublistsAtIndexPaths(const ZCIndexPathSet& paths, bool animate) {
    std::vector<ZCIndexPath> kept;
    {
        TransactionScope scope;
        bool old = m_isSettingContents;
        m_isSettingContents = true;
        for (const ZCIndexPath& path : paths) {
            if (prepareSublistAtIndexPathForExpanding(path))
                kept.push_back(path);
        }
        m_isSettingContents = old;
    }
    ZCIndexPathSet keptSet(std::move(kept));
    if (keptSet.empty())
        return;
    exposeRows(childPathsForPaths(keptSet, kExposedAhead, false));
    doExpandAtIndexPaths(keptSet, animate);
}

void ZCLayerListView::expandAllSublists() {
    QApplication::beep();
}

// Asks for the state again at the end because the delegate can refuse the collapse.
bool ZCLayerListView::collapseSublistAtIndexPath(const ZCIndexPath& path, bool animate) {
    if (!rowAtIndexPathIsExpanded(path))
        return false;
    collapseSublistAtIndexPath(path, false, animate);
    return !rowAtIndexPathIsExpanded(path);
}

void ZCLayerListView::collapseSublistAtIndexPath(const ZCIndexPath& path, bool selectingParent,
                                                 bool animate) {
    if (!rowAtIndexPathIsExpanded(path))
        return;
    ZCLayerListLayer* level = sublistAtIndexPath(parentOf(path));
    ZCLayerListLayer* sublist = sublistAtIndexPath(path);
    RowIndex i = static_cast<RowIndex>(*path.lastIndex());
    double H = m_rootLayer->bounds().height();
    QRectF rowRect =
        level->convertRectTo(QRectF(0, level->rowY(i), 1, level->rowHeight(i)), m_rootLayer.get());
    QRectF subRect = level->convertRectTo(sublist->frame(), m_rootLayer.get());
    // Distances from the top of the contents, in a space where y grows upwards: t is the row's top
    // edge, b the sublist's bottom edge. With H 1000, a row at y 880 to 900 and its sublist at 580
    // to 880, t is 100 and b is 420. If the view's top lies between them, say at 250, it would be
    // left inside rows that vanish, so the list scrolls to 1000 - 880 - 20 = 100, the row's own
    // top.
    double t = H - (rowRect.y() + rowRect.height());
    double b = H - subRect.y();
    if (t <= m_scrollOffset && m_scrollOffset <= b)
        setScrollOffset(H - (subRect.y() + subRect.height()) - rowRect.height(), animate);
    collapseSublistsAtIndexPaths(ZCIndexPathSet{path}, animate,
                                 selectingParent ? std::optional<ZCIndexPath>(path) : std::nullopt);
}

void ZCLayerListView::collapseSublistsAtIndexPaths(const ZCIndexPathSet& paths, bool animate,
                                                   const std::optional<ZCIndexPath>& selection) {
    ZCIndexPathSet newSelection = m_selectionIndexPaths;
    std::optional<ZCIndexPath> oldAnchor = m_lastSelection;
    std::optional<ZCIndexPath> anchor = m_lastSelection;
    std::vector<ZCIndexPath> collapsed;
    openExpansionTransaction(animate, true);
    for (const ZCIndexPath& path : paths) {
        if (path.isEmpty() || !rowAtIndexPathIsExpanded(path))
            continue;
        std::vector<ZCIndexPath> hidden;
        // Has to be read while the row is still open; these paths leave the selection if the
        // delegate agrees.
        sublistAtIndexPath(path)->exposedChildIndexPaths(hidden);
        if (m_delegate && !m_delegate->layerListViewWillCollapseRowAtIndexPath(*this, path))
            continue;
        // Climbs until the anchor is no longer inside the collapsing row: {2,5,1} becomes {2,5}
        // and then {2} when {2} collapses.
        while (anchor && isDescendant(*anchor, path))
            anchor = parentOf(*anchor);
        collapsed.push_back(path);
        newSelection = newSelection.minus(ZCIndexPathSet(std::move(hidden)));
    }
    if (oldAnchor && !newSelection.contains(*oldAnchor))
        setLastSelection(std::nullopt);
    if (selection)
        setSelectionIndexPaths(ZCIndexPathSet{*selection});
    else
        setSelectionIndexPaths(newSelection);
    ZCIndexPathSet collapsedSet(std::move(collapsed));
    // Works on rows still showing, so it must come before the collapse loop.
    exposeRows(childPathsForPaths(collapsedSet, kExposedAhead, true));
    bool old = m_isSettingContents;
    m_isSettingContents = true;
    for (const ZCIndexPath& path : collapsedSet) {
        // Paths inside a row collapsed earlier in this call have no level any more in view.
        if (ZCLayerListLayer* level = sublistAtIndexPath(parentOf(path)))
            level->collapseSublistAtRow(static_cast<RowIndex>(*path.lastIndex()), true);
    }
    m_isSettingContents = old;
    m_contentsHeight = m_rootLayer->frame().height();
    sizeToContents();
    if (m_expandedRowsKeepHeader)
        m_rootLayer->setScrollTop(m_scrollOffset, animate);
    updateVisibleRowPaths();
    Transaction::commit();
    // Comes after the selection has been replaced, so that the climbed anchor is the one that
    // stays.
    if (anchor && !anchor->isEmpty())
        setLastSelection(anchor);
}

// Passes on top-level rows only, without animation; expanded rows deeper down are not listed
// separately.
void ZCLayerListView::collapseAllSublists() {
    std::vector<ZCIndexPath> top;
    for (RowIndex i = 0; i < m_rootLayer->rowCount(); ++i) {
        if (m_rootLayer->rowIsExpanded(i))
            top.push_back(ZCIndexPath(static_cast<uint64_t>(i)));
    }
    collapseSublistsAtIndexPaths(ZCIndexPathSet(std::move(top)), false, std::nullopt);
}

// Both directions are animated, so an opening row is still reported as collapsed right after this
// call.
void ZCLayerListView::toggleSublistExpandedAtIndexPath(const ZCIndexPath& path) {
    if (rowAtIndexPathIsExpanded(path))
        collapseSublistAtIndexPath(path, false, true);
    else
        expandSublistAtIndexPath(path, true);
}
