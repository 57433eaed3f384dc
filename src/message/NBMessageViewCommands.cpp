// SPDX-License-Identifier: MIT
// The commands on a shown article: reply text, mail URLs, ROT13, paging,
// saving attachments and what a drag hands out.
#include "NBMessageView.h"

#include "EmailAddress.h"
#include "NBAttachmentCell.h"
#include "NBDatabaseObjectID.h"
#include "NBMessageTempFolder.h"
#include "NBPoster.h"
#include "StringEncoding.h"
#include "TextEncoding.h"

#include <QDateTime>
#include <QScrollBar>
#include <QUrl>

#include <cmath>

namespace {

// One query value: everything but unreserved characters escaped, so "&",
// "=" and "?" in it can never start another field.
std::string escaped(const std::string& text) {
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

// Falls back to the stored subject when it does not decode in the given encoding. Without a
// message the result is empty, which the reply URL takes as "no subject" and the forward URL turns
// into a bare "Fwd: ".
std::string subjectOf(const NBRef<NBMessage>& message, uint64_t encoding) {
    if (!message)
        return {};
    std::string subject = message->subject();
    return util::decodeWithEncoding(subject, static_cast<platform::StringEncoding>(encoding))
        .value_or(subject);
}

} // namespace

// Quotes the selection, or else the body up to the signature. Selected positions count from the
// top of the shown text, headers included, while the body text starts after the headers, so they
// are shifted before use.
util::NBStyledText NBMessageView::replyText() {
    util::NBStyledText body = m_content->messageBody();
    size_t bodyLength = m_content->bodyLength();
    bodyLength = std::min(bodyLength, body.length());
    size_t sig = m_content->sigLocation();
    // A signature location of 0 stands for no signature; the quote then runs to the end of the
    // body.
    size_t end = sig != 0 ? std::min<size_t>(sig, bodyLength) : bodyLength;
    size_t from = 0, to = end;
    auto [p, n] = selectedRange();
    size_t headers = static_cast<size_t>(std::max(0, headersLength()));
    // A selection that lies wholly in the headers is ignored. With 100 header characters, position
    // 90 and length 30 give body start 0 and length 20; position 120 and length 30 give start 20
    // and length 30.
    if (n > 0 && p + n > headers) {
        size_t start = p >= headers ? p - headers : 0;
        size_t length = p >= headers ? n : n - (headers - p);
        // Both ends are held to the signature limit, so a selection made inside the signature
        // yields an empty quote.
        from = std::min(start, end);
        to = std::min(start + length, end);
    }
    const std::u32string& chars = body.characters();
    while (to > from && chars[to - 1] == U'\n')
        --to;
    util::NBStyledText selected = body.substring(from, to - from);
    util::NBStyledText reply;
    for (const auto& run : selected.runs()) {
        util::NBTextAttributes a = run.attributes;
        // Each character of an attachment run becomes the text "<image>". The attachment is
        // dropped from the attributes first, or the replacement text would still carry it.
        if (a.attachment) {
            a.attachment.reset();
            for (size_t i = 0; i < run.length; ++i)
                reply.append("<image>", a);
        } else {
            reply.append(selected.characters().substr(run.location, run.length), a);
        }
    }
    setQuoteLevel(0);
    reply.append("\n\n", textAttributes());
    // Raises the quote by one level but leaves out the two closing newlines, where the answer
    // begins. A length of 2 means nothing was quoted.
    if (reply.length() > 2)
        adjustQuoteLevel(reply, 0, reply.length() - 2, 1, true);
    return reply;
}

// Builds a mailto URL from the first word of the poster's full name that is recognised as an
// address. No message, poster, body or address gives nullopt.
std::optional<std::string> NBMessageView::replyEmailMessage() const {
    NBRef<NBMessage> message = currentMessage();
    if (!message || !message->posterid())
        return std::nullopt;
    NBRef<NBPoster> poster = refCast<NBPoster>(message->posterid()->object());
    util::NBStyledText body = m_content->messageBody();
    if (!poster || poster->name().empty() || body.empty())
        return std::nullopt;
    std::optional<std::string> address;
    std::string fullName = poster->fullName();
    size_t pos = 0;
    while (pos < fullName.size() && !address) {
        size_t startWord = fullName.find_first_not_of(" \t\r\n", pos);
        if (startWord == std::string::npos)
            break;
        size_t endWord = fullName.find_first_of(" \t\r\n", startWord);
        if (endWord == std::string::npos)
            endWord = fullName.size();
        std::string word = fullName.substr(startWord, endWord - startWord);
        util::TextRange range{0, word.size()};
        address = util::urlEmailAddressUsingRange(word, range);
        pos = endWord;
    }
    if (!address)
        return std::nullopt;
    std::string mailbox = address->substr(7);
    std::string url = "mailto:" + QUrl::toPercentEncoding(QString::fromStdString(mailbox), "@").toStdString();
    std::string subject = subjectOf(message, m_content->viewEncoding());
    // The quoted body depends on the subject: with an empty one the URL holds just the address.
    if (!subject.empty()) {
        if (subject.rfind("Re: ", 0) != 0)
            subject = "Re: " + subject;
        url += "?subject=" + escaped(subject);
        std::string text = body.utf8();
        std::string date;
        if (auto posted = message->postDate())
            date = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(*posted), Qt::UTC)
                       .toString(Qt::RFC2822Date)
                       .toStdString();
        std::string quoted;
        const std::u32string& chars = body.characters();
        // Each line gets one more '>' than its own quote level.
        std::u32string out;
        for (size_t i = 0; i < chars.size(); ++i) {
            out += chars[i];
            // Markers go in after a newline that has text behind it, so a final newline opens no
            // empty quoted line. The first line gets its "> " where the whole quotation is put
            // together.
            if (chars[i] == U'\n' && i + 1 < chars.size()) {
                // Twelve units of head indent make one quote level: an indent of 24 is level 2 and
                // gives ">>> ", no indent gives "> ".
                int q = static_cast<int>(std::floor(body.attributesAt(i + 1).headIndent.value_or(0) / 12));
                out.append(static_cast<size_t>(q + 1), U'>');
                out += U' ';
            }
        }
        util::NBStyledText quotedBody;
        quotedBody.append(out, {});
        quoted = "On " + date + ", " + poster->name() + " said:\n\n> " + quotedBody.utf8() + "\n\n";
        url += "&body=" + escaped(quoted);
    }
    // If the full URL does not parse strictly, the plain address URL still opens a mail without
    // subject and quotation.
    if (!QUrl(QString::fromStdString(url), QUrl::StrictMode).isValid())
        return *address;
    return url;
}

// Unlike the reply, this names no recipient and sends the body unquoted, signature included. An
// empty body gives nullopt.
std::optional<std::string> NBMessageView::forwardEmailMessage() const {
    util::NBStyledText body = m_content->messageBody();
    if (body.empty())
        return std::nullopt;
    std::string subject = subjectOf(currentMessage(), m_content->viewEncoding());
    if (subject.rfind("Fwd: ", 0) != 0)
        subject = "Fwd: " + subject;
    return "mailto:?subject=" + escaped(subject) + "&body=" + escaped(body.utf8());
}

// ROT13 is its own inverse, so a second call on the same range restores the text. The result goes
// back into the content, which is also where replyText() reads the body.
void NBMessageView::unscrambleText() {
    auto rot13 = [](util::NBStyledText& text, size_t location, size_t length) {
        std::u32string chars = text.characters().substr(location, length);
        for (char32_t& c : chars) {
            // Shifts by 13 within the 26 letters: "n" is 13, 13 + 13 wraps to 0, so it becomes
            // "a". Other characters stay, and the length does not change.
            if (c >= U'a' && c <= U'z')
                c = U'a' + (c - U'a' + 13) % 26;
            else if (c >= U'A' && c <= U'Z')
                c = U'A' + (c - U'A' + 13) % 26;
        }
        text.replaceCharacters(location, chars);
    };
    util::NBStyledText body = m_content->messageBody();
    auto [p, n] = selectedRange();
    // Without a parsed body the shown text itself is rotated, so selected positions apply as they
    // are, with no header shift.
    if (body.empty()) {
        util::NBStyledText shown = styledText();
        if (n == 0) {
            p = 0;
            n = shown.length();
        }
        rot13(shown, p, n);
        setStyledText(std::move(shown));
        return;
    }
    size_t headers = static_cast<size_t>(std::max(0, headersLength()));
    size_t from = 0, length = body.length();
    if (n > 0 && p + n > headers) {
        from = p >= headers ? p - headers : 0;
        length = p >= headers ? n : n - (headers - p);
        // The start is limited first; otherwise the unsigned subtraction below could wrap around.
        from = std::min(from, body.length());
        length = std::min(length, body.length() - from);
    }
    rot13(body, from, length);
    m_content->setMessageBody(std::move(body));
    redisplay();
}

// Returns false at the top without scrolling, which tells the caller that there was no page left
// to turn.
bool NBMessageView::pageUp() {
    QScrollBar* bar = verticalScrollBar();
    if (bar->value() <= bar->minimum())
        return false;
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    return true;
}

bool NBMessageView::pageDown() {
    QScrollBar* bar = verticalScrollBar();
    if (bar->value() >= bar->maximum())
        return false;
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    return true;
}

bool NBMessageView::hasAttachments() const {
    return !m_content->namedSegments().empty();
}

// Returns the paths in segment order. A segment for which saveFile gives no path is left out, and
// the remaining ones are still saved.
std::vector<std::string>
NBMessageView::saveMessageAttachmentsAtPath(const std::string& folder,
                                            const std::function<bool(const std::string&)>& ask) {
    std::vector<std::string> written;
    for (const auto& segment : m_content->namedSegments())
        if (auto path = NBMessageTempFolder::saveFile(folder, segment->filename(), segment->data(), ask))
            written.push_back(*path);
    return written;
}

// The index counts in the shown text, headers included. An empty string means there is no file to
// drag at that place.
std::string NBMessageView::draggedFileAt(size_t index) const {
    const util::NBTextAttributes& a = styledText().attributesAt(index);
    if (!a.attachment)
        return {};
    NBAttachmentCell* cell = attachmentCell(a.attachment.get());
    return cell ? cell->filePath() : std::string();
}
