// SPDX-License-Identifier: MIT
// A two-colour linear gradient of the control style table, with an optional
// line colour. Drawn at an angle in degrees: in a flipped (y-down) view 90
// puts the start colour at the top, in an unflipped one 270 does; 0 runs
// left to right. A value type.
#pragma once

#include <QColor>
#include <QRectF>

#include <optional>

class QPainter;

class ZCControlGradient {
public:
    ZCControlGradient(QColor start, QColor end, std::optional<QColor> lineColor = std::nullopt)
        : m_start(start), m_end(end), m_lineColor(lineColor) {}

    QColor startColor() const { return m_start; }
    QColor endColor() const { return m_end; }
    const std::optional<QColor>& lineColor() const { return m_lineColor; }
    void setLineColor(std::optional<QColor> color) { m_lineColor = color; }

    void drawInRect(QPainter& painter, const QRectF& rect, double angle, bool flipped = true) const;
    // The colour at t (0 start, 1 end), blended linearly per component.
    QColor colorAt(double t) const;

    bool operator==(const ZCControlGradient& other) const {
        return m_start == other.m_start && m_end == other.m_end && m_lineColor == other.m_lineColor;
    }

private:
    QColor m_start;
    QColor m_end;
    std::optional<QColor> m_lineColor;
};
