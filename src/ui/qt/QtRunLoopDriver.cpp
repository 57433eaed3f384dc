// SPDX-License-Identifier: MIT
#include "QtRunLoopDriver.h"

#include <QMetaObject>

#include <atomic>
#include <cmath>
#include <mutex>

// Shared with the wake-up handler, which may run on any thread after this
// driver is gone: the object pointer is cleared under the lock first.
struct QtRunLoopDriver::WakeTarget {
    std::mutex mutex;
    QtRunLoopDriver* driver = nullptr; // guarded by mutex
    std::atomic<bool> queued{false};
};

QtRunLoopDriver::QtRunLoopDriver(platform::RunLoop& loop, QObject* parent)
    : QObject(parent), m_loop(loop), m_wake(std::make_shared<WakeTarget>()) {
    m_wake->driver = this;
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { service(); });
    std::weak_ptr<WakeTarget> weak = m_wake;
    m_loop.setWakeUpHandler([weak] {
        auto target = weak.lock();
        if (!target || target->queued.exchange(true))
            return; // one queued service is enough
        std::lock_guard lock(target->mutex);
        if (target->driver)
            QMetaObject::invokeMethod(
                target->driver, [d = target->driver] { d->service(); }, Qt::QueuedConnection);
    });
    reschedule();
}

QtRunLoopDriver::~QtRunLoopDriver() {
    {
        std::lock_guard lock(m_wake->mutex);
        m_wake->driver = nullptr;
    }
    m_loop.setWakeUpHandler({});
}

void QtRunLoopDriver::setMode(platform::RunLoopMode mode) {
    m_mode = mode;
    reschedule();
}

void QtRunLoopDriver::service() {
    // Clear first: a post made while we process must queue another service.
    m_wake->queued.store(false);
    m_loop.processDue(m_mode);
    reschedule();
}

void QtRunLoopDriver::reschedule() {
    std::optional<double> next = m_loop.nextFireTime(m_mode);
    if (!next) {
        m_timer.stop();
        return;
    }
    double wait = *next - m_loop.now();
    int ms = wait <= 0 ? 0 : static_cast<int>(std::ceil(wait * 1000.0));
    m_timer.start(ms);
}
