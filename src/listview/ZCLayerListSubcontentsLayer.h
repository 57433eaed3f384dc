// SPDX-License-Identifier: MIT
// Implemented by a row layer that shows several selectable objects side by
// side (a row of thumbnails). The list addresses object j of the row at path
// P as P plus j, keeps the row's own selection of its objects in step with
// its selection of those paths, and asks the row for the object under a
// point and for each object's rectangle. Subcontents rows are one level deep.
// The list view is the only caller, on the main thread.
#pragma once

#include "ZCIndexPath.h"
#include "ZCListObject.h"

#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <optional>
#include <set>

class ZCLayerListView;
using ZCIndexSet = std::set<uint64_t>;

class ZCLayerListSubcontentsLayer {
public:
    virtual ~ZCLayerListSubcontentsLayer() = default;

    virtual uint64_t subcontentsCount() const = 0;
    virtual ZCListItem contentObjectAtIndex(uint64_t index) const = 0;
    // In the row layer's own coordinates.
    virtual QRectF rectOfObjectAtIndex(uint64_t index) const = 0;
    // The object under point (row coordinates); nothing between objects.
    virtual std::optional<uint64_t> indexAtPoint(QPointF point) const = 0;
    virtual ZCIndexSet selectionIndexes() const = 0;
    virtual void setSelectionIndexes(const ZCIndexSet& indexes) = 0;

    // Offered the first character of a key event when the list's anchor is
    // this row or one of its objects: a path to select instead of the key's
    // usual effect, or nothing to let the list handle the key. The row may
    // call the view's cancelKeypress() to drop the key altogether.
    virtual std::optional<ZCIndexPath> handleKeypress(char32_t character, ZCLayerListView& view) {
        (void)character, (void)view;
        return std::nullopt;
    }
    // Removes those objects from the row; true when it did (the list then
    // lays the enclosing level out again).
    virtual bool deleteItemsAtIndexes(const ZCIndexSet& indexes) {
        (void)indexes;
        return false;
    }
};
