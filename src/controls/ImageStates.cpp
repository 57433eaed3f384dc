// SPDX-License-Identifier: MIT
#include "ImageStates.h"

#include <QPainter>

namespace controls {

namespace {

// Derives the state variants of an image by washing a copy with black or white. The named variants
// each fix an alpha and go through darkenImage or lightenImage to tinted, which does the painting.
// Black at 0.3 takes an opaque white pixel from 255 to about 178, and a null image gives a null
// result.
QImage tinted(const QImage& image, QColor tint) {
    QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    if (image.isNull())
        return result;
    QPainter p(&result);
    p.drawImage(0, 0, image);
    // Set only after the image is drawn, since source-atop on the still clear canvas would leave
    // nothing visible.
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(result.rect(), tint);
    return result;
}

} // namespace

QImage darkenImage(const QImage& image, double alpha) {
    return tinted(image, QColor::fromRgbF(0, 0, 0, static_cast<float>(alpha)));
}

QImage lightenImage(const QImage& image, double alpha) {
    return tinted(image, QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha)));
}

QImage pressedImage(const QImage& image) {
    return darkenImage(image, 0.3);
}

QImage selectedImage(const QImage& image) {
    return darkenImage(image, 0.5);
}

QImage selectedImageLighter(const QImage& image) {
    return darkenImage(image, 0.4);
}

QImage disabledImage(const QImage& image) {
    return lightenImage(image, 0.45);
}

} // namespace controls
