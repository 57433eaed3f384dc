// SPDX-License-Identifier: MIT
// The real Secret Service code against gnome-keyring in a private D-Bus
// session. Each test re-runs this program for its body inside
// dbus-run-session with a keyring unlocked in a temporary home, so the
// user's own keyring and bus are never touched.
#include "NBServer.h"
#include "TestFolder.h"
#include "ZCKeychain.h"
#include "ZCSecretServiceStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Each test passes through its own function in two processes. In the first, RUN_BODY_IN_CHILD sees
// that this variable is unset, has runChild start the program again with a filter for the same
// test, and expects exit code 0. In the second the variable is set, so the macro falls through and
// the body runs against the bus that runChild arranged. One test gets a working keyring, the other
// a bus address where nothing listens.
constexpr const char* kChildVariable = "NB_KEYRING_TEST_CHILD";

// Only the presence of the variable counts, not its value.
bool isChild() {
    return std::getenv(kChildVariable) != nullptr;
}

// Lets the shell search PATH; the name goes into the command unquoted, so it must be a plain
// program name.
bool haveProgram(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Gives "Suite.Name", the form that --gtest_filter takes. It works only while a test is running,
// since current_test_info() is null otherwise.
std::string testName() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// Runs this test's body in a child process; withKeyring starts a private bus
// and an unlocked gnome-keyring, otherwise the child gets an unreachable bus.
int runChild(bool withKeyring) {
    nbtest::TestFolder home;
    // XDG_RUNTIME_DIR is meant to be accessible to its owner alone, hence the explicit mode 0700,
    // which does not depend on the umask.
    const std::string run = home.file("run");
    std::filesystem::create_directories(run);
    chmod(run.c_str(), 0700);
    // Resolves to the running binary however it was started, so the child is the same build.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // HOME and the XDG folders all point into the temporary folder, and without display variables
    // the child has no screen to open a prompt on. The last assignment is what makes isChild()
    // true in the new process.
    std::string environment = "env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + home.path() +
                              "' XDG_RUNTIME_DIR='" + run + "' XDG_DATA_HOME='" + home.file("data") +
                              "' XDG_CONFIG_HOME='" + home.file("config") + "' " + kChildVariable + "=1 ";
    const std::string child = "'" + self + "' --gtest_filter='" + testName() + "'";
    // With a keyring, the binary and filter are passed to sh as $0 and $1, which avoids nesting
    // quotes inside the script. The exec replaces the shell with the test program, so that
    // program's exit code is the one handed back. A body that hangs is ended after 120 seconds,
    // and timeout's own exit code then fails the test.
    std::string command;
    if (withKeyring)
        command =
            "timeout 120 " + environment +
            "dbus-run-session -- sh -c 'printf pass | gnome-keyring-daemon --unlock --components=secrets "
            ">/dev/null; exec \"$0\" \"$1\"' '" +
            self + "' '--gtest_filter=" + testName() + "' 2>&1";
    else
        command = "timeout 120 " + environment + "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.file("no-bus") +
                  " " + child + " 2>&1";
    // system() returns a wait status, which must be unpacked before it can be compared with 0; -1
    // stands for an end without an exit code.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A macro because both GTEST_SKIP and the return must leave the test function itself, which a
// helper function could not do.
#define RUN_BODY_IN_CHILD(withKeyring)                                                                       \
    do {                                                                                                     \
        if (!isChild()) {                                                                                    \
            if (!haveProgram("dbus-run-session") || !haveProgram("gnome-keyring-daemon"))                    \
                GTEST_SKIP() << "dbus-run-session and gnome-keyring-daemon are needed";                      \
            EXPECT_EQ(runChild(withKeyring), 0);                                                             \
            return;                                                                                          \
        }                                                                                                    \
    } while (0)

constexpr uint32_t nntp = ZCKeychain::kProtocolNNTP;

TEST(SecretServiceKeyring, PasswordsRoundTripThroughGnomeKeyring) {
    RUN_BODY_IN_CHILD(true);
    // With no store set, ZCKeychain uses the Secret Service, as the direct lookups below confirm.
    ZCKeychain::setStore(nullptr);
    struct Case {
        std::string user, server, password;
    };
    const Case cases[] = {
        {"joe", "news.example.test", "s3cret"},
        {"j\xC3\xB6rg",
         "n\xC3\xBC"
         "ws.example.test",
         "p\xC3\xA4ss \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x94\x91"},
        {"o'brien", "news.example.test", "with \"quotes\" and 'apostrophes'"},
    };
    for (const auto& c : cases) {
        int32_t status = 1;
        EXPECT_TRUE(ZCKeychain::savePassword(c.password, c.user, c.server, nntp, &status)) << c.user;
        EXPECT_EQ(status, 0);
    }
    // Asks the service without going through ZCKeychain, whose memory for the session could
    // otherwise hide a save that never arrived.
    ZCSecretServiceStore direct;
    for (const auto& c : cases) {
        int32_t status = 1;
        EXPECT_EQ(ZCKeychain::passwordForUsername(c.user, c.server, nntp, &status), c.password);
        EXPECT_EQ(status, 0);
        // It is in the keyring itself, not only in this process.
        std::optional<std::string> stored;
        EXPECT_EQ(direct.findPassword({c.server, c.user, nntp}, stored), ZCKeychainStore::kSuccess);
        EXPECT_EQ(stored, c.password);
    }
    // Joe's item exists for this server, but the protocol is part of the key and must match too.
    std::optional<std::string> none;
    EXPECT_EQ(direct.findPassword({"news.example.test", "joe", 0x68747470}, none),
              ZCKeychainStore::kItemNotFound);

    // Replacing, and an empty password that changes nothing.
    EXPECT_TRUE(ZCKeychain::savePassword(std::string("second"), "joe", "news.example.test", nntp));
    EXPECT_TRUE(ZCKeychain::savePassword(std::string(), "joe", "news.example.test", nntp));
    EXPECT_EQ(ZCKeychain::passwordForUsername("joe", "news.example.test", nntp), "second");
    // There is no item for this user, so an empty password is a failure rather than a new entry.
    EXPECT_FALSE(ZCKeychain::savePassword(std::string(), "nobody", "news.example.test", nntp));

    // A server reads what another server object of the same account saved.
    NBServer* a = NBServer::server();
    a->setAddress("nntp.example.test");
    a->setUsername("\xC3\xA9lodie");
    EXPECT_TRUE(a->setPassword(std::string("\xC3\xA7\xC3\xA0 va")));
    // This object is never given a password, only the same address and username, so the value has
    // to come from the keychain.
    NBServer* b = NBServer::server();
    b->setAddress("nntp.example.test");
    b->setUsername("\xC3\xA9lodie");
    EXPECT_EQ(b->password(), "\xC3\xA7\xC3\xA0 va");
}

TEST(SecretServiceKeyring, UnreachableServiceKeepsPasswordForTheSession) {
    RUN_BODY_IN_CHILD(false);
    ZCKeychain::setStore(nullptr);
    int32_t status = 0;
    EXPECT_FALSE(
        ZCKeychain::savePassword(std::string("temporary"), "joe", "news.example.test", nntp, &status));
    EXPECT_EQ(status, ZCKeychainStore::kNotAvailable);
    EXPECT_EQ(ZCKeychain::passwordForUsername("joe", "news.example.test", nntp), "temporary");

    NBServer* s = NBServer::server();
    s->setAddress("other.example.test");
    s->setUsername("ann");
    // The server object reports the failed save as well, yet still hands out the password.
    EXPECT_FALSE(s->setPassword(std::string("for now")));
    EXPECT_EQ(s->password(), "for now");
    // Only the address and username link this object to the previous one, so the password must
    // come from memory that both share.
    NBServer* t = NBServer::server();
    t->setAddress("other.example.test");
    t->setUsername("ann");
    EXPECT_EQ(t->password(), "for now");
}

} // namespace
