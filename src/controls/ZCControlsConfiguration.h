// SPDX-License-Identifier: MIT
// The one style table of the styled controls: for a gradient style (0-15)
// and a bezel style (0 none, 1 a one-point border) it answers the resting
// and pressed fill gradients, the border colour, the flat separator fill and
// the pre-rendered background of the dark HUD controls. Stateless; the
// pressed colours of styles 1, 3, 6 and 7 follow the appearance variant (the
// "AppleAquaColorVariant" setting: 6 graphite, else blue), read on every
// call. A style the table does not know logs "CONDITION FAILED" and answers
// nothing, so the control draws plain. Main thread only.
#pragma once

#include "ZCControlGradient.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>

#include <optional>

class ZCControlsConfiguration {
public:
    static std::optional<ZCControlGradient> fillGradientForStyle(int style);
    static std::optional<ZCControlGradient> highlightedFillGradientForStyle(int style);
    static std::optional<QColor> bezelColorForStyle(int bezelStyle, int gradientStyle);
    static std::optional<ZCControlGradient> bezelGradientForStyle(int style);
    static bool shouldHighlightTextWhiteForStyle(int style);
    // An image of frame's size; path (when given) receives the outline,
    // moved by frame's origin.
    static QImage HUDBackgroundImageWithFrame(const QRectF& frame, double radius, bool enabled, bool selected,
                                              QPainterPath* path = nullptr);

    static bool isGraphiteAppearance();
};
