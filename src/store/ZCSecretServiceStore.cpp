// SPDX-License-Identifier: MIT
#include "ZCSecretServiceStore.h"

#include "Log.h"

#include <libsecret/secret.h>

#include <memory>

namespace {

// Our own schema: the item's identity is exactly (server, account, protocol).
const SecretSchema* internetPasswordSchema() {
    // Built once, on first use, and kept for the life of the process, so the returned pointer
    // stays valid.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.nimbrel.InternetPassword";
        // Without flags the schema name takes part in matching too, so changing the name would
        // hide items already stored.
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // The entry with a null name ends the attribute list.
        s.attributes[3] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// These deleters tie the C objects to unique_ptr, which frees them on every return path and does
// not call the deleter for null.
struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct PasswordDeleter {
    // Wipes the secret before freeing it.
    void operator()(gchar* password) const { secret_password_free(password); }
};

// Highest byte first: 0x6E6E7470 gives 6E, 6E, 74, 70, which is "nntp".
std::string protocolText(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text.push_back(static_cast<char>((code >> shift) & 0xFF));
    return text;
}

// The strings go to libsecret as C strings, so a NUL inside would cut them short and could address
// another item.
bool isUTF8(const std::string& text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) &&
           text.find('\0') == std::string::npos;
}

// The strings stay owned by `key` and `protocol`; the table only points at them.
std::unique_ptr<GHashTable, HashTableDeleter> attributesFor(const ZCKeychainItemKey& key,
                                                            const std::string& protocol) {
    std::unique_ptr<GHashTable, HashTableDeleter> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("server"), const_cast<char*>(key.server.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(key.account.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("protocol"), const_cast<char*>(protocol.c_str()));
    return table;
}

// ZCKeychain treats both answers as unreachable and keeps the password for the session, so the
// difference only shows in the status.
int32_t statusForError(const GError* error) {
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return ZCKeychainStore::kInteractionNotAllowed;
    // No session bus, no service answering on it, or a broken service.
    return ZCKeychainStore::kNotAvailable;
}

} // namespace

int32_t ZCSecretServiceStore::findPassword(const ZCKeychainItemKey& key,
                                           std::optional<std::string>& password) {
    if (!isUTF8(key.server) || !isUTF8(key.account))
        return kParamError;
    // Held across the blocking service call, so other threads using this store wait until it
    // returns.
    std::lock_guard<std::mutex> guard(m_mutex);
    // Needs a name of its own: the attribute table points into this string until the call is over.
    const std::string protocol = protocolText(key.protocol);
    auto attributes = attributesFor(key, protocol);
    GError* rawError = nullptr;
    std::unique_ptr<gchar, PasswordDeleter> found(
        secret_password_lookupv_sync(internetPasswordSchema(), attributes.get(), nullptr, &rawError));
    std::unique_ptr<GError, ErrorDeleter> error(rawError);
    // Tested before the result, because a null password means either a failure or no such item;
    // only without an error does it mean kItemNotFound.
    if (error) {
        platform::debugLogf("Secret Service lookup failed: %s", error->message);
        return statusForError(error.get());
    }
    if (!found)
        return kItemNotFound;
    password = std::string(found.get());
    return kSuccess;
}

// Does not check that the item exists: store() creates it when there is none.
int32_t ZCSecretServiceStore::modifyPassword(const ZCKeychainItemKey& key, const std::string& password) {
    return store(key, password);
}

int32_t ZCSecretServiceStore::addPassword(const ZCKeychainItemKey& key, const std::string& password) {
    return store(key, password);
}

// Serves both adding and modifying. All three strings are checked before the lock is taken, so
// unusable input never reaches the service.
int32_t ZCSecretServiceStore::store(const ZCKeychainItemKey& key, const std::string& password) {
    if (!isUTF8(key.server) || !isUTF8(key.account) || !isUTF8(password))
        return kParamError;
    std::lock_guard<std::mutex> guard(m_mutex);
    const std::string protocol = protocolText(key.protocol);
    auto attributes = attributesFor(key, protocol);
    // Shown to the user by keyring tools; it plays no part in finding the item.
    const std::string label = "News server password for " + key.account + "@" + key.server;
    GError* rawError = nullptr;
    // The service replaces an item with the same attributes.
    const gboolean stored =
        secret_password_storev_sync(internetPasswordSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                    label.c_str(), password.c_str(), nullptr, &rawError);
    std::unique_ptr<GError, ErrorDeleter> error(rawError);
    if (error) {
        platform::debugLogf("Secret Service store failed: %s", error->message);
        return statusForError(error.get());
    }
    // A refusal that comes without an error is reported as an unavailable service.
    return stored ? kSuccess : kNotAvailable;
}
