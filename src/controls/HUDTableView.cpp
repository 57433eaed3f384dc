// SPDX-License-Identifier: MIT
#include "HUDTableView.h"

#include "HUDScroller.h"
#include "PathAdditions.h"

#include <QDragMoveEvent>
#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// Draws the cell's text in white without the style's own selection.
class HUDCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Works on a copy of the option with the selected and focus states removed, so the style
    // paints neither over the gradient that the table has already drawn. A foreground colour
    // supplied by the model still replaces the light text colour, because the base class applies
    // it later.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem plain = option;
        plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        plain.palette.setColor(QPalette::Text, QColor(230, 230, 230));
        QStyledItemDelegate::paint(painter, plain, index);
    }
};

} // namespace

HUDTableView::HUDTableView(QWidget* parent)
    : ZCTrackingTableView(parent),
      m_active(ZCCachedGradient::gradientWithStartColor(QColor(29, 143, 249, 102), QColor(0, 113, 218, 102))),
      m_inactive(
          ZCCachedGradient::gradientWithStartColor(QColor(255, 255, 255, 51), QColor(255, 255, 255, 26))) {
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setItemDelegate(new HUDCellDelegate(this));
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    verticalHeader()->hide();
    horizontalHeader()->hide();
    // gridLineRows() and paintEvent() take the spacing of the grid lines from this default height,
    // so changing it moves the lines as well.
    verticalHeader()->setDefaultSectionSize(20);
    setVerticalScrollBar(new HUDScroller(this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The drop is shown by drawDropHighlight, never by the style.
    setDropIndicatorShown(false);
    // The selection is the gradient drawn below, never the style's own.
    QPalette pal = palette();
    // Cells are painted after the selection gradient, so an opaque base, alternate base or
    // highlight would cover it.
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::AlternateBase, Qt::transparent);
    pal.setColor(QPalette::Highlight, Qt::transparent);
    pal.setColor(QPalette::Text, QColor(230, 230, 230));
    pal.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(pal);
}

bool HUDTableView::isActive() const {
    // While a cell editor holds the focus, hasFocus() is false here and the selection takes its
    // inactive colours.
    return window()->isActiveWindow() && hasFocus();
}

// Each line is the last pixel of a row. With rows 20 high, a viewport of 100 and three rows, the
// lines are 19, 39, 59, 79 and 99, or only the first three when m_gridBehindContentOnly is set.
std::vector<int> HUDTableView::gridLineRows(int viewportHeight) const {
    std::vector<int> lines;
    const int rowHeight = verticalHeader()->defaultSectionSize();
    const int rows = model() ? model()->rowCount() : 0;
    const int limit = m_gridBehindContentOnly ? std::min(viewportHeight, rows * rowHeight) : viewportHeight;
    for (int y = rowHeight - 1; y < limit; y += rowHeight)
        lines.push_back(y);
    return lines;
}

// Paints in layers: the selection gradients, then the base class's cells, then the grid and
// selection lines, and last the drop highlight.
void HUDTableView::paintEvent(QPaintEvent* event) {
    {
        // This painter lives in its own block because it must end before the base class paints: a
        // widget can have only one active painter at a time.
        QPainter p(viewport());
        const bool active = isActive();
        if (selectionModel()) {
            // selectedRows() lists only rows selected across all their columns; a row with just
            // some cells selected gets no gradient.
            for (const QModelIndex& index : selectionModel()->selectedRows()) {
                QRect row(0, rowViewportPosition(index.row()), viewport()->width(), rowHeight(index.row()));
                if (row.intersects(event->rect()))
                    (active ? m_active : m_inactive)->drawGradientInRect(p, QRectF(row));
            }
        }
    }
    ZCTrackingTableView::paintEvent(event);
    QPainter p(viewport());
    const QColor selectionLine = isActive() ? QColor(29, 119, 204, 204) : QColor(130, 134, 135, 204);
    const QColor grid(179, 179, 179, 77);
    const int rowH = verticalHeader()->defaultSectionSize();
    for (int y : gridLineRows(viewport()->height())) {
        // Below the last row rowAt() answers -1, so those lines get the plain grid colour.
        const int row = rowAt(y);
        const bool selected =
            row >= 0 && selectionModel() && selectionModel()->isRowSelected(row, QModelIndex());
        p.fillRect(QRect(0, y, viewport()->width(), 1), selected ? selectionLine : grid);
        // The line above the first of a run of selected rows.
        const bool previousSelected =
            row > 0 && selectionModel() && selectionModel()->isRowSelected(row - 1, QModelIndex());
        // With rows 2 and 3 selected and 20 high, the line at 59 finds row 1 unselected and also
        // paints the one at 39; the line at 79 paints only itself. Row 0 has no line above it.
        if (selected && !previousSelected && row > 0)
            p.fillRect(QRect(0, y - rowH, viewport()->width(), 1), selectionLine);
    }
    if (m_dropHighlight)
        drawDropHighlight(p);
}

QImage HUDTableView::dragImageForRows(const std::vector<int>& rows, const std::vector<int>& columns,
                                      QPoint* origin) const {
    // A provider may answer a null image to decline, and the base class then makes the image. The
    // origin is the top of the first row listed, at the left edge.
    if (m_dragImageProvider) {
        QImage image = m_dragImageProvider(rows, columns);
        if (!image.isNull()) {
            if (origin)
                *origin = QPoint(0, rows.empty() ? 0 : rowViewportPosition(rows.front()));
            return image;
        }
    }
    return ZCTrackingTableView::dragImageForRows(rows, columns, origin);
}

void HUDTableView::setDropHighlight(std::optional<DropTarget> target) {
    // Move events arrive in quick succession during a drag, so an unchanged target must not cost a
    // repaint.
    if (target == m_dropHighlight)
        return;
    m_dropHighlight = target;
    viewport()->update();
}

HUDTableView::DropTarget HUDTableView::dropTargetAt(QPoint pos) const {
    const int row = rowAt(pos.y());
    if (row < 0)
        return {};
    const int top = rowViewportPosition(row), height = rowHeight(row);
    // Near a row's edge the drop goes between rows, as the style's own
    // indicator would have it.
    const int margin = std::clamp(static_cast<int>(height / 5.5), 2, 12);
    if (pos.y() - top < margin)
        return {row, DropOperation::Above};
    if (top + height - pos.y() <= margin)
        return {row + 1, DropOperation::Above};
    const QModelIndex index = model() ? model()->index(row, 0, rootIndex()) : QModelIndex();
    if (index.isValid() && (model()->flags(index) & Qt::ItemIsDropEnabled))
        return {row, DropOperation::On};
    // A row that takes no drops sends the drop to the gap below it.
    return {row + 1, DropOperation::Above};
}

void HUDTableView::dragMoveEvent(QDragMoveEvent* event) {
    // The base class goes first because it decides whether the event is accepted, and the
    // highlight depends on that answer.
    ZCTrackingTableView::dragMoveEvent(event);
    if (event->isAccepted())
        setDropHighlight(dropTargetAt(event->position().toPoint()));
    else
        setDropHighlight(std::nullopt);
}

void HUDTableView::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropHighlight(std::nullopt);
    ZCTrackingTableView::dragLeaveEvent(event);
}

void HUDTableView::dropEvent(QDropEvent* event) {
    // The target's row number refers to the order before the drop, so the highlight is cleared
    // before the base class handles a drop that may reorder the rows.
    setDropHighlight(std::nullopt);
    ZCTrackingTableView::dropEvent(event);
}

// Must be called only while m_dropHighlight is set, as paintEvent() checks. A target on no
// existing row outlines the whole viewport, one on a row outlines that row, and one between rows
// draws a line.
void HUDTableView::drawDropHighlight(QPainter& p) {
    const DropTarget target = *m_dropHighlight;
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    const int width = viewport()->width();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (target.operation == DropOperation::On && (target.row < 0 || target.row >= rows)) {
        p.setPen(QPen(QColor(0, 113, 218, 153), 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(controls::roundedRectangle(QRectF(viewport()->rect()), 4, 2));
    } else if (target.operation == DropOperation::On) {
        // Here the row is within 0 to rows - 1, so model() cannot be null in this branch.
        const QRect row(0, rowViewportPosition(target.row), width, rowHeight(target.row));
        const QPainterPath outline = controls::roundedRectangle(QRectF(row.adjusted(1, 1, -1, -1)), 4, 2);
        const bool selected = selectionModel() && selectionModel()->isRowSelected(target.row, rootIndex());
        // A selected row already has its gradient; a second translucent fill would darken it and
        // blur the difference.
        if (!selected)
            p.fillPath(outline, QColor(29, 143, 249, 102));
        p.setPen(QPen(QColor(29, 119, 204, 204), 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outline);
        // The row's cells again, over the highlight.
        for (int column = 0; column < model()->columnCount(rootIndex()); ++column) {
            const QModelIndex index = model()->index(target.row, column, rootIndex());
            if (isColumnHidden(column) || !index.isValid())
                continue;
            // The option is made anew for each cell. The view fills in its general settings such
            // as font and palette, but the cell's rectangle has to be set here.
            QStyleOptionViewItem option;
            initViewItemOption(&option);
            option.rect = visualRect(index);
            itemDelegateForIndex(index)->paint(&p, option, index);
        }
    } else {
        // Rows lie edge to edge, so the line sits on the lower row's top
        // (or the last row's bottom).
        const int row = std::clamp(target.row, 0, rows);
        // With three rows of 20, unscrolled, target 1 gives y = 20 and target 3, the end, gives 40
        // + 20 = 60. An empty table has no row to measure from, so its line sits at 0.
        const int y = rows == 0    ? 0
                      : row < rows ? rowViewportPosition(row)
                                   : rowViewportPosition(rows - 1) + rowHeight(rows - 1);
        p.fillRect(QRect(0, y, width, 2), QColor(0, 113, 218, 153));
    }
    p.restore();
}

void HUDTableView::keyPressEvent(QKeyEvent* event) {
    // The hook answers true to let the table handle the key. On false the base class never sees
    // it, so the key neither moves the selection nor starts an edit.
    if (m_shouldHandleKey && !m_shouldHandleKey(*event))
        return;
    ZCTrackingTableView::keyPressEvent(event);
}
