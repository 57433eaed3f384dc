// SPDX-License-Identifier: MIT
// The table of the dark HUD panels: no background, selected rows filled
// with a translucent blue gradient (white when the table is not active),
// and a one-point line under every row (blue under selected rows, faint
// grey otherwise; optionally only under rows that exist). A key handler may
// swallow keys, and an image provider may give the image of dragged rows.
// While a drag hovers over it, the table shows where the drop would go: a
// blue outline around the whole table, a blue rounded row, or a blue line
// between rows. Main thread only.
#pragma once

#include "ZCTrackingTableView.h"
#include "ZCCachedGradient.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class HUDTableView : public ZCTrackingTableView {
public:
    explicit HUDTableView(QWidget* parent = nullptr);

    // Answering false drops the key (the delegate's say over every key).
    void setShouldHandleKeyDown(std::function<bool(QKeyEvent&)> filter) {
        m_shouldHandleKey = std::move(filter);
    }
    void setDrawsGridBehindContentOnly(bool only) { m_gridBehindContentOnly = only; }
    bool drawsGridBehindContentOnly() const { return m_gridBehindContentOnly; }
    bool isActive() const;

    // The image dragged for rows; a null image leaves it to the table.
    using DragImageProvider =
        std::function<QImage(const std::vector<int>& rows, const std::vector<int>& columns)>;
    void setDragImageProvider(DragImageProvider provider) { m_dragImageProvider = std::move(provider); }
    QImage dragImageForRows(const std::vector<int>& rows, const std::vector<int>& columns,
                            QPoint* origin = nullptr) const override;

    // Where a hovering drop would go: onto row (-1: the whole table), or
    // between row - 1 and row (row may be the row count: after the last).
    enum class DropOperation { On, Above };
    struct DropTarget {
        int row = -1;
        DropOperation operation = DropOperation::On;
        bool operator==(const DropTarget&) const = default;
    };
    void setDropHighlight(std::optional<DropTarget> target);
    const std::optional<DropTarget>& dropHighlight() const { return m_dropHighlight; }
    // The target a drop at pos (viewport coordinates) would have.
    DropTarget dropTargetAt(QPoint pos) const;
    // The y of each grid line drawn for a viewport of the given height.
    std::vector<int> gridLineRows(int viewportHeight) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void drawDropHighlight(QPainter& painter);

    std::shared_ptr<const ZCCachedGradient> m_active;
    std::shared_ptr<const ZCCachedGradient> m_inactive;
    bool m_gridBehindContentOnly = false;
    std::function<bool(QKeyEvent&)> m_shouldHandleKey;
    DragImageProvider m_dragImageProvider;
    std::optional<DropTarget> m_dropHighlight;
};
