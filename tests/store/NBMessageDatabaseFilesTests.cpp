// SPDX-License-Identifier: MIT
#include "HeaderDatabaseTestSupport.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "SQLiteQuery.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using headerdbtest::rows;
using headerdbtest::TempFolder;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::resetDebugLoggingForTesting();
        platform::setDebugLoggingReader([] { return true; });
        m_group = NBNewsgroup::newsgroup();
        m_group->setName("alt.binaries.test");
        m_group->setRowid(1);
        open();
        m_poster = m_db->posterNamed("Ann <ann@example.com>");
        m_db->insertPosters({m_poster});
        ASSERT_GT(m_poster->rowid(), 0u);
    }
    void open() {
        m_db = NBMessageDatabase::databaseAtPath(m_folder.file("h.db"), m_group, false);
        ASSERT_TRUE(m_db);
    }
    // A new file of `total` parts holding the listed part numbers.
    NBRef<NBFile> file(const std::string& name, int total, std::vector<int> present, int64_t base = 100) {
        auto f = NBFile::file();
        f->setName(name);
        f->setPosterid(m_poster->objectid());
        f->setPostDate(5000);
        std::vector<NBFile::Slot> parts(static_cast<size_t>(total));
        int64_t size = 0;
        int64_t lo = 0, hi = 0;
        for (int n : present) {
            parts[size_t(n - 1)] = NBFilePart("<" + name + std::to_string(n) + "@x>", base + n, n, 1000u * n);
            size += 1000 * n;
            lo = lo == 0 ? base + n : std::min(lo, base + n);
            hi = std::max(hi, base + n);
        }
        f->setParts(parts);
        f->setTotalPartCount(total);
        f->setSizeBytes(size);
        f->setMinidx(lo);
        f->setMaxidx(hi);
        f->setIsComplete(int(present.size()) == total);
        return f;
    }

    TempFolder m_folder;
    std::shared_ptr<NBNewsgroup> m_group;
    std::unique_ptr<NBMessageDatabase> m_db;
    NBRef<NBPoster> m_poster;
};

TEST_F(FilesTest, ThreePartFileStoredAcrossTwoLoadsMerges) {
    auto first = file("movie.avi", 3, {1, 3});
    m_db->insertAndUpdateFiles({first});
    ASSERT_GT(first->rowid(), 0u);
    const std::string id = std::to_string(first->rowid());
    EXPECT_EQ(rows(*m_db, "SELECT complete IS NULL, parts, size FROM files;"), "1,3,4000");
    EXPECT_EQ(rows(*m_db, "SELECT file, name, partcount FROM incomplete_files;"), id + ",movie.avi,3");
    EXPECT_EQ(rows(*m_db, "SELECT part, idhash IS NOT NULL FROM file_parts ORDER BY part;"), "1,1;3,0");
    EXPECT_EQ(rows(*m_db, "SELECT idhash FROM file_parts WHERE part = 1;"),
              std::to_string(NBMessageDatabase::messageidHash("<movie.avi1@x>")));

    // A later load on another connection finds the stored file by name and count.
    first = nullptr;
    open();
    EXPECT_FALSE(m_db->incompleteFileNamed("movie.avi", 4));
    auto stored = m_db->incompleteFileNamed("movie.avi", 3);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->rowid(), uint32_t(std::stoul(id)));
    ASSERT_EQ(stored->parts().size(), 3u);
    EXPECT_TRUE(stored->parts()[0] && !stored->parts()[1] && stored->parts()[2]);
    EXPECT_EQ(stored->missingPartCount(), 1);
    // The identity cache answers the same object again.
    EXPECT_EQ(m_db->incompleteFileNamed("movie.avi", 3).get(), stored.get());

    auto parts = stored->parts();
    parts = {std::nullopt, NBFilePart("<movie.avi2@x>", 90, 2, 2000), std::nullopt};
    stored->setParts(parts);
    m_db->insertAndUpdateFiles({stored});
    EXPECT_TRUE(stored->isComplete());
    EXPECT_EQ(rows(*m_db, "SELECT complete, size, minidx, maxidx FROM files;"), "1,6000,90,103");
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM incomplete_files;"), "0");
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM file_parts;"), "3");
}

TEST_F(FilesTest, FileWhosePosterHasNoRowYetIsStoredWithItsPoster) {
    // A file can reach the store before its poster's row is written: a
    // poster new to this load, or one made without asking the file whose
    // name is stored already. Its row must name that poster, never row 0,
    // and a stored name must not be stored twice.
    ASSERT_TRUE(m_db->execQuery("INSERT INTO posters (fullname, name, email) VALUES "
                                "('Cy <cy@example.com>', 'Cy', 'cy@example.com');"));
    struct Case {
        const char* fullName;
        bool mayBeStored;
    };
    for (const Case& c : {Case{"Bea <bea@example.com>", true}, Case{"Cy <cy@example.com>", false}}) {
        SCOPED_TRACE(c.fullName);
        NBRef<NBPoster> poster = m_db->posterNamed(c.fullName, c.mayBeStored);
        ASSERT_EQ(poster->rowid(), 0u);
        NBRef<NBFile> f = file(std::string(c.fullName) + ".jpg", 1, {1});
        f->setPosterid(poster->objectid());
        m_db->insertAndUpdateFiles({f});
        ASSERT_GT(f->rowid(), 0u);
        EXPECT_GT(poster->rowid(), 0u);
        const std::string name = std::string("'") + c.fullName + "'";
        EXPECT_EQ(rows(*m_db, "SELECT P.rowid, P.fullname FROM files F, posters P WHERE F.rowid = " +
                                  std::to_string(f->rowid()) + " AND P.rowid = F.poster;"),
                  std::to_string(poster->rowid()) + "," + c.fullName);
        EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM posters WHERE fullname = " + name + ";"), "1");
        // The batch that brings the poster afterwards stores it no second time.
        const uint32_t row = poster->rowid();
        m_db->insertPosters({poster}, {!c.mayBeStored});
        EXPECT_EQ(poster->rowid(), row);
        EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM posters WHERE fullname = " + name + ";"), "1");
    }
}

TEST_F(FilesTest, PartArrivingAgainReplacesItWithoutCountingTwice) {
    auto f = file("a.rar", 2, {1});
    m_db->insertAndUpdateFiles({f});
    f->setParts({NBFilePart("<again@x>", 7, 1, 55), std::nullopt});
    m_db->insertAndUpdateFiles({f});
    EXPECT_FALSE(f->isComplete());
    EXPECT_EQ(rows(*m_db, "SELECT part, messageid, idx, size, idhash FROM file_parts;"),
              "1,<again@x>,7,55," + std::to_string(NBMessageDatabase::messageidHash("<again@x>")));
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM incomplete_files;"), "1");
}

// A file a load stores with every batch in which it received parts: each
// call writes only the parts added since the last one (a part that came
// again updates its row), so that after the last call the file's rows are
// those one store of the finished file writes.
TEST_F(FilesTest, LoadedFileStoredPerBatchEndsWithTheRowsOfOneStore) {
    struct Arrival {
        int part;
        std::string messageid;
        int64_t index;
        uint32_t size;
    };
    struct Case {
        const char* what;
        int total;
        std::vector<std::vector<Arrival>> batches;
    };
    const std::vector<Case> cases = {
        {"parts over three batches, complete in the last",
         4,
         {{{1, "<a1@x>", 101, 10}, {3, "<a3@x>", 103, 30}},
          {{2, "<a2@x>", 102, 20}},
          {{4, "<a4@x>", 104, 40}}}},
        {"a part again in a later batch, first part last",
         3,
         {{{2, "<b2@x>", 202, 20}},
          {{2, "<b2again@x>", 212, 25}, {3, "<b3@x>", 203, 30}},
          {{1, "<b1@x>", 201, 10}}}},
        {"the first part again, still incomplete",
         5,
         {{{1, "<c1@x>", 301, 10}}, {{1, "<c1again@x>", 311, 15}}, {{5, "<c5@x>", 305, 50}}}},
        {"a part again within one batch",
         3,
         {{{1, "<d1@x>", 401, 10}, {1, "<d1again@x>", 411, 11}}, {{3, "<d3@x>", 403, 30}}}},
        {"complete at the first store", 2, {{{1, "<e1@x>", 501, 10}, {2, "<e2@x>", 502, 20}}}},
        {"a batch that brought nothing new", 3, {{{2, "<f2@x>", 602, 20}}, {}, {{1, "<f1@x>", 601, 10}}}},
    };
    auto made = [&](const std::string& name, int total) {
        auto f = NBFile::file();
        f->setName(name);
        f->setPosterid(m_poster->objectid());
        f->setPostDate(5000);
        f->setTotalPartCount(total);
        f->setParts(std::vector<NBFile::Slot>(static_cast<size_t>(total)));
        return f;
    };
    auto stored = [&](const NBRef<NBFile>& f) {
        const std::string id = std::to_string(f->rowid());
        return rows(*m_db,
                    "SELECT name, poster, postdate, size, parts, complete, color, minidx, maxidx, thread "
                    "FROM files WHERE rowid = " +
                        id + ";") +
               " | " +
               rows(*m_db, "SELECT part, messageid, idhash, idx, size FROM file_parts WHERE file = " + id +
                               " ORDER BY part;") +
               " | " + rows(*m_db, "SELECT partcount, name FROM incomplete_files WHERE file = " + id + ";");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string(c.what) + ".rar";
        auto perBatch = made(name, c.total);
        auto whole = made(name, c.total);
        for (const auto& batch : c.batches) {
            for (const Arrival& a : batch) {
                perBatch->addPart(a.messageid, a.index, a.part, a.size);
                whole->addPart(a.messageid, a.index, a.part, a.size);
            }
            std::vector<NBMessageDatabase::LoadedFile> taken;
            taken.emplace_back(perBatch, perBatch->takeUnwrittenParts());
            m_db->insertAndUpdateLoadedFiles(taken);
            ASSERT_GT(perBatch->rowid(), 0u);
        }
        m_db->insertAndUpdateFiles({whole});
        ASSERT_GT(whole->rowid(), perBatch->rowid());
        EXPECT_EQ(stored(perBatch), stored(whole));
        // No part row twice, and the file is found as incomplete exactly when it is.
        EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) = COUNT(DISTINCT part) FROM file_parts WHERE file = " +
                                  std::to_string(perBatch->rowid()) + ";"),
                  "1");
        EXPECT_EQ(m_db->incompleteFileNamed(name, c.total) == perBatch, !perBatch->isComplete());
    }
}

// Parts of new files go in runs of many rows per statement, across file
// boundaries; a stored file merged in between writes its own parts. Every
// part must still get the row it gets when parts are stored one by one:
// files in call order, each file's parts in part order.
TEST_F(FilesTest, PartsStoredInRunsKeepTheOrderOfOneByOne) {
    struct Case {
        std::string name;
        int total;
        std::vector<int> present;
        bool storedBefore = false; // stored with part 1 first, merged here with the rest
    };
    auto numbers = [](int from, int to, std::vector<int> except = {}) {
        std::vector<int> out;
        for (int n = from; n <= to; ++n)
            if (std::find(except.begin(), except.end(), n) == except.end())
                out.push_back(n);
        return out;
    };
    const std::vector<Case> cases = {
        {"a.rar", 70, numbers(1, 70, {5, 33})}, {"s.rar", 40, numbers(2, 37), true}, {"b.rar", 3, {1, 3}},
        {"c.rar", 40, numbers(1, 40)},          {"d.rar", 64, numbers(2, 33)},       {"e.rar", 1, {1}},
        {"f.rar", 31, numbers(1, 31)},
    };
    std::vector<NBRef<NBFile>> files;
    for (const Case& c : cases) {
        if (!c.storedBefore) {
            files.push_back(file(c.name, c.total, c.present));
            continue;
        }
        m_db->insertAndUpdateFiles({file(c.name, c.total, {1})});
        NBRef<NBFile> stored = m_db->incompleteFileNamed(c.name, c.total);
        ASSERT_TRUE(stored);
        std::vector<NBFile::Slot> parts = stored->parts();
        for (int n : c.present)
            parts[size_t(n - 1)] =
                NBFilePart("<" + c.name + std::to_string(n) + "@x>", 100 + n, n, 1000u * n);
        stored->setParts(parts);
        files.push_back(stored);
    }
    const std::string before = rows(*m_db, "SELECT COUNT(*) FROM file_parts;");
    m_db->insertAndUpdateFiles(files);

    std::string expected;
    int64_t row = std::stoll(before);
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_GT(files[i]->rowid(), 0u);
        for (int n : cases[i].present) {
            const std::string id = "<" + cases[i].name + std::to_string(n) + "@x>";
            expected += (expected.empty() ? "" : ";") + std::to_string(++row) + "," +
                        std::to_string(files[i]->rowid()) + "," + std::to_string(n) + "," + id + "," +
                        (n == 1 ? std::to_string(NBMessageDatabase::messageidHash(id)) : "null") + "," +
                        std::to_string(100 + n) + "," + std::to_string(1000 * n);
        }
    }
    EXPECT_EQ(rows(*m_db, "SELECT rowid, file, part, messageid, IFNULL(idhash, 'null'), idx, size FROM "
                          "file_parts WHERE rowid > " +
                              before + " ORDER BY rowid;"),
              expected);
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM incomplete_files;"), "4");

    // A reply to the first part of a file stored in a run finds that file.
    auto reply = NBMessage::message();
    reply->setSubject("Re: c.rar");
    reply->setPosterid(m_poster->objectid());
    reply->setMessageid("r1@x");
    reply->setReferences({std::string("<c.rar1@x>")});
    m_db->insertMessages({reply});
    EXPECT_EQ(rows(*m_db, "SELECT fileparent FROM messages WHERE messageid = 'r1@x';"),
              std::to_string(files[3]->rowid()));
}

// First parts written whole or given their hash after the other parts of
// the call: the same rows, row ids and hashes either way, over new files in
// runs and one by one, a stored file merged in between, a refused first
// part, a second call into a file that holds hashes already, and a reply
// that finds its file by the hash.
TEST_F(FilesTest, FirstPartHashesWrittenAfterwardMatchHashesWrittenWithTheRow) {
    struct Call {
        std::vector<std::pair<std::string, std::vector<int>>> files; // name and parts present, of 70
        std::string merged;                                          // a stored file given parts 2 to 40
    };
    auto numbers = [](int from, int to) {
        std::vector<int> out;
        for (int n = from; n <= to; ++n)
            out.push_back(n);
        return out;
    };
    const std::vector<Call> calls = {
        {{{"a.rar", numbers(1, 70)}, {"b.rar", numbers(2, 35)}, {"c.rar", {1}}, {"bad.rar", numbers(1, 9)}},
         ""},
        {{{"d.rar", numbers(1, 33)}, {"e.rar", {1, 70}}}, "c.rar"},
        {{{"f.rar", numbers(3, 5)}, {"g.rar", numbers(1, 64)}}, "b.rar"},
    };
    std::string dumps[2];
    for (const bool afterward : {true, false}) {
        m_db->close();
        m_db = NBMessageDatabase::databaseAtPath(m_folder.file(afterward ? "after.db" : "with.db"), m_group,
                                                 false);
        ASSERT_TRUE(m_db);
        m_db->setHashingFirstPartsAfterward(afterward);
        m_poster = m_db->posterNamed("Ann <ann@example.com>");
        m_db->insertPosters({m_poster});
        ASSERT_TRUE(m_db->execQuery(
            "CREATE TEMP TRIGGER refuse BEFORE INSERT ON file_parts "
            "WHEN NEW.messageid = '<bad.rar1@x>' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        for (const Call& call : calls) {
            std::vector<NBRef<NBFile>> files;
            for (size_t i = 0; i < call.files.size(); ++i) {
                files.push_back(file(call.files[i].first, 70, call.files[i].second));
                if (i == 0 && !call.merged.empty()) {
                    NBRef<NBFile> stored = m_db->incompleteFileNamed(call.merged, 70);
                    ASSERT_TRUE(stored);
                    std::vector<NBFile::Slot> parts = stored->parts();
                    for (int n = 2; n <= 40; ++n)
                        parts[size_t(n - 1)] =
                            NBFilePart("<" + call.merged + std::to_string(n) + "@y>", 500 + n, n, 10u * n);
                    stored->setParts(parts);
                    files.push_back(stored);
                }
            }
            m_db->insertAndUpdateFiles(files);
        }
        auto reply = NBMessage::message();
        reply->setSubject("Re: g.rar");
        reply->setPosterid(m_poster->objectid());
        reply->setMessageid("r1@x");
        reply->setReferences({std::string("<g.rar1@x>")});
        m_db->insertMessages({reply});
        dumps[afterward ? 0 : 1] = headerdbtest::tableDump(*m_db) +
                                   rows(*m_db, "SELECT COUNT(*) FROM file_parts WHERE idhash IS NOT NULL;");
    }
    EXPECT_EQ(dumps[0], dumps[1]);
    // The case covers what it claims: hashes of both calls, the refused part missing.
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM file_parts WHERE idhash IS NOT NULL;"), "5");
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM file_parts WHERE messageid = '<bad.rar1@x>';"), "0");
    EXPECT_EQ(rows(*m_db, "SELECT fileparent != 0 FROM messages WHERE messageid = 'r1@x';"), "1");
}

// A row refused inside a run of parts costs only itself, as when each part
// had its own statement.
TEST_F(FilesTest, APartRefusedInARunLeavesTheOthersOfTheRunStored) {
    ASSERT_TRUE(
        m_db->execQuery("CREATE TEMP TRIGGER refuse BEFORE INSERT ON file_parts "
                        "WHEN NEW.messageid = '<big.rar7@x>' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    std::vector<int> present;
    for (int n = 1; n <= 40; ++n)
        present.push_back(n);
    m_db->insertAndUpdateFiles({file("big.rar", 40, present)});
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*), SUM(part) FROM file_parts;"),
              "39," + std::to_string(40 * 41 / 2 - 7));
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM file_parts WHERE messageid = '<big.rar7@x>';"), "0");
}

TEST_F(FilesTest, FileGroupsMergeAndKeepTheirDownloadedFlag) {
    auto a = file("set.part1.rar", 1, {1}, 100);
    auto b = file("set.part2.rar", 1, {1}, 200);
    m_db->insertAndUpdateFiles({a, b});
    auto g1 = NBFileGroup::fileGroup();
    g1->setName("set");
    g1->setPosterid(m_poster->objectid());
    g1->setFiles(std::vector<NBRef<NBFile>>{a, b});
    m_db->insertFileGroups({g1});
    ASSERT_GT(g1->rowid(), 0u);
    const std::string gid = std::to_string(g1->rowid());
    EXPECT_EQ(rows(*m_db, "SELECT filecount, minidx, maxidx, complete FROM file_groups;"), "2,101,201,1");
    m_db->setFileGroupIDDownloaded(*g1->objectid(), true);

    // A second load brings two more files of the same set and poster.
    auto c = file("set.part3.rar", 2, {1}, 300);
    auto d = file("set.par2", 1, {1}, 50);
    m_db->insertAndUpdateFiles({c, d});
    auto g2 = NBFileGroup::fileGroup();
    g2->setName("set");
    g2->setPosterid(m_poster->objectid());
    g2->setFiles(std::vector<NBRef<NBFile>>{c, d});
    m_db->insertFileGroups({g2});
    EXPECT_EQ(
        rows(*m_db, "SELECT rowid, filecount, size, minidx, maxidx, complete, downloaded FROM file_groups;"),
        gid + ",4,4000,51,301,0,1");
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM files WHERE filegroup = " + gid + ";"), "4");

    // A single-file group of the same name gets a row of its own.
    auto e = file("set.nfo", 1, {1}, 400);
    m_db->insertAndUpdateFiles({e});
    auto g3 = NBFileGroup::fileGroup();
    g3->setName("set");
    g3->setPosterid(m_poster->objectid());
    g3->setFiles(std::vector<NBRef<NBFile>>{e});
    m_db->insertFileGroups({g3});
    EXPECT_GT(g3->rowid(), g1->rowid());

    // Completing part 3 and recomputing keeps colour and downloaded flag.
    m_db->execQuery("UPDATE file_groups SET color = 255;");
    c->setParts({std::nullopt, NBFilePart("<c2@x>", 302, 2, 2000)});
    m_db->insertAndUpdateFiles({c});
    m_db->updateGroupsForFiles({c, e});
    EXPECT_EQ(rows(*m_db,
                   "SELECT filecount, size, maxidx, complete, color, downloaded FROM file_groups ORDER BY "
                   "rowid;"),
              "4,6000,302,1,255,1;1,1000,401,1,255,");
    // The files survive the replaced group rows.
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM files;"), "5");
    m_db->setFileGroupIDDownloaded(*g1->objectid(), false);
    EXPECT_EQ(rows(*m_db, "SELECT downloaded FROM file_groups WHERE rowid = " + gid + ";"), "0");
}

TEST_F(FilesTest, GroupsStoredInOneCallMatchGroupsStoredOneCallEach) {
    // The same files and groups into two files: once all groups in one call,
    // once one call per group. A merge into a stored group, a new group of
    // several files, single-file groups with and without colour, and a group
    // without files sit between each other, so no group's values may leak into the next.
    auto store = [this](const std::string& name, bool oneCall) {
        auto db = NBMessageDatabase::databaseAtPath(m_folder.file(name), m_group, false);
        EXPECT_TRUE(db);
        auto poster = db->posterNamed("Ann <ann@example.com>");
        db->insertPosters({poster});
        auto make = [&](const std::string& fileName, int64_t base, uint32_t color, bool complete) {
            auto f = NBFile::file();
            f->setName(fileName);
            f->setPosterid(poster->objectid());
            f->setPostDate(double(5000 + base));
            f->setParts({NBFilePart("<" + fileName + "@x>", base, 1, 100u), std::nullopt});
            f->setTotalPartCount(complete ? 1 : 2);
            if (complete)
                f->setParts({NBFilePart("<" + fileName + "@x>", base, 1, 100u)});
            f->setSizeBytes(100);
            f->setMinidx(base);
            f->setMaxidx(base);
            f->setIsComplete(complete);
            f->setColor(color);
            f->setGroupedName(fileName + " grouped");
            f->setType("RAR");
            return f;
        };
        auto group = [&](const std::string& groupName, std::vector<NBRef<NBFile>> files, uint32_t color) {
            auto g = NBFileGroup::fileGroup();
            g->setName(groupName);
            g->setPosterid(poster->objectid());
            g->setPostDate(7000);
            g->setFileType("RAR");
            g->setColor(color);
            g->setFiles(std::move(files));
            return g;
        };
        auto a = make("old.part1.rar", 10, 0, true);
        auto b = make("old.part2.rar", 20, 0, true);
        db->insertAndUpdateFiles({a, b});
        db->insertFileGroups({group("old", {a, b}, 0)});
        auto c = make("old.part3.rar", 30, 0, false);
        auto d = make("new.part1.rar", 40, 0x00ff00, true);
        auto e = make("new.part2.rar", 50, 0, false);
        auto f = make("single.nfo", 60, 0x0000ff, true);
        auto g = make("plain.txt", 70, 0, true);
        db->insertAndUpdateFiles({c, d, e, f, g});
        const std::vector<NBRef<NBFileGroup>> groups = {group("old", {c}, 0), group("new", {d, e}, 0xff0000),
                                                        group("single", {f}, 0x0000ff), group("empty", {}, 0),
                                                        group("old", {g, c}, 0)};
        if (oneCall) {
            db->insertFileGroups(groups);
        } else {
            for (const auto& one : groups)
                db->insertFileGroups({one});
        }
        std::string out =
            rows(*db,
                 "SELECT rowid, name, poster, postdate, type, size, filecount, minidx, maxidx, complete, "
                 "color, downloaded FROM file_groups ORDER BY rowid;") +
            "\n" +
            rows(*db, "SELECT rowid, filegroup, groupedname, type, minidx, maxidx, color FROM files ORDER BY "
                      "rowid;");
        for (const auto& one : groups)
            out += " " + std::to_string(one->rowid());
        db->close();
        return out;
    };
    const std::string together = store("together.db", true);
    const std::string apart = store("apart.db", false);
    EXPECT_EQ(together, apart);
    // Worth comparing: the merge found the stored group and the new groups got rows.
    EXPECT_NE(together.find(",old,"), std::string::npos);
    EXPECT_NE(together.find(",new,"), std::string::npos);
    EXPECT_NE(together.find("16711680"), std::string::npos);
}

TEST_F(FilesTest, SmallUpdatesStoreRuleChanges) {
    auto f = file("x.bin", 1, {1});
    m_db->insertAndUpdateFiles({f});
    f->setColor(0x123456);
    f->setRead(true);
    m_db->updateFile(*f);
    EXPECT_EQ(rows(*m_db, "SELECT color, read FROM files;"), "1193046,1");
    f->setColor(0);
    f->setRead(false);
    m_db->updateFile(*f);
    EXPECT_EQ(rows(*m_db, "SELECT color IS NULL, read IS NULL FROM files;"), "1,1");
}

TEST_F(FilesTest, DescriptionMessageMovesToTheRealFileBeforeThePlaceholderGoes) {
    auto real = file("pic.jpg", 1, {1});
    m_db->insertAndUpdateFiles({real});
    auto placeholder = file("pic.jpg", 1, {});
    auto orphan = file("none.jpg", 1, {});
    m_db->insertAndUpdateFiles({placeholder, orphan});
    auto describe = [&](int64_t idx, const NBRef<NBFile>& parent) {
        auto m = NBMessage::messageWithMessageID("<d" + std::to_string(idx) + "@x>");
        m->setIndex(idx);
        m->setSubject("description");
        m->setPostDate(1);
        m->setReferences({NBRef<NBListItem>(parent)});
        m_db->insertMessages({m});
        return m;
    };
    auto m1 = describe(1, placeholder);
    auto m2 = describe(2, orphan);
    EXPECT_TRUE(m_db->findFileParentForMessage(*m1));
    EXPECT_EQ(m1->parentid()->rowid(), real->rowid());
    EXPECT_FALSE(m_db->findFileParentForMessage(*m2));
    m_db->clearParentFileInMessages({m2});
    m_db->execQueryWithFormat("DELETE FROM files WHERE rowid IN (%u, %u);", placeholder->rowid(),
                              orphan->rowid());
    EXPECT_EQ(rows(*m_db, "SELECT idx, fileparent FROM messages ORDER BY idx;"),
              "1," + std::to_string(real->rowid()) + ";2,");
}

} // namespace
