// SPDX-License-Identifier: MIT
// A second of a 330 Hz tone as an MP3, made with the lame encoder from a
// generated WAV, for tests that play music.
#pragma once

#include <QProcess>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace nbtest {

// Writes tone.wav and tone.mp3 into folder; answers the MP3's path, empty
// when lame is missing or fails.
inline std::string makeMP3(const std::string& folder) {
    const std::string wav = folder + "/tone.wav", mp3 = folder + "/tone.mp3";
    {
        std::FILE* f = std::fopen(wav.c_str(), "wb");
        if (!f)
            return {};
        const uint32_t frames = 44100, rate = 44100;
        auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
        auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
        std::fwrite("RIFF", 1, 4, f);
        u32(36 + frames * 2);
        std::fwrite("WAVEfmt ", 1, 8, f);
        u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
        std::fwrite("data", 1, 4, f);
        u32(frames * 2);
        for (uint32_t i = 0; i < frames; ++i)
            u16(static_cast<uint16_t>(static_cast<int16_t>(9000 * std::sin(2 * M_PI * 330.0 * i / rate))));
        std::fclose(f);
    }
    QProcess lame;
    lame.start("lame", {"--quiet", QString::fromStdString(wav), QString::fromStdString(mp3)});
    return lame.waitForFinished(60000) && lame.exitCode() == 0 ? mp3 : std::string();
}

} // namespace nbtest
