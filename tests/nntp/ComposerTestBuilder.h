// SPDX-License-Identifier: MIT
// Stands in for the composer in the posting tests: fills an article from the
// composer's fields the way the composer does (replies carry the Message-IDs
// of the loaded ancestors, oldest first, then the replied-to article's own;
// a reply to a file carries its first part's Message-ID), writes quoted
// paragraphs with a head indent of 12 points per level, and checks that the
// text converts to the post's encoding once attachment characters are removed.
#pragma once

#include "NBPostMessage.h"
#include "StringEncoding.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nntptest {

struct ComposerFields {
    std::string from = "Ann Poster";
    std::string email = "ann@example.test";
    std::optional<std::string> organization;
    std::string newsgroups = "nimbrel.test";
    std::string subject;
    std::vector<std::string> headers;
    util::NBStyledText body;
    platform::StringEncoding encoding = platform::UTF8StringEncoding;
    bool useHTML = false;
    int32_t serverid = 1;
    NBRect frame{100, 100, 640, 480};
};

inline std::shared_ptr<NBPostMessage> composeNew(const ComposerFields& fields) {
    auto message = std::make_shared<NBPostMessage>();
    message->setFrom(fields.from);
    message->setEmail(fields.email);
    message->setOrganization(fields.organization);
    message->setNewsgroups(fields.newsgroups);
    message->setSubject(fields.subject);
    if (!fields.headers.empty())
        message->setHeaders(fields.headers);
    message->setBody(fields.body);
    message->setEncoding(fields.encoding);
    message->setUseHTML(fields.useHTML);
    message->setServerid(fields.serverid);
    message->setWindowFrame(fields.frame);
    return message;
}

inline std::shared_ptr<NBPostMessage> composeReplyToMessage(const ComposerFields& fields,
                                                            std::vector<std::string> ancestorsOldestFirst,
                                                            const std::string& repliedTo) {
    auto message = composeNew(fields);
    ancestorsOldestFirst.push_back(repliedTo);
    message->setReferenceids(std::move(ancestorsOldestFirst));
    return message;
}

inline std::shared_ptr<NBPostMessage> composeReplyToFile(const ComposerFields& fields,
                                                         const std::string& firstPartMessageId) {
    auto message = composeNew(fields);
    message->setReferenceids(std::vector<std::string>{firstPartMessageId});
    return message;
}

inline void appendQuoted(util::NBStyledText& text, const std::string& paragraph, int level) {
    util::NBTextAttributes attributes;
    attributes.headIndent = level * util::kQuoteLevelIndent;
    text.append(paragraph, attributes);
}

// The composer refuses to post text its encoding cannot hold.
inline bool bodyConvertsToEncoding(const util::NBStyledText& text, platform::StringEncoding encoding) {
    std::string plain;
    for (std::size_t i = 0; i < text.length(); ++i)
        if (text.characters()[i] != util::kAttachmentCharacter)
            plain += text.utf8(i, 1);
    return platform::canBeConvertedToEncoding(plain, encoding);
}

} // namespace nntptest
