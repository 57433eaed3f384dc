// SPDX-License-Identifier: MIT
// The threading pass answers References from the rows its connection stored;
// these tests store the same loads twice, once answering every reference from
// the database, and compare the two files row by row.
#include "HeaderDatabaseTestSupport.h"
#include "NBFile.h"
#include "NBFilePart.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <map>
#include <tuple>

namespace {

using headerdbtest::corpusGroup;
using headerdbtest::CorpusPicker;
using headerdbtest::loadMessage;
using headerdbtest::loadMessageID;
using headerdbtest::rows;
using headerdbtest::tableDump;
using headerdbtest::TempFolder;

constexpr int kLoads = 3;
constexpr int kBatches = 4;
constexpr int kMessagesPerBatch = 60;

struct Corpus {
    // Deletes one stored file in the middle of the second load, which must
    // make the pass distrust the rows it remembers.
    bool deleteAFile = false;
    // The batches leave the thread counting to the triggers.
    bool countByTriggers = false;
    // Some post dates with a fraction, which the counts must keep as stored.
    bool fractionalDates = false;
    // Some messages read, some without a date (stored as NULL), some dated
    // before every other: the thread sums must come out as one by one.
    bool mixedReadAndDates = false;
    // Enough makes the threading pass run several transactions.
    int messagesPerBatch = kMessagesPerBatch;
    // The pass resolves every reference, also those naming no row of the load.
    bool resolveUnknownReferences = false;
    // Counting by hand, the pass writes each message's counts at once.
    bool countEachInPass = false;
    // The pass looks again at References that named no row when stored.
    bool lookAgainAtReferences = false;
    // More replies naming what the load stores after them: later messages,
    // the batch's first parts and first parts sent again for older files.
    bool moreLaterParents = false;
    unsigned seed = 7;
};

// Stores kLoads loads, each on its own connection, the way a header load
// does: posters and messages per batch, the batch's files after them,
// threading at the end of each load.
std::string storeLoads(const std::string& path, bool fromStoredRows, const Corpus& corpus,
                       std::vector<int>* threadOfSplit = nullptr, std::vector<bool>* tookOver = nullptr,
                       size_t* passedOverSettled = nullptr) {
    auto group = corpusGroup();
    CorpusPicker pick(corpus.seed);
    std::vector<std::pair<std::string, int>> incomplete; // file name, total parts
    for (int load = 0; load < kLoads; ++load) {
        auto db = NBMessageDatabase::databaseAtPath(path, group, false);
        if (!db)
            return "<no database>";
        db->setThreadingFromStoredRows(fromStoredRows);
        db->setCountingByHand(!corpus.countByTriggers);
        db->setPassingOverUnknownReferences(!corpus.resolveUnknownReferences);
        db->setSummingCountsInPass(!corpus.countEachInPass);
        db->setSettlingReferencesWhenStored(!corpus.lookAgainAtReferences);
        const int total = kBatches * corpus.messagesPerBatch;
        std::vector<NBRef<NBMessage>> loaded;
        std::vector<std::pair<std::string, int>> stillIncomplete;
        for (int batch = 0; batch < kBatches; ++batch) {
            std::vector<NBRef<NBPoster>> posters;
            auto poster = db->posterNamed("Poster " + std::to_string(batch % 3) + " <p@x>");
            if (poster->rowid() == 0)
                posters.push_back(poster);
            // Two files per batch: the first complete, the second missing its last part.
            std::vector<NBRef<NBFile>> files;
            std::vector<std::string> firstParts;
            for (int k = 0; k < 2; ++k) {
                const std::string name =
                    "file" + std::to_string(load) + "_" + std::to_string(batch) + "_" + std::to_string(k);
                auto file = NBFile::file();
                file->setName(name);
                file->setPosterid(poster->objectid());
                file->setPostDate(5000 + load * 100 + batch);
                file->setTotalPartCount(3);
                std::vector<NBFile::Slot> parts(3);
                // With more later parents, the incomplete file misses its
                // first part, which the next load brings as a new row.
                const bool missingFirst = corpus.moreLaterParents && k == 1;
                for (int p = missingFirst ? 2 : 1; p <= (k == 0 || missingFirst ? 3 : 2); ++p)
                    parts[size_t(p - 1)] =
                        NBFilePart(name + ".p" + std::to_string(p) + "@x", 9000 + p, p, 1000u * unsigned(p));
                file->setParts(parts);
                file->setIsComplete(k == 0);
                files.push_back(file);
                firstParts.push_back(name + ".p1@x");
                if (k == 1)
                    stillIncomplete.emplace_back(name, 3);
            }
            // Parts of the previous load's incomplete files, the first part sent again under a new id.
            if (batch == 0) {
                for (const auto& [name, parts] : incomplete) {
                    if (NBRef<NBFile> stored = db->incompleteFileNamed(name, parts)) {
                        stored->addPart(name + ".p3@x", 9003, 3, 3000);
                        if (pick(2) == 0)
                            stored->addPart(name + ".p1again@x", 9001, 1, 1000);
                        files.push_back(stored);
                    }
                }
            }
            std::vector<NBRef<NBMessage>> messages;
            for (int i = 0; i < corpus.messagesPerBatch; ++i) {
                const int n = batch * corpus.messagesPerBatch + i;
                const int topic = pick(12);
                auto m = loadMessage(load, n, poster->objectid());
                if (corpus.fractionalDates && n % 3 == 0)
                    m->setPostDate(1000.0 + load * 1000 + n + 0.25);
                if (corpus.mixedReadAndDates) {
                    if (n % 5 == 0)
                        m->setRead(true);
                    if (n % 7 == 3)
                        m->setPostDate(std::nan(""));
                    else if (n % 11 == 4)
                        m->setPostDate(-5.0);
                }
                std::vector<NBMessage::Reference> refs;
                std::string subject = "topic " + std::to_string(topic);
                if (corpus.moreLaterParents && pick(3) == 0) {
                    const int kind = pick(3);
                    if (kind == 0)
                        refs.emplace_back(loadMessageID(load, n + 1 + pick(total - n)));
                    else if (kind == 1)
                        refs.emplace_back(firstParts[size_t(pick(2))]);
                    else if (batch == 0 && !incomplete.empty())
                        refs.emplace_back(incomplete[size_t(pick(int(incomplete.size())))].first +
                                          ".p1again@x");
                    if (pick(2) == 0)
                        refs.insert(refs.begin(), NBMessage::Reference("unknown" + std::to_string(n) + "@x"));
                    if (pick(2) == 0)
                        subject = "Re: topic " + std::to_string(topic);
                    m->setSubject(subject);
                    if (!refs.empty())
                        m->setReferences(std::move(refs));
                    messages.push_back(m);
                    loaded.push_back(m);
                    continue;
                }
                switch (pick(11)) {
                case 0:
                    break;
                case 1: // an earlier message of this load
                    refs.emplace_back(loadMessageID(load, pick(n + 1)));
                    break;
                case 2: // a later one, stored after this message
                    refs.emplace_back(loadMessageID(load, n + 1 + pick(total - n)));
                    break;
                case 3: // a message of an earlier load
                    refs.emplace_back(loadMessageID(pick(load + 1), pick(total)));
                    break;
                case 4: // the first part of a file stored after the batch's messages
                    refs.emplace_back(firstParts[size_t(pick(2))]);
                    break;
                case 5:
                    refs.emplace_back("unknown" + std::to_string(n) + "@x");
                    subject = "Re: topic " + std::to_string(topic);
                    break;
                case 6:
                    refs.emplace_back("unknown" + std::to_string(n) + "@x");
                    refs.emplace_back(loadMessageID(load, n + 1 + pick(total - n)));
                    break;
                case 7: // names itself
                    refs.emplace_back(loadMessageID(load, n));
                    subject = "Re: topic " + std::to_string(topic);
                    break;
                case 8:
                    if (!loaded.empty())
                        refs.emplace_back(NBRef<NBListItem>(loaded[size_t(pick(int(loaded.size())))]));
                    break;
                case 9: // the Message-ID of an earlier load's article again
                    if (load > 0)
                        m->setMessageid(loadMessageID(load - 1, pick(total)));
                    subject = "Re: topic " + std::to_string(topic);
                    break;
                default:
                    subject = "Re: topic " + std::to_string(topic);
                    break;
                }
                m->setSubject(subject);
                if (!refs.empty())
                    m->setReferences(std::move(refs));
                messages.push_back(m);
                loaded.push_back(m);
            }
            db->insertPosters(posters);
            db->insertMessages(messages);
            db->insertAndUpdateFiles(files);
            if (corpus.deleteAFile && load == 1 && batch == 1)
                db->deleteFiles({files[0]});
        }
        if (load == kLoads - 1) {
            // A thread split across a subject match: A "Topic"; R "Re: Topic"
            // naming A; B "Re: Topic" naming nothing; C naming A, R and B.
            auto poster = db->posterNamed("Poster 0 <p@x>");
            std::vector<NBRef<NBMessage>> split;
            const char* ids[] = {"A@split", "R@split", "B@split", "C@split"};
            for (int i = 0; i < 4; ++i) {
                auto m = NBMessage::messageWithMessageID(ids[i]);
                m->setIndex(5000 + i);
                m->setPosterid(poster->objectid());
                m->setPostDate(9000.0 + i);
                m->setSubject(i == 0 ? "Topic" : "Re: Topic");
                split.push_back(m);
            }
            split[1]->setReferences({NBMessage::Reference(std::string("A@split"))});
            split[3]->setReferences({NBMessage::Reference(std::string("A@split")),
                                     NBMessage::Reference(std::string("R@split")),
                                     NBMessage::Reference(std::string("B@split"))});
            db->insertMessages(split);
            db->threadLoadedMessages();
            if (threadOfSplit)
                for (int i = 0; i < 4; ++i)
                    threadOfSplit->push_back(
                        std::stoi(rows(*db, "SELECT thread FROM messages WHERE rowid = " +
                                                std::to_string(split[size_t(i)]->rowid()) + ";")));
        } else {
            db->threadLoadedMessages();
        }
        if (tookOver)
            tookOver->push_back(db->tookOverRootSubjects());
        if (passedOverSettled)
            *passedOverSettled += db->referencesPassedOverAsStored();
        incomplete = std::move(stillIncomplete);
        if (load == kLoads - 1)
            return tableDump(*db);
        db->close();
    }
    return {};
}

TEST(ThreadingEqualityTest, StoredRowsThreadLoadsLikeTheDatabase) {
    TempFolder folder;
    std::vector<bool> slowTookOver, fastTookOver;
    const std::string slow = storeLoads(folder.file("slow.db"), false, {}, nullptr, &slowTookOver);
    const std::string fast = storeLoads(folder.file("fast.db"), true, {}, nullptr, &fastTookOver);
    EXPECT_EQ(fast, slow);
    // Each later load matched subjects against the roots the one before left.
    EXPECT_EQ(fastTookOver, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(slowTookOver, (std::vector<bool>{false, false, false}));
    // The corpus is worth comparing: replies found their parents both ways.
    auto db = NBMessageDatabase::databaseAtPath(folder.file("fast.db"), NBNewsgroup::newsgroup(), true);
    ASSERT_TRUE(db);
    EXPECT_GT(std::stoi(rows(*db, "SELECT COUNT(*) FROM messages WHERE parent != 0;")), 200);
    EXPECT_GT(std::stoi(rows(*db, "SELECT COUNT(*) FROM messages WHERE fileparent != 0;")), 10);
    EXPECT_GT(std::stoi(rows(*db, "SELECT COUNT(*) FROM threads;")), 50);
}

TEST(ThreadingEqualityTest, CountsByHandMatchTheTriggers) {
    // Several loads with replies across loads, replies stored before their
    // parents and threads moved by the pass: every thread's unread, count,
    // size and date as the triggers would have written them.
    for (auto [fractional, mixed] : {std::pair{false, false}, {true, false}, {false, true}}) {
        SCOPED_TRACE(std::to_string(fractional) + std::to_string(mixed));
        TempFolder folder;
        Corpus byTriggers;
        byTriggers.countByTriggers = true;
        byTriggers.fractionalDates = fractional;
        byTriggers.mixedReadAndDates = mixed;
        Corpus byHand;
        byHand.fractionalDates = fractional;
        byHand.mixedReadAndDates = mixed;
        const std::string expected = storeLoads(folder.file("triggers.db"), true, byTriggers);
        EXPECT_EQ(storeLoads(folder.file("hand.db"), true, byHand), expected);
        EXPECT_EQ(storeLoads(folder.file("hand-database.db"), false, byHand), expected);
        Corpus eachInPass = byHand;
        eachInPass.countEachInPass = true;
        EXPECT_EQ(storeLoads(folder.file("hand-each.db"), true, eachInPass), expected);
    }
}

TEST(ThreadingEqualityTest, PassesOfSeveralTransactionsComeOutTheSameEveryWay) {
    // Hundreds of queued messages per load: the pass keeps its statements
    // from one transaction to the next.
    TempFolder folder;
    Corpus byTriggers;
    byTriggers.countByTriggers = true;
    byTriggers.messagesPerBatch = 400;
    Corpus byHand;
    byHand.messagesPerBatch = 400;
    const std::string expected = storeLoads(folder.file("triggers.db"), false, byTriggers);
    EXPECT_EQ(storeLoads(folder.file("hand.db"), true, byHand), expected);
    EXPECT_EQ(storeLoads(folder.file("hand-database.db"), false, byHand), expected);
    EXPECT_EQ(storeLoads(folder.file("triggers-rows.db"), true, byTriggers), expected);
    Corpus eachInPass = byHand;
    eachInPass.countEachInPass = true;
    EXPECT_EQ(storeLoads(folder.file("hand-each.db"), true, eachInPass), expected);
    auto db = NBMessageDatabase::databaseAtPath(folder.file("hand.db"), NBNewsgroup::newsgroup(), true);
    ASSERT_TRUE(db);
    EXPECT_GT(std::stoi(rows(*db, "SELECT COUNT(*) FROM messages WHERE parent != 0;")), 1500);
}

TEST(ThreadingEqualityTest, PassingOverUnknownReferencesMatchesResolvingThem) {
    // References to unknown articles, to the message itself, to messages
    // stored later and to files, over one and several transactions, with a
    // file deleted midway (the pass then asks the database for each).
    for (auto [perBatch, deleteAFile] :
         {std::pair{kMessagesPerBatch, false}, {400, false}, {kMessagesPerBatch, true}}) {
        SCOPED_TRACE(std::to_string(perBatch) + std::to_string(deleteAFile));
        TempFolder folder;
        Corpus resolving;
        resolving.resolveUnknownReferences = true;
        resolving.messagesPerBatch = perBatch;
        resolving.deleteAFile = deleteAFile;
        Corpus passing = resolving;
        passing.resolveUnknownReferences = false;
        const std::string expected = storeLoads(folder.file("resolving.db"), true, resolving);
        EXPECT_EQ(storeLoads(folder.file("passing.db"), true, passing), expected);
        EXPECT_EQ(storeLoads(folder.file("database.db"), false, passing), expected);
    }
}

TEST(ThreadingEqualityTest, ReferencesSettledWhenStoredMatchLookingAgain) {
    // The pass passes over a queued message whose References named nothing
    // when it was stored, unless a row stored since carries one: replies to
    // later messages, to first parts stored after the batch's messages and
    // to first parts sent again for older files, to themselves and to
    // nothing, over seeds, one and several transactions, counted by hand and
    // by the triggers, with a file deleted midway.
    struct Case {
        unsigned seed;
        int perBatch;
        bool deleteAFile, countByTriggers;
    };
    for (const Case& c : {Case{7, kMessagesPerBatch, false, false}, Case{11, kMessagesPerBatch, false, true},
                          Case{23, 400, false, false}, Case{5, kMessagesPerBatch, true, false},
                          Case{42, 150, false, false}}) {
        SCOPED_TRACE(std::to_string(c.seed));
        TempFolder folder;
        Corpus lookingAgain;
        lookingAgain.lookAgainAtReferences = true;
        lookingAgain.moreLaterParents = true;
        lookingAgain.seed = c.seed;
        lookingAgain.messagesPerBatch = c.perBatch;
        lookingAgain.deleteAFile = c.deleteAFile;
        lookingAgain.countByTriggers = c.countByTriggers;
        Corpus settling = lookingAgain;
        settling.lookAgainAtReferences = false;
        size_t passedOverAgain = 0, passedOverSettled = 0;
        const std::string expected =
            storeLoads(folder.file("again.db"), true, lookingAgain, nullptr, nullptr, &passedOverAgain);
        EXPECT_EQ(storeLoads(folder.file("settled.db"), true, settling, nullptr, nullptr, &passedOverSettled),
                  expected);
        EXPECT_EQ(storeLoads(folder.file("database.db"), false, settling), expected);
        // Both ways were taken: messages passed over as stored, and replies
        // whose parent was stored after them found it in the pass.
        EXPECT_EQ(passedOverAgain, 0u);
        EXPECT_GT(passedOverSettled, size_t(c.perBatch / 4));
        auto db =
            NBMessageDatabase::databaseAtPath(folder.file("settled.db"), NBNewsgroup::newsgroup(), true);
        ASSERT_TRUE(db);
        EXPECT_GT(std::stoi(rows(*db, "SELECT COUNT(*) FROM messages WHERE parent > rowid;")), 10);
        EXPECT_GT(std::stoi(rows(*db, "SELECT COUNT(*) FROM messages A, files F, file_parts P WHERE "
                                      "A.fileparent = F.rowid AND P.file = F.rowid AND P.part = 1 AND "
                                      "P.messageid LIKE '%.p1again@x';")),
                  c.deleteAFile ? -1 : 0);
    }
}

TEST(ThreadingEqualityTest, DeletedRowsMakeThePassAskTheDatabase) {
    TempFolder folder;
    Corpus corpus;
    corpus.deleteAFile = true;
    const std::string slow = storeLoads(folder.file("slow.db"), false, corpus);
    std::vector<bool> tookOver;
    const std::string fast = storeLoads(folder.file("fast.db"), true, corpus, nullptr, &tookOver);
    EXPECT_EQ(fast, slow);
    // The load that deleted a file read its roots again; the next one took them over.
    EXPECT_EQ(tookOver, (std::vector<bool>{false, true, true}));
}

TEST(ThreadingEqualityTest, SplitThreadComesOutTheSameBothWays) {
    TempFolder folder;
    std::vector<int> slow, fast;
    storeLoads(folder.file("slow.db"), false, {}, &slow);
    storeLoads(folder.file("fast.db"), true, {}, &fast);
    ASSERT_EQ(fast.size(), 4u);
    EXPECT_EQ(fast, slow);
    // A, R and C are linked by References either way.
    EXPECT_NE(fast[0], 0);
    EXPECT_EQ(fast[1], fast[0]);
}

// One load in a fixed order whose threading pass moves a thread and then
// creates a thread that takes the moved one's id (SQLite reuses the largest
// rowid of a deleted row). Returns the database's rows and fills the thread
// of each message by name.
// How the thread counts of the load are written.
enum class Counting { SummedInPass, EachInPass, ByTriggers };

std::string storeMovedThreadLoad(const std::string& path, bool fromStoredRows,
                                 std::map<std::string, int>& threadOf,
                                 Counting counting = Counting::SummedInPass) {
    auto group = NBNewsgroup::newsgroup();
    group->setName("alt.test");
    auto db = NBMessageDatabase::databaseAtPath(path, group, false);
    if (!db)
        return "<no database>";
    db->setThreadingFromStoredRows(fromStoredRows);
    db->setSummingCountsInPass(counting == Counting::SummedInPass);
    db->setCountingByHand(counting != Counting::ByTriggers);
    auto poster = db->posterNamed("Poster <p@x>");
    db->insertPosters({poster});
    // name, subject, referenced names; stored in this order.
    const std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> corpus = {
        {"U", "Topic U", {}},         {"RU", "Re: Topic U", {"U"}}, // makes U's thread at once
        {"X", "Re: Topic U", {"W"}},                                // W comes later: threaded in the pass
        {"R1", "Re: Topic U", {"X"}},                               // makes a thread for X, the newest one
        {"W", "Re: Topic U", {"U"}},                                // in U's thread
        {"Z", "Re: Other", {"Q"}},                                  // Q comes later
        {"Q", "Other", {}},           {"Y", "Re: Topic U", {"R2"}}, // R2 comes later
        {"R2", "Re: Topic U", {"X"}},                               // in X's thread, which the pass moves
    };
    std::vector<NBRef<NBMessage>> messages;
    int n = 0;
    for (const auto& [name, subject, references] : corpus) {
        auto m = NBMessage::messageWithMessageID(name + "@moved");
        m->setIndex(++n);
        m->setPosterid(poster->objectid());
        m->setPostDate(1000.0 + n);
        m->setSizeBytes(100 * n);
        m->setSubject(subject);
        std::vector<NBMessage::Reference> refs;
        for (const std::string& r : references)
            refs.emplace_back(r + "@moved");
        if (!refs.empty())
            m->setReferences(std::move(refs));
        messages.push_back(m);
    }
    // One message per batch, so that each finds the ones stored before it.
    for (const NBRef<NBMessage>& m : messages)
        db->insertMessages({m});
    db->threadLoadedMessages();
    for (const auto& [name, subject, references] : corpus)
        threadOf[name] =
            std::stoi(rows(*db, "SELECT thread FROM messages WHERE messageid = '" + name + "@moved';"));
    return tableDump(*db);
}

TEST(ThreadingEqualityTest, MovedThreadAndItsReusedIdComeOutTheSameBothWays) {
    TempFolder folder;
    std::map<std::string, int> slow, fast;
    const std::string slowRows = storeMovedThreadLoad(folder.file("slow.db"), false, slow);
    const std::string fastRows = storeMovedThreadLoad(folder.file("fast.db"), true, fast);
    EXPECT_EQ(fastRows, slowRows);
    EXPECT_EQ(fast, slow);
    // X's thread was emptied into U's; R2, named by Y, went with it, and the
    // thread made for Q afterwards took the emptied thread's id.
    EXPECT_NE(fast["U"], 0);
    for (const char* name : {"RU", "X", "R1", "W", "Y", "R2"})
        EXPECT_EQ(fast[name], fast["U"]) << name;
    EXPECT_NE(fast["Q"], 0);
    EXPECT_EQ(fast["Z"], fast["Q"]);
    EXPECT_NE(fast["Q"], fast["U"]);
    // The counts of the moved thread, and of the one that took its id,
    // come out as written message by message and as the triggers write them.
    for (Counting counting : {Counting::EachInPass, Counting::ByTriggers}) {
        std::map<std::string, int> other;
        EXPECT_EQ(storeMovedThreadLoad(folder.file("counting" + std::to_string(int(counting)) + ".db"), true,
                                       other, counting),
                  fastRows)
            << int(counting);
        EXPECT_EQ(other, fast) << int(counting);
    }
}

// Between two loads of the file, each on its own connection.
enum class Between {
    Nothing,
    AnotherConnectionDeletesARoot,
    AnotherConnectionMarksRead,
    FileEmptied,
    SameConnection, // both loads on one connection
};

struct TwoLoads {
    std::string rows;
    bool tookOver = false;
    std::map<std::string, std::string> parentOf; // name -> parent's name, "" for none
};

// Load 1 stores the root "Topic", a reply to it by References and one by
// subject, both "Re: Topic", the root "Other" and a reply to nothing; load 2
// stores replies by subject only.
TwoLoads storeTwoLoads(const std::string& path, bool fromStoredRows, Between between) {
    auto group = NBNewsgroup::newsgroup();
    group->setName("alt.test");
    using Post = std::tuple<std::string, std::string, std::vector<std::string>>;
    // Q waits for the threading pass, which reads the roots.
    const std::vector<Post> first = {
        {"R", "Topic", {}},       {"S", "Other", {}},     {"C", "Re: Topic", {"R"}},
        {"Q", "Re: Nothing", {}}, {"T", "Re: Topic", {}}, // threaded by the pass: no longer a root afterwards
    };
    const std::vector<Post> second = {
        {"D", "Re: Re: Topic", {}}, {"E", "Re: Other", {}}, {"F", "Re: Topic", {}}, {"G", "Re: Other", {}}};
    int n = 0;
    auto store = [&](NBMessageDatabase& db, const std::vector<Post>& posts) {
        db.setThreadingFromStoredRows(fromStoredRows);
        auto poster = db.posterNamed("Poster <p@x>");
        if (poster->rowid() == 0)
            db.insertPosters({poster});
        std::vector<NBRef<NBMessage>> messages;
        for (const auto& [name, subject, references] : posts) {
            auto m = NBMessage::messageWithMessageID(name + "@two");
            m->setIndex(++n);
            m->setPosterid(poster->objectid());
            m->setPostDate(1000.0 + n);
            m->setSubject(subject);
            std::vector<NBMessage::Reference> refs;
            for (const std::string& r : references)
                refs.emplace_back(r + "@two");
            if (!refs.empty())
                m->setReferences(std::move(refs));
            messages.push_back(m);
        }
        db.insertMessages(messages);
        db.threadLoadedMessages();
    };
    TwoLoads out;
    auto db = NBMessageDatabase::databaseAtPath(path, group, false);
    if (!db)
        return out;
    store(*db, first);
    if (between != Between::SameConnection)
        db.reset();
    if (between != Between::Nothing && between != Between::SameConnection) {
        auto other = NBMessageDatabase::databaseAtPath(path, group, false);
        if (!other)
            return out;
        if (between == Between::AnotherConnectionDeletesARoot)
            // Its reply C takes its parent, 0, and becomes a root "Re: Topic".
            other->execQuery("DELETE FROM messages WHERE messageid = 'R@two';");
        else if (between == Between::AnotherConnectionMarksRead)
            other->execQuery("UPDATE messages SET read = 1 WHERE messageid = 'S@two';");
        else
            other->setDeleteOnClose(true);
    }
    if (!db)
        db = NBMessageDatabase::databaseAtPath(path, group, false);
    if (!db)
        return out;
    store(*db, second);
    out.tookOver = db->tookOverRootSubjects();
    out.rows = tableDump(*db);
    auto parents =
        db->stringListQuery("SELECT A.messageid, IFNULL(B.messageid, '') FROM messages A LEFT JOIN "
                            "messages B ON B.rowid = A.parent ORDER BY A.rowid;");
    if (parents)
        for (const auto& row : *parents)
            out.parentOf[row[0].substr(0, 1)] = row[1].substr(0, 1);
    return out;
}

TEST(ThreadingEqualityTest, ChangesBetweenLoadsAreSeenByTheNextLoadsSubjectMatches) {
    const std::map<std::string, std::string> kUndisturbed = {{"R", ""},  {"S", ""},  {"C", "R"},
                                                             {"Q", ""},  {"T", "R"}, {"D", ""},
                                                             {"E", "S"}, {"F", "R"}, {"G", "S"}};
    struct Case {
        Between between;
        bool tookOver;
        std::map<std::string, std::string> parentOf;
    } cases[] = {
        // D's subject names C and T, which have parents: D finds no root.
        {Between::Nothing, true, kUndisturbed},
        // Deleting R makes C and T roots; D takes the later one.
        {Between::AnotherConnectionDeletesARoot,
         false,
         {{"S", ""}, {"C", ""}, {"Q", ""}, {"T", ""}, {"D", "T"}, {"E", "S"}, {"F", ""}, {"G", "S"}}},
        {Between::AnotherConnectionMarksRead, false, kUndisturbed},
        {Between::FileEmptied, false, {{"D", ""}, {"E", ""}, {"F", ""}, {"G", ""}}},
        {Between::SameConnection, false, kUndisturbed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.between));
        TempFolder folder;
        const TwoLoads slow = storeTwoLoads(folder.file("slow.db"), false, c.between);
        const TwoLoads fast = storeTwoLoads(folder.file("fast.db"), true, c.between);
        EXPECT_FALSE(fast.rows.empty());
        EXPECT_EQ(fast.rows, slow.rows);
        EXPECT_EQ(fast.tookOver, c.tookOver);
        EXPECT_EQ(fast.parentOf, c.parentOf);
        EXPECT_EQ(slow.parentOf, c.parentOf);
    }
}

// A load of roots "topic k" and "re:" replies naming nothing, stored in
// batches, then threaded; counts the pass's reads of every root of the file.
struct RootsLoad {
    std::string rows;
    int rootReads = 0;
};

enum class BeforeTheLoad { Nothing, AnEarlierLoadAndAWriteByAnother };

RootsLoad storeRootsLoad(const std::string& path, bool fromStoredRows, BeforeTheLoad before,
                         bool anotherWritesDuringTheLoad) {
    auto group = NBNewsgroup::newsgroup();
    group->setName("alt.test");
    RootsLoad out;
    int n = 0;
    auto store = [&](NBMessageDatabase& db, int count) {
        db.setThreadingFromStoredRows(fromStoredRows);
        auto poster = db.posterNamed("Poster <p@x>");
        if (poster->rowid() == 0)
            db.insertPosters({poster});
        for (int batch = 0; batch < count; batch += 100) {
            std::vector<NBRef<NBMessage>> messages;
            for (int i = batch; i < std::min(count, batch + 100); ++i) {
                ++n;
                auto m = NBMessage::messageWithMessageID("m" + std::to_string(n) + "@roots");
                m->setIndex(n);
                m->setPosterid(poster->objectid());
                // Some replies dated like their root, which they must not take.
                m->setPostDate(1000.0 + n / 2);
                m->setSizeBytes(10 + n);
                const std::string topic = "topic " + std::to_string(n % 17);
                m->setSubject(n % 3 == 0 ? topic : "Re: " + topic);
                messages.push_back(m);
            }
            db.insertMessages(messages);
        }
    };
    if (before == BeforeTheLoad::AnEarlierLoadAndAWriteByAnother) {
        auto db = NBMessageDatabase::databaseAtPath(path, group, false);
        if (!db)
            return out;
        store(*db, 60);
        db->threadLoadedMessages();
        db.reset();
        // The file is no longer as the index left in the registry describes it.
        auto other = NBMessageDatabase::databaseAtPath(path, group, false);
        if (!other)
            return out;
        other->execQuery("UPDATE messages SET read = 1 WHERE rowid = 1;");
    }
    auto db = NBMessageDatabase::databaseAtPath(path, group, false);
    if (!db)
        return out;
    store(*db, 1300);
    if (anotherWritesDuringTheLoad) {
        auto other = NBMessageDatabase::databaseAtPath(path, group, false);
        if (!other)
            return out;
        other->execQuery("UPDATE messages SET read = 1 WHERE rowid = 2;");
    }
    sqlite3_trace_v2(
        db->handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* counter, void*, void* sql) {
            if (std::string_view(static_cast<const char*>(sql)) ==
                "SELECT rowid, subject, postdate FROM messages WHERE +parent = 0;")
                ++*static_cast<int*>(counter);
            return 0;
        },
        &out.rootReads);
    db->threadLoadedMessages();
    sqlite3_trace_v2(db->handle(), 0, nullptr, nullptr);
    out.rows = tableDump(*db);
    return out;
}

TEST(ThreadingEqualityTest, AnEmptyFilesFirstLoadMatchesSubjectsWithoutReadingItsRootsBack) {
    struct Case {
        BeforeTheLoad before;
        bool anotherWrites;
        bool readsRoots;
    } cases[] = {
        {BeforeTheLoad::Nothing, false, false},
        {BeforeTheLoad::AnEarlierLoadAndAWriteByAnother, false, true},
        {BeforeTheLoad::Nothing, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.before)) + std::to_string(c.anotherWrites));
        TempFolder folder;
        const RootsLoad slow = storeRootsLoad(folder.file("slow.db"), false, c.before, c.anotherWrites);
        const RootsLoad fast = storeRootsLoad(folder.file("fast.db"), true, c.before, c.anotherWrites);
        EXPECT_FALSE(fast.rows.empty());
        EXPECT_EQ(fast.rows, slow.rows);
        EXPECT_EQ(fast.rootReads, c.readsRoots ? 1 : 0);
        auto db = NBMessageDatabase::databaseAtPath(folder.file("fast.db"), NBNewsgroup::newsgroup(), true);
        ASSERT_TRUE(db);
        // Most replies found a root by subject: worth comparing.
        EXPECT_GT(std::stoi(rows(*db, "SELECT COUNT(*) FROM messages WHERE parent != 0;")), 800);
    }
}

} // namespace
