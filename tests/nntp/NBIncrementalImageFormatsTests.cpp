// SPDX-License-Identifier: MIT
// PNG and GIF pictures, decoded whole once their last byte is in.
#include "NBIncrementalImage.h"

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace {

using Status = NBIncrementalImage::LoadStatus;

// Builds PNG and GIF files together with the pixels they must decode to, feeds them to
// NBIncrementalImage and compares the result. PNGs come from a Python script that writes the file
// and its raw pixels into a temporary folder; GIFs are put together in memory, the expected pixels
// being computed from the same index and colour functions. One helper checks a full decode,
// another each possible cut of a file. The remaining tests cover headers and chunks that claim far
// more memory than the file holds.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pixels are packed as width * height * 3 bytes with no row padding. They stay empty for GIFs
// too large to be decoded.
struct Picture {
    std::string file;
    std::string pixels; // 8-bit RGB rows
    int width = 0;
    int height = 0;
};

std::string pixelsOf(const NBIncrementalImage& image) {
    return std::string(image.pixels().begin(), image.pixels().end());
}

// A small GIF writer: 256-colour tables and LZW codes that are all literals, a
// clear code every 100 of them so the code width stays 9 bits.
struct GIFFrame {
    // Position and size are in screen pixels, and the frame may reach past the screen. A
    // transparent value of -1 means no index is transparent.
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    bool localColors = false;
    int transparent = -1;
};

// Each row starts 7 indices further on than the one above, so rows stored in the wrong order show
// up as wrong colours. Pixel (3, 2) gets index 17.
uint8_t gifIndex(int x, int y) {
    return static_cast<uint8_t>((x + 7 * y) & 0xFF);
}
void globalColor(int i, uint8_t* out) {
    out[0] = uint8_t(i), out[1] = uint8_t(255 - i), out[2] = uint8_t((i * 7) & 0xFF);
}
// Differs from the global table so that using the wrong table is noticed: index 9 is (9, 246, 63)
// there and (246, 9, 128) here.
void localColor(int i, uint8_t* out) {
    out[0] = uint8_t(255 - i), out[1] = uint8_t(i), out[2] = 128;
}

Picture makeGIF(int screenWidth, int screenHeight, const GIFFrame& frame) {
    std::string gif = "GIF89a";
    // GIF stores its 16-bit numbers low byte first, so 300 becomes 2C 01.
    auto put16 = [&gif](int v) { gif += char(v & 0xFF), gif += char((v >> 8) & 0xFF); };
    auto putTable = [&gif](void (*color)(int, uint8_t*)) {
        for (int i = 0; i < 256; ++i) {
            uint8_t c[3];
            color(i, c);
            gif.append(reinterpret_cast<const char*>(c), 3);
        }
    };
    put16(screenWidth);
    put16(screenHeight);
    gif += char(0xF7), gif += char(0), gif += char(0);
    putTable(globalColor);
    if (frame.transparent >= 0) {
        gif += "\x21\xF9\x04\x01";
        // These zero bytes are added apart from the literal above, because appending a C string
        // stops at its first NUL.
        gif += std::string(2, '\0');
        gif += char(frame.transparent), gif += char(0);
    }
    gif += char(0x2C);
    put16(frame.left), put16(frame.top), put16(frame.width), put16(frame.height);
    gif += char((frame.localColors ? 0x87 : 0) | (frame.interlaced ? 0x40 : 0));
    if (frame.localColors)
        putTable(localColor);
    std::vector<int> order;
    if (frame.interlaced) {
        // The four interlace passes of GIF. With 23 rows the file holds 0, 8, 16, then 4, 12, 20,
        // then 2, 6, 10, 14, 18, 22, then the odd rows.
        for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = start; y < frame.height; y += step)
                order.push_back(y);
    } else {
        for (int y = 0; y < frame.height; ++y)
            order.push_back(y);
    }
    std::string codes;
    uint32_t bits = 0;
    int bitCount = 0;
    // Packs codes from the lowest bit up and writes each byte as it fills. The clear code 256
    // followed by index 0 gives the bytes 00 and 01, with two bits left over for the next code.
    auto putCode = [&](int code) {
        bits |= uint32_t(code) << bitCount;
        for (bitCount += 9; bitCount >= 8; bitCount -= 8, bits >>= 8)
            codes += char(bits & 0xFF);
    };
    // Starting at the limit puts a clear code before the first pixel. A decoder adds at most 99
    // table entries for 100 literals, so it stays below 512, where codes would grow to 10 bits.
    int sinceClear = 100;
    for (int y : order) {
        for (int x = 0; x < frame.width; ++x) {
            if (sinceClear == 100)
                putCode(256), sinceClear = 0;
            putCode(gifIndex(x, y));
            ++sinceClear;
        }
    }
    putCode(257);
    // The last code rarely ends on a byte boundary; without this its remaining bits would be lost.
    if (bitCount > 0)
        codes += char(bits & 0xFF);
    gif += char(8);
    // The length of a data block is a single byte, hence pieces of at most 255. The zero byte
    // after the loop ends the list of blocks.
    for (size_t at = 0; at < codes.size(); at += 255) {
        const std::string block = codes.substr(at, 255);
        gif += char(block.size());
        gif += block;
    }
    gif += char(0), gif += char(0x3B);

    Picture p;
    p.file = gif;
    // The picture grows to hold a frame that passes the screen: a 10 x 10 screen with a 12 x 9
    // frame at (4, 3) gives 16 x 12.
    p.width = std::max(screenWidth, frame.left + frame.width);
    p.height = std::max(screenHeight, frame.top + frame.height);
    // The product is taken in 64 bits because 61000 x 61000 does not fit in an int.
    if (int64_t(p.width) * p.height > 1'000'000)
        return p; // only ever refused
    // Whatever the frame leaves uncovered, and each transparent pixel skipped below, is expected
    // to be black.
    p.pixels.assign(size_t(p.width) * p.height * 3, '\0');
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const int index = gifIndex(x, y);
            if (index == frame.transparent)
                continue;
            uint8_t c[3];
            (frame.localColors ? localColor : globalColor)(index, c);
            p.pixels.replace((size_t(frame.top + y) * p.width + frame.left + x) * 3, 3,
                             reinterpret_cast<const char*>(c), 3);
        }
    return p;
}

class IncrementalImageFormatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable string. The member is
        // set after it succeeds, which keeps TearDown from removing a folder that was not made.
        std::string pattern = (std::filesystem::temp_directory_path() / "nb_pngif_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ec);
    }

    // Each call overwrites the same two output files, so both are read into memory before
    // returning. A missing python3 counts as a failure, not as a skip.
    Picture makePNG(const std::string& kind, int width, int height) {
        if (std::system("command -v python3 >/dev/null") != 0)
            ADD_FAILURE() << "python3 is needed to write the test PNGs";
        const std::string cmd = "python3 " NB_TEST_DATA_DIR "/make_png.py " + kind + " " +
                                std::to_string(width) + " " + std::to_string(height) + " " + m_folder +
                                "/out.png " + m_folder + "/out.rgb";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return Picture{readAll(m_folder + "/out.png"), readAll(m_folder + "/out.rgb"), width, height};
    }

    std::string m_folder;
};

void expectDecodes(const Picture& p) {
    NBIncrementalImage image;
    // Before the last byte nothing is decoded.
    EXPECT_EQ(image.incrementalLoadFromData(std::string_view(p.file).substr(0, p.file.size() - 1), false),
              Status::Incomplete);
    EXPECT_EQ(image.rowsDecoded(), 0);
    ASSERT_EQ(image.incrementalLoadFromData(p.file, true), Status::Completed);
    EXPECT_EQ(image.width(), p.width);
    EXPECT_EQ(image.height(), p.height);
    EXPECT_EQ(image.rowsDecoded(), p.height);
    EXPECT_TRUE(pixelsOf(image) == p.pixels);
}

// Every cut of the picture is refused, except one that loses only what follows the last pixel.
void expectCutsRefused(const Picture& p) {
    for (size_t n = 0; n < p.file.size(); ++n) {
        // Each cut gets a new image, so nothing decoded from a shorter cut can help a longer one.
        NBIncrementalImage image;
        const Status status = image.incrementalLoadFromData(std::string_view(p.file).substr(0, n), true);
        if (status == Status::Completed) {
            ASSERT_TRUE(pixelsOf(image) == p.pixels) << n;
        } else if (n >= 8) { // shorter than a signature: not taken for a picture at all
            ASSERT_EQ(status, Status::Failed) << n;
        }
        // Half a file must fail outright. This keeps the loop from passing on completed loads
        // alone.
        if (n == p.file.size() / 2) {
            ASSERT_EQ(status, Status::Failed);
        }
    }
}

} // namespace

TEST_F(IncrementalImageFormatsTest, PNGKindsDecodeToTheirPixels) {
    // Neither 37 nor 21 is a multiple of 8, so the interlaced kind has incomplete 8 x 8 blocks at
    // its right and bottom edges.
    for (const char* kind : {"rgb", "rgba", "gray16", "palette", "interlaced"}) {
        SCOPED_TRACE(kind);
        expectDecodes(makePNG(kind, 37, 21));
    }
}

TEST_F(IncrementalImageFormatsTest, GIFFramesDecodeToTheirPixels) {
    struct Case {
        const char* name;
        int screenWidth, screenHeight;
        GIFFrame frame;
    };
    // In the last case index 9 occurs at (9, 0) and (2, 1), and those two pixels must stay black.
    const Case cases[] = {
        {"plain", 33, 19, {0, 0, 33, 19, false, false, -1}},
        {"interlaced", 30, 23, {0, 0, 30, 23, true, false, -1}},
        {"offset frame, own colours", 40, 30, {5, 7, 20, 11, false, true, -1}},
        {"frame past the screen", 10, 10, {4, 3, 12, 9, false, false, -1}},
        {"transparent index", 16, 16, {0, 0, 16, 16, false, false, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectDecodes(makeGIF(c.screenWidth, c.screenHeight, c.frame));
    }
}

TEST_F(IncrementalImageFormatsTest, CutPicturesAreRefused) {
    {
        SCOPED_TRACE("png");
        expectCutsRefused(makePNG("rgb", 12, 9));
    }
    {
        SCOPED_TRACE("interlaced png");
        expectCutsRefused(makePNG("interlaced", 12, 9));
    }
    {
        SCOPED_TRACE("gif");
        expectCutsRefused(makeGIF(12, 9, {0, 0, 12, 9, true, true, -1}));
    }
}

TEST_F(IncrementalImageFormatsTest, OversizedHeadersAreRefusedBeforeAllocating) {
    // The third GIF has a tiny screen, but its frame ends at 61000 in both directions, so checking
    // the screen size alone would let it through.
    const std::string files[] = {
        makePNG("huge", 8000, 8000).file, // 64 M pixels, well within libpng's own limits
        makeGIF(8000, 8000, {0, 0, 2, 2, false, false, -1}).file, // a huge screen
        makeGIF(2, 2, {60000, 60000, 1000, 1000, false, false, -1}).file,
    };
    for (const std::string& file : files) {
        NBIncrementalImage image;
        EXPECT_EQ(image.incrementalLoadFromData(file, true), Status::Failed);
        EXPECT_TRUE(image.pixels().empty());
        EXPECT_EQ(image.rowsDecoded(), 0);
    }
    NBIncrementalImage garbage;
    EXPECT_EQ(garbage.incrementalLoadFromData("GIF89a\x01\x00\x01\x00 and then nonsense", true),
              Status::Failed);
}

// A few hundred bytes whose text chunk claims 671 MB: libpng only warns that
// the chunk is too large and would then reserve and clear all of it, so the
// chunks a thumbnail never uses must be skipped without being read into memory.
TEST_F(IncrementalImageFormatsTest, HugeAncillaryChunkIsSkippedWithoutAllocating) {
    std::string file = makePNG("rgb", 12, 9).file;
    const size_t text = file.find("tEXt");
    ASSERT_NE(text, std::string::npos);
    // The length of a PNG chunk is the four bytes before its type, high byte first. The explicit
    // count of 4 keeps the zero bytes in the string.
    file.replace(text - 4, 4, std::string("\x28\x00\x00\x17", 4));
    // The peak does not fall when memory is freed, so even a buffer released before the load
    // returns would show in the difference.
    auto peakKilobytes = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    const long before = peakKilobytes();
    NBIncrementalImage image;
    // The claimed chunk runs far past the end of the file, so no complete picture can follow it.
    EXPECT_EQ(image.incrementalLoadFromData(file, true), Status::Failed);
    EXPECT_LT(peakKilobytes() - before, 64 * 1024);
}
