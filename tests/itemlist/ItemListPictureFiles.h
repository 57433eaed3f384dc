// SPDX-License-Identifier: MIT
// Writes small picture files for the thumbnail tests: JPEGs in grey, RGB and
// CMYK through libjpeg, PNGs (plain, interlaced, or a header that claims a
// huge picture) through libpng, and GIFs through giflib.
#pragma once

#include <QColor>
#include <QImage>

#include <string>

namespace itemlisttest {

enum class JPEGKind { Grey, RGB, CMYK };
// A picture of width x height in one colour (grey uses its lightness).
bool writeJPEG(const std::string& path, int width, int height, JPEGKind kind, QColor colour);
// An RGBA PNG of the image, interlaced (Adam7) when asked.
bool writePNG(const std::string& path, const QImage& image, bool interlaced);
// A PNG whose header claims width x height but holds only one small IDAT:
// a decoder that believes the header before checking it would allocate it.
bool writePNGBombHeader(const std::string& path, uint32_t width, uint32_t height);
// A GIF of width x height: the left half colour a, the right half colour b
// (index 1), transparent when transparentRight; interlaced when asked.
bool writeGIF(const std::string& path, int width, int height, QColor a, QColor b, bool transparentRight,
              bool interlaced);
// How many file descriptors the process has open.
int openFileCount();

} // namespace itemlisttest
