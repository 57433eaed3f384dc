// SPDX-License-Identifier: MIT
// A layer showing an image at its own size. An image comes as its
// representations (the same picture at several pixel sizes, as an icon
// theme gives them); the layer shows the first whose pixel height equals its
// height in points, else the whole image, which is its first representation
// scaled into the bounds. An image with no usable representation leaves the
// contents as they were. Main thread only.
#pragma once

#include "Layer.h"

#include <QImage>

#include <vector>

class ZCImageLayer : public Layer {
public:
    using Representations = std::vector<QImage>;

    ZCImageLayer() = default;
    static std::shared_ptr<ZCImageLayer> create() { return std::make_shared<ZCImageLayer>(); }
    // Bounds of the first representation's size in points, then setImage().
    static std::shared_ptr<ZCImageLayer> layerWithImage(const Representations& image);

    // An empty list clears the contents.
    void setImage(const Representations& image);
};
