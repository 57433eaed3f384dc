// SPDX-License-Identifier: MIT
#include "NBQtAudioSink.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <QTimer>

#include <cstring>

// Plays queued 16-bit samples through a QAudioSink that the timer-driven pump() makes and feeds.
// open(), write(), setPaused() and stop() only change state under m_mutex, and the next pump()
// acts on it. A changed m_generation tells pump() that its device is out of date, so a new stream
// first drops the old sink and then starts its own.
NBQtAudioSink::NBQtAudioSink() {
    m_timer = new QTimer(this);
    m_timer->setInterval(20);
    QObject::connect(m_timer, &QTimer::timeout, this, [this] { pump(); });
    m_timer->start();
}

NBQtAudioSink::~NBQtAudioSink() {
    if (m_sink)
        m_sink->stop();
}

bool NBQtAudioSink::open(long rate, int channels) {
    // Mono or stereo only; a refused call returns before it touches any state, so the current
    // stream goes on.
    if (rate <= 0 || channels <= 0 || channels > 2)
        return false;
    std::lock_guard lock(m_mutex);
    m_queue.clear();
    m_rate = rate;
    m_channels = channels;
    // Reopening with the same format still gets a fresh device, because pump() compares
    // generations and not formats.
    ++m_generation;
    m_framesPlayed.store(0);
    return true;
}

void NBQtAudioSink::write(const int16_t* samples, size_t frames) {
    std::lock_guard lock(m_mutex);
    // Zero channels means not opened or already stopped, so samples that arrive late are dropped.
    if (m_channels <= 0)
        return;
    // For example, 1024 stereo frames take 1024 * 2 * 2 = 4096 bytes.
    const size_t bytes = frames * static_cast<size_t>(m_channels) * sizeof(int16_t);
    std::vector<char> chunk(bytes);
    std::memcpy(chunk.data(), samples, bytes);
    m_queue.push_back(std::move(chunk));
}

void NBQtAudioSink::setPaused(bool paused) {
    std::lock_guard lock(m_mutex);
    m_paused = paused;
}

void NBQtAudioSink::stop() {
    std::lock_guard lock(m_mutex);
    m_queue.clear();
    m_channels = 0;
    ++m_generation;
    m_framesPlayed.store(0);
}

void NBQtAudioSink::pump() {
    std::unique_lock lock(m_mutex);
    if (m_generation != m_sinkGeneration) {
        m_sinkGeneration = m_generation;
        if (m_sink) {
            m_sink->stop();
            m_sink.reset();
            m_device = nullptr;
        }
        if (m_channels > 0) {
            QAudioFormat format;
            format.setSampleRate(static_cast<int>(m_rate));
            format.setChannelCount(m_channels);
            format.setSampleFormat(QAudioFormat::Int16);
            m_sink = std::make_unique<QAudioSink>(QMediaDevices::defaultAudioOutput(), format);
            m_sinkRate = m_rate;
            m_device = m_sink->start();
        }
    }
    if (!m_sink || !m_device)
        return;
    // Comparing with the sink's own state also suspends a sink made on this very tick while
    // paused.
    if (m_paused != (m_sink->state() == QAudio::SuspendedState)) {
        if (m_paused)
            m_sink->suspend();
        else
            m_sink->resume();
    }
    qint64 room = m_sink->bytesFree();
    while (room > 0 && !m_queue.empty()) {
        std::vector<char>& chunk = m_queue.front();
        const qint64 written =
            m_device->write(chunk.data(), std::min<qint64>(room, static_cast<qint64>(chunk.size())));
        if (written <= 0)
            break;
        room -= written;
        // A partial write keeps the unsent tail at the front, so the order of samples holds.
        if (written == static_cast<qint64>(chunk.size()))
            m_queue.pop_front();
        else
            chunk.erase(chunk.begin(), chunk.begin() + written);
    }
    // Multiplying first keeps the fraction: 500000 microseconds at 44100 Hz give 22050 frames.
    m_framesPlayed.store(static_cast<uint64_t>(m_sink->processedUSecs()) * static_cast<uint64_t>(m_sinkRate) /
                         1000000);
}
