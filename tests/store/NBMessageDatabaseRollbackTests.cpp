// SPDX-License-Identifier: MIT
// A transaction whose commit fails leaves nothing of its rows in memory:
// the next batches take the same row ids, and what this connection matches
// or links to for them must be their new rows.
#include "HeaderDatabaseTestSupport.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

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

    std::string column(const std::string& what, int64_t index) {
        return rows(*m_db, "SELECT " + what + " FROM messages WHERE idx = " + std::to_string(index) + ";");
    }

    TempFolder m_folder;
    std::shared_ptr<NBNewsgroup> m_group;
    std::unique_ptr<NBMessageDatabase> m_db;
};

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
