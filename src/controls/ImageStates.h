// SPDX-License-Identifier: MIT
// The state variants of an image: darker for pressed and selected, lighter
// for disabled. The tint covers only the image's opaque pixels (source-atop),
// so transparent pixels stay transparent. Pure functions; main thread.
#pragma once

#include <QImage>

namespace controls {

QImage darkenImage(const QImage& image, double alpha);
QImage lightenImage(const QImage& image, double alpha);
QImage pressedImage(const QImage& image);         // darkened 0.3
QImage selectedImage(const QImage& image);        // darkened 0.5
QImage selectedImageLighter(const QImage& image); // darkened 0.4
QImage disabledImage(const QImage& image);        // lightened 0.45

} // namespace controls
