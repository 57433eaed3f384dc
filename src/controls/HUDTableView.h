// SPDX-License-Identifier: MIT
// The table of the dark HUD panels: no background, selected rows filled
// with a translucent blue gradient (white when the table is not active),
// and a one-point line under every row (blue under selected rows, faint
// grey otherwise; optionally only under rows that exist). A key handler may
// swallow keys. Main thread only.
#pragma once

#include "ZCTrackingTableView.h"
#include "ZCCachedGradient.h"

#include <functional>
#include <memory>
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
    // The y of each grid line drawn for a viewport of the given height.
    std::vector<int> gridLineRows(int viewportHeight) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::shared_ptr<const ZCCachedGradient> m_active;
    std::shared_ptr<const ZCCachedGradient> m_inactive;
    bool m_gridBehindContentOnly = false;
    std::function<bool(QKeyEvent&)> m_shouldHandleKey;
};
