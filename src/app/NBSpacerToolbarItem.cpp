// SPDX-License-Identifier: MIT
#include "NBSpacerToolbarItem.h"

#include <cmath>

// Keeps a blank toolbar widget at a fixed size that follows the sidebar's width, starting at zero
// width.
NBSpacerToolbarItem::NBSpacerToolbarItem(QWidget* parent) : QWidget(parent) {
    setFixedSize(0, 5);
}

int NBSpacerToolbarItem::itemWidth(double sidebarWidth) {
    // Rounds to the nearest point: a sidebar of 200.6 leaves 192.6, which gives 193.
    return sidebarWidth > 8 ? static_cast<int>(std::lround(sidebarWidth - 8)) : 0;
}

void NBSpacerToolbarItem::setWidth(double width) {
    setFixedSize(itemWidth(width), 5);
}
