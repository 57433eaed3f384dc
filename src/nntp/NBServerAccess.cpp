// SPDX-License-Identifier: MIT
#include "NBServerAccess.h"

#include "NBPrefKeys.h"
#include "NBServer.h"
#include "UserDefaults.h"

namespace nbnntp {

// Gathers what a connection needs from its server object and the user defaults. Nothing is cached
// here, so each call asks the server or the defaults again.
ServerAccount accountOfServer(const NBServer& server) {
    return {server.address(), server.port(), server.usesSSL(), server.username(),
            server.trustedCertificate()};
}

std::optional<std::string> passwordOfServer(NBServer& server) {
    return server.password();
}

double socketTimeoutSetting() {
    double seconds = platform::UserDefaults::standard().doubleForKey(platform::NBPrefKeySocketTimeoutSeconds);
    return seconds > 0 ? seconds : 60;
}

std::optional<std::string> bindAddressSetting() {
    auto address = platform::UserDefaults::standard().stringForKey(platform::NBPrefKeyBindAddress);
    // An empty text counts as unset, so callers have a single form of "no address" to test for.
    if (address && address->empty())
        return std::nullopt;
    return address;
}

} // namespace nbnntp
