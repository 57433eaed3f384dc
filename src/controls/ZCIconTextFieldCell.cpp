// SPDX-License-Identifier: MIT
#include "ZCIconTextFieldCell.h"

#include <QPainter>

// Draws the icon at its own size and lets the base cell draw in a frame narrowed from the left.
QRectF ZCIconTextFieldCell::iconRectForFrame(const QRectF& frame) const {
    if (m_icon.isNull())
        return QRectF();
    return QRectF(frame.x(), frame.y() + (frame.height() - m_icon.height()) / 2, m_icon.width(),
                  m_icon.height());
}

void ZCIconTextFieldCell::drawWithFrame(QPainter& painter, const QRectF& frame, bool highlighted) {
    if (m_icon.isNull()) {
        NBCenteredTextFieldCell::drawWithFrame(painter, frame, highlighted);
        return;
    }
    painter.drawImage(iconRectForFrame(frame), m_icon);
    // With an icon 16 wide the text frame starts 18 points further right and is 18 narrower.
    NBCenteredTextFieldCell::drawWithFrame(painter, frame.adjusted(m_icon.width() + 2, 0, 0, 0), highlighted);
}
