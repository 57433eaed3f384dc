// SPDX-License-Identifier: MIT
#include "ZCResponderLayerHostingView.h"

// Passes the parent on; the mouse routing comes from LayerHostWidget.
ZCResponderLayerHostingView::ZCResponderLayerHostingView(QWidget* parent) : LayerHostWidget(parent) {}
