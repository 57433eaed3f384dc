// SPDX-License-Identifier: MIT
// Slides a drag image back to where its drag started, in a small frameless
// window that moves over 0.2 seconds on the main run loop's clock and then
// closes itself. Main thread only; the window owns itself.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <memory>

namespace platform {
class Timer;
} // namespace platform

class ZCSlidingImageWindow : public QWidget {
public:
    static constexpr double kDuration = 0.2;
    // Starts the slide (global coordinates); the returned window closes itself.
    static ZCSlidingImageWindow* slideImage(const QImage& image, QPoint from, QPoint to);
    ~ZCSlidingImageWindow() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ZCSlidingImageWindow(const QImage& image, QPoint from, QPoint to);
    void step();

    QImage m_image;
    QPoint m_from, m_to;
    double m_start = 0;
    std::shared_ptr<platform::Timer> m_timer;
};
