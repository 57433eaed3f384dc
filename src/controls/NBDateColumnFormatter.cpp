// SPDX-License-Identifier: MIT
#include "NBDateColumnFormatter.h"

#include "LocalizedStrings.h"
#include "Log.h"

#include <QDateTime>

namespace {

// Chooses the most detailed date text that fits a column. Setting a font or measurer measures
// sample strings for the levels and the Today and Yesterday forms, then setWidth compares those
// widths with the column and stores a level and a flag, from which stringForDate works. Until
// measured, the widths are all 0, so setWidth with a non-negative width picks level 0. One
// formatter is restyled on request, so a returned reference keeps its styles only until the next
// such request.
struct LevelStyles {
    DateStyle date;
    DateStyle time;
};

// The index is the detail level, from most to least detail; setWidth relies on this order when it
// stops at the first level that fits.
constexpr LevelStyles kLevels[5] = {
    {DateStyle::Full, DateStyle::Short},   {DateStyle::Long, DateStyle::Short},
    {DateStyle::Medium, DateStyle::Short}, {DateStyle::Short, DateStyle::Short},
    {DateStyle::Short, DateStyle::None},
};

// The Gregorian calendar's weekday and month counts.
constexpr int kWeekdays = 7;
constexpr int kMonths = 12;

QString joined(const QString& word, const QString& time) {
    return QStringLiteral("%1, %2").arg(word, time);
}

} // namespace

NBDateColumnFormatter::NBDateColumnFormatter(const std::string& timeZoneId, const std::string& localeId)
    : m_formatter(timeZoneId, localeId) {}

void NBDateColumnFormatter::setFont(const QFont& font) {
    setMeasurer(std::make_shared<FontTextMeasurer>(font));
}

void NBDateColumnFormatter::setMeasurer(std::shared_ptr<const TextMeasurer> measurer) {
    m_measurer = std::move(measurer);
    measure();
    setWidth(m_width);
}

double NBDateColumnFormatter::now() const {
    return m_now ? m_now() : static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QString NBDateColumnFormatter::todayString() const {
    return QString::fromStdString(platform::localizedString("Today"));
}

QString NBDateColumnFormatter::yesterdayString() const {
    return QString::fromStdString(platform::localizedString("Yesterday"));
}

DateStyleFormatter& NBDateColumnFormatter::dateFormatterForDetailLevel(int level) {
    if (level < 0 || level > 4) {
        platform::conditionFailed("date detail level out of range");
        // Keeps the index inside kLevels if the report above returns.
        level = 4;
    }
    m_formatter.setStyles(kLevels[level].date, kLevels[level].time);
    return m_formatter;
}

DateStyleFormatter& NBDateColumnFormatter::timeDateFormatter() {
    m_formatter.setStyles(DateStyle::None, DateStyle::Short);
    return m_formatter;
}

double NBDateColumnFormatter::widthOfLongestDateStringWithLevel(int level) {
    if (!m_measurer)
        return 0;
    DateStyleFormatter& f = dateFormatterForDetailLevel(level);
    double widest = 0;
    int widestDay = 1;
    // Days 1 to 7 of January 2006 cover each weekday once. The day number of the widest is then
    // formatted in all twelve months, so the result is the widest of these samples, not of every
    // possible date.
    for (int day = 1; day <= kWeekdays; ++day) {
        double w = m_measurer->widthOfString(f.format(f.dateFrom(2006, 1, day, 12, 12, 12)));
        if (w > widest) {
            widest = w;
            widestDay = day;
        }
    }
    for (int month = 1; month <= kMonths; ++month)
        widest = std::max(
            widest, m_measurer->widthOfString(f.format(f.dateFrom(2006, month, widestDay, 12, 12, 12))));
    return widest;
}

void NBDateColumnFormatter::measure() {
    if (!m_measurer)
        return;
    for (int level = 0; level < 5; ++level)
        m_levelWidths[level] = widthOfLongestDateStringWithLevel(level);
    // Fetched after the level loop, because that loop restyles the same formatter and leaves it
    // with a date style.
    DateStyleFormatter& timeFormat = timeDateFormatter();
    const QString time = timeFormat.format(timeFormat.dateFrom(2008, 5, 27, 12, 59, 59));
    m_naturalWidths = {m_measurer->widthOfString(yesterdayString()),
                       m_measurer->widthOfString(joined(yesterdayString(), time)),
                       m_measurer->widthOfString(todayString()),
                       m_measurer->widthOfString(joined(todayString(), time))};
}

void NBDateColumnFormatter::setWidth(double width) {
    m_width = width;
    // Level 4 stands when nothing fits, even if it is too wide itself. With level widths 200, 150,
    // 120, 90 and 60, a column of 130 stops at level 2.
    m_level = 4;
    for (int level = 0; level < 5; ++level) {
        if (m_levelWidths[level] <= width) {
            m_level = level;
            break;
        }
    }
    // At the last level the bare words are enough, as the date there carries no time. At the
    // others all four forms must fit, so a row for today keeps its time as other rows do.
    if (m_level == 4) {
        m_useTodayAndYesterday = m_naturalWidths[0] <= width && m_naturalWidths[2] <= width;
    } else {
        m_useTodayAndYesterday = true;
        for (double natural : m_naturalWidths)
            m_useTodayAndYesterday = m_useTodayAndYesterday && natural <= width;
    }
}

QString NBDateColumnFormatter::stringForDate(double date) {
    // The flag limits the report to the first such call.
    if (!m_measurer && !m_warnedNoFont) {
        m_warnedNoFont = true;
        platform::conditionFailed("date column formatter used before its font was set");
    }
    if (m_useTodayAndYesterday) {
        CalendarFields day = m_formatter.fields(date);
        CalendarFields today = m_formatter.fields(now());
        // Both dates are split by the same formatter, so they share its time zone. Since the year
        // must match, 31 December seen on 1 January is written as a plain date, not as Yesterday.
        if (day.year == today.year) {
            if (day.dayOfYear == today.dayOfYear) {
                // The longer form with the time is tried first, which lets a level 4 column show
                // it too when it fits.
                if (m_width >= m_naturalWidths[3])
                    return joined(todayString(), timeDateFormatter().format(date));
                if (m_width >= m_naturalWidths[2])
                    return todayString();
            } else if (day.dayOfYear == today.dayOfYear - 1) {
                if (m_width >= m_naturalWidths[1])
                    return joined(yesterdayString(), timeDateFormatter().format(date));
                if (m_width >= m_naturalWidths[0])
                    return yesterdayString();
            }
        }
    }
    return dateFormatterForDetailLevel(m_level).format(date);
}
