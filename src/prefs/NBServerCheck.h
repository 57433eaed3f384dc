// SPDX-License-Identifier: MIT
// The connection test of the Servers pane: with the values typed into the
// pane (copied, never the live fields), it connects to the server, probing
// TLS on port 563 first when asked, and checks whether the server wants a
// login and whether the typed one is accepted. A certificate that fails
// verification is handed back for the user to look at; only the one whose
// fingerprint the user trusted for the server passes. A connection that fails over
// TLS is only retried in plain text when the user chose plain text.
//
// Runs on a background thread of its own; stateless. Failures are results
// (not valid, login not succeeded), never exceptions.
#pragma once

#include "NNTPPeerCertificate.h"

#include <functional>
#include <optional>
#include <string>

struct NBServerCheckRequest {
    std::string address;
    std::string port; // text of the port field; empty: the default port
    bool useSSL = false;
    bool probeSSL = false; // try TLS on 563 first (a new server without port and TLS)
    std::string username;
    std::optional<std::string> password;
    // SHA-256 of the certificate the user trusted for this server; empty: none.
    std::string trustedCertificate;
};

struct NBServerCheckResult {
    NBServerCheckResult() = default;
    NBServerCheckResult(bool valid, bool suggestSSL, bool needsPassword, bool loginSucceeded)
        : valid(valid), suggestSSL(suggestSSL), needsPassword(needsPassword), loginSucceeded(loginSucceeded) {
    }

    bool valid = false;
    bool suggestSSL = false;
    bool needsPassword = false;
    bool loginSucceeded = false;
    // The server's certificate when TLS failed on it: the user may trust it.
    std::optional<NNTPPeerCertificate> untrustedCertificate;
    // Why the server is (not) valid and why the login did (not) pass, in
    // words for the fields' tooltips.
    std::string reason;
    std::string loginReason;
};

class NBServerCheck {
public:
    using Function = std::function<NBServerCheckResult(const NBServerCheckRequest&)>;
    static constexpr int kConnectTimeout = 8;

    // The real check over NNTP.
    static NBServerCheckResult run(const NBServerCheckRequest& request);
};
