// SPDX-License-Identifier: MIT
// MD5 for PAR 2.0 through OpenSSL's EVP interface: a running digest and a
// one-shot helper. One object per thread; allocation failure makes the digest
// answer all zeros, which never matches a real hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

class PAR2MD5 {
public:
    using Hash = std::array<uint8_t, 16>;

    PAR2MD5();
    ~PAR2MD5();
    // A copy continues from the same point, independently of the original.
    PAR2MD5(const PAR2MD5& other);
    PAR2MD5& operator=(const PAR2MD5&) = delete;

    void update(const void* data, size_t length);
    // Ends the digest and starts a new one.
    Hash finish();

    static Hash compute(const void* data, size_t length);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};
