// SPDX-License-Identifier: MIT
#include "Log.h"
#include "NBFile.h"
#include "NBMessage.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "NBRuleDictionary.h"
#include "NBRulePattern.h"
#include "NBRuleSet.h"
#include "UserDefaults.h"
#include "Uuid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Value;
using platform::ValueArray;
using platform::ValueDictionary;

constexpr platform::StringEncoding kLatin1 = platform::ISOLatin1StringEncoding;

// Selection picks the comparison. For text, as the TextComparisons cases show, 0 is contains, 1
// does not contain, 2 starts with, 3 ends with, 4 equals and 5 a regular expression. For sizes,
// counts, scores and dates, 0 and 1 compare against the number in Text, which is passed as a
// string too.
Value filter(const char* type, int selection, std::string text) {
    return Value(
        ValueDictionary{{"Type", Value(type)}, {"Selection", Value(selection)}, {"Text", Value(text)}});
}
Value action(const char* type) {
    return Value(ValueDictionary{{"Type", Value(type)}});
}
Value colorAction(int64_t color) {
    return Value(ValueDictionary{{"Type", Value("Set Color")}, {"Color", Value(color)}});
}
Value scoreAction(int64_t points) {
    return Value(ValueDictionary{{"Type", Value("Change score")}, {"Points", Value(points)}});
}
// Each call creates a new uuid, so two rules built from the same arguments are still not equal as
// values.
Value rule(const char* anyOrAll, ValueArray filters, ValueArray actions) {
    return Value(ValueDictionary{{"Name", Value("Rule #1")},
                                 {"AnyOrAll", Value(anyOrAll)},
                                 {"Filters", Value(std::move(filters))},
                                 {"Actions", Value(std::move(actions))},
                                 {"Active", Value(true)},
                                 {"uuid", Value(platform::Uuid::createString())}});
}
Value killRule(const std::string& name) {
    return Value(store::killRuleForAddress(name));
}

std::shared_ptr<NBNewsgroup> group(const std::string& name) {
    auto g = NBNewsgroup::newsgroup();
    g->setName(name);
    return g;
}

// A message with a loaded poster; the poster stays paired while the test holds it.
struct Post {
    NBRef<NBMessage> message;
    NBRef<NBPoster> poster;
};
// The poster gets its object ID before the message does, because the message is linked to its
// poster only through that ID. An empty sender name still gives a loaded poster; a test that wants
// none must clear the message's poster ID.
Post post(const std::string& subject, const std::string& from = "Someone <some@one.example>") {
    Post p{NBMessage::message(), NBPoster::poster()};
    p.message->setSubject(subject);
    p.message->setMessageid("id1@example");
    p.poster->setFullName(from);
    p.poster->setObjectid(NBDatabaseObjectID::posterID(1, nullptr));
    p.message->setPosterid(p.poster->objectid());
    return p;
}

// Seconds since the Unix epoch, with fractions kept: 8 days back is now minus 691200.
double daysAgo(double days) {
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return now - days * 86400;
}

// Collects debug log lines while it is in scope. Expressions are compiled when a rule set is
// built, so the capture has to exist before the set does.
class DebugLogCapture {
public:
    DebugLogCapture() {
        // Logging is switched on through the reader first, and the reset comes after it, so that
        // state kept from an earlier test does not outlast the change.
        platform::setDebugLoggingReader([] { return true; });
        platform::resetDebugLoggingForTesting();
        platform::setLogSink([this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        });
    }
    // The sink holds a pointer to this object, so it is removed before the members it writes to
    // are destroyed.
    ~DebugLogCapture() {
        platform::setLogSink({});
        platform::setDebugLoggingReader({});
        platform::resetDebugLoggingForTesting();
    }
    // Counts lines, not occurrences: a line that contains the text twice adds one.
    int count(const std::string& text) const {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const std::string& line : m_lines)
            n += line.find(text) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

TEST(NBRuleSetTest, EmptyListGivesNoRuleSet) {
    EXPECT_EQ(NBRuleSet::ruleSetWithList({}, group("alt.test")), nullptr);
    // Entries that are not dictionaries give no rule, so a list made only of them ends like an
    // empty one, in a null pointer.
    EXPECT_EQ(NBRuleSet::ruleSetWithList({Value(1), Value("junk")}, group("alt.test")), nullptr);
}

TEST(NBRuleSetTest, PosterKillRuleBecomesSetLookup) {
    auto set = NBRuleSet::ruleSetWithList({killRule("Bob <bob@example.org>")}, group("alt.test"));
    ASSERT_NE(set, nullptr);
    // The set exists although its count is zero: the kill rule now lives only in postersToKill,
    // which is not part of the rule count.
    EXPECT_EQ(set->ruleCount(), 0);
    EXPECT_EQ(set->postersToKill().count("Bob <bob@example.org>"), 1u);

    Post bob = post("hello", "Bob <bob@example.org>");
    // The starting score shows which path ran. A poster found in the kill set is answered before
    // the score is reset, so 7 survives; a message that goes on to the rules has its score set to
    // 0 first.
    bob.message->setPoints(7);
    EXPECT_EQ(set->applyRulesToItem(*bob.message, kLatin1), NBRuleSet::kKillMask);
    EXPECT_EQ(bob.message->points(), 7); // untouched

    Post other = post("hello", "bob <bob@example.org>"); // exact case only
    other.message->setPoints(7);
    EXPECT_EQ(set->applyRulesToItem(*other.message, kLatin1), 0u);
    EXPECT_EQ(other.message->points(), 0);
}

TEST(NBRuleSetTest, KillRuleAfterStopRuleStaysInOrder) {
    ValueArray list{
        rule("Any", {filter("Subject", 0, "x")}, {action("Mark read"), action("Stop evaluating rules")}),
        killRule("Bob")};
    auto set = NBRuleSet::ruleSetWithList(list, group("alt.test"));
    ASSERT_NE(set, nullptr);
    // Both entries remain rules here. In the kill set, Bob would be looked up before any rule
    // runs, and the first post below would be killed although the stop rule should end its
    // evaluation.
    EXPECT_EQ(set->ruleCount(), 2);
    EXPECT_TRUE(set->postersToKill().empty());

    Post first = post("has x", "Bob");
    // The stop action ends evaluation but its bit is not part of the returned mask.
    EXPECT_EQ(set->applyRulesToItem(*first.message, kLatin1), NBRuleSet::kMarkReadMask);
    Post second = post("plain", "Bob");
    EXPECT_EQ(set->applyRulesToItem(*second.message, kLatin1), NBRuleSet::kKillMask);
}

// Neighbouring kill rules that must stay in the list are handled as one run. The test checks that
// the run gives the same result as its rules taken singly, for a hit on its first or last name, no
// hit, no poster, and a stop ahead of it.
TEST(NBRuleSetTest, KillRulesBehindStopRuleKeepTheirMeaning) {
    ValueArray list{
        rule("Any", {filter("Subject", 0, "x")}, {action("Mark read"), action("Stop evaluating rules")}),
        killRule("A"), killRule("B"), killRule("C"),
        rule("Any", {filter("Subject", 0, "y")}, {colorAction(0x0000ff)})};
    auto set = NBRuleSet::ruleSetWithList(list, nullptr);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->ruleCount(), 5);
    // Index 1 is the first of the three kill rules, A, B and C, and carries the length of the run
    // that starts there.
    EXPECT_EQ(set->rules()[1].killRunLength, 3u);
    struct Case {
        const char* subject;
        const char* from; // nullptr: no poster loaded
        uint32_t mask;
    } cases[] = {
        {"y", "a", NBRuleSet::kKillMask | NBRuleSet::kSetColorMask},
        {"x", "B", NBRuleSet::kMarkReadMask},
        {"y", "Nobody", NBRuleSet::kSetColorMask},
        {"y", nullptr, NBRuleSet::kSetColorMask},
        {"z", "c", NBRuleSet::kKillMask},
    };
    // For subject "y" from "a", rule A matches because rules left in the list ignore case, unlike
    // the kill set. Killing does not end evaluation, so the last rule still adds its colour. For
    // "x" from "B" the stop rule wins and B's kill rule is never reached.
    for (const Case& c : cases) {
        Post p = post(c.subject, c.from ? c.from : "");
        // An empty name would still be a loaded poster, so the link itself is cleared.
        if (!c.from)
            p.message->setPosterid(nullptr);
        EXPECT_EQ(set->applyRulesToItem(*p.message, kLatin1), c.mask)
            << c.subject << " " << (c.from ? c.from : "-");
        // The same as applying the rules one by one.
        uint32_t oneByOne = 0;
        // Applying a single rule does report the stop bit, so this loop has to break on it and
        // mask it out before comparing. Repeating the rules on the same item is harmless, since no
        // filter here depends on what the first pass changed.
        for (const NBRuleSet::Rule& r : set->rules()) {
            oneByOne |= set->applyRule(r, *p.message, kLatin1);
            if (oneByOne & NBRuleSet::kStopMask)
                break;
        }
        EXPECT_EQ(oneByOne & ~NBRuleSet::kStopMask, c.mask) << c.subject;
    }
}

TEST(NBRuleSetTest, OrdinaryFromFilterIgnoresCase) {
    // The second action keeps this rule out of the kill set, which only matches exact case. As an
    // ordinary rule it finds the sender in any case.
    ValueArray list{
        rule("Any", {filter("From", 4, "Bob <bob@example.org>")}, {action("Kill"), action("Mark read")})};
    auto set = NBRuleSet::ruleSetWithList(list, group("alt.test"));
    ASSERT_NE(set, nullptr);
    Post p = post("s", "BOB <BOB@EXAMPLE.ORG>");
    EXPECT_EQ(set->applyRulesToItem(*p.message, kLatin1), NBRuleSet::kKillMask | NBRuleSet::kMarkReadMask);
    EXPECT_TRUE(p.message->read());
    // Without a loaded poster the filter does not apply.
    auto lone = NBMessage::message();
    lone->setSubject("s");
    EXPECT_EQ(set->applyRulesToItem(*lone, kLatin1), 0u);
}

TEST(NBRuleSetTest, FilterThatDoesNotApplyInAllRule) {
    auto thread = NBMessageThread::thread();
    thread->setName("topic");
    // A thread has no Message-ID, so that filter cannot apply to it. The two calls below differ
    // only in the order of the filters: in front of the match the inapplicable filter makes the
    // All rule fail, while behind it the match stands. Reordering filters can therefore change the
    // result.
    auto apply = [&](ValueArray filters) {
        auto set = NBRuleSet::ruleSetWithList({rule("All", std::move(filters), {action("Kill")})}, nullptr);
        return set->applyRulesToItem(*thread, kLatin1);
    };
    EXPECT_EQ(apply({filter("MessageID", 0, "id"), filter("Subject", 0, "topic")}), 0u);
    EXPECT_EQ(apply({filter("Subject", 0, "topic"), filter("MessageID", 0, "id")}), NBRuleSet::kKillMask);
}

TEST(NBRuleSetTest, RulesWithoutMatchFiltersOrActions) {
    Post p = post("subject");
    // In the first case the Message-ID filter applies and fails, while the post has no references
    // for the second filter, so nothing matches. In the last one the unknown word is read as All,
    // and the failed first filter outweighs the second one's match.
    struct Case {
        const char* what;
        Value rule;
        uint32_t mask;
    } cases[] = {
        {"any, applicable filter fails",
         rule("Any", {filter("MessageID", 0, "nope"), filter("References", 0, "x")}, {action("Kill")}), 0},
        {"no filters", rule("Any", {}, {action("Kill")}), 0},
        {"no filters, all", rule("All", {}, {action("Kill")}), 0},
        {"match without actions", rule("Any", {filter("Subject", 0, "subj")}, {}), 0},
        {"any, second filter matches",
         rule("Any", {filter("Subject", 0, "nope"), filter("Subject", 2, "SUB")}, {action("Kill")}),
         NBRuleSet::kKillMask},
        {"other AnyOrAll counts as All",
         rule("whatever", {filter("Subject", 0, "nope"), filter("Subject", 0, "sub")}, {action("Kill")}), 0},
    };
    for (const Case& c : cases) {
        auto set = NBRuleSet::ruleSetWithList({c.rule}, nullptr);
        // A rule without filters or actions still counts as a rule, so the set is not null even
        // where nothing can match.
        ASSERT_NE(set, nullptr) << c.what;
        EXPECT_EQ(set->applyRulesToItem(*p.message, kLatin1), c.mask) << c.what;
    }
}

TEST(NBRuleSetTest, StopActionEndsEvaluation) {
    ValueArray list{
        rule("Any", {filter("Subject", 0, "x")}, {action("Mark read"), action("Stop evaluating rules")}),
        rule("Any", {filter("Subject", 0, "x")}, {colorAction(0xff0000)})};
    auto set = NBRuleSet::ruleSetWithList(list, nullptr);
    Post p = post("an x here");
    // Both rules match this subject, so a missing colour bit and an unchanged colour can only come
    // from the stop.
    EXPECT_EQ(set->applyRulesToItem(*p.message, kLatin1), NBRuleSet::kMarkReadMask);
    EXPECT_EQ(p.message->color(), 0u);
    EXPECT_TRUE(p.message->read());
    Post q = post("nothing");
    EXPECT_EQ(set->applyRulesToItem(*q.message, kLatin1), 0u);
}

// Rules see the score that earlier rules in the same pass have built up: 10 + 5 = 15, which is
// above 12, so the third rule sets the colour. Placed first, it would compare against 0 and fail.
TEST(NBRuleSetTest, ScoresAccumulateAndAreFiltered) {
    ValueArray list{rule("Any", {filter("Subject", 0, "a")}, {scoreAction(10)}),
                    rule("Any", {filter("Subject", 0, "a")}, {scoreAction(5)}),
                    rule("Any", {filter("Score", 1, "12")}, {colorAction(0x00ff00)})};
    auto set = NBRuleSet::ruleSetWithList(list, nullptr);
    Post p = post("a");
    p.message->setPoints(100); // reset on each application
    EXPECT_EQ(set->applyRulesToItem(*p.message, kLatin1),
              NBRuleSet::kChangeScoreMask | NBRuleSet::kSetColorMask);
    EXPECT_EQ(p.message->points(), 15);
    EXPECT_EQ(p.message->color(), 0x00ff00u);
    // A second pass starts from 0 again, so the score is 15 and not 30.
    EXPECT_EQ(set->applyRulesToItem(*p.message, kLatin1),
              NBRuleSet::kChangeScoreMask | NBRuleSet::kSetColorMask);
    EXPECT_EQ(p.message->points(), 15);

    // Huge points saturate instead of overflowing.
    auto big =
        NBRuleSet::ruleSetWithList({rule("Any", {filter("Subject", 0, "a")}, {scoreAction(INT64_MAX)}),
                                    rule("Any", {filter("Subject", 0, "a")}, {scoreAction(INT64_MAX)})},
                                   nullptr);
    big->applyRulesToItem(*p.message, kLatin1);
    EXPECT_EQ(p.message->points(), INT64_MAX);
}

TEST(NBRuleSetTest, BadExpressionNeverMatchesAndLogsOnce) {
    DebugLogCapture log;
    // The same text is used twice. With selection 5 it is an expression that does not compile;
    // with selection 1 it is plain text to be absent from the subject, which is valid and logs
    // nothing.
    ValueArray list{rule("Any", {filter("Subject", 5, "(unclosed")}, {action("Kill")}),
                    rule("Any", {filter("Subject", 1, "(unclosed")}, {action("Mark read")})};
    auto set = NBRuleSet::ruleSetWithList(list, nullptr);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->ruleCount(), 2);
    // Checked before any item is tested: the message comes from building the set, not from each
    // match.
    EXPECT_EQ(log.count("regex compile error: "), 1);
    Post p = post("(unclosed");
    // The subject contains the text itself, so the "does not contain" rule fails as well and the
    // mask is empty.
    EXPECT_EQ(set->applyRulesToItem(*p.message, kLatin1), 0u);
    Post q = post("anything");
    EXPECT_EQ(set->applyRulesToItem(*q.message, kLatin1), NBRuleSet::kMarkReadMask);
}

TEST(NBRuleSetTest, RegularExpressions) {
    struct Case {
        const char* pattern;
        std::string subject;
        // The encoding decides how many characters an expression sees. The subject for "^.{3}$"
        // holds the two characters U+00C3 and U+00BC before "ab"; taken as the bytes C3 BC and
        // read as UTF-8 they are one "ü", so three characters match. Read as Latin-1 there would
        // be four.
        platform::StringEncoding encoding;
        bool match;
    } cases[] = {
        {"part \\d+ of \\d+", "file part 3 of 12", kLatin1, true},
        {"^file", "a file", kLatin1, false},
        {"a.b", "a\nb", kLatin1, true}, // dot matches newlines
        {"^.{3}$", "\xC3\x83\xC2\xBC\x61\x62", platform::UTF8StringEncoding,
         true},                           // "üab" stored as Latin-1 bytes
        {"FILE", "file", kLatin1, false}, // case as written
        {"(?i)FILE", "file", kLatin1, true},
        {"(a+)+$", std::string(40, 'a') + "!", kLatin1, false}, // catastrophic: stops at the limits
        {"^(a|b)*$", std::string(3000, 'a') + std::string(3000, 'b'), kLatin1, true}, // deep but fine
    };
    for (const Case& c : cases) {
        auto set = NBRuleSet::ruleSetWithList(
            {rule("Any", {filter("Subject", 5, c.pattern)}, {action("Kill")})}, nullptr);
        Post p = post(c.subject);
        // The clock starts after the set is built, so only matching is timed. An expression that
        // runs into the limits counts as no match, and the wide bound leaves room for slow
        // machines.
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(set->applyRulesToItem(*p.message, c.encoding), c.match ? NBRuleSet::kKillMask : 0u)
            << c.pattern;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.pattern;
    }
}

TEST(NBRuleSetTest, InvalidUtf8SubjectNeverMatchesExpression) {
    // The error argument may be null when the caller does not need the reason.
    auto pattern = NBRulePattern::compile(".", nullptr);
    ASSERT_NE(pattern, nullptr);
    EXPECT_TRUE(pattern->matches("x"));
    // Neither byte can occur in valid UTF-8, so even a dot finds nothing. The empty text below
    // fails for another reason: a dot needs one character.
    EXPECT_FALSE(pattern->matches("\xff\xfe"));
    EXPECT_FALSE(pattern->matches(""));
    std::string error;
    EXPECT_EQ(NBRulePattern::compile("a)", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(NBRuleSetTest, DatePosted) {
    // Selection 1 matches posts older than the given number of days, 0 newer ones. Other
    // selections, such as 2 below, match nothing.
    auto older =
        NBRuleSet::ruleSetWithList({rule("Any", {filter("Date Posted", 1, "7")}, {action("Kill")})}, nullptr);
    auto newer =
        NBRuleSet::ruleSetWithList({rule("Any", {filter("Date Posted", 0, "7")}, {action("Kill")})}, nullptr);
    auto other =
        NBRuleSet::ruleSetWithList({rule("Any", {filter("Date Posted", 2, "7")}, {action("Kill")})}, nullptr);
    // 30000 days are 2,592,000,000 seconds, above the signed 32-bit limit of 2,147,483,647.
    auto huge = NBRuleSet::ruleSetWithList(
        {rule("Any", {filter("Date Posted", 0, "30000")}, {action("Kill")})}, nullptr);
    // Eight and six days lie a full day on either side of the limit of 7, so the time the test
    // takes cannot change the result.
    Post eight = post("s"), six = post("s"), undated = post("s");
    eight.message->setPostDate(daysAgo(8));
    six.message->setPostDate(daysAgo(6));
    EXPECT_EQ(older->applyRulesToItem(*eight.message, kLatin1), NBRuleSet::kKillMask);
    EXPECT_EQ(older->applyRulesToItem(*six.message, kLatin1), 0u);
    EXPECT_EQ(newer->applyRulesToItem(*eight.message, kLatin1), 0u);
    EXPECT_EQ(newer->applyRulesToItem(*six.message, kLatin1), NBRuleSet::kKillMask);
    EXPECT_EQ(other->applyRulesToItem(*six.message, kLatin1), 0u);
    // A message without a date is not treated as very old.
    EXPECT_EQ(older->applyRulesToItem(*undated.message, kLatin1), 0u);
    // 30000 days does not wrap around 32 bits.
    EXPECT_EQ(huge->applyRulesToItem(*eight.message, kLatin1), NBRuleSet::kKillMask);
}

TEST(NBRuleSetTest, NumericFilters) {
    auto file = NBFile::file();
    file->setName("movie.mkv");
    file->setSizeBytes(5'000'000);
    file->addCrossposts({{group("alt.a"), 1}, {group("alt.b"), 2}});
    auto msg = NBMessage::message();
    msg->setSizeBytes(100);
    auto thread = NBMessageThread::thread();
    thread->setSizeBytes(100);
    // Every rule has Kill as its only action, so a mask of 4 means the filter matched and 0 that
    // it did not or could not be applied.
    struct Case {
        const char* type;
        int selection;
        // Leading blanks and a sign are accepted and reading stops at the first other character,
        // so " +101xyz" is 101 and 100 is below it. Text without digits counts as 0, so a size of
        // 100 is above "abc".
        const char* text;
        // A message without crossposts has a count of 0, which is below 1 and matches. A thread
        // has no such count, so the same filter does not apply to it.
        NBListItem* item;
        uint32_t mask;
    } cases[] = {
        {"Size", 1, "4999999", file.get(), 4},
        {"Size", 0, "4999999", file.get(), 0},
        {"Size", 0, " +101xyz", msg.get(), 4},
        {"Size", 1, "abc", msg.get(), 4},
        {"Size", 1, "-5", msg.get(), 4},
        {"Size", 3, "1", msg.get(), 0},
        {"Crosspost Count", 1, "1", file.get(), 4},
        {"Crosspost Count", 0, "1", msg.get(), 4},
        {"Crosspost Count", 0, "1", thread.get(), 0},
    };
    for (const Case& c : cases) {
        auto set = NBRuleSet::ruleSetWithList(
            {rule("Any", {filter(c.type, c.selection, c.text)}, {action("Kill")})}, nullptr);
        EXPECT_EQ(set->applyRulesToItem(*c.item, kLatin1), c.mask)
            << c.type << " " << c.selection << " " << c.text;
    }
    // The need for crossposts follows from the filter alone; this rule has no action at all.
    auto set = NBRuleSet::ruleSetWithList({rule("Any", {filter("Crosspost Count", 0, "1")}, {})}, nullptr);
    EXPECT_TRUE(set->requiresCrossposts());
    EXPECT_FALSE(set->requiresReferences());
}

TEST(NBRuleSetTest, NewsgroupFilter) {
    auto own = group("alt.binaries.test");
    // The Newsgroup filter compares the name of the group the set was built for, ignoring case. It
    // needs nothing from the item, so it matches a thread as well as a message and does not ask
    // for crossposts.
    auto same = NBRuleSet::ruleSetWithList(
        {rule("Any", {filter("Newsgroup", 4, "ALT.binaries.TEST")}, {action("Kill")})}, own);
    ASSERT_NE(same, nullptr);
    EXPECT_FALSE(same->requiresCrossposts());
    auto thread = NBMessageThread::thread();
    Post p = post("s");
    EXPECT_EQ(same->applyRulesToItem(*thread, kLatin1), NBRuleSet::kKillMask);
    EXPECT_EQ(same->applyRulesToItem(*p.message, kLatin1), NBRuleSet::kKillMask);

    auto cross = NBRuleSet::ruleSetWithList(
        {rule("Any", {filter("Crossposts", 5, "^alt\\.spam\\.")}, {action("Kill")})}, own);
    EXPECT_TRUE(cross->requiresCrossposts());
    // With no crossposts loaded there is no name to test, and the rule does not match.
    EXPECT_EQ(cross->applyRulesToItem(*p.message, kLatin1), 0u);
    // One matching name is enough: the first group fails the expression, the second fits it.
    p.message->setCrossposts({{group("alt.other"), 3}, {group("alt.spam.bin"), 4}});
    EXPECT_EQ(cross->applyRulesToItem(*p.message, kLatin1), NBRuleSet::kKillMask);
    EXPECT_EQ(cross->applyRulesToItem(*thread, kLatin1), 0u);
    auto file = NBFile::file();
    file->addCrossposts({{group("alt.spam.x"), 1}});
    EXPECT_EQ(cross->applyRulesToItem(*file, kLatin1), NBRuleSet::kKillMask);
}

TEST(NBRuleSetTest, MessageIDAndReferences) {
    Post p = post("s");
    // The ID holds é as the single byte E9, while the filter text is UTF-8 with C3 A9. They are
    // equal only once the ID has been read as Latin-1, and the comparison ignores the case of the
    // other letters.
    p.message->setMessageid("abc\xE9@host");
    auto parent = NBMessage::message();
    parent->setMessageid("parent@host");
    auto file = NBFile::file();
    // References can be plain IDs or loaded items. They are compared as one text, each ID in angle
    // brackets with a space between. The file has no parts yet and so no Message-ID, and it leaves
    // no trace in that text.
    p.message->setReferences({std::string("root@host"), NBRef<NBListItem>(parent), NBRef<NBListItem>(file)});

    auto byId = NBRuleSet::ruleSetWithList(
        {rule("Any", {filter("MessageID", 4, "ABC\xC3\xA9@HOST")}, {action("Kill")})}, nullptr);
    EXPECT_EQ(byId->applyRulesToItem(*p.message, kLatin1), NBRuleSet::kKillMask);

    auto refs = NBRuleSet::ruleSetWithList(
        {rule("Any", {filter("References", 4, "<root@host> <parent@host>")}, {action("Kill")})}, nullptr);
    EXPECT_TRUE(refs->requiresReferences());
    EXPECT_EQ(refs->applyRulesToItem(*p.message, kLatin1), NBRuleSet::kKillMask);
    Post noRefs = post("s");
    // "Does not contain" could be expected to hold for an empty list, but without references the
    // filter is skipped and not counted as a match.
    auto notRef =
        NBRuleSet::ruleSetWithList({rule("Any", {filter("References", 1, "x")}, {action("Kill")})}, nullptr);
    EXPECT_EQ(notRef->applyRulesToItem(*noRefs.message, kLatin1), 0u); // no entries: does not apply

    // A file's Message-ID is its first part's; a missing first part has none.
    auto idFilter = NBRuleSet::ruleSetWithList(
        {rule("Any", {filter("MessageID", 2, "part1")}, {action("Kill")})}, nullptr);
    file->setParts({NBFilePart("part1@host", 1, 1, 10), std::nullopt});
    EXPECT_EQ(idFilter->applyRulesToItem(*file, kLatin1), NBRuleSet::kKillMask);
    // The ID is now on the second part only, and it is not used in place of the missing first one.
    file->setParts({std::nullopt, NBFilePart("part1@host", 2, 2, 10)});
    EXPECT_EQ(idFilter->applyRulesToItem(*file, kLatin1), 0u);
}

TEST(NBRuleSetTest, SubjectReadInNewsgroupEncoding) {
    // "Grüße" sent as UTF-8, stored one character per byte.
    Post p = post("Gr\xC3\x83\xC2\xBC\xC3\x83\xC2\x9F"
                  "e");
    // The stored characters become the bytes C3 BC and C3 9F, which read as UTF-8 are "ü" and "ß".
    // The second rule then matches, with only the G differing in case. The first does not, because
    // ß is not treated as SS.
    auto set =
        NBRuleSet::ruleSetWithList({rule("Any", {filter("Subject", 0, "GRÜSSE")}, {action("Kill")}),
                                    rule("Any", {filter("Subject", 4, "grüße")}, {action("Mark read")})},
                                   nullptr);
    EXPECT_EQ(set->applyRulesToItem(*p.message, platform::UTF8StringEncoding), NBRuleSet::kMarkReadMask);
    // In Latin-1 the bytes stay separate characters.
    p.message->setRead(false);
    EXPECT_EQ(set->applyRulesToItem(*p.message, kLatin1), 0u);
}

TEST(NBRuleSetTest, TextComparisons) {
    // Case is ignored letter by letter, so "Ä" equals "ä" but "ß" does not equal "SS". An empty
    // text is contained in nothing and starts or ends nothing, yet "does not contain" holds for
    // it, and it equals an empty subject. Selection 5 is false here, since this function does not
    // run expressions; values outside 0 to 5 are false too.
    struct Case {
        const char* subject;
        const char* text;
        int selection;
        bool match;
    } cases[] = {
        {"Hello World", "WORLD", 0, true},
        {"Hello World", "xyz", 0, false},
        {"Hello World", "xyz", 1, true},
        {"Hello World", "o w", 1, false},
        {"Hello World", "hello", 2, true},
        {"Hello World", "world", 2, false},
        {"Hello World", "WORLD", 3, true},
        {"Hello World", "hello", 3, false},
        {"Hello", "hELLO", 4, true},
        {"Hello", "Hell", 4, false},
        {"ÄRGER", "ärger", 4, true},
        {"straße", "STRASSE", 4, false},
        {"Hello", "Hello", 5, false},
        {"Hello", "Hello", -1, false},
        {"Hello", "Hello", 6, false},
        {"Hello", "", 0, false},
        {"Hello", "", 1, true},
        {"Hello", "", 2, false},
        {"Hello", "", 3, false},
        {"", "", 4, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NBRuleSet::string(c.subject, c.text, c.selection), c.match)
            << c.subject << " / " << c.text << " / " << c.selection;
}

TEST(NBRuleSetTest, UnknownTypes) {
    // An unknown filter does not apply; an unknown action does nothing.
    Post p = post("abc");
    auto first = NBRuleSet::ruleSetWithList(
        {rule("All", {filter("Colour", 0, "x"), filter("Subject", 0, "abc")}, {action("Kill")})}, nullptr);
    EXPECT_EQ(first->applyRulesToItem(*p.message, kLatin1), 0u);
    // In an Any rule the unknown filter is passed over and the next one can still match, whereas
    // the All rule above fails on it.
    auto second =
        NBRuleSet::ruleSetWithList({rule("Any", {filter("Colour", 0, "x"), filter("Subject", 0, "abc")},
                                         {action("Explode"), action("Kill")})},
                                   nullptr);
    EXPECT_EQ(second->ruleCount(), 1);
    // The unknown action is dropped when the set is built, so only Kill is left in the rule.
    EXPECT_EQ(second->rules()[0].actions.size(), 1u);
    EXPECT_EQ(second->applyRulesToItem(*p.message, kLatin1), NBRuleSet::kKillMask);
}

// One set is shared by all threads while each thread creates its own items, so applying rules must
// not change state in the set.
TEST(NBRuleSetTest, OneSetAppliedFromEightThreads) {
    auto own = group("alt.test");
    ValueArray list{
        killRule("Spammer"), rule("Any", {filter("Subject", 5, "^\\[\\d+/\\d+\\]")}, {scoreAction(3)}),
        rule("All", {filter("Subject", 0, "rar"), filter("Size", 1, "1000")}, {action("Add to downloads")}),
        rule("Any", {filter("Score", 1, "2")}, {colorAction(0x123456), action("Stop evaluating rules")}),
        rule("Any", {filter("From", 2, "bad")}, {action("Kill")})};
    auto set = NBRuleSet::ruleSetWithList(list, own);
    ASSERT_NE(set, nullptr);
    const char* subjects[] = {"[1/5] file.rar", "plain text", "big.rar", "[2/5] other"};
    const char* posters[] = {"Spammer", "Bad Guy", "Good", "Nice"};
    // Item 4 is "[1/5] file.rar" from "Bad Guy": the score of 3 exceeds 2, size 5000 and "rar" add
    // it to the downloads, and the colour rule stops before the From rule. Item 5, "plain text"
    // from the same poster, scores nothing, passes the colour rule and is killed.
    auto expected = [](int i) -> uint32_t {
        int s = i % 4, f = (i / 4) % 4;
        // The first poster is in the kill set, so no rule runs and no other bit can appear.
        if (f == 0)
            return NBRuleSet::kKillMask;
        uint32_t mask = 0;
        if (s == 0 || s == 3)
            mask |= NBRuleSet::kChangeScoreMask | NBRuleSet::kSetColorMask; // stops before the From rule
        if ((s == 0 || s == 2))
            mask |= NBRuleSet::kAddToDownloadsMask;
        if (f == 1 && !(s == 0 || s == 3))
            mask |= NBRuleSet::kKillMask;
        return mask;
    };
    constexpr int kThreads = 8, kItems = 400;
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed, and the results are read
    // after every thread has been joined.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kItems; ++i) {
                // The subject changes with each item and the poster with every fourth, so 16 items
                // cover all pairs and 400 items run through them 25 times.
                Post p = post(subjects[i % 4], posters[(i / 4) % 4]);
                p.message->setSizeBytes(5000);
                uint32_t mask = set->applyRulesToItem(*p.message, kLatin1);
                failures[t] += mask != expected(i);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

class RuleListSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in this buffer with a unique name, so the path is only
        // stored after the call. Each test gets its own folder and never sees another's settings
        // file.
        std::string pattern = (std::filesystem::temp_directory_path() / "nb-rules-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }
    std::filesystem::path m_folder;
};

TEST_F(RuleListSettingsTest, AddKillRuleForAddressAppendsAndSynchronises) {
    std::string file = (m_folder / "defaults.json").string();
    {
        // The inner scope ends the first settings object, so what is read afterwards must have
        // come from the file.
        platform::UserDefaults defaults(file);
        defaults.setObject(Value(ValueArray{rule("Any", {filter("Subject", 0, "x")}, {action("Kill")})}),
                           store::NBPrefKeyRuleList);
        // The %s must come through unchanged: an address is data and is never used as a format
        // string.
        store::addKillRuleForAddress(defaults, "Joe %s <joe@example.org>");
    }
    platform::UserDefaults reread(file); // written to disk at once
    // The key is spelled out here, and not taken from the constant, to pin the name used in the
    // stored file.
    std::optional<ValueArray> rules = reread.arrayForKey("NBRuleList");
    ASSERT_TRUE(rules);
    ASSERT_EQ(rules->size(), 2u);
    const ValueDictionary* kill = (*rules)[1].dictionary();
    ASSERT_NE(kill, nullptr);
    EXPECT_EQ(*kill->at("Name").string(), "Ignore Joe %s <joe@example.org>");
    EXPECT_EQ(*kill->at("AnyOrAll").string(), "Any");
    EXPECT_EQ(kill->at("Active"), Value(true));
    EXPECT_TRUE(platform::Uuid::fromString(*kill->at("uuid").string()));
    // One From filter with selection 4 and a single Kill action is the form that a rule set can
    // turn into a poster lookup.
    EXPECT_EQ(kill->at("Filters"), Value(ValueArray{filter("From", 4, "Joe %s <joe@example.org>")}));
    EXPECT_EQ(kill->at("Actions"), Value(ValueArray{action("Kill")}));
    EXPECT_NE(*kill->at("uuid").string(), *store::killRuleForAddress("x").at("uuid").string());

    auto set = NBRuleSet::ruleSetWithList(*rules, nullptr);
    ASSERT_NE(set, nullptr);
    // Only the Subject rule is counted. The kill rule comes after it but still moves to the poster
    // set, because no stop rule stands ahead of it.
    EXPECT_EQ(set->ruleCount(), 1);
    EXPECT_EQ(set->postersToKill().count("Joe %s <joe@example.org>"), 1u);
}

TEST_F(RuleListSettingsTest, AddKillRuleReplacesValueThatIsNoList) {
    platform::UserDefaults defaults((m_folder / "defaults.json").string());
    // A string under the list's key cannot be appended to, so it gives way to a new list that
    // holds just the added rule.
    defaults.setObject(Value("garbage"), store::NBPrefKeyRuleList);
    store::addKillRuleForAddress(defaults, "Joe");
    std::optional<ValueArray> rules = defaults.arrayForKey(store::NBPrefKeyRuleList);
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->size(), 1u);
}

} // namespace
