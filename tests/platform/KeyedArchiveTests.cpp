// SPDX-License-Identifier: MIT
#include "KeyedArchiveFormat.h"
#include "KeyedArchiver.h"
#include "KeyedUnarchiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using platform::Data;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Value;
using platform::ValueArray;
using platform::ValueDictionary;

namespace {

// Writes objects into keyed archives, reads them back, and then damages the bytes to see that
// reading fails cleanly. Group and Server store themselves key by key in encodeWithCoder and are
// rebuilt by initWithCoder, so both sides must agree on each key and its kind. Damage to the
// archive as a whole shows in isValid(), while a single decode that does not fit shows in
// hasFailed(). Tests that must get past the checksum pass their altered bytes through reseal
// first.
struct Group {
    std::string name;
    std::int64_t last = 0;
    void encodeWithCoder(KeyedArchiver& coder) const {
        coder.encodeString(name, "name");
        coder.encodeInt64(last, "last");
    }
    static std::unique_ptr<Group> initWithCoder(KeyedUnarchiver& coder) {
        auto g = std::make_unique<Group>();
        g->name = coder.decodeStringForKey("name").value_or("");
        g->last = coder.decodeInt64ForKey("last");
        return g;
    }
};

struct Server {
    std::int32_t rowid = 0;
    std::optional<std::string> address;
    bool usesSSL = false;
    double rate = 0;
    Data blob;
    Value extra;
    std::unique_ptr<Group> group;
    std::vector<std::shared_ptr<Group>> groups;

    void encodeWithCoder(KeyedArchiver& coder) const {
        coder.encodeInt32(rowid, "rowid");
        // An unset address writes no key at all, which is how the reader tells it from an empty
        // string. A null group is left out in the same way.
        if (address)
            coder.encodeString(*address, "address");
        coder.encodeBool(usesSSL, "usesSSL");
        coder.encodeDouble(rate, "transferRateLimit");
        coder.encodeData(blob, "blob");
        coder.encodeValue(extra, "extra");
        if (group)
            coder.encodeObject(*group, "group");
        coder.encodeArrayOfObjects(groups, "groups");
    }
    static std::shared_ptr<Server> initWithCoder(KeyedUnarchiver& coder) {
        auto s = std::make_shared<Server>();
        s->rowid = coder.decodeInt32ForKey("rowid");
        s->address = coder.decodeStringForKey("address");
        s->usesSSL = coder.decodeBoolForKey("usesSSL");
        s->rate = coder.decodeDoubleForKey("transferRateLimit");
        // Absent bytes and empty bytes both end up as empty Data here, unlike address, which keeps
        // the difference.
        s->blob = coder.decodeDataForKey("blob").value_or(Data{});
        s->extra = coder.decodeValueForKey("extra");
        s->group = coder.decodeObjectForKey<Group>("group");
        // A missing key leaves groups empty. The decoded elements are moved out, since the decoded
        // array is not used again.
        if (auto groups = coder.decodeArrayOfObjectsForKey<Group>("groups"))
            for (auto& g : *groups)
                s->groups.push_back(std::move(g));
        return s;
    }
};

// Reads the key "name" that Group writes, as a number.
struct Numbered {
    std::int32_t name = 0;
    static std::unique_ptr<Numbered> initWithCoder(KeyedUnarchiver& coder) {
        auto n = std::make_unique<Numbered>();
        n->name = coder.decodeInt32ForKey("name");
        return n;
    }
};

// Holds values that are easy to lose on the way: negative and smallest integers, a number wider
// than 32 bits, bytes 0 and 255, line-end bytes, and a null inside a nested list. A new field of
// Server needs a value here to be covered by the round trip.
Server sampleServer() {
    Server s;
    s.rowid = -7;
    s.address = "news.example.test";
    s.usesSSL = true;
    s.rate = 1.5e6;
    s.blob = Data{0, 255, 10, 13};
    s.extra = ValueDictionary{{"list", ValueArray{1, "x", 2.5, Data{1}, Value(), true}}, {"n", INT64_MIN}};
    s.group = std::make_unique<Group>(Group{"alt.test", 1234567890123});
    s.groups = {std::make_shared<Group>(Group{"a", 1}), std::make_shared<Group>(Group{"b", 2})};
    return s;
}

// Recomputes the CRC-32 of everything but the last four bytes and stores it there, lowest byte
// first: 0x11223344 becomes 44 33 22 11. Input under four bytes is returned as it is, because the
// subtraction for the end would wrap around.
Data reseal(Data bytes) {
    if (bytes.size() < 4)
        return bytes;
    const std::size_t end = bytes.size() - 4;
    std::uint32_t crc = platform::archive::crc32(std::span<const std::uint8_t>(bytes.data(), end));
    for (int i = 0; i < 4; ++i)
        bytes[end + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    return bytes;
}

TEST(KeyedArchive, ObjectsRoundTrip) {
    Data data = KeyedArchiver::archivedDataWithRootObject(sampleServer());
    std::shared_ptr<Server> s = KeyedUnarchiver::unarchiveObjectWithData<Server>(data);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->rowid, -7);
    EXPECT_EQ(s->address, "news.example.test");
    EXPECT_TRUE(s->usesSSL);
    EXPECT_EQ(s->rate, 1.5e6);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    EXPECT_EQ(s->blob, (Data{0, 255, 10, 13}));
    EXPECT_EQ(s->extra, sampleServer().extra);
    ASSERT_TRUE(s->group);
    EXPECT_EQ(s->group->name, "alt.test");
    EXPECT_EQ(s->group->last, 1234567890123);
    ASSERT_EQ(s->groups.size(), 2u);
    EXPECT_EQ(s->groups[1]->name, "b");

    // Arrays of objects as the root, as the server list is stored.
    std::vector<Server> list(2);
    list[1].address = "second";
    Data listData = KeyedArchiver::archivedDataWithRootArray(list);
    auto back = KeyedUnarchiver::unarchiveArrayWithData<Server>(listData);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_FALSE((*back)[0]->address.has_value());
    EXPECT_EQ((*back)[1]->address, "second");
}

TEST(KeyedArchive, HasKeyAndAbsentKeysGiveEmptyValues) {
    KeyedArchiver archiver;
    archiver.encodeInt32(1, "present");
    archiver.encodeInt32(2, "present"); // the last write wins
    Data data = archiver.encodedData();
    KeyedUnarchiver u(data);
    ASSERT_TRUE(u.isValid());
    EXPECT_TRUE(u.containsValueForKey("present"));
    EXPECT_FALSE(u.containsValueForKey("absent"));
    EXPECT_EQ(u.decodeInt32ForKey("present"), 2);
    EXPECT_EQ(u.decodeInt32ForKey("absent"), 0);
    EXPECT_EQ(u.decodeInt64ForKey("absent"), 0);
    EXPECT_FALSE(u.decodeBoolForKey("absent"));
    EXPECT_EQ(u.decodeDoubleForKey("absent"), 0.0);
    EXPECT_FALSE(u.decodeStringForKey("absent"));
    EXPECT_FALSE(u.decodeDataForKey("absent"));
    EXPECT_TRUE(u.decodeValueForKey("absent").isNull());
    EXPECT_FALSE(u.decodeObjectForKey<Group>("absent"));
    EXPECT_FALSE(u.decodeArrayOfObjectsForKey<Group>("absent"));
    // Asking for an absent key is no error, so none of the look-ups above may have set the failure
    // flag.
    EXPECT_FALSE(u.hasFailed());
}

TEST(KeyedArchive, WrongKindsFailInsteadOfGuessing) {
    KeyedArchiver archiver;
    // 2 to the 40th does not fit 32 bits, and its low 32 bits are all zero. A decoder that just
    // cut it down would also return 0, so the failure flag is what tells the two apart.
    archiver.encodeInt64(std::int64_t(1) << 40, "big");
    archiver.encodeString("text", "text");
    archiver.encodeObject(Group{"g", 1}, "object");
    archiver.encodeInt32(5, "number");
    Data data = archiver.encodedData();

    struct Case {
        const char* what;
        std::function<bool(KeyedUnarchiver&)> decodesSomething;
    };
    const Case cases[] = {
        {"int32 from a wider value", [](KeyedUnarchiver& u) { return u.decodeInt32ForKey("big") != 0; }},
        {"string from an integer",
         [](KeyedUnarchiver& u) { return u.decodeStringForKey("number").has_value(); }},
        {"bool from a string", [](KeyedUnarchiver& u) { return u.decodeBoolForKey("text"); }},
        {"value from an object", [](KeyedUnarchiver& u) { return !u.decodeValueForKey("object").isNull(); }},
        {"object from a string",
         [](KeyedUnarchiver& u) { return u.decodeObjectForKey<Group>("text") != nullptr; }},
        {"array from an object",
         [](KeyedUnarchiver& u) { return u.decodeArrayOfObjectsForKey<Group>("object").has_value(); }},
        // The archive names no class: asking for another class decodes as
        // that class, and fails where the keys do not fit it.
        {"numbered from a group",
         [](KeyedUnarchiver& u) { return u.decodeObjectForKey<Numbered>("object") != nullptr; }},
    };
    for (const Case& c : cases) {
        // A new reader for each case, so that the flag and the error text come from this one
        // decode.
        KeyedUnarchiver u(data);
        ASSERT_TRUE(u.isValid());
        EXPECT_FALSE(c.decodesSomething(u)) << c.what;
        EXPECT_TRUE(u.hasFailed()) << c.what;
        EXPECT_FALSE(u.error().empty()) << c.what;
    }
    KeyedUnarchiver u(data);
    EXPECT_DOUBLE_EQ(u.decodeDoubleForKey("number"), 5.0); // integers widen to double
    EXPECT_EQ(u.decodeInt64ForKey("big"), std::int64_t(1) << 40);
    EXPECT_FALSE(u.hasFailed());
}

TEST(KeyedArchive, TruncatedOrAlteredArchivesAreRejected) {
    const Data data = KeyedArchiver::archivedDataWithRootObject(sampleServer());
    // Tries every proper prefix, from no bytes at all to one byte short of the whole.
    for (std::size_t n = 0; n < data.size(); ++n) {
        KeyedUnarchiver u(std::span<const std::uint8_t>(data.data(), n));
        ASSERT_FALSE(u.isValid()) << n;
        EXPECT_FALSE(u.decodeObjectForKey<Server>("root"));
    }
    // The fixed seed makes each run damage the same bytes, so a failing round number can be
    // reproduced.
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        Data bad = data;
        const int flips = 1 + int(random() % 4);
        for (int i = 0; i < flips; ++i)
            bad[random() % bad.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
        // Each change alters its byte, since the XOR value is 1 to 255, but two changes at the
        // same place can cancel out. Such a round leaves a valid archive and must be skipped.
        if (bad == data)
            continue;
        KeyedUnarchiver u(bad);
        EXPECT_FALSE(u.isValid()) << round;
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData<Server>(bad));
    }
    Data longer = data;
    // One byte more moves the place where the checksum is looked for, so the last four bytes no
    // longer match the rest.
    longer.push_back(0);
    EXPECT_FALSE(KeyedUnarchiver(longer).isValid());
}

// Past the checksum: corruption that a forger re-seals must still be read
// safely (the sanitizers watch), either rejected or decoded into our types.
TEST(KeyedArchive, ResealedCorruptionIsReadSafely) {
    const Data data = KeyedArchiver::archivedDataWithRootObject(sampleServer());
    std::mt19937 random(777);
    int rejected = 0, decoded = 0;
    for (int round = 0; round < 20000; ++round) {
        Data bad = data;
        switch (random() % 3) {
        case 0:
            // Picks places from 6 to size - 5, which spares the six header bytes and the four
            // checksum bytes. A changed header would be refused before the body was read.
            for (int i = 0, n = 1 + int(random() % 3); i < n; ++i)
                bad[6 + random() % (bad.size() - 10)] = static_cast<std::uint8_t>(random());
            break;
        case 1: // a count or length word set huge
            for (int k = 0; k < 4; ++k)
                bad[6 + (random() % (bad.size() - 14)) + std::size_t(k)] = 0xFF;
            break;
        default: // cut short inside the body
            // Keeps the header and a shorter body, then adds four bytes of room for the checksum
            // that reseal writes. The result is at least one byte shorter than the original.
            bad.resize(6 + random() % (bad.size() - 10));
            bad.resize(bad.size() + 4);
            break;
        }
        bad = reseal(std::move(bad));
        KeyedUnarchiver u(bad);
        // The checksum matches by now, so a refusal here comes from the structure of the body.
        if (!u.isValid()) {
            ++rejected;
            continue;
        }
        std::shared_ptr<Server> s = u.decodeObjectForKey<Server>("root");
        // A failed decode always says why, unless the root key itself was lost.
        if (!s && u.containsValueForKey("root") && u.hasFailed()) {
            EXPECT_FALSE(u.error().empty());
        }
        decoded += s != nullptr;
    }
    // Both outcomes must turn up often enough, or the loop would have exercised just one of the
    // two paths.
    EXPECT_GT(rejected, 1000);
    EXPECT_GT(decoded, 100); // changed values in the right places still decode
}

TEST(KeyedArchive, HeaderVersionAndNestingLimits) {
    Data data = KeyedArchiver::archivedDataWithRootObject(Group{"g", 1});
    Data wrongMagic = data;
    wrongMagic[0] = 'X';
    // Resealed so that the checksum fits and the error can only be about the header.
    EXPECT_EQ(KeyedUnarchiver(reseal(wrongMagic)).error(), "not a keyed archive");
    Data newer = data;
    // The version follows the four magic bytes, and archives written now have 1 here.
    newer[4] = 2;
    EXPECT_EQ(KeyedUnarchiver(reseal(newer)).error(), "unknown archive version 2");

    // Hand-made archive nested deeper than allowed.
    Data deep{'N', 'B', 'K', 'A', 1, 0};
    for (int i = 0; i < 100; ++i) {
        // Ten bytes a round: the object tag 9, a member count of 1 and a key length of 1, each in
        // four bytes with the lowest first, then the key. The member's value is the next round's
        // object, so 100 rounds nest 100 deep.
        deep.insert(deep.end(), {9, 1, 0, 0, 0, 1, 0, 0, 0, 'k'}); // object, one member "k"
    }
    deep.push_back(0); // innermost null
    // Room for the checksum, which reseal fills in.
    deep.insert(deep.end(), 4, 0);
    KeyedUnarchiver u(reseal(deep));
    EXPECT_FALSE(u.isValid());
    EXPECT_EQ(u.error(), "archive nested too deeply");
}

// The duplicate-key check must not be quadratic: an archive of 131,072
// keys is read at once, and a repeated key among them is still refused.
TEST(KeyedArchive, ManyKeysAreCheckedForDuplicatesInNearLinearTime) {
    constexpr std::uint32_t Keys = 131072;
    auto archive = [&](bool repeatOne) {
        // Builds the bytes by hand: the header, then tag 9 for a single object that holds all the
        // keys.
        Data data{'N', 'B', 'K', 'A', 1, 0, 9};
        // The member count, lowest byte first: 131,072 is 0x20000, stored as 00 00 02 00.
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<std::uint8_t>(Keys >> (8 * i)));
        for (std::uint32_t k = 0; k < Keys; ++k) {
            // When a repeat is wanted, the last key becomes "key7" again, so the two equal keys
            // lie almost the whole archive apart and a check of neighbours alone would miss them.
            const std::string key = "key" + std::to_string(repeatOne && k == Keys - 1 ? 7 : k);
            for (int i = 0; i < 4; ++i)
                data.push_back(static_cast<std::uint8_t>(key.size() >> (8 * i)));
            data.insert(data.end(), key.begin(), key.end());
            data.push_back(0); // null
        }
        data.insert(data.end(), 4, 0);
        return reseal(std::move(data));
    };
    // Processor time, not wall time: the machine may be busy with other work.
    const std::clock_t started = std::clock();
    KeyedUnarchiver distinct(archive(false));
    EXPECT_TRUE(distinct.isValid()) << distinct.error();
    KeyedUnarchiver repeated(archive(true));
    EXPECT_FALSE(repeated.isValid());
    EXPECT_EQ(repeated.error(), "duplicate key");
    // A quadratic check takes minutes here; a linear one about a second.
    const double seconds = double(std::clock() - started) / CLOCKS_PER_SEC;
    // The time covers building and resealing both archives as well as reading them.
    EXPECT_LT(seconds, 10.0);
}

} // namespace
