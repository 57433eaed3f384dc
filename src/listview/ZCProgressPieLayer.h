// SPDX-License-Identifier: MIT
// A small pie that fills clockwise from twelve o'clock. When cancelling is
// allowed it turns into a round cancel button while the pointer is over it
// (the row reports that through setMouseOver), and a mouse-down sends the
// action; otherwise it ignores the pointer and clicks go on to the row.
// It redraws at most once per whole percent of progress. The target and the
// chain are not owned. Main thread only (a redraw from another thread is
// logged and carried out).
#pragma once

#include "Action.h"
#include "Layer.h"
#include "ZCAccessibility.h"
#include "ZCResponderLayer.h"

class Responder;
class ResponderChain;

class ZCProgressPieLayer : public Layer, public ZCResponderLayer, public ZCAccessibility {
public:
    ZCProgressPieLayer() = default;
    static std::shared_ptr<ZCProgressPieLayer> create() { return std::make_shared<ZCProgressPieLayer>(); }

    float progress() const { return m_progress; }
    // Read as a progress bar whose value is the percentage.
    QAccessible::Role accessibleRole() const override { return QAccessible::ProgressBar; }
    QString accessibleName() const override { return QStringLiteral("progress"); }
    QString accessibleValue() const override {
        return QString::number(static_cast<int>(m_progress * 100 + 0.5));
    }
    // Keeps the stored value while the whole percent does not change.
    void setProgress(float progress);
    bool allowsCancel() const { return m_allowsCancel; }
    void setAllowsCancel(bool allows) { m_allowsCancel = allows; }
    bool mouseOver() const { return m_mouseOver; }
    void setMouseOver(bool over);
    bool mouseDown() const { return m_mouseDown; }
    bool isSelected() const { return m_selected; }
    void setIsSelected(bool selected);
    Action action() const { return m_action; }
    void setAction(Action action) { m_action = action; }
    Responder* target() const { return m_target; }
    void setTarget(Responder* target) { m_target = target; }
    void setResponderChain(ResponderChain* chain) { m_chain = chain; }
    // How many times the pie asked to be redrawn (the percent-step rule).
    int redrawCount() const { return m_redraws; }

    bool layerMouseDown(const LayerMouseEvent& event, QPointF point) override;
    bool layerMouseUp(const LayerMouseEvent& event, QPointF point) override;
    void drawInContext(QPainter& painter) override;

private:
    void redraw();
    void drawPie(QPainter& painter);
    void drawCancelButton(QPainter& painter);

    float m_progress = 0;
    bool m_allowsCancel = false;
    bool m_mouseOver = false;
    bool m_mouseDown = false;
    bool m_selected = false;
    Action m_action;
    Responder* m_target = nullptr;
    ResponderChain* m_chain = nullptr;
    int m_redraws = 0;
};
