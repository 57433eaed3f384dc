// SPDX-License-Identifier: MIT
// Message windows: stepping through the item list's snapshot (previous,
// next, next unread with the space bar, parent), windows for news URLs,
// the status line's delayed spinner, and closing while a load runs.
#include "PaneTestSupport.h"

#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBMessageLoadOperation.h"
#include "NBMessageWindowController.h"
#include "NBStatusTextWithSpinner.h"

#include "ActionItems.h"
#include "StringEncoding.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QToolBar>

using namespace messagetest;

namespace {

// Fixture for driving a message window over a small, fully cached item list. SetUp() builds seven
// articles and a five-entry list of object ids, open() makes a window on that list, and the tests
// then step it by direct calls, keys, menu items or toolbar items and compare the resulting index
// path. A position is the list row, followed by the child index for an article inside a thread, so
// {2, 1} is the second article of the thread at row 2. Network operations a window asks for are
// only collected in queued, so a test can check that none was needed or feed one by hand.
struct MessageWindow : MessagePane {
    // Rows: 0 an article, 1 a read article, 2 a thread of three (its second
    // read), 3 an unread article, 4 a read article.
    std::vector<NBRef<NBMessage>> rows;
    // Indexed by article number, not by list row: articles 2, 3 and 4 all sit under list row 2, so
    // rows[5] is at list row 3 and rows[6] at row 4.
    NBRef<NBMessageThread> thread;
    // The ids handed to each window by open(). A test that needs other rows has to change it
    // before calling open().
    std::vector<NBRef<NBDatabaseObjectID>> list;
    // The list carries ids only, so the objects behind them are kept here while the test runs.
    // Tests that add articles or files of their own put those here too.
    std::vector<NBRef<NBDatabaseObject>> keep;

    // The base set-up runs first, because the helpers and the group used below come from it.
    void SetUp() override {
        MessagePane::SetUp();
        for (int i = 0; i < 7; ++i) {
            std::string id = "row" + std::to_string(i) + "@example.test";
            cache(id, "Row " + std::to_string(i), "body of row " + std::to_string(i) + "\r\n");
            rows.push_back(article(id));
        }
        thread = threadOf({rows[2], rows[3], rows[4]});
        // The thread needs its id before the loop below, which copies that id into its three
        // articles.
        thread->setObjectid(NBDatabaseObjectID::threadID(900, group));
        for (int i = 2; i <= 4; ++i)
            rows[static_cast<size_t>(i)]->setThreadid(thread->objectid());
        // Articles 1, 3 and 6 become read, which leaves 0, 2, 4 and 5 unread, at positions {0},
        // {2, 0}, {2, 2} and {3}. The next-unread tests depend on this pattern.
        rows[1]->setRead(true);
        rows[3]->setRead(true);
        rows[6]->setRead(true);
        // The thread's id stands for its three articles, so seven articles give five entries.
        list = {rows[0]->objectid(), rows[1]->objectid(), thread->objectid(), rows[5]->objectid(),
                rows[6]->objectid()};
        keep.assign(rows.begin(), rows.end());
        keep.push_back(thread);
    }
    // Returns a bare pointer that the caller must dispose of: either wrap it in a unique_ptr, or
    // close the window and let it delete itself, but not both. Operations the window requests are
    // stored and not run.
    NBMessageWindowController* open(const NBRef<NBDatabaseObjectID>& shown) {
        auto* window = NBMessageWindowController::messageViewerWithItemList(
            *engine, list, &itemList,
            [this](NBServer*, const std::shared_ptr<NBNetworkOperation>& op) { queued.push_back(op); });
        window->showItemid(shown);
        return window;
    }
    // The toolbar's item of an action, validated as the toolbar's timer does.
    static QAction* toolbarItem(NBMessageWindowController& window, const char* action) {
        window.actionItems().validateToolBar(window.toolBar());
        for (QAction* item : window.toolBar()->actions())
            if (ActionItems::actionOf(item) == ::Action::named(action))
                return item;
        return nullptr;
    }
    // Searches the direct items of each top-level menu, validating a menu just before looking in
    // it so that titles, check marks and enabled states are current. An item that carries a
    // submenu can be found as well, but not the items inside that submenu. Gives null when no item
    // has the action.
    static QAction* menuItem(NBMessageWindowController& window, const char* action) {
        for (QAction* menu : window.menuBar()->actions())
            if (menu->menu()) {
                window.actionItems().validateMenu(menu->menu());
                for (QAction* item : menu->menu()->actions())
                    if (ActionItems::actionOf(item) == ::Action::named(action))
                        return item;
            }
        return nullptr;
    }
};

using Action = NBMessageWindowController::Action;
using Position = NBMessageWindowController::Position;

TEST_F(MessageWindow, PreviousAndNextStepThroughRowsAndThreadChildren) {
    std::unique_ptr<NBMessageWindowController> window(open(rows[3]->objectid()));
    settle();
    // Article 3 is the second child of the thread at row 2.
    EXPECT_EQ(window->indexPathOfCurrentItem(), (Position{2, 1}));
    EXPECT_EQ(window->windowTitle().toStdString(), "Subject of row3@example.test");
    EXPECT_NE(window->pane().messageView().styledText().utf8().find("body of row 3"), std::string::npos);
    // Backwards from {2, 1} the stops are {2, 0}, {1} and {0}. The thread row itself, {2}, is not
    // a stop.
    window->previousMessage();
    EXPECT_EQ(window->indexPathOfCurrentItem(), (Position{2, 0}));
    window->previousMessage();
    EXPECT_EQ(window->indexPathOfCurrentItem(), (Position{1}));
    window->previousMessage();
    EXPECT_EQ(window->indexPathOfCurrentItem(), (Position{0}));
    EXPECT_FALSE(window->validateAction(Action::PreviousMessage));
    EXPECT_TRUE(window->validateAction(Action::NextMessage));
    // Two steps from row 0 pass {1} and enter the thread at its first child, {2, 0}.
    window->nextMessage();
    window->nextMessage();
    EXPECT_EQ(window->indexPathOfCurrentItem(), (Position{2, 0}));
    // Article 4 is the thread's last child, {2, 2}, so the next step leaves the thread for row 3.
    window->showItemid(rows[4]->objectid());
    window->nextMessage();
    EXPECT_EQ(window->indexPathOfCurrentItem(), (Position{3}));
    window->nextMessage();
    EXPECT_EQ(window->indexPathOfCurrentItem(), (Position{4}));
    EXPECT_FALSE(window->validateAction(Action::NextMessage));
    // Stepping past the end, although validation has just refused it, must leave the position
    // alone.
    window->nextMessage();
    EXPECT_EQ(window->indexPathOfCurrentItem(), (Position{4}));
    EXPECT_TRUE(queued.empty()); // all from the article cache

    // Parent: the thread's second article leads to its first.
    window->showItemid(rows[3]->objectid());
    EXPECT_TRUE(window->validateAction(Action::ParentMessage));
    window->parentMessage();
    EXPECT_EQ(window->currentItemid(), rows[2]->objectid());
    // The thread's first article has no parent to go to.
    EXPECT_FALSE(window->validateAction(Action::ParentMessage));
}

// A file shown from a file-group row (as the next unread item, or stepped
// into) has its place under that row, so previous and next go on from it.
TEST_F(MessageWindow, AFileOfAGroupRowKeepsItsPlaceForStepping) {
    // The group gets id 700 and its two files, part0.bin and part1.bin, get 701 and 702.
    auto files = NBFileGroup::fileGroup();
    files->setObjectid(NBDatabaseObjectID::fileGroupID(700, group));
    std::vector<NBRef<NBFile>> members;
    for (uint32_t i = 0; i < 2; ++i) {
        auto file = NBFile::file();
        file->setObjectid(NBDatabaseObjectID::fileID(701 + i, group));
        file->setName("part" + std::to_string(i) + ".bin");
        files->addFile(file);
        members.push_back(file);
        keep.push_back(file);
    }
    keep.push_back(files);
    // Replaces the fixture's rows. The group is now row 1, so its files are at {1, 0} and {1, 1},
    // and article 5 moves to row 2.
    list = {rows[0]->objectid(), files->objectid(), rows[5]->objectid()};
    // The file's own id is not in the list, only its group's, so the window has to find the
    // position through the group.
    std::unique_ptr<NBMessageWindowController> window(open(members[1]->objectid()));
    settle();
    EXPECT_EQ(window->indexPathOfCurrentItem(), (Position{1, 1}));
    EXPECT_TRUE(window->validateAction(Action::PreviousMessage));
    EXPECT_TRUE(window->validateAction(Action::NextMessage));
    window->previousMessage();
    EXPECT_EQ(window->currentItemid(), members[0]->objectid());
    EXPECT_EQ(window->indexPathOfCurrentItem(), (Position{1, 0}));
    // From {1, 0} the first step reaches the second file at {1, 1} and the second step leaves the
    // group for {2}.
    window->nextMessage();
    window->nextMessage();
    EXPECT_EQ(window->indexPathOfCurrentItem(), (Position{2}));
    // Going back into a group enters it at its end, so the second file shows and not the first.
    window->previousMessage();
    EXPECT_EQ(window->currentItemid(), members[1]->objectid());
}

TEST_F(MessageWindow, TheSpaceBarWalksTheUnreadArticlesInOrder) {
    defaults->setBool(true, "NBSpaceBarSelectsNextUnread");
    std::unique_ptr<NBMessageWindowController> window(open(rows[0]->objectid()));
    // Each press below has to move on and not page, which suits the one-line bodies in a window
    // this tall.
    window->resize(640, 600);
    window->show();
    settle();
    std::vector<Position> visited;
    // Only three unread articles lie ahead of row 0, so the fourth press checks what happens when
    // none is left.
    for (int i = 0; i < 4; ++i) {
        window->spacePressed(false, false);
        settle();
        visited.push_back(*window->indexPathOfCurrentItem());
    }
    // Skips the read row 1 and the thread's read second article; stays at the last unread.
    EXPECT_EQ(visited, (std::vector<Position>{{2, 0}, {2, 2}, {3}, {3}}));
    // Option inverts the setting: the next item, read or not.
    window->spacePressed(false, true);
    // Article 6 at row 4 is read, so a next-unread step would not have reached it.
    EXPECT_EQ(window->indexPathOfCurrentItem(), (Position{4}));
}

TEST_F(MessageWindow, AURLWindowHasNoListAndLoadsFromTheServer) {
    // Declared before the window so that it outlives it, since the callback holds it by reference.
    std::vector<std::shared_ptr<NBNetworkOperation>> ops;
    std::unique_ptr<NBMessageWindowController> window(NBMessageWindowController::messageViewerForMessageID(
        *engine, "url-article@example.test", server,
        [&](NBServer* s, const std::shared_ptr<NBNetworkOperation>& op) {
            EXPECT_EQ(s, server);
            ops.push_back(op);
        }));
    // No headers have arrived yet, so the Message-ID serves as the title.
    EXPECT_EQ(window->windowTitle().toStdString(), "url-article@example.test");
    // The load is requested while the window is being made, with no call to showItemid().
    ASSERT_EQ(ops.size(), 1u);
    auto load = std::static_pointer_cast<NBMessageLoadOperation>(ops[0]);
    ASSERT_EQ(load->messages().size(), 1u);
    EXPECT_EQ(load->messages()[0]->messageid(), "url-article@example.test");
    // Without a list there is no position, and so no previous, next or parent.
    EXPECT_FALSE(window->indexPathOfCurrentItem());
    EXPECT_FALSE(window->validateAction(Action::NextMessage));
    EXPECT_FALSE(window->validateAction(Action::PreviousMessage));
    EXPECT_FALSE(window->validateAction(Action::ParentMessage));
}

// An article opened by its Message-ID belongs to no stored newsgroup, so no
// article cache holds its raw text: Save is not offered, and asked anyway it
// writes nothing (and does not crash).
TEST_F(MessageWindow, AnArticleOpenedByMessageIDOffersNoSaveOfItsRawText) {
    std::unique_ptr<NBMessageWindowController> window(NBMessageWindowController::messageViewerForMessageID(
        *engine, "url-article@example.test", server,
        [](NBServer*, const std::shared_ptr<NBNetworkOperation>&) {}));
    QAction* save = menuItem(*window, "downloadTo:");
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled());
    const std::string path = folder.file("url-article.txt");
    // Called directly, past the disabled menu item: it must report failure and leave no file
    // behind.
    EXPECT_FALSE(window->downloadTo(path));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));

    // An article of a stored newsgroup can be saved.
    std::unique_ptr<NBMessageWindowController> listed(open(rows[0]->objectid()));
    settle();
    // This article belongs to the fixture's group and its text is in the cache, so there is
    // something to write.
    QAction* listedSave = menuItem(*listed, "downloadTo:");
    ASSERT_NE(listedSave, nullptr);
    EXPECT_TRUE(listedSave->isEnabled());
}

// An article opened by its Message-ID knows only that id until it has
// loaded: a reply takes its subject, poster, date and newsgroups from the
// loaded headers, not the id, nobody, 1970 and no newsgroup.
TEST_F(MessageWindow, AReplyToAnArticleOpenedByMessageIDUsesItsLoadedHeaders) {
    std::vector<std::shared_ptr<NBNetworkOperation>> ops;
    std::unique_ptr<NBMessageWindowController> window(NBMessageWindowController::messageViewerForMessageID(
        *engine, "url-article@example.test", server,
        [&](NBServer*, const std::shared_ptr<NBNetworkOperation>& op) { ops.push_back(op); }));
    ASSERT_EQ(ops.size(), 1u);
    // This is the message the window is waiting for. Setting headers on it directly stands for a
    // finished load, without feeding any lines.
    NBRef<NBMessage> loaded = std::static_pointer_cast<NBMessageLoadOperation>(ops[0])->messages()[0];
    loaded->setHeaders({{"From", "Bob Example <bob@example.test>"},
                        {"Newsgroups", "alt.first, alt.second"},
                        {"Subject", "Topic about things"},
                        {"Date", "Fri, 18 Dec 2026 05:21:42 -0000"},
                        {"Message-ID", "<url-article@example.test>"}});
    // Records one call of the composer opener, with groups reduced to their names for easy
    // comparison.
    struct Composed {
        NBRef<NBMessage> message;
        std::vector<std::string> groups;
    };
    std::vector<Composed> composed;
    window->setComposerOpener([&](const NBRef<NBMessage>& message,
                                  const std::vector<std::shared_ptr<NBNewsgroup>>& groups,
                                  const std::optional<util::NBStyledText>&) {
        Composed c{message, {}};
        for (const auto& group : groups) {
            // A null group is recorded as an empty name, so it shows up as a failed comparison and
            // not as a crash.
            c.groups.push_back(group ? group->name() : std::string());
            EXPECT_EQ(group ? group->server() : nullptr, server);
        }
        composed.push_back(c);
    });
    window->replyToMessage();
    window->replyToAllGroups();
    ASSERT_EQ(composed.size(), 2u);
    // A plain reply takes the first name in the Newsgroups header. Replying to all groups takes
    // both, without the space after the comma.
    EXPECT_EQ(composed[0].groups, std::vector<std::string>{"alt.first"});
    EXPECT_EQ(composed[1].groups, (std::vector<std::string>{"alt.first", "alt.second"}));
    const NBMessage& message = *composed[0].message;
    EXPECT_EQ(message.name(), "Topic about things");
    EXPECT_EQ(message.messageid(), "url-article@example.test");
    ASSERT_TRUE(message.postDate());
    // Seconds since 1970 in UTC: 18 December 2026 at midnight is 1797552000, and 05:21:42 adds
    // 19302.
    EXPECT_EQ(*message.postDate(), 1797571302.0);
    ASSERT_TRUE(message.posterid());
    // The message refers to its poster by id. The name is the display part of the From header, and
    // the full name is the whole header value.
    auto poster = refCast<NBPoster>(message.posterid()->object());
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->name(), "Bob Example");
    EXPECT_EQ(poster->fullName(), "Bob Example <bob@example.test>");
}

TEST_F(MessageWindow, ClosingTheWindowCancelsItsLoad) {
    // Nothing is cached for this article, so showing it has to queue a load.
    auto uncached = article("slow@example.test");
    list.push_back(uncached->objectid());
    // Closing makes the window delete itself, so it is watched through a QPointer and not owned,
    // which would delete it twice.
    QPointer<NBMessageWindowController> window = open(uncached->objectid());
    ASSERT_EQ(queued.size(), 1u);
    window->show();
    window->close();
    // Qt leaves such a deletion for the event loop, so it is delivered here explicitly before the
    // pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    // The load's late lines reach no window.
    auto consumer = std::static_pointer_cast<NBMessageLoadOperation>(queued[0])->consumer();
    // The queued operation still holds its consumer after the window has gone. Nothing is asserted
    // here: the test passes if these lines are taken without touching the deleted window.
    feedArticle(*consumer, uncached, headers("Late") + "late line\n");
    settle();
}

TEST_F(MessageWindow, TheSpinnerShowsOnlyForAStatusLongerThanATenthOfASecond) {
    std::unique_ptr<NBMessageWindowController> window(open(rows[0]->objectid()));
    auto& status = window->statusLine();
    window->setLoadStatus(std::string("Loading article"));
    EXPECT_EQ(status.statusText(), "Loading article");
    // Half the tenth of a second, so the status is cleared before the spinner is due.
    settle(0.05);
    window->setLoadStatus(std::nullopt);
    // Waits well past the moment the spinner would have started, which shows that clearing the
    // status also cancels the pending start.
    settle(0.2);
    EXPECT_FALSE(status.isSpinning());
    EXPECT_TRUE(status.statusText().isEmpty());
    window->setLoadStatus(std::string("Loading article"));
    // This time the status stays for 0.15 seconds, longer than the delay, so the spinner must be
    // running.
    settle(0.15);
    EXPECT_TRUE(status.isSpinning());
    window->setLoadStatus(std::nullopt);
    // Checked without waiting, because the spinner has to stop at once.
    EXPECT_FALSE(status.isSpinning());
}

TEST_F(MessageWindow, RawTextTitlesFullHeadersAndSavingTheRawArticle) {
    std::unique_ptr<NBMessageWindowController> window(open(rows[0]->objectid()));
    settle();
    // The title names what the action would do next, so it reads "Show" while raw text is off.
    EXPECT_EQ(window->menuTitle(Action::ToggleRawText), "Show Raw Text");
    EXPECT_TRUE(window->validateAction(Action::ToggleFullHeadersShown));
    window->toggleRawText();
    EXPECT_EQ(window->menuTitle(Action::ToggleRawText), "Hide Raw Text");
    EXPECT_FALSE(window->validateAction(Action::ToggleFullHeadersShown));
    // Raw text goes off again first, because full headers cannot be toggled while it is shown.
    window->toggleRawText();
    window->toggleFullHeadersShown();
    EXPECT_EQ(window->menuTitle(Action::ToggleFullHeadersShown), "Hide Full Headers");

    ASSERT_TRUE(window->downloadTo(folder.file("saved.txt")));
    QFile saved(QString::fromStdString(folder.file("saved.txt")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("body of row 0"));
    // A thread is not a single article, so there is no raw text to save: the call returns false
    // and creates no file.
    window->showItemid(thread->objectid());
    EXPECT_FALSE(window->downloadTo(folder.file("thread.txt")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(folder.file("thread.txt"))));
}

TEST_F(MessageWindow, TheToolbarStepsRepliesSavesAndFollowsThePosition) {
    std::unique_ptr<NBMessageWindowController> window(open(rows[0]->objectid()));
    settle();
    QStringList labels;
    for (QAction* item : window->toolBar()->actions())
        if (!item->isSeparator())
            labels << item->text();
    EXPECT_EQ(labels, (QStringList{"Previous", "Next", "Next Unread", "Parent", "Reply",
                                   "Reply to All Groups", "Save", "Print"}));
    // At the first row: no previous, no parent.
    EXPECT_FALSE(toolbarItem(*window, "previousMessage:")->isEnabled());
    EXPECT_FALSE(toolbarItem(*window, "parentMessage:")->isEnabled());
    ASSERT_TRUE(toolbarItem(*window, "nextMessage:")->isEnabled());
    toolbarItem(*window, "nextMessage:")->trigger();
    EXPECT_EQ(window->indexPathOfCurrentItem(), (Position{1}));
    // From row 1 the next unread article is the thread's first, at {2, 0}.
    toolbarItem(*window, "nextUnreadMessage:")->trigger(); // past the read ones
    EXPECT_EQ(window->indexPathOfCurrentItem(), (Position{2, 0}));
    // Moves to {2, 1}, the first position on this path that has a parent.
    toolbarItem(*window, "nextMessage:")->trigger();
    ASSERT_TRUE(toolbarItem(*window, "parentMessage:")->isEnabled());
    toolbarItem(*window, "parentMessage:")->trigger();
    EXPECT_EQ(window->currentItemid(), rows[2]->objectid());
    EXPECT_TRUE(toolbarItem(*window, "previousMessage:")->isEnabled());
    // Ends on row 1, so the replies and the saved file below concern article 1.
    toolbarItem(*window, "previousMessage:")->trigger();
    EXPECT_EQ(window->indexPathOfCurrentItem(), (Position{1}));

    // Replies go to the composer opener with the article's group.
    std::vector<std::pair<NBRef<NBMessage>, size_t>> composed;
    window->setComposerOpener(
        [&](const NBRef<NBMessage>& message, const std::vector<std::shared_ptr<NBNewsgroup>>& groups,
            const std::optional<util::NBStyledText>&) { composed.emplace_back(message, groups.size()); });
    toolbarItem(*window, "replyToMessage:")->trigger();
    toolbarItem(*window, "replyToAllGroups:")->trigger();
    ASSERT_EQ(composed.size(), 2u);
    // Compares pointers: the opener gets the very message object, not an equal copy.
    EXPECT_EQ(composed[0].first.get(), rows[1].get());
    EXPECT_EQ(composed[0].second, 1u);

    // Save asks for a place and writes the raw article there; a thread has none to save.
    window->setSavePathChooser([&](QWidget*) { return std::optional<std::string>(folder.file("row1.txt")); });
    ASSERT_TRUE(toolbarItem(*window, "downloadTo:")->isEnabled());
    // The path comes from the chooser set above, so no file dialog opens.
    toolbarItem(*window, "downloadTo:")->trigger();
    QFile saved(QString::fromStdString(folder.file("row1.txt")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("body of row 1"));
    window->showItemid(thread->objectid());
    EXPECT_FALSE(toolbarItem(*window, "downloadTo:")->isEnabled());

    // The menu bar's View items carry the state in their titles.
    window->showItemid(rows[0]->objectid());
    settle();
    QAction* raw = menuItem(*window, "toggleRawText:");
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->text(), "Show Raw Text");
    raw->trigger();
    EXPECT_TRUE(window->pane().showRawText());
    // Looked up again because menuItem() validates the menu, which is what brings the title up to
    // date.
    EXPECT_EQ(menuItem(*window, "toggleRawText:")->text(), "Hide Raw Text");
    EXPECT_FALSE(menuItem(*window, "toggleFullHeadersShown:")->isEnabled());
    EXPECT_EQ(menuItem(*window, "replyToAllGroups:")->shortcut(),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
}

TEST_F(MessageWindow, TheTextEncodingMenuReadsTheArticleAgainInTheChosenCharset) {
    // KOI8-R bytes sent without a charset: read as Latin-1 until chosen.
    cache("koi8@example.test", "Cyrillic", "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2\r\n");
    auto koi8 = article("koi8@example.test");
    keep.push_back(koi8);
    list.push_back(koi8->objectid());
    std::vector<uint64_t> stored;
    std::unique_ptr<NBMessageWindowController> window(open(koi8->objectid()));
    // Set before any encoding changes, so that every value handed over for storing is recorded.
    window->setEncodingStorer([&](uint64_t encoding) { stored.push_back(encoding); });
    // Forces Latin-1 and shows the article again, so the starting point does not depend on the
    // default encoding. The check below confirms that the text is unreadable at first.
    window->pane().setEncoding(platform::ISOLatin1StringEncoding);
    window->showItemid(koi8->objectid());
    settle();
    ASSERT_EQ(window->pane().messageView().styledText().utf8().find("Привет, мир"), std::string::npos);

    QAction* submenu = menuItem(*window, "setTextEncoding:");
    ASSERT_NE(submenu, nullptr);
    ASSERT_NE(submenu->menu(), nullptr);
    EXPECT_EQ(submenu->text(), "Text Encoding");
    // Finds an encoding's item by the number in its data. The submenu is validated on each call,
    // so check marks read from the result are current.
    auto itemFor = [&](uint64_t encoding) -> QAction* {
        window->actionItems().validateMenu(submenu->menu());
        for (QAction* item : submenu->menu()->actions())
            if (!item->isSeparator() && item->data().toULongLong() == encoding)
                return item;
        return nullptr;
    };
    QAction* latin1 = itemFor(platform::ISOLatin1StringEncoding);
    QAction* cyrillic = itemFor(platform::KOI8RStringEncoding);
    ASSERT_TRUE(latin1 && cyrillic);
    EXPECT_EQ(cyrillic->text(), "Cyrillic (KOI8-R)");
    EXPECT_TRUE(latin1->isChecked());
    EXPECT_FALSE(cyrillic->isChecked());
    ASSERT_TRUE(cyrillic->isEnabled());
    cyrillic->trigger();
    settle();
    EXPECT_NE(window->pane().messageView().styledText().utf8().find("Привет, мир"), std::string::npos)
        << window->pane().messageView().styledText().utf8();
    // Exactly one value: choosing from the menu stores the encoding, while the direct
    // setEncoding() call on the pane above did not.
    EXPECT_EQ(stored, std::vector<uint64_t>{platform::KOI8RStringEncoding});
    EXPECT_TRUE(itemFor(platform::KOI8RStringEncoding)->isChecked());
    EXPECT_FALSE(itemFor(platform::ISOLatin1StringEncoding)->isChecked());
}

TEST_F(MessageWindow, EscapeAndCtrlWCloseTheWindowAndSpacePagesThenMovesOn) {
    defaults->setBool(true, "NBSpaceBarSelectsNextUnread");
    for (const QKeyCombination key :
         {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::CTRL | Qt::Key_W)}) {
        // Each key closes its window, so each round opens a new one.
        QPointer<NBMessageWindowController> window = open(rows[0]->objectid());
        window->resize(640, 420);
        window->show();
        // Qt delivers shortcuts to the active window only, so the window has to be active before
        // the keys are sent.
        QApplication::setActiveWindow(window);
        settle();
        // Space in the article: a short one has nothing to page, so the next unread shows.
        window->pane().messageView().setFocus();
        QTest::keyClick(&window->pane().messageView(), Qt::Key_Space);
        settle();
        // Read row 1 is skipped, so one press goes from row 0 to the thread's first article.
        EXPECT_EQ(window->indexPathOfCurrentItem(), (Position{2, 0}));
        QTest::keyClick(window.data(), key.key(), key.keyboardModifiers());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull()) << QKeySequence(key).toString().toStdString();
        // If the key worked, the pointer is null and this does nothing. If not, it disposes of the
        // window that stayed open.
        delete window.data();
    }
}

TEST_F(MessageWindow, ScreenshotOfAMessageWindow) {
    std::unique_ptr<NBMessageWindowController> window(open(rows[3]->objectid()));
    window->resize(640, 420);
    window->show();
    settle();
    window->setLoadStatus(std::string("Loading 1 of 1 articles"));
    QImage image = window->grab().toImage();
    ASSERT_TRUE(image.save(QString(NB_MESSAGE_TEST_OUTPUT_DIR "/message-window.png")));
    // With its Message menu open over it.
    QMenu* menu = nullptr;
    // Matched by its text, with the ampersand that marks the mnemonic, as a top-level menu is not
    // looked up by action here.
    for (QAction* item : window->menuBar()->actions())
        if (item->menu() && item->text() == QStringLiteral("&Message"))
            menu = item->menu();
    ASSERT_NE(menu, nullptr);
    // Brings the items into line with the shown article before they are drawn.
    window->actionItems().validateMenu(menu);
    // A menu is a window of its own and would not appear in a grab of the message window, so it is
    // rendered separately and painted over that image.
    const QImage menuImage = menu->grab().toImage();
    // The lower left corner of the menu's title, converted from menu bar to window coordinates, is
    // where the open menu would hang.
    const QPoint at = window->menuBar()->mapTo(
        window.get(), window->menuBar()->actionGeometry(menu->menuAction()).bottomLeft());
    QPainter painter(&image);
    painter.drawImage(at, menuImage);
    // Painting has to be finished before the image is saved.
    painter.end();
    ASSERT_TRUE(image.save(QString(NB_MESSAGE_TEST_OUTPUT_DIR "/message-window-menu.png")));
    window->setLoadStatus(std::nullopt);
}

} // namespace
