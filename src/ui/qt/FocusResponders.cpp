// SPDX-License-Identifier: MIT
#include "FocusResponders.h"

#include "ResponderChain.h"

#include <QApplication>

FocusResponders::FocusResponders(QWidget* window, Responder* windowResponder)
    : QObject(window), m_window(window), m_windowResponder(windowResponder) {}

void FocusResponders::setResponder(QWidget* widget, Responder* responder) {
    if (!widget)
        return;
    if (!responder) {
        removeResponder(widget);
        return;
    }
    if (!m_responders.contains(widget))
        connect(widget, &QObject::destroyed, this,
                [this](QObject* gone) { m_responders.remove(static_cast<const QWidget*>(gone)); });
    m_responders.insert(widget, responder);
}

void FocusResponders::removeResponder(QWidget* widget) {
    if (m_responders.remove(widget))
        disconnect(widget, &QObject::destroyed, this, nullptr);
}

Responder* FocusResponders::responderFor(QWidget* widget) const {
    return m_responders.value(widget, nullptr);
}

Responder* FocusResponders::firstResponder() const {
    if (!m_window)
        return nullptr;
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != m_window)
        focus = m_window->focusWidget();
    for (QWidget* w = focus; w; w = w->parentWidget()) {
        if (Responder* responder = m_responders.value(w, nullptr))
            return responder;
        if (w == m_window)
            break;
    }
    return m_windowResponder;
}

void FocusResponders::install(ResponderChain& chain) {
    QPointer<FocusResponders> self(this);
    chain.setFirstResponderProvider(
        [self]() -> Responder* { return self ? self->firstResponder() : nullptr; });
}
