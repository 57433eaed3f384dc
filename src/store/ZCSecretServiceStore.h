// SPDX-License-Identifier: MIT
// Internet passwords in the desktop's Secret Service (gnome-keyring, KWallet)
// through libsecret: one item per server, account and protocol, in the
// default collection. A service that cannot be reached (no session bus, no
// keyring daemon) answers kNotAvailable; a locked one that cannot prompt
// kInteractionNotAllowed. Calls are serialised; any thread.
#pragma once

#include "ZCKeychainStore.h"

#include <mutex>

class ZCSecretServiceStore : public ZCKeychainStore {
public:
    int32_t findPassword(const ZCKeychainItemKey& key, std::optional<std::string>& password) override;
    int32_t modifyPassword(const ZCKeychainItemKey& key, const std::string& password) override;
    int32_t addPassword(const ZCKeychainItemKey& key, const std::string& password) override;

private:
    int32_t store(const ZCKeychainItemKey& key, const std::string& password);

    std::mutex m_mutex;
};
