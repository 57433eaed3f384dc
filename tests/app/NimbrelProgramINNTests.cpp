// SPDX-License-Identifier: MIT
// The whole program as the executable builds it (the real sidebar, item
// list and message pane on the real engine) against a private INN holding a
// few groups with some hundred posts, threads and pictures: the server in
// the settings loads its newsgroup list, groups opened in the sidebar load
// their headers, the item list shows them, and a selected article appears
// in the message pane. The window is then written to main-window.png.
#include "ProgramINNFixture.h"
#include "NBItemListFileGroupRow.h"
#include "NBItemListImageThumbnail.h"
#include "NBItemListImagesSubrow.h"

#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

using namespace apptest;
using namespace programtest;

namespace {

TEST_F(ProgramINNTest, OpenedGroupsLoadTheirHeadersAndASelectedArticleShowsInTheMessagePane) {
    // The list lands in the application database once the server is online.
    ASSERT_TRUE(pumpUntil([&] { return group(nntptest::INNServer::kGroup) && group(kAnnounce); }))
        << "sheets " << m_alerts.shown().size();
    ASSERT_TRUE(m_alerts.shown().empty()) << m_alerts.shown().front().request.informativeText.toStdString();

    // Subscribed through the sidebar: three groups, then the test group alone.
    NBSourceListServices& sidebar = *controller().sourceListController();
    sidebar.openNewsgroups({group(kAnnounce), group(kDiscuss), group(kPictures)});
    sidebar.openNewsgroups({group(nntptest::INNServer::kGroup)});
    ASSERT_EQ(sidebar.selectedNewsgroups().size(), 1u);
    EXPECT_EQ(sidebar.selection(), NBSourceListServices::Selection::Newsgroups);
    EXPECT_EQ(controller().shownContentsController(), &itemList());

    // The header load runs and the item list shows every thread and the picture.
    const auto test = group(nntptest::INNServer::kGroup);
    ASSERT_TRUE(pumpUntil([&] {
        return test->lastIndex() > 0 && test->lastLoadedIndex() == test->lastIndex() &&
               !itemList().isFetchingItems() && itemList().items().size() >= size_t(kThreads) + 1;
    })) << "loaded "
        << test->lastLoadedIndex() << " of " << test->lastIndex() << ", items " << itemList().items().size();
    EXPECT_EQ(itemList().items().size(), size_t(kThreads) + 1) << itemList().status();

    // Open the thread and select its second reply.
    ZCLayerListView& list = itemList().listView();
    std::optional<uint64_t> threadRow;
    // Rows fill in as their items load.
    ASSERT_TRUE(pumpUntil([&] {
        for (uint64_t i = 0; i < itemList().items().size() && !threadRow; ++i)
            if (auto row =
                    std::dynamic_pointer_cast<NBItemListThreadRow>(list.rowAtIndexPath(ZCIndexPath{i})))
                if (row->nameText() && row->nameText()->string() == QString::fromUtf8(kReadSubject))
                    threadRow = i;
        return threadRow.has_value();
    }));
    ASSERT_TRUE(list.expandSublistAtIndexPath(ZCIndexPath{*threadRow}, false));
    // In thread order the reply that answers the first reply is the third row.
    const ZCIndexPath replyPath{*threadRow, 2};
    ASSERT_TRUE(pumpUntil([&] { return list.rowAtIndexPath(replyPath) != nullptr; }));
    list.setSelectionIndexPaths(ZCIndexPathSet{replyPath});
    ASSERT_TRUE(pumpUntil([&] { return shownText().find(kReadBody) != std::string::npos; })) << shownText();
    EXPECT_TRUE(itemList().isMessageViewVisible());
    EXPECT_TRUE(messagePane().messagePaneView()->isVisibleTo(controller().window()));
    // The reply quotes the post before it.
    EXPECT_NE(shownText().find("Dmitri Ivanov wrote:"), std::string::npos) << shownText();

    // Settle, then the picture of the window as a user sees it.
    pumpUntil([] { return false; }, 1.0);

    // The columns end where the rows do, beside the scroll bar, so the
    // picture row's download button lies wholly in the visible rows.
    auto* scroller = list.findChild<QScrollBar*>();
    ASSERT_TRUE(scroller && scroller->isVisible());
    const double contentWidth = list.contentView()->width();
    EXPECT_EQ(contentWidth, list.width() - scroller->width());
    auto* header = dynamic_cast<ZCListHeaderView*>(list.headerView());
    ASSERT_NE(header, nullptr);
    const ZCListColumn* last = header->columns().back();
    EXPECT_DOUBLE_EQ(last->x() + last->width(), contentWidth);
    const Layer* content = list.contentLayer();
    ASSERT_NE(content, nullptr);
    int buttons = 0;
    for (const auto& row : list.visibleRows())
        if (auto* file = dynamic_cast<NBItemListFileRow*>(row.get()); file && file->downloadButton()) {
            ++buttons;
            const QRectF button =
                file->downloadButton()->convertRectTo(file->downloadButton()->bounds(), content);
            EXPECT_LE(button.right(), contentWidth);
            EXPECT_TRUE(content->bounds().contains(button));
        }
    EXPECT_GE(buttons, 1);
    // The window system adds nothing to a title that ends in the program's name.
    EXPECT_EQ(controller().window()->windowTitle(), QString::fromUtf8("Local INN \u2014 Nimbrel"));
    const std::string path = saveScreenshot(controller().window(), "main-window");
    QImage picture(QString::fromStdString(path));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), 1180);
}

TEST_F(ProgramINNTest, AThreadShowsAndSortsByTheSizeOfAllItsPosts) {
    ASSERT_TRUE(pumpUntil([&] { return group(nntptest::INNServer::kGroup) != nullptr; }));
    const auto test = group(nntptest::INNServer::kGroup);
    controller().sourceListController()->openNewsgroups({test});
    ASSERT_TRUE(pumpUntil([&] {
        return test->lastIndex() > 0 && test->lastLoadedIndex() == test->lastIndex() &&
               !itemList().isFetchingItems() && itemList().items().size() >= size_t(kThreads) + 1;
    }));

    // A click on the Size column sorts by it, a second one the other way round.
    ZCLayerListView& list = itemList().listView();
    auto* header = dynamic_cast<ZCListHeaderView*>(list.headerView());
    ASSERT_NE(header, nullptr);
    const ZCListColumn* sizeColumn = nullptr;
    for (const ZCListColumn* column : header->columns())
        if (column->identifier() == "size")
            sizeColumn = column;
    ASSERT_NE(sizeColumn, nullptr);
    const QPoint middle(int(sizeColumn->x() + sizeColumn->width() / 2), header->height() / 2);
    QTest::mouseClick(header, Qt::LeftButton, {}, middle);
    pumpUntil([] { return false; }, 0.3);
    if (!itemList().sortDescriptors().empty() && itemList().sortDescriptors().front().ascending)
        QTest::mouseClick(header, Qt::LeftButton, {}, middle);
    ASSERT_FALSE(itemList().sortDescriptors().empty());
    EXPECT_EQ(itemList().sortDescriptors().front().key, "size");
    EXPECT_FALSE(itemList().sortDescriptors().front().ascending);

    // Every shown thread's size is that of all its posts, the root and the
    // replies, and the rows come in the order of the sizes they show.
    std::vector<std::pair<uint64_t, int64_t>> shown;
    int threads = 0;
    ASSERT_TRUE(pumpUntil([&] {
        shown.clear();
        threads = 0;
        bool filled = !itemList().isFetchingItems();
        for (const auto& row : list.visibleRows()) {
            auto* item = dynamic_cast<NBItemListRow*>(row.get());
            if (!item || row->indexPath().length() != 1)
                continue;
            if (!item->listItem() || !item->sizeText() || item->sizeText()->string().isEmpty())
                filled = false;
            else
                shown.emplace_back(*row->indexPath().indexAtPosition(0), item->listItem()->sizeBytes());
            if (auto* thread = dynamic_cast<NBItemListThreadRow*>(item); thread && item->listItem()) {
                ++threads;
                const int64_t all =
                    nbtest::scalarInNewsgroup(test, "SELECT SUM(size) FROM messages WHERE thread = " +
                                                        std::to_string(item->listItem()->rowid()) + ";");
                EXPECT_EQ(item->listItem()->sizeBytes(), all) << item->nameText()->string().toStdString();
            }
        }
        return filled && shown.size() >= 20;
    }));
    EXPECT_GE(threads, 10);
    std::sort(shown.begin(), shown.end());
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_GE(shown[i - 1].second, shown[i].second) << "row " << shown[i].first;
    pumpUntil([] { return false; }, 0.5);
    saveScreenshot(controller().window(), "threads-by-size");
}

// A group the server carries that the stored list lacks (made after the list
// was loaded) opens from Go to Newsgroup and is stored with the server's
// newsgroups: at the next start the sidebar binds it again instead of
// showing it dimmed with its stored headers out of reach.
TEST_F(ProgramINNTest, GoToNewsgroupStoresAGroupTheListDidNotHaveYet) {
    ASSERT_TRUE(pumpUntil([&] { return group(kDiscuss) != nullptr; }));
    const std::string late = "nimbrel.added.late";
    ASSERT_TRUE(s_inn->addGroup(late));
    ASSERT_EQ(m_server->newsgroupNamed(late), nullptr);
    QAction* goTo = menuItem("connectToGroup:");
    ASSERT_TRUE(goTo && goTo->isEnabled());
    goTo->trigger();
    QDialog* panel = controller().groupConnectPanel();
    ASSERT_TRUE(panel && panel->isVisible());
    auto* field = panel->findChild<QComboBox*>();
    ASSERT_NE(field, nullptr);
    field->lineEdit()->setFocus();
    QTest::keyClicks(field->lineEdit(), QString::fromStdString(late));
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    NBSourceListServices& sidebar = *controller().sourceListController();
    ASSERT_TRUE(pumpUntil([&] {
        const auto selected = sidebar.selectedNewsgroups();
        return selected.size() == 1 && selected.front()->name() == late;
    }));
    EXPECT_TRUE(m_alerts.shown().empty());
    // Read back from the file, as the next start reads it.
    auto stored = NBNewsgroupDatabase::database();
    EXPECT_NE(stored->newsgroupNamed(late, m_server), nullptr);
}

TEST_F(ProgramINNTest, GoToNewsgroupOpensWithReturnAndRefusesNamesTheServerLacksInItsWords) {
    ASSERT_TRUE(pumpUntil([&] { return group(kDiscuss) != nullptr; }));
    NBSourceListServices& sidebar = *controller().sourceListController();
    // Newsgroup > Go to Newsgroup..., a name typed and Return.
    QAction* goTo = nullptr;
    for (QAction* menu : controller().window()->menuBar()->actions())
        if (menu->menu())
            for (QAction* item : menu->menu()->actions())
                if (ActionItems::actionOf(item) == Action::named("connectToGroup:"))
                    goTo = item;
    ASSERT_NE(goTo, nullptr);
    auto typeAndReturn = [&](const QString& name) {
        goTo->trigger();
        QDialog* panel = controller().groupConnectPanel();
        EXPECT_TRUE(panel && panel->isVisible());
        if (!panel)
            return;
        auto* field = panel->findChild<QComboBox*>();
        EXPECT_NE(field, nullptr);
        if (!field)
            return;
        field->lineEdit()->setFocus();
        QTest::keyClicks(field->lineEdit(), name);
        pumpUntil([] { return false; }, 0.2);
        if (name == QString::fromUtf8(kDiscuss))
            saveScreenshot(panel, "go-to-newsgroup");
        QTest::keyClick(field->lineEdit(), Qt::Key_Return);
        EXPECT_FALSE(panel->isVisible());
    };
    typeAndReturn(QString::fromUtf8(kDiscuss));
    ASSERT_TRUE(pumpUntil([&] {
        const auto selected = sidebar.selectedNewsgroups();
        return selected.size() == 1 && selected.front()->name() == kDiscuss;
    })) << "Return did not open the group";
    EXPECT_TRUE(m_alerts.shown().empty());

    // A name the server does not carry: its answer, and nothing subscribed.
    typeAndReturn(QStringLiteral("nimbrel.no.such.group"));
    ASSERT_TRUE(pumpUntil([&] { return m_alerts.shown().size() == 1; }));
    const AlertRequest unknown = m_alerts.shown().back().request;
    EXPECT_TRUE(unknown.messageText.contains(QStringLiteral("nimbrel.no.such.group")))
        << unknown.messageText.toStdString();
    EXPECT_TRUE(unknown.informativeText.contains(QStringLiteral("No such"), Qt::CaseInsensitive))
        << unknown.informativeText.toStdString();
    ASSERT_TRUE(m_alerts.answerSheet(AlertPresenter::DefaultReturn));
    EXPECT_EQ(m_server->newsgroupNamed("nimbrel.no.such.group"), nullptr);
    EXPECT_EQ(sidebar.selectedNewsgroups().front()->name(), kDiscuss);

    // A name no newsgroup can have is refused at once, from the panel and from a URL.
    typeAndReturn(QStringLiteral("two words"));
    ASSERT_EQ(m_alerts.shown().size(), 2u);
    EXPECT_TRUE(m_alerts.shown().back().request.messageText.contains(QStringLiteral("two words")));
    EXPECT_TRUE(m_alerts.shown().back().request.informativeText.contains(QStringLiteral("spaces")));
    ASSERT_TRUE(m_alerts.answerSheet(AlertPresenter::DefaultReturn));
    const QString url = QStringLiteral("nntp://127.0.0.1:%1/").arg(s_inn->readerPort());
    m_delegate->openURL(url + QStringLiteral("nimbrel.not.here"));
    ASSERT_TRUE(pumpUntil([&] { return m_alerts.shown().size() == 3; }));
    EXPECT_TRUE(m_alerts.shown().back().request.messageText.contains(QStringLiteral("nimbrel.not.here")));
    EXPECT_TRUE(m_alerts.shown().back().request.informativeText.contains(QStringLiteral("No such"),
                                                                         Qt::CaseInsensitive));
    ASSERT_TRUE(m_alerts.answerSheet(AlertPresenter::DefaultReturn));
    m_delegate->openURL(url + QStringLiteral("nimbrel.%3Cbad%3E"));
    ASSERT_EQ(m_alerts.shown().size(), 4u);
    EXPECT_TRUE(m_alerts.shown().back().request.informativeText.contains(QStringLiteral("angle brackets")));
    ASSERT_TRUE(m_alerts.answerSheet(AlertPresenter::DefaultReturn));
    EXPECT_EQ(m_server->newsgroupNamed("nimbrel.not.here"), nullptr);
    // A group the server carries opens from its URL.
    m_delegate->openURL(url + QString::fromUtf8(kAnnounce));
    ASSERT_TRUE(pumpUntil([&] {
        const auto selected = sidebar.selectedNewsgroups();
        return selected.size() == 1 && selected.front()->name() == kAnnounce;
    }));
    EXPECT_EQ(m_alerts.shown().size(), 4u);
}

TEST_F(ProgramINNTest, NewsLinksOpenTheirArticlesInThisProgramAndInFront) {
    ASSERT_TRUE(pumpUntil([&] { return group(nntptest::INNServer::kGroup) != nullptr; }));
    controller().window()->show();
    // The visible message window showing that text, if any.
    auto windowShowing = [](const std::string& text) -> NBMessageWindowController* {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = dynamic_cast<NBMessageWindowController*>(widget);
                window && window->isVisible())
                if (window->pane().messageView().styledText().utf8().find(text) != std::string::npos)
                    return window;
        return nullptr;
    };
    // A news link clicked in an article comes back here rather than going to a browser.
    EXPECT_TRUE(messagePane().messageView().openLink("news:t0r2@harbour.test"));
    NBMessageWindowController* linked = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (linked = windowShowing(kReadBody)) != nullptr; }))
        << "no message window for the link";

    // Handed in as from the command line: the article's window comes above
    // the main window and is the active one.
    m_delegate->openFiles({QStringLiteral("news:<t1r1@harbour.test>")});
    NBMessageWindowController* handed = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        handed = windowShowing("In my experience it depends on the light.");
        return handed && handed != linked;
    }));
    pumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(QApplication::activeWindow(), handed);
    handed->resize(700, 480);
    saveScreenshot(handed, "article-from-news-url");
    linked->close();
    handed->close();
}

TEST_F(ProgramINNTest, AnArticleWithABrokenPartShowsItsReadablePartsAndMarksTheBrokenOne) {
    ASSERT_TRUE(pumpUntil([&] { return group(kDiscuss) != nullptr; }));
    const auto discuss = group(kDiscuss);
    controller().sourceListController()->openNewsgroups({discuss});
    ZCLayerListView& list = itemList().listView();
    std::optional<uint64_t> brokenRow;
    ASSERT_TRUE(pumpUntil([&] {
        for (uint64_t i = 0; i < itemList().items().size() && !brokenRow; ++i)
            if (auto row = std::dynamic_pointer_cast<NBItemListRow>(list.rowAtIndexPath(ZCIndexPath{i})))
                if (row->nameText() && row->nameText()->string() == QString::fromUtf8(kBrokenSubject))
                    brokenRow = i;
        return brokenRow.has_value();
    }));
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{*brokenRow}});
    ASSERT_TRUE(pumpUntil([&] {
        return shownText().find("Last part of the trip report.") != std::string::npos;
    })) << shownText();
    const std::string text = shownText();
    EXPECT_NE(text.find("First part of the trip report."), std::string::npos) << text;
    EXPECT_NE(text.find("Damaged part"), std::string::npos) << text;
    EXPECT_NE(text.find("trip.zip"), std::string::npos) << text;
    EXPECT_EQ(text.find("No such article"), std::string::npos) << text;
    pumpUntil([] { return false; }, 0.5);
    saveScreenshot(controller().window(), "broken-part");
}

TEST_F(ProgramINNTest, SaveQueueAndQuitOnTheQuitSheetEndsTheProgramWithItsQueueStored) {
    quitWhileDownloadingAnswering(AlertPresenter::DefaultReturn);
    EXPECT_EQ(storedDownloads(), 1u);
}

TEST_F(ProgramINNTest, QuitOnTheQuitSheetEndsTheProgramAndDropsTheStoredQueue) {
    quitWhileDownloadingAnswering(AlertPresenter::OtherReturn);
    EXPECT_EQ(storedDownloads(), 0u);
}

TEST_F(ProgramINNTest, TheActivityWindowShowsAHeaderLoadsTranscriptAndFindsInIt) {
    // Made after launch, as the program makes it, with the shared find panel.
    NBActivityController activity(*m_engine, [this] { return m_server; });
    activity.setFindPanel({&ApplicationPanes::performFind, &ApplicationPanes::validateFindPreviousNext});
    m_delegate->setActivityWindowShower([&activity] { activity.showWindow(); });
    ASSERT_TRUE(pumpUntil([&] { return group(nntptest::INNServer::kGroup) != nullptr; }));
    controller().sourceListController()->openNewsgroups({group(nntptest::INNServer::kGroup)});
    const auto test = group(nntptest::INNServer::kGroup);
    ASSERT_TRUE(
        pumpUntil([&] { return test->lastIndex() > 0 && test->lastLoadedIndex() == test->lastIndex(); }));
    pumpUntil([] { return false; }, 0.5);

    // The header load's commands, the password masked and never in the clear.
    const QString text = activity.transcriptText();
    EXPECT_EQ(activity.pendingLineCount(), 0u);
    EXPECT_TRUE(text.contains(QStringLiteral("-> AUTHINFO USER reader"))) << text.left(2000).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("-> AUTHINFO PASS xxx")));
    EXPECT_FALSE(text.contains(QStringLiteral("secret")));
    const QString groupCommand = QStringLiteral("-> GROUP ") + QString::fromUtf8(nntptest::INNServer::kGroup);
    EXPECT_TRUE(text.contains(groupCommand));

    // Window > Activity, the transcript tab, then Find Next through the shared panel.
    m_delegate->perform(Action::named("showActivity:"), nullptr);
    ASSERT_TRUE(activity.window()->isVisible());
    activity.window()->resize(640, 420);
    activity.switcherClicked(1);
    TextFinder& finder = TextFinder::sharedInstance();
    finder.orderFrontFindPanel();
    finder.setFindString(QStringLiteral("GROUP ") + QString::fromUtf8(nntptest::INNServer::kGroup), false);
    activity.validateFindItems();
    QAction* findNext = activity.findItems().at(0);
    ASSERT_TRUE(findNext->isEnabled());
    findNext->trigger();
    QPlainTextEdit& transcript = activity.transcriptTextView();
    EXPECT_EQ(finder.textObjectToSearchIn(), &transcript);
    EXPECT_TRUE(finder.lastFindWasSuccessful());
    EXPECT_EQ(transcript.textCursor().selectedText(), groupCommand.mid(3));
    EXPECT_EQ(transcript.textCursor().selectionStart(), text.indexOf(groupCommand) + 3);
    pumpUntil([] { return false; }, 0.3);

    // The window with its found line, and the find panel below it.
    const QImage window = activity.window()->grab().toImage();
    const QImage panel = finder.findPanel()->grab().toImage();
    QImage both(std::max(window.width(), panel.width()), window.height() + panel.height() + 8,
                QImage::Format_ARGB32_Premultiplied);
    both.fill(QColor(90, 90, 90));
    QPainter painter(&both);
    painter.drawImage(0, 0, window);
    painter.drawImage(0, window.height() + 8, panel);
    painter.end();
    EXPECT_TRUE(both.save(QStringLiteral(NB_APP_TEST_OUTPUT_DIR "/activity-find.png"), "PNG"));
    finder.findPanel()->hide();
    activity.window()->hide();
}

TEST_F(ProgramINNTest, ADownloadedFileRowGoesFromQueuedToTheShowButtonAndKeepsItAfterARefresh) {
    // A slow line, so the row is seen under way before it is done.
    uint64_t pictureRow = 0;
    ASSERT_NO_FATAL_FAILURE(startSlowPictureDownload(20000, &pictureRow));
    ZCLayerListView& list = itemList().listView();
    auto row = [&] {
        return std::dynamic_pointer_cast<NBItemListFileRow>(list.rowAtIndexPath(ZCIndexPath{pictureRow}));
    };
    using Face = NBFileListDownloadButton::Face;
    ASSERT_TRUE(pumpUntil([&] {
        auto r = row();
        return r && r->downloadButton() && r->status() == 9 && r->downloadButton()->face() == Face::Show;
    })) << "status "
        << (row() ? row()->status() : -1);
    EXPECT_EQ(row()->downloadButton()->accessibilityDescriptionText().toStdString(), "Show in Folder");
    // The rows are looked up again: the finished download is still shown as one.
    itemList().refreshVisibleRows(false);
    pumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(row()->status(), 9);
    EXPECT_EQ(row()->downloadButton()->face(), Face::Show);
    saveScreenshot(controller().window(), "item-list-downloaded");
}

TEST_F(ProgramINNTest, GetAllHeadersKeepsTheGroupSelectedAndItsItemsShown) {
    // The first load takes the newest posts only, so that Get All Headers has more to load.
    m_engine->defaults().setInteger(40, platform::NBPrefKeyHeaderLoadCount);
    ASSERT_TRUE(pumpUntil([&] { return group(nntptest::INNServer::kGroup) != nullptr; }));
    NBSourceListServices& sidebar = *controller().sourceListController();
    sidebar.openNewsgroups({group(nntptest::INNServer::kGroup)});
    const auto test = group(nntptest::INNServer::kGroup);
    ASSERT_TRUE(pumpUntil([&] {
        return test->lastIndex() > 0 && test->lastLoadedIndex() == test->lastIndex() &&
               !itemList().isFetchingItems() && !itemList().isLoadingHeaders() && !itemList().items().empty();
    }));
    pumpUntil([] { return false; }, 0.5);
    const size_t firstShown = itemList().items().size();

    // Newsgroup > Get All Headers, as the menu sends it.
    controller().perform(Action::named("getAllHeadersForSelectedNewsgroups:"), nullptr);
    std::vector<size_t> seen;
    pumpUntil(
        [&] {
            seen.push_back(itemList().items().size());
            return false;
        },
        3.0);
    ASSERT_TRUE(pumpUntil([&] { return !itemList().isFetchingItems() && !itemList().isLoadingHeaders(); }));
    ASSERT_EQ(sidebar.selectedNewsgroups().size(), 1u);
    EXPECT_EQ(sidebar.selectedNewsgroups().front(), test);
    ASSERT_TRUE(itemList().newsgroups().has_value());
    EXPECT_EQ(itemList().newsgroups()->size(), 1u);
    // Every thread and the picture once all posts are in.
    EXPECT_TRUE(pumpUntil([&] { return itemList().items().size() >= size_t(kThreads) + 1; }, 30))
        << "first " << firstShown << ", now " << itemList().items().size();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), size_t(0)), 0) << "the list was emptied meanwhile";
    saveScreenshot(controller().window(), "get-all-headers");
}

TEST_F(ProgramINNTest, TheActivityWindowListsTheRunningDownloadWithItsTitleAndStatus) {
    NBActivityController activity(*m_engine, [this] { return m_delegate->server(); });
    m_delegate->setActivityWindowShower([&activity] { activity.showWindow(); });
    m_delegate->perform(Action::named("showActivity:"), nullptr);
    activity.window()->resize(480, 360);
    activity.switcherClicked(0);
    ASSERT_NO_FATAL_FAILURE(startSlowPictureDownload());
    // The download's row, with its title and a status text.
    ZCLayerListView& operations = activity.operationListView();
    NBActivityViewRow* shown = nullptr;
    ASSERT_TRUE(pumpUntil(
        [&] {
            shown = nullptr;
            for (const auto& row : operations.visibleRows())
                if (auto* r = dynamic_cast<NBActivityViewRow*>(row.get());
                    r && r->titleLayer() && !r->titleLayer()->string().isEmpty())
                    shown = r;
            return shown != nullptr;
        },
        30))
        << "rows " << operations.visibleRows().size();
    EXPECT_TRUE(shown->titleLayer()->string().contains(QStringLiteral("harbour-dusk.jpg")))
        << shown->titleLayer()->string().toStdString();
    pumpUntil([] { return false; }, 1.5);
    EXPECT_TRUE(activity.window()->grab().toImage().save(
        QStringLiteral(NB_APP_TEST_OUTPUT_DIR "/activity-operations.png"), "PNG"));
    activity.window()->hide();
}

// The commands as a user reaches them: for each kind of selection the menu
// bar and the rows' contextual menu offer what applies, with the right titles;
// then New Message, Reply, Mark as Read and Download chosen from the menus
// post to the server, mark the row and queue the transfer.
TEST_F(ProgramINNTest, TheMenusOfferWhatTheSelectionAllowsAndTheirCommandsWork) {
    std::optional<uint64_t> threadRow, pictureRow;
    ASSERT_NO_FATAL_FAILURE(openTestGroup(threadRow, pictureRow));
    ZCLayerListView& list = itemList().listView();
    ASSERT_TRUE(list.expandSublistAtIndexPath(ZCIndexPath{*threadRow}, false));
    const ZCIndexPath replyPath{*threadRow, 2};
    ASSERT_TRUE(pumpUntil([&] { return list.rowAtIndexPath(replyPath) != nullptr; }));
    pumpUntil([] { return false; }, 0.5);

    // Which commands each selection enables, in the menu bar and on the row.
    struct Case {
        const char* name;
        std::vector<ZCIndexPath> selection;
        std::set<std::string> enabled; // of the commands checked below
        const char* markTitle;         // the Mark as Read item's title
    };
    const std::vector<std::string> checked = {"newMessage:",
                                              "replyToMessage:",
                                              "replyToAllGroups:",
                                              "toggleSelectionRead:",
                                              "markThreadAsRead:",
                                              "download:",
                                              "exportSelectedFilesAsNZB:",
                                              "viewAsMessage:",
                                              "deleteSelection:",
                                              "toggleRawText:",
                                              "saveMessages:",
                                              "markAllRead:"};
    const std::vector<Case> cases = {
        {"nothing", {}, {"newMessage:", "markAllRead:"}, "Mark as Unread"},
        // Shown in the pane, the message is read at once.
        {"a message",
         {replyPath},
         {"newMessage:", "replyToMessage:", "replyToAllGroups:", "toggleSelectionRead:", "markThreadAsRead:",
          "deleteSelection:", "toggleRawText:", "saveMessages:", "markAllRead:"},
         "Mark as Unread"},
        {"a thread",
         {ZCIndexPath{*threadRow}},
         {"newMessage:", "replyToMessage:", "replyToAllGroups:", "toggleSelectionRead:", "deleteSelection:",
          "saveMessages:", "markAllRead:"},
         "Mark as Read"},
        {"a file",
         {ZCIndexPath{*pictureRow}},
         {"newMessage:", "replyToMessage:", "replyToAllGroups:", "download:", "exportSelectedFilesAsNZB:",
          "viewAsMessage:", "deleteSelection:", "markAllRead:"},
         "Mark as Unread"},
    };
    std::vector<std::pair<QString, QImage>> contextPictures;
    for (const Case& c : cases) {
        list.setSelectionIndexPaths(ZCIndexPathSet(c.selection));
        // The message pane follows the selection before its commands are asked.
        pumpUntil([] { return false; }, 1.0);
        for (const std::string& action : checked) {
            // Each command once in the menu bar, with its table title unless it toggles.
            const std::vector<QAction*> items = menuItems(action.c_str());
            ASSERT_EQ(items.size(), 1u) << c.name << " " << action;
            EXPECT_EQ(items[0]->isEnabled(), c.enabled.count(action) == 1) << c.name << " " << action;
        }
        EXPECT_EQ(menuItem("toggleSelectionRead:")->text().toStdString(), c.markTitle) << c.name;
        EXPECT_EQ(menuItem("replyToMessage:")->text(), QStringLiteral("Reply"));
        if (c.selection.empty())
            continue;
        // The row's menu holds exactly the enabled commands meant for rows.
        QMenu* shown = rowMenu(list, c.selection.front());
        ASSERT_NE(shown, nullptr) << c.name;
        std::set<std::string> expected;
        for (const CommandTable::Command& command : CommandTable::commands())
            if (command.contexts & CommandTable::ItemRows) {
                QAction* item = menuItem(command.action);
                if (item && item->isEnabled())
                    expected.insert(command.action);
            }
        EXPECT_EQ(actionsOf(shown), expected) << c.name;
        for (const std::string& action : checked) {
            if (c.enabled.count(action) &&
                (CommandTable::command(action)->contexts & CommandTable::ItemRows)) {
                EXPECT_EQ(actionsOf(shown).count(action), 1u) << c.name << " " << action;
            }
        }
        contextPictures.emplace_back(QString::fromLatin1(c.name),
                                     shownMenu(*shown, controller().window()->geometry().center()));
    }
    // The sidebar's menu on the group's row: its gear menu's commands.
    ZCLayerListView* sidebarList = nullptr;
    for (ZCLayerListView* candidate : shownLists())
        if (candidate != &list)
            sidebarList = candidate;
    ASSERT_NE(sidebarList, nullptr);
    ASSERT_FALSE(sidebarList->selectionIndexPaths().empty());
    QMenu* sidebarMenu = rowMenu(*sidebarList, *sidebarList->selectionIndexPaths().begin());
    ASSERT_NE(sidebarMenu, nullptr);
    EXPECT_FALSE(sidebarMenu->actions().isEmpty());
    contextPictures.emplace_back(QStringLiteral("sidebar"),
                                 shownMenu(*sidebarMenu, controller().window()->geometry().center()));

    // Every menu of the menu bar, opened with the reply selected.
    list.setSelectionIndexPaths(ZCIndexPathSet{replyPath});
    ASSERT_TRUE(pumpUntil([&] { return shownText().find(kReadBody) != std::string::npos; }));
    std::vector<std::pair<QString, QImage>> menuPictures;
    for (QAction* top : controller().window()->menuBar()->actions())
        if (top->menu() && top->isVisible())
            menuPictures.emplace_back(top->text().remove(QLatin1Char('&')),
                                      shownMenu(*top->menu(), controller().window()->geometry().topLeft()));
    EXPECT_GE(menuPictures.size(), 8u);
    saveSideBySide(menuPictures, "main-window-menus");
    // The article's own menu: copy and select all on the text, Reply, raw text.
    auto articleMenu = messagePane().messageView().contextualMenuAt(QPoint(40, 40));
    ASSERT_TRUE(articleMenu);
    const std::set<std::string> articleActions = actionsOf(articleMenu.get());
    for (const char* action : {"replyToMessage:", "toggleRawText:", "toggleFullHeadersShown:", "selectAll:"})
        EXPECT_EQ(articleActions.count(action), 1u) << action;
    contextPictures.emplace_back(QStringLiteral("article"),
                                 shownMenu(*articleMenu, controller().window()->geometry().center()));
    saveSideBySide(contextPictures, "main-window-context-menus");

    // Mark as Read from the menu marks the reply and lowers its thread's count.
    auto reply = refCast<NBMessage>(NBItemListEntry::from(list.itemAtIndexPath(replyPath))->object());
    ASSERT_TRUE(reply);
    // Showing it in the pane may have read it already: start unread.
    if (reply->read()) {
        QAction* unread = menuItem("toggleSelectionRead:");
        ASSERT_EQ(unread->text(), QStringLiteral("Mark as Unread"));
        unread->trigger();
        ASSERT_FALSE(reply->read());
    }
    auto thread = refCast<NBMessageThread>(
        NBItemListEntry::from(list.itemAtIndexPath(ZCIndexPath{*threadRow}))->object());
    ASSERT_TRUE(thread);
    const int32_t unreadBefore = thread->unread();
    QAction* mark = menuItem("toggleSelectionRead:");
    ASSERT_EQ(mark->text(), QStringLiteral("Mark as Read"));
    mark->trigger();
    EXPECT_TRUE(reply->read());
    EXPECT_EQ(thread->unread(), unreadBefore - 1);
    EXPECT_EQ(menuItem("toggleSelectionRead:")->text(), QStringLiteral("Mark as Unread"));

    // Reply from the menu: the quote, then Send; the server holds the follow-up.
    QAction* replyItem = menuItem("replyToMessage:");
    ASSERT_TRUE(replyItem && replyItem->isEnabled());
    replyItem->trigger();
    NBMessageComposerController* follow = composer();
    ASSERT_NE(follow, nullptr);
    EXPECT_NE(follow->editorView()->toPlainText().toStdString().find(kReadBody), std::string::npos);
    follow->editorView()->moveCursor(QTextCursor::End);
    follow->editorView()->insertPlainText(QStringLiteral("Thanks, I will try that."));
    ASSERT_TRUE(sendThroughTheMenu(follow));
    std::string article = lastArticle(nntptest::INNServer::kGroup);
    EXPECT_NE(article.find(std::string("Subject: Re: ") + kReadSubject), std::string::npos) << article;
    EXPECT_NE(article.find("t0r2@harbour.test>"), std::string::npos) << article;
    EXPECT_NE(article.find("References: "), std::string::npos) << article;
    EXPECT_NE(article.find("Thanks, I will try that."), std::string::npos) << article;

    // New Message from the menu opens a composer on the shown group; Send posts it.
    menuItem("newMessage:")->trigger();
    NBMessageComposerController* fresh = composer();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->groupsField()->text().toStdString(), nntptest::INNServer::kGroup);
    fresh->subjectField()->setText(QStringLiteral("Harbour walk on Sunday"));
    fresh->editorView()->setFocus();
    fresh->editorView()->insertPlainText(QStringLiteral("Meet at the caf\u00e9 by the pier at nine."));
    fresh->resize(640, 480);
    fresh->show();
    pumpUntil([] { return false; }, 0.3);
    saveScreenshot(fresh, "composer-from-new-message");
    ASSERT_TRUE(sendThroughTheMenu(fresh));
    article = lastArticle(nntptest::INNServer::kGroup);
    EXPECT_NE(article.find("Subject: Harbour walk on Sunday"), std::string::npos) << article;
    EXPECT_NE(article.find(std::string("Newsgroups: ") + nntptest::INNServer::kGroup + "\r\n"),
              std::string::npos)
        << article;
    const size_t charset = article.find("charset=");
    ASSERT_NE(charset, std::string::npos) << article;
    const std::string named = QString::fromStdString(article.substr(charset + 8, 12)).toLower().toStdString();
    EXPECT_TRUE(named.rfind("iso-8859-1", 0) == 0 || named.rfind("\"iso-8859-1", 0) == 0 ||
                named.rfind("utf-8", 0) == 0)
        << article;
    EXPECT_EQ(article.find("References:"), std::string::npos) << article;

    // Download from the toolbar, slowly, queues the picture in the transfers.
    m_engine->networkOf(m_server).setTransferRateLimit(1500);
    m_engine->networkOf(m_server).setLimitTransferRate(true);
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{*pictureRow}});
    auto* toolBar = controller().window()->findChild<QToolBar*>(QStringLiteral("mainToolbar"));
    ASSERT_NE(toolBar, nullptr);
    controller().actionItems().validateToolBar(toolBar);
    QAction* download = nullptr;
    for (QAction* item : toolBar->actions())
        if (ActionItems::actionOf(item) == Action::named("download:"))
            download = item;
    ASSERT_TRUE(download && download->isEnabled());
    download->trigger();
    NBTransfersServices& transfers = *m_delegate->transfersServices();
    ASSERT_TRUE(pumpUntil([&] { return transfers.downloadsRemaining() == 1; }));
    saveScreenshot(controller().window(), "main-window-commands");

    // The transfers pane: its menu shows, and its row's menu offers the row's commands.
    controller().showTransfersView();
    pumpUntil([] { return false; }, 0.5);
    QAction* transfersMenu = nullptr;
    for (QAction* top : controller().window()->menuBar()->actions())
        if (top->menu() && top->menu()->objectName() == QStringLiteral("transfersMenu"))
            transfersMenu = top;
    ASSERT_NE(transfersMenu, nullptr);
    EXPECT_TRUE(transfersMenu->isVisible());
    ZCLayerListView* transfersList = nullptr;
    for (ZCLayerListView* candidate : shownLists())
        if (candidate != sidebarList)
            transfersList = candidate;
    ASSERT_NE(transfersList, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return transfersList->rowAtIndexPath(ZCIndexPath{0}) != nullptr; }));
    QMenu* rowCommands = rowMenu(*transfersList, ZCIndexPath{0});
    ASSERT_NE(rowCommands, nullptr);
    const std::set<std::string> transferActions = actionsOf(rowCommands);
    for (const char* action : {"pause:", "cancel:", "deleteSelection:"})
        EXPECT_EQ(transferActions.count(action), 1u) << action;
    EXPECT_EQ(transferActions.count("moveToTop:"), 0u); // the only row is first already
    saveSideBySide({{QStringLiteral("transfers row"),
                     shownMenu(*rowCommands, controller().window()->geometry().center())},
                    {QStringLiteral("Transfers"),
                     shownMenu(*transfersMenu->menu(), controller().window()->geometry().topLeft())}},
                   "transfers-menus");
}

// Through the real menu bar and keys: View > Text Encoding reads the shown
// article again in the chosen charset, Space in the article reads on to the
// next unread one, View chooses the kinds of items and the thumbnail size,
// and Message > Colour Label labels the selected row.
TEST_F(ProgramINNTest, TheViewMenuSpaceAndColourLabelsActOnTheShownGroup) {
    ASSERT_TRUE(pumpUntil([&] { return group(kAnnounce) != nullptr; }));
    // KOI8-R sent without a charset: the group's Latin-1 shows it wrongly.
    ASSERT_TRUE(s_inn->postArticleWithHeaders(
        "koi8@harbour.test",
        "From: Dmitri Ivanov <dmitri@example.test>\r\nNewsgroups: " + std::string(kAnnounce) +
            "\r\nSubject: Cyrillic note\r\nDate: " + rfc822Date(std::time(nullptr) - 60) + "\r\n",
        "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2\n"));
    m_engine->defaults().setBool(true, "NBSpaceBarSelectsNextUnread");
    controller().sourceListController()->openNewsgroups({group(kAnnounce)});
    const auto announce = group(kAnnounce);
    ASSERT_TRUE(pumpUntil([&] {
        return announce->lastIndex() > 0 && announce->lastLoadedIndex() == announce->lastIndex() &&
               !itemList().isFetchingItems() && itemList().items().size() == 4;
    })) << itemList().items().size();
    ZCLayerListView& list = itemList().listView();
    std::optional<uint64_t> noteRow;
    ASSERT_TRUE(pumpUntil([&] {
        for (uint64_t i = 0; i < itemList().items().size() && !noteRow; ++i)
            if (auto row = std::dynamic_pointer_cast<NBItemListRow>(list.rowAtIndexPath(ZCIndexPath{i})))
                if (row->nameText() && row->nameText()->string() == QStringLiteral("Cyrillic note"))
                    noteRow = i;
        return noteRow.has_value();
    }));
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{*noteRow}});
    ASSERT_TRUE(pumpUntil([&] { return shownText().find("Subject:") != std::string::npos; })) << shownText();
    ASSERT_EQ(shownText().find("Привет, мир"), std::string::npos) << shownText();

    // View > Text Encoding > Cyrillic (KOI8-R).
    QAction* encodings = menuItem("setTextEncoding:");
    ASSERT_TRUE(encodings && encodings->menu());
    controller().actionItems().validateMenu(encodings->menu());
    QAction* koi8 = nullptr;
    for (QAction* item : encodings->menu()->actions())
        if (item->data().toULongLong() == platform::KOI8RStringEncoding)
            koi8 = item;
    ASSERT_TRUE(koi8 && koi8->isEnabled());
    EXPECT_FALSE(koi8->isChecked());
    QMenu* view = nullptr;
    for (QAction* top : controller().window()->menuBar()->actions())
        if (top->menu() && top->menu()->actions().contains(encodings))
            view = top->menu();
    ASSERT_NE(view, nullptr);
    koi8->trigger();
    ASSERT_TRUE(pumpUntil([&] { return shownText().find("Привет, мир") != std::string::npos; }))
        << shownText();
    controller().actionItems().validateMenu(encodings->menu());
    EXPECT_TRUE(koi8->isChecked());
    saveSideBySide({{QStringLiteral("View"), shownMenu(*view, controller().window()->geometry().topLeft())},
                    {QStringLiteral("Text Encoding"),
                     shownMenu(*encodings->menu(), controller().window()->geometry().topLeft())}},
                   "view-menu-text-encoding");

    // Space in a short article: nothing to page, so the next unread post shows.
    controller().window()->show();
    const uint64_t first = *noteRow == 0 ? 1 : 0;
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{first}});
    auto firstMessage =
        refCast<NBMessage>(NBItemListEntry::from(list.itemAtIndexPath(ZCIndexPath{first}))->object());
    ASSERT_TRUE(firstMessage);
    ASSERT_TRUE(pumpUntil([&] { return shownText().find(firstMessage->name()) != std::string::npos; }))
        << shownText();
    const ZCIndexPathSet before = list.selectionIndexPaths();
    messagePane().messageView().setFocus();
    QTest::keyClick(&messagePane().messageView(), Qt::Key_Space);
    ASSERT_TRUE(pumpUntil([&] { return list.selectionIndexPaths() != before; }, 30));
    ASSERT_EQ(list.selectionIndexPaths().size(), 1u);
    auto next = refCast<NBMessage>(
        NBItemListEntry::from(list.itemAtIndexPath(list.selectionIndexPaths().front()))->object());
    ASSERT_TRUE(next);
    EXPECT_NE(next->name(), firstMessage->name());
    EXPECT_TRUE(pumpUntil([&] { return shownText().find(next->name()) != std::string::npos; }))
        << shownText();
    saveScreenshot(controller().window(), "main-window-after-space");

    // Message > Colour Label: releasing the mouse over the orange swatch.
    QAction* label = menuItem("setColorForSelection:");
    auto* swatches = dynamic_cast<ZCColorMenuAction*>(label);
    ASSERT_NE(swatches, nullptr);
    ASSERT_TRUE(swatches->isEnabled());
    QMenu* message = nullptr;
    for (QAction* top : controller().window()->menuBar()->actions())
        if (top->menu() && top->menu()->actions().contains(label))
            message = top->menu();
    ASSERT_NE(message, nullptr);
    message->popup(controller().window()->geometry().topLeft());
    pumpUntil([] { return false; }, 0.3);
    auto* colors = message->findChild<ZCColorMenuView*>(QStringLiteral("colorMenuView"));
    ASSERT_NE(colors, nullptr);
    saveSideBySide({{QStringLiteral("Message"), message->grab().toImage()}}, "message-menu-colour-labels");
    const QPoint orange = ZCColorMenuView::frameOfButtonAtIndex(2).center().toPoint();
    QTest::mouseMove(colors, orange);
    QTest::mouseRelease(colors, Qt::LeftButton, Qt::NoModifier, orange);
    EXPECT_TRUE(pumpUntil([&] { return next->color() == NBItemListController::labelValueForIndex(2); }, 10))
        << next->color();
    EXPECT_FALSE(message->isVisible());

    // View > Files, Messages, All Items in the test group, and the thumbnail size.
    controller().sourceListController()->openNewsgroups({group(nntptest::INNServer::kGroup)});
    const auto test = group(nntptest::INNServer::kGroup);
    // The kinds of the list's top-level entries: files (and groups) and messages (and threads).
    auto kindsShown = [&] {
        std::pair<bool, bool> shown{false, false};
        for (const auto& entry : itemList().items())
            if (NBItemListEntry* e = NBItemListEntry::from(entry)) {
                const bool file =
                    e->type() == NBDatabaseObjectID::File || e->type() == NBDatabaseObjectID::FileGroup;
                (file ? shown.first : shown.second) = true;
            }
        return shown;
    };
    ASSERT_TRUE(pumpUntil(
        [&] {
            return test->lastIndex() > 0 && test->lastLoadedIndex() == test->lastIndex() &&
                   !itemList().isFetchingItems() && kindsShown() == std::make_pair(true, true);
        },
        120))
        << itemList().items().size();
    struct Kind {
        const char* action;
        std::pair<bool, bool> shown; // files, messages
    } kinds[] = {{"showFilesOnly:", {true, false}},
                 {"showMessagesOnly:", {false, true}},
                 {"showAllItemTypes:", {true, true}}};
    for (const Kind& k : kinds) {
        QAction* item = menuItem(k.action);
        ASSERT_TRUE(item && item->isEnabled()) << k.action;
        item->trigger();
        EXPECT_TRUE(pumpUntil([&] { return !itemList().isFetchingItems() && kindsShown() == k.shown; }, 60))
            << k.action << " " << itemList().items().size();
        EXPECT_TRUE(menuItem(k.action)->isChecked()) << k.action;
    }
    // Escape closes the Go to Newsgroup sheet, typed text and all, and opens nothing.
    const auto shownGroups = controller().sourceListController()->selectedNewsgroups();
    menuItem("connectToGroup:")->trigger();
    QDialog* goTo = controller().groupConnectPanel();
    ASSERT_TRUE(goTo && goTo->isVisible());
    auto* field = goTo->findChild<QComboBox*>();
    ASSERT_NE(field, nullptr);
    field->lineEdit()->setFocus();
    QTest::keyClicks(field->lineEdit(), QString::fromUtf8(kDiscuss));
    QTest::keyClick(field->lineEdit(), Qt::Key_Escape);
    EXPECT_FALSE(goTo->isVisible());
    pumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(controller().sourceListController()->selectedNewsgroups(), shownGroups);

    const double size = itemList().thumbnailSize();
    menuItem(size < NBItemListController::kLargestThumbnail ? "makeThumbnailsBigger:"
                                                            : "makeThumbnailsSmaller:")
        ->trigger();
    EXPECT_NE(itemList().thumbnailSize(), size);
}

class TwoServerProgramINNTest : public ProgramINNTest {
protected:
    bool withSecondServer() const override { return true; }

    // What the window shows now (its backing store, with anything left from
    // earlier frames), against what its widgets draw afresh, over `area`
    // given in the window's coordinates: the number of pixels that differ.
    int stalePixels(const QRect& area, const char* name) {
        QWidget* window = controller().window();
        pumpUntil([] { return false; }, 1.0);
        const QImage shown =
            window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        saveSideBySide({{QStringLiteral("Shown"), shown}, {QStringLiteral("Drawn afresh"), fresh}}, name);
        if (shown.size() != fresh.size())
            return area.width() * area.height();
        int differing = 0;
        const QRect inside = area & shown.rect();
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x) {
                const QRgb a = shown.pixel(x, y), b = fresh.pixel(x, y);
                if (std::abs(qRed(a) - qRed(b)) > 8 || std::abs(qGreen(a) - qGreen(b)) > 8 ||
                    std::abs(qBlue(a) - qBlue(b)) > 8)
                    ++differing;
            }
        return differing;
    }
    QRect inWindow(const QWidget* widget) {
        return QRect(widget->mapTo(controller().window(), QPoint(0, 0)), widget->size());
    }
    // The loading boxes shown in the window.
    std::vector<std::string> shownLoadingWidgets() {
        std::vector<std::string> shown;
        for (QWidget* widget :
             controller().window()->findChildren<QWidget*>(QStringLiteral("loadingSpinner")))
            if (widget->isVisible())
                shown.push_back(widget->objectName().toStdString());
        return shown;
    }
};

TEST_F(TwoServerProgramINNTest, TheDirectoryIsDrawnWholeAfterItsListLoadsAndAfterAServerSwitch) {
    NBServer* second = m_engine->servers().back();
    // On a real screen a window in front (the mailing-list offer) would be in the picture.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != controller().window() && window->isVisible())
            window->close();
    QWidget* content = controller().window()->findChild<QWidget*>(QStringLiteral("contentPane"));
    ASSERT_NE(content, nullptr);

    // The first launch loads the list with the Directory shown, the loading box over its topics.
    ASSERT_TRUE(pumpUntil([&] { return m_server->newsgroupCount() != 0 && group(kAnnounce); }));
    ASSERT_TRUE(pumpUntil([&] { return shownLoadingWidgets().empty(); }));
    QWidget* groups = controller().window()->findChild<QWidget*>(QStringLiteral("groupListView"));
    ASSERT_TRUE(groups && groups->isVisible());
    EXPECT_EQ(stalePixels(inWindow(content), "directory-after-list-load"), 0);

    // A group's items with their column header.
    controller().sourceListController()->openNewsgroups({group(nntptest::INNServer::kGroup)});
    ASSERT_TRUE(pumpUntil([&] { return !itemList().isFetchingItems() && itemList().items().size() > 10; }));
    QWidget* header = itemList().listView().headerView();
    ASSERT_TRUE(header && header->isVisible());
    EXPECT_FALSE(groups->isVisible());

    // Server > Second INN: its list loads in the Directory.
    QAction* switchItem = nullptr;
    for (QAction* top : controller().window()->menuBar()->actions())
        if (QMenu* menu = top->menu(); menu && menu->objectName() == QStringLiteral("serverMenu")) {
            emit menu->aboutToShow();
            for (QAction* item : menu->actions())
                if (item->text() == QStringLiteral("Second INN"))
                    switchItem = item;
        }
    ASSERT_NE(switchItem, nullptr);
    switchItem->trigger();
    ASSERT_TRUE(pumpUntil([&] { return second->newsgroupCount() != 0; }));
    ASSERT_TRUE(pumpUntil([&] { return shownLoadingWidgets().empty() && groups->isVisible(); }));
    EXPECT_EQ(controller().window()->windowTitle(), QString::fromUtf8("Second INN \u2014 Nimbrel"));

    // Nothing of the item list stays, in the window or beside it.
    EXPECT_FALSE(header->isVisible());
    EXPECT_FALSE(itemList().listView().isVisible());
    // Taken out of the window, the item list is not a window of its own either.
    EXPECT_NE(header->window(), controller().window());
    EXPECT_FALSE(header->window()->isVisible());
    EXPECT_EQ(stalePixels(inWindow(content), "directory-after-server-switch"), 0);
}

// A new message's window, and an article's, opens over the main window,
// even one near the bottom of the screen, and wholly inside the screen's
// free area.
TEST_F(ProgramINNTest, NewWindowsOpenOverTheMainWindowWhollyOnItsScreen) {
    ASSERT_TRUE(pumpUntil([&] { return group(kAnnounce) != nullptr; }));
    controller().sourceListController()->openNewsgroups({group(kAnnounce)});
    ASSERT_TRUE(pumpUntil([&] { return !itemList().isFetchingItems() && !itemList().items().empty(); }));
    QWidget* window = controller().window();
    ASSERT_NE(window->screen(), nullptr);
    const QRect area = window->screen()->availableGeometry();
    window->resize(area.width() * 3 / 4, area.height() / 3);
    window->show();
    window->move(area.left() + area.width() / 4, area.bottom() - window->frameGeometry().height() / 2);
    window->activateWindow();
    pumpUntil([] { return false; }, 0.3);
    ASSERT_GT(window->frameGeometry().bottom(), area.center().y());

    const auto shownWindow = [](auto* type) -> QWidget* {
        using Window = std::remove_pointer_t<decltype(type)>;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (dynamic_cast<Window*>(widget) && widget->isVisible())
                return widget;
        return nullptr;
    };
    struct Case {
        const char* name;
        std::function<void()> open;
        std::function<QWidget*()> opened;
    };
    ZCLayerListView& list = itemList().listView();
    const std::vector<Case> cases = {
        {"composer",
         [&] {
             QAction* item = menuItem("newMessage:");
             ASSERT_TRUE(item && item->isEnabled());
             item->trigger();
         },
         [&] { return composer(); }},
        // Return on the selected article.
        {"message-window",
         [&] {
             list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0}});
             list.setFocus();
             QTest::keyClick(&list, Qt::Key_Return);
         },
         [&] { return shownWindow(static_cast<NBMessageWindowController*>(nullptr)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->activateWindow();
        pumpUntil([] { return false; }, 0.2);
        ASSERT_NO_FATAL_FAILURE(c.open());
        QWidget* fresh = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (fresh = c.opened()) != nullptr; }));
        pumpUntil([] { return false; }, 0.3);
        const QRect placed = fresh->frameGeometry();
        EXPECT_TRUE(area.contains(placed))
            << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
        // As near the main window's centre as the screen allows.
        QRect centred(QPoint(0, 0), placed.size());
        centred.moveCenter(window->frameGeometry().center());
        EXPECT_EQ(placed, WindowFrameKeeper::clampedToScreens(centred, {area}));
        saveScreenshot(fresh, (std::string(c.name) + "-over-low-main-window").c_str());
        fresh->close();
        pumpUntil([] { return false; }, 0.2);
    }
}

// Counts the frames the music player hands to the device.
class FrameCountingSink : public NBAudioSink {
public:
    bool open(long, int) override { return true; }
    void write(const int16_t*, size_t frames) override { written += frames; }
    void setPaused(bool) override {}
    void stop() override { ++stops; }
    uint64_t framesPlayed() const override { return 0; }
    std::atomic<uint64_t> written{0};
    std::atomic<int> stops{0};
};

// A posted MP3 plays through Message > Play on its selected row, its samples
// reach the device, and the same item, then titled Stop playing, stops it.
TEST_F(ProgramINNTest, PlayInTheMessageMenuPlaysAPostedMP3AndStopPlayingEndsIt) {
    nbtest::TestFolder tones;
    const std::string mp3Path = nbtest::makeMP3(tones.path());
    ASSERT_FALSE(mp3Path.empty()) << "lame is needed (scripts/install-deps.sh installs it)";
    QFile mp3File(QString::fromStdString(mp3Path));
    ASSERT_TRUE(mp3File.open(QIODevice::ReadOnly));
    const QByteArray mp3 = mp3File.readAll();
    ASSERT_GT(mp3.size(), 4000);
    for (int i = 1; i <= 2; ++i) {
        const std::string name = "tone-" + std::to_string(i) + ".mp3";
        ASSERT_TRUE(post("tone" + std::to_string(i) + "@harbour.test", kPosters[3], kSounds,
                         "Tones [" + std::to_string(i) + "/2] - \"" + name + "\" yEnc (1/1)",
                         std::time(nullptr) - 600 + i, "", messagetest::yEncode(mp3, name)));
    }
    ASSERT_TRUE(pumpUntil([&] { return group(kSounds) != nullptr; }));
    auto sink = std::make_shared<FrameCountingSink>();
    itemList().setAudioSinkMaker([sink] { return sink; });
    controller().sourceListController()->openNewsgroups({group(kSounds)});
    const auto sounds = group(kSounds);
    ZCLayerListView& list = itemList().listView();
    ASSERT_TRUE(pumpUntil([&] {
        return sounds->lastIndex() > 0 && sounds->lastLoadedIndex() == sounds->lastIndex() &&
               !itemList().isFetchingItems() && !itemList().items().empty();
    }));
    // The tones' group row, opened; its first file is a music row.
    std::shared_ptr<NBItemListFileSubrow> tone;
    ZCIndexPath tonePath{0, 0};
    ASSERT_TRUE(pumpUntil([&] {
        if (!list.rowAtIndexPath(ZCIndexPath{0}))
            return false;
        list.expandSublistAtIndexPath(ZCIndexPath{0}, false);
        tone = std::dynamic_pointer_cast<NBItemListFileSubrow>(list.rowAtIndexPath(tonePath));
        return tone && tone->playButton();
    }));
    list.setSelectionIndexPaths(ZCIndexPathSet{tonePath});
    pumpUntil([] { return false; }, 0.5);

    QAction* play = menuItem("toggleMusicFilePlaying:");
    ASSERT_TRUE(play && play->isEnabled());
    EXPECT_EQ(play->text(), QStringLiteral("Play"));
    play->trigger();
    EXPECT_TRUE(tone->isPlaying());
    EXPECT_TRUE(pumpUntil([&] { return sink->written > 0; }, 60)) << "no samples reached the device";
    EXPECT_TRUE(tone->isPlaying());
    QAction* stop = menuItem("toggleMusicFilePlaying:");
    ASSERT_TRUE(stop && stop->isEnabled());
    EXPECT_EQ(stop->text(), QStringLiteral("Stop playing"));
    controller().window()->show();
    pumpUntil([] { return false; }, 0.3);
    saveScreenshot(controller().window(), "main-window-playing");
    stop->trigger();
    EXPECT_TRUE(pumpUntil([&] { return !tone->isPlaying(); }, 10));
    EXPECT_FALSE(itemList().musicPlayer().isPlaying());
    EXPECT_EQ(menuItem("toggleMusicFilePlaying:")->text(), QStringLiteral("Play"));
}

// File > Print with the dialog answered "print to a PDF file": the file is a
// PDF holding the shown article's subject and text.
TEST_F(ProgramINNTest, PrintInTheFileMenuWritesTheShownArticleToAPDF) {
    ASSERT_TRUE(pumpUntil([&] { return group(kAnnounce) != nullptr; }));
    controller().sourceListController()->openNewsgroups({group(kAnnounce)});
    const auto announce = group(kAnnounce);
    ASSERT_TRUE(pumpUntil([&] {
        return announce->lastIndex() > 0 && announce->lastLoadedIndex() == announce->lastIndex() &&
               !itemList().isFetchingItems() && !itemList().items().empty();
    }));
    ZCLayerListView& list = itemList().listView();
    ASSERT_TRUE(pumpUntil([&] { return list.rowAtIndexPath(ZCIndexPath{0}) != nullptr; }));
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0}});
    auto shown = refCast<NBMessage>(NBItemListEntry::from(list.itemAtIndexPath(ZCIndexPath{0}))->object());
    ASSERT_TRUE(shown);
    const std::string subject = shown->name();
    ASSERT_TRUE(pumpUntil([&] { return shownText().find(subject) != std::string::npos; })) << shownText();

    nbtest::TestFolder out;
    const QString pdf = QString::fromStdString(out.path() + "/article.pdf");
    int dialogs = 0;
    messagePane().setPrintDialogRunner([&](QPrinter& printer, QWidget*) {
        ++dialogs;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    });
    QAction* print = menuItem("printMessage:");
    ASSERT_TRUE(print && print->isEnabled());
    print->trigger();
    EXPECT_EQ(dialogs, 1);
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no PDF written";
    EXPECT_EQ(file.read(5), QByteArray("%PDF-"));
    EXPECT_GT(file.size(), 1000);
    file.close();
    const QString toText = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (toText.isEmpty())
        return; // poppler-utils reads the text back where installed
    QProcess reader;
    reader.start(toText, {pdf, QStringLiteral("-")});
    ASSERT_TRUE(reader.waitForFinished(60000));
    const std::string text = reader.readAllStandardOutput().toStdString();
    EXPECT_NE(text.find(subject), std::string::npos) << text;
    EXPECT_NE(text.find(kAnnounce), std::string::npos) << text;

    // Cancelled, the dialog prints nothing.
    QFile::remove(pdf);
    messagePane().setPrintDialogRunner([&](QPrinter& printer, QWidget*) {
        ++dialogs;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return false;
    });
    menuItem("printMessage:")->trigger();
    EXPECT_EQ(dialogs, 2);
    EXPECT_FALSE(QFile::exists(pdf));
}

// The pictures group as a user gets to its thumbnails: Ctrl+2 shows files
// only, the album opens on a grid, and Ctrl++ and Ctrl+- make its
// thumbnails bigger and smaller.
TEST_F(ProgramINNTest, ThumbnailKeysResizeThePictureGroupsGrid) {
    ASSERT_TRUE(pumpUntil([&] { return group(kPictures) != nullptr; }));
    QWidget* window = controller().window();
    window->show();
    window->activateWindow();
    controller().sourceListController()->openNewsgroups({group(kPictures)});
    const auto pictures = group(kPictures);
    ASSERT_TRUE(pumpUntil([&] {
        return pictures->lastIndex() > 0 && pictures->lastLoadedIndex() == pictures->lastIndex() &&
               !itemList().isFetchingItems() && !itemList().items().empty();
    }));
    ZCLayerListView& list = itemList().listView();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == window; }, 10));
    QTest::keyClick(window, Qt::Key_2, Qt::ControlModifier);
    ASSERT_TRUE(pumpUntil([&] { return menuItem("showFilesOnly:")->isChecked(); }, 30)) << "Ctrl+2";
    ASSERT_TRUE(pumpUntil([&] { return !itemList().isFetchingItems() && !itemList().items().empty(); }));

    std::shared_ptr<NBItemListImagesSubrow> grid;
    ASSERT_TRUE(pumpUntil([&] {
        auto album = std::dynamic_pointer_cast<NBItemListFileGroupRow>(list.rowAtIndexPath(ZCIndexPath{0}));
        if (!album)
            return false;
        // As a click on the album's pictures tag does.
        if (!album->visibleCategories())
            album->setVisibleCategories(std::vector<std::string>{"images"});
        grid = std::dynamic_pointer_cast<NBItemListImagesSubrow>(list.rowAtIndexPath(ZCIndexPath{0, 0}));
        return grid && grid->thumbnails().size() == 12;
    })) << "no grid of the twelve pictures";
    auto loaded = [&] {
        for (uint64_t i = 0; i < grid->imageFiles().size(); ++i)
            if (!grid->imageAtIndex(i))
                return false;
        return true;
    };
    EXPECT_TRUE(pumpUntil(loaded, 120)) << "the pictures did not load";
    pumpUntil([] { return false; }, 0.5);
    const double before = grid->thumbnailSize();
    const double heightBefore = grid->preferredHeight();
    const QImage small = window->grab().toImage();

    QTest::keyClick(window, Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Plus, Qt::ControlModifier);
    ASSERT_TRUE(pumpUntil([&] { return grid->thumbnailSize() > before; }, 30)) << "Ctrl++";
    EXPECT_EQ(grid->thumbnailSize(), before + 2 * NBItemListController::kThumbnailStep);
    EXPECT_EQ(itemList().thumbnailSize(), grid->thumbnailSize());
    for (const auto& thumbnail : grid->thumbnails())
        EXPECT_EQ(thumbnail->thumbnailSize(), grid->thumbnailSize());
    EXPECT_GT(grid->preferredHeight(), heightBefore);
    pumpUntil([] { return false; }, 0.5);
    const QImage big = window->grab().toImage();

    QTest::keyClick(window, Qt::Key_Minus, Qt::ControlModifier);
    ASSERT_TRUE(
        pumpUntil([&] { return grid->thumbnailSize() == before + NBItemListController::kThumbnailStep; }, 30))
        << "Ctrl+-";
    saveSideBySide({{QStringLiteral("thumbnails"), small}, {QStringLiteral("after Ctrl++ twice"), big}},
                   "thumbnail-sizes");
}

} // namespace
