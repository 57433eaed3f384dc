// SPDX-License-Identifier: MIT
#include "LineAttachmentCell.h"

#include <QPainter>

// Takes its width from the text and paints its rule across the given frame, so it spans any line.
QSizeF LineAttachmentCell::cellSize(double textWidth) const {
    return {textWidth, kHeight};
}

void LineAttachmentCell::draw(QPainter& painter, const QRectF& frame) const {
    painter.fillRect(QRectF(frame.x(), frame.y() + 12, frame.width(), 1), QColor(190, 190, 190));
}
