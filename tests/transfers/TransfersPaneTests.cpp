// SPDX-License-Identifier: MIT
// The transfers pane: the shown list with its filter and search, groups that
// open, the status line and badge, the commands and reordering, revealing
// files, and a picture of the pane.
#include "PaneTestSupport.h"

#include "Action.h"
#include "DragImageSheet.h"
#include "Formatting.h"
#include "ImageAdditions.h"
#include "NBFileRevealer.h"
#include "NBLauncherBadge.h"
#include "NBMessageSaveItem.h"
#include "NBTransferListEntry.h"
#include "NBTransferListFileGroupRow.h"
#include "NBTransferListFileRow.h"
#include "NBTransferImages.h"
#include "NBTransferListRow.h"
#include "ZCProgressBarLayer.h"
#include "ZCButtonLayer.h"
#include "NBUploadFile.h"
#include "PAR2TestSet.h"
#include "RAR4TestArchive.h"
#include "TextLayer.h"
#include "ZCDisclosureButtonLayer.h"
#include "ZCDragInfo.h"
#include "ZCDragSession.h"
#include "ZCLayerListView.h"

#include <cstdio>

#include <QAbstractButton>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QVBoxLayout>

using panetest::FakeOperation;

namespace {

// Drives the transfers controller as the user and the queue do, and checks its rows, footer,
// badge, commands and stored order. A test queues items with downloadItems() and then either ends
// their operations through finish() and fail() of the base fixture or swaps in a fake operation to
// fix a status and rate. A faked file that is to end later gets its queued operation back first.
// update() refreshes the controller's figures and settle() lets events and timers catch up, so the
// checks come after them. Rows are read from the list's visible ones, for which showPane() lays
// out the pane.
class TransfersPaneTest : public panetest::PaneTest {
protected:
    // The pane on screen at 600 points wide, its first rows laid out.
    QWidget* showPane(int height = 400) {
        QWidget* view = m_controller->view();
        view->resize(600, height);
        view->show();
        settle();
        return view;
    }
    // Reads the controller's items and not the rows, so it gives the filtered order even when the
    // pane is not on screen.
    std::vector<std::string> shownNames() {
        std::vector<std::string> names;
        for (const auto& entry : m_controller->displayItems())
            names.push_back(NBTransferListEntry::itemOf(entry)->name());
        return names;
    }
    std::shared_ptr<NBUploadFile> upload(const std::string& name, int64_t total) {
        auto file = std::make_shared<NBUploadFile>();
        file->setName(name);
        file->setBytesTotal(total);
        // The fixture owns m_server, so the shared pointer gets a deleter that does nothing. With
        // the usual deleter the last upload to go would delete the server under the fixture.
        file->setTargetServer(std::shared_ptr<NBServer>(m_server, [](NBServer*) {}));
        return file;
    }
    // Puts a fake operation under a queued file, so tests choose its status and rate.
    std::shared_ptr<FakeOperation> fake(const std::shared_ptr<NBTransferFile>& file, int32_t status,
                                        double rate = 0) {
        // The operation the queue made is replaced in the file. A test that wants to finish or
        // fail the file afterwards has to save that one before calling this.
        auto op = std::make_shared<FakeOperation>(status);
        op->setRate(rate);
        file->setOperation(op);
        return op;
    }
    // Records what the row of `item` says each time its work reports a step.
    void recordRowOf(const std::shared_ptr<NBTransferObject>& item) {
        m_shownSteps.clear();
        // The lambda holds the fixture and a bare pointer to the item, which it compares but does
        // not dereference. Tests that record take the observer off again with
        // setItemObserver(nullptr) before they end.
        m_controller->setItemObserver(
            [this, watched = item.get()](const std::shared_ptr<NBTransferObject>& o) {
                if (o.get() != watched)
                    return;
                // The row is brought up to date first. Otherwise the text recorded for this step
                // would still be that of the step before.
                m_controller->updateVisibleRows();
                m_shownSteps.push_back(rowText(o));
            });
    }
    // Whether a recorded step of the row began with `start`.
    bool sawStepStarting(const std::string& start) const {
        // rfind with position 0 can match at the very start of the string and nowhere else, so
        // this is a prefix test. It leaves room for whatever the row appends, such as a
        // percentage.
        return std::any_of(m_shownSteps.begin(), m_shownSteps.end(),
                           [&](const std::string& s) { return s.rfind(start, 0) == 0; });
    }
    static std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
    // The file of `g` listed under `name`.
    static std::shared_ptr<NBTransferFile> listedIn(const std::shared_ptr<NBTransferGroup>& g,
                                                    const std::string& name) {
        // The first file of that name wins. Without a match the caller gets null, so tests ask for
        // names they queued themselves.
        for (const auto& f : g->listFiles())
            if (f->name() == name)
                return f;
        return nullptr;
    }
    // The status line of the row that shows `item`.
    std::string rowText(const std::shared_ptr<NBTransferObject>& item) {
        // Looks at visible rows alone. An item filtered out, scrolled away or never laid out gives
        // "(no row)", which shows up as readable text in a failed comparison instead of a crash.
        for (const auto& row : m_controller->listView().visibleRows())
            if (NBTransferListEntry::itemOf(row->item()) == item)
                if (auto r = std::dynamic_pointer_cast<NBTransferListRow>(row))
                    return r->statusTextLayer().string().toStdString();
        return "(no row)";
    }

    // Null when no visible row shows the item or the row is of another type. Callers look the row
    // up again after the list may have changed, because the list can show the same item in a
    // different row object.
    std::shared_ptr<NBTransferListRow> rowOf(const std::shared_ptr<NBTransferObject>& item) {
        for (const auto& row : m_controller->listView().visibleRows())
            if (NBTransferListEntry::itemOf(row->item()) == item)
                return std::dynamic_pointer_cast<NBTransferListRow>(row);
        return nullptr;
    }

    // One entry for each observer call about the watched item, in order; recordRowOf() empties it
    // before a new recording.
    std::vector<std::string> m_shownSteps; // see recordRowOf
};

// The choice can change from three sides: the pop-up, the stored setting and the controller. After
// each change the test looks at both the pop-up's index and the shown names. In the order of the
// steps, 2 leaves the upload, 1 the download and 0 both.
TEST_F(TransfersPaneTest, TheTypePopUpFiltersTheListAndFollowsTheSetting) {
    m_controller->downloadItems({file("notes.txt")}, std::nullopt, false);
    m_controller->uploadFile(upload("upload.bin", 100));
    QWidget* view = m_controller->view();
    auto* popup = view->findChild<QComboBox*>(QStringLiteral("visibleTypesPopup"));
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->currentIndex(), 0);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"notes.txt", "upload.bin"}));
    // The user picks Uploads.
    popup->setCurrentIndex(2);
    // Changing the index from code does not make Qt emit activated(), which stands for a choice by
    // the user. It is emitted by hand, after the index is set, so that a handler reading the combo
    // box sees the new index.
    emit popup->activated(2);
    EXPECT_EQ(shownNames(), std::vector<std::string>{"upload.bin"});
    EXPECT_EQ(m_engine->defaults().integerForKey("NBTransfersVisibleTypes"), 2);
    view->resize(640, 200);
    ASSERT_TRUE(view->grab().save(QStringLiteral(NB_TRANSFERS_TEST_OUTPUT_DIR "/transfers-type-filter.png")));
    // Another writer of the setting: the list and the pop-up follow.
    m_engine->defaults().setInteger(1, "NBTransfersVisibleTypes");
    // No settle() comes between the write and the check, so the setting has to take effect within
    // the call to setInteger().
    EXPECT_EQ(popup->currentIndex(), 1);
    EXPECT_EQ(shownNames(), std::vector<std::string>{"notes.txt"});
    m_controller->setVisibleTypes(0);
    EXPECT_EQ(popup->currentIndex(), 0);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"notes.txt", "upload.bin"}));
}

TEST_F(TransfersPaneTest, FilterAndSearchChooseTheShownItems) {
    auto holiday = group("Holiday pictures", {"beach.jpg", "harbour.jpg"});
    auto single = file("notes.txt");
    m_controller->downloadItems({holiday, single}, std::nullopt, false);
    m_controller->uploadFile(upload("upload.bin", 100));
    m_controller->view();
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Holiday pictures", "notes.txt", "upload.bin"}));
    m_controller->setVisibleTypes(1);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Holiday pictures", "notes.txt"}));
    m_controller->setVisibleTypes(2);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"upload.bin"}));
    m_controller->setVisibleTypes(0);
    // A group whose name does not match shows its matching files at the top level.
    m_controller->setSearch("HARBOUR");
    // The search ignores case. "HARBOUR" is not in the group's name "Holiday pictures" nor in
    // "beach.jpg", so one file of the group is left, without the group around it.
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"harbour.jpg"}));
    EXPECT_TRUE(m_controller->isSearchActive());
    m_controller->setSearch("holiday");
    // When the name of the group itself matches, the group is shown once and its files are not
    // listed beside it.
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Holiday pictures"}));
    // Uploads drop out of a search; "" is no search.
    m_controller->setSearch("upload");
    // "upload.bin" does contain the word, so the empty list shows that uploads are left out of a
    // search and not merely unmatched.
    EXPECT_TRUE(shownNames().empty());
    m_controller->setSearch("");
    EXPECT_EQ(shownNames().size(), 3u);
    EXPECT_FALSE(m_controller->isSearchActive());
}

TEST_F(TransfersPaneTest, OnlyGroupsOpenAndFilesOfGroupsAreIndented) {
    auto holiday = group("Holiday pictures", {"beach.jpg", "harbour.jpg"});
    m_controller->downloadItems({holiday, file("notes.txt")}, std::nullopt, false);
    QWidget* view = showPane();
    ZCLayerListView& list = m_controller->listView();
    // Path 1 is the single file, which has no sublist, and the list reports that by returning
    // false. The group at path 0 is the one that may open.
    EXPECT_FALSE(list.expandSublistAtIndexPath(ZCIndexPath{1}, false));
    ASSERT_TRUE(list.expandSublistAtIndexPath(ZCIndexPath{0}, false));
    settle();
    auto groupRow =
        std::dynamic_pointer_cast<NBTransferListFileGroupRow>(list.rowAtIndexPath(ZCIndexPath{0}));
    ASSERT_TRUE(groupRow);
    EXPECT_TRUE(groupRow->disclosureTriangle().isDisclosed());
    // A path of two numbers goes down a level: 0 is the group, 1 its second file, hence
    // "harbour.jpg" below.
    auto child = std::dynamic_pointer_cast<NBTransferListFileRow>(list.rowAtIndexPath(ZCIndexPath{0, 1}));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->titleLayer().string(), QStringLiteral("harbour.jpg"));
    EXPECT_TRUE(child->isIndented());
    // The triangle's action closes it again.
    m_controller->performAction(NBTransferListFileGroupRow::disclosureAction(),
                                &groupRow->disclosureTriangle());
    settle();
    // The triangle was handed over as the sender of the action, so the controller had to find the
    // group to close from the control and not from a selection.
    EXPECT_FALSE(list.rowAtIndexPathIsExpanded(ZCIndexPath{0}));
    view->hide();
}

// A group that ends with one file gives its place to that file, which is no
// longer a file of a group: its row stands at the left edge, whether or not
// someone still holds the group (an NZB import, the pane shown later).
TEST_F(TransfersPaneTest, TheOneFileLeftOfAGroupTakesItsPlaceUnindented) {
    // No PAR2 files are involved here. With the recovery off, joining the numbered pieces is what
    // remains for the postprocessor.
    m_engine->defaults().setBool(false, transfers::kPerformPARRecoveryKey);
    // The local pointer keeps the group alive to the end of the test. The joined file must be free
    // of it even so, which is why group() is checked for null below.
    auto g = group("Film", {"film.avi.001", "film.avi.002"});
    m_controller->downloadItems({g}, std::nullopt, false);
    const auto pieces = g->listFiles();
    finish(pieces[0], std::string(100, 'a'));
    finish(pieces[1], std::string(37, 'b'));
    // The notice alone is not taken as the end: the test also waits for the postprocessor to fall
    // idle, since it may still be working when the notice appears. The list of transfers is read
    // after both.
    ASSERT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
    ASSERT_TRUE(runUntil([&] { return !m_controller->postprocessor().isBusy(); }));
    ASSERT_EQ(m_controller->transfers().size(), 1u);
    auto joined = std::dynamic_pointer_cast<NBTransferFile>(m_controller->transfers().front());
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->name(), "film.avi");
    EXPECT_EQ(joined->group(), nullptr);
    // Shown this late, the pane builds the row from the joined file and has no earlier, indented
    // row to correct.
    showPane(300);
    auto row = std::dynamic_pointer_cast<NBTransferListFileRow>(
        m_controller->listView().rowAtIndexPath(ZCIndexPath{0}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->titleLayer().string(), QStringLiteral("film.avi"));
    EXPECT_FALSE(row->isIndented());
    m_controller->view()->hide();
}

// The Delete key on a file row inside an open group takes that file out of
// the group, its row and the stored queue.
TEST_F(TransfersPaneTest, DeleteOnAFileRowOfAnOpenGroupRemovesThatFile) {
    auto holiday = group("Holiday pictures", {"one.jpg", "two.jpg", "three.jpg"});
    m_controller->downloadItems({holiday, file("notes.txt")}, std::nullopt, false);
    QWidget* view = showPane();
    ZCLayerListView& list = m_controller->listView();
    ASSERT_TRUE(list.expandSublistAtIndexPath(ZCIndexPath{0}, false));
    settle();
    // The selection holds a file inside the group and not the group's own row, so the key has to
    // act on the child. Removing the item at top level 0 would take the whole group.
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0, 1}});
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // sendEvent() hands the key straight to the list and returns once it is handled, so the test
    // does not depend on the list having the keyboard focus.
    QApplication::sendEvent(&list, &press);
    settle();
    std::vector<std::string> left;
    for (const auto& f : holiday->listFiles())
        left.push_back(f->name());
    EXPECT_EQ(left, (std::vector<std::string>{"one.jpg", "three.jpg"}));
    // "three.jpg" was at path 0, 2 and has moved up into the gap, so its old path must now give no
    // row. A row left there would mean the list still counts three files.
    auto second = std::dynamic_pointer_cast<NBTransferListFileRow>(list.rowAtIndexPath(ZCIndexPath{0, 1}));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->titleLayer().string(), QStringLiteral("three.jpg"));
    EXPECT_EQ(list.rowAtIndexPath(ZCIndexPath{0, 2}), nullptr);
    auto notes = std::dynamic_pointer_cast<NBTransferListRow>(list.rowAtIndexPath(ZCIndexPath{1}));
    ASSERT_TRUE(notes);
    // The group and the single file both remain: emptying one place inside a group does not change
    // the number of top-level items.
    EXPECT_EQ(m_controller->transfers().size(), 2u);
    view->hide();
}

TEST_F(TransfersPaneTest, DeletingTheLastFinishedRowDisablesClearList) {
    auto done = file("done.bin");
    m_controller->downloadItems({done}, std::nullopt, false);
    finish(done, std::string(1000, 'x'));
    QWidget* view = showPane();
    QAbstractButton* clear = nullptr;
    // The button is found by its visible label, so changing that label makes the assertion below
    // fail instead of leaving the test without a button to check.
    for (auto* button : view->findChildren<QAbstractButton*>())
        if (button->text() == QStringLiteral("Clear List"))
            clear = button;
    ASSERT_TRUE(clear);
    EXPECT_TRUE(clear->isEnabled());
    ZCLayerListView& list = m_controller->listView();
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0}});
    // The row is removed by the key and not by Clear List itself, so the button has to follow the
    // contents of the list and not just its own use.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(&list, &press);
    settle();
    EXPECT_TRUE(m_controller->transfers().empty());
    EXPECT_FALSE(clear->isEnabled());
    // The same command can be reached as an action, which is validated separately from the
    // button's enabled state; the two have to agree.
    EXPECT_FALSE(m_controller->validateAction(Action::named("clearButtonPressed:")));
    view->hide();
}

TEST_F(TransfersPaneTest, AFileOfAGroupRetriedAfterTheQueueWentIdleCountsInTheFooterAgain) {
    util::gBytesPerKilobyte = 1000;
    auto holiday = group("Holiday pictures", {"one.jpg", "two.jpg"});
    m_controller->downloadItems({holiday}, std::nullopt, false);
    QWidget* view = showPane(300);
    const auto files = holiday->listFiles();
    finish(files[0], std::string(1000, 'x'));
    // The second fails for good; the queue then has nothing left to do.
    fail(files[1], NNTPErrGeneric);
    m_controller->update();
    // Stands for the queue having gone idle. From here the group no longer counts in the progress,
    // and the retry below has to bring it back.
    m_controller->stopUpdating();
    EXPECT_FALSE(holiday->includeInProgress());

    // The user retries it: it runs again, and the footer counts its group.
    ASSERT_EQ(files[1]->group(), holiday.get());
    m_controller->retryTransfers({files[1]});
    EXPECT_TRUE(holiday->includeInProgress());
    // Size, bytes and rate are set after the retry, which gives the file a fresh run; the fake
    // operation then reports it as running at 1000 bytes a second.
    files[1]->setBytesTotal(2000);
    files[1]->setBytesTransferred(500);
    fake(files[1], 3, 1000);
    m_controller->update();
    settle();
    // What the footer would begin with if the group stayed out of the sum. The check below looks
    // for it at position 0 alone, because a "0" further along would prove nothing.
    const std::string nothing =
        util::approximateFileSizeWithDouble(0) + " of " + util::approximateFileSizeWithDouble(0);
    EXPECT_EQ(m_controller->progressText().rfind(nothing, 0), std::string::npos)
        << m_controller->progressText();
    // "one.jpg" is finished, so the retried file is the one still to come.
    EXPECT_EQ(m_controller->downloadsRemaining(), 1u);
    view->hide();
}

TEST_F(TransfersPaneTest, AGroupWithAFileFetchedAgainNeverReadsDone) {
    util::gBytesPerKilobyte = 1000;
    auto holiday = group("Holiday pictures", {"one.jpg", "two.jpg"});
    m_controller->downloadItems({holiday}, std::nullopt, false);
    QWidget* view = showPane(300);
    const auto files = holiday->listFiles();
    // The second file is cancelled and the first one finishes: the group is done.
    auto cancelled = std::dynamic_pointer_cast<NBNetworkOperation>(files[1]->operation());
    ASSERT_TRUE(cancelled);
    files[1]->setIsCancelled(true);
    cancelled->setStatus(NBOperationStatus::Cancelled);
    m_controller->transferDidFinish(cancelled, static_cast<int32_t>(NBOperationStatus::Cancelled));
    finish(files[0], std::string(1000, 'x'));
    // The notice marks the point where the group as a whole has ended, the cancelled file
    // included. Without it the "Done" text would be checked too early.
    ASSERT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
    m_controller->update();
    settle();
    EXPECT_EQ(rowText(holiday), "Done, 2 KB");

    // The cancelled file is retried and downloads while the other one stays finished.
    m_controller->retryTransfers({files[1]});
    files[1]->setBytesTotal(2000);
    files[1]->setBytesTransferred(500);
    fake(files[1], 3, 1000);
    m_controller->update();
    settle();
    // The case needs a finished file beside a running one. If the retry had also reset the first
    // file, the checks on the text would pass for the wrong reason.
    ASSERT_TRUE(files[0]->isFinished());
    const std::string text = rowText(holiday);
    EXPECT_EQ(text.find("Done"), std::string::npos) << text;
    // Not reading "Done" is not enough: the row has to show the rate of the file that runs.
    EXPECT_NE(text.find("KB/sec"), std::string::npos) << text;
    view->hide();
}

TEST_F(TransfersPaneTest, TheGroupRowSaysWhatItsRepairIsDoing) {
    util::gBytesPerKilobyte = 1000;
    // The set has blocks of 1000 bytes: 25000 bytes make 25 blocks and 15000 make 15, 40 blocks in
    // all. The last argument of randomBytes() differs so that the two files do not hold the same
    // data.
    PAR2TestSet set(1000, {{"data1.bin", randomBytes(25000, 1)}, {"data2.bin", randomBytes(15000, 2)}});
    auto g = group("protected", {"data1.bin", "data2.bin"}, "set.par2",
                   {"set.vol00+01.par2", "set.vol01+02.par2", "set.vol03+04.par2"});
    m_controller->downloadItems({g}, std::nullopt, false);
    QWidget* view = showPane(300);
    recordRowOf(g);
    auto listed = [&](const std::string& name) { return listedIn(g, name); };
    Bytes damaged = set.files()[0].data;
    // Bytes 5000 up to 7000 are exactly the blocks with index 5 and 6, so the repair needs two
    // recovery blocks. A range that did not start on a multiple of 1000 would touch three.
    std::fill(damaged.begin() + 5000, damaged.begin() + 7000, 0); // 2 blocks
    finish(listed("data1.bin"), text(damaged));
    finish(listed("data2.bin"), text(set.files()[1].data));
    // Counted before the index file ends, because that is what starts the check of the files and
    // leads to volumes being asked for. Operations from this position on are those requests.
    const size_t before = queuedOperations().size();
    finish(listed("set.par2"), text(set.indexFile()));
    ASSERT_TRUE(runUntil([&] { return queuedOperations().size() > before; }));
    // The first wait ends as soon as one new operation is there. Waiting for the postprocessor to
    // be idle as well makes sure the list taken next holds the whole request.
    ASSERT_TRUE(runUntil([&] { return !m_controller->postprocessor().isBusy(); }));
    const auto asked = queuedOperations();
    // Which volumes are asked for is left to the code under test. The name says what to supply:
    // "set.vol01+02.par2" gives first 1 and count 2, and the set then builds a volume of recovery
    // blocks 1 and 2.
    for (size_t i = before; i < asked.size(); ++i) {
        auto volume = std::dynamic_pointer_cast<NBFileDownloadOperation>(asked[i])->file();
        unsigned first = 0;
        unsigned count = 0;
        ASSERT_EQ(std::sscanf(volume->name().c_str(), "set.vol%u+%u.par2", &first, &count), 2);
        finish(volume, text(set.volumeFile(first, count)));
    }
    ASSERT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
    m_controller->update();
    settle();

    // Prefixes are enough here and leave the rest of the line open. The steps pass while the test
    // waits, so they can be checked from the recording but no longer from the row.
    EXPECT_TRUE(sawStepStarting("Scanning file data1.bin")) << "verifying";
    EXPECT_TRUE(sawStepStarting("Recovering file data1.bin")) << "repairing";
    EXPECT_TRUE(sawStepStarting("PAR2 repair complete")) << "its result";
    // 25000 + 15000 = 40000 bytes of data, 40 KB at 1000 to the kilobyte. The index and the
    // volumes are not part of that figure.
    EXPECT_EQ(rowText(g), "Done, 40 KB");
    m_controller->setItemObserver(nullptr);
    view->hide();
}

// A file of the group fails and the set repairs it: the row drops the
// failure's badge along with its error.
TEST_F(TransfersPaneTest, AGroupRepairedAfterAFailedFileEndsWithoutTheFailureBadge) {
    util::gBytesPerKilobyte = 1000;
    PAR2TestSet set(1000, {{"data1.bin", randomBytes(25000, 1)}, {"data2.bin", randomBytes(15000, 2)}});
    // One volume with 16 recovery blocks. The file that fails has 15 blocks of 1000 bytes, so this
    // volume can rebuild it completely.
    auto g = group("protected", {"data1.bin", "data2.bin"}, "set.par2", {"set.vol00+16.par2"});
    m_controller->downloadItems({g}, std::nullopt, false);
    showPane(300);
    auto listed = [&](const std::string& name) { return listedIn(g, name); };
    // Looks the row up at each call and keeps no pointer, so the checks before and after the
    // repair see whichever row the list shows at that time.
    auto groupRow = [&]() -> std::shared_ptr<NBTransferListRow> {
        for (const auto& row : m_controller->listView().visibleRows())
            if (NBTransferListEntry::itemOf(row->item()) == g)
                return std::dynamic_pointer_cast<NBTransferListRow>(row);
        return nullptr;
    };
    finish(listed("data1.bin"), text(set.files()[0].data));
    // The whole file is missing this time, not just damaged, and the failure leaves an error that
    // the group passes on to its row.
    fail(listed("data2.bin"), NNTPErrGeneric);
    m_controller->update();
    settle();
    const size_t before = queuedOperations().size();
    finish(listed("set.par2"), text(set.indexFile()));
    // The failure and the index together have to lead to a request for the volume. The test goes
    // on once that request is queued and the postprocessor is waiting for it.
    ASSERT_TRUE(runUntil([&] { return queuedOperations().size() > before; }));
    ASSERT_TRUE(runUntil([&] { return !m_controller->postprocessor().isBusy(); }));
    m_controller->update();
    settle();
    ASSERT_TRUE(groupRow());
    EXPECT_TRUE(groupRow()->iconBadgeLayer()) << "waiting for the volume, the failure shows";
    // The volume was asked for last and is therefore at the end of the queue's list.
    auto volume = std::dynamic_pointer_cast<NBFileDownloadOperation>(queuedOperations().back())->file();
    finish(volume, text(set.volumeFile(0, 16)));
    ASSERT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
    m_controller->update();
    settle();
    EXPECT_FALSE(g->error()) << g->error().value_or("");
    EXPECT_EQ(rowText(g), "Done, 40 KB");
    ASSERT_TRUE(groupRow());
    // The error and the badge are checked separately: the row could have the right text and still
    // carry the badge it got while the volume was missing.
    EXPECT_FALSE(groupRow()->iconBadgeLayer());
    EXPECT_EQ(groupRow()->state(), NBTransferRowState::Finished);
}

// While a downloaded RAR set is extracted the group's row names the file
// coming out of it, and once done it shows the group's result.
TEST_F(TransfersPaneTest, TheGroupRowSaysWhatItsExtractionIsDoingAndThenItsResult) {
    util::gBytesPerKilobyte = 1000;
    // With the PAR2 step off, the steps recorded below come from the extraction of the archive.
    m_engine->defaults().setBool(false, transfers::kPerformPARRecoveryKey);
    RAR4TestArchive archive;
    archive.addFile("harbour.jpg", std::string(30000, 'h'));
    archive.addFile("notes.txt", std::string(12000, 'n'));
    const std::vector<uint8_t> bytes = archive.bytes();
    auto g = group("Harbour set", {"harbour.rar"});
    m_controller->downloadItems({g}, std::nullopt, false);
    QWidget* view = showPane(300);
    recordRowOf(g);
    finish(g->listFiles().front(), std::string(bytes.begin(), bytes.end()));
    // Extraction runs after the download has ended, so both the notice and an idle postprocessor
    // are awaited before the group and the folder are looked at.
    ASSERT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
    ASSERT_TRUE(runUntil([&] { return !m_controller->postprocessor().isBusy(); }));
    m_controller->update();
    settle();
    m_controller->setItemObserver(nullptr);

    EXPECT_FALSE(g->error()) << g->error().value_or("");
    // The path of the group ends with a slash, as the file name is appended directly. The content
    // is compared as well, so the row's text is not the sole evidence that something was
    // extracted.
    EXPECT_EQ(transferstest::readBytes(g->path() + "harbour.jpg"), std::string(30000, 'h'));
    EXPECT_TRUE(sawStepStarting("Extracting file harbour.jpg")) << "extracting";
    EXPECT_TRUE(sawStepStarting("Extracting file notes.txt")) << "extracting";
    // The extracted files hold 30000 + 12000 = 42000 bytes, shown as 42 KB.
    EXPECT_EQ(rowText(g), "Done, 42 KB");
    QImage picture(view->size(), QImage::Format_ARGB32_Premultiplied);
    // Draws the pane into an image for a person to look at. The test requires the image to be
    // saved but compares no pixels.
    view->render(&picture);
    EXPECT_TRUE(picture.save(QStringLiteral(NB_TRANSFERS_TEST_OUTPUT_DIR "/transfers-extracted.png"), "PNG"));
    view->hide();
}

// A group seen running, then finished and unpacked, ends with the look of a
// finished row: its status text and no progress bar.
TEST_F(TransfersPaneTest, AnUnpackedGroupEndsWithoutItsProgressBar) {
    m_engine->defaults().setBool(false, transfers::kPerformPARRecoveryKey);
    RAR4TestArchive archive;
    archive.addFile("harbour.jpg", std::string(30000, 'h'));
    const std::vector<uint8_t> bytes = archive.bytes();
    auto g = group("Harbour set", {"harbour.rar", "notes.txt"});
    m_controller->downloadItems({g}, std::nullopt, false);
    QWidget* view = showPane(300);
    const auto files = g->listFiles();
    // The real operation is set to Running instead of being replaced by a fake one, because
    // finish() has to end this same operation further down.
    auto running = std::dynamic_pointer_cast<NBNetworkOperation>(files[0]->operation());
    ASSERT_TRUE(running);
    files[0]->setBytesTransferred(400);
    running->setStatus(NBOperationStatus::Running);
    m_controller->update();
    settle();
    ASSERT_TRUE(rowOf(g));
    // The bar has to be visible once, otherwise its absence at the end would not show that the row
    // took it down.
    EXPECT_TRUE(rowOf(g)->isProgressBarShown());
    // The text file ends first, so the archive completes the group and its extraction follows
    // directly. The update in between lets the row see the half-finished group.
    finish(files[1], std::string(2000, 'n'));
    m_controller->update();
    finish(files[0], std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
    ASSERT_TRUE(runUntil([&] { return !m_controller->postprocessor().isBusy(); }));
    m_controller->update();
    settle();
    ASSERT_TRUE(rowOf(g));
    // Position 0 means the text begins with "Done, ". The size is left open because this test is
    // about the look of the row.
    EXPECT_EQ(rowText(g).rfind("Done, ", 0), 0u) << rowText(g);
    EXPECT_FALSE(rowOf(g)->isProgressBarShown());
    EXPECT_EQ(rowOf(g)->state(), NBTransferRowState::Finished);
    view->hide();
}

// A RAR archive downloaded on its own says the same on its own row, and
// gives way to a group of what came out of it.
TEST_F(TransfersPaneTest, ASingleArchiveRowSaysWhatItsExtractionIsDoing) {
    RAR4TestArchive archive;
    archive.addFile("dusk.jpg", std::string(20000, 'd'));
    const std::vector<uint8_t> bytes = archive.bytes();
    auto single = file("dusk.rar");
    m_controller->downloadItems({single}, std::nullopt, false);
    QWidget* view = showPane(300);
    recordRowOf(single);
    finish(single, std::string(bytes.begin(), bytes.end()));
    // Both must hold at the same moment: the postprocessor has nothing to do and the archive no
    // longer counts as running. An idle postprocessor alone could also be seen before it has taken
    // up the archive.
    ASSERT_TRUE(runUntil([&] { return !m_controller->postprocessor().isBusy() && !single->isRunning(); }));
    m_controller->update();
    settle();
    m_controller->setItemObserver(nullptr);
    // The recorded text has to match in full, not just begin this way as in the tests of groups.
    EXPECT_TRUE(std::count(m_shownSteps.begin(), m_shownSteps.end(), "Extracting file dusk.jpg"))
        << m_shownSteps.size();
    ASSERT_EQ(m_controller->transfers().size(), 1u);
    // The one transfer is now a group where a file was queued, and it goes on under the archive's
    // name, so the user finds it again in the same place.
    auto extracted = std::dynamic_pointer_cast<NBDownloadFileGroup>(m_controller->transfers().front());
    ASSERT_TRUE(extracted);
    EXPECT_EQ(extracted->name(), "dusk.rar");
    view->hide();
}

// The first part has a rate to estimate from: 10000000 - 5000000 = 5000000 bytes are left, and at
// 100000 bytes a second they take 50 seconds. The second part takes the rate away, so the line has
// to fall back to a count of files.
TEST_F(TransfersPaneTest, StatusLineWithRateRemainingTimeAndPause) {
    util::gBytesPerKilobyte = 1000;
    auto movie = file("movie.mkv");
    movie->setBytesTotal(10000000);
    m_controller->downloadItems({movie}, std::nullopt, false);
    movie->setBytesTransferred(5000000);
    fake(movie, 3, 100000);
    m_controller->update();
    const std::string time = util::approximateTimeForSeconds(50);
    EXPECT_EQ(m_controller->status(), "1 file, " + time + " remaining");
    // 5000000 of 10000000 bytes. The value is a fraction from 0 to 1, not a percentage.
    EXPECT_FLOAT_EQ(m_controller->progress(), 0.5f);
    EXPECT_EQ(m_controller->progressText(), util::approximateFileSizeWithDouble(5000000) + " of " +
                                                util::approximateFileSizeWithDouble(10000000) + " - " + time +
                                                " remaining");
    EXPECT_EQ(m_controller->downloadsRemaining(), 1u);
    EXPECT_TRUE(m_controller->isUpdating());

    // Paused with no rate and three unfinished files.
    m_controller->downloadItems({file("a.bin"), file("b.bin")}, std::nullopt, false);
    // Status 5 without a rate leaves no basis for a remaining time. The movie and the two files
    // just added make up the three in the text.
    fake(movie, 5, 0);
    m_controller->setPaused(true);
    EXPECT_EQ(m_controller->status(), "3 files remaining, paused");
    EXPECT_NE(m_controller->progressText().find(" - paused"), std::string::npos);
}

TEST_F(TransfersPaneTest, NothingLeftToDoClearsTheStatus) {
    auto small = file("done.bin");
    m_controller->downloadItems({small}, std::nullopt, false);
    finish(small, std::string(1000, 'x'));
    // The finished file is still listed, and no update() is called: the end of the last download
    // has to clear the status by itself. The progress text below keeps the sizes all the same.
    EXPECT_EQ(m_controller->status(), "");
    const std::string size = util::approximateFileSizeWithDouble(1000);
    EXPECT_EQ(m_controller->progressText(), size + " of " + size);
}

TEST_F(TransfersPaneTest, FailedFilesAreCountedApartFromFinishedOnes) {
    auto a = file("a.bin");
    auto b = file("b.bin");
    auto c = file("c.bin");
    m_controller->downloadItems({a, b, c}, std::nullopt, false);
    finish(a, std::string(1000, 'x'));
    // Two kinds of failure: a closed connection is worth another try and gets a time for it, while
    // a refused login ends as plain "failed" and waits for the user.
    fail(b, NNTPErrConnectionClosed);
    fail(c, NNTPErrAuthenticationFailed);
    m_controller->update();
    // A failed file does not count as remaining, not even the one that will be tried again on its
    // own. It appears in the failed count instead.
    EXPECT_EQ(m_controller->downloadsRemaining(), 0u);
    EXPECT_EQ(m_controller->failedCount(), 2u);
    EXPECT_EQ(m_controller->status(), "2 files failed");
    // The one waiting for its retry says when it comes.
    ASSERT_TRUE(b->error());
    EXPECT_NE(b->error()->find("failed - next try at "), std::string::npos) << *b->error();
    EXPECT_EQ(c->error(), std::optional<std::string>("failed"));
    // Retrying moves one file from one count to the other, from 0 remaining and 2 failed to 1 and
    // 1.
    m_controller->retryTransfer(c);
    m_controller->update();
    EXPECT_EQ(m_controller->failedCount(), 1u);
    EXPECT_EQ(m_controller->downloadsRemaining(), 1u);
    // Matches "1 file" without fixing the rest, since the line now has to speak of a remaining and
    // of a failed file.
    EXPECT_NE(m_controller->status().find("1 f"), std::string::npos) << m_controller->status();
    EXPECT_NE(m_controller->status().find("failed"), std::string::npos) << m_controller->status();
}

// The server dies under a group while its files run: the group's row stops
// showing a rate and says, as its files do, that they wait for their next try.
TEST_F(TransfersPaneTest, AGroupWhoseFilesAllFailedShowsTheirErrorNotTheirLastRate) {
    util::gBytesPerKilobyte = 1000;
    auto night = group("Harbour night set", {"one.bin", "two.bin"});
    m_controller->downloadItems({night}, std::nullopt, false);
    showPane(300);
    ZCLayerListView& list = m_controller->listView();
    // The group is opened while its files still run, so their rows exist before the failure and
    // have to be changed by it, not built after it.
    ASSERT_TRUE(list.expandSublistAtIndexPath(ZCIndexPath{0}, false));
    const auto files = night->listFiles();
    for (const auto& f : files) {
        f->setBytesTotal(100000);
        f->setBytesTransferred(20000);
    }
    // Saved because fake() is about to replace it. The failure further down has to go through the
    // operation the queue knows.
    const auto queued = files[0]->operation();
    fake(files[0], 3, 40000);
    m_controller->update();
    settle();
    // Makes sure the rate was on the row: 40000 bytes a second. Without this the later check that
    // it is gone could pass on a row that never had one.
    ASSERT_NE(rowText(night).find("KB/sec"), std::string::npos) << rowText(night);
    fail(files[1], NNTPErrConnectionRefused);
    // The running one loses its connection as well; nothing is active after it.
    files[0]->setOperation(queued);
    fail(files[0], NNTPErrConnectionClosed);
    // There is no update() after the last failure, because with nothing active left the controller
    // has to refresh the rows on its own.
    settle();
    EXPECT_EQ(m_controller->failedCount(), 2u);
    EXPECT_EQ(rowText(night).find("KB/sec"), std::string::npos) << rowText(night);
    // The parts are looked for separately, as the time of the next try in the text depends on the
    // clock.
    EXPECT_NE(rowText(night).find("Error: "), std::string::npos) << rowText(night);
    EXPECT_NE(rowText(night).find("next try at"), std::string::npos) << rowText(night);
    // Its files' rows, made while they ran, now show them failed, with a retry button.
    for (uint64_t i = 0; i < files.size(); ++i) {
        // Row i in the group stands for files[i]. Rows are fetched by path here, so the check also
        // covers their order.
        auto row = std::dynamic_pointer_cast<NBTransferListRow>(list.rowAtIndexPath(ZCIndexPath{0, i}));
        ASSERT_NE(row, nullptr);
        EXPECT_FALSE(row->isProgressBarShown()) << i;
        EXPECT_NE(row->iconBadgeLayer(), nullptr) << i;
        EXPECT_EQ(row->state(), NBTransferRowState::Retryable) << i;
    }
}

// A file whose download ends with some of its articles missing is finished
// with an error: its row, made while it ran, stops showing its last rate
// and says what is missing, with the failure badge, whether it stands
// alone or inside a group.
TEST_F(TransfersPaneTest, AFileThatEndsWithMissingPartsShowsTheErrorNotItsLastRate) {
    util::gBytesPerKilobyte = 1000;
    auto single = file("broken.dat");
    auto set = group("Harbour set", {"one.bin", "two.bin"});
    m_controller->downloadItems({single, set}, std::nullopt, false);
    showPane(300);
    ZCLayerListView& list = m_controller->listView();
    // The single file was queued first and has path 0, so the group is at path 1.
    ASSERT_TRUE(list.expandSublistAtIndexPath(ZCIndexPath{1}, false));
    const auto inGroup = set->listFiles().front();
    // The same steps run for the file on its own and then for one inside the group. The cast gives
    // both entries one type, which the braced list needs.
    for (const auto& f : {single, std::dynamic_pointer_cast<NBDownloadFile>(inGroup)}) {
        f->setBytesTotal(363000);
        f->setBytesTransferred(200000);
        // Kept so that the file can end through the operation from the queue once the fake one has
        // shown its rate of 20700 bytes a second.
        const auto queued = f->operation();
        fake(f, 3, 20700);
        m_controller->update();
        settle();
        ASSERT_NE(rowText(f).find("KB/sec"), std::string::npos) << rowText(f);
        // The operation ends Finished, its file with the missing parts named.
        f->setOperation(queued);
        // The error is in place before the file ends, so that the controller meets a file that is
        // finished and has an error at the same time. Set afterwards, the row could first have
        // been given the look of a complete file.
        f->setError("1 of 5 parts missing: 3");
        finish(f, std::string(350000, 'x'));
        settle();
        // The whole line is compared: neither "Complete" nor the 350000 bytes written may appear
        // beside the error.
        EXPECT_EQ(rowText(f), "Error: 1 of 5 parts missing: 3") << f->name();
        auto row = rowOf(f);
        ASSERT_NE(row, nullptr) << f->name();
        EXPECT_FALSE(row->isProgressBarShown()) << f->name();
        EXPECT_NE(row->iconBadgeLayer(), nullptr) << f->name();
    }
}

// A file whose server went away waits for its next try with the failure
// badge and the retry button; when the schedule queues it again and it runs,
// its row drops the badge and shows its bar and the stop button again.
TEST_F(TransfersPaneTest, AFileTriedAgainOnTheScheduleShowsItRunsAgain) {
    util::gBytesPerKilobyte = 1000;
    auto big = file("big.bin");
    auto set = group("Harbour set", {"one.bin", "two.bin"});
    m_controller->downloadItems({big, set}, std::nullopt, false);
    showPane(300);
    ZCLayerListView& list = m_controller->listView();
    ASSERT_TRUE(list.expandSublistAtIndexPath(ZCIndexPath{1}, false));
    const auto inGroup = set->listFiles().front();
    for (const auto& f : {big, std::dynamic_pointer_cast<NBDownloadFile>(inGroup)}) {
        f->setBytesTotal(2000000);
        f->setBytesTransferred(900000);
        // A closed connection is one of the failures that get another try on the schedule, which
        // the rest of this loop relies on.
        fail(f, NNTPErrConnectionClosed);
        settle();
        auto row = rowOf(f);
        ASSERT_NE(row, nullptr) << f->name();
        ASSERT_NE(row->iconBadgeLayer(), nullptr) << f->name();
        ASSERT_EQ(row->state(), NBTransferRowState::Retryable) << f->name();
        // The next try on the schedule, and the file runs again.
        m_loop.runUntilTime(m_clock.now() + 11);
        // Moving the time on by 11 seconds is enough to pass the delay. The test itself calls no
        // retry, so the error can have been cleared by the schedule alone.
        ASSERT_FALSE(f->error()) << f->name();
        // Checks that the file has a real operation under it again before the fake one takes its
        // place and supplies the rate.
        auto op = std::dynamic_pointer_cast<NBNetworkOperation>(f->operation());
        ASSERT_NE(op, nullptr);
        const auto queued = f->operation();
        fake(f, 3, 60000);
        f->setBytesTransferred(1200000);
        m_controller->update();
        settle();
        EXPECT_NE(rowText(f).find("KB/sec"), std::string::npos) << rowText(f);
        // Looked up again because the list may have given the item another row since the failure.
        row = rowOf(f);
        ASSERT_NE(row, nullptr) << f->name();
        EXPECT_EQ(row->iconBadgeLayer(), nullptr) << f->name();
        EXPECT_TRUE(row->isProgressBarShown()) << f->name();
        EXPECT_EQ(row->state(), NBTransferRowState::Running) << f->name();
        // Gives the file back the operation the queue holds, so that the pass for the file in the
        // group and the tear-down work with a consistent queue.
        f->setOperation(queued);
    }
}

// The sink receives the number of running items, the number of waiting ones and whether to show
// the complete mark. With one of three files running that is 1, 2 and false.
TEST_F(TransfersPaneTest, BadgeCountsRunningAndWaitingItems) {
    std::vector<std::tuple<int, int, bool>> badges;
    m_controller->setBadgeSink([&](int a, int q, bool c) { badges.emplace_back(a, q, c); });
    // The application is reported as being in the background, which the complete mark checked
    // further down depends on.
    m_controller->setActiveApplicationCheck([] { return false; });
    auto a = file("a.bin");
    auto b = file("b.bin");
    auto c = file("c.bin");
    m_controller->downloadItems({a, b, c}, std::nullopt, false);
    a->setIsRunning(true);
    m_controller->update();
    ASSERT_FALSE(badges.empty());
    EXPECT_EQ(badges.back(), std::make_tuple(1, 2, false));
    // The number of calls so far. A second update with the same counts must not add one, so the
    // launcher is not bothered at each refresh.
    const size_t drawn = badges.size();
    m_controller->update();
    EXPECT_EQ(badges.size(), drawn); // unchanged counts draw nothing
    for (const auto& f : {a, b, c})
        finish(f);
    m_loop.runUntilTime(m_clock.now() + 2);
    m_controller->update();
    // In the background with items in the list: the complete mark.
    EXPECT_EQ(badges.back(), std::make_tuple(0, 0, true));
    EXPECT_EQ(m_controller->dockActive(), -1);
    // At quit the count and the mark come off.
    m_controller->resetDockIcon();
    EXPECT_EQ(badges.back(), std::make_tuple(0, 0, false));
    // The launcher shows one number, the running and the waiting items together: 10 + 5 = 15.
    const QVariantMap properties = NBLauncherBadge::properties(10, 5, false);
    EXPECT_EQ(properties.value(QStringLiteral("count")).toLongLong(), 15);
    EXPECT_TRUE(properties.value(QStringLiteral("count-visible")).toBool());
}

TEST_F(TransfersPaneTest, PauseResumeAndValidationFollowTheSelection) {
    auto a = file("a.bin");
    auto b = file("b.bin");
    m_controller->downloadItems({a, b}, std::nullopt, false);
    ZCLayerListView& list = m_controller->listView();
    // With no selection every selection command is disabled; others are not.
    for (const char* name : {"moveToTop:", "moveToBottom:", "pause:", "resume:", "start:", "cancel:",
                             "deleteSelection:", "showInFinder:"})
        EXPECT_FALSE(m_controller->validateAction(Action::named(name))) << name;
    // Finding needs no selection, so this shows that the commands above are off because of the
    // selection and not because validation refuses everything.
    EXPECT_TRUE(m_controller->validateAction(Action::named("focusFindField:")));

    // The second of two files is also the last, so it can move up but not down.
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{1}});
    EXPECT_TRUE(m_controller->validateAction(Action::named("moveToTop:")));
    EXPECT_FALSE(m_controller->validateAction(Action::named("moveToBottom:")));
    EXPECT_TRUE(m_controller->validateAction(Action::named("pause:")));
    m_controller->performAction(Action::named("pause:"), nullptr);
    EXPECT_TRUE(b->isPaused());
    EXPECT_FALSE(a->isPaused());
    // Pause and resume exclude each other for a single file: once it is paused, the first goes off
    // and the second comes on.
    EXPECT_FALSE(m_controller->validateAction(Action::named("pause:")));
    EXPECT_TRUE(m_controller->validateAction(Action::named("resume:")));
    m_controller->performAction(Action::named("resume:"), nullptr);
    EXPECT_FALSE(b->isPaused());

    // A cancelled file keeps its state through a pause.
    auto op = std::dynamic_pointer_cast<NBNetworkOperation>(a->operation());
    ASSERT_TRUE(op);
    // Just the operation is set to Cancelled. Pausing the whole queue then has to pass this file
    // over and pause the other, otherwise a later resume would start a transfer the user had
    // ended.
    op->setStatus(NBOperationStatus::Cancelled);
    m_controller->setPaused(true);
    EXPECT_FALSE(a->isPaused());
    EXPECT_TRUE(b->isPaused());
    // One paused file is enough for resuming the queue, and with the queue paused there is nothing
    // more to pause.
    EXPECT_TRUE(m_controller->isResumeAllEnabled());
    EXPECT_FALSE(m_controller->isPauseAllEnabled());
    m_controller->setPaused(false);
    EXPECT_FALSE(b->isPaused());

    // A search disables reordering.
    m_controller->setSearch("b");
    // Both names contain a "b", the first in "bin", so this is the upper of two rows and could
    // move down in a plain list. The command is off because of the search, not because of the
    // row's position.
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0}});
    EXPECT_FALSE(m_controller->validateAction(Action::named("moveToBottom:")));
    m_controller->setSearch("");
}

TEST_F(TransfersPaneTest, MoveToTopMovesRowsAndGroupFilesAndTheQueueOrder) {
    auto holiday = group("Holiday pictures", {"one.jpg", "two.jpg", "three.jpg"});
    auto a = file("a.bin");
    auto b = file("b.bin");
    m_controller->downloadItems({holiday, a, b}, std::nullopt, false);
    QWidget* view = showPane();
    ZCLayerListView& list = m_controller->listView();
    ASSERT_TRUE(list.expandSublistAtIndexPath(ZCIndexPath{0}, false));
    settle();
    // The selection spans two levels: the third file of the group and the last top-level item. The
    // command moves each to the top of its own list, giving b, holiday, a outside and "three.jpg"
    // first inside.
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0, 2}, ZCIndexPath{2}});
    m_controller->performAction(Action::named("moveToTop:"), nullptr);
    ASSERT_EQ(m_controller->transfers().size(), 3u);
    EXPECT_EQ(m_controller->transfers()[0], b);
    EXPECT_EQ(holiday->listFiles().front()->name(), "three.jpg");
    // The stored order follows.
    auto stored = this->stored();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 3u);
    EXPECT_EQ((*stored)[0]->name(), "b.bin");
    // Move to Bottom puts it back last.
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0}});
    // The file stands at path 0 since the move before, and goes from there back to the end.
    m_controller->performAction(Action::named("moveToBottom:"), nullptr);
    EXPECT_EQ(m_controller->transfers().back(), b);
    // Drops keep to the dragged rows' list.
    auto target = [&](const ZCIndexPath& parent, const ZCIndexPath& proposed) {
        auto path = m_controller->dropTarget(parent, proposed);
        // The value 99 stands for "no target". It lies far outside these short lists, so it cannot
        // be mistaken for a real place.
        return path ? std::vector<uint64_t>(path->indexes().begin(), path->indexes().end())
                    : std::vector<uint64_t>{99};
    };
    // An empty parent means that top-level rows are dragged. A place inside the group, 0, 1, is no
    // place for them and becomes the group's own position, 0.
    EXPECT_EQ(target(ZCIndexPath(), ZCIndexPath{0, 1}), std::vector<uint64_t>{0});
    // Files of the group at 0 pointed at a place below the group stay in it: it has three files,
    // so the drop goes to its end, 0, 3.
    EXPECT_EQ(target(ZCIndexPath(0), ZCIndexPath(2)), (std::vector<uint64_t>{0, 3}));
    // The opposite direction: a place above the parent becomes the first place within it.
    EXPECT_EQ(target(ZCIndexPath(1), ZCIndexPath(0)), (std::vector<uint64_t>{1, 0}));
    view->hide();
}

// Retry in the menus hands the failed files of the selection to the queue
// again, as their rows' retry buttons do; it is off without a failed one.
TEST_F(TransfersPaneTest, RetryQueuesTheSelectedFailedFilesAgain) {
    auto failed = file("failed.bin");
    auto fine = file("fine.bin");
    m_controller->downloadItems({failed, fine}, std::nullopt, false);
    QWidget* view = showPane(300);
    // The error alone makes the file count as failed. Its operation is left as queued, which does
    // not keep Retry from being offered.
    failed->setError(std::string("No such article"));
    const Action retry = Action::named("retryTransfers:");
    auto select = [&](std::vector<ZCIndexPath> paths) {
        m_controller->listView().setSelectionIndexPaths(ZCIndexPathSet(std::move(paths)));
        settle();
    };
    select({ZCIndexPath{1}});
    EXPECT_FALSE(m_controller->validateAction(retry));
    // One failed file in the selection is enough to switch the command on. It then has to leave
    // the other one alone.
    select({ZCIndexPath{0}, ZCIndexPath{1}});
    ASSERT_TRUE(m_controller->validateAction(retry));
    const size_t handedOver = queuedOperations().size();
    const auto fineOperation = fine->operation();
    m_controller->performAction(retry, nullptr);
    EXPECT_FALSE(failed->error());
    // Read again after the command, because the retry may have put another operation under the
    // file.
    auto again = std::dynamic_pointer_cast<NBNetworkOperation>(failed->operation());
    ASSERT_TRUE(again);
    const auto all = queuedOperations();
    ASSERT_GT(all.size(), handedOver);
    // The retried file joins at the end of what was handed to the queue, and the count above has
    // grown, so this is a new entry and not the one from the start.
    EXPECT_EQ(all.back(), again);
    EXPECT_EQ(fine->operation(), fineOperation);
    // The selection is unchanged but holds no failed file any more, so the command has to go off
    // without a new selection.
    EXPECT_FALSE(m_controller->validateAction(retry));
    view->hide();
}

// A row's stop button cancels its file; its retry button then hands the
// file's operation to the queue again.
TEST_F(TransfersPaneTest, TheRowButtonsStopAndRetryAFileOnTheQueue) {
    auto a = file("a.bin");
    m_controller->downloadItems({a}, std::nullopt, false);
    QWidget* view = showPane(300);
    // A plain pointer into the list's row. The test relies on the same row staying in place while
    // its file is stopped and tried again.
    auto* row =
        dynamic_cast<NBTransferListRow*>(m_controller->listView().rowAtIndexPath(ZCIndexPath{0}).get());
    ASSERT_NE(row, nullptr);
    auto op = std::dynamic_pointer_cast<NBNetworkOperation>(a->operation());
    ASSERT_TRUE(op);
    const size_t handedOver = queuedOperations().size();
    ASSERT_EQ(row->buttonLayer().action(), NBTransferListRow::stopAction());
    // The button is handed over as the sender, and the controller finds the file from it. Nothing
    // is selected, so the selection cannot play a part.
    m_controller->performAction(NBTransferListRow::stopAction(), &row->buttonLayer());
    EXPECT_TRUE(a->isCancelled());
    // Checked right after the action and without settle(): the button must change at once, or a
    // second click would send the stop action again.
    EXPECT_EQ(row->buttonLayer().action(), NBTransferListRow::retryAction());
    m_controller->performAction(NBTransferListRow::retryAction(), &row->buttonLayer());
    auto again = std::dynamic_pointer_cast<NBNetworkOperation>(a->operation());
    ASSERT_TRUE(again);
    EXPECT_FALSE(a->isCancelled());
    // An operation still marked as cancelled would be in the queue's list without a chance to run,
    // so its status is checked besides the file's own flag.
    EXPECT_NE(again->operationStatus(), NBOperationStatus::Cancelled);
    const auto all = queuedOperations();
    ASSERT_GT(all.size(), handedOver);
    EXPECT_EQ(all.back(), again);
    EXPECT_EQ(row->buttonLayer().action(), NBTransferListRow::stopAction());
    view->hide();
}

// Dragging the first row below the last one through the pane's list moves
// it to the end of the queue; the stored order follows.
TEST_F(TransfersPaneTest, DraggingARowBelowTheOthersMovesItLastInTheQueue) {
    auto a = file("a.bin");
    auto b = file("b.bin");
    auto c = file("c.bin");
    m_controller->downloadItems({a, b, c}, std::nullopt, false);
    QWidget* view = showPane();
    ZCLayerListView& list = m_controller->listView();
    // Drops where the test says, as the pointer would over the same list.
    struct DropInTheList : ZCDragSession {
        ZCLayerListView* list = nullptr;
        QPointF at;
        bool dropped = false;
        Result run(QWidget&, std::unique_ptr<QMimeData> data, unsigned allowed, const QImage&,
                   QPoint) override {
            // The list itself is given as the source, which makes this a move within one list and
            // not a drop from elsewhere.
            const ZCDragInfo info{data.get(), allowed, at, Qt::NoModifier, list};
            // The three calls keep the order of a real drag: entering, moving, dropping. The list
            // may work out the target in the first two, so the drop must not come alone.
            list->draggingEntered(info);
            list->draggingUpdated(info);
            dropped = list->performDragOperation(info);
            return Result{dropped ? Move : None, QPoint(), false};
        }
    } session;
    session.list = &list;
    session.at = list.rectOfRowAtIndexPath(ZCIndexPath{2}).center() - QPointF(0, 8);
    // The session has to be in place before the drag starts, as the list runs the drag through it.
    // It is a local object, so the list lets go of it again after the drag.
    list.setDragSession(&session);
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0}});
    // The drag starts from the centre of the first row, which is also the selected one.
    list.startDragOfRow(list.rowAtIndexPath(ZCIndexPath{0}),
                        list.rectOfRowAtIndexPath(ZCIndexPath{0}).center());
    list.setDragSession(nullptr);
    EXPECT_TRUE(session.dropped);
    EXPECT_EQ(m_controller->transfers(), (std::vector<std::shared_ptr<NBTransferObject>>{b, c, a}));
    // The variable hides the method of the same name already in its own initializer, so this-> is
    // needed to reach the method.
    auto stored = this->stored();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 3u);
    EXPECT_EQ((*stored)[2]->name(), "a.bin");
    view->hide();
}

// Records the drag a list starts and ends it as cancelled.
class RecordingDrag : public ZCDragSession {
public:
    // Image and hot spot are copied because they are checked after the call has returned. The
    // count shows that a drag really began and that the values are not those of an earlier one.
    Result run(QWidget&, std::unique_ptr<QMimeData>, unsigned, const QImage& shown, QPoint spot) override {
        image = shown;
        hotSpot = spot;
        ++runs;
        return Result{None, QPoint(), true};
    }
    QImage image;
    QPoint hotSpot;
    int runs = 0;
};

TEST_F(TransfersPaneTest, DragImagesShowTheTypeIconAndACountBadgeForSeveral) {
    using Items = std::vector<std::shared_ptr<NBTransferObject>>;
    const auto image = [](const Items& items) { return NBTransfersController::dragImage(items); };
    // One item: its type's icon, 16 points left of the pointer.
    auto [one, oneOffset] = image({file("holiday.rar")});
    EXPECT_EQ(one, NBTransferImages::iconForFileType("rar", 32));
    EXPECT_EQ(oneOffset, QSizeF(-16, 0));
    // Several: the most frequent type's icon under the count's badge.
    auto [mixed, offset] = image({file("a.rar"), file("b.nfo"), file("c.rar")});
    EXPECT_EQ(offset, QSizeF(-36, 8));
    EXPECT_EQ(mixed.height(), 42);
    // The badge has its own pixel density, so its size is taken in device-independent points
    // before the 14 are added.
    EXPECT_EQ(mixed.width(),
              static_cast<int>(controls::badgeImageWithCount(3).deviceIndependentSize().width()) + 14);
    // Two of the three files are RAR archives, so the picture equals that of three archives: the
    // most frequent type and the count decide, not the names.
    EXPECT_EQ(mixed, image({file("x.rar"), file("y.rar"), file("z.rar")}).first);
    // The count is the same but the majority is now "nfo", so the icon differs.
    EXPECT_NE(mixed, image({file("x.nfo"), file("y.nfo"), file("z.rar")}).first);
    // Archives are still the most frequent, but four items give another badge.
    EXPECT_NE(mixed, image({file("a.rar"), file("b.nfo"), file("c.rar"), file("d.rar")}).first);
    EXPECT_GT(qAlpha(mixed.pixel(16, 26)), 0);

    // The pane hands the image to the list when a drag starts.
    m_controller->downloadItems({file("a.rar"), file("b.rar"), file("c.nfo")}, std::nullopt, false);
    QWidget* view = showPane();
    ZCLayerListView& list = m_controller->listView();
    RecordingDrag drag;
    list.setDragSession(&drag);
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0}, ZCIndexPath{1}, ZCIndexPath{2}});
    // The drag starts on the middle row with three rows selected, and the image has to stand for
    // the whole selection. Two archives and one "nfo" give the same picture as above.
    list.startDragOfRow(list.rowAtIndexPath(ZCIndexPath{1}), QPointF(40, 10));
    ASSERT_EQ(drag.runs, 1);
    EXPECT_EQ(drag.image, mixed);
    // The hot spot is the offset with its signs turned: the offset says where the image lies from
    // the pointer, (-36, 8), and the hot spot where the pointer lies in the image, (36, -8).
    EXPECT_EQ(drag.hotSpot, QPoint(36, -8));
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{2}});
    list.startDragOfRow(list.rowAtIndexPath(ZCIndexPath{2}), QPointF(40, 10));
    ASSERT_EQ(drag.runs, 2);
    EXPECT_EQ(drag.image, NBTransferImages::iconForFileType("nfo", 32));
    EXPECT_EQ(drag.hotSpot, QPoint(16, 0));
    list.setDragSession(nullptr);
    // The last picture repeats one file 120 times, so that a badge with three digits can be looked
    // at too. These images are saved for viewing and not compared.
    EXPECT_TRUE(testsupport::saveDragImages(
        {one, mixed, image(Items(120, file("many.nzb"))).first},
        QStringLiteral(NB_TRANSFERS_TEST_OUTPUT_DIR "/transfers-drag-images.png")));
    view->hide();
}

TEST_F(TransfersPaneTest, RevealUsesTheFileManagerThenTheFolderAndWarnsForMovedFiles) {
    const std::string path = m_downloads + "/shown.txt";
    // The file has to exist on disk, because a missing one leads to the warning tested further
    // down.
    transferstest::writeBytes(path, "x");
    NBFileRevealer revealer;
    std::vector<std::string> calls;
    // Records the request and answers false, as if no file manager had taken it. That makes the
    // revealer go on to the folder opener, and the shared list of calls proves the order.
    revealer.setBusCall([&](const std::string& uri) {
        calls.push_back("bus " + uri);
        return false;
    });
    revealer.setFolderOpener([&](const std::string& folder) {
        calls.push_back("open " + folder);
        return true;
    });
    EXPECT_TRUE(revealer.reveal(path));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "bus " + NBFileRevealer::fileUri(path));
    // The second way opens the folder and so gets the path up to and including the last slash,
    // without the file's name.
    EXPECT_EQ(calls[1], "open " + m_downloads + "/");
    // A space becomes %20 while the slashes stay, and the leading slash of the path is the third
    // one after "file:".
    EXPECT_EQ(NBFileRevealer::fileUri("/tmp/a b.txt"), "file:///tmp/a%20b.txt");

    std::vector<std::string> revealed;
    m_controller->setFileRevealer([&](const std::string& p) {
        revealed.push_back(p);
        return true;
    });
    m_controller->showItemInFinder(path);
    EXPECT_EQ(revealed, std::vector<std::string>{path});
    // No such file was written, so the controller warns and names it by its last path component,
    // without the folder.
    m_controller->showItemInFinder(m_downloads + "/gone.mkv");
    ASSERT_EQ(m_alerts.shown().size(), 1u);
    EXPECT_TRUE(m_alerts.shown()[0].request.informativeText.contains(QStringLiteral("'gone.mkv'")));

    // No file manager and no folder opener answered: the user is told.
    m_controller->setFileRevealer([](const std::string&) { return false; });
    m_controller->showItemInFinder(path);
    // The alerts add up over the test: the first is the one for the missing file, so the new one
    // is at index 1.
    ASSERT_EQ(m_alerts.shown().size(), 2u);
    EXPECT_EQ(m_alerts.shown()[1].request.informativeText,
              QStringLiteral("No file manager could show the file 'shown.txt'."));
}

TEST_F(TransfersPaneTest, PictureOfThePane) {
    util::gBytesPerKilobyte = 1000;
    auto pictures = group("Harbour at dusk", {"harbour-01.jpg", "harbour-02.jpg", "harbour-03.jpg"});
    auto movie = file("holiday.mkv");
    auto archive = file("manual.pdf");
    auto broken = file("broken.iso");
    auto queued = file("readme.nfo");
    m_controller->downloadItems({pictures, movie, archive, broken, queued}, std::nullopt, false);
    m_controller->uploadFile(upload("family-video.mp4", 52000000));
    // The size and the bytes received give this row a bar of about 43 percent, and the fake
    // operation adds a rate of 2450000 bytes a second.
    movie->setBytesTotal(734003200);
    movie->setBytesTransferred(312000000);
    movie->setIsRunning(true);
    fake(movie, 3, 2450000);
    for (const auto& f : pictures->listFiles())
        f->setBytesTotal(1800000);
    // The group in the picture has one finished, one running and one queued file, so its row shows
    // a mixture and its open list three kinds of rows.
    finish(pictures->listFiles()[0], std::string(1800000, 'p'));
    pictures->listFiles()[1]->setBytesTransferred(600000);
    fake(pictures->listFiles()[1], 3, 410000);
    archive->setBytesTotal(50000000);
    finish(archive, std::string(1000, 'r'));
    archive->setBytesTotal(1000);
    // More than a 32-bit number holds. The sizes are 64-bit throughout, and so this row also shows
    // that large files are displayed properly.
    broken->setBytesTotal(4700000000);
    broken->setBytesTransferred(120000000);
    // An operation under the failed file is what lets its row offer the retry button beside the
    // badge.
    fake(broken, 10);
    broken->setError("No such article");
    queued->setBytesTotal(2300);
    fake(queued, 1);

    // The list lays out its rows once it has a size of its own.
    m_controller->view()->resize(720, 380);
    m_controller->view()->show();
    settle();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Adding the two views to the layout makes them children of the window, which matters for the
    // clean-up at the end.
    layout->addWidget(m_controller->view());
    layout->addWidget(m_controller->footerView());
    window.resize(720, 420);
    window.show();
    settle();
    ZCLayerListView& list = m_controller->listView();
    ASSERT_TRUE(list.expandSublistAtIndexPath(ZCIndexPath{0}, false));
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{1}});
    settle();
    // Back to the top, since opening the group and selecting a row may have scrolled the list and
    // the picture should begin with the first row.
    list.setScrollOffset(0);
    settle();
    m_controller->update();
    settle(0.3);
    EXPECT_FALSE(m_controller->status().empty());
    // Five downloads and one upload. The three files of the open group are rows but not items of
    // this list.
    EXPECT_EQ(m_controller->displayItems().size(), 6u);
    // Rows take the list's width, so the bar and the button stay at its right edge.
    for (const auto& row : list.visibleRows()) {
        auto r = std::dynamic_pointer_cast<NBTransferListRow>(row);
        ASSERT_TRUE(r);
        // The window is 720 points wide. A row that kept a larger width would place its button
        // outside the visible part.
        EXPECT_LE(r->bounds().width(), 720);
        EXPECT_LE(r->buttonLayer().frame().right(), r->bounds().width());
    }
    // The picture is taken while both views are still in the window; after the next lines it would
    // show an empty one.
    QImage image = window.grab().toImage();
    ASSERT_FALSE(image.isNull());
    // The window is a local object and deletes its children when it goes. The two views belong to
    // the controller, so they are taken out of the layout and given no parent first. Otherwise
    // they would be destroyed here while the controller still uses them.
    layout->removeWidget(m_controller->view());
    layout->removeWidget(m_controller->footerView());
    m_controller->view()->setParent(nullptr);
    m_controller->footerView()->setParent(nullptr);
    ASSERT_TRUE(image.save(QStringLiteral(NB_TRANSFERS_TEST_OUTPUT_DIR "/transfers-pane.png"), "PNG"));
}

} // namespace
