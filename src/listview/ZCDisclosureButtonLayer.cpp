// SPDX-License-Identifier: MIT
#include "ZCDisclosureButtonLayer.h"

#include "LocalizedStrings.h"
#include "ZCControlScale.h"

#include <QPainter>
#include <QPainterPath>

// Draws a single right-pointing triangle and shows the disclosed state by turning the layer, so a
// disclosure change sets a transform while a selection change asks for a repaint.
ZCDisclosureButtonLayer::ZCDisclosureButtonLayer() {
    // With the anchor in the centre, the quarter turn leaves the button in its place.
    setAnchorPoint(QPointF(0.5, 0.5));
    setFrame(QRectF(0, 0, 16, 16));
    listview::updateScale(*this);
    setNeedsDisplay();
}

void ZCDisclosureButtonLayer::setIsDisclosed(bool disclosed) {
    m_disclosed = disclosed;
    // A quarter turn clockwise in the layer's y-up space points the triangle down.
    setTransform(disclosed ? QTransform().rotate(-90) : QTransform());
    // accessibleName() answers with this text, so it has to follow the state.
    setAccessibilityDescription(QString::fromStdString(platform::localizedString(
        disclosed ? "expanded disclosure triangle" : "collapsed disclosure triangle")));
}

void ZCDisclosureButtonLayer::setIsSelected(bool selected) {
    if (m_selected == selected)
        return;
    m_selected = selected;
    setNeedsDisplay();
}

void ZCDisclosureButtonLayer::drawInContext(QPainter& painter) {
    QRectF b = bounds();
    painter.save();
    painter.translate(0, b.height()); // the shape is given y up
    painter.scale(1, -1);
    // At 16 x 16 both are 8, giving corners (4, 4), (12, 8.5) and (4, 13); the tip sits midway
    // between the other two in height.
    double mx = b.width() / 2, my = b.height() / 2;
    QPainterPath path;
    path.moveTo(mx - 4, my - 4);
    path.lineTo(mx + 4, my + 0.5);
    path.lineTo(mx - 4, my + 5);
    path.closeSubpath();
    painter.fillPath(path, m_selected ? QColor::fromRgbF(1, 1, 1) : QColor::fromRgbF(0.5, 0.5, 0.5));
    painter.restore();
}
