// SPDX-License-Identifier: MIT
// A transfer-list-like pane of 50 visible rows, each with a running spinner
// and a progress bar whose value changes on every tick: the cost of one
// spinner tick (every spinner lights its next bar, every bar moves, the
// animations step and the host repaints what changed), and of one 60 Hz
// animation frame between ticks. Offscreen at 1x, 800 x 1250.
#include "AnimationClock.h"
#include "Animator.h"
#include "LayerHostWidget.h"
#include "Log.h"
#include "ManualClock.h"
#include "RunLoop.h"
#include "TextLayer.h"
#include "TransactionScope.h"
#include "ZCProgressBarLayer.h"
#include "ZCSpinnerLayer.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kRows = 50;
constexpr double kRowHeight = 25;
constexpr int kWidth = 800, kHeight = static_cast<int>(kRows * kRowHeight);

struct Pane {
    platform::ManualClock clock{10.0};
    platform::RunLoop loop{clock};
    platform::RunLoop* previousLoop = nullptr;
    LayerHostWidget host;
    std::vector<std::shared_ptr<ZCSpinnerLayer>> spinners;
    std::vector<std::shared_ptr<ZCProgressBarLayer>> bars;
    int ticks = 0;

    // withSpinners / withBars: to see what each costs.
    explicit Pane(bool withSpinners = true, bool withBars = true) {
        AnimationClock::setClock(&clock);
        previousLoop = platform::RunLoop::setMain(&loop);
        host.resize(kWidth, kHeight);
        {
            TransactionScope quiet(true);
            for (int i = 0; i < kRows; ++i) {
                LayerPtr row = Layer::create();
                row->setAnchorPoint(QPointF(0, 0));
                row->setFrame(QRectF(0, kHeight - (i + 1) * kRowHeight, kWidth, kRowHeight));
                row->setBackgroundColor(i % 2 ? QColor(241, 245, 250) : Qt::white);
                auto title = TextLayer::create();
                title->setAnchorPoint(QPointF(0, 0));
                title->setFrame(QRectF(30, 5, 400, 15));
                title->setString(QStringLiteral("Download number %1 of a file group").arg(i));
                title->setTruncationMode(TextLayer::Truncation::Tail);
                row->addSublayer(title);
                auto spinner = ZCSpinnerLayer::create();
                spinner->setBounds(QRectF(0, 0, 16, 16));
                spinner->setPosition(QPointF(15, 12.5));
                if (withSpinners)
                    row->addSublayer(spinner);
                auto bar = ZCProgressBarLayer::create();
                bar->setBounds(QRectF(0, 0, 200, 12));
                bar->setAnchorPoint(QPointF(0, 0));
                bar->setPosition(QPointF(560, 6));
                if (withBars)
                    row->addSublayer(bar);
                host.rootLayer().addSublayer(row);
                spinners.push_back(spinner);
                bars.push_back(bar);
            }
        }
        host.flush();
        for (const auto& s : spinners)
            s->start();
        // Run a full turn so every bar is fading, as in a pane that has been up a while.
        for (int i = 0; i < 12; ++i)
            tick();
    }
    ~Pane() {
        for (const auto& s : spinners)
            s->stop();
        platform::RunLoop::setMain(previousLoop);
        AnimationClock::setClock(nullptr);
    }

    // One spinner period: the timers fire, the progress values move, the
    // animations step, the host repaints.
    void tick() {
        ++ticks;
        loop.runUntilTime(clock.now() + 0.05, platform::RunLoopMode::Default);
        for (size_t i = 0; i < bars.size(); ++i)
            bars[i]->setProgress(static_cast<float>(((ticks * 3 + static_cast<int>(i) * 7) % 1000) / 1000.0));
        Animator::tick();
        host.flush();
    }
    // A 60 Hz frame between ticks: only the running animations step.
    void frame() {
        clock.advance(1.0 / 60);
        Animator::tick();
        host.flush();
    }
};

// Argument: 3 spinners and bars, 1 spinners only, 2 bars only.
void BM_SpinnerAndProgressTick(benchmark::State& state) {
    Pane pane(state.range(0) & 1, state.range(0) & 2);
    for (auto _ : state)
        pane.tick();
    state.counters["animating_layers"] = Animator::runningLayerCount();
}
BENCHMARK(BM_SpinnerAndProgressTick)->Arg(3)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_AnimationFrameBetweenTicks(benchmark::State& state) {
    Pane pane;
    for (auto _ : state) {
        state.PauseTiming();
        pane.tick();
        state.ResumeTiming();
        pane.frame();
    }
}
BENCHMARK(BM_AnimationFrameBetweenTicks)->Unit(benchmark::kMillisecond);

} // namespace
