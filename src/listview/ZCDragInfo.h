// SPDX-License-Identifier: MIT
// What a drop target sees of a drag over it: the data, the operations the
// source allows (ZCDragSession's bits), the pointer in the content view
// (y up from the bottom-left corner), the keys held and the source list
// when the drag came from a list of this program (nullptr otherwise).
// Main thread only; nothing is owned.
#pragma once

#include <QPointF>

class QMimeData;
class ZCLayerListView;

struct ZCDragInfo {
    const QMimeData* data = nullptr;
    unsigned sourceMask = 0xffffffffu;
    QPointF point;
    Qt::KeyboardModifiers modifiers;
    ZCLayerListView* source = nullptr;
};
