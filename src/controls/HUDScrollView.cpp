// SPDX-License-Identifier: MIT
#include "HUDScrollView.h"

#include "HUDScroller.h"

// Installs the HUD scroll bar and turns off the frame and background fills, so the panel behind
// shows through.
HUDScrollView::HUDScrollView(QWidget* parent) : ZCAutoHideScrollView(parent) {
    setVerticalScrollBar(new HUDScroller(this));
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QString());
}
