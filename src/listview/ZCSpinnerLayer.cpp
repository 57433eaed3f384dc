// SPDX-License-Identifier: MIT
#include "ZCSpinnerLayer.h"

#include "RunLoop.h"
#include "Timer.h"
#include "TransactionScope.h"

#include <algorithm>
#include <numbers>

namespace {

// Shows a turning wheel by changing nothing but opacities. start() builds the bars once and runs a
// timer; each tick calls update(), which moves m_count on and flashes that bar, and the bar's own
// opacity action does the fading. stop() keeps the bars, so a later start() reuses them at the
// size they were built for.
constexpr int kBars = 12;
// Twelve ticks of 0.05 s make a turn of 0.6 s, as long as a bar's fade, so a bar has just dimmed
// when its turn comes again.
constexpr double kInterval = 0.05;

} // namespace

ZCSpinnerLayer::~ZCSpinnerLayer() {
    if (m_timer)
        m_timer->invalidate();
}

void ZCSpinnerLayer::buildSegments() {
    QRectF b = bounds();
    double s = std::min(b.width(), b.height());
    QPointF centre(b.x() + b.width() / 2, b.y() + b.height() / 2);
    LayerAction fade{0.6, TimingCurve::easeIn()};
    TransactionScope quiet(true);
    for (int i = 0; i < kBars; ++i) {
        LayerPtr bar = Layer::create();
        QRectF barBounds(0, 0, 0.27272 * s, 0.09036 * s);
        bar->setBounds(barBounds);
        bar->setCornerRadius(s < 32 ? barBounds.height() / 4 : barBounds.height() / 2);
        bar->setPosition(centre);
        // Out from the middle first, then round it: bar i points at -30 i degrees.
        bar->setTransform(QTransform::fromTranslate(0.36364 * s, 0) *
                          QTransform().rotateRadians(-2 * std::numbers::pi * i / kBars));
        bar->setBackgroundColor(m_color);
        bar->setAction(LayerProperty::Opacity, fade);
        bar->setOpacity(0.15);
        m_segments.push_back(bar);
        addSublayer(bar);
    }
}

void ZCSpinnerLayer::start() {
    if (m_segments.empty())
        buildSegments();
    if (m_timer)
        return;
    // The spinner owns the timer and the timer owns this callback, so a strong pointer would keep
    // both alive for ever. shared_from_this() needs a spinner that a shared_ptr already owns.
    std::weak_ptr<ZCSpinnerLayer> weak = std::static_pointer_cast<ZCSpinnerLayer>(shared_from_this());
    platform::RunLoop& loop = platform::RunLoop::main();
    m_timer = platform::Timer::create(kInterval, true, [weak](platform::Timer& timer) {
        if (auto spinner = weak.lock())
            spinner->update();
        else
            timer.invalidate();
    });
    loop.addTimer(m_timer, platform::RunLoopMode::Common);
    m_timer->setFireDate(loop.now());
}

void ZCSpinnerLayer::stop() {
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
    for (const LayerPtr& bar : m_segments)
        bar->setOpacity(0);
}

void ZCSpinnerLayer::setColor(const QColor& color) {
    m_color = color;
    for (const LayerPtr& bar : m_segments)
        bar->setBackgroundColor(color);
}

void ZCSpinnerLayer::update() {
    if (m_segments.empty())
        return;
    // Steps before use, so the first tick lights bar 1; bar 11 is followed by bar 0.
    m_count = (m_count + 1) % static_cast<int>(m_segments.size());
    const LayerPtr& bar = m_segments[static_cast<size_t>(m_count)];
    {
        // The new fade replaces the one still running from the last turn.
        TransactionScope quiet(true);
        bar->removeAllAnimations();
        bar->setOpacity(0.95);
    }
    // Set outside the quiet scope so that the bar's fade action runs; inside it the bar would go
    // dark at once.
    bar->setOpacity(0.15);
}
