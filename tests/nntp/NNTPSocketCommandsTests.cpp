// SPDX-License-Identifier: MIT
#include "FakeNNTPServer.h"
#include "NBNewsgroup.h"
#include "NNTPSocket.h"
#include "NNTPTestServer.h"
#include "NNTPTestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

using namespace nntptest;
using namespace std::chrono_literals;

namespace {

// The tests drive an NNTPSocket against a scripted server whose handler turns a received line into
// a reply. The usual path is to connect, issue one or more commands, then compare the returned
// code, the lines handed to a recording object and the lines the server saw. Many scripts build on
// readerServer, while tests that need their own GROUP or login replies script the whole exchange.
// Handlers capture test locals by reference and connections run on their own threads, so counters
// and flags that handlers change are atomic. Those locals are declared before the server, so they
// outlive it.
std::shared_ptr<NBNewsgroup> group(const std::string& name) {
    auto g = NBNewsgroup::newsgroup();
    g->setName(name);
    return g;
}

// Answers MODE READER and GROUP; everything else through `more`.
FakeNNTPServer::Handler readerServer(std::function<std::string(FakeConnection&, const std::string&)> more) {
    // The callback is captured by value because the handler runs long after this function has
    // returned. Handlers return a reply without its final line ending, so a multi-line reply ends
    // in a bare ".", whereas text passed to sendRaw spells out its line endings.
    return FakeNNTPServer::replying([more](FakeConnection& c, const std::string& line) -> std::string {
        if (line == "MODE READER")
            return "200 reader";
        // GROUP alt.x is answered with "211 3 10 12 alt.x": three articles, numbered 10 to 12. The
        // name is whatever follows the six characters of "GROUP ".
        if (line.rfind("GROUP ", 0) == 0)
            return "211 3 10 12 " + line.substr(6);
        return more(c, line);
    });
}

std::string article(int lines, const std::string& prefix = "line ") {
    std::string text;
    for (int i = 1; i <= lines; ++i)
        text += prefix + std::to_string(i) + "\r\n";
    return text;
}

int count(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    // rfind with position 0 can match just at the start, so this is a prefix test, and the bool
    // adds 0 or 1.
    for (const auto& line : lines)
        n += line.rfind(prefix, 0) == 0;
    return n;
}

} // namespace

TEST(NNTPSocketCommandsTest, GroupRepliesAndRetries) {
    struct Case {
        std::vector<std::string> replies; // one per GROUP, in order
        NNTPErr expected;
        // Counts the first connection too, so 1 means that no reconnect took place.
        int connections;
    };
    // A 400 or 503 makes the socket reconnect and try again, while 411, 502 and a malformed 211
    // are final on the first connection. Two 503 replies in a row end with three connections: the
    // second refusal costs another one before the failure is reported.
    const Case cases[] = {
        {{"211 1234 5000000000 5000001233 alt.x"}, NNTPErrNone, 1},
        {{"411 no such group"}, NNTPErrNoSuchGroup, 1},
        {{"211"}, NNTPErrGroupCommandFailed, 1},
        {{"503 timeout", "503 timeout"}, NNTPErrGroupCommandFailed, 3},
        {{"400 later", "211 1 2 3 alt.x"}, NNTPErrNone, 2},
        {{"502 denied"}, NNTPErrGroupCommandFailed, 1},
        // Not NNTP at all: a protocol error, the connection given up.
        {{"\x7f\x45LF garbage"}, NNTPErrReadFailed, 1},
    };
    for (const auto& c : cases) {
        // One counter serves all connections of a case, so a GROUP repeated after a reconnect gets
        // the next scripted reply instead of starting over at the first.
        std::atomic<size_t> next{0};
        FakeNNTPServer server(
            FakeNNTPServer::replying([&](FakeConnection&, const std::string& line) -> std::string {
                if (line == "MODE READER")
                    return "200 reader";
                size_t i = next++;
                // A GROUP beyond the script gets a 500, so the lookup stays within the vector
                // however often the socket retries.
                return i < c.replies.size() ? c.replies[i] : "500 unexpected";
            }));
        NNTPSocket socket;
        ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
        auto g = group("alt.x");
        EXPECT_EQ(socket.selectNewsgroup(g), c.expected) << c.replies.front();
        EXPECT_EQ(server.connectionCount(), c.connections) << c.replies.front();
        if (c.expected == NNTPErrNone) {
            EXPECT_EQ(socket.newsgroup(), g);
            // Just the single-reply success carries the large numbers. They exceed 4294967295, so
            // an index cut to 32 bits would show here.
            if (c.replies.size() == 1) {
                EXPECT_EQ(g->firstIndex(), 5000000000);
                EXPECT_EQ(g->lastIndex(), 5000001233);
            }
        } else {
            // A failed selection must leave no group behind, otherwise later commands would run as
            // if one were selected.
            EXPECT_EQ(socket.newsgroup(), nullptr);
        }
        if (c.expected == NNTPErrReadFailed) {
            EXPECT_TRUE(socket.hasProtocolError());
            // The unprintable byte appears escaped in the message. The test data spells the E as
            // \x45 because a plain E straight after \x7f would be read as one more hex digit.
            EXPECT_EQ(socket.statusMessage(), "Protocol error: the server sent \"\\x7FELF garbage\"");
            EXPECT_FALSE(socket.isConnected());
        }
    }
}

// The server answers any other line with a 220, so a bad id that got through would not come back
// as NNTPErrNoSuchArticle by way of a refusal.
TEST(NNTPSocketCommandsTest, BadNamesAndIdsNeverReachTheServer) {
    FakeNNTPServer server(
        readerServer([](FakeConnection&, const std::string&) { return "220 0 <x> article"; }));
    NNTPSocket socket;
    ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    // The names cover an empty string, a line break that would smuggle in a second command, a
    // space, a wildcard and an embedded NUL. The explicit length 3 keeps the text after the NUL,
    // which a plain literal conversion would drop.
    for (std::string name :
         std::vector<std::string>{"", "alt.x\r\nQUIT", "alt x", "alt.*", std::string("a\0b", 3)})
        EXPECT_EQ(socket.selectNewsgroup(group(name)), NNTPErrNoSuchGroup) << name;
    RecordingConsumer consumer;
    // Besides line breaks, spaces and a NUL, this tries a stray angle bracket, brackets with
    // nothing between them and an id of 300 characters.
    for (std::string id : std::vector<std::string>{"", "a b@c", "a@b>\r\nPOST", "a<b@c",
                                                   std::string("a\0@b", 4), "<>", std::string(300, 'x')})
        EXPECT_EQ(socket.getMessageId(id, true, consumer), NNTPErrNoSuchArticle);
    socket.quit();
    // Lines are recorded on the server's thread, so the test waits for QUIT before it compares the
    // list. As QUIT is sent last, anything leaked earlier would be in the list by then.
    ASSERT_TRUE(server.waitForLine("QUIT", 2s));
    EXPECT_EQ(server.receivedCommands(), (std::vector<std::string>{"MODE READER", "QUIT"}));
}

TEST(NNTPSocketCommandsTest, OverviewFormat) {
    struct Case {
        std::string reply;
        std::vector<std::string> expected;
    };
    const auto& standard = NNTPSocket::defaultOverviewFormat();
    // The position of a field matters more than its name: ":bytes" and ":lines" become empty
    // strings, so Xref stays at index 7, and "Xref:full" loses its suffix. A format without the
    // usual fields, an empty one or a refusal falls back to the default.
    const Case cases[] = {
        {"215 "
         "order\r\nSubject:\r\nFrom:\r\nDate:\r\nMessage-ID:\r\nReferences:\r\n:bytes\r\n:lines\r\nXref:"
         "full\r\n.",
         {"Subject", "From", "Date", "Message-ID", "References", "", "", "Xref"}},
        {"215 "
         "order\r\nSubject:\r\nFrom:\r\nDate:\r\nMessage-ID:\r\nReferences:\r\nBytes:\r\nLines:\r\nXref:"
         "full\r\n.",
         standard},
        {"215 order\r\nFoo:\r\n.", standard},
        {"215 order\r\n.", standard},
        {"503 no", standard},
    };
    for (const auto& c : cases) {
        FakeNNTPServer server(readerServer([&](FakeConnection&, const std::string&) { return c.reply; }));
        NNTPSocket socket;
        ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
        EXPECT_EQ(socket.getMessageOverviewFormat(), c.expected) << c.reply;
    }
}

TEST(NNTPSocketCommandsTest, OverviewLines) {
    struct Case {
        std::string reply;
        NNTPErr expected;
        size_t lines;
        // Whether the transcript gets a note with the number of lines read, which is expected just
        // when a 224 reply was followed by data.
        bool summary;
    };
    // 420 and 423 mean that the range holds no articles, which counts as success with zero lines;
    // 500 and 502 are failures. In the first reply the blank line between the two entries is
    // dropped, so two lines arrive and not three.
    const Case cases[] = {
        {"224 follows\r\n10\tsubject\r\n\r\n11\tother\r\n.", NNTPErrNone, 2, true},
        {"420 no articles", NNTPErrNone, 0, false},
        {"423 empty range", NNTPErrNone, 0, false},
        {"500 what", NNTPErrGetMessageFailed, 0, false},
        {"502 permission denied", NNTPErrGetMessageFailed, 0, false},
    };
    for (const auto& c : cases) {
        FakeNNTPServer server(readerServer([&](FakeConnection&, const std::string&) { return c.reply; }));
        RecordedSocket s;
        ASSERT_EQ(s.socket->connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
        RecordingOverviewClient client;
        EXPECT_EQ(s.socket->getMessageOverviewsFromIndex(10, 12, client), c.expected) << c.reply;
        EXPECT_EQ(client.lines.size(), c.lines);
        EXPECT_EQ(s.recorder->contains("lines read]"), c.summary) << s.recorder->joined();
        // Both bounds are inclusive on the wire: the arguments 10 and 12 become "10-12".
        EXPECT_TRUE(server.waitForLine("XOVER 10-12", 2s));
    }
}

// A range longer than the request length goes out as several XOVERs, each
// written before the previous reply is read; a reply out of turn (an error,
// a dropped connection) in the middle stops cleanly with what arrived.
TEST(NNTPSocketCommandsTest, OverviewRangesArePipelinedAndStopAtAFaultyReply) {
    struct Case {
        std::string name;
        std::string faultyRange; // this request gets `fault` instead of its lines
        std::string fault;       // empty: half the lines, then the connection drops
        NNTPErr expected;
        std::vector<int> lines;
        // When true, the fault is served for the first matching request alone, so a repeat after a
        // reconnect is answered normally.
        bool faultOnlyOnce = false;
    };
    const Case cases[] = {
        {"all answered", "", "", NNTPErrNone, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"an empty piece", "4-6", "423 none", NNTPErrNone, {1, 2, 3, 7, 8, 9, 10}},
        {"refused in the middle", "7-9", "502 denied", NNTPErrGetMessageFailed, {1, 2, 3, 4, 5, 6}},
        {"dropped in the middle", "7-9", "", NNTPErrConnectionClosed, {1, 2, 3, 4, 5, 6, 7}},
        {"server restart in the middle",
         "4-6",
         "503 timeout",
         NNTPErrNone,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> faulted{false};
        FakeNNTPServer server(readerServer([&](FakeConnection& conn, const std::string& line) -> std::string {
            if (line.rfind("XOVER ", 0) != 0)
                return "500 what";
            const std::string range = line.substr(6);
            const int from = std::stoi(range.substr(0, range.find('-')));
            // If the range has no dash, find returns npos, npos + 1 wraps to 0 and the whole text
            // is parsed again, so a single number serves as both ends.
            const int to = std::stoi(range.substr(range.find('-') + 1));
            std::string reply = "224 follows\r\n";
            // exchange returns the previous value: false on the first match, which lets the fault
            // through, and true afterwards. The && keeps the flag untouched in cases where the
            // fault should repeat.
            if (range == c.faultyRange && !(c.faultOnlyOnce && faulted.exchange(true))) {
                if (!c.fault.empty())
                    return c.fault;
                // The partial reply has no closing dot, and the empty string returned next ends
                // the connection, so the socket sees a close in the middle of a list.
                conn.sendRaw(reply + std::to_string(from) + "\tpart\r\n");
                return "";
            }
            for (int n = from; n <= to; ++n)
                reply += std::to_string(n) + "\tpost\r\n";
            return reply + ".";
        }));
        RecordedSocket s;
        ASSERT_EQ(s.socket->connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
        // The length has to be set before the request, since it decides how the range is cut. The
        // value 3 makes ten articles span several requests.
        s.socket->setOverviewRequestLength(3);
        RecordingOverviewClient client;
        EXPECT_EQ(s.socket->getMessageOverviewsFromIndex(1, 10, client), c.expected);
        std::vector<int> received;
        // stoi stops at the tab, so "7\tpart" and "7\tpost" both give 7 and the comparison looks
        // at article numbers alone.
        for (const auto& line : client.lines)
            received.push_back(std::stoi(line));
        EXPECT_EQ(received, c.lines);
        if (c.expected == NNTPErrNone) {
            // In step after the pieces: the next command gets its own reply.
            EXPECT_EQ(s.socket->getMessageOverviewsFromIndex(10, 10, client), NNTPErrNone);
            // The client still holds the earlier lines, so the last one is checked. A leftover
            // reply from the pieces would put the wrong number here or fail the command.
            EXPECT_EQ(client.lines.back(), "10\tpost");
        }
    }
}

// Lines longer than the read buffer come off the socket in pieces; each
// still reaches the client as one line, or not at all when it is absurdly long.
TEST(NNTPSocketCommandsTest, OverviewLinesLongerThanTheBufferStayWhole) {
    std::string references;
    // Each reference contains the length reached so far, so no two are alike and a lost, repeated
    // or swapped piece changes the text.
    while (references.size() < 40000)
        references += "<ref" + std::to_string(references.size()) + "@example.com> ";
    const std::string longLine = "11\tRe: long\tme@x\tdate\t<id@x>\t" + references + "\t100\t2";
    // Lengths around the buffer's, where a line's CR or LF falls at its edge.
    std::vector<std::string> expected{"10\tfirst"};
    // The prefix "12\t" takes three bytes, hence total - 3 fill characters for a line of exactly
    // total bytes. With the CR and LF added, the four sizes move the line ending across the edge
    // one byte at a time. All four carry the number 12 and all are expected back, so repeated
    // numbers are not merged.
    for (size_t total : {size_t(NNTPSocket::kBufferLength) - 2, size_t(NNTPSocket::kBufferLength) - 1,
                         size_t(NNTPSocket::kBufferLength), size_t(NNTPSocket::kBufferLength) + 1})
        expected.push_back("12\t" + std::string(total - 3, 'x'));
    expected.push_back(longLine);
    expected.push_back("13\tlast");
    std::string reply = "224 follows\r\n";
    for (const std::string& line : expected)
        reply += line + "\r\n";
    // Far past any real overview line: skipped, never cut into entries.
    reply += "14\t" + std::string(3 << 20, 'y') + "\r\n";
    // This line follows the oversized one of 3 << 20, or 3145728, fill bytes. Its arrival shows
    // that the reader found the true end of the skipped line and did not lose its place.
    reply += "15\tafter\r\n.";
    expected.push_back("15\tafter");
    FakeNNTPServer server(readerServer([&](FakeConnection&, const std::string&) { return reply; }));
    NNTPSocket socket;
    ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    RecordingOverviewClient client;
    EXPECT_EQ(socket.getMessageOverviewsFromIndex(10, 15, client), NNTPErrNone);
    // The sizes must match before the loop, which indexes both vectors with the same i.
    ASSERT_EQ(client.lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(client.lines[i], expected[i])
            << "line " << i << " of " << client.lines[i].size() << " bytes";
}

TEST(NNTPSocketCommandsTest, CancelFlagStopsTransfersBeforeTheyStart) {
    FakeNNTPServer server(readerServer([](FakeConnection&, const std::string&) { return "500 no"; }));
    NNTPSocket socket;
    ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    RecordingOverviewClient client;
    RecordingConsumer consumer;
    RecordingListObserver observer;
    // A pending cancel is used up by the transfer it stops, so the flag is set again before each
    // of the three calls. Without that the second call would reach the server and get its 500.
    socket.cancel();
    EXPECT_EQ(socket.getMessageOverviewsFromIndex(1, 2, client), NNTPErrCancelled);
    socket.cancel();
    EXPECT_EQ(socket.getMessageIndex(1, true, consumer), NNTPErrCancelled);
    socket.cancel();
    EXPECT_EQ(socket.loadNewsgroupListWithObserver(observer), NNTPErrCancelled);
    // The last transfer has cleared the flag as well, so a later command on this socket would not
    // be cancelled by an old request.
    EXPECT_FALSE(socket.isCancelled());
    socket.quit();
    ASSERT_TRUE(server.waitForLine("QUIT", 2s));
    // The two lines sent by connecting and quitting are the whole exchange: none of the cancelled
    // calls wrote its command.
    EXPECT_EQ(server.receivedCommands(), (std::vector<std::string>{"MODE READER", "QUIT"}));
}

TEST(NNTPSocketCommandsTest, ArticleDotUnstuffingAndReplies) {
    FakeNNTPServer server(readerServer([](FakeConnection&, const std::string& line) -> std::string {
        // The body tries the dot rules: ".." becomes ".", "..a" becomes ".a", and ".b", which a
        // strict sender would have doubled, is passed on unchanged. A lone "." ends the article.
        if (line == "ARTICLE 1")
            return "220 1 <a@b> article\r\nSubject: x\r\n\r\n..\r\n..a\r\n.b\r\nplain\r\n.";
        if (line == "BODY 2")
            return "222 2 <c@d> body\r\nonly\r\n.";
        if (line == "ARTICLE 3")
            return "430 no such article";
        if (line == "ARTICLE 4")
            return "423 no such number";
        if (line == "ARTICLE 5")
            return "412 no group";
        if (line == "ARTICLE 6")
            return "503 gone";
        return "500 what";
    }));
    RecordedSocket s;
    ASSERT_EQ(s.socket->connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    RecordingConsumer consumer;
    EXPECT_EQ(s.socket->getMessageIndex(1, true, consumer), NNTPErrNone);
    EXPECT_EQ(consumer.lines, (std::vector<std::string>{"Subject: x", "", ".", ".a", ".b", "plain"}));
    // Six lines reach the consumer, and the closing dot is counted as well, which makes seven. The
    // 220 status line is not part of the count.
    EXPECT_TRUE(s.recorder->contains("[7 lines read]"));
    RecordingConsumer body;
    EXPECT_EQ(s.socket->getMessageIndex(2, false, body), NNTPErrNone);
    EXPECT_EQ(body.lines, (std::vector<std::string>{"only"}));
    EXPECT_TRUE(s.recorder->contains("[2 lines read]"));
    RecordingConsumer none;
    // 430 and 423 both mean that the article is not there, so they share one result.
    EXPECT_EQ(s.socket->getMessageIndex(3, true, none), NNTPErrNoSuchArticle);
    EXPECT_EQ(s.socket->getMessageIndex(4, true, none), NNTPErrNoSuchArticle);
    // No group was ever selected on this socket, so there is none to select again and the 412
    // comes back as its own error.
    EXPECT_EQ(s.socket->getMessageIndex(5, true, none), NNTPErrNoGroupSelected);
    EXPECT_EQ(s.socket->getMessageIndex(7, true, none), NNTPErrGetMessageFailed);
    // One consumer served all four refused requests, so this shows that no error text was passed
    // on as article content.
    EXPECT_TRUE(none.lines.empty());
    EXPECT_EQ(s.socket->getMessageId("<id@host>", true, none), NNTPErrGetMessageFailed);
    // The id was given with its angle brackets and goes out with one pair, not two.
    EXPECT_TRUE(server.waitForLine("ARTICLE <id@host>", 2s));
}

TEST(NNTPSocketCommandsTest, TimeOutResumesWithoutRepeatingALine) {
    FakeNNTPServer server(readerServer([](FakeConnection& c, const std::string& line) -> std::string {
        if (line != "ARTICLE 9")
            return "500 what";
        if (c.index() == 0) {
            // First connection: 100 lines, then silence.
            c.sendRaw("220 9 <a@b> article\r\n" + article(100));
            // The five seconds of silence outlast the two-second timeout set below, so the client
            // gives up before the server closes the connection.
            c.pause(5s);
            return "";
        }
        return "220 9 <a@b> article\r\n" + article(150) + ".";
    }));
    RecordedSocket s;
    s.socket->setSocketTimeout(2);
    ASSERT_EQ(s.socket->connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    RecordingConsumer consumer;
    EXPECT_EQ(s.socket->getMessageIndex(9, true, consumer), NNTPErrNone);
    // Repeating the first hundred lines would give 250 here, and starting at the wrong place would
    // break the numbering checked below.
    ASSERT_EQ(consumer.lines.size(), 150u);
    for (int i = 0; i < 150; ++i)
        EXPECT_EQ(consumer.lines[static_cast<size_t>(i)], "line " + std::to_string(i + 1));
    EXPECT_EQ(count(server.receivedCommands(), "ARTICLE 9"), 2);
    EXPECT_TRUE(s.recorder->contains("Read timed out, trying again"));
    // 150 lines and the closing dot make 151, so the hundred lines read a second time are not
    // added to the total.
    EXPECT_TRUE(s.recorder->contains("[151 lines read]"));
}

// Takes the body in runs of whole lines, splitting them itself, and leaves
// lines that start with "=y" to the line reader, as the article decoder does.
class RunTakingConsumer : public RecordingConsumer {
public:
    // Raw data is refused until an empty line has been recorded, which is the line between header
    // and body. The header therefore arrives line by line, and the switch happens at the start of
    // the body.
    bool acceptsRawBody() const override {
        return std::find(lines.begin(), lines.end(), std::string()) != lines.end();
    }
    // The result gives the number of bytes taken and whether the closing dot was among them. Bytes
    // after that number still belong to the caller.
    NBRawBodyResult didReceiveRawBody(const char* data, size_t length, NNTPSocket*) override {
        std::string_view text(data, length);
        size_t at = 0;
        // The loop needs an LF to go on, so a partial line at the end of the data is neither
        // recorded nor counted as taken.
        for (size_t lf; (lf = text.find('\n', at)) != std::string_view::npos;) {
            std::string_view line = text.substr(at, lf - at);
            // Lines may end in LF alone or in CR LF; stripping the CR gives both the same text.
            while (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            // The break comes before at moves on, so the "=y" line itself is left untaken.
            if (line.starts_with("=y"))
                break;
            at = lf + 1;
            // This test has to come before the dot is removed: a stuffed ".." turns into "." and
            // would otherwise end the article early. As at has already moved, the closing line is
            // included in the bytes taken.
            if (line == ".") {
                ++runs;
                return {at, true};
            }
            if (line.starts_with(".."))
                line.remove_prefix(1);
            lines.emplace_back(line);
        }
        // A call that took no whole line adds nothing, so runs counts the calls that made
        // progress.
        runs += at > 0;
        return {at, false};
    }
    int runs = 0;
};

TEST(NNTPSocketCommandsTest, RunsOfLinesReachAConsumerThatTakesThemAsLinesWould) {
    std::string body;
    for (int i = 1; i <= 20000; ++i) {
        body += i % 97 == 0 ? ".." + std::to_string(i) : "line " + std::to_string(i);
        body += i % 3 == 0 ? "\n" : "\r\n";
        if (i % 5000 == 0)
            body += "=ypart " + std::to_string(i) + "\r\n";
    }
    FakeNNTPServer server(readerServer([&body](FakeConnection&, const std::string& line) -> std::string {
        if (line.rfind("ARTICLE", 0) == 0)
            return "220 1 <a@b> article\r\nSubject: x\r\n\r\n" + body + ".";
        return "500 what";
    }));
    RecordedSocket s;
    ASSERT_EQ(s.socket->connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    // bytesReceived is a running total that already includes the connection's opening lines, so
    // later readings are taken relative to this one.
    const int64_t start = s.socket->bytesReceived();
    RecordingConsumer byLines;
    ASSERT_EQ(s.socket->getMessageIndex(1, true, byLines), NNTPErrNone);
    const int64_t lineBytes = s.socket->bytesReceived() - start;
    RunTakingConsumer inRuns;
    ASSERT_EQ(s.socket->getMessageIndex(1, true, inRuns), NNTPErrNone);
    // Without this check the comparison below could pass even if raw data had never been offered.
    EXPECT_GT(inRuns.runs, 0);
    EXPECT_EQ(inRuns.lines, byLines.lines);
    // Both requests get the same reply, so the second transfer must add exactly as many bytes as
    // the first, whichever way the lines were read.
    EXPECT_EQ(s.socket->bytesReceived() - start - lineBytes, lineBytes);
    // Header, body, four "=ypart" lines and the closing line, counted alike both times.
    const auto counts = s.recorder->lines();
    // The count is 2 header lines, 20000 body lines, 4 "=ypart" lines and 1 closing dot, or 20007,
    // noted once per transfer.
    EXPECT_EQ(std::count_if(
                  counts.begin(), counts.end(),
                  [](const auto& line) { return line.text.find("[20007 lines read]") != std::string::npos; }),
              2);
    // The connection is in step for the next article.
    RecordingConsumer after;
    // The handler answers any ARTICLE with the same text, so article 2 is expected to equal the
    // first one.
    ASSERT_EQ(s.socket->getMessageIndex(2, true, after), NNTPErrNone);
    EXPECT_EQ(after.lines, byLines.lines);
}

TEST(NNTPSocketCommandsTest, TimeOutResumesRunsWithoutRepeatingALine) {
    FakeNNTPServer server(readerServer([](FakeConnection& c, const std::string& line) -> std::string {
        if (line != "ARTICLE 9")
            return "500 what";
        if (c.index() == 0) {
            c.sendRaw("220 9 <a@b> article\r\nSubject: x\r\n\r\n" + article(100));
            c.pause(5s);
            return "";
        }
        return "220 9 <a@b> article\r\nSubject: x\r\n\r\n" + article(150) + ".";
    }));
    RecordedSocket s;
    s.socket->setSocketTimeout(2);
    ASSERT_EQ(s.socket->connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    RunTakingConsumer consumer;
    // After the reconnect the blank line from the first attempt is still in lines, so
    // acceptsRawBody is true from the start. The repeated header and the first hundred body lines
    // must be skipped all the same.
    EXPECT_EQ(s.socket->getMessageIndex(9, true, consumer), NNTPErrNone);
    // One header line, the blank line and 150 body lines make 152, which is why the loop below
    // looks two places further on.
    ASSERT_EQ(consumer.lines.size(), 152u);
    for (int i = 0; i < 150; ++i)
        EXPECT_EQ(consumer.lines[static_cast<size_t>(i) + 2], "line " + std::to_string(i + 1));
    EXPECT_TRUE(s.recorder->contains("Read timed out, trying again"));
    EXPECT_TRUE(s.recorder->contains("[153 lines read]"));
}

TEST(NNTPSocketCommandsTest, CancelAndDecodeErrorDuringAnArticle) {
    FakeNNTPServer server(readerServer([](FakeConnection&, const std::string& line) -> std::string {
        if (line.rfind("ARTICLE", 0) == 0)
            return "220 1 <a@b> article\r\n" + article(50) + ".";
        return "500 what";
    }));
    NNTPSocket socket;
    ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    struct Case {
        bool decodeError;
        NNTPErr expected;
    };
    // Both cases use the same socket and connection, so the second can succeed in getting its
    // article just because the first left no unread lines behind.
    for (const auto& c : {Case{false, NNTPErrCancelled}, Case{true, NNTPErrDecodingFailed}}) {
        RecordingConsumer consumer;
        consumer.onLine = [&](int n, NNTPSocket* s) {
            if (n == 10)
                c.decodeError ? s->setDecodeError() : s->cancel();
        };
        EXPECT_EQ(socket.getMessageIndex(1, true, consumer), c.expected);
        EXPECT_EQ(consumer.lines.size(), 10u);
        EXPECT_FALSE(socket.isCancelled());
    }
    // The rest of the article was read: the connection is still in step.
    RecordingConsumer after;
    EXPECT_EQ(socket.getMessageIndex(2, true, after), NNTPErrNone);
    EXPECT_EQ(after.lines.size(), 50u);
}

TEST(NNTPSocketCommandsTest, RetryCoreReselectsLogsInAndReconnects) {
    // 412 -> GROUP again; 400 -> QUIT, new connection, GROUP, command again.
    std::atomic<int> dates{0};
    FakeNNTPServer server(readerServer([&](FakeConnection& c, const std::string& line) -> std::string {
        if (line == "DATE") {
            // DATE gets a 412 the first time, a 400 the second and a real answer the third, so a
            // single tryCommand passes through two different recoveries.
            int n = dates++;
            if (n == 0)
                return "412 select a group";
            if (n == 1)
                return "400 service going away";
            return "111 20261214060000 conn " + std::to_string(c.index());
        }
        return "500 what";
    }));
    NNTPSocket socket;
    ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    // The group has to be selected first, because it is what the retry selects again, both after
    // the 412 and on the new connection.
    ASSERT_EQ(socket.selectNewsgroup(group("alt.x")), NNTPErrNone);
    int code = 0;
    EXPECT_EQ(socket.tryCommand("DATE", &code), NNTPErrNone);
    EXPECT_EQ(code, 111);
    // "conn 1" shows that the answer came from the second connection, and that the status message
    // omits the numeric code.
    EXPECT_EQ(socket.statusMessage(), "20261214060000 conn 1");
    // The first connection's QUIT may reach its server thread after the new connection's lines.
    ASSERT_TRUE(server.waitForLine("QUIT", 20s));
    auto lines = server.receivedLines();
    // Connections run on their own threads: compare each connection's order.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const std::string& a, const std::string& b) { return a[0] < b[0]; });
    std::vector<std::string> expected{"0:MODE READER", "0:GROUP alt.x", "0:DATE",
                                      "0:GROUP alt.x", "0:DATE",        "0:QUIT",
                                      "1:MODE READER", "1:GROUP alt.x", "1:DATE"};
    EXPECT_EQ(lines, expected);
}

TEST(NNTPSocketCommandsTest, RetryCoreHandsOnASecondRefusal) {
    FakeNNTPServer server(readerServer([](FakeConnection&, const std::string& line) -> std::string {
        return line == "DATE" ? "480 login first" : "500 what";
    }));
    NNTPSocket socket;
    ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    int code = 0;
    // No account on this socket: the login step has nothing to send, so the
    // command goes once more and its 480 is handed on.
    EXPECT_EQ(socket.tryCommand("DATE", &code), NNTPErrNone);
    EXPECT_EQ(code, 480);
    EXPECT_EQ(count(server.receivedCommands(), "DATE"), 2);
    EXPECT_EQ(count(server.receivedCommands(), "AUTHINFO"), 0);
}

TEST(NNTPSocketCommandsTest, NewsgroupListAndNewGroups) {
    FakeNNTPServer server(readerServer([](FakeConnection& c, const std::string& line) -> std::string {
        // The first connection gets a complete list, the next one a list that breaks off. The name
        // with \xe9 bytes is not valid UTF-8 and is expected below as UTF-8, with each \xe9 turned
        // into \xc3\xa9.
        if (line == "LIST" && c.index() == 0)
            return "215 list\r\nalt.a 10 1 y\r\nalt.\xe9t\xe9 5 1 m\r\n.";
        if (line == "LIST") {
            c.sendRaw("215 list\r\nalt.a 10 1 y\r\n");
            return "";
        }
        if (line.rfind("NEWGROUPS ", 0) == 0)
            return "231 new\r\nalt.new 1 1 y\r\n.";
        return "500 what";
    }));
    NNTPSocket socket;
    ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    RecordingListObserver observer;
    EXPECT_EQ(socket.loadNewsgroupListWithObserver(observer), NNTPErrNone);
    EXPECT_EQ(observer.lines, (std::vector<std::string>{"alt.a 10 1 y", "alt.\xc3\xa9t\xc3\xa9 5 1 m"}));
    auto groups = socket.getNewNewsgroupsSince(1700000000);
    ASSERT_TRUE(groups);
    EXPECT_EQ(*groups, (std::vector<std::string>{"alt.new 1 1 y"}));
    // 1700000000 seconds after the epoch is 14 November 2023, 22:13:20 UTC, sent with a four-digit
    // year and marked GMT.
    EXPECT_TRUE(server.waitForLine("NEWGROUPS 20231114 221320 GMT", 2s));

    // A list cut short by a dropped connection is reported, not taken as whole.
    NNTPSocket second;
    ASSERT_EQ(second.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    RecordingListObserver partial;
    EXPECT_EQ(second.loadNewsgroupListWithObserver(partial), NNTPErrConnectionClosed);
    // The entry that arrived before the drop has already gone to the observer, so a caller must
    // rely on the result code and not on having received lines.
    EXPECT_EQ(partial.lines.size(), 1u);
}

TEST(NNTPSocketCommandsTest, LoginRetriesWithAnAccount) {
    struct Case {
        std::string name;
        std::vector<std::string> dateReplies; // per DATE, in order
        int expectedCode;
        int logins;
        int connections;
    };
    const Case cases[] = {
        {"480 then login", {"480 login first", "111 ok"}, 111, 1, 1},
        {"450 then login", {"450 authorization required", "111 ok"}, 111, 1, 1},
        {"503 then 480 after reconnect", {"503 idle", "480 login first", "111 ok"}, 111, 1, 2},
        {"480 twice is handed on", {"480 login first", "480 still"}, 480, 1, 1},
    };
    for (const auto& c : cases) {
        std::atomic<size_t> next{0};
        std::atomic<int> logins{0};
        FakeNNTPServer server(
            FakeNNTPServer::replying([&](FakeConnection&, const std::string& line) -> std::string {
                if (line == "MODE READER")
                    return "200 reader";
                if (line == "AUTHINFO USER joe")
                    return "381 password";
                if (line == "AUTHINFO PASS pw") {
                    // Counted at the password step, so a login begun with USER alone would not
                    // register.
                    ++logins;
                    return "281 welcome";
                }
                if (line == "DATE") {
                    size_t i = next++;
                    return i < c.dateReplies.size() ? c.dateReplies[i] : "500 unexpected";
                }
                return "500 what";
            }));
        // Logging in at connect is the caller's job; the retry core logs in again on demand.
        auto socket =
            NNTPSocket::socketForServer(makeTestServer("127.0.0.1", server.port(), false, "joe", "pw"));
        ASSERT_EQ(socket->connect(), NNTPErrNone) << c.name;
        EXPECT_EQ(logins.load(), 1) << c.name;
        int code = 0;
        EXPECT_EQ(socket->tryCommand("DATE", &code), NNTPErrNone) << c.name;
        EXPECT_EQ(code, c.expectedCode) << c.name;
        // The reconnect logs in as part of opening, so count the logins after the first.
        int extraConnections = server.connectionCount() - 1;
        // In the case with the 503 the server sees three logins: one at connect, one on the new
        // connection and one after the 480. Taking off the first and the one extra connection
        // leaves the expected 1.
        EXPECT_EQ(logins.load() - 1 - extraConnections, c.logins) << c.name;
        EXPECT_EQ(server.connectionCount(), c.connections) << c.name;
    }
}

TEST(NNTPSocketCommandsTest, GroupAfterLogin) {
    std::atomic<bool> loggedIn{false};
    FakeNNTPServer server(
        FakeNNTPServer::replying([&](FakeConnection&, const std::string& line) -> std::string {
            if (line == "MODE READER")
                return "200 reader";
            if (line.rfind("AUTHINFO USER", 0) == 0)
                return "381 password";
            if (line.rfind("AUTHINFO PASS", 0) == 0) {
                loggedIn = true;
                return "281 ok";
            }
            // The flag is shared by all connections, so the test can withdraw the login at any
            // moment by setting it to false.
            if (line == "GROUP alt.y")
                return loggedIn ? "211 7 100 106 alt.y" : "480 login first";
            return "500 what";
        }));
    NBServer* account = makeTestServer("127.0.0.1", server.port(), false, "joe", "pw");
    NNTPSocket socket;
    ASSERT_EQ(socket.connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    auto g = group("alt.y");
    // A socket made without a server has no account: the 480 ends in 18.
    EXPECT_EQ(socket.selectNewsgroup(g), NNTPErrGroupCommandFailed);
    auto withAccount = NNTPSocket::socketForServer(account);
    loggedIn = false;
    ASSERT_EQ(withAccount->connectToHost("127.0.0.1", server.port(), false), NNTPErrNone);
    loggedIn = false; // as if the server forgot the login
    // GROUP is refused until a password arrives, so success here means that the socket met the
    // 480, logged in and sent GROUP again within this one call.
    EXPECT_EQ(withAccount->selectNewsgroup(g), NNTPErrNone);
    EXPECT_EQ(g->firstIndex(), 100);
    EXPECT_EQ(g->lastIndex(), 106);
    EXPECT_EQ(withAccount->newsgroup(), g);
}

TEST(NNTPSocketCommandsTest, NoUserNameMeansNoLoginLines) {
    FakeNNTPServer server(readerServer([](FakeConnection&, const std::string&) { return "500 what"; }));
    auto socket = NNTPSocket::socketForServer(makeTestServer("127.0.0.1", server.port()));
    ASSERT_EQ(socket->connect(), NNTPErrNone);
    EXPECT_EQ(socket->connect(), NNTPErrNone); // already connected: nothing sent
    socket->quit();
    ASSERT_TRUE(server.waitForLine("QUIT", 2s));
    // Neither the two connect calls nor quit produced an AUTHINFO line, and MODE READER was sent
    // once.
    EXPECT_EQ(server.receivedCommands(), (std::vector<std::string>{"MODE READER", "QUIT"}));
}
