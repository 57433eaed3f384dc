// SPDX-License-Identifier: MIT
#include "DecoderTestSupport.h"

#include "BinHexDecoder.h"
#include "KeyedArchiver.h"
#include "KeyedUnarchiver.h"

#include <gtest/gtest.h>

using namespace decodetest;

namespace {

// Decodes lines and collects the data fork, flushing after every line as the article decoder does.
Bytes decodeAll(BinHexDecoder& decoder, const std::vector<std::string>& lines, bool* ok = nullptr) {
    Bytes out;
    bool allOk = true;
    for (const std::string& line : lines) {
        // A refused line is skipped without a read or a flush, but the later lines still go in, so
        // ok tells whether every one of them was accepted.
        if (!decoder.addBytes(line.data(), line.size())) {
            allOk = false;
            continue;
        }
        if (const Bytes* output = decoder.outputData())
            out.insert(out.end(), output->begin(), output->end());
        // What has been copied must leave the decoder here, or the next turn would append it a
        // second time.
        decoder.flushOutputData();
    }
    if (ok)
        *ok = allOk;
    return out;
}

// Six-bit characters of raw stream bytes (no run-length stage), for hand-made streams.
std::string charsOf(const Bytes& stream) {
    static const char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::string chars;
    for (size_t i = 0; i < stream.size(); i += 3) {
        uint32_t bits = uint32_t{stream[i]} << 16;
        size_t have = std::min<size_t>(3, stream.size() - i);
        if (have > 1)
            bits |= uint32_t{stream[i + 1]} << 8;
        if (have > 2)
            bits |= stream[i + 2];
        // One, two or three bytes give two, three or four characters, with no padding: a lone 0x90
        // makes bits 0x900000, whose top six are 36 ('N') and whose next six are 0 ('!').
        for (size_t k = 0; k < have + 1; ++k)
            chars += kAlphabet[(bits >> (18 - 6 * k)) & 63];
    }
    return chars;
}

// A header for a data fork of the given length and no resource fork.
Bytes header(const std::string& name, uint32_t dataLength) {
    Bytes h;
    h.push_back(static_cast<uint8_t>(name.size()));
    h.insert(h.end(), name.begin(), name.end());
    h.push_back(0);
    h.insert(h.end(), 10, 0);
    for (int shift = 24; shift >= 0; shift -= 8)
        h.push_back(static_cast<uint8_t>(dataLength >> shift));
    h.insert(h.end(), 4, 0);
    uint16_t crc = BinHexDecoder::crc16(0, h.data(), h.size());
    h.push_back(static_cast<uint8_t>(crc >> 8));
    h.push_back(static_cast<uint8_t>(crc));
    return h;
}

} // namespace

TEST(BinHexDecoderTests, Crc16IsXModem) {
    EXPECT_EQ(BinHexDecoder::crc16(0, reinterpret_cast<const uint8_t*>("123456789"), 9), 0x31C3);
    // An empty fork reaches crc16 as a length of 0, possibly with a null pointer, and must leave
    // the starting value as it was.
    EXPECT_EQ(BinHexDecoder::crc16(0, nullptr, 0), 0);
}

TEST(BinHexDecoderTests, RunLengthStage) {
    struct Case {
        Bytes packed;
        Bytes expected;
    };
    // The count after 0x90 includes the byte already written: 04 after X makes four X in all, and
    // 01 adds none. A count of 00 stands for the byte 0x90 itself, which a further marker can
    // repeat, as in the last case.
    const std::vector<Case> cases = {
        {{'X', 0x90, 0x00, 'Y'}, {'X', 0x90, 'Y'}},
        {{'X', 0x90, 0x04, 'Y'}, {'X', 'X', 'X', 'X', 'Y'}},
        {{'X', 0x90, 0x01, 0x02}, {'X', 0x02}},
        {{0x90, 0x00, 0x90, 0x03}, {0x90, 0x90, 0x90}},
    };
    for (const Case& c : cases) {
        Bytes data = c.expected;
        // The length and the CRC describe the unpacked bytes. Both go into the stream without
        // run-length packing, so a 0x90 among them would be read as a marker.
        Bytes stream = header("r", static_cast<uint32_t>(data.size()));
        stream.insert(stream.end(), c.packed.begin(), c.packed.end());
        uint16_t crc = BinHexDecoder::crc16(0, data.data(), data.size());
        stream.push_back(static_cast<uint8_t>(crc >> 8));
        stream.push_back(static_cast<uint8_t>(crc));
        // The CRC of the empty resource fork: crc16 starts from 0 and gets no bytes.
        stream.insert(stream.end(), {0, 0});
        BinHexDecoder decoder;
        bool ok = false;
        EXPECT_EQ(decodeAll(decoder, {":" + charsOf(stream) + ":"}, &ok), c.expected);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(decoder.isDataForkVerified());
        EXPECT_EQ(decoder.filename(), "r");
    }
}

TEST(BinHexDecoderTests, HeaderSplitAcrossLinesAndForkEndingMidLine) {
    Bytes data = randomBytes(50, 4);
    std::vector<std::string> lines = binhexLines("name.bin", data, randomBytes(20, 5), 12);
    // With 12 characters a line, the first holds the colon and 11 six-bit values, 66 bits in all:
    // eight whole bytes, the length and "name.bi", and two bits that have to wait for the next
    // line.
    BinHexDecoder decoder;
    // The first line holds less than the header: nothing comes out yet.
    ASSERT_TRUE(decoder.addBytes(lines[0].data(), lines[0].size()));
    ASSERT_TRUE(decoder.outputData() == nullptr);
    EXPECT_FALSE(decoder.filename());
    bool ok = false;
    EXPECT_EQ(decodeAll(decoder, std::vector<std::string>(lines.begin() + 1, lines.end()), &ok), data);
    EXPECT_TRUE(ok);
    EXPECT_EQ(decoder.filename(), "name.bin");
    EXPECT_TRUE(decoder.isDataForkVerified());
    EXPECT_TRUE(decoder.reachedEnd());
    ASSERT_TRUE(decoder.resourceData());
}

TEST(BinHexDecoderTests, EmptyDataFork) {
    // The data fork ends before its first byte, yet its CRC is still in the stream and has to be
    // checked.
    std::vector<std::string> lines = binhexLines("e", {}, randomBytes(10, 6));
    BinHexDecoder decoder;
    bool ok = false;
    EXPECT_TRUE(decodeAll(decoder, lines, &ok).empty());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(decoder.isDataForkVerified());
}

TEST(BinHexDecoderTests, ArchiveRestoresMidStream) {
    Bytes data = randomBytes(5000, 7);
    for (size_t i = 1000; i < 1200; ++i)
        data[i] = 7;
    // Lines of 61 characters end at varying places in a group of four. The colon and 60 characters
    // fill 15 groups, but the second line leaves one character over, and those six bits must
    // survive archiving.
    std::vector<std::string> lines = binhexLines("a.bin", data, randomBytes(100, 8), 61);
    // Stop after every line, archive, and go on with a restored decoder.
    auto decoder = std::make_unique<BinHexDecoder>();
    Bytes out;
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_TRUE(decoder->addBytes(lines[i].data(), lines[i].size())) << i;
        if (const Bytes* output = decoder->outputData())
            out.insert(out.end(), output->begin(), output->end());
        // Flushed before archiving, so that bytes already in out don't come back from the restored
        // decoder.
        decoder->flushOutputData();
        if (!decoder->hasReadHeader())
            continue;
        platform::Data archive = platform::KeyedArchiver::archivedDataWithRootObject(*decoder);
        decoder = platform::KeyedUnarchiver::unarchiveObjectWithData<BinHexDecoder>(archive);
        ASSERT_TRUE(decoder) << i;
    }
    EXPECT_EQ(out, data);
    // The data fork ends a few lines before the resource fork does, so its verified state must
    // itself pass through several more archives.
    EXPECT_TRUE(decoder->isDataForkVerified());
}

TEST(BinHexDecoderTests, FailuresStick) {
    std::vector<std::string> lines = binhexLines("f", randomBytes(300, 9), {}, 20);
    BinHexDecoder decoder;
    std::string bad = lines[2];
    bad[3] = 'o'; // not in the alphabet
    ASSERT_TRUE(decoder.addBytes(lines[0].data(), lines[0].size()));
    ASSERT_TRUE(decoder.addBytes(lines[1].data(), lines[1].size()));
    EXPECT_FALSE(decoder.addBytes(bad.data(), bad.size()));
    EXPECT_EQ(decoder.failure(), BinHexDecoder::Failure::BadCharacter);
    EXPECT_FALSE(decoder.addBytes(lines[3].data(), lines[3].size()));

    // A header whose CRC does not match.
    Bytes h = header("h", 0);
    // One flipped bit in the stored CRC leaves all the header fields intact, so nothing but the
    // CRC comparison can reject this header.
    h.back() ^= 1;
    BinHexDecoder second;
    std::string line = ":" + charsOf(h) + ":";
    EXPECT_FALSE(second.addBytes(line.data(), line.size()));
    EXPECT_EQ(second.failure(), BinHexDecoder::Failure::HeaderCRC);
}
