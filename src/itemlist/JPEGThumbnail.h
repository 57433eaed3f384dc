// SPDX-License-Identifier: MIT
// Turns a downloaded picture file into a small bitmap for a thumbnail without
// ever holding the picture at full size when it is much larger than the
// thumbnail. JPEG files decode at 1/2, 1/4 or 1/8 scale through libjpeg's
// scale denominators; PNG and GIF files are read row by row and averaged down
// while they decode. A picture of more than NBIncrementalImage::kMaxPixels
// pixels is refused from its header, before any pixel memory is allocated.
// A file that cannot be read or decoded gives a null image; no file handle or
// decoder is left behind on any path. Any thread; no shared state.
#pragma once

#include <QImage>
#include <QSizeF>

#include <string>

namespace itemlist {

// The largest power of two d (up to maxDenominator) such that the picture
// divided by 2d is still larger than the target in both directions.
int thumbnailScaleDenominator(int width, int height, double targetWidth, double targetHeight,
                              int maxDenominator = 8);

// The picture of the file at path reduced toward targetSize (points), never
// below it: grey JPEGs give Format_Grayscale8, other JPEGs Format_RGB888
// (CMYK converted), PNG and GIF Format_RGBA8888_Premultiplied. The JPEG path
// is taken by the file name's suffix (".jpg", ".jpeg", any case), the others
// by the file's signature. Null on any failure.
QImage bitmapFromFile(const std::string& path, QSizeF targetSize);

} // namespace itemlist
