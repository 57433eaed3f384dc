// SPDX-License-Identifier: MIT
#include "NBServerNetwork.h"

#include "NBServer.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "ZCNetworkReachability.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

namespace {

// Ties each server to one operation queue and one reachability watch, held in a process-wide
// registry keyed by the server's pointer. Limits are stored on the server first and then passed to
// the queue, while changes of the watch set the online state and pause or resume the queue. The
// registry's mutex guards the map and the run loop settings; each network's own mutex guards its
// watch and watched address. Neither is held while queues are closed or waited for, or while a
// watch is destroyed.
struct Registry {
    std::mutex mutex;
    std::map<NBServer*, std::unique_ptr<NBServerNetwork>> networks;
    platform::RunLoop* loop = nullptr;
    platform::NotificationCenter* center = nullptr;
};

Registry& registry() {
    // Allocated and not deleted, so no destructor of a network runs at process exit.
    static Registry* r = new Registry(); // lives as long as the servers do
    return *r;
}

} // namespace

NBServerNetwork& NBServerNetwork::of(NBServer* server) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Lookup and creation share one lock, so threads asking at the same time get the same object.
    // The constructor runs under that lock and must not call of() or setupNetworkCheck(), which
    // would lock the mutex again.
    auto& slot = r.networks[server];
    if (!slot)
        slot.reset(new NBServerNetwork(server));
    return *slot;
}

namespace {

// Taken under the registry's lock and used outside it: closing and waiting
// must not hold it.
std::vector<std::shared_ptr<NBNetworkOperationQueue>> allQueues() {
    // The shared pointers keep the queues alive once the lock is released.
    std::vector<std::shared_ptr<NBNetworkOperationQueue>> queues;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& [server, network] : r.networks)
        queues.push_back(network->operationQueue());
    return queues;
}

} // namespace

void NBServerNetwork::closeAllSockets() {
    for (auto& queue : allQueues())
        queue->closeAllSockets();
}

bool NBServerNetwork::stopAllWorkers(double timeoutSeconds) {
    const std::vector<std::shared_ptr<NBNetworkOperationQueue>> queues = allQueues();
    // Stopped first, so that no worker connects again for its next operation.
    for (auto& queue : queues)
        queue->setStopped(true);
    for (auto& queue : queues)
        queue->closeAllSockets();
    // One deadline serves all queues: with 5 seconds given and 3 spent on the first queue, the
    // second gets 2. Once the time is spent, the rest are asked with 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    bool ended = true;
    for (auto& queue : queues) {
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        // The wait stands left of &&, so the remaining queues are still waited for after one has
        // failed to end.
        ended = queue->waitForWorkers(std::max(0.0, left)) && ended;
    }
    return ended;
}

// Only watches built after this call use the new loop and center.
void NBServerNetwork::setRunLoop(platform::RunLoop* loop, platform::NotificationCenter* center) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.loop = loop;
    r.center = center;
}

NBServerNetwork::NBServerNetwork(NBServer* server)
    : m_server(server), m_queue(NBNetworkOperationQueue::create()) {
    m_queue->setServer(server);
    m_queue->setConnectionLimit(server->connectionLimit());
    passRateLimit();
}

NBServerNetwork::~NBServerNetwork() {
    // The queue is shared and may outlive this object, so it is told to let go of the server.
    m_queue->setServer(nullptr);
}

void NBServerNetwork::passRateLimit() {
    // The stored rate survives switching the limit off; the queue is merely given 0 meanwhile.
    m_queue->setTransferRateLimit(m_server->limitTransferRate() ? m_server->transferRateLimit() : 0);
}

void NBServerNetwork::serverWasRead() {
    // Set before setupNetworkCheck, which leaves the queue paused unless the server is both online
    // and available.
    m_available.store(true);
    m_queue->setConnectionLimit(m_server->connectionLimit());
    passRateLimit();
    setupNetworkCheck();
}

void NBServerNetwork::serverAddressChanged() {
    if (watchedAddress() == m_server->address())
        return;
    setupNetworkCheck();
}

std::string NBServerNetwork::watchedAddress() const {
    std::lock_guard lock(m_mutex);
    return m_watchedAddress;
}

// The lock covers only the fetching of the pointer; it is valid until the watch is next rebuilt or
// dropped.
ZCNetworkReachability* NBServerNetwork::onlineTest() const {
    std::lock_guard lock(m_mutex);
    return m_onlineTest.get();
}

std::string NBServerNetwork::reachabilityURL() const {
    std::string address = m_server->address();
    int32_t port = m_server->port();
    return port != 0 ? "nntp://" + address + ":" + std::to_string(port) : "nntp://" + address;
}

void NBServerNetwork::setupNetworkCheck() {
    platform::RunLoop* loop;
    platform::NotificationCenter* center;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        loop = r.loop;
        center = r.center;
    }
    // Stop following the old watch before it goes away.
    m_onlineObservation.reset();
    std::unique_ptr<ZCNetworkReachability> watch =
        std::make_unique<ZCNetworkReachability>(true, reachabilityURL(), loop, center);
    // Read now, because watch is moved into m_onlineTest further down.
    bool online = watch->isOnline();
    // The callback holds a bare this. The token is the last member and so is destroyed first,
    // before anything the callback uses.
    m_onlineObservation =
        watch->addObserver("isOnline", "OnlineStatusChanged", platform::KeyValueObservingOptions::New,
                           [this](const platform::KeyValueChange& change, const std::string&) {
                               // A change without a boolean value counts as offline.
                               const bool* value = change.newValue.boolValue();
                               onlineChanged(value && *value);
                           });
    // Declared outside the locked block so that the old watch is destroyed after m_mutex is
    // released.
    std::unique_ptr<ZCNetworkReachability> old;
    {
        std::lock_guard lock(m_mutex);
        old = std::exchange(m_onlineTest, std::move(watch));
        m_watchedAddress = m_server->address();
    }
    old.reset();
    setOnline(online);
    m_queue->setPaused(!(online && m_available.load()));
}

void NBServerNetwork::setOnline(bool online) {
    if (m_online.load() == online)
        return;
    // The store must lie between these two calls, and an unchanged state returns above without
    // notifying.
    willChangeValue("isOnline");
    m_online.store(online);
    didChangeValue("isOnline");
}

platform::Value NBServerNetwork::valueForKey(std::string_view key) const {
    if (key == "isOnline")
        return platform::Value(isOnline());
    return platform::Observable::valueForKey(key);
}

void NBServerNetwork::onlineChanged(bool online) {
    setOnline(online);
    // Availability is not consulted here: a reachable server resumes.
    m_queue->setPaused(!online);
}

void NBServerNetwork::setConnectionLimit(int32_t limit) {
    m_server->setConnectionLimit(limit);
    m_queue->setConnectionLimit(limit);
}

void NBServerNetwork::setLimitTransferRate(bool limit) {
    // Stored first, since passRateLimit reads the switch and the rate back from the server.
    m_server->setLimitTransferRate(limit);
    passRateLimit();
}

void NBServerNetwork::setTransferRateLimit(double bytesPerSecond) {
    m_server->setTransferRateLimit(bytesPerSecond);
    passRateLimit();
}

bool NBServerNetwork::setNilValueForKey(std::string_view key) {
    if (!m_server->setNilValueForKey(key))
        return false;
    // The server may have reset either limit, so both are passed on whatever the key was.
    m_queue->setConnectionLimit(m_server->connectionLimit());
    passRateLimit();
    return true;
}

void NBServerNetwork::stopNetworkCheck() {
    m_onlineObservation.reset();
    // Declared before the lock, so it is destroyed after it: the watch goes away with m_mutex
    // already released.
    std::unique_ptr<ZCNetworkReachability> old;
    std::lock_guard lock(m_mutex);
    old = std::move(m_onlineTest);
    // Any address set later now differs from the watched one, so serverAddressChanged builds a new
    // watch. The online state and the queue's pause stay as they were.
    m_watchedAddress.clear();
}
