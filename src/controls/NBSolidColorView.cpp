// SPDX-License-Identifier: MIT
#include "NBSolidColorView.h"

#include <QPaintEvent>
#include <QPainter>

// Repaints on a colour change and fills just the exposed rectangle, writing a translucent colour's
// alpha as it is.
void NBSolidColorView::setColor(QColor color) {
    m_color = color;
    update();
}

void NBSolidColorView::paintEvent(QPaintEvent* event) {
    if (!m_color)
        return;
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(event->rect(), *m_color);
}
