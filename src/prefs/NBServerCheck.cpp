// SPDX-License-Identifier: MIT
#include "NBServerCheck.h"

#include "NNTPErr.h"
#include "NNTPSocket.h"

#include <charconv>

namespace {

// Tries out a news server's settings and answers with flags and sentences for the user. run
// connects, first over TLS if a probe is wanted, and hands the connected socket to loginTest,
// which checks the login and ends the session. Port 0 stands for the default throughout, and the
// messages show it as 563 with TLS or 119 without.
std::string where(const std::string& address, int port, bool tls) {
    return address + " port " + std::to_string(port != 0 ? port : (tls ? 563 : 119)) + (tls ? " (TLS)" : "");
}

// Needs a connected socket. The result is valid even when the login is refused, because the
// connection itself worked; loginSucceeded tells the two apart.
NBServerCheckResult loginTest(NNTPSocket& socket, const NBServerCheckRequest& request, int port, bool tls,
                              bool suggestSSL) {
    NBServerCheckResult result;
    result.valid = true;
    result.suggestSSL = suggestSSL;
    result.reason = "Connected to " + where(request.address, port, tls) + ".";
    bool loginRequired = false;
    const NNTPErr err = socket.checkAuthentication(loginRequired, request.username, request.password);
    result.needsPassword = loginRequired;
    result.loginSucceeded = err == NNTPErrNone;
    if (!loginRequired)
        result.loginReason = "The server asks for no login.";
    else if (result.loginSucceeded)
        result.loginReason = "The server accepted the user name and password.";
    else if (request.username.empty())
        result.loginReason = "The server asks for a user name and password.";
    else
        result.loginReason =
            "The server refused the user name and password: " + socket.shortStringForError(err);
    socket.quit();
    return result;
}

} // namespace

NBServerCheckResult NBServerCheck::run(const NBServerCheckRequest& request) {
    int port = 0;
    // Text that is empty, not a number or too large for an int leaves port at 0, the default;
    // parsing stops at the first non-digit, so "119x" gives 119.
    std::from_chars(request.port.data(), request.port.data() + request.port.size(), port);
    if (request.address.empty()) {
        NBServerCheckResult none;
        none.reason = "No server address is given.";
        return none;
    }
    // Probes TLS only when neither a port nor TLS was asked for. If the probe fails, its error is
    // dropped and the plain connection below, on a fresh socket, decides the result.
    if (port == 0 && !request.useSSL && request.probeSSL) {
        NNTPSocket socket;
        socket.setConnectTimeout(kConnectTimeout);
        socket.setTrustedCertificate(request.trustedCertificate);
        if (socket.connectToHost(request.address, 0, true) == NNTPErrNone)
            return loginTest(socket, request, 0, true, true);
    }
    NNTPSocket socket;
    socket.setConnectTimeout(kConnectTimeout);
    socket.setTrustedCertificate(request.trustedCertificate);
    if (const NNTPErr err = socket.connectToHost(request.address, port, request.useSSL); err != NNTPErrNone) {
        NBServerCheckResult failed;
        // A rejected certificate is returned in the result along with the reason, so that the
        // caller can tell it from other connection failures.
        if (socket.certificateRejected()) {
            failed.untrustedCertificate = socket.rejectedCertificate();
            failed.reason = "The certificate of " + where(request.address, port, request.useSSL) +
                            " is not trusted: " + failed.untrustedCertificate->verifyError;
        } else {
            const std::string why = socket.shortStringForError(err);
            failed.reason = "No connection to " + where(request.address, port, request.useSSL) +
                            (why.empty() ? std::string(".") : ": " + why);
        }
        return failed;
    }
    return loginTest(socket, request, port, request.useSSL, false);
}
