// SPDX-License-Identifier: MIT
// The contents side of the list view: rows for arrays of model objects (reused
// per object), sublists, children observation, binding, insertion, removal,
// reloading, reindexing and the lookups between paths, rows and objects.
#include "Log.h"
#include "RunLoop.h"
#include "TransactionScope.h"
#include "ZCLayerListSubcontentsLayer.h"
#include "ZCLayerListView.h"
#include "ZCLayerListViewDelegate.h"
#include "ZCListRow.h"
#include "ZCPageWarmer.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_set>

namespace {

// The empty path stands for the top level, so [3, 1] gives [3] and [3] gives the empty path. Where
// there is no last index to remove, the fallback is again the empty path, so callers that must not
// treat the top level as its own parent test isEmpty() first.
ZCIndexPath parentOf(const ZCIndexPath& path) {
    return path.indexPathByRemovingLastIndex().value_or(ZCIndexPath());
}

// Flags setting rows used while levels change, so that root bounds changes do
// not start visibility passes in the middle.
class SettingContents {
public:
    // The old value is kept rather than assuming false, so scopes can nest: an inner one ending
    // inside an outer one puts back true, and the flag only clears when the outermost scope ends.
    explicit SettingContents(bool& flag) : m_flag(flag), m_old(flag) { m_flag = true; }
    ~SettingContents() { m_flag = m_old; }
    // A copy would write the old value back a second time, possibly while another scope still
    // needs the flag set.
    SettingContents(const SettingContents&) = delete;
    SettingContents& operator=(const SettingContents&) = delete;

private:
    bool& m_flag;
    bool m_old;
};

} // namespace

// Asks the delegate for a row first and falls back to a plain one drawn by m_plainDrawer. Item and
// path are set here on both routes, and the height of the row may become the estimate for rows not
// yet made.
std::shared_ptr<ZCListRow> ZCLayerListView::makeRowFor(const ZCListItem& item, const ZCIndexPath& path) {
    std::shared_ptr<ZCListRow> row;
    if (m_delegate)
        row = m_delegate->layerListViewLayerForItem(*this, item, path);
    if (!row) {
        row = ZCListRow::create();
        // Only the height matters here: it is what the estimate below and rowsForContents read
        // back.
        row->setBounds(QRectF(0, 0, 0, estimatedRowHeight()));
        row->setDelegate(m_plainDrawer.get());
    }
    row->setItem(item);
    row->setIndexPath(path);
    // The first row with a positive height fixes the estimate. Later rows, whatever their height,
    // leave it alone, and a row of height 0 leaves it open for the next one.
    if (m_rowHeightEstimate <= 0)
        m_rowHeightEstimate = row->bounds().height();
    return row;
}

// Builds the slots for contents without installing them; the caller hands them to a level. With
// isSublist the path names the level itself, otherwise it names the place of the first new row. So
// [2, 5] means rows from 0 inside [2, 5] in the first case, and rows from 5 inside [2] in the
// second. On entry scrollPath holds the row to keep in view, on return its replacement, or nothing
// if no reused row qualifies.
std::vector<ZCLayerListLayer::Slot> ZCLayerListView::rowsForContents(const ZCListItems& contents,
                                                                     const ZCIndexPath& path, bool isSublist,
                                                                     std::optional<ZCIndexPath>* scrollPath) {
    ZCIndexPath levelPath = isSublist ? path : parentOf(path);
    uint64_t start = isSublist || path.isEmpty() ? 0 : *path.lastIndex();
    // Null when the row has no sublist yet; reuse below is then off and the slots are built
    // afresh.
    ZCLayerListLayer* level = sublistAtIndexPath(levelPath);
    // Filled in one pass: a million slots are written once, not cleared first.
    std::vector<ZCLayerListLayer::Slot> newSlots;
    newSlots.reserve(contents.size());
    // Old row indexes already handed out. If the same object occurs twice in contents, the first
    // occurrence takes the old row and the second fails the insert below and gets a slot of its
    // own.
    std::unordered_set<RowIndex> used;
    bool anchorChosen = false;
    std::optional<ZCIndexPath> incoming = scrollPath ? *scrollPath : std::nullopt;
    if (scrollPath)
        *scrollPath = std::nullopt;
    // Rows added beside the level's rows (appended, inserted) never take a
    // row of theirs: that row stays in its own slot, and one row cannot be
    // in two places.
    const bool reuse = isSublist && level && level->hasStatefulRows();
    for (size_t i = 0; i < contents.size(); ++i) {
        const ZCListItem& object = contents[i];
        ZCLayerListLayer::Slot& slot = newSlots.emplace_back();
        slot.item = object;
        std::optional<RowIndex> k = reuse ? level->statefulIndexOfItem(object) : std::nullopt;
        if (k && used.insert(*k).second) {
            const ZCLayerListLayer::Slot& old = level->rowSlots()[static_cast<size_t>(*k)];
            slot.row = old.row;
            slot.sublist = old.sublist;
            // Expansion and selection travel with the object to its new place; other flag bits are
            // dropped.
            slot.flags = old.flags & (ZCLayerListLayer::Expanded | ZCLayerListLayer::Selected);
            slot.height = old.height;
            ZCIndexPath newPath = levelPath.indexPathByAddingIndex(start + i);
            ZCIndexPath oldPath = levelPath.indexPathByAddingIndex(static_cast<uint64_t>(*k));
            if (slot.row) {
                // This must come before setIndexPath below, because it compares the path the row
                // had until now. If the incoming path is [4] and old rows 2 and 6 now stand at 0
                // and 1, row 2 is passed over and row 6 makes the result [1]. With no incoming
                // path, the first reused slot that has a row is chosen.
                if (scrollPath && !anchorChosen &&
                    (!incoming || incoming->compare(slot.row->indexPath()) <= 0)) {
                    anchorChosen = true;
                    *scrollPath = newPath;
                }
                // Set again so that a reused row refreshes itself.
                slot.row->setItem(nullptr);
                slot.row->setItem(object);
                slot.row->setIndexPath(newPath);
            }
            // Paths below a moved row start with that row's path, so they go stale when it moves.
            // A sublist that stays in place skips this walk.
            if (slot.sublist && !(oldPath == newPath)) {
                slot.sublist->setIndexPath(newPath);
                slot.sublist->reindex(nullptr, nullptr);
            }
            continue;
        }
        // Height comes from the cheapest source that has one: the delegate, then the estimate, and
        // only then a real row. If the delegate gives no height and no estimate exists, item 0 is
        // made into a row, say 20 high, which sets the estimate; the items after it get slots
        // without rows. Should that row's height be 0, the next item is made as well.
        std::optional<double> h;
        if (m_delegate)
            h = m_delegate->layerListViewHeightOfRowForItem(*this, object);
        if (!h && m_rowHeightEstimate <= 0) {
            // The first row ever made tells the height of the rows not made yet.
            slot.row = makeRowFor(object, levelPath.indexPathByAddingIndex(start + i));
            h = slot.row->bounds().height();
        }
        slot.height = static_cast<float>(h ? *h : estimatedRowHeight());
    }
    return newSlots;
}

// Replaces the whole top level. What depends on the old rows (observers of departing children, the
// scroll path, the anchor object) is gathered before setRows; the selection, scroll position and
// visible rows are worked out after it.
void ZCLayerListView::setArrangedContents(const ZCListItems& contents) {
    // Besides saving work, this ends the round trip with a bound controller: writing the contents
    // back to it can call the observer made in bind, which arrives here with an array equal to the
    // one already stored.
    if (ZCListObject::arraysEqual(contents, m_arrangedContents))
        return;
    // The top level's memory is about to be replaced.
    m_pageWarmer.stop();
    buildContentLayer();
    m_cancelDrag = true;
    setVisibleRowPaths(ZCIndexPathSet());
    if (!m_childrenKeyPath.empty()) {
        // A set, so that testing each old row against the new contents does not take a search
        // through the whole array.
        std::unordered_set<ZCListItem, ZCListObject::Hash, ZCListObject::Equal> incoming(contents.begin(),
                                                                                         contents.end());
        // Rows about to leave take their sublists with them, so the objects shown below them stop
        // being observed. This has to happen while the old sublists can still be reached through
        // the root layer. Rows that stay keep the observers of their sublists.
        for (RowIndex i = 0; i < m_rootLayer->rowCount(); ++i) {
            if (!incoming.count(m_rootLayer->itemAt(i)) && m_rootLayer->sublistAtRowIndex(i)) {
                ZCListItems shown;
                m_rootLayer->sublistAtRowIndex(i)->allContentItems(shown);
                stopObservingChildren(shown);
            }
        }
        stopObservingChildren(m_arrangedContents);
        observeChildren(contents, false);
    }
    // Taken before the rows change, while the point still maps to a path in the old contents.
    // rowsForContents turns it into a path in the new ones.
    std::optional<ZCIndexPath> scrollPath = indexPathAtPoint(QPointF(0, contentViewHeight() - 1));
    std::vector<ZCLayerListLayer::Slot> rows = rowsForContents(contents, ZCIndexPath(), true, &scrollPath);
    // The anchor is held as an object because its path may mean a different row after setRows. The
    // lookup reads the root layer, so it must also precede setRows.
    ZCListItem anchor = anchorItem();
    {
        SettingContents setting(m_isSettingContents);
        m_rootLayer->setRows(std::move(rows), true);
    }
    if (m_rootLayer->rowCount() == 0) {
        // With no rows left, the two shadows are the only sublayers the root may hold. One stray
        // layer is enough for the report, hence the break.
        for (const LayerPtr& l : m_rootLayer->sublayers()) {
            if (l.get() != m_rootLayer->topShadow() && l.get() != m_rootLayer->bottomShadow()) {
                platform::conditionFailed("layers misplaced");
                break;
            }
        }
    }
    reindexRows(anchor);
    // Keeps the old array alive past the exchange, so its objects are not released in the middle
    // of the update; retireItems takes it at the end.
    ZCListItems replaced;
    if (m_contentsController) {
        // m_arrangedContents has to change before the controller is told. An observer called from
        // setItemsForKeyPath then finds equal contents and returns at once.
        replaced = std::exchange(m_arrangedContents, contents);
        m_contentsController->setItemsForKeyPath(m_contentsControllerKeyPath, contents);
    } else {
        willChangeValue(ZCLayerListViewArrangedContentsName);
        replaced = std::exchange(m_arrangedContents, contents);
        didChangeValue(ZCLayerListViewArrangedContentsName);
    }
    m_contentsHeight = m_rootLayer->frame().height();
    // The selection wins over the old scroll position. Its paths are current here because
    // reindexRows has already run.
    if (!m_selectionIndexPaths.empty())
        scrollToRowAtIndexPath(m_selectionIndexPaths.back());
    else if (scrollPath)
        scrollToRowAtIndexPath(*scrollPath);
    sizeToContents();
    updateVisibleRowPaths();
    retireItems(std::move(replaced));
}

// Spreads the release of a large vector over several turns of the run loop, since dropping the
// last reference to many objects at once would stall this one. Vectors shorter than kRetireAtLeast
// are simply destroyed on return.
template <typename T> void ZCLayerListView::retireVector(std::vector<T> entries) {
    if (entries.size() < kRetireAtLeast)
        return;
    // The buffer moves over as it is: no new memory to touch now.
    auto held = std::make_shared<std::vector<T>>(std::move(entries));
    // Each call drops up to kRetireStep entries from the end and returns how many are left; 0
    // tells releaseRetiredItems that the list is finished. With a step of 100, a list of 250 goes
    // to 150, 50 and 0. The min keeps the unsigned subtraction from wrapping on the last step.
    // Copies of the closure share the one vector.
    m_retired.push_back([held] {
        held->resize(held->size() - std::min(held->size(), kRetireStep));
        return held->size();
    });
    // One pending post or timer serves all the waiting lists, so a list added meanwhile needs no
    // schedule of its own.
    if (m_retireTimer || m_retirePosted)
        return;
    // From the next turn on: a timer made now would fire in this turn, which
    // has yet to draw the new contents' first rows.
    m_retirePosted = platform::RunLoop::main().post([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.lock())
            return;
        m_retirePosted = false;
        if (!m_retireTimer)
            m_retireTimer = platform::RunLoop::main().performAfterDelay(0, [this] { releaseRetiredItems(); });
    });
}

void ZCLayerListView::retireItems(ZCListItems items) {
    retireVector(std::move(items));
}

void ZCLayerListView::retireSlots(std::vector<ZCLayerListLayer::Slot> replaced) {
    retireVector(std::move(replaced));
}

// Works on the newest list first, one step at a time, until the time slice is used up or nothing
// is left. The clock is read between steps, so a slice can overrun by the length of one step, and
// kRetireStep bounds that.
void ZCLayerListView::releaseRetiredItems() {
    m_retireTimer = nullptr;
    const auto start = std::chrono::steady_clock::now();
    while (!m_retired.empty() &&
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
               kRetireSliceSeconds) {
        if (m_retired.back()() == 0)
            m_retired.pop_back();
    }
    if (!m_retired.empty())
        m_retireTimer = platform::RunLoop::main().performAfterDelay(0, [this] { releaseRetiredItems(); });
}

size_t ZCLayerListView::retiredListCount() const {
    return m_retired.size();
}

// Adds rows at the end without rebuilding the level. Existing rows keep their indexes, so there is
// no reindexing here, unlike insertion or replacement. The first batch goes through
// setArrangedContents, which sets up the level.
void ZCLayerListView::appendArrangedContents(const ZCListItems& contents) {
    if (contents.empty())
        return;
    if (m_arrangedContents.empty()) {
        setArrangedContents(contents);
        return;
    }
    // Beyond the room reserved, the top level's memory moves.
    const size_t room = std::min(m_arrangedContents.capacity() - m_arrangedContents.size(),
                                 m_rootLayer->rowSlots().capacity() - m_rootLayer->rowSlots().size());
    if (contents.size() > room)
        m_pageWarmer.stop();
    if (!m_childrenKeyPath.empty())
        observeChildren(contents, false);
    const double offset = m_scrollOffset;
    // The path is the index just past the last item, so this must run before the new items are
    // inserted: with 30 items present, the new rows start at 30.
    std::vector<ZCLayerListLayer::Slot> rows =
        rowsForContents(contents, ZCIndexPath(uint64_t(m_arrangedContents.size())), false, nullptr);
    {
        SettingContents setting(m_isSettingContents);
        m_rootLayer->appendRows(std::move(rows));
    }
    if (m_contentsController) {
        m_arrangedContents.insert(m_arrangedContents.end(), contents.begin(), contents.end());
        m_contentsController->setItemsForKeyPath(m_contentsControllerKeyPath, m_arrangedContents);
    } else {
        willChangeValue(ZCLayerListViewArrangedContentsName);
        m_arrangedContents.insert(m_arrangedContents.end(), contents.begin(), contents.end());
        didChangeValue(ZCLayerListViewArrangedContentsName);
    }
    m_contentsHeight = m_rootLayer->frame().height();
    sizeToContents();
    // The rows on screen stay where they were.
    setScrollOffset(offset);
}

// The order matters: reserving can move both buffers, so the warmer must let go of the old ones
// first, and the spare ranges it gets afterwards must be those of the new buffers.
void ZCLayerListView::reserveArrangedContents(size_t count) {
    m_pageWarmer.stop();
    m_arrangedContents.reserve(count);
    m_rootLayer->reserveRows(count);
    m_pageWarmer.warm({ZCPageWarmer::spareCapacity(m_arrangedContents),
                       ZCPageWarmer::spareCapacity(m_rootLayer->rowSlots())});
}

// Callers fetch this before they change rows and pass it to reindexRows afterwards, which looks up
// where the object went.
ZCListItem ZCLayerListView::anchorItem() const {
    return m_lastSelection ? itemAtIndexPath(*m_lastSelection) : nullptr;
}

// ---- Children and binding

void ZCLayerListView::observeChildren(const ZCListItems& items, bool deep) {
    // Keeps at most one observer per object, keyed by its address, so calling this again for an
    // object already observed changes nothing. With deep it follows the children in the model,
    // whether or not rows exist for them.
    for (const ZCListItem& item : items) {
        if (!item)
            continue;
        if (!m_childObservers.count(item.get())) {
            // A strong pointer in the callback would let the observation keep the object alive.
            // childrenChanged locks the weak one and gives up if the object is gone.
            std::weak_ptr<ZCListObject> weak = item;
            platform::ObserverToken token =
                item->observeKeyPath(m_childrenKeyPath, [this, weak] { childrenChanged(weak); });
            // An inactive token is not stored, so a later call for the same object tries again.
            if (token.isActive())
                m_childObservers.emplace(item.get(), std::move(token));
        }
        if (deep) {
            if (std::optional<ZCListItems> children = item->itemsForKeyPath(m_childrenKeyPath))
                observeChildren(*children, true);
        }
    }
}

void ZCLayerListView::stopObservingChildren(const ZCListItems& items) {
    for (const ZCListItem& item : items) {
        if (item)
            m_childObservers.erase(item.get());
    }
}

void ZCLayerListView::setChildrenKeyPath(const std::string& keyPath) {
    if (!m_childrenKeyPath.empty())
        platform::log("changing children key path is not supported");
    m_childrenKeyPath = keyPath;
    if (!keyPath.empty())
        observeChildren(m_arrangedContents, true);
}

// Runs when an observed object's children change. An expanded row gets its subrows rebuilt at
// once; a collapsed one loses its sublist, so that it does not hold on to rows for the old
// children. An object with no path in the list is ignored.
void ZCLayerListView::childrenChanged(const std::weak_ptr<ZCListObject>& weak) {
    ZCListItem object = weak.lock();
    if (!object)
        return;
    std::optional<ZCIndexPath> path = indexPathOfContentItem(object);
    if (!path)
        return;
    if (rowAtIndexPathIsExpanded(*path))
        setSubrowContents(object->itemsForKeyPath(m_childrenKeyPath).value_or(ZCListItems()), *path);
    else
        removeSublistAtIndexPath(*path);
}

// Makes the controller the source of the top level. Its fields are set before the first
// setArrangedContents, because that call uses them to decide where to publish. Observation starts
// only after the first value is in place, so writing that value back does not reach this callback.
// A missing value leaves the contents alone at bind time but empties the list when it comes from a
// later change.
void ZCLayerListView::bind(const std::string& name, ZCListObject* controller, const std::string& keyPath) {
    if (name != ZCLayerListViewArrangedContentsName || !controller)
        return;
    unbind(name);
    m_contentsController = controller;
    m_contentsControllerKeyPath = keyPath;
    if (std::optional<ZCListItems> value = controller->itemsForKeyPath(keyPath))
        setArrangedContents(*value);
    m_controllerToken = controller->observeKeyPath(keyPath, [this] {
        if (m_contentsController)
            setArrangedContents(
                m_contentsController->itemsForKeyPath(m_contentsControllerKeyPath).value_or(ZCListItems()));
    });
}

void ZCLayerListView::unbind(const std::string& name) {
    if (name != ZCLayerListViewArrangedContentsName)
        return;
    // Dropping the token first ends the callbacks before the fields they read are cleared. The
    // rows and m_arrangedContents stay as they are.
    m_controllerToken.reset();
    m_contentsController = nullptr;
    m_contentsControllerKeyPath.clear();
}

// ---- Sublists

void ZCLayerListView::setSubrowContents(const ZCListItems& contents, const ZCIndexPath& path) {
    // Observers follow what is shown: they are removed for the content below path before the
    // change and added for the content found there afterwards. The sublist is looked up again the
    // second time, since setSubrows may have created or replaced it.
    if (!m_childrenKeyPath.empty()) {
        if (ZCLayerListLayer* existing = sublistAtIndexPath(path)) {
            ZCListItems shown;
            existing->allContentItems(shown);
            stopObservingChildren(shown);
        }
    }
    setSubrows(rowsForContents(contents, path, true, nullptr), path);
    if (!m_childrenKeyPath.empty()) {
        if (ZCLayerListLayer* now = sublistAtIndexPath(path)) {
            ZCListItems shown;
            now->allContentItems(shown);
            observeChildren(shown, false);
        }
    }
}

// Installs ready-made slots as the sublist of the row at path. The top level has no parent row, so
// an empty path does nothing. A collapsed row gets its sublist too, but without layout or a
// visibility pass.
void ZCLayerListView::setSubrows(std::vector<ZCLayerListLayer::Slot> rows, const ZCIndexPath& path) {
    if (path.isEmpty())
        return;
    ZCListItem anchor = anchorItem();
    if (sublistAtIndexPath(path)) {
        std::vector<ZCIndexPath> kept;
        // Visible paths below path refer to rows about to be replaced. Filtering keeps the rest in
        // order, which is what lets fromSorted be used.
        for (const ZCIndexPath& p : m_visibleRowPaths) {
            if (!p.isChildPathOf(path))
                kept.push_back(p);
        }
        m_visibleRowPaths = ZCIndexPathSet::fromSorted(std::move(kept));
    }
    ZCLayerListLayer* parent = sublistAtIndexPath(parentOf(path));
    if (!parent)
        return;
    ZCLayerListLayer* sublist = nullptr;
    {
        SettingContents setting(m_isSettingContents);
        sublist = parent->setSubrows(std::move(rows), static_cast<RowIndex>(*path.lastIndex()));
    }
    // The shadow setting is passed on only to sublists directly below the top level.
    if (sublist && parent == m_rootLayer.get())
        sublist->setHasShadow(m_sublistsHaveShadows);
    if (sublist && !m_selectionIndexPaths.empty())
        reindexRows(anchor);
    if (sublist && rowAtIndexPathIsExpanded(path)) {
        sublist->layoutToRootWithAnimation(true);
        sizeToContents();
        updateVisibleRowPaths();
    }
}

void ZCLayerListView::removeSublistAtIndexPath(const ZCIndexPath& path) {
    ZCLayerListLayer* sublist = sublistAtIndexPath(path);
    // An empty path yields no parent, so the root layer itself cannot be removed this way.
    ZCLayerListLayer* parent = path.isEmpty() ? nullptr : sublistAtIndexPath(parentOf(path));
    if (!sublist || !parent)
        return;
    if (!m_childrenKeyPath.empty())
        stopObservingChildren(sublist->contentItems());
    {
        SettingContents setting(m_isSettingContents);
        parent->removeSublistAtRowIndex(static_cast<RowIndex>(*path.lastIndex()));
    }
    parent->layoutToRootWithAnimation(true);
    updateVisibleRowPaths();
}

// ---- Insertion and removal

void ZCLayerListView::insertContents(const ZCListItems& contents, const ZCIndexPath& path) {
    if (path.isEmpty())
        return;
    auto at = static_cast<size_t>(*path.lastIndex());
    if (path.length() == 1) {
        ZCListItems next = m_arrangedContents;
        // An index past the end is clamped, so inserting at 9 into 3 items appends.
        next.insert(next.begin() + static_cast<std::ptrdiff_t>(std::min(at, next.size())), contents.begin(),
                    contents.end());
        setArrangedContents(next);
        return;
    }
    ZCIndexPath parentPath = parentOf(path);
    if (!m_childrenKeyPath.empty()) {
        ZCListItem parent = itemAtIndexPath(parentPath);
        if (!parent)
            return;
        ZCListItems children = parent->itemsForKeyPath(m_childrenKeyPath).value_or(ZCListItems());
        children.insert(children.begin() + static_cast<std::ptrdiff_t>(std::min(at, children.size())),
                        contents.begin(), contents.end());
        parent->setItemsForKeyPath(m_childrenKeyPath, children);
        return;
    }
    ZCListItem anchor = anchorItem();
    std::vector<ZCLayerListLayer::Slot> rows = rowsForContents(contents, path, false, nullptr);
    ZCLayerListLayer* level = sublistAtIndexPath(parentPath);
    if (!level)
        return;
    {
        SettingContents setting(m_isSettingContents);
        level->insertRows(std::move(rows), static_cast<RowIndex>(at));
    }
    // Rows before path keep their indexes, so it is given as the start for reindexing.
    reindexRows(anchor, &path);
    updateVisibleRowPaths();
}

// True if the path or a row above it is in the set, as a row goes together with what is below it.
// For [2, 5, 1] it tries [2], then [2, 5], then [2, 5, 1].
bool ZCLayerListView::isBeingRemoved(const ZCIndexPath& path, const ZCIndexPathSet& removed) const {
    auto idx = path.indexes();
    for (size_t len = 1; len <= idx.size(); ++len) {
        if (removed.contains(ZCIndexPath(std::vector<uint64_t>(idx.begin(), idx.begin() + len))))
            return true;
    }
    return false;
}

void ZCLayerListView::removeContentObjectsAtIndexPaths(const ZCIndexPathSet& paths) {
    if (paths.empty())
        return;
    // The next selection is chosen while the old rows still exist. The search goes forward from
    // the anchor, skipping rows that are going and rows below the anchor, then backward starting
    // at the anchor itself. With rows 0 to 5, anchor [4] and [4] and [5] being removed, forward
    // finds nothing and backward settles on [3].
    if (m_lastSelection && m_removeSelectsNextItem) {
        ZCIndexPath anchor = *m_lastSelection;
        std::optional<ZCIndexPath> found;
        for (auto p = pathOfExposedRowAfter(anchor); p; p = pathOfExposedRowAfter(*p)) {
            if (!isBeingRemoved(*p, paths) && !p->isChildPathOf(anchor) && delegateAllowsSelection(*p)) {
                found = p;
                break;
            }
        }
        if (!found) {
            for (std::optional<ZCIndexPath> p = anchor; p; p = pathOfExposedRowBefore(*p)) {
                if (!isBeingRemoved(*p, paths) && delegateAllowsSelection(*p)) {
                    found = p;
                    break;
                }
            }
        }
        if (found && !(*found == anchor)) {
            setSelectionIndexPaths(ZCIndexPathSet{*found});
            setLastSelection(found);
        }
    }
    // Sorted, a row comes before everything below it: descendants of a removed row go with it.
    std::map<ZCIndexPath, std::vector<RowIndex>> byParent;
    std::optional<ZCIndexPath> taken;
    // Groups the rows by level. For [1], [1, 0] and [2, 3], the second is skipped because [1]
    // covers it, leaving index 1 under the empty path and index 3 under [2].
    for (const ZCIndexPath& p : paths) {
        if (p.isEmpty() || (taken && p.isChildPathOf(*taken)))
            continue;
        taken = p;
        byParent[parentOf(p)].push_back(static_cast<RowIndex>(*p.lastIndex()));
    }
    ZCIndexPath start = paths.front();
    ZCListItem anchor = anchorItem();
    m_visibleRowPaths = ZCIndexPathSet();
    // Goes from the last parent to the first, so that a removal does not shift the parents still
    // to be handled. Removing [1] before [2, 3] would turn row 2 into row 1, and the second
    // removal would hit the wrong sublist.
    for (auto it = byParent.rbegin(); it != byParent.rend(); ++it)
        removeItemsAtIndexes(it->second, it->first);
    reindexRows(anchor, &start);
    updateVisibleRowPaths();
}

// Removes rows from a single level by whichever route owns them: the arranged contents, the
// model's children, the sublist's slots, or the subcontents drawn by the parent row. The indexes
// all refer to positions before the removal.
void ZCLayerListView::removeItemsAtIndexes(const std::vector<RowIndex>& indexes, const ZCIndexPath& parent) {
    // The last selection is cleared only if it is itself one of the removed rows: one index longer
    // than parent, below it, and with its last index in the list.
    if (m_lastSelection && m_lastSelection->length() == parent.length() + 1 &&
        m_lastSelection->isChildPathOf(parent) &&
        std::find(indexes.begin(), indexes.end(), static_cast<RowIndex>(*m_lastSelection->lastIndex())) !=
            indexes.end())
        setLastSelection(std::nullopt);
    // Copies the survivors in one pass, so the indexes need no adjusting as items drop out.
    auto without = [&](const ZCListItems& items) {
        ZCListItems out;
        for (size_t i = 0; i < items.size(); ++i) {
            if (std::find(indexes.begin(), indexes.end(), static_cast<RowIndex>(i)) == indexes.end())
                out.push_back(items[i]);
        }
        return out;
    };
    if (parent.isEmpty()) {
        setArrangedContents(without(m_arrangedContents));
        return;
    }
    if (!m_childrenKeyPath.empty()) {
        if (ZCListItem object = itemAtIndexPath(parent))
            object->setItemsForKeyPath(
                m_childrenKeyPath,
                without(object->itemsForKeyPath(m_childrenKeyPath).value_or(ZCListItems())));
        return;
    }
    if (ZCLayerListLayer* level = sublistAtIndexPath(parent)) {
        {
            SettingContents setting(m_isSettingContents);
            level->removeRowsAtIndexes(indexes);
        }
        level->layoutToRootWithAnimation(true);
        return;
    }
    std::shared_ptr<ZCListRow> row = rowAtIndexPath(parent);
    ZCLayerListSubcontentsLayer* sub = row ? row->subcontents() : nullptr;
    if (!sub)
        return;
    ZCIndexSet set;
    for (RowIndex i : indexes)
        set.insert(static_cast<uint64_t>(i));
    if (!sub->deleteItemsAtIndexes(set))
        return;
    // The parent row has subcontents instead of a sublist, so layout starts from the nearest level
    // above it. The loop ends at the empty path at the latest, which gives the root layer.
    ZCIndexPath p = parentOf(parent);
    while (!p.isEmpty() && !sublistAtIndexPath(p))
        p = parentOf(p);
    if (ZCLayerListLayer* level = sublistAtIndexPath(p))
        level->layoutToRootWithAnimation(true);
}

// ---- Reloading

void ZCLayerListView::reloadDataAtIndexPath(const ZCIndexPath& path, bool recurse) {
    std::optional<ZCListItems> contents;
    if (m_delegate)
        contents = m_delegate->layerListViewContentsAtIndexPath(*this, path);
    // Without a children key path the controller can only supply the top level.
    if (!contents && m_contentsController && (!m_childrenKeyPath.empty() || path.isEmpty())) {
        ZCListItems level =
            m_contentsController->itemsForKeyPath(m_contentsControllerKeyPath).value_or(ZCListItems());
        // Walks down the model one index at a time: for [2, 0] it takes the children of item 2,
        // then the children of the first of those. A missing or null item on the way ends in an
        // empty level rather than a failure.
        for (uint64_t i : path.indexes()) {
            if (i >= level.size() || !level[i]) {
                level.clear();
                break;
            }
            level = level[i]->itemsForKeyPath(m_childrenKeyPath).value_or(ZCListItems());
        }
        contents = level;
    }
    if (!contents) {
        platform::conditionFailed("delegate doesn't respond to layerListView:contentsAtIndexPath: and "
                                  "controller (or childrenKeyPath) not set");
        contents = ZCListItems();
    }
    if (path.isEmpty())
        setArrangedContents(*contents);
    else
        setSubrowContents(*contents, path);
    if (recurse) {
        // Looked up after the new contents are in place, so expansion is read from the new rows,
        // including the flags carried over by rowsForContents.
        if (ZCLayerListLayer* level = sublistAtIndexPath(path)) {
            for (RowIndex i = 0; i < level->rowCount() && i < static_cast<RowIndex>(contents->size()); ++i) {
                if (level->rowIsExpanded(i))
                    reloadDataAtIndexPath(path.indexPathByAddingIndex(static_cast<uint64_t>(i)), true);
            }
        }
    }
    updateVisibleRowPaths();
}

// Reads contents without changing any rows. Unlike reloading, it prefers the children key path to
// the delegate and starts from m_arrangedContents. A path that leads nowhere in the model gives an
// empty list; nullopt means there was no source to ask.
std::optional<ZCListItems> ZCLayerListView::contentsAtIndexPath(const ZCIndexPath& path) {
    if (!m_childrenKeyPath.empty()) {
        ZCListItems level = m_arrangedContents;
        for (uint64_t i : path.indexes()) {
            if (i >= level.size() || !level[i])
                return ZCListItems();
            level = level[i]->itemsForKeyPath(m_childrenKeyPath).value_or(ZCListItems());
        }
        return level;
    }
    if (m_delegate) {
        if (std::optional<ZCListItems> contents = m_delegate->layerListViewContentsAtIndexPath(*this, path))
            return contents;
    }
    platform::conditionFailed(
        "childrenKeyPath isn't set, and delegate doesn't respond to layerListView:contentsAtIndexPath:");
    return std::nullopt;
}

void ZCLayerListView::clearCachedRows() {
    m_rootLayer->clearCachedRows();
}

// A row without a level has nothing to be forgotten from, which counts as success. The identity
// test protects against a row whose stored path now belongs to another row: that one must not be
// dropped in its place.
bool ZCLayerListView::forgetRow(const ZCListRow& row) {
    ZCLayerListLayer* level = row.level();
    std::optional<uint64_t> last = row.indexPath().lastIndex();
    if (!level || !last)
        return !level;
    const auto i = static_cast<RowIndex>(*last);
    if (level->madeRowAt(i) != &row)
        return false;
    return level->forgetRow(i);
}

// Rebuilds paths after rows have moved and takes the selection from what the root layer collects.
// A null anchor leaves the last selection alone, while an anchor whose object is no longer found
// clears it. Observers hear of the selection only if the collected paths differ from the stored
// ones.
void ZCLayerListView::reindexRows(const ZCListItem& anchorObject, const ZCIndexPath* startPath) {
    ZCIndexPathSet collected;
    m_rootLayer->reindex(&collected, startPath);
    if (anchorObject) {
        // The anchor follows its object. It does not join the selection: during a
        // drag selection the anchor is set before anything is selected, and
        // replacing the contents then must leave the selection as it was.
        setLastSelection(indexPathOfContentItem(anchorObject));
    }
    if (!(collected == m_selectionIndexPaths)) {
        willChangeValue(ZCLayerListViewSelectionIndexPathsName);
        m_selectionIndexPaths = std::move(collected);
        didChangeValue(ZCLayerListViewSelectionIndexPathsName);
    }
}

// ---- Lookups

ZCLayerListLayer* ZCLayerListView::sublistAtIndexPath(const ZCIndexPath& path) const {
    ZCLayerListLayer* level = m_rootLayer.get();
    for (uint64_t i : path.indexes()) {
        level = level->sublistAtRowIndex(static_cast<RowIndex>(i));
        if (!level)
            return nullptr;
    }
    return level;
}

std::shared_ptr<ZCListRow> ZCLayerListView::rowAtIndexPath(const ZCIndexPath& path) const {
    if (path.isEmpty())
        return nullptr;
    ZCLayerListLayer* level = sublistAtIndexPath(parentOf(path));
    return level ? level->layerAtRowIndex(static_cast<RowIndex>(*path.lastIndex())) : nullptr;
}

std::shared_ptr<ZCListRow> ZCLayerListView::rowAtRowIndex(RowIndex i) const {
    return m_rootLayer->layerAtRowIndex(i);
}

ZCListItem ZCLayerListView::itemAtRow(RowIndex i) const {
    return i >= 0 && i < m_rootLayer->rowCount() ? m_rootLayer->itemAt(i) : nullptr;
}

// Reads the item from the slots, so the row for it need not have been made. Out of range indexes
// and missing levels give null.
ZCListItem ZCLayerListView::itemAtIndexPath(const ZCIndexPath& path) const {
    auto idx = path.indexes();
    if (idx.empty()) {
        platform::conditionFailed("index path is empty");
        return nullptr;
    }
    ZCLayerListLayer* level = m_rootLayer.get();
    for (size_t k = 0; k < idx.size(); ++k) {
        auto i = static_cast<RowIndex>(idx[k]);
        if (!level || i >= level->rowCount())
            return nullptr;
        if (k + 1 == idx.size())
            return level->itemAt(i);
        ZCListRow* row = level->madeRowAt(i);
        // A row with subcontents keeps its items there, not in a sublist, so the next index is
        // looked up in it. That index exists, because the last one has already returned above.
        if (ZCLayerListSubcontentsLayer* sub = row ? row->subcontents() : nullptr) {
            if (idx.size() != k + 2)
                platform::conditionFailed("subcontents rows are only one level deep");
            return sub->contentObjectAtIndex(idx[k + 1]);
        }
        level = level->sublistAtRowIndex(i);
    }
    return nullptr;
}

// Paths without an item are left out, so the result can be shorter than paths and must not be
// matched to it by position.
ZCListItems ZCLayerListView::itemsAtIndexPaths(const std::vector<ZCIndexPath>& paths) const {
    ZCListItems out;
    for (const ZCIndexPath& p : paths) {
        if (ZCListItem item = itemAtIndexPath(p))
            out.push_back(std::move(item));
    }
    return out;
}

std::shared_ptr<ZCListRow> ZCLayerListView::rowForItem(const ZCListItem& item) const {
    std::optional<ZCIndexPath> path = m_rootLayer->pathOfItem(item, true);
    return path ? rowAtIndexPath(*path) : nullptr;
}

// Tries the row at path itself first, then searches the sublist below it. The path found there is
// used as a full path from the top level.
std::shared_ptr<ZCListRow> ZCLayerListView::rowForItem(const ZCListItem& item,
                                                       const ZCIndexPath& path) const {
    if (std::shared_ptr<ZCListRow> row = rowAtIndexPath(path); row && row->item() == item)
        return row;
    ZCLayerListLayer* sublist = sublistAtIndexPath(path);
    if (!sublist)
        return nullptr;
    std::optional<ZCIndexPath> p = sublist->pathOfItem(item, true);
    return p ? rowAtIndexPath(*p) : nullptr;
}

std::optional<ZCIndexPath> ZCLayerListView::indexPathOfContentItem(const ZCListItem& item) const {
    return m_rootLayer->pathOfItem(item, true);
}

ZCIndexPathSet ZCLayerListView::indexPathsOfContentItems(const ZCListItems& items) const {
    std::vector<ZCIndexPath> paths;
    for (const ZCListItem& item : items) {
        if (std::optional<ZCIndexPath> p = indexPathOfContentItem(item))
            paths.push_back(*p);
    }
    return ZCIndexPathSet(std::move(paths));
}

// Checks the indexes against row counts without asking for any row. The empty path names the top
// level and gives true; nullopt gives false.
bool ZCLayerListView::hasRowAtIndexPath(const std::optional<ZCIndexPath>& path) const {
    if (!path)
        return false;
    ZCLayerListLayer* level = m_rootLayer.get();
    auto idx = path->indexes();
    for (size_t k = 0; k < idx.size(); ++k) {
        if (!level || static_cast<RowIndex>(idx[k]) >= level->rowCount())
            return false;
        if (k + 1 < idx.size())
            level = level->sublistAtRowIndex(static_cast<RowIndex>(idx[k]));
    }
    return true;
}

// Nullopt means there is no sublist at path; a sublist without rows gives an empty vector.
std::optional<std::vector<std::shared_ptr<ZCListRow>>>
ZCLayerListView::subrowsAtIndexPath(const ZCIndexPath& path) const {
    ZCLayerListLayer* level = sublistAtIndexPath(path);
    if (!level)
        return std::nullopt;
    std::vector<std::shared_ptr<ZCListRow>> rows;
    for (RowIndex i = 0; i < level->rowCount(); ++i)
        rows.push_back(level->layerAtRowIndex(i));
    return rows;
}

// The path names the row that owns the subcontents. subcontentsLayerContainingIndexPath instead
// takes the path of an item inside them, one index longer.
ZCLayerListSubcontentsLayer* ZCLayerListView::subcontentsAt(const ZCIndexPath& path) const {
    if (path.isEmpty())
        return nullptr;
    ZCLayerListLayer* level = sublistAtIndexPath(parentOf(path));
    ZCListRow* row = level ? level->madeRowAt(static_cast<RowIndex>(*path.lastIndex())) : nullptr;
    return row ? row->subcontents() : nullptr;
}

ZCLayerListSubcontentsLayer*
ZCLayerListView::subcontentsLayerContainingIndexPath(const ZCIndexPath& path) const {
    ZCLayerListLayer* level = m_rootLayer.get();
    auto idx = path.indexes();
    // Goes down until a row with subcontents turns up: for [3, 2] where row 3 has them, it stops
    // at once and index 2 is the item inside. If the levels run out first, the path lies in
    // ordinary rows and the result is null.
    for (size_t k = 0; k < idx.size() && level; ++k) {
        ZCListRow* row = level->madeRowAt(static_cast<RowIndex>(idx[k]));
        if (ZCLayerListSubcontentsLayer* sub = row ? row->subcontents() : nullptr) {
            if (idx.size() != k + 2)
                platform::conditionFailed("subcontents layers are one level deep");
            return sub;
        }
        level = level->sublistAtRowIndex(static_cast<RowIndex>(idx[k]));
    }
    return nullptr;
}
