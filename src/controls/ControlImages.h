// SPDX-License-Identifier: MIT
// The named images of the controls (badges, HUD parts, status icons, slider
// parts, swatches, cursors), each drawn here with QPainter at its fixed size
// the first time it is asked for and kept for the process. An unknown name
// logs "CONDITION FAILED" and answers a null image. Main thread only;
// callers get implicitly shared copies.
#pragma once

#include <QImage>

#include <string_view>

class ControlImages {
public:
    static QImage named(std::string_view name);
    static bool has(std::string_view name);
};
