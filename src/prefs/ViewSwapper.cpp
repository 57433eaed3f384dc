// SPDX-License-Identifier: MIT
#include "ViewSwapper.h"

#include <QApplication>
#include <QWidget>

void ViewSwapper::resignKeyInViewIfNeeded(QWidget* view) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !view || !view->isAncestorOf(focus))
        return;
    // Leaving the field runs its editingFinished, which stores what was typed.
    focus->clearFocus();
    view->update();
}

void ViewSwapper::swapView(QWidget* out, QWidget* in, bool resizeWindow) {
    if (m_isSwapping || !out || !in || out == in)
        return;
    m_isSwapping = true;
    resignKeyInViewIfNeeded(out);
    QWidget* parent = out->parentWidget();
    const int delta = in->sizeHint().height() - out->height();
    if (in->parentWidget() != parent)
        in->setParent(parent);
    // The placeholder and every pane span the window's width.
    in->setGeometry(out->x(), out->y(), out->width(), in->sizeHint().height());
    out->hide();
    in->show();
    QWidget* window = parent ? parent->window() : nullptr;
    if (resizeWindow && window && delta != 0) {
        // A fixed height that changes keeps the window's top-left corner, so
        // the top edge stays where it is.
        window->setFixedHeight(window->height() + delta);
    }
    m_isSwapping = false;
}
