// SPDX-License-Identifier: MIT
// An indeterminate spinner: 12 bars round the middle, lit in turn every
// 0.05 seconds by a repeating timer on the main run loop (in the common
// modes, so it also turns while the mouse is held), each lit bar fading back
// over 0.6 seconds through its opacity animation. A tick changes the
// opacity of one bar and nothing else. The timer holds the spinner only
// weakly: a spinner that goes away stops. Main thread only.
#pragma once

#include "Layer.h"

#include <memory>
#include <vector>

namespace platform {
class Timer;
}

class ZCSpinnerLayer : public Layer {
public:
    ZCSpinnerLayer() = default;
    ~ZCSpinnerLayer() override;
    static std::shared_ptr<ZCSpinnerLayer> create() { return std::make_shared<ZCSpinnerLayer>(); }

    // Builds the bars from the current bounds when there are none and starts
    // the timer unless it runs; the first tick is due at once.
    void start();
    // Stops the timer and fades every bar out.
    void stop();
    bool isRunning() const { return m_timer != nullptr; }
    QColor color() const { return m_color; }
    // Applies to the bars built so far and to those built later.
    void setColor(const QColor& color);
    // One tick: lights the next bar at once and lets it fade.
    void update();

    const std::vector<LayerPtr>& segments() const { return m_segments; }
    int count() const { return m_count; }

private:
    void buildSegments();

    std::vector<LayerPtr> m_segments;
    int m_count = 0;
    std::shared_ptr<platform::Timer> m_timer;
    QColor m_color{Qt::black};
};
