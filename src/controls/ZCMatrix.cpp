// SPDX-License-Identifier: MIT
#include "ZCMatrix.h"

#include "Log.h"
#include "ZCControlsConfiguration.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

// Lays out a row of equal cells and lets the mouse or the arrow keys select one. Gradients and
// bezel colours are looked up when a style is set and kept for painting. Press, move and release
// share m_pressed, the column where the press began, and only a release over that column selects
// it. Hit testing and drawing both use cellFrameAtColumn(), so they agree on where a cell is. User
// selection also calls m_onSelect, which selectCellAtColumn() alone does not.
ZCMatrix::ZCMatrix(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    QFont small = font();
    // A 13-point font becomes 12. The floor of 8 also catches a font sized in pixels, whose point
    // size reads -1.
    small.setPointSizeF(std::max(8.0, small.pointSizeF() - 1));
    setFont(small);
    setBezelStyle(1);
    setGradientStyle(1);
    addColumn();
    addColumn();
}

void ZCMatrix::setGradientStyle(int style) {
    m_gradientStyle = style;
    m_selectedFill = ZCControlsConfiguration::highlightedFillGradientForStyle(style);
    m_fill = ZCControlsConfiguration::fillGradientForStyle(style);
    for (ZCMatrixCell& cell : m_cells)
        cell.setGradients(m_fill, m_selectedFill);
    // The bezel colours depend on both styles, so the stored bezel style is applied again.
    setBezelStyle(m_bezelStyle);
}

void ZCMatrix::setBezelStyle(int style) {
    // Cleared first, so that a combination without a branch below, such as bezel style 1 with
    // gradient style 2, keeps no colours of the previous one and draws no lines.
    m_bezelColor.reset();
    m_bezelGradient.reset();
    m_bezelStyle = style;
    if (style == 1 && m_gradientStyle == 1) {
        m_bezelColor = ZCControlsConfiguration::bezelColorForStyle(1, 1);
    } else if (style == 1 && m_gradientStyle == 3) {
        m_bezelColor = ZCControlsConfiguration::bezelColorForStyle(1, 3);
        m_bezelGradient = ZCControlsConfiguration::bezelGradientForStyle(4);
    } else if (style != 0 && style != 1) {
        platform::conditionFailed("ZCMatrix: unknown/unsupported gradient style " + std::to_string(style));
    }
    update();
}

bool ZCMatrix::shouldHighlightTextWhite() const {
    return ZCControlsConfiguration::shouldHighlightTextWhiteForStyle(m_gradientStyle);
}

void ZCMatrix::addColumn(const QString& title) {
    m_cells.emplace_back(title);
    update();
}

void ZCMatrix::removeAllColumns() {
    m_cells.clear();
    m_selected = -1;
    update();
}

QRectF ZCMatrix::cellFrameAtColumn(int column) const {
    const int n = numberOfColumns();
    if (n == 0 || column < 0 || column >= n)
        return QRectF();
    // Cells fill the width with a one-point gap between them.
    const double cellWidth = (width() - (n - 1)) / static_cast<double>(n);
    // Three cells in a width of 302 are each 100 wide and start at 0, 101 and 202.
    return QRectF(column * (cellWidth + 1), 0, cellWidth, height());
}

int ZCMatrix::columnAt(QPointF point) const {
    for (int i = 0; i < numberOfColumns(); ++i)
        if (cellFrameAtColumn(i).contains(point))
            return i;
    // A point inside the gap between two cells belongs to neither and also ends here.
    return -1;
}

void ZCMatrix::selectCellAtColumn(int column) {
    // A column out of range leaves the selection as it is, so passing -1 does not clear it.
    if (column < 0 || column >= numberOfColumns())
        return;
    m_selected = column;
    // Every cell is set, which turns the former one off and leaves exactly one on.
    for (int i = 0; i < numberOfColumns(); ++i)
        m_cells[static_cast<size_t>(i)].setOn(i == column);
    update();
}

QSize ZCMatrix::sizeHint() const {
    int w = 0;
    for (const ZCMatrixCell& cell : m_cells)
        w += fontMetrics().horizontalAdvance(cell.title()) + 24;
    // One point is added per gap. Without columns the sum is -1 and the minimum of 40 applies.
    return QSize(std::max(w + numberOfColumns() - 1, 40), 22);
}

void ZCMatrix::paintEvent(QPaintEvent* event) {
    const QRectF dirty(event->rect());
    if (dirty.width() == 0 || dirty.height() == 0)
        return;
    QPainter p(this);
    const QRectF bounds(rect());
    p.fillRect(bounds, palette().color(QPalette::Window));
    for (int i = 0; i < numberOfColumns(); ++i)
        m_cells[static_cast<size_t>(i)].drawInterior(p, cellFrameAtColumn(i), font(),
                                                     shouldHighlightTextWhite());
    if (m_bezelStyle == 1) {
        for (int i = 0; i < numberOfColumns(); ++i) {
            QRectF frame = cellFrameAtColumn(i);
            // The divider goes into the gap after the cell, rounded to a whole position because
            // cell widths can be fractional. In a width of 302 three cells give 100, 201 and 302;
            // the last lies at the edge and is skipped.
            const double x = std::round(static_cast<float>(frame.x() + frame.width()));
            if (x >= bounds.width())
                continue;
            // With gradient style 3 both can be set: the gradient then paints the dividers and the
            // colour only the bottom line.
            if (m_bezelGradient)
                m_bezelGradient->drawInRect(p, QRectF(x, 0, 1, bounds.height()), 90);
            else if (m_bezelColor)
                p.fillRect(QRectF(x, dirty.y(), 1, dirty.height()), *m_bezelColor);
        }
        if (m_bezelColor)
            p.fillRect(QRectF(dirty.x(), bounds.height() - 1, dirty.width(), 1), *m_bezelColor);
    }
    if (hasFocus() && m_selected >= 0) {
        QColor ring = palette().color(QPalette::Active, QPalette::Highlight);
        ring.setAlphaF(0.7f);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        QRectF key = cellFrameAtColumn(m_selected);
        p.drawRoundedRect(key.adjusted(3, 3, -3, -3), 2, 2);
    }
}

void ZCMatrix::mousePressEvent(QMouseEvent* event) {
    // A press only highlights; selecting waits for the release. A press in a gap stores -1, and
    // the move and release that follow are ignored.
    m_pressed = columnAt(event->position());
    if (m_pressed >= 0)
        m_cells[static_cast<size_t>(m_pressed)].setHighlighted(true);
    update();
}

void ZCMatrix::mouseMoveEvent(QMouseEvent* event) {
    if (m_pressed < 0)
        return;
    // Dragging off the pressed cell removes its highlight and dragging back restores it; other
    // cells are not affected.
    m_cells[static_cast<size_t>(m_pressed)].setHighlighted(columnAt(event->position()) == m_pressed);
    update();
}

void ZCMatrix::mouseReleaseEvent(QMouseEvent* event) {
    if (m_pressed < 0)
        return;
    // The press is cleared before the handler runs, so a handler that changes the columns leaves
    // no old index behind in m_pressed.
    const int pressed = m_pressed;
    m_cells[static_cast<size_t>(pressed)].setHighlighted(false);
    m_pressed = -1;
    if (columnAt(event->position()) == pressed) {
        selectCellAtColumn(pressed);
        if (m_onSelect)
            m_onSelect(pressed);
    }
    update();
}

void ZCMatrix::keyPressEvent(QKeyEvent* event) {
    int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    if (step == 0 || numberOfColumns() == 0) {
        // Other keys go to the base class, which lets the parent have them.
        QWidget::keyPressEvent(event);
        return;
    }
    // With nothing selected (-1) Right gives 0, and Left gives -2, which is clamped to 0 as well.
    // At either end the result equals the selection, so the handler is not called.
    int next = std::clamp(m_selected + step, 0, numberOfColumns() - 1);
    if (next != m_selected) {
        selectCellAtColumn(next);
        if (m_onSelect)
            m_onSelect(next);
    }
}

void ZCMatrix::changeEvent(QEvent* event) {
    // Runs before the base class sees the event; gradient style 2 is left out.
    if (event->type() == QEvent::PaletteChange && m_gradientStyle != 2)
        systemColorsDidChange();
    QWidget::changeEvent(event);
}
