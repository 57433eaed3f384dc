// SPDX-License-Identifier: MIT
// Servers for the network tests: registered like every server, with their
// passwords in an in-memory keychain (never the desktop's).
#pragma once

#include "NBServer.h"
#include "ZCKeychain.h"
#include "ZCMemoryKeychainStore.h"

#include <memory>
#include <optional>
#include <string>

namespace nntptest {

inline NBServer* makeTestServer(const std::string& address, int port, bool useSSL = false,
                                const std::string& username = "",
                                const std::optional<std::string>& password = std::nullopt) {
    static const bool keychainReady = [] {
        ZCKeychain::setStore(std::make_shared<ZCMemoryKeychainStore>());
        return true;
    }();
    (void)keychainReady;
    NBServer* server = NBServer::server();
    server->setAddress(address);
    server->setPort(port);
    server->setUsesSSL(useSSL);
    server->setUsername(username);
    if (password)
        server->setPassword(password);
    return server;
}

} // namespace nntptest
