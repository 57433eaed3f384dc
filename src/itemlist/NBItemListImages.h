// SPDX-License-Identifier: MIT
// The images the item list's rows name (status icons, the message symbol,
// media pills, transfer buttons, the separator strip), drawn here with
// QPainter at their fixed sizes the first time they are asked for and kept
// for the process; and the file-type icons of the desktop's icon theme (a
// drawn page with the type written on it when the theme has none). An
// unknown name logs "CONDITION FAILED" and answers a null image.
// Main thread only.
#pragma once

#include <QImage>

#include <string>
#include <string_view>

class NBItemListImages {
public:
    static QImage named(std::string_view name);
    // A square icon of height points for a file type ("jpg"); empty type allowed.
    static QImage fileTypeIcon(const std::string& type, double height);
};
