// SPDX-License-Identifier: MIT
// Owning handles of OpenSSL's C objects, declared once for this library. The
// deleters live in OpenSSLHandles.cpp so that headers need no OpenSSL header.
// A handle also converts to its raw pointer, for OpenSSL's own calls.
#pragma once

#include <memory>

struct ssl_st;
struct ssl_ctx_st;

namespace nbnntp {

struct SSLFree {
    void operator()(ssl_st* ssl) const;
};
struct SSLContextFree {
    void operator()(ssl_ctx_st* context) const;
};

template <class T, class Free> class OpenSSLHandle : public std::unique_ptr<T, Free> {
public:
    using std::unique_ptr<T, Free>::unique_ptr;
    operator T*() const { return this->get(); }
};

using SSLPtr = OpenSSLHandle<ssl_st, SSLFree>;
using SSLContextPtr = OpenSSLHandle<ssl_ctx_st, SSLContextFree>;

} // namespace nbnntp
