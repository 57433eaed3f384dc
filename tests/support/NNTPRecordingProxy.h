// SPDX-License-Identifier: MIT
// A loopback relay between a client under test and a real news server that
// records every line the client sends, so a test can read what reached the
// server. Each accepted connection is relayed byte for byte to the server's
// port; lines are split at LF with the CR kept off. Stopping (or going away)
// closes every connection and waits for the relay thread. A relay set down
// stands for a server that died: its connections close and new ones are
// refused, while the port stays held for it to come back on.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nntptest {

class NNTPRecordingProxy {
public:
    explicit NNTPRecordingProxy(int serverPort);
    ~NNTPRecordingProxy();
    NNTPRecordingProxy(const NNTPRecordingProxy&) = delete;
    NNTPRecordingProxy& operator=(const NNTPRecordingProxy&) = delete;

    // The port clients connect to; 0 when listening failed.
    int port() const { return m_port; }
    // Every line clients sent so far, in the order received per connection.
    std::vector<std::string> clientLines() const;
    void stop();
    // Down: every connection closed, new ones refused; up: relaying again on
    // the same port. Answers false when the port could not be taken back.
    bool setDown(bool down);

private:
    bool listenOn(int port);
    void run();

    int m_serverPort;
    int m_listener = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    int m_holder = -1; // bound, never listening, while down
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines; // guarded by m_mutex
};

} // namespace nntptest
