// SPDX-License-Identifier: MIT
#include "NBTruncatingDateCell.h"

#include "LocalizedStrings.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

namespace {

// Works out how much of a date fits a given width and draws that much. One shared set of
// formatters, words, measurer and widths serves all cells. Constructing a cell calls setFont(),
// which builds the formatters if needed and measures them, so setColumnWidth() has widths to
// compare with. Drawing runs setColumnWidth() first and then displayForDate(), which reads the
// format and time flag just chosen. A new font or measurer changes the shared widths, and a cell
// picks them up at its next setColumnWidth().
struct SharedFormats {
    std::unique_ptr<DateStyleFormatter> longest, longFmt, shortFmt, shortest, time, weekdayMonth;
    QString yesterday, today, tomorrow;
    std::shared_ptr<const TextMeasurer> measurer;
    bool measurerInjected = false;
    std::function<double()> now;
    double longestWidth = 0, longWidth = 0, shortWidth = 0, shortestWidth = 0, timeWidth = 0;
};

SharedFormats& shared() {
    static SharedFormats formats;
    return formats;
}

std::unique_ptr<DateStyleFormatter> make(const std::string& zone, const std::string& locale, DateStyle date,
                                         DateStyle time) {
    auto f = std::make_unique<DateStyleFormatter>(zone, locale);
    f->setStyles(date, time);
    return f;
}

void ensureFormatters() {
    // buildFormatters() fills every formatter in one go, so testing shortFmt alone tells whether
    // the set exists.
    if (!shared().shortFmt)
        NBTruncatingDateCell::buildFormatters();
}

// The widest weekday-and-month date decides every width.
void computeFormatWidths() {
    SharedFormats& s = shared();
    // The first buildFormatters() runs before a measurer exists. The widths then keep their old
    // values until setFont() or setMeasurer() supplies one and calls this again.
    if (!s.measurer)
        return;
    DateStyleFormatter& probe = *s.weekdayMonth;
    // Starting below zero makes the first date win even if its text measures 0, so widestDate is
    // always a real date.
    double widest = -1;
    double widestDate = 0;
    for (int month = 1; month <= 12; ++month) {
        // Seven consecutive days cover each weekday once in every month, so 12 x 7 = 84 dates try
        // all weekday and month pairs. Days 22 to 28 also all have two digits.
        for (int day = 22; day <= 28; ++day) {
            double date = probe.dateFrom(2003, month, day, 12, 59, 0);
            double w = s.measurer->widthOfString(probe.format(date));
            if (w > widest) {
                widest = w;
                widestDate = date;
            }
        }
    }
    s.longestWidth = s.measurer->widthOfString(s.longest->format(widestDate));
    s.longWidth = s.measurer->widthOfString(s.longFmt->format(widestDate));
    s.shortWidth = s.measurer->widthOfString(s.shortFmt->format(widestDate));
    s.shortestWidth = s.measurer->widthOfString(s.shortest->format(widestDate));
    // The extra 5 keeps a gap between the day text and the time when both only just fit.
    s.timeWidth = s.measurer->widthOfString(s.time->format(widestDate)) + 5;
}

} // namespace

NBTruncatingDateCell::NBTruncatingDateCell() {
    setDoesCenterVertically(true);
    QFont small = QGuiApplication::font();
    // Two points smaller than the application font, but not below 8: 13 gives 11, and 9 gives 8
    // rather than 7.
    small.setPointSizeF(std::max(8.0, small.pointSizeF() - 2));
    setFont(small);
}

// Replaces the whole shared set, so it also affects cells that already exist. The widths are
// measured last because they depend on the new formatters.
void NBTruncatingDateCell::buildFormatters(const std::string& timeZoneId, const std::string& localeId) {
    SharedFormats& s = shared();
    s.yesterday = QString::fromStdString(platform::localizedString("Yesterday"));
    s.today = QString::fromStdString(platform::localizedString("Today"));
    s.tomorrow = QString::fromStdString(platform::localizedString("Tomorrow"));
    s.longest = make(timeZoneId, localeId, DateStyle::Full, DateStyle::Full);
    s.longFmt = make(timeZoneId, localeId, DateStyle::Full, DateStyle::Short);
    s.shortFmt = make(timeZoneId, localeId, DateStyle::Short, DateStyle::None);
    s.shortest = make(timeZoneId, localeId, DateStyle::Short, DateStyle::None);
    s.time = make(timeZoneId, localeId, DateStyle::None, DateStyle::Medium);
    s.weekdayMonth = std::make_unique<DateStyleFormatter>(timeZoneId, localeId);
    s.weekdayMonth->setPattern(QStringLiteral("EEEE MMMM"));
    computeFormatWidths();
}

// The reference lasts only until the next buildFormatters(), which destroys the formatter it
// refers to.
DateStyleFormatter& NBTruncatingDateCell::shortFormat() {
    ensureFormatters();
    return *shared().shortFmt;
}

// An injected measurer stays in place through later font changes. Passing null ends the injection
// but keeps the widths already measured; the next setFont() then installs a font measurer.
void NBTruncatingDateCell::setMeasurer(std::shared_ptr<const TextMeasurer> measurer) {
    ensureFormatters();
    shared().measurer = std::move(measurer);
    shared().measurerInjected = shared().measurer != nullptr;
    computeFormatWidths();
}

// The source returns seconds since the epoch; an empty function goes back to the system clock.
void NBTruncatingDateCell::setNowSource(std::function<double()> now) {
    shared().now = std::move(now);
}

void NBTruncatingDateCell::setFont(const QFont& font) {
    NBCenteredTextFieldCell::setFont(font);
    ensureFormatters();
    // Without an injected measurer the font set last, by whichever cell, decides the widths for
    // all of them. The formatters are kept; only the widths are measured again.
    if (!shared().measurerInjected)
        shared().measurer = std::make_shared<FontTextMeasurer>(font);
    computeFormatWidths();
}

void NBTruncatingDateCell::setColumnWidth(double frameWidth) {
    const SharedFormats& s = shared();
    m_width = frameWidth - 5;
    // Time is included as soon as the shortest date fits beside it, then the longest date that
    // still leaves room for it is taken. With widths 200, 150, 60 and 60 and a time of 70, a frame
    // of 230 leaves 225: 270 is too much, 220 fits, so format 2 with time.
    if (m_width >= s.shortestWidth + s.timeWidth) {
        m_includeTime = true;
        if (m_width >= s.longestWidth + s.timeWidth)
            m_format = 3;
        else if (m_width >= s.longWidth + s.timeWidth)
            m_format = 2;
        else if (m_width >= s.shortWidth + s.timeWidth)
            m_format = 1;
        else
            m_format = 0;
    } else {
        // Without the time the choice starts at format 2. With the same widths a frame of 100
        // leaves 95, less than 60 + 70, so no time; 150 does not fit but 60 does, giving format 1.
        m_includeTime = false;
        if (m_width >= s.longWidth)
            m_format = 2;
        else if (m_width >= s.shortWidth)
            m_format = 1;
        else
            m_format = 0;
    }
}

QString NBTruncatingDateCell::formattedStringForDate(double date) const {
    ensureFormatters();
    const SharedFormats& s = shared();
    switch (m_format) {
    case 3:
        return s.longest->format(date);
    case 2:
        return s.longFmt->format(date);
    case 1:
        return s.shortFmt->format(date);
    default:
        return s.shortest->format(date);
    }
}

NBTruncatingDateCell::Display NBTruncatingDateCell::displayForDate(double date) const {
    ensureFormatters();
    const SharedFormats& s = shared();
    Display display;
    display.dayText = formattedStringForDate(date);
    if (m_useRelativeDates) {
        const double now =
            s.now ? s.now() : static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        // Today's midnight is taken in the formatters' time zone, so the relative words agree with
        // the dates and times shown.
        CalendarFields n = s.time->fields(now);
        // How long before today's midnight the date lies.
        const double t = (now - date) - (n.hour * 3600 + n.minute * 60 + n.second);
        // Zero or less down to -86400 (exclusive) is today. At 15:30, 55800 seconds into the day,
        // a date 20 hours back gives 72000 - 55800 = 16200, Yesterday; 2 hours back gives -48600,
        // Today; 10 hours ahead gives -91800, Tomorrow.
        if (t > -172800 && t < 86400) {
            if (t > 0)
                display.dayText = s.yesterday;
            else if (t > -86400)
                display.dayText = s.today;
            else
                display.dayText = s.tomorrow;
        }
    }
    if (m_includeTime) {
        display.includeTime = true;
        display.timeText = s.time->format(date);
    }
    return display;
}

void NBTruncatingDateCell::drawWithFrame(QPainter& painter, const QRectF& frame, bool highlighted) {
    // The width is applied on every draw because displayForDate() depends on the format and time
    // flag it sets.
    setColumnWidth(frame.width());
    if (!m_date) {
        NBCenteredTextFieldCell::drawWithFrame(painter, frame, highlighted);
        return;
    }
    Display display = displayForDate(*m_date);
    // Drawing changes the cell's own string and alignment, so both are saved here and put back at
    // the end; otherwise the right alignment of the time would carry over to the next draw.
    const QString saved = stringValue();
    const Qt::Alignment savedAlignment = alignment();
    setStringValue(display.dayText);
    drawText(painter, frame, display.dayText, highlighted, Qt::ElideRight);
    if (display.includeTime) {
        // The time stands right-aligned at the usable width.
        setAlignment(Qt::AlignRight);
        QRectF timeRect(frame.x(), frame.y(), m_width, frame.height());
        drawText(painter, timeRect, display.timeText, highlighted, Qt::ElideNone);
    }
    setAlignment(savedAlignment);
    setStringValue(saved);
}
