// SPDX-License-Identifier: MIT
// Header blocks of articles and MIME parts: collecting the lines, reading
// Content-Type, Content-Transfer-Encoding, Content-Disposition and
// MIME-Version, file names and the MIME type table.
#include "NBBinaryDecoder.h"

#include "Log.h"
#include "NBDownloadFile.h"
#include "StringEncoding.h"
#include "UnicodeText.h"

#include <algorithm>
#include <map>

namespace {

// Works on raw Latin-1 bytes, where 0xA0 is the no-break space. In UTF-8 the same byte can be the
// tail of a letter ("à" is C3 A0), so converted text goes through trimText instead.
bool isWhite(unsigned char c) {
    return c == ' ' || c == '\t' || c == 0xA0;
}

// Trims white space (including the Latin-1 no-break space) from raw bytes.
std::string_view trimBytes(std::string_view bytes) {
    while (!bytes.empty() && isWhite(static_cast<unsigned char>(bytes.front())))
        bytes.remove_prefix(1);
    while (!bytes.empty() && isWhite(static_cast<unsigned char>(bytes.back())))
        bytes.remove_suffix(1);
    return bytes;
}

// UTF-8 text back to ISO Latin-1 bytes; characters beyond Latin-1 become "?".
std::string utf8ToLatin1(std::string_view text) {
    std::string bytes;
    // ASCII bytes are copied, a two-byte sequence is folded into one byte, and a longer sequence
    // becomes a single "?".
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            // The lead byte gives the top five bits and the next byte the low six: C3 A9 ("é") is
            // 3 << 6 | 0x29 = 0xE9, which fits Latin-1.
            unsigned value = ((c & 0x1FU) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3FU);
            bytes += value < 0x100 ? static_cast<char>(value) : '?';
            ++i;
        } else if ((c & 0xC0) != 0x80) {
            // Reached by the lead byte of a longer sequence, or by a two-byte lead at the very
            // end. Continuation bytes match no branch and add nothing, so one character does not
            // turn into several question marks.
            bytes += '?';
        }
    }
    return bytes;
}

// Changes ASCII letters alone, independent of the locale, so multi-byte UTF-8 characters pass
// through unharmed.
std::string lowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    return result;
}

// White space here is the text's (UTF-8): the no-break space is two bytes.
std::string_view trimText(std::string_view text) {
    // Returns how many bytes of white space stand at the chosen end: 1 for a blank or tab, 2 for a
    // UTF-8 no-break space, 0 for none, which ends the trimming loops below.
    auto isSpace = [](std::string_view t, bool front) -> size_t {
        if (t.empty())
            return 0;
        if (front) {
            if (t[0] == ' ' || t[0] == '\t')
                return 1;
            if (t.size() >= 2 && static_cast<unsigned char>(t[0]) == 0xC2 &&
                static_cast<unsigned char>(t[1]) == 0xA0)
                return 2;
            return 0;
        }
        if (t.back() == ' ' || t.back() == '\t')
            return 1;
        if (t.size() >= 2 && static_cast<unsigned char>(t[t.size() - 2]) == 0xC2 &&
            static_cast<unsigned char>(t.back()) == 0xA0)
            return 2;
        return 0;
    };
    while (size_t n = isSpace(text, true))
        text.remove_prefix(n);
    while (size_t n = isSpace(text, false))
        text.remove_suffix(n);
    return text;
}

// The result holds at least one piece, even for an empty value, so parseContentType can read
// pieces[0] unchecked. A trailing ";" yields an empty last piece, which headerArgs skips.
std::vector<std::string> splitAtSemicolons(const std::string& value) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t end = value.find(';', start);
        pieces.push_back(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return pieces;
}

// name=value parameters; names lowercased, one pair of enclosing quotes removed.
std::map<std::string, std::string> headerArgs(const std::vector<std::string>& pieces, size_t first) {
    // Callers pass 1 as the first index, because piece 0 is the media type or the disposition and
    // not a parameter. When a name occurs twice, the later value replaces the earlier one.
    std::map<std::string, std::string> args;
    for (size_t i = first; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        if (trimText(piece).empty())
            continue;
        // The split is at the first "=", so a value may itself hold that character, as MIME
        // boundaries often do.
        size_t equals = piece.find('=');
        if (equals == std::string::npos) {
            platform::conditionFailed("expecting name=val arg");
            continue;
        }
        std::string name = lowercased(trimText(std::string_view(piece).substr(0, equals)));
        std::string value;
        // A name with nothing after its "=" is still stored, with an empty value.
        if (equals + 1 == piece.size())
            platform::conditionFailed("expecting name=val arg");
        else
            value = piece.substr(equals + 1);
        // The length test keeps a lone quote character from being taken as both ends of a pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        args[name] = value;
    }
    return args;
}

// Reads optional blanks, an optional minus and then digits up to the first other character:
// "12abc" gives 12. No digits at all give 0.
int32_t parseInt(const std::string& text) {
    int64_t value = 0;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (negative)
        ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Testing after each digit keeps the 64-bit value far from overflow. A number too big for
        // int32_t counts as 0, the same as a missing one.
        if (value > INT32_MAX)
            return 0;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

void NBBinaryDecoder::addHeaderLine(const char* line, int32_t length, NBHeaderList& list) {
    std::string_view bytes(line, static_cast<size_t>(length));
    // A line that starts with a blank or tab continues the header before it. Its leading white
    // space shrinks to one space, so a folded value reads as a single line.
    if (!bytes.empty() && (bytes[0] == ' ' || bytes[0] == '\t')) {
        // A continuation with no header before it has nothing to attach to and is dropped.
        if (list.empty())
            return;
        while (!bytes.empty() && isWhite(static_cast<unsigned char>(bytes.front())))
            bytes.remove_prefix(1);
        list.back().value += ' ';
        list.back().value += util::latin1ToUTF8(bytes);
        return;
    }
    size_t colon = bytes.find(':');
    // Lines without a colon, or with nothing at all after it, make no entry.
    if (colon == std::string_view::npos || colon + 1 >= bytes.size())
        return;
    // Trimming comes before the conversion, because trimBytes looks for Latin-1 white space.
    list.push_back({util::latin1ToUTF8(trimBytes(bytes.substr(0, colon))),
                    util::latin1ToUTF8(trimBytes(bytes.substr(colon + 1)))});
}

// Headers take effect in the order received, so when Content-Type and Content-Disposition both
// give a file name, the later of the two wins.
void NBBinaryDecoder::processHeaders(const NBHeaderList& headers) {
    for (const NBMessageHeader& header : headers)
        parseHeader(header.name, header.value);
}

void NBBinaryDecoder::parseHeader(const std::string& name, const std::string& value) {
    std::string key = lowercased(name);
    if (key == "content-type") {
        parseContentType(value);
    } else if (key == "content-transfer-encoding") {
        // The whole value must match; addHeaderLine has already trimmed it. An unknown name leaves
        // the earlier encoding in force, and that one is then recorded.
        std::string encoding = lowercased(value);
        if (encoding == "base64")
            m_transferEncoding = NBTransferEncoding::Base64;
        else if (encoding == "quoted-printable")
            m_transferEncoding = NBTransferEncoding::QuotedPrintable;
        else if (encoding == "x-uue")
            m_transferEncoding = NBTransferEncoding::UUEncode;
        else if (encoding == "7bit" || encoding == "8bit" || encoding == "binary")
            m_transferEncoding = NBTransferEncoding::Plain;
        recordFileEncoding(m_transferEncoding);
    } else if (key == "content-disposition") {
        std::map<std::string, std::string> args = headerArgs(splitAtSemicolons(value), 1);
        auto filename = args.find("filename");
        if (filename != args.end() && m_currentSegment)
            m_currentSegment->setFilename(normalizeFilename(filename->second).value_or(std::string()));
    } else if (key == "mime-version") {
        // The presence of the header is enough; its value is not looked at. parseMessageLine
        // searches for boundaries only when this flag is set.
        m_isMime = true;
    }
}

// Fills in the current segment from the media type and its parameters, so without a segment there
// is nothing to do. Steps further down build on earlier ones: the file name must be known before
// the ".hqx" ending or the type by extension can be worked out.
void NBBinaryDecoder::parseContentType(const std::string& value) {
    if (!m_currentSegment)
        return;
    std::vector<std::string> pieces = splitAtSemicolons(value);
    const std::string& type = pieces[0];
    m_currentSegment->setMimeType(lowercased(type));
    std::map<std::string, std::string> args = headerArgs(pieces, 1);
    // Gives a pointer into args, or null when the parameter is absent, without adding an entry as
    // operator[] would.
    auto arg = [&args](const char* name) -> const std::string* {
        auto found = args.find(name);
        return found == args.end() ? nullptr : &found->second;
    };

    bool openedChild = false;
    // Only a multipart found in a part's own header opens a child decoder. For one in the article
    // header this decoder reads the parts itself, using its own m_boundary.
    if (m_decodingMimeHeader && startsWith(type, "multipart/")) {
        openedChild = makeChildDecoder();
        if (const std::string* multipartType = arg("type"); multipartType && openedChild)
            m_childDecoder->setMultipartType(*multipartType);
    } else if (type == "message/partial") {
        // A missing number counts as 0 and so does not pass for part 1 below.
        m_part = arg("number") ? parseInt(*arg("number")) : 0;
        m_total = arg("total") ? parseInt(*arg("total")) : 0;
        // The first part carries the header of the enclosed message, so the lines that follow are
        // to be collected as a header, just as after a boundary line.
        if (m_part == 1)
            m_decodingMimeHeader = true;
    }
    if (const std::string* charset = arg("charset")) {
        std::string name = lowercased(trimText(*charset));
        // An unknown character set leaves the segment's encoding as it was.
        platform::StringEncoding encoding = platform::encodingForIANACharsetName(name);
        if (encoding != platform::InvalidStringEncoding)
            m_currentSegment->setEncoding(encoding);
    }
    // When both parameters are present, "filename" is preferred to "name".
    const std::string* filename = arg("filename");
    if (!filename)
        filename = arg("name");
    if (filename)
        m_currentSegment->setFilename(normalizeFilename(*filename).value_or(std::string()));
    // The longer name is normalized again because of the length limit: a 255-byte name plus ".hqx"
    // is 259 bytes, so it is cut to 251 bytes and keeps its new ending.
    if (type == "application/mac-binhex40" && !m_currentSegment->filename().empty())
        m_currentSegment->setFilename(normalizeFilename(m_currentSegment->filename() + ".hqx").value_or(""));
    // This type says nothing about the content, so the extension decides: "photo.jpg" becomes
    // image/jpeg. An extension not in the table gives application/octet-stream again.
    if (type == "application/octet-stream" && !m_currentSegment->filename().empty())
        m_currentSegment->setMimeType(
            mimeTypeForExtension(extensionOfFilename(m_currentSegment->filename())));
    if (const std::string* boundary = arg("boundary")) {
        // The header text was converted to UTF-8, but parseMessageLine compares the boundary with
        // raw body bytes, so it has to go back to Latin-1.
        std::string bytes = utf8ToLatin1(*boundary);
        // An empty boundary would make every "--" line a delimiter.
        if (!bytes.empty()) {
            // The boundary belongs to the decoder that will read the parts: the child just opened,
            // or else this one.
            if (openedChild)
                m_childDecoder->setBoundary(bytes);
            else
                m_boundary = bytes;
        }
    }
    // "delsp" has a meaning only for flowed text, so it is read inside this test.
    if (const std::string* format = arg("format"); format && lowercased(*format) == "flowed") {
        m_currentSegment->setFormatFlowed(true);
        if (const std::string* delsp = arg("delsp"); delsp && lowercased(*delsp) == "yes")
            m_currentSegment->setDelSp(true);
    }
    // Applies only while no encoding is known. A Content-Transfer-Encoding header handled later
    // still replaces it.
    if (startsWith(type, "text/") && m_transferEncoding == NBTransferEncoding::None)
        m_transferEncoding = NBTransferEncoding::Plain;
}

void NBBinaryDecoder::endArticleHeader() {
    m_readingHeader = false;
    m_ignoreBlankLines = true;
    if (!m_bodySegment) {
        newBodySegment();
        // processHeaders writes names and types into the current segment, so one must be in place
        // before it runs.
        if (!m_currentSegment)
            m_currentSegment = m_bodySegment;
    }
    processHeaders(m_headers);
    // The list is moved away here, so it must have been processed first; the clear() puts the
    // moved-from list back into a known empty state.
    m_bodySegment->setHeaders(std::move(m_headers));
    m_headers.clear();
    // Without a Content-Type the segment is not started yet: parseMessageLine decides from the
    // body lines what the article holds. BinHex without a file name waits too, because
    // decodeBinHexLine takes the name from the BinHex header.
    if (m_bodySegment->headerNamed("content-type")) {
        const std::string& type = m_bodySegment->mimeType();
        if (type != "message/partial" &&
            !(type == "application/mac-binhex40" && m_bodySegment->filename().empty()))
            startSegment(m_bodySegment);
    }
}

void NBBinaryDecoder::endMimeHeader() {
    // With no segment to describe, the collected lines are dropped and header mode ends, so the
    // next header starts with an empty list.
    if (!m_currentSegment) {
        m_headers.clear();
        m_decodingMimeHeader = false;
        return;
    }
    // Must be worked out before the headers are moved into the segment below.
    const bool namesEncoding = std::any_of(m_headers.begin(), m_headers.end(), [](const NBMessageHeader& h) {
        return lowercased(h.name) == "content-transfer-encoding";
    });
    processHeaders(m_headers);
    // A part's encoding carries over from the part before unless it names
    // one, but a text part that names none is plain text: after a broken
    // base64 attachment it must still read.
    if (!namesEncoding && startsWith(m_currentSegment->mimeType(), "text/"))
        m_transferEncoding = NBTransferEncoding::Plain;
    m_currentSegment->setHeaders(std::move(m_headers));
    m_headers.clear();
    m_decodingMimeHeader = false;
    // Starting comes last, when type, name, encoding and headers are all set on the segment.
    startSegment(m_currentSegment);
}

std::string NBBinaryDecoder::mimeTypeForExtension(std::string_view extension) {
    static const std::map<std::string, std::string, std::less<>> kTypes = {
        {"html", "text/html"},      {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"}, {"png", "image/png"},
        {"gif", "image/gif"},       {"tiff", "image/tiff"}, {"txt", "text/plain"},  {"nfo", "text/plain"},
        {"pdf", "application/pdf"}, {"mp3", "audio/mpeg"},
    };
    // An empty or unlisted extension gives application/octet-stream.
    auto found = kTypes.find(lowercased(extension));
    return found == kTypes.end() ? "application/octet-stream" : found->second;
}

std::string_view NBBinaryDecoder::extensionOfFilename(std::string_view filename) {
    // "a.tar.gz" gives "gz", while "name." and "name" both give an empty result. The view points
    // into the caller's string and must not outlive it.
    size_t dot = filename.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    return filename.substr(dot + 1);
}

std::optional<std::string> NBBinaryDecoder::normalizeFilename(std::optional<std::string> name) {
    if (!name)
        return std::nullopt;
    std::string result = std::move(*name);
    if (result.size() >= 2 && result.front() == '"' && result.back() == '"')
        result = result.substr(1, result.size() - 2);
    // Slashes go before tildes, so that "/~/x" first becomes "~x" and then "x". In the other order
    // the tilde would survive.
    std::erase(result, '/');
    size_t tildes = result.find_first_not_of('~');
    result.erase(0, tildes == std::string::npos ? result.size() : tildes);

    // Beyond that, the name must stay one harmless component of its folder.
    for (char& c : result) {
        // The cast keeps bytes from 0x80 up, which belong to UTF-8 characters, from comparing as
        // negative values below 0x20.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = '_';
    }
    // Tested after the slashes are gone, since "../" has become ".." by now. The replacement keeps
    // the length, giving "_" or "__".
    if (result == "." || result == "..")
        result.assign(result.size(), '_');
    constexpr size_t kMaxBytes = 255;
    if (result.size() > kMaxBytes) {
        std::string_view extension = extensionOfFilename(result);
        std::string tail;
        if (!extension.empty() && extension.size() <= 16)
            tail = "." + std::string(extension);
        // For a 300-byte name ending in ".jpeg" the tail takes 5 bytes, which leaves 250 for the
        // rest. The extension is a view into result, so it was copied into tail before result is
        // replaced below.
        size_t keep = kMaxBytes - tail.size();
        // Cut on a character boundary.
        while (keep > 0 && (static_cast<unsigned char>(result[keep]) & 0xC0) == 0x80)
            --keep;
        result = result.substr(0, keep) + tail;
    }
    // A name made up of slashes or tildes ends up empty here. Callers then use an empty file name.
    if (result.empty())
        return std::nullopt;
    return result;
}
