// SPDX-License-Identifier: MIT
// A base table view that sets no cursor of its own over its cells (the
// pointer stays the arrow everywhere). Base of the HUD table. Main thread.
#pragma once

#include "ZCBaseTableView.h"

class ZCTrackingTableView : public ZCBaseTableView {
public:
    explicit ZCTrackingTableView(QWidget* parent = nullptr);
};
