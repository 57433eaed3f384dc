// SPDX-License-Identifier: MIT
// The whole program against INN, as a user drives it: Get All Headers from
// the Newsgroup menu on a group clicked in the sidebar, and the Activity
// window from the Window menu while a header load and a download run.
#include "ProgramINNFixture.h"

#include "NBFileDownloadOperation.h"
#include "NBItemListFetcher.h"
#include "NBNewsgroupHeaderLoadOperation.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace programtest;

namespace {

class ProgramLoadsTest : public ProgramINNTest {
protected:
    ZCLayerListView* sidebarList() {
        for (ZCLayerListView* candidate : shownLists())
            if (candidate != &itemList().listView())
                return candidate;
        return nullptr;
    }
    // The sidebar row of the group: the one selected when it is opened.
    std::optional<ZCIndexPath> sidebarPathOf(const std::string& name) {
        controller().sourceListController()->openNewsgroups({group(name)});
        ZCLayerListView* sidebar = sidebarList();
        if (!sidebar || sidebar->selectionIndexPaths().size() != 1)
            return std::nullopt;
        return *sidebar->selectionIndexPaths().begin();
    }
    // A left click on the row at path, as the mouse gives it.
    static void clickRow(ZCLayerListView& list, const ZCIndexPath& path) {
        ZCLayerListContentView* target = list.contentView();
        const QPoint at = target->widgetPoint(list.rectOfRowAtIndexPath(path).center()).toPoint();
        QTest::mouseClick(target, Qt::LeftButton, {}, at);
    }
    // What the sidebar and the list show, for failure messages.
    std::string describe(const std::shared_ptr<NBNewsgroup>& wanted) {
        std::ostringstream out;
        out << "selection " << int(controller().sourceListController()->selection()) << " groups";
        for (const auto& g : controller().sourceListController()->selectedNewsgroups())
            out << " " << g->name() << (g == wanted ? " (the one)" : "");
        for (const auto& op : m_engine->networkOf(m_server)
                                  .operationQueue()
                                  ->operationsOfType<NBNewsgroupHeaderLoadOperation>())
            out << "; load of " << op->newsgroup()->name() << " status " << op->status();
        out << "; new " << wanted->newMessageCount() << "; loaded " << wanted->lastLoadedIndex() << " of "
            << wanted->lastIndex() << ", fetching " << itemList().isFetchingItems() << ", loading headers "
            << itemList().isLoadingHeaders() << ", items " << itemList().items().size() << ", list shows "
            << (itemList().newsgroups() && !itemList().newsgroups()->empty()
                    ? itemList().newsgroups()->front()->name()
                    : std::string("nothing"));
        return out.str();
    }
    // The type and row id of each item the list shows, in order.
    std::vector<std::pair<int32_t, uint32_t>> shownItems() {
        std::vector<std::pair<int32_t, uint32_t>> out;
        for (const auto& item : itemList().items())
            if (const NBItemListEntry* entry = NBItemListEntry::from(item); entry && entry->id())
                out.emplace_back(entry->type(), entry->id()->rowid());
        return out;
    }
    bool loaded(const std::shared_ptr<NBNewsgroup>& group) {
        return group->lastIndex() > 0 && group->lastLoadedIndex() == group->lastIndex() &&
               !itemList().isFetchingItems() && !itemList().isLoadingHeaders() && !itemList().items().empty();
    }
    // Adds the group with `count` posts a minute apart, from a day ago:
    // "<idPrefix><i>@harbour.test", subject "<subject> <i>". Answers why not.
    static std::string postMany(const char* name, const std::string& idPrefix, const std::string& subject,
                                int count) {
        const time_t now = std::time(nullptr);
        bool ok = s_inn->addGroup(name);
        for (int i = 0; i < count && ok; ++i)
            ok = post(idPrefix + std::to_string(i) + "@harbour.test", kPosters[i % 8], name,
                      subject + " " + std::to_string(i), now - 86400 + i * 60, "", "Body\n");
        return ok ? std::string() : std::string("posting to ") + name + " failed";
    }
    // Opens the group of at least `posts` rows and chooses by keys (End, then
    // Up five times) the fifth top-level row from the end, beyond the rows a
    // fetch places first; answers its path once the message pane shows it.
    // The main window is shown and made active first.
    std::optional<ZCIndexPath> chooseFifthFromEnd(const char* name, size_t posts) {
        if (!pumpUntil([&] { return group(name) != nullptr; })) {
            ADD_FAILURE() << "no group " << name;
            return std::nullopt;
        }
        controller().window()->show();
        controller().window()->activateWindow();
        const std::shared_ptr<NBNewsgroup> shown = group(name);
        controller().sourceListController()->openNewsgroups({shown});
        if (!pumpUntil([&] { return loaded(shown) && itemList().items().size() >= posts; })) {
            ADD_FAILURE() << describe(shown);
            return std::nullopt;
        }
        ZCLayerListView& list = itemList().listView();
        list.setFocus();
        QTest::keyClick(&list, Qt::Key_End);
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(&list, Qt::Key_Up);
        pumpUntil([] { return false; }, 1.0);
        if (list.selectionIndexPaths().size() != 1) {
            ADD_FAILURE() << list.selectionIndexPaths().size() << " rows selected";
            return std::nullopt;
        }
        const ZCIndexPath chosen = *list.selectionIndexPaths().begin();
        if (chosen.length() != 1 || chosen.indexes().front() <= uint64_t(NBItemListFetcher::kFirstRows)) {
            ADD_FAILURE() << "not a top-level row beyond the first rows";
            return std::nullopt;
        }
        if (!pumpUntil([&] { return messagePane().messageView().currentMessage() != nullptr; })) {
            ADD_FAILURE() << "the message pane shows nothing";
            return std::nullopt;
        }
        return chosen;
    }
};

TEST_F(ProgramLoadsTest, GetAllHeadersFromTheMenuKeepsTheClickedGroupSelectedWithAllItsRows) {
    ASSERT_TRUE(pumpUntil([&] { return group(kPictures) && group(nntptest::INNServer::kGroup); }));
    controller().window()->show();
    // The first opening loads the newest posts only, so that Get All Headers has more to load.
    m_engine->defaults().setInteger(5, platform::NBPrefKeyHeaderLoadCount);
    NBSourceListServices& sidebar = *controller().sourceListController();
    sidebar.openNewsgroups({group(kPictures), group(nntptest::INNServer::kGroup)});
    std::map<std::string, ZCIndexPath> rows;
    for (const char* name : {kPictures, nntptest::INNServer::kGroup}) {
        const std::optional<ZCIndexPath> path = sidebarPathOf(name);
        ASSERT_TRUE(path) << name;
        rows.emplace(name, *path);
        ASSERT_TRUE(pumpUntil([&] { return loaded(group(name)); })) << describe(group(name));
    }
    // Something else is shown before each case clicks its group.
    sidebar.selectDirectory();
    // The last time every header is in already.
    for (const char* name : {kPictures, nntptest::INNServer::kGroup, kPictures}) {
        SCOPED_TRACE(name);
        const auto shown = group(name);
        ZCLayerListView* list = sidebarList();
        ASSERT_NE(list, nullptr);
        const ZCIndexPath row = rows.at(name);
        clickRow(*list, row);
        ASSERT_TRUE(pumpUntil([&] {
            return sidebar.selectedNewsgroups() == NBSourceListServices::NewsgroupList{shown} &&
                   loaded(shown);
        })) << describe(shown);
        const size_t before = itemList().items().size();

        // Newsgroup > Get All Headers, as the menu bar offers it.
        QAction* getAll = menuItem("getAllHeadersForSelectedNewsgroups:");
        ASSERT_TRUE(getAll && getAll->isEnabled());
        getAll->trigger();
        std::vector<size_t> seen;
        ASSERT_TRUE(pumpUntil([&] {
            seen.push_back(itemList().items().size());
            return shown->lastLoadedIndex() == shown->lastIndex() && !itemList().isFetchingItems() &&
                   !itemList().isLoadingHeaders() &&
                   menuItem("getAllHeadersForSelectedNewsgroups:")->isEnabled();
        }));
        pumpUntil(
            [&] {
                seen.push_back(itemList().items().size());
                return false;
            },
            1.0);
        // The group is still the sidebar's selection, drawn so, and the list's.
        EXPECT_EQ(list->selectionIndexPaths(), ZCIndexPathSet{row});
        EXPECT_EQ(sidebar.selectedNewsgroups(), NBSourceListServices::NewsgroupList{shown});
        EXPECT_EQ(controller().shownContentsController(), &itemList());
        ASSERT_TRUE(itemList().newsgroups().has_value());
        EXPECT_EQ(*itemList().newsgroups(), NBSourceListServices::NewsgroupList{shown});
        EXPECT_EQ(std::count(seen.begin(), seen.end(), size_t(0)), 0) << "the list was emptied meanwhile";
        const size_t after = itemList().items().size();
        const std::vector<std::pair<int32_t, uint32_t>> afterItems = shownItems();
        EXPECT_GE(after, before);
        // The list view holds them and shows the first.
        EXPECT_TRUE(itemList().listView().itemAtIndexPath(ZCIndexPath{after - 1}));
        EXPECT_TRUE(
            pumpUntil([&] { return itemList().listView().rowAtIndexPath(ZCIndexPath{0}) != nullptr; }, 30));
        saveScreenshot(controller().window(), (std::string("get-all-headers-") + name).c_str());

        // Clicked again, the group shows the same rows.
        clickRow(*list, rows.at(name == std::string(kPictures) ? nntptest::INNServer::kGroup : kPictures));
        ASSERT_TRUE(pumpUntil(
            [&] { return sidebar.selectedNewsgroups() != NBSourceListServices::NewsgroupList{shown}; }));
        clickRow(*list, row);
        ASSERT_TRUE(pumpUntil([&] {
            return sidebar.selectedNewsgroups() == NBSourceListServices::NewsgroupList{shown} &&
                   loaded(shown);
        }));
        // The same rows in the same order either way. Only the "Last opened"
        // separator may differ: the rows of the load are new since the click
        // before it, and nothing is new since this one.
        EXPECT_EQ(shownItems(), afterItems);
    }
}

// A group of more posts than a fetch shows at once while it reads on.
class ProgramKeptSelectionTest : public ProgramLoadsTest {
protected:
    static constexpr const char* kMany = "nimbrel.test.many";
    static constexpr int kManyPosts = 150;
    static void SetUpTestSuite() {
        ProgramINNTest::SetUpTestSuite();
        if (s_skip.empty())
            s_skip = postMany(kMany, "many", "Daily note", kManyPosts);
    }
};

// A message far down the list chosen by keys stays selected, shown and where
// it was on screen when Get New Headers (by its keys) brings new posts and
// the list is read again.
TEST_F(ProgramKeptSelectionTest, GetNewHeadersKeepsAMessageBeyondTheFirstRowsSelectedWhereItWas) {
    const std::optional<ZCIndexPath> picked = chooseFifthFromEnd(kMany, size_t(kManyPosts));
    ASSERT_TRUE(picked);
    QWidget* window = controller().window();
    const auto many = group(kMany);
    const ZCIndexPath chosen = *picked;
    ZCLayerListView& list = itemList().listView();
    const ZCListItem item = list.itemAtIndexPath(chosen);
    const NBRef<NBMessage> shown = messagePane().messageView().currentMessage();
    const double y = list.rectOfRowAtIndexPath(chosen).y();
    saveScreenshot(window, "kept-selection-before-get-new-headers");

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(post("news" + std::to_string(i) + "@harbour.test", kPosters[i], kMany,
                         "News of the day " + std::to_string(i), std::time(nullptr) - 60 + i, "", "Body\n"));
    const size_t fetches = itemList().appliedFetchCount();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == window; }, 10));
    QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(pumpUntil([&] {
        return loaded(many) && itemList().appliedFetchCount() > fetches &&
               itemList().items().size() >= size_t(kManyPosts) + 3;
    })) << describe(many);
    pumpUntil([] { return false; }, 1.0);
    saveScreenshot(window, "kept-selection-after-get-new-headers");

    const ZCListItems selected = list.selectedObjects();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_TRUE(ZCListObject::itemsEqual(selected.front(), item));
    const std::optional<ZCIndexPath> now = list.indexPathOfContentItem(item);
    ASSERT_TRUE(now);
    EXPECT_EQ(list.rectOfRowAtIndexPath(*now).y(), y) << "the row moved on screen";
    EXPECT_TRUE(itemList().isMessageViewVisible());
    EXPECT_EQ(messagePane().messageView().currentMessage(), shown);
}

// A group of posts that stand alone, more than a fetch shows at once.
class ProgramLoneMessageTest : public ProgramLoadsTest {
protected:
    static constexpr const char* kLone = "nimbrel.test.lone";
    static constexpr int kLonePosts = 150;
    static void SetUpTestSuite() {
        ProgramINNTest::SetUpTestSuite();
        if (s_skip.empty())
            s_skip = postMany(kLone, "lone", "Lone note", kLonePosts);
    }
};

// A message alone in its row, chosen by keys, gets a reply; Get New Headers
// (by its keys) brings the reply, and the message and its reply show as one
// thread. The message stays selected inside that thread, opened, where it
// was on screen, with the message pane on it and Reply enabled.
TEST_F(ProgramLoneMessageTest, GetNewHeadersKeepsAMessageThatGotAReplySelectedInsideItsThread) {
    const std::optional<ZCIndexPath> picked = chooseFifthFromEnd(kLone, size_t(kLonePosts));
    ASSERT_TRUE(picked);
    QWidget* window = controller().window();
    const auto lone = group(kLone);
    const ZCIndexPath chosen = *picked;
    ZCLayerListView& list = itemList().listView();
    const ZCListItem item = list.itemAtIndexPath(chosen);
    const NBRef<NBMessage> shown = messagePane().messageView().currentMessage();
    const double y = list.rectOfRowAtIndexPath(chosen).y();
    saveScreenshot(window, "lone-message-before-get-new-headers");

    std::string references = shown->messageid();
    if (references.empty() || references.front() != '<')
        references = "<" + references + ">";
    ASSERT_TRUE(post("lone-reply@harbour.test", kPosters[3], kLone, "Re: " + shown->subject(),
                     std::time(nullptr) - 60, references, "Thanks, noted.\n"));
    const size_t fetches = itemList().appliedFetchCount();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == window; }, 10));
    QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    // The thread's top-level row, wherever its newest post puts it.
    const auto threadRow = [&]() -> std::optional<ZCIndexPath> {
        const ZCListItems& items = itemList().items();
        for (size_t i = 0; i < items.size(); ++i)
            if (const NBItemListEntry* entry = NBItemListEntry::from(items[i]);
                entry && entry->type() == NBDatabaseObjectID::Thread)
                return ZCIndexPath{uint64_t(i)};
        return std::nullopt;
    };
    ASSERT_TRUE(pumpUntil([&] {
        return loaded(lone) && itemList().appliedFetchCount() > fetches && threadRow().has_value();
    })) << describe(lone);
    pumpUntil([] { return false; }, 1.0);
    saveScreenshot(window, "lone-message-after-get-new-headers");

    EXPECT_EQ(itemList().items().size(), size_t(kLonePosts));
    const ZCIndexPath thread = *threadRow();
    EXPECT_TRUE(list.rowAtIndexPathIsExpanded(thread)) << "the thread was not opened";
    const auto row = std::dynamic_pointer_cast<NBItemListThreadRow>(list.rowAtIndexPath(thread));
    EXPECT_TRUE(row && row->isDisclosed()) << "the thread row's triangle shows it closed";
    ASSERT_EQ(list.selectionIndexPaths().size(), 1u);
    const ZCIndexPath now = *list.selectionIndexPaths().begin();
    EXPECT_EQ(now.indexPathByRemovingLastIndex(), std::optional<ZCIndexPath>(thread));
    EXPECT_TRUE(ZCListObject::itemsEqual(list.itemAtIndexPath(now), item));
    // The thread went to the end with its new post: the message stays in view,
    // as near to where it was as the list's end allows.
    const QRectF rect = list.rectOfRowAtIndexPath(now);
    EXPECT_TRUE(rect.y() >= 0 && rect.y() + rect.height() <= list.contentViewHeight())
        << rect.y() << " was " << y;
    EXPECT_TRUE(itemList().isMessageViewVisible());
    const NBRef<NBMessage> still = messagePane().messageView().currentMessage();
    ASSERT_TRUE(still) << "the message pane lost the message";
    EXPECT_EQ(still->messageid(), shown->messageid());
    ActionValidation reply;
    EXPECT_TRUE(itemList().validate(Action::named("replyToMessage:"), reply));
}

// Window > Activity, opened before anything runs: while a header load and
// then a download run over a slow line, the operations tab lists each and
// the transcript tab shows its commands.
TEST_F(ProgramLoadsTest, TheActivityWindowFromTheWindowMenuListsTheHeaderLoadAndTheDownloadWhileTheyRun) {
    // Made after launch, as the executable makes it.
    NBActivityController activity(*m_engine, [this] { return m_delegate->server(); });
    activity.setFindPanel({&ApplicationPanes::performFind, &ApplicationPanes::validateFindPreviousNext});
    m_delegate->setActivityWindowShower([&activity] { activity.showWindow(); });
    ASSERT_TRUE(pumpUntil([&] { return group(nntptest::INNServer::kGroup) != nullptr; }));
    QAction* show = menuItem("showActivity:");
    ASSERT_TRUE(show && show->isEnabled());
    show->trigger();
    ASSERT_TRUE(activity.window()->isVisible());
    activity.window()->resize(520, 360);

    // The running operation of that kind in the operations tab, if shown.
    auto listed = [&](auto* kind) -> NBActivityViewRow* {
        using Kind = std::remove_pointer_t<decltype(kind)>;
        for (const auto& row : activity.operationListView().visibleRows())
            if (auto* r = dynamic_cast<NBActivityViewRow*>(row.get());
                r && std::dynamic_pointer_cast<Kind>(r->operation()) && r->titleLayer() &&
                !r->titleLayer()->string().isEmpty())
                return r;
        return nullptr;
    };
    const QPlainTextEdit& transcript = activity.transcriptTextView();
    // Both tabs as pictures, side by side.
    auto pictureOfBothTabs = [&](const char* name) {
        activity.switcherClicked(0);
        pumpUntil([] { return false; }, 0.3);
        const QImage operations = activity.window()->grab().toImage();
        activity.switcherClicked(1);
        pumpUntil([] { return false; }, 0.3);
        const QImage lines = activity.window()->grab().toImage();
        saveSideBySide({{QStringLiteral("Activity"), operations}, {QStringLiteral("Transcript"), lines}},
                       name);
        activity.switcherClicked(0);
    };

    // A header load over a slow line.
    m_engine->networkOf(m_server).setTransferRateLimit(3000);
    m_engine->networkOf(m_server).setLimitTransferRate(true);
    const auto test = group(nntptest::INNServer::kGroup);
    controller().sourceListController()->openNewsgroups({test});
    NBActivityViewRow* load = nullptr;
    ASSERT_TRUE(pumpUntil(
        [&] {
            load = listed(static_cast<NBNewsgroupHeaderLoadOperation*>(nullptr));
            return load || (test->lastIndex() > 0 && test->lastLoadedIndex() == test->lastIndex());
        },
        60));
    ASSERT_NE(load, nullptr) << "the header load ended without being listed";
    EXPECT_EQ(load->operation()->status(), int32_t(NBOperationStatus::Running));
    EXPECT_TRUE(load->titleLayer()->string().contains(QString::fromUtf8(nntptest::INNServer::kGroup)))
        << load->titleLayer()->string().toStdString();
    const QString groupCommand = QStringLiteral("GROUP ") + QString::fromUtf8(nntptest::INNServer::kGroup);
    EXPECT_TRUE(pumpUntil([&] { return transcript.toPlainText().contains(groupCommand); }, 30))
        << transcript.toPlainText().left(2000).toStdString();
    pictureOfBothTabs("activity-header-load");
    ASSERT_TRUE(pumpUntil([&] { return test->lastLoadedIndex() == test->lastIndex(); }, 120));

    // Then a download of the picture.
    ASSERT_NO_FATAL_FAILURE(startSlowPictureDownload());
    NBActivityViewRow* download = nullptr;
    NBTransfersServices& transfers = *m_delegate->transfersServices();
    ASSERT_TRUE(pumpUntil(
        [&] {
            download = listed(static_cast<NBFileDownloadOperation*>(nullptr));
            return download || (transfers.downloadsRemaining() == 0 && !transfers.isRunning());
        },
        60));
    ASSERT_NE(download, nullptr) << "the download ended without being listed";
    EXPECT_TRUE(download->titleLayer()->string().contains(QStringLiteral("harbour-dusk.jpg")))
        << download->titleLayer()->string().toStdString();
    EXPECT_TRUE(pumpUntil(
        [&] { return transcript.toPlainText().contains(QStringLiteral("picture@harbour.test")); }, 30))
        << transcript.toPlainText().right(2000).toStdString();
    pictureOfBothTabs("activity-download");
    activity.window()->hide();
}

} // namespace
