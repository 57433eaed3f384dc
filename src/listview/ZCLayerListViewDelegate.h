// SPDX-License-Identifier: MIT
// The one interface through which a client steers a ZCLayerListView. Every
// method is optional: each default does what the list does when a client
// does not implement it (an empty optional or nullptr stands for "not
// implemented" where the list then behaves differently). The first argument
// is always the list view. Called on the main thread only.
#pragma once

#include "ZCIndexPath.h"
#include "ZCIndexPathSet.h"
#include "ZCListObject.h"

#include <QFont>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QMenu;
class QMimeData;
class QPainter;
class ZCLayerListView;
class ZCListRow;

class ZCLayerListViewDelegate {
public:
    virtual ~ZCLayerListViewDelegate() = default;

    // Rows and contents. Without a row the list makes a plain row drawn by
    // layerListViewDrawLayer (which answers false when not implemented).
    virtual std::shared_ptr<ZCListRow>
    layerListViewLayerForItem(ZCLayerListView& view, const ZCListItem& item, const ZCIndexPath& path) {
        (void)view, (void)item, (void)path;
        return nullptr;
    }
    virtual bool layerListViewDrawLayer(ZCLayerListView& view, ZCListRow& row, const ZCIndexPath& path,
                                        QPainter& painter) {
        (void)view, (void)row, (void)path, (void)painter;
        return false;
    }
    // The height of a row the list has not made yet; nothing: the height of
    // the rows made so far (rows are made only when shown).
    virtual std::optional<double> layerListViewHeightOfRowForItem(ZCLayerListView& view,
                                                                  const ZCListItem& item) {
        (void)view, (void)item;
        return std::nullopt;
    }
    virtual std::optional<ZCListItems> layerListViewContentsAtIndexPath(ZCLayerListView& view,
                                                                        const ZCIndexPath& path) {
        (void)view, (void)path;
        return std::nullopt;
    }

    // Selection.
    virtual bool layerListViewShouldSelectRowAtIndexPath(ZCLayerListView& view, const ZCIndexPath& path) {
        (void)view, (void)path;
        return true;
    }
    // The set to use instead of proposed; nothing keeps the proposal.
    virtual std::optional<ZCIndexPathSet> layerListViewValidateSelection(ZCLayerListView& view,
                                                                         const ZCIndexPathSet& proposed) {
        (void)view, (void)proposed;
        return std::nullopt;
    }

    // Renaming. willEditRow fills rect (row coordinates), text and font.
    virtual bool layerListViewCanEditRow(ZCLayerListView& view, ZCListRow& row) {
        (void)view, (void)row;
        return false;
    }
    virtual bool layerListViewWillEditRow(ZCLayerListView& view, ZCListRow& row, QRectF& rect, QString& text,
                                          std::optional<QFont>& font) {
        (void)view, (void)row, (void)rect, (void)text, (void)font;
        return false;
    }
    virtual void layerListViewSetValue(ZCLayerListView& view, const QString& value, ZCListRow& row) {
        (void)view, (void)value, (void)row;
    }

    // Expanding and visibility.
    virtual bool layerListViewWillExpandRowAtIndexPath(ZCLayerListView& view, const ZCIndexPath& path) {
        (void)view, (void)path;
        return true;
    }
    virtual bool layerListViewWillCollapseRowAtIndexPath(ZCLayerListView& view, const ZCIndexPath& path) {
        (void)view, (void)path;
        return true;
    }
    virtual void layerListViewRowWillBecomeVisible(ZCLayerListView& view, ZCListRow& row) {
        (void)view, (void)row;
    }
    virtual void layerListViewRowDidBecomeHidden(ZCLayerListView& view, ZCListRow& row) {
        (void)view, (void)row;
    }

    // The menu over path (none over empty space); an empty optional leaves it
    // to the list's own menu, nullptr shows none. The menu is not owned.
    virtual std::optional<QMenu*> layerListViewMenuForIndexPath(ZCLayerListView& view,
                                                                const std::optional<ZCIndexPath>& path) {
        (void)view, (void)path;
        return std::nullopt;
    }

    // Drag and drop. canDragRow without an answer follows canReorderContents.
    virtual std::optional<bool> layerListViewCanDragRow(ZCLayerListView& view, ZCListRow& row) {
        (void)view, (void)row;
        return std::nullopt;
    }
    virtual ZCIndexPathSet layerListViewIndexPathsForProposedDrag(ZCLayerListView& view,
                                                                  const ZCIndexPathSet& proposed,
                                                                  ZCListRow& clickedRow) {
        (void)view, (void)clickedRow;
        return proposed;
    }
    virtual QVariantMap layerListViewDataForExportDrag(ZCLayerListView& view, const ZCIndexPathSet& paths) {
        (void)view, (void)paths;
        return {};
    }
    virtual unsigned layerListViewDraggingSourceOperationMaskForLocal(ZCLayerListView& view, bool local) {
        (void)view, (void)local;
        return 49;
    }
    virtual unsigned layerListViewDragMaskForDrop(ZCLayerListView& view, const QMimeData& info,
                                                  const std::optional<ZCIndexPath>& path) {
        (void)view, (void)info, (void)path;
        return 0;
    }
    virtual std::optional<ZCIndexPath> layerListViewTargetForProposedDrag(ZCLayerListView& view,
                                                                          const ZCIndexPath& proposed,
                                                                          const QMimeData& info,
                                                                          unsigned& mask) {
        (void)view, (void)info, (void)mask;
        return proposed;
    }
    virtual void layerListViewDraggingEntered(ZCLayerListView& view, const QMimeData& info) {
        (void)view, (void)info;
    }
    virtual void layerListViewDraggingExited(ZCLayerListView& view, const QMimeData& info) {
        (void)view, (void)info;
    }
    // The objects to insert for dropped data; nothing: not implemented.
    virtual std::optional<ZCListItems> layerListViewContentsForDraggedData(ZCLayerListView& view,
                                                                           const QVariant& data,
                                                                           const QString& type,
                                                                           const ZCIndexPath& path) {
        (void)view, (void)data, (void)type, (void)path;
        return std::nullopt;
    }
    virtual void layerListViewDidInsertContents(ZCLayerListView& view, const ZCListItems& contents,
                                                const ZCIndexPath& path) {
        (void)view, (void)contents, (void)path;
    }
    virtual void layerListViewDidMoveContents(ZCLayerListView& view, const ZCListItems& contents,
                                              const ZCIndexPathSet& fromPaths, const ZCIndexPath& toPath) {
        (void)view, (void)contents, (void)fromPaths, (void)toPath;
    }
    virtual bool layerListViewDragOutDeletes(ZCLayerListView& view) {
        (void)view;
        return false;
    }
    virtual bool layerListViewWillRemoveContentsAtIndexPaths(ZCLayerListView& view,
                                                             const ZCIndexPathSet& paths) {
        (void)view, (void)paths;
        return true;
    }
    virtual void layerListViewDidRemoveContentsAtIndexPaths(ZCLayerListView& view,
                                                            const ZCIndexPathSet& paths) {
        (void)view, (void)paths;
    }
};
