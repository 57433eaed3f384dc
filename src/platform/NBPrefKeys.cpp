// SPDX-License-Identifier: MIT
#include "NBPrefKeys.h"

#include "UserDefaults.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace platform {
namespace {

// Finds the user's download folder and registers it, with the other core settings, as a default.
// userDownloadFolder() tries the user-dirs.dirs file, then the environment, then a folder under
// home; each source is used only when the one before gave an empty string. The result is worked
// out afresh on each call, with no state kept here.
std::string home() {
    // An empty HOME counts as unset, so the password database is asked next and "/" is the last
    // resort.
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

std::string withoutTrailingSlash(std::string path) {
    // The size check keeps the root: "/a//" becomes "/a", but "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The value of XDG_DOWNLOAD_DIR in user-dirs.dirs: a quoted path, either
// absolute or starting with $HOME (the only forms that file allows).
std::string downloadDirFromUserDirs() {
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        config = xdg;
    else
        config = home() + "/.config";
    // A missing file needs no check: the first getline fails, and the empty result sends the
    // caller to its next source.
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line, found;
    const std::string prefix = "XDG_DOWNLOAD_DIR=";
    while (std::getline(in, line)) {
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#' ||
            line.compare(start, prefix.size(), prefix) != 0)
            continue;
        std::string value = line.substr(start + prefix.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            continue;
        value = value.substr(1, value.size() - 2);
        // The quotes are gone by now, so $HOME/Music drops its five leading characters and becomes
        // the home folder plus "/Music". Other relative or empty values are skipped and leave an
        // earlier match in place.
        if (value.rfind("$HOME", 0) == 0)
            value = home() + value.substr(5);
        else if (value.empty() || value[0] != '/')
            continue;
        found = value; // the shell's rule: the last assignment wins
    }
    return found;
}

} // namespace

std::string userDownloadFolder() {
    std::string folder = downloadDirFromUserDirs();
    if (folder.empty())
        if (const char* env = std::getenv("XDG_DOWNLOAD_DIR"); env && env[0] == '/')
            folder = env;
    if (folder.empty())
        folder = home() + "/Downloads";
    return withoutTrailingSlash(folder);
}

void registerCoreDefaults(UserDefaults& defaults) {
    // The folder is computed once, here; later edits to user-dirs.dirs do not change the default
    // already registered.
    defaults.registerDefaults({
        {NBPrefKeySocketTimeoutSeconds, 60.0},
        {NBPrefKeyHeaderLoadCount, 50000},
        {NBPrefKeyFileGroupingMinimumNameLength, 6},
        {NBPrefKeyFileGroupingGroupLevel, 14},
        {NBPrefKeySortThreadsByMostRecentPost, true},
        {NBPrefKeyPostPartSize, 350000},
        {NBPrefKeyDownloadFolder, userDownloadFolder()},
        {NBPrefKeyShouldCreateNewsgroupFolders, true},
    });
}

} // namespace platform
