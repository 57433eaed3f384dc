// SPDX-License-Identifier: MIT
#include "ApplicationPanes.h"
#include "AlertPresenter.h"

#include "NBApplicationServices.h"
#include "NBBinaryDecoder.h"
#include "NBDraftsController.h"
#include "FavIconManager.h"
#include "ICManager.h"
#include "NBEngine.h"
#include "NBGroupListViewController.h"
#include "NBItemListController.h"
#include "NBLauncherBadge.h"
#include "NBMessageViewController.h"
#include "NBNewsgroupInfoWindow.h"
#include "NBPreferencesController.h"
#include "NBSearchController.h"
#include "NBServerNetwork.h"
#include "NBSourceListController.h"
#include "NBTransfersController.h"
#include "TextFinder.h"
#include "WebEngineView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QRegularExpression>
#include <QUrl>
#include <QWidget>

#include <functional>
#include "ZCLayerListView.h"

namespace {

// Asks the application to quit again once a sheet has cleared the way; the
// main window's close runs the quit checks anew, so nothing is skipped.
std::function<void()> askToQuit(NBApplicationServices& app) {
    // The window is looked up when the function is called, not when it is made, and without one
    // the call does nothing. The close is queued so that it runs after the sheet's own handler has
    // returned; with the window as context, Qt drops the queued call if the window is destroyed
    // first. `app` is held by reference and must outlive the function.
    return [&app] {
        if (QWidget* window = app.window())
            QMetaObject::invokeMethod(
                window, [window] { window->close(); }, Qt::QueuedConnection);
    };
}

// What compose windows and the drafts pane work with on the engine.
NBMessageComposerController::Context composerContext(NBEngine& engine, AlertPresenter& alerts,
                                                     NBApplicationServices& app) {
    // The context holds plain pointers and reference captures, so the engine, the presenter and
    // `app` must outlive every pane or compose window that keeps a copy of it.
    NBMessageComposerController::Context context;
    context.app = &app;
    context.defaults = &engine.defaults();
    context.alerts = &alerts;
    context.door = &engine.door();
    // The network is looked up for the given server at each call, so one context serves compose
    // windows for different servers.
    context.queueOperation = [&engine](NBServer* server, const std::shared_ptr<NBNetworkOperation>& op) {
        engine.networkOf(server).queueOperation(op);
    };
    context.isOnline = [&engine](NBServer* server) { return engine.networkOf(server).isOnline(); };
    context.terminate = askToQuit(app);
    context.resolver = [](std::string_view extension) {
        return NBBinaryDecoder::mimeTypeForExtension(extension);
    };
    return context;
}

} // namespace

// Builds no pane itself: it stores makers that run later, each given the application services at
// that time. The makers hold `engine` and `alerts` by reference. `options` is taken by value so
// that its functions can be moved out below.
NimbrelPanes ApplicationPanes::make(NBEngine& engine, AlertPresenter& alerts, Options options) {
    NimbrelPanes panes;
    panes.makeSourceList = [&engine, &alerts](NBApplicationServices& app, NBTransfersServices* transfers) {
        auto sidebar = std::make_unique<NBSourceListController>(engine, app, alerts, transfers);
        // Installed before the sidebar is handed over, while its concrete type is still known
        // here, so each sidebar from this maker comes with its popover.
        NBNewsgroupInfoWindow::install(*sidebar, app, engine.defaults(), engine.runLoop());
        return sidebar;
    };
    // The message pane is made at launch, before the item list: the item
    // list hands it each selected article itself, so it needs no list.
    panes.makeMessageServices = [&engine, &alerts](NBApplicationServices& app) {
        auto pane = std::make_unique<NBMessageViewController>(engine, nullptr);
        // The composer context needs `app`, which is known only once the maker is called; it is
        // therefore set on the pane here and not prepared in make().
        pane->setComposerContext(composerContext(engine, alerts, app));
        return pane;
    };
    panes.makeDrafts = [&engine, &alerts](NBApplicationServices& app) -> NimbrelPanes::PlainPane {
        return std::make_unique<NBDraftsController>(composerContext(engine, alerts, app));
    };
    panes.makeItemList = [&engine](NBApplicationServices& app, NBSourceListServices* sourceList,
                                   NBTransfersServices* transfers) {
        // `app.messageServices()` is read at the moment this maker runs, so the message pane must
        // already exist for the item list to receive it.
        return NimbrelPanes::ItemListPane::of(std::make_unique<NBItemListController>(
            engine, NBItemListController::Services{&app, sourceList, app.messageServices(), transfers}));
    };
    panes.makePreferences = [&engine,
                             &alerts](NBApplicationServices& app) -> std::unique_ptr<NBPreferencesServices> {
        return std::make_unique<NBPreferencesController>(
            NBPreferencesController::Context{app, engine.defaults(), alerts, engine.runLoop()});
    };
    panes.makeGroupList = [&engine](NBApplicationServices& app) {
        return NimbrelPanes::GroupListPane::of(std::make_unique<NBGroupListViewController>(engine, app));
    };
    // Settled once and copied into the transfers maker below, because `options` is gone when that
    // maker runs. fromLocalFile() turns the path into a file URL, so a `#` or `%` in a file name
    // stays part of the name.
    std::function<void(const std::string&)> openFile =
        options.openFile ? std::move(options.openFile) : [](const std::string& path) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
        };
    panes.makeTransfers = [&engine, &alerts, openFile](NBApplicationServices& app) {
        auto transfers = std::make_unique<NBTransfersController>(engine, &app, &alerts);
        transfers->setFileOpener(openFile);
        // The count goes to the launcher and to the end of the window title.
        transfers->setBadgeSink([&app](int running, int waiting, bool complete) {
            // Sent before the window is looked at, so the launcher gets the count even when there
            // is no main window.
            NBLauncherBadge::send(running, waiting, complete);
            if (QWidget* window = app.window()) {
                // The count goes before the program's name that ends the title,
                // so that the window system does not add the name again.
                const QString name = QStringLiteral(" \u2014 Nimbrel");
                QString title = window->windowTitle();
                // The old count is removed first, so repeated updates replace it and do not pile
                // up. The lookahead accepts it only at the very end or right before the program's
                // name, and leaves the name in place: "Inbox (2/5) — Nimbrel" becomes "Inbox —
                // Nimbrel", while a "(1/3)" earlier in the title stays.
                title.remove(QRegularExpression(QStringLiteral(" \\(\\d+/\\d+\\)(?=( \u2014 Nimbrel)?$)")));
                const QString suffix = NBLauncherBadge::titleSuffix(running, waiting);
                // The name is 10 characters long, so in "Inbox — Nimbrel" (15 characters) the
                // suffix goes in at position 5, directly after "Inbox". A title without the name
                // gets the suffix at its end.
                if (title.endsWith(name))
                    title.insert(title.size() - name.size(), suffix);
                else
                    title += suffix;
                window->setWindowTitle(title);
            }
        });
        // True while any window of the program is active, not just the main one; activeWindow() is
        // null when the focus is in another program.
        transfers->setActiveApplicationCheck([] { return QApplication::activeWindow() != nullptr; });
        // "Save Queue & Quit" and "Quit" of the quit sheet end the program.
        transfers->setTerminator(askToQuit(app));
        return NimbrelPanes::TransfersPane::of(std::move(transfers));
    };
    // Must be assigned before makeSearch below: that lambda copies `panes.makeWebView` when it is
    // created and would otherwise keep an empty factory.
    panes.makeWebView = options.makeWebView
                            ? std::move(options.makeWebView)
                            : WebViewFactory([] { return std::make_unique<WebEngineView>(); });
    panes.makeSearch = [&engine, &alerts, makeWebView = panes.makeWebView](
                           NBApplicationServices& app) -> NimbrelPanes::PlainPane {
        // The two folder paths are asked for when the search pane is made, not when make() runs.
        return std::make_unique<NBSearchController>(NBSearchController::Context{
            app, engine.defaults(), alerts, makeWebView, FavIconManager::defaultManager(),
            engine.folders().cacheFolder().path, engine.folders().applicationSupportFolder().path});
    };
    // Both are static functions and need no captured state, since they work on the shared
    // TextFinder.
    panes.performFind = &ApplicationPanes::performFind;
    panes.validateFindPreviousNext = &ApplicationPanes::validateFindPreviousNext;
    return panes;
}

// The target is set before the action is looked at, because the finder calls below take no view of
// their own. An action that matches none of the five names therefore changes the target and does
// nothing else.
void ApplicationPanes::performFind(Action action, QWidget* target) {
    TextFinder& finder = TextFinder::sharedInstance();
    finder.setTarget(target);
    if (action == Action::named("orderFrontFindPanel:"))
        finder.orderFrontFindPanel();
    else if (action == Action::named("findNext:"))
        finder.findNext();
    else if (action == Action::named("findPrevious:"))
        finder.findPrevious();
    else if (action == Action::named("takeFindStringFromSelection:"))
        finder.takeFindStringFromSelection();
    else if (action == Action::named("jumpToSelection:"))
        finder.jumpToSelection();
}

// Takes no view: the answer comes from the same shared finder that performFind() gives its target
// to.
bool ApplicationPanes::validateFindPreviousNext() {
    return TextFinder::sharedInstance().validateFindPreviousNext();
}

void ApplicationPanes::reportUnhandledMailLinks(AlertPresenter& alerts,
                                                uiqt::ExternalLinkOpener::HandlerCheck hasHandler) {
    // An empty check is replaced before the opener is installed. The default counts a scheme as
    // handled when the lookup yields a value.
    if (!hasHandler)
        hasHandler = [](const QString& scheme) {
            return ICManager::helperApplicationsForScheme(scheme).has_value();
        };
    // The alert callback keeps `alerts` by reference for as long as the opener stays installed, so
    // the presenter must live until uninstall() is called.
    uiqt::ExternalLinkOpener::install(
        {QStringLiteral("mailto")}, std::move(hasHandler), [&alerts](const QUrl&) {
            AlertRequest request;
            request.messageText = QObject::tr("No mail program is set up to send this e-mail.");
            request.informativeText = QObject::tr(
                "Choose a mail program for e-mail in your desktop's default applications, then try again.");
            // The active window is read when the link is clicked, so the sheet belongs to the
            // window in use then; it is null if none is active. Nothing depends on the answer,
            // hence the empty handler.
            alerts.beginSheet(QApplication::activeWindow(), request, [](int) {});
        });
}
