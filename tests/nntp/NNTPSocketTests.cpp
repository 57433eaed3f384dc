// SPDX-License-Identifier: MIT
#include "FakeNNTPServer.h"
#include "ManualClock.h"
#include "NNTPSocket.h"
#include "NBPrefKeys.h"
#include "NBTransferRateLimiter.h"
#include "NNTPTestSupport.h"
#include "RefusingPort.h"
#include "UserDefaults.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace nntptest;
using namespace std::chrono_literals;

namespace {

// Lines sent after a test's bytes are read but get no answer, so each expected reply must already
// be in bytes. The string is captured by value because callers pass temporaries that are gone
// before the handler runs.
FakeNNTPServer::Handler sendThenIdle(std::string bytes) {
    return [bytes](FakeConnection& c) {
        c.sendLine("200 hi");
        c.expect("MODE READER");
        c.sendLine("200 reader");
        c.sendRaw(bytes);
        // Reading on keeps the connection open once the bytes are out, so the client meets
        // silence. A handler that returns instead, as in PeerCloseAndUnconnectedReads, makes the
        // client's next read fail with NNTPErrConnectionClosed.
        while (c.readLine()) {
        }
    };
}

} // namespace

// Three digits form the code, one following space is dropped and the rest is kept as it came. So
// "211  two spaces" leaves " two spaces", the tab after 480 stays in the message, and a bare "200"
// has an empty one.
TEST(NNTPSocketTest, ParsesStatusReplies) {
    struct Case {
        std::string line;
        int code;
        std::string message;
    };
    const Case cases[] = {{"200 ready", 200, "ready"},
                          {"200", 200, ""},
                          {"211  two spaces", 211, " two spaces"},
                          {"480\tx", 480, "\tx"}};
    std::string greeting;
    for (const auto& c : cases)
        greeting += c.line + "\r\n";
    // All replies go out in a single sendRaw, so each readStatus must take exactly one line and
    // leave the others for the next call.
    FakeNNTPServer server(sendThenIdle(greeting));
    RecordedSocket s;
    ASSERT_EQ(s.socket->connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    for (const auto& c : cases) {
        // The start value is one that neither a reply nor the failure path yields, so the check
        // proves that readStatus wrote to it.
        int code = -5;
        ASSERT_EQ(s.socket->readStatus(code), NNTPErrNone);
        EXPECT_EQ(code, c.code) << c.line;
        EXPECT_EQ(s.socket->statusMessage(), c.message) << c.line;
    }
    EXPECT_TRUE(s.recorder->contains("<- 200 ready"));
}

// A status line needs exactly three digits and a known class: four digits, two digits and 699 all
// fail. The error text quotes what came, for diagnosis, and the socket closes itself.
TEST(NNTPSocketTest, ReplyThatIsNoStatusLineIsAProtocolError) {
    struct Case {
        std::string sent;
        std::string shown;
    };
    // Three buffer lengths without a line feed ensure that the reader has to give up on a full
    // buffer, even though the text starts with a valid "200 ".
    const std::string unended(3 * NNTPSocket::kBufferLength, 'z');
    // The binary case passes its length, 13, because the string would otherwise end at the
    // embedded NUL. In the expected text the unprintable bytes appear as \x escapes, and so does
    // the backslash itself, which keeps a real backslash distinct from an escape.
    const Case cases[] = {
        {"hello\r\n", "\"hello\""},
        {"\r\n", "\"\""},
        {"2000 four digits\r\n", "\"2000 four digits\""},
        {"20 short\r\n", "\"20 short\""},
        {"699 no such class\r\n", "\"699 no such class\""},
        {std::string("\x01\x02\xff\\bin\0ary\r\n", 13), "\"\\x01\\x02\\xFF\\x5Cbin\\x00ary\""},
        // A line without end is no reply either, however it begins.
        {"200 " + unended, "\"200 zzzz"},
    };
    for (const auto& c : cases) {
        FakeNNTPServer server(sendThenIdle(c.sent));
        RecordedSocket s;
        ASSERT_EQ(s.socket->connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
        int code = -5;
        EXPECT_EQ(s.socket->readStatus(code), NNTPErrReadFailed) << c.shown;
        // On failure the caller's code is overwritten with -1, so a stale value cannot pass for a
        // reply.
        EXPECT_EQ(code, -1);
        const std::string& message = s.socket->statusMessage();
        EXPECT_EQ(message.rfind("Protocol error: the server sent ", 0), 0u) << message;
        EXPECT_NE(message.find(c.shown), std::string::npos) << message;
        // The quoted part is cut short: the endless line has more than three buffers of text, yet
        // the message stays below 120 characters. For that reason its expected text has no closing
        // quote.
        EXPECT_LT(message.size(), 120u);
        // What follows cannot be framed: the connection is given up.
        EXPECT_FALSE(s.socket->isConnected());
        EXPECT_TRUE(s.recorder->contains("Protocol error"));
        EXPECT_TRUE(NNTPErrIsRetryable(NNTPErrReadFailed));
    }
}

// A line ends at its line feed, and all carriage returns directly before it are dropped, so
// "crcrlf\r\r\n" reads as "crcrlf". A line whose bytes arrive in two parts has to come out joined.
TEST(NNTPSocketTest, LineEndingsAndSplitReads) {
    FakeNNTPServer server([](FakeConnection& c) {
        c.sendLine("200 hi");
        c.expect("MODE READER");
        // The reply to MODE READER travels together with the lines after it. Whatever
        // connectToHost reads beyond that reply must stay buffered for the first readLine.
        c.sendRaw("200 reader\r\nlf only\ncrlf\r\ncrcrlf\r\r\nsplit ");
        // The pause makes it likely that the client has used up "split " and is waiting when the
        // rest of the line arrives.
        c.pause(100ms);
        c.sendRaw("across reads\r\n");
        while (c.readLine()) {
        }
    });
    NNTPSocket socket;
    ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    for (std::string expected : {"lf only", "crlf", "crcrlf", "split across reads"}) {
        char* line = nullptr;
        int32_t length = 0;
        ASSERT_EQ(socket.readLine(line, length, false), NNTPErrNone);
        EXPECT_EQ(std::string(line, static_cast<size_t>(length)), expected);
        // The terminator sits just past the counted length, so callers may treat the line as a C
        // string.
        EXPECT_EQ(line[length], '\0');
    }
}

// With no line feed within the buffer length, readLine returns a full piece and carries on from
// there: 40,000 = 16,384 + 16,384 + 7,232. The caller gets no sign that a piece is not a whole
// line; the fourth read is "next".
TEST(NNTPSocketTest, LongLineComesInBufferSizedPieces) {
    std::string longLine(40000, 'x');
    FakeNNTPServer server(sendThenIdle(longLine + "\r\nnext\r\n"));
    NNTPSocket socket;
    ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    int64_t before = socket.bytesReceived();
    std::vector<int> pieces;
    for (int i = 0; i < 4; ++i) {
        char* line = nullptr;
        int32_t length = 0;
        ASSERT_EQ(socket.readLine(line, length, false), NNTPErrNone);
        pieces.push_back(length);
    }
    EXPECT_EQ(pieces, (std::vector<int>{16384, 16384, 7232, 4}));
    // Line endings count as received although readLine strips them: 40,000 + 2 for the long line
    // and 4 + 2 for "next".
    EXPECT_EQ(socket.bytesReceived() - before, 40002 + 6);
}

// A time-out ends the connection, since a late reply would be taken for the answer to a later
// command. The client still says QUIT before it closes.
TEST(NNTPSocketTest, SilentServerTimesOutWithQuit) {
    FakeNNTPServer server(sendThenIdle(""));
    RecordedSocket s;
    s.socket->setSocketTimeout(1);
    ASSERT_EQ(s.socket->connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    // The descriptor is noted before the read because sock() is -1 after the time-out, while the
    // transcript entry names the old number.
    int fd = s.socket->sock();
    char* line = nullptr;
    int32_t length = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.socket->readLine(line, length, false), NNTPErrReadTimedOut);
    // The time-out is one second; the bound of 900 ms leaves room for timer inaccuracy but still
    // shows that the read really waited.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_EQ(s.socket->sock(), -1);
    EXPECT_TRUE(server.waitForLine("QUIT", 2s));
    EXPECT_TRUE(s.recorder->contains("*** (" + std::to_string(fd) + ") Read timed out"));
}

// Three states give different errors: reading on a socket that was never connected is
// NNTPErrReadFailed, writing on it is NNTPErrConnectionClosed, and so is a read after the server
// has hung up. The handler returns right after the reader reply, which ends the connection.
TEST(NNTPSocketTest, PeerCloseAndUnconnectedReads) {
    FakeNNTPServer server([](FakeConnection& c) {
        c.sendLine("200 hi");
        c.expect("MODE READER");
        c.sendLine("200 reader");
    });
    NNTPSocket socket;
    char* line = nullptr;
    int32_t length = 0;
    EXPECT_EQ(socket.readLine(line, length, false), NNTPErrReadFailed);
    EXPECT_EQ(socket.writeLine("HELP"), NNTPErrConnectionClosed);
    ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    EXPECT_EQ(socket.readLine(line, length, false), NNTPErrConnectionClosed);
    EXPECT_EQ(socket.sock(), -1);
}

TEST(NNTPSocketTest, ReadLimiterHoldsTheRate) {
    std::string data;
    for (int i = 0; i < 40; ++i)
        data += std::string(998, 'a') + "\r\n";
    FakeNNTPServer server(sendThenIdle(data));
    NNTPSocket socket;
    ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    socket.setBandwidthLimit(40000);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i) {
        char* line = nullptr;
        int32_t length = 0;
        ASSERT_EQ(socket.readLine(line, length, false), NNTPErrNone);
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    // 40,000 bytes at 40,000 per second, less at most one second of idle credit.
    EXPECT_LT(elapsed, 2500ms);
    // Credit saved up while idle may cover the full 40,000 bytes, one second's worth, so no useful
    // lower bound exists here. WriteLimiterHoldsTheRate checks that a limit does delay.
    EXPECT_GT(elapsed, 0s);
}

// 20,000 bytes at 20,000 per second should take about a second. The lower bound of 850 ms fails if
// writeData hands the block over without waiting for the limiter.
TEST(NNTPSocketTest, WriteLimiterHoldsTheRate) {
    FakeNNTPServer server(sendThenIdle(""));
    NNTPSocket socket;
    ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    socket.setBandwidthLimit(20000);
    std::string block(20000, 'b');
    auto start = std::chrono::steady_clock::now();
    int64_t before = socket.bytesSent();
    ASSERT_EQ(socket.writeData(block.data(), block.size()), NNTPErrNone);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GT(elapsed, 850ms);
    EXPECT_LT(elapsed, 2500ms);
    EXPECT_EQ(socket.bytesSent() - before, 20000);
}

// A line break inside an argument would turn one command into two: "GROUP a\r\nQUIT" would also
// end the session. Such a line is refused before any byte is sent, so the connection stays usable
// and DATE goes through afterwards.
TEST(NNTPSocketTest, WriteLineRefusesLineBreaksAndNul) {
    FakeNNTPServer server(sendThenIdle(""));
    RecordedSocket s;
    ASSERT_EQ(s.socket->connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    // The last string gives its length, 9, so that the NUL and the "b" behind it are part of the
    // argument.
    for (std::string bad : {std::string("GROUP a\r\nQUIT"), std::string("GROUP a\nPOST"), std::string("X\rY"),
                            std::string("GROUP a\0b", 9)}) {
        EXPECT_EQ(s.socket->writeLine(bad), NNTPErrWriteFailed);
    }
    EXPECT_TRUE(s.socket->isConnected());
    ASSERT_EQ(s.socket->writeLine("DATE"), NNTPErrNone);
    ASSERT_TRUE(server.waitForLine("DATE", 2s));
    // DATE was sent last and has arrived, so anything let through from the refused lines would
    // already stand before it in this list.
    EXPECT_EQ(server.receivedCommands(), (std::vector<std::string>{"MODE READER", "DATE"}));
}

// The transcript shows a placeholder instead of the password, while the server must still receive
// the real one. An empty password is sent too and logged as <empty>; only a missing one stops the
// login, as NoPasswordMeansNoLoginAttempt shows.
TEST(NNTPSocketTest, PasswordNeverReachesTheTranscript) {
    FakeNNTPServer server(
        FakeNNTPServer::replying([](FakeConnection&, const std::string& line) -> std::string {
            if (line.rfind("AUTHINFO USER", 0) == 0)
                return "381 more";
            if (line.rfind("AUTHINFO PASS", 0) == 0)
                return "281 ok";
            // MODE READER gets this answer too, so the test also relies on connectToHost accepting
            // a server that does not know the command.
            return "500 what";
        }));
    struct Case {
        std::optional<std::string> password;
        std::string shown;
    };
    for (const auto& c : {Case{"s3cret", "AUTHINFO PASS xxx"}, Case{"", "AUTHINFO PASS <empty>"}}) {
        RecordedSocket s;
        ASSERT_EQ(s.socket->connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
        EXPECT_EQ(s.socket->loginWithUsername("user", c.password), NNTPErrNone);
        // Two spellings of the arrow are accepted, with and without a space after the descriptor's
        // closing parenthesis.
        EXPECT_TRUE(s.recorder->contains(") -> " + c.shown) || s.recorder->contains(")-> " + c.shown))
            << s.recorder->joined();
        EXPECT_EQ(s.recorder->joined().find("s3cret"), std::string::npos);
    }
    EXPECT_TRUE(server.waitForLine("AUTHINFO PASS s3cret", 2s));
}

// Without a password not even AUTHINFO USER goes out, although this server would ask for more. The
// failure is decided on the client's side.
TEST(NNTPSocketTest, NoPasswordMeansNoLoginAttempt) {
    FakeNNTPServer server(
        FakeNNTPServer::replying([](FakeConnection&, const std::string&) { return "381 more"; }));
    RecordedSocket s;
    ASSERT_EQ(s.socket->connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    EXPECT_EQ(s.socket->loginWithUsername("user", std::nullopt), NNTPErrAuthenticationFailed);
    s.socket->quit();
    // QUIT is the last command, so once it has arrived the list of received commands is complete
    // and the absence of AUTHINFO means something.
    ASSERT_TRUE(server.waitForLine("QUIT", 2s));
    for (const auto& line : server.receivedCommands())
        EXPECT_EQ(line.find("AUTHINFO"), std::string::npos) << line;
}

// A 281 to the user name finishes the login without a password, 381 asks for one, and 481 at that
// point ends the attempt before the password is sent.
TEST(NNTPSocketTest, LoginOutcomes) {
    struct Case {
        std::string userReply;
        std::string passReply;
        NNTPErr expected;
        bool passSent;
    };
    // The code alone does not settle the error: 502 with "Too many connections." and 502 with "go
    // away" differ only in their text. A reply of 281 is success whatever its text says.
    const Case cases[] = {
        {"281 welcome", "", NNTPErrNone, false},
        {"381 more", "502 Too many connections.", NNTPErrTooManyConnections, true},
        {"381 more", "482 Access Denied (Download Cap Reached)", NNTPErrDownloadCapReached, true},
        {"381 more", "481 Access Denied (Connection Limit Reached)", NNTPErrTooManyConnections, true},
        {"381 more", "281 anything at all", NNTPErrNone, true},
        {"381 more", "502 go away", NNTPErrAuthenticationFailed, true},
        {"481 no such user", "", NNTPErrAuthenticationFailed, false},
    };
    for (const auto& c : cases) {
        FakeNNTPServer server(FakeNNTPServer::replying([&](FakeConnection&, const std::string& line) {
            // MODE READER needs its own answer, because connectToHost sends it before the login
            // and would otherwise be given the password reply.
            if (line == "MODE READER")
                return std::string("200 reader");
            return line.rfind("AUTHINFO USER", 0) == 0 ? c.userReply : c.passReply;
        }));
        NNTPSocket socket;
        ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
        EXPECT_EQ(socket.loginWithUsername("u", std::string("p")), c.expected) << c.passReply;
        socket.quit();
        ASSERT_TRUE(server.waitForLine("QUIT", 2s));
        bool passSent = false;
        for (const auto& line : server.receivedCommands())
            passSent = passSent || line.rfind("AUTHINFO PASS", 0) == 0;
        EXPECT_EQ(passSent, c.passSent) << c.userReply;
    }
}

// A 502 greeting is reported as too many connections and a 400 as a failed read, which
// NNTPErrIsRetryable accepts. After either, the client sends QUIT and closes without trying MODE
// READER; 201 counts as success.
TEST(NNTPSocketTest, GreetingOutcomes) {
    struct Case {
        std::string greeting;
        NNTPErr expected;
    };
    for (const auto& c : {Case{"502 busy", NNTPErrTooManyConnections}, Case{"400 later", NNTPErrReadFailed},
                          Case{"201 no posting", NNTPErrNone}}) {
        FakeNNTPServer server(FakeNNTPServer::replying(
            [](FakeConnection&, const std::string&) { return "200 ok"; }, c.greeting));
        NNTPSocket socket;
        EXPECT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), c.expected) << c.greeting;
        if (c.expected != NNTPErrNone) {
            EXPECT_TRUE(server.waitForLine("QUIT", 2s));
            EXPECT_EQ(socket.sock(), -1);
        } else {
            EXPECT_TRUE(server.waitForLine("MODE READER", 2s));
        }
    }
}

TEST(NNTPSocketTest, AddressFailures) {
    NNTPSocket socket;
    const nbtest::RefusingPort refusing;
    // Port 0 would mean that no refusing port could be set up, and the results below would say
    // nothing about refusal.
    ASSERT_NE(refusing.port(), 0);
    EXPECT_EQ(socket.connectToHost("", 119, false), NNTPErrInvalidAddress);
    EXPECT_EQ(socket.connectToHost("127.0.0.1", refusing.port(), false), NNTPErrConnectionRefused);
    EXPECT_EQ(socket.sock(), -1);
    // With a connect time-out (the server check's) a failure found while
    // waiting is a failed connect, never a refusal.
    socket.setConnectTimeout(1);
    EXPECT_EQ(socket.connectToHost("127.0.0.1", refusing.port(), false), NNTPErrConnectionFailed);
    FakeNNTPServer server(sendThenIdle(""));
    // The same socket connects after three failed attempts and with the connect time-out still
    // set, so a failure must leave no state behind that blocks the next try.
    EXPECT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
}

// With no operation running, the cancelling thread itself can say QUIT and end the connection. A
// close() afterwards has to be harmless.
TEST(NNTPSocketTest, CancelNowWhileIdleSendsQuit) {
    FakeNNTPServer server(sendThenIdle(""));
    RecordedSocket s;
    ASSERT_EQ(s.socket->connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    s.socket->cancelNow();
    EXPECT_TRUE(server.waitForLine("QUIT", 2s));
    EXPECT_FALSE(s.socket->isConnected());
    s.socket->close();
    EXPECT_EQ(s.socket->sock(), -1);
}

// Cancelling during a read must wake the blocked thread, which then reports NNTPErrCancelled and
// leaves the socket closed. In contrast to the idle case, no QUIT is sent.
TEST(NNTPSocketTest, CancelNowBreaksABlockedReadWithoutQuit) {
    FakeNNTPServer server(sendThenIdle(""));
    NNTPSocket socket;
    ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    RecordingConsumer consumer;
    std::atomic<NNTPErr> result{-1};
    std::thread reader([&] { result = socket.readMessageForConsumer(consumer); });
    // The cancel has to wait until the reader thread is inside its operation. Coming earlier, it
    // would find an idle socket and take the path of CancelNowWhileIdleSendsQuit.
    while (!socket.isBusy())
        std::this_thread::sleep_for(1ms);
    auto start = std::chrono::steady_clock::now();
    socket.cancelNow();
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(result.load(), NNTPErrCancelled);
    EXPECT_EQ(socket.sock(), -1);
    // The server is stopped before its list is examined, so a late QUIT cannot slip in after the
    // check.
    server.stop();
    for (const auto& line : server.receivedCommands())
        EXPECT_NE(line, "QUIT");
}

// Time moves only through clock.advance, which makes the rates exact. The clock is set before
// connecting, and resetRateInterval then keeps the bytes of the greeting out of the first
// measurement.
TEST(NNTPSocketTest, TransferRatesAreSmoothed) {
    std::string data = std::string(998, 'r') + "\r\n" + std::string(998, 'r') + "\r\n";
    FakeNNTPServer server(sendThenIdle(data));
    platform::ManualClock clock(100);
    NNTPSocket socket;
    socket.setClock(clock);
    ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    socket.resetRateInterval();
    char* line = nullptr;
    int32_t length = 0;
    ASSERT_EQ(socket.readLine(line, length, false), NNTPErrNone);
    clock.advance(1);
    EXPECT_DOUBLE_EQ(socket.downloadRate(), 1000);
    ASSERT_EQ(socket.readLine(line, length, false), NNTPErrNone);
    clock.advance(0.05);
    EXPECT_DOUBLE_EQ(socket.downloadRate(), 1000); // not recomputed within 0.1 s
    clock.advance(0.95);
    // 1000 bytes in 1 s, blended: 0.1 * 1000 + 0.9 * 1000.
    EXPECT_NEAR(socket.downloadRate(), 1000, 1e-6);
    clock.advance(1);
    // No bytes in one second: 0.1 * 0 + 0.9 * 1000 = 900.
    EXPECT_NEAR(socket.downloadRate(), 900, 1e-6); // a quiet second keeps 90 %
    // Nothing more arrives (a waiting read keeps the connection active):
    // the rate is no longer shown at all, not an ever smaller remainder.
    clock.advance(NNTPSocket::kSilentSeconds - 3.5);
    // The last byte was read at 101 and the clock now stands at 101 + kSilentSeconds - 1.5, so the
    // rate still shows. The next two seconds pass the limit by half a second.
    EXPECT_GT(socket.downloadRate(), 0);
    clock.advance(2);
    EXPECT_EQ(socket.downloadRate(), 0);
    clock.advance(31);
    EXPECT_EQ(socket.downloadRate(), 0);
    EXPECT_EQ(socket.uploadRate(), 0);
}

TEST(NNTPSocketTest, TheFirstSecondOfAnOperationShowsTheAverageSinceItsStart) {
    // At the start a limit's idle credit lets a burst through (here 1,000 bytes
    // at once), then the connection gets its share (800 bytes per second).
    std::string data = std::string(998, 'b') + "\r\n";
    for (int i = 0; i < 40; ++i)
        data += std::string(98, 's') + "\r\n";
    FakeNNTPServer server(sendThenIdle(data));
    platform::ManualClock clock(100);
    NNTPSocket socket;
    socket.setClock(clock);
    ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    socket.resetRateInterval();
    char* line = nullptr;
    int32_t length = 0;
    ASSERT_EQ(socket.readLine(line, length, false), NNTPErrNone);
    // An eighth of a second is longer than the tenth within which the rate is not recomputed, so
    // each step gives a new sample. It is also exact in binary, so the clock gathers no rounding
    // error.
    constexpr double kStep = 0.125;
    clock.advance(kStep);
    // 1,000 bytes in 0.125 s make 8,000 per second, the burst's instant value.
    EXPECT_NEAR(socket.downloadRate(), 8000, 1e-6);
    auto readFor = [&](int steps) {
        for (int i = 0; i < steps; ++i) {
            // A failed ASSERT leaves only this lambda, not the test; the rate checks after each
            // call then catch the shortfall.
            ASSERT_EQ(socket.readLine(line, length, false), NNTPErrNone);
            clock.advance(kStep);
            socket.downloadRate();
        }
    };
    // Seven more steps complete the first second: 1,000 + 7 * 100 = 1,700 bytes, hence 1,700 per
    // second.
    readFor(7);
    // Over the first second: not the burst's instant, which smoothing would keep for many seconds.
    EXPECT_NEAR(socket.downloadRate(), 1000.0 + 7 * 100, 1e-6);
    const double seeded = socket.downloadRate();
    readFor(1);
    // The weight depends on the time passed, so that the result does not depend on how often the
    // display asks. For 0.125 s it is about 0.987, and the rate goes from 1,700 to about 1,688.
    const double w = std::pow(0.9, kStep);
    EXPECT_NEAR(socket.downloadRate(), (1 - w) * 800 + w * seeded, 1e-6);
    readFor(24);
    // From there the smoothing draws it to the share: 90 % of the difference kept per second.
    EXPECT_NEAR(socket.downloadRate(), 800 + (seeded - 800) * std::pow(0.9, 25 * kStep), 1e-6);
}

TEST(NNTPSocketTest, ALargeRunUnderALimitShowsTheLimitedRateWhileItIsHeldBack) {
    // One bulk run, as the article decoder takes it, on a connection sharing its
    // server's limit of 10,000 bytes per second. The display asks on its own
    // thread while the run is held back; here it asks from the limiter's waits.
    constexpr double kRate = 10000;
    const std::string run = std::string(198, 'y') + "\r\n";
    std::string data = "222 body\r\n";
    for (int i = 0; i < 150; ++i)
        data += run;
    FakeNNTPServer server(sendThenIdle(data));
    platform::ManualClock clock(100);
    NNTPSocket socket;
    socket.setClock(clock);
    std::vector<double> shown;
    // Waits before the bulk run are left out of the samples, since only the run itself is meant to
    // show the limited rate.
    bool measuring = false;
    // The limiter gets the manual clock and a wait that advances it in steps of 0.01 s instead of
    // sleeping. Each step asks for the rate from within the socket's own wait, so downloadRate
    // must not need a lock that the socket holds while it is held back.
    auto limiter = std::make_shared<NBTransferRateLimiter>(NBTransferRateLimiter::Timing{
        [&clock] { return clock.now(); },
        [&](double seconds) {
            // The tiny threshold ends the loop despite the rounding left over from repeated
            // subtraction.
            for (double left = seconds; left > 1e-9; left -= 0.01) {
                clock.advance(std::min(0.01, left));
                if (const double rate = socket.downloadRate(); measuring && rate > 0)
                    shown.push_back(rate);
            }
        }});
    limiter->setRate(kRate);
    socket.setRateLimiter(limiter);
    ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    char* line = nullptr;
    int32_t length = 0;
    std::this_thread::sleep_for(200ms); // all of it in the socket's buffers
    ASSERT_EQ(socket.readLine(line, length, false), NNTPErrNone);
    ASSERT_EQ(std::string(line, size_t(length)), "222 body");
    std::string_view pending = socket.bufferedLines();
    ASSERT_EQ(pending.size(), run.size() * 150);
    // Other connections have used the idle credit: the limit holds from now on.
    limiter->pass(int64_t(kRate * NBTransferRateLimiter::kBurstSeconds));
    socket.resetRateInterval();
    measuring = true;
    const int64_t before = socket.bytesReceived();
    // The bytes count as received when they are skipped, not when they came off the network. The
    // 30,000 bytes therefore take 3 s of manual time at 10,000 per second, with the count growing
    // during the wait.
    socket.skipBuffered(pending.size());
    EXPECT_EQ(socket.bytesReceived() - before, int64_t(run.size() * 150));
    EXPECT_NEAR(clock.now() - 100, double(run.size() * 150) / kRate, 0.05);
    // Without this check an empty list would let the loop below pass.
    ASSERT_GT(shown.size(), 10u);
    for (double rate : shown)
        ASSERT_NEAR(rate, kRate, kRate * 0.05);
}

TEST(NNTPSocketTest, AConnectionHeldBackByALimitIsNotSilent) {
    // Everything came in at once; at 1,000 bytes per second the limit hands it
    // out over 15 seconds, longer than the silence that ends the rate. Taken in
    // lines and in one bulk run, the rate stays shown until the last byte, and
    // silence then counts from there.
    constexpr double kRate = 1000;
    const std::string line = std::string(98, 'z') + "\r\n";
    constexpr int kLines = 150;
    for (bool bulk : {false, true}) {
        SCOPED_TRACE(bulk ? "bulk run" : "lines");
        std::string data = "222 body\r\n";
        for (int i = 0; i < kLines; ++i)
            data += line;
        FakeNNTPServer server(sendThenIdle(data));
        platform::ManualClock clock(100);
        NNTPSocket socket;
        socket.setClock(clock);
        int samples = 0;
        int silent = 0;
        // Each sample falls inside a wait of the limiter, 0.05 s apart, and is counted as silent
        // if the rate shows as 0 while bytes are still held back.
        auto limiter = std::make_shared<NBTransferRateLimiter>(
            NBTransferRateLimiter::Timing{[&clock] { return clock.now(); },
                                          [&](double seconds) {
                                              for (double left = seconds; left > 1e-9; left -= 0.05) {
                                                  clock.advance(std::min(0.05, left));
                                                  ++samples;
                                                  silent += socket.downloadRate() == 0;
                                              }
                                          }});
        limiter->setRate(kRate);
        socket.setRateLimiter(limiter);
        ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
        std::this_thread::sleep_for(200ms); // all of it in the socket's buffers
        char* text = nullptr;
        int32_t length = 0;
        ASSERT_EQ(socket.readLine(text, length, false), NNTPErrNone);
        // Using up the idle credit first makes the limit apply from the first line; otherwise a
        // part would pass at once and shorten the run.
        limiter->pass(int64_t(kRate * NBTransferRateLimiter::kBurstSeconds));
        socket.resetRateInterval();
        if (bulk) {
            const std::string_view pending = socket.bufferedLines();
            ASSERT_EQ(pending.size(), line.size() * kLines);
            socket.skipBuffered(pending.size());
        } else {
            for (int i = 0; i < kLines; ++i)
                ASSERT_EQ(socket.readLine(text, length, false), NNTPErrNone);
        }
        // The run has to outlast the silence limit clearly, or a rate that wrongly counts from the
        // arrival of the data would pass unnoticed.
        ASSERT_GT(clock.now() - 100, NNTPSocket::kSilentSeconds + 4);
        // 15,000 bytes at 1,000 per second take 15 s, about 300 samples.
        EXPECT_GT(samples, 200);
        // Only the first samples, before a tenth of a second has passed, have no rate yet.
        EXPECT_LE(silent, 2);
        EXPECT_GT(socket.downloadRate(), 0);
        clock.advance(NNTPSocket::kSilentSeconds - 1);
        EXPECT_GT(socket.downloadRate(), 0);
        // This second brings the quiet time to exactly kSilentSeconds, and the rate is already
        // gone: the limit itself counts as silent.
        clock.advance(1);
        EXPECT_EQ(socket.downloadRate(), 0);
    }
}

TEST(NNTPSocketTest, BindAddressSetting) {
    ScopedStandardDefaults standard;
    ASSERT_TRUE(standard.isReady());
    FakeNNTPServer server(sendThenIdle(""));
    // A usable local address is bound; one that is not this host's is only
    // logged and the connection goes on without it.
    for (auto [address, expectedLocal] :
         {std::pair<std::string, std::string>{"127.0.0.2", "127.0.0.2"}, {"192.0.2.123", "127.0.0.1"}}) {
        // The setting is stored before connecting, and each address gets a fresh socket, so no
        // binding carries over from the first round.
        standard.defaults().setString(address, platform::NBPrefKeyBindAddress);
        NNTPSocket socket;
        ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone) << address;
        sockaddr_in local{};
        socklen_t len = sizeof local;
        // The local end of the connection shows which address was really used; with none bound,
        // the system picks the loopback address for a loopback server.
        ASSERT_EQ(::getsockname(socket.sock(), reinterpret_cast<sockaddr*>(&local), &len), 0);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
        EXPECT_EQ(std::string(text), expectedLocal) << address;
        socket.quit();
    }
}

namespace {

// The lines the reader hands out, as the one-kilobyte reader cut them: a line
// ends at its line feed less trailing carriage returns; one with no line feed
// within kBufferLength bytes comes out in pieces of that length first.
std::vector<std::string> expectedLines(const std::string& stream) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < stream.size()) {
        const size_t lf = stream.find('\n', start);
        // Text after the last line feed is not a line yet and is left out, just as a reader would
        // still wait for its end.
        if (lf == std::string::npos)
            break;
        // The distance includes carriage returns. 16,383 characters with "\r\n" put the line feed
        // at 16,384, so a piece comes out with its carriage return kept and an empty line follows.
        // With a bare "\n" the same text is one whole line.
        if (lf - start >= size_t(NNTPSocket::kBufferLength)) {
            out.push_back(stream.substr(start, size_t(NNTPSocket::kBufferLength)));
            start += size_t(NNTPSocket::kBufferLength);
            continue;
        }
        size_t end = lf;
        // Only carriage returns at the end go; one inside the line stays. The bound at start turns
        // a line of nothing but carriage returns into an empty one.
        while (end > start && stream[end - 1] == '\r')
            --end;
        out.push_back(stream.substr(start, end - start));
        start = lf + 1;
    }
    return out;
}

} // namespace

TEST(NNTPSocketTest, LargeReadsCutLinesLikeTheLineByLineReader) {
    // Short and long lines, carriage returns in odd places, lines exactly at
    // and around the piece length, sent in uneven writes.
    std::mt19937 random(11);
    std::string stream;
    const size_t lengths[] = {0, 1, 127, 16382, 16383, 16384, 16385, 32768, 40000, 70000};
    for (int i = 0; i < 400; ++i) {
        // Every seventh line takes a length from the table, around one and two buffers or well
        // beyond; the others are short, so that many lines share a single read.
        const size_t length = i % 7 == 0 ? lengths[random() % std::size(lengths)] : random() % 300;
        std::string line(length, 'a');
        for (char& c : line)
            c = char('a' + random() % 26);
        // A carriage return may land on the last character, where it is stripped with the line
        // ending, or in the middle, where it must survive. The length check avoids a remainder by
        // zero.
        if (length > 0 && random() % 5 == 0)
            line[random() % length] = '\r';
        stream += line + (random() % 3 == 0 ? "\n" : "\r\n");
    }
    FakeNNTPServer server([stream](FakeConnection& c) {
        c.sendLine("200 hi");
        c.expect("MODE READER");
        c.sendLine("200 reader");
        std::mt19937 sizes(5);
        for (size_t at = 0; at < stream.size();) {
            // Writes of 1 to 90,000 bytes end at arbitrary places, also inside a line or between a
            // carriage return and its line feed.
            const size_t n = std::min(stream.size() - at, size_t(1 + sizes() % 90000));
            c.sendRaw(stream.substr(at, n));
            at += n;
        }
        while (c.readLine()) {
        }
    });
    NNTPSocket socket;
    ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    const int64_t before = socket.bytesReceived();
    const std::vector<std::string> expected = expectedLines(stream);
    // Each returned line is overwritten after its check. If the reader's buffer shared those bytes
    // with text not yet handed out, a later comparison would fail.
    for (size_t i = 0; i < expected.size(); ++i) {
        char* line = nullptr;
        int32_t length = 0;
        ASSERT_EQ(socket.readLine(line, length, false), NNTPErrNone) << "line " << i;
        ASSERT_EQ(std::string(line, size_t(length)), expected[i]) << "line " << i;
        ASSERT_EQ(line[length], 0) << "line " << i;
        // The consumer may cut its line in place.
        std::memset(line, '\t', size_t(length));
    }
    // Nothing is lost or counted twice: the total covers stripped line endings as well as lines
    // given out in pieces.
    EXPECT_EQ(socket.bytesReceived() - before, int64_t(stream.size()));
}
