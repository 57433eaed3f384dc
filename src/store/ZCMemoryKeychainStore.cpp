// SPDX-License-Identifier: MIT
#include "ZCMemoryKeychainStore.h"

// Keeps passwords in an ordered map keyed by server, account and protocol. Every method takes the
// one mutex, and the three password operations also raise the call counter, including calls that
// fail. On a miss the caller's password is left as it was.
int32_t ZCMemoryKeychainStore::findPassword(const ZCKeychainItemKey& key,
                                            std::optional<std::string>& password) {
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_calls;
    auto it = m_items.find(key);
    if (it == m_items.end())
        return kItemNotFound;
    password = it->second;
    return kSuccess;
}

int32_t ZCMemoryKeychainStore::modifyPassword(const ZCKeychainItemKey& key, const std::string& password) {
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_calls;
    auto it = m_items.find(key);
    if (it == m_items.end())
        return kItemNotFound;
    it->second = password;
    return kSuccess;
}

int32_t ZCMemoryKeychainStore::addPassword(const ZCKeychainItemKey& key, const std::string& password) {
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_calls;
    // emplace does not overwrite: an existing item keeps its old password and the caller gets
    // kDuplicateItem.
    return m_items.emplace(key, password).second ? kSuccess : kDuplicateItem;
}

size_t ZCMemoryKeychainStore::itemCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_items.size();
}

size_t ZCMemoryKeychainStore::callCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls;
}
