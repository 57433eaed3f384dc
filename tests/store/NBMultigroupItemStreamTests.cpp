// SPDX-License-Identifier: MIT
#include "HeaderDatabaseTestSupport.h"
#include "NBMessageDatabase.h"
#include "NBMultigroupDatabase.h"
#include "NBMultigroupItemStream.h"
#include "NBNewsgroup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

using headerdbtest::TempFolder;
using Stream = NBMultigroupItemStream;

// Gives an id as group, type and row, so row 3 of messages in alt.g0 reads "g0:1:3". The first
// four characters of the name are cut off without a check, which holds here because the fixture
// names its groups "alt.g0" to "alt.g2"; a name shorter than four characters would make substr
// throw.
std::string describeId(const NBRef<NBDatabaseObjectID>& id) {
    return id->newsgroup()->name().substr(4) + ":" + std::to_string(id->type()) + ":" +
           std::to_string(id->rowid());
}

// Writes a mixed list on one line, in list order, so that one string comparison covers order,
// duplicates and the place of the separator. The variant holds either an id or a date; a date of
// 777 is cut to a whole number and becomes "|777|", which cannot be taken for an id.
std::string describe(const std::vector<NBMultigroupDatabase::Entry>& items) {
    std::string out;
    for (const auto& e : items) {
        out += out.empty() ? "" : " ";
        if (const auto* id = std::get_if<NBRef<NBDatabaseObjectID>>(&e))
            out += describeId(*id);
        else
            out += "|" + std::to_string(int64_t(std::get<double>(e))) + "|";
    }
    return out;
}

std::string describe(const std::vector<NBRef<NBDatabaseObjectID>>& ids) {
    std::string out;
    for (const auto& id : ids)
        out += (out.empty() ? "" : " ") + describeId(id);
    return out;
}

// One combination of list options. The entries are filled by position, and the six adjacent bools
// convert silently into each other, so their order must stay that of the table rows in the test
// below. The name is only used to label a failure.
struct Query {
    const char* name;
    bool showMessages, threaded, showRead, showFiles, groupFiles, showIncompleteFiles;
    const char* key;
    bool ascending;
    std::optional<NBItemFilter> filter;
};

class ItemStreamTest : public ::testing::Test {
protected:
    // Three newsgroups whose rows tie often: a few dates, sizes, posters and
    // subjects that differ only in case, threads, a cross-posted article, read
    // rows, and complete and incomplete files in groups.
    void SetUp() override {
        // Each pass builds one newsgroup with its own database file. The row ids 1 to 14 repeat in
        // every group, so a row id alone does not identify an article across the joint list; the
        // group has to be part of it.
        for (size_t i = 0; i < 3; ++i) {
            auto g = NBNewsgroup::newsgroup();
            g->setName("alt.g" + std::to_string(i));
            g->setRowid(uint32_t(i + 1));
            std::shared_ptr<NBMessageDatabase> db =
                NBMessageDatabase::databaseAtPath(m_folder.file(g->name() + ".db"), g, false);
            // A fatal failure inside SetUp makes the test framework skip the test body, so no test
            // runs on a partly filled list of databases.
            ASSERT_TRUE(db);
            db->execQuery("INSERT INTO posters (rowid, fullname, name) VALUES (1, 'Ann', 'ann'), "
                          "(2, 'bob', 'Bob'), (3, 'Cy', 'cy');"
                          "INSERT INTO threads (rowid, unread, count, size, postdate, isfile) VALUES "
                          "(20, 0, 0, 0, 0, 0), (21, 0, 0, 0, 0, 0);");
            const char* subjects[] = {"Alpha", "alpha", "Beta", "beta", "gamma 2", "Gamma 10", "delta"};
            for (int k = 1; k <= 14; ++k) {
                // Messages 5 and 6 answer 4 (thread 20); 9 answers 8 (thread 21).
                int parent = k == 5 || k == 6 ? 4 : k == 9 ? 8 : 0;
                // This must agree with the parents above: the answered message carries the thread
                // number as well, so thread 20 has rows 4, 5 and 6, and thread 21 has rows 8 and
                // 9. The other rows have parent 0 and thread 0.
                int thread = k == 4 || k == 5 || k == 6 ? 20 : k == 8 || k == 9 ? 21 : 0;
                // The remainders force ties while shifting the values from group to group. For k =
                // 3 in group 1 the subject is entry 4, "gamma 2", the poster is 1, the date is 100
                // + 22 % 4 = 102 and the size is 30. Rows 4, 8 and 12 are the read ones.
                db->execQueryWithFormat(
                    "INSERT INTO messages (rowid, subject, poster, postdate, messageid, parent, thread, "
                    "size, "
                    "read, deleted) VALUES (%d, '%s', %d, %d, '<%zu.%d@x>', %d, %d, %d, %d, 0);",
                    k, subjects[(k + int(i)) % 7], 1 + k % 3, 100 + (k * 7 + int(i)) % 4, i, k, parent,
                    thread, (k % 5) * 10, k % 4 == 0 ? 1 : 0);
            }
            // File 3 is the only incomplete one and shares file group 3 with the complete file 4;
            // their sizes 20 and 10 add up to the group's 30. The names "Misc" and "misc" differ
            // only in case, which gives a tie for sorts that ignore case.
            db->execQuery(
                "INSERT INTO file_groups (rowid, name, poster, postdate, size) VALUES "
                "(1, 'holiday', 1, 101, 10), (2, 'Misc', 2, 101, 10), (3, 'misc', 3, 102, 30);"
                "INSERT INTO files (rowid, filegroup, name, poster, postdate, size, complete, deleted) "
                "VALUES (1, 1, 'beach.jpg', 1, 101, 10, 1, 0), (2, 2, 'holiday.jpg', 2, 101, 10, 1, 0), "
                "(3, 3, 'b.part1.rar', 3, 102, 20, 0, 0), (4, 3, 'b.part2.rar', 3, 102, 10, 1, 0);");
            db->execQueryWithFormat(
                "INSERT INTO file_parts (file, part, messageid, idhash) VALUES "
                "(1, 1, '<f1.%zu@x>', 1), (2, 1, '<f2.%zu@x>', 2), (3, 1, '<f3.%zu@x>', 3), "
                "(4, 1, '<f4.%zu@x>', 4);",
                i, i, i, i);
            m_databases.emplace_back(g, db);
        }
        // One article cross-posted to all three groups, and one file.
        for (size_t i = 1; i < 3; ++i) {
            // Message 3 of group 0 was stored under this same id, so it needs no update and the
            // loop starts at 1. The three copies keep different dates, 101, 102 and 103, so they
            // are not neighbours in a list sorted by date.
            m_databases[i].second->execQuery("UPDATE messages SET messageid = '<0.3@x>' WHERE rowid = 3;");
            m_databases[i].second->execQuery("UPDATE file_parts SET messageid = '<f1.0@x>' WHERE file = 1;");
        }
        // Group 1 was opened at time 777 when its messages up to 7 were loaded.
        m_databases[1].first->setLastOpened(777);
        m_databases[1].first->setLastLoadedMessageRowid(7);
    }

    // The stream's batches end to end, the separator put in.
    static std::string streamed(Stream& stream, size_t batchSize, std::string* expand) {
        std::vector<NBRef<NBDatabaseObjectID>> all, opened;
        // The stream is pulled until it leaves the Reading state, rather than until a batch comes
        // back empty. No batch may exceed the requested size, where a size of 0 is allowed to
        // yield one item.
        while (stream.state() == Stream::State::Reading) {
            Stream::Batch batch = stream.nextBatch(batchSize);
            EXPECT_LE(batch.items.size(), std::max<size_t>(batchSize, 1));
            all.insert(all.end(), batch.items.begin(), batch.items.end());
            opened.insert(opened.end(), batch.expandGroups.begin(), batch.expandGroups.end());
        }
        EXPECT_EQ(stream.state(), Stream::State::Finished);
        *expand = describe(opened);
        std::vector<NBMultigroupDatabase::Entry> entries(all.begin(), all.end());
        // The separator is reported apart from the batches, and its index counts positions in the
        // whole list. It can therefore be inserted only after all batches are joined; with index 5
        // it ends up behind the first five items.
        if (auto separator = stream.separator())
            entries.insert(entries.begin() + ptrdiff_t(separator->index), separator->date);
        return describe(entries);
    }

    TempFolder m_folder;
    NBMultigroupDatabase::Databases m_databases;
};

TEST_F(ItemStreamTest, BatchesEndToEndAreTheJointQuerysList) {
    const NBItemFilter subject{NBSearchScopeSubject, std::nullopt, {"alpha"}};
    const NBItemFilter poster{NBSearchScopePoster, std::nullopt, {"bob"}};
    // The fixture has this word in two places: file group 1 is called "holiday", and the file
    // holiday.jpg lies in the group "Misc". A search over grouped files thus meets it both as a
    // group name and inside a group of another name.
    const NBItemFilter files{NBSearchScopeSubject, std::nullopt, {"holiday"}};
    const std::vector<Query> queries = {
        {"date up", true, false, true, false, false, true, "date", true, std::nullopt},
        {"date down", true, false, true, false, false, true, "date", false, std::nullopt},
        {"name up", true, false, true, false, false, true, "name", true, std::nullopt},
        {"name down", true, false, true, false, false, true, "name", false, std::nullopt},
        {"size up", true, false, true, false, false, true, "size", true, std::nullopt},
        {"from down", true, false, true, false, false, true, "from", false, std::nullopt},
        {"threads by date", true, true, true, false, false, true, "date", true, std::nullopt},
        {"unread threads by name", true, true, false, false, false, true, "name", false, std::nullopt},
        {"unread messages by size", true, false, false, false, false, true, "size", false, std::nullopt},
        {"subject search", true, false, true, false, false, true, "date", false, subject},
        {"poster search", true, true, true, false, false, true, "name", true, poster},
        {"files by size", false, false, true, true, false, true, "size", true, std::nullopt},
        {"complete files by name", false, false, true, true, false, false, "name", false, std::nullopt},
        {"file groups by date", false, false, true, true, true, true, "date", true, std::nullopt},
        {"file groups searched", false, false, true, true, true, true, "name", true, files},
        {"everything by date", true, true, true, true, true, true, "date", false, std::nullopt},
        {"everything by from", true, false, true, true, false, true, "from", true, std::nullopt},
    };
    auto joint = NBMultigroupDatabase::databaseForMessageDatabases(m_databases);
    ASSERT_TRUE(joint);
    for (const Query& q : queries) {
        // Points into the query being looped over, which outlives each stream made from it. Null
        // stands for no filter.
        const NBItemFilter* filter = q.filter ? &*q.filter : nullptr;
        std::vector<NBRef<NBDatabaseObjectID>> expandGroups;
        // The joint query's full list is the reference for the stream. It is made once per option
        // set and compared with four ways of cutting up the same list, including the groups to be
        // opened.
        auto items = joint->items(q.showMessages, q.threaded, q.showRead, q.showFiles, q.groupFiles,
                                  q.showIncompleteFiles, {{q.key, q.ascending}}, filter, &expandGroups);
        ASSERT_TRUE(items) << q.name;
        // Without this, an option set that matched nothing would pass by comparing two empty
        // strings.
        EXPECT_FALSE(items->empty()) << q.name;
        // Batch sizes, and first passes that hold every row or only some.
        for (auto [batchSize, firstRows] : {std::pair<size_t, size_t>{1, 256}, {4, 3}, {1000, 1}, {7, 5}}) {
            // Neither number may influence the result. A first pass of 256 rows exceeds what any
            // group holds, while 1, 3 and 5 make the stream read on after it; a batch of 1000
            // exceeds the whole fixture, and batches of 1 put a boundary behind every item.
            auto stream = joint->itemStream(q.showMessages, q.threaded, q.showRead, q.showFiles, q.groupFiles,
                                            q.showIncompleteFiles, {{q.key, q.ascending}}, filter, firstRows);
            ASSERT_TRUE(stream) << q.name;
            std::string expand;
            EXPECT_EQ(streamed(*stream, batchSize, &expand), describe(*items))
                << q.name << ", batches of " << batchSize << ", first pass " << firstRows;
            EXPECT_EQ(expand, describe(expandGroups)) << q.name;
        }
    }
}

TEST_F(ItemStreamTest, TheListHoldsTheSeparatorACrosspostOnceAndTiesInNewsgroupOrder) {
    auto joint = NBMultigroupDatabase::databaseForMessageDatabases(m_databases);
    ASSERT_TRUE(joint);
    auto stream = joint->itemStream(true, false, true, false, false, true, {{"date", true}}, nullptr);
    std::string expand;
    const std::string text = streamed(*stream, 10, &expand);
    // Article 3 of group 0 is listed; its copies in groups 1 and 2 are not.
    EXPECT_NE(text.find("g0:1:3"), std::string::npos) << text;
    // Searching for plain text works because row ids end at 14: no id such as 30 exists that would
    // also begin with "g1:1:3", and "g1:1:13" does not contain it.
    EXPECT_EQ(text.find("g1:1:3"), std::string::npos) << text;
    EXPECT_EQ(text.find("g2:1:3"), std::string::npos) << text;
    // Date 100 is shared by rows of groups 0 and 1: group 0 first, rows up.
    // Group 1 loaded its rows up to 7 when it was opened: the date goes above its first newer row.
    EXPECT_EQ(text.substr(0, 48), "g0:1:4 g0:1:8 g0:1:12 g1:1:1 g1:1:5 |777| g1:1:9") << text;
    ASSERT_TRUE(stream->separator());
    // Five rows come before it: 4, 8 and 12 of group 0, then 1 and 5 of group 1. The index is
    // counted in the list without the separator, so it is also the position of g1:1:9.
    EXPECT_EQ(stream->separator()->index, 5u);
    EXPECT_EQ(stream->separator()->date, 777);
}

TEST_F(ItemStreamTest, CancelFromAnotherThreadEndsTheStream) {
    auto joint = NBMultigroupDatabase::databaseForMessageDatabases(m_databases);
    ASSERT_TRUE(joint);
    auto stream = joint->itemStream(true, false, true, true, false, true, {{"name", true}}, nullptr, 2);
    Stream::Batch first = stream->nextBatch(3);
    EXPECT_EQ(first.items.size(), 3u);
    EXPECT_EQ(stream->state(), Stream::State::Reading);
    // The join makes the order certain: the cancel has returned before the next batch is asked
    // for. What is tested is that a request from another thread is seen by the reading one, not a
    // cancel in the middle of a read.
    std::thread other([&] { stream->cancel(); });
    other.join();
    EXPECT_TRUE(stream->nextBatch(100).items.empty());
    EXPECT_EQ(stream->state(), Stream::State::Cancelled);
    // A cancelled stream reports no separator, even though this fixture has a group with an
    // opening date.
    EXPECT_FALSE(stream->separator());

    // Cancelled before it starts, nothing is read at all.
    auto early = joint->itemStream(true, false, true, false, false, true, {{"date", true}}, nullptr);
    early->cancel();
    EXPECT_TRUE(early->nextBatch(100).items.empty());
    EXPECT_EQ(early->state(), Stream::State::Cancelled);
}

TEST_F(ItemStreamTest, AMissingFileFailsTheStreamAsItFailsTheJointQuery) {
    auto joint = NBMultigroupDatabase::databaseForMessageDatabases(m_databases);
    ASSERT_TRUE(joint);
    auto stream = joint->itemStream(true, false, true, false, false, true, {{"date", true}}, nullptr);
    // The file disappears after the stream was made but before its first batch. Groups 0 and 1 are
    // still readable, yet the batch must be empty: a failure gives no partial list.
    std::filesystem::remove(*m_databases[2].second->path());
    EXPECT_TRUE(stream->nextBatch(100).items.empty());
    EXPECT_EQ(stream->state(), Stream::State::Failed);
    auto items = joint->items(true, false, true, false, false, true, {{"date", true}}, nullptr, nullptr);
    // The joint query reports the same situation differently: it returns a list, which is empty,
    // and not the missing value that would stand for no result.
    ASSERT_TRUE(items);
    EXPECT_TRUE(items->empty());
    // SQLite by default creates a file that is missing when it is opened, so this checks that
    // neither read left a new empty database at the path.
    EXPECT_FALSE(std::filesystem::exists(*m_databases[2].second->path()));
}

} // namespace
