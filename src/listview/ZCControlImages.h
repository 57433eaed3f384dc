// SPDX-License-Identifier: MIT
// The artwork of the row controls, drawn here with QPainter at the screen's
// scale (a whole number) and kept once per process: the progress
// bar's track and fill pieces ("progress-bar-back-left", "progress-bar-back",
// "progress-bar-back-right", "progress-bar-left", "progress-bar",
// "progress-bar-right", and the sidebar's "progress-back-left" ...
// "progress-right"), and the scrubber's "scrubber-well-left",
// "scrubber-well-middle", "scrubber-well-right" (each also with "-light"),
// "scrubber-left-fill" and "scrubber-diamond". Main thread only; an unknown
// name gives a null image.
#pragma once

#include <QImage>

#include <string_view>

class ZCControlImages {
public:
    static QImage named(std::string_view name);
    // Size in points (pixels divided by the image's device pixel ratio).
    static QSizeF pointSize(const QImage& image);
};
