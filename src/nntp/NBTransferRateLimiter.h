// SPDX-License-Identifier: MIT
// The download rate limit of one server, shared by all its connections: each
// connection tells of the bytes it has just read and is held back until the
// server's total stays within the rate. Idle time earns at most
// kBurstSeconds of credit, so the rate holds over any few seconds, however
// the bytes are spread over the connections. A new rate applies at once: a
// connection held back under the old rate is let go.
//
// Threads: any; pass() blocks its caller. Time is a steady clock unless a
// test gives its own (now and sleep).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class NBTransferRateLimiter {
public:
    static constexpr double kBurstSeconds = 0.25;
    struct Timing {
        std::function<double()> now;
        std::function<void(double seconds)> sleep;
    };

    NBTransferRateLimiter() = default;
    explicit NBTransferRateLimiter(Timing timing) : m_timing(std::move(timing)) {}

    // Bytes per second; 0 or less: no limit.
    void setRate(double bytesPerSecond);
    double rate() const;
    // Counts bytes just received; returns once they fit within the rate. Answers
    // whether a limit applied.
    bool pass(int64_t bytes);

private:
    double now() const;

    Timing m_timing;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    double m_rate = 0;
    // When the bytes passed so far are paid for.
    double m_paidUntil = 0;
    uint64_t m_generation = 0;
};
