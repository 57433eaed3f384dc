// SPDX-License-Identifier: MIT
#include "NBValidatingSecureTextField.h"

// Sets up the validating field with the secure cell and a hidden entry, and answers input methods'
// text queries with an empty string.
NBValidatingSecureTextField::NBValidatingSecureTextField(QWidget* parent)
    : NBValidatingTextField(std::make_unique<NBValidatingSecureTextFieldCell>(), parent) {
    setEchoMode(QLineEdit::Password);
    setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                        Qt::ImhNoAutoUppercase);
    setDragEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
}

QVariant NBValidatingSecureTextField::inputMethodQuery(Qt::InputMethodQuery query) const {
    // Input methods see no surrounding text of a password.
    switch (query) {
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor:
        return QString();
    // Other queries, such as the cursor rectangle, still need QLineEdit's answer so that an input
    // method can place itself.
    default:
        return QLineEdit::inputMethodQuery(query);
    }
}
