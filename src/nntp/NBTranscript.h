// SPDX-License-Identifier: MIT
// Where the connections' transcript lines go: every line is handed, in the
// order a connection produced it, to a listener on the main thread (the
// activity window's controller), through the dispatcher given at start-up
// (the main-thread proxy, without waiting). Callable from any thread.
#pragma once

#include "MainThreadProxy.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NBTranscriptListener {
public:
    virtual ~NBTranscriptListener() = default;
    virtual void appendOutgoingTranscript(const std::string& line) = 0;
    virtual void appendIncomingTranscript(const std::string& line) = 0;
};

class NBTranscript {
public:
    // Runs the function on the main thread later, in the order of the calls.
    using Dispatcher = std::function<void(std::function<void()>)>;

    // Without a dispatcher the listener is called on the calling thread.
    NBTranscript(std::shared_ptr<NBTranscriptListener> listener, Dispatcher dispatcher = {});
    // The application's form: lines reach the listener on the main run loop.
    static std::shared_ptr<NBTranscript> onMainThread(std::shared_ptr<NBTranscriptListener> listener,
                                                      platform::MainThreadProxy proxy = {});

    void appendOutgoing(std::string line);
    void appendIncoming(std::string line);

private:
    std::shared_ptr<NBTranscriptListener> m_listener;
    Dispatcher m_dispatcher;
};

// Keeps every line with its direction; for tests and diagnostics. Thread-safe.
class NBTranscriptRecorder : public NBTranscriptListener {
public:
    struct Line {
        bool outgoing;
        std::string text;
    };
    void appendOutgoingTranscript(const std::string& line) override;
    void appendIncomingTranscript(const std::string& line) override;
    std::vector<Line> lines() const;
    // All text lines, each prefixed "-> " (out) or "<- " (in) by direction.
    std::string joined() const;
    bool contains(const std::string& text) const;

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};
