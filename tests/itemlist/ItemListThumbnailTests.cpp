// SPDX-License-Identifier: MIT
// Thumbnails: decoding picture files at a reduced scale (JPEG through
// libjpeg's scale denominators, PNG and GIF averaged while they decode, huge
// pictures refused from their header), the thumbnail layer's geometry and
// states, and the grid row's keys, deletion and broken downloads.
#include "ItemListPictureFiles.h"
#include "TestFolder.h"

#include "JPEGThumbnail.h"
#include "NBItemListImageThumbnail.h"
#include "NBItemListImagesSubrow.h"

#include <gtest/gtest.h>

#include <QPainter>

using namespace itemlisttest;

namespace {

// One call's input and the power of two it must give. The target is a single number because the
// loop passes it as both the width and the height limit.
struct DenominatorCase {
    int width, height;
    double target;
    int expected;
};

// The expected values fit one rule: keep halving while both sides, in whole pixels, stay strictly
// above the target. 481 halves to 240, which only equals the target of 240, so it stays at 1. 962
// may halve to 481, but a quarter is 240 again, so it stops at 2.
TEST(JPEGThumbnail, ScaleDenominatorKeepsMorePixelsThanTheTarget) {
    const DenominatorCase cases[] = {
        {1600, 1200, 100, 8}, // 200 x 150
        {1000, 700, 240, 2},  // 500 x 350
        {100, 80, 120, 1},     {479, 479, 240, 1}, {481, 481, 240, 1},
        {962, 962, 240, 2},    {8000, 100, 50, 1}, // one side already small: no halving
        {16000, 16000, 10, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(itemlist::thumbnailScaleDenominator(c.width, c.height, c.target, c.target), c.expected)
            << c.width << "x" << c.height << " -> " << c.target;
    // The optional fifth argument raises the largest denominator allowed. Without it the same
    // 16000 square stops at 8, although 2000 pixels are still far above 10; with 64 it goes on to
    // 250 pixels.
    EXPECT_EQ(itemlist::thumbnailScaleDenominator(16000, 16000, 10, 10, 64), 64);
}

// Runs real files through the decoder, so the size, the pixel format and the colour are checked
// together. The names mix upper and lower case in their extensions, and all of them must decode.
TEST(JPEGThumbnail, DecodesJPEGsAtAReducedScale) {
    nbtest::TestFolder folder;
    struct Case {
        const char* name;
        int width, height;
        JPEGKind kind;
        double target;
        QSize expected;
        QImage::Format format;
    };
    // The grey picture shows the strict limit: 800 / 8 is exactly 100, not above the target, so a
    // quarter is used and gives 200. The CMYK file must come out as RGB888, while grey stays at
    // one byte a pixel.
    const Case cases[] = {
        {"big.jpg", 1600, 1200, JPEGKind::RGB, 100, QSize(200, 150), QImage::Format_RGB888},
        {"mid.JPEG", 1000, 700, JPEGKind::RGB, 240, QSize(500, 350), QImage::Format_RGB888},
        {"grey.jpg", 800, 800, JPEGKind::Grey, 100, QSize(200, 200), QImage::Format_Grayscale8},
        {"ink.Jpg", 640, 480, JPEGKind::CMYK, 100, QSize(160, 120), QImage::Format_RGB888},
        {"small.jpg", 90, 60, JPEGKind::RGB, 100, QSize(90, 60), QImage::Format_RGB888},
    };
    const QColor colour(200, 40, 60);
    for (const auto& c : cases) {
        const std::string path = folder.path() + "/" + c.name;
        ASSERT_TRUE(writeJPEG(path, c.width, c.height, c.kind, colour));
        const QImage image = itemlist::bitmapFromFile(path, QSizeF(c.target, c.target));
        ASSERT_FALSE(image.isNull()) << c.name;
        EXPECT_EQ(image.size(), c.expected) << c.name;
        EXPECT_EQ(image.format(), c.format) << c.name;
        // The centre is compared with a tolerance since JPEG is lossy and its colour conversion
        // rounds.
        const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
        if (c.kind == JPEGKind::Grey) {
            // qGray weighs the channels 11, 16 and 5 out of 32, so (200, 40, 60) gives 3140 / 32,
            // or 98.
            EXPECT_NEAR(centre.red(), qGray(colour.rgb()), 6) << c.name;
        } else {
            EXPECT_NEAR(centre.red(), colour.red(), 8) << c.name;
            EXPECT_NEAR(centre.green(), colour.green(), 8) << c.name;
            EXPECT_NEAR(centre.blue(), colour.blue(), 8) << c.name;
        }
    }
}

// Covers a wrong content behind a picture's extension, a file that breaks off midway, and paths
// that don't exist. Each must return a null image instead of a partial one.
TEST(JPEGThumbnail, BadFilesGiveNothingAndLeaveNothingOpen) {
    nbtest::TestFolder folder;
    const std::string notJPEG = folder.path() + "/fake.jpg";
    {
        std::FILE* f = std::fopen(notJPEG.c_str(), "wb");
        std::fputs("this is a text file and no picture at all\n", f);
        std::fclose(f);
    }
    const std::string cut = folder.path() + "/cut.png";
    QImage whole(64, 64, QImage::Format_RGBA8888);
    whole.fill(QColor(10, 200, 90));
    ASSERT_TRUE(writePNG(folder.path() + "/whole.png", whole, false));
    {
        std::FILE* in = std::fopen((folder.path() + "/whole.png").c_str(), "rb");
        std::vector<char> bytes(4096);
        const size_t n = std::fread(bytes.data(), 1, bytes.size(), in);
        std::fclose(in);
        std::FILE* out = std::fopen(cut.c_str(), "wb");
        // Only half of the bytes read are copied, so the PNG ends before its data does and the
        // decoder fails after it has begun reading.
        std::fwrite(bytes.data(), 1, n / 2, out);
        std::fclose(out);
    }
    // Counted after the test has closed its own files, so a higher number at the end can only come
    // from a decode that failed without closing its file.
    const int before = openFileCount();
    for (const std::string& path :
         {notJPEG, cut, folder.path() + "/missing.jpg", folder.path() + "/missing.png"})
        EXPECT_TRUE(itemlist::bitmapFromFile(path, QSizeF(100, 100)).isNull()) << path;
    EXPECT_EQ(openFileCount(), before);
}

TEST(JPEGThumbnail, PNGAndGIFAreAveragedDownWhileDecoding) {
    nbtest::TestFolder folder;
    // Left half opaque blue, right half transparent.
    QImage source(1000, 800, QImage::Format_RGBA8888);
    // A new QImage has undefined pixels, so the whole picture is cleared before the left half is
    // painted.
    source.fill(Qt::transparent);
    {
        // The painter lives in its own block so that painting has ended before the image is
        // written out.
        QPainter p(&source);
        p.fillRect(QRect(0, 0, 500, 800), QColor(20, 60, 220));
    }
    // An interlaced PNG delivers its pixels in several passes over the picture, not once from top
    // to bottom. The averaged result must be the same either way.
    for (bool interlaced : {false, true}) {
        const std::string path = folder.path() + (interlaced ? "/adam7.png" : "/plain.png");
        ASSERT_TRUE(writePNG(path, source, interlaced));
        const QImage image = itemlist::bitmapFromFile(path, QSizeF(100, 100));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(250, 200)) << path; // 1/4: 1/8 would be 100 high
        // At a quarter scale the colour edge at 500 falls on column 125. Columns 10 and 240 stand
        // for source columns near 40 and 960, so no averaged block there mixes the two halves.
        const QColor left = image.pixelColor(10, 100), right = image.pixelColor(240, 100);
        EXPECT_EQ(left.alpha(), 255);
        EXPECT_NEAR(left.blue(), 220, 2);
        EXPECT_EQ(right.alpha(), 0);
    }
    for (bool interlaced : {false, true}) {
        const std::string path = folder.path() + (interlaced ? "/lace.gif" : "/plain.gif");
        // 640 x 480 at 1/8 would be 80 x 60, under the target, so a quarter is expected here as
        // well.
        ASSERT_TRUE(writeGIF(path, 640, 480, QColor(250, 200, 0), QColor(0, 0, 0), true, interlaced));
        const QImage image = itemlist::bitmapFromFile(path, QSizeF(100, 100));
        ASSERT_FALSE(image.isNull()) << path;
        EXPECT_EQ(image.size(), QSize(160, 120)) << path;
        EXPECT_EQ(image.pixelColor(10, 60).alpha(), 255);
        EXPECT_NEAR(image.pixelColor(10, 60).red(), 250, 2);
        EXPECT_EQ(image.pixelColor(150, 60).alpha(), 0);
    }
    // A picture at or under the target comes back at full size.
    ASSERT_TRUE(writePNG(folder.path() + "/tiny.png", source.scaled(40, 30), false));
    // scaled() ignores the aspect ratio by default, so the 5:4 source really becomes 40 x 30.
    EXPECT_EQ(itemlist::bitmapFromFile(folder.path() + "/tiny.png", QSizeF(100, 100)).size(), QSize(40, 30));
}

// All three files end in a null image, but for different reasons: the first and last by the size
// their header claims, the middle one because its pixel data is absent.
TEST(JPEGThumbnail, PictureBombsAreRefusedFromTheirHeader) {
    nbtest::TestFolder folder;
    const std::string bomb = folder.path() + "/bomb.png";
    ASSERT_TRUE(writePNGBombHeader(bomb, 20000, 20000));
    EXPECT_TRUE(itemlist::bitmapFromFile(bomb, QSizeF(100, 100)).isNull());
    // Just under the limit the header is believed: the missing rows then fail.
    const std::string large = folder.path() + "/large.png";
    ASSERT_TRUE(writePNGBombHeader(large, 6000, 6000));
    EXPECT_TRUE(itemlist::bitmapFromFile(large, QSizeF(100, 100)).isNull());
    // A JPEG header over the limit is refused the same way (65500 x 65500).
    const std::string jpeg = folder.path() + "/bomb.jpg";
    ASSERT_TRUE(writeJPEG(jpeg, 16, 16, JPEGKind::RGB, Qt::red));
    {
        // Update mode keeps the valid JPEG and lets four bytes be overwritten in place.
        std::FILE* f = std::fopen(jpeg.c_str(), "r+b");
        std::vector<unsigned char> bytes(4096);
        const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
        // The bound keeps i + 8, the last byte of the width, inside what was read. From the marker
        // at i come two length bytes, the precision at i + 4, the height at i + 5 and the width at
        // i + 7.
        for (size_t i = 0; i + 8 < n; ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) { // SOF0: height and width follow the precision
                // Besides finding the height, the seek is required by C between reading and
                // writing on the same stream.
                std::fseek(f, static_cast<long>(i + 5), SEEK_SET);
                // 0xFFDC is 65500, high byte first, once for the height and once for the width.
                const unsigned char size[4] = {0xFF, 0xDC, 0xFF, 0xDC};
                std::fwrite(size, 1, 4, f);
                break;
            }
        std::fclose(f);
    }
    EXPECT_TRUE(itemlist::bitmapFromFile(jpeg, QSizeF(100, 100)).isNull());
}

// ---- The thumbnail layer

TEST(ItemListImageThumbnail, FitsPicturesWithoutEnlargingThem) {
    struct Case {
        QSize pixels;
        double w, h;
        QRectF expected;
    };
    const Case cases[] = {
        {QSize(100, 80), 120, 120, QRectF(10, 0, 100, 80)},
        {QSize(3000, 1000), 100, 100, QRectF(0, 0, 100, 100.0 / 3)},
        {QSize(500, 1000), 100, 100, QRectF(25, 0, 50, 100)},
        {QSize(100, 100), 100, 100, QRectF(0, 0, 100, 100)},
    };
    for (const auto& c : cases) {
        // Pictures are scaled down only, centred across and set at y = 0, not centred in height.
        // 100 x 80 in 120 keeps its size and gets (120 - 100) / 2 = 10 at the left; 3000 x 1000 in
        // 100 shrinks by 30.
        const QRectF r = NBItemListImageThumbnail::boundsForImage(c.pixels, c.w, c.h);
        EXPECT_NEAR(r.x(), c.expected.x(), 1e-9);
        EXPECT_NEAR(r.y(), c.expected.y(), 1e-9);
        EXPECT_NEAR(r.width(), c.expected.width(), 1e-9);
        EXPECT_NEAR(r.height(), c.expected.height(), 1e-9);
    }
}

// The height is the picture's plus a 16-point strip for the name: 120 + 16 = 136 for the
// placeholder, 80 + 16 = 96 once the small picture is in.
TEST(ItemListImageThumbnail, SizesFollowThePictureAndTheName) {
    NBItemListImageThumbnail t(QStringLiteral("a.jpg"));
    t.setThumbnailSize(120);
    EXPECT_EQ(t.bounds().size(), QSizeF(120, 136)); // placeholder
    QImage small(100, 80, QImage::Format_RGB888);
    small.fill(Qt::green);
    t.finishedLoading(small);
    t.sizeToFit();
    EXPECT_EQ(t.bounds().size(), QSizeF(100, 96));
    EXPECT_FALSE(t.loadButton());
    // The picture starts above the name strip, so y = 16 here.
    EXPECT_EQ(t.rectOfImage(), QRectF(0, 16, 100, 80));

    NBItemListImageThumbnail wide(QStringLiteral("panorama.jpg"));
    QImage big(3000, 1000, QImage::Format_RGB888);
    big.fill(Qt::blue);
    wide.finishedLoading(big);
    // The layer keeps a reduced copy, not the full picture: the longer side goes from 3000 to 240
    // and the other follows to 80.
    EXPECT_EQ(wide.bitmap().size(), QSize(240, 80));
    wide.setThumbnailSize(100);
    EXPECT_EQ(wide.bounds().size(), QSizeF(100, 50)); // 33.3 + 16 rounded outward

    // A long name widens a narrow picture up to the thumbnail size.
    NBItemListImageThumbnail named(QStringLiteral("a-very-long-name-for-a-small-picture.jpg"));
    QImage tall(40, 100, QImage::Format_RGB888);
    tall.fill(Qt::red);
    named.finishedLoading(tall);
    named.setThumbnailSize(120);
    // Makes sure the name really is wider than the limit; otherwise the width check below would
    // prove nothing about the clamping.
    EXPECT_GT(named.textWidth(), 120);
    EXPECT_EQ(named.bounds().width(), 120);
}

// Walks one thumbnail from placeholder through selection, a failed load and a late success, so
// each step depends on the state the one before left behind.
TEST(ItemListImageThumbnail, SelectionAndTheBrokenState) {
    NBItemListImageThumbnail t(QStringLiteral("missing.jpg"));
    t.setThumbnailSize(100);
    EXPECT_EQ(t.imageLayer()->borderWidth(), 1);
    // Selecting moves the outline from the image layer to the selection layer, and deselecting
    // must bring the placeholder's thin border back.
    t.setIsSelected(true);
    EXPECT_EQ(t.imageLayer()->borderWidth(), 0);
    EXPECT_EQ(t.selectionLayer()->borderWidth(), 4);
    t.setIsSelected(false);
    EXPECT_EQ(t.imageLayer()->borderWidth(), 1);
    EXPECT_EQ(t.selectionLayer()->borderWidth(), 0);

    t.setLoading(true);
    EXPECT_TRUE(t.isLoading());
    // A null image is how a failed load is reported; it ends the loading state too.
    t.finishedLoading(QImage());
    EXPECT_TRUE(t.isBroken());
    EXPECT_FALSE(t.isLoading());
    ASSERT_TRUE(t.loadButton()); // the try-again button stays
    EXPECT_EQ(t.loadButton()->contents(), NBItemListImageThumbnail::retryButtonImage());
    EXPECT_EQ(t.loadButton()->opacity(), 1.0);
    EXPECT_FALSE(t.downloadFile());
    EXPECT_FALSE(t.loadOperation());

    // A picture arriving later ends the broken state.
    QImage picture(50, 50, QImage::Format_RGB888);
    picture.fill(Qt::white);
    t.finishedLoading(picture);
    EXPECT_FALSE(t.isBroken());
    EXPECT_FALSE(t.loadButton());
    // Deselecting restores a border on a placeholder, so the round trip checks that it doesn't do
    // so once a picture is shown.
    t.setIsSelected(true);
    t.setIsSelected(false);
    EXPECT_EQ(t.imageLayer()->borderWidth(), 0); // pictures have no border
}

// ---- The grid row (thumbnails without files: names empty)

std::shared_ptr<NBItemListImagesSubrow> gridOf(const std::vector<int>& widths, double rowWidth) {
    // A null file for each thumbnail; the pictures are handed over directly below, so nothing has
    // to be loaded.
    NBItemListImagesSubrow::FileIDs ids;
    for (size_t i = 0; i < widths.size(); ++i)
        ids.push_back(nullptr);
    auto row = NBItemListImagesSubrow::rowForImageFiles(ids);
    row->setThumbnailSize(100);
    for (size_t i = 0; i < widths.size(); ++i) {
        QImage picture(widths[i], 100, QImage::Format_RGB888);
        picture.fill(Qt::gray);
        row->thumbnails()[i]->finishedLoading(picture);
        row->thumbnails()[i]->sizeToFit();
    }
    // The width is set last, when every thumbnail already has its final size for the grid to
    // arrange.
    row->setWidth(rowWidth);
    return row;
}

// Ten thumbnails make rows 0-3, 4-7 and 8-9. Even with padding at both edges four need 4 x 100 + 5
// x 16 = 480, while five need at least 564.
TEST(ItemListImagesSubrow, ArrowKeysFollowTheGrid) {
    constexpr char32_t up = 0xF700, down = 0xF701, left = 0xF702, right = 0xF703;
    // 100-point thumbnails with 16 points of padding: four fit in 480.
    auto row = gridOf({100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, 480);
    for (uint64_t i : {0, 1, 2, 3})
        EXPECT_EQ(row->thumbnails()[i]->frame().y(), row->thumbnails()[0]->frame().y());
    // A later row has a smaller y: the grid's coordinates grow upwards.
    EXPECT_LT(row->thumbnails()[4]->frame().y(), row->thumbnails()[0]->frame().y());
    struct Case {
        char32_t key;
        uint64_t from;
        std::optional<uint64_t> to;
    };
    // Left and right run on across row ends, as from 4 to 3, but don't wrap at the first or last
    // thumbnail. Up and down move by four, and nullopt means the key leads nowhere.
    const Case cases[] = {
        {left, 0, std::nullopt},
        {left, 4, 3},
        {right, 9, std::nullopt},
        {right, 3, 4},
        {up, 2, std::nullopt},
        {up, 6, 2},
        {up, 9, 5},
        {down, 1, 5},
        {down, 6, 9},
        {down, 3, 7},
        {down, 7, 9}, // the short last row lies left of 7: its last one
        {down, 8, std::nullopt},
        {U'a', 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(row->indexForKey(c.key, c.from), c.to) << int(c.key) << " from " << c.from;
    // Three rows of pictures 100 high come to 300 before padding, so the row's height must cover
    // all of them.
    EXPECT_GT(row->bounds().height(), 250);
}

TEST(ItemListImagesSubrow, DeletingPicturesKeepsTheSelection) {
    auto row = gridOf({100, 100, 100, 100, 100}, 800);
    row->setSelectionIndexes({2, 4});
    EXPECT_TRUE(row->thumbnails()[2]->isSelected());
    // Held on to so that the checks below can tell that the remaining thumbnails are the same
    // objects, moved and not rebuilt.
    auto keep2 = row->thumbnails()[2], keep4 = row->thumbnails()[4];
    EXPECT_TRUE(row->deleteItemsAtIndexes({1, 3}));
    EXPECT_EQ(row->subcontentsCount(), 3u);
    // With 1 and 3 gone, the old 0, 2 and 4 become 0, 1 and 2, so the selection {2, 4} has to turn
    // into {1, 2}.
    EXPECT_EQ(row->selectionIndexes(), (ZCIndexSet{1, 2}));
    EXPECT_EQ(row->thumbnails()[1], keep2);
    EXPECT_EQ(row->thumbnails()[2], keep4);
    // The deleted thumbnails must leave the layer tree as well as the row's own list.
    EXPECT_EQ(row->grid().sublayers().size(), 3u);
}

} // namespace
