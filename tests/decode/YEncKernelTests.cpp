// SPDX-License-Identifier: MIT
#include "Crc32.h"
#include "YEncKernel.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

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
        auto c = static_cast<uint8_t>(bytes[i] + 42);
        if (c == 0 || c == '\n' || c == '\r' || c == '=' || (i == 0 && c == '.')) {
            line += '=';
            c = static_cast<uint8_t>(c + 64);
        }
        line += static_cast<char>(c);
    }
    return line;
}

using Kernel = size_t (*)(const char*, size_t, uint8_t*);

std::vector<uint8_t> run(Kernel kernel, const std::string& line) {
    std::vector<uint8_t> out(line.size());
    out.resize(kernel(line.data(), line.size(), out.data()));
    return out;
}

} // namespace

TEST(Crc32Tests, KnownValues) {
    EXPECT_EQ(Crc32::compute("", 0), 0U);
    EXPECT_EQ(Crc32::compute("123456789", 9), 0xCBF43926U);
    Crc32 crc;
    crc.update("1234", 4);
    crc.update("56789", 5);
    EXPECT_EQ(crc.value(), 0xCBF43926U);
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
    for (size_t length : {0U, 1U, 15U, 16U, 63U, 64U, 65U, 127U, 128U, 129U, 1000U, 4096U, 100003U}) {
        std::vector<uint8_t> data(length);
        for (auto& byte : data)
            byte = static_cast<uint8_t>(random());
        uint32_t expected = bitwiseCrc(data);
        EXPECT_EQ(~Crc32::updateStateTable(0xFFFFFFFFU, data.data(), length), expected) << length;
        EXPECT_EQ(~Crc32::updateStateFolded(0xFFFFFFFFU, data.data(), length), expected) << length;
        // Unaligned start and uneven pieces.
        if (length > 70) {
            Crc32 pieces;
            pieces.update(data.data(), 3);
            pieces.update(data.data() + 3, 67);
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
            size_t piece = std::min<size_t>(data.size() - at, random() % (maxPiece + 1));
            crc.update(data.data() + at, piece);
            at += piece;
            if (random() % 50 == 0) {
                // Asking for the value in between changes nothing.
                std::vector<uint8_t> sofar(data.begin(), data.begin() + static_cast<long>(at));
                ASSERT_EQ(crc.value(), ~Crc32::updateStateTable(~0x12345678U, sofar.data(), sofar.size()));
            }
        }
        EXPECT_EQ(crc.value(), ~Crc32::updateStateTable(~0x12345678U, data.data(), data.size())) << maxPiece;
        crc.reset();
        EXPECT_EQ(crc.value(), 0U);
    }
}

TEST(Crc32Tests, CombineMatchesTheCrcOfBothParts) {
    std::mt19937 random(3);
    std::vector<uint8_t> data(5000);
    for (auto& byte : data)
        byte = static_cast<uint8_t>(random());
    for (size_t split : {0U, 1U, 7U, 64U, 2500U, 4999U, 5000U}) {
        uint32_t a = Crc32::compute(data.data(), split);
        uint32_t b = Crc32::compute(data.data() + split, data.size() - split);
        EXPECT_EQ(Crc32::combine(a, b, data.size() - split), Crc32::compute(data.data(), data.size()))
            << split;
    }
}

TEST(YEncKernelTests, ScalarFollowsTheEscapeRules) {
    struct Case {
        std::string line;
        std::vector<uint8_t> bytes;
    };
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
            for (size_t edge : {15U, 16U, 31U, 32U, 47U, 63U}) {
                if (edge < line.size())
                    line[edge] = '=';
            }
        }
        if (round % 5 == 0)
            line += '=';
        if (round % 7 == 0)
            line.insert(0, "..");
        std::vector<uint8_t> expected = run(YEncKernel::decodeScalar, line);
        ASSERT_EQ(run(YEncKernel::decodeSse2, line), expected) << round;
        ASSERT_EQ(run(YEncKernel::decodeAvx2, line), expected) << round;
        ASSERT_EQ(run(YEncKernel::decode, line), expected) << round;
        if (round % 3 != 0 && round % 5 != 0 && round % 7 != 0) {
            ASSERT_EQ(expected, bytes) << round;
        }
    }
}

TEST(YEncKernelTests, LongLinesDecodeWhole) {
    std::vector<uint8_t> bytes(70000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(run(YEncKernel::decode, encodeLine(bytes)), bytes);
}
