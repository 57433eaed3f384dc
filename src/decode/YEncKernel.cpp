// SPDX-License-Identifier: MIT
#include "YEncKernel.h"

#include <cstring>
#include <memory>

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

using LineKernel = size_t (*)(const char*, size_t, uint8_t*);

// Whole lines from p (a line start) until `limit` is passed or a line stops
// the run; each line goes through `kernel`. `result` gets what stopped it.
const char* decodeLines(const char* p, const char* end, const char* limit, uint8_t*& o, LineKernel kernel,
                        YEncRawEnd& stop) {
    stop = YEncRawEnd::NeedMore;
    while (p < limit) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!lf)
            return p;
        const char* lineEnd = lf;
        while (lineEnd > p && lineEnd[-1] == '\r')
            --lineEnd;
        auto n = static_cast<size_t>(lineEnd - p);
        if (n == 1 && p[0] == '.') {
            stop = YEncRawEnd::Terminator;
            return lf + 1;
        }
        if (n >= 2 && p[0] == '=' && p[1] == 'y') {
            stop = YEncRawEnd::ControlLine;
            return p;
        }
        const char* s = p;
        if (n >= 2 && p[0] == '.' && p[1] == '.') {
            ++s;
            --n;
        }
        o += kernel(s, n, o);
        p = lf + 1;
    }
    return p;
}

YEncRawResult rawByLines(const char* data, size_t length, uint8_t* out, LineKernel kernel) {
    uint8_t* o = out;
    YEncRawResult result;
    const char* p = decodeLines(data, data + length, data + length, o, kernel, result.end);
    result.consumed = static_cast<size_t>(p - data);
    result.written = static_cast<size_t>(o - out);
    return result;
}

size_t scalarLine(const char* line, size_t length, uint8_t* out) {
    return static_cast<size_t>(scalarRun(line, line + length, out) - out);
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

#define NB_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")))

// 64 bytes a step: every byte loses 42, a byte after an escape 64 more, and
// the escapes are squeezed out with one VBMI2 compress. The compress goes to
// a register and then to memory under a mask: the memory form of the
// instruction is microcoded and slow on some processors.
// A whole block may store all 64 lanes: the output never runs ahead of the
// input, so they land within the bytes the block came from.
NB_AVX512 inline void compressStore(uint8_t* o, __m512i decoded, uint64_t keep, bool whole) {
    const __m512i packed = _mm512_maskz_compress_epi8(keep, decoded);
    if (whole)
        _mm512_storeu_si512(o, packed);
    else
        _mm512_mask_storeu_epi8(o, _bzhi_u64(~0ULL, static_cast<unsigned>(_mm_popcnt_u64(keep))), packed);
}

NB_AVX512 inline __mmask64 lanesOf(size_t remaining) {
    return remaining >= 64 ? ~0ULL : _bzhi_u64(~0ULL, static_cast<unsigned>(remaining));
}

NB_AVX512 size_t avx512Line(const char* line, size_t length, uint8_t* out) {
    const char* p = line;
    const char* end = line + length;
    uint8_t* o = out;
    const __m512i equals = _mm512_set1_epi8('=');
    const __m512i offset = _mm512_set1_epi8(42);
    const __m512i escapeOffset = _mm512_set1_epi8(64);
    uint64_t carry = 0;
    while (p < end) {
        const auto remaining = static_cast<size_t>(end - p);
        const __mmask64 lanes = lanesOf(remaining);
        const __m512i v = _mm512_maskz_loadu_epi8(lanes, p);
        const uint64_t eq = _mm512_mask_cmpeq_epi8_mask(lanes, v, equals);
        const uint64_t escaped = (eq << 1) | carry;
        if (eq & escaped) {
            // A run of "=" (which no sane encoder writes): bytes from here on.
            if (carry)
                *o++ = static_cast<uint8_t>(static_cast<uint8_t>(*p++) - 106);
            return static_cast<size_t>(scalarRun(p, end, o) - out);
        }
        __m512i decoded = _mm512_sub_epi8(v, offset);
        decoded = _mm512_mask_sub_epi8(decoded, escaped, decoded, escapeOffset);
        const uint64_t keep = lanes & ~eq;
        compressStore(o, decoded, keep, remaining >= 64);
        o += _mm_popcnt_u64(keep);
        // A lone "=" at the very end escapes nothing.
        carry = remaining > 64 ? eq >> 63 : 0;
        p += remaining >= 64 ? 64 : remaining;
    }
    return static_cast<size_t>(o - out);
}

// The rest of the current line, with the escape carried in, then the whole
// lines that start before limit; kept out of line so the vector loops keep
// their constants in registers.
__attribute__((noinline)) const char* hardLines(const char* p, const char* end, uint8_t*& o, bool atLineStart,
                                                bool escape, const char* limit, LineKernel kernel,
                                                YEncRawEnd& stop) {
    const char* q = p;
    if (!atLineStart) {
        const auto* nl = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(end - q)));
        const char* lineEnd = nl;
        while (lineEnd > q && lineEnd[-1] == '\r')
            --lineEnd;
        if (escape && lineEnd > q)
            *o++ = static_cast<uint8_t>(static_cast<uint8_t>(*q++) - 106);
        o += kernel(q, static_cast<size_t>(lineEnd - q), o);
        q = nl + 1;
    }
    return decodeLines(q, end, limit, o, kernel, stop);
}

// The receive-buffer kernel. Line ends, escapes and their effects are all
// masks over the 64 bytes; anything out of the ordinary at a line start (a
// dot, "=y", a "=" in the last lane) or a CR not followed by LF hands the
// rest of that line and the lines it reaches to the line-by-line path, which
// defines the result.
NB_AVX512 YEncRawResult avx512Raw(const char* data, size_t length, uint8_t* out) {
    YEncRawResult result;
    const auto* lastLf = static_cast<const char*>(memrchr(data, '\n', length));
    if (!lastLf)
        return result;
    const char* end = lastLf + 1;
    const char* p = data;
    uint8_t* o = out;
    const __m512i equals = _mm512_set1_epi8('=');
    const __m512i cr = _mm512_set1_epi8('\r');
    const __m512i lf = _mm512_set1_epi8('\n');
    const __m512i dot = _mm512_set1_epi8('.');
    const __m512i y = _mm512_set1_epi8('y');
    const __m512i offset = _mm512_set1_epi8(42);
    const __m512i escapeOffset = _mm512_set1_epi8(64);
    uint64_t escapeCarry = 0;
    uint64_t startCarry = 1;
    while (p < end) {
        const auto remaining = static_cast<size_t>(end - p);
        const __mmask64 lanes = lanesOf(remaining);
        const __m512i v = remaining >= 64 ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi8(lanes, p);
        const uint64_t eq = _mm512_mask_cmpeq_epi8_mask(lanes, v, equals);
        const uint64_t crs = _mm512_mask_cmpeq_epi8_mask(lanes, v, cr);
        const uint64_t lfs = _mm512_mask_cmpeq_epi8_mask(lanes, v, lf);
        const uint64_t starts = ((lfs << 1) | startCarry) & lanes;
        const uint64_t escaped = (eq << 1) | escapeCarry;
        // No branch on whether the block holds a line start: about half do.
        const uint64_t dots = _mm512_mask_cmpeq_epi8_mask(lanes, v, dot);
        const uint64_t yNext = (_mm512_mask_cmpeq_epi8_mask(lanes, v, y) >> 1) | (1ULL << 63);
        const uint64_t hard = (eq & escaped) | (crs & ~(lfs >> 1)) | (starts & (dots | (eq & yNext)));
        if (hard) {
            p = hardLines(p, end, o, (startCarry & 1) != 0, escapeCarry != 0,
                          p + (remaining >= 64 ? 64 : remaining), avx512Line, result.end);
            if (result.end != YEncRawEnd::NeedMore)
                break;
            escapeCarry = 0;
            startCarry = 1;
            continue;
        }
        __m512i decoded = _mm512_sub_epi8(v, offset);
        decoded = _mm512_mask_sub_epi8(decoded, escaped, decoded, escapeOffset);
        const uint64_t keep = lanes & ~(eq | crs | lfs);
        compressStore(o, decoded, keep, remaining >= 64);
        o += _mm_popcnt_u64(keep);
        escapeCarry = eq >> 63;
        startCarry = lfs >> 63;
        p += remaining >= 64 ? 64 : remaining;
    }
    result.consumed = static_cast<size_t>(p - data);
    result.written = static_cast<size_t>(o - out);
    return result;
}

#define NB_AVX2 __attribute__((target("avx2,popcnt")))

// Shuffles that keep the bytes of a 16-byte lane whose bit in the index is
// clear, packed to the front; 1 MiB, made at the first use of the AVX2
// receive-buffer kernel. A block holds few escapes and line ends, so the
// rows in use stay few and cached.
struct LaneCompactTable {
    uint8_t shuffle[65536][16];
};

const LaneCompactTable& laneCompactTable() {
    static const std::unique_ptr<const LaneCompactTable> table = [] {
        auto made = std::make_unique<LaneCompactTable>();
        for (unsigned mask = 0; mask < 65536; ++mask) {
            uint8_t count = 0;
            for (uint8_t i = 0; i < 16; ++i) {
                if (!(mask & (1U << i)))
                    made->shuffle[mask][count++] = i;
            }
            for (uint8_t i = count; i < 16; ++i)
                made->shuffle[mask][i] = 0x80;
        }
        return std::unique_ptr<const LaneCompactTable>(std::move(made));
    }();
    return *table;
}

// One bit per byte of the 64 bytes held in two vectors of compare results.
NB_AVX2 inline uint64_t bitsOf(__m256i low, __m256i high) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
           (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32);
}

// Writes the 16 bytes of `lane` without those whose bit is set in `removed`
// to `to`; the 16 bytes from `to` are overwritten.
NB_AVX2 inline void compactLane(const LaneCompactTable& table, uint8_t* to, __m128i lane, uint64_t removed) {
    const __m128i shuffle =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.shuffle[removed & 0xFFFFU]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(lane, shuffle));
}

// Lanes the fast path of the AVX2 kernel cannot take, from the bytes and the
// bytes after them: "=" or LF before "=" ("==", or an escape at a line start,
// which is only hard as "=y": the caller looks), a CR not before an LF, and a
// dot after an LF.
NB_AVX2 inline __m256i oddLanes(__m256i eqOrLf, __m256i crs, __m256i lfs, __m256i next) {
    const __m256i nextEq = _mm256_cmpeq_epi8(next, _mm256_set1_epi8('='));
    const __m256i nextLf = _mm256_cmpeq_epi8(next, _mm256_set1_epi8('\n'));
    const __m256i nextDot = _mm256_cmpeq_epi8(next, _mm256_set1_epi8('.'));
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(eqOrLf, nextEq), _mm256_andnot_si256(nextLf, crs)),
        _mm256_and_si256(lfs, nextDot));
}

// A line start the fast path never looked at: a dot or "=y" there is hard.
inline bool oddLineStart(const char* p, const char* end) {
    return p < end && (p[0] == '.' || (p[0] == '=' && end - p > 1 && p[1] == 'y'));
}

// Whether the 64 bytes at p (with the byte after them) hold a "==", a CR
// not before an LF, a line starting with a dot or "=y"; the vector test
// also stops at lines that start with other escapes, which are not. Every
// byte read is before the buffer's last LF, or that LF: the "y" of "=y" is
// looked for two bytes on only while those are before `end`.
NB_AVX2 bool isHardBlock(const char* p, const char* end) {
    const __m256i equals = _mm256_set1_epi8('=');
    const __m256i lf = _mm256_set1_epi8('\n');
    for (int half = 0; half < 64; half += 32) {
        const char* q = p + half;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
        const __m256i nextEq = _mm256_cmpeq_epi8(next, equals);
        const __m256i lfs = _mm256_cmpeq_epi8(v, lf);
        const __m256i hard = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v, equals), nextEq),
                            _mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf),
                                                _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')))),
            _mm256_and_si256(lfs, _mm256_cmpeq_epi8(next, _mm256_set1_epi8('.'))));
        if (!_mm256_testz_si256(hard, hard))
            return true;
        uint32_t escapedStarts = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(lfs, nextEq)));
        if (end - q >= 34) {
            const __m256i afterNext = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2));
            escapedStarts &= static_cast<uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(afterNext, _mm256_set1_epi8('y'))));
            if (escapedStarts)
                return true;
            continue;
        }
        for (; escapedStarts != 0; escapedStarts &= escapedStarts - 1) {
            if (q[__builtin_ctz(escapedStarts) + 2] == 'y')
                return true;
        }
    }
    return false;
}

struct Avx2Block {
    __m256i v0, v1, eqOrLf0, eqOrLf1, cr0, cr1;
};

// The 64 bytes at p, classified; true when a lane is odd (see oddLanes).
NB_AVX2 inline bool classify(const char* p, Avx2Block& block) {
    const __m256i equals = _mm256_set1_epi8('=');
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    block.v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    block.v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i lf0 = _mm256_cmpeq_epi8(block.v0, lf);
    const __m256i lf1 = _mm256_cmpeq_epi8(block.v1, lf);
    block.eqOrLf0 = _mm256_or_si256(_mm256_cmpeq_epi8(block.v0, equals), lf0);
    block.eqOrLf1 = _mm256_or_si256(_mm256_cmpeq_epi8(block.v1, equals), lf1);
    block.cr0 = _mm256_cmpeq_epi8(block.v0, cr);
    block.cr1 = _mm256_cmpeq_epi8(block.v1, cr);
    const __m256i odd = _mm256_or_si256(
        oddLanes(block.eqOrLf0, block.cr0, lf0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1))),
        oddLanes(block.eqOrLf1, block.cr1, lf1,
                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 33))));
    return !_mm256_testz_si256(odd, odd);
}

// Decodes a classified block that is not hard to o; returns the new output end.
NB_AVX2 inline uint8_t* decodeBlock(const char* p, const Avx2Block& block, uint8_t* o,
                                    const LaneCompactTable& table) {
    const __m256i equals = _mm256_set1_epi8('=');
    const __m256i offset = _mm256_set1_epi8(42);
    const __m256i escapedOffset = _mm256_set1_epi8(42 + 64);
    // A byte after "=" is escaped and loses 64 more: a "=" is never escaped
    // itself here, and the byte before the block is its own block's last or
    // an LF.
    const __m256i escaped0 =
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1)), equals);
    const __m256i escaped1 =
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 31)), equals);
    const __m256i decoded0 = _mm256_sub_epi8(block.v0, _mm256_blendv_epi8(offset, escapedOffset, escaped0));
    const __m256i decoded1 = _mm256_sub_epi8(block.v1, _mm256_blendv_epi8(offset, escapedOffset, escaped1));
    const uint64_t removed =
        bitsOf(_mm256_or_si256(block.eqOrLf0, block.cr0), _mm256_or_si256(block.eqOrLf1, block.cr1));
    // Output offsets from popcounts, so the stores do not wait on each other.
    uint8_t* const o1 = o + 16 - __builtin_popcountll(removed & 0xFFFFULL);
    uint8_t* const o2 = o + 32 - __builtin_popcountll(removed & 0xFFFFFFFFULL);
    uint8_t* const o3 = o + 48 - __builtin_popcountll(removed & 0xFFFFFFFFFFFFULL);
    compactLane(table, o, _mm256_castsi256_si128(decoded0), removed);
    compactLane(table, o1, _mm256_extracti128_si256(decoded0, 1), removed >> 16);
    compactLane(table, o2, _mm256_castsi256_si128(decoded1), removed >> 32);
    compactLane(table, o3, _mm256_extracti128_si256(decoded1, 1), removed >> 48);
    return o + 64 - __builtin_popcountll(removed);
}

// The receive-buffer kernel on AVX2, 64 bytes a step. Each byte is checked
// against the bytes before and after it, read at offsets -1 and +1, so no
// state is carried in registers: a byte after "=" loses 64 more, and CRs
// before LFs, LFs and escapes are squeezed out with one table shuffle per
// 16-byte lane. What is out of the ordinary (see oddLanes) sends the lines
// that reach the block to the line-by-line path, which defines the result.
// The first line and the last 64 bytes go that way too, so that no load
// leaves the buffer. The inner loop calls nothing, so its constants stay in
// registers.
NB_AVX2 YEncRawResult avx2Raw(const char* data, size_t length, uint8_t* out) {
    YEncRawResult result;
    const auto* lastLf = static_cast<const char*>(memrchr(data, '\n', length));
    if (!lastLf)
        return result;
    const LaneCompactTable& table = laneCompactTable();
    const char* end = lastLf + 1;
    // The line path gets its own output pointer: one whose address is
    // taken would live in memory through the whole loop.
    uint8_t* lineOut = out;
    const char* p = hardLines(data, end, lineOut, true, false, data + 1, avx2Kernel, result.end);
    while (result.end == YEncRawEnd::NeedMore && oddLineStart(p, end))
        p = hardLines(p, end, lineOut, true, false, p + 1, avx2Kernel, result.end);
    uint8_t* o = lineOut;
    while (result.end == YEncRawEnd::NeedMore && end - p > 64) {
        Avx2Block block;
        while (end - p > 64 && !classify(p, block)) {
            o = decodeBlock(p, block, o, table);
            p += 64;
        }
        if (end - p <= 64)
            break;
        if (!isHardBlock(p, end)) {
            o = decodeBlock(p, block, o, table);
            p += 64;
            continue;
        }
        // Up to and including a line that starts right after the block.
        lineOut = o;
        p = hardLines(p, end, lineOut, p[-1] == '\n', p[-1] == '=', p + 65, avx2Kernel, result.end);
        while (result.end == YEncRawEnd::NeedMore && oddLineStart(p, end))
            p = hardLines(p, end, lineOut, true, false, p + 1, avx2Kernel, result.end);
        o = lineOut;
    }
    if (result.end == YEncRawEnd::NeedMore && p < end) {
        _mm256_zeroupper();
        lineOut = o;
        p = hardLines(p, end, lineOut, p[-1] == '\n', p[-1] == '=', end, avx2Kernel, result.end);
        o = lineOut;
    }
    result.consumed = static_cast<size_t>(p - data);
    result.written = static_cast<size_t>(o - out);
    return result;
}

enum class Kernel { Scalar, Sse2, Avx2, Avx512 };

Kernel detectKernel() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("popcnt"))
        return Kernel::Avx512;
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
    return selected() == Kernel::Avx2 || selected() == Kernel::Avx512;
#else
    return false;
#endif
}

bool YEncKernel::hasAvx512() {
#ifdef NB_YENC_X86
    return selected() == Kernel::Avx512;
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

size_t YEncKernel::decodeAvx512(const char* line, size_t length, uint8_t* out) {
#ifdef NB_YENC_X86
    if (hasAvx512())
        return avx512Line(line, length, out);
#endif
    return decodeAvx2(line, length, out);
}

size_t YEncKernel::decode(const char* line, size_t length, uint8_t* out) {
#ifdef NB_YENC_X86
    switch (selected()) {
    case Kernel::Avx512:
        return avx512Line(line, length, out);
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
    if (hasAvx512())
        return "avx512vbmi2";
    if (hasAvx2())
        return "avx2";
    if (hasSse2())
        return "sse2";
    return "scalar";
}

YEncRawResult YEncKernel::decodeRawScalar(const char* data, size_t length, uint8_t* out) {
    return rawByLines(data, length, out, scalarLine);
}

YEncRawResult YEncKernel::decodeRawSse2(const char* data, size_t length, uint8_t* out) {
    return rawByLines(data, length, out, decodeSse2);
}

YEncRawResult YEncKernel::decodeRawAvx2(const char* data, size_t length, uint8_t* out) {
#ifdef NB_YENC_X86
    if (hasAvx2())
        return avx2Raw(data, length, out);
#endif
    return decodeRawSse2(data, length, out);
}

YEncRawResult YEncKernel::decodeRawAvx512(const char* data, size_t length, uint8_t* out) {
#ifdef NB_YENC_X86
    if (hasAvx512())
        return avx512Raw(data, length, out);
#endif
    return decodeRawAvx2(data, length, out);
}

YEncRawResult YEncKernel::decodeRaw(const char* data, size_t length, uint8_t* out) {
#ifdef NB_YENC_X86
    switch (selected()) {
    case Kernel::Avx512:
        return avx512Raw(data, length, out);
    case Kernel::Avx2:
        return avx2Raw(data, length, out);
    case Kernel::Sse2:
    case Kernel::Scalar:
        break;
    }
#endif
    return rawByLines(data, length, out, decode);
}
