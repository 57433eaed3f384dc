// SPDX-License-Identifier: MIT
// Quote levels, their colours and bars, and changing the level of lines.
#include "QuotingTextView.h"

#include <QImage>
#include <QTextBlock>

#include <gtest/gtest.h>

namespace {

// Checks that a quote level is stored as a head indent of 12 points per level, together with a
// matching text colour. The tests follow that pairing from the typing attributes, through
// adjustQuoteLevel on styled text, to the bars painted in a real view. This helper makes the
// opaque colours they compare with.
util::NBTextColor rgb(double r, double g, double b) {
    return {r, g, b, 1};
}

TEST(QuotingTextView, ColoursCycleWithTheLevel) {
    struct Case {
        int level;
        util::NBTextColor color;
    };
    // Level 0 is black and stands outside the cycle; levels 1 to 3 are blue, green and red, and
    // level 4 is blue again.
    for (const Case& c : {Case{0, rgb(0, 0, 0)}, Case{1, rgb(0, 0, 0.5)}, Case{2, rgb(0, 0.5, 0)},
                          Case{3, rgb(0.5, 0, 0)}, Case{4, rgb(0, 0, 0.5)}})
        EXPECT_EQ(QuotingTypingAttributes::colorForQuoteLevel(c.level), c.color) << c.level;
}

TEST(QuotingTextView, SettingTheSameLevelTwiceAnswersNoTheSecondTime) {
    QuotingTypingAttributes typing;
    EXPECT_TRUE(typing.setQuoteLevel(3));
    auto first = typing.textAttributes();
    // Three levels of 12 points make 36.
    EXPECT_EQ(first.headIndent, 36.0);
    EXPECT_EQ(first.foregroundColor, rgb(0.5, 0, 0));
    EXPECT_FALSE(typing.setQuoteLevel(3));
    EXPECT_TRUE(typing.setQuoteLevel(0));
    EXPECT_EQ(typing.textAttributes().headIndent, 0.0);
}

TEST(QuotingTextView, RelativeAdjustmentNeverGoesBelowZeroAndRecolours) {
    util::NBTextAttributes level2;
    level2.headIndent = 24;
    level2.foregroundColor = rgb(0, 0.5, 0);
    util::NBStyledText text;
    text.append("plain line\n");
    text.append("quoted twice\n", level2);
    // The range covers both lines and the change is -1: the plain line stays at 0 and the quoted
    // one drops from 24 to 12. The last argument asks for new colours too.
    QuotingTextView::adjustQuoteLevel(text, 0, text.length(), -1, true);
    EXPECT_EQ(text.attributesAt(0).headIndent, 0.0);
    EXPECT_EQ(text.attributesAt(0).foregroundColor, rgb(0, 0, 0));
    // The first line takes indices 0 to 10 with its newline, so 12 lies inside the second.
    EXPECT_EQ(text.attributesAt(12).headIndent, 12.0);
    EXPECT_EQ(text.attributesAt(12).foregroundColor, rgb(0, 0, 0.5));
}

TEST(QuotingTextView, AdjustingOneCharacterChangesItsWholeLineOnly) {
    util::NBStyledText text("first\nsecond line\nthird");
    // The one character at index 8 lies in the second line, which spans 6 to 16. Both of its ends
    // must change, while 2 and 19 fall in the neighbouring lines and keep an unset indent, not a
    // zero one.
    QuotingTextView::adjustQuoteLevel(text, 8, 1, 1, false);
    EXPECT_FALSE(text.attributesAt(2).headIndent.has_value());
    EXPECT_EQ(text.attributesAt(6).headIndent, 12.0);
    EXPECT_EQ(text.attributesAt(16).headIndent, 12.0);
    EXPECT_FALSE(text.attributesAt(19).headIndent.has_value());
}

TEST(QuotingTextView, ALevelThreeParagraphGetsThreeBarsAtTheirIndents) {
    QuotingTextView view;
    view.resize(400, 200);
    util::NBTextAttributes quoted;
    quoted.headIndent = 36;
    util::NBStyledText text;
    text.append("not quoted at all\n");
    text.append("three levels deep\n", quoted);
    text.append("back to none");
    view.setStyledText(text);
    view.show();
    QImage image = view.viewport()->grab().toImage();
    const QRect second = view.cursorRect(QTextCursor(view.document()->findBlockByNumber(1)));
    const int y = second.center().y();
    const int inset = static_cast<int>(QuotingTextView::kInsetWidth);
    // The samples sit 12 pixels apart, one for each indent step: 5, 17 and 29 from the inset.
    // Reading pixels at widget coordinates relies on a device pixel ratio of 1.
    EXPECT_EQ(QColor(image.pixel(inset + 5, y)).rgb(), QuotingTextView::colorForQuoteLevel(1).rgb());
    EXPECT_EQ(QColor(image.pixel(inset + 17, y)).rgb(), QuotingTextView::colorForQuoteLevel(2).rgb());
    EXPECT_EQ(QColor(image.pixel(inset + 29, y)).rgb(), QuotingTextView::colorForQuoteLevel(3).rgb());
    const int firstY = view.cursorRect(QTextCursor(view.document()->findBlockByNumber(0))).center().y();
    // The same column beside the unquoted paragraph must not show the first bar's colour.
    EXPECT_NE(QColor(image.pixel(inset + 5, firstY)).rgb(), QuotingTextView::colorForQuoteLevel(1).rgb());
}

} // namespace
