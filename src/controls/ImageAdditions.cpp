// SPDX-License-Identifier: MIT
#include "ImageAdditions.h"

#include "ControlImages.h"

#include <QFont>

namespace controls {

// Draws images into painter rectangles and builds new premultiplied bitmaps from existing ones.
// The short drawing overload forwards to the full one with an empty source rectangle, full opacity
// and normal blending. A badge is composed in two steps, first the background picked by the count,
// then the number over it, so both steps depend on the same count. makeImage takes its size from
// the first representation and leaves choice and scaling to makeImageForSize.
void drawFlippedInRect(QPainter& painter, const QImage& image, const QRectF& rect, const QRectF& source,
                       QPainter::CompositionMode mode, double opacity) {
    if (image.isNull() || rect.isEmpty())
        return;
    // Widgets are y-down already, so an image drawn straight in is upright.
    painter.save();
    painter.setCompositionMode(mode);
    // Scales the painter's current opacity instead of replacing it: 0.5 on a painter at 0.8 draws
    // at 0.4. The surrounding save and restore keep this and the mode from leaking to the caller.
    painter.setOpacity(painter.opacity() * opacity);
    QRectF from = source.isEmpty() ? QRectF(image.rect()) : source;
    painter.drawImage(rect, image, from);
    painter.restore();
}

void drawFlippedInRect(QPainter& painter, const QImage& image, const QRectF& rect) {
    drawFlippedInRect(painter, image, rect, QRectF(), QPainter::CompositionMode_SourceOver, 1.0);
}

const char* badgeImageNameForCount(long long count) {
    // The limits are inclusive, so 98 still gets DragBadge1-2 while 99 already gets DragBadge3.
    // Zero and negative counts also land here.
    if (count <= 98)
        return "DragBadge1-2";
    if (count <= 998)
        return "DragBadge3";
    if (count <= 9998)
        return "DragBadge4";
    return "DragBadge5";
}

int badgeTextX(long long count) {
    return count < 10 ? 9 : 5;
}

QImage badgeImageWithCount(long long count) {
    QImage badge = ControlImages::named(badgeImageNameForCount(count));
    QImage image(badge.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, badge);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QFont font;
    font.setBold(true);
    font.setPixelSize(11);
    p.setFont(font);
    p.setPen(Qt::white);
    // y 6 above the bottom edge is the text's baseline.
    p.drawText(QPointF(badgeTextX(count), image.height() - 6), QString::number(count));
    return image;
}

QImage embossedImage(const QImage& image) {
    const int w = image.width();
    const int h = image.height();
    QImage result(w, h + 1, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    if (image.isNull())
        return result;
    QImage silhouette(w, h, QImage::Format_ARGB32_Premultiplied);
    silhouette.fill(QColor(255, 255, 255, 204));
    {
        QPainter s(&silhouette);
        // DestinationIn keeps the white fill and multiplies its alpha by the image's, so an opaque
        // pixel ends at 204 and a transparent one at 0.
        s.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        s.drawImage(0, 0, image);
    }
    QPainter p(&result);
    // y-down: the silhouette is the lower h rows, the image one row higher.
    p.drawImage(0, 1, silhouette);
    p.setOpacity(0.7);
    p.drawImage(0, 0, image);
    return result;
}

QImage makeImageForSize(const std::vector<QImage>& representations, QSize pixels) {
    if (representations.empty() || pixels.isEmpty())
        return QImage();
    // The first representation is the fallback, and the earliest exact match replaces it. Asked
    // for 32x32 with 16x16 and 64x64 in that order, the 16x16 one is scaled up; the nearest size
    // is not searched for.
    const QImage* chosen = &representations.front();
    for (const QImage& rep : representations) {
        if (rep.size() == pixels) {
            chosen = &rep;
            break;
        }
    }
    if (chosen->isNull())
        return QImage();
    QImage result(pixels, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter p(&result);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(QPointF(0, 0), QSizeF(pixels)), *chosen, QRectF(chosen->rect()));
    return result;
}

QImage makeImage(const std::vector<QImage>& representations) {
    if (representations.empty())
        return QImage();
    return makeImageForSize(representations, representations.front().size());
}

} // namespace controls
