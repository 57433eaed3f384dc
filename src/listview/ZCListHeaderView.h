// SPDX-License-Identifier: MIT
// The one-line column header above a layer list. It owns the column
// geometry (an optional flexible column takes the width the others leave),
// lets the user resize a column by dragging its right edge, reorder columns
// by dragging them (Escape puts the column back) and sort by clicking a
// column. The sort order is an array of descriptors, observable under
// "sortDescriptors"; a client may bind it to its own storage (clicks then go
// to the binding's setter, and the client sets the array back). With an
// autosave name the order and widths are kept in the settings under
// "ZCListView-<name>" after every edge drag and every move.
// Main thread only; the header owns its columns, not its client or settings.
#pragma once

#include "LayerDelegate.h"
#include "LayerHostWidget.h"
#include "Observable.h"
#include "ZCListColumn.h"
#include "ZCSortDescriptor.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class UserDefaults;
}
class ZCListHeaderViewClient;

class ZCListHeaderView : public LayerHostWidget, public platform::Observable, private LayerDelegate {
public:
    using SortDescriptors = std::vector<ZCSortDescriptor>;
    // The cursor the header shows: over an edge, and while an edge or a column is dragged.
    enum class Cursor { Arrow, ResizeLeftRight, ResizeLeft, ResizeRight, ClosedHand };

    // settings: where layouts are saved (nullptr: the standard settings).
    explicit ZCListHeaderView(QWidget* parent = nullptr, platform::UserDefaults* settings = nullptr);
    ~ZCListHeaderView() override;

    ZCListHeaderViewClient* listView() const { return m_listView; }
    void setListView(ZCListHeaderViewClient* listView) { m_listView = listView; }
    const LayerPtr& backgroundLayer() const { return m_backgroundLayer; }

    ZCListColumn& addColumn(const QString& title, const std::string& identifier, double x, double width,
                            double minimumWidth);
    // After the last column: width 80, minimum 50.
    ZCListColumn& addColumn(const QString& title, const std::string& identifier);
    ZCListColumn* columnWithIdentifier(const std::string& identifier) const;
    std::vector<std::string> identifiers() const;
    std::vector<ZCListColumn*> columns() const;
    ZCListColumn* flexibleColumn() const { return m_flexibleColumn; }
    void setFlexibleColumn(const std::string& identifier);
    double cornerViewWidth() const { return m_cornerViewWidth; }
    void setCornerViewWidth(double width);

    const SortDescriptors& sortDescriptors() const { return m_sortDescriptors; }
    void setSortDescriptors(const SortDescriptors& descriptors);
    // Clicks hand the new order to setter instead of applying it.
    void bindSortDescriptors(std::function<void(const SortDescriptors&)> setter);
    void unbindSortDescriptors();
    // What a click on a selectable column does.
    void headerColumnClicked(ZCListColumn& column);

    const std::optional<std::string>& autosaveName() const { return m_autosaveName; }
    // Applies a saved layout at once (order and widths; positions follow at
    // the next layout).
    void setAutosaveName(const std::string& name);
    void saveColumnConfiguration();

    // Places the header (in its parent's coordinates) and lays the columns
    // out without animation; the list view calls it on every layout.
    void setFrame(const QRect& frame);
    // Column layout; without animation inside a transaction with actions off.
    void positionColumns(bool animate);
    ZCListColumn* columnAtX(double x) const;
    void updateTrackingAreas();
    Cursor currentCursor() const { return m_cursor; }

    platform::Value valueForKey(std::string_view key) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // A header taken out of its list drops the sort binding.
    void changeEvent(QEvent* event) override;

private:
    enum class Tracking { None, Waiting, Separator, Column, Ignored };

    void drawLayer(Layer& layer, QPainter& painter) override;
    void frameChanged();
    void setCursorShape(Cursor cursor);
    void notifyResized(size_t first);
    void updatePositions();
    void beginDrag();
    void dragSeparator(double pointerX);
    size_t dragColumnToX(double x);
    void finishColumnDrag(std::optional<size_t> position);
    void moveColumn(ZCListColumn& column, size_t position);
    size_t indexOf(const ZCListColumn& column) const;

    ZCListHeaderViewClient* m_listView = nullptr;
    platform::UserDefaults* m_settings;
    LayerPtr m_backgroundLayer;
    std::vector<std::shared_ptr<ZCListColumn>> m_columns;
    ZCListColumn* m_flexibleColumn = nullptr;
    std::optional<std::string> m_autosaveName;
    SortDescriptors m_sortDescriptors;
    std::function<void(const SortDescriptors&)> m_sortBinding;
    double m_cornerViewWidth = 0;
    Cursor m_cursor = Cursor::Arrow;

    Tracking m_tracking = Tracking::None;
    QPointF m_pressPoint;
    ZCListColumn* m_dragged = nullptr;
    double m_grabOffset = 0;
    size_t m_dropPosition = 0;
};
