// SPDX-License-Identifier: MIT
// A plain view hosting a layer tree whose layers take the mouse
// (ZCResponderLayer): every mouse down, drag and up goes to the layer under
// the pointer and then up through its superlayers to the first one that
// handles it; an event no layer takes goes on to the parent widget. Widget
// points are y down and the layer tree y up, so a click near the top edge
// reaches the layer drawn there. Used where a layer tree is not a list
// (a category view, an image viewer panel). Main thread only; the view owns
// its root layer.
#pragma once

#include "LayerHostWidget.h"

class ZCResponderLayerHostingView : public LayerHostWidget {
public:
    explicit ZCResponderLayerHostingView(QWidget* parent = nullptr);
};
