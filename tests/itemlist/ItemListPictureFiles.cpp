// SPDX-License-Identifier: MIT
#include "ItemListPictureFiles.h"

#include <QLinearGradient>
#include <QPainter>
#include <QProcess>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstring>
#include <filesystem>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace itemlisttest {

// Writes small picture and sound files in known colours, sizes and lengths, and reads back a few
// facts about files and processes. The picture writers build their pixels in memory, hand them to
// libjpeg, libpng or giflib and answer true only when closing the file succeeded too. One PNG is
// put together chunk by chunk instead, so that its header can disagree with its data. The WAV
// writer and the frame counter agree on one layout, 16-bit stereo with four bytes a frame. The
// functions share no state, so they can be called in any order.
QImage scene(int width, int height, int hue) {
    QImage image(width, height, QImage::Format_RGB888);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 250));
    // Derived hues wrap at 360: a hue of 280 gives 300 here, 100 at the bottom and 120 for the
    // sea. The first stop uses hue as given, so callers pass 0 to 359.
    sky.setColorAt(0.6, QColor::fromHsv((hue + 20) % 360, 200, 200));
    sky.setColorAt(1, QColor::fromHsv((hue + 180) % 360, 200, 90));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 230, 120));
    p.setPen(Qt::NoPen);
    // In a picture 600 high the sun is centred at 210 with radius 72, so it ends at 282, well
    // above the sea that starts at 390.
    p.drawEllipse(QPointF(width * 0.7, height * 0.35), height * 0.12, height * 0.12);
    p.setBrush(QColor::fromHsv((hue + 200) % 360, 180, 110));
    p.drawRect(QRectF(0, height * 0.65, width, height * 0.35));
    return image;
}

bool writeJPEG(const std::string& path, int width, int height, JPEGKind kind, QColor colour) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    // Bytes per pixel in the row buffer. This must match the colour space set below, since libjpeg
    // reads width times this many bytes for each scanline.
    const int components = kind == JPEGKind::Grey ? 1 : kind == JPEGKind::RGB ? 3 : 4;
    cinfo.input_components = components;
    cinfo.in_color_space = kind == JPEGKind::Grey  ? JCS_GRAYSCALE
                           : kind == JPEGKind::RGB ? JCS_RGB
                                                   : JCS_CMYK;
    // The defaults are derived from in_color_space, so it has to be set before this call; the
    // quality then adjusts the tables the defaults installed.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // One row is filled once and written for every scanline, as the whole picture has a single
    // colour. Ten CMYK pixels take 40 bytes.
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * components);
    for (int x = 0; x < width; ++x) {
        JSAMPLE* p = &row[static_cast<size_t>(x) * components];
        if (kind == JPEGKind::Grey) {
            p[0] = static_cast<JSAMPLE>(qGray(colour.rgb()));
        } else if (kind == JPEGKind::RGB) {
            p[0] = static_cast<JSAMPLE>(colour.red()), p[1] = static_cast<JSAMPLE>(colour.green()),
            p[2] = static_cast<JSAMPLE>(colour.blue());
        } else {
            // Inverted inks, as Adobe writes them: with K at full, each ink is the channel.
            p[0] = static_cast<JSAMPLE>(colour.red()), p[1] = static_cast<JSAMPLE>(colour.green()),
            p[2] = static_cast<JSAMPLE>(colour.blue()), p[3] = 255;
        }
    }
    // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter of its own.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    // Finishing flushes the remaining data through the stdio destination, which does not close the
    // file. It must therefore come before fclose.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(file) == 0;
}

bool writePNG(const std::string& path, const QImage& source, bool interlaced) {
    // RGBA8888 stores its bytes as red, green, blue, alpha on any machine, the order
    // PNG_COLOR_TYPE_RGBA expects. The copy must outlive the row pointers taken from it below.
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error callbacks given, libpng reports an error by jumping back here, where setjmp
    // then returns non-zero. It must stand before the writing calls.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()), static_cast<png_uint_32>(image.height()),
                 8, PNG_COLOR_TYPE_RGBA, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_bytep> rows(static_cast<size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(image.constScanLine(y));
    // Taking all rows at once lets libpng make the seven Adam7 passes itself; a plain picture goes
    // out in one.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

namespace {

// Writes one PNG chunk: length, four-letter type, data, CRC. The length counts the data alone and
// is big-endian, so 13 bytes give 0, 0, 0, 13.
void putChunk(std::FILE* file, const char* type, const std::vector<unsigned char>& data) {
    const uint32_t length = static_cast<uint32_t>(data.size());
    const unsigned char len[4] = {
        static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
        static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    std::fwrite(len, 1, 4, file);
    std::fwrite(type, 1, 4, file);
    if (!data.empty())
        std::fwrite(data.data(), 1, data.size(), file);
    // The CRC covers type and data but not the length. Empty data is skipped because its pointer
    // may be null, and crc32 answers null with its starting value, losing the type's part.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (!data.empty())
        crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    const unsigned char c[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    std::fwrite(c, 1, 4, file);
}

} // namespace

bool writePNGBombHeader(const std::string& path, uint32_t width, uint32_t height) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::fwrite(signature, 1, 8, file);
    // The 13 bytes of IHDR: width and height big-endian, bit depth 8, colour type 6 (RGBA), then
    // default compression, default filtering and no interlacing.
    std::vector<unsigned char> ihdr = {static_cast<unsigned char>(width >> 24),
                                       static_cast<unsigned char>(width >> 16),
                                       static_cast<unsigned char>(width >> 8),
                                       static_cast<unsigned char>(width),
                                       static_cast<unsigned char>(height >> 24),
                                       static_cast<unsigned char>(height >> 16),
                                       static_cast<unsigned char>(height >> 8),
                                       static_cast<unsigned char>(height),
                                       8,
                                       6,
                                       0,
                                       0,
                                       0};
    putChunk(file, "IHDR", ihdr);
    // One row's worth of zeros, deflated: the rest of the picture is missing.
    std::vector<unsigned char> raw(static_cast<size_t>(width) * 4 + 1, 0);
    // size goes in as the buffer's capacity and comes back as the deflated length, so the buffer
    // is cut to it before it becomes a chunk. The raw row is one filter byte plus four per pixel,
    // 4001 for a width of 1000; the claimed height costs no memory.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> idat(size);
    compress(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    idat.resize(size);
    putChunk(file, "IDAT", idat);
    putChunk(file, "IEND", {});
    return std::fclose(file) == 0;
}

bool writeGIF(const std::string& path, int width, int height, QColor a, QColor b, bool transparentRight,
              bool interlaced) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif)
        return false;
    GifColorType colours[2] = {{static_cast<GifByteType>(a.red()), static_cast<GifByteType>(a.green()),
                                static_cast<GifByteType>(a.blue())},
                               {static_cast<GifByteType>(b.red()), static_cast<GifByteType>(b.green()),
                                static_cast<GifByteType>(b.blue())}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    // Graphics control extensions belong to GIF89a, so that version is chosen before the screen
    // descriptor writes the header.
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, width, height, 1, 0, map) != GIF_ERROR;
    if (transparentRight) {
        GifByteType control[4] = {1, 0, 0, 1}; // transparent flag, index 1
        ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, width, height, interlaced, nullptr) != GIF_ERROR;
    // Index 0 fills the left half and index 1 the rest; an odd width gives the extra column to the
    // right, so 5 splits into 2 and 3.
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x)
        line[static_cast<size_t>(x)] = x < width / 2 ? 0 : 1;
    // Every row is alike, so the interlaced order needs no care here.
    for (int y = 0; ok && y < height; ++y)
        ok = EGifPutLine(gif, line.data(), width) != GIF_ERROR;
    // giflib keeps its own copy of the map, so this one is freed here whether or not the writing
    // worked.
    GifFreeMapObject(map);
    // The close stands first in the condition so that it runs even after an earlier failure.
    return EGifCloseFile(gif, &error) != GIF_ERROR && ok;
}

// Counts the entries of Linux's /proc/self/fd. The descriptor that reads the directory is listed
// as well, so compare two counts rather than rely on one as exact.
int openFileCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

bool writeToneWAV(const std::string& path, double seconds, int rate) {
    // The fraction of a frame is dropped: 0.5 seconds at 44100 gives 22050 frames and 88200 data
    // bytes.
    const uint32_t frames = static_cast<uint32_t>(seconds * rate);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36.
    u32(36 + frames * 4);
    out.write("WAVEfmt ", 8);
    // Format chunk of 16 bytes: PCM, two channels, frame rate, bytes per second, 4 bytes per
    // frame, 16 bits per sample.
    u32(16), u16(1), u16(2), u32(static_cast<uint32_t>(rate)), u32(static_cast<uint32_t>(rate) * 4), u16(4),
        u16(16);
    out.write("data", 4);
    u32(frames * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const auto s = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440.0 * i / rate));
        // The same sample goes to left and right; its peak of 12000 stays well inside the 16-bit
        // range.
        u16(static_cast<uint16_t>(s)), u16(static_cast<uint16_t>(s));
    }
    return static_cast<bool>(out);
}

bool runProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // False also covers a program that could not start, crashed or ran past 60 seconds.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Sample frames in a 16-bit stereo WAV file's data chunk.
uint64_t wavFrames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Finds the first "data" tag by searching the bytes instead of walking the chunks. An
    // unreadable file gives an empty string and so 0 frames.
    const size_t at = bytes.find("data");
    if (at == std::string::npos || at + 8 > bytes.size())
        return 0;
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    // A data size of 88200 gives 22050 frames, since a stereo pair of 16-bit samples takes 4
    // bytes.
    return size / 4;
}

} // namespace itemlisttest
