// SPDX-License-Identifier: MIT
#include "ZCSublistCollapseButton.h"

#include <QPainter>
#include <QPainterPath>

// Keeps three flags and derives the button's look from them. The pointer and active flags decide
// only whether it is hidden, so their setters call updateVisibility(); the selected flag and the
// client's colour decide only the fill, so theirs ask for a redraw. It starts hidden, as no flag
// is set.
ZCSublistCollapseButton::ZCSublistCollapseButton() {
    setAnchorPoint(QPointF(0.5, 0.5));
    setFrame(QRectF(0, 0, 8, 12));
    updateVisibility();
    setNeedsDisplay();
}

void ZCSublistCollapseButton::setUnselectedFillColor(const QColor& color) {
    m_unselectedFill = color;
    setNeedsDisplay();
}

void ZCSublistCollapseButton::updateVisibility() {
    setHidden(!(m_mouseOver || m_active));
}

void ZCSublistCollapseButton::setMouseOver(bool over) {
    m_mouseOver = over;
    updateVisibility();
}

void ZCSublistCollapseButton::setIsActive(bool active) {
    m_active = active;
    updateVisibility();
}

void ZCSublistCollapseButton::setIsSelected(bool selected) {
    m_selected = selected;
    setNeedsDisplay();
}

void ZCSublistCollapseButton::drawInContext(QPainter& painter) {
    QColor fill = m_selected ? QColor(Qt::white) : m_unselectedFill;
    if (!fill.isValid())
        return;
    QRectF b = bounds();
    painter.save();
    painter.translate(0, b.height());
    painter.scale(1, -1);
    // Two triangles meet tip to tip at the middle: in the 8 by 12 frame that is (4, 6), with edges
    // from x 1 to 7 at y 1 and y 11.
    double mx = b.width() / 2, my = b.height() / 2;
    QPainterPath path;
    path.moveTo(mx, my);
    path.lineTo(mx - 3, my + 5);
    path.lineTo(mx + 3, my + 5);
    path.lineTo(mx, my);
    path.lineTo(mx + 3, my - 5);
    path.lineTo(mx - 3, my - 5);
    path.lineTo(mx, my);
    painter.fillPath(path, fill);
    painter.restore();
}
