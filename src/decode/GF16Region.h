// SPDX-License-Identifier: MIT
// Multiply-add of a whole region in GF(2^16): dst ^= coefficient * src, word by
// word (16-bit little-endian words). This loop is the whole cost of PAR 2.0
// repair and creation. The SIMD variant (AVX2 or SSSE3, chosen once at run
// time) uses split nibble tables; the scalar variant uses the log/antilog
// tables and serves as the reference. Callable from any thread after
// par2::buildLogTables(); regions must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace par2 {

enum class RegionKernel { Scalar, SSSE3, AVX2 };

// The fastest kernel the processor supports.
RegionKernel bestRegionKernel();
const char* regionKernelName(RegionKernel kernel);

// dst ^= coefficient * src over `bytes` bytes; an odd last byte is left alone.
void mulAddRegion(uint8_t* dst, const uint8_t* src, size_t bytes, uint16_t coefficient);
void mulAddRegion(RegionKernel kernel, uint8_t* dst, const uint8_t* src, size_t bytes, uint16_t coefficient);

} // namespace par2
