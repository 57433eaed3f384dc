// SPDX-License-Identifier: MIT
#include "ZCGridLayer.h"

#include "Log.h"

#include <algorithm>
#include <cmath>

// Arranges the layers answered by numberOfLayers and layerAtIndex, either in equal cells or in
// justified rows. setWidth, setLayers and layoutSublayers end in tile(), which picks the routine
// by m_tiling and hands the list it returns to attach(). Both routines size the grid from m_width
// and the height they work out, then position the layers with y up. attach() compares the result
// with m_tiledLayers, the list of the pass before, to add and remove sublayers. A new tiling or
// padding alone starts no pass, so it shows at the next one.
ZCGridLayer::ZCGridLayer() {
    setAnchorPoint(QPointF(0, 0));
}

void ZCGridLayer::setWidth(double width) {
    m_width = width;
    tile();
}

size_t ZCGridLayer::numberOfLayers() const {
    // An empty vector given to setLayers() counts as given: the answer is 0 and no condition is
    // logged.
    if (m_contentLayers)
        return m_contentLayers->size();
    platform::conditionFailed(
        "ZCGridLayer should be subclassed to override numberOfLayers or have a delegate "
        "implementing numberOfLayersInGridLayer: or layers array should be set");
    return 0;
}

LayerPtr ZCGridLayer::layerAtIndex(size_t index) const {
    if (m_contentLayers)
        return index < m_contentLayers->size() ? (*m_contentLayers)[index] : nullptr;
    platform::conditionFailed(
        "ZCGridLayer should be subclassed to override sizeOfLayerAtIndex: or have a "
        "delegate implementing gridLayer:sizeOfLayerAtIndex: or layers array should be set");
    return nullptr;
}

void ZCGridLayer::setLayers(std::vector<LayerPtr> layers) {
    m_contentLayers = std::move(layers);
    tile();
}

void ZCGridLayer::layoutSublayers() {
    tile();
}

// Skips null layers, so the ones after them close up and leave no empty cell. Width and height are
// each the largest found, possibly from different layers: 40x10 and 20x30 give a cell of 40x30.
ZCGridLayer::Cells ZCGridLayer::cells() const {
    Cells c;
    size_t n = numberOfLayers();
    c.layers.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        LayerPtr layer = layerAtIndex(i);
        if (!layer)
            continue;
        c.cellWidth = std::max(c.cellWidth, layer->bounds().width());
        c.cellHeight = std::max(c.cellHeight, layer->bounds().height());
        c.layers.push_back(std::move(layer));
    }
    return c;
}

// Counts the columns that fit with padding between them and at both edges. Width 110, padding 10
// and cells of 20 give floor(100 / 30) = 3. The answer is at least 1, so callers may divide by it.
size_t ZCGridLayer::columnsFor(double width, double padding, double cellWidth) {
    double step = cellWidth + padding;
    if (step <= 0)
        return 1;
    double columns = std::floor((width - padding) / step);
    return columns < 1 ? 1 : static_cast<size_t>(columns);
}

void ZCGridLayer::tile() {
    Placed placed;
    if (m_tiling == Uniform) {
        placed = tileUniform();
    } else if (m_tiling == Flexible) {
        placed = tileFlexible();
    } else {
        // placed stays empty here, so attach() takes off whatever the last pass had placed.
        platform::conditionFailed(platform::formatString("unknown tiling type: %i", m_tiling));
    }
    attach(placed);
}

// Leaves a layer that already has a superlayer where it is, and removes an old one only while it
// still hangs under this grid.
void ZCGridLayer::attach(const Placed& placed) {
    for (const LayerPtr& layer : placed) {
        if (!layer->superlayer())
            addSublayer(layer);
    }
    for (const LayerPtr& old : m_tiledLayers) {
        bool still = std::any_of(placed.begin(), placed.end(), [&](const LayerPtr& l) { return l == old; });
        if (!still && old->superlayer() == this)
            old->removeFromSuperlayer();
    }
    m_tiledLayers = placed;
}

ZCGridLayer::Placed ZCGridLayer::tileUniform() {
    Cells c = cells();
    double p = m_cellPadding, w = m_width;
    size_t n = c.layers.size();
    size_t columns = columnsFor(w, p, c.cellWidth);
    double height = 0;
    // The guard keeps n - 1 from wrapping around at zero layers. Seven layers in 3 columns need 6
    // / 3 + 1 = 3 rows.
    if (n > 0)
        height = std::floor((c.cellHeight + p) * static_cast<double>((n - 1) / columns + 1) + p);
    setBounds(QRectF(0, 0, w, height));
    // The width left over is shared by the gaps, one more than the columns: width 110 with 3 cells
    // of 20 gives 50 / 4 = 12.5, so the cells start at 12, 45 and 77.
    double gap = (w - static_cast<double>(columns) * c.cellWidth) / static_cast<double>(columns + 1);
    for (size_t i = 0; i < n; ++i) {
        double row = static_cast<double>(i / columns), column = static_cast<double>(i % columns);
        // Counting down from the height puts row 0 on top. Cells 30 high with padding 10 in 3 rows
        // make a height of 130 and rows at 90, 50 and 10.
        c.layers[i]->setPosition(QPointF(std::floor(column * (c.cellWidth + gap) + gap),
                                         height - std::floor((p + c.cellHeight) * (row + 1))));
    }
    return c.layers;
}

// Measures with the same column rule as tileUniform() but moves nothing. No layers need height 0,
// without any padding.
double ZCGridLayer::heightForWidth(double width) const {
    if (m_tiling != Uniform)
        platform::conditionFailed("heightForWidth is currently only implemented for uniform tiling");
    Cells c = cells();
    size_t n = c.layers.size();
    if (n == 0)
        return 0;
    size_t columns = columnsFor(width, m_cellPadding, c.cellWidth);
    return std::ceil((c.cellHeight + m_cellPadding) * static_cast<double>((n - 1) / columns + 1) +
                     m_cellPadding);
}

ZCGridLayer::Placed ZCGridLayer::tileFlexible() {
    std::vector<LayerPtr> layers;
    for (size_t i = 0, n = numberOfLayers(); i < n; ++i) {
        if (LayerPtr layer = layerAtIndex(i))
            layers.push_back(std::move(layer));
    }
    double p = m_cellPadding, width = m_width;
    size_t n = layers.size();
    double x = p, total = p, rowHeight = 0, spacing = p, w = 0, h = 0;
    size_t rowStart = 0;
    std::vector<double> ys(n, 0);
    // The extra turn at i == n closes the last row; w and h then still hold the last layer's size.
    for (size_t i = 0; i <= n; ++i) {
        if (i < n) {
            w = layers[i]->bounds().width();
            h = layers[i]->bounds().height();
        }
        if (i < n && x + w + p <= width) {
            x += w + p;
            rowHeight = std::max(rowHeight, h);
            continue;
        }
        size_t count = i - rowStart;
        // A last row with room for one more layer keeps the row above's spacing.
        if (x + w + p > width)
            spacing = (width - x) / static_cast<double>(count + 1) + p;
        // Closes the row from rowStart up to i. With width 100, padding 10 and layers of 30, 30
        // and 40, the third does not fit at x = 90, so the first two get a spacing of 10 / 3 + 10
        // = 13.3.
        total += rowHeight;
        double left = spacing;
        for (size_t j = rowStart; j < i; ++j) {
            layers[j]->setPosition(QPointF(std::floor(left), 0));
            // The total height is not known yet, so y is kept as a distance below the top; the
            // last loop adds the height.
            ys[j] = -std::floor(total);
            left += layers[j]->bounds().width() + spacing;
        }
        total += p;
        x = p + w + p;
        rowHeight = h;
        rowStart = i;
    }
    double height = std::ceil(total);
    setBounds(QRectF(0, 0, width, height));
    for (size_t i = 0; i < n; ++i)
        layers[i]->setPosition(QPointF(layers[i]->position().x(), ys[i] + height));
    return layers;
}
