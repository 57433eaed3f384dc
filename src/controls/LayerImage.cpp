// SPDX-License-Identifier: MIT
#include "LayerImage.h"

namespace controls {

// Gives a layer an image and matching bounds at origin 0,0, on an existing layer or a newly
// created one.
void setContentsWithImage(Layer& layer, const QImage& image) {
    layer.setBounds(QRectF(0, 0, image.width(), image.height()));
    layer.setContents(image);
}

LayerPtr layerWithImage(const QImage& image) {
    LayerPtr layer = Layer::create();
    setContentsWithImage(*layer, image);
    return layer;
}

} // namespace controls
