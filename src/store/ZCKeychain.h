// SPDX-License-Identifier: MIT
// Internet passwords of news servers, one item per (server address, user
// name, protocol "nntp"). The store is the desktop's Secret Service unless
// another is installed (tests install a ZCMemoryKeychainStore).
//
// When no Secret Service can be reached, a saved password is kept in memory
// for this session only: savePassword answers false with kNotAvailable so the
// caller can tell the user it was not saved, and passwordForUsername finds it
// until the process ends. Passwords are never logged or written elsewhere.
//
// Stateless for callers; any thread.
#pragma once

#include "ZCKeychainStore.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class ZCKeychain {
public:
    // The four characters "nntp".
    static constexpr uint32_t kProtocolNNTP = 0x6E6E7470;

    // The password, or nullopt after three failed attempts (each logged);
    // status receives 0 or the last failure. An empty user name or address
    // finds nothing without a store call.
    static std::optional<std::string> passwordForUsername(const std::string& username,
                                                          const std::string& serverAddress, uint32_t protocol,
                                                          int32_t* status = nullptr);

    // True when the store holds the password afterwards. An empty or missing
    // password never changes or removes an item: true when one exists, else
    // false. An empty user name or address gives false without a store call
    // (status untouched).
    static bool savePassword(const std::optional<std::string>& password, const std::string& username,
                             const std::string& serverAddress, uint32_t protocol, int32_t* status = nullptr);

    // Installs the store (nullptr: the Secret Service again) and forgets the
    // session passwords. For start-up and tests.
    static void setStore(std::shared_ptr<ZCKeychainStore> store);
};
