// SPDX-License-Identifier: MIT
#include "KeyedArchiver.h"
#include "KeyedUnarchiver.h"
#include "NBNewsgroup.h"
#include "NBServer.h"
#include "NBServerList.h"
#include "TestFolder.h"
#include "UserDefaults.h"
#include "ZCKeychain.h"
#include "ZCMemoryKeychainStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Checks how a server record behaves alone, in the shared list, in the archive bytes and in the
// settings file, and that its password lives in the keychain and nowhere in the saved data. The
// keychain store and the shared server list are process-wide, so the fixture puts an empty
// in-memory store in place before a test, and afterwards restores the list and removes the store.
// Tests create servers through NBServer::server(), fill them with setters, pass them through
// NBServerList and compare what comes back.
class NBServerTest : public testing::Test {
protected:
    void SetUp() override {
        keychain = std::make_shared<ZCMemoryKeychainStore>();
        ZCKeychain::setStore(keychain);
        savedList = NBServerList::shared().servers();
    }
    void TearDown() override {
        NBServerList::shared().setServers(savedList);
        ZCKeychain::setStore(nullptr);
    }

    std::shared_ptr<ZCMemoryKeychainStore> keychain;
    std::vector<NBServer*> savedList;
};

// Compares raw bytes, so zero bytes inside the archive do not end the search. An empty text counts
// as found in any non-empty data.
bool contains(const platform::Data& data, const std::string& text) {
    return std::search(data.begin(), data.end(), text.begin(), text.end()) != data.end();
}

TEST_F(NBServerTest, NewServerDefaultsAndRegistration) {
    NBServer* server = NBServer::server();
    EXPECT_EQ(server->rowid(), 0);
    EXPECT_EQ(server->connectionLimit(), 8);
    EXPECT_EQ(server->port(), 0);
    EXPECT_EQ(server->address(), "");
    // A copy is the same object, so changing the "copy" changes the original; servers are compared
    // by pointer throughout these tests.
    EXPECT_EQ(server->copy(), server);
    // Creating a server is enough to register it; it was never added to NBServerList.
    const auto all = NBServer::allServers();
    EXPECT_NE(std::find(all.begin(), all.end(), server), all.end());

    // The lookup follows the current row id, with no separate registration step after setRowid. It
    // searches the whole process, so 910002 must stay unused by other tests.
    server->setRowid(910001);
    EXPECT_EQ(NBServer::serverAtRowid(910001), server);
    EXPECT_EQ(NBServer::serverAtRowid(910002), nullptr);
}

TEST_F(NBServerTest, ServerListRoundTripsWithoutPassword) {
    NBServer* a = NBServer::server();
    a->setRowid(3);
    a->setLabel("Home \xE2\x98\x85");
    a->setAddress("news.example.test");
    a->setUsername("joe");
    a->setPort(563);
    a->setUsesSSL(true);
    // The backup is named by row id, here that of b below, so the link can be archived without a
    // pointer.
    a->setBackupServerRowid(4);
    a->setConnectionLimit(20);
    a->setLimitTransferRate(true);
    a->setTransferRateLimit(125000.5);
    a->setTrustedCertificate("0a1b2c");
    // The literal is split because a hex escape takes as many hex digits as follow: without the
    // break, the "c" of "cret" would be read as part of \xA9.
    const std::string secret = "Sup3r-S\xC3\xA9"
                               "cret-Pw";
    ASSERT_TRUE(a->setPassword(secret));
    NBServer* b = NBServer::server();
    b->setRowid(4);
    b->setAddress("backup.example.test");

    const platform::Data data = NBServerList::archivedServers({a, b});
    // Neither the secret nor a field called "password" may show up in the bytes.
    EXPECT_FALSE(contains(data, secret));
    EXPECT_FALSE(contains(data, "password"));

    auto servers = NBServerList::unarchiveServers(data);
    ASSERT_TRUE(servers);
    ASSERT_EQ(servers->size(), 2u);
    NBServer* c = (*servers)[0];
    // Reading the archive builds a new object even though a, with the same row id, still exists.
    EXPECT_NE(c, a);
    EXPECT_EQ(c->rowid(), 3);
    EXPECT_EQ(c->label(), "Home \xE2\x98\x85");
    EXPECT_EQ(c->address(), "news.example.test");
    EXPECT_EQ(c->username(), "joe");
    EXPECT_EQ(c->port(), 563);
    EXPECT_TRUE(c->usesSSL());
    EXPECT_EQ(c->backupServerRowid(), 4);
    EXPECT_EQ(c->connectionLimit(), 20);
    EXPECT_TRUE(c->limitTransferRate());
    EXPECT_DOUBLE_EQ(c->transferRateLimit(), 125000.5);
    EXPECT_EQ(c->trustedCertificate(), "0a1b2c");
    EXPECT_EQ((*servers)[1]->address(), "backup.example.test");
    // The password comes from the keychain, not from the archive.
    EXPECT_EQ(c->password(), secret);
    // With an empty keychain in place, the same bytes give a server without a password. A new
    // object is read for this, since c has already fetched its password.
    ZCKeychain::setStore(std::make_shared<ZCMemoryKeychainStore>());
    NBServer* d = (*NBServerList::unarchiveServers(data))[0];
    EXPECT_EQ(d->password(), std::nullopt);
}

TEST_F(NBServerTest, ArchiveWithoutFieldsGivesEmptyTexts) {
    platform::KeyedArchiver archiver;
    // Writes a row id and nothing else, so the other fields have to come from defaults when the
    // archive is read.
    struct Bare {
        void encodeWithCoder(platform::KeyedArchiver& coder) const { coder.encodeInt32(7, "rowid"); }
    };
    const std::vector<Bare> bare(1);
    const auto data = platform::KeyedArchiver::archivedDataWithRootArray(bare);
    auto servers = NBServerList::unarchiveServers(data);
    ASSERT_TRUE(servers);
    NBServer* s = (*servers)[0];
    EXPECT_EQ(s->rowid(), 7);
    EXPECT_EQ(s->address(), "");
    EXPECT_EQ(s->label(), "");
    EXPECT_EQ(s->username(), "");
    EXPECT_EQ(s->port(), 0);
    EXPECT_FALSE(s->usesSSL());
    // A missing limit falls back to 8, the value of a new server, and not to 0 as the port does.
    EXPECT_EQ(s->connectionLimit(), 8);
    EXPECT_EQ(s->trustedCertificate(), "");
}

TEST_F(NBServerTest, GarbageArchiveIsRefusedAndSettingKept) {
    nbtest::TestFolder folder;
    platform::UserDefaults defaults(folder.file("defaults.json"));
    const platform::Data garbage = {'N', 'B', 'K', 'A', 1, 0, 9, 9, 9};
    defaults.setData(garbage, NBServerList::kServerListKey);
    NBServer* kept = NBServer::server();
    NBServerList::shared().setServers({kept});
    // A refused archive must change neither side: the list in memory keeps its server, and the
    // stored bytes stay as they were instead of being overwritten by the current list.
    EXPECT_FALSE(NBServerList::shared().loadFromDefaults(defaults));
    EXPECT_EQ(NBServerList::shared().servers(), std::vector<NBServer*>{kept});
    EXPECT_EQ(defaults.dataForKey(NBServerList::kServerListKey), garbage);
    std::string error;
    // The error text is an optional output; other calls here leave the argument out.
    EXPECT_FALSE(NBServerList::unarchiveServers(garbage, &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(NBServerTest, SettingsFileHoldsNoPassword) {
    nbtest::TestFolder folder;
    const std::string file = folder.file("defaults.json");
    NBServer* s = NBServer::server();
    s->setAddress("news.example.test");
    s->setUsername("joe");
    ASSERT_TRUE(s->setPassword(std::string("PlainTextMustNotAppear")));
    {
        // The block ends this object's life before the file is read, so the check sees the final
        // content on disk.
        platform::UserDefaults defaults(file);
        NBServerList::shared().setServers({s});
        ASSERT_TRUE(NBServerList::shared().saveToDefaults(defaults));
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Guards the next check, which would also pass on a missing or empty file.
    EXPECT_FALSE(text.str().empty());
    EXPECT_EQ(text.str().find("PlainTextMustNotAppear"), std::string::npos);

    // Emptied first, so the server found below can only have come from the file.
    NBServerList::shared().setServers({});
    platform::UserDefaults reread(file);
    ASSERT_TRUE(NBServerList::shared().loadFromDefaults(reread));
    ASSERT_EQ(NBServerList::shared().servers().size(), 1u);
    EXPECT_EQ(NBServerList::shared().servers()[0]->address(), "news.example.test");
}

TEST_F(NBServerTest, BackupServerResolution) {
    // Listed with row id 0 on purpose: a backup row id of 0 must give no server, even though this
    // one would match it.
    NBServer* zero = NBServer::server(); // row id 0
    NBServer* main = NBServer::server();
    main->setRowid(920001);
    NBServer* backup = NBServer::server();
    backup->setRowid(920002);
    NBServerList::shared().setServers({zero, main, backup});

    EXPECT_EQ(main->backupServer(), nullptr); // row id 0 means none
    main->setBackupServerRowid(920002);
    EXPECT_EQ(main->backupServer(), backup);
    // Resolved once: it stays until replaced.
    backup->setRowid(920003);
    // The backup now has row id 920003 while main still stores 920002, so a fresh lookup would
    // find nothing; the pointer found earlier is what answers.
    EXPECT_EQ(main->backupServer(), backup);
    // A server set directly is returned even with row id 0, which a lookup by row id treats as
    // none.
    main->setBackupServer(zero);
    EXPECT_EQ(main->backupServer(), zero);

    NBServer* other = NBServer::server();
    // A row id that no server has gives null, not an error.
    other->setBackupServerRowid(920099);
    EXPECT_EQ(other->backupServer(), nullptr);
}

TEST_F(NBServerTest, PasswordCacheAndKeychain) {
    NBServer* s = NBServer::server();
    s->setAddress("news.example.test");
    s->setUsername("joe");
    // No keychain item reads as no value, which differs from an empty password.
    EXPECT_EQ(s->password(), std::nullopt);
    ASSERT_TRUE(s->setPassword(std::string("first")));
    EXPECT_EQ(s->password(), "first");
    // Saving an empty password keeps the keychain's; the next read finds it.
    EXPECT_TRUE(s->setPassword(std::string()));
    EXPECT_EQ(s->password(), "first");
    // The empty save neither removed the item nor added a second one.
    EXPECT_EQ(keychain->itemCount(), 1u);

    // Another object of the same account reads the keychain.
    NBServer* t = NBServer::server();
    t->setAddress("news.example.test");
    t->setUsername("joe");
    // Address and user name are all that t shares with s, so they are what finds the item.
    EXPECT_EQ(t->password(), "first");
}

TEST_F(NBServerTest, PasswordReadFromManyThreads) {
    NBServer* s = NBServer::server();
    s->setAddress("news.example.test");
    s->setUsername("joe");
    ASSERT_TRUE(s->setPassword(std::string("pw")));
    std::vector<std::thread> threads;
    // Counted from four threads at once, hence atomic.
    std::atomic<int> good{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 50; ++k)
                if (s->password() == "pw" && s->address() == "news.example.test")
                    ++good;
        });
    // Writes to the server while the readers run, so getters and setters must tolerate concurrent
    // use of one object.
    for (int k = 0; k < 50; ++k)
        s->setLabel("label " + std::to_string(k));
    // The threads hold references to locals of this test, so they must end before it returns and
    // before the count is read: 4 threads times 50 rounds gives 200.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 200);
}

TEST_F(NBServerTest, EmptiedFields) {
    NBServer* s = NBServer::server();
    s->setPort(119);
    s->setConnectionLimit(3);
    s->setLimitTransferRate(true);
    s->setTransferRateLimit(5000);
    EXPECT_TRUE(s->setNilValueForKey("port"));
    EXPECT_TRUE(s->setNilValueForKey("connectionLimit"));
    EXPECT_TRUE(s->setNilValueForKey("transferRateLimit"));
    EXPECT_EQ(s->port(), 0);
    EXPECT_EQ(s->connectionLimit(), 8);
    // Emptying the rate limit switches limiting off but keeps the number, so 5000 is still there
    // if limiting is turned on again.
    EXPECT_FALSE(s->limitTransferRate());
    EXPECT_DOUBLE_EQ(s->transferRateLimit(), 5000);
    // Keys without an empty-value rule are reported with false.
    EXPECT_FALSE(s->setNilValueForKey("label"));
}

TEST_F(NBServerTest, NewsgroupsByName) {
    NBServer* s = NBServer::server();
    // The second argument defaults to false, so a plain lookup does not create a group.
    EXPECT_EQ(s->newsgroupNamed("alt.test"), nullptr);
    EXPECT_EQ(s->newsgroupNamed("alt.test", false), nullptr);
    auto created = s->newsgroupNamed("alt.test", true);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->name(), "alt.test");
    EXPECT_EQ(created->server(), s);
    EXPECT_EQ(s->newsgroupNamed("alt.test", true), created);

    auto same = NBNewsgroup::newsgroup();
    same->setName("alt.test");
    // A second group of the same name is dropped and the first object stays, so pointers already
    // handed out remain the ones in the list. That leaves two groups, created and other.
    s->addNewsgroup(same);
    auto other = NBNewsgroup::newsgroup();
    other->setName("comp.lang.c");
    s->addNewsgroup(other);
    const auto groups = s->newsgroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], created);
    EXPECT_EQ(groups[1], other);
    EXPECT_EQ(s->newsgroupNamed("comp.lang.c"), other);
}

} // namespace
