// SPDX-License-Identifier: MIT
#include "ZCControlsConfiguration.h"

#include "Log.h"
#include "PathAdditions.h"
#include "UserDefaults.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Maps style numbers to colours through switch tables and renders the background of the HUD
// controls. The small helpers here build the opaque or translucent colours that the tables return.
// Absence has two meanings: some styles simply have no entry and answer nothing quietly, while
// numbers unknown to a gradient table are reported through conditionFailed first. Palette colours
// and the appearance setting are looked up on each call that needs them, so a change shows at the
// next call.
QColor grey(double g, double alpha = 1.0) {
    return QColor::fromRgbF(static_cast<float>(g), static_cast<float>(g), static_cast<float>(g),
                            static_cast<float>(alpha));
}

QColor rgb(double r, double g, double b, double alpha = 1.0) {
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                            static_cast<float>(alpha));
}

// The first grey ends up at the top when the gradient is drawn at 90 degrees in a flipped view, as
// the HUD background does.
ZCControlGradient greys(double start, double end) {
    return ZCControlGradient(grey(start), grey(end));
}

} // namespace

bool ZCControlsConfiguration::isGraphiteAppearance() {
    return platform::UserDefaults::standard().integerForKey("AppleAquaColorVariant") == 6;
}

std::optional<ZCControlGradient> ZCControlsConfiguration::fillGradientForStyle(int style) {
    switch (style) {
    // Known styles without a resting fill, so nothing is reported. Style 2 still has a pressed
    // fill.
    case 0:
    case 2:
        return std::nullopt;
    case 1:
        return greys(0.921, 0.843);
    case 3:
    case 4:
        return greys(0.94, 0.811);
    case 9:
        return greys(0.996, 0.839);
    case 10:
        return greys(0.956862745098039, 0.901960784313726);
    case 11:
        return greys(1.0, 0.96);
    case 12:
        return greys(0.984, 0.871);
    case 13:
        return greys(0.996, 0.843);
    case 15:
        return greys(1.0, 0.6823529411764706);
    // Styles 5 to 8 land here as well: they appear only in the pressed table, so callers should
    // not ask for their resting fill.
    default:
        platform::conditionFailed("ZCSegmentControl: unknown gradient style " + std::to_string(style));
        return std::nullopt;
    }
}

std::optional<ZCControlGradient> ZCControlsConfiguration::highlightedFillGradientForStyle(int style) {
    // The style is tested first, so the setting is read only for the four styles that have a
    // graphite variant.
    const bool graphite = (style == 1 || style == 3 || style == 6 || style == 7) && isGraphiteAppearance();
    switch (style) {
    case 0:
        return std::nullopt;
    case 1:
        return graphite ? ZCControlGradient(rgb(0.659, 0.714, 0.76), rgb(0.443, 0.509, 0.573))
                        : ZCControlGradient(rgb(0.463, 0.729, 0.925), rgb(0.321, 0.557, 0.858));
    case 2:
        // Runs from fully transparent to 30 percent black, so it darkens what is already painted
        // instead of replacing it.
        return ZCControlGradient(rgb(0, 0, 0, 0), rgb(0, 0, 0, 0.3));
    case 3:
        return graphite ? ZCControlGradient(rgb(0.729, 0.788, 0.811), rgb(0.556, 0.605, 0.666))
                        : ZCControlGradient(rgb(0.572, 0.85, 0.968), rgb(0.345, 0.592, 0.882));
    case 4:
        return greys(0.72, 0.913);
    case 5: {
        QColor base = QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight).toRgb();
        // Lightens the highlight colour by a fixed step and caps it at full: 0.2 becomes 0.356,
        // 0.9 becomes 1.0.
        auto up = [](float c) { return std::min(1.0f, c + 0.156f); };
        QColor lighter = QColor::fromRgbF(up(base.redF()), up(base.greenF()), up(base.blueF()), 1.0f);
        return ZCControlGradient(lighter, base);
    }
    // The third colour is the gradient's line colour; the other entries of this table leave it
    // unset.
    case 6:
    case 7:
        return graphite ? ZCControlGradient(rgb(0.505, 0.572, 0.65), rgb(0.25, 0.341, 0.439),
                                            rgb(0.407, 0.47, 0.549))
                        : ZCControlGradient(rgb(0.36, 0.576, 0.835), rgb(0.082, 0.325, 0.662),
                                            rgb(0.27, 0.501, 0.784));
    case 8:
        return ZCControlGradient(rgb(0.427, 0.6, 0.902), rgb(0.282, 0.478, 0.827));
    case 9:
        return greys(0.76, 0.917);
    case 12:
        return greys(0.757, 0.933);
    case 13:
        return greys(0.66, 0.84);
    case 15:
        return ZCControlGradient(rgb(0.518, 0.51, 0.518), grey(0.651));
    // Styles 10 and 11 have a resting fill but no pressed one, so they are reported here.
    default:
        platform::conditionFailed("ZCControlsConfiguration: unknown appearance style " +
                                  std::to_string(style));
        return std::nullopt;
    }
}

std::optional<QColor> ZCControlsConfiguration::bezelColorForStyle(int bezelStyle, int gradientStyle) {
    if (bezelStyle != 1)
        return std::nullopt;
    switch (gradientStyle) {
    case 1:
        return grey(0.698);
    case 3:
        return grey(0.647);
    case 9:
        return grey(0.553);
    case 12:
    case 13:
        return grey(0.73);
    case 15:
        return rgb(0.191, 0.208, 0.24);
    // A style without a border colour is an ordinary answer here and is not reported.
    default:
        return std::nullopt;
    }
}

std::optional<ZCControlGradient> ZCControlsConfiguration::bezelGradientForStyle(int style) {
    if (style != 4) {
        platform::conditionFailed("ZCControlsConfiguration: unknown gradient style " + std::to_string(style));
        return std::nullopt;
    }
    // The desktop's equivalent of a scroll bar's track colour: a flat fill.
    QColor scrollBar = QGuiApplication::palette().color(QPalette::Active, QPalette::Midlight);
    return ZCControlGradient(scrollBar, scrollBar);
}

bool ZCControlsConfiguration::shouldHighlightTextWhiteForStyle(int style) {
    // The number is not checked against the tables, so an unknown style answers true.
    return style != 9 && style != 12;
}

QImage ZCControlsConfiguration::HUDBackgroundImageWithFrame(const QRectF& frame, double radius, bool enabled,
                                                            bool selected, QPainterPath* path) {
    // These greys serve a disabled control, selected or not; the branches below replace them for
    // an enabled one.
    ZCControlGradient inner = greys(0.25, 0.2);
    ZCControlGradient border = greys(0.356, 0.235);
    if (enabled && !selected) {
        inner = greys(0.33, 0.2);
        border = greys(0.537, 0.219);
    } else if (enabled) {
        // The selected fill gets lighter towards the bottom, the reverse of the other two states.
        inner = greys(0.301, 0.356);
        border = greys(0.415, 0.376);
    }
    // Fractions round up so the edge is not cut off: 50.4 gives 51 pixels. Negative sizes become
    // 0, which yields a null image.
    const int w = std::max(0, static_cast<int>(std::ceil(frame.width())));
    const int h = std::max(0, static_cast<int>(std::ceil(frame.height())));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and those outside the outline are not all painted
    // below.
    image.fill(Qt::transparent);
    // One point free at the top, two at the bottom for the shadow below.
    QRectF outerRect(1, 1, frame.width() - 2, frame.height() - 3);
    // A frame of 100 by 24 gives an outline from (1, 1) to (99, 22). It is built even when nothing
    // can be painted, because the caller may still want the path.
    QPainterPath outer = controls::roundedRectangle(outerRect, radius, 0);
    if (w > 0 && h > 0 && !outerRect.isEmpty()) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.save();
        p.setPen(Qt::NoPen);
        // Two translucent copies, shifted down by 1.5 and 1, form the shadow. The border fill then
        // covers them except for a rim at the bottom.
        p.setBrush(QColor(0, 0, 0, 40));
        p.drawPath(outer.translated(0, 1.5));
        p.setBrush(QColor(0, 0, 0, 89));
        p.drawPath(outer.translated(0, 1));
        p.restore();
        p.save();
        p.setClipPath(outer);
        // Fills the whole outline; the inner fill, inset by one point, then leaves just a
        // one-point ring of it visible as the border.
        border.drawInRect(p, outerRect, 90);
        p.restore();
        QRectF innerRect = outerRect.adjusted(1, 1, -1, -1);
        // A radius one smaller keeps the inner corners parallel to the outer ones, and the floor
        // of 0 covers radii below 1.
        QPainterPath innerPath = controls::roundedRectangle(innerRect, std::max(0.0, radius - 1), 0);
        p.save();
        p.setClipPath(innerPath);
        inner.drawInRect(p, innerRect, 90);
        p.restore();
    }
    // The image starts at its own (0, 0), but the path is given in the frame's coordinates: for a
    // frame at (10, 5) the outline starts at (11, 6).
    if (path)
        *path = frame.topLeft().isNull() ? outer : outer.translated(frame.topLeft());
    return image;
}
