// SPDX-License-Identifier: MIT
// What the list benchmarks build their rows from: one shared 16 x 16 icon,
// and layers placed by their top-left corner as the list's rows place them.
#pragma once

#include "Layer.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>

namespace benchrows {

inline QImage icon() {
    static QImage image = [] {
        QImage i(16, 16, QImage::Format_ARGB32_Premultiplied);
        i.fill(Qt::transparent);
        QPainter p(&i);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(60, 120, 200));
        p.drawEllipse(1, 1, 14, 14);
        return i;
    }();
    return image;
}

inline LayerPtr at(LayerPtr l, QRectF frame) {
    l->setAnchorPoint(QPointF(0, 0));
    l->setFrame(frame);
    return l;
}

} // namespace benchrows
