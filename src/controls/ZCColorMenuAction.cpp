// SPDX-License-Identifier: MIT
#include "ZCColorMenuAction.h"

#include "ZCColorMenuView.h"

#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

// Builds a title and a swatch row for each menu that asks for a widget, and keeps them in step
// with the action's text and enabled state. A release in the swatch view calls back into this
// action, which closes the surrounding menus and passes the index to chooseColor, where the
// handler is called.
ZCColorMenuAction::ZCColorMenuAction(const QString& title, QObject* parent) : QWidgetAction(parent) {
    setText(title);
}

QWidget* ZCColorMenuAction::createWidget(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(0);
    auto* label = new QLabel(text(), holder);
    // The title lines up with the swatches, as the menu's items line up.
    label->setContentsMargins(static_cast<int>(ZCColorMenuView::frameOfButtonAtIndex(0).left()), 0, 0, 0);
    // The changed signal reports later changes only, so the present state is copied here.
    label->setEnabled(isEnabled());
    layout->addWidget(label);
    auto* view = new ZCColorMenuView(holder);
    view->setObjectName(QStringLiteral("colorMenuView"));
    view->setEnabled(isEnabled());
    layout->addWidget(view);
    // With holder as the context, Qt drops the connection when that widget dies, so the captured
    // label and view are not used after deletion.
    connect(this, &QAction::changed, holder, [this, label, view] {
        label->setText(text());
        label->setEnabled(isEnabled());
        view->setEnabled(isEnabled());
    });
    view->setAction([this, holder](ZCColorMenuView& sender) {
        // Read before closing, because a leave event would reset the view's selection to -1.
        const int index = sender.selectedColor();
        // The menus close first, as a chosen item closes them.
        for (QWidget* w = holder->parentWidget(); w; w = w->parentWidget())
            if (auto* menu = qobject_cast<QMenu*>(w))
                menu->close();
        chooseColor(index);
    });
    return holder;
}

void ZCColorMenuAction::chooseColor(int index) {
    // Stops the -1 of a release between swatches. There is no upper check, as the view supplies at
    // most 7.
    if (index >= 0 && isEnabled() && m_handler)
        m_handler(index);
}
