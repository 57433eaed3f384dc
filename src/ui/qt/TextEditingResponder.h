// SPDX-License-Identifier: MIT
// Stands in the responder chain for a focused text field or text view that
// has no responder of its own: Undo, Redo, Cut, Copy, Paste and Select All
// act on that widget (Undo and Redo only while it has something to undo, so
// a pane's own history still answers otherwise), every other action goes on
// to the next responder. Main thread only; owns neither the widget nor the
// next responder.
#pragma once

#include "Responder.h"

#include <QPointer>
#include <QWidget>

class TextEditingResponder : public Responder {
public:
    // Whether widget takes text editing commands (a line edit or a text edit).
    static bool isTextWidget(const QWidget* widget);

    void setTarget(QWidget* widget) { m_target = widget; }
    QWidget* target() const { return m_target; }

    bool implements(Action action) const override;
    bool validate(Action action, ActionValidation& item) override;
    void perform(Action action, void* sender) override;

private:
    QPointer<QWidget> m_target;
};
