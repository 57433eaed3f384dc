// SPDX-License-Identifier: MIT
// A row layer with one cell sublayer per column answers which cell shows a
// column; the list moves and sizes those cells to match the header. Cells
// are placed by their position, so their anchor point's x must be 0.
// Main thread only.
#pragma once

#include <string>
#include <vector>

class Layer;
class ZCListColumn;

class ZCColumnCellProvider {
public:
    virtual ~ZCColumnCellProvider() = default;
    // The cell for the column identifier, or nullptr.
    virtual Layer* layerForColumn(const std::string& identifier) = 0;

    // Gives row's cells the columns' x and width (y kept). With
    // alwaysSetWidth false a width that already matches is left alone.
    // Nothing happens when the row provides no cells.
    static void positionRow(Layer& row, const std::vector<ZCListColumn*>& columns,
                            bool alwaysSetWidth = true);
};
