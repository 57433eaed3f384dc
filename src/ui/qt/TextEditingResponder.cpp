// SPDX-License-Identifier: MIT
#include "TextEditingResponder.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

// Carries out the editing commands on whichever text widget is the target. editOf() turns an
// action into an Edit; implements() claims it, validate() decides whether its item is enabled and
// perform() calls the widget's slot. The helpers try QLineEdit, QTextEdit and QPlainTextEdit in
// turn, as these have no common base class with the calls needed. The enumerators' order is also
// the index into the slot names in perform().
enum class Edit { None, Undo, Redo, Cut, Copy, Paste, SelectAll };

Edit editOf(Action action) {
    static const std::pair<const char*, Edit> names[] = {
        {"undo:", Edit::Undo}, {"redo:", Edit::Redo},   {"cut:", Edit::Cut},
        {"copy:", Edit::Copy}, {"paste:", Edit::Paste}, {"selectAll:", Edit::SelectAll}};
    for (const auto& [name, edit] : names)
        if (action == Action::named(name))
            return edit;
    return Edit::None;
}

// A line edit's own answer already takes read-only into account; a document keeps its history
// while its view is read-only, so the text edits are checked for that here.
bool canUndo(QWidget* w, bool redo) {
    if (auto* line = qobject_cast<QLineEdit*>(w))
        return redo ? line->isRedoAvailable() : line->isUndoAvailable();
    if (auto* text = qobject_cast<QTextEdit*>(w))
        return !text->isReadOnly() &&
               (redo ? text->document()->isRedoAvailable() : text->document()->isUndoAvailable());
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
        return !plain->isReadOnly() &&
               (redo ? plain->document()->isRedoAvailable() : plain->document()->isUndoAvailable());
    return false;
}

bool isReadOnly(QWidget* w) {
    if (auto* line = qobject_cast<QLineEdit*>(w))
        return line->isReadOnly();
    if (auto* text = qobject_cast<QTextEdit*>(w))
        return text->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
        return plain->isReadOnly();
    // An unknown widget counts as read-only, so Cut and Paste stay disabled.
    return true;
}

bool hasSelection(QWidget* w) {
    if (auto* line = qobject_cast<QLineEdit*>(w))
        return line->hasSelectedText();
    if (auto* text = qobject_cast<QTextEdit*>(w))
        return text->textCursor().hasSelection();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
        return plain->textCursor().hasSelection();
    return false;
}

} // namespace

bool TextEditingResponder::isTextWidget(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget);
}

bool TextEditingResponder::implements(Action action) const {
    const Edit edit = editOf(action);
    if (edit == Edit::None || !m_target)
        return false;
    if (edit == Edit::Undo || edit == Edit::Redo)
        return canUndo(m_target, edit == Edit::Redo);
    // Claimed even when it can't act now: Cut in a read-only field stays here and shows disabled
    // instead of going on to another responder.
    return true;
}

bool TextEditingResponder::validate(Action action, ActionValidation&) {
    if (!m_target)
        return false;
    switch (editOf(action)) {
    case Edit::Undo:
    case Edit::Redo:
        // implements() has already checked the history.
        return true;
    case Edit::Cut:
        return !isReadOnly(m_target) && hasSelection(m_target);
    case Edit::Copy:
        return hasSelection(m_target);
    case Edit::Paste: {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return !isReadOnly(m_target) && data && data->hasText();
    }
    case Edit::SelectAll:
        return true;
    case Edit::None:
        break;
    }
    return false;
}

void TextEditingResponder::perform(Action action, void*) {
    if (!m_target)
        return;
    static const char* const methods[] = {"", "undo", "redo", "cut", "copy", "paste", "selectAll"};
    const Edit edit = editOf(action);
    // Called by name, as the three classes have these slots in common: Edit::Copy is 4, and
    // methods[4] is "copy".
    if (edit != Edit::None)
        QMetaObject::invokeMethod(m_target, methods[static_cast<int>(edit)]);
}
