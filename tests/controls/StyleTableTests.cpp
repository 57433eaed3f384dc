// SPDX-License-Identifier: MIT
#include "Log.h"
#include "UserDefaults.h"
#include "Value.h"
#include "ZCCachedGradient.h"
#include "ZCControlsConfiguration.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// QColor keeps rounded 16-bit components and compares them exactly, so the expected values are
// built from floats in the same way for each check.
QColor grey(double g) {
    return QColor::fromRgbF(static_cast<float>(g), static_cast<float>(g), static_cast<float>(g));
}

// Captures log lines for one test.
struct LogCapture {
    std::vector<std::string> lines;
    // The sink holds a pointer to this object, so a capture must stay where it was made until its
    // destructor runs. Each line is copied into a string because the view need not outlive the
    // call.
    LogCapture() {
        platform::setLogSink([this](std::string_view l) { lines.emplace_back(l); });
    }
    // This sets an empty sink and does not bring back an earlier one, so captures cannot be
    // nested.
    ~LogCapture() { platform::setLogSink({}); }
    // Looks for a part of a line, so a test can name the message without its prefix.
    bool has(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// Installs a fresh settings store with the appearance variant given.
struct Appearance {
    platform::UserDefaults defaults{std::string()};
    platform::UserDefaults* previous;
    // A negative variant registers nothing, which leaves the key absent from this store. Zero and
    // above are registered as given.
    explicit Appearance(long long variant) {
        if (variant >= 0)
            defaults.registerDefaults({{"AppleAquaColorVariant", platform::Value(variant)}});
        previous = platform::UserDefaults::setStandard(&defaults);
    }
    // The destructor body runs before the members are destroyed, so the earlier store is back in
    // place before the one installed here goes away.
    ~Appearance() { platform::UserDefaults::setStandard(previous); }
};

TEST(StyleTable, FillGradients) {
    EXPECT_FALSE(ZCControlsConfiguration::fillGradientForStyle(0));
    EXPECT_FALSE(ZCControlsConfiguration::fillGradientForStyle(2));
    auto g13 = ZCControlsConfiguration::fillGradientForStyle(13);
    ASSERT_TRUE(g13);
    EXPECT_EQ(g13->startColor(), grey(0.996));
    EXPECT_EQ(g13->endColor(), grey(0.843));
    EXPECT_EQ(ZCControlsConfiguration::fillGradientForStyle(9)->endColor(), grey(0.839));
    // Capturing starts only here, so the message found below must come from style 7 and not from
    // the calls above.
    LogCapture log;
    EXPECT_FALSE(ZCControlsConfiguration::fillGradientForStyle(7));
    EXPECT_TRUE(log.has("CONDITION FAILED: ZCSegmentControl: unknown gradient style"));
}

// Each block installs its own store and puts the earlier one back at its closing brace. Style 1 is
// asked for in two blocks and must give two different colours, so a gradient kept from the first
// call would break the second block.
TEST(StyleTable, PressedGradientsFollowTheAppearance) {
    {
        Appearance blue(-1);
        EXPECT_EQ(ZCControlsConfiguration::highlightedFillGradientForStyle(1)->startColor(),
                  QColor::fromRgbF(0.463f, 0.729f, 0.925f));
        auto six = ZCControlsConfiguration::highlightedFillGradientForStyle(6);
        // The gradient and its line colour can each be missing, and both are dereferenced below,
        // so the test stops here if either is.
        ASSERT_TRUE(six && six->lineColor());
        EXPECT_EQ(*six->lineColor(), QColor::fromRgbF(0.27f, 0.501f, 0.784f));
    }
    {
        Appearance graphite(6);
        EXPECT_EQ(ZCControlsConfiguration::highlightedFillGradientForStyle(1)->startColor(),
                  QColor::fromRgbF(0.659f, 0.714f, 0.76f));
        EXPECT_EQ(ZCControlsConfiguration::highlightedFillGradientForStyle(3)->endColor(),
                  QColor::fromRgbF(0.556f, 0.605f, 0.666f));
        EXPECT_EQ(*ZCControlsConfiguration::highlightedFillGradientForStyle(7)->lineColor(),
                  QColor::fromRgbF(0.407f, 0.47f, 0.549f));
        // Styles without a graphite row are the same under both.
        EXPECT_EQ(ZCControlsConfiguration::highlightedFillGradientForStyle(13)->startColor(), grey(0.66));
        EXPECT_EQ(ZCControlsConfiguration::highlightedFillGradientForStyle(8)->startColor(),
                  QColor::fromRgbF(0.427f, 0.6f, 0.902f));
    }
    {
        // Here the variant is set but is not 6, which is a different case from the absent key of
        // the first block.
        Appearance other(2);
        EXPECT_EQ(ZCControlsConfiguration::highlightedFillGradientForStyle(3)->startColor(),
                  QColor::fromRgbF(0.572f, 0.85f, 0.968f));
    }
    LogCapture log;
    EXPECT_FALSE(ZCControlsConfiguration::highlightedFillGradientForStyle(0));
    // Style 0 has no pressed gradient and says nothing about it. This check has to come before the
    // call for style 10, since the captured lines add up.
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(ZCControlsConfiguration::highlightedFillGradientForStyle(10));
    EXPECT_TRUE(log.has("ZCControlsConfiguration: unknown appearance style"));
}

TEST(StyleTable, BorderColoursAndWhiteText) {
    // With 0 as the first argument no style has a border colour, and that includes the numbers at
    // both ends of the loop. The checks after it pass 1, where it depends on the style.
    for (int style = -1; style <= 16; ++style)
        EXPECT_FALSE(ZCControlsConfiguration::bezelColorForStyle(0, style));
    EXPECT_EQ(*ZCControlsConfiguration::bezelColorForStyle(1, 13), grey(0.73));
    EXPECT_EQ(*ZCControlsConfiguration::bezelColorForStyle(1, 9), grey(0.553));
    EXPECT_EQ(*ZCControlsConfiguration::bezelColorForStyle(1, 15), QColor::fromRgbF(0.191f, 0.208f, 0.24f));
    EXPECT_FALSE(ZCControlsConfiguration::bezelColorForStyle(1, 4));
    EXPECT_FALSE(ZCControlsConfiguration::shouldHighlightTextWhiteForStyle(9));
    EXPECT_FALSE(ZCControlsConfiguration::shouldHighlightTextWhiteForStyle(12));
    EXPECT_TRUE(ZCControlsConfiguration::shouldHighlightTextWhiteForStyle(3));
    auto flat = ZCControlsConfiguration::bezelGradientForStyle(4);
    ASSERT_TRUE(flat);
    // A plain colour is also returned as a gradient, with both ends equal.
    EXPECT_EQ(flat->startColor(), flat->endColor());
    LogCapture log;
    EXPECT_FALSE(ZCControlsConfiguration::bezelGradientForStyle(3));
    EXPECT_TRUE(log.has("unknown gradient style"));
}

TEST(StyleTable, HUDBackgroundPathAndImage) {
    QPainterPath path;
    QImage image =
        ZCControlsConfiguration::HUDBackgroundImageWithFrame(QRectF(10, 20, 60, 24), 9, true, false, &path);
    EXPECT_EQ(image.size(), QSize(60, 24));
    // The path is in the coordinates of the frame passed in, not of the image. It is inset by 1 at
    // the left, top and right and by 2 at the bottom: 60 - 2 = 58 wide and 24 - 3 = 21 high.
    EXPECT_EQ(path.boundingRect(), QRectF(11, 21, 58, 21));
    // The image itself is drawn at its own origin: its body is dark grey.
    QColor body = image.pixelColor(30, 12);
    EXPECT_EQ(body.alpha(), 255);
    EXPECT_LT(body.red(), 100);
    // A radius below 1 gives a square inner path, no crash.
    QImage small =
        ZCControlsConfiguration::HUDBackgroundImageWithFrame(QRectF(0, 0, 14, 14), 0.5, false, false);
    EXPECT_EQ(small.pixelColor(2, 2).alpha(), 255);
    // Selected differs from resting.
    QImage selected =
        ZCControlsConfiguration::HUDBackgroundImageWithFrame(QRectF(0, 0, 60, 24), 9, true, true);
    // Both images are 60 by 24, so the same pixel can be compared although the frames have
    // different origins.
    EXPECT_NE(selected.pixelColor(30, 18), image.pixelColor(30, 18));
}

TEST(StyleTable, CachedGradientPutsTheStartColourAtTheTop) {
    ZCCachedGradient g(Qt::white, Qt::black);
    // Halfway between 255 and 0 is 127.5, which rounds up to 128.
    EXPECT_EQ(g.colorAt(0.5).red(), 128);
    QImage image(10, 100, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels. The red also marks what the gradient leaves alone, as it
    // is neither white nor black.
    image.fill(Qt::red);
    {
        // The inner block ends the painter before the pixels are read and before the image can be
        // destroyed.
        QPainter p(&image);
        g.drawGradientInRect(p, QRectF(0, 0, 10, 50));
    }
    // The centre of pixel row 1 is 1.5 / 50 = 3% of the way down, which gives about 247. Row 48 is
    // at 97% and gives about 8, so the limits leave some room for rounding.
    EXPECT_GT(image.pixelColor(5, 1).red(), 240);
    EXPECT_LT(image.pixelColor(5, 48).red(), 15);
    EXPECT_EQ(image.pixelColor(5, 70), QColor(Qt::red)); // clipped to the rect
    // No fill is needed here, because the opaque gradient covers the whole image.
    QImage wide(100, 4, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&wide);
        g.drawHorizontalGradientInRect(p, QRectF(0, 0, 100, 4));
    }
    EXPECT_GT(wide.pixelColor(1, 2).red(), 240);
    EXPECT_LT(wide.pixelColor(98, 2).red(), 15);
}

} // namespace
