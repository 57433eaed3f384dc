// SPDX-License-Identifier: MIT
// A table cell that draws a date with as much detail as its width allows:
// one of four shared formats, the words Yesterday/Today/Tomorrow for the
// days around today, and, when wide enough, the time right-aligned at the
// column's edge. The formats, the words and the measured widths are shared
// by all date cells of the process (rebuilt on every font change, measured
// through an injectable measurer; time zone and "now" injectable for
// tests). A value that is not a date is drawn as text. Main thread only.
#pragma once

#include "DateStyleFormatter.h"
#include "NBCenteredTextFieldCell.h"
#include "TextMeasurer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class NBTruncatingDateCell : public NBCenteredTextFieldCell {
public:
    // What drawing shows for the current width: the day text and, when the
    // time is included, the time drawn right-aligned.
    struct Display {
        QString dayText;
        QString timeText;
        bool includeTime = false;
    };

    NBTruncatingDateCell();

    // The shared short-date format (short date, no time).
    static DateStyleFormatter& shortFormat();
    // Rebuilds the shared formats for a zone and locale (empty: the system's).
    static void buildFormatters(const std::string& timeZoneId = {}, const std::string& localeId = {});
    static void setMeasurer(std::shared_ptr<const TextMeasurer> measurer);
    static void setNowSource(std::function<double()> now);

    void setFont(const QFont& font) override;
    void setDateValue(std::optional<double> date) { m_date = date; }
    const std::optional<double>& dateValue() const { return m_date; }
    void setUsesRelativeDates(bool relative) { m_useRelativeDates = relative; }
    void setColumnWidth(double width);
    int format() const { return m_format; }
    bool includesTime() const { return m_includeTime; }
    double usableWidth() const { return m_width; }

    QString formattedStringForDate(double date) const;
    Display displayForDate(double date) const;

    void drawWithFrame(QPainter& painter, const QRectF& frame, bool highlighted) override;

private:
    std::optional<double> m_date;
    int m_format = 0;
    bool m_useRelativeDates = true;
    bool m_includeTime = false;
    double m_width = 0;
};
