// SPDX-License-Identifier: MIT
#include "NBSearchHeaderView.h"

#include <QPaintEvent>
#include <QPainter>

// Fixes the strip's height and, once the base class has painted the gradient, draws a one-pixel
// dark line over its bottom row, only across the columns being repainted.
NBSearchHeaderView::NBSearchHeaderView(QWidget* parent) : ZCGradientView(parent) {
    setStartingColor(QColor::fromRgbF(230 / 255.0, 230 / 255.0, 230 / 255.0),
                     QColor::fromRgbF(200 / 255.0, 200 / 255.0, 200 / 255.0));
    setFixedHeight(kHeight);
}

void NBSearchHeaderView::paintEvent(QPaintEvent* event) {
    ZCGradientView::paintEvent(event);
    QPainter p(this);
    const QRect dirty = event->rect();
    p.fillRect(QRect(dirty.left(), height() - 1, dirty.width(), 1), QColor(99, 91, 112));
}
