// SPDX-License-Identifier: MIT
// CRC-32 as used by yEnc trailers, zlib and PAR 2.0 (reflected polynomial
// 0xEDB88320, initial and final value 0xFFFFFFFF). The running value is a
// plain value type; the kernels are stateless and safe from any thread.
// Large blocks are folded with carry-less multiplication when the processor
// has it (four 512-bit lanes with VPCLMULQDQ, else 128-bit PCLMUL); otherwise,
// and for short tails, slice-by-8 tables are used.
#pragma once

#include <cstddef>
#include <cstdint>

class Crc32 {
public:
    Crc32() = default;
    explicit Crc32(uint32_t crc) : m_state(~crc) {}

    // Streams: whole 64-byte blocks are folded into a 512-bit remainder that
    // is reduced only when value() is asked, so many short updates (one per
    // article line) cost about as much as one long one.
    void update(const void* data, size_t length);
    // The CRC of everything given so far.
    uint32_t value() const;
    void reset() { *this = Crc32(); }

    static uint32_t compute(const void* data, size_t length) {
        return ~updateState(0xFFFFFFFFU, data, length);
    }
    // The CRC of A followed by B from the CRCs of both and B's length, without the bytes.
    static uint32_t combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

    // Kernels over the raw (inverted) state, for tests and benchmarks.
    static uint32_t updateState(uint32_t state, const void* data, size_t length);
    static uint32_t updateStateTable(uint32_t state, const void* data, size_t length);
    // The widest fold the processor has; the table kernel without PCLMUL.
    static uint32_t updateStateFolded(uint32_t state, const void* data, size_t length);
    // 128-bit PCLMUL folds only.
    static uint32_t updateStateFolded128(uint32_t state, const void* data, size_t length);
    static bool hasFoldedKernel();
    static bool hasWideFoldedKernel();

private:
    static uint32_t updateStateFoldedWith(uint32_t state, const void* data, size_t length, bool wide);

    // The raw state of the bytes before the folded blocks (all of them when nothing is folded).
    uint32_t m_state = 0xFFFFFFFFU;
    bool m_folding = false;
    // Four 128-bit fold accumulators.
    alignas(16) uint64_t m_fold[8] = {};
    // Bytes after the folded blocks, fewer than 64.
    uint8_t m_pending[64] = {};
    size_t m_pendingSize = 0;
};
