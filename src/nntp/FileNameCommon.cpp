// SPDX-License-Identifier: MIT
#include "FileNameCommon.h"

#include "Log.h"

#include <cctype>
#include <optional>

namespace nbnntp {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// Every byte from 0x80 up counts as a letter, so the bytes of one UTF-8 character are of one
// class. The unsigned value is needed because isalpha() is undefined for negative ones.
bool isLetter(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u < 0x80 && std::isalpha(u));
}
bool isAlnum(char c) {
    return isDigit(c) || isLetter(c);
}
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isFileNameChar(char c) {
    return isAlnum(c) || c == '.';
}
// "~" is the mark that stands for a number that differs, so a pattern that already holds one can
// be compared with a further name.
bool isRunChar(char c) {
    return isDigit(c) || c == '~';
}
// Two characters that are neither both digits nor both letters count as a change, so punctuation
// sets a boundary on each side.
bool samePairClass(char p, char c) {
    return (isDigit(p) && isDigit(c)) || (isLetter(p) && isLetter(c));
}

// Whether s continues with word at position at, without regard to case,
// looking no further than the position size - limitFromEnd.
bool continuesWith(std::string_view s, size_t at, std::string_view word, size_t limitFromEnd) {
    // The first test guards the unsigned subtraction in the second. word must be given in lower
    // case, as just the characters of s are folded.
    if (s.size() < limitFromEnd || at > s.size() - limitFromEnd || at + word.size() > s.size())
        return false;
    for (size_t k = 0; k < word.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(s[at + k])) != static_cast<unsigned char>(word[k]))
            return false;
    return true;
}

} // namespace

// Characters after which a prefix may end; the break itself stays part of the prefix.
bool isPrefixBreak(char c) {
    return isSpace(c) || c == '-' || c == '_' || c == ']' || c == ')' || c == '"';
}

// Walks both names together, i in r and j in b. r starts as a copy of a and has differing counters
// replaced by "~"; cut is the length up to the last good place to end. "Pic 1 of 9" and "Pic 2 of
// 9" give "Pic ~ of 9", while "file01.jpg" and "file02.jpg" give "file".
std::string commonFilePrefix(std::string_view a, std::string_view b) {
    std::string r(a);
    size_t i = 0, j = 0, cut = 0;
    std::optional<char> pA, pB;
    auto finish = [&]() -> std::string {
        const bool rUsed = i >= r.size();
        const bool bUsed = j >= b.size();
        if (rUsed && bUsed)
            return r;
        // One name ended first. The character that follows in the other decides whether a word was
        // split: "file" against "file2" gives "file", but "file" against "files" falls back to
        // cut, which is 0 here.
        if (rUsed != bUsed) {
            const char d = rUsed ? b[j] : r[i];
            const std::optional<char> e = rUsed ? pB : pA;
            if ((rUsed && pA == '.') || d == '.' || !e || !isFileNameChar(*e) || !isFileNameChar(d) ||
                (isLetter(*e) && isDigit(d)))
                return r;
        }
        return cut >= r.size() ? r : r.substr(0, cut);
    };
    for (;;) {
        if (i >= r.size() || j >= b.size())
            return finish();
        char ca = r[i];
        char cb = b[j];
        // A change of character class in both names is also a place to end, such as between "file"
        // and "01", where cut becomes 4.
        if (pA && pB && *pA != '"' && cut < i && !samePairClass(*pA, ca) && !samePairClass(*pB, cb))
            cut = i;
        bool runStep = false;
        if (isRunChar(ca) && isRunChar(cb)) {
            // The look-ahead leaves out the last four characters, and the guard keeps short names
            // from wrapping the unsigned size.
            const size_t limitA = r.size() >= 4 ? r.size() - 4 : 0;
            const size_t limitB = b.size() >= 4 ? b.size() - 4 : 0;
            size_t eA = i + 1, eB = j + 1;
            while (eA < limitA && isRunChar(r[eA]))
                ++eA;
            while (eB < limitB && isRunChar(b[eB]))
                ++eB;
            const bool stoppedA = eA < limitA;
            const bool stoppedB = eB < limitB;
            // Digits are taken as a whole number if "of" follows in both names, or if no previous
            // character is remembered, as at the start or right after another run. Otherwise they
            // are compared one by one.
            runStep = (stoppedA && stoppedB && continuesWith(r, eA, " of ", 4) &&
                       continuesWith(b, eB, " of ", 4)) ||
                      (continuesWith(r, eA, "of", 2) && continuesWith(b, eB, "of", 2)) || (!pA && !pB);
        }
        if (!runStep) {
            if (ca != cb)
                return finish();
            // A bracket is stepped over and the number behind it is handled as a run at once: "a
            // (1/5)" and "a (2/5)" give "a (~/5)".
            if ((ca == '(' || ca == '[') && i + 1 != r.size()) {
                ++i;
                ++j;
            } else {
                if (isPrefixBreak(ca))
                    cut = i + 1;
                pA = ca;
                pB = cb;
                ++i;
                ++j;
                continue;
            }
        }
        // A run of digits at (i, j).
        size_t eA = i;
        while (eA < r.size() && isRunChar(r[eA]))
            ++eA;
        // The comparison includes the character after the run, so a longer number in b shows up as
        // a difference even if it begins with the same digits.
        bool same = true;
        for (size_t k = i; k <= eA && k < r.size(); ++k) {
            const size_t at = j + (k - i);
            if (at >= b.size())
                break;
            if (r[k] != b[at])
                same = false;
        }
        // No number follows the bracket, so the next character is compared in the usual way.
        if (eA == i)
            continue;
        size_t eB = j;
        while (eB < b.size() && isRunChar(b[eB]))
            ++eB;
        const bool endA = eA >= r.size();
        const bool endB = eB >= b.size();
        const bool stopsDiffer = endA != endB || (!endA && r[eA] != b[eB]);
        if (stopsDiffer && !endA) {
            i = eA;
            j = eB;
            return finish();
        }
        // A literal number belongs to the name, and a difference in it ends the prefix. One
        // followed by "/", "|" or "of" is a counter and may differ.
        const bool literal = ((!endA && r[eA] != ' ') || pA) && !(!endA && (r[eA] == '/' || r[eA] == '|')) &&
                             !(continuesWith(r, eA, " of ", 4) && continuesWith(b, eB, " of ", 4)) &&
                             !(continuesWith(r, eA, "of", 2) && continuesWith(b, eB, "of", 2));
        if (!same && literal) {
            i = eA;
            j = eB;
            return finish();
        }
        if (!same) {
            // The run shrinks to one character, so a cut behind it moves back by the length lost
            // and one inside it moves to its start. b is left as it is; i and j therefore drift
            // apart.
            r.replace(i, eA - i, "~");
            if (cut > i)
                cut = cut >= eA ? cut - (eA - i - 1) : i;
            eA = i + 1;
        }
        // With no previous character, the class test is skipped for the next one.
        pA.reset();
        pB.reset();
        i = eA;
        j = eB;
    }
}

// Works from the ends towards the front. pA and pB count the characters not yet used, b is a copy
// that takes the "~" marks, and cut is where the suffix starts in it. "a 1)" and "b 12)" give "
// ~)".
std::string commonFileSuffix(std::string_view a, std::string_view bView) {
    std::string b(bView);
    size_t pA = a.size(), pB = b.size(), cut = b.size();
    std::optional<char> prev;
    while (pA > 0 && pB > 0) {
        const char ca = a[pA - 1];
        const char cb = b[pB - 1];
        // A digit directly before a letter, digit or dot is compared as a plain character;
        // otherwise a whole number, dots included, is taken in one step.
        if (!isDigit(ca) || (prev && isFileNameChar(*prev))) {
            if (ca != cb)
                break;
            --pA;
            --pB;
            prev = ca;
        } else {
            if (!isRunChar(cb))
                break;
            size_t sA = pA - 1;
            while (sA > 0 && (isDigit(a[sA - 1]) || a[sA - 1] == '.'))
                --sA;
            prev = sA > 0 ? std::optional<char>(a[sA - 1]) : std::nullopt;
            size_t sB = pB - 1;
            std::optional<char> stopB;
            // A "~" already stands for a whole number, so it is used up as one character.
            if (cb == '~') {
                stopB = '~';
            } else {
                while (sB > 0 && (isDigit(b[sB - 1]) || b[sB - 1] == '.'))
                    --sB;
                stopB = sB > 0 ? std::optional<char>(b[sB - 1]) : std::nullopt;
            }
            if (a.substr(sA, pA - sA) != std::string_view(b).substr(sB, pB - sB)) {
                // A differing number that is joined to a name, as in "img1)", is not a counter,
                // and the suffix ends behind it.
                if (prev == '.' || stopB == '.' || (sA > 0 && prev && isFileNameChar(*prev)) ||
                    (sB > 0 && stopB && isFileNameChar(*stopB)))
                    break;
                const size_t removed = pB - sB;
                b.replace(sB, removed, "~");
                // Replacing several digits with one "~" shortens b, so a cut behind them moves
                // along with the text.
                if (cut >= pB)
                    cut -= removed - 1;
                pB = sB; // the "~" now stands at sB and counts as consumed
            } else {
                pB = sB;
            }
            pA = sA;
        }
        // The suffix may start only where no name character was just passed, so it does not begin
        // inside a word.
        if (!(prev && isFileNameChar(*prev)))
            cut = pB;
    }
    if (pA == 0 || cut >= b.size())
        return {};
    return b.substr(cut);
}

// Steps through name as pattern dictates, without comparing the characters, so name should start
// with what pattern describes. With "Pic ~ " the name "Pic 12 x.jpg" gives "x.jpg", as the "~"
// takes both digits.
std::string deletingFilePrefix(std::string_view name, std::string_view pattern) {
    size_t i = 0, last = 0;
    for (char p : pattern) {
        if (p == '~' && i < name.size() && isDigit(name[i])) {
            while (i + 1 < name.size() && isDigit(name[i + 1]))
                ++i;
            last = i;
        } else if (isPrefixBreak(p)) {
            last = i + 1;
        }
        ++i;
    }
    // All breaks after the prefix go too: "file" taken off "file - b.txt" leaves "b.txt".
    if (i < name.size() && isPrefixBreak(name[i])) {
        size_t k = i;
        while (k < name.size() && isPrefixBreak(name[k]))
            ++k;
        return std::string(name.substr(k));
    }
    // The prefix ended inside a word, so the cut goes back to the last break and keeps the word
    // whole: "My ca" taken off "My cat.jpg" leaves "cat.jpg". With no such place the name is
    // returned unchanged.
    if (last != 0)
        return last >= name.size() ? std::string() : std::string(name.substr(last));
    return std::string(name);
}

// Compares from the end, and "~" takes a whole run of digits and dots, as commonFileSuffix() does:
// " ~)" taken off "b 12)" leaves "b". Apart from "~", the pattern must match the end of the name;
// a difference is reported through conditionFailed().
std::string deletingFileSuffix(std::string_view name, std::string_view pattern) {
    size_t n = name.size(), s = pattern.size();
    while (s > 0 && n > 0) {
        const char c = pattern[s - 1];
        if (c == '~' && (isDigit(name[n - 1]) || name[n - 1] == '.')) {
            while (n > 0 && (isDigit(name[n - 1]) || name[n - 1] == '.'))
                --n;
        } else {
            if (name[n - 1] != c)
                platform::conditionFailed("characters should be the same");
            --n;
        }
        --s;
    }
    return std::string(name.substr(0, n));
}

int32_t numberOfAlphanumerics(std::string_view text) {
    int32_t count = 0;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are skipped, so "é1"
        // counts as 2. Any character beyond ASCII counts as alphanumeric.
        if (u >= 0x80 ? (u & 0xC0) != 0x80 : isAlnum(c))
            ++count;
    }
    return count;
}

} // namespace nbnntp
