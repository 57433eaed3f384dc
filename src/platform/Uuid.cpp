// SPDX-License-Identifier: MIT
#include "Uuid.h"

#include "HexDigits.h"

#include <cerrno>
#include <random>
#include <sys/random.h>

namespace platform {
namespace {

// Makes random UUIDs and converts them to and from their 36-character text. create() fills sixteen
// bytes through fillRandom() and then overwrites the fixed version and variant bits, so the order
// of those steps matters. string() and fromString() use the same byte order and the same dash
// places, which lets the text of a UUID read back as an equal one.
void fillRandom(std::uint8_t* bytes, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        // getrandom() may return fewer bytes than asked for, so each turn requests just the part
        // still missing.
        ssize_t n = ::getrandom(bytes + filled, size - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (filled == size)
        return;
    // getrandom() is missing only on very old kernels; fall back to the
    // library's source rather than hand out predictable identifiers.
    thread_local std::random_device device;
    for (; filled < size; ++filled)
        bytes[filled] = static_cast<std::uint8_t>(device());
}

bool isDashPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

} // namespace

Uuid Uuid::create() {
    Bytes bytes;
    fillRandom(bytes.data(), bytes.size());
    // The low four bits stay random: 0xAB becomes 0x4B, which prints the "4" at the start of the
    // third group.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return Uuid(bytes);
}

std::string Uuid::createString() {
    return create().string();
}

std::string Uuid::string() const {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(digits[m_bytes[i] >> 4]);
        out.push_back(digits[m_bytes[i] & 0x0F]);
    }
    return out;
}

std::optional<Uuid> Uuid::fromString(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    Bytes bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isDashPosition(i)) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        // Each group has an even number of digits, so pairs start at 0, 2, 4, 6, 9 and so on up to
        // 34, and i + 1 stays within the 36 characters.
        int hi = hex::valueOf(text[i]);
        int lo = hex::valueOf(text[i + 1]);
        if (hi < 0 || lo < 0 || isDashPosition(i + 1))
            return std::nullopt;
        bytes[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return Uuid(bytes);
}

} // namespace platform
