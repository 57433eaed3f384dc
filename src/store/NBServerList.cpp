// SPDX-License-Identifier: MIT
#include "NBServerList.h"

#include "KeyedArchiver.h"
#include "KeyedUnarchiver.h"
#include "Log.h"
#include "NBServer.h"
#include "UserDefaults.h"

// Keeps the server pointers behind one mutex and moves the list to and from the settings as a
// keyed archive. Loading decodes the whole array first and calls setServers only on success, so a
// failed load keeps the old list; saving archives a snapshot taken through servers(). The lock
// covers the vector, not the servers it points to, and replacing the list drops the old pointers
// without deleting the servers.
NBServerList& NBServerList::shared() {
    static NBServerList* instance = new NBServerList; // servers live until exit too
    return *instance;
}

std::vector<NBServer*> NBServerList::servers() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_servers;
}

void NBServerList::setServers(std::vector<NBServer*> servers) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_servers = std::move(servers);
}

NBServer* NBServerList::serverWithRowid(int32_t rowid) const {
    // Zero is answered before the search, so a listed server whose row id is still 0 is not found
    // this way.
    if (rowid == 0)
        return nullptr;
    std::lock_guard<std::mutex> guard(m_mutex);
    for (NBServer* server : m_servers)
        if (server->rowid() == rowid)
            return server;
    return nullptr;
}

namespace {

// The archiver takes objects by value or smart pointer; servers are plain pointers.
struct ArchivedServer {
    const NBServer* server;
    void encodeWithCoder(platform::KeyedArchiver& coder) const { server->encodeWithCoder(coder); }
};

} // namespace

platform::Data NBServerList::archivedServers(const std::vector<NBServer*>& servers) {
    std::vector<ArchivedServer> elements;
    elements.reserve(servers.size());
    for (const NBServer* server : servers)
        elements.push_back(ArchivedServer{server});
    return platform::KeyedArchiver::archivedDataWithRootArray(elements);
}

std::optional<std::vector<NBServer*>> NBServerList::unarchiveServers(std::span<const uint8_t> data,
                                                                     std::string* error) {
    platform::KeyedUnarchiver unarchiver(data);
    auto servers = unarchiver.decodeArrayOfObjectsForKey<NBServer>(platform::KeyedArchiver::RootKey);
    // Both an absent root key and a failed decode can end here, so an empty unarchiver error gets
    // a fixed text and the caller's log line still has a reason.
    if (!servers && error != nullptr)
        *error = unarchiver.error().empty() ? "no server list in the archive" : unarchiver.error();
    return servers;
}

bool NBServerList::loadFromDefaults(const platform::UserDefaults& defaults) {
    auto data = defaults.dataForKey(kServerListKey);
    if (!data)
        return false;
    std::string error;
    auto servers = unarchiveServers(*data, &error);
    if (!servers) {
        platform::logf("Couldn't read the server list: %s", error.c_str());
        return false;
    }
    setServers(std::move(*servers));
    return true;
}

bool NBServerList::saveToDefaults(platform::UserDefaults& defaults) const {
    // servers() releases the lock before it returns, so encoding and writing work on a copy and
    // hold up no other user of the list.
    defaults.setData(archivedServers(servers()), kServerListKey);
    return defaults.synchronize();
}
