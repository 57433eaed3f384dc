// SPDX-License-Identifier: MIT
// The whole program meeting faults while it downloads from the private INN:
// the server dies in the middle (a relay in front of it is set down) and
// comes back, and the download folder fills up (a file size limit on the
// process) and gets room again. The transfers pane shows the files in error
// with their next try, the sidebar and the status line count them apart,
// the folder is named once, and the files end whole. The window is written
// to transfers-server-died.png and transfers-folder-full.png.
#include "DecoderTestSupport.h"
#include "AppFolders.h"
#include "NBMessageDatabase.h"
#include "NBSourceListTransfersStatusRow.h"
#include "NBTransferGroup.h"
#include "NBTransferListRow.h"
#include "NBTransfersController.h"
#include "NNTPRecordingProxy.h"
#include "ProgramINNFixture.h"
#include "QtAlertPresenter.h"

#include <QMessageBox>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace apptest;
using namespace programtest;

namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files of one post as a poster makes them: "<name>" yEnc in `parts` parts.
struct Release {
    std::string subject; // before the file numbers
    std::vector<std::string> names;
    std::vector<std::string> contents;
    size_t parts = 6;
};

class FaultsINNTest : public ProgramINNTest {
protected:
    // Posts the release to the test group; false when INN refused a part.
    bool post(const Release& release, const std::string& idPrefix) {
        for (size_t f = 0; f < release.names.size(); ++f) {
            decodetest::YEncPostOptions options;
            options.parts = release.parts;
            options.name = release.names[f];
            options.headers = "";
            const auto articles = decodetest::yencPost(decodetest::asBytes(release.contents[f]), options);
            for (size_t p = 0; p < articles.size(); ++p) {
                std::string body = articles[p];
                if (p == 0)
                    body.erase(0, 1); // the empty header block
                const std::string subject = release.subject + " [" + std::to_string(f + 1) + "/" +
                                            std::to_string(release.names.size()) + "] - \"" +
                                            release.names[f] + "\" yEnc (" + std::to_string(p + 1) + "/" +
                                            std::to_string(release.parts) + ")";
                const std::string headers = "From: Poster <poster@example.test>\r\nNewsgroups: " +
                                            std::string(nntptest::INNServer::kGroup) +
                                            "\r\nSubject: " + subject +
                                            "\r\nDate: " + rfc822Date(std::time(nullptr) - 600) + "\r\n";
                if (!s_inn->postArticleWithHeaders(idPrefix + std::to_string(f) + "p" + std::to_string(p) +
                                                       "@faults.test",
                                                   headers, body))
                    return false;
            }
        }
        return true;
    }

    static Release release(const std::string& subject, const std::string& stem, size_t size, size_t parts) {
        Release r;
        r.subject = subject;
        r.parts = parts;
        for (unsigned f = 0; f < 2; ++f) {
            r.names.push_back(stem + "-" + static_cast<char>('a' + f) + ".bin");
            r.contents.push_back(decodetest::asString(decodetest::randomBytes(size, 17 + f)));
        }
        return r;
    }

    // Opens the test group and downloads the release's rows through the
    // Download command, as a user selects them.
    void downloadRelease(const Release& release) {
        ASSERT_TRUE(pumpUntil([&] { return group(nntptest::INNServer::kGroup) != nullptr; }));
        controller().sourceListController()->openNewsgroups({group(nntptest::INNServer::kGroup)});
        ZCLayerListView& list = itemList().listView();
        ZCIndexPathSet rows;
        ASSERT_TRUE(pumpUntil([&] {
            rows = {};
            for (uint64_t i = 0; i < itemList().items().size(); ++i) {
                auto row = std::dynamic_pointer_cast<NBItemListFileRow>(list.rowAtIndexPath(ZCIndexPath{i}));
                if (!row || !row->nameText())
                    continue;
                const std::string name = row->nameText()->string().toStdString();
                for (const std::string& file : release.names)
                    if (name.find(file) != std::string::npos ||
                        name.find(release.subject) != std::string::npos)
                        rows.insert(ZCIndexPath{i});
            }
            return !rows.empty();
        })) << "the release's rows did not show";
        list.setSelectionIndexPaths(rows);
        ASSERT_TRUE(
            controller().responderChain().sendAction(Action::named("download:"), &itemList(), nullptr));
        ASSERT_TRUE(pumpUntil([&] { return downloadFiles().size() == release.names.size(); }))
            << "queued " << downloadFiles().size();
    }

    NBTransfersController& transfers() {
        return *dynamic_cast<NBTransfersController*>(m_delegate->transfersServices());
    }
    // Every file of the queue, those of groups too.
    std::vector<std::shared_ptr<NBTransferFile>> downloadFiles() {
        std::vector<std::shared_ptr<NBTransferFile>> files;
        for (const auto& item : transfers().transfers()) {
            if (auto group = std::dynamic_pointer_cast<NBTransferGroup>(item))
                for (const auto& file : group->allFiles())
                    files.push_back(file);
            else if (auto file = std::dynamic_pointer_cast<NBTransferFile>(item))
                files.push_back(file);
        }
        return files;
    }
    bool allFinished() {
        auto files = downloadFiles();
        return !files.empty() && std::all_of(files.begin(), files.end(),
                                             [](const auto& f) { return f->isFinished() && !f->error(); });
    }

    // The transfers pane, chosen through its row in the sidebar, with its groups open.
    ZCLayerListView& showTransfersPane() {
        for (ZCLayerListView* list : shownLists())
            for (const auto& row : list->visibleRows())
                if (dynamic_cast<NBSourceListTransfersStatusRow*>(row.get()))
                    list->setSelectionIndexPaths(ZCIndexPathSet{row->indexPath()});
        pumpUntil([] { return false; }, 0.3);
        ZCLayerListView& list = transfers().listView();
        EXPECT_TRUE(list.isVisible()) << "the sidebar's transfers row did not show the transfers pane";
        // Groups load their files' rows when first opened.
        for (uint64_t i = 0; i < transfers().displayItems().size(); ++i)
            if (!list.rowAtIndexPathIsExpanded(ZCIndexPath{i}))
                list.expandSublistAtIndexPath(ZCIndexPath{i}, false);
        pumpUntil([] { return false; }, 0.3);
        return list;
    }
    // The status texts of the pane's file rows (a group's files, or files alone).
    std::vector<std::string> fileRowTexts(ZCLayerListView& list) {
        std::vector<std::string> texts;
        for (const auto& row : list.visibleRows())
            if (auto* r = dynamic_cast<NBTransferListRow*>(row.get());
                r && (row->indexPath().length() > 1 || !list.rowAtIndexPathIsExpanded(row->indexPath())))
                texts.push_back(r->statusTextLayer().string().toStdString());
        return texts;
    }
    std::string sidebarTransfersLine() {
        for (ZCLayerListView* list : shownLists())
            for (const auto& row : list->visibleRows())
                if (auto* r = dynamic_cast<NBSourceListTransfersStatusRow*>(row.get()))
                    return r->statusLine().toStdString();
        return "(no transfers row)";
    }
    // What the pane and the queue hold, for a failure's message; the window to transfers-failure.png.
    std::string paneState(ZCLayerListView& list) {
        std::string out;
        for (const auto& row : list.visibleRows())
            if (auto* r = dynamic_cast<NBTransferListRow*>(row.get()))
                out += "\nrow " + row->indexPath().description() + " '" +
                       r->titleLayer().string().toStdString() + "' '" +
                       r->statusTextLayer().string().toStdString() + "'";
        for (const auto& f : downloadFiles())
            out += "\nfile " + f->name() + " st=" + std::to_string(f->status()) +
                   " err=" + f->error().value_or("-") + " fin=" + std::to_string(f->isFinished()) +
                   " bytes=" + std::to_string(f->bytesTransferred());
        saveScreenshot(controller().window(), "transfers-failure");
        return out;
    }
    static std::string joined(const std::vector<std::string>& texts) {
        std::string all;
        for (const auto& t : texts)
            all += "[" + t + "] ";
        return all;
    }
    void expectWhole(const Release& release) {
        for (const auto& file : downloadFiles()) {
            const auto at = std::find(release.names.begin(), release.names.end(), file->name());
            ASSERT_NE(at, release.names.end()) << file->name();
            const std::string& expected = release.contents[static_cast<size_t>(at - release.names.begin())];
            const std::string written = readAll(file->path());
            EXPECT_EQ(written.size(), expected.size()) << file->path();
            EXPECT_TRUE(written == expected) << file->path() << " differs from what was posted";
        }
    }
    // An alert as the window would show it, written to <name>.png.
    void saveAlert(const AlertRequest& request, const std::string& name) {
        std::unique_ptr<QMessageBox> box(QtAlertPresenter::makeBox(nullptr, request));
        box->show();
        saveScreenshot(box.get(), name);
        box->hide();
    }
};

// The server dies while both files download: they stop in error, each with
// the time of its next try, the sidebar does not call that complete, and once
// the server is back the schedule's next try finishes them whole.
TEST_F(FaultsINNTest, AServerThatDiesMidDownloadIsTriedAgainOnTheScheduleAndTheFilesEndWhole) {
    const Release files = release("Harbour night set", "death", 600000, 6);
    ASSERT_TRUE(post(files, "death"));
    // Every connection from now on goes through a relay the test can set down.
    nntptest::NNTPRecordingProxy relay(s_inn->readerPort());
    ASSERT_NE(relay.port(), 0);
    ASSERT_TRUE(pumpUntil([&] { return group(nntptest::INNServer::kGroup) != nullptr; }));
    auto& queue = *m_engine->networkOf(m_server).operationQueue();
    ASSERT_TRUE(pumpUntil([&] { return queue.runningSocketCount() == 0; }));
    m_server->setPort(relay.port());
    queue.closeAllSockets();
    // Slowly, so that the server dies in the middle.
    m_engine->networkOf(m_server).setTransferRateLimit(40000);
    m_engine->networkOf(m_server).setLimitTransferRate(true);
    ASSERT_NO_FATAL_FAILURE(downloadRelease(files));
    ZCLayerListView& list = showTransfersPane();
    ASSERT_TRUE(pumpUntil([&] {
        auto all = downloadFiles();
        return std::any_of(all.begin(), all.end(), [](const auto& f) { return f->bytesTransferred() > 0; });
    })) << "the downloads did not start through the relay";
    for (const auto& file : downloadFiles())
        ASSERT_FALSE(file->isFinished()) << file->name() << " ended before the server died";

    ASSERT_TRUE(relay.setDown(true));
    ASSERT_TRUE(pumpUntil(
        [&] {
            auto texts = fileRowTexts(list);
            return texts.size() == files.names.size() &&
                   std::all_of(texts.begin(), texts.end(),
                               [](const auto& t) { return t.find("next try at") != std::string::npos; });
        },
        40))
        << joined(fileRowTexts(list)) << paneState(list);
    pumpUntil([] { return false; }, 0.5);
    saveScreenshot(controller().window(), "transfers-server-died");
    // The group row says its files failed, not that they run.
    ASSERT_NE(std::dynamic_pointer_cast<NBTransferListRow>(list.rowAtIndexPath(ZCIndexPath{0})), nullptr);
    const std::string groupText =
        std::dynamic_pointer_cast<NBTransferListRow>(list.rowAtIndexPath(ZCIndexPath{0}))
            ->statusTextLayer()
            .string()
            .toStdString();
    EXPECT_NE(groupText.find("next try at"), std::string::npos) << groupText << paneState(list);
    const std::string sidebar = sidebarTransfersLine();
    EXPECT_EQ(sidebar.find("Transfers complete"), std::string::npos) << sidebar;
    EXPECT_NE(sidebar.find("2 transfers failed"), std::string::npos) << sidebar;
    EXPECT_EQ(transfers().failedCount(), 2u);
    EXPECT_NE(transfers().status().find("2 files failed"), std::string::npos) << transfers().status();
    EXPECT_FALSE(allFinished());

    // Back, and at full speed: the next try on the schedule finishes them.
    ASSERT_TRUE(relay.setDown(false));
    m_engine->networkOf(m_server).setLimitTransferRate(false);
    EXPECT_TRUE(pumpUntil([&] { return allFinished(); }, 90)) << joined(fileRowTexts(list));
    expectWhole(files);
    pumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(transfers().failedCount(), 0u);
    // The rows that showed the failure show the files whole, without its badge.
    for (const auto& row : list.visibleRows()) {
        if (auto* r = dynamic_cast<NBTransferListRow*>(row.get())) {
            EXPECT_EQ(r->iconBadgeLayer(), nullptr) << r->titleLayer().string().toStdString() << " "
                                                    << r->statusTextLayer().string().toStdString();
        }
    }
    saveScreenshot(controller().window(), "transfers-server-back");
}

// The process may grow no file past a limit for a while: the download
// folder is as good as full. The window tells the user once, naming the
// folder; the files wait in error with their next try; with room again they
// continue where they stopped and end whole.
TEST_F(FaultsINNTest, AFullDownloadFolderIsNamedOnceAndTheFilesGoOnOnceThereIsRoom) {
    const Release files = release("Harbour full set", "full", 3000000, 6);
    ASSERT_TRUE(post(files, "full"));
    // Every stored file of the program so far stays well below the limit.
    uintmax_t largest = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m_folder.path()))
        if (entry.is_regular_file())
            largest = std::max(largest, entry.file_size());
    const rlim_t limit = std::max<rlim_t>(1000000, 2 * largest);
    ASSERT_LT(limit, 2000000u) << "a stored file is too large for the test's limit: " << largest;

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    limited.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    struct Lift {
        rlimit old;
        ~Lift() { setrlimit(RLIMIT_FSIZE, &old); }
    } lift{old};

    const size_t alertsBefore = m_alerts.shown().size();
    ASSERT_NO_FATAL_FAILURE(downloadRelease(files));
    ZCLayerListView& list = showTransfersPane();
    ASSERT_TRUE(pumpUntil([&] {
        auto texts = fileRowTexts(list);
        return texts.size() == files.names.size() &&
               std::all_of(texts.begin(), texts.end(),
                           [](const auto& t) { return t.find("next try at") != std::string::npos; });
    })) << joined(fileRowTexts(list));
    pumpUntil([] { return false; }, 0.5);
    setrlimit(RLIMIT_FSIZE, &old);
    saveScreenshot(controller().window(), "transfers-folder-full");

    // One alert, naming the folder the files go to.
    std::vector<AlertRequest> folderAlerts;
    for (size_t i = alertsBefore; i < m_alerts.shown().size(); ++i)
        folderAlerts.push_back(m_alerts.shown()[i].request);
    ASSERT_EQ(folderAlerts.size(), 1u);
    const std::string folder = fs::path(downloadFiles().front()->path()).parent_path().string();
    EXPECT_NE(folderAlerts[0].messageText.toStdString().find(folder), std::string::npos)
        << folderAlerts[0].messageText.toStdString();
    saveAlert(folderAlerts[0], "alert-folder-full");
    const std::string sidebar = sidebarTransfersLine();
    EXPECT_EQ(sidebar.find("Transfers complete"), std::string::npos) << sidebar;
    EXPECT_EQ(transfers().failedCount(), 2u);
    for (const auto& file : downloadFiles()) {
        EXPECT_FALSE(file->isFinished());
        EXPECT_LE(fs::file_size(file->path()), limit);
    }

    // Room again: the next try goes on and the files end whole.
    EXPECT_TRUE(pumpUntil([&] { return allFinished(); }, 90)) << joined(fileRowTexts(list));
    expectWhole(files);
    EXPECT_EQ(m_alerts.shown().size(), alertsBefore + 1);
    EXPECT_EQ(transfers().failedCount(), 0u);
    saveScreenshot(controller().window(), "transfers-folder-room-again");
}

// The header database of a group is garbage when the group is opened: it is
// kept aside under a dated name, the window names the kept file, and the
// group's headers load into a fresh one. The alert is written to
// alert-kept-header-database.png.
TEST_F(FaultsINNTest, AnUnreadableHeaderDatabaseIsKeptAsideNamedAndItsGroupLoadsAgain) {
    ASSERT_TRUE(pumpUntil([&] { return group(nntptest::INNServer::kGroup) != nullptr; }));
    const auto support = util::AppFolders::shared()->applicationSupportFolder();
    ASSERT_TRUE(support.ok());
    const std::string path =
        NBMessageDatabase::pathForNewsgroup(support.path, m_server->address(), nntptest::INNServer::kGroup);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
    const size_t alertsBefore = m_alerts.shown().size();

    controller().sourceListController()->openNewsgroups({group(nntptest::INNServer::kGroup)});
    EXPECT_TRUE(pumpUntil([&] { return itemList().items().size() >= size_t(kThreads); }))
        << "shown " << itemList().items().size();
    std::optional<AlertRequest> told;
    for (size_t i = alertsBefore; i < m_alerts.shown().size(); ++i)
        if (m_alerts.shown()[i].request.messageText.toStdString().find(path) != std::string::npos)
            told = m_alerts.shown()[i].request;
    ASSERT_TRUE(told) << m_alerts.shown().size() - alertsBefore << " new alerts";
    const std::string text = told->informativeText.toStdString();
    const size_t at = text.find(path + ".corrupt-");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string kept = text.substr(at, text.find('"', at) - at);
    EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_EQ(readAll(kept), std::string(4096, 'x'));
    saveAlert(*told, "alert-kept-header-database");
    saveScreenshot(controller().window(), "group-after-kept-header-database");
}

} // namespace
