// SPDX-License-Identifier: MIT
#include "ZCHUDTextField.h"

#include <QPainter>

// Paints its own body and edge lines, then lets QLineEdit draw the text over them; the transparent
// Base colour keeps the base class from covering the body.
ZCHUDTextField::ZCHUDTextField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, Qt::white);
    pal.setColor(QPalette::Highlight, QColor(60, 110, 190));
    setPalette(pal);
    setTextMargins(3, 0, 3, 0);
}

void ZCHUDTextField::paintEvent(QPaintEvent* event) {
    {
        // The block ends this painter before the base class opens its own on the same widget.
        QPainter p(this);
        const int w = width();
        const int h = height();
        p.fillRect(QRect(0, 1, w, h - 2), QColor(66, 66, 66));
        p.fillRect(QRect(0, h - 1, w, 1), QColor(96, 96, 96));
        p.fillRect(QRect(0, 0, w, 1), QColor(36, 36, 36));
    }
    QLineEdit::paintEvent(event);
}
