// SPDX-License-Identifier: MIT
// Plays an MP3 file while its bytes still arrive: the bytes are fed to
// libmpg123 in feed mode (once more than 4096 wait) and the decoded samples
// go straight to an NBAudioSink. Memory stays bounded: only bytes not yet fed
// and the sink's queue are held, never the whole file. It reports in file
// bytes how much was decoded ("bytesParsed") and how much has been heard
// ("bytesPlayed"), for a scrubber against "bytesTotal"; "isPlaying" turns off
// when everything decoded has been played after finishLoading(), or at stop.
// A seek re-reads the file from the wanted offset through the reader the
// caller gives (the download's file on disk); a seek past the bytes received
// so far, or without a reader, is refused and changes nothing.
//
// Threads: start(), addBytes() and finishLoading() run on the thread that
// delivers the file (a download worker, or the main thread for a file on
// disk); stop(), reset(), setPlayOffset() and update() on the main thread.
// One lock guards the decoder and the counters. Observers of the three keys
// hear on the thread that changed them.
#pragma once

#include "Observable.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NBAudioSink;
class NBOtherPlayers;
struct mpg123_handle_struct;

class NBMusicPlayer : public platform::Observable {
public:
    static constexpr size_t kFeedThreshold = 4096;
    static constexpr size_t kDecodeBufferBytes = 16384;

    enum class SeekResult { Done, BeyondReceivedData, NoReader, Failed };
    // Reads up to length bytes of the file from offset; fewer at its end.
    using Reader = std::function<std::string(uint64_t offset, size_t length)>;

    explicit NBMusicPlayer(std::shared_ptr<NBAudioSink> sink);
    ~NBMusicPlayer() override;
    NBMusicPlayer(const NBMusicPlayer&) = delete;
    NBMusicPlayer& operator=(const NBMusicPlayer&) = delete;

    // A new file: a fresh decoder, counters at zero. False when the decoder
    // cannot be made.
    bool start();
    void addBytes(const char* bytes, size_t length);
    // No more bytes will come: the rest is decoded and played to the end.
    void finishLoading();
    SeekResult setPlayOffset(uint64_t offset);
    void setReader(Reader reader);
    // Stops at once and forgets the file; the other players it paused resume.
    void stop();
    // Stops at once and forgets the file; paused players stay paused (a new file follows).
    void reset();
    // The desktop's other players, paused at each start() while shouldPause()
    // answers true (read then, so a changed setting counts from the next file).
    void setOtherPlayers(std::shared_ptr<NBOtherPlayers> others, std::function<bool()> shouldPause);
    // Follows the sink's progress: bytesPlayed, and the end of playback.
    void update();

    bool isPlaying() const;
    uint64_t bytesTotal() const;
    void setBytesTotal(uint64_t total);
    uint64_t bytesParsed() const;
    uint64_t bytesPlayed() const;
    uint64_t bytesReceived() const;
    // Decoded frames handed to the sink since start() or the last seek.
    uint64_t framesDecoded() const;
    long sampleRate() const;
    int channels() const;
    // The largest number of undecoded bytes held at once (tests: bounded memory).
    size_t peakPendingBytes() const;

    platform::Value valueForKey(std::string_view key) const override;

private:
    struct Mark {
        uint64_t frames; // cumulative frames decoded
        uint64_t bytes;  // file offset those frames reach
    };
    bool openDecoder();
    void closeDecoder();
    // Caller holds m_lock.
    void feedPending();
    void decodeAvailable();
    void setIsPlaying(bool playing);
    void setCounter(const char* key, uint64_t& field, uint64_t value);

    std::shared_ptr<NBAudioSink> m_sink;
    std::shared_ptr<NBOtherPlayers> m_others;
    std::function<bool()> m_shouldPauseOthers;
    mutable std::recursive_mutex m_lock;
    mpg123_handle_struct* m_decoder = nullptr;
    std::vector<char> m_pending;
    std::vector<unsigned char> m_out;
    std::deque<Mark> m_marks;
    Reader m_reader;
    long m_rate = 0;
    int m_channels = 0;
    bool m_sinkOpen = false;
    bool m_isPlaying = false;
    bool m_finishedLoading = false;
    bool m_started = false;
    uint64_t m_bytesTotal = 0;
    uint64_t m_bytesParsed = 0;
    uint64_t m_bytesPlayed = 0;
    uint64_t m_bytesReceived = 0;
    uint64_t m_feedOffset = 0; // file offset of the next byte fed to the decoder
    uint64_t m_streamBase = 0; // file offset where the current decoder began
    uint64_t m_framesDecoded = 0;
    uint64_t m_framesBase = 0; // the sink's frame count when this stream began
    size_t m_peakPending = 0;
};
