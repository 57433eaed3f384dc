// SPDX-License-Identifier: MIT
#include "OpenSSLHandles.h"

#include <openssl/ssl.h>

namespace nbnntp {

// Both deleters give back one OpenSSL reference; the object goes when its count reaches zero.
void SSLFree::operator()(ssl_st* ssl) const {
    SSL_free(ssl);
}

void SSLContextFree::operator()(ssl_ctx_st* context) const {
    SSL_CTX_free(context);
}

} // namespace nbnntp
