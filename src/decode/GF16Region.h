// SPDX-License-Identifier: MIT
// Multiply-add of a whole region in GF(2^16): dst ^= coefficient * src, word by
// word (16-bit little-endian words). This loop is the whole cost of PAR 2.0
// repair and creation. The GFNI variant (AVX-512 with Galois-field affine
// instructions) applies the product as four 8x8 bit matrices; the AVX2 and
// SSSE3 variants use split nibble tables; the best one the processor has is
// chosen once at run time. The scalar variant uses the log/antilog tables
// and serves as the reference. Callable from any thread after
// par2::buildLogTables(); regions must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace par2 {

enum class RegionKernel { Scalar, SSSE3, AVX2, GFNI };

// The fastest kernel the processor supports.
RegionKernel bestRegionKernel();
// Whether the processor can run the kernel.
bool regionKernelAvailable(RegionKernel kernel);
const char* regionKernelName(RegionKernel kernel);

// A coefficient with its kernel's tables made once, for loops that apply the
// same coefficient to many regions (the per-call set-up costs as much as a
// few kilobytes of multiplying).
struct GF16Factor {
    uint16_t coefficient = 0;
    RegionKernel kernel = RegionKernel::Scalar;
    // Split nibble tables (SSSE3, AVX2): four low-byte then four high-byte tables.
    alignas(16) uint8_t tables[128] = {};
    // Bit matrices (GFNI): low from low, low from high, high from low, high from high.
    uint64_t affine[4] = {};
};
GF16Factor prepareFactor(uint16_t coefficient, RegionKernel kernel = bestRegionKernel());
void mulAddRegion(uint8_t* dst, const uint8_t* src, size_t bytes, const GF16Factor& factor);

// dst ^= coefficient * src over `bytes` bytes; an odd last byte is left alone.
void mulAddRegion(uint8_t* dst, const uint8_t* src, size_t bytes, uint16_t coefficient);
void mulAddRegion(RegionKernel kernel, uint8_t* dst, const uint8_t* src, size_t bytes, uint16_t coefficient);

} // namespace par2
