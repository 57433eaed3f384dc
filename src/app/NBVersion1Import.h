// SPDX-License-Identifier: MIT
// Carries the settings of the previous major version into the current keys
// on the first launch: its servers (no passwords: those stay in the
// keychain), personalities, signatures, rules and the further settings of
// the mapping table. The old settings file is an XML property list whose
// path is the setting "NBVersion1PreferencesPath" (by default
// ~/Library/Preferences/org.nimbrel.Nimbrel.plist). Nothing is ever written
// to the old file.
//
// Main thread, while launching. A missing or unreadable file imports
// nothing and writes nothing; a binary property list is not read (logged).
#pragma once

#include "NBAppPrefKeys.h"
#include "Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {
class UserDefaults;
}

class NBVersion1Import {
public:
    static constexpr const char* kPathKey = platform::NBPrefKeyVersion1PreferencesPath;

    // The old settings file: the setting, else the default place under home.
    static std::string preferencesPath(const platform::UserDefaults& defaults);
    // Imports from the file; false when there was nothing to read.
    static bool importPreferences(platform::UserDefaults& defaults, const std::string& path);
    // The top-level value of an XML property list; none when it is not one.
    static std::optional<platform::Value> readPropertyList(std::string_view data, std::string* why = nullptr);
};
