// SPDX-License-Identifier: MIT
// Line reading and writing of NNTPSocket: the receive buffer, the rate
// limiter, smoothed transfer rates and the transcript.
#include "NNTPSocket.h"

#include "NBTransferRateLimiter.h"

#include "Log.h"
#include "NBTranscript.h"
#include "NNTPText.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace {

// Rounds down to whole microseconds, so a pause under one microsecond, zero or a negative one
// returns at once. The pacing code can therefore pass in a computed difference without checking
// its sign.
void sleepSeconds(double seconds) {
    auto micros = static_cast<long long>(std::floor(seconds * 1000000.0));
    if (micros > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

} // namespace

// Both append helpers and the line reader end up here. It tests m_transcript itself, because some
// callers hand over a finished line without having tested it first.
void NNTPSocket::transcriptLine(bool outgoing, std::string line) {
    if (!m_transcript)
        return;
    if (outgoing)
        m_transcript->appendOutgoing(std::move(line));
    else
        m_transcript->appendIncoming(std::move(line));
}

// Leaves before formatting when there is no transcript, so a call costs almost nothing then. The
// arguments follow printf rules: text from outside belongs in an argument such as %s and not in
// the format.
void NNTPSocket::appendWriteTranscript(const char* format, ...) {
    if (!m_transcript)
        return;
    va_list args;
    va_start(args, format);
    std::string line = platform::vformatString(format, args);
    va_end(args);
    transcriptLine(true, std::move(line));
}

void NNTPSocket::appendReadTranscript(const char* format, ...) {
    if (!m_transcript)
        return;
    va_list args;
    va_start(args, format);
    std::string line = platform::vformatString(format, args);
    va_end(args);
    transcriptLine(false, std::move(line));
}

void NNTPSocket::appendWriteTranscriptLinesWritten(int count) {
    if (count == 1)
        appendWriteTranscript("(%d)-> [1 line written]", m_sock.load());
    else
        appendWriteTranscript("(%d)-> [%i lines written]", m_sock.load(), count);
}

// Blocks until the socket is ready or the time is up. A positive poll result also covers an error
// or hang-up on the socket; that counts as ready here, and the caller's next read or write then
// reports the actual failure.
NNTPErr NNTPSocket::waitFor(bool forWrite, double seconds) {
    pollfd p{m_sock.load(), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    if (!forWrite) {
        // Acknowledge what arrived before waiting for more: a server that
        // writes a reply's status line and its lines apart (nnrpd does)
        // holds the rest back until that ACK, which the kernel would
        // otherwise delay by 40 ms. The setting lapses, so it is made anew
        // before every wait.
        const int on = 1;
        ::setsockopt(p.fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
    // The fraction of a second is dropped before scaling: 2.9 waits 2000 ms, and anything from 0
    // up to 1 only polls once without waiting.
    int timeoutMs = static_cast<int>(seconds) * 1000;
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs);
        // A signal restarts the wait with the full time-out, not with what was left of it.
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return NNTPErrReadFailed;
        if (r == 0)
            return NNTPErrReadTimedOut;
        return NNTPErrNone;
    }
}

// Hands out the next line as a pointer into the receive buffer, without CR or LF and ended by a
// NUL. Bytes from m_lineptr up to m_bufptr are received but not yet handed out; the loop searches
// them and reads more only if they hold no whole line. The pointer is good only until the next
// read, which may move or overwrite the buffer. On an error, line and length stay as they were.
NNTPErr NNTPSocket::readLineWithoutLimit(char*& line, int32_t& length, bool log) {
    clearStatusMessage();
    char* buffer = m_buffer.get();
    // The NUL that ended the previous piece of an overlong line was written over the first byte of
    // the following piece. That byte has to go back before anything is searched, or the line would
    // lose it.
    if (m_savedBytePosition >= 0) {
        buffer[m_savedBytePosition] = m_savedByte;
        m_savedBytePosition = -1;
    }
    if (m_lineptr > m_bufptr)
        platform::conditionFailed("read buffer pointers are ordered wrong");
    // Only this thread counts received bytes: a plain add, not a locked one.
    auto countReceived = [this](int64_t bytes) {
        m_bytesReceived.store(m_bytesReceived.load(std::memory_order_relaxed) + bytes,
                              std::memory_order_relaxed);
    };
    // Marks how far the search for a line feed has come, so bytes already looked at are not
    // scanned again after each read.
    int searchFrom = m_lineptr;
    for (;;) {
        // A line is at most kBufferLength bytes before its line feed.
        const int searchEnd = std::min(m_bufptr, m_lineptr + kBufferLength);
        if (searchEnd > searchFrom) {
            auto* lf = static_cast<char*>(
                std::memchr(buffer + searchFrom, '\n', static_cast<size_t>(searchEnd - searchFrom)));
            if (lf) {
                int lfPos = static_cast<int>(lf - buffer);
                char* start = buffer + m_lineptr;
                // The count includes the line feed and any CR, as it is taken before they are cut
                // off. With m_lineptr 10 and the line feed at 15, 6 bytes are counted.
                countReceived(lfPos + 1 - m_lineptr);
                *lf = 0;
                int len = lfPos - m_lineptr;
                // Strips every CR at the end, not just one: "ok\r\r\n" comes out as "ok" with
                // length 2. A CR inside the line stays.
                while (len > 0 && start[len - 1] == '\r')
                    start[--len] = 0;
                m_lineptr = lfPos + 1;
                m_lastLineUnended = false;
                // With everything handed out, both positions return to the start, which gives the
                // next read the whole buffer without moving bytes. The line just returned stays
                // intact until that read.
                if (m_lineptr == m_bufptr)
                    m_lineptr = m_bufptr = 0;
                line = start;
                length = len;
                // The transcript gets UTF-8, while the caller gets the bytes as the server sent
                // them.
                if (log && m_transcript)
                    transcriptLine(false,
                                   platform::formatString(
                                       "(%d)<- %s", m_sock.load(),
                                       nbnntp::latin1ToUTF8({start, static_cast<size_t>(len)}).c_str()));
                return NNTPErrNone;
            }
            searchFrom = searchEnd;
        }
        if (m_bufptr - m_lineptr >= kBufferLength) {
            // A line longer than kBufferLength comes out in pieces.
            char* start = buffer + m_lineptr;
            const int pieceEnd = m_lineptr + kBufferLength;
            // Only when more bytes follow does the NUL land on a received byte that must be kept.
            // If the piece ends exactly at m_bufptr, there is nothing to restore.
            if (pieceEnd < m_bufptr) {
                m_savedBytePosition = pieceEnd;
                m_savedByte = buffer[pieceEnd];
            }
            buffer[pieceEnd] = 0;
            m_lineptr = pieceEnd;
            // Tells readStatus() and bufferedLines() that the next bytes continue this line and do
            // not start a new one. It is cleared once a line feed is found.
            m_lastLineUnended = true;
            if (m_lineptr == m_bufptr)
                m_lineptr = m_bufptr = 0;
            countReceived(kBufferLength);
            line = start;
            length = kBufferLength;
            if (log && m_transcript)
                transcriptLine(false,
                               platform::formatString("(%d)<- %s", m_sock.load(),
                                                      nbnntp::latin1ToUTF8({start, kBufferLength}).c_str()));
            return NNTPErrNone;
        }
        if (m_lineptr > m_bufptr) {
            m_lineptr = m_bufptr = 0;
            return NNTPErrReadFailed;
        }
        // Moves bytes only when the space at the end runs short, so most lines cost no copying.
        // With m_lineptr at 0 a move would gain nothing.
        if (kReceiveCapacity - m_bufptr < kMinimumRead && m_lineptr != 0) {
            // What is left is less than one line: move it to the front.
            std::memmove(buffer, buffer + m_lineptr, static_cast<size_t>(m_bufptr - m_lineptr));
            m_bufptr -= m_lineptr;
            // The search position refers to the same bytes as before, so it shifts with them. Left
            // alone, it would point past bytes not yet searched, and a line feed there could be
            // missed.
            searchFrom -= m_lineptr;
            m_lineptr = 0;
        }

        int fd = m_sock.load();
        if (fd == -1)
            return NNTPErrReadFailed;
        const int room = kReceiveCapacity - m_bufptr;
        ssize_t n;
        int savedErrno = 0;
        // Repeats until there are bytes, an end or an error. Afterwards n is the byte count, 0 for
        // an orderly end, -1 for a failed read, -2 for a time-out and -3 for a failed wait; the
        // last two are this function's own values.
        for (;;) {
            if (m_ssl) {
                // SSL_get_error() also looks at the thread's OpenSSL error queue, so an old entry
                // left there could make this read look failed.
                ERR_clear_error();
                int r = SSL_read(m_ssl, buffer + m_bufptr, room);
                if (r > 0) {
                    n = r;
                    break;
                }
                int error = SSL_get_error(m_ssl, r);
                // TLS may have to write before it can go on reading, so the wait follows the
                // direction OpenSSL asks for and not the direction of the call.
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                    NNTPErr w = waitFor(error == SSL_ERROR_WANT_WRITE, socketTimeout());
                    if (w == NNTPErrNone)
                        continue;
                    n = w == NNTPErrReadTimedOut ? -2 : -3;
                    break;
                }
                // The peer ended the TLS session in an orderly way, which is treated like a zero
                // from recv().
                if (error == SSL_ERROR_ZERO_RETURN) {
                    n = 0;
                    break;
                }
                savedErrno = errno != 0 ? errno : EIO;
                if (error == SSL_ERROR_SYSCALL && savedErrno == 0)
                    n = 0;
                else
                    n = -1;
                break;
            }
            // Read what is there; wait only when nothing is.
            n = ::recv(fd, buffer + m_bufptr, static_cast<size_t>(room), MSG_DONTWAIT);
            if (n >= 0)
                break;
            // Kept at once, because the calls made before the error is finally judged may change
            // errno.
            savedErrno = errno;
            if (savedErrno == EINTR)
                continue;
            if (savedErrno != EAGAIN && savedErrno != EWOULDBLOCK)
                break;
            // Waiting counts as activity, as a server that sends nothing
            // is told apart by the time-out, not by the idle check.
            m_lastActivityTime.store(now(), std::memory_order_relaxed);
            NNTPErr w = waitFor(false, socketTimeout());
            if (w == NNTPErrNone)
                continue;
            n = w == NNTPErrReadTimedOut ? -2 : -3;
            break;
        }
        if (n == -3)
            return NNTPErrReadFailed;
        // A time-out ends the session through quit(), while an end of stream or a failed read goes
        // through close(). The transcript line is written first and uses the fd taken before the
        // read.
        if (n == -2) {
            appendReadTranscript("*** (%d) Read timed out", fd);
            quit();
            return NNTPErrReadTimedOut;
        }
        // Reached for an end of stream and a failed read too, so this time alone does not prove
        // that bytes came in. m_lastByteTime below is set only after a read that delivered some.
        m_lastActivityTime.store(now(), std::memory_order_relaxed);
        // Bytes still waiting for their line feed are not handed out as a last line; the caller
        // only learns that the connection closed.
        if (n == 0) {
            close();
            platform::debugLogf("NNTPSocket.readLine: *** connection closed");
            return NNTPErrConnectionClosed;
        }
        if (n < 0) {
            platform::debugLogf("NNTPSocket.readLine: *** read failed");
            appendReadTranscript("*** (%d) Read failed", fd);
            close();
            if (savedErrno == EAGAIN)
                return NNTPErrReadTimedOut;
            if (savedErrno == ECONNRESET)
                return NNTPErrConnectionClosed;
            return NNTPErrReadFailed;
        }
        m_lastByteTime.store(m_lastActivityTime.load(std::memory_order_relaxed), std::memory_order_relaxed);
        m_bufptr += static_cast<int>(n);
    }
}

// The usual way to read a line: the rate limit is applied after the line has been taken from the
// buffer, and only when that worked. The length passed on lacks the line ending, so pacing counts
// slightly fewer bytes than m_bytesReceived does.
NNTPErr NNTPSocket::readLine(char*& line, int32_t& length, bool log) {
    NNTPErr result = readLineWithoutLimit(line, length, log);
    if (result == NNTPErrNone)
        paceRead(length);
    return result;
}

// Lets a caller look at received bytes without copying them; skipBuffered() then marks them as
// used. The view may end in the middle of a line and holds only until the next read. It is empty
// after a piece of an overlong line, since its start would not be the start of a line and one byte
// may be covered by a NUL.
std::string_view NNTPSocket::bufferedLines() const {
    if (m_lastLineUnended || !m_buffer || m_savedBytePosition >= 0)
        return {};
    return {m_buffer.get() + m_lineptr, static_cast<size_t>(m_bufptr - m_lineptr)};
}

// Takes bytes seen through bufferedLines() as read, with the same counting and pacing as
// readLine(). Asking for more than is buffered breaks the precondition and is reported through
// conditionFailed().
void NNTPSocket::skipBuffered(size_t bytes) {
    if (bytes == 0)
        return;
    if (bytes > static_cast<size_t>(m_bufptr - m_lineptr))
        platform::conditionFailed("skipped beyond the received bytes");
    m_lineptr += static_cast<int>(bytes);
    if (m_lineptr == m_bufptr)
        m_lineptr = m_bufptr = 0;
    // Under a limit a run is counted and held back in steps, as its lines would be: counted
    // whole, the rates shown while it waits would take it for one instant's arrival.
    const bool limited =
        m_rateLimiter ? m_rateLimiter->rate() > 0 : m_bandwidthLimit.load(std::memory_order_relaxed) > 0;
    // Without a limit the loop runs once with the whole run. With one, each step is counted just
    // before its own wait, and the last step is whatever remains.
    const size_t step = limited ? kLimitedStep : bytes;
    for (size_t done = 0; done < bytes;) {
        const size_t piece = std::min(step, bytes - done);
        // Only this thread counts received bytes: a plain add, not a locked one.
        m_bytesReceived.store(m_bytesReceived.load(std::memory_order_relaxed) + static_cast<int64_t>(piece),
                              std::memory_order_relaxed);
        paceRead(static_cast<int64_t>(piece));
        done += piece;
    }
}

// Slows the reader down after bytes were taken, which in turn lets the server's data pile up in
// the kernel. A shared m_rateLimiter takes precedence, and m_bandwidthLimit then has no effect on
// reads.
void NNTPSocket::paceRead(int64_t length) {
    if (m_rateLimiter) {
        // What a cancelled connection still drains from its buffers is not held back.
        if (!m_cancelFlag.load() && !m_shutDown.load()) {
            // Held back, the connection is not silent: its bytes reach the reader as
            // the limit lets them, however long ago they came in.
            m_heldByLimit.store(true, std::memory_order_relaxed);
            const bool limited = m_rateLimiter->pass(length);
            m_heldByLimit.store(false, std::memory_order_relaxed);
            if (limited)
                m_lastByteTime.store(now(), std::memory_order_relaxed);
        }
        return;
    }
    // The limit is read anew on each call, so a change applies from the next line on. Zero means
    // unlimited.
    double limit = m_bandwidthLimit.load(std::memory_order_relaxed);
    if (limit <= 0)
        return;
    double t = now();
    // Adds the time these bytes should take and subtracts the time that has passed. At 1000 bytes
    // per second, a 500-byte line read 0.1 s after the previous one adds 0.5 - 0.1 = 0.4 s of
    // waiting.
    m_sleepTime += static_cast<double>(length) / limit - (t - m_lastReadTime);
    // Idle time earns at most one second of credit. Without this floor a long pause would let a
    // long burst through at full speed.
    if (m_sleepTime < -1)
        m_sleepTime = -1;
    // Debts up to a millisecond are carried over to the next line instead of being slept off, so
    // short lines do not each cost a tiny sleep.
    if (m_sleepTime > 0.001) {
        m_heldByLimit.store(true, std::memory_order_relaxed);
        sleepSeconds(m_sleepTime);
        m_heldByLimit.store(false, std::memory_order_relaxed);
        // Uses the planned end of the sleep, not the real one. If the system sleeps longer, the
        // excess counts as elapsed time in the next call and is made up for there.
        t += m_sleepTime;
        m_sleepTime = 0;
    }
    m_lastReadTime = t;
    m_lastByteTime.store(t, std::memory_order_relaxed);
}

// Accepts three digits, the first from 1 to 5, followed by nothing, a space or a tab. "200 ready"
// and "200" pass; "2000", "600 x" and "20" do not.
bool NNTPSocket::isStatusLine(const char* line, int32_t length) {
    if (length < 3 || line[0] < '1' || line[0] > '5')
        return false;
    for (int i = 1; i < 3; ++i)
        if (line[i] < '0' || line[i] > '9')
            return false;
    return length == 3 || line[3] == ' ' || line[3] == '\t';
}

// Closes the connection, since after an unexpected line it is unknown which reply the next one
// belongs to. The text is copied first because line points into the receive buffer.
NNTPErr NNTPSocket::protocolError(const char* line, int32_t length) {
    const std::string sent = nbnntp::printablePrefix({line, static_cast<size_t>(std::max(length, 0))});
    appendReadTranscript("*** (%d) Protocol error", m_sock.load());
    platform::logf("NNTPSocket: protocol error, the server sent \"%s\"", sent.c_str());
    close();
    m_statusMessage = kProtocolErrorPrefix + platform::formatString("the server sent \"%s\"", sent.c_str());
    return NNTPErrReadFailed;
}

// Reads one line and splits it into code and text: "340 send it" gives 340 and the status message
// "send it". On failure the code is -1. A first piece of an overlong line is refused even if it
// starts with a proper code, as its rest would be taken for the next reply.
NNTPErr NNTPSocket::readStatus(int& code) {
    BusyScope busy(*this);
    char* line = nullptr;
    int32_t length = 0;
    NNTPErr result = readLine(line, length, true);
    if (result != NNTPErrNone) {
        code = -1;
        platform::debugLogf("readStatus: -1");
        return result;
    }
    if (m_lastLineUnended || !isStatusLine(line, length)) {
        code = -1;
        return protocolError(line, length);
    }
    int i = 0;
    int value = 0;
    for (; i < 3; ++i)
        value = value * 10 + (line[i] - '0');
    code = value;
    if (i < length && line[i] == ' ')
        ++i;
    // Set only now because readLine() clears the message at its start.
    m_statusMessage = nbnntp::latin1ToUTF8({line + i, static_cast<size_t>(length - i)});
    return NNTPErrNone;
}

// An empty line gives an empty string, while nullopt means the read failed. The caller does not
// learn which error it was.
std::optional<std::string> NNTPSocket::readString() {
    BusyScope busy(*this);
    char* line = nullptr;
    int32_t length = 0;
    if (readLine(line, length, true) != NNTPErrNone)
        return std::nullopt;
    return nbnntp::latin1ToUTF8({line, static_cast<size_t>(length)});
}

// Sends one command line as Latin-1 with CRLF added, so callers pass it without a line ending.
// Refused text leaves the connection open and nothing is sent, whereas a failed write closes it.
NNTPErr NNTPSocket::writeLine(std::string_view line) {
    // A command carrying a line break would let outside text add commands.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        m_statusMessage = "Refused to send a command containing a line break or NUL";
        platform::logf("writeLine: refused a line containing CR, LF or NUL");
        return NNTPErrWriteFailed;
    }
    int fd = m_sock.load();
    if (fd == -1)
        return NNTPErrConnectionClosed;
    // Passwords stay out of the transcript. The two exact comparisons must come before the prefix
    // test, which would match them as well and hide that the password was empty or missing.
    if (m_transcript) {
        if (line == "AUTHINFO PASS ")
            appendWriteTranscript("(%d)-> AUTHINFO PASS <empty>", fd);
        else if (line == "AUTHINFO PASS (null)")
            appendWriteTranscript("(%d)-> AUTHINFO PASS <nil>", fd);
        else if (line.rfind("AUTHINFO PASS", 0) == 0)
            appendWriteTranscript("(%d)-> AUTHINFO PASS xxx", fd);
        else
            transcriptLine(true, platform::formatString("(%d)-> ", fd) + std::string(line));
    }
    std::string bytes = nbnntp::utf8ToLatin1(line);
    bytes += "\r\n";
    return writeData(bytes.data(), bytes.size());
}

// The check for line breaks runs on the expanded text, so it covers the arguments as well as the
// format.
NNTPErr NNTPSocket::writeLineArgs(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = platform::vformatString(format, args);
    va_end(args);
    return writeLine(line);
}

// Sends everything or fails: writeOnce() may take only part, so the loop goes on from the first
// unsent byte. After a failure the connection is closed, because the server may have received half
// a command.
NNTPErr NNTPSocket::writeData(const void* bytes, size_t length) {
    int fd = m_sock.load();
    if (fd == -1)
        return NNTPErrConnectionClosed;
    auto* data = static_cast<const char*>(bytes);
    size_t offset = 0;
    while (offset < length) {
        double limit = m_bandwidthLimit.load(std::memory_order_relaxed);
        // Goes in as the size wanted and comes back as the size sent, so the pacing and counting
        // below use what really went out. Under a limit, steps of at most 1024 bytes spread the
        // pauses.
        size_t step = length - offset;
        if (limit > 0 && step > 1024)
            step = 1024;
        NNTPErr result = writeOnce(data + offset, step);
        if (result != NNTPErrNone) {
            appendWriteTranscript("*** (%i) Write failed", fd);
            close();
            return result;
        }
        if (limit > 0) {
            double t = now();
            double elapsed = t - m_lastWriteTime;
            // The first test also keeps the division away from zero. At a limit of 1024 bytes per
            // second, a 1024-byte step 0.25 s after the last one runs at 4096, so the pause is 1 -
            // 0.25 = 0.75 s.
            if (elapsed <= 0 || static_cast<double>(step) / elapsed > limit) {
                double pause = static_cast<double>(step) / limit - std::max(elapsed, 0.0);
                sleepSeconds(pause);
                // Counting the pause as spent keeps the next step from taking
                // it as idle time, which would let writes run at twice the limit.
                t += pause;
            }
            m_lastWriteTime = t;
        }
        m_bytesSent.fetch_add(static_cast<int64_t>(step), std::memory_order_relaxed);
        offset += step;
    }
    m_lastActivityTime.store(now(), std::memory_order_relaxed);
    return NNTPErrNone;
}

// Makes one write under m_ioMutex and changes length to the number of bytes accepted, which can be
// fewer than asked. On an error length is unchanged. It neither closes the socket nor paces or
// counts; that is left to the caller.
NNTPErr NNTPSocket::writeOnce(const void* bytes, size_t& length) {
    std::lock_guard lock(m_ioMutex);
    int fd = m_sock.load();
    if (fd == -1)
        return NNTPErrConnectionClosed;
    if (m_ssl) {
        for (;;) {
            ERR_clear_error();
            // SSL_write() takes an int, so a larger size is capped at 1 << 30 bytes and the
            // caller's loop sends the rest.
            int r = SSL_write(m_ssl, bytes, static_cast<int>(std::min<size_t>(length, 1 << 30)));
            if (r > 0) {
                length = static_cast<size_t>(r);
                return NNTPErrNone;
            }
            int error = SSL_get_error(m_ssl, r);
            // The retry passes the same bytes and length again, as OpenSSL requires after such a
            // result. The mutex stays held during the wait.
            if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
                if (waitFor(error == SSL_ERROR_WANT_WRITE, socketTimeout()) != NNTPErrNone)
                    return NNTPErrWriteTimedOut;
                continue;
            }
            if (error == SSL_ERROR_SYSCALL && errno == EPIPE)
                return NNTPErrConnectionClosed;
            return NNTPErrWriteFailed;
        }
    }
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it the SIGPIPE
        // signal would by default end the process.
        n = ::send(fd, bytes, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EPIPE)
            return NNTPErrConnectionClosed;
        if (errno == EAGAIN)
            return NNTPErrWriteTimedOut;
        return NNTPErrWriteFailed;
    }
    if (n == 0)
        return NNTPErrConnectionClosed;
    length = static_cast<size_t>(n);
    return NNTPErrNone;
}

// Starts measuring afresh by remembering the present byte totals; the totals themselves keep
// running. m_lastByteTime is set to now so that downloadRate() does not see a silent connection
// right away.
void NNTPSocket::resetRateInterval() {
    std::lock_guard lock(m_rateMutex);
    m_uploadRate = 0;
    m_downloadRate = 0;
    m_intervalStart = now();
    m_lastByteTime.store(m_intervalStart, std::memory_order_relaxed);
    m_intervalBytesReceived = bytesReceived();
    m_intervalBytesSent = bytesSent();
    m_rateSettling = true;
    m_settleStart = m_intervalStart;
    m_settleBytesReceived = m_intervalBytesReceived;
    m_settleBytesSent = m_intervalBytesSent;
}

// Turns the growth of the byte totals since the last call into smoothed rates. It runs when a rate
// is asked for, and calls less than 0.1 s after the last update change nothing, as so short an
// interval would give jumpy values.
void NNTPSocket::updateTransferRates() {
    std::lock_guard lock(m_rateMutex);
    double t = now();
    double dt = t - m_intervalStart;
    if (dt < 0.1)
        return;
    int64_t received = bytesReceived();
    int64_t sent = bytesSent();
    double deltaIn = static_cast<double>(received - m_intervalBytesReceived);
    double deltaOut = static_cast<double>(sent - m_intervalBytesSent);
    m_intervalBytesReceived = received;
    m_intervalBytesSent = sent;
    m_intervalStart = t;
    if (m_rateSettling) {
        // A burst at the start (a limit's idle credit, a first full buffer) would seed the
        // smoothing for many seconds: the first second's average seeds it instead.
        const double since = t - m_settleStart;
        // The average runs from the reset, not from the last call: 300 bytes after 0.2 s show 1500
        // per second, and 800 in total after 0.5 s show 1600. The first update past one second is
        // the last to be computed this way.
        m_downloadRate = static_cast<double>(received - m_settleBytesReceived) / since;
        m_uploadRate = static_cast<double>(sent - m_settleBytesSent) / since;
        m_rateSettling = since < 1;
        return;
    }
    // The old rate's weight depends on the time passed, so the result hardly depends on how often
    // it is asked for. After 1 s the old rate keeps 90%, after 10 s about 35%. With 1000 shown and
    // 2000 measured over 1 s, the new rate is 1100.
    double w = std::pow(0.9, dt);
    double instantIn = deltaIn / dt;
    double instantOut = deltaOut / dt;
    // A rate of zero is replaced by the measured one directly, so a transfer that starts again
    // does not creep up from nothing.
    m_downloadRate = m_downloadRate > 0 ? (1 - w) * instantIn + w * m_downloadRate : instantIn;
    m_uploadRate = m_uploadRate > 0 ? (1 - w) * instantOut + w * m_uploadRate : instantOut;
}

// The smoothed value would fade only slowly after a transfer stops, so 30 seconds without activity
// show as zero. updateTransferRates() takes m_rateMutex itself, hence the lock here comes after
// it.
double NNTPSocket::uploadRate() {
    updateTransferRates();
    if (now() - lastActivityTime() > 30)
        return 0;
    std::lock_guard lock(m_rateMutex);
    return m_uploadRate;
}

// Also shows zero when no bytes arrived for kSilentSeconds, even if other activity such as waiting
// keeps m_lastActivityTime fresh. The stored rate is not reset by this.
double NNTPSocket::downloadRate() {
    updateTransferRates();
    const double t = now();
    // A connection the rate limit holds back is waiting on this side, not on the server.
    if (!m_heldByLimit.load(std::memory_order_relaxed) &&
        (t - lastActivityTime() > 30 || t - m_lastByteTime.load(std::memory_order_relaxed) >= kSilentSeconds))
        return 0;
    std::lock_guard lock(m_rateMutex);
    return m_downloadRate;
}

// Negative values become 0, which readers and writers take as no limit. The value is atomic, so it
// can change during a transfer; writeData() picks it up with its next step.
void NNTPSocket::setBandwidthLimit(double bytesPerSecond) {
    m_bandwidthLimit.store(bytesPerSecond < 0 ? 0 : bytesPerSecond, std::memory_order_relaxed);
}
