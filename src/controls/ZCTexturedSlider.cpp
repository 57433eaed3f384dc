// SPDX-License-Identifier: MIT
#include "ZCTexturedSlider.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

// Turns pointer events into slider values and leaves the drawing and the balloon to its cell. A
// left press sets the cell's highlighted flag, which marks a drag until the release clears it;
// moves outside a drag are ignored. Value changes during a drag come back through valueChanged,
// which moves the balloon to the knob's new place.
ZCTexturedSlider::ZCTexturedSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent), m_cell(this) {
    setMouseTracking(true);
    connect(this, &QSlider::valueChanged, this, [this] {
        if (m_cell.shouldShowSizeBubble() && m_cell.isHighlighted())
            m_cell.positionSizeIndicator();
    });
}

void ZCTexturedSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    m_cell.drawWithFrame(p);
}

void ZCTexturedSlider::enterEvent(QEnterEvent* event) {
    QSlider::enterEvent(event);
    if (m_cell.shouldShowSizeBubble() && isEnabled())
        m_cell.startBubbleTimer();
}

void ZCTexturedSlider::leaveEvent(QEvent* event) {
    QSlider::leaveEvent(event);
    // Not tested for isEnabled, so a slider disabled under the pointer still hides its balloon.
    if (m_cell.shouldShowSizeBubble())
        m_cell.fadeSizeBubbleVisible(false);
}

void ZCTexturedSlider::setValueFromPosition(double x) {
    // The knob is 12 wide, so its centre travels from 6 to width minus 6. With width 120 and range
    // 0 to 100, x = 60 gives 54 / 108 = 0.5 and value 50; positions beyond the ends clamp to the
    // minimum or maximum.
    const double span = width() - 12;
    if (span <= 0)
        return;
    const double t = std::clamp((x - 6) / span, 0.0, 1.0);
    setValue(minimum() + static_cast<int>(std::lround(t * (maximum() - minimum()))));
}

void ZCTexturedSlider::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled() || event->button() != Qt::LeftButton)
        return;
    // Set before the value changes, because the valueChanged handler moves the balloon only while
    // this flag is on.
    m_cell.setHighlighted(true);
    setSliderDown(true);
    if (m_cell.shouldShowSizeBubble())
        m_cell.positionSizeIndicator();
    setValueFromPosition(event->position().x());
    update();
}

void ZCTexturedSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!m_cell.isHighlighted())
        return;
    if (m_cell.shouldShowSizeBubble())
        m_cell.positionSizeIndicator();
    setValueFromPosition(event->position().x());
}

void ZCTexturedSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_cell.isHighlighted())
        return;
    // The last value is set while the drag still counts, so the balloon follows it too.
    setValueFromPosition(event->position().x());
    setSliderDown(false);
    m_cell.setHighlighted(false);
    update();
}
