// SPDX-License-Identifier: MIT
#include "AppFolders.h"

#include "LocalizedStrings.h"
#include "NBPrefKeys.h"
#include "StringHelpers.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;

namespace util {
namespace {

// Works out the application's folder paths and finds free destinations for new files. A
// process-wide instance, guarded by a mutex, holds the user's folders and settings; its const
// methods read these and touch the disk, but never change the object. The support and cache
// folders share one routine, which takes a setting first, then an XDG base, then a default under
// home. Download paths use a setting or the desktop's user-dirs.dirs file. Choosing a file name
// needs no instance, and folder creation there runs under its own lock.
constexpr const char kCurrentFolder[] = "Nimbrel 2";
constexpr const char kLegacyFolder[] = "Nimbrel2";
// Bounds the search for a free numbered name.
constexpr int kMaxNumberedNames = 100000;

// The mutex and the instance are function-local statics, so they are built on first use and do not
// depend on the initialisation order of other source files.
std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
// Null until setShared() or the first shared() call. Touch it only while holding sharedMutex().
std::shared_ptr<const AppFolders>& sharedInstance() {
    static std::shared_ptr<const AppFolders> instance;
    return instance;
}

// One folder creation at a time, process-wide.
std::mutex& folderCreationMutex() {
    static std::mutex m;
    return m;
}

// Adds a slash only when none is there: "/a" and "/a/" both give "/a/", and an empty path gives
// "/".
std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// Stops at one character so that the root survives: "/a//" gives "/a", and "//" gives "/".
std::string withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return std::string(path);
}

bool isAbsolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

// Settings written by hand may start with "~/".
std::string expandTilde(const std::string& path, const std::string& home) {
    // Only the user's own home is expanded; "~name/x" comes back unchanged. With home "/home/u",
    // "~/News" gives "/home/u/News".
    if (!home.empty() && (path == "~" || path.rfind("~/", 0) == 0))
        return home + path.substr(1);
    return path;
}

// Looks at the link itself, not its target, so a dangling symbolic link counts as taken and its
// name is not handed out as free.
bool existsAtAll(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Follows symbolic links, and an error counts as "no" instead of throwing.
bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

} // namespace

AppFolders::Environment AppFolders::Environment::fromProcess() {
    Environment env;
    // getenv() returns null for an unset variable, which std::string must not be built from; unset
    // and empty thus look the same afterwards.
    auto get = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    env.home = get("HOME");
    // Without HOME, the home directory comes from the user's entry in the password database.
    if (env.home.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
            env.home = pw->pw_dir;
    }
    env.dataHome = get("XDG_DATA_HOME");
    env.cacheHome = get("XDG_CACHE_HOME");
    env.configHome = get("XDG_CONFIG_HOME");
    return env;
}

AppFolders::AppFolders(Environment environment, Settings settings)
    : m_environment(std::move(environment)), m_settings(std::move(settings)) {
    // Relative XDG values are invalid and must be ignored.
    if (!isAbsolute(m_environment.home))
        m_environment.home.clear();
    for (std::string* dir : {&m_environment.dataHome, &m_environment.cacheHome, &m_environment.configHome}) {
        if (!isAbsolute(*dir))
            dir->clear();
    }
    if (!m_settings.string)
        m_settings.string = [](std::string_view) { return std::optional<std::string>(); };
    if (!m_settings.flag)
        m_settings.flag = [](std::string_view) { return false; };
}

// Callers that already hold the previous instance keep it alive through their own shared_ptr; only
// later shared() calls see the new one.
void AppFolders::setShared(std::shared_ptr<const AppFolders> folders) {
    std::lock_guard lock(sharedMutex());
    sharedInstance() = std::move(folders);
}

// The default is built while the lock is held, so threads racing on the first call all get the
// same instance.
std::shared_ptr<const AppFolders> AppFolders::shared() {
    std::lock_guard lock(sharedMutex());
    if (!sharedInstance())
        sharedInstance() = std::make_shared<const AppFolders>(Environment::fromProcess(), Settings{});
    return sharedInstance();
}

// A non-empty setting wins and is returned without checking or creating the folder. Otherwise an
// empty base becomes the error result, and a known base gets the application's folder inside it.
AppFolders::FolderResult AppFolders::standardFolder(const char* settingKey, const std::string& base,
                                                    const char* missingMessage) const {
    if (auto setting = m_settings.string(settingKey); setting && !setting->empty())
        return FolderResult{withSlash(expandTilde(*setting, m_environment.home)), {}, {}};
    if (base.empty())
        return FolderResult{
            {}, platform::localizedString("Alert"), platform::localizedString(missingMessage)};
    std::error_code ec;
    fs::create_directories(base, ec);
    const fs::path current = fs::path(base) / kCurrentFolder;
    const fs::path legacy = fs::path(base) / kLegacyFolder;
    // The rename carries the old contents over, and happens only while the new name is free. If
    // both folders exist, the old one stays untouched.
    if (isDirectory(legacy) && !existsAtAll(current)) {
        fs::rename(legacy, current, ec);
    } else {
        // Runs on each call; an existing directory is not an error for create_directories().
        fs::create_directories(current, ec);
    }
    return FolderResult{withSlash(current.string()), {}, {}};
}

// With neither XDG_DATA_HOME nor a home, base stays empty, and standardFolder() reports the error
// unless a setting names the folder.
AppFolders::FolderResult AppFolders::applicationSupportFolder() const {
    std::string base = m_environment.dataHome;
    if (base.empty() && !m_environment.home.empty())
        base = m_environment.home + "/.local/share";
    return standardFolder(platform::NBPrefKeyAppSupportFolder, base, "Can't find application support folder");
}

AppFolders::FolderResult AppFolders::cacheFolder() const {
    std::string base = m_environment.cacheHome;
    if (base.empty() && !m_environment.home.empty())
        base = m_environment.home + "/.cache";
    return standardFolder(platform::NBPrefKeyCacheFolder, base, "Can't find cache folder");
}

// An error from cacheFolder() passes through with its path still empty, so callers need to test
// ok() only once.
AppFolders::FolderResult AppFolders::cacheFolderForNewsgroup(std::string_view newsgroup) const {
    FolderResult result = cacheFolder();
    if (result.ok())
        result.path += stringByEscapingFileString(newsgroup) + "/";
    return result;
}

// Takes the first XDG_DOWNLOAD_DIR line of user-dirs.dirs. The result is empty only when home is
// unknown, which downloadPathForNewsgroup() turns into an error.
std::string AppFolders::userDownloadFolder() const {
    if (m_environment.home.empty())
        return std::string();
    const std::string fallback = m_environment.home + "/Downloads";
    const std::string config =
        (m_environment.configHome.empty() ? m_environment.home + "/.config" : m_environment.configHome) +
        "/user-dirs.dirs";
    std::ifstream in(config);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOWNLOAD_DIR=";
        // The key must start the line, so lines commented out with "#" are passed over.
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        // The size test keeps a single quote character from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // "$HOME" is five characters long. With home "/home/u", "$HOME/Files/" becomes
        // "/home/u/Files/", and the next step drops the last slash.
        if (value.rfind("$HOME", 0) == 0)
            value = m_environment.home + value.substr(5);
        value = withoutTrailingSlashes(value);
        // The folder set to home itself means "no download folder".
        if (!isAbsolute(value) || value == withoutTrailingSlashes(m_environment.home))
            return fallback;
        return value;
    }
    // Also reached when the file is missing, since getline() then fails at once.
    return fallback;
}

AppFolders::FolderResult AppFolders::downloadPathForNewsgroup(std::string_view newsgroup) const {
    std::string folder;
    std::string setting =
        expandTilde(m_settings.string(platform::NBPrefKeyDownloadFolder).value_or(""), m_environment.home);
    // A setting that is relative or names no existing directory is passed over silently in favour
    // of the user's download folder.
    if (isAbsolute(setting) && isDirectory(setting))
        folder = withoutTrailingSlashes(setting);
    else
        folder = userDownloadFolder();
    if (folder.empty())
        return FolderResult{
            {}, platform::localizedString("Alert"), platform::localizedString("Can't find download folder")};
    if (m_settings.flag(platform::NBPrefKeyShouldCreateNewsgroupFolders))
        folder = withSlash(folder) + stringByEscapingFileString(newsgroup);
    return FolderResult{withSlash(folder), {}, {}};
}

// Settles the folder first, then the file name. The file itself is not created, and without a file
// name the result is the folder with its slash.
std::optional<std::string> AppFolders::verifyPath(std::string_view folderPath,
                                                  std::optional<std::string_view> filename, bool create) {
    std::string folder = withoutTrailingSlashes(folderPath);
    if (folder.empty())
        return std::nullopt;
    // If "/d/News" is a regular file, "/d/News.1" is tried next. A numbered directory that already
    // exists is accepted and reused; only regular files are skipped.
    if (isRegularFile(folder)) {
        bool found = false;
        for (int n = 1; n <= kMaxNumberedNames && !found; ++n) {
            std::string candidate = folder + "." + std::to_string(n);
            if (!isRegularFile(candidate)) {
                folder = std::move(candidate);
                found = true;
            }
        }
        if (!found)
            return std::nullopt;
    }
    if (create) {
        std::lock_guard lock(folderCreationMutex());
        std::error_code ec;
        fs::create_directories(folder, ec);
        // The error code is ignored because this test decides: a folder that already existed
        // passes, and one that could not be made fails.
        if (!isDirectory(folder))
            return std::nullopt;
    }
    // Keeps the root from turning into "//".
    const std::string prefix = folder == "/" ? folder : folder + "/";
    if (!filename)
        return prefix;
    const std::string name = stringByEscapingFileString(*filename);
    if (!existsAtAll(prefix + name))
        return prefix + name;
    const size_t dot = name.rfind('.');
    // A dot at the start or the end does not begin an extension, so ".profile" becomes
    // ".profile.1" rather than ".1.profile".
    const bool hasExtension = dot != std::string::npos && dot != 0 && dot + 1 < name.size();
    const std::string base = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    // The number goes before the last extension: "a.tar.gz" becomes "a.tar.1.gz", then
    // "a.tar.2.gz".
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        std::string candidate = prefix + base + "." + std::to_string(n) + extension;
        if (!existsAtAll(candidate))
            return candidate;
    }
    return std::nullopt;
}

const std::vector<std::string>& AppFolders::musicFileTypes() {
    // Lower case and without the dot. The list is built once and lives until the program ends, so
    // the returned reference stays valid.
    static const std::vector<std::string> types = {"aiff", "aif", "aifc", "au", "wav", "mp3", "m4a"};
    return types;
}

const std::vector<std::string>& AppFolders::imageFileTypes() {
    static const std::vector<std::string> types = {"jpg", "jpeg", "png", "gif", "tif", "tiff"};
    return types;
}

const std::vector<std::string>& AppFolders::movieFileTypes() {
    static const std::vector<std::string> types = {"mpg", "mpeg", "avi", "mov", "divx", "wmv"};
    return types;
}

} // namespace util
