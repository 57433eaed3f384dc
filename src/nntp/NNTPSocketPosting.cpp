// SPDX-License-Identifier: MIT
#include "NNTPSocketPosting.h"

#include "Log.h"
#include "NBServer.h"
#include "NNTPSocket.h"
#include "NNTPText.h"
#include "TextEncoding.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifndef NB_SHORT_VERSION
// Only a fallback for builds that do not define the version themselves; userAgentLine() sends it.
#define NB_SHORT_VERSION "2.0"
#endif

namespace {

// Longest References line in bytes as sent, name included but without the CRLF. referencesLine()
// drops entries until it fits.
constexpr std::size_t kReferencesLimit = 991;

// The explicit length 3 makes the NUL part of the set; a plain C string would end before it.
// NNTPSocket::writeLine() refuses the same three characters, so testing here catches them before
// POST is sent.
bool holdsLineBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Changes A to Z only and ignores the locale, so header names compare the same everywhere.
std::string lowercaseASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// An encoded word in the post's encoding when the text fits it, else in UTF-8.
std::string headerWord(std::string_view text, platform::StringEncoding encoding) {
    if (!platform::canBeConvertedToEncoding(text, encoding))
        encoding = platform::UTF8StringEncoding;
    return util::encodeHeaderLine(text, encoding);
}

// Takes an ID without its angle brackets, from 1 to 250 bytes long. Brackets, spaces and control
// characters would break the header apart.
bool isUsableReference(std::string_view id) {
    if (id.empty() || id.size() > 250)
        return false;
    for (char c : id) {
        // Without the cast, bytes from 0x80 up could be negative and fail as control characters;
        // as written they are accepted.
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '<' || c == '>')
            return false;
    }
    return true;
}

} // namespace

std::string NNTPSocketPosting::userAgentLine() {
    return std::string("User-Agent: Nimbrel/") + NB_SHORT_VERSION;
}

// Gives local time with its numeric offset: time 946684800 in a UTC zone becomes "Sat, 01 Jan 2000
// 00:00:00 +0000". localtime_r() fills a local struct, so no static buffer is shared between
// threads.
std::string NNTPSocketPosting::dateText(std::time_t now) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&now, &local);
    char zone[16];
    std::strftime(zone, sizeof zone, "%z", &local);
    // Names written by hand: they must be English whatever the locale.
    return platform::formatString("%s, %02d %s %04d %02d:%02d:%02d %s", days[local.tm_wday % 7],
                                  local.tm_mday, months[local.tm_mon % 12], local.tm_year + 1900,
                                  local.tm_hour, local.tm_min, local.tm_sec, zone);
}

std::string NNTPSocketPosting::ownMessageId(std::time_t now, long random, std::string_view email,
                                            std::string_view serverAddress) {
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    std::string id = stamp + std::to_string(random % 100000) + "-";
    for (char c : email)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@')
            id += c;
    // An ID needs an @. If the address had none, the server address supplies the right-hand side,
    // less any spaces, control characters, brackets and non-ASCII bytes.
    if (id.find('@') == std::string::npos) {
        id += '@';
        for (char c : serverAddress) {
            auto u = static_cast<unsigned char>(c);
            if (u > 0x20 && u < 0x7F && c != '<' && c != '>')
                id += c;
        }
    }
    return id;
}

// Finds the ID a server suggests in its reply to POST: "send it <a@b>" yields "a@b". Without a
// complete pair of brackets, an @ or a usable ID the result is empty, and the caller makes its
// own.
std::string NNTPSocketPosting::proposedMessageId(std::string_view text) {
    std::size_t open = text.find('<');
    if (open == std::string_view::npos)
        return {};
    std::size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos)
        return {};
    std::string_view id = text.substr(open + 1, close - open - 1);
    if (id.find('@') == std::string_view::npos || !isUsableReference(id))
        return {};
    return std::string(id);
}

// Expects IDs without brackets, oldest first. Unusable ones are left out with a log entry and do
// not stop the post; if none remain, the result is empty and no header is written.
std::string NNTPSocketPosting::referencesLine(const std::vector<std::string>& references) {
    std::vector<std::string> ids;
    for (const std::string& reference : references) {
        // Held as UTF-8 because writeLine() converts each line back to Latin-1.
        if (isUsableReference(reference))
            ids.push_back(nbnntp::latin1ToUTF8(reference));
        else
            platform::logf("Posting: left out a reference that is not a usable Message-ID");
    }
    if (ids.empty())
        return {};
    // Counts Latin-1 bytes, as those are what goes out. Two IDs of 10 bytes make 12 + 1 + 2 * 12 =
    // 37: the name with its space, one space between, and two bracketed IDs. A single ID is at
    // most 250 bytes, so trimming down to one always gets below the limit.
    auto lineLength = [&] {
        std::size_t length = std::strlen("References: ") + ids.size() - 1;
        for (const std::string& id : ids)
            length += nbnntp::utf8ToLatin1(id).size() + 2;
        return length;
    };
    // The thread's first article and its most recent ones matter most.
    while (lineLength() > kReferencesLimit && ids.size() > 1)
        ids.erase(ids.begin() + 1);
    std::string line = "References:";
    for (const std::string& id : ids)
        line += " <" + id + ">";
    return line;
}

// Builds the header lines without line endings, or returns nullopt with the reason in why. Only
// the address and the newsgroups can cause a refusal, and messageId plays no part in it.
// writeMessageHeader() relies on that when it calls this twice.
std::optional<std::vector<std::string>> NNTPSocketPosting::headerLines(const Article& article,
                                                                       std::time_t now,
                                                                       const std::string& messageId,
                                                                       std::string& why) {
    // The address is placed between angle brackets unencoded, so a bracket of its own would end it
    // early.
    if (holdsLineBreak(article.email) || article.email.find_first_of("<>") != std::string::npos) {
        why = "The e-mail address cannot be used in a header";
        return std::nullopt;
    }
    if (article.newsgroups.empty() || holdsLineBreak(article.newsgroups)) {
        why = "The newsgroups cannot be used in a header";
        return std::nullopt;
    }
    std::vector<std::string> lines;
    std::string name = headerWord(article.from, article.encoding);
    lines.push_back(article.email.empty() ? "From: " + name : "From: " + name + " <" + article.email + ">");
    if (article.organization && !article.organization->empty())
        lines.push_back("Organization: " + headerWord(*article.organization, article.encoding));
    lines.push_back("Newsgroups: " + article.newsgroups);
    lines.push_back("Date: " + dateText(now));
    lines.push_back("Message-ID: <" + messageId + ">");
    if (std::string references = referencesLine(article.references); !references.empty())
        lines.push_back(references);
    bool ownUserAgent = false;
    for (const std::string& header : article.headers) {
        // A faulty custom header is skipped with a log entry, and the article still goes out with
        // the rest.
        if (header.find(": ") == std::string::npos && header.find(":\t") == std::string::npos) {
            platform::logf("Custom headers need \": \" between the name and the value; skipped one");
            continue;
        }
        if (holdsLineBreak(header)) {
            platform::logf("Custom headers may not hold line breaks; skipped one");
            continue;
        }
        // The lowercase copy serves the comparison only; the header is sent as given. A match
        // suppresses the default line, so the article does not carry two.
        if (lowercaseASCII(header).rfind("user-agent: ", 0) == 0)
            ownUserAgent = true;
        lines.push_back(header);
    }
    // Like the From name: UTF-8 rather than a subject with characters replaced.
    lines.push_back("Subject: " + headerWord(article.subject, article.encoding));
    if (!ownUserAgent)
        lines.push_back(userAgentLine());
    return lines;
}

// After the server's reply to POST has supplied a Message-ID, that reply is not shown as a status.
// The next writeMessageHeader() or finishPost() makes the socket's message visible again.
std::string NNTPSocketPosting::statusMessage() const {
    return m_statusCleared ? std::string() : m_socket.statusMessage();
}

// Sends POST and then the headers, leaving the connection ready for the body. The order matters:
// check the article, send POST, take the ID from the reply, and only then build the final lines.
NNTPErr NNTPSocketPosting::writeMessageHeader(const Article& article) {
    m_statusCleared = false;
    std::time_t now = std::time(nullptr);
    std::string why;
    // Checked before POST: a refusal half-way would leave the server waiting for the article.
    if (!headerLines(article, now, "x@y", why)) {
        platform::logf("Posting refused: %s", why.c_str());
        return NNTPErrPostCommandFailed;
    }
    int code = 0;
    NNTPErr result = m_socket.tryCommand("POST", &code);
    if (result != NNTPErrNone)
        return result;
    if (code == 503)
        return NNTPErrConnectionClosed;
    // 340 is the go-ahead for sending the article. After any other code the server expects
    // commands, and header lines would be read as such.
    if (code != 340)
        return NNTPErrPostCommandFailed;
    // Read from the socket before any other reply is read, because each line read clears the
    // message there.
    std::string messageId = proposedMessageId(m_socket.statusMessage());
    if (!messageId.empty()) {
        m_statusCleared = true;
    } else {
        NBServer* server = m_socket.server();
        messageId = ownMessageId(now, ::random(), article.email, server ? server->address() : "localhost");
    }
    // Stored before the headers are sent, so it is set even when sending them fails.
    m_lastMessageId = messageId;
    // Uses the same article as the check above, so it cannot be refused here and the result is
    // used without a test.
    auto lines = headerLines(article, now, messageId, why);
    // The empty line ends the headers; what follows it is the body.
    lines->push_back("");
    for (const std::string& line : *lines)
        if (m_socket.writeLine(line) != NNTPErrNone)
            return NNTPErrWriteFailed;
    return NNTPErrNone;
}

// Puts the body into the form NNTP requires: every line break becomes CRLF, and a dot at the start
// of a line is doubled, as a lone dot ends the article. "a\n.b" goes out as "a\r\n..b\r\n". The
// bytes are otherwise sent unconverted.
NNTPErr NNTPSocketPosting::writeCString(const char* bytes, int length) {
    if (!m_socket.isConnected())
        return NNTPErrConnectionClosed;
    std::string out;
    // Leaves room for some added CRs and dots to avoid repeated growth; the string still grows if
    // they need more. A negative length counts as zero here, and the loop below then does not run.
    out.reserve(static_cast<std::size_t>(std::max(length, 0)) +
                static_cast<std::size_t>(std::max(length, 0)) / 32 + 8);
    bool lineStart = true;
    for (int i = 0; i < length; ++i) {
        char c = bytes[i];
        if (c == '\r') {
            out += "\r\n";
            // Takes CR LF as one break. Without this, the LF would add an empty line after every
            // line of such a body.
            if (i + 1 < length && bytes[i + 1] == '\n')
                ++i;
            lineStart = true;
            continue;
        }
        if (c == '\n') {
            out += "\r\n";
            lineStart = true;
            continue;
        }
        // Only the first character of a line matters: "a.b" stays as it is. lineStart begins as
        // true, so a dot at the very start of the body is doubled too.
        if (c == '.' && lineStart)
            out += '.';
        out += c;
        lineStart = false;
    }
    // Added whatever the body ends with, so that the dot sent by finishPost() stands on a line of
    // its own.
    out += "\r\n";
    // Bodies go out unthrottled and uncounted.
    int fd = m_socket.sock();
    std::size_t offset = 0;
    while (offset < out.size()) {
        // writeOnce() sets this to the number of bytes it really sent, which may be fewer, and the
        // next round continues from there.
        std::size_t step = out.size() - offset;
        NNTPErr result = m_socket.writeOnce(out.data() + offset, step);
        if (result != NNTPErrNone) {
            m_socket.appendWriteTranscript("*** (%i) Write failed", fd);
            m_socket.close();
            return result;
        }
        offset += step;
    }
    return NNTPErrNone;
}

// Ends the article with a lone dot and waits for the verdict. It must follow the headers and body
// directly, since the server takes everything up to that dot as part of the article. Only 240
// counts as posted.
NNTPErr NNTPSocketPosting::finishPost() {
    m_statusCleared = false;
    if (m_socket.writeLine(".") != NNTPErrNone)
        return NNTPErrWriteFailed;
    int code = 0;
    NNTPErr result = m_socket.readStatus(code);
    if (result != NNTPErrNone)
        return result;
    return code == 240 ? NNTPErrNone : NNTPErrPostCommandFailed;
}

// Runs the whole sequence of headers, body and final dot, and stops at the first failure. The dot
// is not sent after a failed body, so a cut-off article is not completed.
NNTPErr NNTPSocketPosting::postMessage(const Article& article, std::string_view body) {
    // writeCString() takes an int, so the size is checked first, before POST has been sent and the
    // server expects an article.
    if (body.size() > static_cast<std::size_t>(INT32_MAX))
        return NNTPErrPostCommandFailed;
    NNTPErr result = writeMessageHeader(article);
    if (result != NNTPErrNone)
        return result;
    // Decoded for the transcript only, with Latin-1 as the fallback if the bytes do not fit the
    // article's encoding. The server gets the original bytes of body.
    std::string text = platform::decodeString(body, article.encoding).value_or(nbnntp::latin1ToUTF8(body));
    m_socket.appendWriteTranscript("(%d)-> %s", m_socket.sock(), text.c_str());
    if (writeCString(body.data(), static_cast<int>(body.size())) != NNTPErrNone)
        return NNTPErrWriteFailed;
    return finishPost();
}
