// SPDX-License-Identifier: MIT
#include "PathAdditions.h"

#include <algorithm>

namespace controls {

// Builds outlines in the coordinates of the rectangle passed in, keeping no state. The two arrow
// functions share one edge numbering and must change together.
QPainterPath roundedRectangle(const QRectF& rect, double radius, double lineWidth) {
    const double p = lineWidth / 2;
    QRectF inner = rect.adjusted(p, p, -p, -p);
    // The radius is held to half the shorter inner side and never below 0. A 40 x 20 rectangle
    // with line width 2 has an inner 38 x 18, so radius 15 becomes 9.
    const double r = std::max(0.0, std::min({radius, inner.width() / 2, inner.height() / 2}));
    QPainterPath path;
    if (r <= 0)
        path.addRect(inner);
    else
        path.addRoundedRect(inner, r, r);
    return path;
}

// The corners are laid out from (0, 0) and then moved to the rectangle's place. addPolygon()
// leaves the outline open, so closeSubpath() adds the third side.
QPainterPath arrowInRect(const QRectF& rect, int edge) {
    const double w = rect.width();
    const double h = rect.height();
    QPolygonF points;
    switch (edge) {
    case 0:
        points << QPointF(w, h) << QPointF(0, h / 2) << QPointF(w, 0);
        break;
    case 1:
        points << QPointF(0, h) << QPointF(w, h) << QPointF(w / 2, 0);
        break;
    case 3:
        points << QPointF(w / 2, h) << QPointF(0, 0) << QPointF(w, 0);
        break;
    default:
        points << QPointF(0, h) << QPointF(0, 0) << QPointF(w, h / 2);
        break;
    }
    QPainterPath path;
    path.addPolygon(points.translated(rect.topLeft()));
    path.closeSubpath();
    return path;
}

QPointF arrowPoint(const QRectF& rect, int edge) {
    const double w = rect.width();
    const double h = rect.height();
    QPointF point;
    switch (edge) {
    case 0:
        point = QPointF(0, h / 2);
        break;
    case 1:
        point = QPointF(w / 2, 0);
        break;
    case 3:
        point = QPointF(w / 2, h);
        break;
    default:
        point = QPointF(w, h / 2);
        break;
    }
    // For edge 0 of an 8 x 6 rectangle at (10, 10), the local point (0, 3) becomes (10, 13).
    return point + rect.topLeft();
}

} // namespace controls
