// SPDX-License-Identifier: MIT
// A layer button drawn as a gradient pill round a content layer, with a
// thin border and a one-point light line under it. Clicks send the action
// like any ZCButtonLayer. The pill owns its background and content layers
// (as sublayers). Main thread only.
#pragma once

#include "LayerDelegate.h"
#include "ZCButtonLayer.h"

#include <QGradientStops>

class ZCPillButtonLayer : public ZCButtonLayer, private LayerDelegate {
public:
    ZCPillButtonLayer();
    static std::shared_ptr<ZCPillButtonLayer> create() { return std::make_shared<ZCPillButtonLayer>(); }
    static std::shared_ptr<ZCPillButtonLayer> buttonWithContentLayer(LayerPtr content);
    // White 245/255 at the top to white 190/255 at the bottom.
    static QGradientStops defaultGradient();

    const LayerPtr& contentLayer() const { return m_contentLayer; }
    // Replaces the content layer and sizes the pill to it.
    void setContentLayer(LayerPtr content);
    const LayerPtr& backgroundLayer() const { return m_backgroundLayer; }
    const QGradientStops& gradient() const { return m_gradient; }
    void setGradient(const QGradientStops& gradient);
    // Wide enough for the content and round ends, the content on whole points.
    void sizeToContents();

protected:
    void boundsSizeChanged(QSizeF oldSize) override;

private:
    void drawLayer(Layer& layer, QPainter& painter) override;

    LayerPtr m_contentLayer;
    LayerPtr m_backgroundLayer;
    QGradientStops m_gradient;
};
