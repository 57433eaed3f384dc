// SPDX-License-Identifier: MIT
// The content view of a ZCLayerListView: the layer host that shows the list's
// layer tree (its root layer is the list's content layer, y up from the
// bottom-left corner) and hands mouse, wheel and context-menu events to the
// list view. Main thread only; owned by its list view.
#pragma once

#include "LayerHostWidget.h"

class ZCLayerListView;

class ZCLayerListContentView : public LayerHostWidget {
public:
    explicit ZCLayerListContentView(ZCLayerListView& list);

    // Widget point (y down) to content coordinates (y up) and back.
    QPointF contentPoint(QPointF widgetPoint) const;
    QPointF widgetPoint(QPointF contentPoint) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ZCLayerListView& m_list;
};
