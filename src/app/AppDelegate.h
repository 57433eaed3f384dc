// SPDX-License-Identifier: MIT
// The application delegate: runs the launch (drafts, the unexpected-quit
// mark, the application database, the server list and the active server,
// the main window controller), owns the state that outlives the window (the
// server list, the drafts, the main window controller), offers the panes the
// application services, and runs the quit (the window's check, the
// composers' check, then preferences committed, connections closed, the
// unexpected-quit mark removed).
//
// A stored server list or draft list that cannot be read is reported in a
// sheet and its stored bytes are copied aside into the application-support
// folder; an unreadable server list is never replaced by an empty one at
// launch (nor are the servers' database rows deleted).
//
// Threads: main thread; handleError() may be called from any thread.
// The engine, the alert presenter and the panes' makers outlive it.
#pragma once

#include "AlertPresenter.h"
#include "NBApplicationServices.h"
#include "NBMessageServices.h"
#include "NBPreferencesServices.h"
#include "NBWebPages.h"
#include "NimbrelPanes.h"
#include "Responder.h"

#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class EListSignupController;
class NBEngine;
class QDialog;
class QMenu;
class NimbrelController;
class NBNewsURLHandler;
class NBScriptingService;
class ZCNotificationDelegate;

class AppDelegate : public NBApplicationServices, public Responder {
public:
    struct Context {
        NBEngine& engine;
        AlertPresenter& alerts;
        NimbrelPanes panes;
        // Ends the event loop once the quit has run.
        std::function<void()> exitEventLoop;
        // Opens a web page in the user's browser (default: the desktop's handler).
        std::function<void(const QUrl&)> openInBrowser = {};
        // Asks for the NZB files of Open NZB... (default: a file dialog).
        std::function<QStringList(QWidget*)> chooseNZBFiles = {};
    };

    // Set once the mailing-list window was shown at a launch.
    static constexpr const char* kDidShowEListFormKey = "NBDidShowEListForm";

    explicit AppDelegate(Context context);
    ~AppDelegate() override;

    // The launch, in order.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // Creates the main window controller when needed and selects the server.
    void startWithServer(NBServer* server, std::unique_ptr<NBNewsgroupDatabase> database);

    // The quit: asks the window and the composers; on yes terminates.
    bool applicationShouldTerminate();
    void applicationWillTerminate();
    // The application became the active one: the launcher badge is redrawn
    // (its complete mark only stays while the user is away).
    void applicationDidBecomeActive();
    // The Quit command and closing the main window: true when the
    // application is terminating.
    bool requestQuit();
    // The session ends (SIGTERM): no questions.
    void terminateNow();

    // Items from the command line or handed over by a later start: URLs are
    // opened (openURL), NZB files are read and their files queued, or kept
    // until the main window exists; the main window comes to the front.
    void openFiles(const QStringList& items);
    const QStringList& filesToOpen() const { return m_filesToOpen; }
    // Whether a command-line item is a URL (a scheme of two or more
    // characters before its colon) rather than a file.
    static bool isURLItem(const QString& item);
    // One URL of the schemes "x-nimbrel2-launch", "x-nimbrel2-config",
    // "nntp", "nntps" and "news"; others are ignored. Message-IDs and
    // newsgroup names are checked before anything is opened or sent.
    void openURL(const QString& url);
    // Adds or selects the configuration URL's server with its user name and
    // password, after the user agreed; false when declined.
    bool configureWithURL(const QUrl& url);
    const std::optional<QUrl>& configurationURL() const { return m_configurationURL; }
    // Reads the NZB files and queues their files in one call; failures in one alert.
    void openNZBFiles(const QStringList& paths);
    void openKeptFiles();

    NimbrelController* nimbrelController() const { return m_controller.get(); }
    ZCNotificationDelegate* notificationDelegate() const { return m_notifications.get(); }
    bool isTerminating() const { return m_terminating; }
    // Copies of unreadable stored lists, written aside at launch.
    const std::vector<std::string>& keptAsidePaths() const { return m_keptAside; }

    // NBApplicationServices.
    std::vector<NBServer*> serverList() const override { return m_serverList; }
    void setServerList(std::vector<NBServer*> servers) override;
    void addServer(NBServer* server);
    std::vector<std::shared_ptr<NBPostMessage>> draftMessages() const override { return m_draftMessages; }
    void addDraftMessage(std::shared_ptr<NBPostMessage> draft) override;
    void removeDraftMessages(const std::vector<std::shared_ptr<NBPostMessage>>& drafts) override;
    bool isFirstLaunch() const override { return m_firstLaunch; }
    bool didQuitUnexpectedly() const override { return m_didQuitUnexpectedly; }
    void clearNewsgroupCache(const std::shared_ptr<NBNewsgroup>& group) override;
    NBServer* server() const override;
    NBServer* serverAtRowid(int32_t rowid) const override;
    NBNewsgroupDatabase* database() const override;
    QWidget* window() const override;
    NewsgroupList newsgroupsForRowids(const std::vector<int32_t>& rowids) const override;
    std::map<int32_t, std::shared_ptr<NBNewsgroup>>
    newsgroupIndexForRowids(const std::vector<int32_t>& rowids) const override;
    void setNewsgroupsOpened(const NewsgroupList& groups) override;
    void removeStoredInfoForNewsgroups(const NewsgroupList& groups, bool includingCache) override;
    void displayNewsgroups(const std::optional<NewsgroupList>& groups, uint64_t stringEncoding) override;
    void showNewsgroupsView() override;
    void showNewsgroupDirectory() override;
    void loadNewsgroupsIfNeeded() override;
    void focusSearchField() override;
    void handleError(const platform::Error& error) override;
    void openAccountManagerPage() override { openPage(NBWebPages::Page::AccountManager); }
    void postNotification(NotificationKind kind, const std::string& title, const std::string& description,
                          int badge, const std::optional<std::string>& path) override;
    NBSourceListServices* sourceListServices() const override;
    NBItemListServices* itemListServices() const override;
    NBMessageServices* messageServices() const override { return m_messageServices.get(); }
    NBTransfersServices* transfersServices() const override;
    NBGroupListServices* groupListServices() const override;
    NBPreferencesServices* preferencesServices() const override { return m_preferencesServices.get(); }

    // Menus and windows: the Server menu (servers in list order, a
    // separator, then its last item), the Window and Help menus.
    void buildApplicationMenus();
    void updateServerMenu();
    void addServerToMenu(NBServer* server);
    // Stores the row id as the active server; the main window follows.
    void serverMenuItemChanged(int32_t rowid);
    void openPage(NBWebPages::Page page);
    // Shows the about box, or hides it when it is showing.
    void showAboutBox();
    // A new mailing-list window (each has its own controller).
    EListSignupController* showMailingListWindow();
    // How Window > Activity shows the activity window (made beside the delegate).
    void setActivityWindowShower(std::function<void()> show) { m_showActivity = std::move(show); }
    QMenu* serverMenu() const { return m_serverMenu; }
    QDialog* aboutWindow() const { return m_aboutWindow.get(); }

    // Responder: the application's own actions ("terminate:", the windows,
    // the web pages).
    bool implements(Action action) const override;
    void perform(Action action, void* sender) override;

private:
    void validateServerMenu();
    void openNewsURL(const std::string& scheme, const std::string& specifier, const QUrl& url);
    void loadDrafts();
    void storeDrafts();
    // Copies an unreadable stored value into the application-support folder
    // and queues a sheet saying so.
    void keepAside(const char* key, const std::string& what, const std::string& why);

    Context m_context;
    bool m_firstLaunch = false;
    bool m_didQuitUnexpectedly = false;
    bool m_serverListUnreadable = false;
    bool m_terminating = false;
    std::vector<NBServer*> m_serverList;
    std::vector<std::shared_ptr<NBPostMessage>> m_draftMessages;
    std::unique_ptr<NimbrelController> m_controller;
    std::unique_ptr<NBMessageServices> m_messageServices;
    std::unique_ptr<ZCNotificationDelegate> m_notifications;
    // News links the program would hand to the desktop come back to openURL.
    std::unique_ptr<NBNewsURLHandler> m_newsURLHandler;
    std::unique_ptr<NBScriptingService> m_scripting;
    QMenu* m_serverMenu = nullptr;
    std::unique_ptr<QDialog> m_aboutWindow;
    // Receives the application's activation changes.
    std::unique_ptr<QObject> m_activationWatch;
    std::function<void()> m_showActivity;
    // Sign-up windows still open; they go with the delegate at the latest.
    std::vector<QPointer<EListSignupController>> m_signups;
    std::unique_ptr<NBPreferencesServices> m_preferencesServices;
    QStringList m_filesToOpen;
    std::optional<QUrl> m_configurationURL;
    std::vector<platform::Error> m_launchErrors;
    std::vector<std::string> m_keptAside;
};
