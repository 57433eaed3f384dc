// SPDX-License-Identifier: MIT
#include "ZCControlGradient.h"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>

// Fills a rectangle with a two-colour blend along any angle, and answers the blended colour at a
// given point of it. Drawing turns the angle into a direction, then stretches the gradient line
// through the centre until the end colours just reach the rectangle's outermost corners.
void ZCControlGradient::drawInRect(QPainter& painter, const QRectF& rect, double angle, bool flipped) const {
    if (rect.isEmpty())
        return;
    const double radians = angle * M_PI / 180.0;
    // The angle is measured with y up unless the view is flipped.
    QPointF dir(std::cos(radians), flipped ? std::sin(radians) : -std::sin(radians));
    // The cosine of 90 degrees comes out as a tiny non-zero number; snapping it makes the line
    // exactly vertical.
    if (std::abs(dir.x()) < 1e-9)
        dir.setX(0);
    if (std::abs(dir.y()) < 1e-9)
        dir.setY(0);
    // For 100 by 40, an angle of 90 gives 20, from edge to edge, and 45 gives about 49.5.
    const double half = (std::abs(dir.x()) * rect.width() + std::abs(dir.y()) * rect.height()) / 2;
    QPointF c = rect.center();
    QLinearGradient g(c - dir * half, c + dir * half);
    g.setColorAt(0, m_start);
    g.setColorAt(1, m_end);
    painter.fillRect(rect, g);
}

QColor ZCControlGradient::colorAt(double t) const {
    auto mix = [t](float a, float b) { return static_cast<float>((1 - t) * a + t * b); };
    return QColor::fromRgbF(mix(m_start.redF(), m_end.redF()), mix(m_start.greenF(), m_end.greenF()),
                            mix(m_start.blueF(), m_end.blueF()), mix(m_start.alphaF(), m_end.alphaF()));
}
