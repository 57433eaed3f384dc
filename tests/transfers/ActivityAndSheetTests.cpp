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
#include "ZCProgressBarLayer.h"
#include "ZCLayerListContentView.h"
#include "ZCLayerListLayer.h"
#include "ZCLayerListView.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QDialog>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTreeWidget>
#include <filesystem>

namespace {

// Drives the activity window and the upload sheet through their controllers and through real Qt
// events, then reads the result back from the widgets, the stored defaults and the transfer queue.
// Transcript lines wait until the loop's next turn or a flush, and the operations list waits for a
// timer, so tests run m_loop before they look at either. Operation queues are paused first, which
// keeps the operations listed. The upload tests fill a sheet with small generated files and either
// cancel it or let it queue an upload. The picture tests also save a PNG of the window.
class ActivityTest : public panetest::PaneTest {
protected:
    void SetUp() override {
        panetest::PaneTest::SetUp();
        // The engine has to know the server before a test asks for networkOf(m_server). A fatal
        // failure in SetUp() keeps the test body from running.
        ASSERT_TRUE(m_engine->setServers({m_server}));
    }
};

TEST_F(ActivityTest, PasswordLinesAreAlwaysMasked) {
    NBActivityController activity(*m_engine, [this] { return m_server; });
    activity.appendOutgoingTranscript("(7)-> AUTHINFO USER reader");
    activity.appendIncomingTranscript("(7)<- 381 PASS required");
    activity.appendOutgoingTranscript("(7)-> AUTHINFO PASS hunter2");
    activity.appendOutgoingTranscript("(7)-> AUTHINFO PASS xxx");
    // Nothing is flushed before this call, so transcriptText() has to include the lines still
    // waiting.
    const QString text = activity.transcriptText();
    EXPECT_FALSE(text.contains(QStringLiteral("hunter2")));
    // Two matches: the real password turned into xxx, and the line that already read xxx and has
    // to stay as it was.
    EXPECT_EQ(text.count(QStringLiteral("(7)-> AUTHINFO PASS xxx")), 2);
    // The server's reply also contains the word PASS, but it is no password line and has to come
    // through whole.
    EXPECT_TRUE(text.contains(QStringLiteral("(7)<- 381 PASS required")));
}

TEST_F(ActivityTest, CtrlWClosesTheWindow) {
    NBActivityController activity(*m_engine, [this] { return m_server; });
    activity.showWindow();
    activity.window()->activateWindow();
    // A window shortcut works only while its window is active. Asserting this first keeps a
    // missing activation from looking like a broken shortcut.
    ASSERT_TRUE(QTest::qWaitForWindowActive(activity.window()));
    QTest::keyClick(activity.window(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(activity.window()->isVisible());
}

TEST_F(ActivityTest, TranscriptIsCutInHalfPastTenMillionCharacters) {
    NBActivityController activity(*m_engine, [this] { return m_server; });
    const std::string line(999, 'a'); // 1,000 characters with its line end
    for (int i = 0; i < 10000; ++i)
        activity.appendIncomingTranscript(line);
    activity.flushTranscript();
    // 10,000 lines of 1,000 characters reach the limit exactly. The cut comes only past it, so
    // nothing is gone yet.
    EXPECT_EQ(activity.transcriptLength(), 10000000u);
    // The length counts a line end for the last line too, while the text has line ends only
    // between lines, hence one less.
    EXPECT_EQ(activity.transcriptText().size(), 10000000 - 1);
    activity.appendIncomingTranscript("abcd");
    activity.flushTranscript();
    // "abcd" and its line end bring the total to 10,000,005, which is past the limit. What stays
    // is 5,000 of the old lines, or 5,000,000 characters, and the 5 new ones.
    EXPECT_EQ(activity.transcriptLength(), 5000005u);
    EXPECT_TRUE(activity.transcriptText().endsWith(QStringLiteral("\nabcd")));
}

TEST_F(ActivityTest, ScrolledUpStaysAndAtTheEndFollows) {
    NBActivityController activity(*m_engine, [this] { return m_server; });
    // Kept small so that 200 lines overflow the view; without an overflow the scroll bar would
    // have no range and the checks would prove nothing.
    activity.window()->resize(400, 300);
    activity.switcherClicked(1);
    activity.window()->show();
    for (int i = 0; i < 200; ++i)
        activity.appendIncomingTranscript("(1)<- line " + std::to_string(i));
    // The loop puts the waiting lines into the document, and processEvents() then lets Qt bring
    // the layout and the scroll range up to date.
    m_loop.processDue();
    QApplication::processEvents();
    QScrollBar* bar = activity.transcriptTextView().verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    // Away from the end, the view must not move under the reader when a line arrives. Put back at
    // the maximum further down, it has to follow again.
    bar->setValue(10);
    activity.appendIncomingTranscript("(1)<- more");
    m_loop.processDue();
    EXPECT_EQ(bar->value(), 10);
    bar->setValue(bar->maximum());
    activity.appendIncomingTranscript("(1)<- again");
    m_loop.processDue();
    EXPECT_EQ(bar->value(), bar->maximum());
    activity.window()->hide();
}

// Lines that arrive while the operations tab is shown, or while the window
// is closed, are waiting at the end when the transcript tab is clicked.
TEST_F(ActivityTest, TheTranscriptTabOpensAtItsNewestLines) {
    for (bool windowShown : {true, false}) {
        SCOPED_TRACE(windowShown ? "window open" : "window closed");
        NBActivityController activity(*m_engine, [this] { return m_server; });
        activity.window()->resize(400, 300);
        activity.switcherClicked(0);
        if (windowShown)
            activity.window()->show();
        for (int i = 0; i < 200; ++i)
            activity.appendIncomingTranscript("(1)<- line " + std::to_string(i));
        // The lines enter the document while the transcript is out of sight, so the jump to the
        // end has to come from opening the tab and not from their arrival.
        m_loop.processDue();
        QApplication::processEvents();
        activity.window()->show();
        activity.switcherClicked(1);
        QApplication::processEvents();
        QScrollBar* bar = activity.transcriptTextView().verticalScrollBar();
        // With a maximum of 0 the next check would hold without any scrolling, so an overflow is
        // required first.
        EXPECT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(), bar->maximum());
        // Shown, it follows what comes next.
        for (int i = 0; i < 50; ++i)
            activity.appendIncomingTranscript("(1)<- next " + std::to_string(i));
        m_loop.processDue();
        QApplication::processEvents();
        EXPECT_EQ(bar->value(), bar->maximum());
        activity.window()->hide();
    }
}

TEST_F(ActivityTest, LinesOfOneTurnReachTheViewTogetherInOrderAndStyle) {
    NBActivityController activity(*m_engine, [this] { return m_server; });
    QTextDocument* document = activity.transcriptTextView().document();
    activity.appendOutgoingTranscript("(2)-> GROUP alt.test");
    activity.appendIncomingTranscript("(2)<- 211 3 1 3 alt.test");
    activity.appendIncomingTranscript("");
    activity.appendOutgoingTranscript("(2)-> AUTHINFO PASS hunter2");
    // Appending only queues a line, and the empty one counts as well. The document stays untouched
    // until the loop's next turn, which writes all four at once.
    EXPECT_EQ(activity.pendingLineCount(), 4u);
    EXPECT_TRUE(document->isEmpty());
    m_loop.processDue();
    EXPECT_EQ(activity.pendingLineCount(), 0u);
    // One block for each line, the empty one included, and no spare empty block before or after
    // them.
    ASSERT_EQ(document->blockCount(), 4);
    const struct {
        const char* text;
        bool bold;
    } expected[] = {{"(2)-> GROUP alt.test", true},
                    {"(2)<- 211 3 1 3 alt.test", false},
                    {"", false},
                    {"(2)-> AUTHINFO PASS xxx", true}};
    for (int i = 0; i < 4; ++i) {
        const QTextBlock block = document->findBlockByNumber(i);
        EXPECT_EQ(block.text(), QString::fromUtf8(expected[i].text)) << i;
        // An empty block has no fragment whose format could be read, so the style is compared only
        // where there is text.
        if (!block.text().isEmpty()) {
            EXPECT_EQ(block.begin().fragment().charFormat().font().bold(), expected[i].bold) << i;
        }
    }
    // Both counts include one line end for each line and use the masked text: 20 + 24 + 0 + 23
    // characters and 4 line ends make 71.
    EXPECT_EQ(activity.transcriptLength(), static_cast<size_t>(document->characterCount()));
    // A turn without lines leaves the text alone.
    m_loop.processDue();
    EXPECT_EQ(document->blockCount(), 4);
}

TEST_F(ActivityTest, LinesWaitingWhenTheWindowGoesAreDropped) {
    // Held by pointer so that the controller can be destroyed while its line is still waiting.
    auto activity = std::make_unique<NBActivityController>(*m_engine, [this] { return m_server; });
    activity->appendIncomingTranscript("(1)<- late");
    activity.reset();
    // Work queued by the controller is still due after it has gone. It has to run without reaching
    // into the destroyed object, and the line is simply lost.
    EXPECT_GE(m_loop.processDue(), 1);
}

TEST_F(ActivityTest, FindCommandsWorkOnTheTranscriptTabOnly) {
    NBActivityController activity(*m_engine, [this] { return m_server; });
    std::vector<std::pair<Action, QWidget*>> performed;
    bool panelReady = false;
    // The find panel is replaced by two callbacks: the first records each command with the widget
    // it is aimed at, the second says whether the panel is ready for Find Next and Find Previous.
    activity.setFindPanel({[&](Action action, QWidget* target) { performed.emplace_back(action, target); },
                           [&] { return panelReady; }});
    activity.appendIncomingTranscript("(5)<- 211 12 1 12 alt.test");
    activity.flushTranscript();
    ASSERT_EQ(activity.findItems().size(), 4u);
    const auto enabled = [&] {
        // Validated anew on each call, so that the states read below reflect the present tab,
        // panel and selection.
        activity.validateFindItems();
        std::vector<bool> states;
        for (QAction* item : activity.findItems())
            states.push_back(item->isEnabled());
        return states;
    };
    // Operations tab: every command off, even with the panel ready and text selected.
    panelReady = true;
    // The selection is made before the switch to the operations tab, so the tab alone is left as
    // the reason for the commands being off.
    activity.transcriptTextView().selectAll();
    activity.switcherClicked(0);
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false}));
    // Transcript tab: Find Next/Previous as the panel says; the other two with a selection.
    activity.switcherClicked(1);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true}));
    panelReady = false;
    QTextCursor cursor = activity.transcriptTextView().textCursor();
    cursor.clearSelection();
    // textCursor() gives a copy, so clearing its selection changes nothing in the view until the
    // cursor is set back.
    activity.transcriptTextView().setTextCursor(cursor);
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false}));
    // Opening the panel is not one of the four commands handled here, so the controller must not
    // claim it.
    EXPECT_FALSE(activity.implements(Action::named("orderFrontFindPanel:")));

    panelReady = true;
    // Panel and selection are both restored, because triggering a disabled action does nothing and
    // the list of performed commands would stay short.
    activity.transcriptTextView().selectAll();
    for (QAction* item : activity.findItems())
        item->trigger();
    ASSERT_EQ(performed.size(), 4u);
    const char* expected[] = {
        "findNext:", "findPrevious:", "takeFindStringFromSelection:", "jumpToSelection:"};
    for (size_t i = 0; i < 4; ++i) {
        // The commands have to arrive in the order of the menu items, each aimed at the transcript
        // and not at whatever has the focus.
        EXPECT_EQ(performed[i].first, Action::named(expected[i])) << i;
        EXPECT_EQ(performed[i].second, &activity.transcriptTextView()) << i;
    }
    EXPECT_EQ(activity.findItems()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
}

TEST_F(ActivityTest, OpenedForTheFirstTimeItSitsOverTheActiveWindowOnScreen) {
    // Without a frame of its own, the window manager could put it anywhere.
    QWidget main;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Set near the lower right corner on purpose. Its centre lies about 175 above the bottom of
    // the area, so a window more than about 350 high and centred on it would hang over the edge
    // unless it is moved up.
    main.setGeometry(area.right() - 700, area.bottom() - 300, 600, 250);
    main.show();
    QApplication::setActiveWindow(&main);
    // The placement depends on which window is active, so this has to hold before the activity
    // window is shown.
    ASSERT_EQ(QApplication::activeWindow(), &main);
    NBActivityController activity(*m_engine, [this] { return m_server; });
    activity.showWindow();
    const QRect placed = activity.window()->frameGeometry();
    EXPECT_TRUE(area.contains(placed))
        << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    // Only the horizontal centre is compared, since fitting the window on the screen may shift it
    // vertically.
    EXPECT_EQ(placed.center().x(), main.frameGeometry().center().x());
    // A frame the user gave it is kept.
    activity.window()->move(area.left() + 10, area.top() + 20);
    activity.window()->close();
    // A new controller shares only the engine and server with the first, so the position has to
    // have been stored outside the closed window.
    NBActivityController again(*m_engine, [this] { return m_server; });
    again.showWindow();
    EXPECT_EQ(again.window()->pos(), QPoint(area.left() + 10, area.top() + 20));
}

TEST_F(ActivityTest, OperationsAreListedByTheTimerAndTheWindowRemembersItsState) {
    NBActivityController activity(*m_engine, [this] { return m_server; });
    auto queue = m_engine->networkOf(m_server).operationQueue();
    ASSERT_TRUE(queue);
    // A paused queue does not start the operation, so it is still there to be listed when the
    // timer fires.
    queue->setPaused(true);
    auto a = NBMessageLoadOperation::loadOperationForMessages({}, nullptr);
    // With nothing in the queue no updating starts, which the next check confirms; the same call
    // after addOperation() does start it.
    activity.updateQueue();
    EXPECT_FALSE(activity.isUpdating());
    queue->addOperation(a);
    activity.updateQueue();
    EXPECT_TRUE(activity.isUpdating());
    // updateQueue() only sets the timer going. The list itself is still empty until the timer has
    // fired.
    EXPECT_TRUE(activity.operationListView().arrangedContents().empty());
    // Runs the loop 1.1 seconds on, which is long enough for the timer to fill the list.
    m_loop.runUntilTime(m_clock.now() + 1.1);
    EXPECT_EQ(activity.operationListView().arrangedContents().size(), 1u);
    // The window's events are called directly, so the stored flag is tested without depending on
    // real focus changes or on a window being shown.
    activity.windowDidBecomeKey();
    EXPECT_TRUE(m_engine->defaults().boolForKey("NBActivityViewVisible"));
    activity.windowWillClose();
    EXPECT_FALSE(m_engine->defaults().boolForKey("NBActivityViewVisible"));
    // Cancelled so that the paused queue does not keep the operation after the test.
    queue->cancelOperation(a);
}

TEST_F(ActivityTest, RowsAreTallerWithABarAndAlternateColours) {
    auto op = NBMessageLoadOperation::loadOperationForMessages({}, nullptr);
    auto row = NBActivityViewRow::rowForOperation(op);
    // The expected sizes follow isDeterminate(), so the checks agree with whichever kind the load
    // operation is: 50 high with a bar, 36 without.
    EXPECT_EQ(row->bounds().height(), op->isDeterminate() ? 50 : 36);
    row->prepareForDisplay();
    EXPECT_EQ(row->progressBar() != nullptr, op->isDeterminate());
    EXPECT_EQ(row->titleLayer()->position().y(), op->isDeterminate() ? 34 : 22);
    // The same row is given an odd index and then an even one, so its colour has to follow the
    // index path and cannot be settled once when the row is made.
    row->setIndexPath(ZCIndexPath{3});
    EXPECT_EQ(row->backgroundColor(), NBActivityViewRow::oddRowColor());
    row->setIndexPath(ZCIndexPath{2});
    EXPECT_EQ(row->backgroundColor(), QColor(Qt::white));
}

// An operation as the activity list shows it: a title, a status and, when
// determinate, a progress; it never runs here (the queue stays paused).
class ShownOperation : public NBNetworkOperation {
public:
    ShownOperation(std::string title, std::string status, bool determinate, float progress)
        : NBNetworkOperation(std::move(title), 0), m_determinate(determinate) {
        setStatusText(std::move(status));
        setProgress(progress);
    }
    void run() override {}
    bool isDeterminate() const override { return m_determinate; }

private:
    bool m_determinate;
};

TEST_F(ActivityTest, PictureOfTheOperationsTab) {
    NBActivityController activity(*m_engine, [this] { return m_server; });
    auto queue = m_engine->networkOf(m_server).operationQueue();
    ASSERT_TRUE(queue);
    queue->setPaused(true);
    // Two determinate operations and two without progress, so that the picture holds both kinds of
    // row, with and without a bar.
    std::vector<std::shared_ptr<NBNetworkOperation>> operations = {
        std::make_shared<ShownOperation>("Loading headers for alt.binaries.pictures",
                                         "Received 12,400 of 52,300 headers", true, 0.24f),
        std::make_shared<ShownOperation>("Downloading holiday-2026.part03.rar", "1.2 MB/s, 40 s left", true,
                                         0.61f),
        std::make_shared<ShownOperation>("Loading article", "Waiting for a connection", false, 0),
        std::make_shared<ShownOperation>("Checking for new newsgroups", "Waiting", false, 0)};
    for (const auto& op : operations)
        queue->addOperation(op);
    activity.updateQueue();
    m_loop.runUntilTime(m_clock.now() + 1.1);
    ASSERT_EQ(activity.operationListView().arrangedContents().size(), operations.size());
    activity.window()->resize(420, 300);
    activity.switcherClicked(0);
    activity.window()->show();
    settle();
    // Updated once more now that the window is visible, and settled again, so that the checks and
    // the picture see the final layout.
    activity.doUpdate();
    settle();
    const auto rows = activity.operationListView().visibleRows();
    ASSERT_EQ(rows.size(), operations.size());
    auto* first = dynamic_cast<NBActivityViewRow*>(rows.front().get());
    // Asserted because the next lines go through the pointer: a row of another type would give
    // null here and crash the test instead of failing it.
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->progressBar(), nullptr);
    EXPECT_FLOAT_EQ(first->progressBar()->progress(), 0.24f);
    // The bar keeps 7 points free at either end of its row.
    EXPECT_EQ(first->progressBar()->frame().left(), 7);
    EXPECT_EQ(first->progressBar()->frame().right(), first->bounds().width() - 7);
    QImage picture = activity.window()->grab().toImage();
    ASSERT_TRUE(picture.save(QStringLiteral(NB_TRANSFERS_TEST_OUTPUT_DIR "/activity-operations.png"), "PNG"));
    activity.window()->hide();
    for (const auto& op : operations)
        queue->cancelOperation(op);
}

// Rows listed while the window was hidden take the list's width once it is
// shown, and follow it when the window is resized.
TEST_F(ActivityTest, RowsTakeTheWidthOfTheListWhenShownAndResized) {
    NBActivityController activity(*m_engine, [this] { return m_server; });
    auto queue = m_engine->networkOf(m_server).operationQueue();
    ASSERT_TRUE(queue);
    queue->setPaused(true);
    auto op = std::make_shared<ShownOperation>("Loading headers for alt.test", "Waiting", true, 0.5f);
    queue->addOperation(op);
    activity.updateQueue();
    // The window has not been shown yet, so the row is made before the list has its final width.
    m_loop.runUntilTime(m_clock.now() + 1.1);
    ASSERT_EQ(activity.operationListView().arrangedContents().size(), 1u);
    ZCLayerListView& list = activity.operationListView();
    const auto rowWidths = [&] {
        std::vector<double> widths;
        for (const auto& row : list.allRows())
            widths.push_back(row->bounds().width());
        return widths;
    };
    // The window grows and then shrinks below its first width, so a row that could only widen
    // would fail at 380.
    for (const QSize size : {QSize(420, 300), QSize(560, 320), QSize(380, 300)}) {
        activity.window()->resize(size);
        activity.window()->show();
        settle();
        const double width = list.contentView()->width();
        // Not an equality, as the list may be narrower than the window around it. The rows are
        // therefore measured against the list's own width.
        EXPECT_LE(width, size.width()) << size.width();
        EXPECT_EQ(list.rootLayer()->bounds().width(), width) << size.width();
        // Compared as a whole vector, which also checks that there is still exactly one row after
        // each resize.
        EXPECT_EQ(rowWidths(), std::vector<double>{width}) << size.width();
    }
    activity.window()->hide();
    queue->cancelOperation(op);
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
        // The first string of each pair gives the direction: "o" for what the client sent, "i" for
        // what the server answered.
        if (l[0][0] == 'o')
            activity.appendOutgoingTranscript(l[1]);
        else
            activity.appendIncomingTranscript(l[1]);
    }
    // Checked before the picture is taken, so that a failure to mask is reported and not only
    // visible in the image.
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

// Sets the stored defaults the sheet reads, so that sizes, segmenting and sender do not depend on
// earlier settings. Each test makes its controller after this has run, and file() supplies input
// files of a given size in the test's own folder.
class UploadSheetTest : public panetest::PaneTest {
protected:
    void SetUp() override {
        panetest::PaneTest::SetUp();
        // This unit is a global and is set for each test. With 1000, a file of 5,000 bytes reads
        // "5.00 KB"; with 1024 it would read 4.88.
        util::gBytesPerKilobyte = 1000;
        panetest::storePersonalities(m_engine->defaults());
        m_engine->defaults().setInteger(50, "NBUploadSegmentSize");
        m_engine->defaults().setInteger(10, "NBPARFileRedundancy");
    }
    // Makes the folder if it is missing and answers the full path, so a call can stand directly in
    // a list of files for the sheet.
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
    // Hidden files inside an added folder are left out, so this one must not turn up in the list
    // below.
    file(folder, ".hidden", 10);
    std::filesystem::create_directories(folder + "/loop");
    // A link back to its own parent: a search that followed it would list the same files again or
    // go round without end.
    std::filesystem::create_directory_symlink(folder, folder + "/loop/back");
    NBUploadSheetController sheet(m_engine->defaults(), m_controller.get());
    sheet.runInWindow(nullptr, {folder}, {}, nullptr);
    EXPECT_EQ(sheet.uploadFilePaths(), (std::vector<std::string>{folder + "/A.txt", folder + "/b.txt"}));
    // A single folder gives its name both to the description and to the recovery set.
    EXPECT_EQ(sheet.uploadSet()->descriptionText(), "Summer trip");
    EXPECT_EQ(sheet.uploadSet()->parSetName(), "Summer trip");
    // A file already listed is listed once.
    sheet.addFiles({folder + "/b.txt"});
    EXPECT_EQ(sheet.uploadFilePaths().size(), 2u);
    sheet.cancelButtonPressed();
}

TEST_F(UploadSheetTest, RowsAreReorderedByDraggingAndFilesDroppedBetweenRows) {
    const std::string folder = m_folder.file("drag");
    const std::string a = file(folder, "a.bin", 10), b = file(folder, "b.bin", 10),
                      c = file(folder, "c.bin", 10);
    NBUploadSheetController sheet(m_engine->defaults(), m_controller.get());
    sheet.runInWindow(nullptr, {a, b, c}, {}, nullptr);
    QTreeWidget& tree = *sheet.fileListView();
    sheet.sheet()->resize(480, 300);
    // The drops below aim at row rectangles, which exist only once the tree has been shown and
    // laid out.
    sheet.sheet()->show();
    QApplication::processEvents();
    // A drop on the viewport at a point of a top-level row.
    const auto drop = [&](const QMimeData& data, int row, double where) {
        const QRect r = tree.visualItemRect(tree.topLevelItem(row));
        // The fraction of the row's height picks the kind of drop: 0.1 is the upper edge, 0.5 the
        // row itself and 0.9 the lower edge. In a row 20 high, 0.9 lands 18 below its top.
        const QPointF at(r.left() + 20, r.top() + where * r.height());
        // Qt delivers a drop only to the widget that took the drag's entry.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(tree.viewport(), &enter);
        // A drag refused on entry and a drop refused at the end give the same answer, so callers
        // need only look for IgnoreAction.
        if (!enter.isAccepted())
            return Qt::IgnoreAction;
        QDropEvent event(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree.viewport(), &event);
        return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
    };
    // a dragged to the lower edge of c: it goes last; the drag is forgotten.
    QMimeData internal;
    ASSERT_TRUE(sheet.writeRowsToPasteboard({0}, internal));
    EXPECT_EQ(sheet.dragItems(), std::vector<std::string>{a});
    // The data carries nothing but the private format; which files are being dragged is kept by
    // the sheet and read through dragItems().
    EXPECT_EQ(internal.formats(), QStringList{QStringLiteral("NimbrelUploadListDrag")});
    EXPECT_EQ(drop(internal, 2, 0.9), Qt::MoveAction);
    EXPECT_EQ(sheet.uploadFilePaths(), (std::vector<std::string>{b, c, a}));
    EXPECT_TRUE(sheet.dragItems().empty());
    EXPECT_TRUE(tree.selectedItems().isEmpty());
    // c and a dropped onto b's row: just below b, in their order.
    ASSERT_TRUE(sheet.writeRowsToPasteboard({1, 2}, internal));
    // Taking c and a out leaves b alone, and putting them below it gives b, c, a again, so the
    // unchanged order is the right result.
    EXPECT_EQ(drop(internal, 0, 0.5), Qt::MoveAction);
    EXPECT_EQ(sheet.uploadFilePaths(), (std::vector<std::string>{b, c, a}));
    ASSERT_TRUE(sheet.writeRowsToPasteboard({0}, internal));
    // b leaves row 0 and is dropped onto a in row 2. Its removal moves a up to row 1, so the place
    // of insertion has to move with it: b, c, a becomes c, a, b.
    EXPECT_EQ(drop(internal, 2, 0.5), Qt::MoveAction);
    EXPECT_EQ(sheet.uploadFilePaths(), (std::vector<std::string>{c, a, b}));
    // Without dragged input rows (none, or the recovery row) no drag starts.
    EXPECT_FALSE(sheet.writeRowsToPasteboard({}, internal));
    const auto& shown = sheet.uploadSet()->displayFiles();
    EXPECT_FALSE(sheet.writeRowsToPasteboard({99}, internal));
    // More than the three input files are shown only when a recovery row follows them, so the
    // check is made only if there is one.
    if (shown.size() > 3 && shown.back().isRecovery) {
        EXPECT_FALSE(sheet.writeRowsToPasteboard({static_cast<int>(shown.size()) - 1}, internal));
    }
    // A file from outside dropped at the upper edge of the second row: copied in there.
    const std::string d = file(folder, "d.bin", 10);
    QMimeData outside;
    outside.setUrls({QUrl::fromLocalFile(QString::fromStdString(d))});
    EXPECT_EQ(drop(outside, 1, 0.1), Qt::CopyAction);
    EXPECT_EQ(sheet.uploadFilePaths(), (std::vector<std::string>{c, d, a, b}));
    // Onto a row: just below it, still as a copy (never a move of someone else's file).
    const std::string e = file(folder, "e.bin", 10);
    QMimeData onto;
    onto.setUrls({QUrl::fromLocalFile(QString::fromStdString(e))});
    EXPECT_EQ(drop(onto, 0, 0.5), Qt::CopyAction);
    EXPECT_EQ(sheet.uploadFilePaths(), (std::vector<std::string>{c, e, d, a, b}));
    // Refused: anything onto a piece's row, other data, a stale private drag.
    EXPECT_FALSE(sheet.validateDrop(outside, -1, false, true));
    QMimeData text;
    // Text that looks like a path is not a file URL, so it must not add a file.
    text.setText(QStringLiteral("/etc/passwd"));
    EXPECT_EQ(drop(text, 0, 0.1), Qt::IgnoreAction);
    ASSERT_TRUE(sheet.writeRowsToPasteboard({0}, internal));
    // The data object still has the private format, but the sheet has forgotten the rows. A later
    // drop of it finds nothing to move and is refused.
    sheet.dragEnded();
    EXPECT_TRUE(sheet.dragItems().empty());
    EXPECT_EQ(drop(internal, 2, 0.1), Qt::IgnoreAction);
    EXPECT_EQ(sheet.uploadFilePaths().size(), 5u);
    sheet.cancelButtonPressed();
}

// Escape on the sheet is its Cancel: the files chosen are forgotten, and the
// next sheet starts empty.
TEST_F(UploadSheetTest, EscapeCancelsTheSheetAsItsCancelButtonDoes) {
    const std::string folder = m_folder.file("escaped");
    NBUploadSheetController sheet(m_engine->defaults(), m_controller.get());
    sheet.runInWindow(nullptr, {file(folder, "a.bin", 10), file(folder, "b.bin", 10)}, {}, nullptr);
    ASSERT_TRUE(sheet.isOpen());
    ASSERT_EQ(sheet.uploadFilePaths().size(), 2u);
    QTest::keyClick(sheet.sheet(), Qt::Key_Escape);
    EXPECT_FALSE(sheet.isOpen());
    EXPECT_TRUE(sheet.uploadFilePaths().empty());
    // The upload set goes when the sheet is cancelled, so uploadSet() can be null and has to be
    // tested before use.
    EXPECT_FALSE(sheet.uploadSet());
    // Run on the same controller, to show that nothing of the first round is left in it.
    sheet.runInWindow(nullptr, {}, {}, nullptr);
    EXPECT_TRUE(sheet.uploadFilePaths().empty());
    sheet.cancelButtonPressed();
    EXPECT_FALSE(sheet.isOpen());
}

// The Delete key in the file list removes the selected files, as the remove
// button does; a file's pieces are not files and are not removed.
TEST_F(UploadSheetTest, TheDeleteKeyRemovesTheSelectedFiles) {
    const std::string folder = m_folder.file("deleting");
    const std::string a = file(folder, "a.bin", 10), b = file(folder, "b.bin", 10),
                      c = file(folder, "c.bin", 10);
    // Either key has to work, and each gets a fresh sheet so that the list starts with three files
    // again.
    for (Qt::Key key : {Qt::Key_Delete, Qt::Key_Backspace}) {
        NBUploadSheetController sheet(m_engine->defaults(), m_controller.get());
        sheet.runInWindow(nullptr, {a, b, c}, {}, nullptr);
        QTreeWidget* list = sheet.fileListView();
        ASSERT_EQ(list->topLevelItemCount(), 3);
        list->topLevelItem(1)->setSelected(true);
        list->setFocus();
        QTest::keyClick(list, key);
        EXPECT_EQ(sheet.uploadFilePaths(), (std::vector<std::string>{a, c})) << key;
        EXPECT_EQ(list->topLevelItemCount(), 2);
        // A piece row selected alone removes nothing.
        list->clearSelection();
        // Even a file of 10 bytes has a piece row below it. Asserted because child(0) would be
        // null without one.
        ASSERT_GT(list->topLevelItem(0)->childCount(), 0);
        list->topLevelItem(0)->child(0)->setSelected(true);
        QTest::keyClick(list, key);
        EXPECT_EQ(sheet.uploadFilePaths(), (std::vector<std::string>{a, c})) << key;
        sheet.cancelButtonPressed();
    }
}

TEST_F(UploadSheetTest, CommonPrefixNamesTheRecoverySet) {
    const std::string folder = m_folder.file("parts");
    NBUploadSheetController sheet(m_engine->defaults(), m_controller.get());
    sheet.runInWindow(nullptr, {file(folder, "show.part1.rar", 10), file(folder, "show.part2.rar", 10)}, {},
                      nullptr);
    // The two names agree as far as "show.part" and differ at the digit after it, which is where
    // the set's name ends.
    EXPECT_EQ(sheet.uploadSet()->parSetName(), "show.part");
    sheet.cancelButtonPressed();
    NBUploadSheetController other(m_engine->defaults(), m_controller.get());
    other.runInWindow(nullptr, {file(folder, "ab1", 10), file(folder, "ab2", 10)}, {}, nullptr);
    // Here the names share only "ab", which is not taken as a name, so the general one is used.
    EXPECT_EQ(other.uploadSet()->parSetName(), "Recovery Set");
    // The position is counted in the list as it was before the move: with two files, 2 is the
    // place after the last, so ab1 goes to the end.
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
    // Five characters are refused with the same alert as a missing description, while the six of
    // "Beach!" are accepted below.
    sheet.setDescription(QStringLiteral("Beach"));
    EXPECT_FALSE(sheet.uploadButtonPressed());
    EXPECT_EQ(sheet.descriptionAlert(), QStringLiteral("Please enter a description"));
    // A refused upload must leave the queue as it was, with no part of the set added.
    EXPECT_TRUE(m_controller->transfers().empty());
    sheet.setDescription(QStringLiteral("Beach!"));
    sheet.setSegmentFiles(true);
    // Differs from the 50 stored by SetUp(), so finding 20 in the defaults afterwards proves that
    // the sheet wrote it there.
    sheet.setSegmentSizeText("20");
    EXPECT_EQ(sheet.totalSizeText(), QStringLiteral("total size: 5.00 KB"));
    ASSERT_TRUE(sheet.uploadButtonPressed());
    EXPECT_EQ(m_engine->defaults().integerForKey("NBUploadSegmentSize"), 20);
    EXPECT_TRUE(m_engine->defaults().boolForKey("NBShouldSegmentUploads"));
    ASSERT_EQ(m_controller->transfers().size(), 1u);
    auto upload = std::dynamic_pointer_cast<NBUploadFile>(m_controller->transfers()[0]);
    // The cast gives null for any other kind of transfer, so this has to hold before the fields
    // are read.
    ASSERT_TRUE(upload);
    // Name, address and extra header come from the stored personality chosen by name above, not
    // from anything typed into the sheet.
    EXPECT_EQ(upload->from(), "Bob Builder");
    EXPECT_EQ(upload->email(), "bob@example.invalid");
    EXPECT_EQ(upload->headers(), std::vector<std::string>{"X-Test: yes"});
    // The description is followed by the quoted file name and the yEnc mark.
    EXPECT_EQ(upload->descriptionText(), "Beach! - \"beach.jpg\" yEnc");
    EXPECT_EQ(upload->newsgroupNames(), std::vector<std::string>{"alt.binaries.test"});
}

TEST_F(UploadSheetTest, UploadWithoutFilesIsRefusedAndQueuesNothing) {
    panetest::FakeNode node("alt.binaries.test", m_newsgroup);
    NBUploadSheetController sheet(m_engine->defaults(), m_controller.get());
    sheet.runInWindow(nullptr, {}, {&node}, &node);
    sheet.setSelectedPersonality("Bob Builder");
    sheet.setDescription(QStringLiteral("Holiday pictures"));
    EXPECT_FALSE(sheet.uploadButtonPressed());
    // The description is long enough here, so the missing files are the only ground for refusal
    // and have an alert of their own.
    EXPECT_EQ(sheet.descriptionAlert(), QStringLiteral("Add the files to upload"));
    EXPECT_TRUE(m_controller->transfers().empty());
    // Files added afterwards make the same sheet pass.
    sheet.addFiles({file(m_folder.file("files"), "beach.jpg", 5000)}, 0);
    EXPECT_TRUE(sheet.uploadButtonPressed());
    EXPECT_EQ(m_controller->transfers().size(), 1u);
}

TEST_F(UploadSheetTest, SizesAndOpeningSizes) {
    // Below 1,000 the bytes are shown as they are. From there on three digits are kept, so 1,500
    // gives 1.50 and 15,000 gives 15.0.
    EXPECT_EQ(NBUploadSheetController::sizeString(999), QStringLiteral("999 B"));
    EXPECT_EQ(NBUploadSheetController::sizeString(1500), QStringLiteral("1.50 KB"));
    EXPECT_EQ(NBUploadSheetController::sizeString(15000), QStringLiteral("15.0 KB"));
    EXPECT_EQ(NBUploadSheetController::sizeString(2500000), QStringLiteral("2.50 MB"));
    EXPECT_EQ(NBUploadSheetController::sizeString(25000000000.0), QStringLiteral("25.0 GB"));
    NBUploadSheetController sheet(m_engine->defaults(), m_controller.get());
    sheet.runInWindow(nullptr, {}, {}, nullptr);
    EXPECT_EQ(sheet.sheet()->size(), QSize(479, 285));
    sheet.cancelButtonPressed();
    // The first sheet may have left its size in the defaults. Both keys are removed so that the
    // second one opens at its built-in size.
    m_engine->defaults().removeObjectForKey("NBUploadSheetWidth");
    m_engine->defaults().removeObjectForKey("NBUploadSheetHeight");
    m_engine->defaults().setBool(true, "NBUploadOptionsVisible");
    NBUploadSheetController shown(m_engine->defaults(), m_controller.get());
    shown.runInWindow(nullptr, {}, {}, nullptr);
    // The visible options add 246 to the height, from 285 to 531, and leave the width alone.
    EXPECT_EQ(shown.sheet()->size(), QSize(479, 531));
    shown.cancelButtonPressed();
}

TEST_F(UploadSheetTest, PictureOfTheUploadSheet) {
    const std::string folder = m_folder.file("Harbour at dusk");
    file(folder, "harbour-01.jpg", 1800000);
    file(folder, "harbour-02.jpg", 2100000);
    file(folder, "harbour-video.mkv", 130000000 / 100);
    // The options are switched on in the defaults before the controller is made, so that the sheet
    // opens with them showing.
    m_engine->defaults().setBool(true, "NBUploadOptionsVisible");
    m_engine->defaults().setBool(true, "NBShouldSegmentUploads");
    m_engine->defaults().setBool(true, "NBShouldCreatePARsForUpload");
    panetest::FakeNode node("alt.binaries.pictures", m_newsgroup);
    NBUploadSheetController sheet(m_engine->defaults(), m_controller.get());
    sheet.runInWindow(nullptr, {folder}, {&node}, &node);
    sheet.setSegmentSizeText("1");
    sheet.sheet()->resize(560, 560);
    // The folder's files are listed in name order, so row 2 is the video; it is opened to show its
    // pieces in the picture.
    sheet.fileListView()->topLevelItem(2)->setExpanded(true);
    settle();
    QImage image = sheet.sheet()->grab().toImage();
    ASSERT_TRUE(image.save(QStringLiteral(NB_TRANSFERS_TEST_OUTPUT_DIR "/upload-sheet.png"), "PNG"));
    sheet.cancelButtonPressed();
}

} // namespace
