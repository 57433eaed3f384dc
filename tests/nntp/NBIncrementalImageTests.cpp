// SPDX-License-Identifier: MIT
#include "NBIncrementalImage.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

// Feeds JPEG files to NBIncrementalImage in growing pieces and compares the result with what djpeg
// makes of the same file. The fixture writes a PPM, has cjpeg compress it and djpeg decode it
// again, and keeps everything in a temporary folder; without those tools the tests are skipped.
// Other tests change a valid JPEG, by patching its size, cutting it or repeating its scans, to see
// where the loader gives up. The last one reads the image from a second thread while it loads.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A picture made by cjpeg and the pixels djpeg decodes from it.
struct JPEGFixture {
    // The expected pixels come from decoding the JPEG, not from the source picture, since the
    // compression is lossy.
    std::string jpeg;
    std::string pixels;
    int width = 0;
    int height = 0;
};

class IncrementalImageTest : public ::testing::Test {
protected:
    // Skipping here leaves the folder name empty, which TearDown checks before it removes
    // anything.
    void SetUp() override {
        if (std::system("command -v cjpeg >/dev/null && command -v djpeg >/dev/null") != 0)
            GTEST_SKIP() << "cjpeg/djpeg (libjpeg-turbo-progs) not installed";
        std::string pattern = (std::filesystem::temp_directory_path() / "nb_jpeg_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ec);
    }

    // Makes a PPM with red rising along x, green along y and a fine pattern in blue, then runs
    // cjpeg with the given options and djpeg on its output. Each call overwrites the files of the
    // one before, so the results are read into strings.
    JPEGFixture make(const std::string& options, int width = 96, int height = 80) {
        std::ofstream ppm(m_folder + "/in.ppm", std::ios::binary);
        ppm << "P6\n" << width << " " << height << "\n255\n";
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ppm << char(x * 255 / width) << char(y * 255 / height) << char((x * y) & 0xFF);
        // Closing writes out the buffered rows; cjpeg, a separate process, could otherwise read a
        // shortened file.
        ppm.close();
        const std::string jpg = m_folder + "/out.jpg";
        const std::string cmd = "cjpeg " + options + " -outfile " + jpg + " " + m_folder +
                                "/in.ppm && djpeg -ppm -outfile " + m_folder + "/ref.ppm " + jpg;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        JPEGFixture f;
        f.jpeg = readAll(jpg);
        std::string ref = readAll(m_folder + "/ref.ppm");
        std::istringstream header(ref);
        std::string magic;
        int maxval = 0;
        header >> magic >> f.width >> f.height >> maxval;
        // One whitespace byte separates the PPM header from the pixels. For a 96 x 80 picture the
        // header reads up to offset 12, so the pixels start at 13.
        f.pixels = ref.substr(static_cast<size_t>(header.tellg()) + 1);
        return f;
    }

    std::string m_folder;
};

} // namespace

TEST_F(IncrementalImageTest, ThreePartsGiveGrowingRowsAndDjpegsPicture) {
    for (const char* options : {"-quality 90", "-progressive -quality 90", "-restart 1 -quality 75"}) {
        SCOPED_TRACE(options);
        JPEGFixture f = make(options);
        NBIncrementalImage image;
        int lastRows = 0;
        const size_t third = f.jpeg.size() / 3;
        // Each step passes the whole prefix again: first one third of the file, then two thirds,
        // and all of it after the loop.
        for (size_t end : {third, 2 * third}) {
            EXPECT_EQ(image.incrementalLoadFromData(std::string_view(f.jpeg).substr(0, end), false),
                      NBIncrementalImage::LoadStatus::Incomplete);
            EXPECT_GE(image.rowsDecoded(), lastRows);
            lastRows = image.rowsDecoded();
        }
        // A sequential picture shows rows before its end; a progressive one only at the end.
        if (std::string(options).find("progressive") == std::string::npos)
            EXPECT_GT(lastRows, 0);
        else
            EXPECT_EQ(lastRows, 0);
        EXPECT_EQ(image.incrementalLoadFromData(f.jpeg, true), NBIncrementalImage::LoadStatus::Completed);
        EXPECT_EQ(image.width(), f.width);
        EXPECT_EQ(image.height(), f.height);
        EXPECT_EQ(image.rowsDecoded(), f.height);
        EXPECT_TRUE(std::string(image.pixels().begin(), image.pixels().end()) == f.pixels);
    }
}

TEST_F(IncrementalImageTest, ByteByByteFeedingDecodesTheSamePicture) {
    for (const char* options : {"-quality 85", "-progressive"}) {
        SCOPED_TRACE(options);
        JPEGFixture f = make(options, 40, 24);
        NBIncrementalImage image;
        int lastRows = 0;
        // Every proper prefix must be Incomplete, even a single byte that is too short to tell the
        // format. The rows already decoded may not go down in between.
        for (size_t n = 1; n < f.jpeg.size(); ++n) {
            ASSERT_EQ(image.incrementalLoadFromData(std::string_view(f.jpeg).substr(0, n), false),
                      NBIncrementalImage::LoadStatus::Incomplete)
                << n;
            ASSERT_GE(image.rowsDecoded(), lastRows);
            lastRows = image.rowsDecoded();
        }
        EXPECT_EQ(image.incrementalLoadFromData(f.jpeg, true), NBIncrementalImage::LoadStatus::Completed);
        EXPECT_TRUE(std::string(image.pixels().begin(), image.pixels().end()) == f.pixels);
    }
}

TEST_F(IncrementalImageTest, HugeDeclaredSizeFailsBeforeAllocating) {
    JPEGFixture f = make("-quality 50", 16, 16);
    // Patch the frame header (FFC0: length, precision, height, width) to 60000 x 60000.
    size_t sof = f.jpeg.find("\xFF\xC0", 2);
    ASSERT_NE(sof, std::string::npos);
    // Counted from the marker, the height is at bytes 5 and 6 and the width at 7 and 8, high byte
    // first; EA 60 is 60000. At three bytes a pixel that would take 10.8 GB.
    f.jpeg[sof + 5] = char(0xEA);
    f.jpeg[sof + 6] = char(0x60);
    f.jpeg[sof + 7] = char(0xEA);
    f.jpeg[sof + 8] = char(0x60);
    NBIncrementalImage image;
    // More data is still announced here, so the refusal has to come from the header and not from
    // the end of the file.
    EXPECT_EQ(image.incrementalLoadFromData(f.jpeg, false), NBIncrementalImage::LoadStatus::Failed);
    EXPECT_TRUE(image.pixels().empty());
}

TEST_F(IncrementalImageTest, CutPictureEndsWithItsRowsAndOtherFormatsAreUnsupported) {
    JPEGFixture f = make("-quality 90");
    NBIncrementalImage cut;
    {
        // Unlike a PNG or GIF, a JPEG cut in half still counts as completed once no more data will
        // come, and it reports its full height.
        EXPECT_EQ(cut.incrementalLoadFromData(std::string_view(f.jpeg).substr(0, f.jpeg.size() / 2), true),
                  NBIncrementalImage::LoadStatus::Completed);
        EXPECT_EQ(cut.rowsDecoded(), f.height);
    }
    NBIncrementalImage pdf;
    // The format is judged by the first bytes, without waiting for the rest.
    EXPECT_EQ(pdf.incrementalLoadFromData("%PDF-1.4\n%more", false),
              NBIncrementalImage::LoadStatus::Unsupported);
    NBIncrementalImage garbage;
    // These bytes start like a JPEG, so the result is Failed and not Unsupported.
    EXPECT_EQ(garbage.incrementalLoadFromData("\xFF\xD8\xFF\xE0 not a jpeg at all", true),
              NBIncrementalImage::LoadStatus::Failed);
}

namespace {

// The picture with its last scan (and the tables before it) repeated `extra` more times.
std::string withRepeatedLastScan(const std::string& jpeg, int extra) {
    // Plain char may be signed, in which case a byte such as 0xD9 would not compare equal to the
    // marker value.
    auto byteAt = [&](size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    // The walk starts behind the two-byte start marker. A group is the run of segments from the
    // end of one scan to the end of the next; the picture should have several scans, as the first
    // group also holds the frame header.
    size_t i = 2, groupStart = 2, lastGroup = 2, end = jpeg.size();
    while (i + 2 <= jpeg.size()) {
        const unsigned char marker = byteAt(i + 1);
        if (marker == 0xD9) {
            end = i;
            break;
        }
        if (i + 4 > jpeg.size())
            break;
        // The length counts its own two bytes but not the marker, so 00 0C moves on by 14 bytes in
        // all.
        const size_t length = size_t(byteAt(i + 2)) << 8 | byteAt(i + 3);
        i += 2 + length;
        if (marker != 0xDA)
            continue;
        // This scan is the last one found so far, and its group began where the data of the scan
        // before it ended.
        lastGroup = groupStart;
        // Entropy-coded data runs to the next marker that is not a stuffed byte or a restart.
        while (i + 1 < jpeg.size() &&
               !(byteAt(i) == 0xFF && byteAt(i + 1) != 0 && (byteAt(i + 1) < 0xD0 || byteAt(i + 1) > 0xD7)))
            ++i;
        groupStart = i;
    }
    // The copies go in before the end marker, as a decoder would stop there and not see them.
    std::string out = jpeg.substr(0, end);
    const std::string group = jpeg.substr(lastGroup, end - lastGroup);
    for (int k = 0; k < extra; ++k)
        out += group;
    return out + jpeg.substr(end);
}

} // namespace

// Every scan of a progressive picture costs a pass over all its coefficients:
// a picture of a thousand scans is refused, one of a hundred still decodes.
TEST_F(IncrementalImageTest, ProgressiveScansAreBounded) {
    JPEGFixture f = make("-progressive -quality 90", 64, 48);
    NBIncrementalImage modest;
    // The repeats leave the picture valid, so the number of scans is what separates this load from
    // the refused one below.
    EXPECT_EQ(modest.incrementalLoadFromData(withRepeatedLastScan(f.jpeg, 100), true),
              NBIncrementalImage::LoadStatus::Completed);
    NBIncrementalImage hostile;
    EXPECT_EQ(hostile.incrementalLoadFromData(withRepeatedLastScan(f.jpeg, 1000), true),
              NBIncrementalImage::LoadStatus::Failed);
    std::lock_guard lock(hostile.lock());
    EXPECT_EQ(hostile.rowsDecoded(), 0);
}

// The loader decodes without the lock and publishes rows under it, so a
// reader drawing under the lock meanwhile sees consistent rows (TSan and
// ASan check the accesses).
TEST_F(IncrementalImageTest, ReadersUnderTheLockMeetALoaderThatDoesNotHoldIt) {
    JPEGFixture f = make("-quality 85 -restart 1", 96, 80);
    NBIncrementalImage image;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            // Held for the whole turn, so that the row count and the pixels compared with it
            // belong to the same state.
            std::lock_guard lock(image.lock());
            const int rows = image.rowsDecoded();
            const auto& pixels = image.pixels();
            if (rows > 0) {
                // As soon as one row is published the buffer already has its full size; unfinished
                // rows are part of it.
                ASSERT_EQ(pixels.size(), size_t(image.width()) * size_t(image.height()) * 3);
                // At 96 pixels a row is 288 bytes, so with 10 rows published the comparison covers
                // bytes 2592 to 2879.
                const size_t rowBytes = size_t(image.width()) * 3;
                // The last published row is already the finished one.
                ASSERT_TRUE(std::equal(pixels.begin() + long(rowBytes) * (rows - 1),
                                       pixels.begin() + long(rowBytes) * rows,
                                       f.pixels.begin() + long(rowBytes) * (rows - 1),
                                       [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
            }
        }
    });
    for (size_t n = 64; n < f.jpeg.size(); n += 64)
        image.incrementalLoadFromData(std::string_view(f.jpeg).substr(0, n), false);
    EXPECT_EQ(image.incrementalLoadFromData(f.jpeg, true), NBIncrementalImage::LoadStatus::Completed);
    // Set after the final load so that the reader runs through all of it. The join then ensures
    // the thread is gone before the image and the fixture it refers to are destroyed.
    done = true;
    reader.join();
    std::lock_guard lock(image.lock());
    EXPECT_EQ(image.rowsDecoded(), f.height);
    EXPECT_TRUE(std::string(image.pixels().begin(), image.pixels().end()) == f.pixels);
}
