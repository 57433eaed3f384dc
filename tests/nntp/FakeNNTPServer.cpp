// SPDX-License-Identifier: MIT
#include "FakeNNTPServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nntptest {

// Runs a scripted NNTP server on the loopback address, with one thread accepting and one more per
// connection running the handler. Client bytes gather in a connection's buffer, are cut into
// lines, recorded in the server's shared list and answered by the handler through the send calls.
// One mutex guards the line list, the open descriptors and the worker threads, and one condition
// variable wakes those waiting for a line or a stop. Stopping must shut the sockets first, then
// join the acceptor, then the workers, and close the listener last.
FakeConnection::FakeConnection(FakeNNTPServer& server, int fd, int index)
    : m_server(server), m_fd(fd), m_index(index) {}

FakeConnection::~FakeConnection() = default;

bool FakeConnection::sendLine(std::string_view line) {
    std::string data(line);
    data += "\r\n";
    return sendRaw(data);
}

bool FakeConnection::sendRaw(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take just part of the data, so the loop goes on from what was taken.
        // MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would end
        // the test process.
        ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> FakeConnection::readLine() {
    for (;;) {
        // Buffered lines come first, so one recv holding several commands yields them one by one,
        // even while stopping. Text without a final LF is discarded when the peer closes.
        size_t lf = m_pending.find('\n');
        if (lf != std::string::npos) {
            std::string line = m_pending.substr(0, lf);
            m_pending.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            m_server.record(m_index, line);
            return line;
        }
        if (m_server.isStopping())
            return std::nullopt;
        pollfd p{m_fd, POLLIN, 0};
        // The 50 ms limit brings the loop back to the stop check while the client is silent.
        int r = ::poll(&p, 1, 50);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return std::nullopt;
        if (r == 0)
            continue;
        char buf[4096];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        m_pending.append(buf, static_cast<size_t>(n));
    }
}

std::optional<std::string> FakeConnection::expect(std::string_view prefix) {
    for (;;) {
        auto line = readLine();
        // rfind from position 0 matches at the start of the line only. Lines skipped here have
        // still been recorded by readLine.
        if (!line || line->rfind(prefix, 0) == 0)
            return line;
    }
}

// Shuts the socket down but leaves the descriptor open; the worker closes it once the handler has
// returned.
void FakeConnection::drop() {
    ::shutdown(m_fd, SHUT_RDWR);
}

void FakeConnection::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_server.m_mutex);
    // Lines recorded on other connections also notify m_changed; the predicate sends the wait back
    // to sleep for the time left.
    m_server.m_changed.wait_for(lock, duration, [this] { return m_server.isStopping(); });
}

FakeNNTPServer::FakeNNTPServer(Handler handler) : m_handler(std::move(handler)) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back. If bind or listen
    // fails, m_port stays 0.
    addr.sin_port = 0;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(m_listenFd, 64) == 0) {
        socklen_t len = sizeof addr;
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

FakeNNTPServer::~FakeNNTPServer() {
    stop();
}

void FakeNNTPServer::stop() {
    // The exchange lets one caller do the work, so the destructor does nothing after an explicit
    // stop. The flag is set before the mutex is taken, so a waiter either sees it or is already
    // asleep when notified.
    if (m_stopping.exchange(true))
        return;
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_changed.notify_all();
    // Once the acceptor has ended, no worker can be added to m_threads behind the swap below.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        // Workers take m_mutex as they end, so joining them with the lock held would deadlock.
        threads.swap(m_threads);
    }
    for (auto& t : threads)
        t.join();
    ::close(m_listenFd);
}

void FakeNNTPServer::acceptLoop() {
    while (!m_stopping.load()) {
        pollfd p{m_listenFd, POLLIN, 0};
        int r = ::poll(&p, 1, 50);
        if (r <= 0)
            continue;
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int index = m_connections.fetch_add(1);
        std::lock_guard lock(m_mutex);
        m_openFds.push_back(fd);
        m_threads.emplace_back([this, fd, index] {
            {
                FakeConnection connection(*this, fd, index);
                m_handler(connection);
            }
            {
                // Removing and closing under one lock keeps stop from shutting down a number that
                // was closed and already given to another socket.
                std::lock_guard inner(m_mutex);
                m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
                ::close(fd);
            }
            m_changed.notify_all();
        });
    }
}

void FakeNNTPServer::record(int index, const std::string& line) {
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::to_string(index) + ":" + line);
    }
    m_changed.notify_all();
}

std::vector<std::string> FakeNNTPServer::receivedLines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> FakeNNTPServer::receivedCommands() const {
    std::vector<std::string> result;
    // The first colon is the one record added, so "1:BODY <a:b>" gives "BODY <a:b>".
    for (const auto& line : receivedLines())
        result.push_back(line.substr(line.find(':') + 1));
    return result;
}

bool FakeNNTPServer::waitForLine(std::string_view prefix, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // The predicate runs before the first wait, so a line that arrived earlier counts at once.
    return m_changed.wait_for(lock, timeout, [&] {
        for (const auto& line : m_lines)
            if (line.compare(line.find(':') + 1, prefix.size(), prefix) == 0)
                return true;
        return false;
    });
}

FakeNNTPServer::Handler
FakeNNTPServer::replying(std::function<std::string(FakeConnection&, const std::string&)> responder,
                         std::string greeting) {
    // All connection threads share this one handler, so a responder that changes state must
    // synchronize it.
    return [responder = std::move(responder), greeting = std::move(greeting)](FakeConnection& c) {
        if (!c.sendLine(greeting))
            return;
        while (auto line = c.readLine()) {
            if (*line == "QUIT") {
                c.sendLine("205 bye");
                return;
            }
            std::string reply = responder(c, *line);
            if (reply.empty()) {
                c.drop();
                return;
            }
            // A multi-line reply may therefore end in a bare "." and still be closed properly.
            if (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0)
                reply += "\r\n";
            if (!c.sendRaw(reply))
                return;
        }
    };
}

FakeNNTPServer::Handler FakeNNTPServer::overview(std::string group, int64_t count, std::string lines) {
    auto body = std::make_shared<const std::string>(std::move(lines));
    return replying(
        [group = std::move(group), count, body](FakeConnection& c, const std::string& line) -> std::string {
            if (line == "MODE READER")
                return "200 reader";
            if (line.rfind("GROUP ", 0) == 0)
                return "211 " + std::to_string(count) + " 1 " + std::to_string(count) + " " + group;
            if (line == "LIST OVERVIEW.FMT")
                return "503 no";
            if (line.rfind("XOVER ", 0) == 0) {
                // Only the lines of the numbers asked for, as a server answers
                // when a range is asked for in pieces.
                const std::string range = line.substr(6);
                const size_t dash = range.find('-');
                // strtoll stops at the dash: "3-7" gives 3 and 7, and a single "5" gives 5 for
                // both ends.
                const int64_t from = std::strtoll(range.c_str(), nullptr, 10);
                const int64_t to =
                    dash == std::string::npos ? from : std::strtoll(range.c_str() + dash + 1, nullptr, 10);
                size_t first = std::string::npos, end = 0;
                for (size_t at = 0; at < body->size();) {
                    size_t next = body->find('\n', at);
                    next = next == std::string::npos ? body->size() : next + 1;
                    const int64_t n = std::strtoll(body->c_str() + at, nullptr, 10);
                    if (n >= from && n <= to) {
                        if (first == std::string::npos)
                            first = at;
                        end = next;
                    }
                    at = next;
                }
                c.sendLine("224 overview");
                if (first != std::string::npos)
                    c.sendRaw(body->substr(first, end - first));
                // The status and lines are already sent; replying adds CR LF to this terminating
                // dot.
                return ".";
            }
            return "500 what";
        });
}

} // namespace nntptest
