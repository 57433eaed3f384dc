// SPDX-License-Identifier: MIT
#include "ZCImageLayer.h"

#include <cmath>

std::shared_ptr<ZCImageLayer> ZCImageLayer::layerWithImage(const Representations& image) {
    auto layer = create();
    if (!image.empty() && !image.front().isNull()) {
        QSizeF size = image.front().deviceIndependentSize();
        layer->setBounds(QRectF(0, 0, size.width(), size.height()));
    }
    layer->setImage(image);
    return layer;
}

void ZCImageLayer::setImage(const Representations& image) {
    if (image.empty()) {
        setContents(QImage());
        return;
    }
    double height = bounds().height();
    for (const QImage& rep : image) {
        if (!rep.isNull() && std::fabs(rep.height() - height) < 0.5) {
            setContents(rep);
            return;
        }
    }
    // No representation of the layer's height: the image as a whole, which
    // here is its first usable representation scaled into the bounds.
    for (const QImage& rep : image) {
        if (!rep.isNull()) {
            setContents(rep);
            return;
        }
    }
}
