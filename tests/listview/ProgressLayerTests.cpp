// SPDX-License-Identifier: MIT
#include "AnimationClock.h"
#include "ControlTestSupport.h"
#include "TransactionScope.h"
#include "ZCProgressBarLayer.h"
#include "ZCProgressPieLayer.h"
#include "ZCResponderLayerHostingView.h"
#include "ZCScrubberLayer.h"
#include "ZCSpinnerLayer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The width and cap position are compared only when the fill is shown; in the hidden cases their
// zeros are fillers.
struct BarCase {
    float progress;
    bool fillShown;
    double fillWidth;
    double rightCapLeft;
};

TEST(ProgressBar, FillFollowsProgressAndWidth) {
    TransactionScope quiet(true);
    auto bar = ZCProgressBarLayer::create();
    EXPECT_EQ(bar->bounds(), QRectF(0, 0, 100, 12));
    EXPECT_EQ(bar->backFill()->frame(), QRectF(5, 0, 90, 12));
    // At width 100 a full fill is 88 wide, and the right cap starts 5 past the fill's width: 0.25
    // gives 22 and 27. A progress of 2 is held at 1 (88 and 93), while zero, negative and NaN
    // values hide the fill and both caps.
    const BarCase cases[] = {
        {0.5f, true, 44, 49}, {0.0f, false, 0, 0},          {-1.0f, false, 0, 0},
        {2.0f, true, 88, 93}, {std::nanf(""), false, 0, 0}, {0.25f, true, 22, 27},
    };
    for (const BarCase& c : cases) {
        bar->setProgress(c.progress);
        EXPECT_EQ(!bar->fill()->isHidden(), c.fillShown) << c.progress;
        EXPECT_EQ(!bar->leftCap()->isHidden(), c.fillShown) << c.progress;
        EXPECT_EQ(!bar->rightCap()->isHidden(), c.fillShown) << c.progress;
        if (c.fillShown) {
            EXPECT_EQ(bar->fill()->bounds().width(), c.fillWidth) << c.progress;
            EXPECT_EQ(bar->rightCap()->frame(), QRectF(c.rightCapLeft, 0, 6, 12)) << c.progress;
        }
    }
    // Relies on 0.25 being the last case above; the resize below builds on it.
    EXPECT_EQ(bar->progress(), 0.25f);
    // A wider bar keeps its progress: the track stretches, the fill follows.
    bar->setBounds(QRectF(0, 0, 212, 12));
    EXPECT_EQ(bar->backFill()->frame(), QRectF(5, 0, 202, 12));
    EXPECT_EQ(bar->backRight()->frame(), QRectF(207, 0, 5, 12));
    // The full fill is 12 narrower than the bar, so a width of 212 gives 200, and a quarter of
    // that is 50.
    EXPECT_EQ(bar->fill()->bounds().width(), 50);
}

// A pie on top of a row that counts clicks, so a press the pie does not take shows up in the row's
// counts. The pie covers 12 to 28 both ways, and (20, 20) hits its middle.
struct PieHost {
    PieHost() {
        host.resize(40, 40);
        row = std::make_shared<ClickCountingLayer>();
        row->setAnchorPoint(QPointF(0, 0));
        row->setFrame(QRectF(0, 0, 40, 40));
        pie = ZCProgressPieLayer::create();
        pie->setAnchorPoint(QPointF(0, 0));
        pie->setFrame(QRectF(12, 12, 16, 16));
        row->addSublayer(pie);
        host.rootLayer().addSublayer(row);
    }
    ZCResponderLayerHostingView host;
    std::shared_ptr<ClickCountingLayer> row;
    std::shared_ptr<ZCProgressPieLayer> pie;
    // Declared last, so it is in force before the constructor body sets up the layers and ends
    // before the members above are destroyed.
    TransactionScope quiet{true};
};

TEST(ProgressPie, ACancelClickReachesTheClientOnlyWhenCancellingIsAllowed) {
    PieHost h;
    LayerHostDriver driver(h.host);
    RecordingResponder client({"cancelLoad:"});
    h.pie->setTarget(&client);
    h.pie->setAction(Action::named("cancelLoad:"));
    h.pie->setMouseOver(true); // ignored while cancelling is not allowed
    EXPECT_FALSE(h.pie->mouseOver());
    driver.click(QPointF(20, 20));
    EXPECT_TRUE(client.performed.empty());
    EXPECT_EQ(h.row->downs, 1); // the click went on to the row
    EXPECT_FALSE(h.pie->mouseDown());

    h.pie->setAllowsCancel(true);
    // Set again, since the earlier call left the flag false.
    h.pie->setMouseOver(true);
    driver.press(QPointF(20, 20));
    // The action goes out on the press, before any release. The assert also guards the access to
    // performed[0] below.
    ASSERT_EQ(client.performed.size(), 1u);
    EXPECT_EQ(client.performed[0].sender, h.pie.get());
    EXPECT_TRUE(h.pie->mouseDown());
    // Still 1 from the first click: a press that performed its action is not passed on.
    EXPECT_EQ(h.row->downs, 1);
    driver.release(QPointF(20, 20));
    EXPECT_FALSE(h.pie->mouseDown());
    EXPECT_EQ(h.row->ups, 1); // the pie took the release

    // Allowed, but the action reaches no one: the row gets the click.
    h.pie->setAction(Action::named("nobodyHandlesThis:"));
    // The pie goes into its pressed state even though no one performs the action and the row gets
    // the press as well.
    driver.press(QPointF(20, 20));
    EXPECT_EQ(h.row->downs, 2);
    // Leaving the pie releases a pressed cancel button.
    EXPECT_TRUE(h.pie->mouseDown());
    h.pie->setMouseOver(false);
    EXPECT_FALSE(h.pie->mouseDown());
}

TEST(ProgressPie, RedrawsOncePerWholePercent) {
    auto pie = ZCProgressPieLayer::create();
    pie->setProgress(0.501f);
    int redraws = pie->redrawCount();
    // 50.1 and 50.9 percent both truncate to 50, so this call is dropped whole and even the stored
    // progress stays. Rounding would have made 0.509 a new percent, 51.
    pie->setProgress(0.509f);
    EXPECT_EQ(pie->progress(), 0.501f);
    EXPECT_EQ(pie->redrawCount(), redraws);
    pie->setProgress(0.52f);
    EXPECT_EQ(pie->progress(), 0.52f);
    EXPECT_EQ(pie->redrawCount(), redraws + 1);
}

TEST(ProgressPie, AQuarterWedgeRunsFromTwelveToThreeOClock) {
    PieHost h;
    h.pie->setProgress(0.25f);
    QImage image = h.host.renderFull();
    // The pie's box is widget (12..28, 12..28); its middle is (20, 20).
    QColor pie(154, 169, 196);
    // The tolerance leaves room for small colour differences from drawing, such as smoothed edges.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 &&
               std::abs(a.blue() - b.blue()) < 8;
    };
    // Image y grows downwards, so 16 is above the middle at 20. The points of the first three
    // checks lie 3 or 4 pixels off both axes, clear of the wedge's straight edges.
    EXPECT_TRUE(near(image.pixelColor(23, 16), pie));  // upper right: filled
    EXPECT_FALSE(near(image.pixelColor(16, 16), pie)); // upper left: empty inside the ring
    EXPECT_FALSE(near(image.pixelColor(23, 23), pie)); // lower right: empty
    EXPECT_TRUE(near(image.pixelColor(21, 13), pie));  // the wedge's edge at the top
}

TEST(Spinner, TicksOnTheClockAndFadesItsBars) {
    // One whole run on a fresh host and clock. It is done twice below, and equal samples show that
    // the bars follow the clock and not real time.
    auto run = [] {
        LayerHostWidget host;
        host.resize(40, 40);
        ClockedHost clocked(host);
        auto spinner = ZCSpinnerLayer::create();
        {
            TransactionScope building(true);
            spinner->setBounds(QRectF(0, 0, 16, 16));
            spinner->setPosition(QPointF(20, 20));
            host.rootLayer().addSublayer(spinner);
        }
        double started = clocked.now();
        spinner->start();
        // A second timer would make the count run ahead of the ticks computed below.
        spinner->start(); // one timer only
        std::vector<double> samples;
        // Frames of 0.013 s never meet a tick (every 0.05 s from the start) in 30 frames.
        for (int frame = 0; frame < 30; ++frame) {
            clocked.step(0.013, 0.013);
            // The first tick belongs to the start itself, hence the + 1: one tick after 0.013 s,
            // two after 0.052 s, and 8 when the 30 frames end at 0.39 s.
            int ticks = static_cast<int>(std::floor((clocked.now() - started) / 0.05)) + 1;
            EXPECT_EQ(spinner->count(), ticks % 12) << frame;
            for (const LayerPtr& bar : spinner->segments())
                samples.push_back(bar->presentedOpacity());
        }
        EXPECT_EQ(spinner->segments().size(), 12u);
        spinner->stop();
        // A second of clock time is longer than the 0.6 s fade, so the bars have gone dark by the
        // end of it.
        clocked.step(1.0, 0.05);
        for (const LayerPtr& bar : spinner->segments())
            EXPECT_EQ(bar->presentedOpacity(), 0);
        int stoppedAt = spinner->count();
        // 0.2 s is four tick periods, so a timer still running would move the count.
        clocked.step(0.2);
        EXPECT_EQ(spinner->count(), stoppedAt); // no timer any more
        spinner->start();
        // A millisecond is far less than a tick period, so the count can move here only through
        // the immediate first tick of the new start.
        clocked.step(0.001);
        EXPECT_EQ(spinner->count(), (stoppedAt + 1) % 12); // relit from the next bar on
        // opacity() is the value the fade ends at, set already; presentedOpacity(), sampled above,
        // is what shows on the way there.
        EXPECT_EQ(spinner->segments()[static_cast<size_t>(spinner->count())]->opacity(), 0.15);
        return samples;
    };
    std::vector<double> first = run();
    std::vector<double> second = run();
    EXPECT_EQ(first, second);
    // A lit bar reads 0.95 at once, then fades towards 0.15 over 0.6 s.
    ASSERT_EQ(first.size(), 30u * 12u);
    double maxSeen = *std::max_element(first.begin(), first.end());
    // Samples are taken on frames and not at the ticks, so the brightest one may have begun to
    // fade; hence the tolerance.
    EXPECT_NEAR(maxSeen, 0.95, 0.05);
    EXPECT_GT(std::count_if(first.begin(), first.end(), [](double o) { return o > 0.2; }), 30);
    // The run lasts 0.39 s, less than one 0.6 s fade, so the bars reading exactly 0.15 are those
    // not lit yet.
    EXPECT_GT(std::count_if(first.begin(), first.end(), [](double o) { return o == 0.15; }), 30);
}

TEST(Spinner, BarsPointClockwiseFromThreeOClock) {
    TransactionScope quiet(true);
    auto spinner = ZCSpinnerLayer::create();
    spinner->setBounds(QRectF(0, 0, 44, 44));
    spinner->setColor(Qt::white);
    spinner->start();
    // The twelve bars remain after a stop, so their geometry can be read with no timer running.
    spinner->stop();
    ASSERT_EQ(spinner->segments().size(), 12u);
    const LayerPtr& bar0 = spinner->segments()[0];
    const LayerPtr& bar3 = spinner->segments()[3];
    EXPECT_EQ(bar0->backgroundColor(), QColor(Qt::white));
    EXPECT_EQ(bar0->cornerRadius(), bar0->bounds().height() / 2); // 44 >= 32
    QPointF c0 = bar0->frame().center(), c3 = bar3->frame().center();
    EXPECT_NEAR(c0.x(), 22 + 0.36364 * 44, 1e-6);
    EXPECT_NEAR(c0.y(), 22, 1e-6);
    EXPECT_NEAR(c3.x(), 22, 1e-6);
    // Twelve bars are 30 degrees apart, which puts bar 3 a quarter turn clockwise from bar 0. Its
    // centre is about 16 below the middle: 22 - 16 = 6.
    EXPECT_NEAR(c3.y(), 22 - 0.36364 * 44, 1e-6); // six o'clock in y-up space
}

TEST(Scrubber, LaysOutKnobAndFills) {
    TransactionScope quiet(true);
    auto scrubber = ZCScrubberLayer::create();
    EXPECT_EQ(scrubber->bounds(), QRectF(0, 0, 100, 12));
    EXPECT_TRUE(scrubber->leftFill()->isHidden());
    EXPECT_TRUE(scrubber->progressFill()->isHidden());
    scrubber->setOffset(0.5);
    EXPECT_EQ(scrubber->button()->position(), QPointF(53, 6));
    EXPECT_FALSE(scrubber->leftFill()->isHidden());
    EXPECT_EQ(scrubber->leftFill()->bounds().width(), 53);
    scrubber->setProgress(0.5);
    EXPECT_EQ(scrubber->progressFill()->bounds().width(), 55);
    scrubber->setProgress(0);
    EXPECT_FALSE(scrubber->progressFill()->isHidden()); // shown from the first positive progress on
    // The left fill hides again at offset 0, whereas the progress fill stayed shown at progress 0.
    scrubber->setOffset(0);
    EXPECT_TRUE(scrubber->leftFill()->isHidden());
    scrubber->setAppearance(1);
    EXPECT_EQ(scrubber->progressFill()->backgroundColor(), QColor::fromRgbF(0.75, 0.75, 0.75));
}

TEST(Scrubber, ClicksStopAtTheAvailablePartAndDragsReportPositions) {
    ZCResponderLayerHostingView host;
    host.resize(120, 20);
    TransactionScope quiet(true);
    auto row = std::make_shared<ClickCountingLayer>();
    row->setAnchorPoint(QPointF(0, 0));
    row->setFrame(QRectF(0, 0, 120, 20));
    auto scrubber = ZCScrubberLayer::create();
    scrubber->setAnchorPoint(QPointF(0, 0));
    scrubber->setPosition(QPointF(0, 4)); // widget y from 4 to 16
    row->addSublayer(scrubber);
    host.rootLayer().addSublayer(row);
    std::vector<double> reported;
    // Notes the scrubber's offset at the moment the action arrives, so the reported values also
    // show that the offset is updated before the action is sent.
    class Player : public RecordingResponder {
    public:
        Player(std::vector<double>& out, ZCScrubberLayer& s)
            : RecordingResponder({"seek:"}), m_out(out), m_scrubber(s) {}
        void perform(Action, void*) override { m_out.push_back(m_scrubber.offset()); }
        std::vector<double>& m_out;
        ZCScrubberLayer& m_scrubber;
    } player(reported, *scrubber);
    scrubber->setTarget(&player);
    scrubber->setAction(Action::named("seek:"));
    // Progress is the available part: it limits clicks to 0.5 but, as the drags below show, not
    // drags.
    scrubber->setProgress(0.5);
    LayerHostDriver driver(host);

    // A click at x = 80 (0.8125 of the track) stops at the available half.
    EXPECT_TRUE(driver.press(QPointF(80, 10)));
    // A pointer x maps to (x - 2) / 96, so 80 gives 78 / 96 = 0.8125, which is cut to 0.5.
    EXPECT_EQ(scrubber->offset(), 0.5);
    driver.release(QPointF(80, 10));
    // The scrubber took the press, so the row under it saw nothing.
    EXPECT_EQ(row->downs, 0);

    // A press on the knob (x = 53) is left to the host to track.
    LayerMouseEvent event;
    // These direct calls use the scrubber's own coordinates, where y = 6 is widget y = 10.
    EXPECT_FALSE(scrubber->layerMouseDown(event, QPointF(53, 6)));
    EXPECT_TRUE(scrubber->tracksMouseDragged());
    // The drags return false and still move the offset and send the action: 26 gives 24 / 96 =
    // 0.25 and 74 gives 0.75, while 120 and -30 fall outside the track and are held at 1 and 0.
    EXPECT_FALSE(scrubber->layerMouseDragged(event, QPointF(26, 6)));
    EXPECT_FALSE(scrubber->layerMouseDragged(event, QPointF(74, 6)));
    EXPECT_FALSE(scrubber->layerMouseDragged(event, QPointF(120, 6))); // past the available part
    EXPECT_FALSE(scrubber->layerMouseDragged(event, QPointF(-30, 6)));
    EXPECT_TRUE(scrubber->layerMouseUp(event, QPointF(0, 6)));
    // The leading 0.5 is from the click at 80; the press on the knob and the two releases report
    // nothing.
    EXPECT_EQ(reported, (std::vector<double>{0.5, 0.25, 0.75, 1.0, 0.0}));
    // Through the host the drags arrive while the pointer stays on the scrubber.
    reported.clear();
    // The offset was left at 0, so the 0.5 comes from this drag: (50 - 2) / 96.
    driver.drag(QPointF(50, 10));
    EXPECT_EQ(reported, (std::vector<double>{0.5}));
    // The knob's position is not the pointer's x: at offset 0.5 it sits at 53, though the drag
    // ended at 50.
    EXPECT_EQ(scrubber->button()->position(), QPointF(53, 6));
}

} // namespace
