// SPDX-License-Identifier: MIT
// Private state of ZCLayerListView's mouse handling and hover tracking,
// shared by its source files. Main thread only.
#pragma once

#include "ZCLayerListView.h"
#include "ZCListRow.h"

struct ZCLayerListView::MouseState {
    enum class Phase { Idle, Control, WaitDrag, DragSelect, Single };
    Phase phase = Phase::Idle;
    QPointF downPoint;
    QPointF point;
    Qt::KeyboardModifiers modifiers;
    int clickCount = 1;
    Layer* hit = nullptr;
    std::weak_ptr<Layer> hitKeep;
    std::weak_ptr<Layer> control;
    std::shared_ptr<ZCListRow> clickedRow;
    bool editorWasOpen = false;
    bool renameCandidate = false;
    // Drag selection.
    bool shift = false;
    bool command = false;
    bool toggling = false;
    ZCIndexPath anchor;
    ZCIndexPathSet base;
    ZCIndexPathSet shown;
    std::optional<ZCIndexPath> last;
    std::shared_ptr<platform::Timer> autoscroll;
};

struct ZCLayerListView::TrackingRecord {
    QRectF rect; // list view coordinates
    std::weak_ptr<Layer> owner;
    platform::Value userInfo;
    bool inside = false;
};
