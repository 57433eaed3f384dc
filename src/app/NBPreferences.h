// SPDX-License-Identifier: MIT
// The application's registered defaults (every setting of NBAppPrefKeys.h
// and NBPrefKeys.h that has one), the repair of the stored rule list run at
// every launch, the first-launch test, and the storing helpers used when
// older preferences are imported. Class operations only.
//
// Threads: main thread, before the event loop runs or while launching.
// Failures: none; a value of the wrong type is stored as the helpers say.
#pragma once

#include "Value.h"

#include <optional>
#include <string>

namespace platform {
class UserDefaults;
}

class NBPreferences {
public:
    // What the defaults take from the system.
    struct SystemInfo {
        std::optional<std::string> fullName; // the user's full name, when the system has one
        std::string downloadFolder;          // the user's download folder
        static SystemInfo fromSystem();
    };

    // The placeholder address of the default personality.
    static constexpr const char* kPlaceholderEmail = "you@example.com";

    // The registered-defaults table, in its order.
    static platform::ValueDictionary defaultsTable(const SystemInfo& system);
    // Registers the table with `defaults`; nothing is written to disk.
    static void registerDefaults(platform::UserDefaults& defaults, const SystemInfo& system);
    static void registerDefaults(platform::UserDefaults& defaults);

    // Gives every stored rule a "uuid" and moves "name"/"active" to
    // "Name"/"Active"; stores the list again and synchronises. An absent or
    // empty list is left alone.
    static void fixBrokenRules(platform::UserDefaults& defaults);

    // A launch is the first when no server list has ever been stored.
    static bool isFirstLaunch(const platform::UserDefaults& defaults);

    // Storing helpers of the import: a null value stores nothing.
    static void addInteger(const platform::Value& value, const char* pref, platform::UserDefaults& defaults);
    static void addBool(const platform::Value& value, const char* pref, platform::UserDefaults& defaults);
    // true only for the string "Yes" exactly.
    static void addYesNo(const platform::Value& value, const char* pref, platform::UserDefaults& defaults);
    static void addObject(const platform::Value& value, const char* pref, platform::UserDefaults& defaults);

    // The stored form of a one-key sort order.
    static platform::Value sortDescriptors(const std::string& key, bool ascending);
    // The search sites the program knows, each {"name", "url"}.
    static platform::ValueArray builtInSearchSites();
};
