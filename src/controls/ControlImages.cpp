// SPDX-License-Identifier: MIT
#include "ControlImages.h"

#include "Log.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <functional>
#include <map>
#include <string>

namespace {

// Draws the controls' small images in code and keeps the finished ones. named looks in its cache,
// then in the makers table, whose entries tie a name to a drawing function and its parameters, and
// stores what the function returns. The drawing functions go through drawn, which gives them a
// smoothing painter on a transparent canvas, so they differ in shapes and colours alone. The cache
// is a static without a lock, so calls must not come from several threads at once.
QImage blank(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

using Painter = std::function<void(QPainter&, QSizeF)>;

// The painter lives for one image, so pens, brushes and hints set by paint do not carry over to
// the next.
QImage drawn(int w, int h, const Painter& paint) {
    QImage image = blank(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, QSizeF(w, h));
    return image;
}

QImage dragBadge(int w) {
    return drawn(w, 20, [](QPainter& p, QSizeF s) {
        // The border is centred on the edge and reaches 0.75 outwards, which the one-point inset
        // leaves room for. The radius is half the height, giving a pill: at width 26 the body is
        // 24 x 18 with radius 9.
        QRectF r(1, 1, s.width() - 2, s.height() - 2);
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(QColor(214, 38, 32));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    });
}

QImage swatch(QColor color) {
    return drawn(12, 12, [color](QPainter& p, QSizeF) {
        QLinearGradient g(0, 0, 0, 12);
        g.setColorAt(0, color.lighter(125));
        g.setColorAt(1, color);
        p.setPen(QPen(color.darker(140), 1));
        p.setBrush(g);
        // Insetting by half a point puts the 1-wide outline on whole pixels, from 0 to 1 at the
        // left and from 11 to 12 at the right.
        p.drawEllipse(QRectF(0.5, 0.5, 11, 11));
    });
}

QImage noneSwatch() {
    return drawn(12, 12, [](QPainter& p, QSizeF) {
        p.setPen(QPen(QColor(120, 120, 120), 1));
        p.setBrush(Qt::white);
        // Same circle as in swatch, so this image lines up with the coloured ones; the cross is
        // centred on (6, 6).
        p.drawEllipse(QRectF(0.5, 0.5, 11, 11));
        p.setPen(QPen(QColor(120, 120, 120), 1.3));
        p.drawLine(QPointF(3.5, 3.5), QPointF(8.5, 8.5));
        p.drawLine(QPointF(8.5, 3.5), QPointF(3.5, 8.5));
    });
}

QImage closeBox(bool rollover) {
    return drawn(14, 14, [rollover](QPainter& p, QSizeF) {
        // Rollover strengthens the outline from alpha 160 to 230 and makes the fill lighter and
        // fully opaque; the shape stays the same.
        p.setPen(QPen(QColor(255, 255, 255, rollover ? 230 : 160), 1));
        p.setBrush(rollover ? QColor(90, 90, 90) : QColor(40, 40, 40, 220));
        p.drawEllipse(QRectF(0.5, 0.5, 13, 13));
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4.5, 4.5), QPointF(9.5, 9.5));
        p.drawLine(QPointF(9.5, 4.5), QPointF(4.5, 9.5));
    });
}

QImage checkmark(QColor color, int w, int h, double scale) {
    return drawn(w, h, [color, scale](QPainter& p, QSizeF) {
        QPainterPath path;
        // The points are scaled but the canvas is not, so w and h must be chosen to fit: at 1.1
        // the rightmost point is x = 16.5 and the lowest y = 14.3, inside 22 x 20.
        path.moveTo(4 * scale, 9 * scale);
        path.lineTo(8 * scale, 13 * scale);
        path.lineTo(15 * scale, 3 * scale);
        p.setPen(QPen(color, 2.4 * scale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
    });
}

QImage statusIcon(bool yes) {
    return drawn(16, 16, [yes](QPainter& p, QSizeF) {
        p.setPen(Qt::NoPen);
        p.setBrush(yes ? QColor(52, 168, 65) : QColor(214, 45, 38));
        p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (yes) {
            QPainterPath path;
            path.moveTo(4.5, 8.5);
            path.lineTo(7, 11);
            path.lineTo(11.5, 5);
            // The circle's brush must go, or the open path would be filled as if closed and the
            // tick would show as a solid patch.
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        } else {
            p.drawLine(QPointF(5, 5), QPointF(11, 11));
            p.drawLine(QPointF(11, 5), QPointF(5, 11));
        }
    });
}

// Twelve 32 x 32 frames stacked vertically; frame k (from the top) has its
// darkest spoke at k o'clock, so stepping through them turns the wheel.
QImage spinnerStrip() {
    return drawn(32, 32 * 12, [](QPainter& p, QSizeF) {
        for (int frame = 0; frame < 12; ++frame) {
            p.save();
            // Puts the origin at the middle of the frame, so spokes can be turned around it: frame
            // 2 is centred on (16, 80).
            p.translate(16, 16 + 32 * frame);
            for (int spoke = 0; spoke < 12; ++spoke) {
                // Counts how many spokes back from the darkest one this spoke lies; adding 12
                // keeps the remainder from going negative. In frame 2, spoke 2 has age 0 and alpha
                // 255, spoke 1 age 1 and alpha 237, spoke 3 age 11 and alpha 57.
                int age = (frame - spoke + 12) % 12;
                p.save();
                p.rotate(spoke * 30.0);
                p.setPen(QPen(QColor(0, 0, 0, 255 - age * 18), 3.2, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(QPointF(0, -7), QPointF(0, -13));
                p.restore();
            }
            p.restore();
        }
    });
}

QImage scrollPart(int h, bool thumb, int capEdge) {
    // capEdge: -1 top cap, 1 bottom cap, 0 a one-point middle slice.
    return drawn(18, h, [thumb, capEdge](QPainter& p, QSizeF s) {
        // The larger inset makes the thumb 8 wide against 10 for the track, so it sits inside the
        // track.
        const double inset = thumb ? 5 : 4;
        const double width = 18 - 2 * inset;
        // The capsule runs past the canvas wherever the part has to join another, and the canvas
        // cuts it off. A track's top cap (h 18, inset 4) spans y 4 to 38, so just its upper
        // rounding shows; the middle slice spans -20 to 40 and shows straight sides alone.
        QRectF body(inset, capEdge == -1 ? inset : -20, width, capEdge == 0 ? 60 : s.height() + 20 - inset);
        // The bottom cap mirrors the top one: for the track it spans y -20 to 14, leaving 4 points
        // free below.
        if (capEdge == 1)
            body = QRectF(inset, -20, width, s.height() + 20 - inset);
        QColor fill = thumb ? QColor(200, 200, 200, 200) : QColor(255, 255, 255, 28);
        QColor line = thumb ? QColor(255, 255, 255, 120) : QColor(255, 255, 255, 50);
        p.setPen(QPen(line, 1));
        p.setBrush(fill);
        p.drawRoundedRect(body, width / 2, width / 2);
    });
}

QImage sliderKnob(bool pressed) {
    return drawn(12, 12, [pressed](QPainter& p, QSizeF) {
        QLinearGradient g(0, 0, 0, 12);
        // Pressing darkens both ends of the gradient; outline and size stay, so the knob does not
        // seem to jump.
        g.setColorAt(0, pressed ? QColor(190, 190, 190) : QColor(255, 255, 255));
        g.setColorAt(1, pressed ? QColor(140, 140, 140) : QColor(200, 200, 200));
        p.setPen(QPen(QColor(90, 90, 90), 1));
        p.setBrush(g);
        p.drawEllipse(QRectF(0.5, 0.5, 11, 11));
    });
}

QImage sliderBar(int which) {
    // which: 0 left cap, 1 fill, 2 right cap.
    const int w = which == 1 ? 1 : 3;
    return drawn(w, 5, [which](QPainter& p, QSizeF s) {
        // Smoothing is off for the one-point fill, which has straight edges only.
        p.setRenderHint(QPainter::Antialiasing, which != 1);
        // Both caps are ends of an 8-wide rounded bar seen through a 3-wide canvas: the left one
        // shows its start, and the right one, shifted to -5, its last 3 points.
        QRectF r(which == 2 ? -5 : 0, 0, which == 1 ? 1 : 8, 5);
        if (which == 1)
            r = QRectF(0, 0, s.width(), 5);
        // The three parts share this gradient, so they meet without a step in colour.
        QLinearGradient g(0, 0, 0, 5);
        g.setColorAt(0, QColor(110, 110, 110));
        g.setColorAt(1, QColor(170, 170, 170));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        if (which == 1)
            p.drawRect(r);
        else
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 2.2, 2.2);
    });
}

QImage sizeBalloon() {
    return drawn(56, 46, [](QPainter& p, QSizeF s) {
        QPainterPath path;
        path.addRoundedRect(QRectF(2, 2, s.width() - 4, 32), 9, 9);
        QPainterPath tip;
        tip.moveTo(s.width() / 2 - 7, 33);
        tip.lineTo(s.width() / 2, 43);
        tip.lineTo(s.width() / 2 + 7, 33);
        tip.closeSubpath();
        // The tip starts at y 33, one point inside the body that ends at 34, so the union has a
        // single outline with no line between the two.
        path = path.united(tip);
        QLinearGradient g(0, 2, 0, 43);
        g.setColorAt(0, QColor(255, 255, 255));
        g.setColorAt(1, QColor(214, 226, 242));
        p.setPen(QPen(QColor(92, 120, 160), 1.2));
        p.setBrush(g);
        p.drawPath(path);
    });
}

QImage splitGradient() {
    return drawn(1, 10, [](QPainter& p, QSizeF) {
        QLinearGradient g(0, 0, 0, 10);
        g.setColorAt(0, QColor(232, 232, 232));
        g.setColorAt(1, QColor(196, 196, 196));
        // Without smoothing the rows stay crisp when the one-point column is stretched along a
        // divider.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(QRectF(0, 0, 1, 10), g);
        // The edge rows 0 and 9 are painted over the gradient, so they have to come after it.
        p.fillRect(QRectF(0, 0, 1, 1), QColor(160, 160, 160));
        p.fillRect(QRectF(0, 9, 1, 1), QColor(140, 140, 140));
    });
}

QImage splitButton() {
    return drawn(4, 4, [](QPainter& p, QSizeF) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(110, 110, 110));
        p.drawEllipse(QRectF(0, 0, 4, 4));
    });
}

QImage fingerCursor() {
    return drawn(16, 16, [](QPainter& p, QSizeF) {
        QPainterPath hand;
        hand.addRoundedRect(QRectF(4, 0.5, 3, 9), 1.5, 1.5);
        hand.addRoundedRect(QRectF(3, 6, 10, 9), 3, 3);
        // Finger and palm overlap; merging them removes the outlines that would otherwise cross
        // inside the hand. The finger's top, x 4 to 7, lies under the hot spot (5, 0) set in
        // handCursor.
        hand = hand.simplified();
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        p.drawPath(hand);
        p.drawLine(QPointF(7.5, 7), QPointF(7.5, 10));
        p.drawLine(QPointF(10, 7), QPointF(10, 10));
    });
}

QImage padlock() {
    return drawn(12, 14, [](QPainter& p, QSizeF) {
        p.setPen(QPen(QColor(110, 110, 110), 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(3, 1, 6, 8), 3, 3);
        p.setPen(Qt::NoPen);
        QLinearGradient g(0, 6, 0, 14);
        g.setColorAt(0, QColor(226, 184, 72));
        g.setColorAt(1, QColor(176, 132, 32));
        p.setBrush(g);
        // Painted after the shackle, which reaches down to y 9, so that the body from y 6 covers
        // its lower end.
        p.drawRoundedRect(QRectF(1, 6, 10, 8), 1.5, 1.5);
    });
}

QImage caution() {
    return drawn(32, 32, [](QPainter& p, QSizeF) {
        QPainterPath triangle;
        triangle.moveTo(16, 2);
        triangle.lineTo(30.5, 29);
        triangle.lineTo(1.5, 29);
        triangle.closeSubpath();
        p.setPen(QPen(QColor(150, 110, 0), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(250, 200, 40));
        p.drawPath(triangle);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 30, 0));
        // Bar and dot are both centred on x = 16, under the triangle's tip; the bar ends at y 21
        // and the dot starts at 23.
        p.drawRoundedRect(QRectF(14.5, 10, 3, 11), 1.5, 1.5);
        p.drawEllipse(QRectF(14.3, 23, 3.4, 3.4));
    });
}

QImage imageButtonBackground(bool rollover) {
    return drawn(21, 20, [rollover](QPainter& p, QSizeF s) {
        // Rollover changes this gradient alone, towards blue at the bottom, so both states have
        // the same outline and size.
        QLinearGradient g(0, 0, 0, s.height());
        g.setColorAt(0, rollover ? QColor(255, 255, 255) : QColor(250, 250, 250));
        g.setColorAt(1, rollover ? QColor(214, 224, 240) : QColor(204, 204, 204));
        p.setPen(QPen(QColor(140, 140, 140), 1));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(0.5, 0.5, s.width() - 1, s.height() - 1), 5, 5);
    });
}

// The table is built on the first call, and its entries draw nothing until they are run.
// std::less<> allows lookups by string_view without making a string. A new image needs an entry
// here to be found by has and named.
const std::map<std::string, std::function<QImage()>, std::less<>>& makers() {
    static const std::map<std::string, std::function<QImage()>, std::less<>> table = {
        {"DragBadge1-2", [] { return dragBadge(26); }},
        {"DragBadge3", [] { return dragBadge(32); }},
        {"DragBadge4", [] { return dragBadge(40); }},
        {"DragBadge5", [] { return dragBadge(48); }},
        {"colormenu-none", noneSwatch},
        {"colormenu-red", [] { return swatch(QColor(238, 66, 58)); }},
        {"colormenu-orange", [] { return swatch(QColor(245, 150, 40)); }},
        {"colormenu-yellow", [] { return swatch(QColor(240, 210, 40)); }},
        {"colormenu-green", [] { return swatch(QColor(100, 196, 60)); }},
        {"colormenu-blue", [] { return swatch(QColor(50, 140, 240)); }},
        {"colormenu-purple", [] { return swatch(QColor(170, 96, 210)); }},
        {"colormenu-grey", [] { return swatch(QColor(150, 150, 150)); }},
        {"hud-closebox", [] { return closeBox(false); }},
        {"hud-closebox-rollover", [] { return closeBox(true); }},
        {"HUDCheckmark", [] { return checkmark(Qt::white, 22, 20, 1.1); }},
        {"hud-scrollTrackTop", [] { return scrollPart(18, false, -1); }},
        {"hud-scrollTrackBottom", [] { return scrollPart(18, false, 1); }},
        {"hud-scrollTrackMiddle", [] { return scrollPart(1, false, 0); }},
        {"hud-scrollThumbTop", [] { return scrollPart(9, true, -1); }},
        {"hud-scrollThumbBottom", [] { return scrollPart(9, true, 1); }},
        {"hud-scrollThumbMiddle", [] { return scrollPart(1, true, 0); }},
        {"setup-check", [] { return statusIcon(true); }},
        {"setup-no", [] { return statusIcon(false); }},
        {"spinner-black", spinnerStrip},
        {"slider-textured-normal", [] { return sliderKnob(false); }},
        {"slider-textured-pressed", [] { return sliderKnob(true); }},
        {"slider-textured-left", [] { return sliderBar(0); }},
        {"slider-textured-fill", [] { return sliderBar(1); }},
        {"slider-textured-right", [] { return sliderBar(2); }},
        {"size-balloon", sizeBalloon},
        {"split-view-gradient", splitGradient},
        {"split-view-button", splitButton},
        {"fingerCursor", fingerCursor},
        {"secure", padlock},
        {"caution", caution},
        {"image-button-normal", [] { return imageButtonBackground(false); }},
        {"image-button-rollover", [] { return imageButtonBackground(true); }},
    };
    return table;
}

} // namespace

bool ControlImages::has(std::string_view name) {
    // Asks the table, not the cache, so it draws nothing and also answers true for an image that
    // was not requested yet.
    return makers().find(name) != makers().end();
}

QImage ControlImages::named(std::string_view name) {
    static std::map<std::string, QImage, std::less<>> cache;
    if (auto it = cache.find(name); it != cache.end())
        return it->second;
    auto maker = makers().find(name);
    if (maker == makers().end()) {
        // Where conditionFailed returns, the caller gets a null image. It is not cached, so the
        // next request for that name reports again.
        platform::conditionFailed("unknown control image " + std::string(name));
        return QImage();
    }
    QImage image = maker->second();
    // QImage shares its pixels until one copy is changed, so the stored and returned images cost
    // one buffer, and a caller painting on its own copy leaves the cached one as it was.
    cache.emplace(std::string(name), image);
    return image;
}
