// SPDX-License-Identifier: MIT
#include "AppFolders.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace fs = std::filesystem;
using util::AppFolders;

namespace {

struct FakeSettings {
    // The transparent comparator lets find() take a string_view key directly.
    std::map<std::string, std::string, std::less<>> strings;
    bool createNewsgroupFolders = false;

    // Both functions capture this, so the settings must outlive each AppFolders built from them.
    // In return, a value changed after construction is seen by the next call, which
    // DownloadFolderChoice relies on.
    AppFolders::Settings reader() const {
        return AppFolders::Settings{[this](std::string_view key) -> std::optional<std::string> {
                                        auto it = strings.find(key);
                                        if (it == strings.end())
                                            return std::nullopt;
                                        return it->second;
                                    },
                                    [this](std::string_view key) {
                                        return key == "NBShouldCreateNewsgroupFolders" &&
                                               createNewsgroupFolders;
                                    }};
    }
};

// Sets nothing but the home, so the expected paths all derive from the temporary directory.
AppFolders::Environment homeOnly(const testsupport::TempDir& home) {
    AppFolders::Environment env;
    env.home = home.str();
    return env;
}

bool inside(const std::string& path, const fs::path& folder) {
    // Resolves ".." by text alone, without touching the disk, so "/out/../x" becomes "/x" and
    // fails the prefix test.
    const auto normal = fs::path(path).lexically_normal().string();
    // Appending an empty component adds a trailing slash. Without it "/a/bc" would count as inside
    // "/a/b". The size check below then rules out the folder itself.
    const auto prefix = (folder.lexically_normal() / "").string();
    return normal.rfind(prefix, 0) == 0 && normal.size() > prefix.size();
}

} // namespace

TEST(AppFolders, StandardFoldersUnderATemporaryHome) {
    testsupport::TempDir home;
    FakeSettings settings;
    AppFolders folders(homeOnly(home), settings.reader());
    auto support = folders.applicationSupportFolder();
    ASSERT_TRUE(support.ok());
    // Folder paths come back with a trailing slash, so callers can append a file name directly.
    EXPECT_EQ(support.path, home.str() + "/.local/share/Nimbrel 2/");
    EXPECT_TRUE(fs::is_directory(support.path));
    auto cache = folders.cacheFolder();
    EXPECT_EQ(cache.path, home.str() + "/.cache/Nimbrel 2/");
    EXPECT_TRUE(fs::is_directory(cache.path));

    AppFolders::Environment env = homeOnly(home);
    env.dataHome = home.str() + "/data";
    // A relative cache home is ignored and the default under home is used, while the absolute data
    // home above is honoured.
    env.cacheHome = "relative/ignored";
    AppFolders xdg(env, settings.reader());
    EXPECT_EQ(xdg.applicationSupportFolder().path, home.str() + "/data/Nimbrel 2/");
    EXPECT_EQ(xdg.cacheFolder().path, home.str() + "/.cache/Nimbrel 2/");
}

TEST(AppFolders, OverridesAreNeitherCheckedNorCreated) {
    testsupport::TempDir home;
    FakeSettings settings;
    // One override lacks the trailing slash and the other has it; both results end in exactly one.
    settings.strings["NBCacheFolder"] = home.str() + "/c";
    settings.strings["NBAppSupportFolder"] = home.str() + "/s/";
    AppFolders folders(homeOnly(home), settings.reader());
    EXPECT_EQ(folders.cacheFolder().path, home.str() + "/c/");
    EXPECT_EQ(folders.applicationSupportFolder().path, home.str() + "/s/");
    EXPECT_FALSE(fs::exists(home.path() / "c"));
    // The default folder must not appear either when an override is in use.
    EXPECT_FALSE(fs::exists(home.path() / ".cache"));
}

TEST(AppFolders, MissingHomeIsAnErrorToShow) {
    FakeSettings settings;
    // With no home and no overrides there is nothing to derive a folder from. The failure comes
    // back in the result, as a title and message, rather than as an exception.
    AppFolders folders(AppFolders::Environment{}, settings.reader());
    auto support = folders.applicationSupportFolder();
    EXPECT_FALSE(support.ok());
    EXPECT_EQ(support.errorTitle, "Alert");
    EXPECT_EQ(support.errorMessage, "Can't find application support folder");
    EXPECT_EQ(folders.cacheFolder().errorMessage, "Can't find cache folder");
    // The newsgroup folder lies under the cache folder, so it fails along with it.
    EXPECT_FALSE(folders.cacheFolderForNewsgroup("alt.test").ok());
}

TEST(AppFolders, LegacyFolderMovesOnce) {
    testsupport::TempDir home;
    const fs::path base = home.path() / ".local/share";
    // The legacy name has no space. The first lookup moves the folder with its contents to the
    // current name, so the database must turn up there.
    fs::create_directories(base / "Nimbrel2");
    testsupport::writeFile(base / "Nimbrel2" / "nimbrel.db", "db");
    FakeSettings settings;
    AppFolders folders(homeOnly(home), settings.reader());
    EXPECT_EQ(folders.applicationSupportFolder().path, (base / "Nimbrel 2/").string());
    EXPECT_FALSE(fs::exists(base / "Nimbrel2"));
    EXPECT_EQ(testsupport::readFile(base / "Nimbrel 2" / "nimbrel.db"), "db");
    // A legacy folder that reappears never replaces the current one.
    fs::create_directories(base / "Nimbrel2");
    // Both folders exist now, so the lookup leaves the legacy one in place and the current
    // database untouched.
    EXPECT_EQ(folders.applicationSupportFolder().path, (base / "Nimbrel 2/").string());
    EXPECT_TRUE(fs::exists(base / "Nimbrel2"));
    EXPECT_EQ(testsupport::readFile(base / "Nimbrel 2" / "nimbrel.db"), "db");
}

TEST(AppFolders, NewsgroupFoldersStayInside) {
    testsupport::TempDir home;
    FakeSettings settings;
    // Turns on one subfolder per group. DownloadFolderChoice leaves it off and gets the plain
    // download folder.
    settings.createNewsgroupFolders = true;
    AppFolders folders(homeOnly(home), settings.reader());
    const fs::path cache = home.path() / ".cache/Nimbrel 2";
    const fs::path downloads = home.path() / "Downloads";
    EXPECT_EQ(folders.cacheFolderForNewsgroup("alt.binaries.test").path,
              cache.string() + "/alt.binaries.test/");
    // A slash in the group name becomes a colon, which keeps the name a single path component.
    EXPECT_EQ(folders.downloadPathForNewsgroup("alt.binaries/pictures").path,
              downloads.string() + "/alt.binaries:pictures/");
    for (const std::string& hostile :
         std::vector<std::string>{"../x", "a/b", "..", ".", "", "/etc", "x\n/../..", std::string("a\0b", 3),
                                  std::string(400, '.') + "/x", "../../../../../../tmp"}) {
        // Each name must still give a usable folder, even the empty one. The embedded zero byte
        // survives in its string only because the length is passed explicitly, and the run of 400
        // dots is longer than a file name may be.
        auto c = folders.cacheFolderForNewsgroup(hostile);
        ASSERT_TRUE(c.ok());
        EXPECT_TRUE(inside(c.path, cache)) << c.path;
        // The first parent_path() only strips the trailing slash and the second removes the
        // group's folder, so equality means exactly one level below the cache.
        EXPECT_EQ(fs::path(c.path).parent_path().parent_path(), cache) << c.path;
        auto d = folders.downloadPathForNewsgroup(hostile);
        EXPECT_TRUE(inside(d.path, downloads)) << d.path;
        EXPECT_EQ(fs::path(d.path).parent_path().parent_path(), downloads) << d.path;
        // Common Linux file systems limit a file name to 255 bytes.
        EXPECT_LE(fs::path(d.path).parent_path().filename().string().size(), 255u);
    }
}

TEST(AppFolders, DownloadFolderChoice) {
    testsupport::TempDir home;
    FakeSettings settings;
    settings.strings["NBDownloadFolder"] = home.str() + "/missing";
    AppFolders folders(homeOnly(home), settings.reader());
    // The configured folder does not exist, so the default under home is used instead.
    EXPECT_EQ(folders.downloadPathForNewsgroup("alt.test").path, home.str() + "/Downloads/");

    fs::create_directories(home.path() / "dl");
    settings.strings["NBDownloadFolder"] = home.str() + "/dl/";
    EXPECT_EQ(folders.downloadPathForNewsgroup("alt.test").path, home.str() + "/dl/");
    // The tilde stands for the home given in the environment, not that of the user running the
    // tests.
    settings.strings["NBDownloadFolder"] = "~/dl";
    EXPECT_EQ(folders.downloadPathForNewsgroup("alt.test").path, home.str() + "/dl/");

    // The desktop's download folder, when one is configured.
    settings.strings.clear();
    // With the setting cleared, the folder comes from this file, where $HOME is replaced by the
    // environment's home and the comment line is skipped.
    fs::create_directories(home.path() / ".config");
    testsupport::writeFile(home.path() / ".config/user-dirs.dirs",
                           "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n");
    EXPECT_EQ(folders.downloadPathForNewsgroup("alt.test").path, home.str() + "/Telechargements/");
}

TEST(AppFolders, VerifyPathFindsAFreeDestination) {
    testsupport::TempDir dir;
    const std::string folder = dir.str() + "/out";
    // Without a file name only the folder is checked, created and returned with a trailing slash.
    auto created = AppFolders::verifyPath(folder, std::nullopt, true);
    EXPECT_EQ(created, folder + "/");
    EXPECT_TRUE(fs::is_directory(folder));

    testsupport::writeFile(fs::path(folder) / "movie.avi", "x");
    // The number goes before the extension and counts up until a name is free: movie.avi is taken,
    // so movie.1.avi, and once that exists, movie.2.avi.
    EXPECT_EQ(AppFolders::verifyPath(folder, "movie.avi", false), folder + "/movie.1.avi");
    testsupport::writeFile(fs::path(folder) / "movie.1.avi", "x");
    EXPECT_EQ(AppFolders::verifyPath(folder + "/", "movie.avi", false), folder + "/movie.2.avi");
    testsupport::writeFile(fs::path(folder) / "README", "x");
    // With no extension the number goes at the end.
    EXPECT_EQ(AppFolders::verifyPath(folder, "README", false), folder + "/README.1");
    EXPECT_EQ(AppFolders::verifyPath(folder, "a/b.txt", false), folder + "/a:b.txt");
    EXPECT_EQ(AppFolders::verifyPath(folder, "new.txt", false), folder + "/new.txt");

    // A regular file where the folder should be: the next free numbered name.
    const std::string blocked = dir.str() + "/blocked";
    // Both the folder's name and its first numbered variant are regular files, so ".2" is created
    // and the file is placed in it.
    testsupport::writeFile(blocked, "file");
    testsupport::writeFile(blocked + ".1", "file");
    EXPECT_EQ(AppFolders::verifyPath(blocked, "x", true), blocked + ".2/x");
    EXPECT_TRUE(fs::is_directory(blocked + ".2"));

    // A folder that cannot be created.
    EXPECT_EQ(AppFolders::verifyPath(blocked + "/sub", std::nullopt, true), std::nullopt);

    // Hostile names never leave the folder.
    for (const std::string& name : std::vector<std::string>{"../escape", "..", ".", "", "/etc/passwd", "a\nb",
                                                            std::string(300, 'x') + ".rar"}) {
        auto path = AppFolders::verifyPath(folder, name, false);
        ASSERT_TRUE(path) << name;
        // Comparing the parent shows that each name became one component directly in the folder.
        EXPECT_EQ(fs::path(*path).parent_path(), fs::path(folder)) << *path;
        EXPECT_TRUE(inside(*path, folder)) << *path;
        EXPECT_LE(fs::path(*path).filename().string().size(), 255u);
    }
    const auto shortened = AppFolders::verifyPath(folder, std::string(300, 'x') + ".rar", false);
    // 236 + 4 = 240 bytes. The stem is cut and the extension kept, so the file type survives.
    EXPECT_EQ(*shortened, folder + "/" + std::string(236, 'x') + ".rar");
}

TEST(AppFolders, ConcurrentCreationIsSafe) {
    testsupport::TempDir dir;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                // All four threads ask for the same 20 folders under parents that do not exist at
                // first, so they race to create each level. Finding that another thread got there
                // first must count as success.
                if (!AppFolders::verifyPath(dir.str() + "/a/b/" + std::to_string(i), std::nullopt, true))
                    ++failures;
            }
        });
    // Joined before the count is read and before the temporary directory is removed.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(AppFolders, FileTypeLists) {
    EXPECT_EQ(AppFolders::musicFileTypes(),
              (std::vector<std::string>{"aiff", "aif", "aifc", "au", "wav", "mp3", "m4a"}));
    EXPECT_EQ(AppFolders::imageFileTypes(),
              (std::vector<std::string>{"jpg", "jpeg", "png", "gif", "tif", "tiff"}));
    EXPECT_EQ(AppFolders::movieFileTypes(),
              (std::vector<std::string>{"mpg", "mpeg", "avi", "mov", "divx", "wmv"}));
}

TEST(AppFolders, SharedInstance) {
    testsupport::TempDir home;
    // Empty settings are enough, because only the pointer's identity is checked and no folder is
    // asked for.
    auto mine = std::make_shared<const AppFolders>(homeOnly(home), AppFolders::Settings{});
    AppFolders::setShared(mine);
    EXPECT_EQ(AppFolders::shared(), mine);
    // Null does not leave the shared instance empty: shared() still returns an object, and later
    // tests no longer see the one tied to this temporary home.
    AppFolders::setShared(nullptr);
    EXPECT_NE(AppFolders::shared(), nullptr);
}
