// SPDX-License-Identifier: MIT
#include "YEncKernel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define NB_YENC_X86 1
#endif

namespace {

// Decodes from p up to end, one byte at a time; returns the new output end.
inline uint8_t* scalarRun(const char* p, const char* end, uint8_t* out) {
    while (p < end) {
        auto c = static_cast<uint8_t>(*p++);
        if (c == '=') {
            if (p == end)
                break;
            c = static_cast<uint8_t>(static_cast<uint8_t>(*p++) - 64);
        }
        *out++ = static_cast<uint8_t>(c - 42);
    }
    return out;
}

#ifdef NB_YENC_X86

// Both vector kernels store a whole vector of (byte - 42) at a time and then
// advance only past the bytes before the first "="; the escape pair is
// decoded on its own and the next load starts right after it. Escapes are
// rare (about 1 in 60 bytes), so most vectors go out whole.
__attribute__((target("sse2"))) size_t sse2Kernel(const char* line, size_t length, uint8_t* out) {
    const char* p = line;
    const char* end = line + length;
    uint8_t* o = out;
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i offset = _mm_set1_epi8(42);
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_sub_epi8(v, offset));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, equals)));
        if (mask == 0) {
            p += 16;
            o += 16;
            continue;
        }
        unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
        p += k + 1;
        o += k;
        if (p == end)
            break;
        *o++ = static_cast<uint8_t>(static_cast<uint8_t>(*p++) - 106);
    }
    return static_cast<size_t>(scalarRun(p, end, o) - out);
}

// Shuffles that keep the bytes of an 8-byte group whose bit in the index is
// clear, packed to the front: the compaction step that drops escape bytes.
struct CompactTable {
    alignas(16) uint8_t shuffle[256][8];
};

constexpr CompactTable makeCompactTable() {
    CompactTable table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        uint8_t count = 0;
        for (uint8_t i = 0; i < 8; ++i) {
            if (!(mask & (1U << i)))
                table.shuffle[mask][count++] = i;
        }
        for (uint8_t i = count; i < 8; ++i)
            table.shuffle[mask][i] = 0x80;
    }
    return table;
}

constexpr CompactTable kCompact = makeCompactTable();

// 32 bytes a step without restarting at escapes: every byte loses 42, a byte
// after an escape loses 64 more, and the escape bytes are squeezed out with
// table-driven shuffles of 8-byte groups. Runs of "=" (which a sane encoder
// never writes) and an escape in the last lane take the restarting path.
// Writes the low 8 bytes of source without the lanes whose bit is set.
__attribute__((target("avx2"))) inline void compactGroup(uint8_t* to, __m128i source, unsigned bits) {
    __m128i shuffle = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompact.shuffle[bits]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(source, shuffle));
}

__attribute__((target("avx2,popcnt"))) size_t avx2Kernel(const char* line, size_t length, uint8_t* out) {
    const char* p = line;
    const char* end = line + length;
    uint8_t* o = out;
    const __m256i equals = _mm256_set1_epi8('=');
    const __m256i offset = _mm256_set1_epi8(42);
    const __m256i escapeOffset = _mm256_set1_epi8(64);
    while (end - p >= 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i isEquals = _mm256_cmpeq_epi8(v, equals);
        auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(isEquals));
        __m256i decoded = _mm256_sub_epi8(v, offset);
        // No branch on whether the vector holds escapes: about half do, and a
        // mispredicted branch costs more than compacting a vector without any.
        if ((mask & (mask >> 1)) != 0 || (mask & 0x80000000U) != 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), decoded);
            unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
            p += k + 1;
            o += k;
            if (p == end)
                break;
            *o++ = static_cast<uint8_t>(static_cast<uint8_t>(*p++) - 106);
            continue;
        }
        // Lanes after an escape lose 64 more: the escape lanes moved up by one
        // byte across the two halves.
        __m256i carried = _mm256_permute2x128_si256(isEquals, isEquals, 0x08);
        __m256i after = _mm256_alignr_epi8(isEquals, carried, 15);
        decoded = _mm256_sub_epi8(decoded, _mm256_and_si256(after, escapeOffset));
        __m128i low = _mm256_castsi256_si128(decoded);
        __m128i high = _mm256_extracti128_si256(decoded, 1);
        // Four 8-byte groups, each shuffled to drop its escapes; the output
        // offsets come from popcounts so the stores do not wait on each other.
        const unsigned b0 = mask & 0xFFU;
        const unsigned b1 = (mask >> 8) & 0xFFU;
        const unsigned b2 = (mask >> 16) & 0xFFU;
        const unsigned b3 = mask >> 24;
        uint8_t* o1 = o + 8 - __builtin_popcount(b0);
        uint8_t* o2 = o1 + 8 - __builtin_popcount(b1);
        uint8_t* o3 = o2 + 8 - __builtin_popcount(b2);
        compactGroup(o, low, b0);
        compactGroup(o1, _mm_srli_si128(low, 8), b1);
        compactGroup(o2, high, b2);
        compactGroup(o3, _mm_srli_si128(high, 8), b3);
        o = o3 + 8 - __builtin_popcount(b3);
        p += 32;
    }
    // The tail of under 32 bytes: one SSE2 pass, then bytes. Clearing the
    // upper halves first spares the switch to non-VEX code its penalty.
    _mm256_zeroupper();
    return static_cast<size_t>(o - out) + sse2Kernel(p, static_cast<size_t>(end - p), o);
}

enum class Kernel { Scalar, Sse2, Avx2 };

Kernel detectKernel() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"))
        return Kernel::Avx2;
    if (__builtin_cpu_supports("sse2"))
        return Kernel::Sse2;
    return Kernel::Scalar;
}

Kernel selected() {
    static const Kernel kernel = detectKernel();
    return kernel;
}

#endif

} // namespace

size_t YEncKernel::decodeScalar(const char* line, size_t length, uint8_t* out) {
    return static_cast<size_t>(scalarRun(line, line + length, out) - out);
}

bool YEncKernel::hasSse2() {
#ifdef NB_YENC_X86
    return selected() != Kernel::Scalar;
#else
    return false;
#endif
}

bool YEncKernel::hasAvx2() {
#ifdef NB_YENC_X86
    return selected() == Kernel::Avx2;
#else
    return false;
#endif
}

size_t YEncKernel::decodeSse2(const char* line, size_t length, uint8_t* out) {
#ifdef NB_YENC_X86
    if (hasSse2())
        return sse2Kernel(line, length, out);
#endif
    return decodeScalar(line, length, out);
}

size_t YEncKernel::decodeAvx2(const char* line, size_t length, uint8_t* out) {
#ifdef NB_YENC_X86
    if (hasAvx2())
        return avx2Kernel(line, length, out);
#endif
    return decodeSse2(line, length, out);
}

size_t YEncKernel::decode(const char* line, size_t length, uint8_t* out) {
#ifdef NB_YENC_X86
    switch (selected()) {
    case Kernel::Avx2:
        return avx2Kernel(line, length, out);
    case Kernel::Sse2:
        return sse2Kernel(line, length, out);
    case Kernel::Scalar:
        break;
    }
#endif
    return decodeScalar(line, length, out);
}

const char* YEncKernel::selectedKernelName() {
    if (hasAvx2())
        return "avx2";
    if (hasSse2())
        return "sse2";
    return "scalar";
}
