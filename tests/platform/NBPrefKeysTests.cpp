// SPDX-License-Identifier: MIT
#include "NBPrefKeys.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;
using platform::UserDefaults;

namespace {

// Sets environment variables for one test and puts them back.
class EnvironmentOverride {
public:
    void set(const char* name, const char* value) {
        // Saves the value on the first set of a name only. A second set, as with XDG_DOWNLOAD_DIR
        // below, would otherwise record the test's own value as the one to restore.
        if (!m_saved.count(name)) {
            const char* old = std::getenv(name);
            // An empty optional means the variable did not exist, so the destructor unsets it
            // instead of leaving it set to an empty string.
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvironmentOverride() {
        for (auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Owns a fresh folder for one test and deletes it with its contents. The tests declare it before
// the environment override, so the variables are restored before the folder they point to
// disappears.
struct TempFolder {
    fs::path path;
    TempFolder() {
        // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer of
        // its own.
        std::string pattern = (fs::temp_directory_path() / "nb-prefkeys-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        // The overload with an error code reports failure without throwing, which matters inside a
        // destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(NBPrefKeys, CoreDefaultsAreRegistered) {
    TempFolder temp;
    EnvironmentOverride env;
    // An empty folder as configuration home hides the user-dirs file of whoever runs the tests.
    env.set("XDG_CONFIG_HOME", temp.path.c_str());
    env.set("XDG_DOWNLOAD_DIR", nullptr);
    env.set("HOME", "/home/tester");
    UserDefaults d((temp.path / "d.json").string());
    platform::registerCoreDefaults(d);
    EXPECT_DOUBLE_EQ(d.doubleForKey(platform::NBPrefKeySocketTimeoutSeconds), 60.0);
    EXPECT_EQ(d.integerForKey(platform::NBPrefKeyHeaderLoadCount), 50000);
    EXPECT_EQ(d.integerForKey(platform::NBPrefKeyFileGroupingMinimumNameLength), 6);
    EXPECT_EQ(d.integerForKey(platform::NBPrefKeyFileGroupingGroupLevel), 14);
    EXPECT_TRUE(d.boolForKey(platform::NBPrefKeySortThreadsByMostRecentPost));
    EXPECT_EQ(d.integerForKey(platform::NBPrefKeyPostPartSize), 350000);
    // With neither a user-dirs file nor the variable, the folder falls back to Downloads under
    // HOME.
    EXPECT_EQ(d.stringForKey(platform::NBPrefKeyDownloadFolder), "/home/tester/Downloads");
    EXPECT_TRUE(d.boolForKey(platform::NBPrefKeyShouldCreateNewsgroupFolders));
    // These keys have no registered default, so a lookup gives a null value and callers have to
    // cope with that.
    for (const char* unregistered : {platform::NBPrefKeyBindAddress, platform::NBPrefKeyAppSupportFolder,
                                     platform::NBPrefKeyCacheFolder, platform::NBPrefKeyDebugLogging})
        EXPECT_TRUE(d.objectForKey(unregistered).isNull()) << unregistered;
    // One for each default checked above. Registering another one means changing this number too.
    EXPECT_EQ(d.registeredDomain().size(), 8u);
    // Pins the literal key text, because a renamed key would no longer find values saved under the
    // old name.
    EXPECT_STREQ(platform::NBPrefKeyHeaderLoadCount, "NBHeaderLoadCount");
}

TEST(NBPrefKeys, DownloadFolderFollowsXdgUserDirs) {
    TempFolder temp;
    EnvironmentOverride env;
    env.set("XDG_CONFIG_HOME", temp.path.c_str());
    env.set("HOME", "/home/tester");
    env.set("XDG_DOWNLOAD_DIR", nullptr);
    EXPECT_EQ(platform::userDownloadFolder(), "/home/tester/Downloads");
    env.set("XDG_DOWNLOAD_DIR", "/data/incoming/");
    // The trailing slash of the variable is dropped.
    EXPECT_EQ(platform::userDownloadFolder(), "/data/incoming");
    // The user-dirs file wins over the environment, as with xdg-user-dir.
    std::ofstream(temp.path / "user-dirs.dirs") << "# comment\n"
                                                   "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                   "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    // The comment and the desktop entry are skipped, and $HOME is expanded from the environment to
    // /home/tester.
    EXPECT_EQ(platform::userDownloadFolder(), "/home/tester/Fetched");
    // Opening the stream replaces the earlier contents, and the temporary closes at the end of the
    // statement, so the text is on disk before the next read.
    std::ofstream(temp.path / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"relative/ignored\"\n";
    // A relative path in the file does not count, so the search goes on to the variable, which is
    // still set.
    EXPECT_EQ(platform::userDownloadFolder(), "/data/incoming");
}

} // namespace
