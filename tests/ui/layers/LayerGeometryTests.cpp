// SPDX-License-Identifier: MIT
#include "AnimationClock.h"
#include "Animator.h"
#include "Layer.h"
#include "LayerCompositor.h"
#include "LayerHostWidget.h"
#include "Log.h"
#include "ManualClock.h"
#include "TransactionScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

struct Probe {
    QPointF point;
    const char* expected; // layer name, or "" for none
};

std::string nameAt(Layer& root, QPointF p) {
    Layer* hit = root.hitTest(p);
    return hit ? hit->name() : "";
}

LayerPtr named(const char* name, QRectF bounds) {
    LayerPtr l = Layer::create();
    l->setName(name);
    l->setBounds(bounds);
    return l;
}

// A root 400 x 300 at the origin of its superlayer space.
LayerPtr makeRoot() {
    LayerPtr root = named("root", QRectF(0, 0, 400, 300));
    root->setAnchorPoint(QPointF(0, 0));
    return root;
}

TEST(LayerGeometry, HitTestsAnchoredLayers) {
    LayerPtr root = makeRoot();
    // Anchor at the top-left corner (y up): the position is that corner.
    LayerPtr row = named("row", QRectF(0, 0, 100, 40));
    row->setAnchorPoint(QPointF(0, 1));
    row->setPosition(QPointF(10, 200));
    root->addSublayer(row);
    // Anchor at the bottom-left corner with a bounds origin that is not zero.
    LayerPtr badge = named("badge", QRectF(5, 5, 20, 10));
    badge->setAnchorPoint(QPointF(0, 0));
    badge->setPosition(QPointF(70, 20));
    row->addSublayer(badge);

    EXPECT_EQ(row->frame(), QRectF(10, 160, 100, 40));
    const Probe probes[] = {
        {{10, 199.9}, "row"},  {{109.9, 160}, "row"}, {{9.9, 180}, "root"},     {{50, 200.1}, "root"},
        {{50, 159.9}, "root"}, {{80, 180}, "badge"},  {{99.9, 189.9}, "badge"}, {{100.1, 185}, "row"},
        {{80, 190.1}, "row"},  {{-1, 10}, ""},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(nameAt(*root, p.point), p.expected) << p.point.x() << "," << p.point.y();
    // The badge's own corner (5, 5) sits at the row point (70, 20).
    EXPECT_EQ(badge->convertPointTo(QPointF(5, 5), row.get()), QPointF(70, 20));
    EXPECT_EQ(badge->convertPointFrom(QPointF(80, 180), nullptr), QPointF(5, 5));
    EXPECT_EQ(badge->convertPointFrom(QPointF(90, 183), nullptr), QPointF(15, 8));
}

TEST(LayerGeometry, HitTestsRotatedLayers) {
    LayerPtr root = makeRoot();
    LayerPtr bar = named("bar", QRectF(0, 0, 100, 20));
    bar->setPosition(QPointF(100, 100));
    bar->setTransform(QTransform().rotateRadians(std::numbers::pi / 2));
    root->addSublayer(bar);
    // Turned a quarter about its centre: 20 wide, 100 high.
    QRectF f = bar->frame();
    EXPECT_NEAR(f.left(), 90, 1e-9);
    EXPECT_NEAR(f.top(), 50, 1e-9);
    EXPECT_NEAR(f.width(), 20, 1e-9);
    EXPECT_NEAR(f.height(), 100, 1e-9);
    const Probe probes[] = {
        {{100, 145}, "bar"},  {{100, 55}, "bar"},  {{91, 100}, "bar"},
        {{140, 100}, "root"}, {{60, 100}, "root"}, {{100, 151}, "root"},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(nameAt(*root, p.point), p.expected) << p.point.x() << "," << p.point.y();
    // Counter-clockwise quarter turn (y up): the layer's right end points up.
    QPointF local = bar->convertPointFrom(QPointF(100, 140), root.get());
    EXPECT_NEAR(local.x(), 90, 1e-9);
    EXPECT_NEAR(local.y(), 10, 1e-9);
}

TEST(LayerGeometry, HitTestsInFlippedGeometryAreNotMirrored) {
    LayerPtr root = makeRoot();
    LayerPtr flipped = named("flipped", QRectF(0, 0, 200, 200));
    flipped->setAnchorPoint(QPointF(0, 0));
    flipped->setGeometryFlipped(true);
    root->addSublayer(flipped);
    LayerPtr top = named("top", QRectF(0, 0, 50, 20));
    top->setAnchorPoint(QPointF(0, 0));
    top->setPosition(QPointF(0, 0)); // y down inside: the top edge
    flipped->addSublayer(top);
    const Probe probes[] = {
        {{10, 190}, "top"},    {{10, 181}, "top"},     {{10, 179}, "flipped"},
        {{10, 10}, "flipped"}, {{60, 195}, "flipped"},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(nameAt(*root, p.point), p.expected) << p.point.x() << "," << p.point.y();
    // Below a flipped layer, local y grows toward the bottom.
    EXPECT_EQ(top->convertPointFrom(QPointF(10, 195), root.get()), QPointF(10, 5));
}

TEST(LayerGeometry, HiddenLayersAndLaterSiblingsComeFirst) {
    LayerPtr root = makeRoot();
    LayerPtr a = named("a", QRectF(0, 0, 50, 50));
    a->setAnchorPoint(QPointF(0, 0));
    LayerPtr b = named("b", QRectF(0, 0, 50, 50));
    b->setAnchorPoint(QPointF(0, 0));
    root->addSublayer(a);
    root->addSublayer(b);
    EXPECT_EQ(nameAt(*root, QPointF(10, 10)), "b");
    a->setZPosition(1);
    EXPECT_EQ(nameAt(*root, QPointF(10, 10)), "a");
    a->setHidden(true);
    EXPECT_EQ(nameAt(*root, QPointF(10, 10)), "b");
}

TEST(LayerGeometry, CyclesAreRefused) {
    std::vector<std::string> lines;
    platform::setLogSink([&](std::string_view l) { lines.emplace_back(l); });
    LayerPtr root = makeRoot();
    LayerPtr child = named("child", QRectF(0, 0, 10, 10));
    root->addSublayer(child);
    child->addSublayer(root);
    child->addSublayer(child);
    platform::setLogSink({});
    EXPECT_EQ(root->superlayer(), nullptr);
    EXPECT_TRUE(child->sublayers().empty());
    EXPECT_EQ(lines.size(), 2u);
}

TEST(LayerGeometry, AutoresizingFollowsTheSuperlayer) {
    LayerPtr root = makeRoot();
    LayerPtr fill = named("fill", QRectF(0, 0, 380, 280));
    fill->setAnchorPoint(QPointF(0, 0));
    fill->setPosition(QPointF(10, 10));
    fill->setAutoresizingMask(Layer::WidthSizable | Layer::HeightSizable);
    LayerPtr pinned = named("pinned", QRectF(0, 0, 20, 20));
    pinned->setAnchorPoint(QPointF(0, 0));
    pinned->setPosition(QPointF(370, 10));
    pinned->setAutoresizingMask(Layer::MinXMargin | Layer::MaxYMargin);
    root->addSublayer(fill);
    root->addSublayer(pinned);
    root->setBounds(QRectF(0, 0, 500, 200));
    EXPECT_EQ(fill->frame(), QRectF(10, 10, 480, 180));
    EXPECT_EQ(pinned->frame(), QRectF(470, 10, 20, 20));
}

// The device area of a subtree as the host worked it out one layer at a
// time: the transforms of the layer's superlayers multiplied up to the root.
QRectF areaWalkingUp(const Layer& layer, const QTransform& rootToDevice) {
    QTransform superToDevice;
    for (const Layer* l = layer.superlayer(); l; l = l->superlayer())
        superToDevice *= l->presentedTransformToSuperlayer();
    return LayerCompositor::subtreeDeviceRect(layer, superToDevice * rootToDevice);
}

void expectSameRect(const QRectF& got, const QRectF& expected, const std::string& what) {
    // The two compose the same transforms in another order: equal to the last bits.
    EXPECT_NEAR(got.left(), expected.left(), 1e-9) << what;
    EXPECT_NEAR(got.top(), expected.top(), 1e-9) << what;
    EXPECT_NEAR(got.right(), expected.right(), 1e-9) << what;
    EXPECT_NEAR(got.bottom(), expected.bottom(), 1e-9) << what;
}

TEST(LayerGeometry, DeviceAreasWorkedOutTogetherEqualEachLayersOwn) {
    // A host's tree: a flipped list, rows with columns and texts, a rotated
    // badge, a clipping column whose text runs out of it, a hidden layer and
    // a shadow (wider margin).
    LayerPtr root = makeRoot();
    LayerPtr list = named("list", QRectF(0, 0, 400, 600));
    list->setAnchorPoint(QPointF(0, 0));
    list->setPosition(QPointF(0, -250.5));
    list->setGeometryFlipped(true);
    root->addSublayer(list);
    std::vector<LayerPtr> all{root, list};
    for (int i = 0; i < 4; ++i) {
        LayerPtr row = named("row", QRectF(0, 0, 400, 19));
        row->setAnchorPoint(QPointF(0, 0));
        row->setPosition(QPointF(0, 19.25 * i));
        list->addSublayer(row);
        all.push_back(row);
        for (int c = 0; c < 3; ++c) {
            LayerPtr column = named("column", QRectF(0, 0, 90, 19));
            column->setAnchorPoint(QPointF(0, 0));
            column->setPosition(QPointF(20 + 100 * c, 0));
            column->setMasksToBounds(c == 1);
            LayerPtr text = named("text", QRectF(0, 0, 120, 13));
            text->setAnchorPoint(QPointF(0, 0.5));
            text->setPosition(QPointF(3, 9.5));
            text->setHidden(i == 2 && c == 0);
            column->addSublayer(text);
            row->addSublayer(column);
            all.push_back(column);
            all.push_back(text);
        }
        LayerPtr badge = named("badge", QRectF(0, 0, 12, 6));
        badge->setPosition(QPointF(380, 9));
        badge->setTransform(QTransform().rotate(20.0 * i));
        badge->setShadowOpacity(i == 3 ? 0.5 : 0);
        badge->setShadowRadius(3);
        row->addSublayer(badge);
        all.push_back(badge);
    }
    const QTransform rootToDevice = QTransform(1, 0, 0, -1, 0, 300) * QTransform::fromScale(1.5, 1.5);
    // Leaves first, then the other way round: areas and transforms already
    // worked out are reused whichever comes first.
    for (bool leavesFirst : {true, false}) {
        LayerCompositor::DeviceAreas device(rootToDevice);
        std::vector<LayerPtr> order = all;
        if (leavesFirst)
            std::reverse(order.begin(), order.end());
        for (const LayerPtr& layer : order) {
            const QRectF expected = areaWalkingUp(*layer, rootToDevice);
            expectSameRect(device.subtreeRect(*layer), expected, layer->name());
            expectSameRect(device.subtreeRect(*layer), expected, layer->name() + " again");
        }
    }
    // Worked out again after a change, the areas follow it.
    LayerCompositor::DeviceAreas before(rootToDevice);
    const QRectF rowBefore = before.subtreeRect(*all[2]);
    {
        TransactionScope quiet(true);
        all[2]->setPosition(QPointF(0, 100));
    }
    LayerCompositor::DeviceAreas after(rootToDevice);
    EXPECT_NE(after.subtreeRect(*all[2]), rowBefore);
    expectSameRect(after.subtreeRect(*all[2]), areaWalkingUp(*all[2], rootToDevice), "moved row");
}

class AnimatedGeometry : public testing::Test {
protected:
    void SetUp() override { AnimationClock::setClock(&m_clock); }
    void TearDown() override { AnimationClock::setClock(nullptr); }
    platform::ManualClock m_clock{500.0};
};

TEST_F(AnimatedGeometry, ClicksLandWhereTheLayerIsGoing) {
    LayerHostWidget host;
    host.resize(400, 300);
    LayerPtr row = named("row", QRectF(0, 0, 100, 40));
    row->setAnchorPoint(QPointF(0, 0));
    row->setPosition(QPointF(0, 0));
    {
        TransactionScope quiet(true);
        host.rootLayer().addSublayer(row);
    }
    host.flush();
    Transaction::begin();
    Transaction::setAnimationDuration(1.0);
    Transaction::setAnimationTimingCurve(TimingCurve::linear());
    row->setPosition(QPointF(200, 100));
    Transaction::commit();
    m_clock.advance(0.5);
    Animator::tick();
    // On screen the row is half way; its model is already at the target.
    EXPECT_EQ(row->presentedPosition(), QPointF(100, 50));
    EXPECT_EQ(row->position(), QPointF(200, 100));
    // Widget y is down: model (250, 120) in root space is widget (250, 180).
    EXPECT_EQ(host.layerAt(QPointF(250, 180)), row.get());
    EXPECT_EQ(host.layerAt(QPointF(110, 230)), &host.rootLayer()); // the presented spot
    EXPECT_EQ(host.layerAt(QPointF(10, 290)), &host.rootLayer());  // where it came from
    m_clock.advance(0.6);
    EXPECT_FALSE(Animator::tick());
    EXPECT_EQ(row->presentedPosition(), QPointF(200, 100));
}

} // namespace
