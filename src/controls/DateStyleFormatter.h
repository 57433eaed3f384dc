// SPDX-License-Identifier: MIT
// Formats instants (seconds since 1970, UTC) in the platform's date and time
// styles (full, long, medium, short, none) or an explicit pattern, in one
// time zone and locale, through ICU; also answers the calendar fields of an
// instant in that zone and builds instants from them. Years are calendar
// (era) years, never week-numbering years. Empty zone or locale ids mean the
// system's. Main thread only (one object is not shared between threads).
#pragma once

#include <QString>

#include <memory>
#include <string>

enum class DateStyle { None, Short, Medium, Long, Full };

struct CalendarFields {
    int year = 0; // of the common era
    int month = 0;
    int day = 0;
    int dayOfYear = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

class DateStyleFormatter {
public:
    explicit DateStyleFormatter(const std::string& timeZoneId = {}, const std::string& localeId = {});
    ~DateStyleFormatter();
    DateStyleFormatter(const DateStyleFormatter&) = delete;
    DateStyleFormatter& operator=(const DateStyleFormatter&) = delete;

    // Switches styles only when they differ from the current ones.
    void setStyles(DateStyle date, DateStyle time);
    DateStyle dateStyle() const { return m_date; }
    DateStyle timeStyle() const { return m_time; }
    // An ICU pattern ("EEEE MMMM"); replaces the styles until setStyles().
    void setPattern(const QString& pattern);

    QString format(double seconds) const;
    CalendarFields fields(double seconds) const;
    double dateFrom(int year, int month, int day, int hour, int minute, int second) const;
    std::string timeZoneId() const;

private:
    struct Impl;
    void rebuild();

    std::unique_ptr<Impl> m_impl;
    DateStyle m_date = DateStyle::Short;
    DateStyle m_time = DateStyle::Short;
    QString m_pattern;
};
