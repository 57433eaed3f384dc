// SPDX-License-Identifier: MIT
#include "FileNameOrdering.h"

#include <cstdint>
#include <limits>

namespace store {

namespace {

// Puts file names in a natural order by walking two strings of 16-bit code units side by side.
// compareFileNames() takes single characters until both names are at a digit, then reads both
// digit runs as numbers and looks for a part counter after them; what doesn't decide at once is
// kept as a tie-break for the end. tailCompareFileNames() walks from the end and gives digits no
// special meaning. The UTF-8 overloads convert with fileNameCodeUnits() and call the 16-bit ones.
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

char16_t lower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// Numbers grow in 64 bits and stop at the maximum instead of overflowing;
// names whose numbers fit 32 bits order exactly as with 32-bit arithmetic.
void accumulate(int64_t& n, char16_t digit) {
    // Highest n for which n * 10 + 9 still fits. The maximum itself is above this limit, so
    // further digits leave n there and two such runs count as equal.
    constexpr int64_t limit = (std::numeric_limits<int64_t>::max() - 9) / 10;
    n = n > limit ? std::numeric_limits<int64_t>::max() : n * 10 + (digit - u'0');
}

// Reads a digit run that starts with c at s[i-1] (i already past it). Leaves
// in c the stop character and i just past it.
int64_t readRun(std::u16string_view s, size_t& i, char16_t& c) {
    int64_t n = 0;
    // The loop stops before adding a digit that ends the name; that digit stays in c for the
    // caller to compare as a character. With "a9" and "a10" the numbers are 0 and 1, so "a9" sorts
    // first.
    while (i < s.size() && isDigit(c)) {
        accumulate(n, c);
        c = s[i];
        ++i;
    }
    return n;
}

bool utf8ToUtf16(std::string_view in, std::u16string& out) {
    out.clear();
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        uint32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xe0) == 0xc0) {
            cp = c & 0x1f;
            len = 2;
        } else if ((c & 0xf0) == 0xe0) {
            cp = c & 0x0f;
            len = 3;
        } else if ((c & 0xf8) == 0xf0) {
            cp = c & 0x07;
            len = 4;
        } else {
            return false;
        }
        if (i + len > in.size())
            return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(in[i + k]);
            if ((cc & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are refused, which turns the whole
        // name into Latin-1 in fileNameCodeUnits().
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xd800 + (cp >> 10)));
            out.push_back(char16_t(0xdc00 + (cp & 0x3ff)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += len;
    }
    return true;
}

} // namespace

std::u16string fileNameCodeUnits(std::string_view name) {
    std::u16string out;
    if (utf8ToUtf16(name, out))
        return out;
    out.clear();
    for (char c : name)
        out.push_back(char16_t(static_cast<unsigned char>(c)));
    return out;
}

int compareFileNames(std::u16string_view A, std::u16string_view B) {
    size_t i = 0, j = 0;
    int64_t nA = 0, nB = 0, sA = 0, sB = 0;
    bool leading = true;
    while (i < A.size() && j < B.size()) {
        char16_t a = A[i];
        char16_t b = B[j];
        if (!(isDigit(a) && isDigit(b))) {
            ++i;
            ++j;
        } else {
            ++i;
            nA = readRun(A, i, a);
            ++j;
            nB = readRun(B, j, b);
            // A counter needs a character after its separator in both names
            // to start the total; without one the separator is plain text.
            bool counter = false;
            if (a == b && (a == u'/' || a == u'|')) {
                counter = i < A.size() && j < B.size();
            } else if (a == u'o' && b == u'o' && i + 1 < A.size() && j + 1 < B.size() && A[i] == u'f' &&
                       B[j] == u'f') {
                ++i;
                ++j;
                counter = true;
            } else if (a == u' ' && b == u' ' && A.size() - i > 3 && B.size() - j > 3 &&
                       lower(A[i]) == u'o' && lower(A[i + 1]) == u'f' && A[i + 2] == u' ' &&
                       lower(B[j]) == u'o' && lower(B[j + 1]) == u'f' && B[j + 2] == u' ') {
                i += 3;
                j += 3;
                counter = true;
            }
            if (counter) {
                a = A[i++];
                const int64_t mA = readRun(A, i, a);
                b = B[j++];
                const int64_t mB = readRun(B, j, b);
                // The total decides before the part number: "(3/10)" sorts before "(2/12)". With
                // equal totals the part numbers wait in sA and sB until the rest of the text has
                // matched.
                if (mA != mB)
                    return mA < mB ? -1 : 1;
                sA = nA;
                sB = nB;
            } else if (nA != nB && (!leading || (i >= 7 && j >= 7))) {
                // A leading number decides only when both positions have reached 7, as after six
                // digits and the character behind them. "01 b" and "02 a" go on to the text, where
                // "02 a" sorts first.
                return nA < nB ? -1 : 1;
            }
        }
        if (a != b)
            return a < b ? -1 : 1;
        if (!isDigit(a))
            leading = false;
    }
    if (i < A.size())
        return 1;
    if (j < B.size())
        return -1;
    if (sA != sB)
        return sA < sB ? -1 : 1;
    // Settles leading numbers passed over above: "01 a" sorts before "02 a". A result of 0 doesn't
    // mean the same spelling, as "a01b" and "a1b" give 0 too.
    if (nA != nB)
        return nA < nB ? -1 : 1;
    return 0;
}

int compareFileNames(std::string_view a, std::string_view b) {
    // The converted strings are temporaries that live until the end of this full expression, so
    // the views stay valid during the call.
    return compareFileNames(std::u16string_view(fileNameCodeUnits(a)),
                            std::u16string_view(fileNameCodeUnits(b)));
}

int tailCompareFileNames(std::u16string_view a, std::u16string_view b) {
    size_t i = a.size(), j = b.size();
    while (i > 0 && j > 0) {
        --i;
        --j;
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
    }
    if (i > 0)
        return 1;
    if (j > 0)
        return -1;
    return 0;
}

int tailCompareFileNames(std::string_view a, std::string_view b) {
    return tailCompareFileNames(std::u16string_view(fileNameCodeUnits(a)),
                                std::u16string_view(fileNameCodeUnits(b)));
}

} // namespace store
