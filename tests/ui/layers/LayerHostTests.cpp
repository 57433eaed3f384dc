// SPDX-License-Identifier: MIT
#include "AnimationClock.h"
#include "Animator.h"
#include "GradientLayer.h"
#include "LayerHostDriver.h"
#include "LayerHostWidget.h"
#include "LayerResponder.h"
#include "ManualClock.h"
#include "TextLayer.h"
#include "TransactionScope.h"

#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Drives a layer tree through a host widget and checks what reaches the layers as mouse input and
// what reaches the screen as pixels. Test layers append to a shared call log, so the order in
// which layers are asked can be compared as a list of strings. Painting is checked by flushing the
// host, which repaints only changed areas, and comparing its backing image with a picture rendered
// from scratch. Time moves only when a test advances the manual clock, and a tick then has to
// follow before presented values change. Property changes inside a quiet transaction scope land at
// once; outside one, a hosted layer may animate them.
std::vector<std::string> g_calls;

// Logs each mouse call and answers with a fixed verdict. A false answer lets the host go on to the
// layer's ancestors, so the log shows how far an event travelled.
class ClickLayer : public Layer, public LayerResponder {
public:
    explicit ClickLayer(bool handles) : m_handles(handles) {}
    // The logged point is in this layer's own coordinates, cut to whole numbers so that the log
    // compares as plain text.
    bool layerMouseDown(const LayerMouseEvent&, QPointF point) override {
        g_calls.push_back(name() + " down " + std::to_string(int(point.x())) + "," +
                          std::to_string(int(point.y())));
        return m_handles;
    }
    bool layerMouseUp(const LayerMouseEvent&, QPointF) override {
        g_calls.push_back(name() + " up");
        return m_handles;
    }

private:
    bool m_handles;
};

// The anchor is set before the frame because a layer's frame follows from its position, bounds and
// anchor; moving the anchor afterwards would shift the frame away from the one asked for.
std::shared_ptr<ClickLayer> clickLayer(const char* name, bool handles, QRectF frame) {
    auto l = std::make_shared<ClickLayer>(handles);
    l->setName(name);
    l->setAnchorPoint(QPointF(0, 0));
    l->setFrame(frame);
    return l;
}

// Stands behind the host and counts the presses that the layers leave unhandled.
class ParentWidget : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        ++presses;
        // Accepting ends Qt's propagation here, so a press is counted once and climbs no further.
        e->accept();
    }
};

class LayerHost : public testing::Test {
protected:
    // The call log is global and outlives each test, so it is emptied here; otherwise one test's
    // calls would show up in the next.
    void SetUp() override {
        AnimationClock::setClock(&m_clock);
        g_calls.clear();
    }
    // The installed clock is a member of the fixture, so the pointer has to be dropped before the
    // fixture is destroyed.
    void TearDown() override { AnimationClock::setClock(nullptr); }
    platform::ManualClock m_clock{100.0};
};

TEST_F(LayerHost, IgnoredClickGoesToTheParentNotASibling) {
    ParentWidget outer;
    outer.resize(300, 200);
    // The outer widget owns the host through Qt's parent link and deletes it, so there is no
    // delete here.
    auto* host = new LayerHostWidget(&outer);
    host->resize(300, 200);
    TransactionScope quiet(true);
    auto parent = clickLayer("parent", true, QRectF(0, 0, 200, 200));
    // Added before the child and covering the press point too, so it would be the next hit if
    // routing fell through to whatever lies underneath. Its absence from the log proves that only
    // the ancestor chain is asked.
    auto sibling = clickLayer("sibling", true, QRectF(0, 0, 200, 100)); // under the child
    parent->addSublayer(sibling);
    auto child = clickLayer("child", false, QRectF(20, 20, 50, 50));
    parent->addSublayer(child);
    host->rootLayer().addSublayer(parent);

    // Widget (30, 170) is root (30, 30): inside child, sibling and parent.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(30, 170), QPointF(30, 170), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(host, &press);
    // The child's frame starts at (20, 20), so root (30, 30) is (10, 10) inside it; the parent
    // starts at the origin and sees (30, 30) unchanged.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"child down 10,10", "parent down 30,30"}));
    EXPECT_EQ(outer.presses, 0);

    // Nothing under the point takes it: the parent widget gets the click.
    g_calls.clear();
    // Root x 250 lies to the right of the parent layer, which ends at 200, so no click layer is
    // hit.
    QMouseEvent outside(QEvent::MouseButtonPress, QPointF(250, 100), QPointF(250, 100), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(host, &outside);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(outer.presses, 1);

    // Mouse-ups walk the same way.
    g_calls.clear();
    // Calls the routing directly, without a Qt event; the result tells whether a layer took the
    // event.
    EXPECT_TRUE(host->routeMouse(LayerHostWidget::MouseOperation::Up, LayerMouseEvent{QPointF(30, 170)}));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"child up", "parent up"}));
}

TEST_F(LayerHost, ClickOnASublayerReachesTheRespondingAncestorInFlippedGeometry) {
    LayerHostWidget host;
    host.resize(200, 200);
    TransactionScope quiet(true);
    host.rootLayer().setGeometryFlipped(true); // y down like a flipped view
    auto button = clickLayer("button", true, QRectF(10, 10, 40, 20));
    LayerPtr image = Layer::create();
    image->setAnchorPoint(QPointF(0, 0));
    // Covers 5 to 15 in the button, so the press at button point (12, 12) hits this plain layer
    // first. It is no responder, and the button above it has to answer.
    image->setFrame(QRectF(5, 5, 10, 10));
    button->addSublayer(image);
    host.rootLayer().addSublayer(button);
    // In the 200 high host the button's span of 10 to 30 mirrors to 170 to 190. A hit test that
    // forgot the flip would therefore reach this layer instead of the button, and the log would
    // name it.
    auto lower = clickLayer("lower", true, QRectF(10, 170, 40, 20)); // the mirror image of button
    host.rootLayer().addSublayer(lower);
    EXPECT_TRUE(host.routeMouse(LayerHostWidget::MouseOperation::Down, LayerMouseEvent{QPointF(22, 22)}));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"button down 12,12"}));
    g_calls.clear();
    // Through Qt's delivery, all three kinds of event.
    LayerHostDriver driver(host);
    EXPECT_TRUE(driver.press(QPointF(22, 22)));
    EXPECT_FALSE(driver.drag(QPointF(23, 23))); // no layer here takes drags
    EXPECT_TRUE(driver.release(QPointF(22, 22)));
    // Widget (20, 175) less the layer's corner (10, 170) gives the logged (10, 5).
    EXPECT_TRUE(driver.click(QPointF(20, 175)));
    EXPECT_EQ(g_calls,
              (std::vector<std::string>{"button down 12,12", "button up", "lower down 10,5", "lower up"}));
}

TEST_F(LayerHost, DriverStepsAnimationsAndGrabsPictures) {
    LayerHostWidget host;
    host.resize(100, 100);
    LayerHostDriver driver(host);
    LayerPtr dot = Layer::create();
    {
        TransactionScope quiet(true);
        dot->setFrame(QRectF(0, 0, 10, 10));
        dot->setBackgroundColor(Qt::red);
        host.rootLayer().addSublayer(dot);
    }
    // The anchor is the centre by default, so the dot travels from (5, 5) to (85, 85) and ends up
    // covering 80 to 90 on both axes.
    dot->setPosition(QPointF(85, 85)); // animated, 0.25 s
    driver.step(0.1);
    EXPECT_TRUE(dot->hasAnimations());
    // The two steps add up to 0.3 s, past the 0.25 s duration, so the animation is over and the
    // dot stands at its target.
    driver.step(0.2);
    EXPECT_FALSE(dot->hasAnimations());
    QImage picture = driver.grab();
    EXPECT_EQ(picture.pixelColor(85, 15), QColor(Qt::red)); // y up: near the top
    // The dot started out over this pixel; white shows that the place it left was repainted.
    EXPECT_EQ(picture.pixelColor(5, 95), QColor(Qt::white));
}

// A tree with most of what the compositor does: rounded and bordered layers,
// gradients, text, a faded group, a shadow, a mask and a rotated layer.
struct Scene {
    std::shared_ptr<GradientLayer> band;
    std::shared_ptr<TextLayer> label;
    LayerPtr box, group, shadowed, spinner;

    // Builds everything in one quiet scope so that the scene stands still from the first flush.
    // Only the layers that tests change are kept as members; the inner layer and the mask are
    // reached through the group.
    explicit Scene(Layer& root) {
        TransactionScope quiet(true);
        band = GradientLayer::create();
        band->setAnchorPoint(QPointF(0, 0));
        band->setFrame(QRectF(0, 250, 320, 30));
        band->setColors({QColor(90, 140, 220), QColor(40, 80, 170)});
        root.addSublayer(band);
        label = TextLayer::create();
        label->setAnchorPoint(QPointF(0, 0));
        label->setFrame(QRectF(8, 6, 200, 18));
        label->setString(QStringLiteral("A long subject line that has to be truncated"));
        label->setTruncationMode(TextLayer::Truncation::Middle);
        label->setForegroundColor(Qt::white);
        band->addSublayer(label);
        box = Layer::create();
        box->setFrame(QRectF(20, 150, 80, 60));
        box->setBackgroundColor(QColor(200, 60, 60));
        box->setCornerRadius(8);
        box->setBorderWidth(2);
        box->setBorderColor(Qt::black);
        root.addSublayer(box);
        group = Layer::create();
        group->setFrame(QRectF(140, 140, 100, 80));
        group->setBackgroundColor(QColor(60, 160, 60));
        group->setOpacity(0.5);
        LayerPtr inner = Layer::create();
        // Reaches up to y 100 in a group only 80 high, and overlaps the group's own fill. The
        // mask, which ends at (90, 70), has to cut it, and the half opacity has to apply to the
        // combined picture, not to each layer in turn.
        inner->setFrame(QRectF(20, 20, 80, 80));
        inner->setBackgroundColor(QColor(30, 30, 200));
        group->addSublayer(inner);
        LayerPtr mask = Layer::create();
        mask->setFrame(QRectF(0, 0, 90, 70));
        mask->setBackgroundColor(Qt::black);
        mask->setCornerRadius(20);
        group->setMask(mask);
        root.addSublayer(group);
        shadowed = Layer::create();
        shadowed->setFrame(QRectF(30, 40, 70, 50));
        shadowed->setBackgroundColor(QColor(250, 220, 90));
        shadowed->setShadowOpacity(0.6);
        shadowed->setShadowRadius(4);
        root.addSublayer(shadowed);
        spinner = Layer::create();
        spinner->setBounds(QRectF(0, 0, 60, 12));
        spinner->setPosition(QPointF(250, 60));
        spinner->setBackgroundColor(QColor(120, 0, 120));
        spinner->setTransform(QTransform().rotate(30));
        root.addSublayer(spinner);
    }
};

// Brings both images to one format without alpha, so that comparing them looks at colours alone.
QImage asRgb(const QImage& i) {
    return i.convertToFormat(QImage::Format_RGB32);
}

TEST_F(LayerHost, PartialRepaintEqualsFullRepaint) {
    LayerHostWidget host;
    host.resize(320, 280);
    Scene scene(host.rootLayer());
    host.flush();
    // Asserted, not merely expected: if the first picture already differed, every later comparison
    // would blame a partial repaint for it.
    ASSERT_EQ(asRgb(host.backingImage()), asRgb(host.renderFull()));

    const QRegion everything(QRect(0, 0, 320, 280));
    // Flushes one change and compares the patched picture with a fresh one. The region checks come
    // first because a flush that repainted everything would match trivially, and one that
    // repainted nothing would mean that the change was missed.
    auto check = [&](const char* step) {
        host.flush();
        EXPECT_NE(host.lastRepaintedRegion(), everything) << step;
        EXPECT_FALSE(host.lastRepaintedRegion().isEmpty()) << step;
        QImage a = asRgb(host.backingImage()), b = asRgb(host.renderFull());
        // Grows to the box around all differing pixels, so a failure says where the pictures part
        // and not just that they do.
        QRect diff;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y))
                    diff |= QRect(x, y, 1, 1);
        EXPECT_TRUE(diff.isEmpty()) << step << " differs in " << diff.x() << "," << diff.y() << " "
                                    << diff.width() << "x" << diff.height();
    };
    {
        TransactionScope quiet(true);
        // The box moves from centre (60, 180) to one where it overlaps the rotated spinner, so
        // both the area it leaves and the one it enters need repainting, the latter with two
        // layers blended in order.
        scene.box->setPosition(QPointF(200, 60));
    }
    check("move");
    {
        TransactionScope quiet(true);
        scene.label->setString(QStringLiteral("Short"));
    }
    check("text");
    {
        TransactionScope quiet(true);
        scene.group->setOpacity(0.8);
        // Changes the group's content together with its opacity, so a picture of the group kept
        // from before cannot simply be faded again.
        scene.group->sublayers()[0]->setPosition(QPointF(30, 10));
    }
    check("group");
    {
        TransactionScope quiet(true);
        // The area to repaint must include the shadow, which spreads beyond the frame of a layer
        // that is no longer in the tree. The scene's own pointer keeps the layer alive.
        scene.shadowed->removeFromSuperlayer();
    }
    check("remove");
    {
        TransactionScope quiet(true);
        scene.spinner->setTransform(QTransform().rotate(75));
    }
    check("rotate");
    // Animated steps.
    Transaction::begin();
    Transaction::setAnimationDuration(0.25);
    scene.box->setPosition(QPointF(60, 100));
    scene.band->setOpacity(0.3);
    Transaction::commit();
    // Four frames of 0.07 s make 0.28 s, so the first three fall within the 0.25 s animation and
    // the last one shows its end. Each frame still changes something, as the check requires a
    // region that is not empty.
    for (int i = 0; i < 4; ++i) {
        m_clock.advance(0.07);
        Animator::tick();
        check("animation frame");
    }
}

// A scroller coming and going narrows and widens a host: it keeps drawing
// in the memory it has, and partial repaints there still equal full ones.
TEST_F(LayerHost, ANarrowedAndWidenedHostDrawsInTheMemoryItHas) {
    LayerHostWidget host;
    host.resize(320, 280);
    Scene scene(host.rootLayer());
    host.flush();
    // The scratch image for partial repaints is made ready apart.
    QCoreApplication::processEvents();
    // Read through constBits because bits could detach a shared image and hand back the address of
    // a copy.
    const uchar* memory = host.backingImage().constBits();
    int step = 0;
    // None of these widths exceeds the first 320, so the memory already held is large enough each
    // time.
    for (int width : {305, 320, 305}) {
        host.resize(width, 280);
        host.flush();
        ASSERT_EQ(host.backingImage().size(), QSize(width, 280));
        EXPECT_EQ(host.backingImage().constBits(), memory) << width;
        EXPECT_EQ(asRgb(host.backingImage()), asRgb(host.renderFull())) << width;
        {
            TransactionScope quiet(true);
            // Puts the box at x 40, 100 and 160 in turn. At 80 wide it stays inside even the 305
            // wide host, and each pass has a real change to repaint.
            scene.box->setPosition(QPointF(40 + 60 * step++, 100));
        }
        host.flush();
        EXPECT_NE(host.lastRepaintedRegion(), QRegion(QRect(0, 0, width, 280))) << width;
        EXPECT_EQ(asRgb(host.backingImage()), asRgb(host.renderFull())) << width;
    }
    // Larger than before in both directions, so only size and pixels are checked here, not the
    // address.
    host.resize(400, 300);
    host.flush();
    EXPECT_EQ(host.backingImage().size(), QSize(400, 300));
    EXPECT_EQ(asRgb(host.backingImage()), asRgb(host.renderFull()));
    // A host gone before its scratch image is made ready is left alone.
    auto gone = std::make_unique<LayerHostWidget>();
    // Held by pointer so that the host can be destroyed after its flush but before the event loop
    // runs what that flush left pending.
    gone->resize(50, 40);
    gone->flush();
    gone.reset();
    QCoreApplication::processEvents();
}

TEST_F(LayerHost, ApartChangesRepaintOnlyTheirOwnColumns) {
    LayerHostWidget host;
    host.resize(400, 200);
    std::vector<LayerPtr> bars, boxes;
    {
        TransactionScope quiet(true);
        for (int i = 0; i < 8; ++i) {
            LayerPtr row = Layer::create();
            row->setAnchorPoint(QPointF(0, 0));
            // Fractional edges: a fill cut at the area must keep their soft pixels.
            row->setFrame(QRectF(0.5, 200 - (i + 1) * 24.5, 399, 24.5));
            row->setBackgroundColor(i % 2 ? QColor(230, 236, 246) : QColor(250, 250, 250));
            if (i == 3) {
                // Content drawn whole wherever the row is touched, over its middle too.
                QImage stripes(40, 4, QImage::Format_ARGB32_Premultiplied);
                stripes.fill(QColor(200, 220, 255));
                for (int x = 0; x < 40; x += 4)
                    stripes.setPixelColor(x, 1, QColor(90, 90, 160));
                row->setContents(stripes);
            }
            auto text = TextLayer::create();
            text->setAnchorPoint(QPointF(0, 0));
            text->setFrame(QRectF(120, 4, 160, 16));
            text->setString(QStringLiteral("Row %1 in the middle").arg(i));
            row->addSublayer(text);
            LayerPtr bar = Layer::create();
            bar->setBounds(QRectF(0, 0, 5, 1.5));
            bar->setCornerRadius(0.3); // too small to see: drawn square
            bar->setPosition(QPointF(12, 12));
            bar->setTransform(QTransform().rotate(30 * i));
            bar->setBackgroundColor(Qt::black);
            row->addSublayer(bar);
            LayerPtr box = Layer::create();
            box->setAnchorPoint(QPointF(0, 0));
            box->setFrame(QRectF(330, 6, 20, 12));
            box->setBackgroundColor(QColor(40, 100, 210));
            row->addSublayer(box);
            host.rootLayer().addSublayer(row);
            bars.push_back(bar);
            boxes.push_back(box);
        }
    }
    host.flush();
    {
        TransactionScope quiet(true);
        for (size_t i = 0; i < bars.size(); ++i) {
            // Opacities run from 0.2 to 0.9, so no bar keeps its initial full opacity and every
            // row has a change near its left end.
            bars[i]->setOpacity(0.2 + 0.1 * static_cast<double>(i));
            // Widths grow from 20 to between 30 and 51. With the anchor at the corner the left
            // edge stays put, so the change remains in the right-hand column.
            boxes[i]->setBounds(QRectF(0, 0, 30 + 3 * static_cast<double>(i), 12));
        }
    }
    host.flush();
    QRegion repainted = host.lastRepaintedRegion();
    // Widget y 110 lies in row 4, which covers 98 to 122.5. There x 12 falls on the bar, x 340 on
    // the box and x 200 on the text between them. The text did not change, so joining both changes
    // into one wide rectangle would fail the last of these checks.
    EXPECT_TRUE(repainted.contains(QPoint(12, 110)));
    EXPECT_TRUE(repainted.contains(QPoint(340, 110)));
    EXPECT_FALSE(repainted.contains(QPoint(200, 110)));
    EXPECT_EQ(asRgb(host.backingImage()), asRgb(host.renderFull()));
}

// Allows a difference of one per channel because half opacity gives 127.5, which blending may
// round either way. Alpha is not compared.
bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 &&
           std::abs(a.blue() - b.blue()) <= 1;
}

TEST_F(LayerHost, FadedGroupsRedrawWhenTheirContentChanges) {
    LayerHostWidget host;
    host.resize(100, 100);
    LayerPtr group = Layer::create();
    LayerPtr child = Layer::create();
    {
        TransactionScope quiet(true);
        group->setFrame(QRectF(0, 0, 100, 100));
        group->setOpacity(0.5);
        child->setFrame(QRectF(10, 10, 40, 40));
        child->setBackgroundColor(Qt::blue);
        group->addSublayer(child);
        LayerPtr removable = Layer::create();
        removable->setFrame(QRectF(60, 60, 30, 30));
        removable->setBackgroundColor(Qt::black);
        group->addSublayer(removable);
        host.rootLayer().addSublayer(group);
    }
    host.flush();
    // Pixel row 70 is about y 30 from the bottom, inside the child. Blue at half opacity over
    // white leaves red and green near 128 and blue at 255.
    EXPECT_TRUE(near(host.backingImage().pixelColor(30, 70), QColor(128, 128, 255)));
    // Fading alone reuses the group's picture; the result must still be right.
    Transaction::begin();
    Transaction::setAnimationDuration(0.25);
    group->setOpacity(1.0);
    Transaction::commit();
    // Half of the 0.25 s fade, so the group is caught between the two opacities.
    m_clock.advance(0.125);
    Animator::tick();
    host.flush();
    EXPECT_EQ(asRgb(host.backingImage()), asRgb(host.renderFull()));
    // Takes the fade past its end, so the changes below start from a group at rest.
    m_clock.advance(0.25);
    Animator::tick();
    {
        TransactionScope quiet(true);
        group->setOpacity(0.5);
        // Opacity and content change in the same flush. Reusing the group's picture, as a fade
        // alone may, would leave the child blue.
        child->setBackgroundColor(Qt::red);
    }
    host.flush();
    EXPECT_TRUE(near(host.backingImage().pixelColor(30, 70), QColor(255, 128, 128)));
    {
        TransactionScope quiet(true);
        // The last sublayer is the black square, which was added after the child. It covered pixel
        // (75, 25), and nothing else does.
        group->sublayers().back()->removeFromSuperlayer();
    }
    host.flush();
    EXPECT_EQ(host.backingImage().pixelColor(75, 25), QColor(Qt::white));
}

// The counterpart to the partial repaint tests: with old areas forgotten, the box's former place
// is not repainted and the pictures must differ. This shows that the comparison does notice a
// missed area.
TEST_F(LayerHost, ForgettingOldAreasLeavesATrail) {
    LayerHostWidget host;
    host.resize(320, 280);
    Scene scene(host.rootLayer());
    host.flush();
    host.setForgetOldAreasForTesting(true);
    {
        TransactionScope quiet(true);
        scene.box->setPosition(QPointF(200, 60));
    }
    host.flush();
    EXPECT_NE(asRgb(host.backingImage()), asRgb(host.renderFull()));
}

// Holds what one run presented, frame by frame, so that two runs can be compared value for value.
struct FrameRecord {
    std::vector<QPointF> positions;
    std::vector<double> opacities;
    std::vector<QImage> frames;
    int completions = 0;
    double completedAt = 0;
};

// The clock passed in must be the one installed in AnimationClock, because this function only
// advances it; with another one installed the animation would not move.
FrameRecord runAnimation(platform::ManualClock& clock) {
    FrameRecord rec;
    LayerHostWidget host;
    host.resize(200, 100);
    LayerPtr dot = Layer::create();
    {
        TransactionScope quiet(true);
        dot->setFrame(QRectF(0, 0, 20, 20));
        dot->setBackgroundColor(QColor(0, 120, 200));
        dot->setCornerRadius(10);
        host.rootLayer().addSublayer(dot);
    }
    host.flush();
    Transaction::begin();
    // Captures the record by reference, which holds because the completion fires from a tick in
    // the loop below, before the function returns.
    Transaction::setCompletion([&] {
        ++rec.completions;
        rec.completedAt = clock.now();
    });
    dot->setPosition(QPointF(170, 70));
    dot->setOpacity(0.25);
    Transaction::commit();
    // The fourth frame falls exactly on the end at 0.25 s, and the fifth shows that the values
    // stay there and the completion does not run again.
    for (int i = 0; i < 5; ++i) {
        clock.advance(0.0625); // exact in binary: the end falls on a frame
        Animator::tick();
        host.flush();
        rec.positions.push_back(dot->presentedPosition());
        rec.opacities.push_back(dot->presentedOpacity());
        // A deep copy, so that each recorded frame keeps its own pixels whatever the host later
        // draws into its backing image.
        rec.frames.push_back(host.backingImage().copy());
    }
    return rec;
}

TEST_F(LayerHost, AnimationsAreDeterministicUnderTheManualClock) {
    // Taken before the first run, which moves the fixture's clock on by 0.3125 s. The second clock
    // starts from the same value, so both runs compute with identical times and can be compared
    // for exact equality.
    double start = m_clock.now();
    FrameRecord first = runAnimation(m_clock);
    platform::ManualClock other(start);
    AnimationClock::setClock(&other);
    FrameRecord second = runAnimation(other);
    EXPECT_EQ(first.positions, second.positions);
    EXPECT_EQ(first.opacities, second.opacities);
    EXPECT_EQ(first.frames, second.frames);
    // Monotonic progress to the target, and one completion at the end.
    for (size_t i = 1; i < 4; ++i) // frames before the end at 0.25 s
        EXPECT_GT(first.positions[i].x(), first.positions[i - 1].x());
    EXPECT_EQ(first.positions.back(), QPointF(170, 70));
    EXPECT_EQ(first.opacities.back(), 0.25);
    EXPECT_EQ(first.completions, 1);
    EXPECT_NEAR(first.completedAt - start, 0.25, 1e-9);
    // Default curve at half time, from 10 to 170.
    EXPECT_NEAR(first.positions[1].x(), 10 + 160 * TimingCurve::defaultCurve().valueAt(0.5), 1e-9);
    EXPECT_GT(first.positions[1].x(), 90); // the default curve eases out
}

TEST_F(LayerHost, TransactionsNestAndDisableActions) {
    LayerHostWidget host;
    host.resize(100, 100);
    LayerPtr a = Layer::create();
    {
        TransactionScope quiet(true);
        host.rootLayer().addSublayer(a);
    }
    bool done = false;
    Transaction::begin();
    Transaction::setAnimationDuration(1.0);
    // Belongs to the outer transaction, so it has to wait for the one second bounds animation
    // started further down, not for the inner scopes to close.
    Transaction::setCompletion([&] { done = true; });
    {
        TransactionScope quiet(true); // inner: at once
        a->setOpacity(0.5);
        EXPECT_FALSE(a->hasAnimations());
        {
            TransactionScope loud(false);
            // Turns actions back on for this innermost scope only, although the scope around it
            // has them disabled; the position then animates.
            Transaction::setDisableActions(false);
            a->setPosition(QPointF(40, 40));
            EXPECT_TRUE(a->hasAnimations());
        }
    }
    // The inner scopes have closed, so the outer transaction's duration and enabled actions apply
    // again.
    a->setBounds(QRectF(0, 0, 10, 10)); // outer: animated for 1 s
    Transaction::commit();
    EXPECT_FALSE(done);
    m_clock.advance(0.5);
    Animator::tick();
    // The opacity set in the quiet scope shows in full half way through the outer animation, so it
    // was not drawn into it.
    EXPECT_EQ(a->presentedOpacity(), 0.5);
    EXPECT_FALSE(done);
    m_clock.advance(0.5);
    Animator::tick();
    EXPECT_TRUE(done);
    // A completion with no animation runs on commit.
    bool immediate = false;
    Transaction::begin();
    Transaction::setCompletion([&] { immediate = true; });
    Transaction::commit();
    EXPECT_TRUE(immediate);
}

TEST_F(LayerHost, LayersOffScreenDoNotAnimate) {
    // Never added to a host, so there is nothing to present it and its changes apply directly.
    LayerPtr loose = Layer::create();
    loose->setPosition(QPointF(10, 10));
    EXPECT_FALSE(loose->hasAnimations());
    EXPECT_EQ(loose->presentedPosition(), QPointF(10, 10));
    // A per-layer null action keeps a property still on screen.
    LayerHostWidget host;
    host.resize(50, 50);
    LayerPtr still = Layer::create();
    // An empty action switches off animation for this one property; the position change at the end
    // still animates.
    still->setAction(LayerProperty::Opacity, std::nullopt);
    host.rootLayer().addSublayer(still);
    still->setOpacity(0.2);
    EXPECT_FALSE(still->hasAnimations());
    still->setPosition(QPointF(5, 5));
    EXPECT_TRUE(still->hasAnimations());
}

TEST_F(LayerHost, LayerActionsFadeTheirWayButNotWhenDisabled) {
    // A bar lit at once and then faded by its own slower action.
    LayerHostWidget host;
    host.resize(50, 50);
    LayerPtr bar = Layer::create();
    // The layer's own action supplies the duration and curve when no transaction sets them, here
    // 0.6 s.
    bar->setAction(LayerProperty::Opacity, LayerAction{0.6, TimingCurve::easeIn()});
    {
        TransactionScope quiet(true);
        bar->setOpacity(0.15);
        host.rootLayer().addSublayer(bar);
    }
    {
        TransactionScope quiet(true);
        // A quiet scope outranks the layer's own action, so the bar jumps to 0.95 at once.
        bar->setOpacity(0.95);
    }
    EXPECT_FALSE(bar->hasAnimations());
    EXPECT_EQ(bar->presentedOpacity(), 0.95);
    bar->setOpacity(0.15);
    // Half of 0.6 s, so the curve is evaluated at 0.5 and the change of -0.8 is scaled by that
    // value.
    m_clock.advance(0.3);
    Animator::tick();
    double expected = 0.95 + (0.15 - 0.95) * TimingCurve::easeIn().valueAt(0.5);
    EXPECT_NEAR(bar->presentedOpacity(), expected, 1e-12);
    m_clock.advance(0.3);
    // A false result means that nothing is left to animate, and the bar then shows its target
    // exactly.
    EXPECT_FALSE(Animator::tick());
    EXPECT_EQ(bar->presentedOpacity(), 0.15);
}

} // namespace

namespace {

TEST(LayerHostMoves, ALayerMovedBetweenHostsIsPaintedByTheNewOne) {
    LayerPtr box = Layer::create();
    box->setFrame(QRectF(10, 10, 30, 30));
    box->setBackgroundColor(Qt::green);
    LayerHostWidget a, b;
    a.resize(60, 60);
    b.resize(60, 60);
    a.flush();
    b.flush();
    {
        TransactionScope quiet(true);
        a.rootLayer().addSublayer(box);
        // Adding the layer here takes it out of the first host, which still has a change queued
        // for it. That host must then paint nothing of it.
        b.rootLayer().addSublayer(box); // before a ever flushed it
    }
    a.flush();
    b.flush();
    // With the host 60 high, pixel row 35 is about y 25, well inside the box, which covers 10 to
    // 40 in both directions.
    EXPECT_EQ(a.backingImage().pixelColor(25, 35), QColor(Qt::white));
    EXPECT_EQ(b.backingImage().pixelColor(25, 35), QColor(Qt::green));
    {
        auto c = std::make_unique<LayerHostWidget>();
        c->resize(60, 60);
        c->flush();
        // Declared after the host, so it is destroyed first and the transaction closes while the
        // host still exists. The box itself survives through the pointer held outside the block.
        TransactionScope quiet(true);
        c->rootLayer().addSublayer(box);
        box->setBackgroundColor(Qt::blue);
    } // c goes with the change still queued
    LayerHostWidget d;
    d.resize(60, 60);
    d.flush();
    {
        TransactionScope quiet(true);
        d.rootLayer().addSublayer(box);
    }
    d.flush();
    // Blue was set while the box belonged to the destroyed host and was never flushed there, so
    // the next host has to paint the layer's current state.
    EXPECT_EQ(d.backingImage().pixelColor(25, 35), QColor(Qt::blue));
}

} // namespace

namespace {

// A host without area yields a null image and no hit at all, not even its root layer, although its
// tree holds a layer that covers the point.
TEST(LayerHostMoves, AnEmptyHostPaintsNothingAndRoutesNothing) {
    LayerHostWidget host;
    host.resize(0, 0);
    LayerPtr box = Layer::create();
    box->setFrame(QRectF(0, 0, 10, 10));
    host.rootLayer().addSublayer(box);
    host.flush();
    EXPECT_TRUE(host.renderFull().isNull());
    EXPECT_EQ(host.layerAt(QPointF(1, 1)), nullptr);
    EXPECT_FALSE(host.routeMouse(LayerHostWidget::MouseOperation::Down, LayerMouseEvent{QPointF(1, 1)}));
}

} // namespace
