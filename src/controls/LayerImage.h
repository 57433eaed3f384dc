// SPDX-License-Identifier: MIT
// Images as layer contents: the layer's bounds become the image's pixel
// size and its contents the image. Main thread only, like every layer.
#pragma once

#include "Layer.h"

#include <QImage>

namespace controls {

void setContentsWithImage(Layer& layer, const QImage& image);
LayerPtr layerWithImage(const QImage& image);

} // namespace controls
