// SPDX-License-Identifier: MIT
// The newsgroup pane's named images, drawn here with QPainter the first time
// they are asked for and kept for the process: the flat lists' row icons
// ("newsgroup-files", "newsgroup-messages", "newsgroup-subscribed", 16 x 16),
// the group icon at any size ("Group" at 16 points, "Group-large" at 128 for
// the preview) and the folder of hierarchy levels ("folder"). An unknown
// name answers a null image. Also the image under the pointer while names
// are dragged from the pane's lists or its browser. Main thread only.
#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>

#include <cstddef>
#include <string_view>
#include <utility>

class NBGroupListImages {
public:
    static QImage named(std::string_view name);
    // The image while count names are dragged (one: the group icon and the
    // name; several: the group icon with a count badge), and its offset from
    // the pointer.
    static std::pair<QImage, QSizeF> dragImage(size_t count, const QString& name);
};
