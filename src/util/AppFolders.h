// SPDX-License-Identifier: MIT
// Where the application keeps its files: the application-support folder
// ("Nimbrel 2/" under XDG_DATA_HOME), the cache folder ("Nimbrel 2/" under
// XDG_CACHE_HOME), per-newsgroup cache and download folders, a free
// destination path for a new file, and the music, image and movie file types.
// Settings ("NBAppSupportFolder", "NBCacheFolder", "NBDownloadFolder",
// "NBShouldCreateNewsgroupFolders") come through an injected reader and the
// folders of the user through an injected environment, so tests use a
// temporary home. Folder paths returned end in "/". Names from outside
// (newsgroups, file names) always become one safe path component.
//
// Immutable after construction: any thread may call it. The process-wide
// instance is installed at start-up with setShared().
#pragma once

#include "UserDefaults.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

class AppFolders {
public:
    // The user's folders, as the process environment gives them.
    struct Environment {
        std::string home;       // $HOME
        std::string dataHome;   // $XDG_DATA_HOME (empty: ~/.local/share)
        std::string cacheHome;  // $XDG_CACHE_HOME (empty: ~/.cache)
        std::string configHome; // $XDG_CONFIG_HOME (empty: ~/.config), for user-dirs.dirs
        static Environment fromProcess();
    };

    // Reads settings: a string value (nullopt when unset) and a flag.
    struct Settings {
        std::function<std::optional<std::string>(std::string_view key)> string;
        std::function<bool(std::string_view key)> flag;
        // Reads `defaults`, which must outlive the reader.
        static Settings fromUserDefaults(const platform::UserDefaults& defaults) {
            return Settings{[&defaults](std::string_view key) { return defaults.stringForKey(key); },
                            [&defaults](std::string_view key) { return defaults.boolForKey(key); }};
        }
    };

    // A folder, or the reason it cannot be had: the application shows the
    // alert (title "Alert", the message, a "Quit" button) and quits.
    struct FolderResult {
        std::string path;
        std::string errorTitle;
        std::string errorMessage;
        bool ok() const { return errorMessage.empty(); }
    };

    AppFolders(Environment environment, Settings settings);

    static void setShared(std::shared_ptr<const AppFolders> folders);
    // The installed instance; before setShared(), one over the process
    // environment with no settings.
    static std::shared_ptr<const AppFolders> shared();

    // Created (an error is ignored) unless a setting names the folder; the
    // legacy "Nimbrel2/" folder is renamed to "Nimbrel 2/" once.
    FolderResult applicationSupportFolder() const;
    FolderResult cacheFolder() const;
    // cacheFolder() + the newsgroup's name as one component + "/"; not created.
    FolderResult cacheFolderForNewsgroup(std::string_view newsgroup) const;
    // "NBDownloadFolder" when it names a folder, else the user's download
    // folder; plus the newsgroup's name when "NBShouldCreateNewsgroupFolders"
    // is on. Not created.
    FolderResult downloadPathForNewsgroup(std::string_view newsgroup) const;

    // A free destination: the folder (or "folder.N" when a regular file stands
    // there), created with `create`, plus the file name as one component made
    // unique as "name.N.ext". nullopt when the folder cannot be created.
    static std::optional<std::string> verifyPath(std::string_view folder,
                                                 std::optional<std::string_view> filename, bool create);

    static const std::vector<std::string>& musicFileTypes();
    static const std::vector<std::string>& imageFileTypes();
    static const std::vector<std::string>& movieFileTypes();

private:
    FolderResult standardFolder(const char* settingKey, const std::string& base,
                                const char* missingMessage) const;
    std::string userDownloadFolder() const;

    Environment m_environment;
    Settings m_settings;
};

} // namespace util
