// SPDX-License-Identifier: MIT
#include "ZCListScroller.h"

#include <QEvent>
#include <QHoverEvent>
#include <QPainter>
#include <QStyleOptionSlider>

// Paints the scroll bar from a kept image where it can. event() lets the base class handle the
// input, then records the part under the pointer and whether a button is down. paintEvent() reads
// both: with a button down, the part unknown or a transient style it hands over to QScrollBar,
// otherwise it builds a key and has drawPicture() run only when the key differs from that of the
// kept image.
ZCListScroller::ZCListScroller(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

ZCListScroller::Key ZCListScroller::keyFor(const QStyleOptionSlider& opt) const {
    Key key;
    key.size = size();
    key.ratio = devicePixelRatioF();
    key.state = static_cast<int>(opt.state);
    key.palette = palette().cacheKey();
    key.style = style();
    key.hover = static_cast<int>(opt.activeSubControls);
    key.direction = opt.direction;
    // The value itself stays out of the key; only reaching either end counts, along with the part
    // rectangles below, which move once the thumb has moved a whole pixel.
    key.atMinimum = opt.sliderValue == opt.minimum;
    key.atMaximum = opt.sliderValue == opt.maximum;
    key.empty = opt.minimum == opt.maximum;
    key.upsideDown = opt.upsideDown;
    const QStyle::SubControl parts[] = {QStyle::SC_ScrollBarSlider,  QStyle::SC_ScrollBarGroove,
                                        QStyle::SC_ScrollBarAddPage, QStyle::SC_ScrollBarSubPage,
                                        QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine};
    for (size_t i = 0; i < key.parts.size(); ++i)
        key.parts[i] = style()->subControlRect(QStyle::CC_ScrollBar, &opt, parts[i], this);
    return key;
}

bool ZCListScroller::event(QEvent* event) {
    const QEvent::Type type = event->type();
    // Set before the base class runs, so that a repaint it causes already takes the direct path.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
        m_pressed = true;
    const bool handled = QScrollBar::event(event);
    switch (type) {
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove: {
        // As the bar works out its hover part: against its parts as they
        // are when the pointer moves, not when it is drawn.
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        opt.subControls = QStyle::SC_All;
        const QPoint at = static_cast<QHoverEvent*>(event)->position().toPoint();
        m_hover = style()->hitTestComplexControl(QStyle::CC_ScrollBar, &opt, at, this);
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
        // With the part unknown, paintEvent() keeps to the direct path even after the release has
        // cleared m_pressed, until the next hover event fills it in.
        m_hover.reset();
        m_picture = QImage();
        if (type == QEvent::MouseButtonRelease)
            m_pressed = false;
        break;
    default:
        break;
    }
    return handled;
}

void ZCListScroller::drawPicture(const QStyleOptionSlider& opt) {
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels: a 12 by 300 bar at ratio 2 gets a 24 by 600 image, still painted in
    // 12 by 300 coordinates.
    m_picture = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    m_picture.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, and the style need not cover them all.
    m_picture.fill(Qt::transparent);
    QPainter painter(&m_picture);
    // What a painter on the widget starts with.
    painter.setPen(QPen(palette().brush(foregroundRole()), 1));
    painter.setBackground(palette().brush(backgroundRole()));
    painter.setFont(font());
    style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &painter, this);
    ++m_picturesDrawn;
}

void ZCListScroller::paintEvent(QPaintEvent* event) {
    // A transient bar fades in and out on its own timers; a held one shows
    // the part held down, which only the bar itself knows.
    if (!m_hover || m_pressed || isSliderDown() ||
        style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this)) {
        m_picture = QImage();
        QScrollBar::paintEvent(event);
        return;
    }
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_All;
    // initStyleOption() does not fill in the hovered part; QScrollBar adds it in its own
    // paintEvent().
    opt.activeSubControls = *m_hover;
    const Key key = keyFor(opt);
    if (m_picture.isNull() || !(key == m_key)) {
        drawPicture(opt);
        m_key = key;
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_picture);
}
