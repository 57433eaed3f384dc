// SPDX-License-Identifier: MIT
// Draws a layer's content for it, so plain layers need no subclass. The
// painter's origin is the top-left corner of the layer's bounds with y growing
// downward, text upright, whatever the layer's geometry. Main thread only.
#pragma once

class Layer;
class QPainter;

class LayerDelegate {
public:
    virtual ~LayerDelegate() = default;
    virtual void drawLayer(Layer& layer, QPainter& painter) = 0;
};
