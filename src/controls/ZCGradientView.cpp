// SPDX-License-Identifier: MIT
#include "ZCGradientView.h"

#include <QPainter>

// Holds an optional gradient and an angle, repaints when either is set and fills the whole widget
// with the gradient.
ZCGradientView::ZCGradientView(QWidget* parent) : QWidget(parent) {}

void ZCGradientView::setGradient(std::optional<ZCControlGradient> gradient) {
    m_gradient = std::move(gradient);
    update();
}

void ZCGradientView::setAngle(double angle) {
    m_angle = angle;
    update();
}

void ZCGradientView::setStartingColor(QColor start, QColor end) {
    // Replaces the whole gradient with a two-colour one; the angle stays as it was.
    setGradient(ZCControlGradient(start, end));
}

void ZCGradientView::paintEvent(QPaintEvent*) {
    if (!m_gradient)
        return;
    QPainter p(this);
    m_gradient->drawInRect(p, QRectF(rect()), m_angle, false);
}
