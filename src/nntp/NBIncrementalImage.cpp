// SPDX-License-Identifier: MIT
#include "NBIncrementalImage.h"

#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>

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

bool isJPEG(std::string_view data) {
    return data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xFF &&
           static_cast<unsigned char>(data[1]) == 0xD8 && static_cast<unsigned char>(data[2]) == 0xFF;
}

} // namespace

// The decoder keeps its own copy of the bytes: libjpeg points into it while
// suspended, and a grown copy is re-pointed at the same offset.
struct NBIncrementalImage::JPEGState {
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    jpeg_source_mgr source{};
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

// No object with a destructor lives in this frame: a decoding error leaves it by longjmp.
NBIncrementalImage::LoadStatus decodeJPEG(jpeg_decompress_struct& cinfo, std::jmp_buf& jump, int& stage,
                                          std::vector<uint8_t>& pixels, int& width, int& height, int& rows) {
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
        width = static_cast<int>(cinfo.output_width);
        height = static_cast<int>(cinfo.output_height);
        pixels.assign(size_t(cinfo.output_width) * cinfo.output_height * 3, 0);
        stage = 2;
    }
    if (stage == 2) {
        const size_t stride = size_t(cinfo.output_width) * 3;
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
            if (jpeg_read_scanlines(&cinfo, &row, 1) == 0)
                return Status::Incomplete;
            rows = static_cast<int>(cinfo.output_scanline);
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

NBIncrementalImage::LoadStatus NBIncrementalImage::incrementalLoadFromData(std::string_view data,
                                                                           bool complete) {
    if (m_lastStatus == LoadStatus::Completed || m_lastStatus == LoadStatus::Failed ||
        m_lastStatus == LoadStatus::Unsupported)
        return m_lastStatus;
    if (!m_jpeg) {
        if (data.size() < 3 && !complete)
            return m_lastStatus = LoadStatus::Incomplete;
        if (!isJPEG(data))
            return m_lastStatus = LoadStatus::Unsupported;
        m_jpeg = std::make_unique<JPEGState>();
    }
    m_jpeg->feed(data, complete);
    m_lastStatus = decodeJPEG(m_jpeg->cinfo, m_jpeg->errors.jump, m_jpeg->stage, m_pixels, m_width, m_height,
                              m_rowsDecoded);
    if (m_lastStatus == LoadStatus::Incomplete && complete)
        m_lastStatus = LoadStatus::Failed;
    if (m_lastStatus != LoadStatus::Incomplete) {
        // The decoder's memory goes as soon as it is no longer needed; the rows stay.
        m_jpeg.reset();
    }
    return m_lastStatus;
}
