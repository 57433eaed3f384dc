// SPDX-License-Identifier: MIT
#include "NBOverviewParser.h"
#include "NNTPSocket.h"
#include "SubjectAnalysis.h"

#include <cstring>
#include <ctime>
#include <limits>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Runs tables of raw header text through the overview parser and the subject analyser and compares
// what comes out. NBOverviewParser is built with a list of column names, and parse() then spreads
// one tab-separated line over a Fields object; the lines stay in scope while Fields is examined,
// because references holds string views that don't own their text. Subject analysis is tested on
// its own, first the search for a part counter, then the decision between file and message, which
// also weighs the size. Expected dates come from utc(), which uses timegm so that the host's time
// zone can't shift them.
double utc(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s) {
    std::tm t{};
    t.tm_year = static_cast<int>(y - 1900);
    t.tm_mon = static_cast<int>(mo - 1);
    t.tm_mday = static_cast<int>(d);
    t.tm_hour = static_cast<int>(h);
    t.tm_min = static_cast<int>(mi);
    t.tm_sec = static_cast<int>(s);
    return static_cast<double>(timegm(&t));
}

// A run of reply prefixes in any letter case folds into one "Re:". A blank is added only where
// none followed, so "re:x" becomes "Re: x", while two blanks after the last prefix both survive.
// "Rex" shows that the colon is required.
TEST(OverviewParser, SubjectFolding) {
    const struct {
        std::string raw;
        std::string expected;
    } cases[] = {
        {"RE: Re:re: x", "Re: x"},
        {"Re: RE:Re:  x", "Re:  x"},
        {"re:x", "Re: x"},
        {"Rex", "Rex"},
        {"plain", "plain"},
        {"=?UTF-8?B?w6lsw6h2ZQ==?=", "\xC3\xA9l\xC3\xA8ve"},
        // Bytes without encoded words are Latin-1 even when they look like UTF-8.
        {"caf\xC3\xA9", "caf\xC3\x83\xC2\xA9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NBOverviewParser::parseSubjectLine(c.raw), c.expected) << c.raw;
}

// The zone offset is subtracted to reach UTC: 14:03:27 +0130 lies 90 minutes, or 5400 seconds,
// earlier in UTC, and 08:00 -0800 becomes 16:00. Weekday and seconds may be absent. Two-digit
// years split between 69 (2069) and 70 (1970). Together the rows use all twelve month names.
TEST(OverviewParser, Dates) {
    const struct {
        std::string field;
        double expected;
    } cases[] = {
        {"Mon, 5 Jan 2009 14:03:27 +0130", utc(2009, 1, 5, 14, 3, 27) - 5400},
        {"Tue, 02 Feb 10 08:00 -0800", utc(2010, 2, 2, 16, 0, 0)},
        {"1 Mar 69 00:00:00 GMT", utc(2069, 3, 1, 0, 0, 0)},
        {"1 Mar 70 00:00:00 +0000", utc(1970, 3, 1, 0, 0, 0)},
        {"10 Jun 2020 12:00:00 +0530", utc(2020, 6, 10, 6, 30, 0)},
        {"10 Jul 2020 12:00:00 -0330", utc(2020, 7, 10, 15, 30, 0)},
        {"29 Feb 2024 23:59:59 +0000", utc(2024, 2, 29, 23, 59, 59)},
        {"3 Apr 2001 01:02:03 UT", utc(2001, 4, 3, 1, 2, 3)},
        {"3 Aug 2001 01:02:03 UT", utc(2001, 8, 3, 1, 2, 3)},
        {"3 Sep 2001 01:02:03 UT", utc(2001, 9, 3, 1, 2, 3)},
        {"3 Oct 2001 01:02:03 UT", utc(2001, 10, 3, 1, 2, 3)},
        {"3 Nov 2001 01:02:03 UT", utc(2001, 11, 3, 1, 2, 3)},
        {"3 Dec 2001 01:02:03 UT", utc(2001, 12, 3, 1, 2, 3)},
        {"3 May 2001 01:02:03 UT", utc(2001, 5, 3, 1, 2, 3)},
    };
    for (const auto& c : cases) {
        auto date = NBOverviewParser::parseDate(c.field);
        // Has to be an ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(date) << c.field;
        EXPECT_DOUBLE_EQ(*date, c.expected) << c.field;
    }
    EXPECT_FALSE(NBOverviewParser::parseDate("no digits here"));
    // Truncated fields stay within their bytes (ASan checks the reads).
    for (std::string field : {"5", "5 J", "5 Jan 2009 1", "Mon, 5 Jan 2009 14:03:"}) {
        // The heap block is exactly as long as the field and has no terminating zero, so reading
        // one byte too far leaves the allocation. A std::string would hide that behind its own
        // terminator. The result is dropped because only the reads matter here.
        auto copy = std::make_unique<char[]>(field.size());
        std::memcpy(copy.get(), field.data(), field.size());
        (void)NBOverviewParser::parseDate(std::string_view(copy.get(), field.size()));
    }
}

// Names the columns that follow the article number. The number has no entry of its own, as the
// parser takes the first field of a line as the index.
std::vector<std::string> rfc3977Format() {
    return {"Subject", "From", "Date", "Message-ID", "References", "", "", "Xref"};
}

TEST(OverviewParser, FullLine) {
    NBOverviewParser parser(rfc3977Format());
    // The index is 2^32 + 5, so a parser that cut it to 32 bits would report 5.
    std::string line =
        "4294967301\tRe: hello\tJoe <joe@example.test>\tMon, 5 Jan 2009 14:03:27 +0000\t<a@b>\t"
        "<r1@x>  <r2@y>\t1234\t20\tXref: news.example a.b:123 c.d:456 nocolon";
    NBOverviewParser::Fields f;
    parser.parse(line.data(), static_cast<int32_t>(line.size()), f);
    EXPECT_EQ(f.index, 4294967301LL);
    EXPECT_EQ(f.subject, "Re: hello");
    EXPECT_EQ(f.from, "Joe <joe@example.test>");
    EXPECT_EQ(f.date, utc(2009, 1, 5, 14, 3, 27));
    // The angle brackets are stripped from message ids, here and in the references, where two
    // blanks between ids must not produce an empty entry.
    EXPECT_EQ(f.messageid, "a@b");
    EXPECT_EQ(f.references, (std::vector<std::string_view>{"r1@x", "r2@y"}));
    EXPECT_EQ(f.size, 1234);
    // The "Xref:" label and the host name after it are not entries, and "nocolon" is dropped for
    // want of an article number, which leaves two. The ASSERT protects the indexing below.
    ASSERT_EQ(f.xref.size(), 2u);
    EXPECT_EQ(f.xref[0].newsgroup, "a.b");
    EXPECT_EQ(f.xref[0].index, 123);
    EXPECT_EQ(f.xref[1].newsgroup, "c.d");
    EXPECT_EQ(f.xref[1].index, 456);
}

// A column that the line never reaches stays unset, while one that is there but empty is set to an
// empty string: compare "17" with the row of bare tabs. In that row 999 follows six tabs and so
// lands in the size column. An index without digits reads as 0, and leading blanks are skipped.
TEST(OverviewParser, ShortAndOddLines) {
    NBOverviewParser parser(NNTPSocket::defaultOverviewFormat());
    const struct {
        std::string line;
        int64_t index;
        bool hasSubject;
        std::string subject;
        int32_t size;
    } cases[] = {
        {"17", 17, false, "", 0},
        {"  42\tsubj", 42, true, "subj", 0},
        {"5\t\t\t\t\t\t999", 5, true, "", 999},
        {"x\tsubject", 0, true, "subject", 0},
        {"-3\ts\tf\td\t<m>\t\t77\t1", -3, true, "s", 77},
    };
    for (const auto& c : cases) {
        // The table is const, so a copy is needed for data() to give a writable pointer.
        std::string copy = c.line;
        NBOverviewParser::Fields f;
        parser.parse(copy.data(), static_cast<int32_t>(copy.size()), f);
        EXPECT_EQ(f.index, c.index) << c.line;
        EXPECT_EQ(f.subject.has_value(), c.hasSubject) << c.line;
        if (c.hasSubject) {
            EXPECT_EQ(*f.subject, c.subject) << c.line;
        }
        EXPECT_EQ(f.size, c.size) << c.line;
    }
}

// A column with an unknown name still uses up its place: "junk" is passed over and 55 is still
// matched with "Bytes". A field the format doesn't name, such as From, stays unset.
TEST(OverviewParser, UnknownFormatNamesAreIgnored) {
    NBOverviewParser parser({"Subject", "X-Other", "Bytes"});
    std::string line = "9\ts\tjunk\t55";
    NBOverviewParser::Fields f;
    parser.parse(line.data(), static_cast<int32_t>(line.size()), f);
    EXPECT_EQ(f.size, 55);
    EXPECT_FALSE(f.from);
}

// The counter is cut out and the rest is kept as it stands, blanks included, so "name (1/5) (x)"
// leaves two blanks in the middle. Round and square brackets both count, blanks inside them don't,
// and a total of 20000 is refused. A bracket that holds no numbers is passed over in favour of an
// earlier one, as in "a [2/3] (x/y)".
TEST(SubjectAnalysis, PartCounters) {
    const struct {
        std::string subject;
        bool found;
        std::string name;
        int32_t part;
        int32_t total;
    } cases[] = {
        {"holiday.rar (03/15)", true, "holiday.rar ", 3, 15},
        {"[1/7] - album.zip", true, " - album.zip", 1, 7},
        {"name (1/5) (x)", true, "name  (x)", 1, 5},
        {"files (1/20000)", false, "", 0, 0},
        {"x) y", false, "", 0, 0},
        {"a (2 /3)", false, "", 0, 0},
        {"a (2/3 )", false, "", 0, 0},
        {"a [2/3] (x/y)", true, "a  (x/y)", 2, 3},
        {"(0/12) description", true, " description", 0, 12},
    };
    for (const auto& c : cases) {
        int32_t part = 0, total = 0;
        auto name = nbnntp::scanPartNumber(c.subject, part, total);
        ASSERT_EQ(name.has_value(), c.found) << c.subject;
        if (!c.found)
            continue;
        EXPECT_EQ(*name, c.name) << c.subject;
        EXPECT_EQ(part, c.part) << c.subject;
        EXPECT_EQ(total, c.total) << c.subject;
    }
    int32_t part = 0, total = 0;
    // The counter itself is well formed; the subject is refused for its length of 1030 characters.
    EXPECT_FALSE(nbnntp::scanPartNumber(std::string(1024, 'a') + " (1/2)", part, total));
}

// Size can decide: "Re: pictures (2/3)" is a message at 4000 bytes and a file at 400000. A file
// name without a counter counts as part 1 of 1, and "yEnc" lets a smaller article pass than the
// bare name does. A part above its total, as in (5/3), is refused even for a large article. With
// two counters the last one wins, and the name comes back without trailing blanks.
TEST(SubjectAnalysis, FileOrMessage) {
    const struct {
        std::string subject;
        int32_t size;
        bool isFile;
        std::string name;
        int32_t part;
        int32_t total;
    } cases[] = {
        {"holiday.rar (03/15)", 400000, true, "holiday.rar", 3, 15},
        {"Re: pictures (2/3)", 4000, false, "", 0, 0},
        {"Re: pictures (2/3)", 400000, true, "Re: pictures", 2, 3},
        {"sunset.jpg", 300000, true, "sunset.jpg", 1, 1},
        {"sunset.jpg", 16000, false, "", 0, 0},
        {"photo.JPG yEnc", 15000, true, "photo.JPG yEnc", 1, 1},
        {"(5/3) name", 400000, false, "", 0, 0},
        {"Re:", 10, false, "", 0, 0},
        {"re: (1/2)", 10, false, "", 0, 0},
        {"[1/5] - \"name.rar\" yEnc (1/20)", 700000, true, "[1/5] - \"name.rar\" yEnc", 1, 20},
        {"just talking", 2000, false, "", 0, 0},
        {"desc (0/12)", 500, true, "desc", 0, 12},
    };
    for (const auto& c : cases) {
        auto info = nbnntp::analyzeSubject(c.subject, c.size);
        ASSERT_EQ(info.has_value(), c.isFile) << c.subject << " " << c.size;
        if (!info)
            continue;
        EXPECT_EQ(info->name, c.name) << c.subject;
        EXPECT_EQ(info->part, c.part) << c.subject;
        EXPECT_EQ(info->total, c.total) << c.subject;
    }
}

// Hostile numbers saturate instead of overflowing (UBSan checks the
// arithmetic), sizes keep 64 bits, and absurd dates are no dates.
TEST(OverviewParser, HostileNumbersSaturateOrAreRejected) {
    NBOverviewParser parser(NNTPSocket::defaultOverviewFormat());
    constexpr int64_t Max = std::numeric_limits<int64_t>::max();
    constexpr int64_t Min = std::numeric_limits<int64_t>::min();
    // Twenty digits, which is beyond the range of both signed and unsigned 64-bit integers.
    const std::string huge = "99999999999999999999";
    const struct {
        std::string line;
        int64_t index;
        // A negative size becomes 0, whereas the index and the Xref number go down to Min. The
        // rows with 2147483648 and 5000000000 would fail if the size passed through 32 bits.
        int64_t size;
        int64_t xref;
    } cases[] = {
        {huge + "\ts\tf\td\t<m>\t\t" + huge + "\t1\tXref: h a.b:" + huge, Max, Max, Max},
        {"-" + huge + "\ts\tf\td\t<m>\t\t-" + huge + "\t1\tXref: h a.b:-" + huge, Min, 0, Min},
        {"9223372036854775807\ts\tf\td\t<m>\t\t5000000000\t1\tXref: h a.b:9223372036854775808", Max,
         5000000000LL, Max},
        {"-9223372036854775808\ts\tf\td\t<m>\t\t2147483648\t1\tXref: h a.b:-9223372036854775809", Min,
         2147483648LL, Min},
    };
    for (const auto& c : cases) {
        std::string copy = c.line;
        NBOverviewParser::Fields f;
        parser.parse(copy.data(), static_cast<int32_t>(copy.size()), f);
        EXPECT_EQ(f.index, c.index) << c.line;
        EXPECT_EQ(f.size, c.size) << c.line;
        ASSERT_EQ(f.xref.size(), 1u) << c.line;
        EXPECT_EQ(f.xref[0].index, c.xref) << c.line;
    }
    // The first row overflows all the numbers at once; the others spoil the year, the day, the
    // hour, the zone or the seconds, so each of these needs its own range check.
    for (const std::string& field : std::vector<std::string>{
             huge + " Jan " + huge + " " + huge + ":" + huge + ":" + huge + " +" + huge,
             "1 Jan 9223372036854775807 00:00:00 +0000", "1 Jan -9223372036854775807 00:00:00 +0000",
             "9223372036854775807 Jan 2000 00:00:00 +0000", "1 Jan 2000 9223372036854775807:00:00 +0000",
             "1 Jan 2000 00:00:00 -9223372036854775808", "-" + huge + " Jan 2000 00:00:-" + huge + " GMT"})
        EXPECT_FALSE(NBOverviewParser::parseDate(field)) << field;
    // Out-of-range but modest values still roll over as before.
    EXPECT_EQ(NBOverviewParser::parseDate("32 Jan 2001 00:00:00 +0000"), utc(2001, 2, 1, 0, 0, 0));
}

} // namespace
