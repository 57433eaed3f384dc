// SPDX-License-Identifier: MIT
// A small track showing how much of something is available (a grey fill)
// and a position in it (a diamond knob with an image fill behind it), which
// the user sets by clicking (never past the available part) or by dragging
// the knob (anywhere on the track). Every move sends the action with the
// scrubber as sender. A mouse-down on the knob answers false and reports
// tracksMouseDragged(), so the host tracks the drag for the scrubber.
// The target and the chain are not owned. Main thread only.
#pragma once

#include "Action.h"
#include "Layer.h"
#include "LayerDelegate.h"
#include "ZCResponderLayer.h"

class Responder;
class ResponderChain;

class ZCScrubberLayer : public Layer, public ZCResponderLayer, private LayerDelegate {
public:
    ZCScrubberLayer();
    static std::shared_ptr<ZCScrubberLayer> create() { return std::make_shared<ZCScrubberLayer>(); }

    double progress() const { return m_progress; }
    void setProgress(double progress);
    double offset() const { return m_offset; }
    void setOffset(double offset);
    // 0 normal, 1 light (for a row of a lighter colour).
    int appearance() const { return m_appearance; }
    void setAppearance(int appearance);
    Action action() const { return m_action; }
    void setAction(Action action) { m_action = action; }
    Responder* target() const { return m_target; }
    void setTarget(Responder* target) { m_target = target; }
    void setResponderChain(ResponderChain* chain) { m_chain = chain; }

    const LayerPtr& background() const { return m_background; }
    const LayerPtr& progressFill() const { return m_progressFill; }
    const LayerPtr& leftFill() const { return m_leftFill; }
    const LayerPtr& button() const { return m_button; }

    void layoutSublayers() override;
    bool layerMouseDown(const LayerMouseEvent& event, QPointF point) override;
    bool layerMouseDragged(const LayerMouseEvent& event, QPointF point) override;
    bool layerMouseUp(const LayerMouseEvent& event, QPointF point) override;
    bool tracksMouseDragged() const override { return true; }

private:
    void drawLayer(Layer& layer, QPainter& painter) override;
    double knobX() const;
    double fractionAt(double x) const;
    bool sendAction();

    LayerPtr m_background, m_progressFill, m_leftFill, m_button;
    double m_progress = 0;
    double m_offset = 0;
    int m_appearance = 0;
    Action m_action;
    Responder* m_target = nullptr;
    ResponderChain* m_chain = nullptr;
};
