// SPDX-License-Identifier: MIT
// One message: a top-level row for a message outside any thread, or a row
// of the sublist under a thread or a file group, indented by its depth with
// thread lines joining it to its later siblings and a collapse button.
// Main thread only.
#pragma once

#include "NBItemListRow.h"

#include <set>

class ZCSublistCollapseButton;

class NBItemListMessageRow : public NBItemListRow {
public:
    static std::shared_ptr<NBItemListMessageRow> row() { return std::make_shared<NBItemListMessageRow>(); }

    double preferredHeight() const override { return 19; }
    void setListItem(const NBRef<NBListItem>& item, uint64_t stringEncoding) override;
    int threadDepth() const { return m_depth; }
    void setThreadDepth(int depth);
    void setThreadLinePositions(const std::set<int>& positions, bool isThreadEnd);
    const std::set<int>& threadLinePositions() const { return m_positions; }
    bool isThreadEnd() const { return m_threadEnd; }
    void setCollapseButtonActive(bool active);
    ZCSublistCollapseButton* collapseButton() const { return m_collapseButton.get(); }
    void keyOrSelectionChanged() override;
    void layoutSublayers() override;
    void drawInContext(QPainter& painter) override;
    std::vector<TrackingArea> trackingAreasInRect(const QRectF& rect) override;
    void layerMouseEntered(QPointF point, const platform::Value& userInfo) override;
    void layerMouseExited(QPointF point, const platform::Value& userInfo) override;

protected:
    bool columnsReusable() const override { return true; }

private:
    void resetIcon();
    std::shared_ptr<ZCSublistCollapseButton> m_collapseButton;
    int m_depth = 0;
    std::set<int> m_positions;
    bool m_threadEnd = false;
};
