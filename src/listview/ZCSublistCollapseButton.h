// SPDX-License-Identifier: MIT
// The small hourglass button that collapses the sublist a row belongs to.
// It shows while the pointer is over its row or while its sublist is
// active, and appears and disappears at once. Filled white while its row is
// selected, else with the unselected fill colour the client sets (nothing is
// filled while that is unset). Main thread only.
#pragma once

#include "ZCButtonLayer.h"

#include <QColor>

class ZCSublistCollapseButton : public ZCButtonLayer {
public:
    ZCSublistCollapseButton();
    static std::shared_ptr<ZCSublistCollapseButton> create() {
        return std::make_shared<ZCSublistCollapseButton>();
    }

    QColor unselectedFillColor() const { return m_unselectedFill; }
    void setUnselectedFillColor(const QColor& color);
    bool mouseOver() const { return m_mouseOver; }
    void setMouseOver(bool over);
    bool isSelected() const { return m_selected; }
    void setIsSelected(bool selected);
    bool isActive() const { return m_active; }
    void setIsActive(bool active);

    void drawInContext(QPainter& painter) override;

private:
    void updateVisibility();

    QColor m_unselectedFill;
    bool m_mouseOver = false;
    bool m_selected = false;
    bool m_active = false;
};
