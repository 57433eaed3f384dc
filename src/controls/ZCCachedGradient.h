// SPDX-License-Identifier: MIT
// A two-colour linear gradient built once and drawn many times (the
// selection of the dark HUD table): vertically with the start colour at the
// visual top, or horizontally with it at the left. Immutable once made, so
// copies share it. Main thread only (it paints).
#pragma once

#include <QColor>
#include <QRectF>

#include <memory>

class QPainter;

class ZCCachedGradient {
public:
    ZCCachedGradient(QColor start, QColor end);
    static std::shared_ptr<const ZCCachedGradient> gradientWithStartColor(QColor start, QColor end);

    QColor startColor() const { return m_start; }
    QColor endColor() const { return m_end; }
    // The linear blend of the two colours at t in [0, 1], per component.
    QColor colorAt(double t) const;

    void drawGradientInRect(QPainter& painter, const QRectF& rect) const;
    void drawHorizontalGradientInRect(QPainter& painter, const QRectF& rect) const;

private:
    QColor m_start;
    QColor m_end;
};
