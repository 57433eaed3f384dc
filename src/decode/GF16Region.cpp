// SPDX-License-Identifier: MIT
#include "GF16Region.h"

#include "PAR2Math.h"

#include <cstring>
#include <immintrin.h>

namespace par2 {
namespace {

// For a product c * x with x split into four nibbles n0..n3 (low to high), the
// product is the XOR of c * (ni << 4i). Each of the four 16-entry tables is
// kept as a low-byte and a high-byte half so a byte shuffle can look it up.
struct SplitTables {
    // Row i belongs to nibble i and column n to its value, so lo[2][5] is the low byte of c *
    // 0x0500. The 16-byte alignment is a must: the kernels read the rows with aligned loads, which
    // fault on other addresses.
    alignas(16) uint8_t lo[4][16];
    alignas(16) uint8_t hi[4][16];
};

// Field multiplication distributes over XOR, so 64 products cover all 65536 words: c * 0x1234 is c
// * 0x1000 ^ c * 0x0200 ^ c * 0x0030 ^ c * 0x0004.
void makeSplitTables(uint16_t c, SplitTables& t) {
    for (int i = 0; i < 4; ++i) {
        for (int n = 0; n < 16; ++n) {
            const uint16_t p = gfMultiply(c, static_cast<uint16_t>(n << (4 * i)));
            t.lo[i][n] = static_cast<uint8_t>(p & 0xFF);
            t.hi[i][n] = static_cast<uint8_t>(p >> 8);
        }
    }
}

// Multiplies by adding logarithms. c must not be zero, which has no logarithm; both mulAddRegion
// overloads return before that case gets here. The SSSE3 kernel also ends its regions with this
// loop.
void mulAddScalar(uint8_t* dst, const uint8_t* src, size_t bytes, uint16_t c) {
    const uint32_t* exp = gfExpTable();
    const uint32_t* log = gfLogTable();
    const uint32_t logC = log[c];
    // Written as i + 1 < bytes so that zero bytes cannot underflow; with 5 bytes it handles
    // offsets 0 and 2 and leaves byte 4.
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        // Building the word from single bytes keeps the loop independent of alignment and of the
        // host's byte order.
        const uint16_t w = static_cast<uint16_t>(src[i] | (src[i + 1] << 8));
        // A zero word has no logarithm, and its product would leave dst unchanged anyway.
        if (w == 0)
            continue;
        uint32_t s = log[w] + logC;
        // Exponents wrap at kFieldOrder. Two logarithms below it add up to less than twice its
        // value, so one subtraction is enough.
        if (s >= kFieldOrder)
            s -= kFieldOrder;
        const uint32_t p = exp[s];
        dst[i] ^= static_cast<uint8_t>(p & 0xFF);
        dst[i + 1] ^= static_cast<uint8_t>(p >> 8);
    }
}

// Handles 16 words per round: splits them into low and high bytes, looks up four nibbles for each
// result byte, then interleaves the results again. c itself is needed only for the scalar tail.
__attribute__((target("ssse3"))) void mulAddSSSE3(uint8_t* dst, const uint8_t* src, size_t bytes,
                                                  const SplitTables& t, uint16_t c) {
    const __m128i mask = _mm_set1_epi8(0x0F);
    const __m128i wordLow = _mm_set1_epi16(0x00FF);
    __m128i lo[4], hi[4];
    for (int i = 0; i < 4; ++i) {
        lo[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.lo[i]));
        hi[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.hi[i]));
    }
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
        // Low bytes of the 16 words in one register, high bytes in another.
        const __m128i lb = _mm_packus_epi16(_mm_and_si128(a, wordLow), _mm_and_si128(b, wordLow));
        // The shift, like the mask on the low bytes, leaves values from 0 to 255 in each word, so
        // the saturating pack never clips one.
        const __m128i hb = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        const __m128i n0 = _mm_and_si128(lb, mask);
        // There is no byte-wise shift, so the word shift drags in bits of the neighbouring byte.
        // The mask removes them; left in, a set top bit would make the byte shuffle return zero.
        const __m128i n1 = _mm_and_si128(_mm_srli_epi16(lb, 4), mask);
        const __m128i n2 = _mm_and_si128(hb, mask);
        const __m128i n3 = _mm_and_si128(_mm_srli_epi16(hb, 4), mask);
        __m128i rl = _mm_xor_si128(_mm_shuffle_epi8(lo[0], n0), _mm_shuffle_epi8(lo[1], n1));
        rl = _mm_xor_si128(rl, _mm_xor_si128(_mm_shuffle_epi8(lo[2], n2), _mm_shuffle_epi8(lo[3], n3)));
        __m128i rh = _mm_xor_si128(_mm_shuffle_epi8(hi[0], n0), _mm_shuffle_epi8(hi[1], n1));
        rh = _mm_xor_si128(rh, _mm_xor_si128(_mm_shuffle_epi8(hi[2], n2), _mm_shuffle_epi8(hi[3], n3)));
        __m128i* d = reinterpret_cast<__m128i*>(dst + i);
        // Interleaving puts each low byte before its high byte again: the lower half gives back
        // the eight words of a, the upper half those of b.
        _mm_storeu_si128(d, _mm_xor_si128(_mm_loadu_si128(d), _mm_unpacklo_epi8(rl, rh)));
        _mm_storeu_si128(d + 1, _mm_xor_si128(_mm_loadu_si128(d + 1), _mm_unpackhi_epi8(rl, rh)));
    }
    // Fewer than 32 bytes remain here.
    if (i < bytes)
        mulAddScalar(dst + i, src + i, bytes - i, c);
}

// The SSSE3 method at twice the width. What is left goes down the chain with the same tables: of
// 100 bytes, 64 are done here, 32 by SSSE3 and 4 by the scalar loop.
__attribute__((target("avx2"))) void mulAddAVX2(uint8_t* dst, const uint8_t* src, size_t bytes,
                                                const SplitTables& t, uint16_t c) {
    const __m256i mask = _mm256_set1_epi8(0x0F);
    const __m256i wordLow = _mm256_set1_epi16(0x00FF);
    __m256i lo[4], hi[4];
    for (int i = 0; i < 4; ++i) {
        // The byte shuffle looks up within each 128-bit lane, so both lanes need their own copy of
        // the table.
        lo[i] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.lo[i])));
        hi[i] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.hi[i])));
    }
    size_t i = 0;
    // Packing and unpacking both work within 128-bit lanes, so the two undo
    // each other without any cross-lane permute.
    for (; i + 64 <= bytes; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
        const __m256i lb = _mm256_packus_epi16(_mm256_and_si256(a, wordLow), _mm256_and_si256(b, wordLow));
        const __m256i hb = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
        const __m256i n0 = _mm256_and_si256(lb, mask);
        const __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(lb, 4), mask);
        const __m256i n2 = _mm256_and_si256(hb, mask);
        const __m256i n3 = _mm256_and_si256(_mm256_srli_epi16(hb, 4), mask);
        __m256i rl = _mm256_xor_si256(_mm256_shuffle_epi8(lo[0], n0), _mm256_shuffle_epi8(lo[1], n1));
        rl = _mm256_xor_si256(
            rl, _mm256_xor_si256(_mm256_shuffle_epi8(lo[2], n2), _mm256_shuffle_epi8(lo[3], n3)));
        __m256i rh = _mm256_xor_si256(_mm256_shuffle_epi8(hi[0], n0), _mm256_shuffle_epi8(hi[1], n1));
        rh = _mm256_xor_si256(
            rh, _mm256_xor_si256(_mm256_shuffle_epi8(hi[2], n2), _mm256_shuffle_epi8(hi[3], n3)));
        __m256i* d = reinterpret_cast<__m256i*>(dst + i);
        // In each lane the packed bytes of a lie below those of b, so unpacklo rebuilds the words
        // of a in both lanes and unpackhi those of b.
        _mm256_storeu_si256(d, _mm256_xor_si256(_mm256_loadu_si256(d), _mm256_unpacklo_epi8(rl, rh)));
        _mm256_storeu_si256(d + 1, _mm256_xor_si256(_mm256_loadu_si256(d + 1), _mm256_unpackhi_epi8(rl, rh)));
    }
    if (i < bytes)
        mulAddSSSE3(dst + i, src + i, bytes - i, t, c);
}

// The product c * w of a 16-bit word w = (h, l) is linear in the bits of w:
// low byte = A l ^ B h, high byte = C l ^ D h, four 8x8 bit matrices in the
// form GF2P8AFFINEQB takes (the row of result bit i in byte 7 - i).
struct AffineMatrices {
    uint64_t a, b, c, d;
};

// Since the product is linear, the products of the 16 single-bit words describe c completely;
// column[j] is what input bit j adds to the result.
AffineMatrices makeAffineMatrices(uint16_t c) {
    uint16_t column[16];
    for (int j = 0; j < 16; ++j)
        column[j] = gfMultiply(c, static_cast<uint16_t>(1u << j));
    // inShift picks the input byte and outShift the output byte, 0 for low and 8 for high. Bit j
    // of row i tells whether input bit j of that byte flips output bit i.
    auto block = [&](int inShift, int outShift) {
        uint64_t m = 0;
        for (int i = 0; i < 8; ++i) {
            uint64_t row = 0;
            for (int j = 0; j < 8; ++j)
                row |= static_cast<uint64_t>((column[inShift + j] >> (outShift + i)) & 1u) << j;
            // For c = 1, row i of block(0, 0) is 1 << i, which gives the identity matrix
            // 0x0102040810204080 with row 0 in the top byte.
            m |= row << (8 * (7 - i));
        }
        return m;
    };
    return {block(0, 0), block(8, 0), block(0, 8), block(8, 8)};
}

// Enables these instructions only in functions that carry the attribute, so the rest still runs on
// older processors. detectGFNI must test the same four features; bmi2 is there for _bzhi_u64.
#define NB_GFNI __attribute__((target("gfni,avx512f,avx512bw,bmi2")))

// Bytes at even places are low bytes of words; a masked affine gives them
// A l while the high bytes get D h, and the same on the byte-swapped words
// gives B h and C l. Tails go through the same code under a load mask.
NB_GFNI void mulAddGFNI(uint8_t* dst, const uint8_t* src, size_t bytes, const AffineMatrices& m) {
    const __m512i a = _mm512_set1_epi64(static_cast<long long>(m.a));
    const __m512i b = _mm512_set1_epi64(static_cast<long long>(m.b));
    const __m512i c = _mm512_set1_epi64(static_cast<long long>(m.c));
    const __m512i d = _mm512_set1_epi64(static_cast<long long>(m.d));
    const __mmask64 even = 0x5555555555555555ULL;
    // The arguments run from byte 63 down to byte 0, so byte 0 takes byte 1 and byte 1 takes byte
    // 0. The shuffle uses only the low four bits of each index, within its lane.
    const __m512i swap =
        _mm512_set_epi8(62, 63, 60, 61, 58, 59, 56, 57, 54, 55, 52, 53, 50, 51, 48, 49, 46, 47, 44, 45, 42,
                        43, 40, 41, 38, 39, 36, 37, 34, 35, 32, 33, 30, 31, 28, 29, 26, 27, 24, 25, 22, 23,
                        20, 21, 18, 19, 16, 17, 14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    // Rounding down keeps an odd last byte out of the masks; otherwise it would be treated as half
    // a word.
    const size_t even16 = bytes & ~size_t{1};
    for (size_t i = 0; i < even16; i += 64) {
        const size_t left = even16 - i;
        // With 6 bytes left the mask is 0x3F, three words. Bytes outside the mask are neither read
        // nor written, so a tail cannot touch memory beyond the region.
        const __mmask64 lanes = left >= 64 ? ~0ULL : _bzhi_u64(~0ULL, static_cast<unsigned>(left));
        const __m512i v = _mm512_maskz_loadu_epi8(lanes, src + i);
        const __m512i s = _mm512_shuffle_epi8(v, swap);
        __m512i y1 = _mm512_gf2p8affine_epi64_epi8(v, d, 0);
        // The masked form replaces only the even bytes and keeps the D h results of the line above
        // at the odd ones.
        y1 = _mm512_mask_gf2p8affine_epi64_epi8(y1, even, v, a, 0);
        __m512i y2 = _mm512_gf2p8affine_epi64_epi8(s, c, 0);
        y2 = _mm512_mask_gf2p8affine_epi64_epi8(y2, even, s, b, 0);
        const __m512i out = _mm512_maskz_loadu_epi8(lanes, dst + i);
        // 0x96 is the truth table of a three-way XOR, so this stores out ^ y1 ^ y2 in one step.
        _mm512_mask_storeu_epi8(dst + i, lanes, _mm512_ternarylogic_epi64(out, y1, y2, 0x96));
    }
}

// Multiplying by 1 changes nothing, so a plain XOR is enough. An odd last byte is skipped, as in
// the other kernels.
void xorRegion(uint8_t* dst, const uint8_t* src, size_t bytes) {
    const size_t even = bytes & ~size_t{1};
    for (size_t i = 0; i < even; ++i)
        dst[i] ^= src[i];
}

bool detectGFNI() {
    return __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi2");
}

// Tests from the widest kernel down, so the first match is the one to use.
RegionKernel detectKernel() {
    __builtin_cpu_init();
    if (detectGFNI())
        return RegionKernel::GFNI;
    if (__builtin_cpu_supports("avx2"))
        return RegionKernel::AVX2;
    if (__builtin_cpu_supports("ssse3"))
        return RegionKernel::SSSE3;
    return RegionKernel::Scalar;
}

} // namespace

RegionKernel bestRegionKernel() {
    // Detection runs on the first call only; the language makes this initialisation thread-safe.
    static const RegionKernel kernel = detectKernel();
    return kernel;
}

// The scalar kernel needs no special instructions, so it leaves the switch and reports true.
bool regionKernelAvailable(RegionKernel kernel) {
    __builtin_cpu_init();
    switch (kernel) {
    case RegionKernel::GFNI:
        return detectGFNI();
    case RegionKernel::AVX2:
        return __builtin_cpu_supports("avx2");
    case RegionKernel::SSSE3:
        return __builtin_cpu_supports("ssse3");
    case RegionKernel::Scalar:
        break;
    }
    return true;
}

const char* regionKernelName(RegionKernel kernel) {
    switch (kernel) {
    case RegionKernel::GFNI:
        return "gfni";
    case RegionKernel::AVX2:
        return "avx2";
    case RegionKernel::SSSE3:
        return "ssse3";
    case RegionKernel::Scalar:
        break;
    }
    return "scalar";
}

// The factor is tied to its kernel because only the tables of that kernel are filled. The
// processor must be able to run the kernel, since mulAddRegion goes by the stored value.
GF16Factor prepareFactor(uint16_t coefficient, RegionKernel kernel) {
    GF16Factor factor;
    factor.coefficient = coefficient;
    factor.kernel = kernel;
    // mulAddRegion deals with 0 and 1 before it looks at any table, so none are built.
    if (coefficient <= 1)
        return factor;
    if (kernel == RegionKernel::GFNI) {
        const AffineMatrices m = makeAffineMatrices(coefficient);
        factor.affine[0] = m.a;
        factor.affine[1] = m.b;
        factor.affine[2] = m.c;
        factor.affine[3] = m.d;
    } else if (kernel != RegionKernel::Scalar) {
        SplitTables tables;
        makeSplitTables(coefficient, tables);
        // The copy relies on lo and hi lying back to back without padding, 64 + 64 = 128 bytes.
        static_assert(sizeof tables == sizeof factor.tables);
        std::memcpy(factor.tables, &tables, sizeof tables);
    }
    return factor;
}

void mulAddRegion(uint8_t* dst, const uint8_t* src, size_t bytes, const GF16Factor& factor) {
    const uint16_t coefficient = factor.coefficient;
    // Below two bytes there is no whole word, and a zero product leaves dst as it is.
    if (coefficient == 0 || bytes < 2)
        return;
    if (coefficient == 1) {
        xorRegion(dst, src, bytes);
        return;
    }
    switch (factor.kernel) {
    case RegionKernel::GFNI:
        mulAddGFNI(dst, src, bytes,
                   AffineMatrices{factor.affine[0], factor.affine[1], factor.affine[2], factor.affine[3]});
        return;
    case RegionKernel::AVX2:
    case RegionKernel::SSSE3: {
        SplitTables tables;
        // Copying into a real, aligned SplitTables avoids reading the byte array through a pointer
        // of another type.
        std::memcpy(&tables, factor.tables, sizeof tables);
        if (factor.kernel == RegionKernel::AVX2)
            mulAddAVX2(dst, src, bytes, tables, coefficient);
        else
            mulAddSSSE3(dst, src, bytes, tables, coefficient);
        return;
    }
    case RegionKernel::Scalar:
        break;
    }
    mulAddScalar(dst, src, bytes, coefficient);
}

// Builds the tables anew on each call, after the cheap cases are out of the way. Callers that
// reuse a coefficient save this work with prepareFactor.
void mulAddRegion(RegionKernel kernel, uint8_t* dst, const uint8_t* src, size_t bytes, uint16_t coefficient) {
    if (coefficient == 0 || bytes < 2)
        return;
    if (coefficient == 1) {
        xorRegion(dst, src, bytes);
        return;
    }
    if (kernel == RegionKernel::Scalar) {
        mulAddScalar(dst, src, bytes, coefficient);
        return;
    }
    if (kernel == RegionKernel::GFNI) {
        mulAddGFNI(dst, src, bytes, makeAffineMatrices(coefficient));
        return;
    }
    // Only AVX2 and SSSE3 get here, and both use the same tables.
    SplitTables tables;
    makeSplitTables(coefficient, tables);
    if (kernel == RegionKernel::AVX2)
        mulAddAVX2(dst, src, bytes, tables, coefficient);
    else
        mulAddSSSE3(dst, src, bytes, tables, coefficient);
}

void mulAddRegion(uint8_t* dst, const uint8_t* src, size_t bytes, uint16_t coefficient) {
    mulAddRegion(bestRegionKernel(), dst, src, bytes, coefficient);
}

} // namespace par2
