// SPDX-License-Identifier: MIT
// The application's configured servers, in the user's order, and their
// stored form: the setting "NBServerList", a keyed archive whose root is the
// array of servers (never a password). The application owns the contents
// through the process-wide instance; the backup-server lookup of NBServer
// reads it. Any thread; the list is guarded by its lock.
#pragma once

#include "NBAppPrefKeys.h"
#include "Value.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

class NBServer;

namespace platform {
class UserDefaults;
}

class NBServerList {
public:
    static constexpr const char* kServerListKey = platform::NBPrefKeyServerList;

    static NBServerList& shared();

    std::vector<NBServer*> servers() const;
    void setServers(std::vector<NBServer*> servers);
    // The first listed server with that row id; nullptr for 0 or none.
    NBServer* serverWithRowid(int32_t rowid) const;

    static platform::Data archivedServers(const std::vector<NBServer*>& servers);
    // New registered servers, or nullopt (with the reason) for data that is
    // not a server-list archive.
    static std::optional<std::vector<NBServer*>> unarchiveServers(std::span<const uint8_t> data,
                                                                  std::string* error = nullptr);

    // Replaces the list with the one stored in the settings. false, logged,
    // and the list unchanged when the setting is absent or cannot be read;
    // the stored setting is left as it is.
    bool loadFromDefaults(const platform::UserDefaults& defaults);
    // Stores the list under "NBServerList" and writes the settings file.
    bool saveToDefaults(platform::UserDefaults& defaults) const;

private:
    mutable std::mutex m_mutex;
    std::vector<NBServer*> m_servers;
};
