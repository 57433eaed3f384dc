// SPDX-License-Identifier: MIT
#include "ZCBridgeGradientButton.h"

// Raises the top edge by one point and keeps the bottom: y 10, height 20 becomes y 9, height 21.
ZCBridgeGradientButton::ZCBridgeGradientButton(const QRect& frame, QWidget* parent) : QPushButton(parent) {
    setGeometry(frame.x(), frame.y() - 1, frame.width(), frame.height() + 1);
}
