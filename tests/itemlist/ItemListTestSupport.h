// SPDX-License-Identifier: MIT
// An item list controller over a test engine (settings and folders in a
// private folder, a manual clock), with small fakes of the sidebar, the
// message pane and the shell, and helpers that fill a newsgroup's header
// database with threads, messages, files and file groups.
#pragma once

#include "../core/EngineTestSupport.h"

#include "Action.h"
#include "Animator.h"
#include "ManualClock.h"
#include "NullApplicationServices.h"
#include "NBDownloadFile.h"
#include "NBDownloadFileGroup.h"
#include "NBEngine.h"
#include "NBItemListController.h"
#include "NBItemListEntry.h"
#include "NBItemListRow.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBMessageServices.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBServer.h"
#include "NBSourceListNodeServices.h"
#include "NBSourceListServices.h"
#include "NBPreferencesServices.h"
#include "NBTransferObject.h"
#include "NullTransfersServices.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "TestFolder.h"
#include "ZCLayerListView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace itemlisttest {

// A transfer item whose progress the test sets.
class FakeTransfer : public NBTransferObject {
public:
    // Sizes and rates read as zero and their setters drop the value. Progress and errors are left
    // to the base class, so setProgress and setError work as they do on any transfer.
    int64_t bytesTotal() const override { return 0; }
    void setBytesTotal(int64_t) override {}
    int64_t bytesTransferred() const override { return 0; }
    void setBytesTransferred(int64_t) override {}
    double transferRate() const override { return 0; }
    void setTransferRate(double) override {}
};

// A sidebar node for one newsgroup, with no children. Its settings live in a plain map: what
// setValueForProperty writes, inheritedValueForKey reads back, with no parent to inherit from. The
// group must not be null, since name() asks it directly.
class FakeNode : public NBSourceListNodeServices {
public:
    explicit FakeNode(std::shared_ptr<NBNewsgroup> group) : m_group(std::move(group)) {}
    std::shared_ptr<NBNewsgroup> newsgroup() const override { return m_group; }
    std::vector<std::shared_ptr<NBNewsgroup>> newsgroups() const override { return {m_group}; }
    std::vector<NBSourceListNodeServices*> childNodes() const override { return {}; }
    std::string name() const override { return m_group->name(); }
    uint64_t encoding() const override { return 0; }
    // Tests choose the personality by assigning the public field. The setter below ignores its
    // argument, so code under test cannot change it.
    std::optional<std::string> selectedPersonality() const override { return personality; }
    void setSelectedPersonality(std::optional<std::string>) override {}
    // A key that was never set gives an empty Value, which lets the caller fall back on its own
    // default.
    platform::Value inheritedValueForKey(const std::string& key) const override {
        auto it = values.find(key);
        return it == values.end() ? platform::Value() : it->second;
    }
    void setValueForProperty(const platform::Value& value, const std::string& key) override {
        values[key] = value;
    }
    std::map<std::string, platform::Value> values;
    std::optional<std::string> personality;

private:
    std::shared_ptr<NBNewsgroup> m_group;
};

// A sidebar that reports newsgroups as its kind of selection but has none selected. It owns the
// nodes that tests add and records the encodings, flags and saves asked of it, without applying
// them to any node.
class FakeSourceList : public NBSourceListServices {
public:
    void startWithDatabase(NBNewsgroupDatabase*, NBServer*) override {}
    void setSelectedServer(NBServer*) override {}
    Selection selection() const override { return Selection::Newsgroups; }
    std::vector<NBSourceListNodeServices*> selectedNewsgroupNodes() const override { return {}; }
    NewsgroupList selectedNewsgroups() const override { return {}; }
    NBSourceListNodeServices*
    selectedNodeForNewsgroup(const std::shared_ptr<NBNewsgroup>& group) const override {
        // Groups are matched by pointer, so a second object for the same newsgroup is not found. A
        // group for which no node was added gives null, and callers have to cope with that.
        for (const auto& n : nodes)
            if (n->newsgroup() == group)
                return n.get();
        return nullptr;
    }
    // Every added node counts as a favourite, in the order added. The pointers are borrowed and
    // stay good as long as this object keeps its nodes.
    std::vector<NBSourceListNodeServices*> favoriteNodes() const override {
        std::vector<NBSourceListNodeServices*> out;
        for (const auto& n : nodes)
            out.push_back(n.get());
        return out;
    }
    NBSourceListNodeServices* lastSelectedNode() const override { return nullptr; }
    void openNewsgroups(const NewsgroupList&) override {}
    void selectDirectory() override {}
    void unselectAll() override {}
    void getNewHeadersForSelectedNewsgroups() override {}
    void getMoreHeadersForSelectedNewsgroups() override {}
    void getAllHeadersForSelectedNewsgroups() override {}
    // Only recorded: the nodes go on reporting encoding 0, so a test looks at storedEncodings to
    // see what was asked.
    void setEncodingForSelectedNewsgroups(uint64_t encoding) override { storedEncodings.push_back(encoding); }
    void setBoolForPropertyInSelectedNodes(bool value, const std::string& key) override {
        storedBools.emplace_back(key, value);
    }
    void saveListToDefaults() override { ++saves; }
    QWidget* view() override { return nullptr; }
    double minimumWidth() const override { return 0; }
    Responder* responder() override { return nullptr; }
    void updateInfoWindowPosition() override {}
    // The reference stays valid when more nodes are added: the vector may move its unique
    // pointers, but the nodes themselves stay where they are on the heap.
    FakeNode& add(const std::shared_ptr<NBNewsgroup>& group) {
        nodes.push_back(std::make_unique<FakeNode>(group));
        return *nodes.back();
    }
    std::vector<std::unique_ptr<FakeNode>> nodes;
    std::vector<uint64_t> storedEncodings;
    std::vector<std::pair<std::string, bool>> storedBools;
    int saves = 0;
};

// A message pane that remembers what it was last shown and counts or records the calls that a test
// wants to see. Its public fields serve both ways: tests read what the list did, and preset
// answers such as replyURL and scrollsLeft.
class FakeMessageServices : public NBMessageServices {
public:
    QWidget* messagePaneView() override { return &pane; }
    void setEncoding(uint64_t) override {}
    // Forced encodings are kept apart from setEncoding, which does nothing, so a test can tell
    // which of the two was called.
    void forceEncoding(uint64_t encoding) override { forcedEncodings.push_back(encoding); }
    std::vector<uint64_t> forcedEncodings;
    void cancelLoading() override { ++cancels; }
    NBRef<NBMessage> currentMessage() const override { return current; }
    void setCurrentMessage(const NBRef<NBMessage>& message) override { current = message; }
    NBRef<NBMessageThread> thread() const override { return shownThread; }
    void setThread(const NBRef<NBMessageThread>& t) override { shownThread = t; }
    NBRef<NBMessage> selectedMessage() const override { return current; }
    // Showing a message and setting it as current store the same field, so currentMessage and
    // selectedMessage always agree here. The thread is kept separately and is not cleared by
    // showing a message.
    void showMessage(const NBRef<NBMessage>& message) override { current = message; }
    void showThread(const NBRef<NBMessageThread>& t) override { shownThread = t; }
    void showFile(const NBRef<NBFile>&) override {}
    void readStatusUpdated() override { ++readUpdates; }
    bool canPrint() const override { return false; }
    void print() override {}
    bool showRawText() const override { return false; }
    void setShowRawText(bool) override {}
    bool showFullHeaders() const override { return false; }
    void setShowFullHeaders(bool) override {}
    std::optional<std::string> replyEmailMessage() const override { return replyURL; }
    std::optional<std::string> forwardEmailMessage() const override { return std::nullopt; }
    std::optional<util::NBStyledText> replyText() const override { return std::nullopt; }
    // Tests the count before lowering it: with scrollsLeft at 2, two presses return true and the
    // third returns false. The count then goes below zero, so a test that wants more scrolling
    // assigns a new value rather than adding to the old one.
    bool spaceKeyPressed(bool) override { return scrollsLeft-- > 0; }
    void openMessageWindow(const std::vector<NBRef<NBDatabaseObjectID>>& items, NBItemListServices*,
                           const NBRef<NBDatabaseObjectID>& shown) override {
        // No window is opened. The items are kept in the order given, together with the one shown
        // first, so a test can check both.
        windows.push_back({items, shown});
    }
    void openMessageWindowForMessageID(const std::string&, NBServer*) override {}
    void openMessageWindowForArticleNumber(int64_t, const std::shared_ptr<NBNewsgroup>&) override {}
    void openComposer(const NBRef<NBDatabaseObject>&, const std::vector<std::shared_ptr<NBNewsgroup>>&,
                      NBSourceListNodeServices*, const std::optional<util::NBStyledText>&) override {}
    bool confirmQuit() override { return true; }

    // A real widget, so the QApplication has to exist before this object is made.
    QWidget pane;
    NBRef<NBMessage> current;
    NBRef<NBMessageThread> shownThread;
    int readUpdates = 0;
    int cancels = 0;
    std::optional<std::string> replyURL;
    // How many more space presses the shown article still scrolls for.
    int scrollsLeft = 0;
    // The message windows opened: the items to step through and the one shown.
    struct Window {
        std::vector<NBRef<NBDatabaseObjectID>> items;
        NBRef<NBDatabaseObjectID> shown;
    };
    std::vector<Window> windows;
};

// The transfers queue as the item list hands work to it: what it was given.
class FakeTransfers : public NullTransfersServices {
public:
    // One call to downloadItems, with its items kept together and the folder and flag that came
    // with them.
    struct Queued {
        std::vector<std::shared_ptr<NBTransferObject>> items;
        std::optional<std::string> folder;
        bool next;
    };
    void downloadItems(const std::vector<std::shared_ptr<NBTransferObject>>& items,
                       const std::optional<std::string>& folder, bool next) override {
        // Calls are appended in the order they come even when `next` is true. The flag is only
        // noted and moves nothing to the front.
        queued.push_back({items, folder, next});
    }
    // The queued item of a file or file group, as the queue's index finds it.
    std::shared_ptr<NBTransferObject>
    downloadItemForObjectID(const NBRef<NBDatabaseObjectID>& id) const override {
        // Searches call by call and item by item, so the earliest match wins when something was
        // queued twice. A null identifier matches nothing and gives null.
        for (const auto& q : queued)
            for (const auto& item : q.items) {
                // Stays null for a transfer that is neither a file nor a file group, such as a
                // FakeTransfer, and the item is then passed over.
                std::shared_ptr<NBDatabaseObjectID> itemid;
                if (auto file = std::dynamic_pointer_cast<NBDownloadFile>(item))
                    itemid = file->fileid();
                else if (auto group = std::dynamic_pointer_cast<NBDownloadFileGroup>(item))
                    itemid = group->groupid();
                // Compared with isEqual and not by pointer, so an identifier made separately for
                // the same object still finds its item.
                if (id && itemid && itemid->isEqual(*id))
                    return item;
            }
        return nullptr;
    }
    void downloadMessages(const std::vector<NBRef<NBMessage>>& messages, const std::string& path) override {
        // Nothing is written to disk. The messages and the path are kept as a pair for the test to
        // inspect.
        savedMessages.push_back({messages, path});
    }
    void runUploadSheet(const std::vector<std::string>& paths, const std::vector<NBSourceListNodeServices*>&,
                        NBSourceListNodeServices*, std::optional<int> personality) override {
        // Both lists grow in the same call, so the personality at an index belongs to the paths at
        // that index. An absent personality is recorded as empty and not left out.
        uploadSheets.push_back(paths);
        uploadPersonalities.push_back(personality);
    }
    void showItemInFileManager(const std::string& path) override { shown.push_back(path); }
    void retryTransfer(const std::shared_ptr<NBTransferObject>&) override { ++retries; }
    void cancelTransfer(const std::shared_ptr<NBTransferObject>&) override { ++cancels; }

    std::vector<Queued> queued;
    std::vector<std::vector<std::string>> uploadSheets;
    std::vector<std::optional<int>> uploadPersonalities;
    std::vector<std::pair<std::vector<NBRef<NBMessage>>, std::string>> savedMessages;
    std::vector<std::string> shown;
    int retries = 0;
    int cancels = 0;
};

// Preferences without any window. Only the kill rules asked for are recorded, with the poster's
// name as passed in.
class FakePreferences : public NBPreferencesServices {
public:
    void showWindow() override {}
    void showServersPane() override {}
    void showServersAddingIfNeeded() override {}
    void showRulesPane() override {}
    void commitChanges() override {}
    void addKillRuleForAddress(const std::string& posterName) override { killRules.push_back(posterName); }
    std::vector<std::string> killRules;
};

// The shell, as far as the item list asks it: the application database's newsgroups by row id.
class FakeApplication : public NullApplicationServices {
public:
    std::map<int32_t, std::shared_ptr<NBNewsgroup>>
    newsgroupIndexForRowids(const std::vector<int32_t>& rowids) const override {
        // Row ids that no group has are left out of the map rather than given a null entry, and an
        // id asked for twice yields one entry. Only groups listed in `groups` can be found, which
        // makeGroup takes care of.
        std::map<int32_t, std::shared_ptr<NBNewsgroup>> out;
        for (int32_t r : rowids)
            for (const auto& g : groups)
                if (g->rowid() == r)
                    out[r] = g;
        return out;
    }
    // Null until makeController points it at the fixture's fake.
    NBPreferencesServices* preferencesServices() const override { return preferences; }
    NewsgroupList groups;
    NBPreferencesServices* preferences = nullptr;
};

// The identifiers among list entries.
inline NBItemListServices::ObjectIDList idsOf(const ZCListItems& items) {
    NBItemListServices::ObjectIDList ids;
    // Keeps the order of the list. Items of another type and entries without an identifier are
    // skipped, so the result can be shorter than the input and its indexes need not match the
    // rows.
    for (const auto& item : items)
        if (auto* e = dynamic_cast<NBItemListEntry*>(item.get()); e && e->id())
            ids.push_back(e->id());
    return ids;
}

// What keeps the list from being at rest, or empty when nothing does.
inline std::string listWorkPending(NBItemListController& controller) {
    std::string pending;
    // Joins the reasons with commas: a running fetch and an expansion together give "a fetch, an
    // expansion". The text ends up in the failure message of settleList, where it says what held
    // the list up.
    auto add = [&](bool busy, const char* what) {
        if (busy)
            pending += pending.empty() ? what : std::string(", ") + what;
    };
    add(controller.isFetchingItems(), "a fetch");
    add(controller.isArrangingItems(), "rows being placed");
    add(controller.hasPendingSelectionDisplay(), "a selection to show");
    add(controller.listView().hasPendingExpansion(), "an expansion");
    // Asked of the Animator class and not of this controller, so an animation running elsewhere in
    // the process also keeps the list from counting as at rest.
    add(Animator::isRunning(), "animations");
    return pending;
}

// Turns the platform run loop (moving a manual clock along when given) and
// Qt's events until the list is at rest and `ready` holds. Layer animations
// run on real time, so no fixed wait can promise a finished picture on a
// busy machine.
inline testing::AssertionResult settleList(platform::RunLoop& loop, platform::ManualClock* clock,
                                           NBItemListController& controller,
                                           const std::function<bool()>& ready = {}, double seconds = 60) {
    // The limit is in real time, even when a manual clock is given, since that clock moves only as
    // fast as this loop drives it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // At least one full turn is made before the first check, so work posted just before the call
    // gets a chance to start and a list that only looks idle is not accepted at once.
    for (;;) {
        QApplication::processEvents();
        // Each turn moves the manual clock by 0.05 seconds, so twenty turns make up a second of
        // timers. Without a clock only the short turn below runs, on the loop's own time.
        if (clock)
            loop.runUntilTime(clock->now() + 0.05);
        loop.runOnce(0.002);
        // A second round, because the loop's work may have posted Qt events that change the state
        // about to be checked.
        QApplication::processEvents();
        const std::string pending = listWorkPending(controller);
        // Without a condition, rest alone is enough. The condition is called on every turn, also
        // while work is pending, so it must cope with a half-built list.
        const bool isReady = !ready || ready();
        if (pending.empty() && isReady)
            return testing::AssertionSuccess();
        // Checked after success, so a list that comes to rest in the last turn still passes. The
        // message tells the two failures apart: work still under way, or a list at rest whose
        // condition never came true.
        if (std::chrono::steady_clock::now() > deadline)
            return testing::AssertionFailure()
                   << "the list was not at rest after " << seconds
                   << " s: " << (pending.empty() ? "the awaited rows never came" : "still " + pending);
    }
}

// The controller's list above its footer in a window of their own, as the
// main window shows them, for pictures; handed back unparented at its end,
// also when a test stops half-way.
class ListWindow {
public:
    // Adding the views to the layout makes them children of the window. The controller is held by
    // reference and must outlive this object, because the destructor asks it for both views again.
    ListWindow(NBItemListController& controller, int width, int height) : m_controller(controller) {
        auto* layout = new QVBoxLayout(&m_window);
        // No margins or spacing, so the picture holds nothing but the list and its footer at the
        // size asked for.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(controller.view());
        layout->addWidget(controller.footerView());
        m_window.resize(width, height);
        m_window.show();
    }
    ~ListWindow() {
        m_window.layout()->removeWidget(m_controller.view());
        m_window.layout()->removeWidget(m_controller.footerView());
        // A QWidget deletes its children when it is destroyed, and m_window goes right after this
        // body. Unparenting the two views first keeps them alive for the controller.
        m_controller.view()->setParent(nullptr);
        m_controller.footerView()->setParent(nullptr);
    }
    ListWindow(const ListWindow&) = delete;
    ListWindow& operator=(const ListWindow&) = delete;
    QImage grab() { return m_window.grab().toImage(); }

private:
    NBItemListController& m_controller;
    QWidget m_window;
};

// Whether the row at `path` is open with every row of its sublist made and the objects of
// its item rows loaded.
inline bool sublistShown(ZCLayerListView& list, const ZCIndexPath& path) {
    if (!list.rowAtIndexPathIsExpanded(path))
        return false;
    // An open row whose sublist is missing or empty does not count as shown. Waiting for this on a
    // row that has no subrows would therefore run into the time limit.
    auto rows = list.subrowsAtIndexPath(path);
    if (!rows || rows->empty())
        return false;
    // One unmade row or one item row without its object is enough to say no, as a picture taken
    // then would show gaps. Rows that are not item rows only need to exist.
    for (const auto& row : *rows) {
        if (!row)
            return false;
        // A picture grid has no object of its own.
        if (auto* itemRow = dynamic_cast<NBItemListRow*>(row.get()); itemRow && !itemRow->listItem())
            return false;
    }
    return true;
}

// Rows of a header database written directly, as a header load leaves them.
struct HeaderRows {
    // Keeps a reference only, so the database must outlive this object. Each method inserts one
    // row and returns its row id, which the caller passes on to link later rows: a poster and a
    // thread come before the messages that name them.
    explicit HeaderRows(NBMessageDatabase& db) : db(db) {}
    // The text serves as both full name and name, and every poster gets the same address, so tests
    // must tell posters apart by name.
    int poster(const std::string& fullName) {
        db.execQueryWithFormat(
            "INSERT INTO posters (fullname, name, email) VALUES ('%s', '%s', 'p@example.test');",
            fullName.c_str(), fullName.c_str());
        return int(db.lastInsertRowid());
    }
    // Begins with all its figures at zero. The date is raised by message() as messages are added
    // to the thread.
    int thread() {
        db.execQuery(
            "INSERT INTO threads (unread, count, size, postdate, isfile, color) VALUES (0, 0, 0, 0, 0, 0);");
        return int(db.lastInsertRowid());
    }
    int message(const std::string& subject, int posterRow, double date, int parent, int threadRow,
                bool read = false, int fileParent = 0, uint32_t colour = 0) {
        ++index;
        db.execQueryWithFormat("INSERT INTO messages (idx, subject, poster, postdate, messageid, parent, "
                               "fileparent, thread, size, read, "
                               "color, replied, deleted) VALUES (%d, '%s', %d, %f, '<m%d@example.test>', %d, "
                               "%d, %d, 2000, %d, %u, 0, 0);",
                               index, subject.c_str(), posterRow, date, index, parent, fileParent, threadRow,
                               read ? 1 : 0, colour);
        // Read straight after the insert, before any other statement can run on this connection.
        const int row = int(db.lastInsertRowid());
        // Keeps the date of the newest message whatever the order of the calls: messages dated 300
        // and then 200 leave the thread at 300. A thread row of 0 matches no thread, and nothing
        // is changed.
        db.execQueryWithFormat("UPDATE threads SET postdate = MAX(postdate, %f) WHERE rowid = %d;", date,
                               threadRow);
        return row;
    }
    // The group is written as complete and with size 0. Its files are added afterwards by passing
    // the returned row id to file().
    int group(const std::string& name, int posterRow, double date, const std::string& type) {
        db.execQueryWithFormat(
            "INSERT INTO file_groups (name, poster, postdate, type, size, minidx, maxidx, complete, "
            "color, downloaded) VALUES ('%s', %d, %f, '%s', 0, 1, 1, 1, 0, 0);",
            name.c_str(), posterRow, date, type.c_str());
        return int(db.lastInsertRowid());
    }
    int file(const std::string& name, const std::string& type, int posterRow, double date, int groupRow,
             int64_t size, int parts, bool complete = true) {
        ++index;
        // The file goes in without a group and joins one in a second statement below. It covers a
        // single index however many parts it claims, so minidx and maxidx are equal. The size is
        // cast to match %lld, since int64_t is not long long on every platform.
        db.execQueryWithFormat("INSERT INTO files (filegroup, name, groupedname, type, poster, postdate, "
                               "size, parts, minidx, maxidx, "
                               "complete, downloaded, read, color, thread, deleted) VALUES (0, '%s', '', "
                               "'%s', %d, %f, %lld, %d, %d, %d, "
                               "%d, 0, 0, 0, 0, 0);",
                               name.c_str(), type.c_str(), posterRow, date, static_cast<long long>(size),
                               parts, index, index, complete ? 1 : 0);
        const int row = int(db.lastInsertRowid());
        // A group row of 0 means a file on its own, which stays with filegroup 0 as inserted.
        if (groupRow)
            db.execQueryWithFormat("UPDATE files SET filegroup = %d WHERE rowid = %d;", groupRow, row);
        return row;
    }
    NBMessageDatabase& db;
    int index = 0;
};

// A group whose header database a test writes row by row, with two posters.
struct WrittenGroup {
    // The database must not be null, since it is dereferenced here and the two posters are
    // inserted at once. writtenGroup checks this before building one.
    WrittenGroup(std::shared_ptr<NBNewsgroup> newsgroup, std::shared_ptr<NBMessageDatabase> database)
        : group(std::move(newsgroup)), db(std::move(database)), rows(*db), ann(rows.poster("Ann Example")),
          bob(rows.poster("Bob Example")) {}
    std::shared_ptr<NBNewsgroup> group;
    std::shared_ptr<NBMessageDatabase> db;
    // Members are initialised in the order declared: rows needs db, and ann and bob are inserted
    // through rows. Moving any of them above what it uses would read a member that is not yet set
    // up.
    HeaderRows rows;
    int ann;
    int bob;
};

// Gives each test its own folder, clock, run loop, engine and application database. A test usually
// makes groups, writes their rows, then calls show(), which builds the controller, and after each
// action lets the list settle before looking at it.
class ItemListFixture : public testing::Test {
protected:
    void SetUp() override {
        // The loop runs on the manual clock and becomes the main loop before the engine is built
        // on it. The former main loop is remembered so that TearDown can put it back.
        loop = std::make_unique<platform::RunLoop>(clock);
        previous = platform::RunLoop::setMain(loop.get());
        engine = std::make_unique<NBEngine>(coretest::testConfiguration(folder, *loop, center));
        server = NBServer::server();
        server->setAddress("news.example.test");
        appDatabase = NBNewsgroupDatabase::database();
        // A failed assertion here skips the test body, but TearDown still runs. It only resets
        // pointers that may well be empty, so it copes with a half-finished set-up.
        ASSERT_TRUE(appDatabase);
        ASSERT_TRUE(appDatabase->insertServer(server));
    }
    void TearDown() override {
        // Taken down in the reverse order of building: the controller was built on the engine, and
        // the engine on the loop. The former main loop is restored before this one is destroyed,
        // so the main pointer never refers to a dead loop.
        controller.reset();
        appDatabase.reset();
        engine.reset();
        platform::RunLoop::setMain(previous);
        loop.reset();
    }
    std::shared_ptr<NBNewsgroup> makeGroup(const std::string& name) {
        auto g = NBNewsgroup::newsgroup();
        g->setName(name);
        g->setServer(server);
        appDatabase->insertNewsgroups({g});
        // Also listed with the fake shell, which is how the item list gets from a row id to its
        // newsgroup. A group made without this step would not be found there.
        application.groups.push_back(g);
        return g;
    }
    std::shared_ptr<NBMessageDatabase> open(const std::shared_ptr<NBNewsgroup>& group) {
        return NBMessageDatabase::databaseForNewsgroup(group);
    }
    // A new group with its header database open for writing; null when it does not open.
    std::unique_ptr<WrittenGroup> writtenGroup(const std::string& name) {
        // The group stays registered with the application even when its database does not open and
        // null is returned, so a test should assert the result before using it.
        auto group = makeGroup(name);
        auto db = open(group);
        return db ? std::make_unique<WrittenGroup>(group, db) : nullptr;
    }
    void makeController(int width = 900, int height = 420) {
        // The controller is given pointers to the fixture's own fakes, which outlive it. Tests can
        // therefore preset or inspect them at any time, before or after this call.
        NBItemListController::Services services;
        services.application = &application;
        services.sourceList = &sourceList;
        services.message = &message;
        services.transfers = &transfers;
        application.preferences = &preferences;
        controller = std::make_unique<NBItemListController>(*engine, services);
        controller->view()->resize(width, height);
        controller->view()->show();
    }
    // Runs the loop until the running fetch's result is applied.
    bool waitForFetch(double seconds = 30) {
        // Returns at the end of the fetch, or false if one is still running when the time is up.
        // It does not wait for rows to be placed, which is what settle or settleUntil is for.
        return loop->runUntil([&] { return !controller->isFetchingItems(); }, seconds);
    }
    // Moves the manual clock on by half a second, with Qt events handled on both sides: first
    // those that start work on the loop, then those that the work posted. It checks nothing, so a
    // test that needs a finished picture uses settleUntil.
    void settle() {
        QApplication::processEvents();
        loop->runUntilTime(clock.now() + 0.5);
        QApplication::processEvents();
    }
    // Runs until the list is at rest and `ready` holds (see settleList).
    testing::AssertionResult settleUntil(const std::function<bool()>& ready = {}) {
        return settleList(*loop, &clock, *controller, ready);
    }
    ZCListItems top() const { return controller->items(); }
    // Shows the groups (making the controller on first use) once their fetch is applied.
    void show(const NBItemListServices::NewsgroupList& groups) {
        if (!controller)
            makeController();
        controller->setNewsgroups(groups);
        // A failed assertion leaves this helper only: the failure is recorded, but the calling
        // test goes on to its next line.
        ASSERT_TRUE(waitForFetch());
        settle();
    }
    // Whether the controller enables the named command for the selection, and performing it.
    bool enabled(const char* action) {
        // The item is only there to receive what validation writes, such as a title, and is thrown
        // away. A test that wants to see it calls validate itself.
        ActionValidation item;
        return controller->validate(Action::named(action), item);
    }
    // Performs the command without asking whether it is enabled and without settling, so the test
    // does both where they matter.
    void perform(const char* action) { controller->perform(Action::named(action), nullptr); }
    // Replaces the whole selection, so an empty list of paths clears it. Settles afterwards, so
    // that what follows from the selection has had time to happen.
    void select(std::vector<ZCIndexPath> paths) {
        controller->listView().setSelectionIndexPaths(ZCIndexPathSet(std::move(paths)));
        settle();
    }
    void key(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Only Space carries text, as a real press would. Other keys arrive with an empty string,
        // so a handler that looks at the text of the key sees nothing for them. No release event
        // follows.
        QKeyEvent press(QEvent::KeyPress, qtKey, modifiers,
                        qtKey == Qt::Key_Space ? QStringLiteral(" ") : QString());
        // sendEvent delivers the event before it returns, which is why it can live on the stack.
        QApplication::sendEvent(&controller->listView(), &press);
        settle();
    }

    nbtest::TestFolder folder;
    // Starts at a fixed time, so dates and timers come out the same in each run. It is declared
    // before the loop that refers to it and so outlives it.
    platform::ManualClock clock{1.0e9};
    std::unique_ptr<platform::RunLoop> loop;
    platform::RunLoop* previous = nullptr;
    platform::NotificationCenter center;
    std::unique_ptr<NBEngine> engine;
    NBServer* server = nullptr;
    std::unique_ptr<NBNewsgroupDatabase> appDatabase;
    FakeApplication application;
    FakeSourceList sourceList;
    FakeMessageServices message;
    FakeTransfers transfers;
    FakePreferences preferences;
    // Declared last and so destroyed first, before the fakes whose addresses it was given.
    // TearDown normally has it gone already.
    std::unique_ptr<NBItemListController> controller;
};

} // namespace itemlisttest
