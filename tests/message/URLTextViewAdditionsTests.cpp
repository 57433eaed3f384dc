// SPDX-License-Identifier: MIT
// Link detection word by word, and which links a click may open.
#include "URLTextViewAdditions.h"

#include <gtest/gtest.h>

namespace {

// Runs link detection over short texts and compares the characters each link covers with the
// address it carries. The two can differ, as when a scheme is added, so both are recorded. The
// helpers turn a styled text into a list of its linked runs, which the tests then check for
// trimming, style, text arriving in pieces and the schemes a click may open. Being detected and
// being openable are separate decisions.
const util::NBTextColor kBlue{0, 0, 1, 1};

struct Found {
    std::string text; // the characters the link covers
    std::string url;
};

std::vector<Found> links(util::NBStyledText& text) {
    std::vector<Found> out;
    // Each run with a link yields one entry, in text order; runs without one are skipped.
    for (const auto& run : text.runs())
        if (run.attributes.link)
            out.push_back({text.utf8(run.location, run.length), *run.attributes.link});
    return out;
}

std::vector<Found> detect(const std::string& s) {
    util::NBStyledText text(s);
    message::detectURLs(text, kBlue);
    return links(text);
}

TEST(URLDetection, WordsBecomeTheRightLinks) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // The trailing comma and ")." are dropped, but the full stop after a www address stays in both
    // text and address. A news link covers its final stop yet leaves it out of the address. After
    // "References:" bracketed ids become news links with their brackets; once "Next:" intervenes,
    // the same form is a mail address without them.
    const std::vector<Case> cases = {
        {"see www.example.com.", {{"www.example.com.", "http://www.example.com."}}},
        {"at https://example.com/a, then", {{"https://example.com/a", "https://example.com/a"}}},
        {"(http://example.com/x).", {{"http://example.com/x", "http://example.com/x"}}},
        {"xyzHTTP://example.com/", {{"HTTP://example.com/", "HTTP://example.com/"}}},
        {"gopher://example.com/ no", {}},
        {"news:alt.test. ok", {{"news:alt.test.", "news:alt.test"}}},
        {"ftp.example.com", {{"ftp.example.com", "ftp://ftp.example.com"}}},
        {"write <bob@example.com> now", {{"bob@example.com", "mailto:bob@example.com"}}},
        {"References: <a1@x.test> <b2@y.test> Next: <c@z.test>",
         {{"<a1@x.test>", "news:a1@x.test"},
          {"<b2@y.test>", "news:b2@y.test"},
          {"c@z.test", "mailto:c@z.test"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        auto found = detect(c.text);
        // Stops on a count mismatch, since the loop below indexes both lists with the same i.
        ASSERT_EQ(found.size(), c.expected.size()) << c.text;
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].text, c.expected[i].first) << c.text;
            EXPECT_EQ(found[i].url, c.expected[i].second) << c.text;
        }
    }
}

TEST(URLDetection, LinksAreUnderlinedInTheGivenColour) {
    util::NBStyledText text("go to http://example.com/ now");
    message::detectURLs(text, kBlue);
    // The link starts at 6, after "go to ", so 8 is inside it and 2 is before it.
    const auto& a = text.attributesAt(8);
    EXPECT_EQ(a.underline, 1);
    EXPECT_EQ(a.foregroundColor, kBlue);
    EXPECT_FALSE(text.attributesAt(2).link.has_value());
}

TEST(URLDetection, AnAddressCutByAFlushBecomesOneLinkAfterTheNextFlush) {
    util::NBStyledText text("start http://exam");
    // Carries the resume point between calls. The first call leaves the unfinished word unlinked
    // and stores 6, its start, so the second call sees the word whole once the rest is appended.
    size_t location = 0;
    message::detectURLs(text, kBlue, &location, false);
    EXPECT_TRUE(links(text).empty());
    EXPECT_EQ(location, 6u);
    text.append("ple.com/page done\n");
    message::detectURLs(text, kBlue, &location, false);
    auto found = links(text);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].url, "http://example.com/page");
}

TEST(URLDetection, OnlySafeSchemesAreOpened) {
    // Schemes are matched without regard to case, as the last entry shows.
    for (const char* url : {"http://example.com/", "https://example.com/", "news:alt.test", "nntp://h/g",
                            "nntps://h/g", "mailto:a@example.com", "HTTPS://EXAMPLE.COM/"})
        EXPECT_TRUE(message::isOpenableURL(url)) << url;
    // An ftp address is refused here although detection turns it into a link. The empty and
    // relative strings have no scheme and are refused as well.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,hi",
                            "ftp://example.com/", "gopher://x", "", "relative/path"})
        EXPECT_FALSE(message::isOpenableURL(url)) << url;
}

} // namespace
