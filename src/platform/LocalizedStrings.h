// SPDX-License-Identifier: MIT
// The process-wide table of user-visible texts: key -> English text. A key
// is its own English text unless a library registered an entry for it (as
// the network errors do, e.g. "Connection failed explanation"). Libraries add
// their entries with a LocalizedStrings::Registration at namespace scope in
// the file that uses them, or by calling registerStrings() at start-up.
// Thread-safe.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

class LocalizedStrings {
public:
    using Entry = std::pair<std::string_view, std::string_view>;

    // The text for `key`: the registered entry, else the key itself.
    static std::string localizedString(std::string_view key);
    // Adds entries; a later entry for a key replaces the earlier one.
    static void registerStrings(std::initializer_list<Entry> entries);
    static bool hasEntry(std::string_view key);

    struct Registration {
        Registration(std::initializer_list<Entry> entries) { registerStrings(entries); }
    };
};

// Shorthand for LocalizedStrings::localizedString().
inline std::string localizedString(std::string_view key) {
    return LocalizedStrings::localizedString(key);
}

} // namespace platform
