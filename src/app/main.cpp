// SPDX-License-Identifier: MIT
// The entry point of nimbrel: prepares the process (kilobyte size, random
// seeds, SIGPIPE, the crash log), hands a second start's items to the
// running instance, makes the engine and registers the defaults, then runs
// the application delegate's launch and Qt's event loop.
#include "AppDelegate.h"
#include "ApplicationPanes.h"
#include "NBActivityController.h"
#include "FatalErrorLog.h"
#include "Formatting.h"
#include "Log.h"
#include "NBEngine.h"
#include "NBPreferences.h"
#include "QtAlertPresenter.h"
#include "QtRunLoopDriver.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

namespace {

// Why Qt would find no display, or nullptr when it can open one.
const char* missingDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string name = platform ? platform : "";
    const bool hasX = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
    const bool hasWayland = std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY");
    if (name.empty())
        return hasX || hasWayland ? nullptr : "DISPLAY and WAYLAND_DISPLAY are not set";
    if (name.rfind("xcb", 0) == 0)
        return hasX ? nullptr : "DISPLAY is not set";
    if (name.rfind("wayland", 0) == 0)
        return hasWayland ? nullptr : "WAYLAND_DISPLAY is not set";
    return nullptr;
}

void seedRandom() {
    ::srandom(static_cast<unsigned>(std::time(nullptr)));
    unsigned seed = 0;
    if (::getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed))
        ::srandom(seed);
}

// Chromium refuses to run as root inside its sandbox; and it must not reach
// out on its own.
void prepareWebEngine() {
    if (::getuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-background-networking --disable-component-update", 0);
}

// Command-line items as a running instance can open them: files as absolute paths.
QStringList handOverItems(const QStringList& arguments) {
    QStringList items;
    for (const QString& argument : arguments.mid(1)) {
        if (AppDelegate::isURLItem(argument))
            items << argument;
        else
            items << QFileInfo(argument).absoluteFilePath();
    }
    return items;
}

} // namespace

// Sanitizer builds: the web engine frees some of its own objects through a
// base of another size, and it and the desktop's libraries keep objects until
// exit on purpose; the tests check our code for leaks, a run by hand does not.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:detect_leaks=0";
}

int main(int argc, char** argv) {
    if (const char* why = missingDisplay()) {
        std::fprintf(stderr, "nimbrel: no display (%s); to run without one, set QT_QPA_PLATFORM=offscreen\n",
                     why);
        return 2;
    }
    util::setSystemKilobytes();
    seedRandom();
    // Writers to closed sockets and pipes get an error, never the signal.
    std::signal(SIGPIPE, SIG_IGN);
    FatalErrorLog::install();
    platform::markMainThread();
    prepareWebEngine();

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("nimbrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Nimbrel"));
    QApplication::setDesktopFileName(QStringLiteral("nimbrel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/nimbrel.svg")));
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList items = handOverItems(QCoreApplication::arguments());
    SingleInstance instance;
    if (instance.start() == SingleInstance::Role::Secondary)
        return instance.handOver(items) ? 0 : 1;

    NBEngine engine;
    NBPreferences::registerDefaults(engine.defaults());
    QtRunLoopDriver driver(engine.runLoop());
    QtAlertPresenter alerts;
    ApplicationPanes::reportUnhandledMailLinks(alerts);
    AppDelegate delegate(AppDelegate::Context{
        engine, alerts, ApplicationPanes::make(engine, alerts), [] { QCoreApplication::quit(); }, {}});
    instance.setHandler([&delegate](const QStringList& handed) { delegate.openFiles(handed); });
    TerminationSignals termination([&delegate] { delegate.terminateNow(); });

    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    // The activity window collects the transcript from launch on.
    NBActivityController activity(engine, [&delegate] { return delegate.server(); });
    delegate.setActivityWindowShower([&activity] { activity.showWindow(); });
    activity.setFindPanel({&ApplicationPanes::performFind, &ApplicationPanes::validateFindPreviousNext});
    if (!items.isEmpty())
        delegate.openFiles(items);
    return QApplication::exec();
}
