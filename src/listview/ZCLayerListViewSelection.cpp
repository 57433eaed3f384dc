// SPDX-License-Identifier: MIT
// Selection, mouse clicks (controls inside rows, row drags, drag selection),
// the context menu, keys and in-place renaming of the list view.
#include "ActionItems.h"
#include "LayerResponder.h"
#include "Log.h"
#include "RunLoop.h"
#include "TextLayer.h"
#include "ZCLayerListContentView.h"
#include "ZCLayerListSubcontentsLayer.h"
#include "ZCLayerListView.h"
#include "ZCLayerListViewDelegate.h"
#include "ZCLayerListViewState.h"
#include "ZCListAccessibility.h"
#include "ZCListRow.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>

namespace {

// A path with no parent gives an empty path, so callers test isEmpty() instead of unwrapping an
// optional.
ZCIndexPath parentOf(const ZCIndexPath& path) {
    return path.indexPathByRemovingLastIndex().value_or(ZCIndexPath());
}

// keyPressEvent translates Qt key codes into these characters, and keyDown as well as
// handleKeypress of a subcontents layer receive them. The arrow and navigation values lie in
// Unicode's private use area, which keeps them apart from ordinary typed text.
constexpr char32_t kUpArrow = 0xF700, kDownArrow = 0xF701, kLeftArrow = 0xF702, kRightArrow = 0xF703;
constexpr char32_t kHome = 0xF729, kEnd = 0xF72B, kPageUpKey = 0xF72C, kPageDownKey = 0xF72D;
constexpr char32_t kReturn = 13;
constexpr double kRenameDelay = 1.0;

// A new menu holding copies of the enabled items of menu (validated first),
// without empty submenus and surplus separators; nullptr when nothing is left.
std::unique_ptr<QMenu> validatedContextualMenu(QMenu* menu, ActionItems* items) {
    if (items)
        items->validateMenu(menu);
    auto copy = std::make_unique<QMenu>();
    // A separator is only remembered here and gets added together with the next item that is kept.
    // For A, separator, separator, disabled B, separator, C the copy holds A, separator, C. One at
    // the start is dropped because the copy is still empty, one at the end because nothing follows
    // it.
    bool pendingSeparator = false;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            pendingSeparator = !copy->actions().isEmpty();
            continue;
        }
        if (!a->isEnabled() || !a->isVisible())
            continue;
        if (a->menu() && a->menu()->actions().isEmpty())
            continue;
        if (pendingSeparator)
            copy->addSeparator();
        pendingSeparator = false;
        // The same QAction sits in both menus, so its state and its triggered signal stay those of
        // the original. QMenu takes no ownership of an action added this way, so destroying the
        // copy leaves the item alive.
        copy->addAction(a);
    }
    if (copy->actions().isEmpty())
        return nullptr;
    return copy;
}

// Hands Return and Escape of the rename editor to the list.
class EditorKeys : public QObject {
public:
    // The filter is created as a child of the editor it watches, so it goes away with that editor
    // and needs no cleanup of its own.
    EditorKeys(QObject* parent, std::function<void()> commit, std::function<void()> cancel)
        : QObject(parent), m_commit(std::move(commit)), m_cancel(std::move(cancel)) {}
    // Returning true keeps the key from the line edit: Return does not also emit its own signals,
    // and Tab commits instead of moving the focus.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Tab) {
                m_commit();
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                m_cancel();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_commit, m_cancel;
};

} // namespace

// ---- Selection

bool ZCLayerListView::delegateAllowsSelection(const ZCIndexPath& path) {
    // Without a delegate every row may be selected.
    return !m_delegate || m_delegate->layerListViewShouldSelectRowAtIndexPath(*this, path);
}

// Walks down one sublist per index and marks the row in the level that holds it. For {2,5} the
// sublist of row 2 gets row 5; if row 2 has no sublist but holds a subcontents layer, object 5 of
// that layer is marked instead. An empty path, or one that runs deeper than the levels that exist,
// changes nothing.
void ZCLayerListView::markPath(const ZCIndexPath& path, bool selected) {
    auto idx = path.indexes();
    if (idx.empty())
        return;
    ZCLayerListLayer* level = m_rootLayer.get();
    for (size_t k = 0; k + 1 < idx.size(); ++k) {
        ZCLayerListLayer* next = level->sublistAtRowIndex(static_cast<RowIndex>(idx[k]));
        if (!next) {
            // The shorter path names a subcontents row, or nothing.
            if (k + 2 != idx.size())
                return;
            ZCListRow* row = level->madeRowAt(static_cast<RowIndex>(idx[k]));
            if (ZCLayerListSubcontentsLayer* sub = row ? row->subcontents() : nullptr) {
                ZCIndexSet set = sub->selectionIndexes();
                if (selected)
                    set.insert(idx.back());
                else
                    set.erase(idx.back());
                sub->setSelectionIndexes(set);
            }
            return;
        }
        level = next;
    }
    if (selected)
        level->selectRow(static_cast<RowIndex>(idx.back()));
    else
        level->unselectRow(static_cast<RowIndex>(idx.back()));
}

// The one place in this code that stores a selection. The delegate may replace the proposal, and
// the replacement is what gets marked and stored. With updatingRows false the marks in the layers
// are left alone and only the stored value, the notifications and the anchor are handled.
void ZCLayerListView::setSelectionIndexPaths(const ZCIndexPathSet& proposed, bool updatingRows) {
    if (proposed == m_selectionIndexPaths)
        return;
    std::optional<ZCIndexPathSet> rewritten;
    if (m_delegate)
        rewritten = m_delegate->layerListViewValidateSelection(*this, proposed);
    const ZCIndexPathSet& n = rewritten ? *rewritten : proposed;
    if (updatingRows) {
        // Whole selections come and go at once (select all, clearing): no difference to build.
        if (n.empty() || m_selectionIndexPaths.empty()) {
            for (const ZCIndexPath& p : m_selectionIndexPaths)
                markPath(p, false);
            for (const ZCIndexPath& p : n)
                markPath(p, true);
        } else {
            // Only the difference is touched: going from {1,2} to {2,3} unmarks row 1 and marks
            // row 3, while row 2 is left as it is.
            for (const ZCIndexPath& p : m_selectionIndexPaths.minus(n))
                markPath(p, false);
            for (const ZCIndexPath& p : n.minus(m_selectionIndexPaths))
                markPath(p, true);
        }
    }
    willChangeValue(ZCLayerListViewSelectionIndexPathsName);
    m_selectionIndexPaths = n;
    didChangeValue(ZCLayerListViewSelectionIndexPathsName);
    // Must follow the assignment, since the rule compares the anchor with the selection just
    // stored.
    applyAnchorRule();
    ZCListAccessibility::selectionChanged(*this);
}

// The anchor stays as long as its row is selected. Otherwise it moves to the only selected row, or
// is cleared when none or several are selected: with anchor 2, a new selection {4} gives anchor 4,
// and {4,5} gives none.
void ZCLayerListView::applyAnchorRule() {
    if (m_lastSelection && m_selectionIndexPaths.contains(*m_lastSelection))
        return;
    std::optional<ZCIndexPath> anchor;
    if (m_selectionIndexPaths.size() == 1)
        anchor = m_selectionIndexPaths.front();
    if (anchor != m_lastSelection)
        setLastSelection(anchor);
}

void ZCLayerListView::setLastSelection(const std::optional<ZCIndexPath>& path) {
    willChangeValue(ZCLayerListViewLastSelectionName);
    m_lastSelection = path;
    didChangeValue(ZCLayerListViewLastSelectionName);
}

ZCListItems ZCLayerListView::selectedObjects() const {
    return itemsAtIndexPaths(m_selectionIndexPaths.paths());
}

void ZCLayerListView::setSelectedObjects(const ZCListItems& objects) {
    ZCIndexPathSet paths = indexPathsOfContentItems(objects);
    setSelectionIndexPaths(paths);
    // Set explicitly because applyAnchorRule picks a new anchor only for a single selected row;
    // here several rows anchor at the first path.
    setLastSelection(paths.empty() ? std::nullopt : std::optional<ZCIndexPath>(paths.front()));
}

// A row the delegate refuses leaves the whole selection as it was, even when not extending.
void ZCLayerListView::selectRowAtIndexPath(const ZCIndexPath& path, bool extending) {
    if (!delegateAllowsSelection(path))
        return;
    ZCIndexPathSet next = extending ? m_selectionIndexPaths : ZCIndexPathSet();
    next.insert(path);
    setSelectionIndexPaths(next);
    // Comes after storing the selection: when extending, the old anchor is still selected, so
    // applyAnchorRule keeps it and the new row has to be made the anchor here.
    setLastSelection(path);
}

void ZCLayerListView::selectAll() {
    // Selecting everything is a multiple selection: a list that allows only
    // one selected row keeps its selection.
    if (!m_allowsMultipleSelection)
        return;
    std::vector<ZCIndexPath> paths;
    paths.reserve(static_cast<size_t>(m_rootLayer->rowCount()));
    // Visits a row before the rows of its expanded sublist, which yields the ascending order that
    // fromSorted relies on. With rows 0 to 2 and two children under an expanded row 1 the paths
    // are {0}, {1}, {1,0}, {1,1}, {2}. A made row with subcontents is itself left out.
    std::function<void(ZCLayerListLayer&)> walk = [&](ZCLayerListLayer& level) {
        for (RowIndex i = 0; i < level.rowCount(); ++i) {
            ZCListRow* row = level.madeRowAt(i);
            if (!(row && row->subcontents())) {
                ZCIndexPath p = level.indexPath().indexPathByAddingIndex(static_cast<uint64_t>(i));
                if (delegateAllowsSelection(p))
                    paths.push_back(std::move(p));
            }
            // Relies on an expanded row having a sublist, as the pointer is dereferenced without a
            // test.
            if (level.rowIsExpanded(i))
                walk(*level.sublistAtRowIndex(i));
        }
    };
    walk(*m_rootLayer);
    setSelectionIndexPaths(ZCIndexPathSet::fromSorted(std::move(paths)));
}

// Changes only how a row or subcontents object is shown, for the marks of a drag still in
// progress. The stored selection is not touched, no observer is told, and a row that has not been
// made is passed over.
void ZCLayerListView::setItemAtIndexPath(const ZCIndexPath& path, bool selected) {
    auto idx = path.indexes();
    ZCLayerListLayer* level = m_rootLayer.get();
    for (size_t k = 0; k < idx.size() && level; ++k) {
        auto i = static_cast<RowIndex>(idx[k]);
        ZCListRow* row = level->madeRowAt(i);
        if (k + 1 == idx.size()) {
            if (row)
                row->setIsSelected(selected);
            return;
        }
        if (ZCLayerListSubcontentsLayer* sub = row ? row->subcontents() : nullptr) {
            // An object path ends exactly one index below its subcontents row; a longer one breaks
            // that rule and is reported as a failed condition.
            if (k + 2 != idx.size())
                platform::conditionFailed("subcontents layers should only be one level deep");
            ZCIndexSet set = sub->selectionIndexes();
            if (selected)
                set.insert(idx.back());
            else
                set.erase(idx.back());
            sub->setSelectionIndexes(set);
            return;
        }
        level = level->sublistAtRowIndex(i);
    }
}

// Switches the shown marks from one set to the other by touching only the paths in which they
// differ. The caller must pass as from what is really shown now, or stale marks remain.
void ZCLayerListView::changeTemporarySelection(const ZCIndexPathSet& from, const ZCIndexPathSet& to) {
    for (const ZCIndexPath& p : from.minus(to))
        setItemAtIndexPath(p, false);
    for (const ZCIndexPath& p : to.minus(from))
        setItemAtIndexPath(p, true);
}

// Adds the selectable exposed rows between a and b, both ends included and in either order, to
// what set already holds. In a flat list, a = {5} and b = {2} add rows 2, 3, 4 and 5, less those
// the delegate refuses.
void ZCLayerListView::addSelectableRowIndexes(const ZCIndexPath& a, const ZCIndexPath& b,
                                              ZCIndexPathSet& set) {
    const ZCIndexPath& first = a.compare(b) <= 0 ? a : b;
    const ZCIndexPath& last = a.compare(b) <= 0 ? b : a;
    if (first.isEmpty()) {
        platform::conditionFailed("path length expected to be > 0");
        return;
    }
    std::optional<ZCIndexPath> p = first;
    // When the range starts at a subcontents row, the walk begins at its first object, for example
    // {3,0} in place of {3}.
    if (ZCLayerListSubcontentsLayer* sub = subcontentsAt(first); sub && sub->subcontentsCount() > 0)
        p = first.indexPathByAddingIndex(0);
    std::vector<ZCIndexPath> found;
    for (; p && p->compare(last) <= 0; p = pathOfExposedRowAfter(*p)) {
        if (delegateAllowsSelection(*p))
            found.push_back(*p);
    }
    set = set.united(ZCIndexPathSet::fromSorted(std::move(found)));
}

// ---- Mouse

void ZCLayerListView::mouseDown(QPointF point, Qt::KeyboardModifiers modifiers, int clickCount) {
    setCurrentEvent(QEvent::MouseButtonPress, modifiers);
    MouseState& m = *m_mouse;
    m = MouseState();
    m.downPoint = m.point = point;
    m.modifiers = modifiers;
    m.clickCount = clickCount;
    // Has to be read before commitEditor clears m_editor. finishClick uses it so that a click that
    // closed one rename does not start the next.
    m.editorWasOpen = m_editor != nullptr;
    if (m_editor)
        commitEditor();
    if (m_acceptsFirstResponder)
        setFocus(Qt::MouseFocusReason);
    Layer* hit = m_contentLayerBuilt ? m_contentView->layerAt(m_contentView->widgetPoint(point)) : nullptr;
    if (hit && hit->superlayer()) {
        // Shadows never take clicks: the row under them does.
        if (auto* level = dynamic_cast<ZCLayerListLayer*>(hit->superlayer());
            level && (hit == level->topShadow() || hit == level->bottomShadow()))
            hit = level->layerForShadowHit(hit, level->superlayer()->convertPointFrom(point, nullptr));
    }
    m.hit = hit;
    // The click may go on only at mouse-up, when the layer can already be gone. continueClick uses
    // the raw pointer only if this weak reference still locks.
    if (hit)
        m.hitKeep = hit->weak_from_this();
    LayerMouseEvent event{m_contentView->widgetPoint(point), Qt::LeftButton, modifiers, clickCount};
    // Offers the press to the hit layer and then to each layer above it. The first responder that
    // handles it ends the click, and the row is then neither selected nor dragged.
    for (Layer* l = hit; l; l = l->superlayer()) {
        auto* responder = dynamic_cast<LayerResponder*>(l);
        if (!responder)
            continue;
        LayerPtr keep = l->weak_from_this().lock();
        QPointF local = l->convertPointFrom(point, nullptr);
        if (responder->layerMouseDown(event, local))
            return endClick();
        if (responder->tracksMouseDragged()) {
            // The control takes the drags and the mouse-up of this click.
            m.phase = MouseState::Phase::Control;
            m.control = keep;
            // The control also gets a drag event at the press point, so it can react before the
            // mouse moves. Returning true ends the click at once; otherwise mouseDragged and
            // mouseUp go on feeding it.
            if (responder->layerMouseDragged(event, local))
                return endClick();
            return;
        }
        if (responder->layerMouseUp(event, local))
            return endClick();
    }
    // A press on no layer or on a list layer itself leaves the selection alone. A layer that
    // belongs to no row clears it further down, if an empty selection is allowed.
    if (!hit || dynamic_cast<ZCLayerListLayer*>(hit))
        return endClick();
    // Climbs to the layer placed directly in a list layer. For a row in a sublist this stops at
    // that sublist, so the inner row is found and not the row that contains it.
    Layer* rowLayer = hit;
    while (rowLayer && !(rowLayer->superlayer() && dynamic_cast<ZCLayerListLayer*>(rowLayer->superlayer())))
        rowLayer = rowLayer->superlayer();
    auto* row = dynamic_cast<ZCListRow*>(rowLayer);
    if (!row) {
        if (m_allowsEmptySelection)
            setSelectionIndexPaths(ZCIndexPathSet());
        return endClick();
    }
    m.clickedRow = std::static_pointer_cast<ZCListRow>(row->shared_from_this());
    // The delegate may leave this open by returning no value; m_canReorderContents then decides.
    std::optional<bool> canDrag;
    if (m_delegate)
        canDrag = m_delegate->layerListViewCanDragRow(*this, *row);
    if (canDrag.value_or(m_canReorderContents)) {
        // Selection waits here, because only later movement or the mouse-up tells whether this is
        // a row drag or a click.
        m.phase = MouseState::Phase::WaitDrag;
        return;
    }
    continueClick();
}

// The selecting half of a click, run from mouseDown for rows that cannot be dragged, and otherwise
// from mouseDragged or mouseUp once a row drag is ruled out. It either ends the click or leaves
// the phase at DragSelect or Single, so callers check the phase afterwards.
void ZCLayerListView::continueClick() {
    MouseState& m = *m_mouse;
    LayerPtr hitKeep = m.hitKeep.lock();
    Layer* hit = hitKeep ? m.hit : nullptr;
    LayerMouseEvent event{m_contentView->widgetPoint(m.point), Qt::LeftButton, m.modifiers, m.clickCount};
    for (Layer* l = hit; l; l = l->superlayer()) {
        if (auto* responder = dynamic_cast<LayerResponder*>(l)) {
            if (responder->layerMouseUp(event, l->convertPointFrom(m.point, nullptr)))
                return endClick();
        }
    }
    // Uses the press point, so the pressed row is the one selected even if the mouse has moved off
    // it meanwhile.
    std::optional<ZCIndexPath> path = indexPathAtPoint(m.downPoint);
    if (!path || !delegateAllowsSelection(*path))
        return endClick();
    Qt::KeyboardModifiers keys = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // Must be tested before the selection changes below. Only a plain click on the text of a row
    // that was already the sole selection can lead to a rename; tested later, the click that first
    // selects a row would qualify too.
    if (!(m.modifiers & keys) && dynamic_cast<TextLayer*>(hit) && m_selectionIndexPaths.size() == 1 &&
        m.clickedRow && m_selectionIndexPaths.front() == m.clickedRow->indexPath() && m_delegate &&
        m_delegate->layerListViewCanEditRow(*this, *m.clickedRow)) {
        m.renameCandidate = true;
        m_editRow = m.clickedRow;
    }
    if (m_allowsMultipleSelection) {
        m.anchor = *path;
        startDragSelection();
        return;
    }
    selectRowAtIndexPath(*path, false);
    m.phase = MouseState::Phase::Single;
}

void ZCLayerListView::startDragSelection() {
    MouseState& m = *m_mouse;
    m_cancelDrag = false;
    // Command is the platform's Control key here.
    m.shift = m.modifiers & Qt::ShiftModifier;
    m.command = m.modifiers & Qt::ControlModifier;
    // Copied first, since the Shift branch replaces m.anchor by the last selected row.
    ZCIndexPath clicked = m.anchor;
    if (m.shift && m_lastSelection) {
        m.anchor = *m_lastSelection;
        // Takes the old marks off and leaves m.shown empty, so the first step shows just the range
        // from the anchor to the mouse.
        changeTemporarySelection(m_selectionIndexPaths, ZCIndexPathSet());
    } else if (m.command) {
        // base stays fixed for the whole drag and every step is computed from it, while shown
        // follows what the rows display.
        m.base = m.shown = m_selectionIndexPaths;
        if (m.clickedRow && m.clickedRow->indexPath() == clicked && m.clickedRow->isSelected())
            m.toggling = true;
        else if (m_selectionIndexPaths.contains(clicked))
            m.toggling = true;
        else
            setLastSelection(clicked);
    } else {
        // Shift without a last selection acts as a plain click. Clearing the flag keeps the later
        // steps and finishDragSelection from treating it as a range extension.
        m.shift = false;
        setLastSelection(clicked);
        changeTemporarySelection(m_selectionIndexPaths, ZCIndexPathSet{clicked});
        m.shown = ZCIndexPathSet{clicked};
    }
    m_isDragging = true;
    m.phase = MouseState::Phase::DragSelect;
    // Ticks every 0.05 seconds, the first time after 0.1, so the list keeps scrolling while the
    // mouse rests outside it. The callback uses this list, and both finishDragSelection and
    // endClick invalidate the timer.
    m.autoscroll = platform::Timer::create(0.05, true, [this](platform::Timer&) { autoscrollFired(); });
    platform::RunLoop::main().addTimer(m.autoscroll, platform::RunLoopMode::Common);
    m.autoscroll->setFireDate(platform::RunLoop::main().now() + 0.1);
    // Runs one step at once, so a press without any movement already has its selection.
    dragSelectionStep();
}

// Computes the selection for the row under the mouse and shows it without storing it;
// finishDragSelection stores the result. Nothing happens while the mouse is over no row or still
// over the row of the last step.
void ZCLayerListView::dragSelectionStep() {
    MouseState& m = *m_mouse;
    if (m_cancelDrag)
        return;
    std::optional<ZCIndexPath> p = indexPathAtPoint(m.point);
    if (!p || (m.last && *m.last == *p))
        return;
    ZCIndexPathSet range;
    addSelectableRowIndexes(m.anchor, *p, range);
    // Command inverts the range against the selection at the start: base {3,6} and range {2,3,4}
    // unite to {2,3,4,6}, and taking away the common {3} leaves {2,4,6}. As base never changes,
    // rows return to their old state when the drag shrinks.
    if (m.command)
        range = range.united(m.base).minus(m.base.intersected(range));
    else if (m.shift)
        range = range.united(m.base);
    // Command-clicking the only selected row would leave nothing; where that is not allowed, the
    // marks stay as they are.
    if (range.empty() && !m_allowsEmptySelection)
        range = m.shown;
    if (m_delegate) {
        if (std::optional<ZCIndexPathSet> rewritten =
                m_delegate->layerListViewValidateSelection(*this, range))
            range = std::move(*rewritten);
    }
    changeTemporarySelection(m.shown, range);
    m.last = p;
    m.shown = std::move(range);
}

void ZCLayerListView::autoscrollFired() {
    MouseState& m = *m_mouse;
    if (m.phase != MouseState::Phase::DragSelect)
        return;
    // The y axis points up here, so a negative y lies below the view. At y = -12 the offset grows
    // by 12, toward the end of the list; 8 points above the top edge it shrinks by 8. The scroll
    // speed thus follows the distance from the edge.
    double y = m.point.y(), h = contentViewHeight();
    if (y < 0)
        setScrollOffset(m_scrollOffset - y);
    else if (y > h)
        setScrollOffset(m_scrollOffset - (y - h));
    // Scrolling puts another row under a resting mouse, so the selection has to be worked out
    // again.
    dragSelectionStep();
}

void ZCLayerListView::finishDragSelection() {
    MouseState& m = *m_mouse;
    if (m.autoscroll)
        m.autoscroll->invalidate();
    m.autoscroll = nullptr;
    m_isDragging = false;
    m.phase = MouseState::Phase::Idle;
    // A cancelled drag puts the marks of the stored selection back and stores nothing.
    if (m_cancelDrag) {
        m_cancelDrag = false;
        changeTemporarySelection(m.shown, m_selectionIndexPaths);
        return endClick();
    }
    // Compared before the new selection is stored, as both would be equal afterwards.
    bool changed = !(m.shown == m_selectionIndexPaths);
    // The anchor is set ahead of the selection, so applyAnchorRule can still replace it if its row
    // does not end up selected.
    if (m.shift)
        setLastSelection(m.anchor);
    else if (m.command && m.toggling)
        setLastSelection(m.last);
    // Show the stored selection again, so that storing the new one marks exactly what changed.
    changeTemporarySelection(m.shown, m_selectionIndexPaths);
    setSelectionIndexPaths(m.shown);
    // A click that changed the selection never starts a rename and also drops a pending one. Only
    // a click that left it unchanged goes on to finishClick.
    if (changed) {
        clearEditTimer();
        return endClick();
    }
    finishClick();
}

void ZCLayerListView::mouseDragged(QPointF point) {
    MouseState& m = *m_mouse;
    m.point = point;
    switch (m.phase) {
    case MouseState::Phase::Control:
        if (LayerPtr control = m.control.lock()) {
            auto* responder = dynamic_cast<LayerResponder*>(control.get());
            LayerMouseEvent event{m_contentView->widgetPoint(point), Qt::LeftButton, m.modifiers,
                                  m.clickCount};
            if (responder && responder->layerMouseDragged(event, control->convertPointFrom(point, nullptr)))
                endClick();
        }
        break;
    case MouseState::Phase::WaitDrag: {
        double dx = std::abs(point.x() - m.downPoint.x()), dy = std::abs(point.y() - m.downPoint.y());
        // More than 2 points sideways starts a row drag. More than 2 points up or down does so
        // only with m_verticalMotionCanBeginDrag; without it, a move of (1,3) becomes a drag
        // selection instead, or a plain selection in a list of single selection.
        if (dx > 2 || (dy > 2 && m_verticalMotionCanBeginDrag)) {
            std::shared_ptr<ZCListRow> row = m.clickedRow;
            endClick();
            startDrag(row, m.downPoint);
        } else if (dy > 2) {
            continueClick();
            if (m.phase == MouseState::Phase::DragSelect)
                dragSelectionStep();
        }
        break;
    }
    case MouseState::Phase::DragSelect:
        dragSelectionStep();
        break;
    case MouseState::Phase::Single:
        // A press that wanders more than 2 points still selects its row but no longer counts as a
        // click for renaming.
        if (std::abs(point.x() - m.downPoint.x()) > 2 || std::abs(point.y() - m.downPoint.y()) > 2)
            m.renameCandidate = false;
        break;
    case MouseState::Phase::Idle:
        break;
    }
}

void ZCLayerListView::mouseUp(QPointF point) {
    MouseState& m = *m_mouse;
    m.point = point;
    switch (m.phase) {
    case MouseState::Phase::Control:
        if (LayerPtr control = m.control.lock()) {
            auto* responder = dynamic_cast<LayerResponder*>(control.get());
            LayerMouseEvent event{m_contentView->widgetPoint(point), Qt::LeftButton, m.modifiers,
                                  m.clickCount};
            if (responder)
                responder->layerMouseUp(event, control->convertPointFrom(point, nullptr));
        }
        endClick();
        break;
    case MouseState::Phase::WaitDrag:
        // The mouse never moved far enough to decide, so the whole click, selection included,
        // takes place now.
        continueClick();
        if (m.phase == MouseState::Phase::DragSelect)
            finishDragSelection();
        else if (m.phase == MouseState::Phase::Single)
            finishClick();
        break;
    case MouseState::Phase::DragSelect:
        finishDragSelection();
        break;
    case MouseState::Phase::Single:
        finishClick();
        break;
    case MouseState::Phase::Idle:
        break;
    }
}

void ZCLayerListView::finishClick() {
    MouseState& m = *m_mouse;
    if (m.renameCandidate && !m.editorWasOpen) {
        // Cancels a rename already waiting, so a repeated click restarts the delay and two timers
        // never run together.
        clearEditTimer();
        m_editRow = m.clickedRow;
        m_editTimer = platform::RunLoop::main().scheduledTimer(
            kRenameDelay, false, [this](platform::Timer&) { editTimerFired(); },
            platform::RunLoopMode::Common);
    } else {
        clearEditTimer();
    }
    // Comes last because it resets the state, including the clickedRow used above.
    endClick();
}

// Resets the state in place, so references to it held by callers see the fresh one. That is how
// mouseDragged and mouseUp notice, through the phase, that continueClick has already ended the
// click.
void ZCLayerListView::endClick() {
    MouseState& m = *m_mouse;
    if (m.autoscroll)
        m.autoscroll->invalidate();
    m_isDragging = false;
    m = MouseState();
}

// Any menu value from the delegate is final, a null pointer included; only no value at all falls
// back to m_menu. The returned menu built from m_menu belongs to m_shownMenu and lives until a
// later call replaces it.
QMenu* ZCLayerListView::menuForEvent(QPointF point) {
    std::optional<ZCIndexPath> p = indexPathAtPoint(point, false);
    if (m_delegate) {
        if (std::optional<QMenu*> menu = m_delegate->layerListViewMenuForIndexPath(*this, p))
            return *menu;
    }
    if (!m_menu)
        return nullptr;
    // A click outside the selection selects that row first, so the menu acts on it; inside a
    // multiple selection all the rows stay selected.
    if (p && !m_selectionIndexPaths.contains(*p) && delegateAllowsSelection(*p))
        selectRowAtIndexPath(*p, false);
    m_shownMenu = validatedContextualMenu(m_menu, m_menuItems);
    return m_shownMenu.get();
}

// ---- Keys

void ZCLayerListView::keyPressEvent(QKeyEvent* event) {
    // Zero stands for a key with no character here; it skips keyDown and goes to QWidget.
    char32_t c = 0;
    switch (event->key()) {
    case Qt::Key_Up:
        c = kUpArrow;
        break;
    case Qt::Key_Down:
        c = kDownArrow;
        break;
    case Qt::Key_Left:
        c = kLeftArrow;
        break;
    case Qt::Key_Right:
        c = kRightArrow;
        break;
    case Qt::Key_Home:
        c = kHome;
        break;
    case Qt::Key_End:
        c = kEnd;
        break;
    case Qt::Key_PageUp:
        c = kPageUpKey;
        break;
    case Qt::Key_PageDown:
        c = kPageDownKey;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        c = kReturn;
        break;
    case Qt::Key_Escape:
        cancelEditing();
        event->accept();
        return;
    case Qt::Key_F2:
        // The rename key of the Linux desktops, beside Return.
        if (event->modifiers() == Qt::NoModifier && editSelectedRow()) {
            event->accept();
            return;
        }
        break;
    default:
        if (!event->text().isEmpty())
            c = event->text().toUcs4().value(0);
        break;
    }
    if (c != 0 && keyDown(c, event->modifiers()))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

// Returns true when the key is used up, even if nothing changed, and false to let QWidget have it.
// Keys that move the selection set target and share the code at the end.
bool ZCLayerListView::keyDown(char32_t c, Qt::KeyboardModifiers modifiers) {
    setCurrentEvent(QEvent::KeyPress, modifiers);
    bool shift = modifiers & Qt::ShiftModifier, option = modifiers & Qt::AltModifier;
    bool command = modifiers & Qt::ControlModifier;
    std::optional<ZCIndexPath> target;
    bool haveTarget = false;
    if (m_lastSelection) {
        ZCLayerListSubcontentsLayer* sub = subcontentsAt(*m_lastSelection);
        // The last selection can be an object inside a subcontents row, in which case the row
        // itself is one index up.
        if (!sub && m_lastSelection->length() > 1)
            sub = subcontentsAt(parentOf(*m_lastSelection));
        if (sub) {
            // Cleared before the call because handleKeypress gets the list and can have the flag
            // set. A set flag means the key is used up with no row to select; no flag and no
            // target means the normal handling below applies.
            m_keypressCancelled = false;
            target = sub->handleKeypress(c, *this);
            if (m_keypressCancelled) {
                m_keypressCancelled = false;
                return true;
            }
            haveTarget = target.has_value();
        }
    }
    if (!haveTarget) {
        const ZCIndexPathSet& sel = m_selectionIndexPaths;
        switch (c) {
        case kRightArrow:
            if (sel.empty())
                return false;
            if (option)
                expandAllSublists();
            else if (sel.size() == 1)
                expandSublistAtIndexPath(sel.front());
            return true;
        case kLeftArrow: {
            if (sel.empty())
                return false;
            if (option) {
                collapseAllSublists();
            } else if (sel.size() == 1) {
                ZCIndexPath p = sel.front();
                if (sublistAtIndexPath(p)) {
                    collapseSublistAtIndexPath(p);
                } else {
                    ZCIndexPath parent = parentOf(p);
                    // If p is an object, its parent is only the subcontents row, so one more step
                    // up finds the row whose sublist contains it. For p = {4,1,7} with subcontents
                    // row {4,1}, row {4} is collapsed; for {4,7} nothing is left to collapse.
                    if (!hasRowAtIndexPath(p) && !parent.isEmpty())
                        parent = parentOf(parent); // an object of a subcontents row
                    if (!parent.isEmpty())
                        collapseSublistAtIndexPath(parent, true, true);
                }
            }
            return true;
        }
        case kReturn:
            return editSelectedRow();
        case kUpArrow: {
            std::optional<ZCIndexPath> p =
                sel.empty() ? lastExposedPath() : pathOfExposedRowBefore(sel.front());
            while (p && !delegateAllowsSelection(*p))
                p = pathOfExposedRowBefore(*p);
            target = p;
            break;
        }
        case kDownArrow: {
            if (command)
                return true;
            std::optional<ZCIndexPath> p;
            if (sel.empty())
                p = m_rootLayer->rowCount() > 0 ? std::optional<ZCIndexPath>(ZCIndexPath(uint64_t{0}))
                                                : std::nullopt;
            else
                p = pathOfExposedRowAfter(sel.back());
            while (p && !delegateAllowsSelection(*p))
                p = pathOfExposedRowAfter(*p);
            target = p;
            break;
        }
        case kHome:
            setScrollOffset(0, true);
            return true;
        case kEnd:
            setScrollOffset(m_contentsHeight, true);
            return true;
        case kPageUpKey:
            pageUp();
            return true;
        case kPageDownKey:
            pageDown();
            return true;
        default:
            return false;
        }
        // At the end of the list there is no further row; the key still counts as handled and the
        // selection stays.
        if (!target)
            return true;
    }
    selectRowAtIndexPath(*target, m_allowsMultipleSelection && shift);
    centerRowAtIndexPathIfHidden(*target, true);
    return true;
}

// ---- Renaming

bool ZCLayerListView::editSelectedRow() {
    if (m_selectionIndexPaths.size() != 1 || !m_delegate)
        return false;
    std::shared_ptr<ZCListRow> row = rowAtIndexPath(m_selectionIndexPaths.front());
    if (!row || !m_delegate->layerListViewCanEditRow(*this, *row))
        return false;
    startEditingRow(row);
    return true;
}

void ZCLayerListView::clearEditTimer() {
    if (m_editTimer)
        m_editTimer->invalidate();
    m_editTimer = nullptr;
}

void ZCLayerListView::editTimerFired() {
    m_editTimer = nullptr;
    // Needs its own copy: startEditingRow takes the row by reference and may run commitEditor,
    // which clears m_editRow and would empty the argument too.
    if (std::shared_ptr<ZCListRow> row = m_editRow)
        startEditingRow(row);
}

void ZCLayerListView::startEditingRow(const std::shared_ptr<ZCListRow>& row) {
    if (m_editor)
        commitEditor();
    if (!row)
        return;
    QRectF rect;
    QString text;
    std::optional<QFont> font;
    if (!m_delegate || !m_delegate->layerListViewWillEditRow(*this, *row, rect, text, font)) {
        platform::log("ZCLayerListView delegate doesn't implement layerListView:willEditRow:rect:text:font:; "
                      "editing cancelled");
        return;
    }
    QRectF inContent = row->convertRectTo(rect, &m_contentView->rootLayer());
    m_editWidth = inContent.width();
    m_editRow = row;
    auto* editor = new QLineEdit(m_contentView);
    editor->setFrame(true);
    if (font)
        editor->setFont(*font);
    editor->setText(text);
    // With y pointing up, bottom(), which is y plus height, is the upper edge: a rectangle at y =
    // 100 with height 20 has its top at 120. The widget places its child by that corner.
    QPointF topLeft = m_contentView->widgetPoint(QPointF(inContent.x(), inContent.bottom()));
    editor->setGeometry(QRectF(topLeft, inContent.size()).toRect());
    m_editor = editor;
    editorTextChanged();
    editor->installEventFilter(new EditorKeys(
        editor, [this] { commitEditor(); }, [this] { cancelEditing(); }));
    connect(editor, &QLineEdit::textChanged, this, [this] { editorTextChanged(); });
    // Also covers losing the focus, for example to a click elsewhere. Return never arrives this
    // way because the event filter takes it first.
    connect(editor, &QLineEdit::editingFinished, this, [this] { commitEditor(); });
    editor->show();
    editor->selectAll();
    editor->setFocus(Qt::OtherFocusReason);
    // A rename begun from the keyboard may overtake one still waiting from a click.
    clearEditTimer();
}

void ZCLayerListView::editorTextChanged() {
    if (!m_editor)
        return;
    // Grows and shrinks with its text, never past the rectangle the delegate gave.
    QFontMetrics metrics(m_editor->font());
    // With a text 80 wide and a delegate width of 150 the editor becomes 92 wide; a text of 200
    // would need 212 and stops at 150.
    int wanted = metrics.horizontalAdvance(m_editor->text()) + 12;
    m_editor->resize(std::min(wanted, static_cast<int>(m_editWidth)), m_editor->height());
}

// Ends the rename and hands the text to the delegate. Does nothing without an editor, so the
// several ways that lead here cannot commit twice.
void ZCLayerListView::commitEditor() {
    if (!m_editor)
        return;
    QLineEdit* editor = m_editor;
    // Cleared before anything else, because hiding the editor takes its focus and could bring
    // editingFinished back into this method.
    m_editor = nullptr;
    std::shared_ptr<ZCListRow> row = std::move(m_editRow);
    m_editRow = nullptr;
    QString text = editor->text();
    editor->disconnect(this);
    editor->hide();
    // Deletion waits for the event loop, since this often runs inside the editor's own signal or
    // event filter, which a direct delete would destroy mid-call.
    editor->deleteLater();
    if (hasFocus() || m_acceptsFirstResponder)
        setFocus(Qt::OtherFocusReason);
    // The delegate is called last, when no editor state is left, so it can change the list or
    // start another rename from here.
    if (m_delegate && row)
        m_delegate->layerListViewSetValue(*this, text, *row);
}

void ZCLayerListView::cancelEditing() {
    // A rename still waiting for its delay would start under whatever cancelled.
    clearEditTimer();
    if (!m_editor)
        return;
    // Same teardown as in commitEditor, but the text is dropped and the delegate is not told.
    QLineEdit* editor = m_editor;
    m_editor = nullptr;
    m_editRow = nullptr;
    editor->disconnect(this);
    editor->hide();
    editor->deleteLater();
    if (m_acceptsFirstResponder)
        setFocus(Qt::OtherFocusReason);
}
