// SPDX-License-Identifier: MIT
#include "ZCSlidingImageWindow.h"

#include "RunLoop.h"

#include <QPainter>

#include <algorithm>

// Carries a picture from one screen point to another. The constructor shows the window and starts
// a 60 Hz timer, whose ticks call step() until the end point is reached; that last tick stops the
// timer and closes the window. Closing also deletes the object, so callers must not keep the
// pointer for later use.
ZCSlidingImageWindow* ZCSlidingImageWindow::slideImage(const QImage& image, QPoint from, QPoint to) {
    return new ZCSlidingImageWindow(
        image.isNull() ? QImage(1, 1, QImage::Format_ARGB32_Premultiplied) : image, from, to);
}

ZCSlidingImageWindow::ZCSlidingImageWindow(const QImage& image, QPoint from, QPoint to)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint), m_image(image), m_from(from), m_to(to) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(m_image.size());
    move(from);
    show();
    platform::RunLoop& loop = platform::RunLoop::main();
    m_start = loop.clock().now();
    m_timer = loop.scheduledTimer(
        1.0 / 60, true, [this](platform::Timer&) { step(); }, platform::RunLoopMode::Common);
}

ZCSlidingImageWindow::~ZCSlidingImageWindow() {
    // The timer's callback holds a bare this, so the timer must not outlive the window, however it
    // was closed.
    if (m_timer)
        m_timer->invalidate();
}

void ZCSlidingImageWindow::step() {
    // Time decides the place, not the number of ticks: 0.05 s after the start t is 0.25, and a
    // late tick is clamped to land exactly on m_to.
    double t = std::clamp((platform::RunLoop::main().clock().now() - m_start) / kDuration, 0.0, 1.0);
    move(m_from + (m_to - m_from) * t);
    if (t >= 1.0) {
        m_timer->invalidate();
        m_timer.reset();
        close();
    }
}

void ZCSlidingImageWindow::paintEvent(QPaintEvent*) {
    QPainter(this).drawImage(0, 0, m_image);
}
