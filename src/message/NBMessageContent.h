// SPDX-License-Identifier: MIT
// What the message view shows, as plain styled text, and the client of the
// article decoder that fills it. The decoder calls it on the loading thread
// (a network worker, or the main thread for an article from the cache); the
// view takes the pending text on the main thread every 0.25 s. One lock
// guards the whole model. A load is identified by its decoder: callbacks of
// any decoder but the one whose article is loading are ignored, and the end
// of a superseded load never touches the next one.
//
// Ownership: shared. The decoders it makes keep it alive while their load
// runs, so a view may go while a worker still reports; calls meant for the
// view go through the main-thread proxy to the listener, which the view
// clears when it goes. Failures show as text (alert, raw source).
#pragma once

#include "NBBinaryDecoderClient.h"
#include "NBMessage.h"
#include "NBMessageConsumer.h"
#include "NBRef.h"
#include "NBStyledText.h"

#include <QImage>

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class NBAttachmentCell;
class NBImageAttachmentCell;
class NBIncrementalImage;
class NBMessageTempFolder;
class QuotingTypingAttributes;

namespace platform {
class Clock;
}

class NBMessageContent : public NBBinaryDecoderClient, public std::enable_shared_from_this<NBMessageContent> {
public:
    struct Settings {
        std::string fontName = "Helvetica";
        double fontSize = 12;
        int headerDetails = 1;
        std::vector<std::string> customHeaderDetails{"From", "Subject", "Date", "Newsgroups", "Message-ID"};
    };

    // Main thread: told of a load's start and end.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void messageContentDidStartLoad() = 0;
        virtual void messageContentDidFinishLoad(int32_t result, std::vector<uint8_t> raw, uint64_t load) = 0;
    };

    using CellMap = std::map<const util::NBFileWrapper*, std::shared_ptr<NBAttachmentCell>>;

    // What the flush moves to the screen.
    struct Pending {
        util::NBStyledText text;
        bool reset = false; // empty the shown text first
        CellMap cells;
        double headerColumn = 0;
        int32_t headersLength = 0;
    };

    struct FinishResult {
        NBRef<NBMessage> readMessage; // the article to mark read, if any
        uint64_t signatureLength = 0;
    };

    NBMessageContent(std::shared_ptr<QuotingTypingAttributes> typing,
                     std::shared_ptr<NBMessageTempFolder> folder, platform::Clock& clock);
    ~NBMessageContent() override;

    // Main thread.
    void setListener(Listener* listener) { m_listener = listener; }
    // A new decoder reporting here, as the consumer of a load operation; it
    // becomes the newest load.
    std::shared_ptr<NBMessageConsumer> makeDecoder();
    void setSettings(Settings settings);
    Settings settings() const;
    NBRef<NBMessage> currentMessage() const;
    void setCurrentMessage(NBRef<NBMessage> message);
    uint64_t encoding() const;
    uint64_t viewEncoding() const;
    void setEncoding(uint64_t encoding);
    void forceEncoding(uint64_t encoding);
    bool isForcingEncoding() const;
    void setShowFullHeaders(bool show);
    bool showFullHeaders() const;
    bool showRawText() const;
    void setShowRawText(bool show);
    void setCreatedInCode(bool inCode);
    Pending takePending();
    bool isLoadCurrent(uint64_t load) const;
    bool isLoading() const;
    // Ends the load numbered `load`; nothing when a newer load has started
    // since (its worker may start it while the main thread is still here).
    std::optional<FinishResult> finishLoad(int32_t result, const std::vector<uint8_t>& raw, uint64_t load);
    util::NBStyledText messageBody() const;
    void setMessageBody(util::NBStyledText body);
    std::vector<uint8_t> rawData() const;
    uint64_t sigLocation() const;
    uint64_t bodyLength() const;
    int32_t headersLength() const;
    // The header block for the current article and mode (empty when none),
    // with the column where values start.
    util::NBStyledText formattedHeaders(double* column);
    CellMap cells() const;
    // Every part of the current article that has a file name, with its bytes.
    std::vector<std::shared_ptr<NBMessageSegment>> namedSegments() const;

    // The alternative to show (the richest of text/plain, text/html and
    // HTML pages, else the last part) and the parts of an HTML page.
    static std::shared_ptr<NBMessageSegment>
    segmentForMultipartAlternative(const std::shared_ptr<NBMessageSegment>& alternative);
    static std::vector<std::shared_ptr<NBMessageSegment>>
    segmentsForMultipartRelated(const std::shared_ptr<NBMessageSegment>& related);

    // Text building; any thread.
    void addMessageText(const std::optional<std::string>& line, bool addNewline);
    void addMimeText(const std::optional<std::string>& chunk);
    void addAttributedString(const util::NBStyledText& text, bool toBody = true);
    void addAlertMessage(const std::string& message, const std::string& explanation);
    static void colorSignature(util::NBStyledText& text, size_t location, size_t length);
    // A stored header value as shown: its RFC 2047 words decoded, else its
    // bytes read once in `encoding` (0: ISO Latin-1).
    static std::string headerText(const std::string& stored, uint64_t encoding);

    // Holds back a cut UTF-8 sequence: the text of the first n - k bytes, or
    // nullopt when they are not valid in the encoding; k in *leftover.
    static std::optional<std::string> completeString(const uint8_t* bytes, size_t length, uint64_t encoding,
                                                     size_t* leftover);

    // NBBinaryDecoderClient
    void decoderDidStartReceivingMessage(NBBinaryDecoderInterface& decoder,
                                         const std::shared_ptr<NBMessage>& message, int32_t part) override;
    NBDecodingOptions decoderDidStartReceivingMessageSegment(NBBinaryDecoderInterface& decoder,
                                                             const std::shared_ptr<NBMessageSegment>& segment,
                                                             bool isRoot) override;
    void decoderDidReceiveMessageData(NBBinaryDecoderInterface& decoder, const uint8_t* bytes, int32_t length,
                                      const std::shared_ptr<NBMessageSegment>& segment) override;
    void decoderDidFinishReceivingMessageSegment(NBBinaryDecoderInterface& decoder,
                                                 const std::shared_ptr<NBMessageSegment>& segment) override;
    void decoderDidFinishReceivingMessages(NBBinaryDecoderInterface& decoder, int32_t result) override;
    void decoderDidReceiveRawMessageLine(NBBinaryDecoderInterface& decoder, const char* line, int32_t length,
                                         NNTPSocket* socket) override;
    bool receivesRawMessageLines() const override { return true; }
    // A part that does not decode is marked damaged; the rest of the article
    // still arrives and shows.
    bool stopsOnUndecodableLine() const override { return false; }
    void decoderDidDetectCorruption(NBBinaryDecoderInterface& decoder,
                                    const std::shared_ptr<NBMessageSegment>& segment,
                                    const std::string& description) override;

private:
    bool accepts(NBBinaryDecoderInterface& decoder) const;
    void addMessageTextLocked(const std::optional<std::string>& line, bool addNewline);
    void addAttributedStringLocked(const util::NBStyledText& text, bool toBody);
    void addCellLocked(const std::shared_ptr<NBAttachmentCell>& cell, std::string name);
    util::NBStyledText formattedHeadersLocked(double* column);
    void updateLoadingImage(const uint8_t* bytes, size_t length);
    void completeImageLoading(const std::shared_ptr<NBMessageSegment>& segment);
    void renderRelated(const std::shared_ptr<NBMessageSegment>& segment);
    void addHTML(const std::vector<uint8_t>& data, uint64_t encoding,
                 const std::map<std::string, QImage>& related);
    void addFileAttachment(const std::shared_ptr<NBMessageSegment>& segment);
    util::NBTextFont bodyFont() const;
    void addDamagedPartAlert(const NBMessageSegment& segment);

    const std::shared_ptr<QuotingTypingAttributes> m_typing;
    const std::shared_ptr<NBMessageTempFolder> m_folder;
    platform::Clock& m_clock;
    Listener* m_listener = nullptr; // main thread only

    mutable std::recursive_mutex m_lock;
    Settings m_settings;
    bool m_createdInCode = false;
    bool m_showRawText = false;
    bool m_showFullHeaders = false;
    std::vector<uint8_t> m_rawData;
    uint64_t m_encoding = 5;
    bool m_forceEncoding = false;
    std::vector<uint8_t> m_leftoverBytes;
    uint64_t m_sigLocation = 0;
    uint64_t m_bodyLength = 0;
    int32_t m_headersLength = 0;
    double m_headerColumn = 0;
    util::NBStyledText m_messageBody;
    util::NBStyledText m_newLines;
    bool m_resetPending = false;
    CellMap m_cells;
    std::vector<std::shared_ptr<NBMessageSegment>> m_namedSegments;
    std::set<const NBMessageSegment*> m_damagedSegments; // of the current load
    NBRef<NBMessage> m_currentMessage;
    NBRef<NBMessage> m_loadingMessage;
    const NBBinaryDecoderInterface* m_loadingDecoder = nullptr;
    const NBBinaryDecoderInterface* m_latestDecoder = nullptr;
    uint64_t m_load = 0;
    bool m_formatFlowed = false;
    bool m_delSp = false;
    std::optional<std::string> m_mimeLine;
    std::shared_ptr<NBIncrementalImage> m_loadingImage;
    std::string m_loadingImageData;
    std::shared_ptr<NBImageAttachmentCell> m_loadingAttachment;
    double m_lastIncrementalLoad = 0;
};
