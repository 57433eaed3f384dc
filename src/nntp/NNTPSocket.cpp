// SPDX-License-Identifier: MIT
// Opening, TLS, login and closing of NNTPSocket. Line I/O is in
// NNTPSocketIO.cpp, the commands in NNTPSocketCommands.cpp.
#include "NNTPSocket.h"

#include "Log.h"
#include "NBServerAccess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// TLS and the broken-pipe signal are set up once per process, before the first
// connection. OpenSSL 3 locks internally, so no callbacks are needed.
void initialiseProcessOnce() {
    // Threads that construct sockets at the same time wait here until the first one has finished
    // the set-up.
    static std::once_flag once;
    std::call_once(once, [] {
        // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
        // process. SSL_write offers no per-call flag for this, so it is set for the whole process.
        std::signal(SIGPIPE, SIG_IGN);
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    });
}

// Accepts literal IPv4 and IPv6 addresses without any lookup. openSSLConnection uses the answer to
// choose between checking the certificate for an IP address and for a host name.
bool isIPAddress(const std::string& address) {
    in6_addr a6;
    in_addr a4;
    return inet_pton(AF_INET, address.c_str(), &a4) == 1 || inet_pton(AF_INET6, address.c_str(), &a6) == 1;
}

std::string cut(std::string text, size_t length) {
    if (text.size() > length)
        text.resize(length);
    return text;
}

} // namespace

std::shared_ptr<NNTPSocket> NNTPSocket::socketForServer(NBServer* server) {
    auto socket = std::make_shared<NNTPSocket>();
    socket->m_server = server;
    return socket;
}

NNTPSocket::NNTPSocket() : m_buffer(new char[kReceiveCapacity + 1]) {
    initialiseProcessOnce();
    m_socketTimeout.store(nbnntp::socketTimeoutSetting());
    m_lastActivityTime.store(now());
}

// Goes through close(), which sends no QUIT; an owner that wants to take leave of the server calls
// quit() first.
NNTPSocket::~NNTPSocket() {
    close();
}

NNTPErr NNTPSocket::connect() {
    // A cancel requested before this point is forgotten; one that arrives during the opening is
    // kept and stops further attempts.
    m_cancelFlag.store(false);
    if (m_sock.load() != -1) {
        if (!m_shutDown.load())
            return NNTPErrNone;
        // Shut down by cancelNow(): the owner closes it before opening anew.
        close();
    }
    // Without a server object the last address, port and TLS choice are used again, which is what
    // lets reconnect() work after a direct connectToHost().
    if (!m_server)
        return connectToHost(m_lastAddress, m_lastPort, m_lastUseSSL);
    nbnntp::ServerAccount account = nbnntp::accountOfServer(*m_server);
    // Has to be set before connectToHost(), because verifyCertificate compares against it during
    // the handshake.
    m_trustedCertificate = account.trustedCertificate;
    m_connectedUsername = account.username;
    return connectToHost(account.address, account.port, account.useSSL);
}

// Compares the account as it is now with the values the connection was opened with; false means
// that the settings have changed since. The password is not part of the comparison.
bool NNTPSocket::servesCurrentAccount() const {
    if (!m_server)
        return true;
    const nbnntp::ServerAccount now = nbnntp::accountOfServer(*m_server);
    // m_lastPort holds the port as configured, before the default is filled in, so a configured 0
    // still equals 0 here.
    return now.address == m_lastAddress && now.port == m_lastPort && now.useSSL == m_lastUseSSL &&
           now.username == m_connectedUsername && now.trustedCertificate == m_trustedCertificate;
}

// Connects one descriptor, blocking when there is no positive m_connectTimeout and otherwise
// without blocking, waiting in poll(). The caller closes the descriptor on failure, so its flags
// are not restored on the failing paths.
bool NNTPSocket::connectStep(int fd, const void* addr, unsigned addrLength, int& err) {
    auto sa = static_cast<const sockaddr*>(addr);
    if (m_connectTimeout <= 0) {
        int r;
        do {
            r = ::connect(fd, sa, addrLength);
        } while (r < 0 && errno == EINTR);
        err = r == 0 ? 0 : errno;
        platform::debugLogf("connect() returned %i, errno = %i", r, err);
        return r == 0;
    }
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        err = errno;
        return false;
    }
    bool ok = false;
    err = 0;
    if (::connect(fd, sa, addrLength) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        // A failure found while waiting counts as a failed connect, never as refused.
        pollfd p{fd, POLLOUT, 0};
        // A fixed end time keeps interruptions from lengthening the wait: with a 30 second
        // timeout, a signal after 10 seconds leaves about 20000 ms for the next poll.
        double deadline = now() + m_connectTimeout;
        int r = 0;
        for (;;) {
            int waitMs = static_cast<int>((deadline - now()) * 1000);
            // A negative timeout would make poll() wait without limit, so a deadline already
            // passed becomes an immediate check.
            if (waitMs < 0)
                waitMs = 0;
            r = ::poll(&p, 1, waitMs);
            if (r < 0 && errno == EINTR && !m_cancelFlag.load())
                continue;
            break;
        }
        // Writable just means that the attempt has ended; SO_ERROR tells whether it ended in a
        // connection.
        if (r == 1) {
            int soError = 0;
            socklen_t len = sizeof soError;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0)
                ok = true;
        }
        // Set for every outcome of the wait. If SO_ERROR held ECONNREFUSED, connectStage still
        // sees ETIMEDOUT and returns NNTPErrConnectionFailed, which is retryable. After a success
        // the value is not used.
        err = ETIMEDOUT;
    } else {
        err = errno;
    }
    // Gives the descriptor back its former mode. If that fails the connection counts as failed,
    // since later code would meet a mode it does not expect.
    if (ok && fcntl(fd, F_SETFL, flags) < 0)
        ok = false;
    return ok;
}

// One pass over the possible addresses: all families when anyFamily is set, otherwise a single
// IPv4 address. On success m_sock holds the connected descriptor; after a failed attempt it is -1
// again.
NNTPErr NNTPSocket::connectStage(const std::string& address, int port, bool anyFamily, int& lastErrno) {
    std::optional<std::string> bindAddress = nbnntp::bindAddressSetting();
    auto attempt = [&](int family, const sockaddr* addr, socklen_t length) -> bool {
        int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastErrno = errno;
            return false;
        }
        platform::debugLogf("created socket %d", fd);
        {
            // The descriptor is published before connecting so that cancelNow() can shut it down
            // during the wait. Both values change under one lock, so cancelNow() cannot pair the
            // new descriptor with the old shutdown mark.
            std::lock_guard fdLock(m_fdMutex);
            m_sock.store(fd);
            m_shutDown.store(false);
        }
        // The configured local address applies to IPv4 alone. If it cannot be parsed or bound,
        // that is logged and the connection goes ahead from an address the system picks.
        if (bindAddress && !bindAddress->empty() && family == AF_INET) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = 0;
            if (inet_pton(AF_INET, bindAddress->c_str(), &local.sin_addr) != 1 ||
                ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
                platform::logf("bind() failed, errno=%i", errno);
        }
        if (connectStep(fd, addr, length, lastErrno))
            return true;
        closeDescriptor();
        return false;
    };

    if (anyFamily) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        std::string service = std::to_string(port);
        // Passing the port as the service text puts it into each returned address, so attempt()
        // can use them unchanged.
        int r = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
        if (r != 0) {
            m_statusMessage = gai_strerror(r);
            return NNTPErrInvalidAddress;
        }
        // Frees the list on every way out of this branch.
        std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
        bool connected = false;
        for (addrinfo* ai = found; ai && !connected; ai = ai->ai_next) {
            connected = attempt(ai->ai_family, ai->ai_addr, ai->ai_addrlen);
            // Keeps a cancelled opening from working through the remaining addresses. An attempt
            // that has already connected still counts as connected.
            if (m_cancelFlag.load())
                break;
        }
        if (connected)
            return NNTPErrNone;
    } else {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(static_cast<uint16_t>(port));
        // A literal IPv4 address is used directly; any other text needs a lookup.
        if (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1) {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            if (getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || !found) {
                platform::debugLogf("NNTPSocket.connectToHost: *** invalid address");
                return NNTPErrInvalidAddress;
            }
            // Just the address is taken from the result: the lookup was made without a service,
            // and sin already holds the port.
            sin.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
            freeaddrinfo(found);
        }
        if (attempt(AF_INET, reinterpret_cast<sockaddr*>(&sin), sizeof sin))
            return NNTPErrNone;
    }
    platform::debugLogf("NNTPSocket.connectToHost: *** connect failed: %d", lastErrno);
    // The last attempt decides: if the first address refuses and the second is unreachable, the
    // result is NNTPErrConnectionFailed.
    return lastErrno == ECONNREFUSED ? NNTPErrConnectionRefused : NNTPErrConnectionFailed;
}

// Opens in a fixed order: TCP connect, TLS if wanted, the server's greeting, MODE READER, then
// login. The returned error is that of the first stage that fails, and success means that any
// configured login has gone through.
NNTPErr NNTPSocket::connectToHost(const std::string& address, int port, bool useSSL) {
    m_certificateRejected = false;
    // Stored before the port default is filled in and before anything can fail, so reconnect() and
    // servesCurrentAccount() see the values as they were given.
    m_lastAddress = address;
    m_lastPort = port;
    m_lastUseSSL = useSSL;
    if (address.empty()) {
        clearStatusMessage();
        return NNTPErrInvalidAddress;
    }
    // Port 0 stands for the standard port: 563 with TLS, 119 without.
    if (port == 0)
        port = useSSL ? 563 : 119;
    platform::debugLogf("Connecting to %s port %i", address.c_str(), port);

    // Busy for the whole opening, so that a cancelNow() from another thread
    // never writes while this thread reads the greeting or the login replies.
    setBusy(true);
    int lastErrno = 0;
    NNTPErr result = connectStage(address, port, true, lastErrno);
    // A second pass over IPv4 alone gives another chance where the general lookup led to no
    // connection. It is skipped after an invalid address, and after a cancel.
    if (result != NNTPErrNone && result != NNTPErrInvalidAddress && !m_cancelFlag.load())
        result = connectStage(address, port, false, lastErrno);
    m_bufptr = 0;
    m_lineptr = 0;
    m_savedBytePosition = -1;
    if (result != NNTPErrNone) {
        setBusy(false);
        return result;
    }

    if (useSSL) {
        std::string reason;
        if (openSSLConnection(address, reason) != NNTPErrNone) {
            platform::logf("SSL connection failed: %s", reason.c_str());
            close();
            // shortStringForError() prefers this message, so the user sees the exact cause rather
            // than the general TLS text.
            m_statusMessage = reason;
            setBusy(false);
            return NNTPErrSSLFailed;
        }
    }

    // The server speaks first on a new connection, so its greeting must be read before any command
    // is sent; otherwise it would be taken for the reply to that command.
    int code = 0;
    result = readStatus(code);
    if (result != NNTPErrNone) {
        setBusy(false);
        return result;
    }
    if (code < 200 || code > 299) {
        setBusy(false);
        quit();
        // A greeting of 502 is taken as too many connections, which the queue may retry; other
        // codes outside 200 to 299 become a read failure.
        if (code == 502)
            return NNTPErrTooManyConnections;
        platform::debugLogf("NNTPSocket.connectToHost: *** read failed (status=%d)", code);
        return NNTPErrReadFailed;
    }
    // A 400/503 answer makes the retry core reconnect from inside this
    // opening; the depth bound keeps that from repeating without end.
    if (m_reconnectDepth < 2) {
        // The outermost opening runs at depth 0 and one nested in it at depth 1, and both send the
        // command. An opening at depth 2 skips it, which ends the chain. The command's own result
        // is ignored, since a server may not know it.
        ++m_reconnectDepth;
        tryCommand("MODE READER", nullptr);
        --m_reconnectDepth;
    }
    // The command above can leave the socket closed, so that is checked before login() tries to
    // write.
    result = m_sock.load() == -1 ? NNTPErrConnectionClosed : login();
    setBusy(false);
    return result;
}

// Called by OpenSSL for each problem found in the server's chain. A failing
// certificate is kept for the user to look at; it passes only when its
// fingerprint is the one the user trusted for this server.
int NNTPSocket::verifyCertificate(int preverified, X509_STORE_CTX* context) {
    // Returning 1 lets the handshake go on and 0 ends it. Certificates without a problem need no
    // further look.
    if (preverified)
        return 1;
    // OpenSSL passes the callback no socket object. It is found through the SSL session, where
    // openSSLConnection stored it; if it cannot be found, the certificate is refused.
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl ? static_cast<NNTPSocket*>(SSL_get_app_data(ssl)) : nullptr;
    if (!self)
        return 0;
    // One chain can bring several calls, and the first problem is the one kept. The certificate
    // recorded is the server's own, even when the problem lies with an issuer further up, so the
    // fingerprint compared below is the server's.
    if (!self->m_rejectedCertificate) {
        NNTPPeerCertificate info = NNTPPeerCertificate::fromX509(X509_STORE_CTX_get0_cert(context));
        info.verifyError = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
        self->m_rejectedCertificate = std::move(info);
    }
    // With no trusted fingerprint the text is empty, matches() is false and the handshake ends
    // here. With a match, later problems in the same chain pass too.
    if (self->m_rejectedCertificate->matches(self->m_trustedCertificate)) {
        self->m_trustedCertificateAccepted = true;
        return 1;
    }
    self->m_trustedCertificateAccepted = false;
    return 0;
}

// Prefers the first problem recorded by verifyCertificate and falls back on the session's result,
// for instance when the callback recorded nothing.
std::string NNTPSocket::certificateFailure(long verifyResult) const {
    std::string reason = std::string("certificate verification failed: ") +
                         (m_rejectedCertificate ? m_rejectedCertificate->verifyError
                                                : X509_verify_cert_error_string(verifyResult));
    if (!m_trustedCertificate.empty())
        reason += " (not the certificate trusted for this server)";
    return reason;
}

// Runs the handshake on the descriptor in m_sock. Each failure fills reason; the descriptor and
// the TLS objects are left for the caller to release with close().
NNTPErr NNTPSocket::openSSLConnection(const std::string& address, std::string& reason) {
    // verifyCertificate records a certificate just when none is held, so one left from an earlier
    // handshake would be compared in place of the new one.
    m_rejectedCertificate.reset();
    m_trustedCertificateAccepted = false;
    m_sslContext.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX* context = m_sslContext.get();
    if (!context) {
        reason = "SSL: couldn't create a context";
        return NNTPErrSSLFailed;
    }
    SSL_CTX_set_options(context, SSL_OP_ALL);
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(context);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &NNTPSocket::verifyCertificate);

    m_ssl.reset(SSL_new(context));
    SSL* ssl = m_ssl.get();
    if (!ssl) {
        reason = "SSL: couldn't create a session";
        return NNTPErrSSLFailed;
    }
    // Needed before SSL_connect(), as verifyCertificate refuses a failing certificate when it
    // cannot reach the socket.
    SSL_set_app_data(ssl, this);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // A trusted chain alone does not show that the certificate belongs to this server, so the
    // expected address or name is set as well. Server name indication carries host names, not IP
    // literals, and is sent for names alone.
    if (isIPAddress(address)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, address.c_str());
    } else {
        // A wildcard must stand for a whole label: "*" as the first label can match, "news*"
        // cannot.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, address.c_str(), 0);
        SSL_set_tlsext_host_name(ssl, address.c_str());
    }
    int fd = m_sock.load();
    int flags = fcntl(fd, F_GETFL, 0);
    // Makes SSL_connect() return when it has to wait, so that the wait can be limited by poll().
    // The descriptor stays non-blocking after the handshake.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    SSL_set_fd(ssl, fd);

    // SSL_get_error() also looks at this thread's error queue, so an old entry would distort its
    // answer.
    ERR_clear_error();
    for (;;) {
        int r = SSL_connect(ssl);
        if (r == 1)
            break;
        int error = SSL_get_error(ssl, r);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            pollfd p{fd, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            int w;
            do {
                // The limit of 20 seconds applies to one wait, not to the whole handshake, and an
                // interrupted wait starts again in full.
                w = ::poll(&p, 1, 20000);
            } while (w < 0 && errno == EINTR);
            if (w == 0) {
                reason = "SSL connection timeout";
                return NNTPErrSSLFailed;
            }
            if (w < 0) {
                reason = "Select error on SSL connection";
                return NNTPErrSSLFailed;
            }
            continue;
        }
        // Looked at before the general error queue so that a certificate problem gets its own
        // wording and sets m_certificateRejected.
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            m_certificateRejected = true;
            reason = certificateFailure(verify);
            return NNTPErrSSLFailed;
        }
        unsigned long e = ERR_get_error();
        if (e != 0) {
            char text[256];
            ERR_error_string_n(e, text, sizeof text);
            reason = cut(text, 120);
        } else {
            reason = error == SSL_ERROR_SYSCALL ? "SSL: connection closed during handshake"
                                                : "SSL handshake failed";
        }
        return NNTPErrSSLFailed;
    }
    // This call returns a reference of its own, which is released below before any of the results
    // is acted on.
    X509* peer = SSL_get1_peer_certificate(ssl);
    if (!peer) {
        reason = "SSL: couldn't get peer certificate!";
        m_certificateRejected = true;
        return NNTPErrSSLFailed;
    }
    bool haveSubject = X509_get_subject_name(peer) != nullptr;
    // A certificate let through by the user's trust must be the very one trusted.
    bool pinned =
        m_trustedCertificateAccepted && NNTPPeerCertificate::fromX509(peer).matches(m_trustedCertificate);
    X509_free(peer);
    if (!haveSubject) {
        reason = "SSL: couldn't get X509-subject!";
        m_certificateRejected = true;
        return NNTPErrSSLFailed;
    }
    long verify = SSL_get_verify_result(ssl);
    // Accepting a problem in the callback does not clear the stored result, so a certificate the
    // user trusted still arrives here with an error. The pinned test is what lets it through.
    if (verify != X509_V_OK && !pinned) {
        m_certificateRejected = true;
        reason = certificateFailure(verify);
        return NNTPErrSSLFailed;
    }
    return NNTPErrNone;
}

// No server or an empty user name means an anonymous connection: nothing is sent and the result is
// success.
NNTPErr NNTPSocket::login() {
    if (!m_server)
        return NNTPErrNone;
    nbnntp::ServerAccount account = nbnntp::accountOfServer(*m_server);
    if (account.username.empty())
        return NNTPErrNone;
    return loginWithUsername(account.username, nbnntp::passwordOfServer(*m_server));
}

NNTPErr NNTPSocket::loginWithUsername(const std::string& username,
                                      const std::optional<std::string>& password) {
    // Without a password there is nothing to send: a login attempt with a
    // made-up password would only count against the account.
    if (!password) {
        m_statusMessage = "No password for user " + username;
        return NNTPErrAuthenticationFailed;
    }
    int code = 0;
    NNTPErr result = writeLine("AUTHINFO USER " + username);
    if (result == NNTPErrNone)
        result = readStatus(code);
    if (result != NNTPErrNone)
        return result;
    // The server may accept the user name alone; 381 is its request for the password, and any
    // other code ends the attempt.
    if (code == 281)
        return NNTPErrNone;
    if (code != 381)
        return NNTPErrAuthenticationFailed;
    result = writeLine("AUTHINFO PASS " + *password);
    if (result != NNTPErrNone)
        return result;
    result = readStatus(code);
    if (result != NNTPErrNone)
        return result;
    // These replies are told apart by their exact text before the general test, because the result
    // steers the queue: too many connections is retryable, a reached download cap or a failed
    // login is not.
    if (code == 502 && m_statusMessage == "Too many connections.")
        return NNTPErrTooManyConnections;
    if (m_statusMessage == "Access Denied (Download Cap Reached)")
        return NNTPErrDownloadCapReached;
    if (m_statusMessage == "Access Denied (Connection Limit Reached)")
        return NNTPErrTooManyConnections;
    return code == 281 ? NNTPErrNone : NNTPErrAuthenticationFailed;
}

// Finds out whether the server wants a login by asking for a group. Just 480 counts as a demand;
// any other reply, even that the group does not exist, shows that commands are answered without
// one. If writing or reading fails, loginRequired is left untouched.
NNTPErr NNTPSocket::checkAuthentication(bool& loginRequired, const std::string& username,
                                        const std::optional<std::string>& password) {
    int code = 0;
    NNTPErr result = writeLine("GROUP alt.test.group");
    if (result == NNTPErrNone)
        result = readStatus(code);
    if (result != NNTPErrNone)
        return result;
    if (code != 480) {
        loginRequired = false;
        return NNTPErrNone;
    }
    loginRequired = true;
    if (username.empty())
        return NNTPErrAuthenticationRequired;
    return loginWithUsername(username, password);
}

NNTPErr NNTPSocket::reconnect() {
    quit();
    NNTPErr result = connect();
    // The selected group belongs to the old connection on the server's side, so it has to be
    // selected again before article commands can work.
    if (result == NNTPErrNone && m_newsgroup)
        result = selectNewsgroup(m_newsgroup);
    return result;
}

// Sends QUIT without waiting for the reply and closes whether or not the write worked. After
// cancelNow() the connection is already shut down, so nothing is written.
void NNTPSocket::quit() {
    if (m_sock.load() != -1) {
        platform::debugLogf("closing socket %d", m_sock.load());
        if (!m_shutDown.load())
            writeLine("QUIT");
    }
    close();
}

void NNTPSocket::closeDescriptor() {
    std::lock_guard fdLock(m_fdMutex);
    // Taking the number out and closing it under the lock means a second call finds -1 and does
    // nothing, and cancelNow() cannot pick up a number about to be closed.
    int fd = m_sock.exchange(-1);
    if (fd != -1) {
        platform::debugLogf("Closing socket %i", fd);
        ::close(fd);
    }
    // Belongs to the descriptor just closed; left set, it would make the next one look shut down.
    m_shutDown.store(false);
}

void NNTPSocket::close() {
    // m_ioMutex is taken before m_fdMutex, the same order as in cancelNow(); the opposite order
    // could deadlock.
    std::lock_guard lock(m_ioMutex);
    // The closing message needs the descriptor still open and its sending side usable, so it comes
    // before closeDescriptor() and is skipped after a shutdown.
    if (m_ssl && !m_shutDown.load())
        SSL_shutdown(m_ssl);
    m_ssl.reset();
    m_sslContext.reset();
    closeDescriptor();
}

// Just raises a flag for the owner to notice; a call that is already blocked is not woken.
// cancelNow() does that as well.
void NNTPSocket::cancel() {
    m_cancelFlag.store(true);
}

void NNTPSocket::cancelNow() {
    m_cancelFlag.store(true);
    // try_lock: the owner may be blocked in a write; then no QUIT, just the shutdown.
    std::unique_lock lock(m_ioMutex, std::try_to_lock);
    // The descriptor lock keeps the owner from closing the number while it
    // is shut down here: a closed number can be reused by another connection.
    std::lock_guard fdLock(m_fdMutex);
    int fd = m_sock.load();
    // Makes repeated calls harmless: the first one has already shut the connection down.
    if (fd == -1 || m_shutDown.load())
        return;
    // A free lock is not enough, since the owner may be between a command and its reply. The busy
    // flag covers that gap, so QUIT goes out on an idle connection alone.
    if (lock.owns_lock() && !m_busyFlag.load()) {
        transcriptLine(true, platform::formatString("(%d)-> QUIT", fd));
        // The "- 1" below leaves off the terminating zero. On a plain connection MSG_DONTWAIT
        // keeps a full send buffer from holding up the cancelling thread.
        static const char quitLine[] = "QUIT\r\n";
        if (m_ssl)
            SSL_write(m_ssl, quitLine, sizeof quitLine - 1);
        else
            ::send(fd, quitLine, sizeof quitLine - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // Never close from here: the owner may be blocked on this number; it
    // closes the descriptor itself when its read or write fails.
    platform::debugLogf("Closing socket %i", fd);
    ::shutdown(fd, SHUT_RDWR);
    // Tells the owner's later calls what happened: quit() skips QUIT, close() skips the TLS
    // closing message and connect() closes the old descriptor first.
    m_shutDown.store(true);
}

void NNTPSocket::setDecodeError() {
    // Set before the cancel flag, so a thread that sees this cancel can also see that decoding was
    // the cause.
    m_decodeErrorFlag.store(true);
    m_cancelFlag.store(true);
}

// The status message, when there is one, is more exact than the general text. With no message and
// code 0 the result is empty.
std::string NNTPSocket::shortStringForError(NNTPErr code) const {
    if (!m_statusMessage.empty())
        return m_statusMessage;
    return NNTPErrSummary(code).value_or(std::string());
}

// Counts nested use: an opening that runs a command goes 1, 2, 1, 0 and stays busy until the last
// step. The lock closes a gap with cancelNow(): while that holds it to send QUIT, no operation can
// become busy and start writing.
void NNTPSocket::setBusy(bool busy) {
    std::lock_guard lock(m_ioMutex);
    m_busyDepth += busy ? 1 : -1;
    // A surplus setBusy(false) is absorbed, so the next setBusy(true) still makes the socket busy.
    if (m_busyDepth < 0)
        m_busyDepth = 0;
    m_busyFlag.store(m_busyDepth > 0);
}
