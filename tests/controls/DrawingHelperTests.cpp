// SPDX-License-Identifier: MIT
#include "CommonKeys.h"
#include "ControlImages.h"
#include "ImageAdditions.h"
#include "ImageStates.h"
#include "LayerImage.h"
#include "Log.h"
#include "PathAdditions.h"

#include <QKeyEvent>
#include <QPainter>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The left four columns are opaque and the right four fully transparent, so tests can sample x = 1
// for the tint and x = 6 for untouched transparency.
QImage halfTransparent() {
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.fillRect(QRect(0, 0, 4, 8), QColor(200, 100, 50));
    return image;
}

// The image changes at 99, 999 and 9999, one below the first number with another digit, so each
// limit is tested on both sides.
TEST(DrawingHelpers, BadgeThresholdsAndTextPosition) {
    struct Case {
        long long count;
        const char* name;
    };
    for (Case c : {Case{1, "DragBadge1-2"}, Case{98, "DragBadge1-2"}, Case{99, "DragBadge3"},
                   Case{998, "DragBadge3"}, Case{999, "DragBadge4"}, Case{9998, "DragBadge4"},
                   Case{9999, "DragBadge5"}, Case{123456, "DragBadge5"}})
        EXPECT_STREQ(controls::badgeImageNameForCount(c.count), c.name) << c.count;
    // The text start depends on the number of digits and moves left at 10, although 10 still uses
    // the same badge image as 9.
    EXPECT_EQ(controls::badgeTextX(9), 9);
    EXPECT_EQ(controls::badgeTextX(10), 5);
    QImage badge = controls::badgeImageWithCount(7);
    // Drawing the number must leave the badge at the size of its stock image.
    EXPECT_EQ(badge.size(), ControlImages::named("DragBadge1-2").size());
    EXPECT_GT(ControlImages::named("DragBadge5").width(), ControlImages::named("DragBadge3").width());
}

TEST(DrawingHelpers, StateVariantsKeepTransparentPixelsTransparent) {
    QImage source = halfTransparent();
    struct Case {
        QImage image;
        bool darker;
    };
    // Each variant carries the direction it should move the red component, 200 in the source: the
    // first three darken, the disabled one lightens.
    for (const Case& c :
         {Case{controls::pressedImage(source), true}, Case{controls::selectedImage(source), true},
          Case{controls::selectedImageLighter(source), true}, Case{controls::disabledImage(source), false}}) {
        ASSERT_EQ(c.image.size(), source.size());
        // A tint laid over the whole rectangle would show up here, in the half where the source
        // has no coverage.
        EXPECT_EQ(qAlpha(c.image.pixel(6, 4)), 0);
        QColor tinted = c.image.pixelColor(1, 4);
        EXPECT_EQ(tinted.alpha(), 255);
        if (c.darker)
            EXPECT_LT(tinted.red(), 200);
        else
            EXPECT_GT(tinted.red(), 200);
    }
    // Darkening by 0.5 halves each component of an opaque pixel.
    EXPECT_NEAR(controls::selectedImage(source).pixelColor(1, 1).red(), 100, 1);
    // The pressed variant darkens by 0.3: 200 * 0.7 = 140. The tolerance of 1 covers rounding to 8
    // bits.
    EXPECT_NEAR(controls::pressedImage(source).pixelColor(1, 1).red(), 140, 1);
}

TEST(DrawingHelpers, EmbossedImageIsOnePointTallerWithALightEdgeBelow) {
    QImage source(4, 4, QImage::Format_ARGB32_Premultiplied);
    source.fill(Qt::black);
    QImage embossed = controls::embossedImage(source);
    // A wrong size must stop the test, because the checks below read row 4, which exists only in
    // the taller result.
    ASSERT_EQ(embossed.size(), QSize(4, 5));
    // The bottom row holds only the white silhouette (alpha 0.8).
    QColor bottom = embossed.pixelColor(1, 4);
    // pixelColor() undoes the premultiplication, so white at partial alpha still reads as red 255.
    EXPECT_EQ(bottom.red(), 255);
    // 0.8 * 255 = 204. For the top row below, 0.7 * 255 is 178.5, hence its wider tolerance.
    EXPECT_NEAR(bottom.alpha(), 204, 1);
    // The top row holds only the image at opacity 0.7.
    EXPECT_NEAR(embossed.pixelColor(1, 0).alpha(), 178, 2);
    // Red 0 shows that the white silhouette does not reach the top row.
    EXPECT_EQ(embossed.pixelColor(1, 0).red(), 0);
}

TEST(DrawingHelpers, BitmapPrefersTheRepresentationOfTheAskedSize) {
    QImage small(16, 16, QImage::Format_ARGB32_Premultiplied);
    small.fill(Qt::red);
    QImage large(32, 32, QImage::Format_ARGB32_Premultiplied);
    large.fill(Qt::blue);
    // The matching image is second in the list, so picking by position would give red here.
    QImage made = controls::makeImageForSize({small, large}, QSize(32, 32));
    ASSERT_EQ(made.size(), QSize(32, 32));
    EXPECT_EQ(made.pixelColor(5, 5), QColor(Qt::blue));
    // No representation of that size: the first one, scaled.
    QImage scaled = controls::makeImageForSize({small, large}, QSize(8, 8));
    EXPECT_EQ(scaled.pixelColor(4, 4), QColor(Qt::red));
    // An empty list gives a null image, and without an asked size the result keeps the size of the
    // image given.
    EXPECT_TRUE(controls::makeImage({}).isNull());
    EXPECT_EQ(controls::makeImage({large}).size(), QSize(32, 32));
}

TEST(DrawingHelpers, LayerTakesTheImagePixelSize) {
    QImage image(20, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::green);
    LayerPtr layer = controls::layerWithImage(image);
    EXPECT_EQ(layer->bounds(), QRectF(0, 0, 20, 10));
    EXPECT_EQ(layer->contents().size(), QSize(20, 10));
}

TEST(DrawingHelpers, RoundedRectangleStaysInsideByHalfTheLineWidth) {
    QRectF rect(10, 20, 100, 30);
    EXPECT_EQ(controls::roundedRectangle(rect, 5, 0).boundingRect(), rect);
    // Line width 2 moves each side in by 1: the origin goes from (10, 20) to (11, 21) and the size
    // from 100 by 30 to 98 by 28.
    EXPECT_EQ(controls::roundedRectangle(rect, 5, 2).boundingRect(), QRectF(11, 21, 98, 28));
    // Corners are cut by the radius: the corner point itself lies outside.
    QPainterPath path = controls::roundedRectangle(QRectF(0, 0, 40, 20), 6, 0);
    // The corner arc has its centre at (6, 6). The point is about 7.8 away from it, beyond the
    // radius of 6.
    EXPECT_FALSE(path.contains(QPointF(0.5, 0.5)));
    EXPECT_TRUE(path.contains(QPointF(20, 10)));
}

TEST(DrawingHelpers, ArrowPointsAtTheAskedEdge) {
    QRectF rect(5, 5, 10, 20);
    struct Case {
        int edge;
        QPointF point;
    };
    // With y growing downwards, 0 is left, 1 top, 2 right and 3 bottom. Values outside that range,
    // here 7 and -1, fall back to the right edge.
    for (Case c : {Case{0, {5, 15}}, Case{1, {10, 5}}, Case{2, {15, 15}}, Case{3, {10, 25}},
                   Case{7, {15, 15}}, Case{-1, {15, 15}}}) {
        QPainterPath path = controls::arrowInRect(rect, c.edge);
        EXPECT_EQ(controls::arrowPoint(rect, c.edge), c.point) << c.edge;
        EXPECT_EQ(path.boundingRect(), rect) << c.edge;
        bool hasPoint = false;
        // The tip must be one of the path's own points; the bounding box alone would also match a
        // shape that touches the edge elsewhere.
        for (int i = 0; i < path.elementCount(); ++i)
            hasPoint = hasPoint || QPointF(path.elementAt(i)) == c.point;
        EXPECT_TRUE(hasPoint) << c.edge;
    }
}

TEST(DrawingHelpers, KeyTests) {
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ShiftModifier);
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QKeyEvent typedHome(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier, QStringLiteral("ab"));
    EXPECT_TRUE(controls::isHome(home));
    EXPECT_FALSE(controls::isEnd(home));
    EXPECT_TRUE(controls::isEnd(end));
    EXPECT_FALSE(controls::isHome(letter));
    // The key code alone does not decide: Home is accepted with empty text but not when the event
    // carries two characters.
    EXPECT_FALSE(controls::isHome(typedHome));
    EXPECT_TRUE(controls::isShiftDown(end));
    EXPECT_FALSE(controls::isShiftDown(home));
    EXPECT_EQ(controls::handCursor().hotSpot(), QPoint(5, 0));
}

TEST(DrawingHelpers, UnknownImageNameIsReportedNotFatal) {
    std::vector<std::string> lines;
    platform::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    QImage image = ControlImages::named("no-such-image");
    // The sink refers to the local vector, so it is removed before the checks, one of which can
    // leave the test early.
    platform::setLogSink({});
    EXPECT_TRUE(image.isNull());
    // Exactly one line is expected, and stopping here keeps lines[0] from being read in an empty
    // vector.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("CONDITION FAILED"), std::string::npos);
}

} // namespace
