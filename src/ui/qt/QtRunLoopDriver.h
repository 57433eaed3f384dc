// SPDX-License-Identifier: MIT
// Drives a platform RunLoop from Qt's event loop while the application runs:
// a single-shot QTimer waits for the loop's next fire time, and the loop's
// wake-up hook (called from any thread by posts and timer changes) queues a
// reschedule onto this object's thread. Create it on the loop's thread (the
// main thread) and keep it for as long as Qt should drive the loop; tests
// leave it out and step a manual clock instead.
#pragma once

#include "RunLoop.h"

#include <QObject>
#include <QTimer>

#include <memory>

class QtRunLoopDriver : public QObject {
public:
    explicit QtRunLoopDriver(platform::RunLoop& loop, QObject* parent = nullptr);
    ~QtRunLoopDriver() override;

    // The mode timers are processed in (Tracking while a mouse-tracking loop runs).
    void setMode(platform::RunLoopMode mode);
    platform::RunLoopMode mode() const { return m_mode; }
    // Processes what is due and re-arms the timer.
    void service();

private:
    struct WakeTarget;
    void reschedule();

    platform::RunLoop& m_loop;
    platform::RunLoopMode m_mode = platform::RunLoopMode::Default;
    QTimer m_timer;
    std::shared_ptr<WakeTarget> m_wake;
};
