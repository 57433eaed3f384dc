// SPDX-License-Identifier: MIT
// Tiles child layers into rows, y up with row 0 on top: a uniform grid of
// equal cells (tiling 0), or flexible rows of layers of different widths,
// each full row justified over the width (tiling 1). The layers come from a
// subclass (numberOfLayers, layerAtIndex) or from setLayers(). Tiling attaches
// placed layers that have no superlayer and detaches layers it no longer
// places. Missing layers and an unknown tiling are logged as failed
// conditions. Main thread only; the grid holds the layers it is given.
#pragma once

#include "Layer.h"

#include <optional>
#include <vector>

class ZCGridLayer : public Layer {
public:
    enum Tiling : int { Uniform = 0, Flexible = 1 };

    ZCGridLayer();
    static std::shared_ptr<ZCGridLayer> create() { return std::make_shared<ZCGridLayer>(); }

    int tiling() const { return m_tiling; }
    void setTiling(int tiling) { m_tiling = tiling; }
    double cellPadding() const { return m_cellPadding; }
    void setCellPadding(double padding) { m_cellPadding = padding; }
    double width() const { return m_width; }
    void setWidth(double width);

    virtual size_t numberOfLayers() const;
    virtual LayerPtr layerAtIndex(size_t index) const;
    void setLayers(std::vector<LayerPtr> layers);

    void layoutSublayers() override;
    void tile();
    // The height a uniform grid needs at width.
    double heightForWidth(double width) const;

private:
    using Placed = std::vector<LayerPtr>;
    struct Cells {
        std::vector<LayerPtr> layers;
        double cellWidth = 0, cellHeight = 0;
    };
    Cells cells() const;
    static size_t columnsFor(double width, double padding, double cellWidth);
    Placed tileUniform();
    Placed tileFlexible();
    void attach(const Placed& placed);

    int m_tiling = Uniform;
    double m_cellPadding = 0;
    double m_width = 0;
    std::optional<std::vector<LayerPtr>> m_contentLayers;
    std::vector<LayerPtr> m_tiledLayers;
};
