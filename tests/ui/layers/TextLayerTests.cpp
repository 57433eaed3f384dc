// SPDX-License-Identifier: MIT
#include "TextLayer.h"

#include <QFontMetricsF>
#include <gtest/gtest.h>

namespace {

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
    layer->setBounds(QRectF(0, 0, 90, lineHeight * 2 + 1));
    QStringList lines = layer->displayedText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("one")));
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
}

} // namespace
