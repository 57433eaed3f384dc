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
    alignas(16) uint8_t lo[4][16];
    alignas(16) uint8_t hi[4][16];
};

void makeSplitTables(uint16_t c, SplitTables& t) {
    for (int i = 0; i < 4; ++i) {
        for (int n = 0; n < 16; ++n) {
            const uint16_t p = gfMultiply(c, static_cast<uint16_t>(n << (4 * i)));
            t.lo[i][n] = static_cast<uint8_t>(p & 0xFF);
            t.hi[i][n] = static_cast<uint8_t>(p >> 8);
        }
    }
}

void mulAddScalar(uint8_t* dst, const uint8_t* src, size_t bytes, uint16_t c) {
    const uint32_t* exp = gfExpTable();
    const uint32_t* log = gfLogTable();
    const uint32_t logC = log[c];
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const uint16_t w = static_cast<uint16_t>(src[i] | (src[i + 1] << 8));
        if (w == 0)
            continue;
        uint32_t s = log[w] + logC;
        if (s >= kFieldOrder)
            s -= kFieldOrder;
        const uint32_t p = exp[s];
        dst[i] ^= static_cast<uint8_t>(p & 0xFF);
        dst[i + 1] ^= static_cast<uint8_t>(p >> 8);
    }
}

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
        const __m128i hb = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        const __m128i n0 = _mm_and_si128(lb, mask);
        const __m128i n1 = _mm_and_si128(_mm_srli_epi16(lb, 4), mask);
        const __m128i n2 = _mm_and_si128(hb, mask);
        const __m128i n3 = _mm_and_si128(_mm_srli_epi16(hb, 4), mask);
        __m128i rl = _mm_xor_si128(_mm_shuffle_epi8(lo[0], n0), _mm_shuffle_epi8(lo[1], n1));
        rl = _mm_xor_si128(rl, _mm_xor_si128(_mm_shuffle_epi8(lo[2], n2), _mm_shuffle_epi8(lo[3], n3)));
        __m128i rh = _mm_xor_si128(_mm_shuffle_epi8(hi[0], n0), _mm_shuffle_epi8(hi[1], n1));
        rh = _mm_xor_si128(rh, _mm_xor_si128(_mm_shuffle_epi8(hi[2], n2), _mm_shuffle_epi8(hi[3], n3)));
        __m128i* d = reinterpret_cast<__m128i*>(dst + i);
        _mm_storeu_si128(d, _mm_xor_si128(_mm_loadu_si128(d), _mm_unpacklo_epi8(rl, rh)));
        _mm_storeu_si128(d + 1, _mm_xor_si128(_mm_loadu_si128(d + 1), _mm_unpackhi_epi8(rl, rh)));
    }
    if (i < bytes)
        mulAddScalar(dst + i, src + i, bytes - i, c);
}

__attribute__((target("avx2"))) void mulAddAVX2(uint8_t* dst, const uint8_t* src, size_t bytes,
                                                const SplitTables& t, uint16_t c) {
    const __m256i mask = _mm256_set1_epi8(0x0F);
    const __m256i wordLow = _mm256_set1_epi16(0x00FF);
    __m256i lo[4], hi[4];
    for (int i = 0; i < 4; ++i) {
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
        _mm256_storeu_si256(d, _mm256_xor_si256(_mm256_loadu_si256(d), _mm256_unpacklo_epi8(rl, rh)));
        _mm256_storeu_si256(d + 1, _mm256_xor_si256(_mm256_loadu_si256(d + 1), _mm256_unpackhi_epi8(rl, rh)));
    }
    if (i < bytes)
        mulAddSSSE3(dst + i, src + i, bytes - i, t, c);
}

RegionKernel detectKernel() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return RegionKernel::AVX2;
    if (__builtin_cpu_supports("ssse3"))
        return RegionKernel::SSSE3;
    return RegionKernel::Scalar;
}

} // namespace

RegionKernel bestRegionKernel() {
    static const RegionKernel kernel = detectKernel();
    return kernel;
}

const char* regionKernelName(RegionKernel kernel) {
    switch (kernel) {
    case RegionKernel::AVX2:
        return "avx2";
    case RegionKernel::SSSE3:
        return "ssse3";
    case RegionKernel::Scalar:
        break;
    }
    return "scalar";
}

void mulAddRegion(RegionKernel kernel, uint8_t* dst, const uint8_t* src, size_t bytes, uint16_t coefficient) {
    if (coefficient == 0 || bytes < 2)
        return;
    if (coefficient == 1) {
        const size_t even = bytes & ~size_t{1};
        for (size_t i = 0; i < even; ++i)
            dst[i] ^= src[i];
        return;
    }
    if (kernel == RegionKernel::Scalar) {
        mulAddScalar(dst, src, bytes, coefficient);
        return;
    }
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
