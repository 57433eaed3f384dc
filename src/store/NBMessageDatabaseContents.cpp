// SPDX-License-Identifier: MIT
// Contents of threads and file groups, saved-file paths and removing files.
#include "NBMessageDatabase.h"

#include <sqlite3.h>

#include "Log.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBItemQuerySelects.h"
#include "NBMessage.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"
#include "SQLSelect.h"
#include "SQLiteQuery.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

namespace {

// A NULL date comes back as no value. SQLite would convert the NULL to 0.0, which could not be
// told from a stored date of 0.
std::optional<double> dateValue(const SQLiteQuery& q, int column) {
    if (q.columnIsNull(column))
        return std::nullopt;
    return q.columnDoubleValue(column);
}

// Collects posters whose object is not loaded yet, so the loaders can fetch them in one
// loadPosterIds call after their rows are read. The map is keyed by rowid and emplace keeps the
// first entry, so a poster met on many messages is fetched once.
void notePoster(const NBRef<NBDatabaseObjectID>& poster, NBMessageDatabase::IDMap& unloaded) {
    if (poster && !poster->hasObject())
        unloaded.emplace(poster->rowid(), poster);
}

// Depth-first walks stop at a message met before, so damaged links cannot loop.
// `shown` leaves out children that are not shown, with what hangs under them.
template <typename Shown>
void addChildren(const NBMessage& message, std::vector<NBRef<NBMessage>>& list,
                 std::unordered_set<const NBMessage*>& seen, const Shown& shown) {
    // Pre-order: a child is listed, then all below it, then its next sibling. With A and B under
    // the message and C under A, the list gets A, C, B.
    for (const NBRef<NBMessage>& child : message.children()) {
        // The order of the tests matters: insert runs last, so only a child that is really listed
        // is marked as seen. Skipping a child skips the recursion too, and so its whole branch.
        if (!child || !shown(*child) || !seen.insert(child.get()).second)
            continue;
        list.push_back(child);
        addChildren(*child, list, seen, shown);
    }
}

} // namespace

// Appends everything below the message but not the message itself; callers that want it in the
// list push it first. It starts out in `seen`, so a link leading back to it does not list it.
void NBMessageDatabase::addMessageChildren(const NBMessage& message, std::vector<NBRef<NBMessage>>& list) {
    std::unordered_set<const NBMessage*> seen{&message};
    addChildren(message, list, seen, [](const NBMessage&) { return true; });
}

// The rows of one thread read in order (root first met wins) and then made
// into the thread's list.
class NBMessageDatabase::ThreadAssembler {
public:
    explicit ThreadAssembler(NBMessageDatabase& db) : m_db(db) {}

    // The query's columns from `first` on: rowid, idx, subject, poster,
    // postdate, messageid, parent, size, read, color, replied, deleted; with
    // threadColumn, the message's thread comes between parent and size.
    void addRow(const SQLiteQuery& q, int first, bool threadColumn = false) {
        // Index of the size column, from which the later columns are counted. A plain row at first
        // = 1 has parent at 7, size at 8 and deleted at 12; a joined row at first = 6 has parent
        // at 12, thread at 13, size at 14 and deleted at 18.
        const int rest = first + (threadColumn ? 8 : 7);
        const uint32_t rowid = uint32_t(q.columnLongLongValue(first));
        NBRef<NBDatabaseObjectID> id = m_db.messageIDForRowid(rowid);
        NBRef<NBMessage> m = refCast<NBMessage>(id->object());
        // A message that is already loaded keeps its fields as they are in memory. Only its hidden
        // mark and its parent are taken from the row, further down.
        if (!m) {
            m = NBMessage::message();
            m->setObjectid(id);
            m->setIndex(q.columnLongLongValue(first + 1));
            m->setSubject(q.columnStringValue(first + 2).value_or(std::string()));
            m->setPosterid(m_db.posterIDForRowid(uint32_t(q.columnLongLongValue(first + 3))));
            m->setPostDate(dateValue(q, first + 4));
            m->setMessageid(q.columnDataValue(first + 5).value_or(std::string()));
            m->setSizeBytes(q.columnLongLongValue(rest));
            m->setRead(q.columnBoolValue(rest + 1));
            m->setReplied(q.columnBoolValue(rest + 3));
            // A NULL colour leaves the message without one; read as a number it would become
            // colour 0.
            if (!q.columnIsNull(rest + 2))
                m->setColor(uint32_t(q.columnLongLongValue(rest + 2)));
        }
        // A message marked deleted is hidden even while it is still loaded
        // (the undo of its deletion holds it): a thread read anew after the
        // delete, or after its Redo, would otherwise show it again.
        if (q.columnIntValue(rest + 4) == 1)
            m_hidden.push_back(rowid);
        uint32_t parent = uint32_t(q.columnLongLongValue(first + 6));
        if (parent == 0 && m_root)
            parent = m_root->rowid(); // a second root hangs under the first
        // A row naming itself as parent counts as a root while none is known. Meeting the root's
        // own row again changes nothing, because the parent set above is then its own rowid.
        // Replies are only collected here, since a parent's row may come after its reply's.
        if (parent != 0 && parent != rowid) {
            m->setParentid(m_db.messageIDForRowid(parent));
            m_replies.push_back(m);
        } else if (!m_root) {
            m_root = m;
        }
    }

    // Hangs each shown reply under its nearest shown ancestor, then flattens the tree into the
    // thread's list with the root first. It may run more than once on one assembler, for several
    // thread objects with the same rowid: sorting again and attaching again change nothing.
    // Posters are only noted; loading them is left to the caller.
    void finish(NBMessageThread& thread, bool showRead, bool includeRoot, IDMap& unloadedPosters) {
        if (!m_root) {
            platform::conditionFailed("Didn't find thread root");
            return;
        }
        // The binary search in `shown` needs sorted rowids, and rows are not bound to arrive in
        // that order.
        std::sort(m_hidden.begin(), m_hidden.end());
        auto shown = [&](const NBMessage& m) {
            return !((!showRead && m.read()) ||
                     std::binary_search(m_hidden.begin(), m_hidden.end(), m.rowid()));
        };
        for (const NBRef<NBMessage>& reply : m_replies) {
            if (!shown(*reply))
                continue;
            // The root is the fallback parent when the climb finds no shown ancestor, even if the
            // root itself is not shown. Example without read messages: 2 hangs under root 1 and is
            // read, 3 hangs under 2 and is unread. The climb from 3 passes 2 and ends at 1, so 3
            // is hung under 1.
            NBRef<NBMessage> parent = m_root;
            // A climb longer than the thread has messages went round a loop.
            size_t steps = m_replies.size() + 1;
            for (NBRef<NBDatabaseObjectID> pid = reply->parentid(); pid && steps-- > 0;) {
                NBRef<NBMessage> candidate = refCast<NBMessage>(pid->object());
                // A missing ancestor, or a climb that came back to the reply itself, ends the
                // search and leaves the reply under the root. Without the second test a reply
                // could become its own child.
                if (!candidate || candidate == reply)
                    break;
                if (shown(*candidate)) {
                    parent = candidate;
                    break;
                }
                pid = candidate->parentid();
            }
            notePoster(reply->posterid(), unloadedPosters);
            // Attached once: a later load adds only replies not attached yet.
            bool attached = false;
            for (const NBRef<NBMessage>& child : parent->children())
                attached = attached || child == reply;
            if (!attached)
                parent->addThreadChild(reply);
        }
        notePoster(m_root->posterid(), unloadedPosters);
        // A message loaded before keeps the children an earlier read gave it;
        // those not shown now hang nowhere in this list: each shown reply
        // below them was hung under its nearest shown ancestor above.
        std::vector<NBRef<NBMessage>> list{m_root};
        std::unordered_set<const NBMessage*> seen{m_root.get()};
        addChildren(*m_root, list, seen, shown);
        // Only the list loses the read root; its children were collected before and stay. In the
        // example above the list is 3 alone, or 1 and 3 when includeRoot is set.
        if (!showRead && !includeRoot && m_root->read())
            list.erase(list.begin());
        thread.setMessages(std::move(list));
    }

private:
    NBMessageDatabase& m_db;
    // Rowids of messages marked deleted, in row order until finish sorts them.
    std::vector<uint32_t> m_hidden;
    // In row order, which is also the order in which finish attaches them.
    std::vector<NBRef<NBMessage>> m_replies;
    // Null until a row without a parent, or with itself as parent, is met. While it is null, a row
    // with parent 0 becomes the root instead of a reply.
    NBRef<NBMessage> m_root;
};

namespace {

// The order is fixed by ThreadAssembler::addRow, which reads these columns by position. A column
// added or moved here has to be moved there as well, and in the joined select of
// loadItemIDsWithThreadMessages.
constexpr const char kThreadMessageColumns[] =
    "rowid, idx, subject, poster, postdate, messageid, parent, size, read, color, replied, deleted";

} // namespace

// Replaces the thread's message list with what its rows give. If the query cannot be made, the
// thread is left as it was. A cancel stops the reading, and the list is then built from the rows
// read so far.
void NBMessageDatabase::loadMessagesInThread(NBMessageThread& thread, bool showRead, bool includeRoot) {
    SQLiteQuery* q = queryWithSQL(std::string("SELECT ") + kThreadMessageColumns +
                                  " FROM messages WHERE thread = " + std::to_string(thread.rowid()) + ";");
    if (!q)
        return;
    ThreadAssembler assembler(*this);
    while (!shouldCancel() && q->step() == SQLiteQuery::kRow)
        assembler.addRow(*q, 0);
    finalizeQuery(q);
    IDMap unloadedPosters;
    assembler.finish(thread, showRead, includeRoot, unloadedPosters);
    if (!unloadedPosters.empty())
        loadPosterIds(unloadedPosters);
}

void NBMessageDatabase::loadMessagesInThreads(const std::vector<NBMessageThread*>& threads, bool showRead,
                                              bool includeRoot) {
    // Several objects may stand for one thread row. Grouping them by rowid reads the rows once and
    // fills each object from the same assembler; null pointers are dropped.
    std::map<uint32_t, std::vector<NBMessageThread*>> byRowid;
    for (NBMessageThread* thread : threads)
        if (thread)
            byRowid[thread->rowid()].push_back(thread);
    if (byRowid.empty())
        return;
    std::vector<uint32_t> rowids;
    rowids.reserve(byRowid.size());
    for (const auto& entry : byRowid)
        rowids.push_back(entry.first);
    // Ordered as one thread's query reads its rows: through the thread index, by rowid.
    static const std::string head =
        std::string("SELECT thread, ") + kThreadMessageColumns + " FROM messages WHERE thread IN (";
    std::map<uint32_t, ThreadAssembler> assemblers;
    // The number of bound slots in one statement is limited, so the rowids go out in slices. With
    // a limit of 3, seven rowids would be read as 3, 3 and 1. No thread falls into two slices, as
    // the map's keys are unique.
    for (size_t at = 0; at < rowids.size() && !shouldCancel(); at += kSQLMaxSlots) {
        const size_t count = std::min(kSQLMaxSlots, rowids.size() - at);
        SQLiteQuery* q = rowidQuery(head, ") ORDER BY thread, rowid;", rowids.data() + at, count);
        // Leaves before any finish call, so no thread gets a new list, not even those whose slices
        // were read already.
        if (!q)
            return;
        while (!shouldCancel() && q->step() == SQLiteQuery::kRow) {
            const uint32_t thread = uint32_t(q->columnLongLongValue(0));
            // Column 0 is the thread, so the message columns start at 1. try_emplace makes the
            // assembler on the thread's first row and finds it again for the later ones.
            assemblers.try_emplace(thread, *this).first->second.addRow(*q, 1);
        }
        q->reset();
    }
    // Shared by all the threads, so a poster who writes in several of them is loaded once, at the
    // end.
    IDMap unloadedPosters;
    for (auto& [rowid, sameRowid] : byRowid) {
        auto it = assemblers.find(rowid);
        for (NBMessageThread* thread : sameRowid) {
            if (it == assemblers.end()) {
                platform::conditionFailed("Didn't find thread root");
                continue;
            }
            it->second.finish(*thread, showRead, includeRoot, unloadedPosters);
        }
    }
    if (!unloadedPosters.empty())
        loadPosterIds(unloadedPosters);
}

// Loads items of mixed kinds and, in the same query as the threads, the messages of those threads
// that hold none yet. `loaded` gets just the threads assembled here, appended in rowid order; a
// thread that already had messages is not reported.
void NBMessageDatabase::loadItemIDsWithThreadMessages(const std::vector<NBRef<NBDatabaseObjectID>>& ids,
                                                      bool showRead, bool includeRoot,
                                                      std::vector<NBRef<NBMessageThread>>& loaded) {
    IDMap threads, messages, files, groups;
    splitItemIDs(ids, threads, messages, files, groups);
    IDMap unloadedPosters;
    // Threads that hold messages already keep them, as loadItemIDs leaves them.
    std::vector<uint32_t> rowids;
    // Decided before any row is read, from the state the threads had on entry. A thread that is
    // not loaded at all counts as wanted too.
    std::unordered_set<uint32_t> wanted;
    rowids.reserve(threads.size());
    for (const auto& [rowid, id] : threads) {
        rowids.push_back(rowid);
        NBRef<NBMessageThread> known = refCast<NBMessageThread>(id->object());
        if (!known || known->messages().empty())
            wanted.insert(rowid);
    }
    std::sort(rowids.begin(), rowids.end());
    std::map<uint32_t, ThreadAssembler> assemblers;
    // The root rows fill the thread as loadThreadIds does (the last root read
    // wins), every row of a wanted thread goes to its assembler as
    // loadMessagesInThreads reads them: by thread, then rowid.
    forEachRowOfSlices(
        rowids,
        [](size_t slots) {
            return "SELECT A.rowid, A.unread, A.count, A.size, A.postdate, A.color, B.rowid, B.idx, "
                   "B.subject, "
                   "B.poster, B.postdate, B.messageid, B.parent, B.thread, B.size, B.read, B.color, "
                   "B.replied, "
                   "B.deleted FROM threads A, messages B WHERE A.rowid IN (" +
                   sqlSlotList(slots) + ") AND B.thread = A.rowid ORDER BY A.rowid, B.rowid;";
        },
        "loadThreadIds",
        [&](SQLiteQuery& q) {
            const uint32_t rowid = uint32_t(q.columnLongLongValue(0));
            auto found = threads.find(rowid);
            if (found == threads.end()) {
                platform::conditionFailed("Couldn't find row for loaded objectid");
                return;
            }
            // Column 12 is the message's parent: only a row with parent 0, and not NULL, supplies
            // the thread's own fields. This runs for threads outside `wanted` too, so they are
            // filled without their message lists being rebuilt.
            if (!q.columnIsNull(12) && q.columnLongLongValue(12) == 0)
                fillThreadFromRootRow(q, found->second, unloadedPosters);
            // The message part of the joined row starts at column 6, after the six thread columns,
            // and has the thread between parent and size; hence the last argument.
            if (wanted.count(rowid))
                assemblers.try_emplace(rowid, *this).first->second.addRow(q, 6, true);
        });
    loadItemsBesideThreads(threads, messages, files, groups, unloadedPosters);
    // Assembled once the items are loaded, as a later loadMessagesInThreads would.
    for (uint32_t rowid : rowids) {
        if (!wanted.count(rowid))
            continue;
        // Looked up again because the thread object may have been created only by the root row
        // above. A thread that still has no object is passed over.
        NBRef<NBMessageThread> thread = refCast<NBMessageThread>(threads[rowid]->object());
        if (!thread)
            continue;
        auto it = assemblers.find(rowid);
        if (it == assemblers.end()) {
            platform::conditionFailed("Didn't find thread root");
            continue;
        }
        it->second.finish(*thread, showRead, includeRoot, unloadedPosters);
        loaded.push_back(thread);
    }
    if (!unloadedPosters.empty())
        loadPosterIds(unloadedPosters);
}

namespace {

// A file of a contents query's row (columns as the file selects give them),
// the loaded object when there is one.
NBRef<NBFile> fileFromContentsRow(NBMessageDatabase& db, SQLiteQuery& q) {
    NBRef<NBDatabaseObjectID> id = db.fileIDForRowid(uint32_t(q.columnLongLongValue(0)));
    // Columns: 0 rowid, 1 name, 2 grouped name, 3 type, 4 poster, 5 post date, 6 size, 7 and 8
    // lowest and highest idx, 9 complete, 10 downloaded, 11 read, 12 colour. The group selects
    // must keep this order.
    NBRef<NBDatabaseObjectID> poster = db.posterIDForRowid(uint32_t(q.columnLongLongValue(4)));
    NBRef<NBFile> f = refCast<NBFile>(id->object());
    // A loaded file is handed back untouched, so what it holds in memory is not overwritten by the
    // row.
    if (f)
        return f;
    f = NBFile::file();
    f->setObjectid(id);
    f->setName(q.columnStringValue(1).value_or(std::string()));
    f->setGroupedName(q.columnStringValue(2).value_or(std::string()));
    f->setType(q.columnStringValue(3).value_or(std::string()));
    f->setPosterid(poster);
    f->setPostDate(dateValue(q, 5));
    f->setSizeBytes(q.columnLongLongValue(6));
    f->setMinidx(q.columnLongLongValue(7));
    f->setMaxidx(q.columnLongLongValue(8));
    f->setIsComplete(q.columnBoolValue(9));
    f->setIsDownloaded(q.columnBoolValue(10));
    f->setRead(q.columnBoolValue(11));
    if (!q.columnIsNull(12))
        f->setColor(uint32_t(q.columnLongLongValue(12)));
    return f;
}

// A message of a file group's discussion query's row, the loaded object when
// there is one.
// Each discussion reply under its parent, loaded with it, once.
void attachRepliesToParents(const std::vector<NBRef<NBMessage>>& replies) {
    // Parents are found through their message IDs, so this has to run after all rows are read: in
    // a sorted result a reply may come before its parent. A reply whose parent is not loaded is
    // reported and left out, and one naming itself as parent is not attached.
    for (const NBRef<NBMessage>& reply : replies) {
        NBRef<NBDatabaseObjectID> pid = reply->parentid();
        NBRef<NBMessage> parent = pid ? refCast<NBMessage>(pid->object()) : NBRef<NBMessage>();
        if (!parent) {
            platform::conditionFailed("Parent shouldn't be nil");
            continue;
        }
        bool attached = false;
        for (const NBRef<NBMessage>& child : parent->children())
            attached = attached || child == reply;
        if (!attached && parent != reply)
            parent->addThreadChild(reply);
    }
}

// Does not read column 6, the parent: the callers do, because they also sort the message into
// roots or replies by it. Column 7 is the thread, and the fields after it follow from 8 on. As
// with files, a loaded message is returned unchanged.
NBRef<NBMessage> messageFromContentsRow(NBMessageDatabase& db, SQLiteQuery& q) {
    NBRef<NBDatabaseObjectID> id = db.messageIDForRowid(uint32_t(q.columnLongLongValue(0)));
    NBRef<NBMessage> m = refCast<NBMessage>(id->object());
    if (m)
        return m;
    m = NBMessage::message();
    m->setObjectid(id);
    m->setIndex(q.columnLongLongValue(1));
    m->setSubject(q.columnStringValue(2).value_or(std::string()));
    m->setPosterid(db.posterIDForRowid(uint32_t(q.columnLongLongValue(3))));
    m->setPostDate(dateValue(q, 4));
    m->setMessageid(q.columnDataValue(5).value_or(std::string()));
    m->setThreadid(db.threadIDForRowid(uint32_t(q.columnLongLongValue(7))));
    m->setSizeBytes(q.columnLongLongValue(8));
    m->setRead(q.columnBoolValue(9));
    if (!q.columnIsNull(10))
        m->setColor(uint32_t(q.columnLongLongValue(10)));
    m->setReplied(q.columnBoolValue(11));
    return m;
}

} // namespace

// Reads the group's files and, if asked, its discussions, each with a query of its own. Posters
// from both are gathered in one map and loaded last.
void NBMessageDatabase::loadFileGroupContents(NBFileGroup& group, bool showMessages, bool showRead,
                                              bool showIncompleteFiles,
                                              const std::vector<NBSortDescriptor>& sortDescriptors,
                                              const NBItemFilter* filter) {
    const double expiry = m_newsgroup ? m_newsgroup->expirationTime() : 0;
    IDMap unloadedPosters;
    SQLiteQuery* q = queryWithSQL(
        NBItemQuerySelects::fileSelectForFileGroup(group.rowid(), showIncompleteFiles, sortDescriptors,
                                                   filter, expiry, m_lastLoadedFileid)
            .sql());
    // Drops the earlier files first, so that loading a group again does not add to its old list.
    // If the query could not be made, the group stays without files.
    group.setFiles(std::nullopt);
    if (q) {
        // Starts as kDone so that a cancel before the first step is not logged as an error.
        int rc = SQLiteQuery::kDone;
        while (!shouldCancel() && (rc = q->step()) == SQLiteQuery::kRow) {
            NBRef<NBFile> f = fileFromContentsRow(*this, *q);
            // Taken from the row, so the poster is noted for a file that was loaded before as
            // well.
            notePoster(posterIDForRowid(uint32_t(q->columnLongLongValue(4))), unloadedPosters);
            group.addFile(f);
        }
        if (rc != SQLiteQuery::kDone)
            platform::debugLogf("step error: %i", rc);
        finalizeQuery(q);
    }
    if (showMessages) {
        q = queryWithSQL(NBItemQuerySelects::messageSelectForFileGroup(
                             group.rowid(), showRead, sortDescriptors, filter, expiry, m_lastLoadedMessageid)
                             .sql());
        std::vector<NBRef<NBMessage>> roots, replies;
        if (q) {
            int rc = SQLiteQuery::kDone;
            while (!shouldCancel() && (rc = q->step()) == SQLiteQuery::kRow) {
                NBRef<NBMessage> m = messageFromContentsRow(*this, *q);
                const uint32_t parent = uint32_t(q->columnLongLongValue(6));
                if (parent != 0) {
                    // Set for loaded messages too, since messageFromContentsRow returns those
                    // without looking at the parent. attachRepliesToParents relies on it.
                    m->setParentid(messageIDForRowid(parent));
                    replies.push_back(m);
                } else {
                    roots.push_back(m);
                }
                notePoster(m->posterid(), unloadedPosters);
            }
            if (rc != SQLiteQuery::kDone)
                platform::debugLogf("step error: %i", rc);
            finalizeQuery(q);
        }
        // Has to come before the walk below, which finds replies only through their parents'
        // children.
        attachRepliesToParents(replies);
        if (!roots.empty()) {
            // One flat list, each root followed by everything below it. With roots 1 and 4, 2
            // under 1 and 3 under 2, it becomes 1, 2, 3, 4. Without any root the group's
            // discussions are not touched.
            std::vector<NBRef<NBMessage>> discussions;
            for (const NBRef<NBMessage>& r : roots) {
                discussions.push_back(r);
                addMessageChildren(*r, discussions);
            }
            group.setDiscussions(std::move(discussions));
        }
    }
    if (!unloadedPosters.empty())
        loadPosterIds(unloadedPosters);
}

// Does for many groups what loadFileGroupContents does for one, with the rowids sent in slices.
// The selects add the group's rowid as a last column, by which each row finds its way back to its
// group objects.
void NBMessageDatabase::loadFileGroupsContents(const std::vector<NBFileGroup*>& groups, bool showMessages,
                                               bool showRead, bool showIncompleteFiles,
                                               const std::vector<NBSortDescriptor>& sortDescriptors,
                                               const NBItemFilter* filter) {
    std::map<uint32_t, std::vector<NBFileGroup*>> byRowid;
    for (NBFileGroup* group : groups)
        if (group)
            byRowid[group->rowid()].push_back(group);
    if (byRowid.empty())
        return;
    std::vector<uint32_t> rowids;
    for (const auto& entry : byRowid)
        rowids.push_back(entry.first);
    const double expiry = m_newsgroup ? m_newsgroup->expirationTime() : 0;
    IDMap unloadedPosters;
    // Done for all groups before the first row is read, so a group without matching files does not
    // keep an old list.
    for (NBFileGroup* group : groups)
        if (group)
            group->setFiles(std::nullopt);
    // The groups' rowids are bound, so each select is prepared once per
    // connection. Rows of one group keep the order its own query gives them.
    forEachRowOfSlices(
        rowids,
        [&](size_t slots) {
            return NBItemQuerySelects::fileSelectForFileGroupSlots(
                       slots, showIncompleteFiles, sortDescriptors, filter, expiry, m_lastLoadedFileid)
                .sql();
        },
        nullptr,
        [&](SQLiteQuery& q) {
            // The owning group follows the file columns 0 to 12. A row of a group that was not
            // asked for is ignored.
            auto owners = byRowid.find(uint32_t(q.columnLongLongValue(13)));
            if (owners == byRowid.end())
                return;
            NBRef<NBFile> f = fileFromContentsRow(*this, q);
            notePoster(posterIDForRowid(uint32_t(q.columnLongLongValue(4))), unloadedPosters);
            // Objects standing for the same group row share one NBFile rather than getting one
            // each.
            for (NBFileGroup* group : owners->second)
                group->addFile(f);
        });
    if (showMessages) {
        std::map<uint32_t, std::vector<NBRef<NBMessage>>> roots;
        std::vector<NBRef<NBMessage>> replies;
        forEachRowOfSlices(
            rowids,
            [&](size_t slots) {
                return NBItemQuerySelects::messageSelectForFileGroupSlots(
                           slots, showRead, sortDescriptors, filter, expiry, m_lastLoadedMessageid)
                    .sql();
            },
            nullptr,
            [&](SQLiteQuery& q) {
                NBRef<NBMessage> m = messageFromContentsRow(*this, q);
                const uint32_t parent = uint32_t(q.columnLongLongValue(6));
                if (parent != 0) {
                    m->setParentid(messageIDForRowid(parent));
                    replies.push_back(m);
                } else {
                    // Column 12 is the owning group here, one place earlier than in the file rows,
                    // as the message columns end at 11.
                    roots[uint32_t(q.columnLongLongValue(12))].push_back(m);
                }
                notePoster(m->posterid(), unloadedPosters);
            });
        // Replies of all groups are attached in one go: the parent is found by its ID, so the
        // group does not matter.
        attachRepliesToParents(replies);
        for (const auto& [rowid, groupRoots] : roots) {
            std::vector<NBRef<NBMessage>> discussions;
            for (const NBRef<NBMessage>& r : groupRoots) {
                discussions.push_back(r);
                addMessageChildren(*r, discussions);
            }
            // The list is copied, not moved, because several objects may need it.
            for (NBFileGroup* group : byRowid[rowid])
                group->setDiscussions(discussions);
        }
    }
    if (!unloadedPosters.empty())
        loadPosterIds(unloadedPosters);
}

// No value means that the query failed, while an empty list means that nothing matched; callers
// can tell the two apart.
std::optional<std::vector<NBRef<NBDatabaseObjectID>>>
NBMessageDatabase::fileidsInGroups(const std::vector<NBRef<NBDatabaseObjectID>>& groups,
                                   bool showIncompleteFiles, const NBItemFilter* filter) {
    std::vector<uint32_t> rowids;
    for (const auto& g : groups)
        if (g)
            rowids.push_back(g->rowid());
    SQLiteQuery* q = queryWithSQL(
        NBItemQuerySelects::fileidSelectForFileGroups(rowids, showIncompleteFiles, filter).sql());
    if (!q)
        return std::nullopt;
    std::vector<NBRef<NBDatabaseObjectID>> ids;
    int rc = SQLiteQuery::kDone;
    while (!shouldCancel() && (rc = q->step()) == SQLiteQuery::kRow)
        ids.push_back(fileIDForRowid(uint32_t(q->columnLongLongValue(0))));
    finalizeQuery(q);
    // A walk cancelled after a row leaves rc at kRow and ends here as well, so a list cut short
    // that way is not passed off as the full one.
    if (rc != SQLiteQuery::kDone) {
        platform::debugLogf("step error: %i", rc);
        return std::nullopt;
    }
    return ids;
}

// Gives no value when the file has no row in file_cache. The query is kept for the next call, so
// it is reset at the end rather than finalized.
std::optional<std::string> NBMessageDatabase::pathForDownloadedFileRowid(uint32_t rowid) {
    SQLiteQuery* q = keptQuery(m_downloadedFilePathQuery, "SELECT path FROM file_cache WHERE file = ?;");
    if (!q)
        return std::nullopt;
    if (!q->bindLongLong(int64_t(rowid), 0))
        platform::debugLogf("pathForDownloadedFileRowid error");
    std::optional<std::string> path;
    if (q->step() == SQLiteQuery::kRow) {
        path = q->columnStringValue(0);
        // Relative paths are stored for files in the cache folder and are joined to the folder as
        // it is now. With folder /c, a stored a/b gives /c/a/b, while /d/b is returned as it is.
        if (path && (path->empty() || path->front() != '/')) {
            std::string folder = cacheFolder();
            if (!folder.empty() && folder.back() != '/')
                folder += '/';
            path = folder + *path;
        }
    }
    q->reset();
    return path;
}

// Forgets only the stored path; the downloaded mark in `files` and the file on disk are not
// touched.
void NBMessageDatabase::removePathForDownloadedFile(const NBDatabaseObjectID& file) {
    execQueryWithFormat("DELETE FROM file_cache WHERE file = %u;", file.rowid());
}

// Records where a file was saved. The mark and the path are written in one transaction, so that
// one is not stored without the other.
void NBMessageDatabase::setFileIDDownloaded(const NBDatabaseObjectID& file, const std::string& path) {
    beginTransaction();
    if (file.newsgroup() != m_newsgroup)
        platform::conditionFailed("setFileDownloaded:toPath: file newsgroup != current newsgroup");
    std::string folder = cacheFolder();
    // The closing slash keeps the prefix test to whole folder names: with /c/ the path /cold/a is
    // not taken for one in the cache.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::string stored = path;
    // With folder /c/, the path /c/a is stored as a and the mark is left alone; /d/a is stored
    // whole and marked as downloaded. The folder must not be empty, since an empty prefix would
    // match every path. pathForDownloadedFileRowid undoes the shortening.
    if (!folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0) {
        stored = path.substr(folder.size()); // still in the cache: not counted as downloaded
    } else {
        execQueryWithFormat("UPDATE files SET downloaded = 1 WHERE rowid = %u;", file.rowid());
    }
    addFileToCacheWithObjectID(file, stored);
    endTransaction();
}

void NBMessageDatabase::deleteFiles(const std::vector<NBRef<NBFile>>& files) {
    // A header load calls this inside its own batch: join that transaction.
    const bool ownTransaction = sqlite3_get_autocommit(handle()) != 0;
    if (ownTransaction)
        beginTransaction();
    // One statement serves all the files, with just the rowid bound anew each time.
    SQLiteQuery* q = queryWithSQL("DELETE FROM files WHERE rowid = ?;");
    for (const NBRef<NBFile>& f : files) {
        if (!f)
            continue;
        if (f->rowid() == 0)
            platform::conditionFailed("wasn't expecting file's rowid to be 0");
        // A failure is logged and the loop goes on, so one file that cannot be removed does not
        // keep the others.
        if (!q || !q->bindLongLong(int64_t(f->rowid()), 0) || !q->exec())
            platform::logf("deleteFiles: error");
    }
    finalizeQuery(q);
    if (ownTransaction)
        endTransaction();
}
