// SPDX-License-Identifier: MIT
#include "NBImageDownloadOperation.h"

#include "Clock.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBImageDownloadObserver.h"
#include "NBIncrementalImage.h"
#include "NBMessageSegment.h"

#include <mutex>

// Collects the decoded bytes of a picture download and turns them into a growing picture beside
// the base class's own handling. The decoder callbacks run in order: a segment's start creates the
// picture, each piece of data is appended and now and then decoded, and the finish decodes the
// rest, tells the observer and resets the state.
std::shared_ptr<NBImageDownloadOperation>
NBImageDownloadOperation::downloadOperationForFile(std::shared_ptr<NBDownloadFile> file) {
    return std::make_shared<NBImageDownloadOperation>(std::move(file));
}

// The file is copied to the base class, not moved, because the title below still reads it; a null
// file gives an empty name.
NBImageDownloadOperation::NBImageDownloadOperation(std::shared_ptr<NBDownloadFile> file)
    : NBFileDownloadOperation(file), m_clock(&platform::Clock::system()) {
    std::string title = platform::localizedString("Download image %@");
    if (std::size_t at = title.find("%@"); at != std::string::npos)
        title.replace(at, 2, file ? file->name() : std::string());
    setTitle(std::move(title));
}

NBDecodingOptions NBImageDownloadOperation::decoderDidStartReceivingMessageSegment(
    NBBinaryDecoderInterface& decoder, const std::shared_ptr<NBMessageSegment>& segment, bool isRoot) {
    const std::string type = segment ? segment->mimeType() : std::string();
    // Other types, and a null segment with its empty type, get no options and are not passed to
    // the base class.
    if (type.rfind("image/", 0) != 0 && type != "application/pdf")
        return 0;
    // Just the first accepted segment creates the picture; later ones append to the same bytes.
    // The time is taken now, so the first decode waits a full interval too.
    if (!m_loadingImageRep) {
        m_loadingData.clear();
        m_loadingImageRep = std::make_shared<NBIncrementalImage>();
        m_lastIncrementalLoad = m_clock->now();
        m_linesRead = 0;
        if (auto observer = imageObserver())
            observer->imageDownloadOperationDidReceiveImage(*this, m_loadingImageRep, segment->filename());
    }
    NBFileDownloadOperation::decoderDidStartReceivingMessageSegment(decoder, segment, isRoot);
    m_mimeType = type;
    return NBDecodingOptionDecode | NBDecodingOptionDeliverData;
}

void NBImageDownloadOperation::decoderDidReceiveMessageData(
    NBBinaryDecoderInterface& decoder, const uint8_t* bytes, int32_t length,
    const std::shared_ptr<NBMessageSegment>& segment) {
    NBFileDownloadOperation::decoderDidReceiveMessageData(decoder, bytes, length, segment);
    if (!m_loadingImageRep || length <= 0)
        return;
    m_loadingData.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    const double now = m_clock->now();
    // With the last decode at 10.0, data at 10.3 is only collected, while data at 10.6 triggers a
    // decode of everything so far and restarts the interval.
    if (now - m_lastIncrementalLoad <= kIncrementalLoadInterval)
        return;
    m_lastIncrementalLoad = now;
    // Decoded outside the picture's lock, so drawing it never waits for the decoder.
    m_loadingImageRep->incrementalLoadFromData(m_loadingData, false);
    int32_t rows = 0;
    {
        std::lock_guard lock(m_loadingImageRep->lock());
        rows = m_loadingImageRep->rowsDecoded();
    }
    // Told outside the lock: the observer takes it itself to draw.
    if (rows > 0 && rows > m_linesRead) {
        // Remembers the rows last reported, so a decode that adds none stays silent.
        m_linesRead = rows;
        if (auto observer = imageObserver())
            observer->imageDownloadOperationUpdatedImage(*this, m_loadingImageRep);
    }
}

void NBImageDownloadOperation::decoderDidFinishReceivingMessages(NBBinaryDecoderInterface& decoder,
                                                                 int32_t result) {
    NBFileDownloadOperation::decoderDidFinishReceivingMessages(decoder, result);
    if (m_loadingImageRep) {
        // Passing true marks the data as final: PNG and GIF decode only now, in one go, and a JPEG
        // cut short can still end with the rows it has.
        const auto status = m_loadingImageRep->incrementalLoadFromData(m_loadingData, true);
        if (status != NBIncrementalImage::LoadStatus::Completed)
            platform::debugLogf("incremental load returned %i", static_cast<int>(status));
        // Told even when the status is not Completed, and before the bytes are cleared below.
        if (auto observer = imageObserver())
            observer->imageDownloadOperationDidFinishLoadingImage(*this, m_loadingImageRep, m_loadingData);
    }
    m_mimeType.clear();
    m_loadingImageRep.reset();
    m_loadingData.clear();
    m_lastIncrementalLoad = 0;
    m_linesRead = 0;
    // The observer is dropped even if no picture was started, so another run needs it set again.
    setImageObserver(nullptr);
}
