// SPDX-License-Identifier: MIT
// Threads in the message pane: the thread header with its overview/messages
// switch, the thread overview's table, and the flat thread view that loads
// and stacks every article of the thread, prints it, and answers replies.
#include "PaneTestSupport.h"

#include "NBFlatThreadView.h"
#include "NBMessageLoadOperation.h"
#include "NBThreadOverviewView.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPrinter>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

using namespace messagetest;

namespace {

// Drives the message pane, the overview table and the flat thread view with made-up threads and
// hand-sent mouse events, then checks geometry, text, pixels and read marks. Threads come either
// from cached articles, which load without any network operation, or from uncached ones, whose
// captured operation the test feeds through its consumer. Article views join the flat view on
// later turns of the event loop, so tests call settle() before they look at the stack. The list
// readObjects, shared through the fixture, shows which articles were marked read.
struct ThreadPane : MessagePane {
    NBRef<NBMessageThread> cachedThread(const std::string& prefix, int count) {
        std::vector<NBRef<NBMessage>> messages;
        std::vector<std::string> names;
        for (int i = 1; i <= count; ++i) {
            std::string id = prefix + std::to_string(i) + "@example.test";
            std::string body;
            for (int line = 1; line <= i * 2; ++line)
                body += "article " + std::to_string(i) + " line " + std::to_string(line) + "\r\n";
            // Every article but the first opens with a quote of its predecessor, worded so that it
            // never contains a searched "article N line M" text.
            if (i > 1)
                body = "> quoted from article " + std::to_string(i - 1) + "\r\n\r\n" + body;
            cache(id, "Thread subject " + std::to_string(i), body);
            messages.push_back(article(id));
            // Posters are lettered from A, so article 1 is by Poster A and article 3 by Poster C;
            // counts above 26 would run past Z.
            names.push_back(std::string("Poster ") + static_cast<char>('A' + i - 1));
        }
        return threadOf(messages, names);
    }
};

// The position is in the widget's own coordinates. No button is held, so Qt delivers the move only
// if the widget has mouse tracking on.
void sendMove(QWidget& widget, QPoint at) {
    QMouseEvent event(QEvent::MouseMove, QPointF(at), QPointF(widget.mapToGlobal(at)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

// The buttons argument is the state after the event: left is held during the press and nothing is
// held once it is released.
void sendClick(QWidget& widget, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(widget.mapToGlobal(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(widget.mapToGlobal(at)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &release);
}

// A failed ASSERT returns from this helper only; the calling test is marked as failed but goes on.
void save(QWidget& widget, const char* name) {
    QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(QString(NB_MESSAGE_TEST_OUTPUT_DIR "/") + name));
}

TEST_F(ThreadPane, AThreadShowsTheOverviewOrTheFlatViewAsTheSettingSays) {
    auto pane = makePane();
    auto thread = cachedThread("switch", 3);
    thread->setUnread(2);
    pane->showThread(thread);
    // Nothing has been stored for the switch yet, so the overview is the default.
    EXPECT_EQ(pane->shownContent(), NBMessageViewController::Content::Overview);
    EXPECT_TRUE(pane->isThreadHeaderVisible());
    EXPECT_EQ(pane->selectedSwitcherSegment(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(pane->isNavigationEnabled(i));
    // The subject comes from the first article's own object, not from the cached text, whose
    // subject is "Thread subject 1".
    EXPECT_EQ(pane->threadSubjectText().toStdString(), "Subject of switch1@example.test");
    std::string facts = pane->threadInfoText().toStdString();
    // Position 0 means that the line starts with this text; the date after it is left unchecked.
    EXPECT_EQ(facts.find("started by Poster A on "), 0u) << facts;
    EXPECT_NE(facts.find(". 2 unread, 3 total."), std::string::npos) << facts;
    EXPECT_FALSE(pane->currentMessage());
    EXPECT_EQ(pane->threadOverviewView().thread(), thread);

    // Segment 1: the flat thread view, stored for the next thread.
    pane->overviewMessagesSwitcherClicked(1);
    EXPECT_EQ(pane->shownContent(), NBMessageViewController::Content::FlatThread);
    EXPECT_EQ(pane->selectedSwitcherSegment(), 1);
    EXPECT_TRUE(defaults->boolForKey("NBFlatThreadViewSelected"));
    EXPECT_EQ(pane->flatThreadView().thread(), thread);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(pane->isNavigationEnabled(i));
    // A second thread shows that the stored choice is applied without another click on the switch.
    auto other = cachedThread("other", 2);
    pane->showThread(other);
    EXPECT_EQ(pane->shownContent(), NBMessageViewController::Content::FlatThread);
    EXPECT_EQ(pane->flatThreadView().thread(), other);

    // Segment 0 stores NO; clicking a row of the overview shows that article with the header.
    pane->overviewMessagesSwitcherClicked(0);
    EXPECT_FALSE(defaults->boolForKey("NBFlatThreadViewSelected"));
    auto& overview = pane->threadOverviewView();
    // Row rectangles depend on the width, so the size is fixed before points are taken from them.
    overview.resize(400, 200);
    sendMove(overview, overview.rectOfMessageAtIndex(1).center().toPoint());
    EXPECT_EQ(overview.selectedRow(), 1);
    sendClick(overview, overview.rectOfMessageAtIndex(1).center().toPoint());
    // The click only starts showing the article; later turns of the event loop finish it.
    settle();
    EXPECT_EQ(pane->shownContent(), NBMessageViewController::Content::Message);
    // A single article is neither of the two thread views, so no segment is selected, while the
    // navigation turned off for whole threads comes back.
    EXPECT_EQ(pane->selectedSwitcherSegment(), -1);
    EXPECT_EQ(pane->currentMessage(), other->messages()[1]);
    EXPECT_TRUE(pane->isThreadHeaderVisible());
    EXPECT_TRUE(pane->isNavigationEnabled(0));
}

TEST_F(ThreadPane, TheOverviewTableHasItsRowsColumnsAndHeight) {
    NBThreadOverviewView overview;
    overview.resize(400, 300);
    EXPECT_EQ(overview.selectedRow(), -1);
    auto thread = cachedThread("table", 3);
    overview.setThread(thread);
    // 20 points above, three rows of 15 and 20 below make 85. The empty thread at the end keeps
    // just the margins, 40.
    EXPECT_DOUBLE_EQ(overview.minimumHeight(), 85);
    // Row i starts at 20 + 15 * i, and its width is the view's 400 less 24 on either side, which
    // gives 352.
    EXPECT_EQ(overview.rectOfMessageAtIndex(0), QRectF(24, 20, 352, 15));
    EXPECT_EQ(overview.rectOfMessageAtIndex(2), QRectF(24, 50, 352, 15));
    // Height 37 lies 17 below the top margin, past the first 15-point row and so in row 1. The
    // rows end at 65, which puts 70 outside.
    EXPECT_EQ(overview.rowAtPoint(QPointF(100, 37)), 1);
    EXPECT_EQ(overview.rowAtPoint(QPointF(100, 70)), -1);
    int clicks = 0;
    overview.setAction([&](NBThreadOverviewView&) { ++clicks; });
    sendMove(overview, QPoint(100, 37));
    EXPECT_EQ(overview.selectedRow(), 1);
    EXPECT_EQ(overview.cursor().shape(), Qt::PointingHandCursor);
    sendMove(overview, QPoint(100, 90));
    EXPECT_EQ(overview.selectedRow(), -1);
    // A click below the rows must not run the action, or the owner would be called with no row
    // selected.
    sendClick(overview, QPoint(100, 90));
    EXPECT_EQ(clicks, 0);
    // The click selects its row by itself: no move came first, and 52 falls in row 2, which spans
    // 50 to 65.
    sendClick(overview, QPoint(100, 52));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(overview.selectedRow(), 2);

    // Colour band 7 points wider than the row, and the box drawn around it.
    thread->messages()[0]->setColor(0xFF0000);
    overview.setThread(thread);
    QImage image = overview.grab().toImage();
    // Column 18 lies left of the row's start at 24 but inside the band, which begins at 17.
    // Heights 27 and 42 fall in rows 0 and 1, so only the first may be red.
    EXPECT_EQ(QColor(image.pixel(18, 27)), QColor(255, 0, 0));
    EXPECT_NE(QColor(image.pixel(18, 42)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(image.pixel(5, 5)), QColor(Qt::white));

    NBThreadOverviewView empty;
    empty.setThread(NBMessageThread::thread());
    EXPECT_DOUBLE_EQ(empty.minimumHeight(), 40);
}

TEST_F(ThreadPane, TheFlatViewStacksEveryCachedArticleAndMarksThemRead) {
    QScrollArea area;
    area.setWidgetResizable(true);
    area.resize(700, 300);
    auto* flat = new NBFlatThreadView(nullptr, folder.file("flat"));
    // The scroll area takes ownership of the view, so the plain new needs no matching delete.
    area.setWidget(flat);
    area.show();
    std::vector<std::shared_ptr<NBNetworkOperation>> ops;
    // Captures the operations instead of running them; the list must stay empty, because every
    // article is in the cache.
    flat->setOperationQueuer(
        [&](NBServer*, const std::shared_ptr<NBNetworkOperation>& op) { ops.push_back(op); });
    auto thread = cachedThread("stack", 3);
    flat->setThread(thread);
    EXPECT_TRUE(ops.empty());
    EXPECT_TRUE(flat->messageViews().empty()); // they join on the following turns
    settle();
    ASSERT_EQ(flat->messageViews().size(), 3u);
    // Holds the bottom edge of the previous view. If the first view were 48 tall it would sit at
    // 30 and end at 78, and the second would start at 108.
    double y = 0;
    for (size_t i = 0; i < 3; ++i) {
        NBMessageView* view = flat->messageViews()[i];
        EXPECT_EQ(view->currentMessage(), thread->messages()[i]);
        EXPECT_EQ(view->x(), 160);
        EXPECT_EQ(view->y(), y + 30);
        // The left column takes 160 and the right margin 5, hence 165 less than the whole width.
        EXPECT_EQ(view->width(), flat->width() - 165);
        EXPECT_GE(view->height(), 48);
        EXPECT_NE(view->styledText().utf8().find("article " + std::to_string(i + 1) + " line 1"),
                  std::string::npos);
        // Views made in code show no header block.
        EXPECT_EQ(view->styledText().utf8().find("Subject:"), std::string::npos);
        y += view->height() + 30;
    }
    // The third article has six lines and a quote, the first only two lines, so equal heights
    // would mean that views are not sized to their text.
    EXPECT_GT(flat->messageViews()[2]->height(), flat->messageViews()[0]->height());
    EXPECT_GE(flat->height(), static_cast<int>(y));
    EXPECT_EQ(readObjects.size(), 3u);

    // Row tints: the first row light on the left and white on the right,
    // the second darker on the left and tinted on the right.
    QImage image = flat->grab().toImage();
    // A row begins 30 above its article view, so 25 above samples the strip 5 below the row's top,
    // where no article text is drawn.
    int firstBand = flat->messageViews()[0]->y() - 25, secondBand = flat->messageViews()[1]->y() - 25;
    QColor firstLeft(image.pixel(2, firstBand)), secondLeft(image.pixel(2, secondBand));
    EXPECT_EQ(QColor(image.pixel(690, firstBand)), QColor(Qt::white));
    EXPECT_NE(QColor(image.pixel(690, secondBand)), QColor(Qt::white));
    EXPECT_NE(firstLeft, QColor(Qt::white));
    EXPECT_GT(firstLeft.lightness(), secondLeft.lightness());

    // The same thread again loads nothing new.
    flat->setThread(thread);
    settle();
    EXPECT_EQ(flat->messageViews().size(), 3u);
    // An unchanged count shows that the articles were not reported as read a second time either.
    EXPECT_EQ(readObjects.size(), 3u);
}

TEST_F(ThreadPane, ASupersededThreadLoadNeverJoinsTheNewStack) {
    auto* flat = new NBFlatThreadView(nullptr, folder.file("flat"));
    QScrollArea area;
    area.setWidgetResizable(true);
    area.resize(600, 300);
    area.setWidget(flat);
    std::vector<std::shared_ptr<NBNetworkOperation>> ops;
    flat->setOperationQueuer(
        [&](NBServer*, const std::shared_ptr<NBNetworkOperation>& op) { ops.push_back(op); });
    // These articles are not cached, so the view has to queue a load; a single operation covers
    // both.
    auto late = threadOf({article("late1@example.test"), article("late2@example.test")});
    flat->setThread(late);
    ASSERT_EQ(ops.size(), 1u);
    auto first = std::static_pointer_cast<NBMessageLoadOperation>(ops[0]);
    EXPECT_EQ(first->messages().size(), 2u);

    auto shown = cachedThread("shown", 2);
    flat->setThread(shown);
    // The old load's article still arrives, after the new thread was set.
    auto consumer = first->consumer();
    auto lateMessage = late->messages()[0];
    consumer->didStartReceivingMessage(shared(lateMessage), 1);
    feedLines(*consumer, headers("Late") + "late body\n");
    consumer->didFinishReceivingMessage(shared(lateMessage), 0);
    consumer->didFinishReceivingMessages(0);
    settle();
    // Both threads have two articles, so the count alone proves nothing; the texts must be checked
    // too.
    ASSERT_EQ(flat->messageViews().size(), 2u);
    for (NBMessageView* view : flat->messageViews())
        EXPECT_EQ(view->styledText().utf8().find("late body"), std::string::npos);
    // An article that was never shown must not be marked read, or the user would miss it.
    EXPECT_EQ(std::count(readObjects.begin(), readObjects.end(), lateMessage.get()), 0);
}

TEST_F(ThreadPane, AFailedArticleIsStackedWithItsErrorAndStaysUnread) {
    auto* flat = new NBFlatThreadView(nullptr, folder.file("flat"));
    QScrollArea area;
    area.setWidgetResizable(true);
    area.resize(600, 300);
    area.setWidget(flat);
    std::vector<std::shared_ptr<NBNetworkOperation>> ops;
    flat->setOperationQueuer(
        [&](NBServer*, const std::shared_ptr<NBNetworkOperation>& op) { ops.push_back(op); });
    auto thread = threadOf({article("ok@example.test"), article("missing@example.test")});
    flat->setThread(thread);
    ASSERT_EQ(ops.size(), 1u);
    auto consumer = std::static_pointer_cast<NBMessageLoadOperation>(ops[0])->consumer();
    auto ok = thread->messages()[0], missing = thread->messages()[1];
    consumer->didStartReceivingMessage(shared(ok), 1);
    feedLines(*consumer, headers("Fine") + "a fine body\n");
    consumer->didFinishReceivingMessage(shared(ok), 0);
    // The second article starts but gets no lines and ends with a nonzero status, while the first
    // ended with 0.
    consumer->didStartReceivingMessage(shared(missing), 1);
    consumer->didFinishReceivingMessage(shared(missing), 430);
    consumer->didFinishReceivingMessages(430);
    settle();
    ASSERT_EQ(flat->messageViews().size(), 2u);
    EXPECT_NE(flat->messageViews()[0]->styledText().utf8().find("a fine body"), std::string::npos);
    // No line was fed for this article, so whatever text it has is the error shown in its place.
    EXPECT_GT(flat->messageViews()[1]->styledText().length(), 5u);
    // The whole list is compared, so both a read mark on the failed article and a second one on
    // the good article would fail here.
    EXPECT_EQ(readObjects, std::vector<const void*>{ok.get()});
}

TEST_F(ThreadPane, TheReplyButtonFollowsTheMouseAndRepliesToItsArticle) {
    QScrollArea area;
    area.setWidgetResizable(true);
    area.resize(700, 500);
    auto* flat = new NBFlatThreadView(nullptr, folder.file("flat"));
    area.setWidget(flat);
    // Without this the later isVisible() checks would fail, since Qt reports a widget as visible
    // only when its ancestors are shown.
    area.show();
    flat->setThread(cachedThread("reply", 3));
    settle();
    ASSERT_EQ(flat->messageViews().size(), 3u);
    NBRef<NBMessage> repliedTo;
    std::string quoted;
    flat->setReplyHandler([&](const NBRef<NBMessage>& m, const util::NBStyledText& reply) {
        repliedTo = m;
        quoted = reply.utf8();
    });
    NBMessageView* second = flat->messageViews()[1];
    // The point lies in the left column, at 40 of its 160, so the flat view itself gets the move
    // and picks the article by height.
    sendMove(*flat, QPoint(40, second->y() + 10));
    EXPECT_EQ(flat->replyMessageView(), second);
    EXPECT_TRUE(flat->replyButton()->isVisible());
    EXPECT_EQ(flat->replyButton()->geometry(), QRect(10, second->y() + 22, 32, 20));
    // Over the article's text (a child view) the button stays with it.
    sendMove(*second->viewport(), QPoint(30, 5));
    EXPECT_EQ(flat->replyMessageView(), second);
    flat->replyButton()->click();
    EXPECT_EQ(repliedTo, flat->messageViews()[1]->currentMessage());
    // The handler receives the article together with its quoted text, which must come from the
    // second article and not from its neighbours.
    EXPECT_NE(quoted.find("article 2 line 1"), std::string::npos) << quoted;
    // A point outside the view both hides the button and forgets its article, so no stale reply
    // target remains.
    flat->hoverAt(QPointF(-1, -1));
    EXPECT_FALSE(flat->replyButton()->isVisible());
    EXPECT_FALSE(flat->replyMessageView());
}

TEST_F(ThreadPane, TheFlatThreadPrintsEveryArticleToAPDF) {
    auto pane = makePane();
    // Set before the thread is shown, so that the pane opens straight in the flat view.
    defaults->setBool(true, "NBFlatThreadViewSelected");
    pane->messagePaneView()->resize(700, 500);
    auto thread = cachedThread("print", 3);
    pane->showThread(thread);
    // Printing must wait until all articles have joined the stack.
    settle();
    ASSERT_EQ(pane->flatThreadView().messageViews().size(), 3u);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(folder.file("thread.pdf")));
    pane->print(printer);
    PrintedPDF pdf = readPDF(folder.file("thread.pdf"));
    ASSERT_TRUE(pdf.exists);
    EXPECT_GE(pdf.pages, 1);
    // The text is optional; where none could be read from the PDF, only the file and its page
    // count are checked.
    if (pdf.text) {
        // Searches for the last line of each article, so text cut off at the end would be noticed.
        // The positions must then rise in thread order.
        size_t a = pdf.text->find("article 1 line 2"), b = pdf.text->find("article 2 line 4"),
               c = pdf.text->find("article 3 line 6");
        EXPECT_NE(a, std::string::npos) << *pdf.text;
        EXPECT_NE(b, std::string::npos);
        EXPECT_NE(c, std::string::npos);
        EXPECT_LT(a, b);
        EXPECT_LT(b, c);
    }
}

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    int paints = 0;
    // Returning false passes the event on; true would swallow the paint and leave the widget
    // undrawn.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

TEST_F(ThreadPane, AReadStateChangeRedrawsTheShownOverviewAndItsCounts) {
    auto pane = makePane();
    QWidget* view = pane->messagePaneView();
    view->resize(720, 460);
    view->show();
    auto thread = cachedThread("marks", 3);
    thread->setUnread(3);
    pane->showThread(thread);
    auto& overview = pane->threadOverviewView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view, 30000));
    // Handles events still pending from showing the window, so that they are not counted as the
    // redraw under test.
    QCoreApplication::processEvents();
    EXPECT_NE(pane->threadInfoText().toStdString().find(". 3 unread, 3 total."), std::string::npos)
        << pane->threadInfoText().toStdString();

    // The item list marks an article read and tells the pane.
    PaintCounter counter;
    overview.installEventFilter(&counter);
    // Only the article is changed here. The thread's count was set to 3 by hand and must come down
    // to 2 through the read state.
    thread->messages()[1]->setRead(true);
    pane->readStatusUpdated();
    // Repaints arrive through the event loop, so the test waits for the first one rather than
    // checking at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 20000));
    overview.removeEventFilter(&counter);
    std::string facts = pane->threadInfoText().toStdString();
    EXPECT_NE(facts.find(". 2 unread, 3 total."), std::string::npos) << facts;

    // The redrawn row has lost its unread mark; the others keep theirs.
    QImage image = overview.grab().toImage();
    // Counts the dark pixels, grey below 200, in the first 12 columns of a row, where the unread
    // mark is drawn. The edges of a QRect are inclusive, so the loops use <= and cover columns 24
    // to 35.
    auto markPixels = [&](int32_t index) {
        QRect mark = overview.rectOfMessageAtIndex(index).toRect();
        mark.setWidth(12);
        int dark = 0;
        for (int y = mark.top(); y <= mark.bottom(); ++y)
            for (int x = mark.left(); x <= mark.right(); ++x)
                if (qGray(image.pixel(x, y)) < 200)
                    ++dark;
        return dark;
    };
    EXPECT_GT(markPixels(0), 0);
    EXPECT_EQ(markPixels(1), 0);
    EXPECT_GT(markPixels(2), 0);
}

TEST_F(ThreadPane, ScreenshotsOfTheOverviewAndTheFlatThread) {
    auto pane = makePane();
    QWidget* view = pane->messagePaneView();
    view->resize(720, 460);
    view->show();
    auto thread = cachedThread("shot", 3);
    thread->setUnread(1);
    // The three rows get different looks, the first read, the second coloured and the third
    // replied to, so that one picture shows them all.
    thread->messages()[1]->setColor(0xF5C242);
    thread->messages()[0]->setRead(true);
    thread->messages()[2]->setReplied(true);
    pane->showThread(thread);
    settle();
    // The pictures are written but not compared with anything; the test fails only if grabbing or
    // saving one does.
    save(*view, "thread-overview.png");
    pane->overviewMessagesSwitcherClicked(1);
    settle();
    ASSERT_EQ(pane->flatThreadView().messageViews().size(), 3u);
    // Moves the mouse beside the second article first, so that its reply button appears in the
    // picture.
    sendMove(pane->flatThreadView(), QPoint(40, pane->flatThreadView().messageViews()[1]->y()));
    save(*view, "flat-thread.png");
}

} // namespace
