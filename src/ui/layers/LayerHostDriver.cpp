// SPDX-License-Identifier: MIT
#include "LayerHostDriver.h"

#include "AnimationClock.h"
#include "Animator.h"
#include "LayerHostWidget.h"

#include <QApplication>
#include <QMouseEvent>

LayerHostDriver::LayerHostDriver(LayerHostWidget& host, double startTime) : m_host(host), m_clock(startTime) {
    // The clock is registered by address, so it must stay in place until the destructor
    // unregisters it.
    AnimationClock::setClock(&m_clock);
}

LayerHostDriver::~LayerHostDriver() {
    AnimationClock::setClock(nullptr);
}

bool LayerHostDriver::send(int type, QPointF point, Qt::MouseButtons buttons,
                           Qt::KeyboardModifiers modifiers) {
    // Lays out pending changes first, because the host's mouse routing syncs only the root size
    // before hit testing.
    m_host.flush();
    QPointF global = m_host.mapToGlobal(point);
    QMouseEvent event(static_cast<QEvent::Type>(type), point, global, Qt::LeftButton, buttons, modifiers);
    QApplication::sendEvent(&m_host, &event);
    m_host.flush();
    return event.isAccepted();
}

bool LayerHostDriver::press(QPointF point, Qt::KeyboardModifiers modifiers) {
    return send(QEvent::MouseButtonPress, point, Qt::LeftButton, modifiers);
}

bool LayerHostDriver::drag(QPointF point) {
    // The held button matters: the host ignores moves with no buttons down.
    return send(QEvent::MouseMove, point, Qt::LeftButton, Qt::NoModifier);
}

bool LayerHostDriver::release(QPointF point) {
    return send(QEvent::MouseButtonRelease, point, Qt::NoButton, Qt::NoModifier);
}

bool LayerHostDriver::click(QPointF point, Qt::KeyboardModifiers modifiers) {
    bool taken = press(point, modifiers);
    // The release is sent even when the press was refused, and its own result is dropped.
    release(point);
    return taken;
}

void LayerHostDriver::step(double seconds, double frame) {
    double end = m_clock.now() + seconds;
    while (m_clock.now() < end) {
        // The last frame is cut to land on end: 0.04 s at 1/60 gives two full frames and one of
        // about 0.0067 s. frame must be positive, or the loop never ends.
        m_clock.advanceTo(std::min(end, m_clock.now() + frame));
        Animator::tick();
        m_host.flush();
    }
}

QImage LayerHostDriver::grab() {
    m_host.flush();
    return m_host.grab().toImage();
}

bool LayerHostDriver::grabToPng(const QString& path) {
    return grab().save(path, "PNG");
}
