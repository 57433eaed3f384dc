// SPDX-License-Identifier: MIT
// Downloads a picture file like any file download and decodes it in memory at
// the same time, so the thumbnail grid can show it growing. Segments of an
// "image/" type or "application/pdf" are taken; the picture is fed all bytes
// so far at most every half second and the observer hears of it only when
// more rows decoded. JPEG decodes incrementally; other formats (PNG, GIF and
// PDF pages) are written to disk but not decoded: their picture stays empty.
//
// Threads: everything runs on the queue's worker thread, observer calls too.
// The picture's lock guards the collected bytes and the picture; the observer
// takes the same lock to draw it.
#pragma once

#include "NBFileDownloadOperation.h"

#include <memory>
#include <string>

class NBImageDownloadObserver;
class NBIncrementalImage;
namespace platform {
class Clock;
}

class NBImageDownloadOperation : public NBFileDownloadOperation {
public:
    static constexpr double kIncrementalLoadInterval = 0.5;

    static std::shared_ptr<NBImageDownloadOperation>
    downloadOperationForFile(std::shared_ptr<NBDownloadFile> file);
    explicit NBImageDownloadOperation(std::shared_ptr<NBDownloadFile> file);

    std::shared_ptr<NBImageDownloadObserver> imageObserver() const {
        return std::atomic_load(&m_imageObserver);
    }
    void setImageObserver(std::shared_ptr<NBImageDownloadObserver> observer) {
        std::atomic_store(&m_imageObserver, std::move(observer));
    }
    // Tests move time by hand; the system clock by default.
    void setClock(platform::Clock& clock) { m_clock = &clock; }
    // The list's picture loads have no schedule: they wait in the queue.
    bool retriesOnOwnSchedule() const override { return false; }

    NBDecodingOptions decoderDidStartReceivingMessageSegment(NBBinaryDecoderInterface& decoder,
                                                             const std::shared_ptr<NBMessageSegment>& segment,
                                                             bool isRoot) override;
    void decoderDidReceiveMessageData(NBBinaryDecoderInterface& decoder, const uint8_t* bytes, int32_t length,
                                      const std::shared_ptr<NBMessageSegment>& segment) override;
    void decoderDidFinishReceivingMessages(NBBinaryDecoderInterface& decoder, int32_t result) override;

private:
    std::shared_ptr<NBImageDownloadObserver> m_imageObserver; // atomic_load / atomic_store
    platform::Clock* m_clock;

    // Worker thread only.
    std::string m_mimeType;
    std::string m_loadingData;
    std::shared_ptr<NBIncrementalImage> m_loadingImageRep;
    double m_lastIncrementalLoad = 0;
    int32_t m_linesRead = 0;
};
