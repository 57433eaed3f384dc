// SPDX-License-Identifier: MIT
#include "NBMessageCacheManager.h"

#include "AppFolders.h"
#include "NBNewsgroup.h"
#include "TestFolder.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// Checks an on-disk article cache that hands out one manager per newsgroup name. Articles go in
// under a message id and come back either line by line through a callback or as one string, and
// the tests also look at the stored file itself. SetUp points the process-wide folder settings
// into a temporary folder before it asks for a manager, and TearDown puts the previous settings
// back. The tests share the replay helper, which gathers the callback's lines so they can be
// compared with a list.
class MessageCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        util::AppFolders::Environment environment{m_folder.path(), m_folder.file("data"),
                                                  m_folder.file("cache"), m_folder.file("config")};
        util::AppFolders::Settings settings{[](std::string_view) { return std::optional<std::string>(); },
                                            [](std::string_view) { return false; }};
        m_previous = util::AppFolders::shared();
        util::AppFolders::setShared(std::make_shared<util::AppFolders>(environment, settings));
        // Managers live for the process: a name of this test's own keeps them apart.
        m_group = NBNewsgroup::newsgroup();
        // In the test ReplaysEveryStoredLine the group is named
        // "alt.cache.ReplaysEveryStoredLine".
        m_group->setName(std::string("alt.cache.") +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        m_cache = NBMessageCacheManager::cacheForNewsgroup(m_group);
    }
    void TearDown() override { util::AppFolders::setShared(m_previous); }

    std::vector<std::string> replay(const std::string& id,
                                    NBMessageCacheManager::CacheResult* result = nullptr) {
        std::vector<std::string> lines;
        auto r = m_cache->giveMessageID(id, [&](const char* line, int32_t length) {
            // The length must be used because a line may hold a NUL: "nul\0byte" has 8 characters,
            // and the pointer alone would stop after 3.
            lines.emplace_back(line, static_cast<size_t>(length));
        });
        if (result)
            *result = r;
        return lines;
    }

    nbtest::TestFolder m_folder;
    std::shared_ptr<const util::AppFolders> m_previous;
    std::shared_ptr<NBNewsgroup> m_group;
    std::shared_ptr<NBMessageCacheManager> m_cache;
};

TEST_F(MessageCacheTest, OneManagerPerNameAndNoneWithoutANewsgroup) {
    ASSERT_TRUE(m_cache);
    auto other = NBNewsgroup::newsgroup();
    other->setName(m_group->name());
    // The lookup goes by name, not by object: a second newsgroup object with the same name gets
    // the same manager.
    EXPECT_EQ(NBMessageCacheManager::cacheForNewsgroup(other), m_cache);
    EXPECT_EQ(NBMessageCacheManager::cacheForNewsgroup(nullptr), nullptr);
    EXPECT_EQ(NBMessageCacheManager::cacheForNewsgroup(NBNewsgroup::newsgroup()), nullptr);
    EXPECT_EQ(m_cache->newsgroup(), m_group);
}

TEST_F(MessageCacheTest, ReplaysEveryStoredLine) {
    struct Case {
        std::string stored;
        std::vector<std::string> lines;
    };
    // CRLF ends a line and is not passed on. A blank line arrives as "", a last line without CRLF
    // still arrives, and a final CRLF adds no extra empty line.
    const std::vector<Case> cases = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a\r\nno end", {"a", "no end"}},
        {std::string("nul\0byte\r\n", 10), {std::string("nul\0byte", 8)}},
        {"\r\n", {""}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string id = "case" + std::to_string(i) + "@example";
        ASSERT_TRUE(m_cache->addFile(cases[i].stored, id));
        EXPECT_TRUE(m_cache->hasMessageID(id));
        NBMessageCacheManager::CacheResult result{};
        EXPECT_EQ(replay(id, &result), cases[i].lines) << i;
        EXPECT_EQ(result, NBMessageCacheManager::CacheResult::Replayed);
        // Unlike the replay, the whole contents keep their line ends byte for byte.
        EXPECT_EQ(m_cache->contentsForMessageID(id), cases[i].stored);
    }
}

TEST_F(MessageCacheTest, LargeArticleRoundTripsAndZcatReadsTheFile) {
    std::string article = "Subject: big\r\n\r\n";
    for (int i = 0; i < 5000; ++i)
        article += "line " + std::to_string(i * 7919) + "\r\n";
    const std::string id = "big@example";
    ASSERT_TRUE(m_cache->addFile(article, id));
    // 5000 numbered lines plus the subject and the blank line after it.
    EXPECT_EQ(replay(id).size(), 5002u);
    const std::string path = m_cache->pathForMessageID(id);
    FILE* pipe = ::popen(("zcat '" + path + "'").c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    // A status of 0 means zcat accepted the file as a complete gzip stream.
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(out, article);
}

TEST_F(MessageCacheTest, EmptyArticlesAreNotStoredAndSlashesStayInTheFolder) {
    EXPECT_FALSE(m_cache->addFile("", "empty@example"));
    EXPECT_FALSE(m_cache->hasMessageID("empty@example"));
    const std::string id = "../../evil/x@example";
    ASSERT_TRUE(m_cache->addFile("x\r\n", id));
    const std::string path = m_cache->pathForMessageID(id);
    // Each slash becomes a colon, so the id turns into a single file name and its ".." parts no
    // longer climb out of the folder.
    EXPECT_EQ(path, m_cache->cacheDir() + "..:..:evil:x@example");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(replay(id), std::vector<std::string>{"x"});
}

TEST_F(MessageCacheTest, DamagedOrMissingFilesAreErrorsAndSendNothing) {
    const std::string id = "damaged@example";
    ASSERT_TRUE(m_cache->addFile("line one\r\nline two\r\n", id));
    const std::string path = m_cache->pathForMessageID(id);
    // Truncate the gzip stream.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 6);
    NBMessageCacheManager::CacheResult result{};
    // A gzip stream ends in 8 bytes of checksum and length, so cutting 6 leaves the compressed
    // text whole. Its lines could still be decoded, yet none may reach the callback: the stream
    // has to be checked to its end before the first line is sent.
    EXPECT_TRUE(replay(id, &result).empty());
    EXPECT_EQ(result, NBMessageCacheManager::CacheResult::Damaged);
    EXPECT_FALSE(m_cache->contentsForMessageID(id));
    {
        // The block closes the stream, so the garbage is on disk before the next replay.
        std::ofstream garbage(path, std::ios::binary | std::ios::trunc);
        garbage << "not gzip at all";
    }
    EXPECT_TRUE(replay(id, &result).empty());
    EXPECT_EQ(result, NBMessageCacheManager::CacheResult::Damaged);
    EXPECT_TRUE(replay("absent@example", &result).empty());
    EXPECT_EQ(result, NBMessageCacheManager::CacheResult::NoFile);
    // A rewrite replaces the damaged file.
    ASSERT_TRUE(m_cache->addFile("fresh\r\n", id));
    EXPECT_EQ(replay(id), std::vector<std::string>{"fresh"});
}

} // namespace
