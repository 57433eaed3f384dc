// SPDX-License-Identifier: MIT
#include "NNTPRecordingProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

namespace nntptest {

namespace {

// Relays loopback connections to one server port on a background thread and copies the client's
// side into a list of lines. listenOn() binds, makes the wake pipe and starts run(), which polls
// the pipe, the listener and both sockets of each relay until stop() writes a byte into the pipe.
// The relays belong to run() alone and need no lock, while m_lines is shared with clientLines()
// under m_mutex. setDown() calls stop() before it touches the port, so that the thread is joined
// before its descriptors are replaced.
int connectToServer(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// send() may take fewer bytes than offered, so the rest is offered again until nothing is left;
// false means the peer can no longer be written to.
bool sendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        // Without MSG_NOSIGNAL a peer that has gone would raise SIGPIPE and end the whole test
        // process.
        ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

// A loopback socket bound to `port` (0: any free one); the relay's own
// closed connections may still wait on it, so the address is reused.
int boundSocket(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

struct Relay {
    int client;
    int server;
    std::string partial; // client bytes after the last LF
};

} // namespace

NNTPRecordingProxy::NNTPRecordingProxy(int serverPort) : m_serverPort(serverPort) {
    listenOn(0);
}

bool NNTPRecordingProxy::listenOn(int port) {
    m_listener = boundSocket(port);
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    // For port 0 the kernel picks the number, so getsockname() has to read it back.
    if (m_listener < 0 || ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &length) ||
        ::pipe2(m_wake, O_CLOEXEC) != 0)
        return false;
    m_port = ntohs(addr.sin_port);
    // Started last, because run() reads the listener and the wake pipe without a lock.
    m_thread = std::thread([this] { run(); });
    return true;
}

bool NNTPRecordingProxy::setDown(bool down) {
    // A held socket is what marks the relay as down, so asking for the present state changes
    // nothing.
    if (down == (m_holder >= 0))
        return true;
    const int port = m_port;
    if (down) {
        stop();
        // Held so that connections are refused rather than taken by another.
        m_holder = boundSocket(port);
        return m_holder >= 0;
    }
    ::close(m_holder);
    m_holder = -1;
    return listenOn(port);
}

NNTPRecordingProxy::~NNTPRecordingProxy() {
    stop();
    if (m_holder >= 0)
        ::close(m_holder);
}

void NNTPRecordingProxy::stop() {
    if (m_thread.joinable()) {
        char byte = 0;
        [[maybe_unused]] ssize_t written = ::write(m_wake[1], &byte, 1);
        // Joined before the descriptors are closed, so that run() never polls a closed or reused
        // number.
        m_thread.join();
    }
    for (int* fd : {&m_listener, &m_wake[0], &m_wake[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

std::vector<std::string> NNTPRecordingProxy::clientLines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

void NNTPRecordingProxy::run() {
    std::vector<Relay> relays;
    auto closeRelay = [](Relay& relay) {
        ::close(relay.client);
        ::close(relay.server);
    };
    for (;;) {
        // Slot 0 is the wake pipe and slot 1 the listener; relay i has its client at 2 + 2i and
        // its server at 3 + 2i.
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const Relay& relay : relays) {
            fds.push_back({relay.client, POLLIN, 0});
            fds.push_back({relay.server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            int server = client >= 0 ? connectToServer(m_serverPort) : -1;
            if (server >= 0)
                relays.push_back({client, server, {}});
            else if (client >= 0)
                ::close(client);
        }
        // Only the relays polled above; one accepted just now waits for the next poll.
        const size_t polled = (fds.size() - 2) / 2;
        std::vector<size_t> ended;
        for (size_t i = 0; i < polled; ++i) {
            Relay& relay = relays[i];
            const pollfd& fromClient = fds[2 + 2 * i];
            const pollfd& fromServer = fds[3 + 2 * i];
            char buffer[65536];
            bool open = true;
            // A hang-up or error counts as well as data: recv() then gives 0 or less, and the
            // relay ends.
            if (fromClient.revents) {
                ssize_t got = ::recv(relay.client, buffer, sizeof buffer, 0);
                open = got > 0 && sendAll(relay.server, buffer, static_cast<size_t>(got));
                if (got > 0) {
                    relay.partial.append(buffer, static_cast<size_t>(got));
                    std::lock_guard lock(m_mutex);
                    // A read may stop inside a line: "GROUP a\r\nXO" records "GROUP a" and keeps
                    // "XO" for the next read.
                    for (size_t lf; (lf = relay.partial.find('\n')) != std::string::npos;) {
                        std::string line = relay.partial.substr(0, lf);
                        if (!line.empty() && line.back() == '\r')
                            line.pop_back();
                        m_lines.push_back(std::move(line));
                        relay.partial.erase(0, lf + 1);
                    }
                }
            }
            if (open && fromServer.revents) {
                ssize_t got = ::recv(relay.server, buffer, sizeof buffer, 0);
                open = got > 0 && sendAll(relay.client, buffer, static_cast<size_t>(got));
            }
            if (!open)
                ended.push_back(i);
        }
        // Erased from the back, so that the smaller indices still to come stay valid.
        for (auto it = ended.rbegin(); it != ended.rend(); ++it) {
            closeRelay(relays[*it]);
            relays.erase(relays.begin() + static_cast<std::ptrdiff_t>(*it));
        }
    }
    for (Relay& relay : relays)
        closeRelay(relay);
}

} // namespace nntptest
