// SPDX-License-Identifier: MIT
// A plain push button of the desktop style that answers the gradient
// button's style calls and ignores them (its style is always 12). Placed at
// a frame it sits one point lower and one point taller. Main thread.
#pragma once

#include <QPushButton>

class ZCBridgeGradientButton : public QPushButton {
public:
    explicit ZCBridgeGradientButton(const QRect& frame, QWidget* parent = nullptr);

    void setGradientStyle(int) {}
    int gradientStyle() const { return 12; }
    void setGradientBezelStyle(int) {}
    int gradientBezelStyle() const { return 12; }
};
