// SPDX-License-Identifier: MIT
// The music player's sound output through Qt Multimedia's QAudioSink. The
// player hands samples from its feeding thread; they wait in a queue that a
// main-thread timer moves into the device as it has room, so neither side
// ever waits for the other. The device is made, remade for a new format, and
// stopped on the main thread only. framesPlayed() follows what the device
// reports as processed.
#pragma once

#include "NBAudioSink.h"

#include <QObject>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class QAudioSink;
class QIODevice;
class QTimer;

class NBQtAudioSink : public QObject, public NBAudioSink {
public:
    NBQtAudioSink();
    ~NBQtAudioSink() override;

    bool open(long rate, int channels) override;
    void write(const int16_t* samples, size_t frames) override;
    void setPaused(bool paused) override;
    void stop() override;
    uint64_t framesPlayed() const override { return m_framesPlayed.load(); }

private:
    void pump();

    std::mutex m_mutex;
    std::deque<std::vector<char>> m_queue; // guarded by m_mutex
    long m_rate = 0;                       // guarded by m_mutex
    int m_channels = 0;                    // guarded by m_mutex
    uint64_t m_generation = 0;             // guarded by m_mutex: bumped by open() and stop()
    bool m_paused = false;                 // guarded by m_mutex
    std::atomic<uint64_t> m_framesPlayed{0};

    // Main thread only.
    std::unique_ptr<QAudioSink> m_sink;
    QIODevice* m_device = nullptr;
    uint64_t m_sinkGeneration = 0;
    long m_sinkRate = 0;
    QTimer* m_timer = nullptr;
};
