// SPDX-License-Identifier: MIT
// Drag and drop: rows dragged out as the delegate's data, reordering through
// the list's private type, drops between and onto rows, spring-loaded
// expansion and auto-scroll, deletion by dragging out, and the slide back of
// a failed drag. Drags run through a ZCDragSession; drops arrive through the
// entry points below, from Qt's drag events or from a test's session.
#include "ZCLayerListView.h"

#include "Log.h"
#include "RunLoop.h"
#include "ZCDragPasteboard.h"
#include "ZCLayerListContentView.h"
#include "ZCLayerListViewDelegate.h"
#include "ZCListRow.h"
#include "ZCSlidingImageWindow.h"

#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QScreen>

namespace {

// How long a drag must stay on one target row before springloadTimerFired opens it.
constexpr double kSpringloadDelay = 1.0;
// Depth of the zone at the top and bottom edge of the content view in which draggingUpdated
// scrolls.
constexpr double kAutoscrollBand = 16;

// Yields the empty path for a one-index path, so callers test isEmpty() on the result to recognise
// the top level.
ZCIndexPath parentOf(const ZCIndexPath& path) {
    return path.indexPathByRemovingLastIndex().value_or(ZCIndexPath());
}

// Translates a set of Qt actions bit by bit, so it serves both the actions a drag offers and the
// single action it ended with. IgnoreAction has no bits and gives 0.
unsigned platformMask(Qt::DropActions actions) {
    unsigned mask = 0;
    if (actions & Qt::CopyAction)
        mask |= ZCDragSession::Copy;
    if (actions & Qt::LinkAction)
        mask |= ZCDragSession::Link;
    if (actions & Qt::MoveAction)
        mask |= ZCDragSession::Move;
    return mask;
}

// Expects one operation, not a combined mask. Delete has no case here and comes out as
// IgnoreAction, just like None.
Qt::DropAction qtAction(unsigned operation) {
    switch (operation) {
    case ZCDragSession::Copy:
        return Qt::CopyAction;
    case ZCDragSession::Link:
        return Qt::LinkAction;
    case ZCDragSession::Move:
        return Qt::MoveAction;
    default:
        return Qt::IgnoreAction;
    }
}

// Notes Escape while a real drag runs: a cancelled drag slides back.
class EscapeWatcher : public QObject {
public:
    bool pressed = false;

protected:
    // Only observes: the base class returns false, so the key still reaches Qt's own drag
    // handling, which ends the drag.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            pressed = true;
        return QObject::eventFilter(object, event);
    }
};

} // namespace

ZCDragSession::Result ZCQtDragSession::run(QWidget& source, std::unique_ptr<QMimeData> data, unsigned allowed,
                                           const QImage& image, QPoint hotSpot) {
    // Allocated on the heap without a delete because Qt disposes of a QDrag itself once the drag
    // is over. setMimeData takes ownership as well, hence the release().
    auto* drag = new QDrag(&source);
    drag->setMimeData(data.release());
    if (!image.isNull()) {
        drag->setPixmap(QPixmap::fromImage(image));
        drag->setHotSpot(hotSpot);
    }
    Qt::DropActions actions;
    if (allowed & Copy)
        actions |= Qt::CopyAction;
    if (allowed & Link)
        actions |= Qt::LinkAction;
    if (allowed & Move)
        actions |= Qt::MoveAction;
    // exec() answers IgnoreAction both for Escape and for a drop nobody took. endDrag treats the
    // two differently, so the key press has to be caught separately. The filter sits on the
    // application because the key event may go to any object.
    EscapeWatcher escape;
    qApp->installEventFilter(&escape);
    // Blocks until the drag ends while events continue to be delivered, so this list's own drag
    // and drop handlers can run inside this call. Move is the preferred action when allowed,
    // otherwise Copy.
    Qt::DropAction taken = drag->exec(actions, (actions & Qt::MoveAction) ? Qt::MoveAction : Qt::CopyAction);
    qApp->removeEventFilter(&escape);
    Result result;
    result.operation = platformMask(taken);
    result.endPoint = QCursor::pos();
    result.cancelled = escape.pressed;
    return result;
}

// ---- Configuration

void ZCLayerListView::setCanReorderContents(bool flag) {
    m_canReorderContents = flag;
    updateDropRegistration();
}

void ZCLayerListView::setReceivedDragTypes(const QStringList& types) {
    m_receivedDragTypes = types;
    updateDropRegistration();
}

// Has to run after either input changes: the widget takes drops if it reorders its own rows or
// knows at least one foreign type.
void ZCLayerListView::updateDropRegistration() {
    setAcceptDrops(m_canReorderContents || !m_receivedDragTypes.isEmpty());
}

// Applies to the next drag only: startDrag resets both values once a drag session has ended.
void ZCLayerListView::setDragImage(const QImage& image, QSizeF offset) {
    m_dragImage = image;
    m_dragOffset = offset;
}

unsigned ZCLayerListView::draggingSourceOperationMask(bool local) {
    return m_delegate ? m_delegate->layerListViewDraggingSourceOperationMaskForLocal(*this, local) : 49u;
}

// Walks the tree with an explicit stack instead of recursion. A level is visited before its rows
// are scanned for sublists, so the scan sees whatever row changes the visitor made.
void ZCLayerListView::forEachLevel(const std::function<void(ZCLayerListLayer&)>& visit) const {
    std::vector<ZCLayerListLayer*> pending{m_rootLayer.get()};
    while (!pending.empty()) {
        ZCLayerListLayer* level = pending.back();
        pending.pop_back();
        visit(*level);
        for (RowIndex i = 0; i < level->rowCount(); ++i)
            if (ZCLayerListLayer* sub = level->sublistAtRowIndex(i))
                pending.push_back(sub);
    }
}

// The level is the sublist of the row's parent: for path 2.0 it is the sublist at 2, and for path
// 3 the one at the empty path. Callers must check for null.
ZCLayerListLayer* ZCLayerListView::levelHoldingRow(const ZCIndexPath& path) const {
    return path.isEmpty() ? nullptr : sublistAtIndexPath(parentOf(path));
}

// ---- Source

void ZCLayerListView::startDrag(const std::shared_ptr<ZCListRow>& row, QPointF point) {
    // Runs a whole drag from start to finish: it settles the paths, collects the data, blocks in
    // the session and then lets endDrag tidy up. A drop on this same list is therefore handled
    // before session.run returns.
    if (!row)
        return;
    const ZCIndexPath clicked = row->indexPath();
    // Dragging a selected row takes the entire selection along; dragging an unselected one takes
    // that row alone and leaves the selection as it is.
    ZCIndexPathSet paths =
        m_selectionIndexPaths.contains(clicked) ? m_selectionIndexPaths : ZCIndexPathSet{clicked};
    if (m_delegate)
        paths = m_delegate->layerListViewIndexPathsForProposedDrag(*this, paths, *row);
    if (paths.empty())
        return;
    // Kept as a member because performDragOperation and endDrag read it later, the former while
    // the session is still running.
    m_dragIndexPaths = paths;
    QVariantMap data;
    if (m_delegate)
        data = m_delegate->layerListViewDataForExportDrag(*this, paths);
    if (m_canReorderContents) {
        // Rows being moved leave the layout while they are dragged.
        for (const ZCIndexPath& path : paths)
            if (ZCLayerListLayer* level = levelHoldingRow(path))
                level->addDraggingRow(static_cast<RowIndex>(*path.lastIndex()));
        // The private type carries nothing but its own name. On a drop, performDragOperation
        // checks that the format is present and takes the rows from m_dragIndexPaths.
        data.insert(m_localDragType, m_localDragType);
    }
    // Reached with empty data only when reordering is off, since the private type is otherwise
    // present. No rows have left the layout in that case, so clearing the paths is enough.
    if (data.isEmpty()) {
        m_dragIndexPaths.clear();
        return;
    }
    auto mime = std::make_unique<QMimeData>();
    if (!ZCDragPasteboard::write(*mime, data))
        platform::log("ZCLayerListView: drag data without a plain form was left out");
    QPointF start = m_contentView->widgetPoint(point) + QPointF(m_dragOffset.width(), m_dragOffset.height());
    // Recorded in global coordinates before the drag begins, as the place a failed drag slides
    // back to.
    m_dragStartLocation = m_contentView->mapToGlobal(start.toPoint());
    QImage image = m_dragImage;
    // Without a pixmap Qt would show a default one of its own, so an invisible single pixel stands
    // in.
    if (image.isNull()) {
        image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    // The offset leads from the pointer to the image's corner, the hot spot from the corner to the
    // pointer, hence the minus signs. An offset of (-10, -6) gives the hot spot (10, 6).
    QPoint hotSpot(static_cast<int>(-m_dragOffset.width()), static_cast<int>(-m_dragOffset.height()));
    ZCQtDragSession real;
    // A session set on the list takes precedence over the Qt one.
    ZCDragSession& session = m_dragSession ? *m_dragSession : static_cast<ZCDragSession&>(real);
    // Where the drag will end is unknown at this point, so the operations for local and foreign
    // destinations are offered together.
    unsigned allowed = draggingSourceOperationMask(false) | draggingSourceOperationMask(true);
    ZCDragSession::Result result = session.run(*this, std::move(mime), allowed, image, hotSpot);
    // Must come before the image is reset, because the slide back still draws m_dragImage.
    endDrag(result);
    m_dragImage = QImage();
    m_dragOffset = QSizeF();
}

// Settles what becomes of the dragged rows. The outcome is first reduced to slide back, delete,
// move elsewhere, or copy and link. After a drop handled by this list, moveContentsFromIndexPaths
// has already restored the rows, and m_wasLocalDrag keeps the move and copy branches from touching
// them again.
void ZCLayerListView::endDrag(const ZCDragSession::Result& result) {
    unsigned operation = result.operation;
    const ZCIndexPathSet paths = m_dragIndexPaths;
    bool slideBack = result.cancelled;
    // Nobody took the drop. Released inside the list, it slides back; released outside, it becomes
    // a deletion if the delegate allows that, and slides back otherwise.
    if (!slideBack && operation == ZCDragSession::None) {
        QPoint local = mapFromGlobal(result.endPoint);
        if (rect().contains(local))
            slideBack = true;
        else if (m_delegate && m_delegate->layerListViewDragOutDeletes(*this))
            operation = ZCDragSession::Delete;
        else
            slideBack = true;
    }
    if (!slideBack && operation == ZCDragSession::Delete) {
        // A refusal by the delegate only sets slideBack. The block further down then restores the
        // rows, which is why it comes after this chain.
        if (m_delegate && !m_delegate->layerListViewWillRemoveContentsAtIndexPaths(*this, paths)) {
            slideBack = true;
        } else {
            // The paths were taken with all rows in place, so the rows return to the layout before
            // anything is removed by path.
            forEachLevel([](ZCLayerListLayer& level) { level.restoreDraggedRows(); });
            removeContentObjectsAtIndexPaths(paths);
            if (m_delegate)
                m_delegate->layerListViewDidRemoveContentsAtIndexPaths(*this, paths);
        }
    } else if (!slideBack && operation == ZCDragSession::Move && !m_wasLocalDrag) {
        // Moved into another list: the rows leave this one's layout; the
        // model is the receiver's and the delegate's business.
        forEachLevel([](ZCLayerListLayer& level) { level.removeDraggedRows(); });
        reindexRows(anchorItem());
    } else if (!slideBack && !m_wasLocalDrag) {
        // A copy or link leaves the rows where they were.
        forEachLevel([](ZCLayerListLayer& level) { level.restoreDraggedRows(); });
    }
    if (slideBack) {
        m_lastSlideBack = std::make_pair(result.endPoint, m_dragStartLocation);
        ZCSlidingImageWindow::slideImage(m_dragImage, result.endPoint, m_dragStartLocation);
        forEachLevel([](ZCLayerListLayer& level) { level.restoreDraggedRows(); });
    }
    updateVisibleRowPaths();
    m_dragIndexPaths.clear();
    m_wasLocalDrag = false;
}

// ---- Destination

ZCDragInfo ZCLayerListView::dragInfoFor(const QDropEvent& event) const {
    // The mime data pointer is borrowed from the event, so the result must not be kept beyond the
    // handler that asked for it.
    ZCDragInfo info;
    info.data = event.mimeData();
    info.sourceMask = platformMask(event.possibleActions());
    info.point = m_contentView->contentPoint(m_contentView->mapFrom(this, event.position()));
    info.modifiers = event.modifiers();
    // The source may be a plain object or a widget inside a list. The first loop climbs to a
    // widget, the second to the nearest enclosing list. A drag from another application has no
    // source object and leaves info.source unset.
    QObject* source = event.source();
    while (source && !qobject_cast<QWidget*>(source))
        source = source->parent();
    for (QObject* o = source; o; o = o->parent())
        if (auto* list = dynamic_cast<ZCLayerListView*>(o)) {
            info.source = list;
            break;
        }
    return info;
}

void ZCLayerListView::dragEnterEvent(QDragEnterEvent* event) {
    unsigned operation = draggingEntered(dragInfoFor(*event));
    event->setDropAction(qtAction(operation));
    // Entering is always taken, so that moves over the list keep asking.
    event->accept();
}

void ZCLayerListView::dragMoveEvent(QDragMoveEvent* event) {
    unsigned operation = draggingUpdated(dragInfoFor(*event));
    // Both tests are needed: Delete is not None, yet qtAction has no Qt action for it.
    if (operation == ZCDragSession::None || qtAction(operation) == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(qtAction(operation));
    event->accept();
}

void ZCLayerListView::dragLeaveEvent(QDragLeaveEvent* event) {
    ZCDragInfo info;
    draggingExited(info);
    event->accept();
}

void ZCLayerListView::dropEvent(QDropEvent* event) {
    ZCDragInfo info = dragInfoFor(*event);
    // The target is worked out again at the drop point, because performDragOperation goes by
    // m_dragTarget and does not look at info.point.
    unsigned operation = draggingUpdated(info);
    if (operation == ZCDragSession::None || !performDragOperation(info)) {
        event->ignore();
        return;
    }
    event->setDropAction(qtAction(operation));
    event->accept();
}

unsigned ZCLayerListView::draggingEntered(const ZCDragInfo& info) {
    if (m_delegate && info.data)
        m_delegate->layerListViewDraggingEntered(*this, *info.data);
    return draggingUpdated(info);
}

void ZCLayerListView::draggingExited(const ZCDragInfo& info) {
    if (m_delegate && info.data)
        m_delegate->layerListViewDraggingExited(*this, *info.data);
    clearDragTarget();
}

// Here y grows upwards: the root level's top lies at view height plus scroll offset, its bottom c
// below that. With a view of 300, a root of 500 and an offset of 40, the bottom is at -160, so y =
// 300 becomes 460, 40 below the top. Above the root the answer is the first index, below it the
// index after the last row.
std::optional<ZCIndexPath> ZCLayerListView::dragIndexPathAtY(double y) const {
    double c = m_rootLayer->bounds().height();
    double inRoot = y - (contentViewHeight() + m_scrollOffset - c);
    if (inRoot >= c)
        return ZCIndexPath(uint64_t{0});
    if (inRoot < 0)
        return ZCIndexPath(static_cast<uint64_t>(m_rootLayer->rowCount()));
    if (std::optional<ZCIndexPath> path = m_rootLayer->dragIndexPathAtY(inRoot))
        return path;
    return ZCIndexPath(uint64_t{0});
}

// Tries the row under the pointer first: a non-zero mask from the delegate makes it an on-row
// drop. Otherwise a gap between rows is chosen, which the delegate may still redirect, refuse with
// an empty path, or limit through mask.
std::pair<std::optional<ZCIndexPath>, unsigned>
ZCLayerListView::dragTargetForPoint(QPointF p, const ZCDragInfo& info, DropPosition& position) {
    static const QMimeData empty;
    const QMimeData& data = info.data ? *info.data : empty;
    std::optional<ZCIndexPath> r = dragIndexPathAtY(p.y());
    if (m_delegate && r && hasRowAtIndexPath(*r)) {
        if (unsigned mask = m_delegate->layerListViewDragMaskForDrop(*this, data, *r)) {
            position = DropPosition::OnRow;
            return {r, mask};
        }
    }
    // Probes half a drag row above (u) and below (l) the pointer. If both hit the same path, that
    // path is the candidate; if they differ, the pointer is near a boundary and the cases below
    // decide.
    std::optional<ZCIndexPath> u = dragIndexPathAtY(p.y() + m_dragRowHeight / 2);
    std::optional<ZCIndexPath> l = dragIndexPathAtY(p.y() - m_dragRowHeight / 2);
    std::optional<ZCIndexPath> candidate = u;
    if (u && l && !(*l == *u)) {
        // If the exposed row after u is not l, that row's path is used, so the gap opens directly
        // after u.
        std::optional<ZCIndexPath> a =
            hasRowAtIndexPath(*u) ? pathOfExposedRowAfter(*u, false) : std::nullopt;
        if (a && !(*a == *l)) {
            candidate = a;
        } else if (l->length() < u->length()) {
            // Where a sublist ends and a shallower row follows: the depth
            // comes from the pointer's x (0 without an indentation).
            uint64_t d = m_subrowIndentation > 0
                             ? static_cast<uint64_t>(std::max(0.0, p.x()) / m_subrowIndentation)
                             : 0;
            // d is the number of leading indexes kept from u; the next index of u plus one is then
            // appended. With u = 2.3.1, l = 3 and an indentation of 20, x = 45 gives d = 2 and the
            // path 2.3.2; x = 5 gives 0, raised to l's length 1, and the path 2.4. The upper limit
            // keeps indexAtPosition(d) within u.
            d = std::max<uint64_t>(d, l->length());
            d = std::min<uint64_t>(d, u->length() - 1);
            std::vector<uint64_t> indexes(u->indexes().begin(), u->indexes().begin() + static_cast<long>(d));
            indexes.push_back(*u->indexAtPosition(d) + 1);
            candidate = ZCIndexPath(std::move(indexes));
        } else {
            candidate = l;
        }
    }
    unsigned mask = ZCDragSession::Every;
    if (m_delegate && candidate)
        candidate = m_delegate->layerListViewTargetForProposedDrag(*this, *candidate, data, mask);
    position = DropPosition::Between;
    return {candidate, mask};
}

void ZCLayerListView::setDragTargetPath(const std::optional<ZCIndexPath>& path, DropPosition position,
                                        unsigned mask) {
    // Stored ahead of the early return, since the mask can change while the target stays the same.
    m_dragOperationMask = mask;
    bool same = path == m_dragTarget && position == m_dragTargetPosition;
    if (same)
        return;
    ZCLayerListLayer* oldLevel = m_dragTarget ? levelHoldingRow(*m_dragTarget) : nullptr;
    ZCLayerListLayer* newLevel = path ? levelHoldingRow(*path) : nullptr;
    if (oldLevel && oldLevel != newLevel)
        oldLevel->setDragTarget(-1, 0);
    if (newLevel && position == DropPosition::Between)
        newLevel->setDragTarget(static_cast<RowIndex>(*path->lastIndex()), m_dragRowHeight);
    // An on-row target borrows the selected look. It is set back from the real selection here,
    // while m_dragTarget still names the old row.
    if (m_dragTarget && m_dragTargetPosition == DropPosition::OnRow)
        if (std::shared_ptr<ZCListRow> row = rowAtIndexPath(*m_dragTarget))
            row->setIsSelected(m_selectionIndexPaths.contains(*m_dragTarget));
    m_dragTarget = path;
    m_dragTargetPosition = position;
    if (m_dragTarget && position == DropPosition::OnRow)
        if (std::shared_ptr<ZCListRow> row = rowAtIndexPath(*m_dragTarget))
            row->setIsSelected(true);
    updateVisibleRowPaths();
}

// Ends all tracking of a drag over the list, whether it left or dropped. Callers that still need
// the target must copy it first.
void ZCLayerListView::clearDragTarget() {
    setDragTargetPath(std::nullopt, DropPosition::Between, 0);
    // Closes only the rows that the spring-load timer opened, not those that were expanded
    // already.
    if (m_collapseAfterSpringloadedDrags)
        collapseSublistsAtIndexPaths(m_springloadOpenedRows, true);
    m_springloadOpenedRows.clear();
    if (m_springloadTimer)
        m_springloadTimer->invalidate();
    m_springloadTimer.reset();
}

// Returns a single operation for the current pointer position, or None. Scrolling comes first, so
// that the target is looked up with the new offset.
unsigned ZCLayerListView::draggingUpdated(const ZCDragInfo& info) {
    const double y = info.point.y(), h = contentViewHeight();
    // The step grows with the depth into the band: y = 4 scrolls by 12, y = 15 by 1. The upper
    // edge mirrors this with the opposite sign.
    if (y < kAutoscrollBand)
        setScrollOffset(m_scrollOffset + (kAutoscrollBand - y));
    else if (y > h - kAutoscrollBand)
        setScrollOffset(m_scrollOffset - (y - (h - kAutoscrollBand)));
    // Remembered before setDragTargetPath overwrites them, to tell whether the target changed.
    std::optional<ZCIndexPath> previous = m_dragTarget;
    DropPosition previousPosition = m_dragTargetPosition;
    DropPosition position = DropPosition::Between;
    auto [target, mask] = dragTargetForPoint(info.point, info, position);
    setDragTargetPath(target, position, mask);
    if (mask == 0 || !target)
        return ZCDragSession::None;
    // The timer is touched only on a change of target; restarting it on every move would keep it
    // from running out while the pointer stays on one row. Gaps and already expanded rows have
    // nothing to open, so they stop it.
    if (m_useSpringloadedDrags && (target != previous || position != previousPosition)) {
        if (position == DropPosition::Between || rowAtIndexPathIsExpanded(*target)) {
            if (m_springloadTimer)
                m_springloadTimer->invalidate();
            m_springloadTimer.reset();
        } else {
            resetSpringloadTimer();
        }
    }
    // Only operations that both the target and the source permit remain. When Move and Copy are
    // both left, a drag within this list moves unless Alt is held, and a drag from elsewhere
    // copies.
    const unsigned m = mask & info.sourceMask;
    const bool move = m & ZCDragSession::Move, copy = m & ZCDragSession::Copy;
    if (!move) {
        if (copy)
            return ZCDragSession::Copy;
        if (m & ZCDragSession::Link)
            return ZCDragSession::Link;
        return m & ZCDragSession::Delete;
    }
    if (!copy)
        return ZCDragSession::Move;
    if (info.source != this || (info.modifiers & Qt::AltModifier))
        return ZCDragSession::Copy;
    return ZCDragSession::Move;
}

void ZCLayerListView::resetSpringloadTimer() {
    if (m_springloadTimer)
        m_springloadTimer->invalidate();
    m_springloadTimer = platform::RunLoop::main().scheduledTimer(
        kSpringloadDelay, false, [this](platform::Timer&) { springloadTimerFired(); },
        platform::RunLoopMode::Common);
}

void ZCLayerListView::springloadTimerFired() {
    m_springloadTimer.reset();
    if (!m_dragTarget)
        return;
    // Only a successful expansion is noted, for clearDragTarget to undo.
    if (expandSublistAtIndexPath(*m_dragTarget))
        m_springloadOpenedRows.insert(*m_dragTarget);
}

// The order of m_receivedDragTypes is the order of preference: the first type that can be read
// wins. type is left untouched when none can.
std::optional<QVariant> ZCLayerListView::readDropData(const QMimeData& data, QString& type) const {
    for (const QString& candidate : m_receivedDragTypes)
        if (std::optional<QVariant> value = ZCDragPasteboard::read(data, candidate)) {
            type = candidate;
            return value;
        }
    return std::nullopt;
}

bool ZCLayerListView::performDragOperation(const ZCDragInfo& info) {
    // Copied because clearDragTarget resets both members.
    std::optional<ZCIndexPath> target = m_dragTarget;
    DropPosition position = m_dragTargetPosition;
    clearDragTarget();
    if (!target)
        return false;
    if (info.source == this && info.data && info.data->hasFormat(m_localDragType)) {
        ZCIndexPath destination = *target;
        if (position == DropPosition::OnRow) {
            // A row cannot be dropped onto itself or into its own children, and dropping it onto
            // its parent is refused too.
            for (const ZCIndexPath& dragged : m_dragIndexPaths)
                if (dragged == *target || dragged.isChildPathOf(*target) || target->isChildPathOf(dragged))
                    return false;
            // Onto a row: at the end of its children.
            std::optional<ZCListItems> children = contentsAtIndexPath(*target);
            // With three children the destination under row 2 is 2.3, without children 2.0.
            destination = target->indexPathByAddingIndex(children ? children->size() : 0);
        }
        moveContentsFromIndexPaths(m_dragIndexPaths, destination);
        // Tells endDrag, which runs once the session returns, that the rows have been dealt with.
        m_wasLocalDrag = true;
        return true;
    }
    QString type;
    std::optional<QVariant> object = info.data ? readDropData(*info.data, type) : std::nullopt;
    std::optional<ZCListItems> contents;
    // The delegate is asked even if no type could be read; it then gets an invalid QVariant and an
    // empty type.
    if (m_delegate)
        contents = m_delegate->layerListViewContentsForDraggedData(*this, object.value_or(QVariant()), type,
                                                                   *target);
    if (!contents || contents->empty())
        return false;
    if (position == DropPosition::Between) {
        insertContents(*contents, *target);
    } else {
        // A drop onto a row appends to its existing children. The delegate is afterwards given the
        // row's own path, not the path of the first new child.
        ZCListItem item = itemAtIndexPath(*target);
        ZCListItems children = contentsAtIndexPath(*target).value_or(ZCListItems{});
        children.insert(children.end(), contents->begin(), contents->end());
        if (!m_childrenKeyPath.empty() && item)
            item->setItemsForKeyPath(m_childrenKeyPath, children);
        else
            setSubrowContents(children, *target);
    }
    if (m_delegate)
        m_delegate->layerListViewDidInsertContents(*this, *contents, *target);
    return true;
}

// Rows from the destination's own level are rearranged in a local copy of its contents; rows from
// other levels are removed from the model separately. The destination must have at least one
// index.
void ZCLayerListView::moveContentsFromIndexPaths(const ZCIndexPathSet& paths, ZCIndexPath destination) {
    ZCIndexPath parent = parentOf(destination);
    ZCListItems moved;
    // The objects are fetched before any change, while the paths still point at them.
    for (const ZCIndexPath& path : paths)
        moved.push_back(itemAtIndexPath(path));
    ZCListItems contents = contentsAtIndexPath(parent).value_or(ZCListItems{});
    std::vector<ZCIndexPath> elsewhere;
    // Goes from the last path to the first, so that erasing one index does not shift those still
    // to come. Moving 0 and 2 of A B C D to index 4 erases C, then A, leaving B D; the insertion
    // index is limited to 2 and the result is B D A C.
    for (auto it = paths.paths().rbegin(); it != paths.paths().rend(); ++it) {
        if (parentOf(*it) == parent) {
            uint64_t index = *it->lastIndex();
            if (index < contents.size())
                contents.erase(contents.begin() + static_cast<long>(index));
        } else {
            elsewhere.push_back(*it);
        }
        destination = destination.pathAfterRemovingPreviousPath(*it);
    }
    uint64_t at = std::min<uint64_t>(*destination.lastIndex(), contents.size());
    contents.insert(contents.begin() + static_cast<long>(at), moved.begin(), moved.end());
    forEachLevel([](ZCLayerListLayer& level) { level.restoreDraggedRows(); });
    if (!elsewhere.empty()) {
        removeContentObjectsAtIndexPaths(ZCIndexPathSet(elsewhere));
        // Removing rows elsewhere can shift the parent itself, so its path is adjusted before it
        // is used again.
        parent = parent.pathAfterRemovingPreviousPaths(elsewhere);
    }
    if (!parent.isEmpty()) {
        ZCListItem item = itemAtIndexPath(parent);
        // Children live either in the item, under the key path, or in the list itself when there
        // is no key path or no item.
        if (!m_childrenKeyPath.empty() && item)
            item->setItemsForKeyPath(m_childrenKeyPath, contents);
        else
            setSubrowContents(contents, parent);
    } else {
        // Rows dropped back where they were give equal contents. Emptying the stored array first
        // ensures that setArrangedContents is handed something different from what it holds.
        if (ZCListObject::arraysEqual(contents, m_arrangedContents))
            m_arrangedContents.clear();
        setArrangedContents(contents);
    }
    // The delegate gets the original source paths, but a destination already corrected for the
    // removed rows.
    if (m_delegate)
        m_delegate->layerListViewDidMoveContents(*this, moved, paths, destination);
}
