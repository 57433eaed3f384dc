// SPDX-License-Identifier: MIT
// Shared arithmetic of the PAR 2.0 code: the GF(2^16) logarithm tables, the
// base exponents of input blocks, CRC-32 and the CRC of a sliding window.
// The tables are built once per process (buildLogTables) and read-only after;
// every function may be called from any thread once they exist.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace par2 {

// The PAR 2.0 generator polynomial x^16 + x^12 + x^3 + x + 1.
inline constexpr uint32_t kGeneratorPolynomial = 0x1100B;
inline constexpr uint32_t kFieldOrder = 65535;
inline constexpr uint32_t kLogOfZero = 0xFFFF;
// The number of exponents below 65,535 prime to it: the most input blocks a set can have.
inline constexpr uint32_t kMaxInputBlocks = 32768;

// Builds GF_EXP_TABLE and GF_LOG_TABLE unless they exist. Thread-safe.
void buildLogTables();
// 65,536 entries each; valid after buildLogTables().
const uint32_t* gfExpTable();
const uint32_t* gfLogTable();

uint16_t gfMultiply(uint16_t a, uint16_t b);
// a / b; b must not be 0 (0 is answered).
uint16_t gfDivide(uint16_t a, uint16_t b);
// The base 2^g raised to the power e.
uint16_t gfPower(uint32_t g, uint32_t e);

// The base exponents of the first count input blocks; empty for count <= 0.
std::vector<uint32_t> makeConstants(int count);

// The standard reflected CRC-32 table (polynomial 0xEDB88320).
const std::array<uint32_t, 256>& crcTable();
uint32_t crc32(const void* data, size_t length, uint32_t crc = 0);

// Table for a window of n bytes: 256 byte contributions plus the constant term.
using WindowTable = std::array<uint32_t, 257>;
void setupWindowCRC(WindowTable& table, size_t windowLength);
// CRC of the window moved on by one byte: `leaving` drops out, `entering` comes in.
inline uint32_t rollCRC(const WindowTable& table, uint32_t crc, uint8_t leaving, uint8_t entering) {
    return (crc >> 8) ^ crcTable()[(crc ^ entering) & 0xFF] ^ table[leaving] ^ table[256];
}

} // namespace par2
