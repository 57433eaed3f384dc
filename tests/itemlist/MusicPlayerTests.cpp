// SPDX-License-Identifier: MIT
// The streaming music player against real MP3 data: a generated tone encoded
// by lame, fed in five pieces as a download would, decoded by libmpg123 into
// a sink that only keeps the samples (no sound device). The reference sample
// count comes from the mpg123 program decoding the whole file.
#include "ItemListPictureFiles.h"
#include "TestFolder.h"

#include "NBAudioSink.h"
#include "NBMusicPlayer.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

using namespace itemlisttest;

namespace {

class FakeSink : public NBAudioSink {
public:
    bool open(long rate, int channels) override {
        std::lock_guard lock(m_mutex);
        ++opens;
        m_rate = rate;
        m_channels = channels;
        m_frames = 0;
        m_played = 0;
        return true;
    }
    void write(const int16_t* samples, size_t frames) override {
        std::lock_guard lock(m_mutex);
        m_frames += frames;
        totalFrames += frames;
        lastSample = frames ? samples[frames * static_cast<size_t>(m_channels) - 1] : lastSample;
    }
    void setPaused(bool) override {}
    void stop() override {
        std::lock_guard lock(m_mutex);
        ++stops;
        m_frames = 0;
        m_played = 0;
    }
    uint64_t framesPlayed() const override {
        std::lock_guard lock(m_mutex);
        return m_played;
    }
    // The device plays everything queued.
    void playAll() {
        std::lock_guard lock(m_mutex);
        m_played = m_frames;
    }
    uint64_t queued() const {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }

    int opens = 0, stops = 0;
    uint64_t totalFrames = 0;
    int16_t lastSample = 0;

private:
    mutable std::mutex m_mutex;
    long m_rate = 0;
    int m_channels = 0;
    uint64_t m_frames = 0, m_played = 0;
};

class MusicPlayerFixture : public testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("lame").isEmpty() ||
            QStandardPaths::findExecutable("mpg123").isEmpty())
            FAIL() << "lame and mpg123 are needed (scripts/install-deps.sh installs them)";
        const std::string wav = folder.file("tone.wav");
        ASSERT_TRUE(writeToneWAV(wav, 6.0, 44100));
        mp3Path = folder.file("tone.mp3");
        ASSERT_TRUE(runProgram(
            "lame", {"--quiet", "-b", "128", QString::fromStdString(wav), QString::fromStdString(mp3Path)}));
        const std::string reference = folder.file("reference.wav");
        ASSERT_TRUE(runProgram(
            "mpg123", {"-q", "-w", QString::fromStdString(reference), QString::fromStdString(mp3Path)}));
        referenceFrames = wavFrames(reference);
        ASSERT_GT(referenceFrames, 44100u * 5);
        std::ifstream in(mp3Path, std::ios::binary);
        mp3.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_GT(mp3.size(), 50000u);
        // Five pieces, as five yEnc parts of a post would arrive.
        const size_t piece = (mp3.size() + 4) / 5;
        for (size_t at = 0; at < mp3.size(); at += piece)
            pieces.push_back(mp3.substr(at, piece));
        ASSERT_EQ(pieces.size(), 5u);
    }

    nbtest::TestFolder folder;
    std::string mp3Path;
    std::string mp3;
    std::vector<std::string> pieces;
    uint64_t referenceFrames = 0;
    std::shared_ptr<FakeSink> sink = std::make_shared<FakeSink>();
};

TEST_F(MusicPlayerFixture, PlaysBeforeTheLastPartAndDecodesEverySample) {
    NBMusicPlayer player(sink);
    std::vector<bool> playingChanges;
    auto token = player.addObserver("isPlaying", "test", platform::KeyValueObservingOptions::New,
                                    [&](const platform::KeyValueChange&, const std::string&) {
                                        playingChanges.push_back(player.isPlaying());
                                    });
    player.setBytesTotal(mp3.size());
    ASSERT_TRUE(player.start());
    for (size_t i = 0; i < 4; ++i)
        player.addBytes(pieces[i].data(), pieces[i].size());
    // Samples reached the device before the last part came.
    EXPECT_TRUE(player.isPlaying());
    EXPECT_GT(sink->totalFrames, 0u);
    EXPECT_LT(sink->totalFrames, referenceFrames);
    EXPECT_EQ(player.sampleRate(), 44100);
    EXPECT_EQ(player.channels(), 2);
    EXPECT_GT(player.bytesParsed(), 0u);
    EXPECT_LE(player.bytesParsed(), player.bytesReceived());
    player.addBytes(pieces[4].data(), pieces[4].size());
    player.finishLoading();
    // Every sample, the last partial buffer too.
    EXPECT_EQ(player.framesDecoded(), referenceFrames);
    EXPECT_EQ(sink->totalFrames, referenceFrames);
    EXPECT_EQ(player.bytesParsed(), mp3.size());
    // Memory: never more than one piece waiting, not the whole file.
    EXPECT_LE(player.peakPendingBytes(), pieces[0].size() + NBMusicPlayer::kFeedThreshold);
    EXPECT_LT(player.peakPendingBytes(), mp3.size() / 2);

    // The device plays everything: playing ends by itself.
    EXPECT_TRUE(player.isPlaying());
    sink->playAll();
    player.update();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.bytesPlayed(), mp3.size());
    EXPECT_EQ(playingChanges, (std::vector<bool>{true, false}));
}

TEST_F(MusicPlayerFixture, SmallFilesAreDecodedAtTheEnd) {
    NBMusicPlayer player(sink);
    ASSERT_TRUE(player.start());
    player.addBytes(mp3.data(), 3000); // under the feed threshold: waits
    EXPECT_EQ(sink->totalFrames, 0u);
    player.finishLoading();
    EXPECT_GT(sink->totalFrames, 0u);
}

TEST_F(MusicPlayerFixture, SeeksOnlyIntoReceivedData) {
    NBMusicPlayer player(sink);
    ASSERT_TRUE(player.start());
    player.addBytes(pieces[0].data(), pieces[0].size());
    player.addBytes(pieces[1].data(), pieces[1].size());
    const uint64_t received = player.bytesReceived();
    const uint64_t framesBefore = sink->queued();
    const int stopsBefore = sink->stops;
    // Past what arrived: refused, nothing changes, no success claimed.
    EXPECT_EQ(player.setPlayOffset(mp3.size() - 100), NBMusicPlayer::SeekResult::BeyondReceivedData);
    EXPECT_EQ(sink->stops, stopsBefore);
    EXPECT_EQ(sink->queued(), framesBefore);
    // Without a reader the received bytes are not kept to seek into.
    EXPECT_EQ(player.setPlayOffset(received / 2), NBMusicPlayer::SeekResult::NoReader);

    player.setReader([this](uint64_t offset, size_t length) {
        return offset < mp3.size() ? mp3.substr(offset, length) : std::string();
    });
    const uint64_t target = received / 2;
    ASSERT_EQ(player.setPlayOffset(target), NBMusicPlayer::SeekResult::Done);
    EXPECT_EQ(player.bytesPlayed(), target);
    EXPECT_GE(player.bytesParsed(), target);
    // From the middle of the received part: about half of its frames again.
    EXPECT_GT(sink->queued(), 0u);
    EXPECT_LT(sink->queued(), framesBefore);
    // The download goes on after the seek.
    for (size_t i = 2; i < 5; ++i)
        player.addBytes(pieces[i].data(), pieces[i].size());
    player.finishLoading();
    EXPECT_EQ(player.bytesParsed(), mp3.size());
    sink->playAll();
    player.update();
    EXPECT_FALSE(player.isPlaying());
}

TEST_F(MusicPlayerFixture, StopForgetsTheFile) {
    NBMusicPlayer player(sink);
    ASSERT_TRUE(player.start());
    player.addBytes(pieces[0].data(), pieces[0].size());
    EXPECT_TRUE(player.isPlaying());
    player.stop();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.bytesParsed(), 0u);
    const uint64_t frames = sink->totalFrames;
    // Bytes after a stop and before the next start are dropped.
    player.addBytes(pieces[1].data(), pieces[1].size());
    player.finishLoading();
    EXPECT_EQ(sink->totalFrames, frames);
}

} // namespace
