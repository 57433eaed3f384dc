// SPDX-License-Identifier: MIT
// Drafts in the whole program (its real panes on the real engine): a draft
// saved in a compose window survives a kill -9 of the process in the middle
// of editing and is in the drafts pane after the relaunch; quitting with an
// unsent compose window asks first. The killed process is this test program
// again, started with a filter that runs only its child half.
#include "AppTestSupport.h"
#include "ApplicationPanes.h"
#include "NBMessageComposerController.h"
#include "NBMessageEditorView.h"
#include "NBPostMessage.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTextCursor>
#include <QThread>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace apptest;

namespace {

// Two tests in one binary play both halves of the crash: the parent starts this executable again,
// waits for a line on its stdout, kills it and then launches the panes itself on the same folder.
// All that passes between the two processes is the folder's path in an environment variable, the
// files below it and that one line. ProgramLaunch builds and tears down the program the same way
// in both, so the relaunch reads exactly the paths the child wrote to.
constexpr const char* kChildFolder = "NB_DRAFT_CHILD_FOLDER";
constexpr const char* kSubject = "Written before the crash";
constexpr const char* kBody = "Half a thought about the harbour light, and then the power went.";

// Each path derives from the one folder, so two launches given the same path share settings and
// data. The loop and center are kept as bare pointers and must outlive the engine.
NBEngine::Configuration configurationAt(const std::string& path, platform::RunLoop& loop,
                                        platform::NotificationCenter& center) {
    NBEngine::Configuration c;
    c.defaultsPath = path + "/config/nimbrel/defaults.json";
    c.environment = util::AppFolders::Environment{path, path + "/data", path + "/cache", path + "/config"};
    c.keychainStore = std::make_shared<ZCMemoryKeychainStore>();
    c.runLoop = &loop;
    c.notificationCenter = &center;
    c.watchReachability = false;
    return c;
}

// One launch of the program's real panes in a folder.
struct ProgramLaunch {
    // Declared before the engine and delegate, so these are destroyed after them.
    platform::RunLoop loop;
    platform::RunLoop* previousLoop = nullptr;
    platform::NotificationCenter center;
    ScriptedAlertPresenter alerts;
    std::unique_ptr<NBEngine> engine;
    std::unique_ptr<AppDelegate> delegate;
    int exits = 0;

    explicit ProgramLaunch(const std::string& path) {
        // The main loop is replaced before the engine exists, and the earlier one is kept for the
        // destructor to put back.
        previousLoop = platform::RunLoop::setMain(&loop);
        engine = std::make_unique<NBEngine>(configurationAt(path, loop, center));
        NBPreferences::registerDefaults(
            engine->defaults(), NBPreferences::SystemInfo{std::string("Ann Example"), path + "/Downloads"});
        ApplicationPanes::Options options;
        options.makeWebView = [] { return std::make_unique<FakeWebView>(); };
        delegate = std::make_unique<AppDelegate>(
            AppDelegate::Context{*engine,
                                 alerts,
                                 ApplicationPanes::make(*engine, alerts, std::move(options)),
                                 [this] { ++exits; },
                                 {}});
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
    }
    // Teardown runs from user to used: composers, then the delegate, which was built on a
    // reference to the engine, then the engine, and last the main loop.
    ~ProgramLaunch() {
        for (NBMessageComposerController* composer : NBMessageComposerController::openComposers()) {
            composer->setEdited(false);
            delete composer;
        }
        delegate.reset();
        engine.reset();
        platform::RunLoop::setMain(previousLoop);
    }
    // Takes the last open composer as the new one; null if none opened, so callers assert on it.
    NBMessageComposerController* newComposer() {
        delegate->messageServices()->openComposer(nullptr, {}, nullptr, std::nullopt);
        auto open = NBMessageComposerController::openComposers();
        return open.empty() ? nullptr : open.back();
    }
};

TEST(DraftCrashChild, SavesADraftKeepsEditingAndWaitsToBeKilled) {
    const char* folder = std::getenv(kChildFolder);
    // In an ordinary run of the whole binary the variable is unset, and without this skip the test
    // would block forever in its final loop.
    if (!folder)
        GTEST_SKIP() << "runs only as the child of the crash test";
    ProgramLaunch launch(folder);
    NBMessageComposerController* composer = launch.newComposer();
    ASSERT_NE(composer, nullptr);
    composer->groupsField()->setText(QStringLiteral("nimbrel.test"));
    composer->subjectField()->setText(QString::fromUtf8(kSubject));
    composer->editorView()->textCursor().insertText(QString::fromUtf8(kBody));
    composer->saveAsDraft();
    // Still editing when the end comes: these words are not saved.
    composer->editorView()->textCursor().insertText(QStringLiteral(" Never saved."));
    std::printf("draft saved\n");
    // Stdout is a pipe here and so fully buffered; unflushed, the line would never reach the
    // parent.
    std::fflush(stdout);
    // pause() returns after a handled signal, hence the loop. The launch's destructor never runs,
    // so no orderly teardown touches the folder.
    for (;;)
        ::pause();
}

TEST(DraftCrash, ADraftSavedBeforeAKillIsInTheDraftsPaneAfterTheRelaunch) {
    nbtest::TestFolder folder;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildFolder, QString::fromStdString(folder.path()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    // The filter leaves out the DraftCrash test, so the child does not start a child of its own.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=DraftCrashChild.*")});
    ASSERT_TRUE(child.waitForStarted(10000));
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Output is gathered across reads because the line can arrive in pieces or among gtest's own.
    // A child that fails an assertion exits, which ends the wait before the deadline.
    while (output.find("draft saved") == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           child.state() == QProcess::Running) {
        child.waitForReadyRead(200);
        output += child.readAll().toStdString();
    }
    ASSERT_NE(output.find("draft saved"), std::string::npos) << output;
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(30000));
    // Qt reports CrashExit for a process ended by a signal; a child that had returned by itself
    // would give NormalExit.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    ProgramLaunch launch(folder.path());
    EXPECT_TRUE(launch.delegate->didQuitUnexpectedly());
    const auto drafts = launch.delegate->draftMessages();
    // Must stop the test on a mismatch, since drafts[0] is read next.
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0]->subject(), kSubject);
    EXPECT_EQ(drafts[0]->newsgroups(), "nimbrel.test");
    // rfind from position 0 can match only at the start, so this is a prefix test: text after
    // kBody is allowed here, and the next check rules out the unsaved words.
    EXPECT_EQ(drafts[0]->body()->utf8().rfind(kBody, 0), 0u) << drafts[0]->body()->utf8();
    EXPECT_EQ(drafts[0]->body()->utf8().find("Never saved."), std::string::npos);

    NimbrelController& controller = *launch.delegate->nimbrelController();
    controller.window()->resize(900, 560);
    controller.showDraftsView();
    QApplication::processEvents();
    saveScreenshot(controller.window(), "main-window-drafts");

    // Quitting with an unsent compose window asks first and does not quit.
    NBMessageComposerController* composer = launch.newComposer();
    ASSERT_NE(composer, nullptr);
    composer->editorView()->textCursor().insertText(QStringLiteral("unsent"));
    EXPECT_FALSE(launch.delegate->requestQuit());
    ASSERT_FALSE(launch.alerts.shown().empty());
    EXPECT_EQ(launch.alerts.shown().back().request.messageText,
              QStringLiteral("Do you want to post this message before closing?"));
    EXPECT_TRUE(launch.alerts.answerSheet(AlertPresenter::OtherReturn));
}

} // namespace
