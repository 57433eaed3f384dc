// SPDX-License-Identifier: MIT
// Applying a newsgroup's rule set to headers as a header load does: one
// million subjects per run, with text, expression, numeric and poster kill
// rules, on one thread and on several sharing the set.
#include "NBMessage.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "NBRuleDictionary.h"
#include "NBRuleSet.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using platform::Value;
using platform::ValueArray;
using platform::ValueDictionary;

// Fewer items than subjects keeps memory small: a run goes through the 10,000 items 100 times.
constexpr int kDistinctItems = 10'000;
constexpr int kSubjectsPerRun = 1'000'000;

// The text is a string even where the filter compares numbers, as with the size "1000000"; the
// selection is passed as an integer.
Value filter(const char* type, int selection, std::string text) {
    return Value(
        ValueDictionary{{"Type", Value(type)}, {"Selection", Value(selection)}, {"Text", Value(text)}});
}
Value rule(const char* anyOrAll, ValueArray filters, ValueArray actions) {
    return Value(ValueDictionary{{"AnyOrAll", Value(anyOrAll)},
                                 {"Filters", Value(std::move(filters))},
                                 {"Actions", Value(std::move(actions))}});
}
Value action(const char* type) {
    return Value(ValueDictionary{{"Type", Value(type)}});
}
Value scoreAction(int points) {
    return Value(ValueDictionary{{"Type", Value("Change score")}, {"Points", Value(points)}});
}

// Text and Regex each leave out the other's rules. Mixed has both, and the kill list as well.
enum class Kind { Text, Regex, Mixed };

// The order of the list is part of the workload: the score rule comes after the rules that change
// the score, and the kill rules come last. Text gives 4 rules, Regex 3 and Mixed 1,006.
ValueArray ruleList(Kind kind) {
    ValueArray list;
    if (kind != Kind::Regex) {
        list.push_back(
            rule("Any", {filter("Subject", 0, "password"), filter("Subject", 3, ".exe")}, {action("Kill")}));
        list.push_back(rule("All", {filter("Subject", 0, ".rar"), filter("Size", 1, "1000000")},
                            {action("Add to downloads"), scoreAction(5)}));
        list.push_back(rule("Any", {filter("From", 2, "spam")}, {action("Mark read")}));
    }
    if (kind != Kind::Text) {
        // Only part 1 fits this expression, with or without leading zeros: ".part1.rar" does,
        // ".part11.rar" does not. Among the generated subjects that is every fortieth, 250 of the
        // 10,000.
        list.push_back(rule("Any", {filter("Subject", 5, "\\.part0*1\\.rar\"")}, {scoreAction(10)}));
        list.push_back(
            rule("Any", {filter("Subject", 5, "(?i)\\b(?:sample|proof)\\b")}, {action("Mark read")}));
    }
    list.push_back(rule("Any", {filter("Score", 1, "8")}, {action("Stop evaluating rules")}));
    if (kind == Kind::Mixed)
        for (int i = 0; i < 1000; ++i)
            list.push_back(
                Value(store::killRuleForAddress("Poster " + std::to_string(i) + " <p@example.org>")));
    return list;
}

struct Items {
    std::vector<NBRef<NBMessage>> messages;
    std::vector<NBRef<NBPoster>> posters;
};

const Items& items() {
    // Built by the first caller and then only read. Initialization of a local static is
    // thread-safe, so threads that arrive together wait for the one building it.
    static const Items all = [] {
        Items made;
        for (int i = 0; i < 500; ++i) {
            auto poster = NBPoster::poster();
            // Names go up in steps of three, from Poster 0 to Poster 1497, while the kill list
            // names 0 to 999. So 334 of the 500 posters are on the list and 166 are not.
            poster->setFullName("Poster " + std::to_string(i * 3) + " <p@example.org>");
            poster->setObjectid(NBDatabaseObjectID::posterID(static_cast<uint32_t>(i + 1), nullptr));
            made.posters.push_back(poster);
        }
        for (int i = 0; i < kDistinctItems; ++i) {
            auto message = NBMessage::message();
            // Item 123, for example, gets [4/40] - "holiday.photos.123.part4.rar" yEnc (27/120).
            // Every subject contains ".rar", and none contains "password" or ".exe".
            message->setSubject("[" + std::to_string(i % 40 + 1) + "/40] - \"holiday.photos." +
                                std::to_string(i) + ".part" + std::to_string(i % 40 + 1) + ".rar\" yEnc (" +
                                std::to_string(i % 97 + 1) + "/120)");
            // Sizes run from 500,000 to 1,469,903 bytes and so lie on both sides of the 1,000,000
            // in the size filter; item 5,155 is the first above it.
            message->setSizeBytes(int64_t{500'000} + i * 97);
            message->setPosterid(made.posters[static_cast<size_t>(i) % made.posters.size()]->objectid());
            made.messages.push_back(message);
        }
        return made;
    }();
    return all;
}

void applyMillion(benchmark::State& state, Kind kind) {
    const Items& all = items();
    auto set = NBRuleSet::ruleSetWithList(ruleList(kind), nullptr);
    // Each thread works on items of its own, as header loads do.
    std::vector<NBRef<NBMessage>> mine;
    for (int i = 0; i < kDistinctItems; ++i) {
        auto copy = NBMessage::message();
        const NBMessage& source = *all.messages[static_cast<size_t>(i)];
        // These are the fields items() fills in. A field added there for a new kind of filter must
        // be copied here too, or the rules won't see it.
        copy->setSubject(source.subject());
        copy->setSizeBytes(source.sizeBytes());
        copy->setPosterid(source.posterid());
        mine.push_back(copy);
    }
    uint64_t killed = 0;
    for (auto _ : state) {
        // The remainder wraps the index, so n = 10,000 starts again at item 0. A result with any
        // bit of the kill mask adds one to the count.
        for (int n = 0; n < kSubjectsPerRun; ++n)
            killed += (set->applyRulesToItem(*mine[static_cast<size_t>(n % kDistinctItems)],
                                             platform::ISOLatin1StringEncoding) &
                       NBRuleSet::kKillMask) != 0;
    }
    // Using the count keeps the compiler from dropping the work that led to it.
    benchmark::DoNotOptimize(killed);
    state.SetItemsProcessed(state.iterations() * kSubjectsPerRun);
}

void BM_ApplyTextRules(benchmark::State& state) {
    applyMillion(state, Kind::Text);
}
void BM_ApplyRegexRules(benchmark::State& state) {
    applyMillion(state, Kind::Regex);
}
void BM_ApplyMixedRulesWithKillList(benchmark::State& state) {
    applyMillion(state, Kind::Mixed);
}

void BM_CompileMixedRules(benchmark::State& state) {
    // The list and the group are made once, before the loop, so the time is that of turning 1,006
    // rules into a set.
    ValueArray list = ruleList(Kind::Mixed);
    auto group = NBNewsgroup::newsgroup();
    group->setName("alt.binaries.test");
    for (auto _ : state)
        benchmark::DoNotOptimize(NBRuleSet::ruleSetWithList(list, group));
}

} // namespace

BENCHMARK(BM_ApplyTextRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyRegexRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyMixedRulesWithKillList)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall-clock time, as in the single-threaded run above, lets the two be compared.
BENCHMARK(BM_ApplyMixedRulesWithKillList)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(8);
BENCHMARK(BM_CompileMixedRules)->Unit(benchmark::kMillisecond);
