// SPDX-License-Identifier: MIT
// What a column header asks of the list it belongs to: move and size the
// rows' cells to the columns. The list view implements it (usually with
// ZCColumnCellProvider::positionRow for every visible row). Main thread only.
#pragma once

#include <cstddef>
#include <vector>

class ZCListColumn;

class ZCListHeaderViewClient {
public:
    virtual ~ZCListHeaderViewClient() = default;
    // columns[first .. first + count - 1] changed geometry; no animation.
    virtual void columnsDidResize(size_t first, size_t count) = 0;
    // The cells of these columns follow them (the dragged column without animation).
    virtual void updateColumnPositions(const std::vector<ZCListColumn*>& columns) = 0;
    // The cells of the column being dragged dim, and come back when it ends.
    virtual void prepareForColumnDrag(ZCListColumn& column) = 0;
    virtual void endColumnDrag(ZCListColumn& column) = 0;
};
