// SPDX-License-Identifier: MIT
#include "URLTextViewAdditions.h"

#include "EmailAddress.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <vector>

namespace message {
namespace {

// U+00A0, the no-break space, also ends a word here, so it does not become part of a link.
bool isSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v' || c == 0xA0;
}

// Folds ASCII letters only, which is enough for schemes and header names; other letters must match
// exactly.
char32_t lower(char32_t c) {
    return (c >= U'A' && c <= U'Z') ? c + 32 : c;
}

bool startsWith(std::u32string_view w, std::u32string_view prefix) {
    return w.size() >= prefix.size() && w.substr(0, prefix.size()) == prefix;
}

bool equalsIgnoringCase(std::u32string_view a, std::u32string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Backward, case-insensitive search of needle in hay[0, end).
std::optional<size_t> findBackwardsIgnoringCase(std::u32string_view hay, size_t end,
                                                std::u32string_view needle) {
    // Without this test the subtraction below would wrap round, as the sizes are unsigned.
    if (end < needle.size())
        return std::nullopt;
    for (size_t i = end - needle.size() + 1; i-- > 0;)
        if (equalsIgnoringCase(hay.substr(i, needle.size()), needle))
            return i;
    return std::nullopt;
}

std::string utf8(std::u32string_view s) {
    return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

bool isValidURL(const std::string& url) {
    if (url.empty())
        return false;
    QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    // A bare word can be a valid relative URL, so a scheme is demanded as well.
    return u.isValid() && !u.scheme().isEmpty();
}

// A found link: location and length count characters of the whole text, not of the word or of its
// UTF-8 bytes, and url is UTF-8.
struct Link {
    size_t location;
    size_t length;
    std::string url;
};

// The mail rule: a "mailto:" URL and the address's place inside the word.
std::optional<Link> emailLink(std::u32string_view w, size_t loc) {
    std::string bytes = utf8(w);
    util::TextRange range{0, bytes.size()};
    auto url = util::urlEmailAddressUsingRange(bytes, range);
    if (!url)
        return std::nullopt;
    // Byte offsets back to characters.
    std::vector<size_t> charAtByte(bytes.size() + 1, w.size());
    // Each character's first byte is mapped to its index. In "é@x" the "é" takes two bytes, so
    // byte 2 maps to character 1; byte 1, inside the "é", keeps the preset w.size().
    size_t byte = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        charAtByte[byte] = i;
        byte += utf8(w.substr(i, 1)).size();
    }
    charAtByte[std::min(byte, bytes.size())] = w.size();
    size_t from = charAtByte[std::min(range.location, bytes.size())];
    size_t to = charAtByte[std::min(range.location + range.length, bytes.size())];
    if (to <= from)
        return std::nullopt;
    return Link{loc + from, to - from, *url};
}

// Tries the rules in order: a known scheme before "://", then the fixed prefixes, then "@". A rule
// that applies but yields an invalid URL ends the search with no link. loc is the word's place in
// the whole text.
std::optional<Link> linkForWord(std::u32string_view w, size_t loc, bool inIDs) {
    size_t k = w.find(U"://");
    if (k != std::u32string_view::npos) {
        std::optional<size_t> t;
        for (std::u32string_view scheme : {U"http", U"ftp", U"nntp", U"news"}) {
            t = findBackwardsIgnoringCase(w, k, scheme);
            if (t)
                break;
        }
        // If "://" has none of the known schemes before it, the word goes on to the rules below.
        if (t) {
            size_t end = w.size();
            for (size_t i = *t; i < w.size(); ++i)
                if (w[i] == U')' || w[i] == U'>' || w[i] == U']') {
                    end = i;
                    break;
                }
            std::u32string_view url = w.substr(*t, end - *t);
            if (!url.empty() && (url.back() == U';' || url.back() == U'.' || url.back() == U','))
                url.remove_suffix(1);
            std::string text = utf8(url);
            if (!isValidURL(text))
                return std::nullopt;
            return Link{loc + *t, url.size(), text};
        }
    }
    auto whole = [&](std::string url) -> std::optional<Link> {
        if (!isValidURL(url))
            return std::nullopt;
        return Link{loc, w.size(), std::move(url)};
    };
    // The prefixes are matched with case, and the size test demands at least one character after
    // them.
    if (startsWith(w, U"www.") && w.size() >= 5)
        return whole("http://" + utf8(w));
    if (startsWith(w, U"ftp.") && w.size() >= 5)
        return whole("ftp://" + utf8(w));
    if (startsWith(w, U"mailto:") && w.size() >= 8)
        return whole(utf8(w));
    if (startsWith(w, U"news:") && w.size() >= 6) {
        std::u32string_view url = w;
        // Strips the URL but not the marked text. "news:..." shrinks to "news", which has no
        // scheme and so gives no link.
        while (url.size() > 1 && (url.back() == U'.' || url.back() == U':'))
            url.remove_suffix(1);
        return whole(utf8(url));
    }
    if (w.find(U'@') != std::u32string_view::npos) {
        size_t gt = w.find(U'>');
        // Within a list of IDs the first character and everything from ">" on are left out:
        // "<a@b>" becomes "news:a@b", not a mail link.
        if (inIDs && gt != std::u32string_view::npos && gt >= 1)
            return whole("news:" + utf8(w.substr(1, gt - 1)));
        auto link = emailLink(w, loc);
        if (link && !isValidURL(link->url))
            return std::nullopt;
        return link;
    }
    return std::nullopt;
}

} // namespace

void detectURLs(util::NBStyledText& text, const util::NBTextColor& color, size_t* location, bool toEnd) {
    const std::u32string chars = text.characters();
    size_t i = location ? *location : 0;
    if (i >= chars.size())
        return;
    bool inIDs = false, nextIsID = false;
    std::vector<Link> links;
    size_t next = i;
    while (true) {
        while (i < chars.size() && isSpace(chars[i]))
            ++i;
        // Only white space was left, so the next call can start at the very end.
        if (i >= chars.size()) {
            next = i;
            break;
        }
        size_t start = i;
        while (i < chars.size() && !isSpace(chars[i]))
            ++i;
        std::u32string_view w(chars.data() + start, i - start);
        size_t after = i;
        while (after < chars.size() && isSpace(chars[after]))
            ++after;
        // The last word is put off even if white space follows it, and the next call starts at its
        // first character. Nothing has been marked for it yet, so it is not handled twice.
        if (!toEnd && after >= chars.size()) {
            next = start;
            break;
        }
        // The word after "Message-ID:" or "References:" starts ID mode, which lasts until a later
        // word ends in a colon. In "References: <a@b> <c@d> Subject:" both IDs become news links
        // and "Subject:" ends the mode.
        if (nextIsID) {
            nextIsID = false;
            inIDs = true;
        } else if (equalsIgnoringCase(w, U"Message-ID:") || equalsIgnoringCase(w, U"References:")) {
            nextIsID = true;
        } else if (w.back() == U':') {
            inIDs = false;
        }
        if (auto link = linkForWord(w, start, inIDs))
            links.push_back(std::move(*link));
        next = i;
    }
    // Attributes do not alter the characters, so the positions gathered during the scan still hold
    // for each link.
    for (const Link& link : links)
        text.changeAttributes(link.location, link.length, [&](util::NBTextAttributes& a) {
            a.link = link.url;
            a.underline = 1;
            a.foregroundColor = color;
        });
    if (location)
        *location = next;
}

// Narrower than the detection: detectURLs() also marks ftp addresses, but they are refused here. A
// string that strict parsing rejects is refused whatever its scheme.
bool isOpenableURL(std::string_view url) {
    QUrl u(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
    if (!u.isValid())
        return false;
    const QString scheme = u.scheme().toLower();
    return scheme == "http" || scheme == "https" || scheme == "news" || scheme == "nntp" ||
           scheme == "nntps" || scheme == "mailto";
}

} // namespace message
