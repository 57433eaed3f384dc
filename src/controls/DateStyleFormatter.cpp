// SPDX-License-Identifier: MIT
#include "DateStyleFormatter.h"

#include "Log.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>

namespace {

// Holds one ICU calendar and one ICU format, both set to the zone and locale given at
// construction. format() uses the format, which rebuild() makes anew from the pattern if there is
// one and from the two styles otherwise. fields() and dateFrom() share the calendar and set its
// time on every call, so even these const methods change state inside Impl. ICU counts in
// milliseconds and months from 0, while callers use seconds and months from 1; the conversion
// happens here.
icu::DateFormat::EStyle icuStyle(DateStyle style) {
    switch (style) {
    case DateStyle::None:
        return icu::DateFormat::kNone;
    case DateStyle::Short:
        return icu::DateFormat::kShort;
    case DateStyle::Medium:
        return icu::DateFormat::kMedium;
    case DateStyle::Long:
        return icu::DateFormat::kLong;
    case DateStyle::Full:
        return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kShort;
}

QString toQString(const icu::UnicodeString& s) {
    // Both sides hold UTF-16, so the units are copied without conversion. The length is passed
    // because getBuffer() need not end in a null.
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

icu::UnicodeString toUnicode(const QString& s) {
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<int32_t>(s.size()));
}

} // namespace

struct DateStyleFormatter::Impl {
    icu::Locale locale;
    std::unique_ptr<icu::TimeZone> zone;
    std::unique_ptr<icu::Calendar> calendar;
    std::unique_ptr<icu::DateFormat> format;
};

DateStyleFormatter::DateStyleFormatter(const std::string& timeZoneId, const std::string& localeId)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->locale = localeId.empty() ? icu::Locale::getDefault() : icu::Locale(localeId.c_str());
    // For an id it does not know, ICU answers its unknown zone, which behaves like GMT, rather
    // than null.
    m_impl->zone.reset(timeZoneId.empty()
                           ? icu::TimeZone::createDefault()
                           : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneId)));
    UErrorCode status = U_ZERO_ERROR;
    m_impl->calendar.reset(icu::Calendar::createInstance(*m_impl->zone, m_impl->locale, status));
    if (U_FAILURE(status) || !m_impl->calendar)
        platform::conditionFailed("calendar could not be made");
    rebuild();
}

DateStyleFormatter::~DateStyleFormatter() = default;

void DateStyleFormatter::setStyles(DateStyle date, DateStyle time) {
    // A set pattern or a missing format forces a rebuild even when the styles are unchanged, so a
    // format that failed before is tried again.
    if (m_pattern.isEmpty() && date == m_date && time == m_time && m_impl->format)
        return;
    // The pattern must be cleared before rebuild(), which would otherwise prefer it over the new
    // styles.
    m_pattern.clear();
    m_date = date;
    m_time = time;
    rebuild();
}

void DateStyleFormatter::setPattern(const QString& pattern) {
    // An empty pattern brings back the last styles, since rebuild() then takes the other branch.
    m_pattern = pattern;
    rebuild();
}

void DateStyleFormatter::rebuild() {
    if (!m_pattern.isEmpty()) {
        UErrorCode status = U_ZERO_ERROR;
        auto format = std::make_unique<icu::SimpleDateFormat>(toUnicode(m_pattern), m_impl->locale, status);
        m_impl->format = U_SUCCESS(status) ? std::move(format) : nullptr;
    } else {
        m_impl->format.reset(
            icu::DateFormat::createDateTimeInstance(icuStyle(m_date), icuStyle(m_time), m_impl->locale));
    }
    if (!m_impl->format) {
        platform::conditionFailed("date format could not be made");
        return;
    }
    // A new format starts in the system's default zone, so this is needed after each rebuild. ICU
    // copies the zone, and m_impl keeps its own.
    m_impl->format->setTimeZone(*m_impl->zone);
}

QString DateStyleFormatter::format(double seconds) const {
    if (!m_impl->format)
        return QString();
    icu::UnicodeString out;
    m_impl->format->format(seconds * 1000.0, out);
    return toQString(out);
}

CalendarFields DateStyleFormatter::fields(double seconds) const {
    CalendarFields f;
    if (!m_impl->calendar)
        return f;
    UErrorCode status = U_ZERO_ERROR;
    icu::Calendar& cal = *m_impl->calendar;
    cal.setTime(seconds * 1000.0, status);
    f.year = cal.get(UCAL_YEAR, status);
    // Era 0 counts backwards from year 1, so its years are mapped to a continuous scale: year 1
    // becomes 0 and year 2 becomes -1.
    if (cal.get(UCAL_ERA, status) == 0)
        f.year = 1 - f.year;
    f.month = cal.get(UCAL_MONTH, status) + 1;
    f.day = cal.get(UCAL_DATE, status);
    f.dayOfYear = cal.get(UCAL_DAY_OF_YEAR, status);
    f.hour = cal.get(UCAL_HOUR_OF_DAY, status);
    f.minute = cal.get(UCAL_MINUTE, status);
    f.second = cal.get(UCAL_SECOND, status);
    return f;
}

double DateStyleFormatter::dateFrom(int year, int month, int day, int hour, int minute, int second) const {
    if (!m_impl->calendar)
        return 0;
    UErrorCode status = U_ZERO_ERROR;
    icu::Calendar& cal = *m_impl->calendar;
    // Clearing drops what the last call left behind, including the milliseconds, which set() does
    // not touch.
    cal.clear();
    // ICU calendars are lenient by default, so values out of range roll over: month 13 of 2023 is
    // January 2024.
    cal.set(year, month - 1, day, hour, minute, second);
    double ms = cal.getTime(status);
    return U_SUCCESS(status) ? std::floor(ms / 1000.0) : 0;
}

std::string DateStyleFormatter::timeZoneId() const {
    icu::UnicodeString id;
    m_impl->zone->getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}
