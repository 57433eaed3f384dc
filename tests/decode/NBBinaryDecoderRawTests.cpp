// SPDX-License-Identifier: MIT
// The decoder fed as the connection feeds it (runs of received lines at once
// whenever it takes them, a line at a time otherwise) against the same
// articles fed line by line: segments, delivered bytes, damage reports and
// counts are the same.
#include "DecoderTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace decodetest;

// Article text (lines ended by LF) as a server sends it: dot-stuffed, CR LF
// or LF line ends, closed by the "." line.
std::string onTheWire(std::string_view text, bool crlf) {
    std::string wire;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line[0] == '.')
            wire += '.';
        wire += line;
        wire += crlf ? "\r\n" : "\n";
        start = end + 1;
    }
    wire += crlf ? ".\r\n" : ".\n";
    return wire;
}

// One wire line as the connection's line reader hands it out; false at the
// closing "." line.
bool takeLine(NBMessageConsumer& consumer, const std::string& wire, size_t& at, size_t lf) {
    size_t end = lf;
    while (end > at && wire[end - 1] == '\r')
        --end;
    const char* line = wire.data() + at;
    auto length = static_cast<int32_t>(end - at);
    at = lf + 1;
    if (length == 1 && line[0] == '.')
        return false;
    if (length >= 2 && line[0] == '.' && line[1] == '.') {
        ++line;
        --length;
    }
    consumer.didReceiveMessageLine(line, length, nullptr);
    return true;
}

void feedByLines(NBMessageConsumer& consumer, const std::string& wire, int32_t part) {
    consumer.didStartReceivingMessage(nullptr, part);
    size_t at = 0;
    for (size_t lf; (lf = wire.find('\n', at)) != std::string::npos;) {
        if (!takeLine(consumer, wire, at, lf))
            break;
    }
    consumer.didFinishReceivingMessage(nullptr, 0);
}

// As the connection does: what has arrived (in pieces of random sizes) is
// offered whole while the consumer takes it, else one line is read.
void feedLikeConnection(NBMessageConsumer& consumer, const std::string& wire, int32_t part,
                        std::mt19937& random) {
    consumer.didStartReceivingMessage(nullptr, part);
    size_t at = 0;
    size_t arrived = 0;
    for (;;) {
        if (consumer.acceptsRawBody() && arrived > at) {
            NBRawBodyResult taken = consumer.didReceiveRawBody(wire.data() + at, arrived - at, nullptr);
            ASSERT_LE(taken.consumed, arrived - at);
            if (taken.consumed > 0) {
                ASSERT_EQ(wire[at + taken.consumed - 1], '\n') << "only whole lines are taken";
            }
            at += taken.consumed;
            if (taken.terminated)
                break;
        }
        size_t lf = wire.find('\n', at);
        while (lf == std::string::npos || lf >= arrived) {
            ASSERT_LT(arrived, wire.size()) << "the article ended without its closing line";
            arrived = std::min(wire.size(), arrived + 1 + random() % 9000);
            lf = wire.find('\n', at);
        }
        if (!takeLine(consumer, wire, at, lf))
            break;
    }
    consumer.didFinishReceivingMessage(nullptr, 0);
}

struct Outcome {
    std::vector<std::string> segments;
    std::vector<Bytes> delivered;
    std::vector<std::string> corruption;
    std::vector<std::string> events;
    int64_t bytesDecoded = 0;
    bool operator==(const Outcome&) const = default;
};

Outcome outcomeOf(const RecordingClient& client, const NBBinaryDecoder& decoder) {
    Outcome outcome;
    for (const SegmentRecord& record : client.segments) {
        outcome.segments.push_back(record.filename + "|" + record.mimeType + "|" +
                                   std::to_string(static_cast<int>(record.transferEncoding)) + "|" +
                                   std::to_string(record.starts) + "|" + std::to_string(record.ends) + "|" +
                                   std::to_string(record.segment->data().size()));
        outcome.delivered.push_back(record.delivered);
        outcome.delivered.push_back(record.segment->data());
    }
    outcome.corruption = client.corruption;
    outcome.events = client.events;
    outcome.bytesDecoded = decoder.bytesDecoded();
    return outcome;
}

// Damage and odd lines a post may carry, applied to one article's text.
std::string roughen(std::string article, std::mt19937& random) {
    const size_t dataStart = article.find("\n=ypart ");
    size_t from = article.find('\n', dataStart + 1) + 1;
    size_t to = article.rfind("=yend");
    if (dataStart == std::string::npos || to == std::string::npos || to <= from + 2)
        return article;
    switch (random() % 8) {
    case 0: // a flipped byte: the part's CRC differs
        article[from + random() % (to - from - 1)] ^= 0x10;
        break;
    case 1: // a lost line: size and CRC differ
    {
        size_t lf = article.find('\n', from);
        article.erase(from, lf + 1 - from);
        break;
    }
    case 2: // no trailer
        article.erase(to);
        break;
    case 3: // an empty line and a lone "=" line among the data
        article.insert(from, "\n=\n");
        break;
    case 4: // a data line that starts like a control line, and one that starts with a dot
        article.insert(from, "=yx not a keyword line\n.dot first\n..two dots\n");
        break;
    case 5: // a line ending in a lone "=", a bare CR and a CR before CR LF
        article.insert(from, "ab=\nc\rd\ne\r\n");
        break;
    default:
        break;
    }
    return article;
}

void expectSameBothWays(const std::vector<std::string>& articles, bool crlf, unsigned seed,
                        NBDecodingOptions options, const std::string& what) {
    RecordingClient byLines;
    RecordingClient likeConnection;
    for (RecordingClient* client : {&byLines, &likeConnection}) {
        if (options == 0)
            client->answerLikeFileDownload();
        else
            client->answer = [options](const NBMessageSegment&, bool) { return options; };
    }
    NBBinaryDecoder lineDecoder(byLines);
    NBBinaryDecoder rawDecoder(likeConnection);
    lineDecoder.setStoreMessageData(false);
    rawDecoder.setStoreMessageData(false);
    std::mt19937 random(seed);
    for (size_t i = 0; i < articles.size(); ++i) {
        const std::string wire = onTheWire(articles[i], crlf);
        feedByLines(lineDecoder, wire, static_cast<int32_t>(i + 1));
        feedLikeConnection(rawDecoder, wire, static_cast<int32_t>(i + 1), random);
    }
    lineDecoder.didFinishReceivingMessages(0);
    rawDecoder.didFinishReceivingMessages(0);
    const Outcome expected = outcomeOf(byLines, lineDecoder);
    ASSERT_FALSE(expected.segments.empty()) << what;
    ASSERT_EQ(outcomeOf(likeConnection, rawDecoder), expected) << what;
}

TEST(NBBinaryDecoderRawTests, RunsOfLinesDecodeAsLineByLineOnRandomPosts) {
    std::mt19937 random(7);
    for (int round = 0; round < 120; ++round) {
        const Bytes file = randomBytes(1 + random() % 200000, static_cast<unsigned>(round));
        YEncPostOptions post;
        post.parts = 1 + random() % 4;
        post.withTotal = round % 5 != 4;
        std::vector<std::string> articles = yencPost(file, post);
        for (std::string& article : articles)
            article = roughen(std::move(article), random);
        const NBDecodingOptions options =
            round % 3 == 0 ? 0 : (round % 3 == 1 ? 7 : NBDecodingOptionDecode | NBDecodingOptionDeliverData);
        expectSameBothWays(articles, round % 2 == 0, static_cast<unsigned>(round), options,
                           "round " + std::to_string(round));
    }
}

// Lines of every length around the vector widths, so that line starts,
// escapes and dots fall on every block position.
TEST(NBBinaryDecoderRawTests, RunsOfLinesDecodeAsLineByLineForEveryLineLength) {
    for (size_t lineLength = 1; lineLength < 200; lineLength += 3) {
        Bytes file = randomBytes(5000, static_cast<unsigned>(lineLength));
        // Bytes that need escapes, and ones that become a dot at a line start.
        for (size_t i = 0; i < file.size(); i += 7)
            file[i] = static_cast<uint8_t>(i % 3 == 0 ? '=' - 42 : (i % 3 == 1 ? '.' - 42 : 256 - 42));
        const std::string begin = "From: a@b.test\nSubject: x\n\n=ybegin line=" + std::to_string(lineLength) +
                                  " size=" + std::to_string(file.size()) + " name=edge.bin\n";
        char trailer[64];
        std::snprintf(trailer, sizeof trailer, "=yend size=%zu crc32=%08x\n", file.size(),
                      Crc32::compute(file.data(), file.size()));
        const std::string article = begin + yencLines(file.data(), file.size(), lineLength) + trailer;
        expectSameBothWays({article}, lineLength % 2 == 0, static_cast<unsigned>(lineLength), 0,
                           "line length " + std::to_string(lineLength));
        expectSameBothWays({article}, lineLength % 2 == 1, static_cast<unsigned>(lineLength), 7,
                           "kept, line length " + std::to_string(lineLength));
    }
}

TEST(NBBinaryDecoderRawTests, OnlyPlainYEncDataIsTakenInRuns) {
    RecordingClient client;
    client.answerLikeFileDownload();
    NBBinaryDecoder decoder(client);
    decoder.didStartReceivingMessage(nullptr, 1);
    for (const char* line : {"Subject: x", "", "=ybegin line=128 size=3 name=a.bin"})
        decoder.didReceiveMessageLine(line, static_cast<int32_t>(std::strlen(line)), nullptr);
    // A decoder that keeps a copy of the raw article takes lines one by one.
    EXPECT_FALSE(decoder.acceptsRawBody());
    decoder.setStoreMessageData(false);
    EXPECT_TRUE(decoder.acceptsRawBody());
    const std::string rest = "klm\r\n=yend size=3\r\n.\r\n";
    NBRawBodyResult taken = decoder.didReceiveRawBody(rest.data(), rest.size(), nullptr);
    // The trailer is left for the line path.
    EXPECT_EQ(taken.consumed, 5u);
    EXPECT_FALSE(taken.terminated);
    decoder.didReceiveMessageLine("=yend size=3", 12, nullptr);
    EXPECT_FALSE(decoder.acceptsRawBody());
    EXPECT_EQ(client.deliveredFor("a.bin"), (Bytes{'k' - 42, 'l' - 42, 'm' - 42}));
    EXPECT_TRUE(client.corruption.empty());
}

} // namespace
