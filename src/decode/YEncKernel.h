// SPDX-License-Identifier: MIT
// The inner loop of yEnc decoding: one article line (already dot-unstuffed by
// the connection, without its line end) to bytes. "=" escapes the next byte
// (minus 64); every byte then loses 42, modulo 256. A lone "=" at the end of
// the line has nothing to escape and yields nothing.
// Output never exceeds length bytes, and no kernel writes beyond that: the
// vector stores stay behind the input they came from.
// decodeRaw() takes whole receive buffers instead: CR LF line ends and NNTP
// dot-stuffing are undone inside the kernel, with the same result as
// splitting the buffer into lines, unstuffing them and decoding each line.
// Stateless; safe from any thread. The kernel is chosen once, at first use,
// from what the processor supports (AVX-512 VBMI2, AVX2, SSE2, else scalar).
#pragma once

#include <cstddef>
#include <cstdint>

// Why decodeRaw() stopped.
enum class YEncRawEnd {
    // Every whole line was decoded; a partial last line was left.
    NeedMore,
    // At the start of a line that begins "=y" (a trailer or part line), not consumed.
    ControlLine,
    // After the article's terminating "." line, which was consumed.
    Terminator,
};

struct YEncRawResult {
    size_t consumed = 0;
    size_t written = 0;
    YEncRawEnd end = YEncRawEnd::NeedMore;
};

class YEncKernel {
public:
    // Decodes with the best kernel; returns the number of bytes written.
    static size_t decode(const char* line, size_t length, uint8_t* out);

    static size_t decodeScalar(const char* line, size_t length, uint8_t* out);
    static size_t decodeSse2(const char* line, size_t length, uint8_t* out);
    static size_t decodeAvx2(const char* line, size_t length, uint8_t* out);
    // AVX-512 with VBMI2 byte compression; falls back like decodeAvx2.
    static size_t decodeAvx512(const char* line, size_t length, uint8_t* out);
    static bool hasSse2();
    static bool hasAvx2();
    static bool hasAvx512();
    // "avx512vbmi2", "avx2", "sse2" or "scalar".
    static const char* selectedKernelName();

    // Decodes the whole lines of raw article body data that starts at a line
    // start: lines end at LF (CRs before it are dropped), a leading ".." loses
    // one dot, and decoding stops before a line that begins "=y" or after the
    // lone "." line. Writes at most `length` bytes. The SSE2 and scalar
    // variants split lines in scalar code around their line kernel; AVX-512
    // and AVX2 work on the buffer as it is, 64 bytes at a time.
    static YEncRawResult decodeRaw(const char* data, size_t length, uint8_t* out);
    static YEncRawResult decodeRawScalar(const char* data, size_t length, uint8_t* out);
    static YEncRawResult decodeRawSse2(const char* data, size_t length, uint8_t* out);
    static YEncRawResult decodeRawAvx2(const char* data, size_t length, uint8_t* out);
    static YEncRawResult decodeRawAvx512(const char* data, size_t length, uint8_t* out);
};
