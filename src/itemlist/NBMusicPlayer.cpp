// SPDX-License-Identifier: MIT
#include "NBMusicPlayer.h"

#include "Log.h"
#include "NBAudioSink.h"
#include "NBOtherPlayers.h"

#include <mpg123.h>

#include <algorithm>

namespace {

// mpg123_init() once per process, before the first decoder (thread-safe static).
bool libraryReady() {
    // A failure is kept as well: later calls answer false without another try.
    static const bool ready = mpg123_init() == MPG123_OK;
    return ready;
}

} // namespace

// The output buffer is sized once and reused by each read; its 16384 bytes hold 4096 stereo frames
// of 4 bytes.
NBMusicPlayer::NBMusicPlayer(std::shared_ptr<NBAudioSink> sink)
    : m_sink(std::move(sink)), m_out(kDecodeBufferBytes) {}

NBMusicPlayer::~NBMusicPlayer() {
    std::lock_guard lock(m_lock);
    if (m_sink)
        m_sink->stop();
    closeDecoder();
}

bool NBMusicPlayer::openDecoder() {
    closeDecoder();
    if (!libraryReady())
        return false;
    int error = MPG123_OK;
    mpg123_handle* decoder = mpg123_new(nullptr, &error);
    if (!decoder) {
        platform::debugLogf("mpg123_new error %x: %s", error, mpg123_plain_strerror(error));
        return false;
    }
    // Every rate, mono or stereo, always 16-bit signed: the sink's one format.
    mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Clears the decoder's default formats first; the loop below then allows 16-bit output only,
    // which the frame arithmetic in decodeAvailable relies on.
    mpg123_format_none(decoder);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(decoder) != MPG123_OK) {
        platform::debugLogf("mpg123_open_feed error: %s", mpg123_strerror(decoder));
        mpg123_delete(decoder);
        return false;
    }
    // Stored only once the feed is open, so after a failure m_decoder stays null and addBytes
    // ignores its input.
    m_decoder = decoder;
    return true;
}

void NBMusicPlayer::closeDecoder() {
    if (m_decoder) {
        mpg123_delete(m_decoder);
        m_decoder = nullptr;
    }
}

bool NBMusicPlayer::start() {
    std::shared_ptr<NBOtherPlayers> others;
    std::function<bool()> shouldPause;
    bool started = false;
    {
        std::lock_guard lock(m_lock);
        if (m_sink)
            m_sink->stop();
        m_sinkOpen = false;
        m_pending.clear();
        m_pending.shrink_to_fit();
        m_marks.clear();
        m_finishedLoading = false;
        m_rate = 0;
        m_channels = 0;
        m_feedOffset = 0;
        m_streamBase = 0;
        m_framesDecoded = 0;
        m_framesBase = 0;
        m_peakPending = 0;
        setCounter("bytesReceived", m_bytesReceived, 0);
        setCounter("bytesParsed", m_bytesParsed, 0);
        setCounter("bytesPlayed", m_bytesPlayed, 0);
        m_started = openDecoder();
        started = m_started;
        // Copied under the lock, so a setOtherPlayers on another thread cannot replace them during
        // the calls below.
        others = m_others;
        shouldPause = m_shouldPauseOthers;
    }
    // Outside the lock: the other players answer over the bus.
    if (others && shouldPause && shouldPause())
        others->pausePlaying();
    return started;
}

void NBMusicPlayer::setOtherPlayers(std::shared_ptr<NBOtherPlayers> others,
                                    std::function<bool()> shouldPause) {
    std::lock_guard lock(m_lock);
    m_others = std::move(others);
    m_shouldPauseOthers = std::move(shouldPause);
}

void NBMusicPlayer::addBytes(const char* bytes, size_t length) {
    std::lock_guard lock(m_lock);
    // Bytes after a stop and before the next start belong to no file.
    if (!m_started || !m_decoder || length == 0)
        return;
    m_pending.insert(m_pending.end(), bytes, bytes + length);
    m_peakPending = std::max(m_peakPending, m_pending.size());
    m_bytesReceived += length;
    // Exactly 4096 waiting bytes stay; 4097 are fed together. finishLoading feeds whatever remains
    // below the threshold.
    if (m_pending.size() > kFeedThreshold)
        feedPending();
}

void NBMusicPlayer::finishLoading() {
    std::lock_guard lock(m_lock);
    if (!m_started)
        return;
    feedPending();
    m_finishedLoading = true;
    // Everything received has gone through the decoder, tags and padding too.
    if (!m_marks.empty())
        m_marks.back().bytes = m_bytesReceived;
    setCounter("bytesParsed", m_bytesParsed, m_bytesReceived);
    // The sink may already have played everything, so the end is checked at once. update() takes
    // m_lock again, which works because the mutex is recursive.
    update();
}

void NBMusicPlayer::feedPending() {
    if (!m_decoder || m_pending.empty())
        return;
    const int fed =
        mpg123_feed(m_decoder, reinterpret_cast<const unsigned char*>(m_pending.data()), m_pending.size());
    if (fed != MPG123_OK)
        platform::debugLogf("mpg123_feed error: %s", mpg123_strerror(m_decoder));
    // Advanced before decoding, because decodeAvailable caps the file position of its marks at
    // m_feedOffset.
    m_feedOffset += m_pending.size();
    m_pending.clear();
    decodeAvailable();
}

void NBMusicPlayer::decodeAvailable() {
    for (;;) {
        size_t done = 0;
        const int result = mpg123_read(m_decoder, m_out.data(), m_out.size(), &done);
        // mpg123 announces a format before delivering samples in it, so the sink is opened here,
        // ahead of the first write. Without an open sink, decoding and its counters still go on.
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(m_decoder, &rate, &channels, &encoding);
            m_rate = rate;
            m_channels = channels;
            m_sinkOpen = m_sink && m_sink->open(rate, channels);
            m_framesBase = 0;
            if (m_sinkOpen)
                setIsPlaying(true);
            continue;
        }
        if (done > 0 && m_channels > 0) {
            // Two bytes per sample and channel: 16384 bytes are 4096 stereo or 8192 mono frames.
            const size_t frames = done / (2 * static_cast<size_t>(m_channels));
            if (m_sinkOpen)
                m_sink->write(reinterpret_cast<const int16_t*>(m_out.data()), frames);
            m_framesDecoded += frames;
            // Where in the file these frames came from: what has been fed,
            // less what the decoder still holds unread.
            const off_t held = mpg123_tell_stream(m_decoder);
            // The decoder counts from where it began, so the base is added: after a seek to
            // 100000, a position of 2000 means file offset 102000. A negative answer is an error
            // and falls back to everything fed.
            const uint64_t reached = held >= 0 ? m_streamBase + static_cast<uint64_t>(held) : m_feedOffset;
            m_marks.push_back({m_framesDecoded, std::min(reached, m_feedOffset)});
            setCounter("bytesParsed", m_bytesParsed, m_marks.back().bytes);
        }
        if (result == MPG123_NEED_MORE || result == MPG123_DONE)
            return;
        if (result != MPG123_OK) {
            platform::debugLogf("mpg123_read error: %s", mpg123_strerror(m_decoder));
            // Ends the loop on an error that brought no samples, which could otherwise repeat
            // without end; after one with samples, reading goes on.
            if (done == 0)
                return;
        }
    }
}

void NBMusicPlayer::update() {
    std::lock_guard lock(m_lock);
    if (!m_sinkOpen)
        return;
    // The smaller value is subtracted so that the unsigned difference cannot fall below zero.
    const uint64_t played = m_sink->framesPlayed() - std::min(m_sink->framesPlayed(), m_framesBase);
    uint64_t bytes = m_bytesPlayed;
    // Marks are in ascending frame order, and the last one passed gives the position. With marks
    // at 1152 and 2304 frames and 2000 played, the first one's bytes are reported and the second
    // waits.
    while (!m_marks.empty() && m_marks.front().frames <= played) {
        bytes = m_marks.front().bytes;
        m_marks.pop_front();
    }
    setCounter("bytesPlayed", m_bytesPlayed, bytes);
    // Running dry during loading does not end playback; more bytes may still come.
    if (m_finishedLoading && played >= m_framesDecoded) {
        setCounter("bytesPlayed", m_bytesPlayed, m_bytesParsed);
        if (m_isPlaying)
            setIsPlaying(false);
    }
}

NBMusicPlayer::SeekResult NBMusicPlayer::setPlayOffset(uint64_t offset) {
    std::lock_guard lock(m_lock);
    if (offset > m_bytesReceived)
        return SeekResult::BeyondReceivedData;
    if (!m_reader)
        return SeekResult::NoReader;
    // A fresh decoder fed from the offset finds the next frame header itself.
    const uint64_t received = m_bytesReceived;
    const bool finished = m_finishedLoading;
    if (m_sink)
        m_sink->stop();
    m_sinkOpen = false;
    // Waiting bytes are already counted in m_bytesReceived, so the reader delivers them again
    // below; keeping them would feed them twice.
    m_pending.clear();
    m_marks.clear();
    m_framesDecoded = 0;
    if (!openDecoder()) {
        m_started = false;
        setIsPlaying(false);
        return SeekResult::Failed;
    }
    m_feedOffset = offset;
    m_streamBase = offset;
    setCounter("bytesParsed", m_bytesParsed, offset);
    setCounter("bytesPlayed", m_bytesPlayed, offset);
    uint64_t at = offset;
    while (at < received) {
        // Reads stop at the bytes received: from 100000 to 200000 the reader is asked for 65536
        // and then 34464 bytes. The lock is held throughout, so addBytes waits until the seek is
        // done.
        const std::string chunk = m_reader(at, static_cast<size_t>(std::min<uint64_t>(received - at, 65536)));
        if (chunk.empty())
            break;
        mpg123_feed(m_decoder, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
        m_feedOffset = at + chunk.size();
        decodeAvailable();
        at += chunk.size();
    }
    m_finishedLoading = finished;
    // Later bytes continue from where the reader stopped.
    m_feedOffset = at;
    return SeekResult::Done;
}

void NBMusicPlayer::setReader(Reader reader) {
    std::lock_guard lock(m_lock);
    m_reader = std::move(reader);
}

void NBMusicPlayer::stop() {
    // The sound stops first and the others resume afterwards. They are called outside the lock,
    // since resuming may block on the bus.
    reset();
    std::shared_ptr<NBOtherPlayers> others;
    {
        std::lock_guard lock(m_lock);
        others = m_others;
    }
    if (others)
        others->resumePaused();
}

void NBMusicPlayer::reset() {
    std::lock_guard lock(m_lock);
    if (m_sink)
        m_sink->stop();
    m_sinkOpen = false;
    closeDecoder();
    // Makes addBytes and finishLoading ignore a late delivery until the next start().
    // bytesReceived keeps its value until then.
    m_started = false;
    m_pending.clear();
    m_marks.clear();
    m_framesDecoded = 0;
    setCounter("bytesParsed", m_bytesParsed, 0);
    setCounter("bytesPlayed", m_bytesPlayed, 0);
    setIsPlaying(false);
}

// Observers hear real changes only, and with m_lock held: on the same thread they can call the
// getters, but one that waits for another thread using the player would block.
void NBMusicPlayer::setIsPlaying(bool playing) {
    if (playing == m_isPlaying)
        return;
    willChangeValue("isPlaying");
    m_isPlaying = playing;
    didChangeValue("isPlaying");
}

// The key must be the name valueForKey knows the field by; the field is changed between the two
// notices.
void NBMusicPlayer::setCounter(const char* key, uint64_t& field, uint64_t value) {
    if (field == value)
        return;
    willChangeValue(key);
    field = value;
    didChangeValue(key);
}

bool NBMusicPlayer::isPlaying() const {
    std::lock_guard lock(m_lock);
    return m_isPlaying;
}
uint64_t NBMusicPlayer::bytesTotal() const {
    std::lock_guard lock(m_lock);
    return m_bytesTotal;
}
void NBMusicPlayer::setBytesTotal(uint64_t total) {
    std::lock_guard lock(m_lock);
    // Only stored for callers: neither start() nor reset() clears it, and playback does not depend
    // on it.
    m_bytesTotal = total;
}
uint64_t NBMusicPlayer::bytesParsed() const {
    std::lock_guard lock(m_lock);
    return m_bytesParsed;
}
uint64_t NBMusicPlayer::bytesPlayed() const {
    std::lock_guard lock(m_lock);
    return m_bytesPlayed;
}
uint64_t NBMusicPlayer::bytesReceived() const {
    std::lock_guard lock(m_lock);
    return m_bytesReceived;
}
uint64_t NBMusicPlayer::framesDecoded() const {
    std::lock_guard lock(m_lock);
    return m_framesDecoded;
}
long NBMusicPlayer::sampleRate() const {
    std::lock_guard lock(m_lock);
    return m_rate;
}
int NBMusicPlayer::channels() const {
    std::lock_guard lock(m_lock);
    return m_channels;
}
size_t NBMusicPlayer::peakPendingBytes() const {
    std::lock_guard lock(m_lock);
    // Covers bytes queued by addBytes since start(); chunks re-read by a seek go straight to the
    // decoder and are not counted.
    return m_peakPending;
}

platform::Value NBMusicPlayer::valueForKey(std::string_view key) const {
    std::lock_guard lock(m_lock);
    if (key == "isPlaying")
        return platform::Value(m_isPlaying);
    if (key == "bytesParsed")
        return platform::Value(static_cast<int64_t>(m_bytesParsed));
    if (key == "bytesPlayed")
        return platform::Value(static_cast<int64_t>(m_bytesPlayed));
    if (key == "bytesReceived")
        return platform::Value(static_cast<int64_t>(m_bytesReceived));
    // Other keys, bytesTotal among them, are left to the base class, still under the lock.
    return Observable::valueForKey(key);
}
