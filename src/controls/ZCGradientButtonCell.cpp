// SPDX-License-Identifier: MIT
#include "ZCGradientButtonCell.h"

#include "PathAdditions.h"
#include "ZCControlsConfiguration.h"

#include <QPainter>
#include <QPalette>

// Looks up the gradients and border colour of a style in ZCControlsConfiguration and draws the
// bezel with them. Setting the gradient style also applies the bezel style again, since the border
// colour depends on both. The outline is cached with the bounds it was built for: a style change
// drops it, and drawing rebuilds it when it is absent or the frame differs.
ZCGradientButtonCell::ZCGradientButtonCell() {
    m_bezelStyle = 1;
    setGradientStyle(9);
}

void ZCGradientButtonCell::setGradientStyle(int style) {
    m_gradientStyle = style;
    m_selectedFill = ZCControlsConfiguration::highlightedFillGradientForStyle(style);
    m_fill = ZCControlsConfiguration::fillGradientForStyle(style);
    m_observesTint = !(style == 2 || style == 9 || style == 15);
    m_path.reset();
    setGradientBezelStyle(m_bezelStyle);
}

void ZCGradientButtonCell::setGradientBezelStyle(int style) {
    m_bezelStyle = style;
    m_bezelColor = ZCControlsConfiguration::bezelColorForStyle(m_bezelStyle, m_gradientStyle);
    needsDisplay();
}

void ZCGradientButtonCell::systemColorsDidChange() {
    // Only the pressed gradient is looked up again; the resting fill and the border colour stay
    // until a style is set.
    m_selectedFill = ZCControlsConfiguration::highlightedFillGradientForStyle(m_gradientStyle);
    needsDisplay();
}

double ZCGradientButtonCell::cornerRadiusForHeight(double height) const {
    // At a height of 22 the pill styles get a radius of 11.
    return (m_gradientStyle == 9 || m_gradientStyle == 15) ? 3.5 : height / 2;
}

void ZCGradientButtonCell::updateButtonPath(const QRectF& bounds) {
    m_pathBounds = bounds;
    m_path = controls::roundedRectangle(bounds, cornerRadiusForHeight(bounds.height()), 1);
}

void ZCGradientButtonCell::drawBezel(QPainter& painter, const QRectF& frame, bool highlighted, bool focused) {
    if (!m_path || m_pathBounds != frame)
        updateButtonPath(frame);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const std::optional<ZCControlGradient>& gradient = highlighted ? m_selectedFill : m_fill;
    if (gradient) {
        // Styles 1 and 3 fill the whole frame, corners included; the others are clipped to the
        // outline.
        if (m_gradientStyle == 1 || m_gradientStyle == 3) {
            gradient->drawInRect(painter, frame, 90);
        } else {
            // The inner save and restore confine the clip to the fill. Border and ring are stroked
            // along the same outline and would lose their outer half under it.
            painter.save();
            painter.setClipPath(*m_path);
            gradient->drawInRect(painter, frame, 90);
            painter.restore();
        }
    }
    if (m_bezelStyle == 1) {
        // Without a colour in the table the palette's mid tone is used.
        QPen pen = painter.pen();
        pen.setColor(m_bezelColor.value_or(QPalette().color(QPalette::Active, QPalette::Mid)));
        pen.setWidthF(1);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(*m_path);
    }
    if (focused) {
        QColor ring = QPalette().color(QPalette::Active, QPalette::Highlight);
        ring.setAlphaF(0.6f);
        painter.setPen(QPen(ring, 2.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(*m_path);
    }
    painter.restore();
}

void ZCGradientButtonCell::needsDisplay() {
    if (m_needsDisplay)
        m_needsDisplay();
}
