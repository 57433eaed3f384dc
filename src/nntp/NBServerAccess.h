// SPDX-License-Identifier: MIT
// What the connection reads of its server and of the settings, in one place:
// the account (address, port, TLS, user name), the password from the
// keychain, the socket time-out and the optional local bind address.
// Callable from any thread.
#pragma once

#include <optional>
#include <string>

class NBServer;

namespace nbnntp {

struct ServerAccount {
    std::string address;
    int port = 0;
    bool useSSL = false;
    std::string username;
    // SHA-256 of the certificate the user trusted for the server; empty: none.
    std::string trustedCertificate;
};

ServerAccount accountOfServer(const NBServer& server);
// nullopt when no password is stored for the account.
std::optional<std::string> passwordOfServer(NBServer& server);
// "NBSocketTimeoutSeconds", 60 when unset or not positive.
double socketTimeoutSetting();
// "NBBindAddress" when it holds a text.
std::optional<std::string> bindAddressSetting();

} // namespace nbnntp
