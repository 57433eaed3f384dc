// SPDX-License-Identifier: MIT
#include "NBServerCheck.h"

#include "NNTPErr.h"
#include "NNTPSocket.h"

#include <charconv>

namespace {

NBServerCheckResult loginTest(NNTPSocket& socket, const NBServerCheckRequest& request, bool suggestSSL) {
    NBServerCheckResult result;
    result.valid = true;
    result.suggestSSL = suggestSSL;
    bool loginRequired = false;
    const NNTPErr err = socket.checkAuthentication(loginRequired, request.username, request.password);
    result.needsPassword = loginRequired;
    result.loginSucceeded = err == NNTPErrNone;
    socket.quit();
    return result;
}

} // namespace

NBServerCheckResult NBServerCheck::run(const NBServerCheckRequest& request) {
    int port = 0;
    std::from_chars(request.port.data(), request.port.data() + request.port.size(), port);
    if (request.address.empty())
        return {};
    if (port == 0 && !request.useSSL && request.probeSSL) {
        NNTPSocket socket;
        socket.setConnectTimeout(kConnectTimeout);
        socket.setTrustedCertificate(request.trustedCertificate);
        if (socket.connectToHost(request.address, 0, true) == NNTPErrNone)
            return loginTest(socket, request, true);
    }
    NNTPSocket socket;
    socket.setConnectTimeout(kConnectTimeout);
    socket.setTrustedCertificate(request.trustedCertificate);
    if (socket.connectToHost(request.address, port, request.useSSL) != NNTPErrNone) {
        NBServerCheckResult failed;
        if (socket.certificateRejected())
            failed.untrustedCertificate = socket.rejectedCertificate();
        return failed;
    }
    return loginTest(socket, request, false);
}
