// SPDX-License-Identifier: MIT
// Ties a window's responder chain to Qt's keyboard focus: widgets are
// registered with the responder that acts for them (a list controller for its
// list view, a text field's editor), and the first responder is the responder
// of the window's focus widget or of its nearest registered ancestor, else
// the window's own responder. A focused text field or view without a
// responder of its own answers the editing commands first. install() makes it the chain's first-responder
// provider. A registration ends when its widget is destroyed.
//
// Threads: main thread. Owns no responder and no widget.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class Responder;
class ResponderChain;
class TextEditingResponder;

class FocusResponders : public QObject {
public:
    // `window` is the top-level widget whose focus is followed; `windowResponder`
    // answers when no focused widget has a responder (may be null).
    FocusResponders(QWidget* window, Responder* windowResponder);
    ~FocusResponders() override;

    void setResponder(QWidget* widget, Responder* responder);
    void removeResponder(QWidget* widget);
    Responder* responderFor(QWidget* widget) const;

    // The responder of the focus widget (the application's when the window is
    // active, else the window's last focused child).
    Responder* firstResponder() const;
    void install(ResponderChain& chain);

private:
    QPointer<QWidget> m_window;
    Responder* m_windowResponder;
    QHash<const QWidget*, Responder*> m_responders;
    std::unique_ptr<TextEditingResponder> m_text;
};
