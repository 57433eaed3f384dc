// SPDX-License-Identifier: MIT
// A host showing a 100,000-row list of about ten layers a row, only the
// visible rows attached: the first screen, a one-row scroll frame, and the
// frames of a 200-row sublist opening (rows below sliding, new rows fading
// in). Offscreen at 1x, 800 x 600.
#include "AnimationClock.h"
#include "Animator.h"
#include "GradientLayer.h"
#include "LayerHostWidget.h"
#include "ManualClock.h"
#include "RowLayers.h"
#include "TextLayer.h"
#include "TransactionScope.h"

#include <QApplication>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <map>

namespace {

// Builds list rows as layer trees and times how long a host takes to take them in and draw them.
// ListSim owns the host, one tall level layer and the map of attached rows; scrolling moves the
// level, then swaps the rows that left the view for new ones. The benchmarks change layers inside
// a transaction scope and call flush on the host after that scope has closed. The expansion
// benchmark also drives animations from a hand-set clock, so its frames do not depend on real
// time.
constexpr int kRows = 100000;
constexpr double kRowHeight = 25;
constexpr int kWidth = 800, kHeight = 600;

using benchrows::at;
using benchrows::icon;

// Eleven layers: background, icon, three texts, pill with its count,
// progress track and fill, separator.
LayerPtr makeRow(int index, double width) {
    auto row = GradientLayer::create();
    at(row, QRectF(0, 0, width, kRowHeight));
    row->setColors({QColor(252, 252, 252), QColor(236, 238, 242)});
    LayerPtr image = at(Layer::create(), QRectF(6, 4, 16, 16));
    image->setContents(icon());
    row->addSublayer(image);
    auto title = TextLayer::create();
    at(title, QRectF(28, 5, 380, 15));
    title->setString(
        QStringLiteral("Posting number %1 with a subject long enough to be cut at the end").arg(index));
    title->setTruncationMode(TextLayer::Truncation::Tail);
    row->addSublayer(title);
    auto poster = TextLayer::create();
    at(poster, QRectF(414, 5, 120, 15));
    poster->setString(QStringLiteral("poster%1@example.test").arg(index % 97));
    poster->setTruncationMode(TextLayer::Truncation::Middle);
    row->addSublayer(poster);
    auto size = TextLayer::create();
    at(size, QRectF(540, 5, 60, 15));
    size->setString(QStringLiteral("%1 MB").arg(index % 1000));
    size->setAlignmentMode(TextLayer::Alignment::Right);
    row->addSublayer(size);
    LayerPtr track = at(Layer::create(), QRectF(610, 7, 100, 10));
    track->setBackgroundColor(QColor(205, 210, 218));
    track->setCornerRadius(5);
    // The fill lies in the track's coordinates and is 1 to 100 wide, so it never outgrows the
    // track's 100. Row 250 gets 250 % 100 + 1 = 51.
    LayerPtr fill = at(Layer::create(), QRectF(0, 0, (index % 100) + 1, 10));
    fill->setBackgroundColor(QColor(40, 120, 220));
    fill->setCornerRadius(5);
    track->addSublayer(fill);
    row->addSublayer(track);
    LayerPtr pill = at(Layer::create(), QRectF(730, 5, 30, 15));
    pill->setBackgroundColor(QColor(130, 146, 176));
    pill->setCornerRadius(7.5);
    auto count = TextLayer::create();
    at(count, QRectF(0, 1, 30, 13));
    count->setString(QString::number(index % 50));
    count->setFontSize(10);
    count->setForegroundColor(Qt::white);
    count->setAlignmentMode(TextLayer::Alignment::Center);
    pill->addSublayer(count);
    row->addSublayer(pill);
    row->addSublayer(at(Layer::create(), QRectF(0, 0, width, 1)));
    // Reaches the separator through back(), so this must directly follow the addSublayer that
    // appended it.
    row->sublayers().back()->setBackgroundColor(QColor(210, 212, 216));
    return row;
}

// The list: a level layer anchored at its top-left corner (y up), placed so
// that scrolling moves it; rows attach while they are in view.
struct ListSim {
    LayerHostWidget host;
    LayerPtr level = Layer::create();
    // Rows now under the level, by list index. An entry and its place in the layer tree are added
    // and removed together.
    std::map<int, LayerPtr> attached;
    // Distance scrolled down from the top of the list, in the same units as kRowHeight.
    double scroll = 0;
    double total = kRows * kRowHeight;

    // Leaves the list without rows; the first updateVisible attaches them, which lets
    // BM_FirstScreen time that step alone.
    ListSim() {
        host.resize(kWidth, kHeight);
        TransactionScope quiet(true);
        level->setAnchorPoint(QPointF(0, 1));
        level->setBounds(QRectF(0, 0, kWidth, total));
        host.rootLayer().addSublayer(level);
        place();
    }
    // The anchor is the level's top edge, so at scroll 0 it sits at y 600, the top of the host.
    // Scrolling by 25 lifts it to 625 and moves row 0 just out of view.
    void place() { level->setPosition(QPointF(0, kHeight + scroll)); }
    // Bottom edge of row i in the level, whose y grows upwards: row 0 is at 2500000 - 25 = 2499975
    // and each later row 25 lower.
    double rowY(int i) const { return total - (i + 1) * kRowHeight; }
    // Brings the attached rows in line with the current scroll. Both ends are inclusive: scroll 0
    // gives rows 0 to 24, where row 24 starts right at the lower edge. The last index is capped at
    // the end of the list, but the first is not clamped, so scroll must not be negative.
    void updateVisible() {
        int first = static_cast<int>(std::floor(scroll / kRowHeight));
        int last = std::min(kRows - 1, static_cast<int>(std::ceil((scroll + kHeight) / kRowHeight)));
        for (auto it = attached.begin(); it != attached.end();) {
            if (it->first < first || it->first > last) {
                it->second->removeFromSuperlayer();
                // erase returns the next entry; the erased iterator must not be advanced.
                it = attached.erase(it);
            } else {
                ++it;
            }
        }
        // Rows still in view keep their layers, so a one-row scroll builds a single new row.
        for (int i = first; i <= last; ++i) {
            if (attached.count(i))
                continue;
            LayerPtr row = makeRow(i, kWidth);
            row->setPosition(QPointF(0, rowY(i)));
            level->addSublayer(row);
            attached.emplace(i, row);
        }
    }
    // The level moves and the rows change within one scope; the caller flushes afterwards.
    void scrollTo(double offset) {
        TransactionScope quiet(true);
        scroll = offset;
        place();
        updateVisible();
    }
};

void BM_FirstScreen(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto sim = std::make_unique<ListSim>();
        // Flushes the empty host first, so its own setup stays out of the measured time.
        sim->host.flush();
        state.ResumeTiming();
        {
            TransactionScope quiet(true);
            sim->updateVisible();
        }
        sim->host.flush();
        state.PauseTiming();
        state.counters["layers"] = static_cast<double>(sim->attached.size() * 12);
        // Destroys the list while timing is paused, leaving teardown out of the result.
        sim.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstScreen)->Unit(benchmark::kMillisecond);

void BM_ScrollFrame(benchmark::State& state) {
    ListSim sim;
    sim.scrollTo(0);
    sim.host.flush();
    double offset = 0;
    for (auto _ : state) {
        offset += kRowHeight;
        // Starts over after row 50000. That one frame shares no rows with the one before, so it
        // replaces all 25 instead of one.
        if (offset > 50000 * kRowHeight)
            offset = 0;
        sim.scrollTo(offset);
        sim.host.flush();
    }
}
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMillisecond);

void BM_ExpandAnimationFrame(benchmark::State& state) {
    platform::ManualClock clock(10.0);
    // The animation clock is given a pointer to a local, so it is reset to null before this
    // function returns.
    AnimationClock::setClock(&clock);
    ListSim sim;
    sim.scrollTo(0);
    sim.host.flush();
    const int opened = 4;    // the row that opens
    const int subRows = 200; // rows of its sublist
    const double frame = 1.0 / 60;
    int frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Open: a sublist well under the row, its visible rows fading in,
        // the rows below sliding down by the sublist's height.
        LayerPtr well;
        {
            TransactionScope quiet(true);
            // The well's top edge meets the bottom of the opened row: rowY(4) is 2499875, and 200
            // rows of 25 put the well's bottom at 2494875.
            well = at(Layer::create(),
                      QRectF(0, sim.rowY(opened) - subRows * kRowHeight, kWidth, subRows * kRowHeight));
            well->setBackgroundColor(QColor(222, 226, 232));
            // Only the 600 / 25 = 24 sublist rows that fit the host are built, though the well has
            // the height of all 200.
            int visibleSub = static_cast<int>(kHeight / kRowHeight);
            for (int i = 0; i < visibleSub; ++i) {
                LayerPtr r = makeRow(1000000 + i, kWidth - 20);
                // Counted from the well's top: row 0 lies at 199 * 25 = 4975, its upper edge at
                // the well's 5000.
                r->setPosition(QPointF(20, (subRows - 1 - i) * kRowHeight));
                r->setOpacity(0);
                well->addSublayer(r);
            }
            sim.level->addSublayer(well);
        }
        {
            // A separate scope from the one above: the starting positions and zero opacity must be
            // in place before the changes that run over 0.25 seconds.
            TransactionScope animated(false, 0.25);
            // Rows pushed 5000 down stay attached although they leave the view, so the reset below
            // finds them all.
            for (auto& [i, row] : sim.attached) {
                if (i > opened)
                    row->setPosition(QPointF(0, sim.rowY(i) - subRows * kRowHeight));
            }
            for (const LayerPtr& r : well->sublayers())
                r->setOpacity(1);
        }
        sim.host.flush();
        state.ResumeTiming();
        // 15 frames of 1/60 second cover exactly the 0.25 seconds of the animation. The clock
        // moves before the tick, and the flush comes last to draw that frame's state.
        for (int f = 0; f < 15; ++f) {
            clock.advance(frame);
            Animator::tick();
            sim.host.flush();
            ++frames;
        }
        state.PauseTiming();
        // Goes well past the end of the animations before the well is removed and the rows return,
        // so each iteration starts from the same closed list.
        clock.advance(1.0);
        Animator::tick();
        {
            TransactionScope quiet(true);
            well->removeFromSuperlayer();
            for (auto& [i, row] : sim.attached)
                row->setPosition(QPointF(0, sim.rowY(i)));
        }
        sim.host.flush();
        state.ResumeTiming();
    }
    // Seconds per animation frame (an iteration is 15 frames).
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    AnimationClock::setClock(nullptr);
}
BENCHMARK(BM_ExpandAnimationFrame)->Unit(benchmark::kMillisecond);

} // namespace
