// SPDX-License-Identifier: MIT
// Menu and toolbar actions of the main window: the sidebar is asked first,
// the pane of the sidebar's selection second, the controller's own rules last.
#include "NimbrelController.h"

#include "Log.h"
#include "NBNetworkOperationQueue.h"
#include "NBNewsgroupListLoadOperation.h"
#include "NBServerNetwork.h"
#include "NimbrelWindow.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

#include <array>

namespace {

// The controller's own actions.
const std::array<const char*, 11> kOwnActions = {
    "search:",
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

bool isOwnAction(Action action) {
    for (const char* name : kOwnActions)
        if (action == Action::named(name))
            return true;
    return false;
}

} // namespace

void NimbrelController::buildMenus() {
    QMenuBar* bar = m_window->menuBar();
    ActionItems& items = *m_actionItems;
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->addAction(items.makeAction(Action::named("terminate:"), QStringLiteral("Quit Nimbrel"), file,
                                     QKeySequence::Quit));
    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    // Undo and Redo reach the shown pane's history (the item list's deletions).
    edit->addAction(
        items.makeAction(Action::named("undo:"), QStringLiteral("Undo"), edit, QKeySequence::Undo));
    edit->addAction(
        items.makeAction(Action::named("redo:"), QStringLiteral("Redo"), edit, QKeySequence::Redo));
    edit->addSeparator();
    edit->addAction(items.makeAction(Action::named("focusSearchField"), QStringLiteral("Find..."), edit,
                                     QKeySequence::Find));
    edit->addSeparator();
    edit->addAction(items.makeAction(Action::named("showPreferences:"), QStringLiteral("Preferences..."),
                                     edit, QKeySequence(Qt::CTRL | Qt::Key_Comma)));
    QMenu* newsgroup = bar->addMenu(QStringLiteral("&Newsgroup"));
    newsgroup->setObjectName(QStringLiteral("newsgroupMenu"));
    newsgroup->addAction(items.makeAction(Action::named("getNewHeadersForSelectedNewsgroups:"),
                                          QStringLiteral("Get New Headers"), newsgroup,
                                          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)));
    newsgroup->addAction(items.makeAction(Action::named("getMoreHeadersForSelectedNewsgroups:"),
                                          QStringLiteral("Get More Headers"), newsgroup));
    newsgroup->addAction(items.makeAction(Action::named("getAllHeadersForSelectedNewsgroups:"),
                                          QStringLiteral("Get All Headers"), newsgroup));
    newsgroup->addSeparator();
    newsgroup->addAction(items.makeAction(Action::named("openSelectedNewsgroups:"),
                                          QStringLiteral("Subscribe to Selected Newsgroups"), newsgroup));
    newsgroup->addAction(items.makeAction(Action::named("connectToGroup:"),
                                          QStringLiteral("Go to Newsgroup..."), newsgroup,
                                          QKeySequence(Qt::CTRL | Qt::Key_G)));
    newsgroup->addSeparator();
    newsgroup->addAction(items.makeAction(Action::named("reloadNewsgroupList:"),
                                          QStringLiteral("Reload Newsgroup List"), newsgroup));
    newsgroup->addAction(items.makeAction(Action::named("checkForNewNewsgroups:"),
                                          QStringLiteral("Check for New Newsgroups"), newsgroup));
    items.attachMenu(file);
    items.attachMenu(edit);
    items.attachMenu(newsgroup);

    // The gear menu of the toolbar carries the newsgroup commands.
    auto* gear = new QMenu(m_actionPopupButton);
    for (QAction* action : newsgroup->actions())
        gear->addAction(action);
    items.attachMenu(gear);
    m_actionPopupButton->setMenu(gear);
}

bool NimbrelController::implements(Action action) const {
    if (isOwnAction(action))
        return true;
    if (m_sourceList && m_sourceList->responder() && m_sourceList->responder()->implements(action))
        return true;
    NBContentsController* pane = selectedContentsController();
    return pane && pane->responder() && pane->responder()->implements(action);
}

bool NimbrelController::validate(Action action, ActionValidation& item) {
    if (m_sourceList && m_sourceList->responder() && m_sourceList->responder()->implements(action)) {
        item.enabled = m_sourceList->responder()->validate(action, item);
        return item.enabled;
    }
    NBContentsController* pane = selectedContentsController();
    if (pane && pane->responder() && pane->responder()->implements(action)) {
        item.enabled = pane->responder()->validate(action, item);
        return item.enabled;
    }
    item.enabled = validateAction(action);
    return item.enabled;
}

bool NimbrelController::validateAction(Action action) const {
    // Without a pane that keeps a history there is nothing to undo.
    if (action == Action::named("undo:") || action == Action::named("redo:"))
        return false;
    if (action == Action::named("reloadNewsgroupList:"))
        return m_server && !queueHasListLoad(m_server);
    return true;
}

bool NimbrelController::queueHasListLoad(NBServer* server) const {
    return !NBServerNetwork::of(server)
                .operationQueue()
                ->operationsOfType<NBNewsgroupListLoadOperation>()
                .empty();
}

void NimbrelController::perform(Action action, void* sender) {
    // The controller's own methods run even when the sidebar has one of that name.
    if (action == Action::named("search:")) {
        search(m_searchField->text().toStdString());
    } else if (action == Action::named("focusSearchField")) {
        focusSearchField();
    } else if (action == Action::named("cancel:")) {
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
        const auto* button = static_cast<const QObject*>(sender);
        connectToGroupEndSheet(button ? button->property("tag").toInt() : 0);
    } else if (m_sourceList && m_sourceList->responder() && m_sourceList->responder()->implements(action)) {
        m_sourceList->responder()->perform(action, sender);
    } else if (NBContentsController* pane = selectedContentsController();
               pane && pane->responder() && pane->responder()->implements(action)) {
        pane->responder()->perform(action, sender);
    } else {
        platform::logf("%s: unrecognized action", action.name().c_str());
    }
}

void NimbrelController::search(const std::string& text) {
    if (NBContentsController* pane = selectedContentsController())
        pane->setSearch(text);
}
