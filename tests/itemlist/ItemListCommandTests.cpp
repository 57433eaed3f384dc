// SPDX-License-Identifier: MIT
// What the user does in the item list beyond looking: deleting with undo and
// redo (cached copies to the trash only from inside the cache folder), the
// commands against each kind of selection, colour labels, ignoring a poster,
// the mail hand-off of a private reply, downloads handed to the transfers
// queue, the Return, Delete and Space keys (reading on through two groups).
#include "ItemListTestSupport.h"

#include "Action.h"
#include "NBDownloadFile.h"
#include "NBDownloadFileGroup.h"
#include "NBItemListEntry.h"
#include "NBItemListFileSubrow.h"
#include "NBItemListMessageRow.h"
#include "Responder.h"
#include "ZCLayerListView.h"
#include "ZCSublistCollapseButton.h"

#include <QKeyEvent>
#include <QUndoStack>

#include <cstdlib>
#include <QAction>

#include <filesystem>
#include <fstream>
#include <set>

using namespace itemlisttest;
namespace fs = std::filesystem;

namespace {

// Adds to the fixture a standard set of header rows and two lookups: find goes from a database row
// to its place in the list, value goes straight to the database. The tests act through the list
// and then check both sides, so a change that reaches only one of them fails.
class ItemListCommandTest : public ItemListFixture {
protected:
    // Row ids as the header database assigned them, not positions in the list. They stay valid
    // after a fetch, while list indexes must be looked up again with find.
    struct Rows {
        int thread = 0, root = 0, reply = 0, lone = 0, loneThread = 0, group = 0, file1 = 0, file2 = 0,
            single = 0, singleFile = 0;
    };
    // A thread of a root and a reply, a lone post, a group of two files and a group of one.
    // Article numbers (and so Message-IDs) start after indexBase: groups filled
    // with different bases share no article.
    Rows fill(const std::shared_ptr<NBNewsgroup>& group, double base = 1.0e9 - 86400, int indexBase = 0) {
        auto db = open(group);
        HeaderRows rows(*db);
        // Must be set before the first row is made, since the numbering of the articles starts
        // from it. The tests that show two groups together pass 100 for the second one.
        rows.index = indexBase;
        Rows r;
        const int ann = rows.poster("Ann Example");
        const int bob = rows.poster("Bob Builder");
        db->execQueryWithFormat("UPDATE posters SET email = '' WHERE rowid = %d;", bob);
        r.thread = rows.thread();
        r.root = rows.message("Question", ann, base + 10, 0, r.thread);
        r.reply = rows.message("Re: Question", bob, base + 20, r.root, r.thread);
        r.loneThread = rows.thread();
        r.lone = rows.message("Lone post", bob, base + 30, 0, r.loneThread, true);
        r.group = rows.group("Holiday set", ann, base + 40, "rar");
        r.file1 = rows.file("holiday.part1.rar", "rar", ann, base + 40, r.group, 5000000, 3);
        r.file2 = rows.file("holiday.part2.rar", "rar", ann, base + 40, r.group, 5000000, 3);
        r.single = rows.group("readme.nfo", ann, base + 50, "nfo");
        r.singleFile = rows.file("readme.nfo", "nfo", ann, base + 50, r.single, 900, 1);
        // Both counters are computed from the messages, so this runs after the last of them is
        // inserted. The first thread gets unread 2 and count 2, the lone post's thread unread 0
        // and count 1.
        db->execQuery(
            "UPDATE threads SET unread = (SELECT COUNT(*) FROM messages WHERE thread = threads.rowid "
            "AND read = 0), count = (SELECT COUNT(*) FROM messages WHERE thread = threads.rowid);");
        return r;
    }
    // The top-level index of the entry of that type and row id.
    std::optional<uint64_t> find(int32_t type, int rowid) const {
        const ZCListItems items = top();
        for (uint64_t i = 0; i < items.size(); ++i)
            if (auto* e = NBItemListEntry::from(items[i]);
                e && e->type() == type && e->id()->rowid() == uint32_t(rowid))
                return i;
        return std::nullopt;
    }
    // Gives the first column of the first row as text, so numbers are compared as strings such as
    // "2". A failed query or an empty result gives "none", which cannot be mistaken for a count of
    // "0".
    std::string value(const std::shared_ptr<NBNewsgroup>& group, const std::string& sql) {
        auto db = open(group);
        auto rows = db->stringListQuery(sql);
        return rows && !rows->empty() && !rows->front().empty() ? rows->front().front() : std::string("none");
    }
};

// Follows one deletion through its whole life: marked in the database, undone, redone, then purged
// and reopened. After each step the list, the deleted marks and the cached file are compared,
// because each of them could be left behind on its own.
TEST_F(ItemListCommandTest, DeleteUndoRedoAndReopenKeepDatabaseCacheAndListInAgreement) {
    // The trash of this test lives in its own folder.
    const std::string dataHome = folder.file("xdg-data");
    // Sets the variable for the length of the test and puts the old state back in the destructor,
    // which also runs when an ASSERT leaves the test early. Without it, later tests in the same
    // process would inherit this trash folder.
    struct DataHome {
        explicit DataHome(const std::string& path) {
            if (const char* p = std::getenv("XDG_DATA_HOME"))
                saved = p;
            ::setenv("XDG_DATA_HOME", path.c_str(), 1);
        }
        ~DataHome() {
            if (saved)
                ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
            else
                ::unsetenv("XDG_DATA_HOME");
        }
        // Empty when the variable was not set at all, which the destructor answers with unsetenv;
        // a variable set to an empty string is restored as such.
        std::optional<std::string> saved;
    } home(dataHome);
    auto group = makeGroup("alt.test.delete");
    const Rows r = fill(group);
    // A cached copy of the first file; the second's stored path is a link
    // planted in the cache folder that points at a file outside it.
    const std::string cache = engine->folders().cacheFolder().path;
    const fs::path cached = fs::path(cache) / "alt.test.delete" / "holiday.part1.rar";
    const fs::path planted = fs::path(cache) / "alt.test.delete" / "holiday.part2.rar";
    const fs::path outside = fs::path(folder.file("elsewhere")) / "precious.rar";
    // Both parent folders have to exist first: an ofstream does not create directories, and
    // neither does create_symlink.
    fs::create_directories(cached.parent_path());
    fs::create_directories(outside.parent_path());
    std::ofstream(cached) << "cached copy";
    std::ofstream(outside) << "not ours";
    fs::create_symlink(outside, planted);
    {
        auto db = open(group);
        // Both paths lie inside the cache folder by their text, but only the first is a regular
        // file there. Deleting the group therefore meets one copy it may move and one link it must
        // leave, in the same operation.
        db->execQueryWithFormat("INSERT INTO file_cache (file, path) VALUES (%d, '%s'), (%d, '%s');", r.file1,
                                cached.c_str(), r.file2, planted.c_str());
    }
    show({group});
    const size_t before = top().size();
    // The thread, the lone post's thread, the group of two and the group of one. Replies and files
    // inside sublists are not counted, so deleting two top-level entries has to leave 2.
    ASSERT_EQ(before, 4u);
    auto groupIndex = find(NBDatabaseObjectID::FileGroup, r.group);
    auto loneIndex = find(NBDatabaseObjectID::Thread, r.loneThread);
    ASSERT_TRUE(groupIndex && loneIndex);
    select({ZCIndexPath{*groupIndex}, ZCIndexPath{*loneIndex}});
    EXPECT_TRUE(enabled("deleteSelection:"));
    // Goes through the key handler rather than the command, so the key's binding to deletion is
    // tested as well.
    key(Qt::Key_Delete);

    EXPECT_EQ(top().size(), before - 2);
    EXPECT_FALSE(find(NBDatabaseObjectID::FileGroup, r.group));
    // Deletion only marks rows at this stage: the two files of the set carry deleted = 1 and are
    // still in the table. Undo relies on that, as it has only the marks to clear.
    EXPECT_EQ(value(group, "SELECT COUNT(*) FROM files WHERE deleted = 1;"), "2");
    EXPECT_EQ(value(group, "SELECT deleted FROM messages WHERE rowid = " + std::to_string(r.lone) + ";"),
              "1");
    EXPECT_FALSE(fs::exists(cached));
    auto fileid = NBDatabaseObjectID::fileID(uint32_t(r.file1), group);
    auto trashed = controller->trashedPathForFile(fileid);
    ASSERT_TRUE(trashed);
    // rfind with position 0 can match only at the very start, so a result of 0 means the trashed
    // path begins with this test's data folder.
    EXPECT_EQ(trashed->rfind(dataHome, 0), 0u) << *trashed;
    EXPECT_TRUE(fs::exists(*trashed));
    // The planted link and what it points at are left alone.
    EXPECT_TRUE(fs::exists(outside));
    // is_symlink looks at the link itself, whereas exists would follow it and report on the
    // target. The check above covers the target, this one the link.
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_FALSE(controller->trashedPathForFile(NBDatabaseObjectID::fileID(uint32_t(r.file2), group)));

    // Undo: marks cleared, the cached copy back in its folder, the rows back and selected.
    controller->undoStack().undo();
    // The undone rows come back through a new fetch, so the list must not be examined before the
    // fetch has finished and the layout has settled.
    ASSERT_TRUE(waitForFetch());
    settle();
    EXPECT_EQ(top().size(), before);
    EXPECT_EQ(value(group, "SELECT COUNT(*) FROM files WHERE deleted = 1;"), "0");
    EXPECT_TRUE(fs::exists(cached));
    // The copy is moved out of the trash, not duplicated: it exists again in the cache and no
    // longer at the trashed path.
    EXPECT_FALSE(fs::exists(*trashed));
    EXPECT_EQ(controller->listView().selectionIndexPaths().size(), 2u);
    // Redo: deleted again without row paths, the list reloaded.
    controller->undoStack().redo();
    ASSERT_TRUE(waitForFetch());
    EXPECT_EQ(top().size(), before - 2);
    EXPECT_FALSE(fs::exists(cached));
    EXPECT_EQ(value(group, "SELECT COUNT(*) FROM files WHERE deleted = 1;"), "2");

    // Quit and reopen: the purge removed the rows; the list and the cache agree.
    controller->flushDeletedItems();
    controller.reset();
    EXPECT_EQ(value(group, "SELECT COUNT(*) FROM files;"), "1");
    // The controller is null at this point, and show provides a new one. Its undo stack is empty,
    // so a purged deletion cannot be undone after reopening.
    show({group});
    EXPECT_EQ(top().size(), before - 2);
    EXPECT_FALSE(fs::exists(cached));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(controller->undoStack().count(), 0);
}

// Which commands each kind of selection enables.
TEST_F(ItemListCommandTest, CommandsFollowTheSelection) {
    auto group = makeGroup("alt.test.commands");
    const Rows r = fill(group);
    show({group});
    const auto thread = *find(NBDatabaseObjectID::Thread, r.thread);
    ASSERT_TRUE(find(NBDatabaseObjectID::Thread, r.loneThread));
    const auto lone = *find(NBDatabaseObjectID::Thread, r.loneThread);
    const auto set = *find(NBDatabaseObjectID::FileGroup, r.group);
    // The two sublists must be open before the cases run, because paths such as {thread, 0} and
    // {set, 0} address rows inside them. Opening a sublist does not shift the top-level indexes
    // found above.
    ASSERT_TRUE(controller->listView().expandSublistAtIndexPath(ZCIndexPath{thread}, false));
    ASSERT_TRUE(controller->listView().expandSublistAtIndexPath(ZCIndexPath{set}, false));
    settle();
    struct Case {
        const char* name;
        std::vector<ZCIndexPath> selection;
        // download, markAsRead, markAsUnread, deleteSelection, markThreadAsRead, deleteThreadBranch,
        // ignoreSender
        std::vector<bool> enabled;
    };
    // A thread of one message behaves as that message: the lone post is already read, so only
    // marking it unread applies, and it offers no branch to delete. In the mixed case a command is
    // enabled when one part of the selection can use it, download for the set and markAsRead for
    // the thread, but ignoreSender is not offered.
    const std::vector<Case> cases = {
        {"empty", {}, {false, false, false, false, false, false, false}},
        {"message", {ZCIndexPath{thread, 0}}, {false, true, false, true, true, true, true}},
        {"read message", {ZCIndexPath{lone}}, {false, false, true, true, false, false, true}},
        {"thread", {ZCIndexPath{thread}}, {false, true, false, true, false, false, true}},
        {"file", {ZCIndexPath{set, 0}}, {true, false, false, true, false, false, true}},
        {"file group", {ZCIndexPath{set}}, {true, false, false, true, false, false, true}},
        {"mixed", {ZCIndexPath{thread}, ZCIndexPath{set}}, {true, true, false, true, false, false, false}},
    };
    // The order must match the columns of Case::enabled, since the loop below pairs them by index.
    const char* actions[] = {"download:",         "markAsRead:",         "markAsUnread:", "deleteSelection:",
                             "markThreadAsRead:", "deleteThreadBranch:", "ignoreSender:"};
    for (const Case& c : cases) {
        select(c.selection);
        for (size_t a = 0; a < c.enabled.size(); ++a)
            EXPECT_EQ(enabled(actions[a]), c.enabled[a]) << c.name << " " << actions[a];
        // Always there: new message, upload with a group shown, mark all read while posts are listed.
        EXPECT_TRUE(enabled("newMessage:")) << c.name;
        EXPECT_TRUE(enabled("upload:")) << c.name;
        EXPECT_TRUE(enabled("markAllRead:")) << c.name;
    }
    // The toggle's title: the menu item always follows the selection, the
    // toolbar button only while something is selected.
    const auto toggleTitle = [&](bool inToolBar) {
        ActionValidation item;
        item.title = QStringLiteral("Mark as Read");
        item.inToolBar = inToolBar;
        controller->validate(Action::named("toggleSelectionRead:"), item);
        return item.title.toStdString();
    };
    select({});
    EXPECT_EQ(toggleTitle(false), "Mark as Unread");
    EXPECT_EQ(toggleTitle(true), "Mark as Read");
    select({ZCIndexPath{lone}});
    EXPECT_EQ(toggleTitle(true), "Mark as Unread");
    // Child 0 of an open thread is its root message, which is unread here, so the toggle offers to
    // mark it read. The reply is child 1.
    select({ZCIndexPath{thread, 0}});
    EXPECT_EQ(toggleTitle(true), "Mark as Read");
    // Effects on the header database.
    select({ZCIndexPath{thread}});
    // Marking the thread row reaches both of its messages, so the sum of the read flags goes from
    // 0 to 2, and back to 0 after markAsUnread.
    perform("markAsRead:");
    EXPECT_EQ(value(group, "SELECT SUM(read) FROM messages WHERE thread = " + std::to_string(r.thread) + ";"),
              "2");
    perform("markAsUnread:");
    EXPECT_EQ(value(group, "SELECT SUM(read) FROM messages WHERE thread = " + std::to_string(r.thread) + ";"),
              "0");
    select({ZCIndexPath{thread, 0}, ZCIndexPath{set}});
    // Swatch 1 stores the colour as an integer: 0xFF9892 comes back from the query as the decimal
    // text 16750738, which is why the expected value is built with to_string. Index 0 stores 0 and
    // so removes the label.
    controller->setColorForSelection(1);
    EXPECT_EQ(value(group, "SELECT color FROM messages WHERE rowid = " + std::to_string(r.root) + ";"),
              std::to_string(0xFF9892));
    controller->setColorForSelection(-1); // between swatches: nothing changes
    EXPECT_EQ(value(group, "SELECT color FROM messages WHERE rowid = " + std::to_string(r.root) + ";"),
              std::to_string(0xFF9892));
    controller->setColorForSelection(0);
    EXPECT_EQ(value(group, "SELECT color FROM messages WHERE rowid = " + std::to_string(r.root) + ";"), "0");
    perform("markAllRead:");
    EXPECT_EQ(value(group, "SELECT COUNT(*) FROM messages WHERE read = 0;"), "0");
    // Deleting a branch takes the message and its deeper replies only.
    controller->perform(Action::named("markAsUnread:"), nullptr);
    select({ZCIndexPath{thread, 0}});
    perform("deleteThreadBranch:");
    // The root was selected and has one reply, so two of the three messages are marked. The lone
    // post belongs to another thread and stays.
    EXPECT_EQ(value(group, "SELECT COUNT(*) FROM messages WHERE deleted = 1;"), "2");
}

// The collapse button of a reply inside an open thread closes the thread,
// as the one of a file inside an open group closes the group.
TEST_F(ItemListCommandTest, TheCollapseButtonOfARowInsideAnOpenSublistClosesIt) {
    auto group = makeGroup("alt.test.collapse");
    const Rows r = fill(group);
    show({group});
    const auto thread = *find(NBDatabaseObjectID::Thread, r.thread);
    const auto set = *find(NBDatabaseObjectID::FileGroup, r.group);
    ZCLayerListView& list = controller->listView();
    // Runs the same steps for both kinds of sublist. Closing the thread in the first pass leaves
    // the set's top-level index valid for the second.
    for (const uint64_t top : {thread, set}) {
        ASSERT_TRUE(list.expandSublistAtIndexPath(ZCIndexPath{top}, false));
        settle();
        ASSERT_TRUE(list.rowAtIndexPathIsExpanded(ZCIndexPath{top}));
        std::shared_ptr<ZCListRow> row = list.rowAtIndexPath(ZCIndexPath{top, 0});
        ASSERT_TRUE(row);
        // The two row classes each have their own collapseButton, so the row is cast to find out
        // which one it is. A row of neither class leaves the pointer null and stops the test. The
        // shared pointer held in row keeps the row alive while its button's action closes the
        // sublist around it.
        ZCButtonLayer* button = nullptr;
        if (auto message = std::dynamic_pointer_cast<NBItemListMessageRow>(row))
            button = message->collapseButton();
        else if (auto file = std::dynamic_pointer_cast<NBItemListFileSubrow>(row))
            button = file->collapseButton();
        ASSERT_NE(button, nullptr) << top;
        EXPECT_TRUE(button->sendAction()) << top;
        settle();
        EXPECT_FALSE(list.rowAtIndexPathIsExpanded(ZCIndexPath{top})) << top;
    }
}

TEST_F(ItemListCommandTest, TheViewMenusThreadGroupAndEncodingCommandsReachTheSelectedNodes) {
    auto group = makeGroup("alt.test.view");
    fill(group);
    sourceList.add(group);
    show({group});
    perform("toggleMessagesThreaded:");
    perform("toggleFilesGrouped:");
    EXPECT_FALSE(controller->threadMessages());
    EXPECT_FALSE(controller->groupFiles());
    const std::vector<std::pair<std::string, bool>> stored = {{"threadMessages", false},
                                                              {"groupFiles", false}};
    // Compares the whole record, so each toggle must have stored its new value once, in this
    // order, and nothing else may have been stored.
    EXPECT_EQ(sourceList.storedBools, stored);

    // Text Encoding > UTF-8: the item's number is the encoding.
    QAction utf8;
    // The command reads its argument from the data of the triggering QAction, so the number has to
    // be in the variant before perform is called.
    utf8.setData(QVariant::fromValue<qulonglong>(4));
    ASSERT_TRUE(enabled("setTextEncoding:"));
    controller->perform(Action::named("setTextEncoding:"), &utf8);
    EXPECT_EQ(controller->encoding(), 4u);
    // One choice has three effects: the controller remembers it, the source list stores it and the
    // message pane is told to use it. The exact vectors also show that each was told only once.
    EXPECT_EQ(sourceList.storedEncodings, std::vector<uint64_t>{4});
    EXPECT_EQ(message.forcedEncodings, std::vector<uint64_t>{4});
    // The menu's check mark is on the chosen encoding's item only.
    for (uint64_t tag : {4u, 5u}) {
        ActionValidation item;
        item.tag = tag;
        // Starts as On for both tags, so the item with tag 5 passes only if validate actively
        // switches it off. Both items stay enabled.
        item.state = ActionValidation::State::On;
        EXPECT_TRUE(controller->validate(Action::named("setTextEncoding:"), item));
        EXPECT_EQ(item.state, tag == 4 ? ActionValidation::State::On : ActionValidation::State::Off) << tag;
    }
}

TEST_F(ItemListCommandTest, TheViewMenusKindSwitchAndThumbnailSizesReachTheList) {
    auto group = makeGroup("alt.test.kinds");
    fill(group);
    show({group});
    // Reports whether the item carries the check mark. The EXPECT inside also requires it to be
    // enabled, whether checked or not.
    auto state = [&](const char* action) {
        ActionValidation item;
        EXPECT_TRUE(controller->validate(Action::named(action), item)) << action;
        return item.state == ActionValidation::State::On;
    };
    // The set of entry types at the top level, which is enough to see whether files or messages
    // are listed without depending on counts or order.
    auto kinds = [&] {
        std::set<int32_t> types;
        for (const auto& item : top())
            if (NBItemListEntry* e = NBItemListEntry::from(item))
                types.insert(e->type());
        return types;
    };
    const std::set<int32_t> all = kinds();
    ASSERT_TRUE(all.count(NBDatabaseObjectID::FileGroup) && all.count(NBDatabaseObjectID::Thread));
    EXPECT_TRUE(state("showAllItemTypes:"));
    // The number is the value kept in the defaults: 1 for files only, 2 for messages only, 0 for
    // both. The cases end on showAllItemTypes, which also proves that the way back from a
    // restricted list works.
    struct Case {
        const char* action;
        int types;
        bool files, messages;
    } cases[] = {{"showFilesOnly:", 1, true, false},
                 {"showMessagesOnly:", 2, false, true},
                 {"showAllItemTypes:", 0, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        perform(c.action);
        // Switching the kinds fetches the list anew, so the entries are inspected only after the
        // fetch has ended.
        ASSERT_TRUE(waitForFetch());
        settle();
        EXPECT_EQ(controller->visibleTypes(), c.types);
        EXPECT_EQ(engine->defaults().integerForKey("NBItemListVisibleTypes"), c.types);
        EXPECT_TRUE(state(c.action));
        for (const char* other : {"showAllItemTypes:", "showFilesOnly:", "showMessagesOnly:"}) {
            if (std::string(other) != c.action) {
                EXPECT_FALSE(state(other)) << other;
            }
        }
        const std::set<int32_t> shown = kinds();
        EXPECT_EQ(shown.count(NBDatabaseObjectID::FileGroup) != 0, c.files);
        // A post may be listed as a thread or as a single message, and either counts as messages
        // being shown.
        EXPECT_EQ(shown.count(NBDatabaseObjectID::Thread) != 0 ||
                      shown.count(NBDatabaseObjectID::Message) != 0,
                  c.messages);
    }

    // Thumbnail sizes: steps of 20 between the slider's ends, each stored.
    controller->setThumbnailSize(100);
    perform("makeThumbnailsBigger:");
    EXPECT_EQ(controller->thumbnailSize(), 120);
    perform("sliderLargeButtonPressed:");
    EXPECT_EQ(controller->thumbnailSize(), 240);
    EXPECT_FALSE(enabled("makeThumbnailsBigger:"));
    EXPECT_FALSE(enabled("sliderLargeButtonPressed:"));
    perform("makeThumbnailsSmaller:");
    EXPECT_EQ(controller->thumbnailSize(), 220);
    perform("sliderSmallButtonPressed:");
    EXPECT_EQ(controller->thumbnailSize(), 40);
    EXPECT_FALSE(enabled("makeThumbnailsSmaller:"));
    EXPECT_TRUE(enabled("makeThumbnailsBigger:"));
    EXPECT_EQ(engine->defaults().doubleForKey("NBThumbnailSize"), 40);
}

TEST_F(ItemListCommandTest, DownloadsGoToTheTransfersQueueAndAGroupOfOneAsItsFile) {
    auto group = makeGroup("alt.test.download");
    const Rows r = fill(group);
    show({group});
    const auto set = *find(NBDatabaseObjectID::FileGroup, r.group);
    const auto single = *find(NBDatabaseObjectID::FileGroup, r.single);
    select({ZCIndexPath{set}});
    perform("download:");
    ASSERT_EQ(transfers.queued.size(), 1u);
    ASSERT_EQ(transfers.queued[0].items.size(), 1u);
    // A set of two is queued as one group item, not as two separate files, and a plain download
    // does not ask to go next.
    EXPECT_TRUE(std::dynamic_pointer_cast<NBDownloadFileGroup>(transfers.queued[0].items[0]));
    EXPECT_FALSE(transfers.queued[0].next);
    select({ZCIndexPath{single}});
    perform("downloadNext:");
    ASSERT_EQ(transfers.queued.size(), 2u);
    // The single group and its file are both named readme.nfo, so the name alone proves little.
    // The cast is what shows that the file was queued instead of its group.
    auto file = std::dynamic_pointer_cast<NBDownloadFile>(transfers.queued[1].items.at(0));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->name(), "readme.nfo");
    EXPECT_TRUE(transfers.queued[1].next);
    // Return on a group of two opens it; on a group of one downloads it.
    select({ZCIndexPath{set}});
    key(Qt::Key_Return);
    EXPECT_TRUE(controller->listView().indexPathsOfExpandedRows().contains(ZCIndexPath{set}));
    select({ZCIndexPath{single}});
    key(Qt::Key_Return);
    // Two downloads were queued before the Return keys. Only the second Return adds one, so 3 also
    // confirms that opening the set queued nothing.
    EXPECT_EQ(transfers.queued.size(), 3u);
}

TEST_F(ItemListCommandTest, ReturnOnOneArticleOrThreadOpensItsMessageWindow) {
    auto group = makeGroup("alt.test.return");
    const Rows r = fill(group);
    show({group});
    const auto thread = *find(NBDatabaseObjectID::Thread, r.thread);
    const auto lone = *find(NBDatabaseObjectID::Thread, r.loneThread);
    select({ZCIndexPath{thread}});
    key(Qt::Key_Return);
    ASSERT_EQ(message.windows.size(), 1u);
    EXPECT_EQ(message.windows[0].shown->rowid(), uint32_t(r.thread));
    // The window receives the whole top-level list along with the shown entry, not just the
    // selected row.
    EXPECT_EQ(message.windows[0].items.size(), top().size());
    ASSERT_TRUE(controller->listView().expandSublistAtIndexPath(ZCIndexPath{thread}, false));
    select({ZCIndexPath{thread, 1}});
    // Key_Enter is the key of the numeric keypad, which Qt reports separately from Key_Return.
    // Here it opens child 1 of the thread, the reply, as a message.
    key(Qt::Key_Enter);
    ASSERT_EQ(message.windows.size(), 2u);
    EXPECT_EQ(message.windows[1].shown->type(), NBDatabaseObjectID::Message);
    // Two rows: nothing opens.
    select({ZCIndexPath{thread}, ZCIndexPath{lone}});
    key(Qt::Key_Return);
    EXPECT_EQ(message.windows.size(), 2u);
    EXPECT_TRUE(transfers.queued.empty());
}

TEST_F(ItemListCommandTest, IgnoringAPosterRemovesTheirPostsFromEveryShownGroupAndAddsAKillRule) {
    auto first = makeGroup("alt.test.ignore.one");
    auto second = makeGroup("alt.test.ignore.two");
    const Rows r = fill(first);
    // The later base and the article numbers from 101 or so onward keep the second group's posts
    // distinct, so what disappears from it does so because of the poster and not because an
    // article is shared.
    fill(second, 1.0e9 - 3600, 100);
    // Ann has the same address in both groups: one rule is added for her.
    for (const auto& g : {first, second})
        open(g)->execQuery("UPDATE posters SET email = 'ann@example.test' WHERE fullname = 'Ann Example';");
    show({first, second});
    const auto set = *find(NBDatabaseObjectID::FileGroup, r.group);
    select({ZCIndexPath{set}});
    std::string asked, explained;
    // Answers no the first time and records what was asked. A refusal must leave the kill rules
    // empty; the same command is then repeated with a confirmation that answers yes.
    controller->setConfirmation([&](const std::string& question, const std::string& explanation) {
        asked = question;
        explained = explanation;
        return false;
    });
    perform("ignoreSender:");
    EXPECT_EQ(asked, "Are you sure you want to ignore \"Ann Example\"?");
    // An English explanation, not its key.
    EXPECT_NE(explained.find("rule"), std::string::npos) << explained;
    EXPECT_TRUE(preferences.killRules.empty());
    controller->setConfirmation([](const std::string&, const std::string&) { return true; });
    perform("ignoreSender:");
    ASSERT_TRUE(waitForFetch());
    // Ann has a poster row in each group's database, yet exactly one rule may result, because the
    // address is the same in both.
    EXPECT_EQ(preferences.killRules, std::vector<std::string>{"Ann Example"});
    // Nothing of Ann's is left in either group; Bob's posts are.
    const std::string ann = "(SELECT rowid FROM posters WHERE fullname = 'Ann Example')";
    for (const auto& g : {first, second}) {
        EXPECT_EQ(value(g, "SELECT COUNT(*) FROM messages WHERE poster IN " + ann + ";"), "0") << g->name();
        EXPECT_EQ(value(g, "SELECT COUNT(*) FROM files WHERE poster IN " + ann + ";"), "0") << g->name();
        EXPECT_NE(value(g, "SELECT COUNT(*) FROM messages;"), "0") << g->name();
    }
    // The loop below would pass on an empty list, so the list is first required to hold Bob's
    // posts. Every file was Ann's, hence no file group may remain.
    EXPECT_FALSE(top().empty());
    for (const auto& item : top())
        EXPECT_NE(NBItemListEntry::from(item)->type(), NBDatabaseObjectID::FileGroup);
    EXPECT_TRUE(controller->listView().selectionIndexPaths().empty());
}

// Records the composers opened.
class ComposerRecorder : public FakeMessageServices {
public:
    void openComposer(const NBRef<NBDatabaseObject>& item,
                      const std::vector<std::shared_ptr<NBNewsgroup>>& groups, NBSourceListNodeServices*,
                      const std::optional<util::NBStyledText>&) override {
        composers.push_back({item, groups});
    }
    std::vector<std::pair<NBRef<NBDatabaseObject>, std::vector<std::shared_ptr<NBNewsgroup>>>> composers;
};

// The application database's newsgroups by row id.
class RowidApplication : public FakeApplication {
public:
    // Resolves row ids through the inherited index, and the result follows the order of that
    // index, not of the argument. Crossposted groups are found this way, as the article stores
    // only their row ids.
    NewsgroupList newsgroupsForRowids(const std::vector<int32_t>& rowids) const override {
        NewsgroupList out;
        for (const auto& [rowid, group] : newsgroupIndexForRowids(rowids))
            out.push_back(group);
        return out;
    }
};

TEST_F(ItemListCommandTest, ReplyToAllGroupsAddsTheGroupsTheArticleWasCrosspostedTo) {
    auto group = makeGroup("alt.test.reply");
    auto other = makeGroup("alt.test.elsewhere");
    const Rows r = fill(group);
    // Records that the root article was also posted to the other group. That group is never shown,
    // so a reply can learn of it only from this row.
    open(group)->execQueryWithFormat(
        "INSERT INTO message_crossposts (message, newsgroup, idx, targetrowid) VALUES (%d, %d, 7, 0);",
        r.root, other->rowid());
    ComposerRecorder recorder;
    RowidApplication app;
    // Copied after both groups have been made, so that the lookup by row id can find the other
    // one.
    app.groups = application.groups;
    NBItemListController::Services services;
    services.application = &app;
    services.sourceList = &sourceList;
    services.message = &recorder;
    services.transfers = &transfers;
    // Replaces the fixture's controller, because the recorder has to be among the services it is
    // built with. The new controller brings a new view, which is sized and shown before the list
    // is used.
    controller = std::make_unique<NBItemListController>(*engine, services);
    controller->view()->resize(900, 420);
    controller->view()->show();
    show({group});
    const ZCListItems items = top();
    std::optional<uint64_t> thread;
    for (uint64_t i = 0; i < items.size(); ++i)
        if (auto* e = NBItemListEntry::from(items[i]);
            e && e->type() == NBDatabaseObjectID::Thread && e->id()->rowid() == uint32_t(r.thread))
            thread = i;
    ASSERT_TRUE(thread);
    ASSERT_TRUE(controller->listView().expandSublistAtIndexPath(ZCIndexPath{*thread}, false));
    settle();
    select({ZCIndexPath{*thread, 0}});

    controller->replyToMessage();
    controller->replyToAllGroups();
    ASSERT_EQ(recorder.composers.size(), 2u);
    ASSERT_EQ(recorder.composers[0].second.size(), 1u);
    EXPECT_EQ(recorder.composers[0].second[0], group);
    // The shown group comes first and the crossposted one after it. The plain reply before it
    // names the shown group alone, although the article has the crosspost in both cases.
    ASSERT_EQ(recorder.composers[1].second.size(), 2u);
    EXPECT_EQ(recorder.composers[1].second[0], group);
    EXPECT_EQ(recorder.composers[1].second[1]->name(), "alt.test.elsewhere");
    // The controller belongs to the fixture and would outlive this function, but it was given
    // pointers to the local recorder and application. It is destroyed here while they still exist.
    controller.reset();
}

// A follow-up to a file opens a composer on that file, in its newsgroup:
// the composer refers to the file's first article.
TEST_F(ItemListCommandTest, ReplyToAFileOpensAComposerOnTheFile) {
    auto group = makeGroup("alt.test.files");
    const Rows r = fill(group);
    ComposerRecorder recorder;
    NBItemListController::Services services;
    services.application = &application;
    services.sourceList = &sourceList;
    services.message = &recorder;
    services.transfers = &transfers;
    controller = std::make_unique<NBItemListController>(*engine, services);
    controller->view()->resize(900, 420);
    controller->view()->show();
    show({group});
    // Accepts either form a group of one can take in the list, its file or the group itself, since
    // the reply must lead to the file in both cases.
    std::optional<uint64_t> row = find(NBDatabaseObjectID::File, r.singleFile);
    if (!row)
        row = find(NBDatabaseObjectID::FileGroup, r.single);
    ASSERT_TRUE(row);
    select({ZCIndexPath{*row}});
    controller->replyToMessage();
    controller->replyToAllGroups();
    ASSERT_EQ(recorder.composers.size(), 2u);
    for (const auto& [item, groups] : recorder.composers) {
        // The composer receives a list item that is not a message, so it has to work out the
        // article from the file. Both commands give the same single group.
        ASSERT_NE(dynamic_cast<NBListItem*>(item.get()), nullptr);
        EXPECT_EQ(dynamic_cast<NBMessage*>(item.get()), nullptr);
        EXPECT_EQ(groups, (std::vector<std::shared_ptr<NBNewsgroup>>{group}));
    }
    // As in the test before, the controller must go before the local recorder it points to.
    controller.reset();
}

TEST_F(ItemListCommandTest, APrivateReplyOpensOnlyAMailLink) {
    auto group = makeGroup("alt.test.mail");
    fill(group);
    show({group});
    std::vector<std::string> opened;
    // Takes the place of the system's opener, so nothing is launched and each URL that would be
    // opened is recorded.
    controller->setURLOpener([&](const std::string& url) { opened.push_back(url); });
    message.current = NBMessage::message();
    message.replyURL = "mailto:ann@example.test?subject=Re%3A%20Question";
    perform("replyToSender:");
    message.replyURL = "https://example.test/not-mail";
    perform("replyToSender:");
    message.replyURL = "file:///etc/passwd";
    perform("replyToSender:");
    // Three replies were attempted and one URL was opened: the https and file URLs are dropped.
    // The mail link arrives unchanged, with its percent escapes intact.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "mailto:ann@example.test?subject=Re%3A%20Question");
    // The command depends on a message being shown, not on the selection, so clearing the current
    // message disables it.
    message.current = nullptr;
    EXPECT_FALSE(enabled("replyToSender:"));
}

TEST_F(ItemListCommandTest, TheSpaceBarReadsOnThroughUnreadPostsOfTwoGroups) {
    auto first = makeGroup("alt.test.space.one");
    auto second = makeGroup("alt.test.space.two");
    const Rows a = fill(first, 1.0e9 - 86400);
    // The two bases lie 82800 seconds apart and fill spreads its dates over 50 seconds, so the
    // posts of the groups do not interleave by date.
    const Rows b = fill(second, 1.0e9 - 3600, 100);
    engine->defaults().setBool(true, "NBSpaceBarSelectsNextUnread");
    show({first, second});
    // Reading a post as the message pane would: it announces the read.
    auto readSelection = [&] {
        auto paths = controller->listView().selectionIndexPaths();
        ASSERT_EQ(paths.size(), 1u);
        NBItemListEntry* e = NBItemListEntry::from(controller->listView().itemAtIndexPath(paths.front()));
        ASSERT_TRUE(e && e->id());
        controller->loadItemIDs({e->id()});
        // A thread of several messages shows its overview: nothing is read.
        if (auto m = refCast<NBMessage>(e->object())) {
            message.current = m;
            controller->messageWasRead(m);
        }
    };
    // Pairs the row id with its newsgroup, because each group's database numbers its own rows and
    // the two roots could share an id.
    auto selectedRowid = [&] {
        auto paths = controller->listView().selectionIndexPaths();
        NBItemListEntry* e = NBItemListEntry::from(controller->listView().itemAtIndexPath(paths.front()));
        auto* m = dynamic_cast<NBMessage*>(e->object().get());
        // A thread row counts as row 0 of its group.
        return std::make_pair(e->id()->newsgroup(), m ? m->rowid() : 0u);
    };
    select({ZCIndexPath{0}}); // the first group's thread
    message.current = NBMessage::message();
    // The shown article still scrolls once.
    message.scrollsLeft = 1;
    key(Qt::Key_Space);
    EXPECT_EQ(controller->listView().selectionIndexPaths().front(), ZCIndexPath{0});
    std::vector<std::pair<std::shared_ptr<NBNewsgroup>, uint32_t>> visited;
    // Each round presses, records the place and then reads it. The third press lands on the second
    // group's thread row, where nothing is read, so that group needs three presses for its two
    // messages and the total is five.
    for (int i = 0; i < 5; ++i) {
        key(Qt::Key_Space);
        visited.push_back(selectedRowid());
        readSelection();
    }
    // The thread's two messages, then over the read lone post and the files to
    // the second group's thread, which the next press opens.
    using Visit = std::pair<std::shared_ptr<NBNewsgroup>, uint32_t>;
    const std::vector<Visit> expected = {{first, uint32_t(a.root)},
                                         {first, uint32_t(a.reply)},
                                         {second, 0u},
                                         {second, uint32_t(b.root)},
                                         {second, uint32_t(b.reply)}};
    EXPECT_EQ(visited, expected);
    // The root and the reply were read on the way, and the lone post was filled in as read, so no
    // unread message is left in either group.
    EXPECT_EQ(value(first, "SELECT COUNT(*) FROM messages WHERE read = 0;"), "0");
    EXPECT_EQ(value(second, "SELECT COUNT(*) FROM messages WHERE read = 0;"), "0");
}

} // namespace
