// SPDX-License-Identifier: MIT
// Drafts in the whole program (its real panes on the real engine): a draft
// saved again shows its new texts in the drafts pane; a draft saved in a
// compose window survives a kill -9 of the process in the middle of editing
// and is in the drafts pane after the relaunch; quitting with an unsent
// compose window asks first. The killed process is this test program again,
// started with a filter that runs only its child half.
#include "AppTestSupport.h"
#include "ApplicationPanes.h"
#include "NBDraftsController.h"
#include "NBDraftsListRow.h"
#include "NBMessageComposerController.h"
#include "NBMessageEditorView.h"
#include "NBPostMessage.h"
#include "NBSourceListController.h"
#include "NBSourceListHeaderRow.h"
#include "ZCLayerListView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTextCursor>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace apptest;

namespace {

constexpr const char* kChildFolder = "NB_DRAFT_CHILD_FOLDER";
constexpr const char* kSubject = "Written before the crash";
constexpr const char* kBody = "Half a thought about the harbour light, and then the power went.";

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

// One launch of the program's real panes in a folder (the crash test's
// child and parent share one folder, so it is named by its path).
class ProgramLaunch {
public:
    explicit ProgramLaunch(const std::string& path) {
        m_previousLoop = platform::RunLoop::setMain(&m_loop);
        m_engine = std::make_unique<NBEngine>(configurationAt(path, m_loop, m_center));
        NBPreferences::registerDefaults(
            m_engine->defaults(), NBPreferences::SystemInfo{std::string("Ann Example"), path + "/Downloads"});
        ApplicationPanes::Options options;
        options.makeWebView = [] { return std::make_unique<FakeWebView>(); };
        delegate = std::make_unique<AppDelegate>(AppDelegate::Context{
            *m_engine, alerts, ApplicationPanes::make(*m_engine, alerts, std::move(options)), [] {}, {}});
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        controller().window()->resize(900, 560);
    }
    ~ProgramLaunch() {
        for (NBMessageComposerController* composer : NBMessageComposerController::openComposers()) {
            composer->setEdited(false);
            delete composer;
        }
        delegate.reset();
        m_engine.reset();
        platform::RunLoop::setMain(m_previousLoop);
    }
    NimbrelController& controller() { return *delegate->nimbrelController(); }
    NBMessageComposerController* newComposer() {
        delegate->messageServices()->openComposer(nullptr, {}, nullptr, std::nullopt);
        auto open = NBMessageComposerController::openComposers();
        return open.empty() ? nullptr : open.back();
    }
    // The drafts pane, shown in the main window.
    NBDraftsController* showDrafts() {
        controller().showDraftsView();
        QApplication::processEvents();
        return dynamic_cast<NBDraftsController*>(controller().shownContentsController());
    }
    static std::vector<QString> subjects(NBDraftsController& pane) {
        std::vector<QString> out;
        for (const auto& row : pane.listView().allRows())
            if (auto* draft = dynamic_cast<NBDraftsListRow*>(row.get()))
                out.push_back(draft->subjectText());
        return out;
    }

    ScriptedAlertPresenter alerts;
    std::unique_ptr<AppDelegate> delegate;

private:
    platform::RunLoop m_loop;
    platform::RunLoop* m_previousLoop = nullptr;
    platform::NotificationCenter m_center;
    std::unique_ptr<NBEngine> m_engine;
};

TEST(ProgramDrafts, ADraftSavedAgainShowsItsNewTextsInTheDraftsPane) {
    nbtest::TestFolder folder;
    ProgramLaunch launch(folder.path());
    NBMessageComposerController* composer = launch.newComposer();
    ASSERT_NE(composer, nullptr);
    composer->groupsField()->setText(QStringLiteral("nimbrel.test"));
    composer->subjectField()->setText(QStringLiteral("First words"));
    composer->saveAsDraft();
    NBDraftsController* pane = launch.showDrafts();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(ProgramLaunch::subjects(*pane), std::vector<QString>{QStringLiteral("First words")});

    composer->subjectField()->setText(QStringLiteral("Second thoughts"));
    composer->saveAsDraft();
    ASSERT_EQ(launch.delegate->draftMessages().size(), 1u);
    EXPECT_EQ(ProgramLaunch::subjects(*pane), std::vector<QString>{QStringLiteral("Second thoughts")});
}

// The child half: saves a draft, goes on editing and waits for the end.
TEST(DraftCrashChild, SavesADraftKeepsEditingAndWaitsToBeKilled) {
    const char* path = std::getenv(kChildFolder);
    if (!path)
        GTEST_SKIP() << "runs only as the child of the crash test";
    ProgramLaunch launch(path);
    NBMessageComposerController* composer = launch.newComposer();
    ASSERT_NE(composer, nullptr);
    composer->groupsField()->setText(QStringLiteral("nimbrel.test"));
    composer->subjectField()->setText(QString::fromUtf8(kSubject));
    composer->editorView()->textCursor().insertText(QString::fromUtf8(kBody));
    composer->saveAsDraft();
    // Still editing when the end comes: these words are never saved.
    composer->editorView()->textCursor().insertText(QStringLiteral(" Never saved."));
    std::printf("draft saved\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

TEST(DraftCrash, ADraftSavedBeforeAKillIsInTheDraftsPaneAfterTheRelaunchAndAnUnsentComposerHoldsTheQuit) {
    nbtest::TestFolder folder;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildFolder, QString::fromStdString(folder.path()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=DraftCrashChild.*")});
    ASSERT_TRUE(child.waitForStarted(10000));
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (output.find("draft saved") == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           child.state() == QProcess::Running) {
        child.waitForReadyRead(200);
        output += child.readAll().toStdString();
    }
    ASSERT_NE(output.find("draft saved"), std::string::npos) << output;
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    ProgramLaunch launch(folder.path());
    EXPECT_TRUE(launch.delegate->didQuitUnexpectedly());
    const auto drafts = launch.delegate->draftMessages();
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0]->subject(), kSubject);
    EXPECT_EQ(drafts[0]->newsgroups(), "nimbrel.test");
    const std::string body = drafts[0]->body() ? drafts[0]->body()->utf8() : std::string();
    EXPECT_EQ(body.rfind(kBody, 0), 0u) << body;
    EXPECT_EQ(body.find("Never saved."), std::string::npos) << body;
    NBDraftsController* pane = launch.showDrafts();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(ProgramLaunch::subjects(*pane), std::vector<QString>{QString::fromUtf8(kSubject)});
    // The sidebar follows the pane shown from code: DRAFTS is its selection.
    auto* sidebar = dynamic_cast<NBSourceListController*>(launch.controller().sourceListController());
    ASSERT_NE(sidebar, nullptr);
    EXPECT_EQ(sidebar->selection(), NBSourceListServices::Selection::Drafts);
    auto* draftsRow = dynamic_cast<NBSourceListHeaderRow*>(sidebar->draftsNode()->row());
    ASSERT_NE(draftsRow, nullptr);
    EXPECT_TRUE(draftsRow->isHighlighted());
    // The sidebar's rows slide into place first.
    QElapsedTimer slide;
    slide.start();
    while (slide.elapsed() < 600)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    saveScreenshot(launch.controller().window(), "main-window-drafts");

    // Quitting with an unsent compose window asks first and does not quit.
    NBMessageComposerController* composer = launch.newComposer();
    ASSERT_NE(composer, nullptr);
    composer->editorView()->textCursor().insertText(QStringLiteral("unsent"));
    ASSERT_TRUE(composer->isEdited());
    EXPECT_FALSE(launch.delegate->requestQuit());
    EXPECT_FALSE(launch.delegate->isTerminating());
    ASSERT_FALSE(launch.alerts.shown().empty());
    EXPECT_EQ(launch.alerts.shown().back().request.messageText,
              QStringLiteral("Do you want to post this message before closing?"));
    // "Cancel": the program keeps running with the window open.
    EXPECT_TRUE(launch.alerts.answerSheet(AlertPresenter::OtherReturn));
    EXPECT_FALSE(launch.delegate->isTerminating());
    EXPECT_EQ(NBMessageComposerController::openComposers().size(), 1u);
}

} // namespace
