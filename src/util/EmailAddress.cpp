// SPDX-License-Identifier: MIT
#include "EmailAddress.h"

#include "UnicodeText.h"

namespace util {
namespace {

// Splits "From" texts into a name and a lower-case address, checks addresses, and turns an address
// found in text into a mailto link. The split accepts "Name <address>", "address (Name)" and a
// bare address; the two extract functions run it and fall back to the other part, then to the
// whole text. The link function validates first, then strips brackets and punctuation while
// narrowing the caller's range in step.
std::string trimChars(std::string_view s, std::string_view chars) {
    const size_t first = s.find_first_not_of(chars);
    if (first == std::string_view::npos)
        return std::string();
    const size_t last = s.find_last_not_of(chars);
    return std::string(s.substr(first, last - first + 1));
}

} // namespace

// The passes alternate so that nested quotes come off in either order: both "'Joe'" and '"Joe"'
// end as Joe.
std::string stringByTrimmingQuotes(std::string_view text) {
    std::string s = trimChars(text, "\"");
    s = trimChars(s, "'");
    s = trimChars(s, "\"");
    return trimChars(s, "'");
}

// Both outputs are cleared first, so the input must not be a view into either of them.
void extractNameAndAddress(std::string_view from, std::string& name, std::string& address) {
    name.clear();
    address.clear();
    std::string s(from);
    const size_t firstAngle = s.find('<');
    size_t firstSpace = std::string::npos;
    if (firstAngle == std::string::npos) {
        // Without an angle bracket the address is taken to end at the first space. The name in
        // parentheses is later read from the untouched input, not from this shortened copy.
        firstSpace = s.find(' ');
        if (firstSpace != std::string::npos)
            s.resize(firstSpace);
    }
    if (firstAngle == std::string::npos && firstSpace == std::string::npos) {
        address = stringByTrimmingQuotes(lowercaseText(from));
    } else {
        size_t b = s.rfind('<');
        if (b != std::string::npos && b != 0 && s[b - 1] != ' ') {
            s.insert(b, 1, ' ');
            ++b;
        }
        if (b != std::string::npos && b != 0) {
            name = stringByTrimmingQuotes(std::string_view(s).substr(0, b - 1));
            address = stringByTrimmingQuotes(lowercaseText(trimChars(std::string_view(s).substr(b), "<>")));
        } else {
            const size_t c = from.find('(');
            if (c == std::string_view::npos) {
                address = stringByTrimmingQuotes(lowercaseText(trimChars(s, "<>")));
            } else {
                name = stringByTrimmingQuotes(trimChars(from.substr(c), "()"));
                address = lowercaseText(from.substr(0, c));
            }
        }
    }
    name = trimChars(name, " ");
    address = trimChars(address, " ");
}

std::string extractName(std::string_view from) {
    std::string name, address;
    extractNameAndAddress(from, name, address);
    if (!name.empty())
        return name;
    if (!address.empty())
        return address;
    return std::string(from);
}

std::string extractAddress(std::string_view from) {
    std::string name, address;
    extractNameAndAddress(from, name, address);
    if (!address.empty())
        return address;
    if (!name.empty())
        return name;
    return std::string(from);
}

bool isValidEmailAddress(std::string_view text) {
    const size_t at = text.find('@');
    if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos)
        return false;
    const std::string_view local = text.substr(0, at);
    const std::string_view domain = text.substr(at + 1);
    if (local.empty() || local.starts_with("news:"))
        return false;
    return codePointCount(domain) > 2 && domain.find('.') != std::string_view::npos;
}

std::optional<std::string> urlEmailAddressUsingRange(std::string_view text, TextRange& range) {
    // Tests the whole text, brackets included. The caller's range is changed only on success.
    if (!isValidEmailAddress(text))
        return std::nullopt;
    std::string_view t = text;
    TextRange r = range;
    for (char opener : {'<', '(', '['}) {
        const size_t pos = t.find(opener);
        if (pos != std::string_view::npos) {
            t.remove_prefix(pos + 1);
            r.location += pos + 1;
            r.length -= std::min(r.length, pos + 1);
            break;
        }
    }
    for (char closer : {'>', ')', ']'}) {
        const size_t pos = t.rfind(closer);
        if (pos != std::string_view::npos) {
            // Drops the closing bracket and what follows it: in the same example two characters
            // go, leaving length 9. The minimum keeps the length from falling below zero.
            r.length -= std::min(r.length, t.size() - pos);
            t = t.substr(0, pos);
            break;
        }
    }
    // Removes trailing punctuation, such as a full stop ending the sentence, one whole code point
    // at a time so that no UTF-8 sequence is split.
    while (!t.empty()) {
        size_t start = t.size();
        const char32_t last = lastCodePoint(t, start);
        if (!isPunctuation(last))
            break;
        r.length -= std::min(r.length, t.size() - start);
        t = t.substr(0, start);
    }
    if (t.empty())
        return std::nullopt;
    range = r;
    if (t.starts_with("mailto:"))
        return std::string(t);
    return "mailto:" + std::string(t);
}

} // namespace util
