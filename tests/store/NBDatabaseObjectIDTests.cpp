// SPDX-License-Identifier: MIT
#include "HeaderDatabaseTestSupport.h"
#include "KeyedArchiver.h"
#include "KeyedUnarchiver.h"
#include "NBDatabaseObjectID.h"
#include "NBMessage.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"

#include <gtest/gtest.h>

#include <thread>
#include <unordered_set>

namespace {

using headerdbtest::LogCapture;

// Each call makes a new object, even for a row id and name already used. The equality test relies
// on this to get two distinct objects that describe one group.
std::shared_ptr<NBNewsgroup> group(int32_t rowid, const std::string& name = "alt.test") {
    auto g = NBNewsgroup::newsgroup();
    g->setRowid(rowid);
    g->setName(name);
    return g;
}

// Counts destructions to see when pairs go away.
int g_destroyed = 0;
// The destructor raises g_destroyed, so a test sets the counter to 0 before it makes a message and
// reads it once the references are gone.
class CountedMessage : public NBMessage {
public:
    static NBRef<CountedMessage> make() { return NBRef<CountedMessage>(new CountedMessage()); }
    ~CountedMessage() override { ++g_destroyed; }
};

// Two identifiers are equal when type, row id and newsgroup agree. The newsgroup is compared as an
// object, not by its contents: g1 and g2 both have row id 7 and the same name, yet their
// identifiers differ.
TEST(NBDatabaseObjectIDTest, EqualityAndHashAgree) {
    auto g1 = group(7);
    auto g2 = group(7); // same group described twice: a different object
    auto a = NBDatabaseObjectID::messageID(42, g1);
    auto b = NBDatabaseObjectID::messageID(42, g1);
    auto otherGroup = NBDatabaseObjectID::messageID(42, g2);
    auto thread = NBDatabaseObjectID::threadID(42, g1);
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*otherGroup));
    EXPECT_FALSE(a->isEqual(*thread));

    // The set hashes and compares the identifiers behind the references. That is why b is found
    // although only a, a different object, was inserted.
    std::unordered_set<NBRef<NBDatabaseObjectID>, NBDatabaseObjectID::RefHash, NBDatabaseObjectID::RefEqual>
        set;
    set.insert(a);
    EXPECT_EQ(set.count(b), 1u);
    EXPECT_EQ(set.count(thread), 0u);
}

TEST(NBDatabaseObjectIDTest, HashFormula) {
    // rowid * 6 (mod 2^32) + type, xor (group rowid << 16) sign-extended.
    auto none = NBDatabaseObjectID::fileID(10, nullptr);
    // 10 * 6 = 60, plus 3 for the file type, gives 63. A null newsgroup adds nothing to the hash.
    EXPECT_EQ(none->hash(), 63u);
    auto wrapped = NBDatabaseObjectID::messageID(0x80000000u, nullptr);
    EXPECT_EQ(wrapped->hash(), 1u); // 0x80000000 * 6 wraps to 0
    // 0x8000 << 16 sets bit 31, so widening to 64 bits fills the upper half with ones:
    // 0xFFFFFFFF80000000. The row part is 1 * 6 + 1 = 7.
    auto negative = NBDatabaseObjectID::messageID(1, group(0x8000));
    EXPECT_EQ(negative->hash(), uint64_t(7) ^ 0xFFFFFFFF80000000ull);
}

// Type, row id and newsgroup match throughout, so the differing messages alone make the
// identifiers unequal once both have a thread object. The hash leaves the messages out and stays
// the same, which is allowed: equal identifiers must share a hash, but unequal ones may share one
// too.
TEST(NBDatabaseObjectIDTest, PairedThreadsCompareTheirMessages) {
    auto g = group(1);
    auto id1 = NBDatabaseObjectID::threadID(5, g);
    auto id2 = NBDatabaseObjectID::threadID(5, g);
    auto t1 = NBMessageThread::thread();
    auto t2 = NBMessageThread::thread();
    t1->setObjectid(id1);
    t2->setObjectid(id2);
    auto m1 = NBMessage::message();
    auto m2 = NBMessage::message();
    m1->setObjectid(NBDatabaseObjectID::messageID(1, g));
    m2->setObjectid(NBDatabaseObjectID::messageID(2, g));
    t1->setMessages({m1});
    t2->setMessages({m1});
    EXPECT_TRUE(id1->isEqual(*id2));
    t2->setMessages({m2});
    EXPECT_FALSE(id1->isEqual(*id2));
    EXPECT_EQ(id1->hash(), id2->hash());
}

// Setting the identifier on the object also sets the object on the identifier, and clearing it
// undoes both links. The message takes its row id from the identifier, so it reports 0 without
// one.
TEST(NBDatabaseObjectIDTest, PairingLinksBothWays) {
    auto id = NBDatabaseObjectID::messageID(3, nullptr);
    auto m = NBMessage::message();
    m->setObjectid(id);
    EXPECT_EQ(id->object().get(), m.get());
    EXPECT_EQ(m->objectid().get(), id.get());
    EXPECT_EQ(m->rowid(), 3u);
    m->setObjectid(nullptr);
    EXPECT_FALSE(id->hasObject());
    EXPECT_EQ(m->rowid(), 0u);
}

// The pair has to survive while either half is held from outside, and go away when the last
// outside reference does. Both release orders are run, because a different half is the survivor in
// each.
TEST(NBDatabaseObjectIDTest, ReleasingTheLastOutsideHolderDestroysThePair) {
    for (bool releaseObjectLast : {false, true}) {
        LogCapture log;
        g_destroyed = 0;
        NBDatabaseObjectID::WeakRef weak;
        {
            auto id = NBDatabaseObjectID::messageID(9, nullptr);
            auto m = CountedMessage::make();
            id->setObject(m.get());
            // The weak link is declared outside the inner scope, so it can show afterwards that
            // the identifier went away along with the counted message.
            weak = NBDatabaseObjectID::WeakRef(id);
            if (releaseObjectLast) {
                id = nullptr;
                EXPECT_EQ(g_destroyed, 0); // the object still holds its identifier
                EXPECT_TRUE(weak.lock());
            } else {
                m = nullptr;
                EXPECT_EQ(g_destroyed, 0);
                EXPECT_TRUE(id->hasObject());
            }
        }
        EXPECT_EQ(g_destroyed, 1);
        EXPECT_FALSE(weak.lock());
        EXPECT_FALSE(log.contains("CONDITION FAILED"));
    }
}

TEST(NBDatabaseObjectIDTest, ResettingTheObjectIsReportedAndRepairs) {
    LogCapture log;
    auto id = NBDatabaseObjectID::messageID(1, nullptr);
    auto first = NBMessage::message();
    auto second = NBMessage::message();
    id->setObject(first.get());
    // Giving the identifier a second object logs a failed condition but still completes the
    // change: the first message loses its identifier and the second is linked both ways.
    id->setObject(second.get());
    EXPECT_TRUE(log.contains("CONDITION FAILED: object shouldn't be reset"));
    EXPECT_EQ(id->object().get(), second.get());
    EXPECT_FALSE(first->objectid());
    EXPECT_EQ(second->objectid().get(), id.get());
}

// The two releases meet at a different point from run to run, so many rounds are needed to hit the
// narrow overlaps. A count of 0 would mean a leaked pair, and 2 a double destruction.
TEST(NBDatabaseObjectIDTest, PairsReleasedOnTwoThreadsAreFreedOnce) {
    // The identifier and its object held on different threads, released at once.
    for (int round = 0; round < 2000; ++round) {
        g_destroyed = 0;
        auto id = NBDatabaseObjectID::messageID(1, nullptr);
        auto m = CountedMessage::make();
        m->setObjectid(id);
        // The reference is moved into the lambda, which leaves this thread with the identifier
        // alone. The lambda must be mutable so that its captured reference can be reset on the
        // other thread.
        std::thread other([held = std::move(m)]() mutable { held = nullptr; });
        id = nullptr;
        // Either thread may run the destructor, so the counter is read only after the join.
        other.join();
        ASSERT_EQ(g_destroyed, 1);
    }
}

TEST(NBDatabaseObjectIDTest, PeekingAWeakLinkAnswersAsLockingIt) {
    // Empty, alive, alive with the row changed, and gone: peekRowid agrees
    // with lock() on whether there is an identifier and on its row id.
    NBDatabaseObjectID::WeakRef none;
    NBDatabaseObjectID::WeakRef weak;
    // The value 12345 marks an untouched output: peekRowid must leave its argument alone when it
    // returns false.
    auto check = [](const NBDatabaseObjectID::WeakRef& ref) {
        uint32_t rowid = 12345;
        const bool peeked = ref.peekRowid(rowid);
        const NBRef<NBDatabaseObjectID> locked = ref.lock();
        EXPECT_EQ(peeked, bool(locked));
        if (locked)
            EXPECT_EQ(rowid, locked->rowid());
        else
            EXPECT_EQ(rowid, 12345u);
    };
    check(none);
    {
        auto id = NBDatabaseObjectID::threadID(77, nullptr);
        weak = NBDatabaseObjectID::WeakRef(id);
        check(weak);
        // The weak link reaches the live identifier and keeps no copy of the row id, so the new
        // number 78 shows through it at once.
        id->setRowid(78);
        check(weak);
        uint32_t rowid = 0;
        EXPECT_TRUE(weak.peekRowid(rowid));
        EXPECT_EQ(rowid, 78u);
    }
    check(weak);
    uint32_t rowid = 0;
    EXPECT_FALSE(weak.peekRowid(rowid));
}

TEST(NBDatabaseObjectIDTest, AThreadTakenFromAnotherMessageIsTheOneItsThreadidGives) {
    // setThreadidAs(other) against setThreadid(other.threadid()), and
    // threadRowid against threadid(), for a thread alive, none and gone.
    auto g = group(1);
    // Kind 0 is a living thread identifier, 1 is none set, and 2 is one destroyed after it was
    // set.
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        auto source = NBMessage::message();
        auto byCopy = NBMessage::message();
        auto byLock = NBMessage::message();
        auto thread = NBDatabaseObjectID::threadID(9, g);
        if (kind != 1)
            source->setThreadid(thread);
        // The message holds its thread identifier weakly, so dropping this last strong reference
        // destroys it and leaves the message with a dead link.
        if (kind == 2)
            thread = nullptr;
        byCopy->setThreadidAs(*source);
        byLock->setThreadid(source->threadid());
        for (const auto& m : {source, byCopy, byLock}) {
            uint32_t rowid = 0;
            // For a missing or dead thread, threadRowid returns false and leaves rowid at its
            // initial 0.
            EXPECT_EQ(m->threadRowid(rowid), bool(m->threadid()));
            EXPECT_EQ(m->hasThreadid(), kind == 0);
            EXPECT_EQ(rowid, kind == 0 ? 9u : 0u);
        }
        EXPECT_EQ(byCopy->threadid().get(), byLock->threadid().get());
        EXPECT_EQ(byCopy->threadid().get(), kind == 0 ? thread.get() : nullptr);
        // The copy follows the identifier as the original does.
        if (kind == 0) {
            thread->setRowid(10);
            uint32_t rowid = 0;
            EXPECT_TRUE(byCopy->threadRowid(rowid));
            EXPECT_EQ(rowid, 10u);
        }
        // Copying a message's thread onto itself must keep the link instead of clearing it before
        // it is read.
        byCopy->setThreadidAs(*byCopy);
        EXPECT_EQ(byCopy->threadid().get(), kind == 0 ? thread.get() : nullptr);
    }
}

// The result is keyed by the newsgroup's address, and each group's identifiers keep their input
// order. The identifier without a newsgroup is dropped, so five inputs give three keys and row 5
// appears nowhere.
TEST(NBDatabaseObjectIDTest, SortedByNewsgroupKeepsOrder) {
    auto g1 = group(1), g2 = group(2), g3 = group(3);
    EXPECT_TRUE(objectsSortedByNewsgroup(std::vector<NBRef<NBDatabaseObjectID>>{}).empty());
    std::vector<NBRef<NBDatabaseObjectID>> ids{
        NBDatabaseObjectID::messageID(1, g1), NBDatabaseObjectID::messageID(2, g2),
        NBDatabaseObjectID::messageID(3, g1), NBDatabaseObjectID::messageID(4, g3),
        NBDatabaseObjectID::messageID(5, nullptr)};
    auto sorted = objectsSortedByNewsgroup(ids);
    ASSERT_EQ(sorted.size(), 3u);
    ASSERT_EQ(sorted[g1.get()].size(), 2u);
    EXPECT_EQ(sorted[g1.get()][0]->rowid(), 1u);
    EXPECT_EQ(sorted[g1.get()][1]->rowid(), 3u);
    EXPECT_EQ(sorted[g3.get()][0]->rowid(), 4u);
}

} // namespace

namespace {

TEST(NBDatabaseObjectIDArchiveTest, RoundTripsWithAndWithoutNewsgroup) {
    auto g = NBNewsgroup::newsgroup();
    g->setRowid(12);
    g->setName("alt.archive");
    // Decoding gets the newsgroup by passing its row id and name to this resolver, so it must be
    // installed before the first unarchive call. Returning the same g matters, because identifiers
    // compare newsgroups as objects.
    NBDatabaseObjectID::setNewsgroupResolver([g](int32_t rowid, const std::string& name) {
        return rowid == 12 && name == "alt.archive" ? g : nullptr;
    });
    // 0xFFFFFFF0 does not fit a signed 32-bit integer, so the round trip also shows that large row
    // ids keep their unsigned value.
    auto withGroup = NBDatabaseObjectID::fileID(0xFFFFFFF0u, g);
    auto m = NBMessage::message();
    withGroup->setObject(m.get());
    auto data = platform::KeyedArchiver::archivedDataWithRootObject(*withGroup);
    auto decoded = platform::KeyedUnarchiver::unarchiveObjectWithData<NBDatabaseObjectID>(data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->type(), NBDatabaseObjectID::File);
    EXPECT_EQ(decoded->rowid(), 0xFFFFFFF0u);
    EXPECT_EQ(decoded->newsgroup().get(), g.get());
    // The link to the paired message is not carried through the archive; the decoded identifier
    // starts unpaired.
    EXPECT_FALSE(decoded->hasObject());
    EXPECT_TRUE(decoded->isEqual(*withGroup));

    // An archived object comes back as its identifier.
    auto objectData = platform::KeyedArchiver::archivedDataWithRootObject(*m);
    auto fromObject = platform::KeyedUnarchiver::unarchiveObjectWithData<NBDatabaseObjectID>(objectData);
    ASSERT_TRUE(fromObject);
    EXPECT_EQ(fromObject->rowid(), 0xFFFFFFF0u);

    auto bare = NBDatabaseObjectID::messageID(3, nullptr);
    auto plain = platform::KeyedUnarchiver::unarchiveObjectWithData<NBDatabaseObjectID>(
        platform::KeyedArchiver::archivedDataWithRootObject(*bare));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->newsgroup());
    EXPECT_EQ(plain->rowid(), 3u);
    // The resolver is shared by the whole class and its lambda owns a reference to g, so it is
    // removed before the next test runs.
    NBDatabaseObjectID::setNewsgroupResolver({});
}

} // namespace
