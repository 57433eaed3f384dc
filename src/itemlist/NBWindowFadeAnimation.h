// SPDX-License-Identifier: MIT
// Fades a window out: over its duration (0.25 s) with an ease-out curve the
// window's opacity goes from 1 to 0. run() blocks until the fade is done,
// keeping the window's events flowing meanwhile. Main thread only; the
// window is not owned.
#pragma once

class QWidget;

class NBWindowFadeAnimation {
public:
    static constexpr double kDuration = 0.25;

    explicit NBWindowFadeAnimation(QWidget* window, double duration = kDuration)
        : m_window(window), m_duration(duration) {}

    // The opacity at progress p (0 to 1): 1 − p.
    static double opacityAtProgress(double progress);
    // The ease-out curve applied to the elapsed fraction of the duration.
    static double easeOut(double fraction);
    // Runs the whole fade; answers the number of steps shown.
    int run();

private:
    QWidget* m_window;
    double m_duration;
};
