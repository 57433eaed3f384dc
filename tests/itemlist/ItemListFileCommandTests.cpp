// SPDX-License-Identifier: MIT
// The item list's commands that reach outside the list, against each kind of
// selection: saving attachments and articles, exporting an NZB, downloading
// to a chosen folder, revealing a download, opening a message window and
// running the groups' rules; the option key and PAR 2.0 index files in
// downloads; double clicks, the delayed display of a clicked selection, the
// divider and files dropped on the list.
#include "ItemListTestSupport.h"

#include "Action.h"
#include "NBDownloadFile.h"
#include "NBDownloadFileGroup.h"
#include "NBItemListEntry.h"
#include "NBItemListFileRow.h"
#include "NBItemListThreadRow.h"
#include "NBFileListDownloadButton.h"
#include "ZCDisclosureButtonLayer.h"
#include "NBRuleDictionary.h"
#include "NBRuleSet.h"
#include "PAR2File.h"
#include "Responder.h"
#include "TestFolder.h"
#include "UserDefaults.h"
#include "ZCLayerListContentView.h"
#include "ZCLayerListView.h"

#include <QApplication>
#include <QFileDialog>
#include <QMimeData>
#include <QMouseEvent>
#include <QSplitter>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace itemlisttest;
namespace fs = std::filesystem;

namespace {

// The fixture behind these tests. fill() stores a known set of posts and files in a newsgroup's
// database, find() and childPath() turn database row ids into list positions, and answerPanels()
// stands in for the file dialogs, so a test can perform a command without a window waiting for
// input.
class ItemListFileCommandTest : public ItemListFixture {
protected:
    // Database row ids as returned by HeaderRows, not list positions. A test passes them through
    // find() or childPath() to get a path, and compares them with rowid() after a cast to
    // uint32_t.
    struct Rows {
        int thread = 0, root = 0, reply = 0, group = 0, file1 = 0, file2 = 0, par2 = 0, nfo = 0, single = 0,
            singleFile = 0, rarGroup = 0, rarFile = 0;
    };
    // A thread of two posts (Ann asks, Bob answers), a RAR set of two
    // volumes with a PAR 2.0 index and a text file, a one-file text group and
    // a one-file RAR group.
    Rows fill(const std::shared_ptr<NBNewsgroup>& group) {
        auto db = open(group);
        HeaderRows rows(*db);
        Rows r;
        const double base = 1.0e9 - 86400;
        const int ann = rows.poster("Ann Example");
        const int bob = rows.poster("Bob Builder");
        r.thread = rows.thread();
        r.root = rows.message("Question", ann, base + 10, 0, r.thread);
        // The reply names the root post as its parent and shares its thread, so the thread has
        // exactly two messages and opens to two child rows.
        r.reply = rows.message("Re: Question", bob, base + 20, r.root, r.thread);
        r.group = rows.group("Holiday set", ann, base + 40, "rar");
        r.file1 = rows.file("holiday.part1.rar", "rar", ann, base + 40, r.group, 3000, 2);
        r.file2 = rows.file("holiday.part2.rar", "rar", ann, base + 40, r.group, 3000, 2);
        r.par2 = rows.file("holiday.par2", "par2", ann, base + 40, r.group, 400, 1);
        r.nfo = rows.file("holiday.nfo", "nfo", ann, base + 40, r.group, 300, 1);
        r.single = rows.group("readme.nfo", bob, base + 50, "nfo");
        r.singleFile = rows.file("readme.nfo", "nfo", bob, base + 50, r.single, 900, 1);
        r.rarGroup = rows.group("video.rar", bob, base + 60, "rar");
        r.rarFile = rows.file("video.rar", "rar", bob, base + 60, r.rarGroup, 9000, 1);
        for (int file : {r.file1, r.file2, r.par2, r.nfo, r.singleFile, r.rarFile}) {
            const int parts = file == r.file1 || file == r.file2 ? 2 : 1;
            for (int p = 1; p <= parts; ++p)
                db->execQueryWithFormat("INSERT INTO file_parts (file, part, messageid, idhash, idx, size) "
                                        "VALUES (%d, %d, '<f%d.p%d@example.test>', 0, %d, 1500);",
                                        file, p, file, p, file * 10 + p);
        }
        // The counters are computed from the stored messages, so this has to run after the
        // messages are inserted. The one thread here ends with a count of 2.
        db->execQuery(
            "UPDATE threads SET unread = (SELECT COUNT(*) FROM messages WHERE thread = threads.rowid "
            "AND read = 0), count = (SELECT COUNT(*) FROM messages WHERE thread = threads.rowid);");
        return r;
    }
    // Searches the top level only and returns a position usable as the first index of a
    // ZCIndexPath. The type is compared as well as the row id, because ids are counted per table
    // and a thread and a file group can share one. A miss records a failure but still returns 0,
    // so the test goes on with the first row.
    uint64_t find(int32_t type, int rowid) const {
        const ZCListItems items = top();
        for (uint64_t i = 0; i < items.size(); ++i)
            if (auto* e = NBItemListEntry::from(items[i]);
                e && e->type() == type && e->id()->rowid() == uint32_t(rowid))
                return i;
        ADD_FAILURE() << "no entry of type " << type << " row " << rowid;
        return 0;
    }
    // The path of a file's row in the opened sublist of the top-level row.
    ZCIndexPath childPath(uint64_t parent, int fileRow) {
        // Looks at the first eight children only, which covers the four files of the set made by
        // fill(). A set with more files would need a higher limit here, or its later rows would be
        // reported as missing.
        for (uint64_t i = 0; i < 8; ++i)
            if (auto* e =
                    NBItemListEntry::from(controller->listView().itemAtIndexPath(ZCIndexPath{parent, i}));
                e && e->id() && e->id()->rowid() == uint32_t(fileRow))
                return ZCIndexPath{parent, i};
        ADD_FAILURE() << "no row for file " << fileRow;
        return ZCIndexPath{parent, 0};
    }
    // The dialog answers with `answer` (none: cancelled) and records what it was asked.
    void answerPanels(std::optional<std::string> answer) {
        // The answer is captured by value because the runner is called long after this method has
        // returned. It stays in force for every later panel until answerPanels() is called again,
        // so one call can serve several commands.
        controller->setFilePanelRunner([this, answer](const NBItemListController::FilePanel& panel) {
            panels.push_back(panel);
            return answer;
        });
    }
    // The panels asked for so far, oldest first. Changing the answer does not empty the list, so a
    // test that asks more than once looks at back() or clears it in between.
    std::vector<NBItemListController::FilePanel> panels;
};

// Which of these commands each kind of selection enables.
TEST_F(ItemListFileCommandTest, CommandsFollowTheSelection) {
    auto group = makeGroup("alt.test.files");
    const Rows r = fill(group);
    // The text file was downloaded and is on disk; the RAR file's stored copy is gone.
    const std::string downloaded = folder.file("downloads/readme.nfo");
    // An output stream does not create missing folders, so without this the file would not be
    // written and the row would count as not downloaded. The temporary stream on the next line
    // closes at the end of its statement, so the file is complete before the list is shown.
    fs::create_directories(fs::path(downloaded).parent_path());
    std::ofstream(downloaded) << "readme";
    // Both files get a cache entry, but only readme.nfo exists on disk; gone.rar is never written.
    // That difference is what separates the "downloaded file" case from "stored copy gone" below.
    // The entries are stored before show(), so the list loads with them in place.
    open(group)->execQueryWithFormat("INSERT INTO file_cache (file, path) VALUES (%d, '%s'), (%d, '%s');",
                                     r.singleFile, downloaded.c_str(), r.rarFile,
                                     folder.file("downloads/gone.rar").c_str());
    show({group});
    // Top-level positions are taken once and stay in use after the sublists open: children are
    // addressed by a second index, as in {thread, 0}, so opening a row does not shift the rows
    // below it.
    const auto thread = find(NBDatabaseObjectID::Thread, r.thread);
    const auto set = find(NBDatabaseObjectID::FileGroup, r.group);
    const auto single = find(NBDatabaseObjectID::FileGroup, r.single);
    const auto rar = find(NBDatabaseObjectID::FileGroup, r.rarGroup);
    // The "message" and "file" cases select child rows, which need their parents' sublists to be
    // open.
    ASSERT_TRUE(controller->listView().expandSublistAtIndexPath(ZCIndexPath{thread}, false));
    ASSERT_TRUE(controller->listView().expandSublistAtIndexPath(ZCIndexPath{set}, false));
    settle();
    const char* actions[] = {
        "downloadTo:",      "exportSelectedFilesAsNZB:", "viewAsMessage:",        "saveMessages:",
        "saveAttachments:", "revealInFinder:",           "applyRulesToSelection:"};
    struct Case {
        const char* name;
        std::vector<ZCIndexPath> selection;
        std::vector<bool> enabled; // in the order of `actions`, without rules
    };
    // In the mixed case the thread brings in saving messages and attachments, and the set brings
    // in downloading and the NZB export. Viewing as a message is off, although the set alone
    // enables it. The last column is false throughout because the group has no rule set yet.
    const std::vector<Case> cases = {
        {"empty", {}, {false, false, false, false, false, false, false}},
        {"message", {ZCIndexPath{thread, 0}}, {false, false, false, true, true, false, false}},
        {"thread", {ZCIndexPath{thread}}, {false, false, false, true, true, false, false}},
        {"file", {ZCIndexPath{set, 0}}, {true, true, true, false, false, false, false}},
        {"file group", {ZCIndexPath{set}}, {true, true, true, false, false, false, false}},
        {"downloaded file", {ZCIndexPath{single}}, {true, true, true, false, false, true, false}},
        {"stored copy gone", {ZCIndexPath{rar}}, {true, true, true, false, false, false, false}},
        {"mixed", {ZCIndexPath{thread}, ZCIndexPath{set}}, {true, true, false, true, true, false, false}},
    };
    for (const Case& c : cases) {
        select(c.selection);
        // Each case needs one value per action, since the same index is used for both arrays; an
        // action added above needs a new column in every case. The checks do not stop the test, so
        // one run reports every combination that differs.
        for (size_t a = 0; a < std::size(actions); ++a)
            EXPECT_EQ(enabled(actions[a]), c.enabled[a]) << c.name << " " << actions[a];
    }
    // With a rule set on the shown group, anything selected can be run through it.
    group->setRuleSet(
        NBRuleSet::ruleSetWithList({platform::Value(store::killRuleForAddress("Bob Builder"))}, group));
    ASSERT_TRUE(group->ruleSet());
    for (const Case& c : cases) {
        select(c.selection);
        EXPECT_EQ(enabled("applyRulesToSelection:"), !c.selection.empty()) << c.name;
    }
    // Reveal hands the download's path to the transfers services.
    select({ZCIndexPath{single}});
    perform("revealInFinder:");
    // The selected row is the file group, yet the path is the one stored for the file inside it.
    // Comparing the whole list also shows that it was handed over just once.
    EXPECT_EQ(transfers.shown, std::vector<std::string>{downloaded});
}

TEST_F(ItemListFileCommandTest, SavingAttachmentsAndArticlesGoesToTheTransfersQueue) {
    auto group = makeGroup("alt.test.save");
    const Rows r = fill(group);
    show({group});
    const auto thread = find(NBDatabaseObjectID::Thread, r.thread);
    ASSERT_TRUE(controller->listView().expandSublistAtIndexPath(ZCIndexPath{thread}, false));
    settle();
    // Cancelled: nothing is queued.
    select({ZCIndexPath{thread, 0}});
    answerPanels(std::nullopt);
    perform("saveAttachments:");
    EXPECT_TRUE(transfers.queued.empty());
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].kind, NBItemListController::FilePanel::Kind::Folder);
    EXPECT_EQ(panels[0].title, "Save Attachments");
    EXPECT_EQ(panels[0].prompt, "Save");
    // One message: one file made from it, in its newsgroup, to the chosen folder.
    const std::string chosen = folder.file("attachments");
    answerPanels(chosen);
    perform("saveAttachments:");
    ASSERT_EQ(transfers.queued.size(), 1u);
    EXPECT_EQ(transfers.queued[0].folder, chosen);
    // The item is meant to be queued at the back; next is the flag that the option key sets for a
    // plain download in a later test.
    EXPECT_FALSE(transfers.queued[0].next);
    auto file = std::dynamic_pointer_cast<NBDownloadFile>(transfers.queued[0].items.at(0));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->name(), "Question");
    EXPECT_EQ(file->newsgroup(), group);
    // The file to download is built from the message itself: it takes its name from the subject,
    // and its only part is the message's own article.
    ASSERT_EQ(file->parts().size(), 1u);
    EXPECT_EQ(file->parts()[0]->messageid(), "<m1@example.test>");
    // A whole thread: one group of a file per message.
    select({ZCIndexPath{thread}});
    // The runner set above still answers with the chosen folder. The queue keeps its earlier
    // entry, so this save is found at index 1.
    perform("saveAttachments:");
    ASSERT_EQ(transfers.queued.size(), 2u);
    auto saving = std::dynamic_pointer_cast<NBDownloadFileGroup>(transfers.queued[1].items.at(0));
    ASSERT_TRUE(saving);
    EXPECT_EQ(saving->name(), "Saving attachments...");
    // The two files correspond to the question and the reply. Each one has to carry the newsgroup
    // itself, not just the group that holds them.
    ASSERT_EQ(saving->files().size(), 2u);
    for (const auto& f : saving->files())
        EXPECT_EQ(std::dynamic_pointer_cast<NBDownloadFile>(f)->newsgroup(), group);

    // Saving articles: a text file named after the one selected message.
    select({ZCIndexPath{thread, 1}});
    // The answer has no extension on purpose. The command adds the required one, so "reply" is
    // saved as "reply.txt".
    answerPanels(folder.file("reply"));
    perform("saveMessages:");
    ASSERT_EQ(panels.back().kind, NBItemListController::FilePanel::Kind::Save);
    EXPECT_EQ(panels.back().suggestedName, "Re: Question.txt");
    ASSERT_EQ(transfers.savedMessages.size(), 1u);
    EXPECT_EQ(transfers.savedMessages[0].second, folder.file("reply") + ".txt");
    ASSERT_EQ(transfers.savedMessages[0].first.size(), 1u);
    EXPECT_EQ(transfers.savedMessages[0].first[0]->rowid(), uint32_t(r.reply));
}

TEST_F(ItemListFileCommandTest, ExportingAnNZBWritesEverySelectedFileInSelectionOrder) {
    auto group = makeGroup("alt.test.nzb");
    const Rows r = fill(group);
    show({group});
    const auto set = find(NBDatabaseObjectID::FileGroup, r.group);
    const auto rar = find(NBDatabaseObjectID::FileGroup, r.rarGroup);
    // A single group gives the panel its name, with the extension replaced: "video.rar" is
    // suggested as "video.nzb". This first round is cancelled and has to leave no file behind.
    select({ZCIndexPath{rar}});
    answerPanels(std::nullopt);
    perform("exportSelectedFilesAsNZB:");
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].suggestedName, "video.nzb");
    EXPECT_EQ(panels[0].requiredType, "nzb");
    const std::string path = folder.file("export.nzb");
    EXPECT_FALSE(fs::exists(path));
    select({ZCIndexPath{set}, ZCIndexPath{rar}});
    // The chosen name lacks the extension, so the file is expected at "export.nzb", the path that
    // was checked as absent above.
    answerPanels(folder.file("export"));
    perform("exportSelectedFilesAsNZB:");
    ASSERT_TRUE(fs::exists(path));
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    const std::string nzb = text.str();
    // Every part of the set's three files and the RAR file, the set first.
    std::vector<size_t> at;
    // The ids are searched without their angle brackets, since an NZB file lists message ids
    // without them. The positions are kept in the order of this loop, so at[3] belongs to the RAR
    // file and the entries before it to the set.
    for (int file : {r.file1, r.file2, r.par2, r.rarFile}) {
        const std::string id = "f" + std::to_string(file) + ".p1@example.test";
        at.push_back(nzb.find(id));
        EXPECT_NE(at.back(), std::string::npos) << id;
    }
    // The loop above looks only for first parts; this one check covers a second part, which would
    // be missing if an export wrote one segment per file.
    EXPECT_NE(nzb.find("f" + std::to_string(r.file1) + ".p2@example.test"), std::string::npos);
    // Only the order between the two selected rows is checked here, not the order of the files
    // within the set.
    EXPECT_LT(at[0], at[3]);
    EXPECT_LT(at[2], at[3]);
}

// Names come from subjects: the suggested NZB name keeps neither their
// quotes nor anything that would not stay one file name.
TEST_F(ItemListFileCommandTest, AnExportedNZBIsSuggestedANameWithoutQuotesOrSeparators) {
    // In the first case the quotes go and the slash turns into an underscore. In the second the
    // quotes go and "avi" gives way to "nzb". The third group name starts with a space, two dots
    // and two backslashes inside its quotes, and comes out as "__hidden.nzb", so the suggestion
    // neither starts with dots nor holds a separator.
    struct Case {
        const char* group;
        std::vector<const char*> files;
        const char* suggested;
    } cases[] = {{"\"Holiday/set\"", {"a.part1.rar", "a.part2.rar"}, "Holiday_set.nzb"},
                 {"\"clip.avi\"", {"\"clip.avi\""}, "clip.nzb"},
                 {"\" ..\\\\hidden\" ", {"x.rar", "y.rar"}, "__hidden.nzb"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        // A new newsgroup for each case keeps the rows of earlier cases out of the list. The
        // counter only serves to make the names differ.
        auto group = makeGroup("alt.test.nzbname" + std::to_string(++n));
        int set = 0;
        {
            auto db = open(group);
            HeaderRows rows(*db);
            const int ann = rows.poster("Ann Example");
            set = rows.group(c.group, ann, 1.0e9, "rar");
            for (const char* file : c.files)
                rows.file(file, "rar", ann, 1.0e9, set, 3000, 1);
        }
        show({group});
        select({ZCIndexPath{find(NBDatabaseObjectID::FileGroup, set)}});
        // The fixture keeps panels across the loop, so without this the second case would find two
        // entries and fail the count below.
        panels.clear();
        answerPanels(std::nullopt);
        perform("exportSelectedFilesAsNZB:");
        ASSERT_EQ(panels.size(), 1u);
        EXPECT_EQ(panels[0].suggestedName, c.suggested);
    }
}

TEST_F(ItemListFileCommandTest, DownloadingToAChosenFolderAndTheOptionKeyAndPAR2Items) {
    auto group = makeGroup("alt.test.downloadto");
    const Rows r = fill(group);
    show({group});
    const auto set = find(NBDatabaseObjectID::FileGroup, r.group);
    const auto rar = find(NBDatabaseObjectID::FileGroup, r.rarGroup);
    // One row: a save panel suggesting the item's name.
    select({ZCIndexPath{rar}});
    answerPanels(std::nullopt);
    perform("downloadTo:");
    EXPECT_TRUE(transfers.queued.empty());
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].kind, NBItemListController::FilePanel::Kind::Save);
    EXPECT_EQ(panels[0].suggestedName, "video.rar");
    EXPECT_TRUE(panels[0].forDownload) << "it opens where downloads go";
    // Several rows: a folder, handed on with a trailing slash, never at the front.
    select({ZCIndexPath{set}, ZCIndexPath{rar}});
    answerPanels(folder.file("chosen"));
    // The option key is held here although it must have no effect: a download to a chosen folder
    // is still expected with next unset. Holding it is what gives that check its meaning.
    controller->setModifierSource([] { return Qt::KeyboardModifiers(Qt::AltModifier); });
    perform("downloadTo:");
    ASSERT_EQ(transfers.queued.size(), 1u);
    EXPECT_EQ(transfers.queued[0].folder, folder.file("chosen") + "/");
    EXPECT_FALSE(transfers.queued[0].next);
    // Two selected rows make two queued items. The set arrives as one group holding its files, not
    // as separate files.
    EXPECT_EQ(transfers.queued[0].items.size(), 2u);
    // The set's index file is a PAR 2.0 item that can fetch its volumes.
    auto setItem = std::dynamic_pointer_cast<NBDownloadFileGroup>(transfers.queued[0].items.at(0));
    ASSERT_TRUE(setItem);
    // par2Files() may hold no list at all. Falling back to an empty one turns that into a failed
    // count on the next line instead of an exception.
    const auto indexFiles = setItem->par2Files().value_or(NBDownloadFileGroup::DownloadList{});
    ASSERT_EQ(indexFiles.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<PAR2File>(indexFiles[0]));

    // The option key puts a plain download at the front; without it, at the back.
    for (bool option : {true, false}) {
        controller->setModifierSource(
            [option] { return option ? Qt::KeyboardModifiers(Qt::AltModifier) : Qt::KeyboardModifiers(); });
        select({ZCIndexPath{rar}});
        perform("download:");
        EXPECT_EQ(transfers.queued.back().next, option);
    }
    // An index file downloaded alone is a PAR 2.0 item too.
    ASSERT_TRUE(controller->listView().expandSublistAtIndexPath(ZCIndexPath{set}, false));
    settle();
    select({childPath(set, r.par2)});
    perform("download:");
    EXPECT_TRUE(std::dynamic_pointer_cast<PAR2File>(transfers.queued.back().items.at(0)));
}

TEST_F(ItemListFileCommandTest, OpeningInAWindowAndDoubleClicks) {
    auto group = makeGroup("alt.test.open");
    const Rows r = fill(group);
    show({group});
    const auto thread = find(NBDatabaseObjectID::Thread, r.thread);
    const auto single = find(NBDatabaseObjectID::FileGroup, r.single);
    const auto rar = find(NBDatabaseObjectID::FileGroup, r.rarGroup);
    const auto set = find(NBDatabaseObjectID::FileGroup, r.group);
    select({ZCIndexPath{single}});
    ASSERT_TRUE(enabled("viewAsMessage:"));
    perform("viewAsMessage:");
    ASSERT_EQ(message.windows.size(), 1u);
    // The window shows the file group's own row, not the row of the file in it, and receives as
    // many items as the list has at its top level.
    EXPECT_EQ(message.windows[0].shown->rowid(), uint32_t(r.single));
    EXPECT_EQ(message.windows[0].items.size(), top().size());

    // The window and download numbers are running totals after each double click, not increases.
    // The count starts at one window because of the command above; the thread raises it to 2, the
    // two single-file groups raise the downloads to 1 and then 2, and the set adds to neither but
    // opens. Reordering the cases means recomputing the totals.
    struct Case {
        const char* name;
        ZCIndexPath row;
        size_t windows, downloads;
        bool expanded;
    };
    // A thread opens a window; a group of one file downloads it; a group of
    // several files opens; a text file in it opens as a message, an index file downloads.
    const std::vector<Case> cases = {
        {"thread", ZCIndexPath{thread}, 2, 0, false},
        {"text group of one", ZCIndexPath{single}, 2, 1, false},
        {"rar group of one", ZCIndexPath{rar}, 2, 2, false},
        {"set", ZCIndexPath{set}, 2, 2, true},
    };
    for (const Case& c : cases) {
        select({c.row});
        controller->rowDoubleClicked(c.row);
        settle();
        EXPECT_EQ(message.windows.size(), c.windows) << c.name;
        EXPECT_EQ(transfers.queued.size(), c.downloads) << c.name;
        EXPECT_EQ(controller->listView().indexPathsOfExpandedRows().contains(c.row), c.expanded) << c.name;
    }
    // These lookups depend on the last case above, whose double click opened the set.
    const ZCIndexPath nfo = childPath(set, r.nfo), par2 = childPath(set, r.par2);
    select({nfo});
    controller->rowDoubleClicked(nfo);
    ASSERT_EQ(message.windows.size(), 3u);
    // For a file inside a set the window shows the file's own row, unlike the one-file group
    // above, which is shown as a group.
    EXPECT_EQ(message.windows.back().shown->rowid(), uint32_t(r.nfo));
    select({par2});
    controller->rowDoubleClicked(par2);
    EXPECT_EQ(transfers.queued.size(), 3u);
    // A real double click on the thread's row reaches the controller.
    ZCLayerListView& list = controller->listView();
    auto row = list.rowAtIndexPath(ZCIndexPath{thread});
    ASSERT_TRUE(row);
    const QRectF rect = list.rectOfRowAtIndexPath(ZCIndexPath{thread});
    // Mouse events carry widget coordinates while the row's rectangle is in the list's own, so the
    // point has to be converted or a scrolled or flipped list would receive the click in the wrong
    // place.
    const QPointF widget = list.contentView()->widgetPoint(QPointF(300, rect.center().y()));
    select({ZCIndexPath{thread}});
    QMouseEvent click(QEvent::MouseButtonDblClick, widget, list.contentView()->mapToGlobal(widget),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.contentView(), &click);
    settle();
    ASSERT_EQ(message.windows.size(), 4u);
    EXPECT_EQ(message.windows.back().shown->rowid(), uint32_t(r.thread));
}

// Buttons inside rows answer real clicks: a thread's triangle opens it and a
// file's download button queues the file.
TEST_F(ItemListFileCommandTest, ClicksOnTheButtonsInsideRowsReachTheList) {
    auto group = makeGroup("alt.test.buttons");
    const Rows r = fill(group);
    show({group});
    ZCLayerListView& list = controller->listView();
    // Clicks through the real event path instead of calling the button. The button's centre goes
    // from its own coordinates up to the outermost layer and from there to the widget. A click
    // takes both a press and a release; Qt reports the left button as held during the first and no
    // longer held during the second, which the buttons argument reproduces.
    auto click = [&list](Layer& button) {
        const QPointF center = button.bounds().center();
        const QPointF widget = list.contentView()->widgetPoint(button.convertPointTo(center, nullptr));
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, widget, list.contentView()->mapToGlobal(widget), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
            QApplication::sendEvent(list.contentView(), &event);
        }
    };
    const ZCIndexPath thread{find(NBDatabaseObjectID::Thread, r.thread)};
    // The raw pointer does not keep the row alive, so it is used at once, while the list still
    // holds the row. The assertion tests the cast first, so a row of another type fails the test
    // instead of being dereferenced.
    auto* threadRow = dynamic_cast<NBItemListThreadRow*>(list.rowAtIndexPath(thread).get());
    ASSERT_TRUE(threadRow && threadRow->disclosureTriangle());
    click(*threadRow->disclosureTriangle());
    settle();
    EXPECT_TRUE(list.indexPathsOfExpandedRows().contains(thread));

    const ZCIndexPath rar{find(NBDatabaseObjectID::FileGroup, r.rarGroup)};
    auto* fileRow = dynamic_cast<NBItemListFileRow*>(list.rowAtIndexPath(rar).get());
    ASSERT_TRUE(fileRow && fileRow->downloadButton());
    click(*fileRow->downloadButton());
    settle();
    ASSERT_EQ(transfers.queued.size(), 1u);
}

TEST_F(ItemListFileCommandTest, AHiddenPaneShowsAClickedSelectionAfterTheDoubleClickDelay) {
    auto group = makeGroup("alt.test.delay");
    const Rows r = fill(group);
    // The preference is set before the list is shown, so the message pane starts hidden. Only then
    // does a selection wait before being displayed.
    engine->defaults().setBool(true, "NBAutohideMessageViewer");
    show({group});
    ASSERT_FALSE(controller->isMessageViewVisible());
    const double delay = NBItemListController::selectionDisplayDelay();
    EXPECT_GE(delay, 0.25);
    EXPECT_LE(delay, 1.0);
    const auto thread = find(NBDatabaseObjectID::Thread, r.thread);
    ASSERT_TRUE(controller->listView().expandSublistAtIndexPath(ZCIndexPath{thread}, false));
    controller->listView().setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{thread, 0}});
    QApplication::processEvents();
    // The selection has registered but the message must not appear yet, as a second click could
    // still turn this into a double click.
    EXPECT_TRUE(controller->hasPendingSelectionDisplay());
    EXPECT_FALSE(message.current);
    // Runs the loop just past the delay: with a delay of 0.5, for example, until 0.55 from now.
    loop->runUntilTime(clock.now() + delay + 0.05);
    QApplication::processEvents();
    ASSERT_TRUE(message.current);
    EXPECT_EQ(message.current->rowid(), uint32_t(r.root));
    // A double click within the delay opens the window and nothing is shown in the pane.
    controller->setMessageViewVisible(false, false);
    message.current = nullptr;
    controller->listView().setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{thread, 1}});
    QApplication::processEvents();
    ASSERT_TRUE(controller->hasPendingSelectionDisplay());
    controller->rowDoubleClicked(ZCIndexPath{thread, 1});
    EXPECT_FALSE(controller->hasPendingSelectionDisplay());
    // The delay was checked to be at most 1, so running 2 ahead would have fired a display that
    // was still waiting.
    loop->runUntilTime(clock.now() + 2);
    EXPECT_FALSE(message.current);
    EXPECT_EQ(message.windows.size(), 1u);
}

TEST_F(ItemListFileCommandTest, TheDividerRemembersThePaneAndADoubleClickTogglesIt) {
    auto group = makeGroup("alt.test.divider");
    fill(group);
    makeController(900, 500);
    show({group});
    auto* split = controller->view()->findChild<QSplitter*>();
    ASSERT_TRUE(split);
    // QSplitter numbers its handles from 0, but the one before the first widget is never visible.
    // Handle 1 lies between the list and the message pane, whose height is therefore sizes()[1].
    QWidget* handle = split->handle(1);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(controller->isMessageViewVisible());
    // Dragging the divider up by 60 points makes the pane that much taller.
    const int before = split->sizes()[1];
    const QPointF grip(handle->width() / 2.0, handle->height() / 2.0);
    // The point is relative to the handle, so moving up means a smaller y. The global position is
    // sent along because a drag is measured against the splitter, and the handle itself moves with
    // it.
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, handle->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, grip, Qt::LeftButton);
    send(QEvent::MouseMove, grip - QPointF(0, 60), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, grip - QPointF(0, 60), Qt::NoButton);
    const int after = split->sizes()[1];
    EXPECT_EQ(after, before + 60);
    // The height after the drag is what gets stored, not the position of the divider from the top.
    EXPECT_EQ(engine->defaults().doubleForKey("NBItemListDividerPosition"), double(after));
    // Double clicks on the divider hide the pane and bring it back at that height.
    send(QEvent::MouseButtonDblClick, grip, Qt::LeftButton);
    EXPECT_FALSE(controller->isMessageViewVisible());
    send(QEvent::MouseButtonDblClick, grip, Qt::LeftButton);
    EXPECT_TRUE(controller->isMessageViewVisible());
    // Hiding must not overwrite the remembered height; otherwise the pane would come back with a
    // different size than the drag gave it.
    EXPECT_EQ(split->sizes()[1], after);
}

TEST_F(ItemListFileCommandTest, FilesDroppedOnTheListOpenTheUploadSheetWithTheGroupsPersonality) {
    auto group = makeGroup("alt.test.drop");
    fill(group);
    platform::ValueArray personalities;
    for (const char* name : {"Ann Example", "Poster Two"})
        personalities.emplace_back(platform::ValueDictionary{{"fullName", platform::Value(name)}});
    engine->defaults().setObject(platform::Value(personalities), "NBPersonalities");
    // The group refers to its personality by full name, whereas the upload sheet is opened with an
    // index into the stored list. "Poster Two" is the second entry, hence the 1 expected below.
    sourceList.add(group).personality = "Poster Two";
    show({group});
    const std::string one = folder.file("upload/one.bin"), two = folder.file("upload/two.bin");
    fs::create_directories(fs::path(one).parent_path());
    std::ofstream(one) << "1";
    std::ofstream(two) << "2";
    QMimeData data;
    // Local files are mixed with a web address. The drag is still taken, and the sheet receives
    // the two local paths in their original order without the link.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(one)),
                  QUrl::fromLocalFile(QString::fromStdString(two)),
                  QUrl(QStringLiteral("https://example.test/not-a-file"))});
    QWidget* pane = controller->view();
    const QPoint at(100, 100);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane, &drop);
    ASSERT_EQ(transfers.uploadSheets.size(), 1u);
    EXPECT_EQ(transfers.uploadSheets[0], (std::vector<std::string>{one, two}));
    EXPECT_EQ(transfers.uploadPersonalities[0], std::optional<int>(1));
    // A drag of web links only is not taken.
    QMimeData links;
    links.setUrls({QUrl(QStringLiteral("https://example.test/x"))});
    QDragEnterEvent other(at, Qt::CopyAction, &links, Qt::LeftButton, Qt::NoModifier);
    // The event is marked as not accepted beforehand, so the check below depends only on whether
    // the pane takes it.
    other.ignore();
    QApplication::sendEvent(pane, &other);
    EXPECT_FALSE(other.isAccepted());
}

TEST_F(ItemListFileCommandTest, ApplyingRulesKillsAndQueuesWhatTheRulesSay) {
    auto group = makeGroup("alt.test.rules");
    const Rows r = fill(group);
    show({group});
    const auto thread = find(NBDatabaseObjectID::Thread, r.thread);
    const auto rar = find(NBDatabaseObjectID::FileGroup, r.rarGroup);
    // Replies are killed; files named like "video" are downloaded.
    auto rule = [](const char* name, const char* text, int selection, const char* action) {
        using platform::Value;
        using platform::ValueArray;
        using platform::ValueDictionary;
        return Value(ValueDictionary{
            {"Name", Value(name)},
            {"AnyOrAll", Value("Any")},
            {"Filters",
             Value(ValueArray{Value(ValueDictionary{
                 {"Type", Value("Subject")}, {"Selection", Value(selection)}, {"Text", Value(text)}})})},
            {"Actions", Value(ValueArray{Value(ValueDictionary{{"Type", Value(action)}})})},
            {"Active", Value(true)},
            {"uuid", Value(std::string("8A0E2C8B-0000-4000-8000-00000000000") + name[0])}});
    };
    group->setRuleSet(NBRuleSet::ruleSetWithList(
        {rule("1 videos", "video", 0, "Add to downloads"), rule("2 replies", "Re:", 2, "Kill")}, group));
    ASSERT_TRUE(group->ruleSet());
    ASSERT_TRUE(controller->listView().expandSublistAtIndexPath(ZCIndexPath{thread}, false));
    settle();
    // The thread is selected as a whole, not its messages. The rules still have to judge each
    // message by itself, as the reply is killed and the question stays.
    select({ZCIndexPath{thread}, ZCIndexPath{rar}});
    ASSERT_TRUE(enabled("applyRulesToSelection:"));
    perform("applyRulesToSelection:");
    // The results are read from the database below, so the work started by the command has to
    // finish first.
    ASSERT_TRUE(waitForFetch());
    settle();
    // The reply is marked deleted; the question is not.
    auto db = open(group);
    // Reads the flag straight from the table, independent of what the list displays. A failed
    // query or a missing row gives "none", which matches neither expected value and so shows up as
    // a clear failure.
    auto deleted = [&](const char* table, int row) {
        auto rows = db->stringListQuery(std::string("SELECT deleted FROM ") + table +
                                        " WHERE rowid = " + std::to_string(row) + ";");
        return rows && !rows->empty() ? rows->front().front() : std::string("none");
    };
    EXPECT_EQ(deleted("messages", r.reply), "1");
    EXPECT_EQ(deleted("messages", r.root), "0");
    // The RAR file is queued.
    ASSERT_FALSE(transfers.queued.empty());
    auto queued = std::dynamic_pointer_cast<NBDownloadFile>(transfers.queued[0].items.at(0));
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->name(), "video.rar");
    // One run of the rules over both selected rows leaves a single step in the history.
    EXPECT_EQ(controller->undoStack().count(), 1);
}

// The Edit menu's Undo and Redo follow the list's history and name its step.
TEST_F(ItemListFileCommandTest, UndoAndRedoAreValidatedByTheHistory) {
    auto group = makeGroup("alt.test.undo");
    const Rows r = fill(group);
    show({group});
    // The same two objects are passed to every validation, so a title checked later has to be
    // rewritten by that call and cannot be left over from the start.
    ActionValidation undo, redo;
    EXPECT_FALSE(controller->validate(Action::named("undo:"), undo));
    EXPECT_FALSE(controller->validate(Action::named("redo:"), redo));
    EXPECT_EQ(undo.title.toStdString(), "Undo");
    select({ZCIndexPath{find(NBDatabaseObjectID::FileGroup, r.rarGroup)}});
    perform("deleteSelection:");
    EXPECT_TRUE(controller->validate(Action::named("undo:"), undo));
    EXPECT_EQ(undo.title.toStdString(), "Undo Delete");
    EXPECT_FALSE(controller->validate(Action::named("redo:"), redo));
    perform("undo:");
    // Undoing the delete makes the list load again, so the test waits before asking which commands
    // are now valid.
    ASSERT_TRUE(waitForFetch());
    EXPECT_FALSE(controller->validate(Action::named("undo:"), undo));
    EXPECT_TRUE(controller->validate(Action::named("redo:"), redo));
    EXPECT_EQ(redo.title.toStdString(), "Redo Delete");
}

} // namespace

// The choosers open in the user's folders, never in the folder the program
// was started from; a missing folder of that kind gives the home folder.
TEST_F(ItemListFileCommandTest, ChoosersOpenInTheUsersFoldersNotTheWorkingFolder) {
    makeController();
    // Two separate folders make the outcomes distinguishable: a chooser that fell back to the
    // working folder would show elsewhere, never a path below home.
    nbtest::TestFolder homeFolder, elsewhere;
    const fs::path home = homeFolder.path();
    fs::create_directories(home / "config");
    fs::create_directories(home / "Documents");
    // On Linux, Qt finds the download and document folders through this file in the configuration
    // folder. Documents exists from the start while Incoming is only named, which sets up the
    // missing folder case.
    std::ofstream(home / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
    // The environment and the working folder belong to the whole process, so the old values are
    // kept and put back at the end. The checks in between do not leave the test early; an
    // assertion that did would skip the restoring and affect the tests that follow.
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / "config").string()));
    const fs::path oldWorking = fs::current_path();
    fs::current_path(fs::path(elsewhere.path()));

    // What the chooser shows when it opens, then cancelled.
    auto shown = [&](const NBItemListController::FilePanel& panel) {
        QStringList seen;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                seen = {dialog->directory().absolutePath()};
                seen += dialog->selectedFiles();
                dialog->reject();
            }
        });
        poll.start(10);
        EXPECT_FALSE(controller->runFilePanel(panel));
        return seen;
    };
    const QString root = QString::fromStdString(home.string());
    // This local variable hides the fixture's member of the same name, which other tests use to
    // build paths.
    NBItemListController::FilePanel folder;
    folder.kind = NBItemListController::FilePanel::Kind::Folder;
    folder.title = "Download To";
    // No Incoming folder yet: home.
    EXPECT_EQ(shown(folder).value(0).toStdString(), root.toStdString());
    fs::create_directories(home / "Incoming");
    // The same panel now opens in the folder that was missing a moment ago, so the location has to
    // be looked up each time a panel runs and not remembered.
    EXPECT_EQ(shown(folder).value(0).toStdString(), (root + "/Incoming").toStdString());
    NBItemListController::FilePanel save;
    save.kind = NBItemListController::FilePanel::Kind::Save;
    save.title = "Export as NZB";
    save.suggestedName = "holiday.nzb";
    save.requiredType = "nzb";
    const QStringList saved = shown(save);
    EXPECT_EQ(saved.value(0).toStdString(), (root + "/Documents").toStdString());
    EXPECT_EQ(saved.value(1).toStdString(), (root + "/Documents/holiday.nzb").toStdString());
    // Download To with one item asks for the name to save it under, in Downloads.
    save.title = "Download To";
    save.suggestedName = "holiday set";
    save.requiredType.clear();
    // This flag moves a save panel from Documents to the download folder. The required type is
    // cleared as well, so the suggested "holiday set" stays without an extension.
    save.forDownload = true;
    const QStringList destination = shown(save);
    EXPECT_EQ(destination.value(0).toStdString(), (root + "/Incoming").toStdString());
    EXPECT_EQ(destination.value(1).toStdString(), (root + "/Incoming/holiday set").toStdString());

    // Leaves the temporary folder before it goes out of scope at the end of the test, so that the
    // process is not left standing in it.
    fs::current_path(oldWorking);
    qputenv("HOME", oldHome);
    // qgetenv() returns a null array for a variable that was not set, which differs from one set
    // to nothing. Removing it in that case restores the environment exactly.
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}
