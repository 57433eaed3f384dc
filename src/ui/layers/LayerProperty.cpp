// SPDX-License-Identifier: MIT
#include "LayerProperty.h"

#include <cmath>
#include <numbers>

namespace {

// Computes the in-between values of a layer animation. interpolate() mixes numbers, points,
// rectangles and colours component by component, while a transform is split by decompose() into
// scale, shear, rotation and translation, mixed part by part and rebuilt by compose(). Mixing the
// matrix entries directly would shrink a layer half way through a turn.
double mix(double a, double b, double t) {
    return a + (b - a) * t;
}

struct Decomposed {
    double sx, sy, shear, angle, dx, dy;
};

// Rows of the 2x2 part: (m11, m12) = sx (cos, sin);
// (m21, m22) = shear (cos, sin) + sy (-sin, cos).
Decomposed decompose(const QTransform& m) {
    Decomposed d{};
    d.sx = std::hypot(m.m11(), m.m12());
    d.angle = std::atan2(m.m12(), m.m11());
    // A zero first row skips the divisions; shear and sy then keep the 0 from d{}.
    if (d.sx > 0) {
        d.shear = (m.m11() * m.m21() + m.m12() * m.m22()) / d.sx;
        // The determinant over sx, so a mirrored transform gets a negative sy: rows (1, 0) and (0,
        // -1) give sx 1, angle 0, shear 0 and sy -1.
        d.sy = (m.m11() * m.m22() - m.m12() * m.m21()) / d.sx;
    }
    d.dx = m.dx();
    d.dy = m.dy();
    return d;
}

QTransform compose(const Decomposed& d) {
    double c = std::cos(d.angle), s = std::sin(d.angle);
    return QTransform(d.sx * c, d.sx * s, d.shear * c - d.sy * s, d.shear * s + d.sy * c, d.dx, d.dy);
}

} // namespace

namespace layers {

AnimValue interpolate(const AnimValue& from, const AnimValue& to, double t) {
    // Two kinds have no value between them, so the result is to at any t, even 0. Past this check
    // the std::get calls on to cannot throw.
    if (from.index() != to.index())
        return to;
    if (auto* a = std::get_if<double>(&from))
        return mix(*a, std::get<double>(to), t);
    if (auto* a = std::get_if<QPointF>(&from)) {
        QPointF b = std::get<QPointF>(to);
        return QPointF(mix(a->x(), b.x(), t), mix(a->y(), b.y(), t));
    }
    if (auto* a = std::get_if<QRectF>(&from)) {
        QRectF b = std::get<QRectF>(to);
        return QRectF(mix(a->x(), b.x(), t), mix(a->y(), b.y(), t), mix(a->width(), b.width(), t),
                      mix(a->height(), b.height(), t));
    }
    if (auto* a = std::get_if<QColor>(&from)) {
        QColor b = std::get<QColor>(to);
        // A missing colour fades as transparent of the other's hue.
        QColor ca = a->isValid() ? a->toRgb() : QColor(b.red(), b.green(), b.blue(), 0);
        QColor cb = b.isValid() ? b.toRgb() : QColor(ca.red(), ca.green(), ca.blue(), 0);
        return QColor::fromRgbF(static_cast<float>(mix(ca.redF(), cb.redF(), t)),
                                static_cast<float>(mix(ca.greenF(), cb.greenF(), t)),
                                static_cast<float>(mix(ca.blueF(), cb.blueF(), t)),
                                static_cast<float>(mix(ca.alphaF(), cb.alphaF(), t)));
    }
    Decomposed a = decompose(std::get<QTransform>(from));
    Decomposed b = decompose(std::get<QTransform>(to));
    double turn = b.angle - a.angle;
    // Takes the shorter way round: from 170 to -170 degrees the difference of -340 becomes 20, so
    // half way is 180 rather than 0.
    if (turn > std::numbers::pi)
        turn -= 2 * std::numbers::pi;
    else if (turn < -std::numbers::pi)
        turn += 2 * std::numbers::pi;
    Decomposed r{mix(a.sx, b.sx, t), mix(a.sy, b.sy, t), mix(a.shear, b.shear, t),
                 a.angle + turn * t, mix(a.dx, b.dx, t), mix(a.dy, b.dy, t)};
    return compose(r);
}

bool isAnimatable(LayerProperty property) {
    return property != LayerProperty::Hidden && property != LayerProperty::Contents;
}

} // namespace layers
