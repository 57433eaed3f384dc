// SPDX-License-Identifier: MIT
// The gradient bar at the top of the transfers pane that holds its buttons:
// the gradient from (87, 94, 108) at the bottom to (124, 133, 151) at the
// top, and a dark one-point line along its top edge. Main thread only.
#pragma once

#include "ZCGradientView.h"

class NBTransfersToolbarView : public ZCGradientView {
public:
    explicit NBTransfersToolbarView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
