// SPDX-License-Identifier: MIT
// The main of the tests that run Qt WebEngine: offscreen, fixed scale and
// font, no sandbox when run as root, no GPU, nothing fetched from outside
// loopback (a dead proxy for everything else), and the web engine's files in
// a private home.
#include "Log.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// The web engine's own code frees some objects through a base of another
// size; that is its business, not ours.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

// Chromium keeps process-wide objects until exit on purpose.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore\nleak:libQt6Gui\nleak:libfontconfig\nleak:libglib\n";
}

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_SCALE_FACTOR", "1", 0);
    setenv("QT_FONT_DPI", "96", 0);
    if (::getuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS",
           "--no-sandbox --disable-gpu --disable-background-networking --disable-component-update "
           "--proxy-server=http://127.0.0.1:9",
           1);
    char home[] = "/tmp/nb_webtest_XXXXXX";
    if (mkdtemp(home)) {
        const std::string base = home;
        setenv("HOME", home, 1);
        setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        std::filesystem::create_directory(base + "/run");
        std::filesystem::permissions(base + "/run", std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (base + "/run").c_str(), 1);
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    platform::markMainThread();
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    if (std::string(home).find("XXXXXX") == std::string::npos)
        std::filesystem::remove_all(home, ec);
    return result;
}
