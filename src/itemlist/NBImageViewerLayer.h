// SPDX-License-Identifier: MIT
// The image viewer's picture: draws its image scaled into its bounds, only
// the part that the paint's clip exposes, so a very large picture at actual
// size is never drawn whole. No fade-in: what is drawn appears at once.
// Main thread only; the layer keeps a shared copy of the picture (QImage data
// is shared, not copied).
#pragma once

#include "Layer.h"

class NBImageViewerLayer : public Layer {
public:
    NBImageViewerLayer();
    static std::shared_ptr<NBImageViewerLayer> create() { return std::make_shared<NBImageViewerLayer>(); }

    const QImage& image() const { return m_image; }
    // The picture this layer shows (the viewer compares it to decide whether
    // a new layer is needed).
    void setImage(const QImage& image);
    // The source rectangle of the last draw (tests: only the exposed part).
    QRectF lastDrawnSourceRect() const { return m_lastSource; }

    void drawInContext(QPainter& painter) override;

private:
    QImage m_image;
    QRectF m_lastSource;
};
