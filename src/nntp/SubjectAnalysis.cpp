// SPDX-License-Identifier: MIT
#include "SubjectAnalysis.h"

#include "Log.h"

#include <algorithm>
#include <cctype>

namespace nbnntp {
namespace {

// Length in UTF-16 units of UTF-8 text.
size_t utf16Length(std::string_view text) {
    // A byte that is not a continuation byte starts a character and counts one unit. A four-byte
    // lead (0xF0 and up) counts one more for its surrogate pair, so a two-byte "é" gives 1 and a
    // four-byte emoji 2.
    size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80)
            ++units;
        if (c >= 0xF0)
            ++units;
    }
    return units;
}

bool containsCaseless(std::string_view text, std::string_view needle) {
    auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

// Optional sign and ASCII digits from position at; returns the end.
size_t readNumber(std::string_view s, size_t at, int64_t& value) {
    bool negative = false;
    if (at < s.size() && (s[at] == '-' || s[at] == '+')) {
        negative = s[at] == '-';
        ++at;
    }
    uint64_t v = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
        // The cap below keeps v at 4294967296 or less before each step, so the 64-bit product
        // cannot wrap however many digits follow.
        v = v * 10 + static_cast<uint64_t>(s[at] - '0');
        if (v > 0xFFFFFFFFull)
            v = 0xFFFFFFFFull + 1; // too large for any counter; keeps reading the digits
        ++at;
    }
    // Without digits the value is 0 and the end lies just after any sign, so "(/5)" reads as part
    // 0 of 5.
    value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return at;
}

bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

std::optional<std::string> scanPartNumber(std::string_view subject, int32_t& part, int32_t& total,
                                          char opener, char closer) {
    // A subject of exactly the maximum length is already refused.
    if (utf16Length(subject) >= kMaximumSubjectLength) {
        if (platform::debugLoggingEnabled())
            platform::debugLogf("subject line too long: %.*s", static_cast<int>(subject.size()),
                                subject.data());
        return std::nullopt;
    }
    // Tries the closers from right to left, each with the nearest opener before it. In "name
    // (3/15) (new)" the last pair has no slash, so the scan moves on to "(3/15)" and returns "name
    // (new)" with part 3 and total 15.
    size_t k = subject.size();
    while (k > 0) {
        --k;
        if (subject[k] != closer)
            continue;
        // At k == 0 the position k - 1 would wrap round and search the whole subject. When no
        // opener precedes this closer, none precedes an earlier one either, so the scan can end
        // here.
        const size_t j = k == 0 ? std::string_view::npos : subject.rfind(opener, k - 1);
        if (j == std::string_view::npos)
            return std::nullopt;
        int64_t value = 0;
        size_t at = readNumber(subject, j + 1, value);
        part = static_cast<int32_t>(value);
        if (at < subject.size() && subject[at] == '/') {
            int64_t totalValue = 0;
            at = readNumber(subject, at + 1, totalValue);
            // Compared before narrowing to 32 bits, where a capped total of 4294967296 would turn
            // into 0 and pass.
            if (totalValue > kMaximumPartTotal) {
                total = 0;
                continue;
            }
            total = static_cast<int32_t>(totalValue);
            // The total's digits must run right up to the closer: "(1/5 rar)" is passed over and
            // the scan goes on to the left.
            if (at == k) {
                std::string name(subject.substr(0, j));
                name.append(subject.substr(k + 1));
                return name;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> scanPartNumber(std::string_view subject, int32_t& part, int32_t& total) {
    if (auto name = scanPartNumber(subject, part, total, '(', ')'))
        return name;
    return scanPartNumber(subject, part, total, '[', ']');
}

std::optional<FilePartInfo> analyzeSubject(std::string_view subject, int32_t size) {
    const bool yEnc = subject.find("yEnc") != std::string_view::npos;
    // yEnc adds little to the data, while other encodings carry about three bytes in four. A size
    // of 19999 without yEnc gives 14999, which is small; 20000 gives 15000, which is not. The
    // product is 64-bit because three times a large size would overflow 32 bits.
    const int64_t effective = yEnc ? size : static_cast<int64_t>(size) * 3 / 4;
    const bool small = effective < kSmallPostSize;
    // Checked before the counter, so a small reply that quotes "(3/15)" in its subject stays a
    // message.
    if (small && subject.size() >= 4 && containsCaseless(subject.substr(0, 4), "re: "))
        return std::nullopt;
    FilePartInfo info;
    std::optional<std::string> name = scanPartNumber(subject, info.part, info.total);
    if (name && info.part > info.total)
        return std::nullopt;
    if (!name) {
        // The failed scan may have left numbers from a rejected counter, so both are set again. A
        // large enough post naming a picture then counts as a complete file, part 1 of 1, under
        // its whole subject.
        info.part = -1;
        info.total = 0;
        if (!small && (containsCaseless(subject, ".jpg") || containsCaseless(subject, ".jpeg") ||
                       containsCaseless(subject, ".jpe") || containsCaseless(subject, ".gif") ||
                       containsCaseless(subject, ".png"))) {
            name = std::string(subject);
            info.part = 1;
            info.total = 1;
        }
    }
    if (!name)
        return std::nullopt;
    while (!name->empty() && isSpace(static_cast<unsigned char>(name->back())))
        name->pop_back();
    info.name = std::move(*name);
    return info;
}

} // namespace nbnntp
