// SPDX-License-Identifier: MIT
#include "LocalizedStrings.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace platform {
namespace {

struct Table {
    std::shared_mutex mutex;
    std::map<std::string, std::string, std::less<>> entries; // guarded by mutex
};

// Function-local so that registrations made by static objects of other
// files find it constructed.
Table& table() {
    static Table* const t = new Table;
    return *t;
}

} // namespace

std::string LocalizedStrings::localizedString(std::string_view key) {
    Table& t = table();
    std::shared_lock lock(t.mutex);
    auto it = t.entries.find(key);
    return it == t.entries.end() ? std::string(key) : it->second;
}

void LocalizedStrings::registerStrings(std::initializer_list<Entry> entries) {
    Table& t = table();
    std::unique_lock lock(t.mutex);
    for (const auto& [key, text] : entries)
        t.entries.insert_or_assign(std::string(key), std::string(text));
}

bool LocalizedStrings::hasEntry(std::string_view key) {
    Table& t = table();
    std::shared_lock lock(t.mutex);
    return t.entries.find(key) != t.entries.end();
}

} // namespace platform
