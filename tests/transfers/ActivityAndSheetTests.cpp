// SPDX-License-Identifier: MIT
// The activity window (transcript rules, the operations list and its timer,
// rows) and the upload sheet (adding folders, names, validation, options),
// with pictures of both.
#include "PaneTestSupport.h"

#include "Formatting.h"
#include "NBActivityController.h"
#include "NBActivityViewRow.h"
#include "NBMessageLoadOperation.h"
#include "NBServerNetwork.h"
#include "NBUploadSheetController.h"
#include "TextLayer.h"
#include "ZCLayerListView.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTreeWidget>
#include <filesystem>

namespace {

class ActivityTest : public panetest::PaneTest {
protected:
    void SetUp() override {
        panetest::PaneTest::SetUp();
        ASSERT_TRUE(m_engine->setServers({m_server}));
    }
};

TEST_F(ActivityTest, PasswordLinesAreAlwaysMasked) {
    NBActivityController activity(*m_engine, [this] { return m_server; });
    activity.appendOutgoingTranscript("(7)-> AUTHINFO USER reader");
    activity.appendIncomingTranscript("(7)<- 381 PASS required");
    activity.appendOutgoingTranscript("(7)-> AUTHINFO PASS hunter2");
    activity.appendOutgoingTranscript("(7)-> AUTHINFO PASS xxx");
    const QString text = activity.transcriptText();
    EXPECT_FALSE(text.contains(QStringLiteral("hunter2")));
    EXPECT_EQ(text.count(QStringLiteral("(7)-> AUTHINFO PASS xxx")), 2);
    EXPECT_TRUE(text.contains(QStringLiteral("(7)<- 381 PASS required")));
}

TEST_F(ActivityTest, TranscriptIsCutInHalfPastTenMillionCharacters) {
    NBActivityController activity(*m_engine, [this] { return m_server; });
    const std::string line(999, 'a'); // 1,000 characters with its line end
    for (int i = 0; i < 10000; ++i)
        activity.appendIncomingTranscript(line);
    EXPECT_EQ(activity.transcriptLength(), 10000000u);
    EXPECT_EQ(activity.transcriptText().size(), 10000000 - 1);
    activity.appendIncomingTranscript("abcd");
    EXPECT_EQ(activity.transcriptLength(), 5000005u);
    EXPECT_TRUE(activity.transcriptText().endsWith(QStringLiteral("\nabcd")));
}

TEST_F(ActivityTest, ScrolledUpStaysAndAtTheEndFollows) {
    NBActivityController activity(*m_engine, [this] { return m_server; });
    activity.window()->resize(400, 300);
    activity.switcherClicked(1);
    activity.window()->show();
    for (int i = 0; i < 200; ++i)
        activity.appendIncomingTranscript("(1)<- line " + std::to_string(i));
    QApplication::processEvents();
    QScrollBar* bar = activity.transcriptTextView().verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(10);
    activity.appendIncomingTranscript("(1)<- more");
    EXPECT_EQ(bar->value(), 10);
    bar->setValue(bar->maximum());
    activity.appendIncomingTranscript("(1)<- again");
    EXPECT_EQ(bar->value(), bar->maximum());
    activity.window()->hide();
}

TEST_F(ActivityTest, OperationsAreListedByTheTimerAndTheWindowRemembersItsState) {
    NBActivityController activity(*m_engine, [this] { return m_server; });
    auto queue = m_engine->networkOf(m_server).operationQueue();
    ASSERT_TRUE(queue);
    queue->setPaused(true);
    auto a = NBMessageLoadOperation::loadOperationForMessages({}, nullptr);
    activity.updateQueue();
    EXPECT_FALSE(activity.isUpdating());
    queue->addOperation(a);
    activity.updateQueue();
    EXPECT_TRUE(activity.isUpdating());
    EXPECT_TRUE(activity.operationListView().arrangedContents().empty());
    m_loop.runUntilTime(m_clock.now() + 1.1);
    EXPECT_EQ(activity.operationListView().arrangedContents().size(), 1u);
    activity.windowDidBecomeKey();
    EXPECT_TRUE(m_engine->defaults().boolForKey("NBActivityViewVisible"));
    activity.windowWillClose();
    EXPECT_FALSE(m_engine->defaults().boolForKey("NBActivityViewVisible"));
    queue->cancelOperation(a);
}

TEST_F(ActivityTest, RowsAreTallerWithABarAndAlternateColours) {
    auto op = NBMessageLoadOperation::loadOperationForMessages({}, nullptr);
    auto row = NBActivityViewRow::rowForOperation(op);
    EXPECT_EQ(row->bounds().height(), op->isDeterminate() ? 50 : 36);
    row->prepareForDisplay();
    EXPECT_EQ(row->progressBar() != nullptr, op->isDeterminate());
    EXPECT_EQ(row->titleLayer()->position().y(), op->isDeterminate() ? 34 : 22);
    row->setIndexPath(ZCIndexPath{3});
    EXPECT_EQ(row->backgroundColor(), NBActivityViewRow::oddRowColor());
    row->setIndexPath(ZCIndexPath{2});
    EXPECT_EQ(row->backgroundColor(), QColor(Qt::white));
}

TEST_F(ActivityTest, PictureOfTheActivityWindow) {
    NBActivityController activity(*m_engine, [this] { return m_server; });
    const char* lines[][2] = {{"i", "(4)<- 200 news.example.invalid InterNetNews NNRP server ready"},
                              {"o", "(4)-> AUTHINFO USER reader"},
                              {"i", "(4)<- 381 Enter password"},
                              {"o", "(4)-> AUTHINFO PASS secret-password"},
                              {"i", "(4)<- 281 Authentication succeeded"},
                              {"o", "(4)-> GROUP alt.binaries.pictures"},
                              {"i", "(4)<- 211 5230 1 5230 alt.binaries.pictures"},
                              {"o", "(4)-> XOVER 1-5230"},
                              {"i", "(4)<- 224 Overview information follows"},
                              {"i", "(4)<- [5230 lines read]"},
                              {"o", "(4)-> POST"},
                              {"i", "(4)<- 340 Ok, recommended message-ID <x1@example.invalid>"},
                              {"o", "(4)-> [3412 lines written]"},
                              {"i", "(4)<- 240 Article received <x1@example.invalid>"}};
    for (const auto& l : lines) {
        if (l[0][0] == 'o')
            activity.appendOutgoingTranscript(l[1]);
        else
            activity.appendIncomingTranscript(l[1]);
    }
    EXPECT_FALSE(activity.transcriptText().contains(QStringLiteral("secret-password")));
    activity.window()->resize(520, 360);
    activity.switcherClicked(1);
    activity.window()->show();
    settle();
    QImage transcript = activity.window()->grab().toImage();
    ASSERT_TRUE(
        transcript.save(QStringLiteral(NB_TRANSFERS_TEST_OUTPUT_DIR "/activity-transcript.png"), "PNG"));
    activity.window()->hide();
}

class UploadSheetTest : public panetest::PaneTest {
protected:
    void SetUp() override {
        panetest::PaneTest::SetUp();
        util::gBytesPerKilobyte = 1000;
        panetest::storePersonalities(m_engine->defaults());
        m_engine->defaults().setInteger(50, "NBUploadSegmentSize");
        m_engine->defaults().setInteger(10, "NBPARFileRedundancy");
    }
    std::string file(const std::string& folder, const std::string& name, size_t size) {
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + name;
        transferstest::writeBytes(path, std::string(size, 'x'));
        return path;
    }
};

TEST_F(UploadSheetTest, FoldersAddTheirFilesSortedAndNameTheJob) {
    const std::string folder = m_folder.file("Summer trip");
    file(folder, "b.txt", 10);
    file(folder, "A.txt", 10);
    file(folder, ".hidden", 10);
    std::filesystem::create_directories(folder + "/loop");
    std::filesystem::create_directory_symlink(folder, folder + "/loop/back");
    NBUploadSheetController sheet(m_engine->defaults(), m_controller.get());
    sheet.runInWindow(nullptr, {folder}, {}, nullptr);
    EXPECT_EQ(sheet.uploadFilePaths(), (std::vector<std::string>{folder + "/A.txt", folder + "/b.txt"}));
    EXPECT_EQ(sheet.uploadSet()->descriptionText(), "Summer trip");
    EXPECT_EQ(sheet.uploadSet()->parSetName(), "Summer trip");
    // A file already listed is listed once.
    sheet.addFiles({folder + "/b.txt"});
    EXPECT_EQ(sheet.uploadFilePaths().size(), 2u);
    sheet.cancelButtonPressed();
}

TEST_F(UploadSheetTest, CommonPrefixNamesTheRecoverySet) {
    const std::string folder = m_folder.file("parts");
    NBUploadSheetController sheet(m_engine->defaults(), m_controller.get());
    sheet.runInWindow(nullptr, {file(folder, "show.part1.rar", 10), file(folder, "show.part2.rar", 10)}, {},
                      nullptr);
    EXPECT_EQ(sheet.uploadSet()->parSetName(), "show.part");
    sheet.cancelButtonPressed();
    NBUploadSheetController other(m_engine->defaults(), m_controller.get());
    other.runInWindow(nullptr, {file(folder, "ab1", 10), file(folder, "ab2", 10)}, {}, nullptr);
    EXPECT_EQ(other.uploadSet()->parSetName(), "Recovery Set");
    other.moveFiles({folder + "/ab1"}, 2);
    EXPECT_EQ(other.uploadFilePaths(), (std::vector<std::string>{folder + "/ab2", folder + "/ab1"}));
    other.cancelButtonPressed();
}

TEST_F(UploadSheetTest, UploadValidatesThenStoresOptionsAndQueues) {
    const std::string folder = m_folder.file("files");
    panetest::FakeNode node("alt.binaries.test", m_newsgroup);
    NBUploadSheetController sheet(m_engine->defaults(), m_controller.get());
    sheet.runInWindow(nullptr, {file(folder, "beach.jpg", 5000)}, {&node}, &node);
    sheet.setSelectedPersonality("Bob Builder");
    sheet.setDescription(QStringLiteral("Beach"));
    EXPECT_FALSE(sheet.uploadButtonPressed());
    EXPECT_EQ(sheet.descriptionAlert(), QStringLiteral("Please enter a description"));
    EXPECT_TRUE(m_controller->transfers().empty());
    sheet.setDescription(QStringLiteral("Beach!"));
    sheet.setSegmentFiles(true);
    sheet.setSegmentSizeText("20");
    EXPECT_EQ(sheet.totalSizeText(), QStringLiteral("total size: 5.00 KB"));
    ASSERT_TRUE(sheet.uploadButtonPressed());
    EXPECT_EQ(m_engine->defaults().integerForKey("NBUploadSegmentSize"), 20);
    EXPECT_TRUE(m_engine->defaults().boolForKey("NBShouldSegmentUploads"));
    ASSERT_EQ(m_controller->transfers().size(), 1u);
    auto upload = std::dynamic_pointer_cast<NBUploadFile>(m_controller->transfers()[0]);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->from(), "Bob Builder");
    EXPECT_EQ(upload->email(), "bob@example.invalid");
    EXPECT_EQ(upload->headers(), std::vector<std::string>{"X-Test: yes"});
    EXPECT_EQ(upload->descriptionText(), "Beach! - \"beach.jpg\" yEnc");
    EXPECT_EQ(upload->newsgroupNames(), std::vector<std::string>{"alt.binaries.test"});
}

TEST_F(UploadSheetTest, SizesAndOpeningSizes) {
    EXPECT_EQ(NBUploadSheetController::sizeString(999), QStringLiteral("999 B"));
    EXPECT_EQ(NBUploadSheetController::sizeString(1500), QStringLiteral("1.50 KB"));
    EXPECT_EQ(NBUploadSheetController::sizeString(15000), QStringLiteral("15.0 KB"));
    EXPECT_EQ(NBUploadSheetController::sizeString(2500000), QStringLiteral("2.50 MB"));
    EXPECT_EQ(NBUploadSheetController::sizeString(25000000000.0), QStringLiteral("25.0 GB"));
    NBUploadSheetController sheet(m_engine->defaults(), m_controller.get());
    sheet.runInWindow(nullptr, {}, {}, nullptr);
    EXPECT_EQ(sheet.sheet()->size(), QSize(479, 285));
    sheet.cancelButtonPressed();
    m_engine->defaults().removeObjectForKey("NBUploadSheetWidth");
    m_engine->defaults().removeObjectForKey("NBUploadSheetHeight");
    m_engine->defaults().setBool(true, "NBUploadOptionsVisible");
    NBUploadSheetController shown(m_engine->defaults(), m_controller.get());
    shown.runInWindow(nullptr, {}, {}, nullptr);
    EXPECT_EQ(shown.sheet()->size(), QSize(479, 531));
    shown.cancelButtonPressed();
}

TEST_F(UploadSheetTest, PictureOfTheUploadSheet) {
    const std::string folder = m_folder.file("Harbour at dusk");
    file(folder, "harbour-01.jpg", 1800000);
    file(folder, "harbour-02.jpg", 2100000);
    file(folder, "harbour-video.mkv", 130000000 / 100);
    m_engine->defaults().setBool(true, "NBUploadOptionsVisible");
    m_engine->defaults().setBool(true, "NBShouldSegmentUploads");
    m_engine->defaults().setBool(true, "NBShouldCreatePARsForUpload");
    panetest::FakeNode node("alt.binaries.pictures", m_newsgroup);
    NBUploadSheetController sheet(m_engine->defaults(), m_controller.get());
    sheet.runInWindow(nullptr, {folder}, {&node}, &node);
    sheet.setSegmentSizeText("1");
    sheet.sheet()->resize(560, 560);
    sheet.fileListView()->topLevelItem(2)->setExpanded(true);
    settle();
    QImage image = sheet.sheet()->grab().toImage();
    ASSERT_TRUE(image.save(QStringLiteral(NB_TRANSFERS_TEST_OUTPUT_DIR "/upload-sheet.png"), "PNG"));
    sheet.cancelButtonPressed();
}

} // namespace
