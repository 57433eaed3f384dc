// SPDX-License-Identifier: MIT
#include "NBEngine.h"

#include "Clock.h"
#include "Log.h"
#include "NBBinaryDecoder.h"
#include "NBDatabaseObjectID.h"
#include "NBDownloadFile.h"
#include "NBFileDownloadOperation.h"
#include "NBNewsgroup.h"
#include "NBPrefKeys.h"
#include "NBServer.h"
#include "NBServerList.h"
#include "NBServerNetwork.h"
#include "NotificationCenter.h"
#include "PAR2Creator.h"
#include "PAR2File.h"
#include "LocalizedStrings.h"
#include "RunLoop.h"
#include "SQLiteDatabase.h"
#include "UserDefaults.h"
#include "ZCKeychain.h"

#include <algorithm>
#include <atomic>

namespace {

// Wires one run of the engine and unwires it in the destructor. The constructor builds the
// settings first, since the folders read them, then installs the process-wide hooks, makes the
// door, and last loads the servers and hands each to adoptServer(), which ties its queue to this
// engine's loop, centre and error route. Errors from operations, queues and databases reach the
// door through errorPublisher(). The flag here keeps the rule of one engine at a time: the hooks
// are global, so a second engine would overwrite those of the first.
std::atomic<bool> g_engineLives{false};

// The one group object of the servers for an archived identifier's group.
std::shared_ptr<NBNewsgroup> resolveNewsgroup(int32_t rowid, const std::string& name) {
    // A row id of 0 on either side leaves the name alone to decide. Otherwise both ids must agree:
    // for an archived id of 12, a server whose group of that name has id 15 is passed over and the
    // next server is tried.
    for (NBServer* server : NBServerList::shared().servers())
        if (auto group = server->newsgroupNamed(name))
            if (rowid == 0 || group->rowid() == 0 || group->rowid() == rowid)
                return group;
    return nullptr;
}

std::shared_ptr<NBDownloadFile> makeDownloadFile(bool isPar2) {
    if (isPar2)
        return std::make_shared<PAR2File>();
    return std::make_shared<NBDownloadFile>();
}

std::optional<std::pair<std::string, std::string>> parSetKey(const PAR2Creator& creator) {
    return std::make_pair(creator.outputPath(), creator.filename());
}

} // namespace

platform::Error NBEngine::keptAsideError(const std::string& path, const std::string& keptAs) {
    auto fill = [](std::string text, std::initializer_list<std::string> values) {
        size_t from = 0;
        for (const auto& value : values) {
            const size_t at = text.find("%@", from);
            if (at == std::string::npos)
                break;
            text.replace(at, 2, value);
            // The search goes on after the inserted value, so a path that itself contains %@ is
            // not filled a second time.
            from = at + value.size();
        }
        return text;
    };
    return platform::Error::nimbrelError(
        0, fill(platform::localizedString("The file \"%@\" could not be read."), {path}),
        fill(platform::localizedString("It was kept as \"%@\", and a new one was started in its place."),
             {keptAs}));
}

NBEngine::NBEngine() : NBEngine(Configuration{}) {}

NBEngine::NBEngine(Configuration configuration)
    : m_loop(configuration.runLoop ? configuration.runLoop : &platform::RunLoop::main()),
      m_dateClock(configuration.dateClock ? configuration.dateClock : &platform::Clock::wall()),
      m_center(configuration.notificationCenter ? configuration.notificationCenter
                                                : &platform::NotificationCenter::defaultCenter()),
      m_watchReachability(configuration.watchReachability) {
    // exchange() tests and sets in one step, so two engines made at once cannot both pass.
    if (g_engineLives.exchange(true))
        platform::conditionFailed("a second engine was made while one lives");

    m_defaults = std::make_unique<platform::UserDefaults>(configuration.defaultsPath.empty()
                                                              ? platform::UserDefaults::defaultFilePath()
                                                              : configuration.defaultsPath);
    platform::registerCoreDefaults(*m_defaults);
    m_previousDefaults = platform::UserDefaults::setStandard(m_defaults.get());

    m_folders = std::make_shared<util::AppFolders>(
        configuration.environment ? *configuration.environment : util::AppFolders::Environment::fromProcess(),
        util::AppFolders::Settings::fromUserDefaults(*m_defaults));
    util::AppFolders::setShared(m_folders);

    ZCKeychain::setStore(std::move(configuration.keychainStore));
    NBDatabaseObjectID::setNewsgroupResolver(resolveNewsgroup);

    NBFileDownloadOperation::setDefaultDecoderFactory(
        configuration.decoderFactory ? configuration.decoderFactory : NBBinaryDecoder::factory());
    NBTransfersDatabase::setDownloadFileFactory(
        configuration.downloadFileFactory ? std::move(configuration.downloadFileFactory)
                                          : NBTransfersDatabase::DownloadFileFactory(makeDownloadFile));
    NBTransfersDatabase::setParSetKeyReader(configuration.parSetKeyReader
                                                ? std::move(configuration.parSetKeyReader)
                                                : NBTransfersDatabase::ParSetKeyReader(parSetKey));
    NBFileDownloadOperation::setDefaultDatabaseOpener([] { return NBTransfersDatabase::database(); });

    // Must exist before the first errorPublisher() call: a publisher copies a weak pointer to the
    // door as it is at that moment, and one taken from an empty m_door would drop its errors.
    m_door = std::make_shared<NBEngineDoor>(*m_loop);
    NBFileDownloadOperation::setDefaultErrorHandler(errorPublisher());
    SQLiteDatabase::setKeptAsideHandler(
        [publish = errorPublisher()](const std::string& path, const std::string& keptAs) {
            publish(keptAsideError(path, keptAs));
        });

    NBServerNetwork::setRunLoop(m_loop, m_center);
    NBServerList::shared().loadFromDefaults(*m_defaults);
    for (NBServer* server : NBServerList::shared().servers())
        adoptServer(server);
}

NBEngine::~NBEngine() {
    // The queues live on after this run: they go back to the process's loop and centre.
    for (NBServer* server : m_adopted) {
        // Replaces what adoptServer() set on the queue, so that it keeps no pointer to a loop or
        // centre that came in through the Configuration and may be freed after this engine.
        const auto& queue = NBServerNetwork::of(server).operationQueue();
        queue->setErrorHandler(nullptr);
        queue->setStopped(false);
        queue->setRunLoop(platform::RunLoop::main());
        queue->setNotificationCenter(platform::NotificationCenter::defaultCenter());
    }
    NBFileDownloadOperation::setDefaultErrorHandler(nullptr);
    SQLiteDatabase::setKeptAsideHandler(nullptr);
    // Publishers hold the door weakly, so copies still kept by running operations find no door
    // once it is freed, and drop their errors.
    m_door.reset();
    if (m_watchReachability)
        for (NBServer* server : m_adopted)
            NBServerNetwork::of(server).stopNetworkCheck();
    NBServerNetwork::setRunLoop(nullptr, nullptr);
    // The list is this run's; the servers themselves stay registered for the process.
    NBServerList::shared().setServers({});
    NBFileDownloadOperation::setDefaultDatabaseOpener(nullptr);
    NBFileDownloadOperation::setDefaultDecoderFactory(nullptr);
    NBTransfersDatabase::setParSetKeyReader(nullptr);
    NBTransfersDatabase::setDownloadFileFactory(nullptr);
    NBDatabaseObjectID::setNewsgroupResolver(nullptr);
    ZCKeychain::setStore(nullptr);
    util::AppFolders::setShared(nullptr);
    // Done before m_defaults is destroyed, which happens after this body; otherwise the standard
    // settings would point at a freed object.
    platform::UserDefaults::setStandard(m_previousDefaults);
    // Cleared last, so that a new engine cannot start while the hooks of this one are still being
    // taken out.
    g_engineLives.store(false);
}

// May run again for the same server, as setServers() also passes servers already known: m_adopted
// takes it once, the queue is given the same loop and centre again, and the door ignores what it
// already watches.
void NBEngine::adoptServer(NBServer* server) {
    if (std::find(m_adopted.begin(), m_adopted.end(), server) == m_adopted.end())
        m_adopted.push_back(server);
    NBServerNetwork& network = NBServerNetwork::of(server);
    network.operationQueue()->setRunLoop(*m_loop);
    network.operationQueue()->setNotificationCenter(*m_center);
    network.operationQueue()->setErrorHandler(errorPublisher());
    if (m_watchReachability)
        network.serverWasRead();
    else
        network.setAvailable(true);
    m_door->watchServerNetwork(network);
    for (const auto& group : server->newsgroups())
        m_door->watchNewsgroup(group);
}

std::function<void(const platform::Error&)> NBEngine::errorPublisher() const {
    std::weak_ptr<NBEngineDoor> weak = m_door;
    return [weak](const platform::Error& error) {
        if (auto door = weak.lock())
            door->publishError(error);
    };
}

double NBEngine::dateNow() const {
    return m_dateClock->now();
}

std::vector<NBServer*> NBEngine::servers() const {
    return NBServerList::shared().servers();
}

bool NBEngine::setServers(std::vector<NBServer*> servers) {
    // Passes a copy, since the loop below still walks the vector. A server left out of the new
    // list is not detached here: its queue keeps this engine's loop and error handler until the
    // destructor runs.
    NBServerList::shared().setServers(servers);
    for (NBServer* server : servers)
        adoptServer(server);
    return NBServerList::shared().saveToDefaults(*m_defaults);
}

NBServerNetwork& NBEngine::networkOf(NBServer* server) {
    NBServerNetwork& network = NBServerNetwork::of(server);
    // For a network already watched the door returns at once, so repeated calls add no observers.
    m_door->watchServerNetwork(network);
    return network;
}

std::unique_ptr<NBTransfersDatabase> NBEngine::openTransfersDatabase() const {
    return NBTransfersDatabase::database();
}

std::vector<std::string> NBEngine::missingFactories() {
    // Asks the process-wide hooks themselves, so no engine object is needed.
    std::vector<std::string> missing;
    if (!NBFileDownloadOperation::hasDefaultDecoderFactory())
        missing.emplace_back("article decoder factory");
    if (!NBFileDownloadOperation::hasDefaultDatabaseOpener())
        missing.emplace_back("transfer queue database opener");
    if (!NBTransfersDatabase::hasDownloadFileFactory())
        missing.emplace_back("download file factory");
    if (!NBTransfersDatabase::hasParSetKeyReader())
        missing.emplace_back("PAR 2.0 set key reader");
    return missing;
}
