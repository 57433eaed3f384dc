// SPDX-License-Identifier: MIT
// The transfer rows: status lines by state, the button following the row's
// state and the pointer, the error badge, the progress bar and indenting.
#include "PaneTestSupport.h"

#include "Formatting.h"
#include "NBDownloadFileGroup.h"
#include "NBNetworkOperation.h"
#include "NBTransferListFileGroupRow.h"
#include "NBTransferListFileRow.h"
#include "NBUploadFile.h"
#include "TextLayer.h"
#include "ZCButtonLayer.h"
#include "ZCProgressBarLayer.h"

using panetest::FakeOperation;

namespace {

// Builds transfer rows on their own, without a list or controller, and reads back what they show
// for a given file or group. Each test prepares the model first (sizes, flags, an error, perhaps
// an operation) and hands it to a fresh row with setFile() or setGroup(), which already brings the
// row up to date. Later changes to the model reach the row through updateStatus(). Tests that
// compare sizes in detail first set the global kilobyte size to 1000, because the expected texts
// come from the same formatting functions as the row's.
std::string statusOf(NBTransferListRow& row) {
    return row.statusTextLayer().string().toStdString();
}

// The file has no operation, error or finished mark yet; a test adds the ones its case needs
// before it gives the file to a row.
std::shared_ptr<NBDownloadFile> download(int64_t total, int64_t done) {
    auto file = std::make_shared<NBDownloadFile>();
    file->setName("holiday.mkv");
    file->setFileType("mkv");
    file->setBytesTotal(total);
    file->setBytesTransferred(done);
    return file;
}

struct StatusCase {
    int32_t status;
    double rate;
    int64_t done;
    std::string expected;
};

TEST(TransferRowTest, FileRowStatusLinesFollowTheOperation) {
    // A global the formatting reads at each call, so it has to be set before the expected strings
    // below are built. It is not put back afterwards, which is why tests that depend on it set it
    // themselves.
    util::gBytesPerKilobyte = 1000;
    const std::string total = util::approximateFileSizeWithDouble(10000000);
    const std::string sizes = util::approximateFileSizeWithDouble(5000000) + " of " + total;
    // Status 3 without a rate appears twice because the text then depends on the bytes already
    // here: with 0 of them the row looks for data, with 5000000 it says the server is not
    // answering.
    const std::vector<StatusCase> cases = {
        {1, 0, 0, "Queued, " + total},
        {2, 0, 0, "Connecting..."},
        {3, 0, 0, "0B of " + total + " - Looking for data..."},
        {3, 0, 5000000, sizes + " - the server is not answering"},
        {4, 0, 5000000, sizes + " - Pausing..."},
        {5, 0, 5000000, sizes + " - Paused"},
        {6, 0, 5000000, sizes + " - Cancelling..."},
        {7, 0, 5000000, sizes + " - Cancelled"},
    };
    for (const auto& c : cases) {
        auto file = download(10000000, c.done);
        auto op = std::make_shared<FakeOperation>(c.status);
        op->setRate(c.rate);
        file->setOperation(op);
        // A new row for each case, so that nothing left from the previous status can colour the
        // text.
        auto row = NBTransferListFileRow::row();
        row->setFile(file);
        EXPECT_EQ(statusOf(*row), c.expected) << "status " << c.status;
    }
}

TEST(TransferRowTest, RunningWithARateShowsKilobytesPerSecond) {
    util::gBytesPerKilobyte = 1000;
    auto file = download(10000000, 5000000);
    auto op = std::make_shared<FakeOperation>(3);
    // 123456 bytes a second over 1000 bytes to the kilobyte is 123.456, which the row rounds to
    // 123.5.
    op->setRate(123456);
    file->setOperation(op);
    auto row = NBTransferListFileRow::row();
    row->setFile(file);
    EXPECT_EQ(statusOf(*row), util::approximateFileSizeWithDouble(5000000) + " of " +
                                  util::approximateFileSizeWithDouble(10000000) + " - 123.5 KB/sec.");
    EXPECT_NEAR(row->progressBarLayer().progress(), 0.5, 1e-6);
}

TEST(TransferRowTest, FinishedErroredAndEmptyDownloads) {
    // Finished with nothing received is not treated as a failure: the text says so, but the state
    // is Finished and the button offers to show the file.
    auto finished = download(0, 0);
    finished->setIsFinished(true);
    auto row = NBTransferListFileRow::row();
    row->setFile(finished);
    EXPECT_EQ(statusOf(*row), "No data found");
    EXPECT_EQ(row->state(), NBTransferRowState::Finished);
    EXPECT_EQ(row->buttonLayer().action(), NBTransferListRow::showAction());

    auto complete = download(2000, 2000);
    complete->setIsFinished(true);
    auto row2 = NBTransferListFileRow::row();
    row2->setFile(complete);
    EXPECT_EQ(statusOf(*row2), "Complete, " + util::approximateFileSizeWithDouble(2000));

    // A failure without an operation: the badge, the button stays as it was.
    auto failed = download(2000, 10);
    failed->setError("Article missing");
    auto row3 = NBTransferListFileRow::row();
    row3->setFile(failed);
    EXPECT_EQ(statusOf(*row3), "Error: Article missing");
    EXPECT_TRUE(row3->iconBadgeLayer());
    EXPECT_EQ(row3->state(), NBTransferRowState::Running);

    // With an operation the row can retry.
    auto retryable = download(2000, 10);
    retryable->setOperation(std::make_shared<FakeOperation>(10));
    retryable->setError("Connection lost");
    auto row4 = NBTransferListFileRow::row();
    row4->setFile(retryable);
    EXPECT_EQ(row4->state(), NBTransferRowState::Retryable);
    EXPECT_EQ(row4->buttonLayer().action(), NBTransferListRow::retryAction());
    // The row resets its own look at once: the badge goes and the stop button returns, although
    // the fake operation still reports status 10.
    row4->retry();
    EXPECT_FALSE(row4->iconBadgeLayer());
    EXPECT_EQ(row4->buttonLayer().action(), NBTransferListRow::stopAction());
}

TEST(TransferRowTest, FinishedRowsShowAWholeBarAndTheWrittenSizeAndGroupsWithoutOperationsTheirSize) {
    util::gBytesPerKilobyte = 1000;
    // Announced larger than what was written (article overhead).
    auto file = download(51600000, 50000000);
    file->setIsFinished(true);
    auto row = NBTransferListFileRow::row();
    row->setFile(file);
    EXPECT_FALSE(row->isProgressBarShown());
    EXPECT_EQ(statusOf(*row), "Complete, " + util::approximateFileSizeWithDouble(50000000));
    // An update after the file has finished must not bring the bar back, although 50000000 of
    // 51600000 bytes would read as about 97 percent.
    row->updateStatus();
    EXPECT_FALSE(row->isProgressBarShown());

    // The group adds up what was written, 50000000 + 1000 = 50001000. Adding the announced sizes
    // instead would give 51601000.
    auto a = download(51600000, 50000000);
    a->setIsFinished(true);
    auto b = download(1000, 1000);
    b->setIsFinished(true);
    auto done = std::make_shared<NBDownloadFileGroup>();
    done->setName("Holiday");
    done->setFiles({a, b});
    auto groupRow = NBTransferListFileGroupRow::row();
    groupRow->setGroup(done);
    EXPECT_FALSE(groupRow->isProgressBarShown());
    EXPECT_EQ(statusOf(*groupRow), "Complete, " + util::approximateFileSizeWithDouble(50001000));

    // Files without operations that are not finished (as an archive's
    // extracted files before they are marked): the group still says its size.
    auto c = download(3000, 0);
    auto d = download(4000, 0);
    auto extracted = std::make_shared<NBDownloadFileGroup>();
    extracted->setName("video.rar");
    extracted->setFiles({c, d});
    auto extractedRow = NBTransferListFileGroupRow::row();
    extractedRow->setGroup(extracted);
    // 3000 + 4000 = 7000, the announced sizes, since nothing has been transferred. No state word
    // stands before the size.
    EXPECT_EQ(statusOf(*extractedRow), util::approximateFileSizeWithDouble(7000));
}

TEST(TransferRowTest, UploadBuildingItsRecoveryFilesShowsHowFar) {
    util::gBytesPerKilobyte = 1000;
    auto upload = std::make_shared<NBUploadFile>();
    upload->setName("Recovery Set.par2");
    upload->setBytesTotal(1000000);
    // This progress counts in percent, unlike the 0 to 1 of a row's setProgress(), and the text
    // drops the fraction: 42.4 reads 42%.
    upload->setParProgress(42.4f);
    auto row = NBTransferListFileRow::row();
    row->setFile(upload);
    EXPECT_EQ(statusOf(*row),
              "Building PAR files, 42% done, " + util::approximateFileSizeWithDouble(1000000));
}

TEST(TransferRowTest, ProgressOfOneHidesTheBarAndClearErrorShowsIt) {
    auto row = NBTransferListFileRow::row();
    row->setProgress(0.5f);
    EXPECT_TRUE(row->isProgressBarShown());
    row->setProgress(1.0f);
    EXPECT_FALSE(row->isProgressBarShown());
    // No error was set here. clearError() readies the row for another run, so it shows the bar
    // whether or not there was something to clear.
    row->clearError();
    EXPECT_TRUE(row->isProgressBarShown());
}

TEST(TransferRowTest, PointerOverTheButtonSwapsTheImageNotTheAction) {
    auto row = NBTransferListFileRow::row();
    // A copy of the image, compared by its pixels below. It has to be taken before the pointer
    // enters.
    const QImage normal = row->buttonLayer().contents();
    row->layerMouseEntered(QPointF(), {});
    EXPECT_NE(row->buttonLayer().contents(), normal);
    // A click while the pointer is over the button must still stop the transfer, so the highlight
    // may change the picture alone.
    EXPECT_EQ(row->buttonLayer().action(), NBTransferListRow::stopAction());
    row->layerMouseExited(QPointF(), {});
    EXPECT_EQ(row->buttonLayer().contents(), normal);
    // The one tracking area belongs to the button near the right end. The 500 wide rectangle
    // reaches it, the 100 wide one stops short of it.
    EXPECT_EQ(row->trackingAreasInRect(QRectF(0, 0, 500, 40)).size(), 1u);
    EXPECT_TRUE(row->trackingAreasInRect(QRectF(0, 0, 100, 40)).empty());
}

TEST(TransferRowTest, IndentingMovesTheTextAndIconOnce) {
    auto group = std::make_shared<NBDownloadFileGroup>();
    auto file = download(100, 0);
    // Membership is what indents the row: setFile() below finds the file in a group. The local
    // variable keeps that group alive meanwhile.
    group->setFiles({file});
    auto row = NBTransferListFileRow::row();
    // Position and width are read before setFile(), which already indents.
    const double titleX = row->titleLayer().position().x();
    const double width = row->titleLayer().bounds().width();
    row->setFile(file);
    EXPECT_TRUE(row->isIndented());
    EXPECT_EQ(row->titleLayer().position().x(), titleX + 16);
    // The title starts 16 points further right and is 16 points narrower, so its right edge stays
    // where it was and does not run into what follows.
    EXPECT_EQ(row->titleLayer().bounds().width(), width - 16);
    // The row is indented already, so this must change nothing. Adding the 16 points at each call
    // would push the title to 32.
    row->setIndented(true);
    EXPECT_EQ(row->titleLayer().position().x(), titleX + 16);
    row->setIndented(false);
    EXPECT_EQ(row->titleLayer().position().x(), titleX);
    EXPECT_EQ(row->titleLayer().bounds().width(), width);
}

TEST(TransferRowTest, GroupRowsRetryAFailedFileAndClearTheBadgeWhileRunning) {
    auto a = download(100, 100);
    a->setIsFinished(true);
    auto b = download(100, 10);
    // One failed file with an operation is enough to make the whole group retryable, even beside a
    // finished one.
    b->setOperation(std::make_shared<FakeOperation>(10));
    b->setError("Article missing");
    auto group = std::make_shared<NBDownloadFileGroup>();
    group->setName("Holiday");
    group->setFiles({a, b});
    auto row = NBTransferListFileGroupRow::row();
    row->setGroup(group);
    EXPECT_EQ(row->state(), NBTransferRowState::Retryable);
    EXPECT_TRUE(row->iconBadgeLayer());
    // Running again clears the badge.
    b->setError(std::nullopt);
    b->setOperation(std::make_shared<FakeOperation>(3));
    // The row does not watch the files. The cleared error and the new operation show once it is
    // asked to update.
    row->updateStatus();
    EXPECT_FALSE(row->iconBadgeLayer());
}

// The last file of a group is finished before its operation reports so: the
// group's row, finished, keeps its bar hidden and says it is done, and a
// later update finds nothing to undo.
TEST(TransferRowTest, AFinishedGroupWhoseLastOperationStillSaysRunningShowsNoBar) {
    util::gBytesPerKilobyte = 1000;
    auto a = download(1000, 1000);
    a->setIsFinished(true);
    auto b = download(1000, 1000);
    b->setIsFinished(true);
    // Status 3 contradicts the finished flag on purpose: the files' flags have to win over what
    // the operation still reports.
    b->setOperation(std::make_shared<FakeOperation>(3));
    auto group = std::make_shared<NBDownloadFileGroup>();
    group->setName("Holiday");
    group->setFiles({a, b});
    auto row = NBTransferListFileGroupRow::row();
    row->setGroup(group);
    // The row is told it is finished first, and the update after that must not fall back to a
    // running look because of the operation.
    row->setFinished();
    row->updateStatus();
    EXPECT_FALSE(row->isProgressBarShown());
    EXPECT_EQ(row->state(), NBTransferRowState::Finished);
}

// Post-processing that fails (a repair, an archive) leaves its error on a
// group whose files have all ended and let go of their operations: the row,
// made before, marks the failure as a failed download's row does.
TEST(TransferRowTest, AGroupThatFailsAfterItsFilesEndedShowsTheFailureBadge) {
    // Two paths to the same look. In the first the row was already set finished and the error lies
    // on the group; in the second the row still has its running look and the error lies on one of
    // the files.
    for (const bool onTheGroup : {true, false}) {
        auto a = download(1000, 1000);
        a->setIsFinished(true);
        auto b = download(2000, 2000);
        auto group = std::make_shared<NBDownloadFileGroup>();
        group->setName("Holiday");
        group->setFiles({a, b});
        auto row = NBTransferListFileGroupRow::row();
        row->setGroup(group); // while the last file still ran
        b->setIsFinished(true);
        if (onTheGroup) // else never looked at in between
            row->setFinished();
        // Without a badge up to here, the one checked below can come from nothing but the failure.
        EXPECT_FALSE(row->iconBadgeLayer());
        if (onTheGroup)
            group->setError("PAR2 repair failed");
        else
            b->setError("UnRAR failed: Bad data");
        row->updateStatus();
        EXPECT_TRUE(row->iconBadgeLayer()) << onTheGroup;
        EXPECT_FALSE(row->isProgressBarShown()) << onTheGroup;
        // In the second pass the error was set on b, so group->error() passes on the error of a
        // file when the group has none of its own.
        EXPECT_EQ(statusOf(*row), "Error: " + *group->error()) << onTheGroup;
        EXPECT_EQ(row->state(), NBTransferRowState::Finished) << onTheGroup;
    }
}

// An operation the queue put back to wait for its server.
class WaitingOperation : public NBNetworkOperation {
public:
    // Begins as Queued and stays there, since run() does nothing. A real network operation is
    // needed here because the connection failure the rows report is set on that class.
    WaitingOperation() : NBNetworkOperation("download", 0) { setStatus(NBNetworkOperationStatus::Queued); }
    void run() override {}
    bool isDeterminate() const override { return true; }
};

TEST(TransferRowTest, FilesWaitingForAServerThatTurnsReadersAwaySaySoAndSoDoesTheirGroup) {
    util::gBytesPerKilobyte = 1000;
    const std::string refusal = "load at 10.38, try later";
    auto a = download(10000000, 0);
    auto b = download(20000000, 0);
    auto opA = std::make_shared<WaitingOperation>();
    auto opB = std::make_shared<WaitingOperation>();
    a->setOperation(opA);
    b->setOperation(opB);
    auto fileRow = NBTransferListFileRow::row();
    fileRow->setFile(a);
    auto group = std::make_shared<NBDownloadFileGroup>();
    group->setName("Holiday");
    group->setFiles({a, b});
    auto groupRow = NBTransferListFileGroupRow::row();
    groupRow->setGroup(group);
    // Kept as the prefix for the later checks: the reason for waiting is appended to the queued
    // text and does not replace it. The group's size is 10000000 + 20000000 = 30000000.
    const std::string fileQueued = statusOf(*fileRow);
    const std::string groupQueued = statusOf(*groupRow);
    EXPECT_EQ(fileQueued, "Queued, " + util::approximateFileSizeWithDouble(10000000));
    EXPECT_EQ(groupQueued, "Queued, " + util::approximateFileSizeWithDouble(30000000));

    // The server turned a connection away: every waiting file, and the group, say why.
    opA->setConnectionFailure(refusal);
    opB->setConnectionFailure(refusal);
    fileRow->updateStatus();
    groupRow->updateStatus();
    EXPECT_EQ(statusOf(*fileRow), fileQueued + " - waiting for the server: " + refusal);
    EXPECT_EQ(statusOf(*groupRow), groupQueued + " - waiting for the server: " + refusal);
    EXPECT_FALSE(fileRow->iconBadgeLayer()); // waiting, not failed
    EXPECT_FALSE(groupRow->iconBadgeLayer());

    // A connection works again.
    opA->setConnectionFailure({});
    opB->setConnectionFailure({});
    fileRow->updateStatus();
    groupRow->updateStatus();
    // With the failure emptied the text is exactly the earlier one, so no separator or old reason
    // is left behind.
    EXPECT_EQ(statusOf(*fileRow), fileQueued);
    EXPECT_EQ(statusOf(*groupRow), groupQueued);
    a->setOperation(nullptr);
    b->setOperation(nullptr);
}

} // namespace
