// SPDX-License-Identifier: MIT
// A picture decoded while its bytes arrive: each load is handed all the bytes
// so far and decodes as many rows as they allow. JPEG (baseline and
// progressive, through libjpeg-turbo with a suspending source) decodes
// incrementally; a progressive JPEG shows its rows once its last scan is in.
// PNG (libpng) and GIF (giflib, first frame) decode in one go at the complete
// load; before it their loads answer Incomplete. A cut PNG or GIF fails.
// Other formats (PDF pages among them) answer Unsupported and stay empty.
//
// Threads: one loader thread at a time feeds data, without holding lock();
// it decodes outside that lock and takes it only to hand over finished rows.
// A reader holds lock() while it reads the picture, so drawing never waits
// for decoding. A progressive JPEG of more than a few hundred scans fails.
//
// Limits: outside data cannot make it allocate without bound: a picture of
// more than kMaxPixels pixels fails at its header, the JPEG decoder's working
// memory is capped at kMaxDecoderMemory, and a PNG's inflated text chunks are capped too.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

class NBIncrementalImage {
public:
    static constexpr uint64_t kMaxPixels = 40'000'000;
    static constexpr long kMaxDecoderMemory = 256L * 1024 * 1024;

    enum class LoadStatus { Incomplete, Completed, Unsupported, Failed };

    NBIncrementalImage();
    ~NBIncrementalImage();
    NBIncrementalImage(const NBIncrementalImage&) = delete;
    NBIncrementalImage& operator=(const NBIncrementalImage&) = delete;

    std::mutex& lock() { return m_lock; }

    // Caller does not hold lock(). data holds every byte so far (each call
    // extends the last one); complete says no more will come, so a cut
    // picture ends with the rows it has.
    LoadStatus incrementalLoadFromData(std::string_view data, bool complete);

    // Caller holds lock().
    int width() const { return m_width; }
    int height() const { return m_height; }
    int rowsDecoded() const { return m_rowsDecoded; }
    // 8-bit RGB, width * 3 bytes per row, height rows (rows past rowsDecoded are black).
    const std::vector<uint8_t>& pixels() const { return m_pixels; }
    LoadStatus lastStatus() const { return m_lastStatus; }

private:
    struct JPEGState;
    friend struct JPEGState;
    enum class Format { Unknown, JPEG, PNG, GIF };

    LoadStatus publishStatus(LoadStatus status);

    std::mutex m_decodeLock;           // held by the loader; never while waiting for m_lock's readers
    Format m_format = Format::Unknown; // guarded by m_decodeLock
    std::unique_ptr<JPEGState> m_jpeg; // guarded by m_decodeLock
    LoadStatus m_decodeStatus = LoadStatus::Incomplete; // guarded by m_decodeLock

    std::mutex m_lock;
    int m_width = 0;                                  // guarded by m_lock
    int m_height = 0;                                 // guarded by m_lock
    int m_rowsDecoded = 0;                            // guarded by m_lock
    std::vector<uint8_t> m_pixels;                    // guarded by m_lock
    LoadStatus m_lastStatus = LoadStatus::Incomplete; // guarded by m_lock
};
