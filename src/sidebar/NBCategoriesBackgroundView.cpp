// SPDX-License-Identifier: MIT
#include "NBCategoriesBackgroundView.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

// Paints a gradient from the bottom up with a fading shadow over its top, and passes a press of
// any mouse button to the click handler if one is set.
void NBCategoriesBackgroundView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(0, height(), 0, 0);
    g.setColorAt(0, QColor::fromRgbF(0.097f, 0.11f, 0.13f));
    g.setColorAt(1, QColor::fromRgbF(0.159f, 0.177f, 0.212f));
    p.fillRect(rect(), g);
    QLinearGradient shadow(0, 0, 0, 20);
    shadow.setColorAt(0, QColor(0, 0, 0, 128));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(QRectF(0, 0, width(), 20), shadow);
}

void NBCategoriesBackgroundView::mousePressEvent(QMouseEvent* event) {
    if (m_click)
        m_click();
    // Keeps the press from going on to the parent widget.
    event->accept();
}
