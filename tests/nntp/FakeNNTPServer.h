// SPDX-License-Identifier: MIT
// An in-process NNTP server on 127.0.0.1 for tests. Each accepted connection
// runs the test's handler on its own thread, which scripts the replies: lines,
// slow lines, silence (time-outs) and dropped connections. Every line the
// client sends is recorded. Stopping closes the listener and every connection
// and joins all threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nntptest {

class FakeNNTPServer;

// One accepted connection, used only by its handler thread.
class FakeConnection {
public:
    FakeConnection(FakeNNTPServer& server, int fd, int index);
    ~FakeConnection();

    int index() const { return m_index; }
    // Sends the text followed by CR LF.
    bool sendLine(std::string_view line);
    // Sends bytes as they are.
    bool sendRaw(std::string_view bytes);
    // The next line from the client without its CR LF, recorded by the server;
    // nothing when the client closed or the server is stopping.
    std::optional<std::string> readLine();
    // Reads lines until one starts with the given command word, answering none.
    std::optional<std::string> expect(std::string_view prefix);
    // Drops the connection at once (the client sees a close).
    void drop();
    // Sleeps, but wakes early when the server stops.
    void pause(std::chrono::milliseconds duration);

private:
    FakeNNTPServer& m_server;
    int m_fd;
    int m_index;
    std::string m_pending;
};

class FakeNNTPServer {
public:
    using Handler = std::function<void(FakeConnection&)>;

    explicit FakeNNTPServer(Handler handler);
    ~FakeNNTPServer();

    uint16_t port() const { return m_port; }
    void stop();

    // Every line received on any connection, in arrival order, prefixed by
    // the connection's index ("0:GROUP a.b").
    std::vector<std::string> receivedLines() const;
    // Only the lines, without the connection index.
    std::vector<std::string> receivedCommands() const;
    int connectionCount() const { return m_connections.load(); }
    // Waits until a line starting with the prefix has been received.
    bool waitForLine(std::string_view prefix, std::chrono::milliseconds timeout) const;

    bool isStopping() const { return m_stopping.load(); }
    void record(int index, const std::string& line);

    // A handler for the usual case: sends the greeting, then answers each
    // command with what the responder returns (lines joined with CR LF); an
    // empty result drops the connection. "QUIT" ends the connection.
    static Handler replying(std::function<std::string(FakeConnection&, const std::string&)> responder,
                            std::string greeting = "200 fake server ready");
    // A server holding one group of articles 1..count whose XOVER answer is
    // the given overview lines (each ending in CR LF, in ascending order of
    // their numbers) from the first to the last one within the range asked.
    static Handler overview(std::string group, int64_t count, std::string lines);

private:
    void acceptLoop();

    Handler m_handler;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::thread> m_threads;
    std::vector<int> m_openFds;
    std::vector<std::string> m_lines;
    friend class FakeConnection;
};

} // namespace nntptest
