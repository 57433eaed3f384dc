// SPDX-License-Identifier: MIT
// Turns one XOVER line into its values: article number, subject (reply
// prefixes folded, RFC 2047 words decoded), From bytes, post date, size,
// Message-ID, References and Xref pieces. The line is cut in place (tabs and
// spaces overwritten with zero bytes) and read with bounded byte scanners;
// nothing reads past the end of a field.
//
// Threads: one parser per header load, used by one thread at a time. The
// views in a Fields value point into the line and live as long as it does.
// Malformed input gives empty or zero values, never a failure.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class NBOverviewParser {
public:
    enum class Field { Subject, From, Date, MessageID, References, Bytes, Lines, Xref, Other };

    struct XrefEntry {
        std::string_view newsgroup;
        int64_t index = 0;
    };
    struct Fields {
        int64_t index = 0;
        std::optional<std::string> subject; // nullopt when the line had none
        std::optional<std::string_view> from;
        std::optional<double> date;                // seconds since 1970
        int64_t size = 0;                          // the Bytes field, 0 when absent or negative
        std::optional<std::string_view> messageid; // without its angle brackets
        std::vector<std::string_view> references;  // without angle brackets, in field order
        std::vector<XrefEntry> xref;               // the server-name piece left out
    };

    // names: the server's LIST OVERVIEW.FMT names cut at their colon, in order.
    explicit NBOverviewParser(const std::vector<std::string>& names);

    // line must be writable and hold length bytes followed by a zero byte.
    void parse(char* line, int32_t length, Fields& out) const;

    static std::string parseSubjectLine(std::string_view raw);
    // RFC 5322 date-time read by position; nullopt when no digit is found.
    static std::optional<double> parseDate(std::string_view field);
    static std::string_view stripAngleBrackets(std::string_view id);

private:
    std::vector<Field> m_fields;
};
