// SPDX-License-Identifier: MIT
// Drives a LayerHostWidget in tests: clicks at widget points through Qt's
// event delivery, steps a manual clock and the animations it drives, and
// grabs the host to an image or PNG. Installs its clock as the AnimationClock
// for its lifetime. Main thread only; the host must outlive the driver.
#pragma once

#include "ManualClock.h"

#include <QImage>
#include <QPointF>
#include <QString>
#include <Qt>

class LayerHostWidget;

class LayerHostDriver {
public:
    explicit LayerHostDriver(LayerHostWidget& host, double startTime = 1000.0);
    ~LayerHostDriver();
    LayerHostDriver(const LayerHostDriver&) = delete;
    LayerHostDriver& operator=(const LayerHostDriver&) = delete;

    platform::ManualClock& clock() { return m_clock; }
    // Press and release at point (widget coordinates, y down); answers
    // whether the press was accepted by the host.
    bool click(QPointF point, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    bool press(QPointF point, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    bool drag(QPointF point);
    bool release(QPointF point);
    // Moves the clock by seconds in frames of at most frame seconds, ticking
    // the animations and repainting after each.
    void step(double seconds, double frame = 1.0 / 60);
    QImage grab();
    bool grabToPng(const QString& path);

private:
    bool send(int type, QPointF point, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);

    LayerHostWidget& m_host;
    platform::ManualClock m_clock;
};
