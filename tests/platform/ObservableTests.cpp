// SPDX-License-Identifier: MIT
#include "Observable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::KeyValueChange;
using platform::KeyValueObservingOptions;
using platform::ObserverToken;
using platform::Value;

namespace {

// A newsgroup-like model: newMessageCount depends on three indexes.
class Counts : public platform::Observable {
public:
    // Declares the dependency once for the class: a change of one of the three indexes is also
    // announced as a change of newMessageCount, which has no setter of its own.
    Counts() { setKeysAffectingValue("newMessageCount", {"firstIndex", "lastIndex", "lastLoadedIndex"}); }

    // The setters pass the field itself, so storing the new value and telling observers happen in
    // one call and cannot get out of step.
    void setFirstIndex(std::int64_t v) { setValueNotifying("firstIndex", m_first, v); }
    void setLastIndex(std::int64_t v) { setValueNotifying("lastIndex", m_last, v); }
    void setLastLoadedIndex(std::int64_t v) { setValueNotifying("lastLoadedIndex", m_lastLoaded, v); }
    // Messages count as new from the later of the first existing one and the one after the last
    // loaded. With first 14, last 15 and loaded 12, it is 15 - max(12, 13) = 2, because message 13
    // no longer exists.
    std::int64_t newMessageCount() const { return m_last - std::max(m_lastLoaded, m_first - 1); }

    // Observers get their old and new values by key name, so a key must be answered here to be
    // reported with values. The computed key is worked out afresh on each call, and an unknown key
    // gives a null value.
    Value valueForKey(std::string_view key) const override {
        if (key == "firstIndex")
            return m_first;
        if (key == "lastIndex")
            return m_last;
        if (key == "lastLoadedIndex")
            return m_lastLoaded;
        if (key == "newMessageCount")
            return newMessageCount();
        return {};
    }

    // Public so that a test can write them directly between willChangeValue and didChangeValue,
    // without the notification a setter would send.
    std::int64_t m_first = 1, m_last = 10, m_lastLoaded = 0;
};

// Keeps copies of what a callback was given, so the test can check them after the callback has
// returned.
struct Recorded {
    std::string key;
    std::string context;
    Value oldValue, newValue;
    bool prior;
};

constexpr auto OldNew = KeyValueObservingOptions::Old | KeyValueObservingOptions::New;

TEST(Observable, OldAndNewValuesWithContext) {
    Counts c;
    std::vector<Recorded> seen;
    ObserverToken token =
        c.addObserver("lastIndex", "ctx", OldNew, [&](const KeyValueChange& ch, const std::string& ctx) {
            seen.push_back({ch.key, ctx, ch.oldValue, ch.newValue, ch.isPrior});
        });
    c.setLastIndex(20);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].key, "lastIndex");
    EXPECT_EQ(seen[0].context, "ctx");
    EXPECT_EQ(seen[0].oldValue, Value(10));
    EXPECT_EQ(seen[0].newValue, Value(20));
    // The count must not move: nobody observes firstIndex here, and lastIndex does not depend on
    // it.
    c.setFirstIndex(5); // not observed
    EXPECT_EQ(seen.size(), 1u);
    token.reset();
    c.setLastIndex(30);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(Observable, DependentKeyHearsEachAffectingKey) {
    Counts c; // first 1, last 10, loaded 0 -> 10 new
    std::vector<std::pair<Value, Value>> seen;
    ObserverToken token =
        c.addObserver("newMessageCount", "", OldNew, [&](const KeyValueChange& ch, const std::string&) {
            seen.emplace_back(ch.oldValue, ch.newValue);
        });
    // 15 - max(0, 0) = 15, up from 10.
    c.setLastIndex(15);
    // 15 - max(12, 0) = 3. Each old value must equal the new value of the change before it.
    c.setLastLoadedIndex(12);
    // 15 - max(12, 13) = 2, since the first index has now passed the last loaded one.
    c.setFirstIndex(14);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(Value(10), Value(15)));
    EXPECT_EQ(seen[1], std::make_pair(Value(15), Value(3)));
    EXPECT_EQ(seen[2], std::make_pair(Value(3), Value(2)));
}

TEST(Observable, NestedManualChangesNotifyOnceWithTheFirstOldValue) {
    Counts c;
    std::vector<std::pair<Value, Value>> seen;
    ObserverToken token =
        c.addObserver("newMessageCount", "", OldNew, [&](const KeyValueChange& ch, const std::string&) {
            seen.emplace_back(ch.oldValue, ch.newValue);
        });
    // Both keys affect newMessageCount, so the two calls nest on it. The old value is taken at the
    // outer one, before either field changes: 10.
    c.willChangeValue("firstIndex");
    c.willChangeValue("lastIndex");
    c.m_first = 3;
    c.m_last = 40;
    c.didChangeValue("lastIndex");
    // One of the two changes is still open, so the dependent key is not reported with a
    // half-finished state.
    EXPECT_TRUE(seen.empty());
    c.didChangeValue("firstIndex");
    ASSERT_EQ(seen.size(), 1u);
    // The new value is read when the last change closes: 40 - max(0, 2) = 38.
    EXPECT_EQ(seen[0], std::make_pair(Value(10), Value(38)));
}

TEST(Observable, InitialAndPriorOptions) {
    Counts c;
    std::vector<Recorded> seen;
    auto record = [&](const KeyValueChange& ch, const std::string& ctx) {
        seen.push_back({ch.key, ctx, ch.oldValue, ch.newValue, ch.isPrior});
    };
    ObserverToken token =
        c.addObserver("lastIndex", "p",
                      OldNew | KeyValueObservingOptions::Initial | KeyValueObservingOptions::Prior, record);
    // The Initial option calls the observer during addObserver, with the current value as the new
    // one and no old value.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].newValue, Value(10));
    EXPECT_TRUE(seen[0].oldValue.isNull());
    c.setLastIndex(11);
    // One set now adds two records: a prior one before the change, which has just the old value,
    // and the usual one after it.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[1].prior);
    EXPECT_EQ(seen[1].oldValue, Value(10));
    EXPECT_TRUE(seen[1].newValue.isNull());
    EXPECT_FALSE(seen[2].prior);
    EXPECT_EQ(seen[2].newValue, Value(11));

    // Without Old/New the change carries no values.
    std::vector<Recorded> bare;
    ObserverToken plain =
        c.addObserver("lastIndex", "", KeyValueObservingOptions::None,
                      [&](const KeyValueChange& ch, const std::string& ctx) {
                          bare.push_back({ch.key, ctx, ch.oldValue, ch.newValue, ch.isPrior});
                      });
    c.setLastIndex(12);
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_TRUE(bare[0].oldValue.isNull());
    EXPECT_TRUE(bare[0].newValue.isNull());
}

TEST(Observable, CopiesCarryNoObserversAndTokensOutliveTheObject) {
    int calls = 0;
    ObserverToken token;
    {
        Counts c;
        token = c.addObserver("lastIndex", "", KeyValueObservingOptions::None,
                              [&](const KeyValueChange&, const std::string&) { ++calls; });
        // The copy takes the fields but not the observer, so the change to 99 stays unheard. The
        // original keeps its observer, as the change to 98 shows further down.
        Counts copy = c;
        copy.setLastIndex(99);
        EXPECT_EQ(calls, 0);
        // The dependency declared by the class survives the copy.
        int dependent = 0;
        ObserverToken t2 = copy.addObserver("newMessageCount", "", KeyValueObservingOptions::None,
                                            [&](const KeyValueChange&, const std::string&) { ++dependent; });
        copy.setFirstIndex(2);
        // firstIndex was set, yet the observer of newMessageCount is called, so the copy knows the
        // dependency as well.
        EXPECT_EQ(dependent, 1);
        c.setLastIndex(98);
        EXPECT_EQ(calls, 1);
    }
    // The observed object is gone by now, and releasing its token must still work.
    token.reset();
}

} // namespace
