// SPDX-License-Identifier: MIT
// The animatable properties of a layer and the values an animation moves
// between; interpolation between two values of one kind.
#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QTransform>

#include <variant>

enum class LayerProperty {
    Bounds,
    Position,
    AnchorPoint,
    ZPosition,
    Transform,
    Opacity,
    BackgroundColor,
    BorderColor,
    BorderWidth,
    CornerRadius,
    ShadowOpacity,
    ShadowOffset,
    ShadowRadius,
    ShadowColor,
    Hidden,
    Contents
};

using AnimValue = std::variant<double, QPointF, QRectF, QTransform, QColor>;

namespace layers {

// Value at fraction t (0 gives from, 1 gives to). Transforms interpolate
// their rotation, scale and shear, so a turn stays a turn half way.
AnimValue interpolate(const AnimValue& from, const AnimValue& to, double t);
bool isAnimatable(LayerProperty property);

} // namespace layers
