// SPDX-License-Identifier: MIT
#include "NBMessageContent.h"

#include "Clock.h"
#include "LineAttachmentCell.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "MainThreadProxy.h"
#include "NBBinaryDecoder.h"
#include "NBFileAttachmentCell.h"
#include "NBHTMLImport.h"
#include "NBImageAttachmentCell.h"
#include "NBIncrementalImage.h"
#include "NBMessageTempFolder.h"
#include "NNTPErr.h"
#include "QuotingTypingAttributes.h"
#include "StringEncoding.h"
#include "TextEncoding.h"

#include <QFont>
#include <QFontMetricsF>

#include <algorithm>

namespace {

// Least time in seconds between two partial decodes of an arriving image. Each attempt decodes
// again from all bytes received so far, so decoding on each chunk would cost more the larger the
// image gets.
constexpr double kIncrementalInterval = 0.2;

// Keys with their default texts. addDamagedPartAlert puts the part's name in place of %@, so a
// translation has to keep that marker; without it the sentence is shown with no name.
const platform::LocalizedStrings::Registration kTexts{
    {"Damaged part", "Damaged part"},
    {"Damaged part explanation",
     "The part \u201C%@\u201D could not be decoded and is left out; the rest of the article is shown."},
};

// Changes ASCII letters only ('A' is 65, 'a' is 97, hence the 32). Bytes of multi-byte UTF-8
// characters lie outside the tested range and pass through untouched.
std::string lowercased(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

// The search is case-sensitive, so callers lowercase the header text first and pass the needle in
// lower case.
bool contains(const std::string& hay, const char* needle) {
    return hay.find(needle) != std::string::npos;
}

// Tells whether an enclosing part decides how this one is shown. The walk starts at the parent, so
// a multipart/alternative at the top is not its own ancestor and still gets handled when it
// finishes.
bool hasAncestorOfType(const std::shared_ptr<NBMessageSegment>& segment) {
    for (auto parent = segment->parentSegment(); parent; parent = parent->parentSegment())
        if (parent->mimeType() == "multipart/related" || parent->mimeType() == "multipart/alternative")
            return true;
    return false;
}

// Ignores the case of the text but not of the suffix, which must be given in lower case:
// "INFO.NFO" matches ".nfo". A text shorter than the suffix never matches, and the size test keeps
// the subtraction from wrapping.
bool endsWith(const std::string& text, const char* suffix) {
    std::string s = suffix;
    return text.size() >= s.size() && lowercased(text.substr(text.size() - s.size())) == s;
}

// The decoder of one load: it keeps the content alive while the load runs.
class ContentDecoder : public NBMessageConsumer {
public:
    // m_decoder is built from a reference to *m_content, so m_content must stay declared first: it
    // is then set before the decoder is created and released after the decoder is destroyed.
    explicit ContentDecoder(std::shared_ptr<NBMessageContent> content)
        : m_content(std::move(content)), m_decoder(NBBinaryDecoder::decoderWithClient(*m_content)) {}
    const NBBinaryDecoderInterface* decoder() const { return m_decoder.get(); }

    std::vector<uint8_t> messageData() override { return m_decoder->messageData(); }
    void didReceiveMessageLine(const char* line, int32_t length, NNTPSocket* socket) override {
        m_decoder->didReceiveMessageLine(line, length, socket);
    }
    void didStartReceivingMessage(const std::shared_ptr<NBMessage>& message, int32_t part) override {
        m_decoder->didStartReceivingMessage(message, part);
    }
    void didFinishReceivingMessage(const std::shared_ptr<NBMessage>& message, int32_t result) override {
        m_decoder->didFinishReceivingMessage(message, result);
    }
    void didFinishReceivingMessages(int32_t result) override {
        m_decoder->didFinishReceivingMessages(result);
    }

private:
    std::shared_ptr<NBMessageContent> m_content;
    std::unique_ptr<NBBinaryDecoder> m_decoder;
};

util::NBTextAttributes headerAttributes(double size, bool bold) {
    util::NBTextAttributes a;
    a.font = util::NBTextFont{"Helvetica", size, bold, false};
    return a;
}

// Compares exact lower-case keys. A header spelled "From" or any other name comes back as given.
std::string localizedHeaderName(const std::string& key) {
    if (key == "from")
        return "From";
    if (key == "subject")
        return "Subject";
    if (key == "date")
        return "Date";
    if (key == "newsgroups")
        return "Newsgroups";
    return key;
}

} // namespace

// The typing attributes are used without a check and must not be null. The folder may be null:
// attachments are then still shown, but no file is written for them.
NBMessageContent::NBMessageContent(std::shared_ptr<QuotingTypingAttributes> typing,
                                   std::shared_ptr<NBMessageTempFolder> folder, platform::Clock& clock)
    : m_typing(std::move(typing)), m_folder(std::move(folder)), m_clock(clock) {}

NBMessageContent::~NBMessageContent() = default;

// The object must already be owned by a shared_ptr, or shared_from_this throws. The newest decoder
// becomes the one entitled to start a load; its address is only compared, so an older decoder that
// is still running is recognized and ignored.
std::shared_ptr<NBMessageConsumer> NBMessageContent::makeDecoder() {
    auto consumer = std::make_shared<ContentDecoder>(shared_from_this());
    std::lock_guard lock(m_lock);
    m_latestDecoder = consumer->decoder();
    return consumer;
}

void NBMessageContent::setSettings(Settings settings) {
    std::lock_guard lock(m_lock);
    m_settings = std::move(settings);
}

NBMessageContent::Settings NBMessageContent::settings() const {
    std::lock_guard lock(m_lock);
    return m_settings;
}

NBRef<NBMessage> NBMessageContent::currentMessage() const {
    std::lock_guard lock(m_lock);
    return m_currentMessage;
}

// Selecting another article also cuts off a running load: accepts compares the decoder's article
// with this one, so further data of the old article is dropped.
void NBMessageContent::setCurrentMessage(NBRef<NBMessage> message) {
    std::lock_guard lock(m_lock);
    // A forced encoding belongs to the article it was chosen for: the next
    // one is read in its own charset again.
    if (m_forceEncoding && message.get() != m_currentMessage.get())
        m_forceEncoding = false;
    m_currentMessage = std::move(message);
    // An image decode may be running outside the lock at this moment. It compares its image with
    // m_loadingImage when it returns, so clearing the pointer makes it discard its result.
    m_loadingImage.reset();
    m_loadingImageData.clear();
    m_loadingAttachment.reset();
}

// Prefers the encoding stored on the article, which finishLoad sets after a successful load.
// viewEncoding gives the view's own setting instead, and the two can differ.
uint64_t NBMessageContent::encoding() const {
    std::lock_guard lock(m_lock);
    if (m_currentMessage)
        return m_currentMessage->encoding();
    return m_encoding;
}

uint64_t NBMessageContent::viewEncoding() const {
    std::lock_guard lock(m_lock);
    return m_encoding;
}

void NBMessageContent::setEncoding(uint64_t encoding) {
    std::lock_guard lock(m_lock);
    // The group's encoding handed on again unchanged forces nothing.
    if (m_currentMessage && encoding != m_encoding)
        m_forceEncoding = true;
    m_encoding = encoding;
}

// Unlike setEncoding, this forces even when the value is unchanged, so the user's choice can
// override the charset an article declares. Without a current article there is nothing to force.
void NBMessageContent::forceEncoding(uint64_t encoding) {
    std::lock_guard lock(m_lock);
    m_encoding = encoding;
    if (m_currentMessage)
        m_forceEncoding = true;
}

bool NBMessageContent::isForcingEncoding() const {
    std::lock_guard lock(m_lock);
    return m_forceEncoding;
}

void NBMessageContent::setShowFullHeaders(bool show) {
    std::lock_guard lock(m_lock);
    m_showFullHeaders = show;
}

bool NBMessageContent::showFullHeaders() const {
    std::lock_guard lock(m_lock);
    return m_showFullHeaders;
}

bool NBMessageContent::showRawText() const {
    std::lock_guard lock(m_lock);
    return m_showRawText;
}

void NBMessageContent::setShowRawText(bool show) {
    std::lock_guard lock(m_lock);
    m_showRawText = show;
}

void NBMessageContent::setCreatedInCode(bool inCode) {
    std::lock_guard lock(m_lock);
    m_createdInCode = inCode;
}

// Hands the text gathered since the last call to the view in one locked step. Text and reset flag
// are cleared as they are taken, so each is delivered once; the cells are copied because later
// text may still refer to them.
NBMessageContent::Pending NBMessageContent::takePending() {
    std::lock_guard lock(m_lock);
    Pending pending;
    pending.text = std::exchange(m_newLines, {});
    // A set flag tells the taker to discard what it shows before it appends this text.
    pending.reset = std::exchange(m_resetPending, false);
    pending.cells = m_cells;
    pending.headerColumn = m_headerColumn;
    pending.headersLength = m_headersLength;
    return pending;
}

// Lets a caller check that work queued for one load has not been overtaken by a newer one.
bool NBMessageContent::isLoadCurrent(uint64_t load) const {
    std::lock_guard lock(m_lock);
    return load == m_load;
}

bool NBMessageContent::isLoading() const {
    std::lock_guard lock(m_lock);
    return static_cast<bool>(m_loadingMessage);
}

util::NBStyledText NBMessageContent::messageBody() const {
    std::lock_guard lock(m_lock);
    return m_messageBody;
}

void NBMessageContent::setMessageBody(util::NBStyledText body) {
    std::lock_guard lock(m_lock);
    m_messageBody = std::move(body);
}

std::vector<uint8_t> NBMessageContent::rawData() const {
    std::lock_guard lock(m_lock);
    return m_rawData;
}

// Counted from the start of the body, without the headers. Zero stands for no signature.
uint64_t NBMessageContent::sigLocation() const {
    std::lock_guard lock(m_lock);
    return m_sigLocation;
}

// The stored length is zero until finishLoad sets it, so during a load the length of the body so
// far is returned.
uint64_t NBMessageContent::bodyLength() const {
    std::lock_guard lock(m_lock);
    return m_bodyLength ? m_bodyLength : m_messageBody.length();
}

int32_t NBMessageContent::headersLength() const {
    std::lock_guard lock(m_lock);
    return m_headersLength;
}

NBMessageContent::CellMap NBMessageContent::cells() const {
    std::lock_guard lock(m_lock);
    return m_cells;
}

std::vector<std::shared_ptr<NBMessageSegment>> NBMessageContent::namedSegments() const {
    std::lock_guard lock(m_lock);
    return m_namedSegments;
}

// Reads the settings without taking the lock, so the caller must hold m_lock.
util::NBTextFont NBMessageContent::bodyFont() const {
    return {m_settings.fontName, m_settings.fontSize, false, false};
}

// Gate for the decoder callbacks that carry parts and data; call it with m_lock held. Comparing
// the article rather than the decoder's address is what lets child decoders through.
bool NBMessageContent::accepts(NBBinaryDecoderInterface& decoder) const {
    // Nested parts come from child decoders, which carry the article too.
    if (!m_loadingMessage || !m_currentMessage)
        return false;
    auto message = decoder.currentMessage();
    return message && message.get() == m_currentMessage.get();
}

// Start of a load.
void NBMessageContent::decoderDidStartReceivingMessage(NBBinaryDecoderInterface& decoder,
                                                       const std::shared_ptr<NBMessage>& message,
                                                       int32_t part) {
    // Only the first part of an article resets the state. Later parts continue the same text.
    if (part != 1 || !message)
        return;
    std::lock_guard lock(m_lock);
    // A decoder replaced by a newer makeDecoder call must not clear what the newer one is loading.
    if (&decoder != m_latestDecoder)
        return;
    // With no article selected, the arriving one becomes current; with a different one selected,
    // the load is ignored.
    if (m_currentMessage && m_currentMessage.get() != message.get())
        return;
    m_loadingMessage = NBRef<NBMessage>(message.get());
    m_currentMessage = m_loadingMessage;
    m_loadingDecoder = &decoder;
    // The new number makes finishLoad and isLoadCurrent reject anything still queued for an
    // earlier load.
    ++m_load;
    m_showRawText = false;
    m_sigLocation = 0;
    m_bodyLength = 0;
    m_headersLength = 0;
    m_headerColumn = 0;
    m_formatFlowed = false;
    m_delSp = false;
    m_mimeLine.reset();
    m_leftoverBytes.clear();
    // The typing attributes outlive a load, so a quote level left by the previous article would
    // otherwise colour the start of this one.
    m_typing->setQuoteLevel(0);
    m_messageBody = {};
    m_rawData.clear();
    m_namedSegments.clear();
    m_damagedSegments.clear();
    // Content created in code keeps the text and cells it already has, and the listener is not
    // told of a start.
    if (!m_createdInCode) {
        m_newLines = {};
        m_cells.clear();
        m_resetPending = true;
        // Posted with a weak pointer, so a queued notice neither keeps the content alive nor
        // touches it after its destruction. The listener is looked up when the notice runs, on the
        // main thread.
        std::weak_ptr<NBMessageContent> weak = weak_from_this();
        platform::MainThreadProxy().post([weak] {
            if (auto self = weak.lock(); self && self->m_listener)
                self->m_listener->messageContentDidStartLoad();
        });
    }
}

// The returned options tell the decoder what to do with the part: decode it, keep its data for the
// time it finishes, or deliver the data as it arrives. Zero asks for nothing, as for a part of an
// article no longer shown.
NBDecodingOptions NBMessageContent::decoderDidStartReceivingMessageSegment(
    NBBinaryDecoderInterface& decoder, const std::shared_ptr<NBMessageSegment>& segment, bool isRoot) {
    std::lock_guard lock(m_lock);
    if (!accepts(decoder) || !segment)
        return 0;
    if (isRoot) {
        m_currentMessage->setHeaders(segment->headers());
        std::string c = lowercased(segment->headerNamed("content-type").value_or(""));
        std::string x = lowercased(segment->headerNamed("X-RFC2646").value_or(""));
        // The parameters are found by plain text search in the lowercased header, in the spellings
        // listed here.
        if (contains(c, "format=flowed") || contains(c, "format = flowed") || contains(x, "format=flowed")) {
            m_formatFlowed = true;
        } else if (segment->transferEncoding() == NBTransferEncoding::QuotedPrintable) {
            m_formatFlowed = true;
            m_delSp = true;
        }
        if (contains(c, "delsp=yes") || contains(x, "delsp=yes"))
            m_delSp = true;
        double column = 0;
        util::NBStyledText headers = formattedHeadersLocked(&column);
        if (!headers.empty()) {
            auto divider = std::make_shared<util::NBFileWrapper>();
            headers.appendAttachment(divider);
            headers.append("\n");
            m_cells[divider.get()] = std::make_shared<LineAttachmentCell>();
            m_headerColumn = column;
            // Headers go to the pending text but not to the body. Body length and signature
            // location therefore count from the first body character, whatever headers are shown.
            addAttributedStringLocked(headers, false);
        }
    }
    util::NBTextFont font = bodyFont();
    // These files often hold drawings or tables made of characters, which line up only in a
    // fixed-width font.
    if (endsWith(segment->filename(), ".nfo") || endsWith(segment->filename(), ".txt"))
        font.family = "Courier";
    m_typing->setTextFont(font);

    const std::string& type = segment->mimeType();
    // Parts inside a related or alternative container are kept but not delivered: which of them is
    // shown, and how, is known only when the container finishes.
    if (hasAncestorOfType(segment))
        return NBDecodingOptionDecode | NBDecodingOptionKeepData;
    if (type == "multipart/alternative")
        return NBDecodingOptionDeliverData;
    if (type.rfind("image/", 0) == 0) {
        // One image is loaded at a time. completeImageLoading must have cleared the previous one,
        // or its bytes would mix with the new ones.
        if (m_loadingImage)
            platform::conditionFailed("expecting loadingImageRep to be nil");
        m_loadingImage = std::make_shared<NBIncrementalImage>();
        m_loadingImageData.clear();
        m_loadingAttachment.reset();
        // Starting the interval here delays the first partial decode too. If the image starts at
        // 10.0, a chunk at 10.1 is only stored, while one at 10.25 triggers a decode.
        m_lastIncrementalLoad = m_clock.now();
        return NBDecodingOptionDecode | NBDecodingOptionKeepData | NBDecodingOptionDeliverData;
    }
    if (type == "text/plain")
        return NBDecodingOptionDecode | NBDecodingOptionKeepData | NBDecodingOptionDeliverData;
    return NBDecodingOptionDecode | NBDecodingOptionKeepData;
}

// Decodes the bytes but holds back a UTF-8 character cut off at the end, reporting the held count
// in leftover so the caller can put those bytes before the next chunk. Other encodings hold
// nothing back, and leftover is then not written.
std::optional<std::string> NBMessageContent::completeString(const uint8_t* bytes, size_t n, uint64_t encoding,
                                                            size_t* leftover) {
    size_t k = 0;
    if (encoding == platform::UTF8StringEncoding) {
        // Missing bytes count as zero, which matches no lead byte, so k never exceeds n. Example:
        // the euro sign is E2 82 AC. A chunk ending in E2 82 has c2 = E2, a three-byte lead, so k
        // is 2 and both bytes wait; a chunk ending in the full E2 82 AC matches nothing and k
        // stays 0.
        uint8_t c1 = n >= 1 ? bytes[n - 1] : 0, c2 = n >= 2 ? bytes[n - 2] : 0,
                c3 = n >= 3 ? bytes[n - 3] : 0;
        if ((c1 & 0xE0) == 0xC0 || (c1 & 0xF0) == 0xE0)
            k = 1;
        else if ((c2 & 0xF0) == 0xE0)
            k = 2;
        else if ((c1 & 0xF8) == 0xF0)
            k = 1;
        else if ((c2 & 0xF8) == 0xF0)
            k = 2;
        else if ((c3 & 0xF8) == 0xF0)
            k = 3;
        if (leftover)
            *leftover = k;
    }
    return util::stringWithBytes(bytes, n - k, static_cast<platform::StringEncoding>(encoding));
}

// Routes decoded bytes either to the image being loaded or, for text/plain, through charset
// decoding into the body. A unique_lock is used because both the image path and the buffered text
// path release it before they go on.
void NBMessageContent::decoderDidReceiveMessageData(NBBinaryDecoderInterface& decoder, const uint8_t* bytes,
                                                    int32_t length,
                                                    const std::shared_ptr<NBMessageSegment>& segment) {
    std::unique_lock lock(m_lock);
    if (!accepts(decoder) || !segment || length < 0)
        return;
    if (m_loadingImage) {
        lock.unlock();
        updateLoadingImage(bytes, static_cast<size_t>(length));
        return;
    }
    if (segment->mimeType() != "text/plain")
        return;
    auto te = segment->transferEncoding();
    // Without one of these encodings, each call carries one line that lacks its line break. With
    // them, chunk borders fall anywhere, so addMimeText has to gather the text and find the lines
    // itself.
    bool lineMode = !(te == NBTransferEncoding::QuotedPrintable || te == NBTransferEncoding::Base64 ||
                      te == NBTransferEncoding::UUEncode || te == NBTransferEncoding::YEnc);
    uint64_t first = segment->encoding(), second = m_encoding;
    // Normally the part's declared charset is tried first and the view's encoding second. The
    // order turns round when the user forced an encoding or the part declares none.
    if (m_forceEncoding || segment->encoding() == 0)
        std::swap(first, second);
    std::vector<uint8_t> input;
    // Bytes held back from the previous chunk go first, completing the character that was split.
    if (!m_leftoverBytes.empty()) {
        input = std::exchange(m_leftoverBytes, {});
        input.insert(input.end(), bytes, bytes + length);
    } else {
        input.assign(bytes, bytes + length);
    }
    size_t held = 0;
    auto text = completeString(input.data(), input.size(), first, &held);
    if (!text) {
        // The first attempt's count belongs to a decoding that failed, so it is cleared before the
        // second encoding is tried.
        held = 0;
        if (second != 0)
            text = completeString(input.data(), input.size(), second, &held);
        if (!text)
            held = 0;
    }
    if (held > 0 && held <= input.size())
        m_leftoverBytes.assign(input.end() - static_cast<std::ptrdiff_t>(held), input.end());
    // Last resort when neither encoding fits: Latin-1 gives each byte a character, so the text is
    // shown with some wrong characters rather than lost. Nothing is held back in this case.
    if (!text)
        text = util::stringWithBytes(input.data(), input.size(), platform::ISOLatin1StringEncoding);
    if (lineMode)
        addMessageTextLocked(text.value_or(""), true);
    else {
        lock.unlock();
        addMimeText(text.value_or(""));
    }
}

// Keeps the article as received, with the line ends put back. finishLoad relies on these CRLF
// pairs to find the empty line after the headers.
void NBMessageContent::decoderDidReceiveRawMessageLine(NBBinaryDecoderInterface& decoder, const char* line,
                                                       int32_t length, NNTPSocket*) {
    std::lock_guard lock(m_lock);
    if (!accepts(decoder) || length < 0)
        return;
    m_rawData.insert(m_rawData.end(), line, line + length);
    m_rawData.push_back('\r');
    m_rawData.push_back('\n');
}

// Shows the parts that could not be shown while they arrived: HTML, files, and the chosen version
// of a multipart/alternative. Plain text is already in the body by now and needs at most a flush.
void NBMessageContent::decoderDidFinishReceivingMessageSegment(
    NBBinaryDecoderInterface& decoder, const std::shared_ptr<NBMessageSegment>& segment) {
    bool damaged = false;
    {
        std::lock_guard lock(m_lock);
        if (!accepts(decoder) || !segment)
            return;
        damaged = m_damagedSegments.count(segment.get()) > 0;
        // Only undamaged parts with a filename are listed.
        if (!segment->filename().empty() && !damaged)
            m_namedSegments.push_back(segment);
    }
    if (m_loadingImage) {
        // Called without the lock, since it decodes the image and takes m_lock itself. For a
        // damaged image the alert follows whatever could be shown.
        completeImageLoading(segment);
        if (damaged)
            addDamagedPartAlert(*segment);
        return;
    }
    std::lock_guard lock(m_lock);
    if (damaged) {
        // Nothing of a part that did not decode is shown as good data.
        addDamagedPartAlert(*segment);
        return;
    }
    // The container will pick this part, or pass over it, when it finishes itself.
    if (hasAncestorOfType(segment))
        return;
    std::shared_ptr<NBMessageSegment> s = segment;
    bool fromAlternative = false;
    // From here on s is the chosen version, which can be a multipart/related, HTML or plain text,
    // so the branches below apply to it as to a part standing alone.
    if (s->mimeType() == "multipart/alternative") {
        s = segmentForMultipartAlternative(s);
        fromAlternative = true;
        if (!s)
            return;
    }
    const std::string& type = s->mimeType();
    if (type == "multipart/related") {
        renderRelated(s);
        return;
    }
    if (type == "text/html") {
        addHTML(s->data(), s->encoding(), {});
        return;
    }
    if (type == "text/plain" && !fromAlternative) {
        // A line without a final line break is still in the buffer; passing no chunk flushes it.
        // Text received line by line never fills the buffer. addMimeText locks again here, so
        // m_lock must be one the same thread can take twice.
        if (m_mimeLine)
            addMimeText(std::nullopt);
        return;
    }
    if (type.rfind("application/", 0) == 0) {
        addFileAttachment(s);
        return;
    }
    if (fromAlternative) {
        // The chosen text was kept, not delivered, so none of it is in the body yet. It is decoded
        // whole and added line by line.
        std::string_view bytes(reinterpret_cast<const char*>(s->data().data()), s->data().size());
        std::string text =
            util::zcStringWithEncoding(bytes, static_cast<platform::StringEncoding>(s->encoding()))
                .value_or("");
        // The flags set from the root's headers describe the container. The chosen part's own
        // flags must be in place before its lines are added.
        m_formatFlowed = s->formatFlowed();
        m_delSp = s->delSp();
        size_t pos = 0;
        while (true) {
            // The piece after the last line break is added as well, even when empty. "a\nb" gives
            // "a" and "b".
            size_t nl = text.find('\n', pos);
            addMessageTextLocked(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos),
                                 true);
            if (nl == std::string::npos)
                break;
            pos = nl + 1;
        }
    }
}

// Picks the version to show, working from the last part to the first because multipart/alternative
// lists its versions in rising order of preference. Nested alternatives are resolved by the same
// method. Returns null only when no part can be offered.
std::shared_ptr<NBMessageSegment>
NBMessageContent::segmentForMultipartAlternative(const std::shared_ptr<NBMessageSegment>& alternative) {
    const auto& parts = alternative->subsegments();
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        std::shared_ptr<NBMessageSegment> candidate = *it;
        if (candidate->mimeType() == "multipart/alternative")
            candidate = segmentForMultipartAlternative(candidate);
        if (!candidate)
            continue;
        const std::string& type = candidate->mimeType();
        if (type == "multipart/related") {
            // The code that shows a related container expects HTML as its first part, so the
            // container must declare that type.
            if (!contains(lowercased(candidate->headerNamed("content-type").value_or("")),
                          "type=\"text/html\""))
                platform::conditionFailed("expected to see type=text/html");
            return candidate;
        }
        if (type == "text/plain" || type == "text/html")
            return candidate;
    }
    // No version is of a type known here: the last one is offered, and the caller's branches
    // decide by its type.
    return parts.empty() ? nullptr : parts.back();
}

// Returns the parts in order, each nested alternative replaced by its chosen version. The order
// matters, as renderRelated treats the first entry as the page and the others as its resources.
std::vector<std::shared_ptr<NBMessageSegment>>
NBMessageContent::segmentsForMultipartRelated(const std::shared_ptr<NBMessageSegment>& related) {
    std::vector<std::shared_ptr<NBMessageSegment>> result;
    for (const auto& part : related->subsegments()) {
        auto chosen =
            part->mimeType() == "multipart/alternative" ? segmentForMultipartAlternative(part) : part;
        if (chosen)
            result.push_back(chosen);
    }
    return result;
}

// Only marks the part. The alert is added when the part finishes, so it appears after any text of
// that part already shown.
void NBMessageContent::decoderDidDetectCorruption(NBBinaryDecoderInterface& decoder,
                                                  const std::shared_ptr<NBMessageSegment>& segment,
                                                  const std::string&) {
    std::lock_guard lock(m_lock);
    if (accepts(decoder) && segment)
        m_damagedSegments.insert(segment.get());
}

void NBMessageContent::addDamagedPartAlert(const NBMessageSegment& segment) {
    std::string name = segment.filename();
    // A part without a filename is named by its type, such as "image/png".
    if (name.empty())
        name = segment.mimeType();
    std::string explanation = platform::localizedString("Damaged part explanation");
    if (size_t at = explanation.find("%@"); at != std::string::npos)
        explanation.replace(at, 2, name);
    addAlertMessage(platform::localizedString("Damaged part"), explanation);
}

// Shows a page with its embedded images: the other parts are decoded first and keyed by content
// id, so that the import can resolve the references while it builds the text.
void NBMessageContent::renderRelated(const std::shared_ptr<NBMessageSegment>& segment) {
    auto parts = segmentsForMultipartRelated(segment);
    if (parts.empty())
        return;
    std::map<std::string, QImage> related;
    for (size_t i = 1; i < parts.size(); ++i) {
        auto cid = parts[i]->headerNamed("content-id");
        if (!cid)
            continue;
        // The id is reduced to the bare form that the page refers to: " <pic1>" becomes "pic1". If
        // two parts share an id, the later image replaces the earlier one.
        std::string id = *cid;
        while (!id.empty() && (id.front() == ' ' || id.front() == '\t'))
            id.erase(id.begin());
        if (id.size() >= 2 && id.front() == '<' && id.back() == '>')
            id = id.substr(1, id.size() - 2);
        const auto& data = parts[i]->data();
        QImage image = QImage::fromData(data.data(), static_cast<int>(data.size()));
        // Parts that are not readable images, such as style sheets, are left out.
        if (!image.isNull())
            related[id] = image;
    }
    if (parts[0]->mimeType() != "text/html")
        platform::conditionFailed("Expecting first segment to be html");
    addHTML(parts[0]->data(), parts[0]->encoding(), related);
}

// Called with m_lock held. An encoding of 0 means none was declared, and Latin-1 is used. If the
// bytes do not decode, nothing is added.
void NBMessageContent::addHTML(const std::vector<uint8_t>& data, uint64_t encoding,
                               const std::map<std::string, QImage>& related) {
    std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    auto html = util::zcStringWithEncoding(
        bytes, encoding ? static_cast<platform::StringEncoding>(encoding)
                        : platform::StringEncoding{platform::ISOLatin1StringEncoding});
    if (!html)
        return;
    message::HTMLImport imported = message::importHTML(*html, related, bodyFont());
    // The styled text holds only the wrappers; the view finds the cell that draws each one through
    // this map, by the wrapper's address.
    for (const auto& [wrapper, cell] : imported.cells)
        m_cells[wrapper.get()] = cell;
    imported.text.append("\n");
    addAttributedStringLocked(imported.text, true);
}

// The cell is registered before its wrapper enters the text, and both happen under the caller's
// lock, so takePending never hands out an attachment without its cell.
void NBMessageContent::addCellLocked(const std::shared_ptr<NBAttachmentCell>& cell, std::string name) {
    auto wrapper = std::make_shared<util::NBFileWrapper>();
    wrapper->preferredFilename = std::move(name);
    m_cells[wrapper.get()] = cell;
    util::NBStyledText text;
    text.appendAttachment(wrapper);
    addAttributedStringLocked(text, true);
}

void NBMessageContent::addFileAttachment(const std::shared_ptr<NBMessageSegment>& segment) {
    std::string name = NBMessageTempFolder::safeFileName(segment->filename());
    // If there is no folder or the write fails, the path stays empty and the attachment is still
    // shown with its name and size.
    std::optional<std::string> path;
    if (m_folder)
        path = m_folder->writeFile(name, segment->data());
    auto cell = std::make_shared<NBFileAttachmentCell>();
    cell->setFilename(name);
    cell->setFilePath(path.value_or(std::string()));
    cell->setSizeBytes(segment->data().size());
    addCellLocked(cell, name);
    util::NBStyledText newline;
    newline.append("\n", m_typing->textAttributes());
    addAttributedStringLocked(newline, true);
}

// Called without m_lock. It works in three steps: store the bytes and copy them under the lock,
// decode the copy without it, then take it again to show the result.
void NBMessageContent::updateLoadingImage(const uint8_t* bytes, size_t length) {
    std::shared_ptr<NBIncrementalImage> image;
    std::string data;
    {
        std::lock_guard lock(m_lock);
        if (!m_loadingImage)
            return;
        m_loadingImageData.append(reinterpret_cast<const char*>(bytes), length);
        double now = m_clock.now();
        // Skipped bytes are not lost: they are already in m_loadingImageData, and the next decode
        // or the final one includes them.
        if (now - m_lastIncrementalLoad <= kIncrementalInterval)
            return;
        m_lastIncrementalLoad = now;
        image = m_loadingImage;
        data = m_loadingImageData;
    }
    // Decoded outside the model's lock: the flush never waits for a decode.
    image->incrementalLoadFromData(data, false);
    int rows = 0;
    {
        // The image has its own lock for its decoded state. It is released before m_lock is taken,
        // so the two are never held together here.
        std::lock_guard imageLock(image->lock());
        rows = image->rowsDecoded();
    }
    std::lock_guard lock(m_lock);
    // The article may have changed during the decode, hence the check that this is still the
    // loading image. The cell is added once, as soon as a row can be drawn; later decodes fill the
    // same image object.
    if (rows > 0 && image == m_loadingImage && !m_loadingAttachment) {
        m_loadingAttachment = std::make_shared<NBImageAttachmentCell>(image);
        addCellLocked(m_loadingAttachment, "image");
    }
}

// Runs the final decode, adds the image if no partial decode has shown it yet, and saves the file.
// As in updateLoadingImage, decoding happens outside m_lock.
void NBMessageContent::completeImageLoading(const std::shared_ptr<NBMessageSegment>& segment) {
    std::shared_ptr<NBIncrementalImage> image;
    std::string data;
    {
        std::lock_guard lock(m_lock);
        image = m_loadingImage;
        data = m_loadingImageData;
    }
    if (!image)
        return;
    auto status = image->incrementalLoadFromData(data, true);
    if (status != NBIncrementalImage::LoadStatus::Completed)
        platform::debugLogf("incrementalLoadFromData returned error");
    int width = 0;
    {
        std::lock_guard imageLock(image->lock());
        width = image->width();
    }
    QImage whole;
    // A width of 0 means the incremental decoder got no picture from the data. Qt then tries the
    // whole part, which covers formats the incremental decoder cannot read.
    if (width == 0) {
        const auto& bytes = segment->data();
        whole = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
    }
    std::lock_guard lock(m_lock);
    // Another article was selected during the decode; its state must not receive this image.
    if (image != m_loadingImage)
        return;
    std::string name = segment->filename();
    if (!m_loadingAttachment && (width > 0 || !whole.isNull())) {
        m_loadingAttachment = width > 0 ? std::make_shared<NBImageAttachmentCell>(image)
                                        : std::make_shared<NBImageAttachmentCell>(whole);
        addCellLocked(m_loadingAttachment, name);
    } else if (m_loadingAttachment && !whole.isNull()) {
        // The cell was placed during loading, so the image is exchanged inside it and its position
        // in the text stays the same.
        m_loadingAttachment->setImage(whole);
    }
    util::NBStyledText newline;
    newline.append("\n", m_typing->textAttributes());
    addAttributedStringLocked(newline, true);
    // The received bytes are saved, not the decoded picture, so the file keeps its original
    // format.
    if (m_loadingAttachment && m_folder) {
        std::string display = name.empty() ? std::string("image") : name;
        auto dot = display.rfind('.');
        // Only the extension is lowercased: "Photo.JPG" is saved as "Photo.jpg".
        if (dot != std::string::npos)
            display = display.substr(0, dot) + lowercased(display.substr(dot));
        auto path = m_folder->writeFile(
            display, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
        if (path)
            m_loadingAttachment->setRepresentedPath(*path);
        else
            platform::debugLogf("-[NBMessageView completeImageLoading:] file data failed to save.");
    }
    // Clearing these lets the next image part start, which checks that no image is loading.
    m_loadingImage.reset();
    m_loadingImageData.clear();
    m_loadingAttachment.reset();
}

// Ends a load on the decoder's side. It adds an alert on failure and passes the result to the
// listener on the main thread; the state is wrapped up later, in finishLoad.
void NBMessageContent::decoderDidFinishReceivingMessages(NBBinaryDecoderInterface& decoder, int32_t result) {
    uint64_t load = 0;
    std::vector<uint8_t> raw;
    {
        std::lock_guard lock(m_lock);
        // A superseded load ends without touching the newer one; a load that
        // failed before its first article still shows its alert.
        bool matches = &decoder == m_loadingDecoder ||
                       (&decoder == m_latestDecoder && (!m_loadingMessage || m_loadingDecoder == nullptr));
        if (!matches)
            return;
        // The article was deselected while it loaded: it is not shown, so it
        // is neither finished on screen nor marked read.
        if (m_loadingMessage && m_loadingMessage.get() != m_currentMessage.get()) {
            m_loadingMessage = nullptr;
            m_loadingDecoder = nullptr;
            return;
        }
        // True when the load failed before its first article began, so the start callback never
        // reset anything. The new load number also makes any queued finish of the previous load
        // fail the check in finishLoad.
        if (result != 0 && m_loadingDecoder != &decoder) {
            // Nothing of this load was shown: start from an empty text.
            m_loadingDecoder = &decoder;
            ++m_load;
            m_newLines = {};
            m_messageBody = {};
            m_resetPending = !m_createdInCode;
        }
        if (result != 0)
            addAlertMessage(
                NNTPErrSummary(static_cast<NNTPErr>(result)).value_or("The article could not be loaded."),
                NNTPErrExplanation(static_cast<NNTPErr>(result)).value_or(""));
        // Number and raw data are copied under the same lock, so they belong to the same load even
        // if another starts before the posted call runs.
        load = m_load;
        raw = m_rawData;
    }
    std::weak_ptr<NBMessageContent> weak = weak_from_this();
    platform::MainThreadProxy().post([weak, result, raw = std::move(raw), load]() mutable {
        if (auto self = weak.lock(); self && self->m_listener)
            self->m_listener->messageContentDidFinishLoad(result, std::move(raw), load);
    });
}

// Completes the load whose number was posted with the finish notice and returns what the view
// needs: the signature's length and, after success, the article that was read. Returns nothing if
// a newer load has begun, whose state must stay untouched.
std::optional<NBMessageContent::FinishResult>
NBMessageContent::finishLoad(int32_t result, const std::vector<uint8_t>& raw, uint64_t load) {
    std::lock_guard lock(m_lock);
    if (load != m_load)
        return std::nullopt;
    FinishResult finish;
    // Cleared first so that raw text added below is not joined as flowed text.
    m_formatFlowed = false;
    m_delSp = false;
    m_bodyLength = m_messageBody.length();
    // No part produced visible text, so the raw article is shown instead. This must come before
    // m_loadingMessage is cleared, because addMessageTextLocked adds nothing without it.
    if (m_bodyLength == 0 && !raw.empty()) {
        std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
        auto text = util::zcStringWithEncoding(bytes, static_cast<platform::StringEncoding>(m_encoding));
        if (!text)
            text = util::stringWithData(bytes, platform::ISOLatin1StringEncoding);
        std::string body = text.value_or("");
        // The first empty line ends the headers. Without one there is no body to show.
        auto end = body.find("\r\n\r\n");
        body = end == std::string::npos ? std::string() : body.substr(end + 4);
        std::string lf;
        lf.reserve(body.size());
        // Drops a CR only when an LF follows, so "a\r\nb\rc" becomes "a\nb\rc".
        for (size_t i = 0; i < body.size(); ++i)
            if (!(body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n'))
                lf += body[i];
        addMessageTextLocked(lf, false);
        m_bodyLength = m_messageBody.length();
    }
    // With a body of 100 characters and a signature at 80, the length is 20. The minimum keeps the
    // unsigned subtraction from wrapping if the location lies past the end.
    finish.signatureLength = m_sigLocation ? m_bodyLength - std::min(m_sigLocation, m_bodyLength) : 0;
    // A failed load, or one whose article is no longer selected, reports no read article.
    if (result == 0 && m_loadingMessage && m_loadingMessage.get() == m_currentMessage.get()) {
        finish.readMessage = m_loadingMessage;
        if (m_sigLocation)
            colorSignature(m_messageBody, m_sigLocation, finish.signatureLength);
        // The article remembers the view's encoding, which encoding() returns from now on.
        m_loadingMessage->setEncoding(m_encoding);
    }
    // A forced encoding lasts for one load.
    m_forceEncoding = false;
    m_loadingMessage = nullptr;
    m_loadingDecoder = nullptr;
    return finish;
}

void NBMessageContent::addMessageText(const std::optional<std::string>& line, bool addNewline) {
    std::lock_guard lock(m_lock);
    addMessageTextLocked(line, addNewline);
}

// Adds one line to the body, turning quote marks into a quote level and joining flowed lines. The
// caller holds m_lock. Outside a load the text is dropped.
void NBMessageContent::addMessageTextLocked(const std::optional<std::string>& line, bool addNewline) {
    if (!m_loadingMessage || !m_currentMessage)
        return;
    // The view may have taken the pending text just before, which leaves m_newLines empty; the end
    // of the body then tells whether a line is open.
    const util::NBStyledText& before = m_newLines.empty() ? m_messageBody : m_newLines;
    bool startsLine = before.empty() || before.characters().back() == U'\n' ||
                      (m_formatFlowed && before.characters().back() == U' ');
    if (m_newLines.empty() && m_messageBody.empty())
        startsLine = true;
    std::string text = line.value_or("");
    bool changed = false;
    int32_t level = 0;
    if (startsLine) {
        // Marks and the spaces between them are removed and only the marks counted: "> > hi" gives
        // level 2 and "hi". This happens only at the start of a line, so a '>' within a continued
        // line stays as text.
        if (!text.empty() && text[0] == '>') {
            size_t i = 0;
            while (i < text.size() && (text[i] == '>' || text[i] == ' ')) {
                if (text[i] == '>')
                    ++level;
                ++i;
            }
            text = text.substr(i);
        }
        changed = m_typing->setQuoteLevel(level);
    }
    // A call without a line only brings the quote level back to 0, when at the start of a line.
    if (!line)
        return;
    // The usual signature separator, with or without its trailing space. Inside a quote it does
    // not count: "> -- " has level 1. A later separator replaces an earlier one, so the last one
    // in the body is used.
    if (level == 0 && (text == "-- " || text == "--"))
        m_sigLocation = m_messageBody.length();
    // A flowed line left open ends where the quote level changes, or text of two different levels
    // would share a line.
    if (changed && !m_messageBody.empty() && m_messageBody.characters().back() != U'\n')
        text.insert(text.begin(), '\n');
    // A trailing space marks a soft break: "one " followed by "two" reads "one two". The separator
    // "-- " also ends in a space but must stay on its own line. With m_delSp the space itself goes
    // too, so the words join directly.
    if (m_formatFlowed && !text.empty() && text.back() == ' ' && text != "-- ") {
        if (m_delSp)
            text.pop_back();
    } else if (addNewline) {
        text += '\n';
    }
    util::NBStyledText styled;
    styled.append(text, m_typing->textAttributes());
    addAttributedStringLocked(styled, true);
}

// Cuts decoded chunks into lines and keeps the unfinished rest in m_mimeLine. The chunks
// "ab\r\ncd" and "ef\n" add "ab" and then "cdef". Passing no chunk means the part is over and adds
// the rest as a last line.
void NBMessageContent::addMimeText(const std::optional<std::string>& chunk) {
    std::lock_guard lock(m_lock);
    if (chunk) {
        if (m_mimeLine)
            *m_mimeLine += *chunk;
        else
            m_mimeLine = *chunk;
    }
    if (!m_mimeLine)
        return;
    size_t pos = 0;
    std::string& buffer = *m_mimeLine;
    while (true) {
        size_t nl = buffer.find('\n', pos);
        if (nl == std::string::npos)
            break;
        std::string piece = buffer.substr(pos, nl - pos);
        // Lines end in CRLF or LF; without this the CR would remain in the text and hide a
        // signature separator.
        if (!piece.empty() && piece.back() == '\r')
            piece.pop_back();
        addMessageTextLocked(piece, true);
        pos = nl + 1;
    }
    // Complete lines are removed in one go after the loop, since pos counts from the unchanged
    // start of the buffer.
    buffer.erase(0, pos);
    if (!chunk) {
        addMessageTextLocked(buffer, true);
        // An unset buffer, unlike an empty one, means no text is waiting, so a further flush adds
        // nothing.
        m_mimeLine.reset();
    }
}

void NBMessageContent::addAttributedString(const util::NBStyledText& text, bool toBody) {
    std::lock_guard lock(m_lock);
    addAttributedStringLocked(text, toBody);
}

// All shown text passes through here. m_newLines holds what the view has not yet taken,
// m_messageBody the whole body. Call with m_lock held.
void NBMessageContent::addAttributedStringLocked(const util::NBStyledText& text, bool toBody) {
    m_newLines.append(text);
    if (toBody)
        m_messageBody.append(text);
}

// Appends to the body directly and so works even when no article has started loading, as after a
// failed connection. Some callers already hold m_lock, which therefore has to allow the same
// thread to lock it again.
void NBMessageContent::addAlertMessage(const std::string& message, const std::string& explanation) {
    std::lock_guard lock(m_lock);
    util::NBTextAttributes a;
    a.font = util::NBTextFont{"Helvetica", 12, true, true};
    a.foregroundColor = util::NBTextColor{0.5, 0.5, 0.5, 1};
    a.centered = true;
    util::NBStyledText text;
    text.append("\n\n" + message + "\n\n", a);
    if (!explanation.empty()) {
        a.font->bold = false;
        // Whatever part follows starts on a line of its own.
        text.append(explanation + "\n\n", a);
    }
    addAttributedStringLocked(text, true);
}

// Greys only text that is black or has no colour, so quote colours and coloured HTML within the
// range are kept.
void NBMessageContent::colorSignature(util::NBStyledText& text, size_t location, size_t length) {
    text.changeAttributes(location, length, [](util::NBTextAttributes& a) {
        if (!a.foregroundColor || a.foregroundColor->isBlack())
            a.foregroundColor = util::NBTextColor{0.5, 0.5, 0.5, 1};
    });
}

// Builds the header block for a caller that places it itself: nothing is added to the pending
// text, but the divider's cell is registered so it can be drawn. When headers are hidden the
// result is empty and has no divider.
util::NBStyledText NBMessageContent::formattedHeaders(double* column) {
    std::lock_guard lock(m_lock);
    util::NBStyledText headers = formattedHeadersLocked(column);
    if (!headers.empty()) {
        auto divider = std::make_shared<util::NBFileWrapper>();
        headers.appendAttachment(divider);
        headers.append("\n");
        m_cells[divider.get()] = std::make_shared<LineAttachmentCell>();
    }
    return headers;
}

std::string NBMessageContent::headerText(const std::string& stored, uint64_t encoding) {
    // Header values are held one character per received byte: their bytes
    // are decoded once, by their encoded words or else in the group's encoding.
    const std::optional<std::string> bytes =
        platform::encodeString(stored, platform::ISOLatin1StringEncoding, false);
    // A value with characters that do not fit in one byte cannot be turned back into received
    // bytes and is returned as it is.
    if (!bytes)
        return stored;
    if (std::optional<std::string> words = util::decodeHeaderLine(*bytes))
        return *words;
    platform::StringEncoding e = platform::ISOLatin1StringEncoding;
    if (encoding != 0)
        e = static_cast<platform::StringEncoding>(encoding);
    return util::zcStringWithEncoding(*bytes, e).value_or(stored);
}

// Builds the visible headers as tabbed lines, label then value, and reports in column the width
// the labels need. The divider is left to the callers. Call with m_lock held.
util::NBStyledText NBMessageContent::formattedHeadersLocked(double* column) {
    util::NBStyledText block;
    NBHeaderList headers = m_currentMessage ? m_currentMessage->headers() : NBHeaderList{};
    if (!m_currentMessage || headers.empty() || m_createdInCode ||
        (!m_showFullHeaders && m_settings.headerDetails == 0)) {
        m_headersLength = 0;
        return block;
    }
    // Mode 1 shows the standard four headers, 2 all of them, 3 the names chosen in the settings.
    // Mode 0 has already returned above, unless full headers were requested, which act as mode 2.
    int mode = m_showFullHeaders ? 2 : m_settings.headerDetails;
    std::vector<std::string> custom;
    for (const auto& name : m_settings.customHeaderDetails)
        custom.push_back(lowercased(name));
    static const std::vector<std::string> standard{"from", "subject", "date", "newsgroups"};
    const double size = m_settings.fontSize;
    QFont boldFont(QStringLiteral("Helvetica"));
    boldFont.setPointSizeF(size);
    boldFont.setBold(true);
    QFontMetricsF metrics(boldFont);
    double widest = 0;
    util::NBTextAttributes plain = headerAttributes(size, false), bold = headerAttributes(size, true);
    util::NBTextAttributes grey = bold;
    grey.foregroundColor = util::NBTextColor{0.5, 0.5, 0.5, 1};
    for (const auto& header : headers) {
        std::string lower = lowercased(header.name);
        bool shown = mode == 2 || (mode == 1 && std::count(standard.begin(), standard.end(), lower)) ||
                     (mode == 3 && std::count(custom.begin(), custom.end(), lower));
        if (!shown)
            continue;
        std::string label = header.name;
        // Tests the name as spelled, while the choice above ignores case. "subject" becomes
        // "Subject", and a header already written "Subject" keeps its name, so both reach the bold
        // value below.
        if (std::count(standard.begin(), standard.end(), header.name))
            label = localizedHeaderName(header.name);
        // Measured in the bold font used for the labels and including the space after the colon,
        // so the value column clears the longest label.
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(label + ": ")));
        std::string value = headerText(header.value, m_encoding);
        block.append("\t", bold);
        block.append(label + ":", grey);
        block.append("\t", plain);
        block.append(value, label == "Subject" ? bold : plain);
        block.append("\n", plain);
    }
    if (column)
        *column = widest;
    // The extra 2 stands for the divider and the line break that callers append to a block that is
    // not empty.
    m_headersLength = block.empty() ? 0 : static_cast<int32_t>(block.length() + 2);
    return block;
}
