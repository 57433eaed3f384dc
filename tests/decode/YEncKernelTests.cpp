// SPDX-License-Identifier: MIT
#include "Crc32.h"
#include "YEncKernel.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Checks the CRC-32 and yEnc decoding kernels by comparing fast variants with slower, simpler
// references. bitwiseCrc, which shifts out one bit at a time, and zlib supply expected checksums;
// decodeScalar supplies expected bytes for a single line, and lineByLine builds on it to give
// bytes, consumed count and end reason for a raw receive buffer. encodeLine and rawBody make the
// input from generators with fixed seeds, so a failing round repeats exactly. run and runRaw call
// a kernel through a pointer, which lets the same comparison serve the different variants.
uint32_t bitwiseCrc(const std::vector<uint8_t>& data) {
    uint32_t crc = 0xFFFFFFFFU;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1U) ? (crc >> 1) ^ 0xEDB88320U : crc >> 1;
    }
    return ~crc;
}

// A yEnc line of random bytes, escaped the usual way, with extra escapes and
// dots at the places the vector kernels find hardest.
std::string encodeLine(const std::vector<uint8_t>& bytes) {
    std::string line;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The sum wraps modulo 256: byte 214 gives 256, which becomes 0 and must be escaped.
        auto c = static_cast<uint8_t>(bytes[i] + 42);
        // NUL, LF, CR and '=' cannot appear bare in a line. A dot is escaped only in first place,
        // where it could be taken for dot-stuffing or the end of the article.
        if (c == 0 || c == '\n' || c == '\r' || c == '=' || (i == 0 && c == '.')) {
            line += '=';
            // Byte 19 becomes 61, which is '=', and so goes out as '=' followed by 125, '}'. The
            // decoder takes off 64 and 42 to get 19 back.
            c = static_cast<uint8_t>(c + 64);
        }
        line += static_cast<char>(c);
    }
    return line;
}

using Kernel = size_t (*)(const char*, size_t, uint8_t*);

std::vector<uint8_t> run(Kernel kernel, const std::string& line) {
    // Decoding never lengthens a line, so the line's own size is enough. There is no slack behind
    // it: a kernel must not store past the input length, even in a final wide write.
    std::vector<uint8_t> out(line.size());
    // The kernel runs before resize is entered, so it writes into the full buffer, and its return
    // value then trims the unused end.
    out.resize(kernel(line.data(), line.size(), out.data()));
    return out;
}

} // namespace

TEST(Crc32Tests, KnownValues) {
    EXPECT_EQ(Crc32::compute("", 0), 0U);
    // 0xCBF43926 is the standard CRC-32 check value for the digits 1 to 9.
    EXPECT_EQ(Crc32::compute("123456789", 9), 0xCBF43926U);
    Crc32 crc;
    crc.update("1234", 4);
    crc.update("56789", 5);
    EXPECT_EQ(crc.value(), 0xCBF43926U);
    // The constructor takes a finished CRC, as compute or value returns it, not the inverted
    // internal state. That is what lets a checksum be carried on from a stored value.
    Crc32 continued(Crc32::compute("1234", 4));
    continued.update("56789", 5);
    EXPECT_EQ(continued.value(), 0xCBF43926U);
}

// An empty piece (an empty yEnc line) may come with no buffer at all.
TEST(Crc32Tests, EmptyPiecesWithoutABufferChangeNothing) {
    Crc32 crc;
    crc.update(nullptr, 0);
    crc.update("12345", 5);
    crc.update(nullptr, 0);
    crc.update("6789", 4);
    crc.update(nullptr, 0);
    EXPECT_EQ(crc.value(), 0xCBF43926U);
}

TEST(Crc32Tests, FoldedAndTableKernelsMatchBitwiseOnRandomData) {
    std::mt19937 random(7);
    // Most of these lengths sit just below, on or just above 16, 64 and 128, where a folding loop
    // hands over to its tail code. The large ones keep the main loop running for long.
    for (size_t length : {0U, 1U, 15U, 16U, 63U, 64U, 65U, 127U, 128U, 129U, 1000U, 4096U, 100003U}) {
        std::vector<uint8_t> data(length);
        for (auto& byte : data)
            byte = static_cast<uint8_t>(random());
        uint32_t expected = bitwiseCrc(data);
        // The updateState functions work on the raw state: the caller passes all ones to start and
        // inverts the result, steps that compute and value take care of themselves.
        EXPECT_EQ(~Crc32::updateStateTable(0xFFFFFFFFU, data.data(), length), expected) << length;
        EXPECT_EQ(~Crc32::updateStateFolded(0xFFFFFFFFU, data.data(), length), expected) << length;
        // Unaligned start and uneven pieces.
        if (length > 70) {
            Crc32 pieces;
            pieces.update(data.data(), 3);
            pieces.update(data.data() + 3, 67);
            // The pieces meet at offsets 3 and 70, neither a multiple of 16. The length check
            // above keeps this last piece from being empty.
            pieces.update(data.data() + 70, length - 70);
            EXPECT_EQ(pieces.value(), expected) << length;
        }
    }
}

TEST(Crc32Tests, StreamingInPiecesOfAnySizeMatches) {
    std::mt19937 random(5);
    std::vector<uint8_t> data(20000);
    for (auto& byte : data)
        byte = static_cast<uint8_t>(random());
    for (size_t maxPiece : {1U, 7U, 63U, 64U, 65U, 130U, 1000U}) {
        Crc32 crc(0x12345678U);
        std::vector<uint8_t> prefix;
        size_t at = 0;
        while (at < data.size()) {
            // The remainder runs from 0 to maxPiece, so empty updates are mixed in and must leave
            // the state alone. With maxPiece 1, a piece is either nothing or one byte.
            size_t piece = std::min<size_t>(data.size() - at, random() % (maxPiece + 1));
            crc.update(data.data() + at, piece);
            at += piece;
            if (random() % 50 == 0) {
                // Asking for the value in between changes nothing.
                std::vector<uint8_t> sofar(data.begin(), data.begin() + static_cast<long>(at));
                // The object was seeded with the finished value 0x12345678, so the matching raw
                // state for the table kernel is its complement.
                ASSERT_EQ(crc.value(), ~Crc32::updateStateTable(~0x12345678U, sofar.data(), sofar.size()));
            }
        }
        EXPECT_EQ(crc.value(), ~Crc32::updateStateTable(~0x12345678U, data.data(), data.size())) << maxPiece;
        // reset goes back to the CRC of no data, which is 0, and not to the seed given to the
        // constructor.
        crc.reset();
        EXPECT_EQ(crc.value(), 0U);
    }
}

TEST(Crc32Tests, CombineMatchesTheCrcOfBothParts) {
    std::mt19937 random(3);
    std::vector<uint8_t> data(5000);
    for (auto& byte : data)
        byte = static_cast<uint8_t>(random());
    // Splits 0 and 5000 leave one side empty. Its CRC is 0, and combine must then return the other
    // side's CRC unchanged.
    for (size_t split : {0U, 1U, 7U, 64U, 2500U, 4999U, 5000U}) {
        uint32_t a = Crc32::compute(data.data(), split);
        uint32_t b = Crc32::compute(data.data() + split, data.size() - split);
        // The third argument is the length of the second part, since the first CRC has to be
        // advanced over that many bytes before the two are joined.
        EXPECT_EQ(Crc32::combine(a, b, data.size() - split), Crc32::compute(data.data(), data.size()))
            << split;
    }
}

TEST(YEncKernelTests, ScalarFollowsTheEscapeRules) {
    struct Case {
        std::string line;
        std::vector<uint8_t> bytes;
    };
    // Plain bytes lose 42 and escaped ones lose 64 more, modulo 256: '*' is 42 and gives 0, 0x29
    // is 41 and wraps to 0xFF, and an escaped '=' is 61 - 64 - 42 = -45, or 0xD3.
    const std::vector<Case> cases = {
        {"", {}},
        {"*+", {0, 1}},
        {"=}", {0x13}},      // '}' - 64 - 42
        {"==", {0xD3}},      // an escaped '='
        {"ab=", {55, 56}},   // a lone '=' at the end yields nothing
        {"..a", {4, 4, 55}}, // dots arrive unstuffed: plain data
        {"\x29", {0xFF}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(YEncKernel::decodeScalar, c.line), c.bytes) << c.line;
        EXPECT_EQ(run(YEncKernel::decodeSse2, c.line), c.bytes) << c.line;
        EXPECT_EQ(run(YEncKernel::decodeAvx2, c.line), c.bytes) << c.line;
    }
}

TEST(YEncKernelTests, VectorKernelsMatchScalarOnRandomLines) {
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        size_t length = random() % 300;
        std::vector<uint8_t> bytes(length);
        for (auto& byte : bytes)
            byte = static_cast<uint8_t>(random());
        std::string line = encodeLine(bytes);
        // Escapes placed right at the vector edges and a lone '=' at the end.
        if (round % 3 == 0) {
            // Overwriting encoded bytes changes what the line means, so from here on only the
            // scalar result can serve as the reference, not the original bytes.
            for (size_t edge : {15U, 16U, 31U, 32U, 47U, 63U}) {
                if (edge < line.size())
                    line[edge] = '=';
            }
        }
        if (round % 5 == 0)
            line += '=';
        // These dots are added after the edge escapes and push them two places on, so an escape
        // from position 15 ends up at 17. A line kernel must keep both dots, as unstuffing is not
        // its job.
        if (round % 7 == 0)
            line.insert(0, "..");
        std::vector<uint8_t> expected = run(YEncKernel::decodeScalar, line);
        ASSERT_EQ(run(YEncKernel::decodeSse2, line), expected) << round;
        ASSERT_EQ(run(YEncKernel::decodeAvx2, line), expected) << round;
        ASSERT_EQ(run(YEncKernel::decode, line), expected) << round;
        // Only lines left as encodeLine made them can be compared with the source bytes. This
        // round trip checks the scalar reference itself, which the asserts above take as given.
        if (round % 3 != 0 && round % 5 != 0 && round % 7 != 0) {
            ASSERT_EQ(expected, bytes) << round;
        }
    }
}

TEST(YEncKernelTests, LongLinesDecodeWhole) {
    std::vector<uint8_t> bytes(70000);
    // Since 7 is odd, the values run through all 256 bytes in each stretch of 256. Four of them
    // need an escape, so the encoded pattern repeats every 260 characters and its escapes move by
    // 4 within successive 64-byte blocks.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(run(YEncKernel::decode, encodeLine(bytes)), bytes);
}

namespace {

using RawKernel = YEncRawResult (*)(const char*, size_t, uint8_t*);

// What one raw kernel call reports. The defaulted comparison covers all three fields, so a kernel
// that decodes the right bytes but stops at the wrong place still fails.
struct RawOutcome {
    std::vector<uint8_t> bytes;
    // Bytes of input the caller may drop. Whatever lies beyond must be offered again with the next
    // buffer.
    size_t consumed = 0;
    YEncRawEnd end = YEncRawEnd::NeedMore;
    bool operator==(const RawOutcome&) const = default;
};

RawOutcome runRaw(RawKernel kernel, const std::string& data) {
    RawOutcome outcome;
    // One byte more than the input, so the kernel gets a real buffer even when data is empty. The
    // resize after the call cuts it to what was written.
    outcome.bytes.resize(data.size() + 1);
    YEncRawResult result = kernel(data.data(), data.size(), outcome.bytes.data());
    outcome.bytes.resize(result.written);
    outcome.consumed = result.consumed;
    outcome.end = result.end;
    return outcome;
}

// What the connection and the line decoder make of the same bytes: lines cut
// at LF, trailing CRs dropped, the "." line ends the article, ".." loses a dot.
RawOutcome lineByLine(const std::string& data) {
    RawOutcome outcome;
    size_t at = 0;
    while (at < data.size()) {
        // A line counts only once its LF is there. Without one the loop stops with `at` on the
        // line's start, so "ab\r\ncd" consumes 4 bytes and leaves "cd".
        size_t lf = data.find('\n', at);
        if (lf == std::string::npos)
            break;
        std::string line = data.substr(at, lf - at);
        // Only CRs directly before the LF go, however many there are. One inside the line stays
        // and decodes as data: 13 - 42 wraps to 227.
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        // This must come before the dot is removed below. Otherwise a stuffed ".." would shrink to
        // "." and end the article, when it really stands for one data byte, 4.
        if (line == ".") {
            outcome.consumed = lf + 1;
            outcome.end = YEncRawEnd::Terminator;
            return outcome;
        }
        if (line.size() >= 2 && line[0] == '=' && line[1] == 'y') {
            // The control line itself is left unconsumed so that the caller can still read it,
            // whereas the terminator above is consumed together with its LF.
            outcome.consumed = at;
            outcome.end = YEncRawEnd::ControlLine;
            return outcome;
        }
        if (line.size() >= 2 && line[0] == '.' && line[1] == '.')
            line.erase(0, 1);
        // Each line is decoded on its own, so a lone '=' at its end is dropped and cannot escape
        // the first byte of the next line.
        std::vector<uint8_t> decoded = run(YEncKernel::decodeScalar, line);
        outcome.bytes.insert(outcome.bytes.end(), decoded.begin(), decoded.end());
        at = lf + 1;
    }
    outcome.consumed = at;
    return outcome;
}

// A body of yEnc lines as a server sends it: CR LF, dot-stuffed, with the
// oddities of real posts mixed in when `odd` is set.
std::string rawBody(std::mt19937& random, size_t lines, bool odd) {
    std::string body;
    for (size_t i = 0; i < lines; ++i) {
        std::vector<uint8_t> bytes(random() % 200);
        for (auto& byte : bytes)
            byte = static_cast<uint8_t>(random());
        std::string line = encodeLine(bytes);
        if (odd) {
            // Four of the twelve outcomes change the line; the other eight leave it as encoded.
            switch (random() % 12) {
            case 0:
                line += '='; // lone escape before the line end
                break;
            case 1:
                line.insert(0, "."); // a dot the encoder did not escape
                break;
            case 2:
                if (!line.empty())
                    line.insert(random() % line.size(), "\r"); // CR inside a line
                break;
            case 3:
                // Turns the first character into an escaped one. If that character is 'y', the
                // line now reads as a control line and decoding of the body stops there.
                line.insert(0, "=");
                break;
            default:
                break;
            }
        }
        // Stuffing comes after the oddities, so a dot inserted above is doubled too. No line made
        // here can therefore be a lone ".", and a body ends the article only where a test appends
        // the terminator.
        if (!line.empty() && line[0] == '.')
            line.insert(0, ".");
        body += line;
        // The generator is drawn from here only when `odd` is set. Ordinary bodies always get CR
        // LF; odd ones sometimes get a bare LF or a doubled CR.
        body += odd && random() % 9 == 0 ? "\n" : (odd && random() % 11 == 0 ? "\r\r\n" : "\r\n");
    }
    return body;
}

} // namespace

TEST(YEncKernelTests, Avx512MatchesScalarWithEscapesAtEveryEdge) {
    std::mt19937 random(13);
    for (size_t edge = 0; edge < 200; ++edge) {
        for (int round = 0; round < 8; ++round) {
            // At least edge + 1 bytes, and encoding never shortens them, so the chosen position
            // lies inside the line. Edges up to 199 reach past three 64-byte blocks.
            std::vector<uint8_t> bytes(edge + 1 + random() % 140);
            for (auto& byte : bytes)
                byte = static_cast<uint8_t>(random());
            std::string line = encodeLine(bytes);
            if (edge < line.size())
                line[edge] = '=';
            if (round == 1 && edge + 1 < line.size())
                line[edge + 1] = '='; // a run of escapes
            if (round == 2)
                line.resize(std::min(line.size(), edge + 1)); // the escape last
            std::vector<uint8_t> expected = run(YEncKernel::decodeScalar, line);
            ASSERT_EQ(run(YEncKernel::decodeAvx512, line), expected) << edge << " " << round;
            ASSERT_EQ(run(YEncKernel::decode, line), expected) << edge << " " << round;
        }
    }
}

TEST(YEncKernelTests, RawKernelsMatchTheLinePathOnRandomBodies) {
    std::mt19937 random(17);
    const std::vector<std::pair<const char*, RawKernel>> kernels = {
        {"scalar", YEncKernel::decodeRawScalar}, {"sse2", YEncKernel::decodeRawSse2},
        {"avx2", YEncKernel::decodeRawAvx2},     {"avx512", YEncKernel::decodeRawAvx512},
        {"best", YEncKernel::decodeRaw},
    };
    for (int round = 0; round < 600; ++round) {
        const bool odd = round % 2 == 1;
        std::string body = rawBody(random, 1 + random() % 40, odd);
        // The tail goes by round % 5 and oddness by round % 2, so every tail meets both plain and
        // odd bodies within ten rounds.
        switch (round % 5) {
        case 0:
            body += "=yend size=1 crc32=00000000\r\n";
            break;
        case 1:
            body += ".\r\n";
            break;
        case 2:
            // No LF follows, so these bytes must be neither decoded nor counted as consumed.
            body += "partial line without its end";
            break;
        case 3:
            // The control line comes first and must win: the data and terminator behind it stay
            // untouched in the buffer.
            body += "=ypart begin=1 end=2\r\nmore\r\n.\r\n";
            break;
        default:
            break;
        }
        const RawOutcome expected = lineByLine(body);
        for (const auto& [name, kernel] : kernels)
            ASSERT_EQ(runRaw(kernel, body), expected) << name << " round " << round;
    }
}

TEST(YEncKernelTests, RawKernelFindsLineStartsAndEscapesAtEveryBlockEdge) {
    std::mt19937 random(19);
    // A first line of every length moves what follows across the 64-byte blocks.
    const std::vector<std::string> tails = {
        "..dotted\r\n",
        "=}escaped first\r\n",
        "ends in escape=\r\n",
        "=ybegin\r\n",
        ".\r\n",
        "bare\rCR\r\n",
        "=\r\n",
        "x\r\r\n",
        "a\nb\n",
    };
    for (size_t first = 0; first < 140; ++first) {
        for (const std::string& tail : tails) {
            // The tail starts right after a line end here, so its leading dots, '=' and "=y" carry
            // their line-start meaning.
            std::string body = std::string(first, 'k') + "\r\n" + tail + rawBody(random, 3, false) + "\r\n";
            const RawOutcome expected = lineByLine(body);
            ASSERT_EQ(runRaw(YEncKernel::decodeRawAvx512, body), expected) << first << " " << tail;
            ASSERT_EQ(runRaw(YEncKernel::decodeRawAvx2, body), expected) << first << " " << tail;
            // The same with the escape or CR right at the block edge.
            std::string edge = std::string(first, 'k') + "=" + tail;
            // With '=' in front, the tail no longer starts a line and its first character is
            // escaped data: ".\r\n" gives 46 - 64 - 42, or 196, instead of ending the article.
            ASSERT_EQ(runRaw(YEncKernel::decodeRawAvx512, edge), lineByLine(edge)) << first << " " << tail;
            ASSERT_EQ(runRaw(YEncKernel::decodeRawAvx2, edge), lineByLine(edge)) << first << " " << tail;
        }
    }
}

// Every 64-byte block position of an escape, an escaped line start, a line
// end (CR LF split over two blocks included) and each odd line start, with
// ordinary lines before and after, against the line path.
TEST(YEncKernelTests, RawKernelsMatchTheLinePathWithEachEventAtEveryBlockPosition) {
    std::mt19937 random(41);
    const std::vector<std::string> events = {
        "=}",     "=\r\n", "\r\n=}x", "\r\n",   "\r\n..x", "\r\n=ybegin x\r\n", "\r\n.\r\n", "==", "x\ry",
        "\r\r\n", "\n=\n", "=\n",     "\r\n=y", "\r\n=",   "=\r\n=}",
    };
    for (const std::string& event : events) {
        // The event starts at offset at + 3, so 192 steps put it at each position of a 64-byte
        // block three times.
        for (size_t at = 0; at < 192; ++at) {
            // A short first line, so that the event falls inside the blocks after it.
            std::string body = "k\r\n" + std::string(at, 'k') + event + "k\r\n" + rawBody(random, 2, false);
            const RawOutcome expected = lineByLine(body);
            ASSERT_EQ(runRaw(YEncKernel::decodeRawAvx2, body), expected) << at << " " << event;
            ASSERT_EQ(runRaw(YEncKernel::decodeRawAvx512, body), expected) << at << " " << event;
            ASSERT_EQ(runRaw(YEncKernel::decodeRaw, body), expected) << at << " " << event;
        }
    }
}

// Long bodies of ordinary posted lines with extra escapes at random places,
// so that escapes meet every lane and both halves of each block many times.
TEST(YEncKernelTests, RawKernelsMatchTheLinePathOnLongBodiesWithDenseEscapes) {
    std::mt19937 random(43);
    for (int round = 0; round < 40; ++round) {
        std::string body;
        for (int line = 0; line < 200; ++line) {
            std::vector<uint8_t> bytes(1 + random() % 260);
            for (auto& byte : bytes)
                byte = static_cast<uint8_t>(random());
            std::string text = encodeLine(bytes);
            // Leaving out the first character avoids creating a "=y" line start, and leaving out
            // the last avoids a lone escape at the line's end. The body is thus decoded through to
            // its last line.
            for (size_t i = 1; i + 1 < text.size(); ++i) {
                // An escape of an ordinary byte, never right after another escape.
                if (random() % 8 == 0 && text[i - 1] != '=' && text[i] != '=' && text[i + 1] != '=')
                    text[i] = '=';
            }
            if (!text.empty() && text[0] == '.')
                text.insert(0, ".");
            body += text;
            body += round % 4 == 3 ? "\n" : "\r\n";
        }
        const RawOutcome expected = lineByLine(body);
        ASSERT_EQ(runRaw(YEncKernel::decodeRawAvx2, body), expected) << round;
        ASSERT_EQ(runRaw(YEncKernel::decodeRawSse2, body), expected) << round;
        ASSERT_EQ(runRaw(YEncKernel::decodeRaw, body), expected) << round;
    }
}

TEST(YEncKernelTests, RawKernelSplitAtAnyPointGivesTheSameBytes) {
    std::mt19937 random(23);
    const std::string body = rawBody(random, 200, true) + ".\r\n";
    const RawOutcome whole = lineByLine(body);
    for (int round = 0; round < 200; ++round) {
        // Receive buffers of random size; the partial last line waits for the next.
        std::vector<uint8_t> out;
        std::string pending;
        size_t at = 0;
        YEncRawEnd end = YEncRawEnd::NeedMore;
        while (at < body.size() && end == YEncRawEnd::NeedMore) {
            const size_t piece = std::min(body.size() - at, static_cast<size_t>(1 + random() % 700));
            pending.append(body, at, piece);
            at += piece;
            std::vector<uint8_t> decoded(pending.size());
            YEncRawResult result = YEncKernel::decodeRaw(pending.data(), pending.size(), decoded.data());
            out.insert(out.end(), decoded.begin(), decoded.begin() + static_cast<long>(result.written));
            // What remains always begins at a line start, so the next call can judge a leading dot
            // or "=y" correctly without any state kept between calls.
            pending.erase(0, result.consumed);
            end = result.end;
        }
        // Holds only while the seeded body has no line starting with "=y", which rawBody can
        // produce in odd mode. Keep this in mind when changing the seed or the order of draws.
        ASSERT_EQ(end, YEncRawEnd::Terminator) << round;
        ASSERT_EQ(out, whole.bytes) << round;
    }
}

TEST(YEncKernelTests, KernelNameFollowsTheProcessor) {
    const std::string name = YEncKernel::selectedKernelName();
    // The name and the feature check must agree in both directions; names of the other kernels are
    // not fixed here.
    EXPECT_EQ(name == "avx512vbmi2", YEncKernel::hasAvx512());
    if (YEncKernel::hasAvx512()) {
        EXPECT_TRUE(YEncKernel::hasAvx2());
    }
}

TEST(Crc32Tests, WideFoldsMatchNarrowFoldsAndTables) {
    std::mt19937 random(29);
    for (size_t length :
         {64U, 255U, 256U, 319U, 320U, 511U, 512U, 575U, 768U, 1023U, 4096U, 65599U, 1000003U}) {
        // Seven spare bytes keep the largest shift below within the buffer.
        std::vector<uint8_t> data(length + 7);
        for (auto& byte : data)
            byte = static_cast<uint8_t>(random());
        for (size_t shift : {0U, 3U, 7U}) {
            const uint8_t* p = data.data() + shift;
            const uint32_t expected = Crc32::updateStateTable(0x5A5A5A5AU, p, length);
            ASSERT_EQ(Crc32::updateStateFolded128(0x5A5A5A5AU, p, length), expected) << length;
            ASSERT_EQ(Crc32::updateStateFolded(0x5A5A5A5AU, p, length), expected) << length;
            // Streaming through the wide folds in uneven pieces.
            Crc32 pieces(~0x5A5A5A5AU);
            size_t at = 0;
            while (at < length) {
                const size_t piece = std::min<size_t>(length - at, 1 + random() % 1500);
                pieces.update(p + at, piece);
                at += piece;
            }
            // pieces was seeded with the complement of the raw starting state, and value returns a
            // finished CRC, so the raw table result is inverted before comparing.
            ASSERT_EQ(pieces.value(), ~expected) << length;
        }
    }
}

// zlib as the outside reference: every kernel, from every start alignment,
// on lengths around each fold width and random ones.
TEST(Crc32Tests, EveryKernelMatchesZlibOnRandomLengthsAndAlignments) {
    std::mt19937 random(31);
    // The longest random length is 69999 and the largest shift 63, so the 64 extra bytes keep
    // every read inside the buffer.
    std::vector<uint8_t> data(70000 + 64);
    for (auto& byte : data)
        byte = static_cast<uint8_t>(random());
    std::vector<size_t> lengths = {0,   1,   15,  16,  17,  63,  64,  65,  127,
                                   128, 255, 256, 257, 511, 512, 513, 1024};
    for (int i = 0; i < 60; ++i)
        lengths.push_back(random() % 70000);
    for (size_t length : lengths) {
        // The step is drawn anew each time, from 1 to 9, so different lengths meet different sets
        // of alignments without trying all 64 for each. Shift 0 is always included.
        for (size_t shift = 0; shift < 64; shift += 1 + random() % 9) {
            const uint8_t* p = data.data() + shift;
            // zlib takes and returns finished CRCs and does the inversions itself, with 0 as the
            // start value.
            const auto expected = static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(length)));
            ASSERT_EQ(~Crc32::updateStateTable(0xFFFFFFFFU, p, length), expected) << length << "+" << shift;
            ASSERT_EQ(~Crc32::updateStateFolded128(0xFFFFFFFFU, p, length), expected)
                << length << "+" << shift;
            ASSERT_EQ(~Crc32::updateStateFolded(0xFFFFFFFFU, p, length), expected) << length << "+" << shift;
            ASSERT_EQ(Crc32::compute(p, length), expected) << length << "+" << shift;
            // Continuing from another value, as zlib does.
            const auto seeded = static_cast<uint32_t>(crc32(0x1234ABCDUL, p, static_cast<uInt>(length)));
            Crc32 continued(0x1234ABCDU);
            continued.update(p, length);
            ASSERT_EQ(continued.value(), seeded) << length << "+" << shift;
        }
    }
}

// Every receive-buffer kernel, fed a body with dot-stuffing, escapes, bare CRs
// and LF-only ends split at every offset, gives what the line path gives for
// the whole body.
TEST(YEncKernelTests, EveryRawKernelGivesTheSameBytesForASplitAtEveryOffset) {
    std::mt19937 random(37);
    // The fixed middle gives 4 for the stuffed dot, then 4 and 78 for ".x=": a single leading dot
    // before other data is kept, and the '=' at the end yields nothing.
    const std::string body = rawBody(random, 12, true) + "..\r\n.x=\r\n" + rawBody(random, 4, true) + ".\r\n";
    const RawOutcome whole = lineByLine(body);
    ASSERT_EQ(whole.end, YEncRawEnd::Terminator);
    const std::vector<std::pair<const char*, RawKernel>> kernels = {
        {"scalar", YEncKernel::decodeRawScalar}, {"sse2", YEncKernel::decodeRawSse2},
        {"avx2", YEncKernel::decodeRawAvx2},     {"avx512", YEncKernel::decodeRawAvx512},
        {"best", YEncKernel::decodeRaw},
    };
    for (const auto& [name, kernel] : kernels) {
        // Stopping before body.size() means the first buffer always lacks at least the final LF,
        // so it can never report the terminator. Split 0 hands the kernel an empty buffer.
        for (size_t split = 0; split < body.size(); ++split) {
            // The first buffer ends at the split; what it leaves comes again with the rest.
            std::vector<uint8_t> out(body.size() + 1);
            const YEncRawResult first = kernel(body.data(), split, out.data());
            ASSERT_EQ(first.end, YEncRawEnd::NeedMore) << name << " " << split;
            const std::string rest = body.substr(first.consumed);
            // The output goes on right where the first call stopped writing, while the input goes
            // back to the start of the line that was cut.
            const YEncRawResult second = kernel(rest.data(), rest.size(), out.data() + first.written);
            out.resize(first.written + second.written);
            ASSERT_EQ(second.end, YEncRawEnd::Terminator) << name << " " << split;
            ASSERT_EQ(first.consumed + second.consumed, body.size()) << name << " " << split;
            ASSERT_EQ(out, whole.bytes) << name << " " << split;
        }
    }
}
