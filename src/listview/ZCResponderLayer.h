// SPDX-License-Identifier: MIT
// The interface through which a list view or a ZCResponderLayerHostingView
// hands mouse down, dragged and up to the layer under the pointer: each
// operation gets the event and the point in the layer's own coordinates and
// answers whether the layer handled it. The host walks from the layer hit up
// through its superlayers; the first true ends the handling. A layer that
// answers false to a mouse-down and reports tracksMouseDragged() asks its list
// view to track the drag for it. It is the layer tree's own responder
// interface under the list's name, so every host of the layer tree routes to
// the same controls. Main thread only.
#pragma once

#include "LayerResponder.h"

using ZCResponderLayer = LayerResponder;
