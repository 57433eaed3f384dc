// SPDX-License-Identifier: MIT
// Writes small picture files for the thumbnail tests: JPEGs in grey, RGB and
// CMYK through libjpeg, PNGs (plain, interlaced, or a header that claims a
// huge picture) through libpng, and GIFs through giflib; and for the music
// tests a tone as a WAV file, the programs that encode and decode it, and the
// sample count of a decoded WAV file.
#pragma once

#include <QColor>
#include <QImage>
#include <QStringList>

#include <cstdint>
#include <string>

namespace itemlisttest {

// A picture worth looking at: a sky, a sea and a sun, in the given hue.
QImage scene(int width, int height, int hue);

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

// A 16-bit stereo WAV file of a 440 Hz tone.
bool writeToneWAV(const std::string& path, double seconds, int rate);
// Runs a program to its end; true when it exited with 0.
bool runProgram(const QString& program, const QStringList& arguments);
// Sample frames in a 16-bit stereo WAV file's data chunk.
uint64_t wavFrames(const std::string& path);

} // namespace itemlisttest
