// SPDX-License-Identifier: MIT
// The newsgroup pane's named images, drawn here with QPainter the first time
// they are asked for and kept for the process: the flat lists' row icons
// ("newsgroup-files", "newsgroup-messages", "newsgroup-subscribed", 16 x 16),
// the group icon at any size ("Group" at 16 points, "Group-large" at 128 for
// the preview) and the folder of hierarchy levels ("folder"). An unknown
// name answers a null image. Main thread only.
#pragma once

#include <QImage>
#include <string_view>

class NBGroupListImages {
public:
    static QImage named(std::string_view name);
};
