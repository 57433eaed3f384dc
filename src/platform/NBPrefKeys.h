// SPDX-License-Identifier: MIT
// Setting keys read by the core libraries, and the defaults the application
// registers for them at start-up.
#pragma once

#include <string>

namespace platform {

class UserDefaults;

// Registered at start-up (registerCoreDefaults).
inline constexpr const char NBPrefKeySocketTimeoutSeconds[] = "NBSocketTimeoutSeconds"; // 60.0 seconds
inline constexpr const char NBPrefKeyHeaderLoadCount[] = "NBHeaderLoadCount";           // 50000
inline constexpr const char NBPrefKeyFileGroupingMinimumNameLength[] = "NBFileGroupingMinimumNameLength"; // 6
inline constexpr const char NBPrefKeyFileGroupingGroupLevel[] = "NBFileGroupingGroupLevel";           // 14
inline constexpr const char NBPrefKeySortThreadsByMostRecentPost[] = "NBSortThreadsByMostRecentPost"; // true
inline constexpr const char NBPrefKeyPostPartSize[] = "NBPostPartSize";     // 350000
inline constexpr const char NBPrefKeyDownloadFolder[] = "NBDownloadFolder"; // the user's Downloads
inline constexpr const char NBPrefKeyShouldCreateNewsgroupFolders[] =
    "NBShouldCreateNewsgroupFolders"; // true

// Read but not registered: absent unless the user set them.
inline constexpr const char NBPrefKeyBindAddress[] = "NBBindAddress";
inline constexpr const char NBPrefKeyAppSupportFolder[] = "NBAppSupportFolder";
inline constexpr const char NBPrefKeyCacheFolder[] = "NBCacheFolder";
inline constexpr const char NBPrefKeyDebugLogging[] = "DebugLogging";

// Registers the defaults above into `defaults`.
void registerCoreDefaults(UserDefaults& defaults);

// The user's download folder as `xdg-user-dir DOWNLOAD` finds it: the
// XDG_DOWNLOAD_DIR line of $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when
// unset), else $XDG_DOWNLOAD_DIR, else $HOME/Downloads. No trailing "/".
std::string userDownloadFolder();

} // namespace platform
