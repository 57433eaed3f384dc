// SPDX-License-Identifier: MIT
#include "ZCKeychain.h"

#include "Log.h"
#include "ZCMemoryKeychainStore.h"
#include "ZCSecretServiceStore.h"

#include <mutex>

namespace {

// Looks up and saves passwords through a primary store, with a memory store beside it for what the
// primary could not take. Both stores sit in one global pair guarded by a lock; each lookup or
// save takes a copy of the pair first and then works without the lock. Lookups ask the primary
// first and the session store second, while saves touch the session store only when the primary is
// unreachable.
constexpr int kLookupAttempts = 3;

// Copied as a whole: the shared pointers keep both stores alive for a call in progress even when
// setStore replaces them meanwhile.
struct Stores {
    std::shared_ptr<ZCKeychainStore> primary;
    // Passwords that could not reach the primary store, for this session.
    std::shared_ptr<ZCMemoryKeychainStore> session;
};

std::mutex g_storesLock;
Stores g_stores;

// Creates whichever store is absent on first use, so start-up can install its own before any
// Secret Service store is made.
Stores currentStores() {
    std::lock_guard<std::mutex> guard(g_storesLock);
    if (!g_stores.primary)
        g_stores.primary = std::make_shared<ZCSecretServiceStore>();
    if (!g_stores.session)
        g_stores.session = std::make_shared<ZCMemoryKeychainStore>();
    return g_stores;
}

// Only these two codes send a password to the session store; a kParamError, for instance, is just
// reported.
bool isUnreachable(int32_t status) {
    return status == ZCKeychainStore::kNotAvailable || status == ZCKeychainStore::kInteractionNotAllowed;
}

} // namespace

void ZCKeychain::setStore(std::shared_ptr<ZCKeychainStore> store) {
    std::lock_guard<std::mutex> guard(g_storesLock);
    g_stores.primary = std::move(store);
    g_stores.session.reset();
}

std::optional<std::string> ZCKeychain::passwordForUsername(const std::string& username,
                                                           const std::string& serverAddress,
                                                           uint32_t protocol, int32_t* status) {
    // Nothing can have been saved without both (savePassword refuses them).
    if (username.empty() || serverAddress.empty()) {
        if (status != nullptr)
            *status = ZCKeychainStore::kItemNotFound;
        return std::nullopt;
    }
    const Stores stores = currentStores();
    const ZCKeychainItemKey key{serverAddress, username, protocol};
    int32_t last = ZCKeychainStore::kItemNotFound;
    // Counts down, so the log shows the tries left: 2, 1, 0.
    for (int attempt = kLookupAttempts - 1; attempt >= 0; --attempt) {
        std::optional<std::string> password;
        last = stores.primary->findPassword(key, password);
        // A password kept for this session serves even once the service is back.
        if (last != ZCKeychainStore::kSuccess &&
            stores.session->findPassword(key, password) == ZCKeychainStore::kSuccess)
            last = ZCKeychainStore::kSuccess;
        if (last == ZCKeychainStore::kSuccess && password) {
            if (status != nullptr)
                *status = ZCKeychainStore::kSuccess;
            return password;
        }
        platform::logf("No keychain item found for %s %s error %d (try %i)", serverAddress.c_str(),
                       username.c_str(), static_cast<int>(last), attempt);
    }
    // The primary store's code from the last try; a miss in the session store does not replace it.
    if (status != nullptr)
        *status = last;
    return std::nullopt;
}

bool ZCKeychain::savePassword(const std::optional<std::string>& password, const std::string& username,
                              const std::string& serverAddress, uint32_t protocol, int32_t* status) {
    if (username.empty() || serverAddress.empty())
        return false;
    const Stores stores = currentStores();
    const ZCKeychainItemKey key{serverAddress, username, protocol};
    // An empty password is treated exactly like a missing one.
    const bool hasPassword = password && !password->empty();
    std::optional<std::string> existing;
    // This search decides between modify and add, and its own failure can lead to the session
    // fallback below.
    int32_t result = stores.primary->findPassword(key, existing);
    bool saved = false;
    if (result == ZCKeychainStore::kSuccess) {
        // An empty password never clears what is stored.
        if (hasPassword)
            result = stores.primary->modifyPassword(key, *password);
        saved = result == ZCKeychainStore::kSuccess;
    } else if (result == ZCKeychainStore::kItemNotFound) {
        if (hasPassword) {
            result = stores.primary->addPassword(key, *password);
            // Someone else added it between our search and our add.
            saved = result == ZCKeychainStore::kSuccess || result == ZCKeychainStore::kDuplicateItem;
        }
    }
    // The result may come from the search, the modify or the add. If the search answers
    // kNotAvailable, neither branch above runs, the password goes to the session store, and the
    // caller gets false with that status.
    if (isUnreachable(result) && hasPassword) {
        // Keep it for this session so logins work; the caller learns from
        // the false answer that it was not saved.
        if (stores.session->modifyPassword(key, *password) == ZCKeychainStore::kItemNotFound)
            stores.session->addPassword(key, *password);
        saved = false;
    }
    if (status != nullptr)
        *status = result;
    return saved;
}
