// SPDX-License-Identifier: MIT
#include "ZCTrackingOutlineView.h"

// Sets the arrow on the viewport, where the rows are drawn, and drops searches without a model or
// rows.
ZCTrackingOutlineView::ZCTrackingOutlineView(QWidget* parent) : QTreeView(parent) {
    viewport()->setCursor(Qt::ArrowCursor);
}

void ZCTrackingOutlineView::keyboardSearch(const QString& search) {
    if (!model() || model()->rowCount(rootIndex()) == 0)
        return;
    QTreeView::keyboardSearch(search);
}
