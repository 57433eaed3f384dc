// SPDX-License-Identifier: MIT
#include "NBTransfersToolbarView.h"

#include <QPainter>

// Lets the base class paint its gradient first, then draws a strip one unit high over it; the
// reverse order would hide the strip.
NBTransfersToolbarView::NBTransfersToolbarView(QWidget* parent) : ZCGradientView(parent) {
    setStartingColor(QColor(87, 94, 108), QColor(124, 133, 151));
}

void NBTransfersToolbarView::paintEvent(QPaintEvent* event) {
    ZCGradientView::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(QRectF(0, 0, width(), 1), QColor::fromRgbF(0.222, 0.247, 0.287, 1));
}
