// SPDX-License-Identifier: MIT
#include "NBIncrementalImage.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(errors->jump, 1);
}

// Warnings (a premature end, corrupt data) are not failures: the rows stay.
void outputMessage(j_common_ptr) {}

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

// Enough bytes to tell every format decoded here from the others.
constexpr size_t kSignatureBytes = 8;

// Each scan of a progressive picture is a pass over all its coefficients,
// and a picture may repeat scans without end: past this many it is refused,
// as libjpeg-turbo's own tools do.
constexpr int kMaxScans = 500;

void monitorProgress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
        errorExit(cinfo);
}

// Rows are handed over to the picture this many at a time.
constexpr int kRowBatch = 16;

bool isJPEG(std::string_view data) {
    return data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xFF &&
           static_cast<unsigned char>(data[1]) == 0xD8 && static_cast<unsigned char>(data[2]) == 0xFF;
}

bool isPNG(std::string_view data) {
    return data.size() >= 8 && data.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8);
}

bool isGIF(std::string_view data) {
    return data.substr(0, 6) == "GIF87a" || data.substr(0, 6) == "GIF89a";
}

} // namespace

// The decoder keeps its own copy of the bytes: libjpeg points into it while
// suspended, and a grown copy is re-pointed at the same offset.
struct NBIncrementalImage::JPEGState {
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    jpeg_source_mgr source{};
    jpeg_progress_mgr progress{};
    std::vector<uint8_t> rows; // the batch being decoded, before the picture gets it
    std::string data;
    size_t pendingSkip = 0;
    bool complete = false;
    bool atFakeEnd = false;
    int stage = 0; // 0 header, 1 start, 2 rows, 3 finish, 4 done

    JPEGState() {
        cinfo.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = errorExit;
        errors.pub.output_message = outputMessage;
        jpeg_create_decompress(&cinfo);
        cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
        source.init_source = [](j_decompress_ptr) {};
        source.fill_input_buffer = fillInput;
        source.skip_input_data = skipInput;
        source.resync_to_restart = jpeg_resync_to_restart;
        source.term_source = [](j_decompress_ptr) {};
        source.next_input_byte = nullptr;
        source.bytes_in_buffer = 0;
        cinfo.src = &source;
        progress.progress_monitor = monitorProgress;
        cinfo.progress = &progress;
        cinfo.client_data = this;
    }
    ~JPEGState() { jpeg_destroy_decompress(&cinfo); }

    static boolean fillInput(j_decompress_ptr cinfo) {
        auto* self = static_cast<JPEGState*>(cinfo->client_data);
        if (!self->complete)
            return FALSE; // suspend until more bytes come
        // The data ended early: an end marker lets the decoder finish with the rows it has.
        self->source.next_input_byte = kEndOfImage;
        self->source.bytes_in_buffer = sizeof kEndOfImage;
        self->atFakeEnd = true;
        return TRUE;
    }
    static void skipInput(j_decompress_ptr cinfo, long count) {
        auto* self = static_cast<JPEGState*>(cinfo->client_data);
        if (count <= 0)
            return;
        const size_t wanted = static_cast<size_t>(count);
        if (wanted <= self->source.bytes_in_buffer) {
            self->source.next_input_byte += wanted;
            self->source.bytes_in_buffer -= wanted;
        } else {
            self->pendingSkip += wanted - self->source.bytes_in_buffer;
            self->source.next_input_byte += self->source.bytes_in_buffer;
            self->source.bytes_in_buffer = 0;
        }
    }

    void feed(std::string_view all, bool isComplete) {
        if (atFakeEnd)
            return;
        size_t offset =
            source.next_input_byte
                ? static_cast<size_t>(source.next_input_byte - reinterpret_cast<const JOCTET*>(data.data()))
                : 0;
        if (all.size() > data.size())
            data.append(all.substr(data.size()));
        const size_t skip = std::min(pendingSkip, data.size() - offset);
        offset += skip;
        pendingSkip -= skip;
        source.next_input_byte = reinterpret_cast<const JOCTET*>(data.data()) + offset;
        source.bytes_in_buffer = data.size() - offset;
        complete = isComplete;
    }
};

NBIncrementalImage::NBIncrementalImage() = default;
NBIncrementalImage::~NBIncrementalImage() = default;

namespace {

// Where decoded JPEG rows go: the picture takes its lock only for the copy.
struct RowSink {
    void (*start)(void* context, int width, int height);
    void (*rows)(void* context, const uint8_t* data, int first, int count);
    void* context;
};

// No object with a destructor lives in this frame: a decoding error leaves it by longjmp.
NBIncrementalImage::LoadStatus decodeJPEG(jpeg_decompress_struct& cinfo, std::jmp_buf& jump, int& stage,
                                          std::vector<uint8_t>& batch, const RowSink& sink) {
    using Status = NBIncrementalImage::LoadStatus;
    if (setjmp(jump))
        return Status::Failed;
    if (stage == 0) {
        if (jpeg_read_header(&cinfo, TRUE) == JPEG_SUSPENDED)
            return Status::Incomplete;
        const uint64_t pixelCount = uint64_t(cinfo.image_width) * uint64_t(cinfo.image_height);
        if (pixelCount == 0 || pixelCount > NBIncrementalImage::kMaxPixels)
            return Status::Failed;
        if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
            return Status::Unsupported;
        cinfo.out_color_space = JCS_RGB;
        stage = 1;
    }
    if (stage == 1) {
        if (!jpeg_start_decompress(&cinfo))
            return Status::Incomplete;
        sink.start(sink.context, static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
        batch.assign(size_t(cinfo.output_width) * 3 * kRowBatch, 0);
        stage = 2;
    }
    if (stage == 2) {
        const size_t stride = size_t(cinfo.output_width) * 3;
        while (cinfo.output_scanline < cinfo.output_height) {
            const int first = static_cast<int>(cinfo.output_scanline);
            JSAMPROW rows[kRowBatch];
            for (int i = 0; i < kRowBatch; ++i)
                rows[i] = batch.data() + stride * size_t(i);
            const JDIMENSION read = jpeg_read_scanlines(&cinfo, rows, kRowBatch);
            if (read > 0)
                sink.rows(sink.context, batch.data(), first, static_cast<int>(read));
            if (read == 0)
                return Status::Incomplete;
        }
        stage = 3;
    }
    if (stage == 3) {
        if (!jpeg_finish_decompress(&cinfo))
            return Status::Incomplete;
        stage = 4;
    }
    return Status::Completed;
}

} // namespace

namespace {

using Status = NBIncrementalImage::LoadStatus;

// A PNG side past this is refused by libpng before any row is read; the pixel
// count is checked by us.
constexpr png_uint_32 kMaxPNGSide = 1'000'000;
// Bounds the inflated size of one text or profile chunk and how many such chunks are kept.
constexpr png_alloc_size_t kMaxPNGChunkBytes = 8 * 1024 * 1024;
constexpr png_uint_32 kMaxPNGCachedChunks = 128;
// Chunks a thumbnail never uses. libpng only warns when one claims more than
// the limit above and would then reserve the whole claimed length, so they
// are skipped unread instead.
constexpr png_byte kSkippedPNGChunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0pCAL\0sCAL\0eXIf";
constexpr int kSkippedPNGChunkCount = 8;

struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t offset;
};

void pngRead(png_structp png, png_bytep out, size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > reader->size - reader->offset)
        png_error(png, "truncated");
    std::memcpy(out, reader->data + reader->offset, length);
    reader->offset += length;
}

[[noreturn]] void pngFail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void pngWarn(png_structp, png_const_charp) {}

// No object with a destructor lives in this frame: a decoding error leaves it by longjmp.
Status readPNG(png_structp png, png_infop info, std::vector<uint8_t>& pixels, int& width, int& height,
               int& rows) {
    if (setjmp(png_jmpbuf(png)))
        return Status::Failed;
    png_set_user_limits(png, kMaxPNGSide, kMaxPNGSide);
    png_set_chunk_malloc_max(png, kMaxPNGChunkBytes);
    png_set_chunk_cache_max(png, kMaxPNGCachedChunks);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedPNGChunks, kSkippedPNGChunkCount);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    const uint64_t pixelCount = uint64_t(w) * uint64_t(h);
    if (pixelCount == 0 || pixelCount > NBIncrementalImage::kMaxPixels)
        return Status::Failed;
    // Everything becomes 8-bit RGB: palettes and small grays expand, 16 bits shrink, alpha is dropped.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t stride = size_t(w) * 3;
    if (png_get_rowbytes(png, info) != stride)
        return Status::Failed;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    pixels.assign(stride * h, 0);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(png, pixels.data() + stride * y, nullptr);
            if (pass == passes - 1)
                rows = static_cast<int>(y + 1);
        }
    }
    return Status::Completed;
}

Status decodePNG(const uint8_t* data, size_t size, std::vector<uint8_t>& pixels, int& width, int& height,
                 int& rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarn);
    if (!png)
        return Status::Failed;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Status::Failed;
    }
    MemoryReader reader{data, size, 0};
    png_set_read_fn(png, &reader, pngRead);
    const Status status = readPNG(png, info, pixels, width, height, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return status;
}

int gifRead(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    const size_t count = std::min(static_cast<size_t>(std::max(length, 0)), reader->size - reader->offset);
    std::memcpy(out, reader->data + reader->offset, count);
    reader->offset += count;
    return static_cast<int>(count);
}

struct GIFCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GIFPtr = std::unique_ptr<GifFileType, GIFCloser>;

// The first frame is the picture; its transparent pixels stay black.
Status decodeGIF(const uint8_t* data, size_t size, std::vector<uint8_t>& pixels, int& width, int& height,
                 int& rows) {
    MemoryReader reader{data, size, 0};
    int error = 0;
    GIFPtr gif(DGifOpen(&reader, gifRead, &error));
    if (!gif)
        return Status::Failed;
    int transparent = -1;
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    while (type != IMAGE_DESC_RECORD_TYPE) {
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE)
            return Status::Failed;
        if (type != EXTENSION_RECORD_TYPE)
            continue;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
            return Status::Failed;
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 0x01))
            transparent = block[4];
        while (block)
            if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                return Status::Failed;
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
        return Status::Failed;
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colors || frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0)
        return Status::Failed;
    // A frame reaching past the logical screen widens the picture rather than being cut.
    const uint64_t canvasWidth =
        std::max<uint64_t>(uint64_t(gif->SWidth), uint64_t(frame.Left) + frame.Width);
    const uint64_t canvasHeight =
        std::max<uint64_t>(uint64_t(gif->SHeight), uint64_t(frame.Top) + frame.Height);
    if (canvasWidth * canvasHeight > NBIncrementalImage::kMaxPixels ||
        uint64_t(frame.Width) * uint64_t(frame.Height) > NBIncrementalImage::kMaxPixels)
        return Status::Failed;
    std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
    width = static_cast<int>(canvasWidth);
    height = static_cast<int>(canvasHeight);
    pixels.assign(canvasWidth * canvasHeight * 3, 0);
    // Interlaced rows come as every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    static constexpr int kPassStart[4] = {0, 4, 2, 1};
    static constexpr int kPassStep[4] = {8, 8, 4, 2};
    auto rowOf = [&frame](int i) {
        if (!frame.Interlace)
            return i;
        for (int pass = 0; pass < 4; ++pass) {
            const int count =
                std::max(0, (frame.Height - kPassStart[pass] + kPassStep[pass] - 1) / kPassStep[pass]);
            if (i < count)
                return kPassStart[pass] + i * kPassStep[pass];
            i -= count;
        }
        return 0;
    };
    for (int i = 0; i < frame.Height; ++i) {
        const int y = rowOf(i);
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR)
            return Status::Failed;
        uint8_t* out = pixels.data() + ((uint64_t(frame.Top) + y) * canvasWidth + uint64_t(frame.Left)) * 3;
        for (int x = 0; x < frame.Width; ++x, out += 3) {
            const int index = line[static_cast<size_t>(x)];
            if (index == transparent || index >= colors->ColorCount)
                continue;
            out[0] = colors->Colors[index].Red;
            out[1] = colors->Colors[index].Green;
            out[2] = colors->Colors[index].Blue;
        }
    }
    rows = height;
    return Status::Completed;
}

} // namespace

NBIncrementalImage::LoadStatus NBIncrementalImage::incrementalLoadFromData(std::string_view data,
                                                                           bool complete) {
    std::lock_guard decoding(m_decodeLock);
    if (m_decodeStatus == LoadStatus::Completed || m_decodeStatus == LoadStatus::Failed ||
        m_decodeStatus == LoadStatus::Unsupported)
        return m_decodeStatus;
    if (m_format == Format::Unknown) {
        if (data.size() < kSignatureBytes && !complete)
            return publishStatus(LoadStatus::Incomplete);
        if (isJPEG(data))
            m_format = Format::JPEG;
        else if (isPNG(data))
            m_format = Format::PNG;
        else if (isGIF(data))
            m_format = Format::GIF;
        else
            return publishStatus(LoadStatus::Unsupported);
        if (m_format == Format::JPEG)
            m_jpeg = std::make_unique<JPEGState>();
    }
    if (m_format != Format::JPEG) {
        // These decode in one go once every byte is in, into buffers of their own.
        if (!complete)
            return publishStatus(LoadStatus::Incomplete);
        const auto bytes = reinterpret_cast<const uint8_t*>(data.data());
        std::vector<uint8_t> pixels;
        int width = 0, height = 0, rows = 0;
        const LoadStatus status = m_format == Format::PNG
                                      ? decodePNG(bytes, data.size(), pixels, width, height, rows)
                                      : decodeGIF(bytes, data.size(), pixels, width, height, rows);
        std::lock_guard lock(m_lock);
        if (status == LoadStatus::Completed) {
            m_pixels = std::move(pixels);
            m_width = width;
            m_height = height;
            m_rowsDecoded = rows;
        }
        m_lastStatus = m_decodeStatus = status;
        return status;
    }
    m_jpeg->feed(data, complete);
    const RowSink sink{[](void* context, int width, int height) {
                           auto* self = static_cast<NBIncrementalImage*>(context);
                           std::vector<uint8_t> black(size_t(width) * size_t(height) * 3, 0);
                           std::lock_guard lock(self->m_lock);
                           self->m_pixels = std::move(black);
                           self->m_width = width;
                           self->m_height = height;
                       },
                       [](void* context, const uint8_t* rows, int first, int count) {
                           auto* self = static_cast<NBIncrementalImage*>(context);
                           std::lock_guard lock(self->m_lock);
                           const size_t stride = size_t(self->m_width) * 3;
                           std::memcpy(self->m_pixels.data() + stride * size_t(first), rows,
                                       stride * size_t(count));
                           self->m_rowsDecoded = first + count;
                       },
                       this};
    LoadStatus status = decodeJPEG(m_jpeg->cinfo, m_jpeg->errors.jump, m_jpeg->stage, m_jpeg->rows, sink);
    if (status == LoadStatus::Incomplete && complete)
        status = LoadStatus::Failed;
    if (status != LoadStatus::Incomplete) {
        // The decoder's memory goes as soon as it is no longer needed; the rows stay.
        m_jpeg.reset();
    }
    return publishStatus(status);
}

NBIncrementalImage::LoadStatus NBIncrementalImage::publishStatus(LoadStatus status) {
    m_decodeStatus = status;
    std::lock_guard lock(m_lock);
    m_lastStatus = status;
    return status;
}
