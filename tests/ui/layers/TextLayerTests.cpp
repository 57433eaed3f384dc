// SPDX-License-Identifier: MIT
#include "TextLayer.h"

#include <QFontMetricsF>
#include <gtest/gtest.h>

namespace {

// Checks the string a text layer reports as displayed once its text has been fitted to its bounds.
// The tests set text, font size and mode, then bounds, and read displayedText, measuring the
// result with the layer's own font so that they hold for whichever font is installed. They cover
// the three places an ellipsis can go, wrapped text that runs out of height, and layers that
// repeat a text at other sizes.
TEST(TextLayer, TruncatesAtHeadMiddleAndTail) {
    const QString text = QStringLiteral("alpha.bravo.charlie.delta.echo.foxtrot.golf.hotel.part01.rar");
    const QChar ellipsis(0x2026);
    struct Case {
        TextLayer::Truncation mode;
        bool startsWithText, endsWithText;
    };
    const Case cases[] = {
        {TextLayer::Truncation::Head, false, true},
        {TextLayer::Truncation::Middle, true, true},
        {TextLayer::Truncation::Tail, true, false},
    };
    for (const Case& c : cases) {
        auto layer = TextLayer::create();
        layer->setString(text);
        layer->setFontSize(12);
        layer->setTruncationMode(c.mode);
        layer->setBounds(QRectF(0, 0, 120, 16));
        QString shown = layer->displayedText();
        EXPECT_TRUE(shown.contains(ellipsis)) << shown.toStdString();
        EXPECT_LE(QFontMetricsF(layer->font()).horizontalAdvance(shown), 120.0);
        // Compared in both directions: the cut end must be gone, and each end the mode keeps must
        // survive.
        EXPECT_EQ(shown.startsWith(QStringLiteral("alpha")), c.startsWithText) << shown.toStdString();
        EXPECT_EQ(shown.endsWith(QStringLiteral(".rar")), c.endsWithText) << shown.toStdString();
        // Wide enough: nothing is cut.
        layer->setBounds(QRectF(0, 0, 2000, 16));
        EXPECT_EQ(layer->displayedText(), text);
    }
}

TEST(TextLayer, WrappedTextElidesItsLastLine) {
    auto layer = TextLayer::create();
    layer->setString(QStringLiteral("one two three four five six seven eight nine ten eleven twelve"));
    layer->setFontSize(12);
    layer->setWrapped(true);
    layer->setTruncationMode(TextLayer::Truncation::Tail);
    double lineHeight = QFontMetricsF(layer->font()).height();
    // Room for two lines but not a third, while the twelve words need more than two at width 90.
    layer->setBounds(QRectF(0, 0, 90, lineHeight * 2 + 1));
    QStringList lines = layer->displayedText().split(QLatin1Char('\n'));
    // Stops the test here on a wrong count, since both lines are indexed below.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("one")));
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
}

// Lines laid out once are shared between layers: a layer with the same text
// in another font or at another width gets its own elision, and one with
// everything the same gets the same line.
TEST(TextLayer, SharedLinesFollowFontAndWidth) {
    const QString text = QStringLiteral("Re: a subject long enough to be cut in a narrow column of the list");
    struct Case {
        double fontSize, width;
    };
    // Each size is paired with each width, and the last case repeats the first. If sharing ignored
    // the font size, the second case would get the line cut for size 11, which is too wide for 150
    // at size 22.
    const Case cases[] = {{11, 150}, {22, 150}, {11, 260}, {22, 260}, {11, 150}};
    QStringList shownTexts;
    for (const Case& c : cases) {
        auto layer = TextLayer::create();
        layer->setString(text);
        layer->setFontSize(c.fontSize);
        layer->setTruncationMode(TextLayer::Truncation::Tail);
        layer->setBounds(QRectF(0, 0, c.width, 30));
        const QString shown = layer->displayedText();
        EXPECT_LE(QFontMetricsF(layer->font()).horizontalAdvance(shown), c.width) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        shownTexts << shown;
    }
    // These compare character counts, not pixels: a larger font at one width keeps fewer
    // characters, and a wider column at one font size keeps more.
    EXPECT_GT(shownTexts[0].size(), shownTexts[1].size());
    EXPECT_GT(shownTexts[2].size(), shownTexts[0].size());
    EXPECT_GT(shownTexts[3].size(), shownTexts[1].size());
    EXPECT_EQ(shownTexts[4], shownTexts[0]);
}

} // namespace
