// SPDX-License-Identifier: MIT
#include "HUDScroller.h"

#include "ControlImages.h"

#include <QPainter>

#include <algorithm>

// Paints a track and a thumb from fixed end caps with a stretched middle between them.
// paintEvent() takes the thumb's place from knobRect(), which derives it from the scroll bar's
// range, page step and value.
HUDScroller::HUDScroller(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(scrollerWidth());
}

QRectF HUDScroller::knobRect() const {
    const double range = maximum() - minimum();
    if (!hasUsableParts() || range <= 0)
        return QRectF();
    const double length = height();
    // The thumb covers the visible share of the content, but at least 18 points, room for its two
    // 9-point caps. With height 200, range 300 and page step 100 it is 50 long; value 150 from
    // minimum 0 puts it at y = 75.
    const double knob = std::max(18.0, length * pageStep() / (range + pageStep()));
    const double y = (length - knob) * (value() - minimum()) / range;
    return QRectF(0, y, scrollerWidth(), knob);
}

void HUDScroller::paintEvent(QPaintEvent*) {
    if (!hasUsableParts() || !isEnabled())
        return;
    QPainter p(this);
    const double h = height();
    p.drawImage(QPointF(0, 0), ControlImages::named("hud-scrollTrackTop"));
    // At exactly 36 points the two 18-point caps fill the track and no middle is left.
    if (h - 36 > 0)
        p.drawImage(QRectF(0, 18, 18, h - 36), ControlImages::named("hud-scrollTrackMiddle"));
    p.drawImage(QPointF(0, h - 18), ControlImages::named("hud-scrollTrackBottom"));
    const QRectF knob = knobRect();
    if (knob.isEmpty())
        return;
    p.drawImage(knob.topLeft(), ControlImages::named("hud-scrollThumbTop"));
    p.drawImage(QRectF(knob.x(), knob.y() + 9, 18, knob.height() - 18),
                ControlImages::named("hud-scrollThumbMiddle"));
    p.drawImage(QPointF(knob.x(), knob.bottom() - 9), ControlImages::named("hud-scrollThumbBottom"));
}
