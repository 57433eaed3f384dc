// SPDX-License-Identifier: MIT
// A button inside a list row: a layer that sends its action on the
// mouse-down (no tracking, no press feedback) and counts the click as handled
// exactly when the action reached a receiver. It adds no drawing, size or
// highlight: clients give it bounds and contents, subclasses draw.
// The target is not owned (nullptr follows the responder chain); the chain
// is not owned and must outlive the button. Main thread only.
#pragma once

#include "Action.h"
#include "Layer.h"
#include "ZCAccessibility.h"
#include "ZCResponderLayer.h"

#include <QString>

#include <cstdint>

class Responder;
class ResponderChain;

class ZCButtonLayer : public Layer, public ZCResponderLayer, public ZCAccessibility {
public:
    ZCButtonLayer() = default;
    static std::shared_ptr<ZCButtonLayer> create() { return std::make_shared<ZCButtonLayer>(); }

    Responder* target() const { return m_target; }
    void setTarget(Responder* target) { m_target = target; }
    Action action() const { return m_action; }
    void setAction(Action action) { m_action = action; }
    ResponderChain* responderChain() const { return m_chain; }
    void setResponderChain(ResponderChain* chain) { m_chain = chain; }
    // Kept for subclasses and clients; the base class never reads them.
    bool isPressed() const { return m_pressed; }
    void setIsPressed(bool pressed) { m_pressed = pressed; }
    int64_t state() const { return m_state; }
    void setState(int64_t state) { m_state = state; }

    // Accessibility: a button, enabled exactly when an action is set; the
    // press action does what a click does.
    const QString& accessibilityDescription() const { return m_accessibilityDescription; }
    void setAccessibilityDescription(const QString& description) { m_accessibilityDescription = description; }
    void* accessibilityParent() const { return m_accessibilityParent; }
    void setAccessibilityParent(void* parent) { m_accessibilityParent = parent; }
    bool isAccessibilityEnabled() const { return !m_action.isNull(); }
    bool accessibilityPerformPress() { return sendAction(); }
    QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    QString accessibleName() const override { return m_accessibilityDescription; }
    bool accessibleEnabled() const override { return isAccessibilityEnabled(); }
    bool accessiblePress() override { return sendAction(); }

    // Sends the action from this button; true when a receiver took it.
    bool sendAction();

    bool layerMouseDown(const LayerMouseEvent& event, QPointF point) override;

private:
    Responder* m_target = nullptr;
    Action m_action;
    ResponderChain* m_chain = nullptr;
    bool m_pressed = false;
    int64_t m_state = 0;
    QString m_accessibilityDescription;
    void* m_accessibilityParent = nullptr;
};
