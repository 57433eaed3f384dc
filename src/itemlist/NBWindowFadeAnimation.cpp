// SPDX-License-Identifier: MIT
#include "NBWindowFadeAnimation.h"

#include <QCoreApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <thread>

// Fades by elapsed time and not by a fixed number of steps: run() turns the time into a fraction,
// easeOut() bends it and opacityAtProgress() gives the opacity to set.
double NBWindowFadeAnimation::opacityAtProgress(double progress) {
    return 1.0 - std::clamp(progress, 0.0, 1.0);
}

double NBWindowFadeAnimation::easeOut(double fraction) {
    const double t = std::clamp(fraction, 0.0, 1.0);
    // Halfway through, t = 0.5 gives 0.75, so the opacity is already down to 0.25.
    return 1.0 - (1.0 - t) * (1.0 - t);
}

int NBWindowFadeAnimation::run() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    int steps = 0;
    for (;;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // A zero or negative duration counts as finished, which leaves a single step at opacity 0.
        const double fraction = m_duration > 0 ? elapsed / m_duration : 1.0;
        if (m_window)
            m_window->setWindowOpacity(opacityAtProgress(easeOut(fraction)));
        ++steps;
        // Tested after the opacity is set, so the last step shown is exactly 0.
        if (fraction >= 1.0)
            break;
        // The fade blocks its caller, as a modal animation does; the window still repaints.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    return steps;
}
