// SPDX-License-Identifier: MIT
#include "ZCActionPopUpButtonCell.h"

#include "ContextualMenuValidation.h"

#include <QAction>
#include <QMenu>

// Holds the title item and a pointer to the source menu, and builds a separate menu for each
// opening. The source menu is handed to validation, and the title is added only to the result.
void ZCActionPopUpButtonCell::setContextSensitiveMenu(QMenu* menu) {
    m_menu = menu;
}

void ZCActionPopUpButtonCell::captureButtonMenuItem(const QMenu* current) {
    // Only the first capture counts; a title item already set, by capture or directly, is kept.
    if (m_hasButtonItem || !current || current->actions().isEmpty())
        return;
    const QAction* first = current->actions().front();
    setButtonMenuItem(first->text(), first->icon());
}

void ZCActionPopUpButtonCell::setButtonMenuItem(const QString& title, const QIcon& icon) {
    m_hasButtonItem = true;
    m_buttonTitle = title;
    m_buttonIcon = icon;
}

std::unique_ptr<QMenu> ZCActionPopUpButtonCell::menuForOpening(ActionItems& items) const {
    std::unique_ptr<QMenu> shown;
    if (m_menu)
        shown = controls::validatedContextualMenu(*m_menu, items);
    if (!m_hasButtonItem)
        return shown;
    // With a title item the result is never null, even when no source menu is set or no item
    // survived.
    if (!shown)
        shown = std::make_unique<QMenu>(QString());
    // A pull-down's first item is its title: it stands on the button, not in the list.
    auto* title = new QAction(m_buttonIcon, m_buttonTitle, shown.get());
    title->setVisible(false);
    const auto actions = shown->actions();
    // Inserting before a null action appends, which covers an empty menu.
    shown->insertAction(actions.isEmpty() ? nullptr : actions.front(), title);
    return shown;
}
