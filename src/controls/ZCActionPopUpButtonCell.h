// SPDX-License-Identifier: MIT
// The menu logic of the gear pop-up button: it keeps a context-sensitive
// menu and the title item of the pull-down, and at every opening builds the
// menu to show: the validated copy of the context-sensitive menu (each item
// validated from the responder that would receive it; see
// validatedContextualMenu) under a copy of the title item. Main thread only;
// the context-sensitive menu is not owned and must outlive the cell.
#pragma once

#include <QIcon>
#include <QString>

#include <memory>
#include <optional>

class ActionItems;
class QMenu;

class ZCActionPopUpButtonCell {
public:
    void setContextSensitiveMenu(QMenu* menu);
    QMenu* contextSensitiveMenu() const { return m_menu; }
    // The title item is taken from the first item of current (the menu the
    // button had) the first time a context-sensitive menu is set.
    void captureButtonMenuItem(const QMenu* current);
    void setButtonMenuItem(const QString& title, const QIcon& icon);
    bool hasButtonMenuItem() const { return m_hasButtonItem; }
    void setTemplateImage(const QIcon& icon) { m_buttonIcon = icon; }

    // The menu to open now; nullptr when there is no title item and no item
    // survived validation. Item 0 is the (hidden) title item.
    std::unique_ptr<QMenu> menuForOpening(ActionItems& items) const;

private:
    QMenu* m_menu = nullptr;
    bool m_hasButtonItem = false;
    QString m_buttonTitle;
    QIcon m_buttonIcon;
};
