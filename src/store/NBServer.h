// SPDX-License-Identifier: MIT
// One news-server account: what the user configured (label, address, port,
// TLS, user name, connection limit, transfer-rate limit, backup server) and
// the server's newsgroup objects by name. The password lives only in the
// keychain (ZCKeychain) and a cache in this object; it is never archived.
//
// Servers are identities: every server is created through server() or
// initWithCoder(), registered in the process-wide list allServers(), which
// owns it for the life of the process, so NBServer* stays valid everywhere.
// Copying a server hands out the same pointer.
//
// Threads: any thread may read any field (atomics, or strings under the
// object's lock); the password cache has its own lock so worker threads can
// log in while the main thread edits. rowid is 0 until the application
// database registers the server.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class NBNewsgroup;

namespace platform {
class KeyedArchiver;
class KeyedUnarchiver;
} // namespace platform

class NBServer {
public:
    static constexpr int32_t kDefaultConnectionLimit = 8;

    // A new server with connection limit 8, registered in allServers().
    static NBServer* server();
    // The first registered server with that row id, else nullptr.
    static NBServer* serverAtRowid(int32_t rowid);
    // Every server created in this process, in creation order.
    static std::vector<NBServer*> allServers();

    ~NBServer();
    NBServer(const NBServer&) = delete;
    NBServer& operator=(const NBServer&) = delete;

    // Archive keys, in this order: "rowid", "label", "address", "username",
    // "port", "usesSSL", "backupServerRowid", "connectionLimit",
    // "limitTransferRate", "transferRateLimit", "trustedCertificateSHA256".
    // Never the password.
    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    // A new registered server from the archive; absent keys give 0, false or
    // the empty text, except a missing or non-positive connection limit (8).
    static NBServer* initWithCoder(platform::KeyedUnarchiver& coder);
    NBServer* copy() { return this; }

    int32_t rowid() const { return m_rowid.load(); }
    void setRowid(int32_t rowid) { m_rowid.store(rowid); }
    std::string label() const;
    void setLabel(std::string label);
    std::string address() const;
    void setAddress(std::string address);
    // Empty when the server needs no login.
    std::string username() const;
    void setUsername(std::string username);
    // 0 means the protocol's default port.
    int32_t port() const { return m_port.load(); }
    void setPort(int32_t port) { m_port.store(port); }
    bool usesSSL() const { return m_usesSSL.load(); }
    void setUsesSSL(bool usesSSL) { m_usesSSL.store(usesSSL); }
    int32_t connectionLimit() const { return m_connectionLimit.load(); }
    void setConnectionLimit(int32_t limit) { m_connectionLimit.store(limit); }
    // Seconds since 1970 of the last check for new newsgroups; 0 when never.
    int64_t lastNewGroupCheck() const { return m_lastNewGroupCheck.load(); }
    void setLastNewGroupCheck(int64_t seconds) { m_lastNewGroupCheck.store(seconds); }
    // How many newsgroups the application database holds for the server.
    uint64_t newsgroupCount() const { return m_newsgroupCount.load(); }
    void setNewsgroupCount(uint64_t count) { m_newsgroupCount.store(count); }
    int32_t backupServerRowid() const { return m_backupServerRowid.load(); }
    void setBackupServerRowid(int32_t rowid) { m_backupServerRowid.store(rowid); }
    bool limitTransferRate() const { return m_limitTransferRate.load(); }
    void setLimitTransferRate(bool limit) { m_limitTransferRate.store(limit); }
    // Bytes per second.
    double transferRateLimit() const { return m_transferRateLimit.load(); }
    void setTransferRateLimit(double bytesPerSecond) { m_transferRateLimit.store(bytesPerSecond); }

    // The SHA-256 fingerprint (hex) of the one certificate the user trusted
    // for this server although it failed verification; empty when none.
    std::string trustedCertificate() const;
    void setTrustedCertificate(std::string fingerprint);

    // The backup server, resolved on first use from backupServerRowid among
    // the application's server list (NBServerList); nullptr when the row id
    // is 0 or no listed server has it.
    NBServer* backupServer();
    void setBackupServer(NBServer* server) { m_backupServer.store(server); }

    // The cached password, asking the keychain when none is cached.
    std::optional<std::string> password();
    // Saves it in the keychain and caches it. false (logged with the status)
    // when the keychain could not keep it: the password then serves this
    // session only. An empty password leaves the keychain as it is.
    bool setPassword(const std::optional<std::string>& password);

    // An emptied field of the preferences: "port" gives 0, "connectionLimit"
    // 8, "transferRateLimit" switches the limit off. false for other keys.
    bool setNilValueForKey(std::string_view key);

    std::shared_ptr<NBNewsgroup> newsgroupNamed(const std::string& name) const;
    std::shared_ptr<NBNewsgroup> newsgroupNamed(const std::string& name, bool createIfMissing);
    // Adds the group unless one of that name is known already.
    void addNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup);
    // A snapshot, in the order added.
    std::vector<std::shared_ptr<NBNewsgroup>> newsgroups() const;

private:
    NBServer();

    std::atomic<int32_t> m_rowid{0};
    mutable std::mutex m_mutex; // guards the strings and the newsgroups
    std::string m_label;
    std::string m_address;
    std::string m_username;
    std::string m_trustedCertificate;
    std::mutex m_passwordLock;
    std::optional<std::string> m_password; // guarded by m_passwordLock
    std::atomic<int32_t> m_port{0};
    std::atomic<bool> m_usesSSL{false};
    std::atomic<int32_t> m_connectionLimit{kDefaultConnectionLimit};
    std::atomic<int64_t> m_lastNewGroupCheck{0};
    std::vector<std::shared_ptr<NBNewsgroup>> m_newsgroups;
    std::map<std::string, std::shared_ptr<NBNewsgroup>> m_newsgroupsByName;
    std::atomic<uint64_t> m_newsgroupCount{0};
    std::atomic<int32_t> m_backupServerRowid{0};
    std::atomic<NBServer*> m_backupServer{nullptr};
    std::atomic<bool> m_limitTransferRate{false};
    std::atomic<double> m_transferRateLimit{0};
};
