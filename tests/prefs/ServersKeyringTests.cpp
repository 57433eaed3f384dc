// SPDX-License-Identifier: MIT
// The Servers pane's password against gnome-keyring in a private D-Bus
// session: the body re-runs in a child process inside dbus-run-session with
// an unlocked keyring in a temporary home, so the user's own keyring is never
// touched. The password is found by secret-tool and nowhere in the settings
// file, the server-list archive or the log.
#include "Log.h"
#include "NBPreferencesServersController.h"
#include "NBServerList.h"
#include "NBValidatingSecureTextField.h"
#include "NBValidatingTextField.h"
#include "PrefsTestSupport.h"

#include <QLineEdit>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
// The two roles of the test are told apart by this variable: the outer process finds it unset and
// starts a child, and the child finds it set and runs the real body. Without it the child would
// start another child in turn.
constexpr const char* kChildVariable = "NB_PREFS_KEYRING_TEST_CHILD";
constexpr const char* kPassword = "Kr1ng-only-PW";

bool haveProgram(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs only the current test again, by its suite and name, and gives the child's exit code.
// Googletest exits with 0 when nothing failed, so 0 means the body passed inside the private
// session.
int runChildInKeyring() {
    nbtest::TestFolder home;
    const std::string run = home.file("run");
    fs::create_directories(run);
    // The XDG rules want the runtime directory open to its owner only.
    chmod(run.c_str(), 0700);
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // The inner sh receives the test binary as $0 and the filter as $1. Its exec replaces the
    // shell, so the test's own exit code travels back through dbus-run-session, env and timeout.
    // With both display variables removed, nothing in the session can open a window on the user's
    // desktop.
    const std::string command =
        "timeout 120 env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + home.path() + "' XDG_RUNTIME_DIR='" + run +
        "' XDG_DATA_HOME='" + home.file("data") + "' XDG_CONFIG_HOME='" + home.file("config") + "' " +
        kChildVariable +
        "=1 dbus-run-session -- sh -c 'printf pass | gnome-keyring-daemon --unlock --components=secrets "
        ">/dev/null; exec \"$0\" \"$1\"' '" +
        self + "' '--gtest_filter=" + info->test_suite_name() + "." + info->name() + "' 2>&1";
    const int status = std::system(command.c_str());
    // A shell ended by a signal has no exit code; -1 then makes the caller's comparison with 0
    // fail.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Asks a separate program, so the answer does not come from the pane's own memory. When nothing
// matches the attributes the result is empty. Into a pipe secret-tool writes the bare secret
// without a newline, so it can be compared exactly.
std::string lookUp(const std::string& server, const std::string& account) {
    const std::string command = "secret-tool lookup xdg:schema org.nimbrel.InternetPassword server '" +
                                server + "' account '" + account + "' protocol nntp 2>/dev/null";
    std::string found;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            found += buffer;
        pclose(pipe);
    }
    return found;
}

// A file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ServersKeyring : prefstest::PrefsFixture {};

TEST_F(ServersKeyring, ThePasswordIsInTheKeyringAndNowhereElse) {
    if (!std::getenv(kChildVariable)) {
        if (!haveProgram("dbus-run-session") || !haveProgram("gnome-keyring-daemon") ||
            !haveProgram("secret-tool"))
            GTEST_SKIP() << "dbus-run-session, gnome-keyring-daemon and secret-tool are needed";
        EXPECT_EQ(runChildInKeyring(), 0);
        return;
    }
    ZCKeychain::setStore(nullptr); // the real Secret Service
    std::string logged;
    platform::setLogSink([&logged](std::string_view line) { logged += std::string(line) + "\n"; });
    {
        NBPreferencesServersController pane({app, defaults, alerts, loop});
        // Connected, no TLS, login needed, login accepted: the pane commits as after a good test,
        // with no network.
        pane.setServerCheck([](const NBServerCheckRequest&) {
            return NBServerCheckResult{true, false, true, true};
        });
        pane.view();
        pane.serverListAdd();
        pane.descriptionField()->setText("Keyring server");
        pane.addressField()->setText("news.keyring.example");
        pane.usernameField()->setText("reader");
        pane.passwordField()->setText(kPassword);
        pane.controlValueChanged(pane.passwordField());
        pane.waitForChecks();
        // The check has ended by now, but its result reaches the pane through the loop. Only then
        // is the server committed, so the loop runs until it appears, for five seconds at most.
        loop.runUntil([this] { return !app.servers.empty(); }, 5);
        ASSERT_EQ(app.servers.size(), 1u);
        EXPECT_EQ(lookUp("news.keyring.example", "reader"), kPassword);

        NBServerList::shared().setServers(app.servers);
        ASSERT_TRUE(NBServerList::shared().saveToDefaults(defaults));
        defaults.synchronize();
        EXPECT_EQ(readFile(defaults.filePath()).find(kPassword), std::string::npos);

        // A fresh pane reads it back from the keyring.
        NBPreferencesServersController again({app, defaults, alerts, loop});
        again.view();
        EXPECT_EQ(again.passwordField()->text().toStdString(), kPassword);
    }
    platform::setLogSink({});
    EXPECT_EQ(logged.find(kPassword), std::string::npos);
    // Looks through every regular file below the fixture's folder, at whatever depth, and names
    // the one that holds the password.
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(readFile(entry.path().string()).find(kPassword), std::string::npos) << entry.path();
        }
    }
}

} // namespace
