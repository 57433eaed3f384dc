// SPDX-License-Identifier: MIT
// A layer that takes the mouse. Each operation gets the event and the point in
// the receiving layer's own coordinates (y up) and answers whether the layer
// handled it; a host walks from the layer hit up through its superlayers and
// the first YES ends the handling. Main thread only.
#pragma once

#include <QPointF>
#include <Qt>

struct LayerMouseEvent {
    QPointF hostPoint; // in the host widget, y down
    Qt::MouseButton button = Qt::LeftButton;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    int clickCount = 1;
};

class LayerResponder {
public:
    virtual ~LayerResponder() = default;
    virtual bool layerMouseDown(const LayerMouseEvent& event, QPointF point) {
        (void)event, (void)point;
        return false;
    }
    virtual bool layerMouseDragged(const LayerMouseEvent& event, QPointF point) {
        (void)event, (void)point;
        return false;
    }
    virtual bool layerMouseUp(const LayerMouseEvent& event, QPointF point) {
        (void)event, (void)point;
        return false;
    }
    // True when the layer wants the drags after answering NO to a mouse-down
    // (a knob asking its list to track the mouse for it).
    virtual bool tracksMouseDragged() const { return false; }
};
