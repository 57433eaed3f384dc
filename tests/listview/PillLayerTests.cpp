// SPDX-License-Identifier: MIT
#include "TransactionScope.h"
#include "ZCControlImages.h"
#include "ZCNumberPillButtonLayer.h"
#include "ZCNumberPillLayer.h"
#include "ZCPillButtonLayer.h"
#include "ZCSegmentedPillButtonLayer.h"

#include <QFontMetricsF>
#include <gtest/gtest.h>

#include <cmath>

namespace {

struct CountCase {
    int64_t count;
    const char* text;
};

TEST(NumberPill, AbbreviatesLargeCounts) {
    // The unit is picked before rounding, so 999500 stays in thousands and reads 1000K. Scaled
    // values under 9.5 keep one decimal (9499 gives 9.5K), while 9500 already reads 10K. Exact
    // halves go to the even digit: 10500 reads 10K, 11500 reads 12K, and 1050 reads 1.0K where
    // 1051 reads 1.1K.
    const CountCase cases[] = {
        {0, ""},
        {7, "7"},
        {999, "999"},
        {1000, "1.0K"},
        {1050, "1.0K"},
        {1051, "1.1K"},
        {9449, "9.4K"},
        {9499, "9.5K"},
        {9500, "10K"},
        {10500, "10K"},
        {11500, "12K"},
        {999500, "1000K"},
        {1000000, "1.0M"},
        {9500000, "10M"},
        {12500000, "12M"},
        {1000000000, "1.0B"},
        {9500000000LL, "10B"},
    };
    for (const CountCase& c : cases) {
        auto pill = ZCNumberPillLayer::numberPillWithCount(c.count);
        EXPECT_EQ(pill->countString().toStdString(), c.text) << c.count;
    }
}

TEST(NumberPill, NegativeCountsReadZeroAndDrawNothing) {
    auto pill = ZCNumberPillLayer::numberPillWithCount(0);
    // A negative count is stored as 0, not merely shown as 0, so the getter and the empty text
    // agree.
    pill->setLongCount(-5);
    EXPECT_EQ(pill->longCount(), 0);
    EXPECT_TRUE(pill->countString().isEmpty());
    // A positive count gives the pill a size first, so the check after -1 has a text-bearing size
    // to compare with.
    pill->setLongCount(42);
    QRectF sized = pill->bounds();
    pill->setLongCount(-1);
    EXPECT_EQ(pill->longCount(), 0);
    EXPECT_EQ(pill->bounds(), sized); // a zero count keeps the last size
}

TEST(NumberPill, SizesToItsTextWithAMinimumWidth) {
    // Expected sizes are computed from the pill's own font, since metrics differ between machines:
    // the width is max(text advance, 14) + height - 4.
    QFontMetricsF metrics(ZCNumberPillLayer::font());
    auto narrow = ZCNumberPillLayer::numberPillWithCount(5);
    double h = metrics.height();
    // Makes sure that the minimum width decides this case; with a wider font the expected 14 would
    // not hold.
    ASSERT_LT(metrics.horizontalAdvance("5"), 14);
    EXPECT_EQ(narrow->bounds(), QRectF(0, 0, 14 + h - 4, h));
    auto wide = ZCNumberPillLayer::numberPillWithCount(123456789);
    double w = metrics.horizontalAdvance("123M");
    ASSERT_GT(w, 14);
    EXPECT_EQ(wide->bounds(), QRectF(0, 0, w + h - 4, h));
    // Centring 10 x 13 in 23 x 14 gives x 6.5 to 16.5 and y 0.5 to 13.5; the result covers that in
    // whole points, 6 to 17 by 0 to 14.
    EXPECT_EQ(ZCNumberPillLayer::rectOfSize(QSizeF(10, 13), QRectF(0, 0, 23, 14)), QRectF(6, 0, 11, 14));
}

QImage icon(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(60, 60, 60));
    return image;
}

TEST(SegmentedPill, ClicksToggleSegmentsMostRecentTagFirst) {
    auto pill = ZCSegmentedPillButtonLayer::create();
    pill->setImages({icon(12, 12), icon(12, 12)});
    pill->setTags({"music", "images"});
    pill->setSelectedTags({"music"});
    // The observer is added after the first selection is set, so this counts the changes made by
    // clicks alone.
    int tagChanges = 0;
    auto token =
        pill->addObserver("selectedTags", "test", platform::KeyValueObservingOptions::New,
                          [&](const platform::KeyValueChange&, const std::string&) { ++tagChanges; });
    // Segments: boundary 4 + 25 = 29, then 54.
    EXPECT_TRUE(pill->layerMouseDown({}, QPointF(40, 9)));
    // x = 40 lies between 29 and 54, in the second segment. Its tag goes to the front of the
    // selected tags, while the indexes are a set and do not show the order of clicks.
    EXPECT_EQ(pill->selectedTags(), (std::vector<std::string>{"images", "music"}));
    EXPECT_EQ(pill->selectionIndexes(), (ZCSegmentedPillButtonLayer::IndexSet{0, 1}));
    // x = 10 is left of the boundary at 29, so this hits the first segment, which is selected and
    // is now taken out.
    EXPECT_TRUE(pill->layerMouseDown({}, QPointF(10, 9)));
    EXPECT_EQ(pill->selectedTags(), (std::vector<std::string>{"images"}));
    EXPECT_EQ(pill->selectionIndexes(), (ZCSegmentedPillButtonLayer::IndexSet{1}));
    EXPECT_EQ(tagChanges, 2);
    // Beyond the last segment: not handled, nothing changes.
    EXPECT_FALSE(pill->layerMouseDown({}, QPointF(54, 9)));
    EXPECT_EQ(pill->selectedTags(), (std::vector<std::string>{"images"}));
    // The location is an x inside the tag's segment (38, between 29 and 54); an unknown tag gives
    // 0.
    EXPECT_EQ(pill->locationOfSegmentWithTag("images"), 7 + 25 + 6);
    EXPECT_EQ(pill->locationOfSegmentWithTag("movies"), 0);
}

TEST(SegmentedPill, NewTagsKeepOnlyTheSelectedTagsStillPresentInTagOrder) {
    auto pill = ZCSegmentedPillButtonLayer::create();
    // Tags can be selected before the pill has them; setTags then filters them. Here discussion is
    // dropped, and music comes before movies because tag order replaces selection order.
    pill->setSelectedTags({"discussion", "movies", "music"});
    pill->setTags({"music", "images", "movies"});
    EXPECT_EQ(pill->selectedTags(), (std::vector<std::string>{"music", "movies"}));
    EXPECT_EQ(pill->selectionIndexes(), (ZCSegmentedPillButtonLayer::IndexSet{0, 2}));
    pill->clear();
    // After a clear there is no index set at all, which is not the same as an empty one.
    EXPECT_FALSE(pill->selectionIndexes().has_value());
    EXPECT_TRUE(pill->selectedTags().empty());
}

TEST(SegmentedPill, IsOnePointWiderThanItsSegments) {
    auto pill = ZCSegmentedPillButtonLayer::create();
    EXPECT_EQ(pill->bounds(), QRectF(0, 0, 32, 18));
    EXPECT_EQ(pill->cornerRadius(), 9);
    pill->setImages({icon(14, 10)});
    EXPECT_EQ(pill->bounds().width(), 14 + 19);
}

TEST(PillButton, SizesRoundItsContent) {
    TransactionScope quiet(true);
    auto content = Layer::create();
    content->setBounds(QRectF(0, 0, 20, 12));
    auto pill = ZCPillButtonLayer::buttonWithContentLayer(content);
    // max(24, 20) + 12 = 36; 36 + 20 is even.
    EXPECT_EQ(pill->bounds(), QRectF(0, 0, 36, 16));
    EXPECT_EQ(pill->cornerRadius(), 8);
    EXPECT_EQ(pill->backgroundLayer()->frame(), QRectF(0, 0, 36, 16));
    EXPECT_EQ(content->position(), QPointF(18, 8));
    auto odd = Layer::create();
    odd->setBounds(QRectF(0, 0, 21, 12));
    // The base width is max(24, 21) + 12 = 36. The extra point keeps the side margins whole: (37 -
    // 21) / 2 = 8, where 36 would give 7.5.
    pill->setContentLayer(odd);
    EXPECT_EQ(content->superlayer(), nullptr);
    EXPECT_EQ(pill->bounds().width(), 36 + 1); // 36 + 21 is odd
}

TEST(NumberPillButton, WritesItsCountAfterTheIcon) {
    TransactionScope quiet(true);
    auto pill = ZCNumberPillButtonLayer::create();
    pill->setCount(27);
    double w = QFontMetricsF(ZCNumberPillLayer::font()).horizontalAdvance("27");
    EXPECT_EQ(pill->countLayer()->string(), "27");
    EXPECT_EQ(pill->contents()->bounds(), QRectF(0, 0, w + 15, 12));
    EXPECT_EQ(pill->countLayer()->position(), QPointF(14, -2));
    EXPECT_EQ(pill->bounds().height(), 16);
}

} // namespace
