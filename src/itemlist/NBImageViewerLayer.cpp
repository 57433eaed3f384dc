// SPDX-License-Identifier: MIT
#include "NBImageViewerLayer.h"

#include <QPainter>

// Paints a picture stretched over the layer's bounds, limited to the clipped part, and records the
// source rectangle it used.
NBImageViewerLayer::NBImageViewerLayer() {
    setAnchorPoint(QPointF(0, 0));
    setAction(LayerProperty::Contents, std::nullopt);
    setNeedsDisplayOnBoundsChange(true);
}

void NBImageViewerLayer::setImage(const QImage& image) {
    m_image = image;
    setNeedsDisplay();
}

void NBImageViewerLayer::drawInContext(QPainter& painter) {
    if (m_image.isNull())
        return;
    const QRectF area(QPointF(0, 0), bounds().size());
    if (area.isEmpty())
        return;
    QRectF target = area;
    if (painter.hasClipping())
        target = target.intersected(painter.clipBoundingRect());
    if (target.isEmpty())
        return;
    // The source part under the exposed target, one pixel of margin for smoothing.
    const double sx = m_image.width() / area.width(), sy = m_image.height() / area.height();
    // Maps the target into image pixels: a 4000-pixel-wide image over 1000 points has sx = 4, so a
    // clip at x 100, width 50 reads source x 400, width 200.
    QRectF source(target.x() * sx, target.y() * sy, target.width() * sx, target.height() * sy);
    m_lastSource = source;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_image, source);
}
