// SPDX-License-Identifier: MIT
#include "Log.h"
#include "ZCKeychain.h"
#include "ZCMemoryKeychainStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the static calls of ZCKeychain against stores that the tests control. The fixture
// installs an empty in-memory store before each test and takes it away afterwards, because the
// store set with setStore is shared by later calls. Tests for races and outages swap in
// ScriptedStore, which answers with preset status codes. CapturedLog collects log lines while it
// is in scope, so a test must create it before the calls whose messages it checks.
struct CapturedLog {
    std::vector<std::string> lines;
    CapturedLog() {
        platform::setLogSink([this](std::string_view l) { lines.emplace_back(l); });
    }
    // The sink holds a pointer to this object, so it has to be replaced before the vector is
    // destroyed.
    ~CapturedLog() { platform::setLogSink({}); }
};

class ZCKeychainTest : public testing::Test {
protected:
    void SetUp() override {
        store = std::make_shared<ZCMemoryKeychainStore>();
        ZCKeychain::setStore(store);
    }
    void TearDown() override { ZCKeychain::setStore(nullptr); }

    std::shared_ptr<ZCMemoryKeychainStore> store;
    static constexpr uint32_t nntp = ZCKeychain::kProtocolNNTP;
};

TEST_F(ZCKeychainTest, MissingItemIsTriedThreeTimes) {
    CapturedLog log;
    // Starts at a value that is not expected below, so a call that never writes the status fails
    // the test.
    int32_t status = 1;
    EXPECT_EQ(ZCKeychain::passwordForUsername("joe", "news.example.test", nntp, &status), std::nullopt);
    EXPECT_EQ(status, ZCKeychainStore::kItemNotFound);
    ASSERT_EQ(log.lines.size(), 3u);
    // The number in the message counts the tries left: i = 0 expects "try 2", i = 1 "try 1" and i
    // = 2 "try 0".
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(log.lines[i], "No keychain item found for news.example.test joe error -25300 (try " +
                                    std::to_string(2 - i) + ")");
}

TEST_F(ZCKeychainTest, PasswordsRoundTripIncludingNonAscii) {
    struct Case {
        std::string user, server, password;
    };
    const Case cases[] = {
        {"joe", "news.example.test", "s3cret"},
        {"j\xC3\xB6rg",
         "n\xC3\xBC"
         "ws.example.test",
         "p\xC3\xA4ss \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x94\x91"},
        {"o'brien", "news.example.test", "it's; DROP"},
    };
    for (const auto& c : cases) {
        int32_t status = 1;
        EXPECT_TRUE(ZCKeychain::savePassword(c.password, c.user, c.server, nntp, &status));
        EXPECT_EQ(status, 0);
    }
    // Reads only after all the saves are done, so an item that overwrote another would show up;
    // the first and third cases differ in the user alone.
    for (const auto& c : cases) {
        int32_t status = 1;
        EXPECT_EQ(ZCKeychain::passwordForUsername(c.user, c.server, nntp, &status), c.password);
        EXPECT_EQ(status, 0);
    }
    // Another protocol is another item.
    EXPECT_EQ(ZCKeychain::passwordForUsername("joe", "news.example.test", 0x68747470), std::nullopt);
    // Saving again replaces the password.
    EXPECT_TRUE(ZCKeychain::savePassword(std::string("new"), "joe", "news.example.test", nntp));
    EXPECT_EQ(ZCKeychain::passwordForUsername("joe", "news.example.test", nntp), "new");
    // Three cases were saved; neither the replacement nor the lookup under another protocol may
    // add a fourth item.
    EXPECT_EQ(store->itemCount(), 3u);
}

TEST_F(ZCKeychainTest, EmptyPasswordNeverChangesTheStore) {
    ASSERT_TRUE(ZCKeychain::savePassword(std::string("kept"), "joe", "a.test", nntp));
    // With an item already there, an empty string and nullopt both report success but leave "kept"
    // in place.
    EXPECT_TRUE(ZCKeychain::savePassword(std::string(), "joe", "a.test", nntp));
    EXPECT_TRUE(ZCKeychain::savePassword(std::nullopt, "joe", "a.test", nntp));
    EXPECT_EQ(ZCKeychain::passwordForUsername("joe", "a.test", nntp), "kept");

    int32_t status = 1;
    // Without an item the same call fails, and the count below shows that no empty entry was
    // created.
    EXPECT_FALSE(ZCKeychain::savePassword(std::string(), "joe", "b.test", nntp, &status));
    EXPECT_EQ(status, ZCKeychainStore::kItemNotFound);
    EXPECT_EQ(store->itemCount(), 1u);
}

TEST_F(ZCKeychainTest, MissingUserOrAddressMakesNoCall) {
    const size_t calls = store->callCount();
    // An arbitrary marker: a save without user or server returns before writing the status, while
    // a lookup without a user does set it to kItemNotFound.
    int32_t status = 77;
    EXPECT_FALSE(ZCKeychain::savePassword(std::string("x"), "", "a.test", nntp, &status));
    EXPECT_FALSE(ZCKeychain::savePassword(std::string("x"), "joe", "", nntp, &status));
    EXPECT_EQ(status, 77);
    EXPECT_EQ(ZCKeychain::passwordForUsername("", "a.test", nntp, &status), std::nullopt);
    EXPECT_EQ(status, ZCKeychainStore::kItemNotFound);
    EXPECT_EQ(store->callCount(), calls);
}

// A store where someone else adds the item between our search and our add,
// or that cannot be reached at all.
class ScriptedStore : public ZCKeychainStore {
public:
    // These defaults play out the race: the search finds nothing, then the add reports a
    // duplicate.
    int32_t findStatus = kItemNotFound;
    int32_t addStatus = kDuplicateItem;
    // Never fills the password argument, so a password that a test gets back cannot have come from
    // this store.
    int32_t findPassword(const ZCKeychainItemKey&, std::optional<std::string>&) override {
        return findStatus;
    }
    int32_t modifyPassword(const ZCKeychainItemKey&, const std::string&) override { return findStatus; }
    int32_t addPassword(const ZCKeychainItemKey&, const std::string&) override { return addStatus; }
};

TEST_F(ZCKeychainTest, DuplicateOnAddCountsAsSaved) {
    auto scripted = std::make_shared<ScriptedStore>();
    ZCKeychain::setStore(scripted);
    int32_t status = 0;
    EXPECT_TRUE(ZCKeychain::savePassword(std::string("pw"), "joe", "a.test", nntp, &status));
    EXPECT_EQ(status, ZCKeychainStore::kDuplicateItem);
}

TEST_F(ZCKeychainTest, UnreachableServiceKeepsPasswordForTheSessionOnly) {
    auto scripted = std::make_shared<ScriptedStore>();
    scripted->findStatus = ZCKeychainStore::kNotAvailable;
    scripted->addStatus = ZCKeychainStore::kNotAvailable;
    ZCKeychain::setStore(scripted);
    CapturedLog log;
    int32_t status = 0;
    // False means the password was not stored permanently, even though the next lookup returns it.
    EXPECT_FALSE(ZCKeychain::savePassword(std::string("only-in-memory"), "joe", "a.test", nntp, &status));
    EXPECT_EQ(status, ZCKeychainStore::kNotAvailable);
    EXPECT_EQ(ZCKeychain::passwordForUsername("joe", "a.test", nntp, &status), "only-in-memory");
    EXPECT_EQ(status, 0);
    // Nothing was remembered for ann, so here the store's own error reaches the caller.
    EXPECT_EQ(ZCKeychain::passwordForUsername("ann", "a.test", nntp, &status), std::nullopt);
    EXPECT_EQ(status, ZCKeychainStore::kNotAvailable);
    // The service comes back without the item: the session's password still serves.
    scripted->findStatus = ZCKeychainStore::kItemNotFound;
    EXPECT_EQ(ZCKeychain::passwordForUsername("joe", "a.test", nntp, &status), "only-in-memory");
    // Failed saves and lookups may be logged, but never with the password in the text.
    for (const auto& line : log.lines)
        EXPECT_EQ(line.find("only-in-memory"), std::string::npos) << line;
    // A new session (another store) has forgotten it.
    ZCKeychain::setStore(scripted);
    // The same store object was set again, so it is the setStore call itself, not a different
    // pointer, that drops the remembered password.
    EXPECT_EQ(ZCKeychain::passwordForUsername("joe", "a.test", nntp), std::nullopt);
}

} // namespace
