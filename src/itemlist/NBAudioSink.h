// SPDX-License-Identifier: MIT
// Where the music player's decoded samples go: 16-bit signed interleaved PCM
// at the stream's rate and channel count. The real one plays on the sound
// device (NBQtAudioSink); tests use one that only counts and keeps samples.
// Called by the player under its own lock, from the thread that feeds it and
// from the main thread; an implementation guards its own state.
#pragma once

#include <cstddef>
#include <cstdint>

class NBAudioSink {
public:
    virtual ~NBAudioSink() = default;
    // Starts a stream of this format, dropping whatever was queued; false
    // when the device refuses it.
    virtual bool open(long rate, int channels) = 0;
    // Queues frames (channels samples each) and returns at once.
    virtual void write(const int16_t* samples, size_t frames) = 0;
    virtual void setPaused(bool paused) = 0;
    // Drops what is queued and ends the stream.
    virtual void stop() = 0;
    // Frames handed to the device and played since open().
    virtual uint64_t framesPlayed() const = 0;
};
