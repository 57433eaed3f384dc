// SPDX-License-Identifier: MIT
#include "ZCTrackingTableView.h"

// Sets the arrow on the viewport, where the cells are drawn.
ZCTrackingTableView::ZCTrackingTableView(QWidget* parent) : ZCBaseTableView(parent) {
    viewport()->setCursor(Qt::ArrowCursor);
}
