// SPDX-License-Identifier: MIT
// The list read again, as at the end of a header load: the rows selected
// before come back selected with the one kept in view where it was on screen,
// also beyond the first rows a fetch shows while it reads on, and a thread
// whose messages (a file group whose files) were read before shows them as
// stored after, however it is opened then.
#include "ItemListTestSupport.h"

#include "NBDownloadFile.h"
#include "NBDownloadFileGroup.h"
#include "NBFileGroup.h"
#include "NBItemListEntry.h"
#include "NBItemListFetcher.h"
#include "NBMessage.h"
#include "NBMessageThread.h"
#include "NBMessageViewController.h"
#include "NBMessageWindowController.h"
#include "NBNetworkOperation.h"
#include "ZCLayerListView.h"

#include <QUndoStack>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace itemlisttest;

namespace {

constexpr double kDay = 86400;
constexpr int kPosts = 300;
// The post that starts a thread with one reply; the others stand alone.
constexpr int kThreadPost = 260;

using RowID = std::pair<int32_t, uint32_t>;

class ItemListRefetchTest : public ItemListFixture {
protected:
    // Sixty topics of a root by Ann and a reply by Bob, 100 seconds apart
    // from `base`, in a transaction showWritten() ends. Answers the first
    // topic's thread and root.
    std::pair<int, int> writeSixtyTopics(WrittenGroup& written, double base) {
        auto& [group, db, rows, ann, bob] = written;
        std::pair<int, int> first;
        db->execQuery("BEGIN;");
        for (int i = 0; i < 60; ++i) {
            const std::string subject = "Topic " + std::to_string(i);
            const int t = rows.thread();
            const int root = rows.message(subject, ann, base + 100 * i, 0, t);
            rows.message("Re: " + subject, bob, base + 100 * i + 50, root, t);
            if (i == 0)
                first = {t, root};
        }
        return first;
    }
    // Ends the transaction the rows were written in, with their threads'
    // counts, and shows the group in a list of some twenty rows.
    void showWritten(WrittenGroup& written) {
        written.db->execQuery(
            "UPDATE threads SET count = (SELECT COUNT(*) FROM messages WHERE thread = threads.rowid);");
        written.db->execQuery("COMMIT;");
        makeController(900, 420);
        show(NBItemListServices::NewsgroupList{written.group});
        ASSERT_TRUE(settleUntil());
    }
};

struct KeptSelectionCase {
    const char* name;
    // The posts selected, by number (post n is row n); the last is kept in view.
    std::vector<int> selected;
    // The last is the reply in its thread's open sublist instead.
    bool reply;
    // The load's new post comes before every row instead of after them.
    bool newPostFirst;
};

std::ostream& operator<<(std::ostream& out, const KeptSelectionCase& c) {
    return out << c.name;
}

class ItemListKeptSelectionTest : public ItemListRefetchTest,
                                  public testing::WithParamInterface<KeptSelectionCase> {
protected:
    // The type and row id of the entry at a path of the list.
    RowID idAt(const ZCIndexPath& path) {
        const NBItemListEntry* entry = NBItemListEntry::from(controller->listView().itemAtIndexPath(path));
        return entry && entry->id() ? RowID{entry->type(), entry->id()->rowid()} : RowID{};
    }
    std::vector<RowID> selectedIDs() {
        std::vector<RowID> out;
        for (const ZCIndexPath& path : controller->listView().selectionIndexPaths())
            out.push_back(idAt(path));
        return out;
    }
    std::optional<ZCIndexPath> pathOf(const RowID& id) {
        ZCLayerListView& list = controller->listView();
        for (uint64_t i = 0; i < top().size(); ++i) {
            if (idAt(ZCIndexPath{i}) == id)
                return ZCIndexPath{i};
            if (list.rowAtIndexPathIsExpanded(ZCIndexPath{i}))
                for (uint64_t k = 0; k < uint64_t(list.sublistAtIndexPath(ZCIndexPath{i})->rowCount()); ++k)
                    if (idAt(ZCIndexPath{i, k}) == id)
                        return ZCIndexPath{i, k};
        }
        return std::nullopt;
    }
};

TEST_P(ItemListKeptSelectionTest, TheSelectionAndTheRowInViewComeBackOnceTheListIsReadAgain) {
    const KeptSelectionCase& c = GetParam();
    auto written = writtenGroup("alt.test.kept");
    ASSERT_TRUE(written);
    auto& [group, db, rows, ann, bob] = *written;
    const double base = 1.0e9 - kDay;
    std::vector<RowID> posts;
    RowID reply;
    db->execQuery("BEGIN;");
    for (int i = 0; i < kPosts; ++i) {
        const std::string subject = "post " + std::to_string(i);
        if (i != kThreadPost) {
            posts.emplace_back(NBDatabaseObjectID::Message,
                               uint32_t(rows.message(subject, ann, base + 10 * i, 0, 0)));
            continue;
        }
        const int t = rows.thread();
        const int root = rows.message(subject, ann, base + 10 * i, 0, t);
        reply = {NBDatabaseObjectID::Message,
                 uint32_t(rows.message("Re: " + subject, bob, base + 10 * i + 1, root, t))};
        posts.emplace_back(NBDatabaseObjectID::Thread, uint32_t(t));
    }
    ASSERT_NO_FATAL_FAILURE(showWritten(*written));
    ZCLayerListView& list = controller->listView();
    ASSERT_EQ(top().size(), size_t(kPosts));

    std::vector<ZCIndexPath> chosen;
    for (int post : c.selected)
        chosen.push_back(ZCIndexPath{uint64_t(post)});
    if (c.reply) {
        ASSERT_TRUE(list.expandSublistAtIndexPath(chosen.back(), false));
        ASSERT_TRUE(settleUntil([&] { return sublistShown(list, chosen.back()); }));
        chosen.back() = chosen.back().indexPathByAddingIndex(1);
        ASSERT_EQ(idAt(chosen.back()), reply);
    }
    list.centerRowAtIndexPathIfHidden(chosen.back(), false);
    select(chosen);
    ASSERT_TRUE(settleUntil());
    const std::vector<RowID> selected = selectedIDs();
    ASSERT_EQ(selected.size(), c.selected.size());
    const RowID shown = idAt(chosen.back());
    const double y = list.rectOfRowAtIndexPath(chosen.back()).y();
    ASSERT_TRUE(y >= 0 && y < list.contentViewHeight()) << y;
    const size_t partials = controller->partialFetchCount();

    // What a header load stores: one new post; the list reads itself again.
    rows.message("news of the day", bob, c.newPostFirst ? base - 100 : base + 10 * kPosts, 0, 0);
    controller->reloadItems();
    ASSERT_TRUE(waitForFetch());
    ASSERT_TRUE(settleUntil());
    ASSERT_EQ(top().size(), size_t(kPosts) + 1);
    ASSERT_GT(controller->partialFetchCount(), partials) << "the first rows were not shown first";

    EXPECT_EQ(selectedIDs(), selected);
    const std::optional<ZCIndexPath> at = pathOf(shown);
    ASSERT_TRUE(at);
    EXPECT_EQ(list.rectOfRowAtIndexPath(*at).y(), y) << "the row in view moved on screen";
    if (selected.size() == 1) {
        ASSERT_TRUE(message.current) << "the message pane lost the message";
        EXPECT_EQ(message.current->rowid(), shown.second);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , ItemListKeptSelectionTest,
    testing::Values(KeptSelectionCase{"a post among the first rows", {20}, false, false},
                    KeptSelectionCase{"a post among the first rows, a new post above", {20}, false, true},
                    KeptSelectionCase{"a post beyond the first rows", {250}, false, false},
                    KeptSelectionCase{"a post beyond the first rows, a new post above", {250}, false, true},
                    KeptSelectionCase{
                        "the reply in an open thread beyond the first rows", {kThreadPost}, true, false},
                    KeptSelectionCase{"posts on both sides of the first rows", {20, 250}, false, false}));

// The user chooses a row while the rest of a long list is still being placed:
// that choice stays, not the selection from before the fetch.
class ItemListChoiceWhilePlacedTest : public ItemListRefetchTest {};

TEST_F(ItemListChoiceWhilePlacedTest, ARowChosenWhileTheListIsPlacedStaysSelected) {
    auto written = writtenGroup("alt.test.chosen");
    ASSERT_TRUE(written);
    const size_t count = NBItemListController::kArrangeRows + 500;
    written->db->execQuery("BEGIN;");
    for (size_t i = 0; i < count; ++i)
        written->rows.message("post " + std::to_string(i), written->ann, 1.0e9 - 1.0e5 + double(i), 0, 0);
    ASSERT_NO_FATAL_FAILURE(showWritten(*written));
    ZCLayerListView& list = controller->listView();
    const ZCIndexPath far{uint64_t(count - 10)};
    list.centerRowAtIndexPathIfHidden(far, false);
    select({far});
    const ZCListItem farItem = list.itemAtIndexPath(far);

    written->rows.message("news of the day", written->bob, 1.0e9, 0, 0);
    controller->reloadItems();
    ASSERT_TRUE(loop->runUntil([&] { return controller->isArrangingItems(); }, 30));
    const ZCIndexPath near{5};
    const ZCListItem nearItem = list.itemAtIndexPath(near);
    list.setSelectionIndexPaths(ZCIndexPathSet{near});
    ASSERT_TRUE(waitForFetch());
    ASSERT_TRUE(settleUntil());
    const ZCListItems selected = list.selectedObjects();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_TRUE(ZCListObject::itemsEqual(selected.front(), nearItem));
    EXPECT_FALSE(ZCListObject::itemsEqual(selected.front(), farItem));
}

// How the thread's messages were read before the load, and how it is opened after.
enum class ReadBy { BeingInView, BeingShown, ItsSublist };
enum class OpenedBy { BeingChosen, TheMessageWindow, ItsSublist };

std::ostream& operator<<(std::ostream& out, ReadBy readBy) {
    const char* const names[] = {"read being in view", "read being shown", "read opening its sublist"};
    return out << names[int(readBy)];
}

std::ostream& operator<<(std::ostream& out, OpenedBy openedBy) {
    const char* const names[] = {"then chosen", "then read by the message window", "then opened"};
    return out << names[int(openedBy)];
}

class ItemListThreadsReadAgainTest : public ItemListRefetchTest,
                                     public testing::WithParamInterface<std::tuple<ReadBy, OpenedBy>> {};

TEST_P(ItemListThreadsReadAgainTest, AThreadOffScreenWhenALoadEndsShowsItsMessagesAsStoredThen) {
    const auto [readBy, openedBy] = GetParam();
    auto written = writtenGroup("alt.test.reread");
    ASSERT_TRUE(written);
    auto& [group, db, rows, ann, bob] = *written;
    const double base = 1.0e9 - kDay;
    const auto [firstThread, firstRoot] = writeSixtyTopics(*written, base);
    ASSERT_NO_FATAL_FAILURE(showWritten(*written));
    ZCLayerListView& list = controller->listView();
    const ZCIndexPath first{0};
    const NBItemListEntry* entry = NBItemListEntry::from(top().at(0));
    ASSERT_TRUE(entry && entry->id() && entry->id()->rowid() == uint32_t(firstThread));
    // In view, the thread was read with its messages.
    auto thread = refCast<NBMessageThread>(entry->object());
    ASSERT_TRUE(thread);
    ASSERT_EQ(thread->messages().size(), 2u);
    if (readBy == ReadBy::BeingShown) {
        select({first});
        ASSERT_TRUE(settleUntil());
        ASSERT_EQ(message.shownThread, thread);
    } else if (readBy == ReadBy::ItsSublist) {
        select({first});
        key(Qt::Key_Right);
        ASSERT_TRUE(settleUntil([&] { return sublistShown(list, first); }));
        key(Qt::Key_Left);
        ASSERT_TRUE(settleUntil([&] { return !list.rowAtIndexPathIsExpanded(first); }));
    }
    // The user moves on to the last row, far below.
    const ZCIndexPath last{top().size() - 1};
    list.centerRowAtIndexPathIfHidden(last, false);
    select({last});
    ASSERT_TRUE(settleUntil());
    ASSERT_FALSE(list.visibleRowPaths().contains(first));

    // What the load stores: a second reply to the first topic, older than the
    // first reply, so that the thread keeps its place.
    rows.message("Re: Topic 0", ann, base + 20, firstRoot, firstThread);
    db->execQuery("UPDATE threads SET count = (SELECT COUNT(*) FROM messages WHERE thread = threads.rowid);");
    controller->reloadItems();
    ASSERT_TRUE(waitForFetch());
    ASSERT_TRUE(settleUntil());
    ASSERT_EQ(NBItemListEntry::from(top().at(0))->object().get(), thread.get());
    ASSERT_FALSE(list.visibleRowPaths().contains(first));

    switch (openedBy) {
    case OpenedBy::BeingChosen:
        select({first});
        ASSERT_TRUE(settleUntil());
        ASSERT_EQ(message.shownThread, thread);
        EXPECT_EQ(message.shownThread->messages().size(), 3u);
        break;
    case OpenedBy::TheMessageWindow:
        // As the message window reads a thread it steps to.
        controller->loadItemChildren(thread);
        EXPECT_EQ(thread->messages().size(), 3u);
        break;
    case OpenedBy::ItsSublist:
        ASSERT_TRUE(list.expandSublistAtIndexPath(first, false));
        ASSERT_TRUE(settleUntil([&] { return sublistShown(list, first); }));
        EXPECT_EQ(list.subrowsAtIndexPath(first).value_or(std::vector<std::shared_ptr<ZCListRow>>()).size(),
                  3u);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(, ItemListThreadsReadAgainTest,
                         testing::Combine(testing::Values(ReadBy::BeingInView, ReadBy::BeingShown,
                                                          ReadBy::ItsSublist),
                                          testing::Values(OpenedBy::BeingChosen, OpenedBy::TheMessageWindow,
                                                          OpenedBy::ItsSublist)));

class ItemListFileGroupReadAgainTest : public ItemListRefetchTest,
                                       public testing::WithParamInterface<OpenedBy> {};

// The same for a file group read being in view: a volume the load stored
// shows with the other however the group is opened then.
TEST_P(ItemListFileGroupReadAgainTest, AFileGroupOffScreenWhenALoadEndsShowsItsFilesAsStoredThen) {
    auto written = writtenGroup("alt.test.refiles");
    ASSERT_TRUE(written);
    auto& [group, db, rows, ann, bob] = *written;
    const double base = 1.0e9 - kDay;
    writeSixtyTopics(*written, base);
    const int set = rows.group("holiday", bob, base + 75, "rar");
    std::vector<uint32_t> files{
        uint32_t(rows.file("holiday.part1.rar", "rar", bob, base + 75, set, 3000, 1))};
    ASSERT_NO_FATAL_FAILURE(showWritten(*written));
    ZCLayerListView& list = controller->listView();
    const ZCIndexPath groupPath{1};
    auto fileGroup = refCast<NBFileGroup>(NBItemListEntry::from(top().at(1))->object());
    ASSERT_TRUE(fileGroup);
    ASSERT_EQ(fileGroup->files().size(), 1u);
    const ZCIndexPath last{top().size() - 1};
    list.centerRowAtIndexPathIfHidden(last, false);
    select({last});
    ASSERT_TRUE(settleUntil());
    ASSERT_FALSE(list.visibleRowPaths().contains(groupPath));

    files.push_back(uint32_t(rows.file("holiday.part2.rar", "rar", bob, base + 75, set, 3000, 1)));
    controller->reloadItems();
    ASSERT_TRUE(waitForFetch());
    ASSERT_TRUE(settleUntil());
    ASSERT_EQ(NBItemListEntry::from(top().at(1))->object().get(), fileGroup.get());
    ASSERT_FALSE(list.visibleRowPaths().contains(groupPath));
    std::vector<uint32_t> shown;
    switch (GetParam()) {
    case OpenedBy::BeingChosen:
        select({groupPath});
        ASSERT_TRUE(settleUntil());
        for (const auto& file : fileGroup->files())
            shown.push_back(file->rowid());
        break;
    case OpenedBy::TheMessageWindow:
        controller->loadItemChildren(fileGroup);
        for (const auto& file : fileGroup->files())
            shown.push_back(file->rowid());
        break;
    case OpenedBy::ItsSublist:
        ASSERT_TRUE(list.expandSublistAtIndexPath(groupPath, false));
        ASSERT_TRUE(settleUntil([&] { return sublistShown(list, groupPath); }));
        for (uint64_t i = 0; i < 2; ++i)
            if (auto* entry =
                    NBItemListEntry::from(list.itemAtIndexPath(groupPath.indexPathByAddingIndex(i))))
                shown.push_back(entry->id()->rowid());
        break;
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, files);
}

INSTANTIATE_TEST_SUITE_P(, ItemListFileGroupReadAgainTest,
                         testing::Values(OpenedBy::BeingChosen, OpenedBy::TheMessageWindow,
                                         OpenedBy::ItsSublist));

// A message window opened from the list on a reply steps on from where it
// was after a load stored a reply beside it and the list was read again, its
// thread far off screen by then: the step shows the stored reply.
struct WindowStepCase {
    const char* name;
    // The reply the window shows (1: the first, 2: the second), its place in
    // the thread once the stored reply came between them, and the step taken.
    int shown;
    int64_t shownAfter;
    bool forward;
};

std::ostream& operator<<(std::ostream& out, const WindowStepCase& c) {
    return out << c.name;
}

class ItemListMessageWindowTest : public ItemListRefetchTest,
                                  public testing::WithParamInterface<WindowStepCase> {};

TEST_P(ItemListMessageWindowTest, AMessageWindowStepsToAReplyStoredBesideItsMessageAfterALoad) {
    const WindowStepCase& c = GetParam();
    auto written = writtenGroup("alt.test.window");
    ASSERT_TRUE(written);
    auto& [group, db, rows, ann, bob] = *written;
    const double base = 1.0e9 - kDay;
    int firstThread = 0, firstRoot = 0, replies[3] = {0, 0, 0};
    db->execQuery("BEGIN;");
    for (int i = 0; i < 60; ++i) {
        const std::string subject = "Topic " + std::to_string(i);
        const int t = rows.thread();
        const int root = rows.message(subject, ann, base + 100 * i, 0, t);
        const int reply = rows.message("Re: " + subject, bob, base + 100 * i + 50, root, t);
        if (i == 0) {
            std::tie(firstThread, firstRoot) = std::pair(t, root);
            replies[1] = reply;
            replies[2] = rows.message("Re: " + subject, ann, base + 60, root, t);
        }
    }
    ASSERT_NO_FATAL_FAILURE(showWritten(*written));
    ZCLayerListView& list = controller->listView();
    ASSERT_EQ(NBItemListEntry::from(top().at(0))->id()->rowid(), uint32_t(firstThread));

    // The window opens from the list on the first thread's reply, as Return opens it.
    const auto shown = NBDatabaseObjectID::messageID(uint32_t(replies[c.shown]), group);
    controller->openMessageWindowAt(shown);
    ASSERT_EQ(message.windows.size(), 1u);
    std::vector<std::shared_ptr<NBNetworkOperation>> queued;
    std::unique_ptr<NBMessageWindowController> window(NBMessageWindowController::messageViewerWithItemList(
        *engine, message.windows[0].items, controller.get(),
        [&](NBServer*, const std::shared_ptr<NBNetworkOperation>& op) { queued.push_back(op); }));
    window->showItemid(message.windows[0].shown);
    ASSERT_EQ(window->indexPathOfCurrentItem(), (NBMessageWindowController::Position{0, c.shown}));
    // The user moves on in the list to the last row, far below.
    const ZCIndexPath last{top().size() - 1};
    list.centerRowAtIndexPathIfHidden(last, false);
    select({last});
    ASSERT_TRUE(settleUntil());
    ASSERT_FALSE(list.visibleRowPaths().contains(ZCIndexPath{0}));

    // What the load stores: a reply to the first reply, between the two.
    replies[0] = rows.message("Re: Topic 0", ann, base + 55, replies[1], firstThread);
    db->execQuery("UPDATE threads SET count = (SELECT COUNT(*) FROM messages WHERE thread = threads.rowid);");
    controller->reloadItems();
    ASSERT_TRUE(waitForFetch());
    ASSERT_TRUE(settleUntil());

    EXPECT_EQ(window->indexPathOfCurrentItem(), (NBMessageWindowController::Position{0, c.shownAfter}));
    EXPECT_TRUE(window->validateAction(c.forward ? NBMessageWindowController::Action::NextMessage
                                                 : NBMessageWindowController::Action::PreviousMessage));
    if (c.forward)
        window->nextMessage();
    else
        window->previousMessage();
    ASSERT_TRUE(window->currentItemid());
    EXPECT_EQ(window->currentItemid()->rowid(), uint32_t(replies[0]));
    EXPECT_EQ(window->indexPathOfCurrentItem(), (NBMessageWindowController::Position{0, 2}));
    window->pane().cancelLoading();
}

INSTANTIATE_TEST_SUITE_P(, ItemListMessageWindowTest,
                         testing::Values(WindowStepCase{"NextFromTheFirstReply", 1, 1, true},
                                         WindowStepCase{"PreviousFromTheSecondReply", 2, 3, false}),
                         [](const testing::TestParamInfo<WindowStepCase>& info) { return info.param.name; });

// What reads the list anew letting go of what it holds: Undo and Redo of a
// delete and Ignore Sender.
enum class ReadAnewBy { UndoOfADelete, RedoOfADelete, IgnoringTheSender };

std::ostream& operator<<(std::ostream& out, ReadAnewBy by) {
    const char* const names[] = {"undo of a delete", "redo of a delete", "ignoring the sender"};
    return out << names[int(by)];
}

// What the first thread holds once the list was read anew so.
size_t messagesAfter(ReadAnewBy by) {
    return by == ReadAnewBy::IgnoringTheSender ? 1u : 3u;
}

// The file group's row, between the first two topics.
constexpr uint64_t kFileGroupRow = 1;

class ReadAnewFixture : public ItemListRefetchTest {
protected:
    // Sixty threads of a root and a reply, after the first a file group of
    // two volumes by the replier and a text file by the first poster, and a
    // last post by the replier; the first thread and the group read being in
    // view, the user on the last row far below reads the list anew from
    // there, after deleting the text file from the group's sublist for Undo
    // and Redo (and reading both again between the two for Redo). Answers
    // the first thread; the list's fetch has not ended.
    void readAnewFromTheLastRow(ReadAnewBy by, NBRef<NBMessageThread>& thread) {
        written = writtenGroup("alt.test.anew");
        ASSERT_TRUE(written);
        auto& [group, db, rows, ann, bob] = *written;
        const double base = 1.0e9 - kDay;
        const auto [firstThread, firstRoot] = writeSixtyTopics(*written, base);
        const int set = rows.group("holiday", bob, base + 75, "rar");
        volumes = {uint32_t(rows.file("holiday.part1.rar", "rar", bob, base + 75, set, 3000, 1)),
                   uint32_t(rows.file("holiday.part2.rar", "rar", bob, base + 75, set, 3000, 1))};
        text = uint32_t(rows.file("holiday.nfo", "nfo", ann, base + 75, set, 300, 1));
        for (uint32_t file : {volumes[0], volumes[1], text})
            db->execQueryWithFormat("INSERT INTO file_parts (file, part, messageid, idhash, idx, size) "
                                    "VALUES (%u, 1, '<f%u@example.test>', 0, %u, 1500);",
                                    file, file, file * 10);
        rows.message("Bob's own topic", bob, base + 100 * 60, 0, rows.thread());
        ASSERT_NO_FATAL_FAILURE(showWritten(*written));
        ZCLayerListView& list = controller->listView();
        thread = refCast<NBMessageThread>(NBItemListEntry::from(top().at(0))->object());
        ASSERT_TRUE(thread);
        ASSERT_EQ(thread->messages().size(), 2u);
        const ZCIndexPath groupPath{kFileGroupRow};
        fileGroup = refCast<NBFileGroup>(NBItemListEntry::from(top().at(kFileGroupRow))->object());
        ASSERT_TRUE(fileGroup);
        ASSERT_EQ(fileRowids(*fileGroup), filesAfter(ReadAnewBy::UndoOfADelete));
        if (by != ReadAnewBy::IgnoringTheSender) {
            ASSERT_TRUE(list.expandSublistAtIndexPath(groupPath, false));
            ASSERT_TRUE(settleUntil([&] { return sublistShown(list, groupPath); }));
            const std::vector<uint32_t> shown = sublistRowids(groupPath);
            const auto at = std::find(shown.begin(), shown.end(), text);
            ASSERT_NE(at, shown.end());
            select({groupPath.indexPathByAddingIndex(uint64_t(at - shown.begin()))});
            perform("deleteSelection:");
            ASSERT_TRUE(settleUntil());
            ASSERT_TRUE(list.collapseSublistAtIndexPath(groupPath, false));
            ASSERT_TRUE(settleUntil());
            // Read again when the delete changed its row.
            ASSERT_EQ(fileRowids(*fileGroup), filesAfter(ReadAnewBy::RedoOfADelete));
        }
        const ZCIndexPath last{top().size() - 1};
        list.centerRowAtIndexPathIfHidden(last, false);
        select({last});
        ASSERT_TRUE(settleUntil());
        ASSERT_FALSE(list.visibleRowPaths().contains(ZCIndexPath{0}));
        ASSERT_FALSE(list.visibleRowPaths().contains(groupPath));
        // What a load stores meanwhile: a second reply to the first topic,
        // older than the first reply, so that the thread keeps its place.
        const auto storeAReply = [&] {
            rows.message("Re: Topic 0", ann, base + 20, firstRoot, firstThread);
            db->execQuery(
                "UPDATE threads SET count = (SELECT COUNT(*) FROM messages WHERE thread = threads.rowid);");
        };
        switch (by) {
        case ReadAnewBy::UndoOfADelete:
            storeAReply();
            controller->undoStack().undo();
            break;
        case ReadAnewBy::RedoOfADelete:
            controller->undoStack().undo();
            ASSERT_TRUE(waitForFetch());
            ASSERT_TRUE(settleUntil());
            controller->loadItemChildren(thread);
            ASSERT_EQ(thread->messages().size(), 2u);
            controller->loadItemChildren(fileGroup);
            ASSERT_EQ(fileRowids(*fileGroup), filesAfter(ReadAnewBy::UndoOfADelete));
            storeAReply();
            controller->undoStack().redo();
            break;
        case ReadAnewBy::IgnoringTheSender:
            controller->setConfirmation([](const std::string&, const std::string&) { return true; });
            perform("ignoreSender:");
            break;
        }
        ASSERT_TRUE(controller->isFetchingItems());
    }
    // The same, then the fetch ended and the list settled.
    void readAnewAndWaitForTheFetch(ReadAnewBy by, NBRef<NBMessageThread>& thread) {
        ASSERT_NO_FATAL_FAILURE(readAnewFromTheLastRow(by, thread));
        ASSERT_TRUE(waitForFetch());
        ASSERT_TRUE(settleUntil());
    }
    // The rows of the group's files once the list was read anew so: the text
    // file is back after Undo, and gone after Redo or with its poster, the
    // sender of the last row's thread, ignored.
    std::vector<uint32_t> filesAfter(ReadAnewBy by) const {
        std::vector<uint32_t> files = volumes;
        if (by == ReadAnewBy::UndoOfADelete)
            files.push_back(text);
        return files;
    }
    static std::vector<uint32_t> fileRowids(const NBFileGroup& group) {
        std::vector<uint32_t> out;
        for (const auto& file : group.files())
            out.push_back(file->rowid());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The rows of the entries of an open sublist, in their order there.
    std::vector<uint32_t> sublistRowids(const ZCIndexPath& path) {
        std::vector<uint32_t> out;
        const ZCLayerListLayer* sublist = controller->listView().sublistAtIndexPath(path);
        for (ZCLayerListLayer::RowIndex i = 0; sublist && i < sublist->rowCount(); ++i)
            if (const NBItemListEntry* entry = NBItemListEntry::from(sublist->itemAt(i));
                entry && entry->id())
                out.push_back(entry->id()->rowid());
        return out;
    }
    std::unique_ptr<WrittenGroup> written;
    NBRef<NBFileGroup> fileGroup;
    std::vector<uint32_t> volumes;
    uint32_t text = 0;
};

class ItemListReadAnewTest : public ReadAnewFixture,
                             public testing::WithParamInterface<std::tuple<ReadAnewBy, OpenedBy>> {};

// A thread read while the list stood as before shows its messages as stored
// after, however it is opened then: with a reply a load stored meanwhile once
// Undo brought back a deleted file or Redo deleted it again, without the
// posts of an ignored sender.
TEST_P(ItemListReadAnewTest, AThreadReadBeforeShowsItsMessagesAsStoredAfter) {
    const auto [by, openedBy] = GetParam();
    NBRef<NBMessageThread> thread;
    ASSERT_NO_FATAL_FAILURE(readAnewAndWaitForTheFetch(by, thread));
    ZCLayerListView& list = controller->listView();
    const ZCIndexPath first{0};
    ASSERT_EQ(NBItemListEntry::from(top().at(0))->object().get(), thread.get());
    ASSERT_FALSE(list.visibleRowPaths().contains(first));
    const auto subrows = [&] {
        return list.subrowsAtIndexPath(first).value_or(std::vector<std::shared_ptr<ZCListRow>>()).size();
    };

    const size_t after = messagesAfter(by);
    switch (openedBy) {
    case OpenedBy::BeingChosen:
        select({first});
        ASSERT_TRUE(settleUntil());
        // A thread of one message shows as that message.
        if (after == 1) {
            ASSERT_TRUE(message.current && message.current->threadid());
            EXPECT_EQ(message.current->threadid()->rowid(),
                      NBItemListEntry::from(top().at(0))->id()->rowid());
        } else {
            ASSERT_EQ(message.shownThread, thread);
        }
        EXPECT_EQ(thread->messages().size(), after);
        break;
    case OpenedBy::TheMessageWindow:
        controller->loadItemChildren(thread);
        EXPECT_EQ(thread->messages().size(), after);
        break;
    case OpenedBy::ItsSublist:
        if (!list.rowAtIndexPathIsExpanded(first)) {
            ASSERT_TRUE(list.expandSublistAtIndexPath(first, false));
        }
        ASSERT_TRUE(settleUntil([&] { return sublistShown(list, first); }));
        EXPECT_EQ(subrows(), after);
        break;
    }
}

// A file group read while the list stood as before shows its files as stored
// after, however it is opened then: the text file back once Undo brought it
// back, without it after Redo deleted it again or once its poster is ignored.
TEST_P(ItemListReadAnewTest, AFileGroupReadBeforeShowsItsFilesAsStoredAfter) {
    const auto [by, openedBy] = GetParam();
    NBRef<NBMessageThread> thread;
    ASSERT_NO_FATAL_FAILURE(readAnewAndWaitForTheFetch(by, thread));
    ZCLayerListView& list = controller->listView();
    const ZCIndexPath groupPath{kFileGroupRow};
    ASSERT_EQ(NBItemListEntry::from(top().at(kFileGroupRow))->object().get(), fileGroup.get());
    ASSERT_FALSE(list.visibleRowPaths().contains(groupPath));

    const std::vector<uint32_t> after = filesAfter(by);
    switch (openedBy) {
    case OpenedBy::BeingChosen: {
        // Then downloaded, as the Download command takes the chosen group.
        select({groupPath});
        ASSERT_TRUE(settleUntil());
        EXPECT_EQ(fileRowids(*fileGroup), after);
        perform("download:");
        ASSERT_EQ(transfers.queued.size(), 1u);
        ASSERT_EQ(transfers.queued[0].items.size(), 1u);
        auto download = std::dynamic_pointer_cast<NBDownloadFileGroup>(transfers.queued[0].items[0]);
        ASSERT_TRUE(download);
        std::vector<uint32_t> queued;
        for (const auto& item : download->files())
            if (auto file = std::dynamic_pointer_cast<NBDownloadFile>(item); file && file->fileid())
                queued.push_back(file->fileid()->rowid());
        std::sort(queued.begin(), queued.end());
        EXPECT_EQ(queued, after);
        break;
    }
    case OpenedBy::TheMessageWindow:
        controller->loadItemChildren(fileGroup);
        EXPECT_EQ(fileRowids(*fileGroup), after);
        break;
    case OpenedBy::ItsSublist: {
        ASSERT_TRUE(list.expandSublistAtIndexPath(groupPath, false));
        ASSERT_TRUE(settleUntil([&] { return sublistShown(list, groupPath); }));
        std::vector<uint32_t> shown = sublistRowids(groupPath);
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, after);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(, ItemListReadAnewTest,
                         testing::Combine(testing::Values(ReadAnewBy::UndoOfADelete,
                                                          ReadAnewBy::RedoOfADelete,
                                                          ReadAnewBy::IgnoringTheSender),
                                          testing::Values(OpenedBy::BeingChosen, OpenedBy::TheMessageWindow,
                                                          OpenedBy::ItsSublist)));

class ItemListReadAnewWhileFetchingTest : public ReadAnewFixture,
                                          public testing::WithParamInterface<ReadAnewBy> {};

// Read by the message window before the list's fetch has ended, the thread
// already holds its messages as stored.
TEST_P(ItemListReadAnewWhileFetchingTest, AThreadReadBeforeShowsItsMessagesAsStoredAtOnce) {
    NBRef<NBMessageThread> thread;
    ASSERT_NO_FATAL_FAILURE(readAnewFromTheLastRow(GetParam(), thread));
    controller->loadItemChildren(thread);
    EXPECT_EQ(thread->messages().size(), messagesAfter(GetParam()));
    ASSERT_TRUE(waitForFetch());
}

// The same for a file group the message window reads.
TEST_P(ItemListReadAnewWhileFetchingTest, AFileGroupReadBeforeShowsItsFilesAsStoredAtOnce) {
    NBRef<NBMessageThread> thread;
    ASSERT_NO_FATAL_FAILURE(readAnewFromTheLastRow(GetParam(), thread));
    controller->loadItemChildren(fileGroup);
    EXPECT_EQ(fileRowids(*fileGroup), filesAfter(GetParam()));
    ASSERT_TRUE(waitForFetch());
}

INSTANTIATE_TEST_SUITE_P(, ItemListReadAnewWhileFetchingTest,
                         testing::Values(ReadAnewBy::UndoOfADelete, ReadAnewBy::RedoOfADelete,
                                         ReadAnewBy::IgnoringTheSender));

} // namespace

namespace {

// A reply deleted inside its opened thread, the delete undone and done again:
// the list reads its threads anew each time, and the thread read then leaves
// the reply out, as after the first delete, though the undo still holds it.
TEST_F(ItemListRefetchTest, AReplyDeletedAgainByRedoStaysOutOfItsThread) {
    auto written = writtenGroup("alt.test.redo");
    ASSERT_TRUE(written);
    auto& [group, db, rows, ann, bob] = *written;
    const double base = 1.0e9 - kDay;
    const int t = rows.thread();
    const int root = rows.message("Question", ann, base, 0, t);
    rows.message("Re: Question", bob, base + 10, root, t);
    rows.message("Re: Question", ann, base + 20, root, t);
    ASSERT_NO_FATAL_FAILURE(showWritten(*written));
    ZCLayerListView& list = controller->listView();
    auto thread = refCast<NBMessageThread>(NBItemListEntry::from(top().at(0))->object());
    ASSERT_TRUE(thread);
    const ZCIndexPath first{0};
    ASSERT_TRUE(list.expandSublistAtIndexPath(first, false));
    ASSERT_TRUE(settleUntil([&] { return sublistShown(list, first); }));
    ASSERT_EQ(thread->messages().size(), 3u);
    select({first.indexPathByAddingIndex(1)});
    ASSERT_TRUE(settleUntil());
    perform("deleteSelection:");
    ASSERT_TRUE(settleUntil());
    ASSERT_EQ(thread->messages().size(), 2u);
    controller->undoStack().undo();
    ASSERT_TRUE(waitForFetch());
    controller->loadItemChildren(thread);
    EXPECT_EQ(thread->messages().size(), 3u);
    controller->undoStack().redo();
    ASSERT_TRUE(waitForFetch());
    controller->loadItemChildren(thread);
    EXPECT_EQ(thread->messages().size(), 2u);
}

} // namespace
