// SPDX-License-Identifier: MIT
#include "Log.h"
#include "UserDefaults.h"
#include "ValueJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <atomic>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::Data;
using platform::UserDefaults;
using platform::Value;
using platform::ValueArray;
using platform::ValueDictionary;

namespace {

// Checks the JSON form of values and the settings store built on it, using real files in a
// temporary folder per test. The store looks a key up among its persistent values first and then
// among the registered defaults, and synchronize writes just the persistent ones. Many tests
// therefore write with one object and read the file back with a second one, which shares nothing
// with the first but the path. Others damage the file, block the folder, listen for changes or use
// several threads at once. Helpers here make the folder, read and write raw files and capture log
// lines.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "nb-defaults-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        // With an error code remove_all does not throw, so cleanup cannot end the test run from a
        // destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Lists folders as well as files, relative to the root, so a leftover temporary file would
    // show up. Sorted because directory iteration has no fixed order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(path))
            out.push_back(fs::relative(e.path(), path).string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Binary mode keeps the bytes as they are, so damaged files can be compared exactly.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const fs::path& p, const std::string& text) {
    // Lets a caller name a file in a folder that does not exist yet.
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the text is complete before the
    // caller goes on.
    std::ofstream(p, std::ios::binary) << text;
}

// Collects log lines while it lives. The sink holds a pointer to this object, so the destructor
// must remove it, and an instance has to exist before the action whose messages it should catch.
struct CapturedLog {
    std::vector<std::string> lines;
    CapturedLog() {
        platform::setLogSink([this](std::string_view l) { lines.emplace_back(l); });
    }
    ~CapturedLog() { platform::setLogSink({}); }
};

// Values chosen for where a text format tends to lose something: integers too large for a double,
// a double without a fraction, NaN and infinity, bytes that are not UTF-8, empty data, and keys
// that start with the sign used for tags. Strings with a NUL inside need their length given.
ValueDictionary everyKind() {
    return {
        {"bool", true},
        {"int", std::numeric_limits<std::int64_t>::min()},
        {"intMax", std::numeric_limits<std::int64_t>::max()},
        {"double", 1.0},
        {"tiny", 5e-324},
        {"nan", std::nan("")},
        {"inf", -HUGE_VAL},
        {"text", std::string("quote \" backslash \\ tab \t nul \0 end \x7f caf\xc3\xa9", 38)},
        {"notUtf8", std::string("\xff\xfe")},
        {"data", Data{0, 1, 2, 250, 255}},
        {"emptyData", Data{}},
        {"$dollar", "key starting with $"},
        {"$data", "a key that looks like a tag"},
        {"array", ValueArray{1, "two", 3.5, ValueArray{}, ValueDictionary{}, Value()}},
        {"dict", ValueDictionary{{"nested", ValueDictionary{{"deep", Data{9}}}}, {"$$", 2}}},
    };
}

// NaN never equals itself; compare it apart.
void expectSameDomain(const ValueDictionary& got, const ValueDictionary& want) {
    // Equal sizes, plus finding each wanted key below, prove that there are no extra keys. A
    // failed ASSERT leaves just this helper, and the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [key, value] : want) {
        auto it = got.find(key);
        ASSERT_NE(it, got.end()) << key;
        // The optional is tested first, because a value that is not a number has nothing to
        // dereference.
        if (value.doubleValue() && std::isnan(*value.doubleValue())) {
            ASSERT_TRUE(it->second.doubleValue());
            EXPECT_TRUE(std::isnan(*it->second.doubleValue()));
        } else {
            EXPECT_EQ(it->second, value) << key;
        }
    }
}

TEST(ValueJson, EveryKindRoundTrips) {
    std::string text = platform::ValueJson::write(Value(everyKind()));
    std::optional<Value> back = platform::ValueJson::parse(text);
    ASSERT_TRUE(back && back->dictionary()) << text;
    expectSameDomain(*back->dictionary(), everyKind());
    // 1.0 has to come back as a double. Written as a plain 1 it would return as an integer.
    EXPECT_EQ(back->find("double")->type(), Value::Type::Double);
    EXPECT_EQ(back->find("int")->type(), Value::Type::Int);
}

TEST(ValueJson, MalformedTextIsRejected) {
    // Covers more than broken syntax: a repeated key, an unknown tag, and a tag sharing its
    // dictionary with another key are refused as well. The neighbouring bracket strings join into
    // one very deep array that is not closed.
    const char* bad[] = {
        "",
        "{",
        "{\"a\": }",
        "{\"a\": 1,}",
        "{\"a\": 1} x",
        "{\"a\": \"unterminated}",
        "{\"a\": {\"$data\": \"abc\"}}",            // not base64
        "{\"a\": {\"$data\": \"AA==\", \"b\": 1}}", // tag with company
        "{\"a\": {\"$what\": 1}}",
        "{\"a\": 1, \"a\": 2}",
        "{\"a\": tru}",
        "{\"a\": -}",
        "{\"a\": \"bad \\q escape\"}",
        "{\"a\": \"raw\ncontrol\"}",
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
        "[[[[[[[[[[[["
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
        "[[[[[[[",
    };
    for (const char* text : bad) {
        std::string error;
        EXPECT_FALSE(platform::ValueJson::parse(text, &error).has_value()) << text;
        // A failed parse must also say why.
        EXPECT_FALSE(error.empty());
    }
    // The first escape becomes two bytes of UTF-8. The other two form a surrogate pair for one
    // character of four bytes, which makes 6.
    EXPECT_EQ(platform::ValueJson::parse("{\"u\": \"\\u00e9\\ud83d\\ude00\"}")->find("u")->string()->size(),
              6u);
}

TEST(UserDefaults, EveryKindSurvivesSynchronizeAndReload) {
    TempFolder temp;
    // The folder nimbrel does not exist yet, so synchronize has to create it.
    const fs::path file = temp.path / "nimbrel" / "defaults.json";
    {
        UserDefaults defaults(file.string());
        // A missing file is the normal first start and is told apart from a damaged one.
        EXPECT_EQ(defaults.lastLoadResult(), UserDefaults::LoadResult::NoFile);
        for (const auto& [key, value] : everyKind())
            defaults.setObject(value, key);
        EXPECT_TRUE(defaults.synchronize());
    }
    // Only the file itself: the temporary file was renamed into place.
    EXPECT_EQ(temp.names(), (std::vector<std::string>{"nimbrel", "nimbrel/defaults.json"}));
    // The first object is gone, so whatever this one holds was read from the file.
    UserDefaults again(file.string());
    EXPECT_EQ(again.lastLoadResult(), UserDefaults::LoadResult::Loaded);
    expectSameDomain(again.persistentDomain(), everyKind());
}

TEST(UserDefaults, PersistentValuesOverRegisteredOnes) {
    TempFolder temp;
    UserDefaults d((temp.path / "d.json").string());
    d.registerDefaults({{"NBHeaderLoadCount", 50000}, {"NBSocketTimeoutSeconds", 60.0}, {"Flag", true}});
    EXPECT_EQ(d.integerForKey("NBHeaderLoadCount"), 50000);
    EXPECT_DOUBLE_EQ(d.doubleForKey("NBSocketTimeoutSeconds"), 60.0);
    // The registered value is the double 60.0, and the integer getter converts it.
    EXPECT_EQ(d.integerForKey("NBSocketTimeoutSeconds"), 60);
    EXPECT_TRUE(d.boolForKey("Flag"));
    // A registered default is readable but does not count as set by the user.
    EXPECT_FALSE(d.hasPersistentValueForKey("Flag"));

    d.setInteger(100, "NBHeaderLoadCount");
    // An explicit false has to win over the registered true, so a lookup must ask whether the key
    // is present and not whether its value is true.
    d.setBool(false, "Flag");
    d.setString("10.0.0.1", "NBBindAddress");
    EXPECT_EQ(d.integerForKey("NBHeaderLoadCount"), 100);
    EXPECT_FALSE(d.boolForKey("Flag"));
    EXPECT_EQ(d.stringForKey("NBBindAddress"), "10.0.0.1");
    // The key holds a string. The data getter returns nothing instead of converting it.
    EXPECT_FALSE(d.dataForKey("NBBindAddress").has_value());
    EXPECT_FALSE(d.stringForKey("Missing").has_value());
    // Numeric getters have no way to say "missing", so they return 0, while the string getter
    // above returns an empty optional.
    EXPECT_EQ(d.integerForKey("Missing"), 0);

    d.removeObjectForKey("NBHeaderLoadCount");
    // Removing the persistent value uncovers the registered one again.
    EXPECT_EQ(d.integerForKey("NBHeaderLoadCount"), 50000);
    EXPECT_TRUE(d.synchronize());
    // Registered values are never written.
    UserDefaults reread((temp.path / "d.json").string());
    // Exactly the two values that were set and not removed. The explicit false for Flag is written
    // although it is a false value.
    EXPECT_EQ(reread.persistentDomain(), (ValueDictionary{{"Flag", false}, {"NBBindAddress", "10.0.0.1"}}));
}

TEST(UserDefaults, CorruptFileIsReportedKeptAsideAndDefaultsServe) {
    // Damage of different kinds. The last one is well-formed JSON with bad data in one entry, and
    // that is enough to reject the whole file. The binary case gives its length because it begins
    // with a NUL.
    const std::string cases[] = {
        "{\"NBHeaderLoadCount\": 12", // truncated
        "[1, 2, 3]\n",                // not a dictionary
        std::string("\x00\x01\x02\xff binary", 12),
        "{\"NBHeaderLoadCount\": {\"$data\": \"%%%%\"}}",
    };
    for (const std::string& contents : cases) {
        TempFolder temp;
        const fs::path file = temp.path / "defaults.json";
        writeText(file, contents);
        // Must exist before the store, whose constructor loads the file and logs the problem.
        CapturedLog log;
        UserDefaults d(file.string());
        d.registerDefaults({{"NBHeaderLoadCount", 50000}});
        EXPECT_EQ(d.lastLoadResult(), UserDefaults::LoadResult::Corrupt);
        // Nothing from the damaged file is used, so the registered default answers and not 12 or a
        // partial value.
        EXPECT_EQ(d.integerForKey("NBHeaderLoadCount"), 50000);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find("could not be read"), std::string::npos) << log.lines[0];

        std::vector<std::string> names = temp.names();
        // One name means that the damaged file was renamed and not copied. Left in place, it would
        // be overwritten by the next save.
        ASSERT_EQ(names.size(), 1u);
        // A search limited to position 0 tests whether the name starts with the prefix. The rest
        // varies and is not checked.
        EXPECT_EQ(names[0].rfind("defaults.json.corrupt-", 0), 0u) << names[0];
        EXPECT_NE(log.lines[0].find(names[0]), std::string::npos);
        EXPECT_EQ(readText(temp.path / names[0]), contents);
        // The window's alert needs to name it too.
        EXPECT_EQ(d.corruptFileKeptAs(), (temp.path / names[0]).string());
        // A missing file is not a corrupt one, so there is no kept file to name.
        EXPECT_EQ(UserDefaults((temp.path / "absent.json").string()).corruptFileKeptAs(), "");

        // New settings go to a new file; the kept one stays untouched.
        d.setInteger(7, "NBHeaderLoadCount");
        EXPECT_TRUE(d.synchronize());
        EXPECT_EQ(readText(temp.path / names[0]), contents);
        // The old path works again: a new store loads the saved 7 from it.
        EXPECT_EQ(UserDefaults(file.string()).integerForKey("NBHeaderLoadCount"), 7);
    }
}

TEST(UserDefaults, SecondCorruptFileDoesNotReplaceTheFirst) {
    TempFolder temp;
    const fs::path file = temp.path / "defaults.json";
    CapturedLog log;
    writeText(file, "first {");
    UserDefaults a(file.string());
    writeText(file, "second {");
    // This load follows the first almost at once, so the name of the kept file has to differ even
    // for two failures in quick succession.
    UserDefaults b(file.string());
    std::vector<std::string> names = temp.names();
    ASSERT_EQ(names.size(), 2u);
    std::vector<std::string> contents{readText(temp.path / names[0]), readText(temp.path / names[1])};
    // The suffix need not sort in the order of writing, so the contents are sorted before
    // comparing.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"first {", "second {"}));
}

TEST(UserDefaults, UnwritableFolderFailsToSynchronizeAndSaysSo) {
    TempFolder temp;
    // A plain file in the place of the parent folder makes saving fail for every user. Removing
    // write permission would not stop a test run as root.
    writeText(temp.path / "blocker", "a file where a folder should be");
    CapturedLog log;
    UserDefaults d((temp.path / "blocker" / "defaults.json").string());
    d.setBool(true, "X");
    EXPECT_FALSE(d.synchronize());
    // Ends the test if nothing was logged, because back() on an empty vector is undefined.
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines.back().find("Settings not saved"), std::string::npos);
    // Still held in memory and retried by the next synchronize.
    EXPECT_TRUE(d.boolForKey("X"));
    // Fails again while the folder is still blocked. A true here would mean that the store had
    // forgotten the unsaved change.
    EXPECT_FALSE(d.synchronize());
    d.removeObjectForKey("X");
}

TEST(UserDefaults, KeyObserversHearEffectiveChanges) {
    TempFolder temp;
    const fs::path file = temp.path / "d.json";
    UserDefaults d(file.string());
    std::vector<std::string> seen;
    platform::ObserverToken token =
        d.observeKey("K", [&](const std::string& key, const Value& o, const Value& n) {
            // Writes -1 where there is no value, so "K:-1->1" reads as a key that had no value and
            // now gives 1.
            seen.push_back(key + ":" + std::to_string(o.toInt64(-1)) + "->" + std::to_string(n.toInt64(-1)));
        });
    // Registering a default counts as a change when it alters what a lookup returns: nothing
    // becomes 1. The other key is not observed.
    d.registerDefaults({{"K", 1}, {"Other", 5}});
    d.setInteger(2, "K");
    d.setInteger(2, "K"); // no change, no call
    d.setInteger(9, "Other");
    // The observer hears 2->1 and not 2 becoming nothing, because the registered 1 shows through
    // again.
    d.removeObjectForKey("K");
    d.setInteger(3, "K");
    // Saving changes no value, so it adds no record.
    d.synchronize();
    writeText(file, "{\"K\": 4}");
    // Reading the file again replaces 3 with the 4 written from outside, and observers hear this
    // like an ordinary set.
    d.load();
    token.reset();
    // Must leave no record, since the token was dropped just before.
    d.setInteger(5, "K");
    EXPECT_EQ(seen, (std::vector<std::string>{"K:-1->1", "K:1->2", "K:2->1", "K:1->3", "K:3->4"}));
}

TEST(UserDefaults, ThreadsReadWriteObserveAndSynchronizeTogether) {
    TempFolder temp;
    UserDefaults d((temp.path / "d.json").string());
    d.registerDefaults({{"shared", 0}});
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread has a key to itself, so it can expect to read back exactly what it
                // wrote. The shared key is written by all four and gives the observer something to
                // hear.
                d.setInteger(i, "key" + std::to_string(t));
                d.setInteger(t * 1000 + i, "shared");
                EXPECT_EQ(d.integerForKey("key" + std::to_string(t)), i);
                // True for i = 0, 50, 100 and 150, so saves of one thread overlap with the writes
                // and saves of the others.
                if (i % 50 == 0)
                    d.synchronize();
            }
        });
    std::thread observer([&] {
        while (!stop) {
            // Registers and drops an observer over and over, so that both happen while other
            // threads are delivering changes.
            platform::ObserverToken token =
                d.observeKey("shared", [&](const std::string&, const Value&, const Value&) { ++calls; });
            std::this_thread::yield();
        }
    });
    for (auto& th : threads)
        th.join();
    // Set after the writers are done, so observers come and go during the whole run.
    stop = true;
    observer.join();
    // The last save inside the threads was at i = 150, so this one is needed to bring the final
    // values to disk.
    EXPECT_TRUE(d.synchronize());
    UserDefaults reread((temp.path / "d.json").string());
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(reread.integerForKey("key" + std::to_string(t)), 199);
}

TEST(UserDefaults, DefaultPathFollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because later setenv calls may invalidate the pointer that getenv returned.
    // After this, saved just tells whether the variable existed.
    std::string previous = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/nb-xdg-config", 1);
    EXPECT_EQ(UserDefaults::defaultFilePath(), "/tmp/nb-xdg-config/nimbrel/defaults.json");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    // Tests that the path ends with this text. A relative XDG_CONFIG_HOME is ignored, and the part
    // before it comes from the usual .config folder, as the next check shows.
    EXPECT_EQ(UserDefaults::defaultFilePath().rfind("/nimbrel/defaults.json"),
              UserDefaults::defaultFilePath().size() - std::string("/nimbrel/defaults.json").size());
    EXPECT_NE(UserDefaults::defaultFilePath().find("/.config/"), std::string::npos);
    // A variable that was not set is removed again, since an empty one is not the same as none.
    if (saved)
        ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST(UserDefaults, StandardObjectFeedsTheDebugLoggingSetting) {
    TempFolder temp;
    UserDefaults d((temp.path / "d.json").string());
    d.setBool(true, "DebugLogging");
    UserDefaults* previous = UserDefaults::setStandard(&d);
    EXPECT_EQ(&UserDefaults::standard(), &d);
    CapturedLog log;
    // Clears the answer remembered from earlier, so that the next question reads the store
    // installed above.
    platform::resetDebugLoggingForTesting();
    EXPECT_TRUE(platform::debugLoggingEnabled());
    // The first question announces the setting in the log with exactly one line.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"DEBUG LOGGING IS ON"}));
    // Read once per process: later changes do not count.
    d.setBool(false, "DebugLogging");
    EXPECT_TRUE(platform::debugLoggingEnabled());
    // Puts the earlier store back first and then clears the remembered answer, so later tests
    // neither reach the local store nor inherit its setting.
    UserDefaults::setStandard(previous);
    platform::resetDebugLoggingForTesting();
}

} // namespace
