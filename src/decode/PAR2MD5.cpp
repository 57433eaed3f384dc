// SPDX-License-Identifier: MIT
#include "PAR2MD5.h"

#include <openssl/evp.h>

// Once ok turns false, updates are ignored until finish() starts a new digest.
struct PAR2MD5::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    bool ok = false;
};

PAR2MD5::PAR2MD5() : m_context(std::make_unique<Context>()) {
    m_context->ok = m_context->ctx && EVP_DigestInit_ex(m_context->ctx.get(), EVP_md5(), nullptr) == 1;
}

// Copies OpenSSL's running state; a failed original gives a failed copy.
PAR2MD5::PAR2MD5(const PAR2MD5& other) : m_context(std::make_unique<Context>()) {
    m_context->ok = other.m_context->ok && m_context->ctx &&
                    EVP_MD_CTX_copy_ex(m_context->ctx.get(), other.m_context->ctx.get()) == 1;
}

// Defined here because unique_ptr needs the complete Context to delete it.
PAR2MD5::~PAR2MD5() = default;

void PAR2MD5::update(const void* data, size_t length) {
    if (m_context->ok && length > 0)
        m_context->ok = EVP_DigestUpdate(m_context->ctx.get(), data, length) == 1;
}

PAR2MD5::Hash PAR2MD5::finish() {
    Hash hash{};
    unsigned int size = 0;
    // The ok test comes first, so a null context is not passed to OpenSSL.
    if (!m_context->ok || EVP_DigestFinal_ex(m_context->ctx.get(), hash.data(), &size) != 1 || size != 16)
        hash.fill(0);
    // Starts afresh even after a failure, so one failed digest does not spoil the next.
    m_context->ok = m_context->ctx && EVP_DigestInit_ex(m_context->ctx.get(), EVP_md5(), nullptr) == 1;
    return hash;
}

PAR2MD5::Hash PAR2MD5::compute(const void* data, size_t length) {
    Hash hash{};
    unsigned int size = 0;
    if (EVP_Digest(data, length, hash.data(), &size, EVP_md5(), nullptr) != 1 || size != 16)
        hash.fill(0);
    return hash;
}
