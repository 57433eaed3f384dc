// SPDX-License-Identifier: MIT
#include "JPEGThumbnail.h"

#include "Log.h"
#include "NBIncrementalImage.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace itemlist {

namespace {

// Loads a picture file as a reduced QImage. bitmapFromFile picks a decoder by suffix or signature;
// each decoder checks the picture's dimensions here, then asks thumbnailScaleDenominator for a
// power-of-two divisor. JPEG leaves the shrinking to libjpeg, while PNG and GIF feed RGBA rows to
// a BoxReducer that averages them. libjpeg and libpng report fatal errors by longjmp, so buffers
// that need a destructor are kept in a state struct owned by the caller. Failures come back as
// false or a null image.
bool tooLarge(uint64_t width, uint64_t height) {
    return width == 0 || height == 0 || width * height > NBIncrementalImage::kMaxPixels;
}

bool hasJPEGSuffix(const std::string& path) {
    std::string lower = path;
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    auto endsWith = [&lower](const char* suffix) {
        const size_t n = std::strlen(suffix);
        return lower.size() >= n && lower.compare(lower.size() - n, n, suffix) == 0;
    };
    return endsWith(".jpg") || endsWith(".jpeg");
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// ---- JPEG

struct JPEGErrors {
    // Must stay the first member: libjpeg hands back a pointer to pub, and jpegErrorExit casts it
    // to the enclosing JPEGErrors to reach jump.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. This one logs the message, then jumps to the
// setjmp in decodeJPEG, where the decoder is destroyed.
[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<JPEGErrors*>(cinfo->err)->jump, 1);
}

void jpegOutputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    platform::debugLogf("jpeg: %s", text);
}

struct JPEGState {
    QImage image;
    std::vector<JSAMPLE> cmykRow;
};

// Objects with destructors live in the caller's state: a decoding error
// comes back to this frame by longjmp.
bool decodeJPEG(std::FILE* file, double targetWidth, double targetHeight, JPEGState* state) {
    jpeg_decompress_struct cinfo;
    JPEGErrors errors;
    // jpeg_std_error fills in the default handlers, so the two overrides have to come after it.
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jpegErrorExit;
    errors.pub.output_message = jpegOutputMessage;
    // Has to be set before the first libjpeg call that can fail, since jpegErrorExit jumps to
    // whatever was stored here. The second return, with 1, frees the decoder and gives up.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    if (tooLarge(cinfo.image_width, cinfo.image_height)) {
        platform::debugLogf("jpeg: %ux%u is over the pixel limit", cinfo.image_width, cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // The scale must be set after the header is read and before jpeg_start_decompress, which
    // derives output_width and output_height from it: 4000 x 3000 with denominator 8 gives 500 x
    // 375.
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(thumbnailScaleDenominator(static_cast<int>(cinfo.image_width),
                                                                        static_cast<int>(cinfo.image_height),
                                                                        targetWidth, targetHeight));
    // Fixes the component count: grey stays at 1, and other spaces become RGB with 3. CMYK and
    // YCCK keep libjpeg's default CMYK output, 4 components, and are converted by hand below.
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE)
        cinfo.out_color_space = JCS_GRAYSCALE;
    else if (cinfo.jpeg_color_space != JCS_CMYK && cinfo.jpeg_color_space != JCS_YCCK)
        cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const int components = cinfo.output_components;
    const int width = static_cast<int>(cinfo.output_width);
    const int height = static_cast<int>(cinfo.output_height);
    QImage::Format format = components == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888;
    state->image = QImage(width, height, format);
    QImage& image = state->image;
    if (image.isNull() || (components != 1 && components != 3 && components != 4)) {
        platform::conditionFailed("couldn't create bitmap");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    std::vector<JSAMPLE>& cmykRow = state->cmykRow;
    cmykRow.resize(components == 4 ? static_cast<size_t>(width) * 4 : 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        // CMYK needs its own row: 4 bytes a pixel would overrun an RGB888 line with 3.
        JSAMPROW row = components == 4 ? cmykRow.data() : image.scanLine(y);
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (components == 4) {
            // Adobe's CMYK JPEGs (the only common kind) store inverted inks.
            uchar* rgb = image.scanLine(y);
            for (int x = 0; x < width; ++x) {
                // With inverted inks, 255 means no ink, so ink times black is already the RGB
                // value: 200 with k = 128 gives 200 * 128 / 255 = 100.
                const unsigned k = cmykRow[x * 4 + 3];
                for (int c = 0; c < 3; ++c)
                    rgb[x * 3 + c] = static_cast<uchar>(cmykRow[x * 4 + c] * k / 255);
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// ---- Reducing while decoding: rows of RGBA pixels are summed into boxes of
// denominator x denominator pixels, premultiplied so transparent pixels add
// no colour.

class BoxReducer {
public:
    // The output size rounds up, so the right and bottom boxes may be partial: width 100 with
    // denominator 8 gives 13 columns, the last one 4 pixels wide. m_counts holds how many pixels
    // each box really received. The denominator must be at least 1.
    BoxReducer(int width, int height, int denominator)
        : m_width(width), m_denominator(denominator), m_outWidth((width + denominator - 1) / denominator),
          m_outHeight((height + denominator - 1) / denominator),
          m_sums(static_cast<size_t>(m_outWidth) * m_outHeight * 4, 0),
          m_counts(static_cast<size_t>(m_outWidth) * m_outHeight, 0) {}

    void addRow(int y, const uint8_t* rgba) {
        const size_t oy = static_cast<size_t>(y / m_denominator);
        for (int x = 0; x < m_width; ++x) {
            const size_t o = oy * m_outWidth + static_cast<size_t>(x / m_denominator);
            const uint32_t a = rgba[x * 4 + 3];
            uint32_t* sum = &m_sums[o * 4];
            // Premultiplies before summing: red 200 at alpha 128 adds 100. A box of 64 x 64 sums
            // to at most 4096 * 255 = 1044480, well inside 32 bits.
            sum[0] += rgba[x * 4] * a / 255;
            sum[1] += rgba[x * 4 + 1] * a / 255;
            sum[2] += rgba[x * 4 + 2] * a / 255;
            sum[3] += a;
            ++m_counts[o];
        }
    }

    QImage image() const {
        QImage out(m_outWidth, m_outHeight, QImage::Format_RGBA8888_Premultiplied);
        if (out.isNull())
            return out;
        for (int y = 0; y < m_outHeight; ++y) {
            uchar* line = out.scanLine(y);
            for (int x = 0; x < m_outWidth; ++x) {
                const size_t o = static_cast<size_t>(y) * m_outWidth + static_cast<size_t>(x);
                // A box that received no pixel divides by 1 and stays transparent. Colour and
                // alpha share the divisor, so the averages remain premultiplied.
                const uint32_t n = std::max<uint32_t>(m_counts[o], 1);
                for (int c = 0; c < 4; ++c)
                    line[x * 4 + c] = static_cast<uchar>(m_sums[o * 4 + c] / n);
            }
        }
        return out;
    }

private:
    int m_width, m_denominator, m_outWidth, m_outHeight;
    std::vector<uint32_t> m_sums;
    std::vector<uint32_t> m_counts;
};

// Up to 64: PNG and GIF have no cheaper reduced decode, so the boxes grow instead.
constexpr int kMaxBoxDenominator = 64;

// ---- PNG

[[noreturn]] void pngError(png_structp png, png_const_charp message) {
    platform::debugLogf("png: %s", message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Kept by bitmapFromFile, outside the frame that setjmp returns to, so the buffers are released
// normally after an error.
struct PNGState {
    std::unique_ptr<BoxReducer> reducer;
    std::vector<uint8_t> row;
    std::vector<uint8_t> whole; // interlaced pictures only
    std::vector<png_bytep> rows;
};

bool decodePNG(std::FILE* file, double targetWidth, double targetHeight, PNGState* state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Set once both structs exist, so the error branch can destroy them together; neither pointer
    // changes afterwards, which keeps their values defined after a longjmp.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (tooLarge(width, height)) {
        platform::debugLogf("png: %ux%u is over the pixel limit", width, height);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // These transforms bring the PNG layouts to 8-bit RGBA: palettes, low bit depths and tRNS are
    // expanded, 16-bit samples cut to 8, grey tripled, and an opaque alpha added where none
    // exists. They must precede png_read_update_info, which recomputes the row size.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row buffers below hold width * 4 bytes; a longer row would be written past their end.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    state->reducer = std::make_unique<BoxReducer>(
        w, h, thumbnailScaleDenominator(w, h, targetWidth, targetHeight, kMaxBoxDenominator));
    if (passes > 1) {
        // Each pass fills in pixels of earlier rows: the whole picture is
        // needed (within the pixel limit checked above).
        state->whole.resize(static_cast<size_t>(width) * height * 4);
        state->rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y)
            state->rows[y] = state->whole.data() + static_cast<size_t>(y) * width * 4;
        png_read_image(png, state->rows.data());
        for (int y = 0; y < h; ++y)
            state->reducer->addRow(y, state->rows[static_cast<size_t>(y)]);
    } else {
        state->row.resize(static_cast<size_t>(width) * 4);
        for (int y = 0; y < h; ++y) {
            png_read_row(png, state->row.data(), nullptr);
            state->reducer->addRow(y, state->row.data());
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// ---- GIF (the first frame)

struct GIFCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

QImage decodeGIF(const std::string& path, double targetWidth, double targetHeight) {
    int error = 0;
    std::unique_ptr<GifFileType, GIFCloser> gif(DGifOpenFileName(path.c_str(), &error));
    if (!gif)
        return {};
    const int width = gif->SWidth, height = gif->SHeight;
    if (width <= 0 || height <= 0 || tooLarge(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
        platform::debugLogf("gif: %ix%i is over the pixel limit", width, height);
        return {};
    }
    // -1 matches no palette index, so without a transparency flag no pixel is skipped for it.
    int transparent = -1;
    GifRecordType type;
    // Walks the records up to the first image descriptor, collecting the transparent index from a
    // graphics control extension on the way. Reaching the terminator first means there is no
    // picture.
    for (;;) {
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE)
            return {};
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
        if (type != EXTENSION_RECORD_TYPE)
            continue;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
            return {};
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1))
            transparent = block[4];
        // The remaining sub-blocks must be drained until block is null, or the next record type
        // would be read from the middle of the extension.
        while (block)
            if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                return {};
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
        return {};
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!map || frame.Width <= 0 || frame.Height <= 0 ||
        tooLarge(static_cast<uint64_t>(frame.Width), static_cast<uint64_t>(frame.Height)))
        return {};
    BoxReducer reducer(
        width, height,
        thumbnailScaleDenominator(width, height, targetWidth, targetHeight, kMaxBoxDenominator));
    std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * 4);
    // Interlaced frames deliver rows in four passes.
    std::vector<int> order;
    order.reserve(static_cast<size_t>(frame.Height));
    if (frame.Interlace) {
        // A frame 10 rows high arrives as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        for (auto [start, step] : {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}})
            for (int y = start; y < frame.Height; y += step)
                order.push_back(y);
    } else {
        for (int y = 0; y < frame.Height; ++y)
            order.push_back(y);
    }
    std::vector<bool> seen(static_cast<size_t>(height), false);
    for (int fy : order) {
        // Read before the range test: a row that falls outside the screen still has to be consumed
        // to reach the next one.
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR)
            return {};
        const int y = frame.Top + fy;
        if (y < 0 || y >= height)
            continue;
        std::fill(rgba.begin(), rgba.end(), 0);
        for (int fx = 0; fx < frame.Width; ++fx) {
            const int x = frame.Left + fx;
            const int index = line[static_cast<size_t>(fx)];
            if (x < 0 || x >= width || index == transparent || index >= map->ColorCount)
                continue;
            const GifColorType& c = map->Colors[index];
            uint8_t* p = &rgba[static_cast<size_t>(x) * 4];
            p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
        }
        reducer.addRow(y, rgba.data());
        seen[static_cast<size_t>(y)] = true;
    }
    // Rows outside the first frame are transparent.
    std::fill(rgba.begin(), rgba.end(), 0);
    // Adding the empty rows keeps the pixel counts right: if the frame covers 2 rows of a 4 x 4
    // box, 8 opaque pixels out of 16 give alpha 127, not 255.
    for (int y = 0; y < height; ++y)
        if (!seen[static_cast<size_t>(y)])
            reducer.addRow(y, rgba.data());
    return reducer.image();
}

} // namespace

// Doubles d while the next halving still leaves both sides above the target. With a maximum of 64,
// 4000 x 3000 for 200 x 200 passes 2000 x 1500, 1000 x 750 and 500 x 375, then fails at 250 x 187,
// so d is 8.
int thumbnailScaleDenominator(int width, int height, double targetWidth, double targetHeight,
                              int maxDenominator) {
    int d = 1;
    while (d * 2 <= maxDenominator && width / (2 * d) > targetWidth && height / (2 * d) > targetHeight)
        d *= 2;
    return d;
}

QImage bitmapFromFile(const std::string& path, QSizeF targetSize) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return {};
    const double tw = std::max(1.0, targetSize.width()), th = std::max(1.0, targetSize.height());
    if (hasJPEGSuffix(path)) {
        JPEGState state;
        return decodeJPEG(file.get(), tw, th, &state) ? std::move(state.image) : QImage();
    }
    unsigned char signature[8] = {};
    const size_t got = std::fread(signature, 1, sizeof signature, file.get());
    if (got == 8 && png_sig_cmp(signature, 0, 8) == 0) {
        // Reading the signature moved the file position, and libpng expects to read those 8 bytes
        // itself.
        std::rewind(file.get());
        PNGState state;
        if (!decodePNG(file.get(), tw, th, &state))
            return {};
        return state.reducer->image();
    }
    if (got >= 6 && (std::memcmp(signature, "GIF87a", 6) == 0 || std::memcmp(signature, "GIF89a", 6) == 0)) {
        // giflib opens the path itself, so this handle is closed first.
        file.reset();
        return decodeGIF(path, tw, th);
    }
    return {};
}

} // namespace itemlist
