// SPDX-License-Identifier: MIT
// A transaction whose commit fails leaves nothing of its rows in memory:
// the next batches take the same row ids, and what this connection hands
// out, matches or links to for them must be their new rows.
#include "HeaderDatabaseTestSupport.h"
#include "NBFile.h"
#include "NBFilePart.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

using headerdbtest::LogCapture;
using headerdbtest::rows;
using headerdbtest::TempFolder;

int vetoCommit(void*) {
    return 1;
}

class RollbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_group = NBNewsgroup::newsgroup();
        m_group->setName("alt.test");
        m_group->setRowid(1);
        m_db = open();
        ASSERT_TRUE(m_db);
    }

    std::unique_ptr<NBMessageDatabase> open() {
        return NBMessageDatabase::databaseAtPath(m_folder.file("h.db"), m_group, false);
    }

    static NBRef<NBMessage> message(int64_t index, const std::string& subject, double date = 1000) {
        auto m = NBMessage::messageWithMessageID("<" + std::to_string(index) + "@x>");
        m->setIndex(index);
        m->setSubject(subject);
        m->setPostDate(date);
        m->setSizeBytes(100);
        return m;
    }

    // Stores the messages in one batch whose commit fails: SQLite rolls it back.
    void storeFailing(const std::vector<NBRef<NBMessage>>& messages) {
        sqlite3_commit_hook(m_db->handle(), vetoCommit, nullptr);
        m_db->insertMessages(messages);
        sqlite3_commit_hook(m_db->handle(), nullptr, nullptr);
    }

    static NBRef<NBFile> file(const std::string& name, const NBRef<NBPoster>& poster) {
        auto f = NBFile::file();
        f->setName(name);
        f->setPosterid(poster->objectid());
        f->setPostDate(1000);
        f->setTotalPartCount(1);
        f->setParts({NBFilePart("<" + name + "@x>", 1, 1, 1000)});
        f->setIsComplete(true);
        return f;
    }

    std::string column(const std::string& what, int64_t index) {
        return rows(*m_db, "SELECT " + what + " FROM messages WHERE idx = " + std::to_string(index) + ";");
    }

    TempFolder m_folder;
    std::shared_ptr<NBNewsgroup> m_group;
    std::unique_ptr<NBMessageDatabase> m_db;
};

TEST_F(RollbackTest, RowIdsOfAFailedCommitGoToTheNextMessagesAlone) {
    m_db->insertMessages({message(1, "kept")});
    const std::vector<NBRef<NBMessage>> lost = {message(2, "lost"), message(3, "lost"), message(4, "lost")};
    storeFailing(lost);
    ASSERT_EQ(rows(*m_db, "SELECT COUNT(*) FROM messages;"), "1");
    LogCapture log;
    auto next = message(5, "next");
    m_db->insertMessages({next});
    EXPECT_FALSE(log.contains("object shouldn't be reset"));
    EXPECT_EQ(next->rowid(), 2u);
    EXPECT_EQ(m_db->messageIDForRowid(2)->object().get(), next.get());
    // The lost messages know they are not stored; no identifier pairs a
    // row that is gone with one of them.
    for (const NBRef<NBMessage>& m : lost)
        EXPECT_EQ(m->rowid(), 0u);
    EXPECT_FALSE(m_db->messageIDForRowid(3)->hasObject());
}

TEST_F(RollbackTest, AThreadReadInARowOfAFailedCommitShowsTheMessageStoredThere) {
    m_db->insertMessages({message(1, "kept")});
    storeFailing({message(2, "lost subject")});
    // Another connection stores a thread whose root takes the row id again.
    {
        auto other = open();
        ASSERT_TRUE(other);
        auto root = message(3, "real subject");
        auto reply = message(4, "Re: real subject", 2000);
        reply->setReferences({NBMessage::Reference(root->messageid())});
        other->insertMessages({root, reply});
        other->threadLoadedMessages();
        other->close();
    }
    ASSERT_EQ(column("rowid", 3), "2");
    const std::string thread = column("thread", 3);
    ASSERT_NE(thread, "0");
    auto id = m_db->threadIDForRowid(uint32_t(std::stoul(thread)));
    m_db->loadItemIDs({id});
    auto loaded = refCast<NBMessageThread>(id->object());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->name(), "real subject");
}

TEST_F(RollbackTest, AReplyToAMessageOfAFailedCommitIsNotAttachedToTheRowThatTakesItsRowId) {
    m_db->insertMessages({message(1, "kept")});
    auto first = message(2, "first");
    auto parent = message(3, "parent");
    storeFailing({first, parent});
    // As a load does, the reply names the message of its load as an object.
    auto reply = message(4, "Re: parent", 2000);
    reply->setReferences({NBMessage::Reference(NBRef<NBListItem>(parent))});
    m_db->insertMessages({reply});
    auto later = message(5, "later");
    m_db->insertMessages({later});
    m_db->threadLoadedMessages();
    ASSERT_EQ(column("rowid", 5), "3"); // the row id the lost parent had
    EXPECT_NE(column("parent", 4), "3");
    EXPECT_NE(column("parent", 4), column("rowid", 4));
    EXPECT_NE(column("thread", 4), column("thread", 5));
}

TEST_F(RollbackTest, AReplyToAMessageOfAFailedCommitDoesNotJoinTheThreadThatTakesItsThreadsRowId) {
    m_db->insertMessages({message(1, "kept")});
    auto lostRoot = message(2, "lost");
    auto lostReply = message(3, "Re: lost", 2000);
    lostReply->setReferences({NBMessage::Reference(lostRoot->messageid())});
    storeFailing({lostRoot, lostReply});
    ASSERT_EQ(rows(*m_db, "SELECT COUNT(*) FROM threads;"), "0");
    // Another thread takes the thread row id the lost pair had; then a
    // reply names the lost reply as an object, as a load does.
    auto root = message(4, "other");
    auto reply = message(5, "Re: other", 2000);
    reply->setReferences({NBMessage::Reference(root->messageid())});
    auto late = message(6, "Re: lost", 3000);
    late->setReferences({NBMessage::Reference(NBRef<NBListItem>(lostReply))});
    m_db->insertMessages({root, reply, late});
    m_db->threadLoadedMessages();
    ASSERT_NE(column("thread", 4), "0");
    EXPECT_NE(column("thread", 6), column("thread", 4));
}

TEST_F(RollbackTest, APosterStoredByAFailedCommitIsStoredAgainForItsNextFile) {
    m_db->insertMessages({message(1, "kept")});
    // Made without asking the file: the batch of its first file stores it.
    auto ann = m_db->posterNamed("Ann <ann@x>", false);
    sqlite3_commit_hook(m_db->handle(), vetoCommit, nullptr);
    m_db->insertAndUpdateFiles({file("lost.bin", ann)});
    sqlite3_commit_hook(m_db->handle(), nullptr, nullptr);
    ASSERT_EQ(rows(*m_db, "SELECT COUNT(*) FROM posters;"), "0");
    EXPECT_EQ(ann->rowid(), 0u);
    // Another poster takes the row id Ann had.
    auto bob = m_db->posterNamed("Bob <bob@x>", false);
    m_db->insertPosters({bob});
    m_db->insertAndUpdateFiles({file("next.bin", ann)});
    EXPECT_EQ(rows(*m_db, "SELECT P.fullname FROM files F, posters P WHERE F.name = 'next.bin' AND "
                          "P.rowid = F.poster;"),
              "Ann <ann@x>");
}

TEST_F(RollbackTest, AReplyIsNotMatchedByItsSubjectToARootOfAFailedCommit) {
    m_db->insertMessages({message(1, "kept")});
    storeFailing({message(2, "topic", 100)});
    // A root of the same subject posted after the reply takes the row id.
    m_db->insertMessages({message(3, "topic", 500)});
    m_db->insertMessages({message(4, "Re: topic", 200)});
    m_db->threadLoadedMessages();
    ASSERT_EQ(column("rowid", 3), "2");
    EXPECT_EQ(column("parent", 4), "0");
}

TEST_F(RollbackTest, ARootThatAFailedThreadingCommitLeftARootIsMatchedByTheNextLoad) {
    // The pass gives the first message its parent, stored after it, and
    // its commit fails: the message is still a root of the file.
    auto first = message(1, "topic", 100);
    first->setReferences({NBMessage::Reference(std::string("<2@x>"))});
    m_db->insertMessages({first, message(2, "parent", 50)});
    sqlite3_commit_hook(m_db->handle(), vetoCommit, nullptr);
    m_db->threadLoadedMessages();
    sqlite3_commit_hook(m_db->handle(), nullptr, nullptr);
    ASSERT_EQ(column("parent", 1), "0");
    m_db->close();
    m_db = open();
    ASSERT_TRUE(m_db);
    m_db->insertMessages({message(3, "Re: topic", 200)});
    m_db->threadLoadedMessages();
    EXPECT_EQ(column("parent", 3), column("rowid", 1));
}

} // namespace
