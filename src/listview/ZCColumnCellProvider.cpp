// SPDX-License-Identifier: MIT
#include "ZCColumnCellProvider.h"

#include "Layer.h"
#include "ZCListColumn.h"

// Lines a row's cells up with the columns by asking the row for the cell of each identifier, then
// giving that cell the column's width and x; columns without a cell are skipped.
void ZCColumnCellProvider::positionRow(Layer& row, const std::vector<ZCListColumn*>& columns,
                                       bool alwaysSetWidth) {
    auto* provider = dynamic_cast<ZCColumnCellProvider*>(&row);
    if (!provider)
        return;
    for (ZCListColumn* column : columns) {
        Layer* cell = provider->layerForColumn(column->identifier());
        if (!cell)
            continue;
        QRectF b = cell->bounds();
        if (alwaysSetWidth || b.width() != column->width())
            cell->setBounds(QRectF(b.x(), b.y(), column->width(), b.height()));
        cell->setPosition(QPointF(column->x(), cell->position().y()));
    }
}
