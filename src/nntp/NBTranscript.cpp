// SPDX-License-Identifier: MIT
#include "NBTranscript.h"

// Passes transcript lines to a listener, either directly on the calling thread or packed into a
// function for the dispatcher. The recorder is a listener that stores the lines under its own
// mutex.
NBTranscript::NBTranscript(std::shared_ptr<NBTranscriptListener> listener, Dispatcher dispatcher)
    : m_listener(std::move(listener)), m_dispatcher(std::move(dispatcher)) {}

std::shared_ptr<NBTranscript> NBTranscript::onMainThread(std::shared_ptr<NBTranscriptListener> listener,
                                                         platform::MainThreadProxy proxy) {
    return std::make_shared<NBTranscript>(
        std::move(listener), [proxy](std::function<void()> call) { proxy.post(std::move(call)); });
}

void NBTranscript::appendOutgoing(std::string line) {
    // Without a listener the line is dropped.
    if (!m_listener)
        return;
    if (!m_dispatcher) {
        m_listener->appendOutgoingTranscript(line);
        return;
    }
    // The function owns the line and a share of the listener and does not use this, so it can
    // still run after the transcript is gone.
    m_dispatcher(
        [listener = m_listener, line = std::move(line)] { listener->appendOutgoingTranscript(line); });
}

void NBTranscript::appendIncoming(std::string line) {
    if (!m_listener)
        return;
    if (!m_dispatcher) {
        m_listener->appendIncomingTranscript(line);
        return;
    }
    m_dispatcher(
        [listener = m_listener, line = std::move(line)] { listener->appendIncomingTranscript(line); });
}

void NBTranscriptRecorder::appendOutgoingTranscript(const std::string& line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back({true, line});
}

void NBTranscriptRecorder::appendIncomingTranscript(const std::string& line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back({false, line});
}

std::vector<NBTranscriptRecorder::Line> NBTranscriptRecorder::lines() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy, so joined and contains work on a snapshot without holding the mutex. They
    // must not lock it themselves, as lines() does so.
    return m_lines;
}

std::string NBTranscriptRecorder::joined() const {
    std::string result;
    for (const auto& line : lines()) {
        result += line.outgoing ? "-> " : "<- ";
        result += line.text;
        result += '\n';
    }
    return result;
}

bool NBTranscriptRecorder::contains(const std::string& text) const {
    // Each line is searched alone; a text spanning two lines is not found.
    for (const auto& line : lines())
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}
