// SPDX-License-Identifier: MIT
// Posting an article through an NNTPSocket: the POST exchange, the header
// block in the program's fixed order (From, Organization, Newsgroups, Date,
// Message-ID, References, the poster's own headers, Subject, User-Agent),
// the body with CR LF line ends and dot-stuffing, and the terminating line
// with its verdict. Outside text never adds a header line: names, subjects
// and organizations with line breaks become encoded words, and a poster's
// header, address, newsgroup list or reference holding CR, LF or NUL is
// dropped or refuses the post before anything is sent.
// Used by the socket's owner thread only; failures come back as NNTPErr.
#pragma once

#include "NNTPErr.h"
#include "StringEncoding.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class NNTPSocket;

class NNTPSocketPosting {
public:
    explicit NNTPSocketPosting(NNTPSocket& socket) : m_socket(socket) {}

    struct Article {
        std::string from;
        std::string email;
        std::optional<std::string> organization;
        std::string newsgroups;
        std::vector<std::string> references; // raw Message-ID bytes, oldest first
        std::string subject;
        std::vector<std::string> headers;
        platform::StringEncoding encoding = platform::UTF8StringEncoding;
    };

    // The header block, the body and the end.
    NNTPErr postMessage(const Article& article, std::string_view body);
    // POST and the header block up to its empty line.
    NNTPErr writeMessageHeader(const Article& article);
    // A body: CR LF line ends, leading dots doubled, and a final CR LF.
    NNTPErr writeCString(const char* bytes, int length);
    // The "." line and the server's verdict (240 gives 0, anything else 20).
    NNTPErr finishPost();
    // The server's last response text; empty after a 340 reply that proposed
    // the Message-ID.
    std::string statusMessage() const;
    // The Message-ID of the last header block, without brackets.
    const std::string& lastMessageId() const { return m_lastMessageId; }

    // Pieces of the header block, for the tests.
    static std::string ownMessageId(std::time_t now, long random, std::string_view email,
                                    std::string_view serverAddress);
    // "References: <a> <b> ..." kept within 991 characters by dropping the
    // second id while more than one remains; empty without references.
    static std::string referencesLine(const std::vector<std::string>& references);
    static std::string dateText(std::time_t now);
    // The Message-ID proposed in a 340 reply's text, or empty.
    static std::string proposedMessageId(std::string_view text);
    static std::string userAgentLine();
    // The lines of the header block (without the final empty line), or
    // nullopt with `why` when the article cannot be posted safely.
    static std::optional<std::vector<std::string>>
    headerLines(const Article& article, std::time_t now, const std::string& messageId, std::string& why);

private:
    NNTPSocket& m_socket;
    bool m_statusCleared = false;
    std::string m_lastMessageId;
};
