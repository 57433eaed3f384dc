// SPDX-License-Identifier: MIT
// The inner loop of yEnc decoding: one article line (already dot-unstuffed by
// the connection, without its line end) to bytes. "=" escapes the next byte
// (minus 64); every byte then loses 42, modulo 256. A lone "=" at the end of
// the line has nothing to escape and yields nothing.
// Output never exceeds length bytes, and no kernel writes beyond that: the
// vector stores stay behind the input they came from.
// Stateless; safe from any thread. The kernel is chosen once, at first use,
// from what the processor supports (AVX2, SSE2, else scalar).
#pragma once

#include <cstddef>
#include <cstdint>

class YEncKernel {
public:
    // Decodes with the best kernel; returns the number of bytes written.
    static size_t decode(const char* line, size_t length, uint8_t* out);

    static size_t decodeScalar(const char* line, size_t length, uint8_t* out);
    static size_t decodeSse2(const char* line, size_t length, uint8_t* out);
    static size_t decodeAvx2(const char* line, size_t length, uint8_t* out);
    static bool hasSse2();
    static bool hasAvx2();
    // "avx2", "sse2" or "scalar".
    static const char* selectedKernelName();
};
