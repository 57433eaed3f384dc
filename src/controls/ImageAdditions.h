// SPDX-License-Identifier: MIT
// Image drawing helpers of the controls and list rows: drawing (part of) an
// image upright into a rectangle of a y-down widget, the count badge of drag
// images, an embossed variant, and the bitmap of an image with several
// representations at a given pixel size. Pure functions returning new
// images; main thread (they paint).
#pragma once

#include <QImage>
#include <QPainter>
#include <QRectF>

#include <vector>

namespace controls {

// Draws source (an empty rect: the whole image) upright into rect.
void drawFlippedInRect(QPainter& painter, const QImage& image, const QRectF& rect, const QRectF& source,
                       QPainter::CompositionMode mode, double opacity);
void drawFlippedInRect(QPainter& painter, const QImage& image, const QRectF& rect);

// The name of the badge image used for count (thresholds 98, 998, 9998).
const char* badgeImageNameForCount(long long count);
// The x at which the count's text starts: 9 below 10, else 5.
int badgeTextX(long long count);
QImage badgeImageWithCount(long long count);

// One point taller: a white (alpha 0.8) silhouette at the bottom and the
// image one point above it at opacity 0.7.
QImage embossedImage(const QImage& image);

// The representation of exactly pixels if there is one, else the first,
// drawn at pixels with smooth scaling; a null image when there is none.
QImage makeImageForSize(const std::vector<QImage>& representations, QSize pixels);
// The same at the first representation's own size.
QImage makeImage(const std::vector<QImage>& representations);

} // namespace controls
