// SPDX-License-Identifier: MIT
// Menu items and toolbar buttons bound to Actions: a QAction made here sends
// its Action along the ResponderChain when triggered, and is validated from
// the responder that would receive it (enabled state, title, check mark) -
// menus just before they show, toolbars on a timer and on request, and an
// item with a shortcut as its key is pressed (a disabled QAction's shortcut
// never fires, and its menu may not have shown since the selection changed).
// Main thread only; the chain must outlive this object.
#pragma once

#include "Action.h"
#include "ResponderChain.h"

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class QAction;
class QMenu;
class QTimer;
class QToolBar;

class ActionItems : public QObject {
public:
    explicit ActionItems(ResponderChain& chain, QObject* parent = nullptr);

    // A new QAction (owned by parent) for action.
    QAction* makeAction(Action action, const QString& title, QObject* parent,
                        const QKeySequence& shortcut = QKeySequence(), bool checkable = false);
    // The Action a QAction stands for; null for one not made here.
    static Action actionOf(const QAction* item);
    // Marks an item made elsewhere (a submenu's) as standing for action.
    static void setActionOf(QAction* item, Action action);

    // Validates the menu's items (and its submenus') each time it is about to show.
    void attachMenu(QMenu* menu);
    void validateMenu(QMenu* menu);
    // Validates the toolbar's items every intervalMs and when asked.
    void attachToolBar(QToolBar* toolBar, int intervalMs = 500);
    void validateToolBar(QToolBar* toolBar);
    void validateItem(QAction* item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ResponderChain& m_chain;
    std::vector<QPointer<QAction>> m_shortcutItems;
};
