// SPDX-License-Identifier: MIT
#include "GF16Region.h"
#include "PAR2Math.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

// These tests check the arithmetic behind PAR2 repair: the 16-bit Galois field tables, the base
// exponents, the CRC-32 with its rolling window, and the kernels that multiply a region by a
// factor and add it to another. The fixture builds the logarithm tables before each test, since
// the field functions work from them. Fast paths are compared with a slower way to the same
// result: a rolled CRC with a fresh one, a kernel with word-by-word products or with the scalar
// kernel.
class PAR2MathTest : public ::testing::Test {
protected:
    void SetUp() override { par2::buildLogTables(); }
};

TEST_F(PAR2MathTest, ExpTableHoldsEveryNonZeroValueOnce) {
    const uint32_t* exp = par2::gfExpTable();
    const uint32_t* log = par2::gfLogTable();
    // 2 to the 16th overflows 16 bits and is reduced by the field polynomial 0x1100B: 0x10000 xor
    // 0x1100B leaves 0x100B.
    EXPECT_EQ(exp[16], 0x100Bu);
    // Zero has no logarithm, so the tables pair it with the spare index 65535; real exponents end
    // at 65534.
    EXPECT_EQ(exp[65535], 0u);
    EXPECT_EQ(log[0], 0xFFFFu);
    std::vector<bool> seen(65536, false);
    for (uint32_t i = 0; i < 65535; ++i) {
        ASSERT_NE(exp[i], 0u);
        // This must come before the lookup in seen, which has 65536 entries. With 65535 distinct
        // non-zero values below 65536, none can be missing.
        ASSERT_LT(exp[i], 65536u);
        ASSERT_FALSE(seen[exp[i]]) << i;
        seen[exp[i]] = true;
        ASSERT_EQ(log[exp[i]], i);
    }
}

TEST_F(PAR2MathTest, FirstBaseExponents) {
    // Exponents that share a factor with 65535 = 3*5*17*257 are left out, such as 3, 5, 6, 9 and
    // 17. That leaves 2*4*16*256 = 32768 usable ones below 65535.
    const std::vector<uint32_t> expected = {1, 2, 4, 7, 8, 11, 13, 14, 16, 19, 22, 23, 26, 28, 29, 31};
    EXPECT_EQ(par2::makeConstants(16), expected);
    EXPECT_TRUE(par2::makeConstants(0).empty());
    EXPECT_TRUE(par2::makeConstants(-3).empty());
    const auto all = par2::makeConstants(static_cast<int>(par2::kMaxInputBlocks));
    ASSERT_EQ(all.size(), par2::kMaxInputBlocks);
    EXPECT_LT(all.back(), 65535u);
}

TEST_F(PAR2MathTest, DivisionUndoesMultiplication) {
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        // The remainder plus 1 keeps the divisor between 1 and 65535; y may be zero.
        const auto x = static_cast<uint16_t>(rng() % 65535 + 1);
        const auto y = static_cast<uint16_t>(rng());
        EXPECT_EQ(par2::gfDivide(x, x), 1);
        EXPECT_EQ(par2::gfMultiply(x, par2::gfDivide(y, x)), y);
    }
    EXPECT_EQ(par2::gfPower(5, 0), 1);
    // The first argument is the logarithm of the base, not the base: 1 stands for 2, so this is 2
    // to the 16th. An ordinary 1 to the 16th would be 1.
    EXPECT_EQ(par2::gfPower(1, 16), 0x100B);
}

TEST_F(PAR2MathTest, Crc32CheckValue) {
    const char* text = "123456789";
    EXPECT_EQ(par2::crc32(text, 9), 0xCBF43926u);
}

TEST_F(PAR2MathTest, RollingWindowMatchesFreshCrcAtEveryOffset) {
    for (size_t window : {size_t{64}, size_t{1}, size_t{5}, size_t{1024}, size_t{70001}}) {
        std::mt19937 rng(static_cast<uint32_t>(window));
        std::vector<uint8_t> data(window * 4 + 17);
        for (auto& b : data)
            b = static_cast<uint8_t>(rng());
        par2::WindowTable table;
        par2::setupWindowCRC(table, window);
        uint32_t crc = par2::crc32(data.data(), window);
        // The CRC is carried from offset to offset, so one wrong step also spoils those after it.
        // Each step takes out the byte before the window and adds the one at its end.
        for (size_t p = 1; p + window <= data.size(); ++p) {
            crc = par2::rollCRC(table, crc, data[p - 1], data[p + window - 1]);
            ASSERT_EQ(crc, par2::crc32(data.data() + p, window)) << "window " << window << " offset " << p;
        }
    }
}

// A set may claim any slice size: the table takes time in its logarithm.
TEST_F(PAR2MathTest, WindowTableOfAHugeSliceIsQuick) {
    par2::WindowTable huge;
    // One step per byte would mean about a million million steps here; repeated doubling needs
    // about 40.
    par2::setupWindowCRC(huge, size_t{1} << 40);
    par2::WindowTable small;
    par2::setupWindowCRC(small, 16);
    EXPECT_NE(huge, small);
}

// Every kernel the machine has must agree with word-by-word multiplication.
TEST_F(PAR2MathTest, RegionKernelsMatchScalarReference) {
    std::vector<par2::RegionKernel> kernels = {par2::RegionKernel::Scalar};
    if (par2::bestRegionKernel() != par2::RegionKernel::Scalar)
        kernels.push_back(par2::RegionKernel::SSSE3);
    if (par2::bestRegionKernel() == par2::RegionKernel::AVX2)
        kernels.push_back(par2::RegionKernel::AVX2);
    std::mt19937 rng(99);
    const std::vector<uint16_t> coefficients = {0, 1, 2, 0x100B, 0xFFFF, 0x8000, 12345};
    // The sizes lie on and beside multiples of 16 and 32, so kernels also have to finish tails
    // shorter than a vector.
    for (size_t bytes : {size_t{0}, size_t{2}, size_t{30}, size_t{32}, size_t{34}, size_t{64}, size_t{66},
                         size_t{127}, size_t{4096 + 6}}) {
        std::vector<uint16_t> coefs = coefficients;
        coefs.push_back(static_cast<uint16_t>(rng()));
        for (uint16_t c : coefs) {
            std::vector<uint8_t> src(bytes), dst0(bytes);
            for (auto& b : src)
                b = static_cast<uint8_t>(rng());
            for (auto& b : dst0)
                b = static_cast<uint8_t>(rng());
            std::vector<uint8_t> expected = dst0;
            // Words are two bytes, low byte first. With 127 bytes the last one has no partner and
            // must stay as it was.
            for (size_t i = 0; i + 1 < bytes; i += 2) {
                const auto w = static_cast<uint16_t>(src[i] | src[i + 1] << 8);
                const uint16_t p = par2::gfMultiply(c, w);
                // Addition in this field is XOR, so the product is added to what the target
                // already holds.
                expected[i] ^= static_cast<uint8_t>(p & 0xFF);
                expected[i + 1] ^= static_cast<uint8_t>(p >> 8);
            }
            for (auto kernel : kernels) {
                std::vector<uint8_t> dst = dst0;
                par2::mulAddRegion(kernel, dst.data(), src.data(), bytes, c);
                ASSERT_EQ(dst, expected)
                    << par2::regionKernelName(kernel) << " bytes " << bytes << " c " << c;
            }
        }
    }
}

// Every kernel the processor has, GFNI included, also through prepared
// factors, against the scalar reference at every length around the vector width.
TEST_F(PAR2MathTest, AllAvailableKernelsAndPreparedFactorsMatchScalar) {
    std::vector<par2::RegionKernel> kernels;
    for (auto kernel : {par2::RegionKernel::Scalar, par2::RegionKernel::SSSE3, par2::RegionKernel::AVX2,
                        par2::RegionKernel::GFNI}) {
        if (par2::regionKernelAvailable(kernel))
            kernels.push_back(kernel);
    }
    std::mt19937 rng(101);
    // Lengths rise by 1 up to 16, by 2 up to 32 and then by growing steps, such as 32 to 35, so
    // odd tails are covered as well.
    for (size_t bytes = 0; bytes < 300; bytes += 1 + bytes / 16) {
        for (int round = 0; round < 6; ++round) {
            // Factor 1 must act as a plain XOR and factor 0 must leave the target unchanged; the
            // other four rounds use random factors.
            const auto c = static_cast<uint16_t>(round == 0 ? 1 : round == 1 ? 0 : rng());
            // The spare byte gives data() a real buffer at length 0, and the comparison then shows
            // a write just past the end.
            std::vector<uint8_t> src(bytes + 1), dst0(bytes + 1);
            for (auto& b : src)
                b = static_cast<uint8_t>(rng());
            for (auto& b : dst0)
                b = static_cast<uint8_t>(rng());
            std::vector<uint8_t> expected = dst0;
            par2::mulAddRegion(par2::RegionKernel::Scalar, expected.data(), src.data(), bytes, c);
            for (auto kernel : kernels) {
                std::vector<uint8_t> dst = dst0;
                par2::mulAddRegion(kernel, dst.data(), src.data(), bytes, c);
                ASSERT_EQ(dst, expected)
                    << par2::regionKernelName(kernel) << " bytes " << bytes << " c " << c;
                // The call above added into dst, so the prepared factor has to start again from
                // the same bytes.
                dst = dst0;
                par2::mulAddRegion(dst.data(), src.data(), bytes, par2::prepareFactor(c, kernel));
                ASSERT_EQ(dst, expected) << par2::regionKernelName(kernel) << " prepared, bytes " << bytes;
            }
        }
    }
    EXPECT_TRUE(par2::regionKernelAvailable(par2::bestRegionKernel()));
}

} // namespace
