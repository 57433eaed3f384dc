// SPDX-License-Identifier: MIT
#include "FocusResponders.h"

#include "ResponderChain.h"
#include "TextEditingResponder.h"

#include <QApplication>

// Finds the responder for the keyboard focus by walking from the focus widget up through its
// parents to the window, taking the first registered one and falling back to the window's
// responder. When the focus is an unregistered text widget, the one shared text responder is aimed
// at it and linked in front of that result, so actions it does not implement pass on. install()
// hands this search to a chain, which runs it anew for each lookup.
FocusResponders::FocusResponders(QWidget* window, Responder* windowResponder)
    : QObject(window), m_window(window), m_windowResponder(windowResponder),
      m_text(std::make_unique<TextEditingResponder>()) {}

FocusResponders::~FocusResponders() = default;

void FocusResponders::setResponder(QWidget* widget, Responder* responder) {
    if (!widget)
        return;
    if (!responder) {
        removeResponder(widget);
        return;
    }
    // Connected once per widget: replacing a responder keeps the connection, and removeResponder()
    // drops it with the entry.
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
    Responder* found = m_windowResponder;
    for (QWidget* w = focus; w; w = w->parentWidget()) {
        if (Responder* responder = m_responders.value(w, nullptr)) {
            found = responder;
            break;
        }
        if (w == m_window)
            break;
    }
    // A text field or view without a responder of its own edits itself first.
    QWidget* text = focus;
    if (text && !TextEditingResponder::isTextWidget(text) && text->parentWidget() &&
        TextEditingResponder::isTextWidget(text->parentWidget()))
        text = text->parentWidget(); // the viewport of a text view
    if (text && TextEditingResponder::isTextWidget(text) && !m_responders.contains(text)) {
        // Set on each call, since one object serves whichever text widget has the focus; the
        // pointer returned acts for this widget only until a later call retargets it.
        m_text->setTarget(text);
        m_text->setNextResponder(found);
        return m_text.get();
    }
    return found;
}

void FocusResponders::install(ResponderChain& chain) {
    // The chain may outlive this object; the provider then answers null.
    QPointer<FocusResponders> self(this);
    chain.setFirstResponderProvider(
        [self]() -> Responder* { return self ? self->firstResponder() : nullptr; });
}
