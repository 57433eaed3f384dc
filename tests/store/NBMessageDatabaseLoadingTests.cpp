// SPDX-License-Identifier: MIT
#include "HeaderDatabaseTestSupport.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"

#include <gtest/gtest.h>

namespace {

using headerdbtest::LogCapture;
using headerdbtest::TempFolder;

class LoadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_group = NBNewsgroup::newsgroup();
        m_group->setName("alt.load");
        m_db = NBMessageDatabase::databaseAtPath(m_folder.file("l.db"), m_group);
        ASSERT_TRUE(m_db);
        ASSERT_TRUE(m_db->execQuery(
            "INSERT INTO posters (fullname, name, email) VALUES ('Ann <a@x>', 'Ann', 'a@x');"
            "INSERT INTO threads (unread, count) VALUES (0, 0);"
            "INSERT INTO messages (idx, subject, poster, postdate, messageid, parent, thread, size, color) "
            "VALUES (4000000000, 'root', 1, 100, '<root@x>', 0, 1, 10, NULL);"
            "INSERT INTO messages (idx, subject, poster, postdate, messageid, parent, thread, size, read, "
            "color) "
            "VALUES (2, 'Re: root', 1, 200, '<r@x>', 1, 1, 20, 1, 255);"
            "INSERT INTO file_groups (name, poster, size, type, color) VALUES ('set', 1, 30, 'rar', NULL);"
            "INSERT INTO files (filegroup, name, type, poster, size, parts, read, thread) "
            "VALUES (1, 'a.rar', 'rar', 1, 10, 3, 1, 1);"
            "INSERT INTO files (filegroup, name, type, poster, size, parts, read) VALUES (1, 'b.rar', 'rar', "
            "1, 20, 2, 1);"));
    }

    TempFolder m_folder;
    std::shared_ptr<NBNewsgroup> m_group;
    std::unique_ptr<NBMessageDatabase> m_db;
};

TEST_F(LoadingTest, OneIdentifierPerKindAndRow) {
    EXPECT_EQ(m_db->messageIDForRowid(1).get(), m_db->messageIDForRowid(1).get());
    EXPECT_NE(m_db->messageIDForRowid(1).get(), m_db->threadIDForRowid(1).get());
    EXPECT_FALSE(m_db->messageIDForRowid(0));
    EXPECT_FALSE(m_db->objectIDForType(5, 1));
    EXPECT_EQ(m_db->objectIDForType(3, 2).get(), m_db->fileIDForRowid(2).get());
    EXPECT_EQ(m_db->messageIDForRowid(1)->newsgroup().get(), m_group.get());
}

TEST_F(LoadingTest, ThreadLoadsItsRootAndPoster) {
    auto tid = m_db->threadIDForRowid(1);
    m_db->loadItemIDs({tid});
    auto thread = refCast<NBMessageThread>(tid->object());
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->count(), 2);
    EXPECT_EQ(thread->unread(), 1);
    EXPECT_EQ(thread->sizeBytes(), 30);
    ASSERT_TRUE(thread->rootid());
    auto root = refCast<NBMessage>(thread->rootid()->object());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->index(), 4000000000LL);
    EXPECT_EQ(root->messageid(), "<root@x>");
    EXPECT_EQ(thread->name(), "root");
    ASSERT_TRUE(thread->posterid());
    EXPECT_EQ(thread->posterid().get(), root->posterid().get());
    auto poster = refCast<NBPoster>(root->posterid()->object());
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->name(), "Ann");
    EXPECT_EQ(poster->email(), "a@x");
    EXPECT_FALSE(root->parentid());
}

TEST_F(LoadingTest, ReloadRefreshesInPlace) {
    auto id = m_db->messageIDForRowid(2);
    m_db->loadItemIDs({id});
    auto m = refCast<NBMessage>(id->object());
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->read());
    EXPECT_EQ(m->color(), 255u);
    EXPECT_EQ(m->parentid().get(), m_db->messageIDForRowid(1).get());
    ASSERT_TRUE(m_db->execQuery("UPDATE messages SET read = 0, color = NULL WHERE rowid = 2;"));
    m_db->loadItemIDs({id});
    EXPECT_EQ(id->object().get(), m.get());
    EXPECT_FALSE(m->read());
    EXPECT_EQ(m->color(), 255u); // a NULL colour keeps the one it had
}

TEST_F(LoadingTest, FilesAndGroups) {
    auto fid = m_db->fileIDForRowid(1);
    auto gid = m_db->fileGroupIDForRowid(1);
    m_db->loadItemIDs({fid, gid});
    auto file = refCast<NBFile>(fid->object());
    auto group = refCast<NBFileGroup>(gid->object());
    ASSERT_TRUE(file && group);
    EXPECT_EQ(file->name(), "a.rar");
    EXPECT_EQ(file->totalPartCount(), 3);
    EXPECT_EQ(file->threadid().get(), m_db->threadIDForRowid(1).get());
    EXPECT_EQ(group->color(), 0u);
    EXPECT_EQ(group->fileCount(), 0u); // counted only by the triggers on filegroup updates
    EXPECT_TRUE(group->read());
    EXPECT_TRUE(refCast<NBPoster>(group->posterid()->object()));
    ASSERT_TRUE(m_db->execQuery("UPDATE files SET read = NULL WHERE rowid = 2;"));
    m_db->loadItemIDs({gid});
    EXPECT_FALSE(group->read());
}

TEST_F(LoadingTest, UnexpectedTypeIsLoggedAndLeftAlone) {
    LogCapture log;
    auto pid = NBDatabaseObjectID::posterID(1, m_group);
    m_db->loadItemIDs({pid});
    EXPECT_TRUE(log.contains("Unexpected object id type: 5"));
    EXPECT_FALSE(pid->hasObject());
}

TEST_F(LoadingTest, MissingRowsStayUnpaired) {
    auto id = m_db->messageIDForRowid(999);
    m_db->loadItemIDs({id});
    EXPECT_FALSE(id->hasObject());
}

TEST_F(LoadingTest, PosterNamed) {
    auto stored = m_db->posterNamed("Ann <a@x>");
    EXPECT_EQ(stored->rowid(), 1u);
    EXPECT_EQ(stored->name(), "Ann");
    EXPECT_EQ(m_db->posterNamed("Ann <a@x>").get(), stored.get());

    auto fresh = m_db->posterNamed("New <n@x>");
    EXPECT_EQ(fresh->rowid(), 0u);
    EXPECT_EQ(m_db->posterNamed("New <n@x>").get(), fresh.get());
    // Decomposed e + combining acute finds the precomposed name.
    auto composed = m_db->posterNamed("Ren\xc3\xa9");
    EXPECT_EQ(m_db->posterNamed("Rene\xcc\x81").get(), composed.get());
}

TEST_F(LoadingTest, IdentifiersOutliveTheDatabase) {
    auto id = m_db->messageIDForRowid(1);
    m_db->loadItemIDs({id});
    m_db->close();
    m_db.reset();
    auto m = refCast<NBMessage>(id->object());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->subject(), "root");
}

TEST_F(LoadingTest, CacheDropsOnlyUnheldIdentifiers) {
    // Far more rows than the trim threshold; held identifiers keep their identity.
    auto held = m_db->messageIDForRowid(1);
    for (uint32_t r = 10; r < 200000; ++r)
        m_db->messageIDForRowid(r);
    EXPECT_EQ(m_db->messageIDForRowid(1).get(), held.get());
}

} // namespace
