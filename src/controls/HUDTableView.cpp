// SPDX-License-Identifier: MIT
#include "HUDTableView.h"

#include "HUDScroller.h"

#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

// Draws the cell's text in white without the style's own selection.
class HUDCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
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
    verticalHeader()->setDefaultSectionSize(20);
    setVerticalScrollBar(new HUDScroller(this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The selection is the gradient drawn below, never the style's own.
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::AlternateBase, Qt::transparent);
    pal.setColor(QPalette::Highlight, Qt::transparent);
    pal.setColor(QPalette::Text, QColor(230, 230, 230));
    pal.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(pal);
}

bool HUDTableView::isActive() const {
    return window()->isActiveWindow() && hasFocus();
}

std::vector<int> HUDTableView::gridLineRows(int viewportHeight) const {
    std::vector<int> lines;
    const int rowHeight = verticalHeader()->defaultSectionSize();
    const int rows = model() ? model()->rowCount() : 0;
    const int limit = m_gridBehindContentOnly ? std::min(viewportHeight, rows * rowHeight) : viewportHeight;
    for (int y = rowHeight - 1; y < limit; y += rowHeight)
        lines.push_back(y);
    return lines;
}

void HUDTableView::paintEvent(QPaintEvent* event) {
    {
        QPainter p(viewport());
        const bool active = isActive();
        if (selectionModel()) {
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
        const int row = rowAt(y);
        const bool selected =
            row >= 0 && selectionModel() && selectionModel()->isRowSelected(row, QModelIndex());
        p.fillRect(QRect(0, y, viewport()->width(), 1), selected ? selectionLine : grid);
        // The line above the first of a run of selected rows.
        const bool previousSelected =
            row > 0 && selectionModel() && selectionModel()->isRowSelected(row - 1, QModelIndex());
        if (selected && !previousSelected && row > 0)
            p.fillRect(QRect(0, y - rowH, viewport()->width(), 1), selectionLine);
    }
}

void HUDTableView::keyPressEvent(QKeyEvent* event) {
    if (m_shouldHandleKey && !m_shouldHandleKey(*event))
        return;
    ZCTrackingTableView::keyPressEvent(event);
}
