// SPDX-License-Identifier: MIT
#include "ControlTestSupport.h"
#include "ResponderChain.h"
#include "TransactionScope.h"
#include "ZCButtonLayer.h"
#include "ZCDisclosureButtonLayer.h"
#include "ZCImageLayer.h"
#include "ZCResponderLayerHostingView.h"
#include "ZCSublistCollapseButton.h"

#include <QMouseEvent>
#include <gtest/gtest.h>

namespace {

// Stands around the hosting view to count the presses that no layer took. It accepts them, so they
// go no further up.
class ParentWidget : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        ++presses;
        e->accept();
    }
};

// The anchor is set before the frame, so the layer's position is its lower left corner. Returns
// the same layer, which lets a caller create and place it in one expression.
LayerPtr placed(LayerPtr layer, QRectF frame) {
    layer->setAnchorPoint(QPointF(0, 0));
    layer->setFrame(frame);
    return layer;
}

// Puts a button on a row that fills a hosting view inside a parent widget. A press can thus end at
// the button, go on to the row or reach the parent, and each of the three stops can be checked.
class LayerButtons : public testing::Test {
protected:
    LayerButtons() {
        m_outer.resize(200, 100);
        // Owned by m_outer as its child widget, so the fixture does not delete it.
        m_host = new ZCResponderLayerHostingView(&m_outer);
        m_host->resize(200, 100);
        m_row = std::make_shared<ClickCountingLayer>();
        placed(m_row, QRectF(0, 0, 200, 100));
        m_host->rootLayer().addSublayer(m_row);
        m_button = ZCButtonLayer::create();
        placed(m_button, QRectF(10, 10, 30, 30)); // widget y from 60 to 90
        m_row->addSublayer(m_button);
    }
    ParentWidget m_outer;
    ZCResponderLayerHostingView* m_host;
    std::shared_ptr<ClickCountingLayer> m_row;
    std::shared_ptr<ZCButtonLayer> m_button;
    // Members are initialised before the constructor's body runs, so this scope already covers the
    // building of the layers, and it lasts for the whole test.
    TransactionScope m_quiet{true};
};

TEST_F(LayerButtons, AClickSendsTheActionToTheTargetAndEndsTheClick) {
    LayerHostDriver driver(*m_host);
    // The names in braces are the actions this responder takes; the next test passes another name
    // to have the action refused.
    RecordingResponder target({"cancelDownload:"});
    m_button->setTarget(&target);
    m_button->setAction(Action::named("cancelDownload:"));
    // Widget y 75 is layer y 25 in the 100-point view, the middle of the button.
    EXPECT_TRUE(driver.press(QPointF(25, 75)));
    ASSERT_EQ(target.performed.size(), 1u);
    EXPECT_EQ(target.performed[0].sender, m_button.get());
    EXPECT_EQ(m_row->downs, 0); // the row never saw the mouse-down
    // The action went out on the mouse-down: the release adds nothing.
    driver.release(QPointF(25, 75));
    EXPECT_EQ(target.performed.size(), 1u);
    EXPECT_EQ(m_row->ups, 1); // the base button does not take mouse-ups
}

TEST_F(LayerButtons, AnActionNobodyReceivesLeavesTheClickToTheRow) {
    LayerHostDriver driver(*m_host);
    RecordingResponder target({"somethingElse:"});
    m_button->setTarget(&target);
    m_button->setAction(Action::named("cancelDownload:"));
    // The target does not take the action, so the button lets the mouse-down pass and the row
    // beneath counts it.
    driver.click(QPointF(25, 75));
    EXPECT_TRUE(target.performed.empty());
    EXPECT_EQ(m_row->downs, 1);
    // Without an action the button is disabled for accessibility.
    m_button->setAction(Action());
    EXPECT_FALSE(m_button->isAccessibilityEnabled());
    // The press reports false, as there is no action to send.
    EXPECT_FALSE(m_button->accessibilityPerformPress());
}

TEST_F(LayerButtons, AClickOnASublayerReachesTheButtonAndANilTargetFollowsTheChain) {
    LayerHostDriver driver(*m_host);
    auto icon = placed(Layer::create(), QRectF(5, 5, 10, 10)); // widget (15..25, 75..85)
    m_button->addSublayer(icon);
    RecordingResponder first({"other:"});
    RecordingResponder controller({"toggleDisclosure:"});
    first.setNextResponder(&controller);
    // The chain starts at first, which takes only other:, so the action moves on to its next
    // responder. No target is set on the button, which is what sends the action through the chain.
    ResponderChain chain([&] { return &first; });
    m_button->setResponderChain(&chain);
    m_button->setAction(Action::named("toggleDisclosure:"));
    EXPECT_TRUE(m_button->isAccessibilityEnabled());
    EXPECT_TRUE(driver.press(QPointF(20, 80)));
    EXPECT_TRUE(first.performed.empty());
    ASSERT_EQ(controller.performed.size(), 1u);
    EXPECT_EQ(controller.performed[0].sender, m_button.get());
    // An accessibility press takes the same route as the mouse and adds a second action at the
    // controller.
    EXPECT_TRUE(m_button->accessibilityPerformPress());
    EXPECT_EQ(controller.performed.size(), 2u);
}

TEST_F(LayerButtons, AClickOutsideEveryLayerGoesToTheParentWidget) {
    LayerHostDriver driver(*m_host);
    // Hiding the row takes the button with it, as its sublayer, so nothing is left under the
    // pointer.
    m_row->setHidden(true);
    driver.press(QPointF(25, 75));
    EXPECT_EQ(m_outer.presses, 1);
    EXPECT_EQ(m_row->downs, 0);
}

// Records which of its layers got which mouse operation.
class TrackingLayer : public Layer, public ZCResponderLayer {
public:
    // Keeps a reference, so the log must outlive the layer.
    explicit TrackingLayer(std::vector<std::string>& log) : m_log(log) {}
    bool layerMouseDown(const LayerMouseEvent&, QPointF p) override { return note("down", p); }
    bool layerMouseDragged(const LayerMouseEvent&, QPointF p) override { return note("dragged", p); }
    bool layerMouseUp(const LayerMouseEvent&, QPointF p) override { return note("up", p); }

private:
    // Writes one entry with the layer's name, the operation and the point in the layer's own
    // coordinates, cut to whole numbers. Returning true claims the event.
    bool note(const char* what, QPointF p) {
        m_log.push_back(name() + " " + what + " " + std::to_string(int(p.x())) + "," +
                        std::to_string(int(p.y())));
        return true;
    }
    std::vector<std::string>& m_log;
};

TEST(ResponderLayerHostingView, AllThreeMouseEventsReachTheLayerDrawnUnderThePointer) {
    ZCResponderLayerHostingView host;
    host.resize(100, 100);
    std::vector<std::string> log;
    TransactionScope quiet(true);
    auto top = std::make_shared<TrackingLayer>(log);
    top->setName("top");
    placed(top, QRectF(0, 80, 100, 20)); // y up: the top edge of the view
    auto bottom = std::make_shared<TrackingLayer>(log);
    bottom->setName("bottom");
    placed(bottom, QRectF(0, 0, 100, 20));
    host.rootLayer().addSublayer(top);
    host.rootLayer().addSublayer(bottom);
    LayerHostDriver driver(host);
    driver.press(QPointF(10, 5));
    driver.drag(QPointF(12, 6));
    driver.release(QPointF(14, 7));
    // The view is 100 high and the top layer starts at y 80, so a press at widget y 5 is 95 in the
    // view and 15 in the layer. Without the flip, y 5 would have landed in the bottom layer.
    EXPECT_EQ(log, (std::vector<std::string>{"top down 10,15", "top dragged 12,14", "top up 14,13"}));
}

TEST(DisclosureButton, TurnsToPointDownAndDescribesItself) {
    TransactionScope quiet(true);
    auto button = ZCDisclosureButtonLayer::create();
    EXPECT_EQ(button->frame(), QRectF(0, 0, 16, 16));
    EXPECT_TRUE(button->accessibilityDescription().isEmpty()); // unset until the first call
    button->setIsDisclosed(true);
    QTransform once = button->transform();
    // Setting the same state twice must not add a second quarter turn.
    button->setIsDisclosed(true);
    EXPECT_EQ(button->transform(), once);
    // A quarter turn clockwise (y up): the triangle's tip at +x now points at -y.
    QPointF tip = once.map(QPointF(1, 0));
    EXPECT_NEAR(tip.x(), 0, 1e-9);
    EXPECT_NEAR(tip.y(), -1, 1e-9);
    EXPECT_EQ(button->accessibilityDescription(), "expanded disclosure triangle");
    button->setIsDisclosed(false);
    EXPECT_TRUE(button->transform().isIdentity());
    EXPECT_EQ(button->accessibilityDescription(), "collapsed disclosure triangle");
}

// The button is hidden just when neither condition holds. The steps go through the pointer alone,
// both, the sublist alone and neither, so that dropping one condition while the other holds is
// covered.
TEST(SublistCollapseButton, ShowsWhileThePointerIsOverItOrItsSublistIsActive) {
    auto button = ZCSublistCollapseButton::create();
    EXPECT_EQ(button->frame().size(), QSizeF(8, 12));
    EXPECT_TRUE(button->isHidden());
    button->setMouseOver(true);
    EXPECT_FALSE(button->isHidden());
    button->setIsActive(true);
    button->setMouseOver(false);
    EXPECT_FALSE(button->isHidden()); // active: stays when the pointer leaves
    button->setIsActive(false);
    EXPECT_TRUE(button->isHidden());
    button->setMouseOver(true);
    button->setMouseOver(false);
    EXPECT_TRUE(button->isHidden());
}

QImage solid(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // The constructor leaves the pixels undefined, so the fill is needed.
    image.fill(colour);
    return image;
}

TEST(ImageLayer, PicksTheRepresentationOfItsHeightElseTheWholeImage) {
    QImage small = solid(16, 16, Qt::red), large = solid(32, 32, Qt::blue);
    auto layer = ZCImageLayer::create();
    layer->setBounds(QRectF(0, 0, 16, 16));
    // The large one comes first, so picking the small one shows that the height decides and not
    // the order.
    layer->setImage({large, small});
    EXPECT_EQ(layer->contents().pixelColor(0, 0), QColor(Qt::red));
    layer->setImage({large});
    // With no representation 16 high, the contents are the full 32 x 32 image, not a version
    // scaled to the layer.
    EXPECT_EQ(layer->contents().size(), QSize(32, 32));
    // An image with nothing usable leaves the contents; an empty one clears them.
    layer->setImage({QImage()});
    EXPECT_EQ(layer->contents().size(), QSize(32, 32));
    layer->setImage({});
    EXPECT_TRUE(layer->contents().isNull());
    auto sized = ZCImageLayer::layerWithImage({small, large});
    // The layer has no bounds of its own beforehand; it takes 16 x 16 from the image, and the
    // representation of that height becomes its contents.
    EXPECT_EQ(sized->bounds(), QRectF(0, 0, 16, 16));
    EXPECT_EQ(sized->contents().pixelColor(0, 0), QColor(Qt::red));
}

} // namespace
