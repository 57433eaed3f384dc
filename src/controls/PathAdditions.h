// SPDX-License-Identifier: MIT
// Outlines the controls draw with: a rounded rectangle inset by half its
// line width (so its stroke stays inside the rectangle) and a triangle
// filling a rectangle with its point on one edge. Coordinates are taken as
// given; pure functions.
#pragma once

#include <QPainterPath>
#include <QRectF>

namespace controls {

QPainterPath roundedRectangle(const QRectF& rect, double radius, double lineWidth);
// edge 0 min x, 1 min y, 3 max y; 2 and any other value max x.
QPainterPath arrowInRect(const QRectF& rect, int edge);
// The point of the arrow arrowInRect() makes.
QPointF arrowPoint(const QRectF& rect, int edge);

} // namespace controls
