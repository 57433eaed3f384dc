// SPDX-License-Identifier: MIT
#include "AppDelegate.h"

#include <algorithm>

#include "AppFolders.h"
#include "EListSignupController.h"
#include "KeyedArchiver.h"
#include "KeyedUnarchiver.h"
#include "Log.h"
#include "NBNewsURLHandler.h"
#include "NBAppPrefKeys.h"
#include "NBEngine.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBPostMessage.h"
#include "NBPreferences.h"
#include "NBScriptingService.h"
#include "NBServer.h"
#include "NBServerList.h"
#include "NBServerNetwork.h"
#include "NimbrelController.h"
#include "NimbrelWindow.h"
#include "RunLoop.h"
#include "UserDefaults.h"
#include "ValueJson.h"
#include "NBVersion1Import.h"
#include "ZCNotificationDelegate.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QWidget>

#include <ctime>
#include <filesystem>
#include <fstream>

namespace {

// How long quitting waits for the network workers to end with their operations.
constexpr double kWorkersEndSeconds = 3;

} // namespace

// Drafts are read through m_context, so the context must be in place first. The activation signal
// is connected only when the application object is a QGuiApplication; with a plain
// QCoreApplication, or none, the cast gives null. m_activationWatch is the connection's context
// object, so destroying it ends the connection.
AppDelegate::AppDelegate(Context context) : m_context(std::move(context)) {
    loadDrafts();
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_activationWatch = std::make_unique<QObject>();
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, m_activationWatch.get(),
                         [this](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive)
                                 applicationDidBecomeActive();
                         });
    }
}

// The order matters. What can call back into this object goes first: the activation connection,
// the URL handler and the delayed calls made with this as their target, such as the one that opens
// kept files. The windows and services follow, with the controller going before the message
// services whose pane was taken out of its window.
AppDelegate::~AppDelegate() {
    m_activationWatch.reset();
    m_newsURLHandler.reset();
    m_context.engine.runLoop().cancelPreviousPerformRequests(this);
    // The message pane sits inside the item list's view but belongs to the
    // message services: it leaves the window before the window goes.
    if (m_messageServices)
        if (QWidget* pane = m_messageServices->messagePaneView())
            pane->setParent(nullptr);
    m_scripting.reset();
    // A QPointer turns null when its dialog has already been deleted, and deleting null does
    // nothing, so no dialog is deleted twice.
    for (const QPointer<EListSignupController>& signup : m_signups)
        delete signup.data();
    m_aboutWindow.reset();
    m_serverMenu = nullptr;
    m_controller.reset();
    m_notifications.reset();
    m_messageServices.reset();
    m_preferencesServices.reset();
}

// Copies a setting that could not be decoded into a file and queues an error for the user. The
// setting itself is not touched here, but a later save, such as storeDrafts, replaces it, and then
// the copy is all that is left. It needs no window, so it can run from the constructor.
void AppDelegate::keepAside(const char* key, const std::string& what, const std::string& why) {
    platform::UserDefaults& defaults = m_context.engine.defaults();
    platform::Value stored = defaults.objectForKey(key);
    std::string bytes;
    // An archive is kept byte for byte. A value of another type has no raw bytes to copy, so it is
    // written out as JSON.
    if (const platform::Data* data = stored.data())
        bytes.assign(data->begin(), data->end());
    else
        bytes = platform::ValueJson::write(stored);
    auto support = m_context.engine.folders().applicationSupportFolder();
    std::string keptPath;
    if (support.ok()) {
        // The parts are joined without a separator, so the folder's path has to end in one. The
        // time in seconds keeps copies from different launches apart.
        keptPath = support.path + key + "-unreadable-" + std::to_string(std::time(nullptr)) + ".archive";
        std::ofstream out(keptPath, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            keptPath.clear();
    }
    platform::logf("The stored %s could not be read (%s); kept aside as %s", what.c_str(), why.c_str(),
                   keptPath.empty() ? "(nothing: it could not be written)" : keptPath.c_str());
    // keptPath is empty when the folder was not available or the write failed, so this list names
    // only copies that were written.
    if (!keptPath.empty())
        m_keptAside.push_back(keptPath);
    // The error waits in m_launchErrors until the end of applicationDidFinishLaunching, when there
    // is a controller to show it.
    m_launchErrors.push_back(platform::Error::nimbrelError(
        0, "The stored " + what + " could not be read.",
        keptPath.empty() ? "Its stored form is left in the settings as it was."
                         : "A copy of its stored form was kept in \"" + keptPath + "\"."));
}

// Three cases are told apart: no stored value leaves the list empty without an error, a readable
// archive fills it, and anything else is kept aside and reported while the list stays empty.
void AppDelegate::loadDrafts() {
    platform::UserDefaults& defaults = m_context.engine.defaults();
    if (!defaults.hasPersistentValueForKey(platform::NBPrefKeyDraftMessages))
        return;
    std::optional<platform::Data> data = defaults.dataForKey(platform::NBPrefKeyDraftMessages);
    if (data) {
        platform::KeyedUnarchiver unarchiver(*data);
        if (auto drafts = unarchiver.decodeArrayOfObjectsForKey<NBPostMessage>("root")) {
            m_draftMessages = std::move(*drafts);
            return;
        }
        keepAside(platform::NBPrefKeyDraftMessages, "list of drafts", unarchiver.error());
        return;
    }
    // Reached when a value is stored under the key but dataForKey gave no data, so there is no
    // unarchiver error to pass on.
    keepAside(platform::NBPrefKeyDraftMessages, "list of drafts", "not an archive");
}

// Writes the whole list each time, not only the changed draft, and synchronizes at once instead of
// waiting for the program to quit.
void AppDelegate::storeDrafts() {
    platform::UserDefaults& defaults = m_context.engine.defaults();
    defaults.setData(platform::KeyedArchiver::archivedDataWithRootArray(m_draftMessages),
                     platform::NBPrefKeyDraftMessages);
    defaults.synchronize();
}

// Runs before applicationDidFinishLaunching, which relies on the first-launch flag and on the
// server list an import may have stored.
void AppDelegate::applicationWillFinishLaunching() {
    platform::UserDefaults& defaults = m_context.engine.defaults();
    // The engine read the settings before any window: say it once there is one.
    if (const std::string kept = defaults.corruptFileKeptAs(); !kept.empty())
        m_launchErrors.push_back(NBEngine::keptAsideError(defaults.filePath(), kept));
    // The flag must be read before it is set again below. It stays set for the whole run and is
    // removed in applicationWillTerminate, so finding it here means the last run did not get that
    // far.
    m_didQuitUnexpectedly = defaults.boolForKey(platform::NBPrefKeyQuitUnexpectedly);
    if (m_didQuitUnexpectedly)
        platform::log("The previous run did not quit normally");
    defaults.setBool(true, platform::NBPrefKeyQuitUnexpectedly);
    defaults.synchronize();
    m_firstLaunch = NBPreferences::isFirstLaunch(defaults);
    // The order of the two conditions matters: the import is tried only at a first launch, so it
    // cannot write over settings already in use.
    if (m_firstLaunch &&
        NBVersion1Import::importPreferences(defaults, NBVersion1Import::preferencesPath(defaults))) {
        // Imported servers get their database rows and their network halves.
        if (std::optional<platform::Data> data = defaults.dataForKey(platform::NBPrefKeyServerList))
            if (auto servers = NBServerList::unarchiveServers(*data)) {
                for (NBServer* server : *servers)
                    if (auto database = NBNewsgroupDatabase::database())
                        database->insertServer(server);
                m_context.engine.setServers(*servers);
            }
    }
}

// Builds the services, settles the server list and the active server, then opens the window
// through startWithServer. Errors gathered since the constructor are shown last, because they need
// the controller.
void AppDelegate::applicationDidFinishLaunching() {
    platform::UserDefaults& defaults = m_context.engine.defaults();
    NBPreferences::fixBrokenRules(defaults);
    std::unique_ptr<NBNewsgroupDatabase> database = NBNewsgroupDatabase::database();

    // The pane makers are optional. Without one the services pointer stays null, which is why its
    // users test it first.
    if (m_context.panes.makeMessageServices)
        m_messageServices = m_context.panes.makeMessageServices(*this);
    m_newsURLHandler = std::make_unique<NBNewsURLHandler>([this](const QString& url) { openURL(url); });
    if (m_context.panes.makePreferences)
        m_preferencesServices = m_context.panes.makePreferences(*this);

    // A configuration URL that came before the launch adds or selects its
    // server now (after asking), storing the list.
    if (m_configurationURL) {
        // The URL is copied and the member cleared before it is handled, so the same URL is not
        // taken up a second time.
        const QUrl url = *m_configurationURL;
        m_configurationURL.reset();
        // addServer builds the new list from m_serverList. The stored servers must be in it by
        // now, or saving the added server would drop them.
        if (defaults.hasPersistentValueForKey(platform::NBPrefKeyServerList))
            m_serverList = m_context.engine.servers();
        configureWithURL(url);
    }

    NBServer* active = nullptr;
    if (defaults.hasPersistentValueForKey(platform::NBPrefKeyServerList)) {
        // The engine read the list when it was made; an empty result from
        // stored bytes means they could not be read.
        m_serverList = m_context.engine.servers();
        std::optional<platform::Data> data = defaults.dataForKey(platform::NBPrefKeyServerList);
        std::string why;
        // An empty list alone is no error, since the user may have stored one. It counts as
        // unreadable only if there is no data or the data does not unarchive.
        if (m_serverList.empty() && (!data || !NBServerList::unarchiveServers(*data, &why))) {
            m_serverListUnreadable = true;
            keepAside(platform::NBPrefKeyServerList, "server list", data ? why : "not an archive");
        }
        // Zero stands for no active server, so a server whose rowid is 0 is not matched. With 5
        // stored and servers 3 and 8, nothing matches: 0 is written below, and then 3, the first
        // server's rowid, once it is chosen as the start.
        const int64_t stored = defaults.integerForKey(platform::NBPrefKeyActiveServer);
        for (NBServer* server : m_serverList)
            if (server->rowid() == stored && stored != 0)
                active = server;
        // When the stored bytes were unreadable the list is empty only for that reason, so it is
        // not registered as if it were the user's real list.
        if (database && !m_serverListUnreadable)
            database->registerServerList(m_serverList);
        const int64_t activeRowid = active ? active->rowid() : 0;
        if (activeRowid != stored)
            defaults.setInteger(activeRowid, platform::NBPrefKeyActiveServer);
    }
    if (!m_notifications)
        m_notifications = std::make_unique<ZCNotificationDelegate>(m_context.engine.runLoop(),
                                                                   QDBusConnection::sessionBus());

    // Falls back to the first server and stores that choice. With no servers at all start stays
    // null, and the window is opened without one.
    NBServer* start = active;
    if (!start && !m_serverList.empty()) {
        start = m_serverList.front();
        defaults.setInteger(start->rowid(), platform::NBPrefKeyActiveServer);
    }
    defaults.synchronize();
    // The database is handed over here and the local pointer is null afterwards.
    startWithServer(start, std::move(database));
    if (!m_scripting)
        m_scripting = std::make_unique<NBScriptingService>(
            NBScriptingService::Context{*this, defaults, m_context.engine.runLoop(), m_context.alerts},
            QDBusConnection::sessionBus());
    // Once, at the first launch after the first: the mailing-list window.
    if (!m_firstLaunch && !defaults.boolForKey(kDidShowEListFormKey)) {
        showMailingListWindow();
        // Stored at once, so the window is not shown again even if this run ends badly.
        defaults.setBool(true, kDidShowEListFormKey);
        defaults.synchronize();
    }

    // m_controller is set by now, because startWithServer makes one when there is none.
    for (const platform::Error& error : m_launchErrors)
        m_controller->runErrorSheet(error);
    m_launchErrors.clear();
}

// The first call makes the controller and the menus; later calls only select the server. A
// database passed in when a controller already exists is not used and is closed with the
// parameter.
void AppDelegate::startWithServer(NBServer* server, std::unique_ptr<NBNewsgroupDatabase> database) {
    if (!m_controller) {
        if (!database)
            database = NBNewsgroupDatabase::database();
        NimbrelController::Context context{*this,
                                           m_context.engine.door(),
                                           m_context.engine.runLoop(),
                                           m_context.engine.defaults(),
                                           m_context.alerts,
                                           m_context.panes,
                                           this};
        m_controller = std::make_unique<NimbrelController>(std::move(context), std::move(database));
        // The window's close button goes through requestQuit, so a refused quit also keeps the
        // window open.
        m_controller->setWindowShouldClose([this] { return requestQuit(); });
        buildApplicationMenus();
    }
    m_controller->selectServer(server);
    // Kept NZB files open once the launch has returned.
    if (!m_filesToOpen.isEmpty())
        m_context.engine.runLoop().performAfterDelay(
            0, [this] { openKeptFiles(); }, this);
}

// Asks the controller first, then the message services, and stops at the first refusal. No
// shutdown work is started here, so after a refusal the program simply runs on.
bool AppDelegate::applicationShouldTerminate() {
    if (m_controller && !m_controller->confirmQuit())
        return false;
    if (m_messageServices && !m_messageServices->confirmQuit())
        return false;
    return true;
}

// Does its work once: m_terminating is set before the first step, so a call that comes back in
// during shutdown returns at once.
void AppDelegate::applicationWillTerminate() {
    if (m_terminating)
        return;
    m_terminating = true;
    if (m_preferencesServices)
        m_preferencesServices->commitChanges();
    // Every connection closed, and no worker left running while the program goes away.
    NBServerNetwork::stopAllWorkers(kWorkersEndSeconds);
    if (NBTransfersServices* transfers = transfersServices())
        transfers->resetDockIcon();
    platform::UserDefaults& defaults = m_context.engine.defaults();
    // The unexpected-quit flag goes only after the other steps. A crash while changes are
    // committed or workers are stopped therefore still counts as an unexpected quit at the next
    // launch.
    defaults.removeObjectForKey(platform::NBPrefKeyQuitUnexpectedly);
    defaults.synchronize();
}

void AppDelegate::applicationDidBecomeActive() {
    if (NBTransfersServices* transfers = transfersServices())
        transfers->updateDockIcon();
}

// Answers whether the window may close. During shutdown it says yes without asking again;
// otherwise a refusal gives false and nothing has been ended.
bool AppDelegate::requestQuit() {
    if (m_terminating)
        return true;
    if (!applicationShouldTerminate())
        return false;
    applicationWillTerminate();
    if (m_context.exitEventLoop)
        m_context.exitEventLoop();
    return true;
}

// Quits without asking. The event loop is told to exit even when applicationWillTerminate has run
// before and returns early.
void AppDelegate::terminateNow() {
    applicationWillTerminate();
    if (m_context.exitEventLoop)
        m_context.exitEventLoop();
}

// The one way to replace the list while running: it updates the engine, the observers, the menu
// and the controller together. Setting m_serverList directly would leave them with the old
// servers.
void AppDelegate::setServerList(std::vector<NBServer*> servers) {
    willChangeValue(kServerListKey);
    m_serverList = std::move(servers);
    // The new list takes the place of the stored one that could not be read, so the mark no longer
    // applies.
    m_serverListUnreadable = false;
    m_context.engine.setServers(m_serverList);
    m_context.engine.defaults().synchronize();
    didChangeValue(kServerListKey);
    updateServerMenu();
    if (m_controller)
        m_controller->serversUpdated(m_serverList);
}

// Works on a copy, so m_serverList still holds the old list when observers are told that it will
// change.
void AppDelegate::addServer(NBServer* server) {
    std::vector<NBServer*> servers = m_serverList;
    servers.push_back(server);
    setServerList(std::move(servers));
}

void AppDelegate::addDraftMessage(std::shared_ptr<NBPostMessage> draft) {
    // A draft saved again (the composer edits the listed object in place) is
    // not listed twice, but observers are told, so the drafts pane shows its
    // new texts, and it is stored again, so its latest text survives a crash.
    willChangeValue(kDraftMessagesKey);
    // Drafts are compared with isEqual, not by address. If an equal one is listed, the passed
    // object is not added, and the listed object is the one that gets stored.
    if (std::none_of(m_draftMessages.begin(), m_draftMessages.end(),
                     [&](const std::shared_ptr<NBPostMessage>& m) { return m->isEqual(*draft); }))
        m_draftMessages.push_back(std::move(draft));
    didChangeValue(kDraftMessagesKey);
    storeDrafts();
}

// Removes each listed draft that equals one of those given, so the caller need not hold the listed
// objects themselves. Observers are told and the list is stored even when nothing matched.
void AppDelegate::removeDraftMessages(const std::vector<std::shared_ptr<NBPostMessage>>& drafts) {
    willChangeValue(kDraftMessagesKey);
    std::erase_if(m_draftMessages, [&](const std::shared_ptr<NBPostMessage>& existing) {
        for (const auto& draft : drafts)
            if (existing->isEqual(*draft))
                return true;
        return false;
    });
    didChangeValue(kDraftMessagesKey);
    storeDrafts();
}

// Forgets what was loaded for a group in three places: the ranges in the database, the counters in
// the group object and the files on disk. The group itself stays.
void AppDelegate::clearNewsgroupCache(const std::shared_ptr<NBNewsgroup>& group) {
    if (auto database = NBNewsgroupDatabase::database())
        database->removeLoadedRangesForNewsgroup(*group);
    group->setLoadedRanges(std::nullopt);
    group->setFirstLoadedIndex(0);
    group->setLastLoadedIndex(0);
    group->setLoadedHeaderCount(0);
    const util::AppFolders& folders = m_context.engine.folders();
    std::vector<std::string> paths;
    // The message database path needs the server's address, so a group without a server skips it
    // and only its cache folder is deleted.
    if (auto support = folders.applicationSupportFolder(); support.ok() && group->server())
        paths.push_back(
            NBMessageDatabase::pathForNewsgroup(support.path, group->server()->address(), group->name()));
    if (auto cache = folders.cacheFolderForNewsgroup(group->name()); cache.ok())
        paths.push_back(cache.path);
    // Deletion is recursive and the paths are built from group and server names, so each is
    // checked against the application's folders first. A skipped path does not stop the next one.
    for (const std::string& path : paths) {
        if (!NimbrelController::isInsideApplicationFolders(path)) {
            platform::logf("Not deleting %s: outside the application's folders", path.c_str());
            continue;
        }
        std::error_code error;
        // With the error code form a path that does not exist is no error, and a failed deletion
        // is logged instead of thrown.
        std::filesystem::remove_all(path, error);
        if (error)
            platform::logf("%s", error.message().c_str());
    }
}

// Null until startWithServer has made the controller, and also when no server is selected, so
// callers must test the result. The getters below follow the same pattern.
NBServer* AppDelegate::server() const {
    return m_controller ? m_controller->server() : nullptr;
}

NBServer* AppDelegate::serverAtRowid(int32_t rowid) const {
    return m_controller ? m_controller->serverAtRowid(rowid) : nullptr;
}

NBNewsgroupDatabase* AppDelegate::database() const {
    return m_controller ? m_controller->database() : nullptr;
}

QWidget* AppDelegate::window() const {
    return m_controller ? m_controller->window() : nullptr;
}

// Gives an empty list before there is a controller, so callers can loop over the result without a
// test.
AppDelegate::NewsgroupList AppDelegate::newsgroupsForRowids(const std::vector<int32_t>& rowids) const {
    return m_controller ? m_controller->newsgroupsForRowids(rowids) : NewsgroupList{};
}

std::map<int32_t, std::shared_ptr<NBNewsgroup>>
AppDelegate::newsgroupIndexForRowids(const std::vector<int32_t>& rowids) const {
    return m_controller ? m_controller->newsgroupIndexForRowids(rowids)
                        : std::map<int32_t, std::shared_ptr<NBNewsgroup>>{};
}

// Without a controller the call is dropped, not kept for later; the same holds for the forwarding
// methods that follow.
void AppDelegate::setNewsgroupsOpened(const NewsgroupList& groups) {
    if (m_controller)
        m_controller->setNewsgroupsOpened(groups);
}

void AppDelegate::removeStoredInfoForNewsgroups(const NewsgroupList& groups, bool includingCache) {
    if (m_controller)
        m_controller->removeStoredInfoForNewsgroups(groups, includingCache);
}

void AppDelegate::displayNewsgroups(const std::optional<NewsgroupList>& groups, uint64_t stringEncoding) {
    if (m_controller)
        m_controller->displayNewsgroups(groups, stringEncoding);
}

void AppDelegate::showNewsgroupsView() {
    if (m_controller)
        m_controller->showNewsgroupsView();
}

void AppDelegate::showNewsgroupDirectory() {
    if (m_controller)
        m_controller->showNewsgroupDirectory();
}

void AppDelegate::loadNewsgroupsIfNeeded() {
    if (m_controller)
        m_controller->loadNewsgroupsIfNeeded();
}

void AppDelegate::focusSearchField() {
    if (m_controller)
        m_controller->focusSearchField();
}

// An error that comes before there is a controller goes to the log only. It is not added to
// m_launchErrors, so it is not shown later.
void AppDelegate::handleError(const platform::Error& error) {
    if (m_controller)
        m_controller->handleError(error);
    else
        platform::logf("%s", error.localizedDescription().c_str());
}

// The unnamed int is ignored. Any kind other than UploadComplete is posted as DownloadComplete, so
// a new kind needs its own case here. Before m_notifications is made, the text goes to the log
// instead.
void AppDelegate::postNotification(NotificationKind kind, const std::string& title,
                                   const std::string& description, int,
                                   const std::optional<std::string>& path) {
    if (m_notifications)
        m_notifications->postNotification(kind == NotificationKind::UploadComplete
                                              ? ZCNotificationDelegate::Kind::UploadComplete
                                              : ZCNotificationDelegate::Kind::DownloadComplete,
                                          title, description, path);
    else
        platform::logf("%s: %s", title.c_str(), description.c_str());
}

NBSourceListServices* AppDelegate::sourceListServices() const {
    return m_controller ? m_controller->sourceListController() : nullptr;
}

NBItemListServices* AppDelegate::itemListServices() const {
    return m_controller ? m_controller->itemListController() : nullptr;
}

// The activation signal is connected in the constructor, before there is a controller, so
// applicationDidBecomeActive can get null here and must test for it.
NBTransfersServices* AppDelegate::transfersServices() const {
    return m_controller ? m_controller->transfersController() : nullptr;
}

NBGroupListServices* AppDelegate::groupListServices() const {
    return m_controller ? m_controller->groupListServices() : nullptr;
}
