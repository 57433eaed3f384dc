// SPDX-License-Identifier: MIT
// The sidebar's named images, drawn here with QPainter at their point size
// the first time they are asked for and kept for the process: section icons
// ("header-newsgroups", "header-drafts", "header-search",
// "header-transfers"), row icons ("Group", "groups-allgroups",
// "groups-directory", "folder"), the get-info button in its four states
// ("getinfo-white", "getinfo-selected", "getinfo-mouseover",
// "getinfo-selected-mouseover"), offline badges ("offline-purple",
// "offline-translucent") and the transfers row's buttons ("activity-pause",
// "activity-retry") and the template images of the bar under the list
// ("template-add", "template-remove", "template-action"). The folder icon comes from the desktop's icon theme
// when it has one. An unknown name answers a null image. Main thread only.
#pragma once

#include <QImage>
#include <string_view>

class NBSourceListImages {
public:
    static QImage named(std::string_view name);
    // "Group" or "folder" drawn afresh at a size in pixels (drag images are
    // larger than the rows' icons); other names answer a null image.
    static QImage iconAtPixelSize(std::string_view name, int pixels);
};
