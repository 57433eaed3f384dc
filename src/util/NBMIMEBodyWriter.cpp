// SPDX-License-Identifier: MIT
#include "NBMIMEBodyWriter.h"

#include "DataEncoding.h"
#include "Formatting.h"
#include "Log.h"
#include "StringHelpers.h"
#include "TextEncoding.h"
#include "UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace util {

namespace {

// Turns styled text into the headers and body of a MIME message, as flowed plain text or as HTML
// with a plain alternative. dataUsingEncoding takes the HTML path only when asked to and
// isRichText finds styling; both paths add to the caller's headers and return the body. A file
// stands in the text as kAttachmentCharacter, with its wrapper in the attributes there. The plain
// path makes such files parts between pieces of text, while webArchive lists them as resources
// under temporary URLs that htmlContentsUsingEncoding replaces with cid: links. Both paths fold
// lines with flowText.
bool isNewline(char32_t c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isBreakable(char32_t c) {
    return isNewline(c) || isWhitespaceOrNewline(c);
}

std::string encodeText(std::string_view utf8, platform::StringEncoding encoding) {
    // When the encoder gives nothing, the UTF-8 bytes go out as they are, so that the text is not
    // dropped.
    if (auto bytes = platform::encodeString(utf8, encoding, true))
        return *bytes;
    return std::string(utf8);
}

// A file name for a quoted MIME parameter: ASCII without CR, LF or NUL (an
// RFC 2047 word otherwise), with quotes and backslashes escaped.
std::string quotedParameter(std::string_view name) {
    // Encoding comes before escaping, because the escapes must fit the text that ends up between
    // the quotes.
    std::string encoded = encodeHeaderLine(name, platform::UTF8StringEncoding);
    std::string out;
    for (char c : encoded) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::string fileNameOf(const NBFileWrapper& file) {
    return file.filename.empty() ? file.preferredFilename : file.filename;
}

// Goes by code points, not bytes: nextCodePoint moves `index`, and the bytes from `start` to
// `index` are the character as it stood. What the target encoding cannot hold becomes a numeric
// reference, so the euro sign in Latin-1 is written as "&#x20AC;" and survives a narrow charset.
std::string htmlEscape(std::string_view utf8, platform::StringEncoding encoding) {
    std::string out;
    std::size_t index = 0;
    while (index < utf8.size()) {
        std::size_t start = index;
        char32_t c = nextCodePoint(utf8, index);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            if (c < 0x80 || platform::canBeConvertedToEncoding(utf8.substr(start, index - start), encoding)) {
                out.append(utf8.substr(start, index - start));
            } else {
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "&#x%X;", static_cast<unsigned>(c));
                out += buffer;
            }
        }
    }
    return out;
}

std::string cssColor(const NBTextColor& color) {
    // Values outside 0 to 1 are clamped before scaling, so 1.7 gives 255 and 0.5 gives 127.5,
    // rounded to 128. The result has at most three digits, which keeps the text well inside the
    // buffer.
    auto channel = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "rgb(%d, %d, %d)", channel(color.red), channel(color.green),
                  channel(color.blue));
    return buffer;
}

} // namespace

NBMIMEBodyWriter::NBMIMEBodyWriter(NBStyledText text, MIMETypeResolver resolver)
    : m_text(std::move(text)), m_resolver(std::move(resolver)) {}

std::string NBMIMEBodyWriter::makeBoundary() {
    char buffer[64];
    long a = ::random();
    long b = ::random();
    // random() stays below 2^31, so each number has nine or ten digits and the text fits the
    // buffer. Dashes and digits alone need no quotes in a header parameter, which
    // htmlContentsUsingEncoding relies on.
    std::snprintf(buffer, sizeof buffer, "--------------%09ld%09ld", a, b);
    return buffer;
}

std::string NBMIMEBodyWriter::builtInMIMEType(std::string_view extension) {
    static const std::pair<const char*, const char*> table[] = {
        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},     {"jpe", "image/jpeg"},
        {"gif", "image/gif"},       {"png", "image/png"},       {"tif", "image/tiff"},
        {"tiff", "image/tiff"},     {"bmp", "image/bmp"},       {"webp", "image/webp"},
        {"txt", "text/plain"},      {"html", "text/html"},      {"htm", "text/html"},
        {"pdf", "application/pdf"}, {"zip", "application/zip"}, {"nzb", "application/x-nzb"},
        {"mp3", "audio/mpeg"},      {"wav", "audio/x-wav"},     {"mp4", "video/mp4"},
        {"avi", "video/x-msvideo"}, {"mov", "video/quicktime"},
    };
    // The comparison is exact, so the extension has to be in lower case, as fileType delivers it.
    for (const auto& [ext, type] : table)
        if (extension == ext)
            return type;
    return {};
}

std::string NBMIMEBodyWriter::mimeTypeForFileName(std::string_view filename) const {
    std::optional<std::string> extension = fileType(filename);
    std::string type;
    if (extension)
        type = m_resolver ? m_resolver(*extension) : builtInMIMEType(*extension);
    return type.empty() ? "application/octet-stream" : type;
}

int NBMIMEBodyWriter::quoteLevelAtLocation(const NBStyledText& text, std::size_t location) {
    // The level is the indent in whole steps of kQuoteLevelIndent: two and a half steps count as
    // level 2, less than one as 0. The test is written as a negation so that a NaN indent also
    // ends at 0.
    const NBTextAttributes& attributes = text.attributesAt(location);
    if (!attributes.headIndent || !(*attributes.headIndent > 0))
        return 0;
    return static_cast<int>(*attributes.headIndent / kQuoteLevelIndent);
}

// Writes each paragraph, up to a newline character or the end, as one or more lines that share a
// quote prefix. The level is read at the paragraph's first character and holds for all of it;
// `quoted` adds one more. Empty text gives an empty result, and a last paragraph without a newline
// still gets one.
std::string NBMIMEBodyWriter::flowText(const NBStyledText& text, platform::StringEncoding encoding,
                                       bool quoted) {
    const std::u32string& chars = text.characters();
    // Signed, because the backward search for a break counts down past `e`, which may be 0.
    const auto total = static_cast<std::ptrdiff_t>(chars.size());
    std::string result;
    std::ptrdiff_t start = 0;
    while (start < total) {
        std::ptrdiff_t e = start;
        std::ptrdiff_t d = e;
        while (d < total && !isNewline(chars[static_cast<std::size_t>(d)]))
            ++d;
        int level = quoteLevelAtLocation(text, static_cast<std::size_t>(e)) + (quoted ? 1 : 0);
        std::string prefix = level > 0 ? std::string(static_cast<std::size_t>(level), '>') + " " : "";
        std::string lines;
        auto piece = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
            return text.utf8(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
        };
        // Two limits: a paragraph below 80 characters stays whole, a longer one is cut until at
        // most 72 are left. With 100 characters and the last usable space at offset 70, the first
        // line takes 70 characters and the other 29 form the second. The quote prefix is not
        // counted.
        if (d - e >= 80) {
            while (d - e > 72) {
                std::ptrdiff_t m = -1;
                // More than 72 characters are left, so e + 71 is inside the paragraph. A break
                // found there gives 71 characters and the trailing space, 72 in all.
                for (std::ptrdiff_t i = e + 71; i >= e; --i)
                    if (isBreakable(chars[static_cast<std::size_t>(i)])) {
                        m = i;
                        break;
                    }
                // A word too long for the line is not cut: the line runs on to the next break.
                // That search cannot leave the paragraph, since the newline at `d` counts as a
                // break as well.
                if (m < 0) {
                    m = total;
                    for (std::ptrdiff_t i = e; i < total; ++i)
                        if (isBreakable(chars[static_cast<std::size_t>(i)])) {
                            m = i;
                            break;
                        }
                }
                // The break character becomes the trailing space that marks the line as flowed.
                lines += prefix + piece(e, m) + " \n";
                e = m + 1;
            }
        }
        lines += prefix;
        // A long word that reached the paragraph's end leaves `e` at d + 1; the test keeps piece()
        // from being given a negative length.
        if (e < d)
            lines += piece(e, d);
        lines += '\n';
        result += encodeText(lines, encoding);
        start = d + 1;
    }
    return result;
}

std::string NBMIMEBodyWriter::dataForAttachment(const NBFileWrapper& file,
                                                std::vector<std::string>& headers) const {
    // The headers collected here belong to the attachment's own part; the caller writes them ahead
    // of the returned base64 text. The same escaped name goes into Content-Type and
    // Content-Disposition.
    std::string name = fileNameOf(file);
    std::string quoted = quotedParameter(name);
    headers.push_back("Content-Type: " + mimeTypeForFileName(name) + "; name=\"" + quoted + "\"");
    headers.push_back("Content-Transfer-Encoding: base64");
    headers.push_back("Content-Disposition: inline; filename=\"" + quoted + "\"");
    return dataByBase64EncodingData(file.contents);
}

std::string NBMIMEBodyWriter::plainTextContentsUsingEncoding(platform::StringEncoding encoding, bool quoted,
                                                             std::vector<std::string>& headers) const {
    // The clean-up below deletes characters, so it works on a copy and m_text keeps its spaces for
    // later calls.
    NBStyledText copy = m_text;
    std::string boundary = makeBoundary();
    headers.push_back("MIME-Version: 1.0");

    // Trailing spaces would read as flowed lines; the signature separator keeps its own.
    const std::u32string separator = U"\n-- \n";
    std::size_t limit = copy.characters().rfind(separator);
    // The limit is the first dash of the last separator line, so the space in "-- " and everything
    // after it stay as they are. In "hi \n-- \nBob" the limit is 4: the space at 2 goes, the limit
    // drops to 3, and the space now at 5 ends the loop.
    limit = limit == std::u32string::npos ? copy.length() : limit + 1;
    for (;;) {
        // Searching from the start again after each deletion takes several spaces before one
        // newline away one by one.
        std::size_t found = copy.characters().find(U" \n");
        if (found == std::u32string::npos || found >= limit)
            break;
        copy.deleteCharacters(found, 1);
        // The separator moves down with each character deleted before it.
        --limit;
    }
    std::string charset(platform::ianaCharsetName(encoding));
    // Without a file the message is a single text part, and the boundary made above goes unused.
    std::size_t firstAttachment = copy.characters().find(kAttachmentCharacter);
    if (firstAttachment == std::u32string::npos) {
        headers.push_back("Content-Type: text/plain; charset=" + charset + "; format=flowed");
        headers.push_back("Content-Transfer-Encoding: 8bit");
        return flowText(copy, encoding, quoted);
    }

    headers.push_back("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"");
    const std::string textPartHead = "--" + boundary + "\nContent-Type: text/plain; charset=" + charset +
                                     "; format=flowed\nContent-Transfer-Encoding: 8bit\n\n";
    std::string body = "This is a multi-part message in MIME format.\n\n";
    // The text before the first file gets a part even when it is empty, so the body opens with
    // text.
    body += textPartHead + flowText(copy.substring(0, firstAttachment), encoding, quoted);
    std::size_t at = firstAttachment;
    while (at != std::u32string::npos) {
        // Each round writes two parts: the file at `at`, then the text up to the next file or the
        // end. "ab", a file and "cd" thus give text, file, text.
        std::size_t next = copy.characters().find(kAttachmentCharacter, at + 1);
        std::size_t end = next == std::u32string::npos ? copy.length() : next;
        body += "--" + boundary + "\n";
        const auto& file = copy.attributesAt(at).attachment;
        NBFileWrapper none;
        std::vector<std::string> partHeaders;
        // A placeholder without a file is sent as a part with an empty name and no contents, so
        // the text around it is still split at the same place.
        std::string data = dataForAttachment(file ? *file : none, partHeaders);
        for (const std::string& line : partHeaders)
            body += line + "\n";
        // The empty line ends the part's headers; without it the data would be read as more
        // headers.
        body += "\n" + data;
        body += textPartHead + flowText(copy.substring(at + 1, end - at - 1), encoding, quoted);
        at = next;
    }
    body += "--" + boundary + "--\n";
    return body;
}

// Writes one div for each line of text and, inside it, the pieces of the attribute runs that cross
// the line. A run over several lines is closed and opened again in each, so no span reaches across
// a div. File contents go to `subresources`, and the HTML refers to them by URL.
NBMIMEBodyWriter::WebArchive NBMIMEBodyWriter::webArchive(platform::StringEncoding encoding) const {
    WebArchive archive;
    archive.textEncodingName = std::string(platform::ianaCharsetName(encoding));
    std::string html = "<!DOCTYPE html>\n<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                       "charset=" +
                       archive.textEncodingName + "\"></head>\n<body>\n";
    const std::u32string& chars = m_text.characters();
    std::size_t start = 0;
    while (start < chars.size()) {
        std::size_t end = start;
        while (end < chars.size() && !isNewline(chars[end]))
            ++end;
        int level = quoteLevelAtLocation(start);
        html += level > 0 ? "<div style=\"margin-left: " + std::to_string(level * 12) + "pt\">" : "<div>";
        // A div with nothing in it has no height, so a blank line needs the break to show.
        if (start == end)
            html += "<br>";
        for (const NBStyledText::Run& run : m_text.runs()) {
            // The part of the run that lies on this line: a run of 10 characters from 5 and a line
            // from 8 to 20 share 8 to 15.
            std::size_t from = std::max(run.location, start);
            std::size_t to = std::min(run.location + run.length, end);
            if (from >= to)
                continue;
            const NBTextAttributes& a = run.attributes;
            std::string style;
            if (a.foregroundColor)
                style += "color: " + cssColor(*a.foregroundColor) + "; ";
            if (a.font) {
                // Single quotes around the family, because the style attribute itself stands in
                // double quotes.
                if (!a.font->family.empty())
                    style += "font-family: '" + htmlEscape(a.font->family, encoding) + "'; ";
                style += "font-size: " + std::to_string(static_cast<int>(a.font->pointSize)) + "pt; ";
                if (a.font->bold)
                    style += "font-weight: bold; ";
                if (a.font->italic)
                    style += "font-style: italic; ";
            }
            if (a.underline && *a.underline)
                style += "text-decoration: underline; ";
            std::string open = style.empty() ? "" : "<span style=\"" + style + "\">";
            std::string close = style.empty() ? "" : "</span>";
            if (a.link) {
                open += "<a href=\"" + htmlEscape(*a.link, encoding) + "\">";
                // The link opens inside the span, so it has to close before it.
                close = "</a>" + close;
            }
            html += open;
            for (std::size_t i = from; i < to; ++i) {
                // Without a file in the run's attributes the character is written like other text.
                if (chars[i] == kAttachmentCharacter && a.attachment) {
                    WebArchive::Resource resource;
                    resource.filename = fileNameOf(*a.attachment);
                    resource.mimeType = mimeTypeForFileName(resource.filename);
                    resource.data = a.attachment->contents;
                    // The running number keeps two files of the same name apart, and the slash
                    // after it keeps number 1 from matching the start of number 10 when the URLs
                    // are searched for and replaced.
                    resource.url = "file:///nimbrel-attachment/" +
                                   std::to_string(archive.subresources.size()) + "/" +
                                   stringByEncodingURL(stringByEscapingFileString(resource.filename));
                    std::string name = htmlEscape(resource.filename, encoding);
                    if (resource.mimeType.rfind("image/", 0) == 0)
                        html += "<img src=\"" + resource.url + "\" alt=\"" + name + "\">";
                    else
                        html += "<a href=\"" + resource.url + "\">" + name + "</a>";
                    archive.subresources.push_back(std::move(resource));
                } else {
                    html += htmlEscape(m_text.utf8(i, 1), encoding);
                }
            }
            html += close;
        }
        html += "</div>\n";
        // Steps over the newline character; the div already stands for it.
        start = end + 1;
    }
    html += "</body></html>\n";
    archive.html = encodeText(html, encoding);
    return archive;
}

// Builds a multipart/alternative body with the plain text first and the HTML last, as readers show
// the last form they can handle. When there are files, the HTML and its resources are wrapped in
// an inner multipart/related with a boundary of its own.
std::string NBMIMEBodyWriter::htmlContentsUsingEncoding(platform::StringEncoding encoding,
                                                        std::vector<std::string>& headers) const {
    WebArchive archive = webArchive(encoding);
    if (archive.mimeType != "text/html")
        platform::logf("CONDITION FAILED: %s", "Expected body to be html");
    std::string b1 = makeBoundary();
    headers.push_back("MIME-Version: 1.0");
    headers.push_back("Content-type: multipart/alternative; boundary=" + b1);

    std::string charset(platform::ianaCharsetName(encoding));
    std::string body = "This is a multi-part message in MIME format.\n\n";
    body += "--" + b1 + "\nContent-Type: text/plain; charset=" + charset +
            "; format=flowed\nContent-Transfer-Encoding: 8bit\n\n";
    // The plain alternative names each attached file where it stood.
    NBStyledText plain;
    for (const NBStyledText::Run& run : m_text.runs()) {
        NBTextAttributes attributes = run.attributes;
        // The file is dropped because its name now stands in as text; the other attributes stay,
        // so flowText still finds the indent that gives the quote level.
        attributes.attachment.reset();
        for (std::size_t i = run.location; i < run.location + run.length; ++i) {
            if (m_text.characters()[i] == kAttachmentCharacter && run.attributes.attachment)
                plain.append("[" + fileNameOf(*run.attributes.attachment) + "]", attributes);
            else
                plain.append(m_text.utf8(i, 1), attributes);
        }
    }
    body += flowText(plain, encoding, false);
    body += "--" + b1 + "\n";

    // The archive holds encoded bytes, so they are decoded for the URL replacement and encoded
    // again afterwards, with Latin-1 standing in when the charset name is not recognised.
    platform::StringEncoding htmlEncoding = platform::encodingForIANACharsetName(archive.textEncodingName);
    if (htmlEncoding == platform::InvalidStringEncoding)
        htmlEncoding = platform::ISOLatin1StringEncoding;
    std::string html = platform::decodeString(archive.html, htmlEncoding)
                           .value_or(platform::decodeString(archive.html, platform::ISOLatin1StringEncoding)
                                         .value_or(std::string()));
    std::string b2;
    std::vector<std::string> contentIds;
    if (!archive.subresources.empty()) {
        b2 = makeBoundary();
        // These lines are the headers of the second alternative; the blank line and the inner
        // boundary open its first part, whose headers follow below. With no resources, the
        // text/html headers come straight after the outer boundary.
        body += "Content-Type: multipart/related; boundary=" + b2 + "; type=\"text/html\"\n\n";
        body += "--" + b2 + "\n";
        for (const auto& resource : archive.subresources) {
            std::string contentId = uuid();
            // Kept in the order of `subresources`, since the loop that writes the parts finds each
            // id by index.
            contentIds.push_back(contentId);
            std::string cid = "cid:" + contentId;
            for (std::size_t at = html.find(resource.url); at != std::string::npos;
                 at = html.find(resource.url, at + cid.size()))
                html.replace(at, resource.url.size(), cid);
        }
    }
    body += "Content-Type: text/html; charset=" + archive.textEncodingName +
            "\nContent-Transfer-Encoding: 8bit\n\n";
    std::optional<std::string> htmlBytes = platform::encodeString(html, htmlEncoding);
    // The second attempt uses Latin-1; if that gives nothing either, the HTML part is sent empty.
    if (!htmlBytes)
        htmlBytes = platform::encodeString(html, platform::ISOLatin1StringEncoding, true);
    body += htmlBytes.value_or(std::string());
    if (!archive.subresources.empty()) {
        for (std::size_t i = 0; i < archive.subresources.size(); ++i) {
            const auto& resource = archive.subresources[i];
            std::string name = quotedParameter(resource.filename);
            body += "--" + b2 + "\n";
            body += "Content-Disposition: inline; filename=\"" + name + "\"\n";
            body += "Content-Transfer-Encoding: base64\n";
            body += "Content-Type: " + resource.mimeType + "; name=\"" + name + "\"\n";
            // The id stands in angle brackets here but without them in the cid: link; that is how
            // the two forms are matched.
            body += "Content-Id: <" + contentIds[i] + ">\n\n";
            body += dataByBase64EncodingData(resource.data);
        }
        // The inner multipart has to be closed before the outer one.
        body += "--" + b2 + "--\n\n";
    }
    body += "--" + b1 + "--\n";
    return body;
}

std::string NBMIMEBodyWriter::dataUsingEncoding(platform::StringEncoding encoding,
                                                std::vector<std::string>& headers, bool useHTML) const {
    // Unstyled text goes out as plain text even when HTML was asked for.
    if (useHTML && isRichText())
        return htmlContentsUsingEncoding(encoding, headers);
    return plainTextContentsUsingEncoding(encoding, false, headers);
}

// Compares which attributes the later runs set with those of the first run, not their values. Text
// in a single run therefore counts as plain, however it is styled.
bool NBMIMEBodyWriter::isRichText() const {
    const auto& runs = m_text.runs();
    if (runs.empty())
        return false;
    // The colour bit is set on both sides, so that merely having a colour makes no difference; the
    // colour itself is judged further down.
    const unsigned base = runs.front().attributes.keys() | NBTextAttributes::ColorKey;
    for (std::size_t i = 1; i < runs.size(); ++i) {
        const NBStyledText::Run& run = runs[i];
        // A file is no styling: the plain path can send it as a part.
        if (run.length == 1 && m_text.characters()[run.location] == kAttachmentCharacter)
            continue;
        unsigned keys = run.attributes.keys() | NBTextAttributes::ColorKey | NBTextAttributes::ParagraphKey;
        if (keys != base)
            return true;
        const auto& a = run.attributes;
        // A colour other than black counts only in text without indent, so coloured quotes do not
        // make the message rich.
        if (a.headIndent.value_or(0) == 0 && a.foregroundColor && !a.foregroundColor->isBlack())
            return true;
    }
    return false;
}

} // namespace util
