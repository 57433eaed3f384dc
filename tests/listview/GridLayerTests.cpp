// SPDX-License-Identifier: MIT
// Uniform and flexible tiling of the grid layer.
#include "ZCGridLayer.h"

#include <gtest/gtest.h>

namespace {

// Makes one layer per size, anchored in the corner so that position() is its lower left corner,
// the point the tests compare.
std::vector<LayerPtr> sized(std::initializer_list<QSizeF> sizes) {
    std::vector<LayerPtr> out;
    for (QSizeF s : sizes) {
        LayerPtr l = Layer::create();
        l->setAnchorPoint(QPointF(0, 0));
        l->setBounds(QRectF(QPointF(0, 0), s));
        out.push_back(l);
    }
    return out;
}

std::vector<QPointF> positions(const std::vector<LayerPtr>& layers) {
    std::vector<QPointF> out;
    for (const LayerPtr& l : layers)
        out.push_back(l->position());
    return out;
}

} // namespace

// Three 40-point cells fit into 200. The 80 points left are shared among four gaps of 20, giving x
// 20, 80 and 140. The short second row keeps those columns. The height is 2 x 30 plus three
// paddings of 10, and with y up the first row is the upper one.
TEST(GridLayer, UniformTiling) {
    auto grid = ZCGridLayer::create();
    grid->setCellPadding(10);
    auto layers = sized({{40, 30}, {40, 30}, {40, 30}, {40, 30}, {40, 30}});
    grid->setLayers(layers);
    grid->setWidth(200);
    EXPECT_EQ(grid->bounds().height(), 90);
    EXPECT_EQ(positions(layers), (std::vector<QPointF>{{20, 50}, {80, 50}, {140, 50}, {20, 10}, {80, 10}}));
    EXPECT_EQ(grid->heightForWidth(200), 90);
    EXPECT_EQ(grid->sublayers().size(), 5u);
    grid->setLayers({});
    EXPECT_EQ(grid->bounds().height(), 0);
    // No layers means no height at all here, not even the padding.
    EXPECT_EQ(grid->heightForWidth(200), 0);
    EXPECT_TRUE(grid->sublayers().empty());
}

TEST(GridLayer, FlexibleTilingJustifiesFullRows) {
    auto grid = ZCGridLayer::create();
    grid->setTiling(ZCGridLayer::Flexible);
    grid->setCellPadding(10);
    auto layers = sized({{50, 30}, {60, 20}, {70, 40}, {40, 10}});
    grid->setLayers(layers);
    grid->setWidth(200);
    EXPECT_EQ(grid->bounds().height(), 100);
    // 50, 60 and 70 with four paddings need 220, so the third layer wraps. Each row has 200 - 110
    // = 90 points left for three gaps of 30. The rows are as high as their tallest layers, 30 and
    // 40, which with three paddings makes 100.
    EXPECT_EQ(positions(layers), (std::vector<QPointF>{{30, 60}, {110, 60}, {30, 10}, {130, 10}}));

    auto two = sized({{50, 30}, {60, 20}});
    grid->setLayers(two);
    EXPECT_EQ(grid->bounds().height(), 50);
    EXPECT_EQ(positions(two), (std::vector<QPointF>{{30, 10}, {110, 10}}));

    grid->setLayers({});
    // Unlike uniform tiling, an empty flexible grid keeps its two paddings.
    EXPECT_EQ(grid->bounds().height(), 20);
}

TEST(GridLayer, AWideFirstLayerSitsAloneAndCentred) {
    auto grid = ZCGridLayer::create();
    grid->setTiling(ZCGridLayer::Flexible);
    grid->setCellPadding(10);
    auto layers = sized({{240, 30}, {40, 20}});
    grid->setLayers(layers);
    grid->setWidth(200);
    // The layer is wider than the grid, so centring it gives (200 - 240) / 2 and it sticks out by
    // 20 on both sides.
    EXPECT_EQ(layers[0]->position().x(), -20);
}

TEST(GridLayer, UnknownTilingPlacesNothing) {
    auto grid = ZCGridLayer::create();
    auto layers = sized({{40, 30}});
    grid->setLayers(layers);
    EXPECT_EQ(grid->sublayers().size(), 1u);
    // A value that is neither tiling: the layer placed under the default one must be taken out
    // again.
    grid->setTiling(2);
    grid->tile();
    EXPECT_TRUE(grid->sublayers().empty());
}
