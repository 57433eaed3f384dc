// SPDX-License-Identifier: MIT
// The application delegate's menus and windows: the Server menu (one item
// per server, checked for the active one, then the preferences' servers
// item), the Window menu, the Help menu with the web pages (addresses are
// settings), the mailing-list window and the about box. Linux has no
// software-update item: the system's package manager updates the program.
#include "AppDelegate.h"

#include "ActionItems.h"
#include "EListSignupController.h"
#include "LocalizedStrings.h"
#include "NBAppPrefKeys.h"
#include "NBEngine.h"
#include "NBServer.h"
#include "NBWebPages.h"
#include "NimbrelController.h"
#include "NimbrelWindow.h"
#include "UserDefaults.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Builds the Server, Window and Help menus and carries out the commands behind them. Menu items
// made through the controller's action items carry a command name; implements() says whether the
// delegate answers to that name and perform() runs it. The server items work differently: they are
// plain checkable actions that hold a server's row id and write it to the preferences when chosen.
// buildApplicationMenus() has to run after the main window controller exists, and until then the
// Server menu functions return without doing anything. Web pages, from a menu or the about box, go
// through openPage(), which reads the address from the settings.
QString localized(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

// Pairs a command name with the page it opens. implements() and perform() both walk the same
// table, so one new row serves both; two names may share a page, as the first two rows do.
struct PageAction {
    const char* action;
    NBWebPages::Page page;
};
const PageAction kPageActions[] = {
    {"openWebsite:", NBWebPages::Page::Home},
    {"provideFeedback:", NBWebPages::Page::Home},
    {"openSupportPage:", NBWebPages::Page::Support},
    {"openAccessPage:", NBWebPages::Page::Access},
    {"openNetworkStatusPage:", NBWebPages::Page::NetworkStatus},
    {"openAccountManagerPage:", NBWebPages::Page::AccountManager},
};
// Names that implements() accepts besides quitting and the web pages. perform() does not read this
// list, so a new command needs a branch there as well as a name here.
const char* const kWindowActions[] = {
    "openDocument:",        "showNimbrelWindow:", "showSetupView:", "showPreferences:", "editServers:",
    "showEListSignupForm:", "showAboutBox:",      "reportBug:",     "showActivity:"};

} // namespace

// Takes effect once: without a controller it returns and can be called again later, and a set
// m_serverMenu marks the menus as built, so a repeated call adds no second set.
void AppDelegate::buildApplicationMenus() {
    if (!m_controller || m_serverMenu)
        return;
    QMenuBar* bar = m_controller->window()->menuBar();
    ActionItems& items = m_controller->actionItems();

    m_serverMenu = bar->addMenu(localized("&Server"));
    m_serverMenu->setObjectName(QStringLiteral("serverMenu"));
    // This item goes in first and stays at the bottom. updateServerMenu() and addServerToMenu()
    // rely on exactly one fixed item being last.
    m_serverMenu->addAction(
        items.makeAction(Action::named("editServers:"), localized("Edit Servers..."), m_serverMenu));
    // The check marks are worked out each time the menu opens, so nothing has to update them when
    // the active server changes elsewhere.
    QObject::connect(m_serverMenu, &QMenu::aboutToShow, m_serverMenu, [this] { validateServerMenu(); });
    items.attachMenu(m_serverMenu);
    // Servers may have been listed before the menu existed, so it is filled from the list now.
    updateServerMenu();

    QMenu* window = bar->addMenu(localized("&Window"));
    window->setObjectName(QStringLiteral("windowMenu"));
    // No key of its own: Ctrl+1 is View > All Items, and two items sharing a
    // key leave the key doing nothing.
    window->addAction(items.makeAction(Action::named("showNimbrelWindow:"), localized("Nimbrel"), window));
    window->addAction(items.makeAction(Action::named("showActivity:"), localized("Activity"), window,
                                       QKeySequence(Qt::CTRL | Qt::Key_0)));
    window->addAction(items.makeAction(Action::named("showSetupView:"), localized("Setup"), window));
    items.attachMenu(window);

    QMenu* help = bar->addMenu(localized("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    help->addAction(items.makeAction(Action::named("openWebsite:"), localized("Nimbrel Website"), help));
    help->addAction(items.makeAction(Action::named("openSupportPage:"), localized("Nimbrel Support"), help));
    help->addAction(
        items.makeAction(Action::named("openAccessPage:"), localized("News Service Access"), help));
    help->addAction(
        items.makeAction(Action::named("openNetworkStatusPage:"), localized("News Service Status"), help));
    help->addAction(
        items.makeAction(Action::named("openAccountManagerPage:"), localized("News Service Account"), help));
    help->addSeparator();
    help->addAction(
        items.makeAction(Action::named("showEListSignupForm:"), localized("Join the Mailing List..."), help));
    help->addAction(items.makeAction(Action::named("showAboutBox:"), localized("About Nimbrel"), help));
    items.attachMenu(help);
}

// Rebuilds the server items from m_serverList. With servers A and B the menu holds A, B, a
// separator and the fixed item; three are removed, one stays, and the loop below puts the rest
// back.
void AppDelegate::updateServerMenu() {
    if (!m_serverMenu)
        return;
    // Everything before the last item goes; the servers come back in list order.
    while (m_serverMenu->actions().size() > 1) {
        // removeAction() only detaches the item. Without the delete, old items would stay alive as
        // children of the menu, and each rebuild would add more.
        QAction* first = m_serverMenu->actions().front();
        m_serverMenu->removeAction(first);
        delete first;
    }
    // Each server is inserted at the top, so the list is walked backwards: for A, B the item B
    // goes in first and A then lands above it.
    for (auto it = m_serverList.rbegin(); it != m_serverList.rend(); ++it)
        addServerToMenu(*it);
}

// Puts one server above all others in the menu. Its label and row id are read now, so a renamed
// server shows its new name only after updateServerMenu().
void AppDelegate::addServerToMenu(NBServer* server) {
    if (!m_serverMenu)
        return;
    QAction* top = m_serverMenu->actions().value(0);
    // One action means only the fixed item is there. The first server brings the separator with it
    // and is then inserted above that separator; an empty server list therefore leaves no stray
    // separator.
    if (m_serverMenu->actions().size() == 1) {
        QAction* separator = new QAction(m_serverMenu);
        separator->setSeparator(true);
        m_serverMenu->insertAction(top, separator);
        top = separator;
    }
    auto* item = new QAction(QString::fromStdString(server->label()), m_serverMenu);
    item->setCheckable(true);
    // The item keeps the row id and not the server pointer, so choosing it never touches a server
    // object that may be gone.
    item->setData(server->rowid());
    // triggered comes from the user's choice and not from setChecked(), so validateServerMenu()
    // can set the marks without switching servers.
    QObject::connect(item, &QAction::triggered, m_serverMenu,
                     [this, item] { serverMenuItemChanged(item->data().toInt()); });
    m_serverMenu->insertAction(top, item);
}

// Compares row ids, and clears every mark when there is no active server. Qt toggles a checkable
// item when it is clicked, so this also puts right a mark that a click on the active server
// removed.
void AppDelegate::validateServerMenu() {
    const NBServer* active = server();
    for (QAction* item : m_serverMenu->actions())
        if (item->isCheckable())
            item->setChecked(active && item->data().toInt() == active->rowid());
}

// Only the preference is written here; the menu's marks catch up when it next opens.
void AppDelegate::serverMenuItemChanged(int32_t rowid) {
    platform::UserDefaults& defaults = m_context.engine.defaults();
    defaults.setInteger(rowid, platform::NBPrefKeyActiveServer);
    defaults.synchronize();
}

// The address is read from the settings at each call. An empty or malformed one opens nothing, and
// the context's own opener takes precedence over the desktop's.
void AppDelegate::openPage(NBWebPages::Page page) {
    const QUrl url(QString::fromStdString(NBWebPages::address(m_context.engine.defaults(), page)));
    if (!url.isValid() || url.isEmpty())
        return;
    if (m_context.openInBrowser)
        m_context.openInBrowser(url);
    else
        QDesktopServices::openUrl(url);
}

// The dialog is built at the first call and then reused, so its version and home page text stay as
// they were then. A click on the address still goes through openPage() and uses the current
// setting.
void AppDelegate::showAboutBox() {
    if (!m_aboutWindow) {
        // The dialog has no parent and belongs to m_aboutWindow; the widgets made below are its
        // children and are deleted with it.
        m_aboutWindow = std::make_unique<QDialog>();
        m_aboutWindow->setWindowTitle(localized("About Nimbrel"));
        auto* layout = new QVBoxLayout(m_aboutWindow.get());
        auto* icon = new QLabel(m_aboutWindow.get());
        icon->setPixmap(QIcon(QStringLiteral(":/icons/nimbrel.svg")).pixmap(96, 96));
        icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon);
        auto* name = new QLabel(QStringLiteral("Nimbrel"), m_aboutWindow.get());
        QFont bold = name->font();
        bold.setBold(true);
        // Scales the platform's own font size, so a 10 point default gives a 14 point name.
        bold.setPointSizeF(bold.pointSizeF() * 1.4);
        name->setFont(bold);
        name->setAlignment(Qt::AlignCenter);
        layout->addWidget(name);
        // The version set on the application wins; the one compiled in is the fallback when none
        // was set.
        const QString version = QCoreApplication::applicationVersion().isEmpty()
                                    ? QStringLiteral(NB_VERSION)
                                    : QCoreApplication::applicationVersion();
        auto* versionText = new QLabel(localized("Version %1").arg(version), m_aboutWindow.get());
        versionText->setObjectName(QStringLiteral("aboutVersionTextField"));
        versionText->setAlignment(Qt::AlignCenter);
        layout->addWidget(versionText);
        auto* copyright = new QLabel(localized("Copyright the Nimbrel authors.") + QStringLiteral("\n") +
                                         localized("All rights reserved."),
                                     m_aboutWindow.get());
        copyright->setAlignment(Qt::AlignCenter);
        layout->addWidget(copyright);
        const QString home =
            QString::fromStdString(NBWebPages::address(m_context.engine.defaults(), NBWebPages::Page::Home));
        auto* homePage = new QPushButton(home, m_aboutWindow.get());
        homePage->setFlat(true);
        homePage->setObjectName(QStringLiteral("aboutHomePageURL"));
        QObject::connect(homePage, &QPushButton::clicked, m_aboutWindow.get(),
                         [this] { openPage(NBWebPages::Page::Home); });
        layout->addWidget(homePage);
        m_aboutWindow->adjustSize();
    }
    // A dialog just built is not visible yet, so the first call shows it.
    if (m_aboutWindow->isVisible()) {
        m_aboutWindow->hide();
    } else {
        m_aboutWindow->show();
        m_aboutWindow->raise();
        m_aboutWindow->activateWindow();
    }
}

EListSignupController* AppDelegate::showMailingListWindow() {
    EListSignupController* signup =
        EListSignupController::showElistWindow(m_context.alerts, m_context.engine.defaults());
    // The list holds guarded pointers, which become null when a controller is deleted, so a closed
    // window leaves no dangling entry.
    m_signups.emplace_back(signup);
    return signup;
}

// Answers by name alone. A command whose target does not exist yet, such as the preferences
// window, is still accepted here, and perform() then does nothing.
bool AppDelegate::implements(Action action) const {
    if (action == Action::named("terminate:"))
        return true;
    for (const PageAction& page : kPageActions)
        if (action == Action::named(page.action))
            return true;
    for (const char* name : kWindowActions)
        if (action == Action::named(name))
            return true;
    return false;
}

void AppDelegate::perform(Action action, void*) {
    if (action == Action::named("terminate:")) {
        requestQuit();
        return;
    }
    for (const PageAction& page : kPageActions)
        if (action == Action::named(page.action)) {
            openPage(page.page);
            return;
        }
    if (action == Action::named("openDocument:")) {
        QStringList paths;
        // The replacement chooser stands in for the file dialog and gets the same parent window.
        if (m_context.chooseNZBFiles)
            paths = m_context.chooseNZBFiles(window());
        else
            paths = QFileDialog::getOpenFileNames(window(), localized("Open NZB"), QDir::homePath(),
                                                  localized("NZB files (*.nzb)"));
        // A cancelled dialog gives an empty list. It must not reach openFiles(), which brings the
        // main window forward even when there is nothing to open.
        if (!paths.isEmpty())
            openFiles(paths);
    } else if (action == Action::named("showNimbrelWindow:")) {
        if (QWidget* main = window()) {
            main->show();
            main->raise();
            main->activateWindow();
        }
    } else if (action == Action::named("showSetupView:")) {
        if (m_controller)
            m_controller->showSetupView();
    } else if (action == Action::named("showPreferences:")) {
        if (m_preferencesServices)
            m_preferencesServices->showWindow();
    } else if (action == Action::named("editServers:")) {
        if (m_preferencesServices) {
            m_preferencesServices->showWindow();
            m_preferencesServices->showServersPane();
        }
    } else if (action == Action::named("showEListSignupForm:")) {
        showMailingListWindow();
    } else if (action == Action::named("showAboutBox:")) {
        showAboutBox();
    } else if (action == Action::named("showActivity:")) {
        if (m_showActivity)
            m_showActivity();
    }
}
