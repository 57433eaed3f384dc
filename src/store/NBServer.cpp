// SPDX-License-Identifier: MIT
#include "NBServer.h"

#include "KeyedArchiver.h"
#include "KeyedUnarchiver.h"
#include "Log.h"
#include "NBNewsgroup.h"
#include "NBServerList.h"
#include "ZCKeychain.h"

namespace {

// Every server of the process; servers are never taken out, so pointers
// handed out stay valid until exit.
struct Registry {
    // Guards the vector only, not the fields of the servers in it, which have their own atomics
    // and locks.
    std::mutex lock;
    std::vector<std::unique_ptr<NBServer>> servers;
};

// The static is initialised once even if several threads make the first call together. Because the
// registry is never deleted, the servers it owns are not destroyed at exit either.
Registry& registry() {
    static Registry* instance = new Registry; // outlives every static that may hold a server
    return *instance;
}

} // namespace

NBServer::NBServer() = default;

// Groups are shared, so a caller may still hold one after the server is gone; clearing the back
// pointer keeps it from dangling. This runs under m_mutex, which is not recursive, so setServer()
// must not call back into a getter here that locks it.
NBServer::~NBServer() {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const auto& group : m_newsgroups)
        group->setServer(nullptr);
}

NBServer* NBServer::server() {
    std::unique_ptr<NBServer> created(new NBServer);
    // Taken before the move below, which leaves `created` null.
    NBServer* server = created.get();
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // From here on other threads can find the server through allServers(), still with row id 0 and
    // its default settings.
    r.servers.push_back(std::move(created));
    return server;
}

// Scans on each call instead of keeping an index, since setRowid() can change an id at any time.
// Several servers may share an id, such as 0 before registration; the oldest of them is answered.
NBServer* NBServer::serverAtRowid(int32_t rowid) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto& server : r.servers)
        if (server->rowid() == rowid)
            return server.get();
    return nullptr;
}

// Copies the pointers under the lock, so the caller can loop over them without holding it and may
// even create servers meanwhile.
std::vector<NBServer*> NBServer::allServers() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::vector<NBServer*> servers;
    servers.reserve(r.servers.size());
    for (const auto& server : r.servers)
        servers.push_back(server.get());
    return servers;
}

// The keys must match those read in initWithCoder(). The backup server is stored as its row id
// because a pointer means nothing in a later process. Each getter locks for itself, so an edit
// made during encoding can leave old and new values side by side.
void NBServer::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeInt32(rowid(), "rowid");
    coder.encodeString(label(), "label");
    coder.encodeString(address(), "address");
    coder.encodeString(username(), "username");
    coder.encodeInt32(port(), "port");
    coder.encodeBool(usesSSL(), "usesSSL");
    coder.encodeInt32(backupServerRowid(), "backupServerRowid");
    coder.encodeInt32(connectionLimit(), "connectionLimit");
    coder.encodeBool(limitTransferRate(), "limitTransferRate");
    coder.encodeDouble(transferRateLimit(), "transferRateLimit");
    coder.encodeString(trustedCertificate(), "trustedCertificateSHA256");
}

NBServer* NBServer::initWithCoder(platform::KeyedUnarchiver& coder) {
    // Decoding the same archive twice registers two servers with equal row ids.
    NBServer* server = NBServer::server();
    server->setRowid(coder.decodeInt32ForKey("rowid"));
    server->setLabel(coder.decodeStringForKey("label").value_or(std::string()));
    server->setAddress(coder.decodeStringForKey("address").value_or(std::string()));
    server->setUsername(coder.decodeStringForKey("username").value_or(std::string()));
    server->setPort(coder.decodeInt32ForKey("port"));
    server->setUsesSSL(coder.decodeBoolForKey("usesSSL"));
    server->setBackupServerRowid(coder.decodeInt32ForKey("backupServerRowid"));
    // A missing or non-positive limit would allow no connection at all.
    const int32_t limit = coder.decodeInt32ForKey("connectionLimit");
    // For example, 0 or -3 becomes 8, while 20 is kept.
    server->setConnectionLimit(limit > 0 ? limit : kDefaultConnectionLimit);
    server->setLimitTransferRate(coder.decodeBoolForKey("limitTransferRate"));
    server->setTransferRateLimit(coder.decodeDoubleForKey("transferRateLimit"));
    server->setTrustedCertificate(
        coder.decodeStringForKey("trustedCertificateSHA256").value_or(std::string()));
    return server;
}

// Answers a copy, since a reference could be read while another thread replaces the text.
std::string NBServer::label() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_label;
}

void NBServer::setLabel(std::string label) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_label = std::move(label);
}

std::string NBServer::address() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_address;
}

void NBServer::setAddress(std::string address) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_address != address)
        m_address = std::move(address);
}

std::string NBServer::username() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_username;
}

void NBServer::setUsername(std::string username) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_username = std::move(username);
}

std::string NBServer::trustedCertificate() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_trustedCertificate;
}

void NBServer::setTrustedCertificate(std::string fingerprint) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_trustedCertificate = std::move(fingerprint);
}

// Once resolved, the pointer is answered without a lookup. A failed lookup is not remembered, so
// the next call tries again, for instance after the server list has been filled.
NBServer* NBServer::backupServer() {
    NBServer* resolved = m_backupServer.load();
    if (resolved != nullptr)
        return resolved;
    const int32_t rowid = backupServerRowid();
    if (rowid == 0)
        return nullptr;
    resolved = NBServerList::shared().serverWithRowid(rowid);
    if (resolved != nullptr) {
        // When the exchange fails, it writes the pointer found there into `expected`, which is
        // then the one to answer.
        NBServer* expected = nullptr;
        // A concurrent setBackupServer wins over this lazy resolution.
        if (!m_backupServer.compare_exchange_strong(expected, resolved))
            return expected;
    }
    return resolved;
}

// The lock is held during the keychain query, so threads that log in together wait for one answer
// and reuse it. username() and address() take m_mutex inside it: code holding m_mutex must not
// wait for m_passwordLock.
std::optional<std::string> NBServer::password() {
    std::lock_guard<std::mutex> guard(m_passwordLock);
    // An empty cached password counts as none, so the keychain is asked again.
    if (m_password && m_password->empty())
        m_password.reset();
    if (!m_password)
        m_password = ZCKeychain::passwordForUsername(username(), address(), ZCKeychain::kProtocolNNTP);
    return m_password;
}

bool NBServer::setPassword(const std::optional<std::string>& password) {
    int32_t status = 0;
    const bool saved =
        ZCKeychain::savePassword(password, username(), address(), ZCKeychain::kProtocolNNTP, &status);
    if (!saved)
        platform::logf("Couldn't save password to keychain: call returned %i", static_cast<int>(status));
    // Locked only after the keychain call, so readers of the cache don't wait for the save.
    // Passing nullopt empties the cache, and the next password() queries the keychain.
    std::lock_guard<std::mutex> guard(m_passwordLock);
    m_password = password;
    return saved;
}

bool NBServer::setNilValueForKey(std::string_view key) {
    if (key == "port") {
        setPort(0);
    } else if (key == "connectionLimit") {
        setConnectionLimit(kDefaultConnectionLimit);
    } else if (key == "transferRateLimit") {
        // Only the switch changes; the stored rate stays as it was.
        setLimitTransferRate(false);
    } else {
        platform::conditionFailed("setNilValueForKey: unknown key " + std::string(key));
        return false;
    }
    return true;
}

std::shared_ptr<NBNewsgroup> NBServer::newsgroupNamed(const std::string& name) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_newsgroupsByName.find(name);
    return it != m_newsgroupsByName.end() ? it->second : nullptr;
}

std::shared_ptr<NBNewsgroup> NBServer::newsgroupNamed(const std::string& name, bool createIfMissing) {
    auto group = newsgroupNamed(name);
    if (group || !createIfMissing)
        return group;
    group = NBNewsgroup::newsgroup();
    // The name must be set before addNewsgroup(), which uses it as the map key.
    group->setName(name);
    group->setServer(this);
    addNewsgroup(group);
    // Another thread may have added one of that name meanwhile: use the known one.
    return newsgroupNamed(name);
}

void NBServer::addNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup) {
    if (!newsgroup)
        return;
    // Read before locking, so no call into the group is made while m_mutex is held. The key is
    // this copy: renaming the group later does not move its entry.
    const std::string name = newsgroup->name();
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_newsgroupsByName.count(name) != 0)
        return;
    // The map takes a copy of the pointer first; moving it into the vector first would leave a
    // null entry here. Both containers must hold the same groups.
    m_newsgroupsByName.emplace(name, newsgroup);
    m_newsgroups.push_back(std::move(newsgroup));
}

std::vector<std::shared_ptr<NBNewsgroup>> NBServer::newsgroups() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_newsgroups;
}
