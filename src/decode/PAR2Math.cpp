// SPDX-License-Identifier: MIT
#include "PAR2Math.h"

#include "Crc32.h"

#include <mutex>
#include <numeric>

namespace par2 {
namespace {

// Powers of 2 in the field and their logarithms. Both stay zero until buildLogTables() has run,
// which the PAR2File constructor sees to; multiply, divide and power need them.
std::array<uint32_t, 65536> gExp;
std::array<uint32_t, 65536> gLog;
std::once_flag gTablesBuilt;

constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

// Advances the raw register by one byte, without initial value or final inversion.
uint32_t crcStep(uint32_t c, uint8_t byte) {
    return (c >> 8) ^ kCrcTable[(c ^ byte) & 0xFF];
}

} // namespace

void buildLogTables() {
    std::call_once(gTablesBuilt, [] {
        uint32_t v = 1;
        for (uint32_t i = 0; i < kFieldOrder; ++i) {
            gExp[i] = v;
            gLog[v] = i;
            v <<= 1;
            // Doubling may set bit 16; the XOR reduces the value to 16 bits again.
            if (v & 0x10000)
                v ^= kGeneratorPolynomial;
        }
        gLog[0] = kLogOfZero;
        gExp[kFieldOrder] = 0;
    });
}

const uint32_t* gfExpTable() {
    return gExp.data();
}

const uint32_t* gfLogTable() {
    return gLog.data();
}

uint16_t gfMultiply(uint16_t a, uint16_t b) {
    if (a == 0 || b == 0)
        return 0;
    // Adding logarithms multiplies: 2 times 4 has logs 1 + 2 = 3, and gExp[3] is 8. Zero has no
    // logarithm, hence the early return.
    return static_cast<uint16_t>(gExp[(gLog[a] + gLog[b]) % kFieldOrder]);
}

uint16_t gfDivide(uint16_t a, uint16_t b) {
    if (a == 0 || b == 0)
        return 0;
    // Adding the order first keeps the unsigned difference from wrapping.
    return static_cast<uint16_t>(gExp[(gLog[a] + kFieldOrder - gLog[b]) % kFieldOrder]);
}

// Here g is a logarithm, not a field element: the result is 2 to the power g * e. With both below
// 65536 the product fits 32 bits.
uint16_t gfPower(uint32_t g, uint32_t e) {
    if (e == 0)
        return 1;
    return static_cast<uint16_t>(gExp[(e * g) % kFieldOrder]);
}

// Keeps exponents that share no factor with the order. For 65535 = 3 * 5 * 17 * 257 the list
// starts 1, 2, 4, 7, 8. It ends early when the candidates run out.
std::vector<uint32_t> makeConstants(int count) {
    std::vector<uint32_t> constants;
    if (count <= 0)
        return constants;
    constants.reserve(static_cast<size_t>(count));
    for (uint32_t k = 1; constants.size() < static_cast<size_t>(count) && k < kFieldOrder; ++k) {
        if (std::gcd(k, kFieldOrder) == 1)
            constants.push_back(k);
    }
    return constants;
}

const std::array<uint32_t, 256>& crcTable() {
    return kCrcTable;
}

uint32_t crc32(const void* data, size_t length, uint32_t crc) {
    Crc32 running(crc);
    running.update(data, length);
    return running.value();
}

// Prepares for sliding a window by one byte: entry b cancels the byte that leaves, once
// windowLength bytes have followed it.
void setupWindowCRC(WindowTable& table, size_t windowLength) {
    // Contribution of a single-bit byte followed by n zero bytes, without the
    // initial value or final inversion; other bytes are XORs of these.
    std::array<uint32_t, 8> bitContribution{};
    for (int bit = 0; bit < 8; ++bit) {
        // Zero bytes only multiply the register by x^8 each: done in log time,
        // since a set's slice size is outside input and may be huge.
        bitContribution[static_cast<size_t>(bit)] =
            Crc32::combine(crcStep(0, static_cast<uint8_t>(1u << bit)), 0, windowLength);
    }
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (b & (1u << bit))
                c ^= bitContribution[static_cast<size_t>(bit)];
        }
        table[b] = c;
    }
    // Entry 256 makes up for the initial value and final inversion, so a finished CRC can be
    // rolled on directly: crcStep(crc, in) ^ table[out] ^ table[256].
    uint32_t z = ~Crc32::combine(0xFFFFFFFFu, 0, windowLength);
    table[256] = z ^ (z >> 8) ^ kCrcTable[z & 0xFF];
}

} // namespace par2
