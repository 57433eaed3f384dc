// SPDX-License-Identifier: MIT
#include "ZCCachedGradient.h"

#include <QLinearGradient>
#include <QPainter>

// Holds two colours, turned into RGB on construction, and paints them as a vertical or horizontal
// blend. The Qt gradient is built anew for each draw, because its end points depend on the
// rectangle. Nothing changes after construction, so one shared instance can serve many callers.
ZCCachedGradient::ZCCachedGradient(QColor start, QColor end) : m_start(start.toRgb()), m_end(end.toRgb()) {}

std::shared_ptr<const ZCCachedGradient> ZCCachedGradient::gradientWithStartColor(QColor start, QColor end) {
    return std::make_shared<const ZCCachedGradient>(start, end);
}

QColor ZCCachedGradient::colorAt(double t) const {
    // At t 0.25 a component going from 0.2 to 0.6 gives 0.3. t is not clamped, so callers must
    // keep it within 0 to 1.
    auto mix = [t](float a, float b) { return static_cast<float>((1 - t) * a + t * b); };
    return QColor::fromRgbF(mix(m_start.redF(), m_end.redF()), mix(m_start.greenF(), m_end.greenF()),
                            mix(m_start.blueF(), m_end.blueF()), mix(m_start.alphaF(), m_end.alphaF()));
}

void ZCCachedGradient::drawGradientInRect(QPainter& painter, const QRectF& rect) const {
    if (rect.isEmpty())
        return;
    // The painter is y-down: the top is the rect's minimum y.
    QLinearGradient g(QPointF(0, rect.top()), QPointF(0, rect.bottom()));
    g.setColorAt(0, m_start);
    g.setColorAt(1, m_end);
    painter.save();
    // Intersecting keeps whatever clip the caller had set, and the save and restore around it stop
    // this one from leaking out.
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.fillRect(rect, g);
    painter.restore();
}

void ZCCachedGradient::drawHorizontalGradientInRect(QPainter& painter, const QRectF& rect) const {
    if (rect.isEmpty())
        return;
    // Both points share y 0, so the colour varies with x alone, whatever the rectangle's height.
    QLinearGradient g(QPointF(rect.left(), 0), QPointF(rect.right(), 0));
    g.setColorAt(0, m_start);
    g.setColorAt(1, m_end);
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.fillRect(rect, g);
    painter.restore();
}
