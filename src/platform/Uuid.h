// SPDX-License-Identifier: MIT
// A random (version 4) UUID, written as 36 upper-case characters
// ("8-4-4-4-12" hexadecimal groups). Any thread may create them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // A new random UUID from the system's random source.
    static Uuid create();
    // Same as create().string().
    static std::string createString();
    // Accepts either case; nullopt unless the text is a well-formed UUID.
    static std::optional<Uuid> fromString(std::string_view text);

    explicit Uuid(const Bytes& bytes) : m_bytes(bytes) {}
    const Bytes& bytes() const { return m_bytes; }
    std::string string() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;

private:
    Bytes m_bytes;
};

} // namespace platform
