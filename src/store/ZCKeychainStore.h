// SPDX-License-Identifier: MIT
// Where ZCKeychain keeps Internet passwords: an item is found by server,
// account and a four-character protocol code, and holds a UTF-8 password.
// Answers are the keychain's status codes below. Implementations: the
// desktop's Secret Service (ZCSecretServiceStore) and memory
// (ZCMemoryKeychainStore: the session fallback and the tests' store).
// Implementations must accept calls from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct ZCKeychainItemKey {
    std::string server;
    std::string account;
    uint32_t protocol = 0;
    bool operator<(const ZCKeychainItemKey& other) const {
        if (server != other.server)
            return server < other.server;
        if (account != other.account)
            return account < other.account;
        return protocol < other.protocol;
    }
};

class ZCKeychainStore {
public:
    // Status codes, as the system keychain numbers them.
    static constexpr int32_t kSuccess = 0;
    static constexpr int32_t kParamError = -50;
    static constexpr int32_t kNotAvailable = -25291; // no keychain service reachable
    static constexpr int32_t kDuplicateItem = -25299;
    static constexpr int32_t kItemNotFound = -25300;
    static constexpr int32_t kInteractionNotAllowed = -25308; // locked, and no one to unlock it

    virtual ~ZCKeychainStore() = default;

    // kSuccess with the password when an item exists; kItemNotFound; or a failure.
    virtual int32_t findPassword(const ZCKeychainItemKey& key, std::optional<std::string>& password) = 0;
    // Replaces the password of an existing item.
    virtual int32_t modifyPassword(const ZCKeychainItemKey& key, const std::string& password) = 0;
    // Adds an item; kDuplicateItem when one exists already.
    virtual int32_t addPassword(const ZCKeychainItemKey& key, const std::string& password) = 0;
};
