// SPDX-License-Identifier: MIT
// Outgoing articles: identity by UUID, the copy of the body, and the keyed
// archive of drafts.
#include "KeyedArchiver.h"
#include "KeyedUnarchiver.h"
#include "NBPostMessage.h"

#include <gtest/gtest.h>

namespace {

// A decoder receives nothing but the coder, so the key to look for travels through this global. It
// must be set before a KeyProbe is decoded.
const char* g_probeKey = nullptr;

// Decodes as "does the archived object hold g_probeKey".
struct KeyProbe {
    // Reads no field and just reports whether the key is there, which tells a key left out of the
    // archive from one stored with an empty value.
    static std::unique_ptr<bool> initWithCoder(platform::KeyedUnarchiver& coder) {
        return std::make_unique<bool>(coder.containsValueForKey(g_probeKey));
    }
};

// Archives the message under "root" and decodes it again. hadKey is written only when both hadKey
// and key are given; the result can be null, so callers check it first.
std::shared_ptr<NBPostMessage> roundTrip(const NBPostMessage& message, bool* hadKey = nullptr,
                                         const char* key = nullptr) {
    platform::KeyedArchiver archiver;
    archiver.encodeObject(message, "root");
    auto data = archiver.encodedData();
    platform::KeyedUnarchiver unarchiver(data);
    if (hadKey && key) {
        g_probeKey = key;
        auto found = unarchiver.decodeObjectForKey<KeyProbe>("root");
        *hadKey = found && *found;
    }
    // A second unarchiver reads the same bytes, so "root" is not asked for as a message from the
    // one that already decoded it as a KeyProbe.
    platform::KeyedUnarchiver again(data);
    return again.decodeObjectForKey<NBPostMessage>("root");
}

} // namespace

TEST(NBPostMessage, NewArticlesHaveTheirOwnUUIDAndUTF8) {
    NBPostMessage a;
    NBPostMessage b;
    // The text form of a UUID is 32 hex digits and 4 hyphens.
    EXPECT_EQ(a.uuid().size(), 36u);
    EXPECT_NE(a.uuid(), b.uuid());
    EXPECT_EQ(a.encoding(), platform::UTF8StringEncoding);
    EXPECT_FALSE(a.useHTML());
    EXPECT_FALSE(a.isDraft());
}

TEST(NBPostMessage, SameUUIDIsTheSameArticle) {
    NBPostMessage a("ABC");
    NBPostMessage b("ABC");
    a.setSubject("one");
    b.setSubject("two");
    // The subjects differ on purpose: equality and hash rest on the UUID, so an edited draft still
    // matches its earlier self.
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_FALSE(a.isEqual(NBPostMessage("ABD")));
}

TEST(NBPostMessage, BodyIsACopy) {
    util::NBStyledText text("first");
    NBPostMessage message;
    message.setBody(text);
    // Appending after setBody shows that the message does not share the caller's text.
    text.append(" changed");
    EXPECT_EQ(message.body()->utf8(), "first");
}

TEST(NBPostMessage, OptionalKeysAreLeftOutAndRestoreEmpty) {
    NBPostMessage message;
    message.setFrom("Ann");
    message.setSubject("Hello");
    for (const char* key : {"organization", "referenceids", "headers"}) {
        // Starts as true, so a false afterwards can only have been written by the probe.
        bool had = true;
        auto back = roundTrip(message, &had, key);
        ASSERT_TRUE(back);
        EXPECT_FALSE(had) << key;
        EXPECT_FALSE(back->organization());
        EXPECT_FALSE(back->referenceids());
        EXPECT_FALSE(back->headers());
    }
}

TEST(NBPostMessage, ArchiveRestoresEveryKeptField) {
    NBPostMessage message("11111111-2222-3333-4444-555555555555");
    message.setFrom("Ann \xc3\x89lise");
    message.setEmail("ann@example.test");
    message.setOrganization("Org");
    message.setNewsgroups("alt.test,alt.test2");
    // The lone byte e9 is not valid UTF-8, so this id comes back equal only if the archive keeps
    // raw bytes that do not decode as text.
    message.setReferenceids(std::vector<std::string>{"a@b", std::string("c\xe9@d")});
    message.setSubject("Re: hello");
    message.setHeaders(std::vector<std::string>{"X-Face: xyz"});
    util::NBTextAttributes quoted;
    quoted.headIndent = 12;
    util::NBStyledText body;
    // Three runs, with an indent, with default attributes and centred, so the comparison of bodies
    // covers attributes and their boundaries as well as characters.
    body.append("quoted\n", quoted);
    body.append("reply");
    util::NBTextAttributes centred;
    centred.centered = true;
    body.append("\ncentred", centred);
    message.setBody(body);
    message.setServerid(3);
    // Differs from the UTF-8 that a new message starts with; otherwise a decoder that skipped the
    // field would go unnoticed.
    message.setEncoding(platform::ISOLatin1StringEncoding);
    // Set to true so that the false expected after decoding shows the flag was not carried over.
    message.setUseHTML(true);
    message.setIsDraft(true);
    message.setWindowFrame({10, 20, 600, 400.5});

    auto back = roundTrip(message);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->uuid(), message.uuid());
    EXPECT_EQ(back->from(), message.from());
    EXPECT_EQ(back->email(), message.email());
    EXPECT_EQ(back->organization(), message.organization());
    EXPECT_EQ(back->newsgroups(), message.newsgroups());
    EXPECT_EQ(back->referenceids(), message.referenceids());
    EXPECT_EQ(back->subject(), message.subject());
    EXPECT_EQ(back->headers(), message.headers());
    // Compared with the local body rather than message.body(), which also checks the copy that
    // setBody took.
    EXPECT_TRUE(*back->body() == body);
    EXPECT_EQ(back->serverid(), 3);
    EXPECT_EQ(back->encoding(), platform::ISOLatin1StringEncoding);
    EXPECT_TRUE(back->isDraft());
    EXPECT_EQ(back->windowFrame(), message.windowFrame());
    // HTML is chosen again by the composer.
    EXPECT_FALSE(back->useHTML());
}

TEST(NBPostMessage, DraftListArchive) {
    std::vector<std::shared_ptr<NBPostMessage>> drafts{std::make_shared<NBPostMessage>(),
                                                       std::make_shared<NBPostMessage>()};
    drafts[1]->setSubject("second");
    // Here the array itself is the root object, unlike roundTrip, which stores a single message
    // under a key.
    auto data = platform::KeyedArchiver::archivedDataWithRootArray(drafts);
    auto back = platform::KeyedUnarchiver::unarchiveArrayWithData<NBPostMessage>(data);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    // The first draft has no fields set, so its generated UUID is what identifies it after
    // decoding; the second is recognised by its subject, which also shows that the order is kept.
    EXPECT_TRUE((*back)[0]->isEqual(*drafts[0]));
    EXPECT_EQ((*back)[1]->subject(), "second");
}
