// SPDX-License-Identifier: MIT
// Drag images side by side on the sidebar's blue-grey, at twice their point
// size, saved as one PNG so a person can look at them.
#pragma once

#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>

#include <vector>

namespace testsupport {

inline bool saveDragImages(const std::vector<QImage>& images, const QString& path) {
    constexpr int kScale = 2;
    constexpr double kMargin = 12;
    double width = kMargin, height = 0;
    for (const QImage& image : images) {
        width += image.deviceIndependentSize().width() + kMargin;
        height = std::max(height, image.deviceIndependentSize().height());
    }
    QImage sheet(QSize(static_cast<int>(width), static_cast<int>(height + 2 * kMargin)) * kScale,
                 QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(kScale);
    sheet.fill(QColor::fromRgbF(0.837, 0.867, 0.898));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    double x = kMargin;
    for (const QImage& image : images) {
        painter.drawImage(QRectF(QPointF(x, kMargin), image.deviceIndependentSize()), image);
        x += image.deviceIndependentSize().width() + kMargin;
    }
    painter.end();
    return sheet.save(path, "PNG");
}

} // namespace testsupport
