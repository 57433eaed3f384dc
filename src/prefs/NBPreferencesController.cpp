// SPDX-License-Identifier: MIT
#include "NBPreferencesController.h"

#include "ButtonMnemonics.h"
#include "NBAppPrefKeys.h"
#include "NBApplicationServices.h"
#include "NBPreferencesGeneralController.h"
#include "NBPreferencesMessagesController.h"
#include "NBPreferencesRulesController.h"
#include "NBPreferencesSearchController.h"
#include "NBPreferencesServersController.h"
#include "NBPreferencesTransfersController.h"
#include "NBRuleDictionary.h"
#include "UserDefaults.h"
#include "WindowFrameKeeper.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QStyle>
#include <QToolBar>

#include <functional>

namespace {

// Builds the preferences window and moves its panes in and out of one content area. Toolbar
// buttons and the show methods lead to swapView, which commits the Servers pane when it is left,
// swaps the views and stores the choice. Until showWindow has run once, swapView only stores the
// choice, and showWindow then reads it back to pick the first pane. m_currentView and
// m_currentPane describe what is shown and change together in swapView.
constexpr int kWindowWidth = 640;

// Commits the Servers pane before the window closes.
class CloseWatcher : public QObject {
public:
    CloseWatcher(QObject* parent, std::function<void()> onClose)
        : QObject(parent), m_onClose(std::move(onClose)) {}

protected:
    // The callback runs before the window itself sees the close event. The base class returns
    // false, so the event is passed on and the window still closes.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Close)
            m_onClose();
        return QObject::eventFilter(object, event);
    }

private:
    std::function<void()> m_onClose;
};

// Looks the pane up by identifier and prefers the icon theme over the style's icon; an identifier
// not in the table gets a null icon.
QIcon paneIcon(const QString& identifier) {
    struct Choice {
        const char* identifier;
        const char* themeName;
        QStyle::StandardPixmap fallback;
    };
    static const Choice choices[] = {
        {"General", "preferences-system", QStyle::SP_FileDialogInfoView},
        {"Servers", "network-server", QStyle::SP_DriveNetIcon},
        {"Messages", "mail-message", QStyle::SP_FileDialogDetailedView},
        {"Transfers", "folder-download", QStyle::SP_ArrowDown},
        {"Rules", "view-filter", QStyle::SP_FileDialogListView},
        {"Search", "system-search", QStyle::SP_FileDialogContentsView},
    };
    for (const Choice& choice : choices) {
        if (identifier != QLatin1String(choice.identifier))
            continue;
        if (QIcon::hasThemeIcon(QLatin1String(choice.themeName)))
            return QIcon::fromTheme(QLatin1String(choice.themeName));
        // Without an icon theme the style's icons stand in, all at toolbar size.
        const QPixmap pixmap = QApplication::style()->standardIcon(choice.fallback).pixmap(32, 32);
        // A style may return a pixmap smaller than the size asked for, hence the scaling.
        return QIcon(pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    return QIcon();
}

} // namespace

NBPreferencesController::NBPreferencesController(Context context) : m_context(context) {
    m_servers = std::make_unique<NBPreferencesServersController>(
        NBPreferencesServersController::Context{context.app, context.defaults, context.alerts, context.loop});
    m_general = std::make_unique<NBPreferencesGeneralController>(context.defaults);
    m_transfers = std::make_unique<NBPreferencesTransfersController>(context.defaults);
    m_messages = std::make_unique<NBPreferencesMessagesController>(context.defaults);
    m_rules = std::make_unique<NBPreferencesRulesController>(context.defaults, context.alerts, &context.app);
    m_search = std::make_unique<NBPreferencesSearchController>(context.defaults);
    // This order is the order of the toolbar buttons, not that of construction. The pointers do
    // not own the panes, and the list must be filled before buildWindow, which makes one button
    // from each entry.
    m_panes = {m_general.get(),   m_servers.get(), m_messages.get(),
               m_transfers.get(), m_rules.get(),   m_search.get()};
    buildWindow();
}

NBPreferencesController::~NBPreferencesController() {
    // The commit needs the pane alive, and the window is still whole at this point.
    m_servers->commitChanges();
    // The window deletes the pane views placed in it before the panes go.
    m_window.reset();
}

void NBPreferencesController::buildWindow() {
    m_window = std::make_unique<QMainWindow>();
    m_window->setObjectName(QStringLiteral("preferencesWindow"));
    m_toolbar = m_window->addToolBar(QStringLiteral("Preferences"));
    m_toolbar->setObjectName(QStringLiteral("preferencesToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(32, 32));
    // Otherwise a right-click on the toolbar would offer QMainWindow's own menu, which can hide
    // the toolbar.
    m_window->setContextMenuPolicy(Qt::NoContextMenu);
    auto* group = new QActionGroup(m_toolbar);
    // Checking one button unchecks the others, so swapView only has to check the new pane's.
    group->setExclusive(true);
    for (NBPreferencesPaneController* pane : m_panes) {
        QAction* item = m_toolbar->addAction(paneIcon(pane->identifier()), pane->label());
        item->setObjectName(pane->identifier() + QStringLiteral("ToolbarItem"));
        item->setCheckable(true);
        group->addAction(item);
        pane->setToolbarItem(item);
        // triggered comes from the user's click, not from setChecked, so the setChecked call at
        // the end of swapView does not start another swap.
        QObject::connect(item, &QAction::triggered, m_window.get(), [this, pane] { swapView(pane); });
    }
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("preferencesContent"));
    // An empty view of height 0 gives the first swap something to replace.
    auto* placeholder = new QWidget(content);
    placeholder->setGeometry(0, 0, kWindowWidth, 0);
    m_currentView = placeholder;
    m_window->setCentralWidget(content);
    // With no pane in place yet, the window is only as high as its toolbar.
    m_window->setFixedSize(kWindowWidth, m_toolbar->sizeHint().height());
    // The watcher is a child of the window and dies with it. The destructor resets the window
    // before the members go, so m_servers is still there whenever the callback runs.
    m_window->installEventFilter(new CloseWatcher(m_window.get(), [this] { m_servers->commitChanges(); }));
    // Escape and Ctrl+W close the window, as in the desktop's other settings
    // windows; the menu bar's Close Window belongs to the main window.
    auto* closing = new QAction(m_window.get());
    closing->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    closing->setShortcutContext(Qt::WindowShortcut);
    // Going through close() sends a close event, so the shortcuts commit the Servers pane just as
    // the window's close button does.
    QObject::connect(closing, &QAction::triggered, m_window.get(), [this] { m_window->close(); });
    // The shortcuts work only once the action belongs to a widget.
    m_window->addAction(closing);
    // Its place; the shown pane sets its size.
    (new WindowFrameKeeper(m_window.get(), m_context.defaults, "preferences"))->restore();
}

// Returns null when no pane matches, as for the empty string of a first run; showWindow then falls
// back to General.
NBPreferencesPaneController* NBPreferencesController::paneWithIdentifier(const QString& identifier) const {
    for (NBPreferencesPaneController* pane : m_panes)
        if (pane->identifier() == identifier)
            return pane;
    return nullptr;
}

void NBPreferencesController::showWindow() {
    if (!m_shownOnce) {
        // Must be set before swapView, which would otherwise store the choice and return without
        // showing a pane.
        m_shownOnce = true;
        const QString last = QString::fromStdString(
            m_context.defaults.stringForKey(platform::NBPrefKeyLastPrefPaneShown).value_or(""));
        NBPreferencesPaneController* pane = paneWithIdentifier(last);
        swapView(pane ? pane : m_general.get());
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = m_window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            m_window->move(frame.topLeft());
        }
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void NBPreferencesController::swapView(NBPreferencesPaneController* pane) {
    if (!pane)
        return;
    if (!m_shownOnce) {
        // Before the first show only the choice is kept: the first show opens it.
        m_context.defaults.setString(pane->identifier().toStdString(), platform::NBPrefKeyLastPrefPaneShown);
        m_context.defaults.synchronize();
        return;
    }
    QWidget* view = pane->view();
    // Choosing the shown pane again changes nothing; the exclusive group keeps its button checked.
    if (view == m_currentView)
        return;
    // m_currentPane still names the pane being left here, so this must come before the assignments
    // below. On the first swap it is null and nothing is committed.
    if (m_currentPane == m_servers.get())
        m_servers->commitChanges();
    // One pane shows at a time: its buttons' letters need differ only among themselves.
    uiqt::manageMnemonics(view);
    m_viewSwapper.swapView(m_currentView, view, true);
    m_currentView = view;
    m_currentPane = pane;
    m_window->setWindowTitle(pane->label());
    m_context.defaults.setString(pane->identifier().toStdString(), platform::NBPrefKeyLastPrefPaneShown);
    m_context.defaults.synchronize();
    // Needed when the pane was chosen by a show method or by the first show, where no button was
    // clicked.
    if (pane->toolbarItem())
        pane->toolbarItem()->setChecked(true);
}

void NBPreferencesController::showGeneralPane() {
    swapView(m_general.get());
}

void NBPreferencesController::showServersPane() {
    swapView(m_servers.get());
}

void NBPreferencesController::showMessagesPane() {
    swapView(m_messages.get());
}

void NBPreferencesController::showTransfersPane() {
    swapView(m_transfers.get());
}

void NBPreferencesController::showRulesPane() {
    swapView(m_rules.get());
}

void NBPreferencesController::showSearchPane() {
    swapView(m_search.get());
}

// Does not open the window itself. Before the first show, showServersPane merely records the
// choice and returns before asking for the view, so view() is called here directly, ahead of using
// the server list. A new server is started only when the list is empty.
void NBPreferencesController::showServersAddingIfNeeded() {
    showServersPane();
    m_servers->view();
    if (m_servers->serverList().empty())
        m_servers->serverListAdd();
}

void NBPreferencesController::commitChanges() {
    m_servers->commitChanges();
}

// Hands the address straight to the Rules pane, without a swap of panes here.
void NBPreferencesController::addKillRuleForAddress(const std::string& posterName) {
    m_rules->addKillRuleForAddress(posterName);
}
