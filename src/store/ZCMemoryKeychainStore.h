// SPDX-License-Identifier: MIT
// Passwords kept in memory for the life of the object: the session store of
// ZCKeychain when no Secret Service can be reached, and the store of unit
// tests. Nothing is written anywhere. Any thread.
#pragma once

#include "ZCKeychainStore.h"

#include <map>
#include <mutex>

class ZCMemoryKeychainStore : public ZCKeychainStore {
public:
    int32_t findPassword(const ZCKeychainItemKey& key, std::optional<std::string>& password) override;
    int32_t modifyPassword(const ZCKeychainItemKey& key, const std::string& password) override;
    int32_t addPassword(const ZCKeychainItemKey& key, const std::string& password) override;

    size_t itemCount() const;
    // Every call made so far (tests check that nothing reached the store).
    size_t callCount() const;

private:
    mutable std::mutex m_mutex;
    std::map<ZCKeychainItemKey, std::string> m_items;
    size_t m_calls = 0;
};
