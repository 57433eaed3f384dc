// SPDX-License-Identifier: MIT
#include "Crc32.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Computes CRC-32 with a table kernel that works anywhere and, on x86 processors that have the
// instructions, with carry-less multiplication over 64-byte blocks. The folding path loads four
// 128-bit accumulators, folds further blocks into them with 128-bit or 512-bit registers, and
// reduces them to the 32-bit state; the table kernel finishes the remaining bytes. The updateState
// functions do this in one call on a raw state, while update() keeps the accumulators and a
// partial block between calls and leaves the reduction to value(). Processor checks must come
// before any folding function is called.
#define NB_CRC32_X86 1
#endif

namespace {

// Bit-reflected, with bit 31 holding x^0, so a right shift multiplies by x and a bit leaving at
// the bottom is reduced by XOR with this value.
constexpr uint32_t kPolynomial = 0xEDB88320U;

using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

// tables[0] holds the effect of one byte, and tables[t] that of the same byte followed by t zero
// bytes. For i = 0x80, seven shifts leave 1 and the eighth gives kPolynomial itself.
constexpr SliceTables makeTables() {
    SliceTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1U) ? (crc >> 1) ^ kPolynomial : crc >> 1;
        tables[0][i] = crc;
    }
    for (size_t t = 1; t < 8; ++t) {
        for (uint32_t i = 0; i < 256; ++i)
            tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFFU];
    }
    return tables;
}

constexpr SliceTables kTables = makeTables();

// Works on the raw state, without any inversion. Eight bytes are looked up at once: the first has
// seven bytes after it and so uses table 7, the last uses table 0. This order relies on
// little-endian loads; memcpy allows any alignment. The last 0 to 7 bytes go one at a time.
uint32_t tableKernel(uint32_t crc, const uint8_t* p, size_t length) {
    while (length >= 8) {
        uint32_t low;
        uint32_t high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + 4, 4);
        low ^= crc;
        crc = kTables[7][low & 0xFFU] ^ kTables[6][(low >> 8) & 0xFFU] ^ kTables[5][(low >> 16) & 0xFFU] ^
              kTables[4][low >> 24] ^ kTables[3][high & 0xFFU] ^ kTables[2][(high >> 8) & 0xFFU] ^
              kTables[1][(high >> 16) & 0xFFU] ^ kTables[0][high >> 24];
        p += 8;
        length -= 8;
    }
    while (length--)
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFFU];
    return crc;
}

#ifdef NB_CRC32_X86

// Folding constants for the reflected polynomial: x^(k) mod P for the fold
// distances used below (4x128 bits, 128 bits, 64 bits), then P and the
// Barrett constant floor(x^64 / P), all bit-reflected.
alignas(16) constexpr uint64_t kFold512[2] = {0x0154442BD4ULL, 0x01C6E41596ULL};
alignas(16) constexpr uint64_t kFold128[2] = {0x01751997D0ULL, 0x00CCAA009EULL};
alignas(16) constexpr uint64_t kFold64[2] = {0x0163CD6124ULL, 0};
// The first entry is kPolynomial with its x^32 term added: (0xEDB88320 << 1) | 1 = 0x1DB710641.
// The second is the Barrett constant.
alignas(16) constexpr uint64_t kBarrett[2] = {0x01DB710641ULL, 0x01F7011641ULL};

// Moves acc forward by the distance the constants stand for and adds the data found there; the CRC
// remainder stays the same. The low half holds the earlier bytes, 64 bits further from the target,
// so each half has its own constant.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i acc, __m128i constants, __m128i next) {
    __m128i low = _mm_clmulepi64_si128(acc, constants, 0x00);
    __m128i high = _mm_clmulepi64_si128(acc, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// Starts four accumulators with the first 64-byte block and the raw state.
__attribute__((target("pclmul,sse4.1"))) void foldStart(__m128i acc[4], uint32_t crc, const uint8_t* p) {
    for (int i = 0; i < 4; ++i)
        acc[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    // XORing the state into the first four bytes has the same effect as starting the table kernel
    // with that state.
    acc[0] = _mm_xor_si128(acc[0], _mm_cvtsi32_si128(static_cast<int>(crc)));
}

// Folds whole 64-byte blocks into the accumulators; returns the bytes used.
__attribute__((target("pclmul,sse4.1"))) size_t foldBlocks(__m128i acc[4], const uint8_t* p, size_t length) {
    const __m128i k512 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold512));
    __m128i x0 = acc[0], x1 = acc[1], x2 = acc[2], x3 = acc[3];
    size_t used = 0;
    // Bytes short of a block are left to the caller: a length of 200 uses 192, and one below 64
    // uses none and leaves the accumulators as they were.
    while (length - used >= 64) {
        const uint8_t* block = p + used;
        x0 = fold(x0, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block)));
        x1 = fold(x1, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16)));
        x2 = fold(x2, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32)));
        x3 = fold(x3, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 48)));
        used += 64;
    }
    acc[0] = x0;
    acc[1] = x1;
    acc[2] = x2;
    acc[3] = x3;
    return used;
}

// Reduces the accumulators to the raw 32-bit state.
__attribute__((target("pclmul,sse4.1"))) uint32_t foldFinish(const __m128i acc[4]) {
    const __m128i k128 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold128));
    // acc[0] holds the oldest data, so the accumulators are folded in stream order, each 128 bits
    // into the next.
    __m128i x = fold(acc[0], k128, acc[1]);
    x = fold(x, k128, acc[2]);
    x = fold(x, k128, acc[3]);

    // 128 -> 64 bits, then 64 -> 32 bits.
    const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
    // Selector 0x10 multiplies the low half of x by the high entry of the constants; the result is
    // added to the high half shifted down.
    __m128i t = _mm_clmulepi64_si128(x, k128, 0x10);
    x = _mm_xor_si128(_mm_srli_si128(x, 8), t);
    const __m128i k64 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
    t = _mm_srli_si128(x, 4);
    x = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), k64, 0x00);
    x = _mm_xor_si128(x, t);

    // Barrett reduction to the 32-bit remainder.
    const __m128i barrett = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
    // The first product, with the Barrett constant, estimates the quotient; the second multiplies
    // it by P. The XOR then leaves the remainder in the second 32-bit element.
    t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
    x = _mm_xor_si128(x, t);
    return static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

// The same folds four 128-bit lanes at a time with VPCLMULQDQ: the 512-bit
// remainder is one register, and long inputs run four of them 2048 bits apart
// so the multiplies overlap. Constants as above for a distance of 2048 bits.
alignas(64) constexpr uint64_t kFold512Wide[8] = {0x0154442BD4ULL, 0x01C6E41596ULL, 0x0154442BD4ULL,
                                                  0x01C6E41596ULL, 0x0154442BD4ULL, 0x01C6E41596ULL,
                                                  0x0154442BD4ULL, 0x01C6E41596ULL};
alignas(64) constexpr uint64_t kFold2048Wide[8] = {0x011542778AULL, 0x01322D1430ULL, 0x011542778AULL,
                                                   0x01322D1430ULL, 0x011542778AULL, 0x01322D1430ULL,
                                                   0x011542778AULL, 0x01322D1430ULL};

#define NB_CRC_WIDE __attribute__((target("vpclmulqdq,avx512f,pclmul,sse4.1")))

// The ternary table 0x96 is a three-way XOR: its result bit is set when an odd number of the
// inputs are.
NB_CRC_WIDE inline __m512i foldWide(__m512i acc, __m512i constants, __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, constants, 0x00),
                                     _mm512_clmulepi64_epi128(acc, constants, 0x11), next, 0x96);
}

// Takes and returns the accumulators in the same layout as foldBlocks(), with acc[0] in the lowest
// lane, so the two can be mixed within one stream.
NB_CRC_WIDE size_t foldBlocksWide(__m128i acc[4], const uint8_t* p, size_t length) {
    // Through memory: the insert and extract intrinsics trip GCC 12's
    // uninitialised-value warning.
    alignas(64) uint64_t lanes[8];
    for (int i = 0; i < 4; ++i)
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 2 * i), acc[i]);
    __m512i x = _mm512_load_si512(lanes);
    const __m512i k512 = _mm512_load_si512(kFold512Wide);
    size_t used = 0;
    // The first 256 bytes fill the four registers, and the limit of 512 ensures at least one pass
    // of the loop. For a length of 700, 512 bytes go this way, two single blocks bring the total
    // to 640, and 60 are left.
    if (length >= 512) {
        const __m512i k2048 = _mm512_load_si512(kFold2048Wide);
        __m512i y0 = foldWide(x, k512, _mm512_loadu_si512(p));
        __m512i y1 = _mm512_loadu_si512(p + 64);
        __m512i y2 = _mm512_loadu_si512(p + 128);
        __m512i y3 = _mm512_loadu_si512(p + 192);
        used = 256;
        while (length - used >= 256) {
            const uint8_t* block = p + used;
            y0 = foldWide(y0, k2048, _mm512_loadu_si512(block));
            y1 = foldWide(y1, k2048, _mm512_loadu_si512(block + 64));
            y2 = foldWide(y2, k2048, _mm512_loadu_si512(block + 128));
            y3 = foldWide(y3, k2048, _mm512_loadu_si512(block + 192));
            used += 256;
        }
        // Each register lies 512 bits before the next, so they are merged oldest first with the
        // shorter-distance constants.
        x = foldWide(foldWide(foldWide(y0, k512, y1), k512, y2), k512, y3);
    }
    while (length - used >= 64) {
        x = foldWide(x, k512, _mm512_loadu_si512(p + used));
        used += 64;
    }
    _mm512_store_si512(lanes, x);
    for (int i = 0; i < 4; ++i)
        acc[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + 2 * i));
    return used;
}

bool detectWide() {
    // Needed in case a CRC is computed from a static constructor, before the runtime has set up
    // its processor data.
    __builtin_cpu_init();
    return __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

bool wideAvailable() {
    // Detection runs once, on first use; the language makes this initialisation thread-safe.
    static const bool available = detectWide();
    return available;
}

// Whole 64-byte blocks with the widest fold the processor has.
size_t foldAll(__m128i acc[4], const uint8_t* p, size_t length, bool wide) {
    return wide ? foldBlocksWide(acc, p, length) : foldBlocks(acc, p, length);
}

// Needs length >= 64; consumes whole 64-byte blocks and returns how many bytes.
__attribute__((target("pclmul,sse4.1"))) uint32_t foldedKernel(uint32_t crc, const uint8_t* p, size_t length,
                                                               size_t& consumed, bool wide) {
    __m128i acc[4];
    foldStart(acc, crc, p);
    // The first block was taken by foldStart(). For a length of 200, 64 + 128 = 192 bytes are
    // consumed and 8 remain for the table kernel.
    consumed = 64 + foldAll(acc, p + 64, length - 64, wide);
    return foldFinish(acc);
}

// The aligned loads need `stored` to lie on a 16-byte boundary; the same holds for
// storeAccumulators().
__attribute__((target("pclmul,sse4.1"))) void loadAccumulators(__m128i acc[4], const uint64_t* stored) {
    for (int i = 0; i < 4; ++i)
        acc[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(stored + 2 * i));
}

__attribute__((target("pclmul,sse4.1"))) void storeAccumulators(const __m128i acc[4], uint64_t* stored) {
    for (int i = 0; i < 4; ++i)
        _mm_store_si128(reinterpret_cast<__m128i*>(stored + 2 * i), acc[i]);
}

bool detectFolded() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

#endif

} // namespace

namespace {

// Product of two polynomials modulo the CRC polynomial, bit-reflected
// (bit 31 holds x^0).
uint32_t multiplyModP(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    // Starts at bit 31, the x^0 term of a, and multiplies b by x each turn, adding it where a has
    // a term. With a = 1 << 31 the product is b.
    for (uint32_t bit = 1U << 31; bit != 0; bit >>= 1) {
        if (a & bit)
            product ^= b;
        b = (b & 1U) ? (b >> 1) ^ kPolynomial : b >> 1;
    }
    return product;
}

// x^(8 * bytes) modulo the CRC polynomial, by repeated squaring.
uint32_t shiftByBytes(uint64_t bytes) {
    uint32_t result = 1U << 31; // x^0
    uint32_t power = 1U << 23;  // x^8
    // Each turn squares the power: x^8, x^16, x^32. For 5 bytes (binary 101) the first and third
    // are multiplied, giving x^40; 0 bytes give x^0, which is 1.
    while (bytes != 0) {
        if (bytes & 1U)
            result = multiplyModP(power, result);
        power = multiplyModP(power, power);
        bytes >>= 1;
    }
    return result;
}

} // namespace

// Takes finished CRCs of two adjacent pieces, A before B: crcA is advanced over lengthB zero bytes
// and crcB is added. The order matters, and lengthB is in bytes.
uint32_t Crc32::combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
    return multiplyModP(shiftByBytes(lengthB), crcA) ^ crcB;
}

bool Crc32::hasFoldedKernel() {
#ifdef NB_CRC32_X86
    static const bool available = detectFolded();
    return available;
#else
    return false;
#endif
}

uint32_t Crc32::updateStateTable(uint32_t state, const void* data, size_t length) {
    return tableKernel(state, static_cast<const uint8_t*>(data), length);
}

bool Crc32::hasWideFoldedKernel() {
#ifdef NB_CRC32_X86
    return hasFoldedKernel() && wideAvailable();
#else
    return false;
#endif
}

uint32_t Crc32::updateStateFolded(uint32_t state, const void* data, size_t length) {
    return updateStateFoldedWith(state, data, length, hasWideFoldedKernel());
}

uint32_t Crc32::updateStateFolded128(uint32_t state, const void* data, size_t length) {
    return updateStateFoldedWith(state, data, length, false);
}

uint32_t Crc32::updateStateFoldedWith(uint32_t state, const void* data, size_t length, bool wide) {
    const auto* p = static_cast<const uint8_t*>(data);
    (void)wide;
#ifdef NB_CRC32_X86
    if (length >= 64 && hasFoldedKernel()) {
        size_t consumed = 0;
        // `wide` is only a request: it is checked against the processor again, so passing true
        // falls back to the 128-bit fold where needed.
        state = foldedKernel(state, p, length, consumed, wide && hasWideFoldedKernel());
        p += consumed;
        length -= consumed;
    }
#endif
    return tableKernel(state, p, length);
}

void Crc32::update(const void* data, size_t length) {
    // An empty piece may come without a buffer (an empty yEnc line), which
    // memcpy must never be given.
    if (length == 0)
        return;
    const auto* p = static_cast<const uint8_t*>(data);
#ifdef NB_CRC32_X86
    if (hasFoldedKernel()) {
        // Left unset until a first block exists; foldStart() fills it before any fold or store.
        alignas(16) __m128i acc[4];
        if (m_folding)
            loadAccumulators(acc, m_fold);
        // A partial block from earlier calls must be completed first to keep the bytes in order.
        // After a piece of 100 bytes 36 wait; a next piece of 50 gives 28 to fill the block and
        // leaves 22.
        if (m_pendingSize > 0) {
            size_t take = std::min(length, sizeof m_pending - m_pendingSize);
            std::memcpy(m_pending + m_pendingSize, p, take);
            m_pendingSize += take;
            p += take;
            length -= take;
            // Still short of a block: the accumulators have not changed, so m_fold needs no store.
            if (m_pendingSize < sizeof m_pending)
                return;
            if (m_folding) {
                foldBlocks(acc, m_pending, sizeof m_pending);
            } else {
                // Once m_folding is set, the running state lives in m_fold and m_state is no
                // longer current.
                foldStart(acc, m_state, m_pending);
                m_folding = true;
            }
            m_pendingSize = 0;
        }
        if (length >= 64) {
            if (!m_folding) {
                foldStart(acc, m_state, p);
                m_folding = true;
                p += 64;
                length -= 64;
            }
            size_t used = foldAll(acc, p, length, hasWideFoldedKernel());
            p += used;
            length -= used;
        }
        if (m_folding)
            storeAccumulators(acc, m_fold);
        // Fewer than 64 bytes are left and the pending block is empty at this point, so they fit.
        std::memcpy(m_pending + m_pendingSize, p, length);
        m_pendingSize += length;
        return;
    }
#endif
    m_state = tableKernel(m_state, p, length);
}

// Reduces a copy of the accumulators and runs the pending bytes through the table kernel, changing
// no member, so it may be called between updates. The inversion is applied only here; the
// updateState functions return the raw state.
uint32_t Crc32::value() const {
    uint32_t state = m_state;
#ifdef NB_CRC32_X86
    if (m_folding) {
        alignas(16) __m128i acc[4];
        loadAccumulators(acc, m_fold);
        state = foldFinish(acc);
    }
#endif
    return ~tableKernel(state, m_pending, m_pendingSize);
}

uint32_t Crc32::updateState(uint32_t state, const void* data, size_t length) {
    return updateStateFolded(state, data, length);
}
