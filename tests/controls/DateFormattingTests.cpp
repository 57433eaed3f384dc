// SPDX-License-Identifier: MIT
#include "NBDateColumnFormatter.h"
#include "NBTruncatingDateCell.h"
#include "NBTruncatingTextCell.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

// Readable failure messages.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Every character is 6 points wide, so the level widths are exact.
class FixedWidthMeasurer : public TextMeasurer {
public:
    // size() counts UTF-16 units, so the narrow no-break space is as wide as any letter here.
    double widthOfString(const QString& text) const override { return 6.0 * text.size(); }
};

// ICU writes a narrow no-break space before AM/PM.
QString t(const char* text) {
    // An underscore in the expected text stands for that space, which keeps it visible in the
    // tables below.
    return QString::fromUtf8(text).replace(QStringLiteral("_"), QString(QChar(0x202F)));
}

// A wall-clock time without a zone; it becomes a point in time through instant() and the formatter
// given there.
struct At {
    int y, mo, d, h, mi, s;
};

double instant(const DateStyleFormatter& zone, At a) {
    return zone.dateFrom(a.y, a.mo, a.d, a.h, a.mi, a.s);
}

TEST(DateColumnFormatter, LevelsAndWordsForWidths) {
    NBDateColumnFormatter f("America/New_York", "en_US");
    f.setMeasurer(std::make_shared<FixedWidthMeasurer>());
    // Widest strings: full 38, long 29, medium 21, short 17 characters with
    // the time, 7 for the short date; Yesterday, "Yesterday, 12:59 PM",
    // Today, "Today, 12:59 PM".
    EXPECT_EQ(f.detailLevelWidths(), (std::array<double, 5>{228, 174, 126, 102, 42}));
    // Likewise 9, 19, 5 and 15 characters, in the order Yesterday, Yesterday with time, Today,
    // Today with time.
    EXPECT_EQ(f.detailNaturalWidths(), (std::array<double, 4>{54, 114, 30, 90}));

    DateStyleFormatter ny("America/New_York", "en_US");
    // The level is the first whose width fits: 130 holds 126 and gives 2, 110 holds 102 and gives
    // 3, 100 gives 4. Level 4 is also the floor, so a width of 10 still gets the short date.
    struct Case {
        At date;
        At now;
        double width;
        const char* text;
        int level;
    };
    const At now{2026, 6, 15, 10, 0, 0};
    // At 110 the date replaces Today, as the longest word form needs 114. At 100, Today with its
    // time (90) fits and Yesterday with its time (114) does not. At 50 even Today is given up
    // although it needs just 30, because Yesterday needs 54: the two words are used together or
    // not at all.
    const Case cases[] = {
        {{2026, 6, 13, 21, 0, 0}, now, 300, "Saturday, June 13, 2026 at 9:00_PM", 0},
        {{2026, 6, 15, 8, 30, 0}, now, 300, "Today, 8:30_AM", 0},
        {{2026, 6, 14, 23, 59, 0}, now, 300, "Yesterday, 11:59_PM", 0},
        {{2026, 3, 2, 9, 0, 0}, now, 200, "March 2, 2026 at 9:00_AM", 1},
        {{2026, 6, 15, 8, 30, 0}, now, 200, "Today, 8:30_AM", 1},
        {{2026, 3, 2, 9, 0, 0}, now, 130, "Mar 2, 2026, 9:00_AM", 2},
        {{2026, 3, 2, 9, 0, 0}, now, 110, "3/2/26, 9:00_AM", 3},
        // Levels 0-3 use the words only when all four word widths fit.
        {{2026, 6, 15, 8, 30, 0}, now, 110, "6/15/26, 8:30_AM", 3},
        {{2026, 3, 2, 9, 0, 0}, now, 100, "3/2/26", 4},
        // Level 4: each word with its time when that fits, else alone.
        {{2026, 6, 15, 8, 30, 0}, now, 100, "Today, 8:30_AM", 4},
        {{2026, 6, 14, 8, 30, 0}, now, 100, "Yesterday", 4},
        {{2026, 6, 15, 8, 30, 0}, now, 60, "Today", 4},
        {{2026, 6, 14, 8, 30, 0}, now, 60, "Yesterday", 4},
        {{2026, 6, 15, 8, 30, 0}, now, 50, "6/15/26", 4},
        {{2026, 6, 14, 8, 30, 0}, now, 50, "6/14/26", 4},
        {{2026, 6, 15, 8, 30, 0}, now, 10, "6/15/26", 4},
        // Around midnight.
        {{2026, 6, 14, 23, 59, 59}, {2026, 6, 15, 0, 0, 1}, 300, "Yesterday, 11:59_PM", 0},
        {{2026, 6, 15, 0, 0, 0}, {2026, 6, 15, 0, 0, 1}, 300, "Today, 12:00_AM", 0},
        {{2026, 6, 16, 0, 0, 0}, {2026, 6, 15, 23, 59, 59}, 300, "Tuesday, June 16, 2026 at 12:00_AM", 0},
        // Around the year's end: the words only within the current year.
        {{2026, 12, 31, 23, 0, 0}, {2027, 1, 1, 0, 30, 0}, 300, "Thursday, December 31, 2026 at 11:00_PM", 0},
        {{2026, 12, 31, 0, 0, 5}, {2026, 12, 31, 23, 59, 30}, 300, "Today, 12:00_AM", 0},
        {{2026, 12, 30, 22, 0, 0}, {2026, 12, 31, 23, 59, 30}, 60, "Yesterday", 4},
        {{2027, 1, 1, 9, 0, 0}, {2027, 1, 1, 9, 30, 0}, 100, "Today, 9:00_AM", 4},
        // The calendar year, not the week-numbering year (2026-12-31 is in week 1 of 2027).
        {{2026, 12, 31, 12, 0, 0}, {2027, 3, 1, 9, 0, 0}, 100, "12/31/26", 4},
    };
    for (const Case& c : cases) {
        const double nowInstant = instant(ny, c.now);
        // Captured by value, since the formatter keeps the function beyond this pass of the loop.
        // One formatter serves all cases, so clock and width are both set before it is asked for
        // anything.
        f.setNowSource([nowInstant] { return nowInstant; });
        f.setWidth(c.width);
        EXPECT_EQ(f.dateDetailLevel(), c.level) << c.text;
        EXPECT_EQ(f.stringForDate(instant(ny, c.date)), t(c.text)) << "width " << c.width;
    }
}

TEST(DateColumnFormatter, TheSameInstantIsADifferentDayInAnotherZone) {
    DateStyleFormatter ny("America/New_York", "en_US");
    const double date = instant(ny, {2026, 6, 14, 23, 0, 0}); // 12:00 on the 15th in Tokyo
    const double now = instant(ny, {2026, 6, 15, 10, 0, 0});  // 23:00 on the 15th in Tokyo
    struct Case {
        const char* zone;
        const char* text;
        const char* yearEnd;
    };
    // New Year in Tokyo is still 31 December in New York.
    const double newYearTokyo = 1798729200; // 2027-01-01 00:00 Tokyo
    for (Case c : {Case{"America/New_York", "Yesterday, 11:00_PM", "Today, 9:00_AM"},
                   Case{"Asia/Tokyo", "Today, 12:00_PM", "Thursday, December 31, 2026 at 11:00_PM"}}) {
        NBDateColumnFormatter f(c.zone, "en_US");
        f.setMeasurer(std::make_shared<FixedWidthMeasurer>());
        f.setWidth(300);
        f.setNowSource([now] { return now; });
        EXPECT_EQ(f.stringForDate(date), t(c.text)) << c.zone;
        // The clock is an hour after Tokyo's New Year and the date an hour before it. In New York
        // both fall on the morning of 31 December, hence Today; in Tokyo they lie in different
        // years, so the full date appears instead of Yesterday.
        f.setNowSource([newYearTokyo] { return newYearTokyo + 3600; });
        EXPECT_EQ(f.stringForDate(newYearTokyo - 3600), t(c.yearEnd)) << c.zone;
    }
}

struct DateCellFixture : testing::Test {
    void SetUp() override {
        // Formatters, measurer and clock are static and shared by all cells. The measurer is set
        // after the formatters are built, and a test that rebuilds them sets it again.
        NBTruncatingDateCell::buildFormatters("America/New_York", "en_US");
        NBTruncatingDateCell::setMeasurer(std::make_shared<FixedWidthMeasurer>());
    }
    void TearDown() override {
        // Undoes the shared state, which would otherwise carry a test's clock, zone and fixed
        // widths into later tests.
        NBTruncatingDateCell::setNowSource(nullptr);
        NBTruncatingDateCell::buildFormatters();
        NBTruncatingDateCell::setMeasurer(nullptr);
    }
};

TEST_F(DateCellFixture, FormatFollowsTheColumnWidth) {
    // Measured on Wednesday, September 24, 2003: short 42, long 246,
    // longest 396, time 66 + 5.
    struct Case {
        double frame;
        int format;
        bool time;
    };
    // A frame loses 5 points before anything is fitted. 118 leaves 113, which is short plus time
    // (42 + 71); 322 leaves 317 for long plus time (246 + 71); 472 leaves 467 for longest plus
    // time (396 + 71). One point less stays a step lower. At 321 the long date alone would fit,
    // but the short one with its time is kept.
    for (Case c : {Case{30, 0, false}, Case{50, 1, false}, Case{117, 1, false}, Case{118, 1, true},
                   Case{321, 1, true}, Case{322, 2, true}, Case{471, 2, true}, Case{472, 3, true}}) {
        NBTruncatingDateCell cell;
        cell.setColumnWidth(c.frame);
        EXPECT_EQ(cell.format(), c.format) << c.frame;
        EXPECT_EQ(cell.includesTime(), c.time) << c.frame;
        EXPECT_EQ(cell.usableWidth(), c.frame - 5);
    }
}

TEST_F(DateCellFixture, RelativeDaysAroundMidnightInTwoZones) {
    for (const char* zone : {"America/New_York", "Asia/Tokyo"}) {
        NBTruncatingDateCell::buildFormatters(zone, "en_US");
        NBTruncatingDateCell::setMeasurer(std::make_shared<FixedWidthMeasurer>());
        DateStyleFormatter local(zone, "en_US");
        // The day before a new year, so that Tomorrow falls in 2027 and still gets its word.
        const double midnight = instant(local, {2026, 12, 31, 0, 0, 0});
        // 15:00:42, a time well inside the day: the words must depend on the day's bounds and not
        // on the distance from now.
        const double now = midnight + 15 * 3600 + 42;
        NBTruncatingDateCell::setNowSource([now] { return now; });
        NBTruncatingDateCell cell;
        // Leaves 55 usable points, enough for the short date (42) and too few for its time (113).
        cell.setColumnWidth(60);
        struct Case {
            double offset;
            const char* text;
        };
        // Offsets are seconds from today's midnight. Today runs from 0 to 86399 and Tomorrow from
        // 86400 to 172799, both ends included, while Yesterday begins at -86399 and exactly -86400
        // shows the date.
        for (Case c : {Case{-86400 - 1, "12/29/26"}, Case{-86400, "12/30/26"}, Case{-86399, "Yesterday"},
                       Case{-1, "Yesterday"}, Case{0, "Today"}, Case{86399, "Today"}, Case{86400, "Tomorrow"},
                       Case{172799, "Tomorrow"}, Case{172800, "1/2/27"}}) {
            EXPECT_EQ(cell.displayForDate(midnight + c.offset).dayText, t(c.text)) << zone << " " << c.offset;
        }
        // The same midnight gave Today in the table above; with the words off it gives its date.
        cell.setUsesRelativeDates(false);
        EXPECT_EQ(cell.displayForDate(midnight).dayText, t("12/31/26"));
        // 195 usable points hold the short date with its time (113) but not the long one (317), so
        // the day text stays short and the time, with seconds, comes separately.
        cell.setColumnWidth(200);
        NBTruncatingDateCell::Display wide = cell.displayForDate(midnight + 3600);
        EXPECT_TRUE(wide.includeTime);
        EXPECT_EQ(wide.timeText, t("1:00:00_AM"));
    }
}

TEST_F(DateCellFixture, FormatsZeroAndOneGiveTheSameText) {
    DateStyleFormatter ny("America/New_York", "en_US");
    NBTruncatingDateCell narrow, shortCell;
    narrow.setColumnWidth(20);
    shortCell.setColumnWidth(60);
    // Makes sure the two widths really select different formats; otherwise the comparison below
    // would hold trivially.
    ASSERT_EQ(narrow.format(), 0);
    ASSERT_EQ(shortCell.format(), 1);
    double date = instant(ny, {2025, 2, 3, 4, 5, 6});
    EXPECT_EQ(narrow.formattedStringForDate(date), shortCell.formattedStringForDate(date));
    EXPECT_EQ(NBTruncatingDateCell::shortFormat().format(date), t("2/3/25"));
}

TEST(TruncatingTextCell, ShortensToTheFrameAndDrawsNothingWhenEmpty) {
    NBTruncatingTextCell cell;
    cell.setStringValue(QStringLiteral("alt.binaries.pictures.very.long.newsgroup.name"));
    // No fixed-width measurer is set in this test, so where the cut falls depends on the font. The
    // checks therefore look at the ends and the ellipsis (U+2026) and not at the whole text.
    QString middle = cell.truncatedString(120);
    EXPECT_TRUE(middle.contains(QChar(0x2026)));
    EXPECT_TRUE(middle.startsWith(QStringLiteral("alt")));
    EXPECT_TRUE(middle.endsWith(QStringLiteral("name")));
    // The default cuts in the middle and keeps both ends; from here on the end is what goes.
    cell.setTruncatesEnd();
    EXPECT_TRUE(cell.truncatedString(120).endsWith(QChar(0x2026)));

    QImage image(100, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    // A cheap copy: QImage shares its pixels until one side is written to, so drawing into image
    // leaves this one as it was.
    QImage before = image;
    {
        // The inner block ends the painter before the image is compared.
        QPainter p(&image);
        cell.setStringValue(QString());
        cell.drawWithFrame(p, QRectF(0, 0, 100, 20), true);
    }
    EXPECT_EQ(image, before);
}

} // namespace
