// SPDX-License-Identifier: MIT
// What the user is shown of a server certificate that failed verification,
// so that they can decide whether to trust it: its SHA-256 fingerprint, the
// subject and issuer names, the validity period and why verification failed.
// A plain value, read from the certificate on the connecting thread.
#pragma once

#include <string>
#include <string_view>

struct x509_st;

struct NNTPPeerCertificate {
    // Lower-case hex without separators: the form stored with a server.
    std::string sha256;
    std::string subject;
    std::string issuer;
    // "YYYY-MM-DD HH:MM:SS UTC".
    std::string notBefore;
    std::string notAfter;
    std::string verifyError;

    static NNTPPeerCertificate fromX509(x509_st* certificate);
    // The fingerprint in pairs of upper-case digits joined by ":", for showing.
    std::string displayFingerprint() const;
    // The same fingerprint, whatever case or ":" separators the text uses;
    // an empty text matches nothing.
    bool matches(std::string_view fingerprint) const;

    friend bool operator==(const NNTPPeerCertificate&, const NNTPPeerCertificate&) = default;
};
