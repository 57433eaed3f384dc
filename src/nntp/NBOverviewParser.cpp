// SPDX-License-Identifier: MIT
#include "NBOverviewParser.h"

#include "NNTPText.h"
#include "TextEncoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Cuts one overview line at its tabs and turns the pieces into typed values. The constructor maps
// the server's column names to fields once; parse then walks that list and the line side by side,
// so the two must stay in step. Numbers and dates go through scanNumber, which advances the
// caller's pointer and stops at the end of the field. The subject gets a string of its own, while
// the other texts are views into the caller's line.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Optional sign then digits, stopping at end; a value past 64 bits
// saturates at the nearest limit.
int64_t scanNumber(const char*& p, const char* end) {
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    uint64_t value = 0;
    while (p < end && isDigit(*p)) {
        const auto digit = static_cast<uint64_t>(*p++ - '0');
        // Tested before multiplying, as value * 10 + digit could wrap. For a positive number,
        // 922337203685477580 followed by 7 is still exact, while 8 gives the limit; further digits
        // are consumed and leave it there.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    if (!negative)
        return static_cast<int64_t>(value);
    // 2^63 has no positive int64_t form, so it cannot be converted and negated like the smaller
    // values.
    return value == limit ? INT64_MIN : -static_cast<int64_t>(value);
}

// Date fields beyond this are no date at all, and keep the arithmetic below
// far from overflowing.
constexpr int64_t kMaxDateField = 1'000'000'000;

bool isDateField(int64_t value) {
    return value >= -kMaxDateField && value <= kMaxDateField;
}

void skipOne(const char*& p, const char* end) {
    if (p < end)
        ++p;
}

// Tells months apart by as few letters as needed and moves three bytes on, or to the end, even
// after an unknown name, so the year is still found. Bytes past the end count as 0.
int scanMonthBounded(const char*& p, const char* end) {
    const char a = p < end ? p[0] : 0;
    const char b = p + 1 < end ? p[1] : 0;
    const char c = p + 2 < end ? p[2] : 0;
    p = std::min(p + 3, end);
    switch (a) {
    case 'A':
        return b == 'p' ? 4 : 8;
    case 'D':
        return 12;
    case 'F':
        return 2;
    case 'J':
        if (b == 'a')
            return 1;
        return c == 'n' ? 6 : 7;
    case 'M':
        return c == 'r' ? 3 : 5;
    case 'N':
        return 11;
    case 'O':
        return 10;
    case 'S':
        return 9;
    default:
        return -1;
    }
}

// Days since 1970-01-01 of a proleptic Gregorian date; months outside 1-12 roll over.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    if (m < 1 || m > 12) {
        const int64_t shift = (m - 1) >= 0 ? (m - 1) / 12 : -((12 - m) / 12);
        y += shift;
        m -= shift * 12;
    }
    // Counting years from March puts the leap day last, so the month formula needs no leap case.
    // 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 +
    // 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

NBOverviewParser::Field fieldForName(const std::string& name, size_t position) {
    using F = NBOverviewParser::Field;
    if (name == "Subject")
        return F::Subject;
    if (name == "From")
        return F::From;
    if (name == "Date")
        return F::Date;
    if (name == "Message-ID")
        return F::MessageID;
    if (name == "References")
        return F::References;
    if (name == "Bytes")
        return F::Bytes;
    if (name == "Lines")
        return F::Lines;
    if (name == "Xref")
        return F::Xref;
    // RFC 3977 servers write the sixth and seventh entries as ":bytes" and
    // ":lines", which come out of the name cut as empty names; their places
    // are fixed, so sizes are not lost.
    if (name.empty() && position == 5)
        return F::Bytes;
    if (name.empty() && position == 6)
        return F::Lines;
    return F::Other;
}

} // namespace

// Unrecognised columns are kept as Other, so that an index in m_fields remains the column's place
// in the line.
NBOverviewParser::NBOverviewParser(const std::vector<std::string>& names) {
    m_fields.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        m_fields.push_back(fieldForName(names[i], i));
}

std::string_view NBOverviewParser::stripAngleBrackets(std::string_view id) {
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>')
        return id.substr(1, id.size() - 2);
    return id;
}

std::string NBOverviewParser::parseSubjectLine(std::string_view raw) {
    std::string folded;
    auto startsWithRe = [](std::string_view s) {
        return s.size() >= 3 && (s[0] == 'r' || s[0] == 'R') && (s[1] == 'e' || s[1] == 'E') && s[2] == ':';
    };
    std::string_view bytes = raw;
    // Folding works on the raw bytes before decoding, so a prefix inside an encoded word is left
    // alone. "re:RE: Hello" loses "re:", then "RE:" with one space, and becomes "Re: Hello".
    if (startsWithRe(raw)) {
        std::string_view rest = raw;
        while (startsWithRe(rest)) {
            rest.remove_prefix(3);
            if (!rest.empty() && rest.front() == ' ')
                rest.remove_prefix(1);
        }
        folded = "Re: ";
        folded.append(rest);
        bytes = folded;
    }
    // A line that fails to decode falls through to the Latin-1 path below.
    if (bytes.find("=?") != std::string_view::npos)
        if (auto decoded = util::decodeHeaderLine(bytes))
            return *decoded;
    return nbnntp::latin1ToUTF8(bytes);
}

// Reads "Mon, 05 Jan 2009 10:20:30 +0100" as day 14249 plus 37230 seconds less an offset of 3600,
// which is 1231147230. Separators are passed over one byte each whatever they are, so
// "05-Jan-2009" reads the same.
std::optional<double> NBOverviewParser::parseDate(std::string_view field) {
    const char* p = field.data();
    const char* end = p + field.size();
    while (p < end && !isDigit(*p))
        ++p;
    if (p == end)
        return std::nullopt;
    const int64_t day = scanNumber(p, end);
    skipOne(p, end);
    const int month = scanMonthBounded(p, end);
    skipOne(p, end);
    int64_t year = scanNumber(p, end);
    // Two-digit years split at 70: 69 becomes 2069 and 70 becomes 1970.
    if (year < 100)
        year += year < 70 ? 2000 : 1900;
    skipOne(p, end);
    const int64_t hour = scanNumber(p, end);
    skipOne(p, end);
    const int64_t minute = scanNumber(p, end);
    int64_t second = 0;
    // Seconds are optional: in "10:20 +0100" the byte here is the space, which the skip below
    // passes over to reach the zone.
    if (p < end && *p == ':') {
        ++p;
        second = scanNumber(p, end);
    }
    skipOne(p, end);
    // "+hhmm" or "-hhmm"; a zone in letters (GMT, UT) reads as 0.
    const int64_t zone = scanNumber(p, end);
    // Must come before the arithmetic, since scanNumber can return values at the 64-bit limits,
    // whose products would overflow.
    if (!isDateField(day) || !isDateField(year) || !isDateField(hour) || !isDateField(minute) ||
        !isDateField(second) || !isDateField(zone))
        return std::nullopt;
    const int64_t sign = zone < 0 ? -1 : 1;
    const int64_t magnitude = zone < 0 ? -zone : zone;
    // A zone of -0330 has magnitude 330, so 3 * 3600 + 30 * 60 = 12600 and the offset is -12600;
    // subtracting it moves the time 3.5 hours later, to UTC.
    const int64_t offset = sign * ((magnitude / 100) * 3600 + (magnitude % 100) * 60);
    // An unknown month counts as January instead of voiding the date.
    const int64_t days = daysFromCivil(year, month < 1 ? 1 : month, day);
    return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - offset);
}

void NBOverviewParser::parse(char* line, int32_t length, Fields& out) const {
    // Cleared in place: a caller that keeps one Fields reuses its lists' room.
    out.index = 0;
    out.subject.reset();
    out.from.reset();
    out.date.reset();
    out.size = 0;
    out.messageid.reset();
    out.references.clear();
    out.xref.clear();
    char* const end = line + length;
    char* p = line;
    bool hasMore = true;
    // Each tab ends one field; two tabs in a row give an empty field.
    auto nextField = [&]() -> std::string_view {
        char* start = p;
        char* tab = static_cast<char*>(std::memchr(start, '\t', static_cast<size_t>(end - start)));
        if (tab) {
            *tab = 0;
            p = tab + 1;
            return {start, static_cast<size_t>(tab - start)};
        }
        p = end;
        // Set only by the piece with no tab after it, so a line ending in a tab still yields one
        // last empty field.
        hasMore = false;
        return {start, static_cast<size_t>(end - start)};
    };
    std::string_view first = nextField();
    {
        const char* q = first.data();
        const char* qend = q + first.size();
        while (q < qend && (*q == ' ' || *q == '\t'))
            ++q;
        out.index = scanNumber(q, qend);
    }
    for (Field field : m_fields) {
        // Columns the line lacks keep their cleared state: an absent From is nullopt, an empty one
        // is an empty view.
        if (!hasMore)
            break;
        std::string_view value = nextField();
        switch (field) {
        case Field::Subject:
            out.subject = parseSubjectLine(value);
            break;
        case Field::From:
            out.from = value;
            break;
        case Field::Date:
            out.date = parseDate(value);
            break;
        case Field::Bytes: {
            // A size below zero is no size.
            const char* q = value.data();
            out.size = std::max<int64_t>(0, scanNumber(q, q + value.size()));
            break;
        }
        case Field::MessageID:
            out.messageid = stripAngleBrackets(value);
            break;
        case Field::References: {
            size_t start = 0;
            while (start <= value.size()) {
                size_t space = value.find(' ', start);
                if (space == std::string_view::npos)
                    space = value.size();
                // Runs of spaces give empty pieces, which are dropped.
                if (space > start)
                    out.references.push_back(stripAngleBrackets(value.substr(start, space - start)));
                start = space + 1;
            }
            break;
        }
        case Field::Xref: {
            if (value.substr(0, 6) == "Xref: ")
                value.remove_prefix(6);
            size_t start = 0;
            while (start < value.size()) {
                size_t space = value.find(' ', start);
                if (space == std::string_view::npos)
                    space = value.size();
                std::string_view piece = value.substr(start, space - start);
                const size_t colon = piece.find(':');
                // A server name without a colon drops out here; "alt.test:123" becomes newsgroup
                // alt.test with index 123.
                if (colon != std::string_view::npos) {
                    const char* q = piece.data() + colon + 1;
                    const int64_t number = scanNumber(q, piece.data() + piece.size());
                    out.xref.push_back({piece.substr(0, colon), number});
                }
                start = space + 1;
            }
            break;
        }
        // nextField has already taken the value, which keeps the later columns aligned.
        case Field::Lines:
        case Field::Other:
            break;
        }
    }
}
