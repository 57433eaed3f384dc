// SPDX-License-Identifier: MIT
#include "ZCButtonLayer.h"

#include "ZCLayerAction.h"

// Sends the action on mouse-down and returns the sending's result as whether the click was
// handled.
bool ZCButtonLayer::sendAction() {
    return listview::sendLayerAction(m_chain, m_action, m_target, this);
}

bool ZCButtonLayer::layerMouseDown(const LayerMouseEvent& event, QPointF point) {
    (void)event, (void)point;
    return sendAction();
}
