// SPDX-License-Identifier: MIT
// Downloaded ZIP files in the whole program (its real panes on the real
// engine): opened with the desktop's program for them only while the user
// has turned "NBOpenDownloadedZIPFiles" on in the Transfers pane. The
// program's opener is replaced by a recorder; the download ends as its
// worker would end it, without a server.
#include "AppTestSupport.h"
#include "ApplicationPanes.h"
#include "NBDownloadFile.h"
#include "NBFilePart.h"
#include "NBNewsgroup.h"
#include "NBPreferencesTransfersController.h"
#include "NBTransfersController.h"

#include <QCheckBox>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace apptest;

namespace {

// Drives finished ZIP downloads through the real transfers controller and checks which of them
// reach the opener. SetUp swaps two outlets for recorders: paths to open land in m_opened, queued
// operations in m_queued. download() then plays the worker's part: it lets the controller create
// the operation, writes the file, marks item and operation finished and reports the end. The test
// calls it with the pane's check box off, on and off again, and each call needs m_opened empty at
// its start.
class ZIPOpeningTest : public testing::Test {
protected:
    void SetUp() override {
        m_previousLoop = platform::RunLoop::setMain(&m_loop);
        m_engine = std::make_unique<NBEngine>(coretest::testConfiguration(m_folder, m_loop, m_center));
        NBPreferences::registerDefaults(m_engine->defaults(), testSystem(m_folder));
        ApplicationPanes::Options options;
        options.makeWebView = [] { return std::make_unique<FakeWebView>(); };
        options.openFile = [this](const std::string& path) { m_opened.push_back(path); };
        m_delegate = std::make_unique<AppDelegate>(AppDelegate::Context{
            *m_engine, m_alerts, ApplicationPanes::make(*m_engine, m_alerts, std::move(options)), [] {}, {}});
        m_delegate->applicationWillFinishLaunching();
        m_delegate->applicationDidFinishLaunching();
        m_transfers = dynamic_cast<NBTransfersController*>(m_delegate->transfersServices());
        ASSERT_TRUE(m_transfers);
        m_transfers->setOperationQueuer(
            [this](NBServer*, const NBNetworkOperationQueue::OperationList& ops, bool) {
                m_queued.insert(m_queued.end(), ops.begin(), ops.end());
            });
        m_server = NBServer::server();
        m_server->setAddress("127.0.0.1");
        m_newsgroup = NBNewsgroup::newsgroup();
        m_newsgroup->setName("alt.binaries.archives");
        m_newsgroup->setServer(m_server);
    }
    void TearDown() override {
        // The delegate and its panes hold references to the engine, so they go first; the main
        // loop is put back once nothing built on m_loop is left.
        m_delegate.reset();
        m_engine.reset();
        platform::RunLoop::setMain(m_previousLoop);
    }

    // Queues the file, ends its download as a worker would, and runs the
    // loop a while for what the end of the download posts.
    std::string download(const std::string& name) {
        auto item = std::make_shared<NBDownloadFile>();
        item->setName(name);
        item->setFileType("zip");
        item->setNewsgroup(m_newsgroup);
        // Four bytes here, in the single part and in the file written below, so the sizes agree
        // when the item is marked finished.
        item->setBytesTotal(4);
        item->setParts({std::make_shared<NBFilePart>(name + ".1@test", 101, 1, 4)});
        m_transfers->downloadItems({item}, std::nullopt, false);
        auto op = std::dynamic_pointer_cast<NBNetworkOperation>(item->operation());
        EXPECT_TRUE(op);
        if (!op)
            return {};
        // The path may still be a folder, told by its trailing slash: "/d/" becomes "/d/kept.zip".
        // A path without the slash is used as it is.
        std::string path = item->path();
        if (!path.empty() && path.back() == '/')
            path += name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << "PK\x05\x06";
        item->setPath(path);
        item->setBytesTransferred(4);
        item->setIsFinished(true);
        item->setProgress(1);
        op->setStatus(NBOperationStatus::Finished);
        m_transfers->transferDidFinish(op, static_cast<int32_t>(NBOperationStatus::Finished));
        // Returns as soon as a path is recorded; when none is expected, the loop runs for the full
        // 2 seconds before the caller may conclude that nothing was opened.
        m_loop.runUntil([&] { return !m_opened.empty(); }, 2);
        return path;
    }

    nbtest::TestFolder m_folder;
    platform::ManualClock m_clock;
    platform::RunLoop m_loop{m_clock};
    platform::RunLoop* m_previousLoop = nullptr;
    platform::NotificationCenter m_center;
    ScriptedAlertPresenter m_alerts;
    std::unique_ptr<NBEngine> m_engine;
    std::unique_ptr<AppDelegate> m_delegate;
    NBTransfersController* m_transfers = nullptr;
    NBServer* m_server = nullptr;
    std::shared_ptr<NBNewsgroup> m_newsgroup;
    std::vector<std::shared_ptr<NBNetworkOperation>> m_queued;
    std::vector<std::string> m_opened;
};

TEST_F(ZIPOpeningTest, AFinishedZIPDownloadIsOpenedOnlyWhileTheTransfersPaneSwitchIsOn) {
    // Off unless the user turns it on.
    const std::string kept = download("kept.zip");
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_TRUE(m_opened.empty());

    // The pane works on the engine's own defaults, so a click on its check box changes the setting
    // the running program reads.
    NBPreferencesTransfersController pane(m_engine->defaults());
    auto* open = pane.view()->findChild<QCheckBox*>(QStringLiteral("NBOpenDownloadedZIPFiles"));
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(open->isChecked());
    open->click();
    const std::string opened = download("opened.zip");
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened[0], opened);
    // Inside the download folder.
    const std::string folder = *m_engine->defaults().stringForKey("NBDownloadFolder");
    // A path inside the folder stays plain, as "/d/a.zip" against "/d" gives "a.zip"; one outside
    // starts with "..", as "/e/a.zip" gives "../e/a.zip". An empty result means the two cannot be
    // related.
    const std::string relative = std::filesystem::path(m_opened[0]).lexically_relative(folder).string();
    EXPECT_FALSE(relative.empty() || relative.rfind("..", 0) == 0) << m_opened[0] << " in " << folder;

    open->click();
    // Without this the path of opened.zip would end the wait in download() at once and fail the
    // last check.
    m_opened.clear();
    download("closed.zip");
    EXPECT_TRUE(m_opened.empty());
}

} // namespace
