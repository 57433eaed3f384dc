// SPDX-License-Identifier: MIT
// Turns a date into text for a list column of a given width, with as much
// detail as fits: five detail levels (full/long/medium/short date with the
// short time, then the short date alone), and "Today"/"Yesterday" (with the
// time when it fits) for dates of the current year. Widths come from the
// measurer (the column's font), so nothing the formatter returns has to be
// clipped. Dates are seconds since 1970; "now" comes from an injectable
// source. Main thread only; one shared formatter is restyled per use.
#pragma once

#include "DateStyleFormatter.h"
#include "TextMeasurer.h"

#include <QFont>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <string>

class NBDateColumnFormatter {
public:
    using NowSource = std::function<double()>;

    explicit NBDateColumnFormatter(const std::string& timeZoneId = {}, const std::string& localeId = {});

    // Measures every level in font (or through measurer), then re-applies the width.
    void setFont(const QFont& font);
    void setMeasurer(std::shared_ptr<const TextMeasurer> measurer);
    double width() const { return m_width; }
    void setWidth(double width);
    void setNowSource(NowSource now) { m_now = std::move(now); }

    QString stringForDate(double date);
    QString todayString() const;
    QString yesterdayString() const;

    double widthOfLongestDateStringWithLevel(int level);
    DateStyleFormatter& dateFormatterForDetailLevel(int level);
    DateStyleFormatter& timeDateFormatter();

    int dateDetailLevel() const { return m_level; }
    bool usesTodayAndYesterday() const { return m_useTodayAndYesterday; }
    const std::array<double, 5>& detailLevelWidths() const { return m_levelWidths; }
    // Yesterday, Yesterday with time, Today, Today with time.
    const std::array<double, 4>& detailNaturalWidths() const { return m_naturalWidths; }

private:
    void measure();
    double now() const;

    DateStyleFormatter m_formatter;
    std::shared_ptr<const TextMeasurer> m_measurer;
    double m_width = 0;
    std::array<double, 5> m_levelWidths{};
    std::array<double, 4> m_naturalWidths{};
    int m_level = 4;
    bool m_useTodayAndYesterday = false;
    bool m_warnedNoFont = false;
    NowSource m_now;
};
