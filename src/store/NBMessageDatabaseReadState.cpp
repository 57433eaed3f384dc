// SPDX-License-Identifier: MIT
// Read and replied state, cross-posts and their read queues, references
// rebuilt from parent links, and the write-back of rule results.
#include "NBMessageDatabase.h"

#include "Log.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBIndexRangeSet.h"
#include "NBMessage.h"
#include "NBMessageThread.h"
#include "NBNewsgroupDatabase.h"
#include "SQLSelect.h"
#include "SQLiteQuery.h"

#include <set>
#include <unordered_map>

namespace {

// Reads and writes the state of stored messages: read and replied flags, cross-posts, references
// and rule results. Object ids are first reduced to nonzero row ids, which go into the SQL as
// number lists, so a whole selection is handled by one statement. Cross-posts are either reported
// as article numbers per newsgroup or attached to the loaded messages and files. Marks for
// cross-posted articles go by article number into two tables, one for read and one for unread.
// References are not read as such but rebuilt by following parent rows upwards.
std::vector<uint32_t> rowidsOf(const std::vector<NBRef<NBDatabaseObjectID>>& ids) {
    std::vector<uint32_t> rowids;
    for (const auto& id : ids)
        if (id && id->rowid() != 0)
            rowids.push_back(id->rowid());
    return rowids;
}

} // namespace

void NBMessageDatabase::setMessagesRead(const std::vector<NBRef<NBDatabaseObjectID>>& messages, bool read) {
    const std::vector<uint32_t> rowids = rowidsOf(messages);
    if (rowids.empty())
        return;
    execQuery("UPDATE messages SET read = " + std::string(read ? "1" : "0") + " WHERE rowid in (" +
              sqlNumberList(rowids) + ");");
}

void NBMessageDatabase::setMessageReplied(const NBDatabaseObjectID& message) {
    execQueryWithFormat("UPDATE messages SET replied = 1 WHERE rowid = %u;", message.rowid());
}

// Maps each newsgroup's row id to the article numbers the messages have there. The result is
// nullopt when no message has a row id, the query fails or nothing is cross-posted, so a returned
// map is not empty.
std::optional<std::map<int32_t, std::vector<int64_t>>>
NBMessageDatabase::crosspostsForMessages(const std::vector<NBRef<NBDatabaseObjectID>>& messages) {
    const std::vector<uint32_t> rowids = rowidsOf(messages);
    if (rowids.empty())
        return std::nullopt;
    SQLiteQuery* q = queryWithSQL("SELECT newsgroup, idx FROM message_crossposts WHERE message IN (" +
                                  sqlNumberList(rowids) + ");");
    if (!q)
        return std::nullopt;
    std::map<int32_t, std::vector<int64_t>> report;
    while (q->step() == SQLiteQuery::kRow)
        report[q->columnIntValue(0)].push_back(q->columnLongLongValue(1));
    finalizeQuery(q);
    if (report.empty())
        return std::nullopt;
    return report;
}

// Marking article 500 read deletes 500 from unread_messages and adds it to read_messages; marking
// it unread does the reverse. One transaction holds both steps.
void NBMessageDatabase::markCrosspostIndexes(const std::vector<int64_t>& indexes, bool read) {
    if (indexes.empty())
        return;
    beginTransaction();
    // The opposite mark is dropped so that the last one wins.
    execQuery(std::string(read ? "DELETE FROM unread_messages" : "DELETE FROM read_messages") +
              " WHERE idx IN (" + sqlNumberList(indexes) + ");");
    SQLiteQuery* insert = queryWithSQL(read ? "INSERT OR IGNORE INTO read_messages (idx) VALUES (?);"
                                            : "INSERT OR IGNORE INTO unread_messages (idx) VALUES (?);");
    if (insert) {
        for (int64_t index : indexes)
            if (!insert->bindLongLong(index, 0) || !insert->exec())
                platform::debugLogf("markCrosspostIndexes:read: error");
    }
    finalizeQuery(insert);
    endTransaction();
}

namespace {

// Shared by messages and files. The select text must end inside an open "IN (" list and return the
// item's row id, the newsgroup's row id and the article number in that order. Items of another
// type or without a row id are passed over, and apply is called once for each row whose newsgroup
// is found.
template <typename Item, typename Apply>
void loadCrossposts(NBMessageDatabase& db, const std::vector<NBRef<NBListItem>>& items,
                    NBNewsgroupDatabase& newsgroups, const char* select, const char* errorText, Apply apply) {
    std::unordered_map<uint32_t, NBRef<Item>> byRowid;
    for (const NBRef<NBListItem>& item : items)
        if (NBRef<Item> typed = refCast<Item>(item); typed && typed->rowid() != 0)
            byRowid.emplace(typed->rowid(), typed);
    if (byRowid.empty())
        return;
    std::set<uint32_t> rowids;
    for (const auto& entry : byRowid)
        rowids.insert(entry.first);
    SQLiteQuery* q = db.queryWithSQL(std::string(select) + sqlNumberList(rowids) + ");");
    if (!q)
        return;
    int rc;
    while ((rc = q->step()) == SQLiteQuery::kRow) {
        auto it = byRowid.find(uint32_t(q->columnLongLongValue(0)));
        if (it == byRowid.end())
            continue;
        std::shared_ptr<NBNewsgroup> group = newsgroups.newsgroupForRowid(q->columnIntValue(1));
        if (group)
            apply(*it->second, std::move(group), q->columnLongLongValue(2));
    }
    // errorText is used as the format, so it must take exactly one int, the result code.
    if (rc != SQLiteQuery::kDone)
        platform::debugLogf(errorText, rc);
    db.finalizeQuery(q);
}

} // namespace

void NBMessageDatabase::loadMessageCrossposts(const std::vector<NBRef<NBListItem>>& items,
                                              NBNewsgroupDatabase& newsgroups) {
    loadCrossposts<NBMessage>(*this, items, newsgroups,
                              "SELECT message, newsgroup, idx FROM message_crossposts WHERE message IN (",
                              "loadMessageCrossposts: query step error (%i)",
                              [](NBMessage& m, std::shared_ptr<NBNewsgroup> group, int64_t index) {
                                  // The map is copied, extended and set again, so newsgroups added
                                  // by earlier rows stay; a newsgroup already present gets the new
                                  // index.
                                  NBMessage::Crossposts map = m.crossposts();
                                  map[std::move(group)] = index;
                                  m.setCrossposts(std::move(map));
                              });
}

void NBMessageDatabase::loadFileCrossposts(const std::vector<NBRef<NBListItem>>& items,
                                           NBNewsgroupDatabase& newsgroups) {
    loadCrossposts<NBFile>(*this, items, newsgroups,
                           "SELECT file, newsgroup, idx FROM file_crossposts WHERE file IN (",
                           "loadFileCrossposts: query step error (%i)",
                           [](NBFile& f, std::shared_ptr<NBNewsgroup> group, int64_t index) {
                               f.addCrossposts({{std::move(group), index}});
                           });
}

// Reads ancestors one generation per query, then builds each message's list from memory. If
// message 9 has parent 5 and 5 has parent 2, the queries read 9, then 5, then 2, and the
// references of 9 are the ids of 5 and 2, nearest parent first. For a thread, each of its messages
// is loaded.
void NBMessageDatabase::loadMessageReferences(const std::vector<NBRef<NBListItem>>& items) {
    std::vector<NBRef<NBMessage>> messages;
    for (const NBRef<NBListItem>& item : items) {
        if (NBRef<NBMessage> m = refCast<NBMessage>(item))
            messages.push_back(m);
        else if (NBRef<NBMessageThread> t = refCast<NBMessageThread>(item))
            for (const NBRef<NBMessage>& m : t->messages())
                if (m)
                    messages.push_back(m);
    }
    std::unordered_map<uint32_t, std::string> messageids;
    std::unordered_map<uint32_t, uint32_t> parents;
    std::set<uint32_t> pending;
    for (const auto& m : messages)
        if (m->rowid() != 0)
            pending.insert(m->rowid());
    while (!pending.empty()) {
        const std::string sql =
            "SELECT rowid, messageid, parent FROM messages WHERE rowid IN (" + sqlNumberList(pending) + ");";
        // The SQL already holds this generation's rows; the set is emptied so that the loop below
        // can collect the next one.
        pending.clear();
        SQLiteQuery* q = queryWithSQL(sql);
        if (!q)
            break;
        int rc;
        while ((rc = q->step()) == SQLiteQuery::kRow) {
            const uint32_t rowid = uint32_t(q->columnLongLongValue(0));
            messageids[rowid] = q->columnDataValue(1).value_or(std::string());
            const uint32_t parent = uint32_t(q->columnLongLongValue(2));
            // Parent 0 marks a root, where the walk ends. A parent that comes later in this same
            // result is queued once more, which only reads the same values again.
            if (parent != 0) {
                parents[rowid] = parent;
                // A parent already read is not asked again, so a cycle ends the walk.
                if (!messageids.count(parent))
                    pending.insert(parent);
            }
        }
        if (rc != SQLiteQuery::kDone)
            platform::debugLogf("loadMessageReferences: query step error (%i)", rc);
        finalizeQuery(q);
    }
    for (const auto& m : messages) {
        std::vector<NBMessage::Reference> references;
        // The chain starts with the message itself, so a cycle cannot repeat an id: with 9 under 5
        // and 5 under 9, message 9 gets the id of 5 and stops.
        std::set<uint32_t> chain{m->rowid()};
        uint32_t row = m->rowid();
        for (auto it = parents.find(row); it != parents.end(); it = parents.find(row)) {
            row = it->second;
            if (!chain.insert(row).second)
                break;
            // A parent whose row was not found ends the list; the nearer ancestors are kept.
            auto id = messageids.find(row);
            if (id == messageids.end())
                break;
            references.emplace_back(id->second);
        }
        m->setReferences(std::move(references));
    }
}

// Picks the write by the object's actual type: for a file group only the color, for a message the
// read flag and color. An object of none of these types is ignored.
void NBMessageDatabase::updateItem(const NBDatabaseObject& item) {
    if (const auto* file = dynamic_cast<const NBFile*>(&item))
        updateFile(*file);
    else if (const auto* group = dynamic_cast<const NBFileGroup*>(&item))
        updateFileGroupColor(*group);
    else if (const auto* message = dynamic_cast<const NBMessage*>(&item))
        updateMessage(*message);
}

// Color 0 is stored as NULL, as when a gathered row is inserted. The statement is held in
// m_messageRulesUpdate, so it is not finalized here.
void NBMessageDatabase::updateMessage(const NBMessage& message) {
    SQLiteQuery* q =
        keptQuery(m_messageRulesUpdate, "UPDATE messages SET read = ?, color = ? WHERE rowid = ?;");
    if (!q)
        return;
    const uint32_t color = message.color();
    if (!q->bindBool(message.read(), 0) ||
        !(color != 0 ? q->bindLongLong(int64_t(color), 1) : q->bindNullToArg(1))) {
        platform::debugLogf("updateMessage: sqlite_bind error!");
        return;
    }
    if (!q->bindLongLong(int64_t(message.rowid()), 2)) {
        platform::debugLogf("updateMessage: sqlite_bind error");
        return;
    }
    q->exec();
}

// Maps article numbers to Message-IDs for rows not marked deleted. No ranges gives nullopt, but a
// query that cannot be made gives an empty map.
std::optional<std::map<int64_t, std::string>>
NBMessageDatabase::messageIDsInRanges(const NBIndexRangeSet& ranges) {
    if (ranges.isEmpty())
        return std::nullopt;
    std::string sql = "SELECT messageid, idx FROM messages WHERE (";
    bool first = true;
    for (const NBIndexRange& r : ranges.orderedRanges()) {
        if (!first)
            sql += " OR";
        first = false;
        sql += " (idx >= " + std::to_string(r.from) + " AND idx <= " + std::to_string(r.to) + ")";
    }
    // The parentheses around the ranges matter because AND binds tighter than OR: without them,
    // the deleted test would apply to the last range alone.
    sql += ") AND deleted = 0;";
    std::map<int64_t, std::string> result;
    SQLiteQuery* q = queryWithSQL(sql);
    if (!q)
        return result;
    // Starting from kDone keeps a cancel before the first step out of the log. A later cancel
    // leaves kRow here and is logged as an early end, and the ids read so far are still returned.
    int rc = SQLiteQuery::kDone;
    while (!shouldCancel() && (rc = q->step()) == SQLiteQuery::kRow)
        result[q->columnLongLongValue(1)] = q->columnDataValue(0).value_or(std::string());
    if (rc != SQLiteQuery::kDone)
        platform::debugLogf("messageIDsInRanges: ended early (%i)", rc);
    finalizeQuery(q);
    return result;
}

// Gives nullopt when the query fails or no row has this id.
std::optional<std::string> NBMessageDatabase::messageIDForObjectID(const NBDatabaseObjectID& message) {
    SQLiteQuery* q =
        queryWithSQL("SELECT messageid FROM messages WHERE rowid = " + std::to_string(message.rowid()) + ";");
    if (!q)
        return std::nullopt;
    std::optional<std::string> result;
    if (q->step() == SQLiteQuery::kRow)
        result = q->columnDataValue(0);
    finalizeQuery(q);
    return result;
}
