// SPDX-License-Identifier: MIT
#include "ZCListHeaderView.h"

#include "TransactionScope.h"
#include "UserDefaults.h"
#include "ZCListAccessibility.h"
#include "ZCListHeaderViewClient.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Saving and loading both build their key here, so they meet under one name: "files" becomes
// "ZCListView-files".
std::string settingsKey(const std::string& name) {
    return "ZCListView-" + name;
}

} // namespace

ZCListHeaderView::ZCListHeaderView(QWidget* parent, platform::UserDefaults* settings)
    : LayerHostWidget(parent), m_settings(settings ? settings : &platform::UserDefaults::standard()) {
    // Keeps the layer setup from running as implicit animations.
    TransactionScope quiet(true);
    m_backgroundLayer = Layer::create();
    m_backgroundLayer->setBounds(QRectF(0, 0, width(), height()));
    // With the anchor at the corner, the layer's position is its origin, as it is for the columns
    // placed inside it.
    m_backgroundLayer->setAnchorPoint(QPointF(0, 0));
    m_backgroundLayer->setAutoresizingMask(Layer::WidthSizable | Layer::HeightSizable);
    m_backgroundLayer->setDelegate(this);
    m_backgroundLayer->setZPosition(-1);
    rootLayer().addSublayer(m_backgroundLayer);
    // Without tracking, Qt delivers moves only while a button is down, and the resize cursor could
    // not appear on hover.
    setMouseTracking(true);
    // A click has to bring the keyboard focus here, or Escape would not reach keyPressEvent during
    // a column drag.
    setFocusPolicy(Qt::ClickFocus);
    ZCListAccessibility::headerCreated(*this);
}

ZCListHeaderView::~ZCListHeaderView() {
    ZCListAccessibility::widgetGone(*this);
    // Whoever still holds the background layer must not draw through a gone header.
    m_backgroundLayer->setDelegate(nullptr);
}

// Takes x as given and runs no layout: neighbours keep their places, and the column has no cursor
// area until updateTrackingAreas runs. The returned reference survives later additions and
// reorders, because the list holds shared pointers and moves only those.
ZCListColumn& ZCListHeaderView::addColumn(const QString& title, const std::string& identifier, double x,
                                          double width, double minimumWidth) {
    TransactionScope quiet(true);
    auto column = ZCListColumn::create(title);
    // Gives the column the bar's present height; setWidth below then supplies its own width.
    column->setBounds(m_backgroundLayer->bounds());
    column->setIdentifier(identifier);
    column->setX(x);
    column->setWidth(width);
    column->setMinimumWidth(minimumWidth);
    column->setIsSelected(false);
    column->setIsSelectable(true);
    column->setIsAscending(true);
    column->setIsResizable(true);
    column->setIsDraggable(true);
    column->setTextAlignment(ZCListColumn::AlignLeft);
    column->setAccessibilityParent(this);
    m_backgroundLayer->addSublayer(column);
    willChangeValue("columns");
    m_columns.push_back(column);
    didChangeValue("columns");
    return *column;
}

ZCListColumn& ZCListHeaderView::addColumn(const QString& title, const std::string& identifier) {
    // Starts where the last column in display order ends: after columns at 0 and 80, each 80 wide,
    // the next goes to 160.
    double x = m_columns.empty() ? 0 : m_columns.back()->x() + m_columns.back()->width();
    return addColumn(title, identifier, x, 80, 50);
}

// With duplicate identifiers the leftmost column wins, and later ones cannot be reached by name
// from sorting or a saved layout.
ZCListColumn* ZCListHeaderView::columnWithIdentifier(const std::string& identifier) const {
    for (const auto& c : m_columns) {
        if (c->identifier() == identifier)
            return c.get();
    }
    return nullptr;
}

std::vector<std::string> ZCListHeaderView::identifiers() const {
    std::vector<std::string> ids;
    for (const auto& c : m_columns)
        ids.push_back(c->identifier());
    return ids;
}

std::vector<ZCListColumn*> ZCListHeaderView::columns() const {
    std::vector<ZCListColumn*> list;
    for (const auto& c : m_columns)
        list.push_back(c.get());
    return list;
}

// Compares addresses, not identifiers. A column that is not in the list gives the list's size,
// which callers must not use as an index.
size_t ZCListHeaderView::indexOf(const ZCListColumn& column) const {
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].get() == &column)
            return i;
    }
    return m_columns.size();
}

// An unknown identifier leaves the header with no flexible column. Widths change only at the next
// positionColumns.
void ZCListHeaderView::setFlexibleColumn(const std::string& identifier) {
    m_flexibleColumn = columnWithIdentifier(identifier);
}

void ZCListHeaderView::setCornerViewWidth(double width) {
    m_cornerViewWidth = width;
    // The corner width moves the right-hand limit of the layout, so the flexible column and those
    // after it shift, here with animation.
    positionColumns(true);
    m_backgroundLayer->setNeedsDisplay();
    updateTrackingAreas();
}

void ZCListHeaderView::setFrame(const QRect& frame) {
    setGeometry(frame);
    frameChanged(); // a hidden widget gets its resize event only when shown
}

void ZCListHeaderView::resizeEvent(QResizeEvent* event) {
    LayerHostWidget::resizeEvent(event);
    frameChanged();
}

// Order matters: heights first, then positions, then the cursor areas, which are computed from the
// final x, width and height.
void ZCListHeaderView::frameChanged() {
    {
        TransactionScope quiet(true);
        m_backgroundLayer->setBounds(QRectF(0, 0, width(), height()));
        // Columns take the header's height: one added before the header was
        // sized would keep its title far below the bar.
        for (const auto& c : m_columns) {
            const QRectF b = c->bounds();
            if (b.height() != height()) {
                c->setBounds(QRectF(b.x(), b.y(), b.width(), height()));
                // Laid out at once, so the title and the other sublayers fit the new height in
                // this same pass.
                c->layoutSublayers();
            }
        }
    }
    positionColumns(false);
    updateTrackingAreas();
}

// Packs the columns before the flexible one from the left and those after it from the right; the
// flexible one gets what remains. With a header of 400, a corner of 15 and widths 100, flexible,
// 80, the right limit is 385, the last column goes to 305 and the flexible one spans 100 to 305,
// so 205. Without a flexible column, all are simply packed from the left.
void ZCListHeaderView::positionColumns(bool animate) {
    // Held in an optional so that the scope, when opened, lasts to the end of the method and
    // covers every move below.
    std::optional<TransactionScope> quiet;
    if (!animate)
        quiet.emplace(true);
    double total = 0;
    // The flexible column counts at its minimum, since its current width is only the result of the
    // previous layout.
    for (const auto& c : m_columns)
        total += c.get() == m_flexibleColumn ? c->minimumWidth() : c->width();
    double left = 0;
    size_t flexIndex = m_columns.size();
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].get() == m_flexibleColumn) {
            flexIndex = i;
            break;
        }
        m_columns[i]->setX(left);
        left += m_columns[i]->width();
    }
    if (flexIndex == m_columns.size()) {
        // A start index equal to the size reports an empty range: the client is called, but with a
        // count of 0.
        notifyResized(m_columns.size());
        return;
    }
    // When the header is narrower than the total, the total is used and the columns run past the
    // right edge instead of overlapping.
    double right = std::max<double>(width(), total) - m_cornerViewWidth;
    // Counts down from the last column and stops just after the flexible one; the decrement inside
    // the test keeps the unsigned index from wrapping.
    for (size_t i = m_columns.size(); i-- > flexIndex + 1;) {
        right -= m_columns[i]->width();
        m_columns[i]->setX(right);
    }
    m_flexibleColumn->setX(left);
    m_flexibleColumn->setWidth(right - left);
    m_flexibleColumn->layoutSublayers();
    notifyResized(flexIndex);
}

// Reports the range from first to the last column: first 1 of 4 columns gives (1, 3).
void ZCListHeaderView::notifyResized(size_t first) {
    if (m_listView)
        m_listView->columnsDidResize(first, m_columns.size() - first);
}

void ZCListHeaderView::updatePositions() {
    if (m_listView)
        m_listView->updateColumnPositions(columns());
}

// Both comparisons are strict, so a point exactly on a boundary belongs to neither neighbour and
// yields nullptr.
ZCListColumn* ZCListHeaderView::columnAtX(double x) const {
    for (const auto& c : m_columns) {
        if (c->x() < x && x < c->x() + c->width())
            return c.get();
    }
    return nullptr;
}

// Must run again after any change of position, width or order, as the areas are stored and not
// derived on request. A right edge at 80 gives the range from 78 up to, but not including, 83. The
// last column gets none, because a resize takes its space from that column.
void ZCListHeaderView::updateTrackingAreas() {
    for (size_t i = 0; i < m_columns.size(); ++i) {
        ZCListColumn& c = *m_columns[i];
        c.setCursorArea(QRectF());
        if (i + 1 < m_columns.size() && c.isResizable())
            c.setCursorArea(QRectF(c.x() + c.width() - 2, 0, 5, height()));
    }
}

void ZCListHeaderView::setCursorShape(Cursor cursor) {
    m_cursor = cursor;
    switch (cursor) {
    case Cursor::Arrow:
        unsetCursor();
        break;
    case Cursor::ResizeLeftRight:
    case Cursor::ResizeLeft:
    case Cursor::ResizeRight:
        // Qt has no one-way resize cursors; the state above tells them apart.
        setCursor(Qt::SplitHCursor);
        break;
    case Cursor::ClosedHand:
        setCursor(Qt::ClosedHandCursor);
        break;
    }
}

// ---- Mouse

void ZCListHeaderView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The press only records its point. Whether it becomes a click, an edge drag or a column drag
    // is settled by later moves or the release.
    m_pressPoint = event->position();
    m_tracking = Tracking::Waiting;
    event->accept();
}

// Without a press it only updates the hover cursor; with one, it drives whichever drag beginDrag
// has chosen.
void ZCListHeaderView::mouseMoveEvent(QMouseEvent* event) {
    QPointF p = event->position();
    switch (m_tracking) {
    case Tracking::None: {
        bool overEdge = false;
        for (const auto& c : m_columns) {
            QRectF area = c->cursorArea();
            overEdge = overEdge || (!area.isEmpty() && p.x() >= area.left() && p.x() < area.right());
        }
        setCursorShape(overEdge ? Cursor::ResizeLeftRight : Cursor::Arrow);
        return;
    }
    case Tracking::Waiting:
        // More than 2 points from the press in x or y turns the click into a drag.
        if (std::fabs(p.x() - m_pressPoint.x()) <= 2 && std::fabs(p.y() - m_pressPoint.y()) <= 2)
            return;
        // beginDrag changes m_tracking, and the same event is then applied to the chosen drag, so
        // the movement that crossed the threshold is not lost.
        beginDrag();
        if (m_tracking == Tracking::Separator)
            dragSeparator(p.x());
        else if (m_tracking == Tracking::Column)
            m_dropPosition = dragColumnToX(std::floor(p.x()) - m_grabOffset);
        return;
    case Tracking::Separator:
        dragSeparator(p.x());
        return;
    case Tracking::Column:
        // Subtracting the grab offset keeps the point of the column that was pressed under the
        // pointer.
        m_dropPosition = dragColumnToX(std::floor(p.x()) - m_grabOffset);
        return;
    case Tracking::Ignored:
        return;
    }
}

void ZCListHeaderView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    Tracking tracking = m_tracking;
    // Cleared before the work below, so that code called from there finds no drag in progress.
    m_tracking = Tracking::None;
    switch (tracking) {
    case Tracking::Waiting:
        // The press point decides which column was clicked, not the release point, which may lie
        // up to 2 points away.
        if (ZCListColumn* c = columnAtX(m_pressPoint.x()); c && c->isSelectable())
            headerColumnClicked(*c);
        return; // a click rebuilds no cursor areas
    case Tracking::Separator:
        setCursorShape(Cursor::Arrow);
        // Saved once at the end of the drag, not on every move.
        saveColumnConfiguration();
        break;
    case Tracking::Column:
        finishColumnDrag(m_dropPosition);
        break;
    case Tracking::None:
    case Tracking::Ignored:
        break;
    }
    updateTrackingAreas();
}

void ZCListHeaderView::keyPressEvent(QKeyEvent* event) {
    // Only a column drag can be cancelled. Leaving the tracking at None means the button release
    // that follows finds nothing to finish.
    if (m_tracking == Tracking::Column && event->key() == Qt::Key_Escape) {
        m_tracking = Tracking::None;
        finishColumnDrag(std::nullopt);
        updateTrackingAreas();
        return;
    }
    LayerHostWidget::keyPressEvent(event);
}

void ZCListHeaderView::changeEvent(QEvent* event) {
    // Moving to another parent keeps the binding; only ending up with no parent drops it, after
    // which clicks set the order directly.
    if (event->type() == QEvent::ParentChange && !parentWidget())
        unbindSortDescriptors();
    LayerHostWidget::changeEvent(event);
}

// Chooses the drag from the press point, not from the current pointer position.
void ZCListHeaderView::beginDrag() {
    // Any path below that picks nothing leaves this state, which keeps the rest of the gesture
    // inert until release.
    m_tracking = Tracking::Ignored;
    double x0 = m_pressPoint.x();
    for (const auto& c : m_columns) {
        double right = c->x() + c->width();
        // Edges are tested before bodies, so a press just inside the next column still takes the
        // edge on its left: with an edge at 80, a press at 82 resizes the left column. An edge
        // that cannot be resized ends the search and does not start a column drag.
        if (std::fabs(x0 - right) < 3) {
            if (c->isResizable()) {
                m_dragged = c.get();
                m_tracking = Tracking::Separator;
            }
            return;
        }
        // Comparing with the right edge is enough, as the columns are in left-to-right order and
        // earlier ones have been ruled out.
        if (x0 < right) {
            if (c->isDraggable()) {
                m_dragged = c.get();
                m_grabOffset = x0 - c->x();
                m_tracking = Tracking::Column;
                m_dropPosition = indexOf(*c);
                setCursorShape(Cursor::ClosedHand);
                if (m_listView)
                    m_listView->prepareForColumnDrag(*c);
                TransactionScope quiet(true);
                c->setOpacity(0.5);
                c->setShadowOpacity(0.5);
                // Lifts the column above its neighbours, which slide beneath it; finishColumnDrag
                // sets it back to 0.
                c->setZPosition(2);
            }
            return;
        }
    }
}

// Moves the edge to the pointer and takes the difference from the last column, so the total width
// stays the same. With c 80 wide and the last column 60 (minimum 50), pulling the edge 20 to the
// right is cut to 10: c becomes 90 and the last 50.
void ZCListHeaderView::dragSeparator(double pointerX) {
    ZCListColumn& c = *m_dragged;
    ZCListColumn& last = *m_columns.back();
    size_t k = indexOf(c);
    // Measured from the edge's current place and not from the press, so movement past a limit does
    // not build up.
    double d = std::floor(pointerX) - (c.x() + c.width());
    Cursor cursor = Cursor::ResizeLeftRight;
    // The last column absorbs the change, so neither it nor c may go below its minimum.
    if (d > 0 && last.width() - d < last.minimumWidth()) {
        d = last.width() - last.minimumWidth();
        cursor = Cursor::ResizeLeft;
    }
    if (d < 0 && c.width() + d < c.minimumWidth()) {
        d = c.minimumWidth() - c.width();
        cursor = Cursor::ResizeRight;
    }
    setCursorShape(cursor);
    if (d != 0) {
        TransactionScope quiet(true);
        c.setWidth(c.width() + d);
        // Columns in between keep their width and only shift; the last one shifts by d and loses
        // d, which leaves its right edge where it was.
        for (size_t i = k + 1; i < m_columns.size(); ++i)
            m_columns[i]->setX(m_columns[i]->x() + d);
        last.setWidth(last.width() - d);
    }
    notifyResized(k);
}

// Moves the dragged column and returns its slot, counted without that column, which is the index
// moveColumn expects. m_columns itself stays in the old order until the drop, so a cancelled drag
// can still find the original place.
size_t ZCListHeaderView::dragColumnToX(double x) {
    ZCListColumn& c = *m_dragged;
    double cw = c.frame().width();
    double clamped = x < 0 ? 0 : std::min(x, m_backgroundLayer->bounds().width() - cw);
    {
        TransactionScope quiet(true); // the column follows the pointer without lag
        c.setX(clamped);
    }
    double mid = clamped + cw / 2;
    double offset = 0;
    size_t position = 0;
    for (const auto& s : m_columns) {
        if (s.get() == &c)
            continue;
        // The bound is halfway between the dragged column's centre when placed before s and when
        // placed after it. With others of 100 and 60 and a dragged column of 80 at x 60, the
        // centre is 100: past 90 for the first, short of 170 for the second, so the slot is 1. The
        // dragged column is never dropped directly before a column that is not draggable.
        if (s->isDraggable() && mid < offset + (s->width() + c.width()) / 2)
            break;
        offset += s->width();
        ++position;
    }
    // The others slide aside (implicit animation), leaving a gap at position.
    double left = 0;
    size_t placed = 0;
    for (const auto& s : m_columns) {
        if (s.get() == &c)
            continue;
        if (placed == position)
            left += c.width();
        s->setX(left);
        left += s->width();
        ++placed;
    }
    updatePositions();
    return position;
}

// Without a position the column returns to its own index, which the drag has not changed. That
// path also goes through moveColumn, so the neighbours close the gap and the layout is saved.
void ZCListHeaderView::finishColumnDrag(std::optional<size_t> position) {
    ZCListColumn& c = *m_dragged;
    moveColumn(c, position.value_or(indexOf(c)));
    if (m_listView)
        m_listView->endColumnDrag(c);
    {
        TransactionScope quiet(true);
        c.setOpacity(1);
        c.setShadowOpacity(0);
        c.setZPosition(0);
    }
    setCursorShape(Cursor::Arrow);
    m_dragged = nullptr;
}

void ZCListHeaderView::moveColumn(ZCListColumn& column, size_t position) {
    size_t from = indexOf(column);
    if (from < m_columns.size()) {
        // Holds the column while it is out of the list, since erase destroys the list's own
        // pointer.
        auto keep = m_columns[from];
        m_columns.erase(m_columns.begin() + static_cast<std::ptrdiff_t>(from));
        // The index applies to the list after removal: moving A to 2 in A B C D gives B C A D.
        // Larger values put the column last.
        position = std::min(position, m_columns.size());
        m_columns.insert(m_columns.begin() + static_cast<std::ptrdiff_t>(position), keep);
    }
    // Repacks from 0 with existing widths, which also removes the gap left by the drag.
    double left = 0;
    for (const auto& c : m_columns) {
        c->setX(left);
        left += c->width();
    }
    updatePositions();
    saveColumnConfiguration();
}

// ---- Sorting

void ZCListHeaderView::headerColumnClicked(ZCListColumn& column) {
    SortDescriptors next = m_sortDescriptors;
    // The clicked key is removed and put back in front, so earlier keys stay on as secondary
    // order: name, size becomes date, name, size after a click on date.
    std::erase_if(next, [&](const ZCSortDescriptor& d) { return d.key == column.identifier(); });
    // Only a click on the current primary column reverses the direction; another column starts
    // with the direction it last had.
    bool ascending = column.isSelected() ? !column.isAscending() : column.isAscending();
    next.insert(next.begin(), ZCSortDescriptor{column.identifier(), ascending});
    if (m_sortBinding)
        m_sortBinding(next);
    else
        setSortDescriptors(next);
    m_backgroundLayer->setNeedsDisplay();
}

// Stores the order and moves the selection mark to the column of the first descriptor. A key with
// no matching column is kept in the order but marks nothing.
void ZCListHeaderView::setSortDescriptors(const SortDescriptors& descriptors) {
    // An equal order returns without notifying, so an observer that writes the same value back
    // causes no loop.
    if (descriptors == m_sortDescriptors)
        return;
    // The old primary column must be found before the assignment, as its key is read from the
    // current array.
    if (!m_sortDescriptors.empty()) {
        if (ZCListColumn* old = columnWithIdentifier(m_sortDescriptors.front().key))
            old->setIsSelected(false);
    }
    willChangeValue("sortDescriptors");
    m_sortDescriptors = descriptors;
    didChangeValue("sortDescriptors");
    if (!m_sortDescriptors.empty()) {
        if (ZCListColumn* primary = columnWithIdentifier(m_sortDescriptors.front().key)) {
            primary->setIsSelected(true);
            primary->setIsAscending(m_sortDescriptors.front().ascending);
        }
    }
    m_backgroundLayer->setNeedsDisplay();
}

void ZCListHeaderView::bindSortDescriptors(std::function<void(const SortDescriptors&)> setter) {
    m_sortBinding = std::move(setter);
}

// An empty setter is what headerColumnClicked tests for to apply clicks directly.
void ZCListHeaderView::unbindSortDescriptors() {
    m_sortBinding = nullptr;
}

// Gives observers plain values: sort entries as dictionaries in order of priority, columns as
// identifiers in display order. Other keys go to the base class.
platform::Value ZCListHeaderView::valueForKey(std::string_view key) const {
    if (key == "sortDescriptors") {
        platform::ValueArray list;
        for (const ZCSortDescriptor& d : m_sortDescriptors)
            list.emplace_back(platform::ValueDictionary{{"key", d.key}, {"ascending", d.ascending}});
        return platform::Value(std::move(list));
    }
    if (key == "columns") {
        platform::ValueArray ids;
        for (const std::string& id : identifiers())
            ids.emplace_back(id);
        return platform::Value(std::move(ids));
    }
    return platform::Observable::valueForKey(key);
}

// ---- Autosave

void ZCListHeaderView::saveColumnConfiguration() {
    if (!m_autosaveName)
        return;
    platform::ValueArray saved;
    for (const auto& c : m_columns) {
        platform::ValueDictionary entry{{"name", c->identifier()}};
        // The flexible column is saved by name only, because its width is recomputed from the
        // header's size at each layout.
        if (c.get() != m_flexibleColumn)
            entry.emplace("width", static_cast<float>(c->width()));
        saved.emplace_back(std::move(entry));
    }
    m_settings->setObject(platform::Value(std::move(saved)), settingsKey(*m_autosaveName));
}

// Entries are matched against columns already present, so the columns have to be added first. The
// name is kept even when nothing is saved yet, and later saves then use it.
void ZCListHeaderView::setAutosaveName(const std::string& name) {
    m_autosaveName = name;
    std::optional<platform::ValueArray> saved = m_settings->arrayForKey(settingsKey(name));
    if (!saved)
        return;
    std::vector<std::shared_ptr<ZCListColumn>> ordered;
    for (const platform::Value& v : *saved) {
        const platform::ValueDictionary* entry = v.dictionary();
        if (!entry)
            continue;
        auto nameIt = entry->find("name");
        const std::string* id = nameIt != entry->end() ? nameIt->second.string() : nullptr;
        ZCListColumn* column = id ? columnWithIdentifier(*id) : nullptr;
        // Unknown names are skipped, and of repeated ones the first counts; otherwise a column
        // could stand in the list twice.
        if (!column ||
            std::any_of(ordered.begin(), ordered.end(), [&](const auto& c) { return c.get() == column; }))
            continue;
        ordered.push_back(m_columns[indexOf(*column)]);
        auto widthIt = entry->find("width");
        // A missing width becomes 0, which the test below rejects, so the column keeps its current
        // width.
        double w = widthIt != entry->end() ? static_cast<float>(widthIt->second.toDouble()) : 0;
        if (w > 0 && column->isResizable())
            column->setWidth(w);
    }
    // Columns the saved layout does not name (added since it was saved) keep
    // their place after the saved ones rather than drop out of the header.
    for (const auto& c : m_columns) {
        if (std::find(ordered.begin(), ordered.end(), c) == ordered.end())
            ordered.push_back(c);
    }
    // With columns A, B, C and a saved order of C, A, the list becomes C, A, B.
    willChangeValue("columns");
    m_columns = std::move(ordered);
    didChangeValue("columns");
    updatePositions();
}

// ---- Drawing

void ZCListHeaderView::drawLayer(Layer& layer, QPainter& painter) {
    // The delegate paints the background only; any other layer is left alone.
    if (&layer != m_backgroundLayer.get())
        return;
    QRectF r(0, 0, layer.bounds().width(), layer.bounds().height());
    QLinearGradient g(0, 0, 0, r.height());
    g.setStops(ZCListColumn::headerGradient());
    painter.fillRect(r, g);
    // The line along the bottom edge.
    painter.fillRect(QRectF(0, r.height() - 1, r.width(), 1), QColor(184, 188, 194));
}
