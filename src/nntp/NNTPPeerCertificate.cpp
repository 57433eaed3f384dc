// SPDX-License-Identifier: MIT
#include "NNTPPeerCertificate.h"

#include <cctype>
#include <ctime>
#include <memory>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace {

// Prints the name into a memory BIO and copies it out. A null name, a failed allocation or a
// failed print all give an empty string.
std::string nameText(X509_NAME* name) {
    if (!name)
        return {};
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    // Dropping ASN1_STRFLGS_ESC_MSB leaves bytes above 127 as they are, so accented letters stay
    // readable UTF-8 instead of turning into escapes.
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return {};
    char* data = nullptr;
    // The pointer refers to memory owned by the BIO and has no terminating zero, so the text is
    // copied by length before the BIO is freed.
    long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::string timeText(const ASN1_TIME* time) {
    std::tm tm{};
    // The null test matters: ASN1_TIME_to_tm takes a null time to mean the current time.
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return {};
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// Brings user text to the stored form: "AB:0F" becomes "ab0f".
std::string normalised(std::string_view fingerprint) {
    std::string hex;
    for (char c : fingerprint)
        if (c != ':')
            hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

} // namespace

// A null certificate gives an object with all fields empty. verifyError is left for the caller to
// fill.
NNTPPeerCertificate NNTPPeerCertificate::fromX509(x509_st* certificate) {
    NNTPPeerCertificate info;
    if (!certificate)
        return info;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // If hashing fails, sha256 stays empty and matches() then refuses everything.
    if (X509_digest(certificate, EVP_sha256(), digest, &length) == 1) {
        static const char digits[] = "0123456789abcdef";
        for (unsigned int i = 0; i < length; ++i) {
            // High half first: the byte 0xA7 becomes "a7".
            info.sha256 += digits[digest[i] >> 4];
            info.sha256 += digits[digest[i] & 15];
        }
    }
    info.subject = nameText(X509_get_subject_name(certificate));
    info.issuer = nameText(X509_get_issuer_name(certificate));
    info.notBefore = timeText(X509_get0_notBefore(certificate));
    info.notAfter = timeText(X509_get0_notAfter(certificate));
    return info;
}

std::string NNTPPeerCertificate::displayFingerprint() const {
    std::string text;
    for (size_t i = 0; i < sha256.size(); i += 2) {
        if (!text.empty())
            text += ':';
        // The second bound keeps a text of odd length from being read past its end.
        for (size_t j = i; j < i + 2 && j < sha256.size(); ++j)
            text += static_cast<char>(std::toupper(static_cast<unsigned char>(sha256[j])));
    }
    return text;
}

bool NNTPPeerCertificate::matches(std::string_view fingerprint) const {
    // Without the test for an empty sha256, a certificate that could not be hashed would match an
    // empty text.
    return !sha256.empty() && normalised(fingerprint) == sha256;
}
