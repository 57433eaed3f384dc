// SPDX-License-Identifier: MIT
// A view filled with a gradient over its bounds at its angle (degrees with
// y up, so the default 270 runs top to bottom); base of header and bar
// views. Draws nothing without a gradient. Main thread.
#pragma once

#include "ZCControlGradient.h"

#include <QWidget>

#include <optional>

class ZCGradientView : public QWidget {
public:
    explicit ZCGradientView(QWidget* parent = nullptr);

    const std::optional<ZCControlGradient>& gradient() const { return m_gradient; }
    void setGradient(std::optional<ZCControlGradient> gradient);
    double angle() const { return m_angle; }
    void setAngle(double angle);
    void setStartingColor(QColor start, QColor end);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<ZCControlGradient> m_gradient;
    double m_angle = 270;
};
