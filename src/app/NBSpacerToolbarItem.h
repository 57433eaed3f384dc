// SPDX-License-Identifier: MIT
// The toolbar's first item: an empty view that keeps the toolbar's left part
// as wide as the sidebar (the sidebar width less 8 points, 0 at 8 or less;
// 5 points high). Main thread only.
#pragma once

#include <QWidget>

class NBSpacerToolbarItem : public QWidget {
public:
    explicit NBSpacerToolbarItem(QWidget* parent = nullptr);

    // The sidebar's width in points.
    void setWidth(double width);
    // The item's own width for a sidebar of that width.
    static int itemWidth(double sidebarWidth);
};
