// SPDX-License-Identifier: MIT
#include "ZCControlImages.h"

#include "ZCControlScale.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace {

// Drawn at the screen's scale, so that at 1x the ends are copied pixel for
// pixel rather than scaled down on every repaint.
double imageScale() {
    // Fixed at the first call, so pieces made at different times share one scale. Rounding up
    // makes whole points whole pixels: 1.25 becomes 2.
    static const double scale = std::max(1.0, std::ceil(listview::screenScaleFactor()));
    return scale;
}

// Takes the size in points: 20 x 12 at scale 2 is 40 x 24 pixels. The ratio is set before a
// painter opens on the image, so callers draw in points.
QImage canvas(double w, double h) {
    double scale = imageScale();
    QImage image(static_cast<int>(w * scale), static_cast<int>(h * scale),
                 QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which would show around the shapes.
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    return image;
}

// The look of one capsule. Its thickness is y1 - y0, so 1 to 11 in a 12 point image leaves one
// clear point above and below.
struct Tube {
    QColor top, bottom, border;
    double y0, y1; // vertical extent in points, y down
};

// A horizontal capsule w points wide; pieces are cut from it, so the ends
// and the middle of a bar always match.
QImage tube(double w, double h, const Tube& t) {
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    double radius = (t.y1 - t.y0) / 2;
    // The half-point inset keeps the whole one-point border inside the extent. For 1 to 11 the
    // body runs from 1.5 to 10.5, and the corner radius of 4.5 is half its height, which makes the
    // ends round.
    QRectF body(0.5, t.y0 + 0.5, w - 1, t.y1 - t.y0 - 1);
    QLinearGradient g(0, t.y0, 0, t.y1);
    g.setColorAt(0, t.top);
    g.setColorAt(1, t.bottom);
    p.setPen(QPen(t.border, 1));
    p.setBrush(g);
    p.drawRoundedRect(body, radius - 0.5, radius - 0.5);
    // A soft light line under the top border gives the fill some depth.
    p.setPen(QPen(QColor(255, 255, 255, 70), 1));
    // Runs between the curved ends only, from 5 to 15 on a 20 point wide track.
    p.drawLine(QPointF(radius, t.y0 + 1.5), QPointF(w - radius, t.y0 + 1.5));
    return image;
}

// Takes x and w in points, while copy() counts pixels: x 8 and w 4 at scale 2 copy pixel columns
// 16 to 23, at full height.
QImage cut(const QImage& whole, double x, double w) {
    double scale = imageScale();
    QImage part = whole.copy(static_cast<int>(x * scale), 0, static_cast<int>(w * scale), whole.height());
    part.setDevicePixelRatio(scale);
    return part;
}

const Tube kTrack{QColor(196, 198, 202), QColor(236, 237, 240), QColor(134, 137, 143), 1, 11};
const Tube kFill{QColor(118, 170, 238), QColor(38, 96, 200), QColor(30, 74, 160), 1, 11};
// The wells fill their 9 point image from top to bottom, so the end radius is 4.5 and fits in the
// 5 point end pieces.
const Tube kWell{QColor(150, 152, 156), QColor(205, 207, 211), QColor(110, 112, 116), 0, 9};
const Tube kWellLight{QColor(190, 192, 196), QColor(236, 237, 240), QColor(150, 152, 156), 0, 9};

QImage diamond() {
    QImage image = canvas(9, 9);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The corners stay half a point inside the 9 x 9 canvas to leave room for the border pen.
    path.moveTo(4.5, 0.5);
    path.lineTo(8.5, 4.5);
    path.lineTo(4.5, 8.5);
    path.lineTo(0.5, 4.5);
    path.closeSubpath();
    QLinearGradient g(0, 0, 0, 9);
    g.setColorAt(0, QColor(250, 250, 250));
    g.setColorAt(1, QColor(178, 180, 186));
    p.setPen(QPen(QColor(70, 72, 78), 1));
    p.setBrush(g);
    p.drawPath(path);
    return image;
}

// A plain strip with no border or round ends; its edges lie on whole pixels, so it needs no
// antialiasing.
QImage leftFill() {
    QImage image = canvas(4, 6);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, 6);
    g.setColorAt(0, QColor(106, 158, 230));
    g.setColorAt(1, QColor(40, 92, 190));
    p.fillRect(QRectF(0, 0, 4, 6), g);
    return image;
}

QImage make(std::string_view name) {
    // Pieces: left end 5, middle 4 (stretched or tiled), right end 5 or 6.
    if (name == "progress-bar-back-left" || name == "progress-back-left")
        return cut(tube(20, 12, kTrack), 0, 5);
    // Points 8 to 12 lie clear of both curved ends, so the columns are alike and the piece can be
    // stretched or tiled without a seam.
    if (name == "progress-bar-back" || name == "progress-back-fill")
        return cut(tube(20, 12, kTrack), 8, 4);
    if (name == "progress-bar-back-right" || name == "progress-back-right")
        return cut(tube(20, 12, kTrack), 15, 5);
    if (name == "progress-bar-left" || name == "progress-left")
        return cut(tube(20, 12, kFill), 0, 5);
    if (name == "progress-bar" || name == "progress-fill")
        return cut(tube(20, 12, kFill), 8, 4);
    // This end starts one point earlier than the track's, at 14, and so takes in one straight
    // point before the 5 point curve.
    if (name == "progress-bar-right" || name == "progress-right")
        return cut(tube(20, 12, kFill), 14, 6);
    if (name == "scrubber-well-left")
        return cut(tube(20, 9, kWell), 0, 5);
    if (name == "scrubber-well-middle")
        return cut(tube(20, 9, kWell), 8, 4);
    if (name == "scrubber-well-right")
        return cut(tube(20, 9, kWell), 15, 5);
    if (name == "scrubber-well-left-light")
        return cut(tube(20, 9, kWellLight), 0, 5);
    if (name == "scrubber-well-middle-light")
        return cut(tube(20, 9, kWellLight), 8, 4);
    if (name == "scrubber-well-right-light")
        return cut(tube(20, 9, kWellLight), 15, 5);
    if (name == "scrubber-left-fill")
        return leftFill();
    if (name == "scrubber-diamond")
        return diamond();
    // The null image is cached by named() like the others.
    return QImage();
}

} // namespace

QImage ZCControlImages::named(std::string_view name) {
    // The transparent comparator lets find() take the string_view without building a string; one
    // is built only for a new entry.
    static std::map<std::string, QImage, std::less<>> cache;
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache.emplace(std::string(name), make(name)).first;
    return it->second;
}

// A 10 x 24 pixel image with ratio 2 measures 5 x 12 points.
QSizeF ZCControlImages::pointSize(const QImage& image) {
    return image.deviceIndependentSize();
}
