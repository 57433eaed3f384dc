// SPDX-License-Identifier: MIT
// The NNTP commands of NNTPSocket and their retry core.
#include "NNTPSocket.h"

#include "Log.h"
#include "NBMessageConsumer.h"
#include "NBMessageOverviewClient.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupListObserver.h"
#include "NNTPText.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

// Optional sign, then digits up to the first non-digit; answers where it stopped.
const char* scanInt64(const char* p, const char* end, int64_t& value) {
    // Without digits the value is 0, and the answer points at the first character that is not part
    // of the number. So "-17 x" gives -17 and stops at the space.
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    // The digits gather in an unsigned value because a number with too many of them then wraps,
    // where signed overflow would be undefined.
    uint64_t v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return p;
}

// Reads the digits at the start of a reply line: "211 12 100 111" gives 211, and a line that
// starts with anything else gives 0. No further digit is taken once the value reaches 100000000,
// so it stays at or below 999999999 and fits an int.
int leadingCode(const char* line, int32_t length) {
    int value = 0;
    for (int i = 0; i < length && line[i] >= '0' && line[i] <= '9' && value < 100000000; ++i)
        value = value * 10 + (line[i] - '0');
    return value;
}

// The longest overview line taken whole; longer ones are skipped.
constexpr size_t kMaxOverviewLine = 1 << 20;

} // namespace

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. getMessageOverviewFormat() falls back on it.
const std::vector<std::string>& NNTPSocket::defaultOverviewFormat() {
    static const std::vector<std::string> format{"Subject",    "From",  "Date",  "Message-ID",
                                                 "References", "Bytes", "Lines", "Xref"};
    return format;
}

// Expects the id without its angle brackets, which getMessageId() strips before and adds again
// after. Spaces, CR and LF are refused, so an id can neither end the command line early nor add an
// argument: "a@b" passes, "a b@c" does not.
bool NNTPSocket::isValidMessageId(std::string_view messageId) {
    if (messageId.empty() || messageId.size() > 250)
        return false;
    return std::all_of(messageId.begin(), messageId.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && c != '<' && c != '>';
    });
}

bool NNTPSocket::isValidNewsgroupName(std::string_view name) {
    if (name.empty() || name.size() > 497)
        return false;
    // Printable, no spaces and none of the wildmat characters a name never holds.
    return std::all_of(name.begin(), name.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && c != '*' && c != '?' && c != '[' && c != '\\' && c != '!' && c != ',';
    });
}

// NNTPErrNone only says that a status line was read, and that status may still be a refusal such
// as 480. On any other result the status means nothing.
NNTPErr NNTPSocket::tryOnce(const std::string& command, int& status) {
    NNTPErr result = writeLine(command);
    if (result != NNTPErrNone)
        return result;
    return readStatus(status);
}

// Each kind of recovery repeats the command once at most, so a server that keeps refusing cannot
// hold the caller in a loop. NNTPErrNone means a final status arrived, so callers must still check
// the code. Most failures leave *status untouched.
NNTPErr NNTPSocket::tryCommand(const std::string& command, int* status) {
    int code = -1;
    NNTPErr result = tryOnce(command, code);
    if (result != NNTPErrNone)
        return result;
    // The server has no group selected but this socket remembers one: select it again and repeat.
    // Without a remembered group the 412 goes to the caller.
    if (code == 412 && m_newsgroup) {
        result = selectNewsgroup(m_newsgroup);
        if (result == NNTPErrNone)
            result = tryOnce(command, code);
        if (result != NNTPErrNone)
            return result;
    } else if (code == 450 || code == 480) {
        result = login();
        if (result == NNTPErrNone)
            result = tryOnce(command, code);
        if (result != NNTPErrNone)
            return result;
    }
    // Not an else branch: the code may come from the repeated command above, and a server that
    // gives up at that point gets a new connection as well.
    if (code == 400 || code == 503) {
        quit();
        result = connect();
        // A group selection belongs to the connection, so it has to be made again before the
        // command, which may name articles by number.
        if (result == NNTPErrNone && m_newsgroup)
            result = selectNewsgroup(m_newsgroup);
        if (result == NNTPErrNone)
            result = tryOnce(command, code);
        if (result != NNTPErrNone)
            return result;
        // The new connection may want a login of its own. The group is selected after it, since an
        // earlier selection may have been refused or dropped.
        if (code == 450 || code == 480) {
            result = login();
            if (result == NNTPErrNone && m_newsgroup)
                result = selectNewsgroup(m_newsgroup);
            if (result == NNTPErrNone)
                result = tryOnce(command, code);
            if (result != NNTPErrNone) {
                // This exit hands out the code held so far along with the error, unlike the
                // failures above.
                if (status)
                    *status = code;
                return result;
            }
        }
    }
    if (status)
        *status = code;
    return NNTPErrNone;
}

// tryCommand() calls this to recover from 412, so it writes and reads for itself and has its own
// retries. Only a 211 reply changes the group's numbers and makes it the remembered group here.
NNTPErr NNTPSocket::selectNewsgroup(const std::shared_ptr<NBNewsgroup>& newsgroup) {
    if (!newsgroup)
        return NNTPErrNoSuchGroup;
    const std::string name = newsgroup->name();
    if (!isValidNewsgroupName(name)) {
        m_statusMessage = "Invalid newsgroup name";
        return NNTPErrNoSuchGroup;
    }
    const std::string command = "GROUP " + name;
    // The second round is for a GROUP repeated after a reconnect or a login.
    for (int attempt = 0; attempt < 2; ++attempt) {
        char* line = nullptr;
        int32_t length = 0;
        NNTPErr result = writeLine(command);
        if (result == NNTPErrNone) {
            BusyScope busy(*this);
            result = readLine(line, length, true);
        }
        // An empty line in place of a status counts as a broken connection. The command is sent
        // once more on a new one, and a second failure is reported as NNTPErrReadFailed whatever
        // its cause.
        if (result != NNTPErrNone || length == 0) {
            close();
            result = connect();
            if (result == NNTPErrNone)
                result = writeLine(command);
            if (result == NNTPErrNone) {
                BusyScope busy(*this);
                result = readLine(line, length, true);
            }
            if (result != NNTPErrNone || length == 0)
                return NNTPErrReadFailed;
        }
        if (m_lastLineUnended || !isStatusLine(line, length))
            return protocolError(line, length);
        int code = leadingCode(line, length);
        if (code == 400 || code == 503) {
            quit();
            result = connect();
            if (result != NNTPErrNone)
                return result;
            continue;
        }
        // Step over the code and the one character after it: "211 12 100 111 misc.test" leaves "12
        // 100 111 misc.test". A reply with nothing after its code is a failed command.
        const char* p = line;
        const char* end = line + length;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        if (p < end)
            ++p;
        if (p >= end)
            return NNTPErrGroupCommandFailed;
        std::string rest(p, end);
        m_statusMessage = nbnntp::latin1ToUTF8(rest);
        if (code == 211) {
            // The numbers are count, first and last, with one separator stepped over between them:
            // "12 100 111 misc.test" gives 12, 100 and 111. A missing number becomes 0.
            int64_t count = 0, first = 0, last = 0;
            const char* q = rest.data();
            const char* qend = q + rest.size();
            q = scanInt64(q, qend, count);
            if (q < qend)
                ++q;
            q = scanInt64(q, qend, first);
            if (q < qend)
                ++q;
            scanInt64(q, qend, last);
            // The count is stored unsigned, so a negative one is raised to 0 first; cast as it is,
            // -5 would become a huge number.
            newsgroup->setMessageCount(static_cast<uint64_t>(std::max<int64_t>(count, 0)));
            newsgroup->setFirstIndex(first);
            newsgroup->setLastIndex(last);
            m_newsgroup = newsgroup;
            return NNTPErrNone;
        }
        if (code == 411)
            return NNTPErrNoSuchGroup;
        // Only the first round logs in. A server that still asks for a login afterwards gets
        // NNTPErrGroupCommandFailed.
        if (attempt == 0 && (code == 450 || code == 480)) {
            if (login() != NNTPErrNone)
                return NNTPErrGroupCommandFailed;
            continue;
        }
        if (platform::debugLoggingEnabled())
            platform::debugLogf("GROUP failed: %d %s", code, m_statusMessage.c_str());
        return NNTPErrGroupCommandFailed;
    }
    // Reached when the second round also met 400 or 503: the connection has been opened again, but
    // GROUP is not sent a third time.
    return NNTPErrGroupCommandFailed;
}

std::vector<std::string> NNTPSocket::getMessageOverviewFormat() {
    int code = 0;
    if (tryCommand("LIST OVERVIEW.FMT", &code) != NNTPErrNone || code != 215)
        return defaultOverviewFormat();
    std::vector<std::string> names;
    bool known = false;
    while (auto line = readString()) {
        if (*line == ".")
            break;
        // Only the part before the colon is kept, so "Xref:full" becomes "Xref". A line without a
        // colon is taken whole.
        std::string name = line->substr(0, line->find(':'));
        known = known || name == "Subject" || name == "From";
        names.push_back(std::move(name));
    }
    // A reply naming neither Subject nor From is not believed to be a field list, and the default
    // order is used instead.
    if (names.empty() || !known)
        return defaultOverviewFormat();
    return names;
}

namespace {

// Both ends belong to the range: 1 and 10000 give "XOVER 1-10000", which asks for 10000 numbers.
std::string overviewCommand(int64_t first, int64_t last) {
    return platform::formatString("XOVER %lld-%lld", static_cast<long long>(first),
                                  static_cast<long long>(last));
}

// The result of an XOVER status other than 224.
NNTPErr overviewStatusResult(int code) {
    // Only "no articles" is an empty range; anything else is a failure
    // that must not be stored as loaded.
    if (code == 420 || code == 423)
        return NNTPErrNone;
    if (code == 412)
        return NNTPErrNoGroupSelected;
    if (code == 450 || code == 480)
        return NNTPErrAuthenticationRequired;
    if (code == 400 || code == 503)
        return NNTPErrConnectionClosed;
    return NNTPErrGetMessageFailed;
}

} // namespace

// With a step of 10000, the range 1 to 25000 goes out as 1-10000, 10001-20000 and 20001-25000. The
// second request is written once the first status is known and before the first lines are read, so
// one request at most is waiting ahead of the reply being read.
NNTPErr NNTPSocket::getMessageOverviewsFromIndex(int64_t first, int64_t last,
                                                 NBMessageOverviewClient& client) {
    const int64_t step = m_overviewRequestLength;
    if (step <= 0 || first > last || last - first < step)
        return getMessageOverviewRange(first, last, client);
    // Taking the flag also clears it, so a cancel stops one operation and not the next one too.
    if (m_cancelFlag.exchange(false))
        return NNTPErrCancelled;
    // Compares the distance left instead of from + step, which could overflow near the largest
    // number. From 20001 with last 25000 the distance is 4999, below 10000, so the part ends at
    // 25000.
    auto endOf = [&](int64_t from) { return last - from < step ? last : from + step - 1; };
    int64_t from = first;
    // The status of [from, endOf(from)] was already asked for when pipelined.
    bool pipelined = false;
    for (;;) {
        const int64_t to = endOf(from);
        int code = -1;
        NNTPErr result = NNTPErrNone;
        if (pipelined)
            result = readStatus(code);
        // An unexpected answer to a pipelined request goes through the retry
        // core (group, login, reconnect) as a request of its own; nothing
        // else is outstanding then, as the next request follows only a good status.
        if (!pipelined || (result == NNTPErrNone && code != 224 && code != 420 && code != 423)) {
            result = tryCommand(overviewCommand(from, to), &code);
        }
        if (result != NNTPErrNone)
            return result;
        if (code != 224 && code != 420 && code != 423)
            return overviewStatusResult(code);
        // Soft cancel: finish this reply, ask for nothing more.
        const bool more = to < last && !m_cancelFlag.load();
        if (more) {
            result = writeLine(overviewCommand(to + 1, endOf(to + 1)));
            if (result != NNTPErrNone)
                return result;
        }
        // A part answered with 420 or 423 has no lines to read, but the loop goes on, since later
        // parts may hold articles.
        if (code == 224) {
            BusyScope busy(*this);
            result = readMessageOverviewLines(client);
            if (result != NNTPErrNone)
                return result;
        }
        // If the next request is already out, the loop goes round even when a cancel has come in
        // since: that reply must be read, or it would be taken for the answer to a later command.
        if (!more)
            return m_cancelFlag.exchange(false) ? NNTPErrCancelled : NNTPErrNone;
        from = to + 1;
        pipelined = true;
    }
}

NNTPErr NNTPSocket::getMessageOverviewRange(int64_t first, int64_t last, NBMessageOverviewClient& client) {
    if (m_cancelFlag.exchange(false))
        return NNTPErrCancelled;
    int code = 0;
    NNTPErr result = tryCommand(overviewCommand(first, last), &code);
    if (result != NNTPErrNone)
        return result;
    if (code != 224)
        return overviewStatusResult(code);
    BusyScope busy(*this);
    result = readMessageOverviewLines(client);
    // The reply was read to its end, so a cancel that arrived meanwhile is dropped and the range
    // counts as loaded. Left set, it would stop the next operation.
    if (result == NNTPErrNone)
        m_cancelFlag.store(false);
    return result;
}

// Call only after a 224 status. Reads up to the closing "." and hands each overview line to the
// client while it still lies in the read buffer, except for joined lines, which come from
// longLine.
NNTPErr NNTPSocket::readMessageOverviewLines(NBMessageOverviewClient& client) {
    NNTPErr result = NNTPErrNone;
    int count = 0;
    // A line longer than the read buffer comes as pieces that fill it
    // exactly; they are joined into one line, and a line past any real
    // overview line is skipped whole rather than cut into entries.
    std::string longLine;
    bool inLongLine = false;
    bool tooLong = false;
    for (;;) {
        char* line = nullptr;
        int32_t length = 0;
        result = readLine(line, length, false);
        if (result != NNTPErrNone) {
            // A cancel can make the read fail, so a set flag explains the error and replaces it.
            if (m_cancelFlag.exchange(false))
                result = NNTPErrCancelled;
            return result;
        }
        // A line of 40000 bytes comes as 16384, 16384 and 7232: two pieces, then the end. Any
        // length other than kBufferLength ends the long line, zero included.
        const bool piece = length == kBufferLength;
        if (piece || inLongLine) {
            // Checked before appending, so the joined line never passes 1048576 bytes. That is 64
            // full pieces; a 65th drops the text, and the rest is read without being kept.
            if (!tooLong && longLine.size() + static_cast<size_t>(length) > kMaxOverviewLine) {
                tooLong = true;
                longLine = std::string();
            }
            if (!tooLong)
                longLine.append(line, static_cast<size_t>(length));
            inLongLine = piece;
            if (piece)
                continue;
            ++count;
            if (tooLong) {
                platform::logf("Skipping an overview line longer than %zu bytes", kMaxOverviewLine);
                tooLong = false;
                continue;
            }
            // The CR before the LF may have ended the previous piece.
            while (!longLine.empty() && longLine.back() == '\r')
                longLine.pop_back();
            if (!longLine.empty())
                client.socketDidReceiveMessageOverview(*this, longLine.data(),
                                                       static_cast<int32_t>(longLine.size()));
            longLine.clear();
            continue;
        }
        // Only a line of its own gets this far. A "." that is the last piece of a long line was
        // joined above and does not end the reply.
        if (length == 1 && line[0] == '.')
            break;
        ++count;
        if (length > 0)
            client.socketDidReceiveMessageOverview(*this, line, length);
    }
    if (count == 1)
        appendReadTranscript("(%d)<- [1 line read]", m_sock.load());
    else
        appendReadTranscript("(%d)<- [%i lines read]", m_sock.load(), count);
    return NNTPErrNone;
}

// An article number only has meaning within the selected group, so this depends on an earlier
// selectNewsgroup(); a Message-ID does not.
NNTPErr NNTPSocket::getMessageIndex(int32_t index, bool withHeaders, NBMessageConsumer& consumer) {
    return getMessage(std::to_string(index), withHeaders, consumer);
}

NNTPErr NNTPSocket::getMessageId(std::string_view messageId, bool withHeaders, NBMessageConsumer& consumer) {
    // Takes the id with or without brackets: "<a@b>" and "a@b" both end up as "<a@b>" in the
    // command. The size check comes first because front() and back() need a character to look at.
    if (messageId.size() >= 2 && messageId.front() == '<' && messageId.back() == '>')
        messageId = messageId.substr(1, messageId.size() - 2);
    // Ids come from articles and NZB files: nothing in them may change the command.
    if (!isValidMessageId(messageId)) {
        m_statusMessage = "Invalid Message-ID";
        return NNTPErrNoSuchArticle;
    }
    return getMessage("<" + std::string(messageId) + ">", withHeaders, consumer);
}

NNTPErr NNTPSocket::getMessage(const std::string& argument, bool withHeaders, NBMessageConsumer& consumer) {
    if (m_cancelFlag.exchange(false))
        return NNTPErrCancelled;
    // Kept in a local because readArticleLines() sends the same command again if the reply times
    // out half way.
    const std::string command = (withHeaders ? "ARTICLE " : "BODY ") + argument;
    int code = 0;
    NNTPErr result = tryCommand(command, &code);
    if (result != NNTPErrNone)
        return result;
    if (code == 503)
        return NNTPErrConnectionClosed;
    if (code == 412)
        return NNTPErrNoGroupSelected;
    if (code == 423 || code == 430)
        return NNTPErrNoSuchArticle;
    if (code < 220 || code > 229)
        return NNTPErrGetMessageFailed;
    return readArticleLines(consumer, &command);
}

// For a caller that has already read the status line. With no command to repeat, a time-out is
// returned as an error instead of being resumed.
NNTPErr NNTPSocket::readMessageForConsumer(NBMessageConsumer& consumer) {
    return readArticleLines(consumer, nullptr);
}

namespace {

// memchr finds line feeds many bytes a step; a plain counting loop does not.
int lineFeeds(std::string_view text) {
    // A last line without its line feed is not counted: "a\nb\nc" gives 2.
    int count = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!lf)
            break;
        ++count;
        p = lf + 1;
    }
    return count;
}

} // namespace

// Delivers an article by two routes, raw blocks and single lines, which may alternate. linesRead
// counts over both, since a resume uses it to know how much of the repeated reply to drop.
NNTPErr NNTPSocket::readArticleLines(NBMessageConsumer& consumer, const std::string* resumeCommand) {
    BusyScope busy(*this);
    int linesRead = 0;
    int toSkip = 0;
    try {
        for (;;) {
            // Whole lines already received go to a consumer that takes them
            // at once; a line it leaves comes through the line reader below.
            if (toSkip == 0 && !m_cancelFlag.load(std::memory_order_relaxed) && consumer.acceptsRawBody()) {
                const std::string_view pending = bufferedLines();
                if (!pending.empty()) {
                    const NBRawBodyResult taken =
                        consumer.didReceiveRawBody(pending.data(), pending.size(), this);
                    if (taken.consumed > 0) {
                        // The count must match what the consumer took. Too low, and a resume would
                        // deliver lines twice; too high, and it would leave some out.
                        linesRead += lineFeeds(pending.substr(0, taken.consumed));
                        skipBuffered(taken.consumed);
                    }
                    if (taken.terminated)
                        break;
                }
            }
            char* line = nullptr;
            int32_t length = 0;
            NNTPErr result = readLine(line, length, false);
            if (result == NNTPErrReadTimedOut && resumeCommand) {
                // Resume: ask again and drop what was already delivered, so the
                // consumer sees every line once.
                appendReadTranscript("*** (%i) Read timed out, trying again", m_sock.load());
                result = connect();
                int code = 0;
                // If the new connection has no group selected, an article number is answered with
                // 412, and tryCommand() then selects the remembered group and asks again.
                if (result == NNTPErrNone)
                    result = tryCommand(*resumeCommand, &code);
                if (result != NNTPErrNone)
                    return result;
                if (code == 503)
                    return NNTPErrConnectionClosed;
                if (code == 423 || code == 430)
                    return NNTPErrNoSuchArticle;
                if (code < 220 || code > 229)
                    return NNTPErrGetMessageFailed;
                // After 120 lines, the first 120 of the new reply are dropped and the next is
                // delivered. linesRead stands still meanwhile, so another time-out during the
                // skipping starts again from the same 120.
                toSkip = linesRead;
                continue;
            }
            if (result != NNTPErrNone) {
                platform::debugLogf("getMessage: error %d", result);
                // The decode flag is looked at only when the cancel flag is set, and tells a
                // transfer stopped by setDecodeError() from an ordinary cancel.
                if (m_cancelFlag.exchange(false))
                    result = m_decodeErrorFlag.exchange(false) ? NNTPErrDecodingFailed : NNTPErrCancelled;
                return result;
            }
            bool terminator = length == 1 && line[0] == '.';
            // The closing "." is never skipped. If the repeated article is shorter than what was
            // delivered, the loop still ends there and does not wait for lines that will not come.
            if (toSkip > 0 && !terminator) {
                --toSkip;
                continue;
            }
            ++linesRead;
            if (terminator)
                break;
            // NNTP doubles a dot at the start of a line so that text is not taken for the closing
            // ".". Moving the pointer on by one undoes this without copying: "..sig" becomes
            // ".sig".
            if (length >= 2 && line[0] == '.' && line[1] == '.') {
                ++line;
                --length;
            }
            // After a cancel the lines are still read but no longer delivered, which leaves the
            // connection at the end of the reply, ready for another command.
            if (!m_cancelFlag.load(std::memory_order_relaxed))
                consumer.didReceiveMessageLine(line, length, this);
        }
    } catch (const std::exception& e) {
        platform::debugLogf("getMessage exception: %s", e.what());
        // The exception left the article partly unread. The connection is given up, as the
        // remaining lines would be read as the answer to the next command.
        quit();
        return NNTPErrConnectionClosed;
    }
    return finishTransfer(linesRead);
}

NNTPErr NNTPSocket::finishTransfer(int linesRead) {
    if (linesRead == 1)
        appendReadTranscript("(%d)<- [1 line read]", m_sock.load());
    else
        appendReadTranscript("(%d)<- [%i lines read]", m_sock.load(), linesRead);
    // Even a fully read article is reported as cancelled if the flag was set on the way, since
    // lines may have been held back from the consumer. Both flags are cleared for the next
    // transfer.
    if (m_cancelFlag.exchange(false))
        return m_decodeErrorFlag.exchange(false) ? NNTPErrDecodingFailed : NNTPErrCancelled;
    return NNTPErrNone;
}

NNTPErr NNTPSocket::loadNewsgroupListWithObserver(NBNewsgroupListObserver& observer) {
    if (m_cancelFlag.exchange(false))
        return NNTPErrCancelled;
    int code = 0;
    NNTPErr result = tryCommand("LIST", &code);
    if (result != NNTPErrNone)
        return result;
    if (code != 215)
        return NNTPErrListCommandFailed;
    BusyScope busy(*this);
    int count = 0;
    for (;;) {
        char* line = nullptr;
        int32_t length = 0;
        result = readLine(line, length, false);
        if (result != NNTPErrNone)
            break;
        if (length == 1 && line[0] == '.')
            break;
        ++count;
        // Groups reach the observer as they are read, so it may already hold part of the list when
        // this method returns an error.
        observer.addNewsgroup(nbnntp::latin1ToUTF8({line, static_cast<size_t>(length)}));
    }
    // Checked before the read error, so a read that failed because of a cancel is reported as the
    // cancel.
    if (m_cancelFlag.exchange(false))
        return NNTPErrCancelled;
    // A list cut short is reported: the lines delivered stand, but the caller
    // must not take the list as complete.
    if (result != NNTPErrNone)
        return result;
    if (count == 1)
        appendReadTranscript("(%d)<- [1 line read]", m_sock.load());
    else
        appendReadTranscript("(%d)<- [%i lines read]", m_sock.load(), count);
    return NNTPErrNone;
}

// An empty vector means the server has no new groups; nullopt means the answer could not be had.
std::optional<std::vector<std::string>> NNTPSocket::getNewNewsgroupsSince(std::time_t date) {
    std::tm utc{};
    gmtime_r(&date, &utc);
    char stamp[64];
    // The time is written in UTC to match the GMT at its end: a date of 0 gives "19700101 000000
    // GMT".
    std::strftime(stamp, sizeof stamp, "%Y%m%d %H%M%S GMT", &utc);
    int code = 0;
    if (tryCommand(std::string("NEWGROUPS ") + stamp, &code) != NNTPErrNone || code != 231)
        return std::nullopt;
    BusyScope busy(*this);
    std::vector<std::string> lines;
    for (;;) {
        char* line = nullptr;
        int32_t length = 0;
        // A list cut short is no list: the caller would take missing groups as not new.
        if (readLine(line, length, false) != NNTPErrNone)
            return std::nullopt;
        if (length == 1 && line[0] == '.')
            break;
        // Converted into a string of its own, because the next read may overwrite the line.
        lines.push_back(nbnntp::latin1ToUTF8({line, static_cast<size_t>(length)}));
    }
    int count = static_cast<int>(lines.size());
    if (count == 1)
        appendReadTranscript("(%d)<- [1 line read]", m_sock.load());
    else
        appendReadTranscript("(%d)<- [%i lines read]", m_sock.load(), count);
    return lines;
}
