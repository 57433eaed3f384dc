// SPDX-License-Identifier: MIT
// Menu and toolbar actions of the main window: the sidebar is asked first,
// the shown pane second (never a hidden one, whatever the sidebar's
// selection), the controller's own rules last.
#include "NimbrelController.h"

#include "CommandTable.h"
#include "Log.h"
#include "NBApplicationServices.h"
#include "NBMessageServices.h"
#include "NBNetworkOperationQueue.h"
#include "NBNewsgroupListLoadOperation.h"
#include "NBServerNetwork.h"
#include "NimbrelWindow.h"
#include "ZCColorMenuAction.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QToolButton>

#include <array>

namespace {

// The controller's own actions.
const std::array<const char*, 17> kOwnActions = {
    "search:",
    "performClose:",
    "orderFrontFindPanel:",
    "findNext:",
    "findPrevious:",
    "takeFindStringFromSelection:",
    "jumpToSelection:",
    "focusSearchField",
    "cancel:",
    "getNewHeadersForSelectedNewsgroups:",
    "getMoreHeadersForSelectedNewsgroups:",
    "getAllHeadersForSelectedNewsgroups:",
    "openSelectedNewsgroups:",
    "reloadNewsgroupList:",
    "checkForNewNewsgroups:",
    "connectToGroup:",
    "connectToGroupEndSheet:",
};

// These commands act on a text view and not on a pane, so validateAction() and perform() treat
// them as one group and ask findTarget() what they apply to.
bool isFindAction(Action action) {
    for (const char* name : {"orderFrontFindPanel:", "findNext:", "findPrevious:",
                             "takeFindStringFromSelection:", "jumpToSelection:"})
        if (action == Action::named(name))
            return true;
    return false;
}

// The text view a widget belongs to (itself, or the view of its viewport).
QWidget* textViewOf(QWidget* widget) {
    // The walk starts at the widget itself and climbs, because keyboard focus or a click may
    // belong to a child inside the text view. A null widget skips the loop and gives null, so
    // callers can pass focusWidget() unchecked.
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w))
            return w;
    return nullptr;
}

// An action missing from kOwnActions is still found by perform() if it has a branch there, but
// implements() then answers for it only through the sidebar or the shown pane. A new action of the
// controller therefore needs both the entry and the branch.
bool isOwnAction(Action action) {
    for (const char* name : kOwnActions)
        if (action == Action::named(name))
            return true;
    return false;
}

// Puts the colour-label swatches in place of the plain item the table built.
void putColorLabelView(QMenu& menu, ResponderChain& chain, ActionItems& items) {
    const Action action = Action::named("setColorForSelection:");
    // menu.actions() returns a copy of the list, so inserting and removing entries inside the loop
    // does not disturb it. The first match ends the search; a menu without the item is left as it
    // was.
    for (QAction* plain : menu.actions()) {
        if (ActionItems::actionOf(plain) != action)
            continue;
        auto* swatches = new ZCColorMenuAction(plain->text(), &menu);
        ActionItems::setActionOf(swatches, action);
        // The handler is stored in the very action it refers to. The guarded pointer turns null
        // when that action is destroyed, and a late call then returns before touching it.
        QPointer<ZCColorMenuAction> guard(swatches);
        swatches->setHandler([&chain, &items, guard, action](int index) {
            if (!guard)
                return;
            // The item list reads the swatch's index from the sender.
            guard->setData(index);
            // The enabled state may date from the last time the menu was validated, so it is
            // worked out again at the moment of the click. A swatch that has become disabled sends
            // nothing.
            items.validateItem(guard);
            if (guard->isEnabled())
                chain.sendAction(action, nullptr, static_cast<QAction*>(guard.data()));
        });
        // The swatches are inserted before the plain item so that they take over its place in the
        // menu. The plain item is then unlinked at once but destroyed from the event loop, after
        // the current calls have returned.
        menu.insertAction(plain, swatches);
        menu.removeAction(plain);
        plain->deleteLater();
        return;
    }
}

} // namespace

// The window, the action popup button, m_actionItems and the panes must exist before this runs:
// the gear menu hangs on the button, and a pane that has not been made gets no contextual menu.
void NimbrelController::buildMenus() {
    for (auto [id, menu] :
         CommandTable::buildMenuBar(*m_window->menuBar(), CommandTable::MainWindow, *m_actionItems)) {
        if (id == CommandTable::Menu::Newsgroup) {
            menu->setObjectName(QStringLiteral("newsgroupMenu"));
            // The gear menu of the toolbar carries the newsgroup commands.
            auto* gear = new QMenu(m_actionPopupButton);
            // The gear menu holds the same QAction objects as the menu bar, not copies, so text,
            // shortcut and enabled state cannot drift apart between the two. QMenu does not take
            // ownership of actions added this way.
            for (QAction* action : menu->actions())
                gear->addAction(action);
            m_actionItems->attachMenu(gear);
            m_actionPopupButton->setMenu(gear);
        } else if (id == CommandTable::Menu::Message) {
            putColorLabelView(*menu, m_chain, *m_actionItems);
        } else if (id == CommandTable::Menu::Transfers) {
            menu->setObjectName(QStringLiteral("transfersMenu"));
            m_transfersMenu = menu;
        }
    }
    // The menu's title in the bar is drawn from its menuAction, so hiding that action takes the
    // whole menu out of the bar while its contents stay built.
    if (m_transfersMenu)
        m_transfersMenu->menuAction()->setVisible(false);

    // Contextual menus: the rows of the item list and of the transfers list, and the article.
    if (m_itemList.controller) {
        QMenu* rows = CommandTable::buildContextMenu(CommandTable::ItemRows, *m_actionItems, m_window.get());
        putColorLabelView(*rows, m_chain, *m_actionItems);
        m_itemList.controller->setContextualMenu(rows, m_actionItems.get());
    }
    if (m_transfers.controller)
        m_transfers.controller->setContextualMenu(
            CommandTable::buildContextMenu(CommandTable::TransferRows, *m_actionItems, m_window.get()),
            m_actionItems.get());
    if (NBMessageServices* message = m_context.app.messageServices())
        message->setCommands(
            &m_chain,
            CommandTable::buildContextMenu(CommandTable::MessageText, *m_actionItems, m_window.get()),
            m_actionItems.get());
}

// Answers for all three levels that perform() can reach: own actions, the sidebar, the shown pane.
// A pane that is not in the content area does not count, so its actions are reported as not
// implemented here.
bool NimbrelController::implements(Action action) const {
    if (isOwnAction(action))
        return true;
    if (m_sourceList && m_sourceList->responder() && m_sourceList->responder()->implements(action))
        return true;
    NBContentsController* pane = shownContentsController();
    return pane && pane->responder() && pane->responder()->implements(action);
}

// The first level that implements the action decides alone: a "no" from the sidebar is final and
// the pane is not asked. The answer is both returned and left in item.enabled, so the two agree on
// each path.
bool NimbrelController::validate(Action action, ActionValidation& item) {
    if (m_sourceList && m_sourceList->responder() && m_sourceList->responder()->implements(action)) {
        item.enabled = m_sourceList->responder()->validate(action, item);
        return item.enabled;
    }
    NBContentsController* pane = shownContentsController();
    if (pane && pane->responder() && pane->responder()->implements(action)) {
        item.enabled = pane->responder()->validate(action, item);
        return item.enabled;
    }
    item.enabled = validateAction(action);
    return item.enabled;
}

QWidget* NimbrelController::findTarget() const {
    // Focus wins, so a find command works in whichever text view the user is in, including a
    // plain-text one. The fallback below looks for a QTextEdit in the message pane.
    if (QWidget* focused = textViewOf(m_window->focusWidget()))
        return focused;
    // Else the article in the message pane.
    NBMessageServices* message = m_context.app.messageServices();
    QWidget* pane = message ? message->messagePaneView() : nullptr;
    // isVisibleTo() asks whether the pane would show if the window did, so a minimized window
    // still has a target while a pane hidden inside it has none.
    if (!pane || !pane->isVisibleTo(m_window.get()))
        return nullptr;
    for (QTextEdit* text : pane->findChildren<QTextEdit*>())
        if (text->isVisibleTo(m_window.get()))
            return text;
    return nullptr;
}

// Covers what neither the sidebar nor the shown pane has claimed. The answer is yes unless a rule
// here says no, so an action with a precondition needs its own test.
bool NimbrelController::validateAction(Action action) const {
    if (isFindAction(action)) {
        if (!m_context.panes.performFind || !findTarget())
            return false;
        // Next and previous depend on one more condition, supplied by the panes. Where no such
        // check was supplied, having a target is enough.
        if (action == Action::named("findNext:") || action == Action::named("findPrevious:"))
            return !m_context.panes.validateFindPreviousNext || m_context.panes.validateFindPreviousNext();
        return true;
    }
    // Without a pane that keeps a history there is nothing to undo.
    if (action == Action::named("undo:") || action == Action::named("redo:"))
        return false;
    // Greys out the command while a load is already queued, the same condition under which
    // reloadNewsgroupList() would return without doing anything.
    if (action == Action::named("reloadNewsgroupList:"))
        return m_server && !queueHasListLoad(m_server);
    return true;
}

// Looks in the server's own queue, so it also sees loads that were not started by this controller.
// The server must not be null; callers test that first.
bool NimbrelController::queueHasListLoad(NBServer* server) const {
    return !NBServerNetwork::of(server)
                .operationQueue()
                ->operationsOfType<NBNewsgroupListLoadOperation>()
                .empty();
}

// Tests run from top to bottom and the first match takes the action. Names handled here come
// before the sidebar and the pane, which are asked in the last two branches before the log
// message.
void NimbrelController::perform(Action action, void* sender) {
    // The controller's own methods run even when the sidebar has one of that name.
    if (action == Action::named("search:")) {
        search(m_searchField->text().toStdString());
    } else if (action == Action::named("focusSearchField")) {
        // Find in an article is the find panel's; elsewhere the search field's.
        if (QWidget* text = textViewOf(m_window->focusWidget()); text && m_context.panes.performFind)
            m_context.panes.performFind(Action::named("orderFrontFindPanel:"), text);
        else
            focusSearchField();
    } else if (isFindAction(action)) {
        if (QWidget* text = findTarget(); text && m_context.panes.performFind)
            m_context.panes.performFind(action, text);
    } else if (action == Action::named("cancel:")) {
        // The transfers pane cancels its selection; elsewhere Escape means nothing here.
        if (NBContentsController* pane = shownContentsController();
            pane && pane->responder() && pane->responder()->implements(action))
            pane->responder()->perform(action, sender);
    } else if (action == Action::named("performClose:")) {
        // Goes through the normal close event of the widget, so the window can still refuse,
        // instead of being hidden or destroyed directly.
        m_window->close();
    } else if (action == Action::named("getNewHeadersForSelectedNewsgroups:")) {
        if (m_sourceList)
            m_sourceList->getNewHeadersForSelectedNewsgroups();
    } else if (action == Action::named("getMoreHeadersForSelectedNewsgroups:")) {
        if (m_sourceList)
            m_sourceList->getMoreHeadersForSelectedNewsgroups();
    } else if (action == Action::named("getAllHeadersForSelectedNewsgroups:")) {
        if (m_sourceList)
            m_sourceList->getAllHeadersForSelectedNewsgroups();
    } else if (action == Action::named("openSelectedNewsgroups:")) {
        openSelectedNewsgroups();
    } else if (action == Action::named("reloadNewsgroupList:")) {
        reloadNewsgroupList();
    } else if (action == Action::named("checkForNewNewsgroups:")) {
        checkForNewNewsgroups();
    } else if (action == Action::named("connectToGroup:")) {
        connectToGroup();
    } else if (action == Action::named("connectToGroupEndSheet:")) {
        // The sender must be a QObject here. Its "tag" property carries the answer; a null sender
        // or a missing property yields 0, which ends the sheet without connecting.
        const auto* button = static_cast<const QObject*>(sender);
        connectToGroupEndSheet(button ? button->property("tag").toInt() : 0);
    } else if (m_sourceList && m_sourceList->responder() && m_sourceList->responder()->implements(action)) {
        m_sourceList->responder()->perform(action, sender);
    } else if (NBContentsController* pane = shownContentsController();
               pane && pane->responder() && pane->responder()->implements(action)) {
        pane->responder()->perform(action, sender);
    } else {
        // Reached when no branch matched and neither the sidebar nor the shown pane implements the
        // action. It is logged and otherwise ignored.
        platform::logf("%s: unrecognized action", action.name().c_str());
    }
}

void NimbrelController::search(const std::string& text) {
    // Uses the pane of the sidebar's selection, not the shown pane that the other actions go to.
    // Without such a pane the text is dropped.
    if (NBContentsController* pane = selectedContentsController())
        pane->setSearch(text);
}
