// SPDX-License-Identifier: MIT
// An auto-hiding scroll area for the dark HUD panels: a HUDScroller as its
// vertical scroll bar and no background of its own. Main thread only.
#pragma once

#include "ZCAutoHideScrollView.h"

class HUDScrollView : public ZCAutoHideScrollView {
public:
    explicit HUDScrollView(QWidget* parent = nullptr);
};
