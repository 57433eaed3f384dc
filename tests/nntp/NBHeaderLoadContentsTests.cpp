// SPDX-License-Identifier: MIT
// What two header loads leave in the header database, row by row, against
// the rows the loads stored before their storing was made faster
// (tests/data/nntp/header-load-contents.txt). The corpus mixes multipart
// files finished by the second load, description posts, replies by
// References to this load, the earlier load, later lines, file parts and
// unknown articles, replies by subject only, pictures and cross-posts.
#include "FakeNNTPServer.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBServer.h"
#include "NNTPSocket.h"
#include "TestAppFolders.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using nntptest::FakeConnection;
using nntptest::FakeNNTPServer;

namespace {

constexpr int64_t kPerLoad = 360;

std::string id(int64_t n) {
    return "<a" + std::to_string(n) + "@contents.test>";
}

// One overview line of the corpus; kinds repeat every 12 articles.
std::string corpusLine(int64_t n) {
    const int64_t topic = n / 24;
    const int64_t set = n / 100;
    std::string subject, refs, xref;
    int64_t bytes = 900 + n % 50;
    switch (n % 12) {
    case 0: // parts of a three-part file; the last set's files end in the second load
    case 5:
    case 9: {
        const int64_t part = n % 12 == 0 ? 1 : n % 12 == 5 ? 2 : 3;
        const int64_t file = n / 12;
        subject = "[" + std::to_string(set) + "/9] - \"set" + std::to_string(set) + ".part" +
                  std::to_string(file % 4) + ".rar\" yEnc (" + std::to_string(part) + "/3)";
        bytes = 400000 + n;
        break;
    }
    case 1:
        subject = "topic " + std::to_string(topic);
        break;
    case 2: // a reply to this topic's root, by Message-ID
        subject = "Re: topic " + std::to_string(topic);
        refs = id(n - 1);
        break;
    case 3: // a reply by subject only
        subject = "Re: topic " + std::to_string(topic);
        break;
    case 4: // names a later article and one the server never had
        subject = "Re: Re: topic " + std::to_string(topic);
        refs = "<gone" + std::to_string(n) + "@contents.test> " + id(n + 3);
        break;
    case 6: // a reply to a message of the earlier load (or none in the first)
        subject = "Re: topic " + std::to_string(topic > 15 ? topic - 15 : topic);
        refs = id(n > kPerLoad ? n - kPerLoad + 1 : n - 5);
        break;
    case 7: // a picture, one part
        subject = "holiday" + std::to_string(n) + ".jpg (1/1)";
        bytes = 300000;
        break;
    case 8: // a description post of the file of the next part 1, and cross-posted
        subject = "set" + std::to_string(set) + " (0/3)";
        xref = "Xref: host alt.test:" + std::to_string(n) + " c.d:" + std::to_string(n * 2);
        break;
    case 10: // a reply to a file's first part
        subject = "Re: set " + std::to_string(set);
        refs = id(n - 10);
        break;
    default: // an encoded subject replying to the reply before it
        subject = "=?UTF-8?B?w6lsw6h2ZQ==?= " + std::to_string(topic);
        refs = id(n - 9) + " " + id(n - 7);
        break;
    }
    const int64_t poster = n % 7;
    const int64_t minute = n % 60;
    return std::to_string(n) + "\t" + subject + "\tPoster " + std::to_string(poster) + " <p" +
           std::to_string(poster) + "@contents.test>\tMon, 5 Jan 2009 14:" + (minute < 10 ? "0" : "") +
           std::to_string(minute) + ":" + std::to_string(10 + n % 50) + " +0000\t" + id(n) + "\t" + refs +
           "\t" + std::to_string(bytes) + "\t20\t" + xref;
}

// breakAfter: the connection closes after sending this article's line
// (0: never), in the middle of a reply.
FakeNNTPServer::Handler corpusServer(int64_t last, int64_t breakAfter = 0) {
    return [last, breakAfter](FakeConnection& c) {
        c.sendLine("200 ready");
        while (auto line = c.readLine()) {
            if (*line == "QUIT")
                return;
            if (*line == "MODE READER") {
                c.sendLine("200 reader");
            } else if (line->rfind("GROUP ", 0) == 0) {
                c.sendLine("211 " + std::to_string(last) + " 1 " + std::to_string(last) + " alt.test");
            } else if (*line == "LIST OVERVIEW.FMT") {
                c.sendLine("215 format");
                c.sendRaw("Subject:\r\nFrom:\r\nDate:\r\nMessage-ID:\r\nReferences:\r\n:bytes\r\n:"
                          "lines\r\nXref:full\r\n.\r\n");
            } else if (line->rfind("XOVER ", 0) == 0) {
                const std::string range = line->substr(6);
                const size_t dash = range.find('-');
                const int64_t from = std::stoll(range.substr(0, dash));
                const int64_t to = std::min<int64_t>(last, std::stoll(range.substr(dash + 1)));
                std::string batch = "224 overview\r\n";
                for (int64_t n = from; n <= to; ++n) {
                    batch += corpusLine(n) + "\r\n";
                    if (n == breakAfter) {
                        c.sendRaw(batch);
                        return;
                    }
                }
                batch += ".\r\n";
                if (!c.sendRaw(batch))
                    return;
            } else {
                c.sendLine("500 what");
            }
        }
    };
}

// Every row a header load writes, in row order.
std::string dump(SQLiteDatabase& db) {
    std::string out;
    for (const char* sql :
         {"SELECT rowid, idx, subject, poster, postdate, messageid, parent, fileparent, thread, size, read, "
          "color, replied, deleted FROM messages ORDER BY rowid;",
          "SELECT rowid, message, newsgroup, idx, targetrowid FROM message_crossposts ORDER BY rowid;",
          "SELECT rowid, unread, count, size, postdate, isfile, color FROM threads ORDER BY rowid;",
          "SELECT rowid, filegroup, name, groupedname, type, poster, postdate, size, parts, minidx, maxidx, "
          "complete, downloaded, read, color, thread, deleted FROM files ORDER BY rowid;",
          "SELECT rowid, file, newsgroup, idx, targetrowid FROM file_crossposts ORDER BY rowid;",
          "SELECT rowid, file, part, messageid, idhash, idx, size FROM file_parts ORDER BY rowid;",
          "SELECT file, partcount, name FROM incomplete_files ORDER BY file;",
          "SELECT rowid, name, poster, postdate, type, size, filecount, minidx, maxidx, complete, color, "
          "downloaded FROM file_groups ORDER BY rowid;",
          "SELECT rowid, fullname, name, email FROM posters ORDER BY rowid;",
          "SELECT fromidx, toidx FROM loaded_ranges ORDER BY fromidx;"}) {
        out += std::string(sql) + "\n";
        auto rows = db.stringListQuery(sql);
        if (!rows) {
            out += "<error>\n";
            continue;
        }
        for (const auto& row : *rows) {
            for (size_t i = 0; i < row.size(); ++i)
                out += (i ? "|" : "") + row[i];
            out += "\n";
        }
    }
    return out;
}

// What dump() shows, with each file named by its name and lowest article
// number instead of its row id, which depends on when the load stored it.
// Rows that name a file (messages' file parents, parts, cross-posts,
// incomplete files) name it so too; files are listed by that name. Threads
// are numbered in the order they are made, which depends on when the files
// their replies found were stored: each is named by its first message (or
// its file), and so are the threads messages and files name. "Not
// complete" reads 0 or NULL (a file merged with new parts or written whole).
std::string contents(SQLiteDatabase& db) {
    db.execQuery(
        "CREATE TEMP VIEW IF NOT EXISTS file_keys AS SELECT F.rowid AS file, F.name || '#' || "
        "IFNULL((SELECT MIN(idx) FROM file_parts P WHERE P.file = F.rowid), 0) AS key FROM files F;");
    db.execQuery(
        "CREATE TEMP VIEW IF NOT EXISTS thread_keys AS SELECT T.rowid AS thread, IFNULL('m' || "
        "(SELECT MIN(M.rowid) FROM messages M WHERE M.thread = T.rowid), 'f' || IFNULL((SELECT K.key "
        "FROM files F, file_keys K WHERE F.thread = T.rowid AND K.file = F.rowid ORDER BY K.key LIMIT "
        "1), '-')) AS key FROM threads T;");
    std::string out;
    for (const char* sql :
         {"SELECT M.rowid, idx, subject, poster, postdate, messageid, parent, CASE WHEN fileparent > 0 THEN "
          "(SELECT key FROM file_keys K WHERE K.file = fileparent) ELSE fileparent END, CASE WHEN thread > 0 "
          "THEN (SELECT key FROM thread_keys T WHERE T.thread = M.thread) ELSE thread END, size, read, "
          "color, replied, deleted FROM messages M ORDER BY M.rowid;",
          "SELECT rowid, message, newsgroup, idx, targetrowid FROM message_crossposts ORDER BY rowid;",
          "SELECT K.key, unread, count, size, postdate, isfile, color FROM threads T, thread_keys K WHERE "
          "K.thread = T.rowid ORDER BY K.key;",
          "SELECT COUNT(*), COUNT(DISTINCT key) FROM thread_keys;",
          "SELECT K.key, filegroup, name, groupedname, type, poster, postdate, size, parts, minidx, maxidx, "
          "IFNULL(complete, 0), downloaded, read, color, (SELECT key FROM thread_keys T WHERE T.thread = "
          "F.thread), deleted FROM files F, file_keys K WHERE K.file = F.rowid ORDER BY K.key;",
          "SELECT K.key, newsgroup, idx, targetrowid FROM file_crossposts C, file_keys K WHERE K.file = "
          "C.file "
          "ORDER BY K.key, newsgroup;",
          "SELECT K.key, part, messageid, idhash, idx, size FROM file_parts P, file_keys K WHERE K.file = "
          "P.file "
          "ORDER BY K.key, part;",
          "SELECT K.key, partcount, name FROM incomplete_files I, file_keys K WHERE K.file = I.file ORDER BY "
          "K.key;",
          "SELECT COUNT(*), COUNT(DISTINCT key) FROM file_keys;",
          "SELECT rowid, name, poster, postdate, type, size, filecount, minidx, maxidx, complete, color, "
          "downloaded FROM file_groups ORDER BY rowid;",
          "SELECT rowid, fullname, name, email FROM posters ORDER BY rowid;",
          "SELECT fromidx, toidx FROM loaded_ranges ORDER BY fromidx;"}) {
        out += std::string(sql) + "\n";
        auto rows = db.stringListQuery(sql);
        if (!rows) {
            out += "<error>\n";
            continue;
        }
        for (const auto& row : *rows) {
            for (size_t i = 0; i < row.size(); ++i)
                out += (i ? "|" : "") + row[i];
            out += "\n";
        }
    }
    return out;
}

// Loads in these tests store only where a range ends (or a reference needs
// it), never on the clock: where a timed save falls decides which row ids
// files get, and a loaded machine would move it.
constexpr double kSaveAtRangeEnds = 1.0e9;

// A fresh application folder with the server and "alt.test" (and another
// group its cross-posts name) in the newsgroup database.
struct CorpusFolder {
    nbtest::TestAppFolders folders;
    NBServer* server = NBServer::server();
    std::shared_ptr<NBNewsgroup> group = NBNewsgroup::newsgroup();

    CorpusFolder() {
        server->setAddress("127.0.0.1");
        group->setName("alt.test");
        group->setServer(server);
        auto db = NBNewsgroupDatabase::database();
        EXPECT_TRUE(db && db->insertServer(server));
        auto other = NBNewsgroup::newsgroup();
        other->setName("c.d");
        other->setServer(server);
        if (db)
            db->insertNewsgroups({group, other});
    }

    // One header load of kPerLoad numbers from a server whose newest article
    // is `last`, each XOVER asking for at most requestLength numbers (0: one
    // request per range); the server's connection breaks after breakAfter
    // lines when that is not 0. Appends the commands the server received.
    // parsesWhileReading: lines parsed and stored on the load's second thread.
    std::shared_ptr<NBNewsgroupHeaderLoadOperation>
    // parsesAhead: lines cut into their values a block ahead of the thread
    // that makes the objects. perLoad: article numbers asked for.
    // filesWithBatches: files stored with their batches (else incomplete
    // files at the load's end).
    load(int64_t last, int64_t breakAfter, int64_t requestLength,
         std::vector<std::string>* commands = nullptr, bool parsesWhileReading = true,
         double saveInterval = kSaveAtRangeEnds, size_t streamedMessages = 0, bool parsesAhead = true,
         int64_t perLoad = kPerLoad, bool filesWithBatches = true,
         size_t filesHandedEvery = NBNewsgroupHeaderLoadOperation::kFilesHandedEvery) {
        FakeNNTPServer fake(corpusServer(last, breakAfter));
        server->setPort(fake.port());
        auto socket = NNTPSocket::socketForServer(server);
        socket->setOverviewRequestLength(requestLength);
        EXPECT_EQ(socket->connect(), NNTPErrNone);
        auto op = NBNewsgroupHeaderLoadOperation::headerLoadOperationForNewsgroup(
            group, platform::ISOLatin1StringEncoding);
        op->setNewLoadCount(static_cast<uint64_t>(perLoad));
        op->setParsesWhileReading(parsesWhileReading);
        op->setParsesAhead(parsesAhead);
        op->setStoresFilesWithBatches(filesWithBatches);
        op->setFilesHandedEvery(filesHandedEvery);
        op->setSaveInterval(saveInterval);
        op->setStreamedMessages(streamedMessages);
        op->setStatus(NBNetworkOperationStatus::Running);
        op->runWithSocket(socket);
        socket->close();
        if (commands)
            for (auto& command : fake.receivedCommands())
                commands->push_back(std::move(command));
        return op;
    }
};

// Incomplete files stored at the loads' ends: the rows as they always were.
// Files stored with their batches number their rows in another order; the
// test below compares their contents with these.
TEST(HeaderLoadContentsTest, TwoLoadsStoreTheRowsTheyAlwaysStored) {
    CorpusFolder corpus;
    auto& group = corpus.group;
    for (int64_t last : {kPerLoad, 2 * kPerLoad}) {
        auto op = corpus.load(last, 0, NNTPSocket::kOverviewRequestLength, nullptr, true, kSaveAtRangeEnds, 0,
                              true, kPerLoad, false);
        ASSERT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
        ASSERT_EQ(op->loadingCount(), kPerLoad);
    }
    auto db = NBMessageDatabase::databaseForNewsgroup(group);
    ASSERT_TRUE(db);
    const std::string actual = dump(*db);
    db->close();

    std::ifstream expectedFile(NB_TEST_DATA_DIR "/header-load-contents.txt", std::ios::binary);
    ASSERT_TRUE(expectedFile) << "missing " NB_TEST_DATA_DIR "/header-load-contents.txt";
    std::stringstream expected;
    expected << expectedFile.rdbuf();
    if (actual != expected.str()) {
        // Kept beside the test program to compare by eye.
        std::ofstream("header-load-contents.actual.txt", std::ios::binary) << actual;
        // The first differing line, for the log.
        std::istringstream a(actual), e(expected.str());
        std::string al, el;
        int line = 0;
        while (true) {
            ++line;
            const bool ha = static_cast<bool>(std::getline(a, al));
            const bool he = static_cast<bool>(std::getline(e, el));
            if (!ha && !he)
                break;
            if (al != el || ha != he) {
                ADD_FAILURE() << "line " << line << ": stored \"" << al << "\", expected \"" << el << "\"";
                break;
            }
        }
    }
    // The corpus is worth comparing: replies found parents, files were
    // finished across loads and grouped, cross-posts were kept.
    EXPECT_NE(actual.find("\nSELECT rowid, message"), std::string::npos);
    auto count = [&](const std::string& sql) {
        auto again = NBMessageDatabase::databaseForNewsgroup(group);
        auto rows = again ? again->stringListQuery(sql) : std::nullopt;
        const int value = rows && !rows->empty() ? std::stoi(rows->front().front()) : -1;
        if (again)
            again->close();
        return value;
    };
    EXPECT_GT(count("SELECT COUNT(*) FROM messages WHERE parent != 0;"), 150);
    EXPECT_GT(count("SELECT COUNT(*) FROM messages WHERE fileparent != 0;"), 30);
    EXPECT_GT(count("SELECT COUNT(*) FROM threads WHERE count > 2;"), 10);
    EXPECT_GT(count("SELECT COUNT(*) FROM files WHERE complete = 1 AND minidx <= 360 AND maxidx > 360;"), 0);
    EXPECT_GT(count("SELECT COUNT(*) FROM file_groups;"), 3);
    EXPECT_GT(count("SELECT COUNT(*) FROM message_crossposts;"), 20);
}

// Two loads of the corpus into fresh folders, each XOVER asking for at
// most requestLength numbers (0: one request per range); the rows they
// stored and every command the server received.
struct CorpusLoad {
    std::string rows;
    std::string contents; // contents(): files by name and article number
    std::vector<std::string> commands;
    std::vector<NBNetworkOperationStatus> statuses;
};

// filesWithBatches as in CorpusFolder::load; `contents` is then filled too.
CorpusLoad loadCorpus(int64_t requestLength, std::vector<int64_t> breaks = {0, 0},
                      bool parsesWhileReading = true, double saveInterval = kSaveAtRangeEnds,
                      size_t streamedMessages = 0, bool parsesAhead = true, int64_t perLoad = kPerLoad,
                      bool filesWithBatches = true,
                      size_t filesHandedEvery = NBNewsgroupHeaderLoadOperation::kFilesHandedEvery) {
    CorpusLoad out;
    CorpusFolder corpus;
    auto& group = corpus.group;
    for (size_t i = 0; i < breaks.size(); ++i)
        out.statuses.push_back(corpus
                                   .load(i == 0 ? perLoad : 2 * perLoad, breaks[i], requestLength,
                                         &out.commands, parsesWhileReading, saveInterval, streamedMessages,
                                         parsesAhead, perLoad, filesWithBatches, filesHandedEvery)
                                   ->operationStatus());
    auto db = NBMessageDatabase::databaseForNewsgroup(group);
    EXPECT_TRUE(db);
    if (db) {
        out.rows = dump(*db);
        out.contents = contents(*db);
        db->close();
    }
    return out;
}

size_t xoverCount(const std::vector<std::string>& commands) {
    return static_cast<size_t>(std::count_if(commands.begin(), commands.end(),
                                             [](const std::string& c) { return c.rfind("XOVER ", 0) == 0; }));
}

TEST(HeaderLoadContentsTest, PipelinedRequestsStoreTheRowsOfOneRequestPerRange) {
    const CorpusLoad whole = loadCorpus(0);
    EXPECT_EQ(xoverCount(whole.commands), 2u);
    // Request lengths that cut multipart files, replies and description
    // posts apart from what they refer to.
    for (int64_t length : {1, 7, 100, 359}) {
        SCOPED_TRACE(length);
        const CorpusLoad pieces = loadCorpus(length);
        EXPECT_EQ(xoverCount(pieces.commands), 2 * static_cast<size_t>((kPerLoad + length - 1) / length));
        EXPECT_EQ(pieces.statuses,
                  (std::vector<NBNetworkOperationStatus>(2, NBNetworkOperationStatus::Finished)));
        EXPECT_TRUE(pieces.rows == whole.rows) << "the rows differ with " << length << " numbers per XOVER";
    }
}

TEST(HeaderLoadContentsTest, LoadBrokenMidPipelineKeepsWhatArrivedAndLaterLoadsGetTheRest) {
    // The connection drops inside the reply to the fourth request of the
    // first load (100 numbers each): lines 1-345 arrived. The second load
    // takes the newest numbers, the third the gap the first one left.
    const CorpusLoad broken = loadCorpus(100, {345, 0, 0});
    EXPECT_EQ(broken.statuses, (std::vector<NBNetworkOperationStatus>{NBNetworkOperationStatus::Errored,
                                                                      NBNetworkOperationStatus::Finished,
                                                                      NBNetworkOperationStatus::Finished}));
    EXPECT_NE(std::find(broken.commands.begin(), broken.commands.end(), "XOVER 346-360"),
              broken.commands.end());
    EXPECT_NE(broken.rows.find("SELECT fromidx, toidx FROM loaded_ranges ORDER BY fromidx;\n1|720\n"),
              std::string::npos)
        << broken.rows.substr(broken.rows.find("SELECT fromidx"));
    // The same three loads asking for each range in one request store the same rows.
    const CorpusLoad brokenWhole = loadCorpus(0, {345, 0, 0});
    EXPECT_EQ(brokenWhole.statuses, broken.statuses);
    EXPECT_TRUE(broken.rows == brokenWhole.rows);
    // Every message arrived once: nothing lost, nothing twice.
    auto messageRows = [](const std::string& rows) {
        const size_t at = rows.find("FROM messages");
        const size_t end = rows.find("\nSELECT", at);
        return std::count(rows.begin() + static_cast<std::ptrdiff_t>(at),
                          rows.begin() + static_cast<std::ptrdiff_t>(end), '\n');
    };
    EXPECT_EQ(messageRows(broken.rows), messageRows(loadCorpus(0).rows));
}

TEST(HeaderLoadContentsTest, LinesParsedWhileReadingStoreWhatTheReadingThreadAloneStores) {
    // A save interval of 0 stores a batch after every line (each line takes
    // longer than the clock's resolution), so batches are stored while later
    // lines are parsed, and batches end at the same lines on both paths.
    struct Case {
        int64_t requestLength;
        std::vector<int64_t> breaks;
        double saveInterval;
    };
    for (const Case& c : {Case{0, {0, 0}, kSaveAtRangeEnds}, Case{0, {0, 0}, 0}, Case{7, {0, 0}, 0},
                          Case{100, {345, 0, 0}, 0}, Case{0, {345, 0, 0}, kSaveAtRangeEnds}}) {
        SCOPED_TRACE(testing::Message() << c.requestLength << " numbers per XOVER, " << c.breaks.size()
                                        << " loads, saved every " << c.saveInterval << " s");
        const CorpusLoad alone = loadCorpus(c.requestLength, c.breaks, false, c.saveInterval);
        const CorpusLoad aside =
            loadCorpus(c.requestLength, c.breaks, true, c.saveInterval, 0, true, kPerLoad, false);
        EXPECT_EQ(aside.statuses, alone.statuses);
        EXPECT_EQ(aside.commands, alone.commands);
        EXPECT_NE(alone.rows.find("FROM messages"), std::string::npos);
        EXPECT_TRUE(aside.rows == alone.rows) << "the rows differ";
        // Files stored with their batches: the same contents.
        const CorpusLoad withBatches = loadCorpus(c.requestLength, c.breaks, true, c.saveInterval);
        EXPECT_EQ(withBatches.statuses, alone.statuses);
        EXPECT_TRUE(withBatches.contents == alone.contents) << "the contents differ";
        if (withBatches.contents != alone.contents) {
            std::ofstream("aside-with-batches.actual.txt", std::ios::binary) << withBatches.contents;
            std::ofstream("alone.actual.txt", std::ios::binary) << alone.contents;
        }
    }
}

TEST(HeaderLoadContentsTest, LinesCutAheadStoreWhatLinesCutInTurnStore) {
    // Lines cut into their values on a thread of their own, blocks ahead of
    // the thread that makes the objects, against that thread cutting them
    // itself. 6,000 numbers a load fill several of the line queue's blocks
    // of a range, so that blocks wait cut while earlier ones are handled;
    // breaks drop the connection inside a block.
    struct Case {
        int64_t perLoad;
        int64_t requestLength;
        std::vector<int64_t> breaks;
        double saveInterval;
        size_t streamedMessages;
    };
    for (const Case& c :
         {Case{kPerLoad, 0, {0, 0}, kSaveAtRangeEnds, 0}, Case{kPerLoad, 7, {345, 0, 0}, 0, 0},
          Case{6000, 1000, {0, 0}, kSaveAtRangeEnds, 40}, Case{6000, 0, {4321, 0, 0}, kSaveAtRangeEnds, 0}}) {
        SCOPED_TRACE(testing::Message() << c.perLoad << " numbers a load, " << c.requestLength
                                        << " numbers per XOVER, " << c.breaks.size() << " loads");
        const CorpusLoad inTurn =
            loadCorpus(c.requestLength, c.breaks, true, c.saveInterval, c.streamedMessages, false, c.perLoad);
        const CorpusLoad ahead =
            loadCorpus(c.requestLength, c.breaks, true, c.saveInterval, c.streamedMessages, true, c.perLoad);
        EXPECT_EQ(ahead.statuses, inTurn.statuses);
        EXPECT_EQ(ahead.commands, inTurn.commands);
        EXPECT_NE(inTurn.rows.find("FROM messages"), std::string::npos);
        EXPECT_GT(std::count(inTurn.rows.begin(), inTurn.rows.end(), '\n'), c.perLoad);
        EXPECT_TRUE(ahead.rows == inTurn.rows) << "the rows differ";
    }
}

TEST(HeaderLoadContentsTest, MessagesStoredBetweenSavesStoreTheRowsOfOneStorePerSave) {
    // Messages handed to the storing thread every few lines, while later
    // lines are parsed, against the same loads storing them only at the
    // saves (fewer at once while the storing thread is idle); replies to
    // files, description posts and cross-posts among them.
    struct Case {
        int64_t requestLength;
        std::vector<int64_t> breaks;
        double saveInterval;
    };
    for (const Case& c : {Case{0, {0, 0}, kSaveAtRangeEnds}, Case{100, {345, 0, 0}, kSaveAtRangeEnds},
                          Case{7, {0, 0}, kSaveAtRangeEnds}}) {
        const CorpusLoad atSaves = loadCorpus(c.requestLength, c.breaks, true, c.saveInterval, 0);
        EXPECT_NE(atSaves.rows.find("FROM messages"), std::string::npos);
        for (size_t every : {1, 3, 40}) {
            SCOPED_TRACE(testing::Message() << c.requestLength << " numbers per XOVER, " << c.breaks.size()
                                            << " loads, messages handed on every " << every);
            const CorpusLoad streamed = loadCorpus(c.requestLength, c.breaks, true, c.saveInterval, every);
            EXPECT_EQ(streamed.statuses, atSaves.statuses);
            EXPECT_EQ(streamed.commands, atSaves.commands);
            EXPECT_TRUE(streamed.rows == atSaves.rows) << "the rows differ";
        }
    }
}

TEST(HeaderLoadContentsTest, FilesStoredWithTheirBatchesStoreTheContentsOfFilesStoredAtTheEnd) {
    // Files stored with the batches in which their parts arrived, later
    // batches adding only their new parts, against incomplete files stored
    // at each load's end: the same files, parts, parents and groups, with
    // file rows numbered in another order. A save after every line stores a
    // file at its first part and then part by part; one load leaves files
    // incomplete, the second finishes files the first stored; breaks drop
    // the connection with files half received; 6,000 numbers a load give
    // files whose parts span several batches and ranges. Files go to the
    // storing thread between saves every few lines too (0: only at saves).
    struct Case {
        int64_t perLoad;
        int64_t requestLength;
        std::vector<int64_t> breaks;
        double saveInterval;
        size_t streamedMessages;
        size_t filesHandedEvery;
    };
    constexpr size_t kDefault = NBNewsgroupHeaderLoadOperation::kFilesHandedEvery;
    for (const Case& c :
         {Case{kPerLoad, 0, {0}, kSaveAtRangeEnds, 0, 0}, Case{kPerLoad, 0, {0, 0}, kSaveAtRangeEnds, 0, 25},
          Case{kPerLoad, 0, {0, 0}, 0, 0, kDefault}, Case{kPerLoad, 7, {345, 0, 0}, 0, 0, 1},
          Case{kPerLoad, 100, {0, 0}, kSaveAtRangeEnds, 3, 7},
          Case{6000, 1000, {0, 0}, kSaveAtRangeEnds, 40, kDefault}, Case{6000, 0, {4321, 0, 0}, 0, 0, 0},
          Case{6000, 0, {4321, 0, 0}, kSaveAtRangeEnds, 0, 500}}) {
        SCOPED_TRACE(testing::Message()
                     << c.perLoad << " numbers a load, " << c.requestLength << " numbers per XOVER, "
                     << c.breaks.size() << " loads, saved every " << c.saveInterval
                     << " s, files handed on every " << c.filesHandedEvery);
        const CorpusLoad atEnd = loadCorpus(c.requestLength, c.breaks, true, c.saveInterval,
                                            c.streamedMessages, true, c.perLoad, false);
        const CorpusLoad withBatches =
            loadCorpus(c.requestLength, c.breaks, true, c.saveInterval, c.streamedMessages, true, c.perLoad,
                       true, c.filesHandedEvery);
        EXPECT_EQ(withBatches.statuses, atEnd.statuses);
        EXPECT_EQ(withBatches.commands, atEnd.commands);
        // Worth comparing: incomplete files, their parts and file parents are there.
        for (const char* table :
             {"FROM incomplete_files", "FROM file_parts", "FROM files F", "FROM messages"}) {
            const size_t at = atEnd.contents.find(table);
            ASSERT_NE(at, std::string::npos);
            const size_t from = atEnd.contents.find('\n', at) + 1;
            EXPECT_NE(atEnd.contents.compare(from, 6, "SELECT"), 0) << "no rows " << table;
        }
        EXPECT_NE(atEnd.contents.find(" yEnc#"), atEnd.contents.find("FROM files F")) << "no file parents";
        EXPECT_TRUE(withBatches.contents == atEnd.contents) << "the contents differ";
        if (withBatches.contents != atEnd.contents) {
            std::ofstream("files-with-batches.actual.txt", std::ios::binary) << withBatches.contents;
            std::ofstream("files-at-end.actual.txt", std::ios::binary) << atEnd.contents;
        }
    }
}

} // namespace
