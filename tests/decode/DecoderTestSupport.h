// SPDX-License-Identifier: MIT
// Helpers of the decoder tests: a client that records what the decoder
// reports, feeding of article text line by line, and the yEnc and BinHex
// encoders the tests make their posts with.
#pragma once

#include "BinHexDecoder.h"
#include "Crc32.h"
#include "NBBinaryDecoder.h"
#include "NBMessageSegment.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace decodetest {

using Bytes = std::vector<uint8_t>;

// The standard fixes the output of mt19937 for a given seed, so a failing test sees the same bytes
// on every run. The low eight bits are taken directly, because library distributions may differ
// between implementations.
inline Bytes randomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

inline std::string asString(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

inline Bytes asBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The name, type and encoding are copies made at the latest start report, while segment points to
// the live object, whose values may have changed since. Starts and ends are counted so that a test
// can notice a segment announced or closed twice.
struct SegmentRecord {
    std::shared_ptr<NBMessageSegment> segment;
    bool isRoot = false;
    std::string filename;
    std::string mimeType;
    NBTransferEncoding transferEncoding = NBTransferEncoding::None;
    Bytes delivered;
    int starts = 0;
    int ends = 0;
};

// Answers the decoder's questions and keeps what it reports in two forms: one record per segment
// for the contents, and events for the order across segments. A test sets answer before feeding,
// since the decoder gets the reply while a segment starts.
class RecordingClient : public NBBinaryDecoderClient {
public:
    // What to answer for a segment; by default everything (decode, keep, deliver).
    std::function<NBDecodingOptions(const NBMessageSegment&, bool)> answer =
        [](const NBMessageSegment&, bool) -> NBDecodingOptions { return 7; };
    bool wantsEnds = false;

    std::vector<SegmentRecord> segments;
    std::vector<std::string> corruption;
    std::vector<std::string> events;
    // Stays -1 until the decoder reports the end of the messages, so a missing final callback
    // differs from a result of 0.
    int32_t loadResult = -1;

    // Answers Decode and DeliverData for named segments only, like a file download.
    void answerLikeFileDownload() {
        answer = [](const NBMessageSegment& segment, bool) -> NBDecodingOptions {
            // A segment without a name gets 0, neither decoded nor delivered. This replaces the
            // whole answer function, including one set earlier by a test.
            return segment.filename().empty() ? 0 : NBDecodingOptionDecode | NBDecodingOptionDeliverData;
        };
    }

    // Segments are matched by identity, not by name or type, so two parts with equal headers keep
    // separate records. The pointer returned is good only until segments grows.
    SegmentRecord* recordOf(const std::shared_ptr<NBMessageSegment>& segment) {
        for (auto& record : segments) {
            if (record.segment == segment)
                return &record;
        }
        return nullptr;
    }
    // Everything delivered for segments of that name, in order.
    Bytes deliveredFor(const std::string& filename) const {
        Bytes all;
        for (const auto& record : segments) {
            // Asks the live segment for its name instead of the copy in the record, so a name
            // found after the start report counts too. Records are joined in the order in which
            // they were first announced.
            if (record.segment->filename() == filename)
                all.insert(all.end(), record.delivered.begin(), record.delivered.end());
        }
        return all;
    }

    void decoderDidStartReceivingMessage(NBBinaryDecoderInterface&, const std::shared_ptr<NBMessage>&,
                                         int32_t part) override {
        events.push_back("article " + std::to_string(part));
    }
    NBDecodingOptions decoderDidStartReceivingMessageSegment(NBBinaryDecoderInterface&,
                                                             const std::shared_ptr<NBMessageSegment>& segment,
                                                             bool isRoot) override {
        SegmentRecord* record = recordOf(segment);
        // A repeated start for a known segment refreshes its copied fields below but keeps the
        // bytes delivered so far. The pointer is taken after push_back, which may move the
        // records.
        if (!record) {
            segments.push_back({});
            record = &segments.back();
            record->segment = segment;
        }
        record->isRoot = isRoot;
        record->filename = segment->filename();
        record->mimeType = segment->mimeType();
        record->transferEncoding = segment->transferEncoding();
        ++record->starts;
        events.push_back("start " + segment->mimeType() + (isRoot ? " root" : "") +
                         (segment->filename().empty() ? "" : " " + segment->filename()));
        return answer(*segment, isRoot);
    }
    void decoderDidReceiveMessageData(NBBinaryDecoderInterface&, const uint8_t* bytes, int32_t length,
                                      const std::shared_ptr<NBMessageSegment>& segment) override {
        SegmentRecord* record = recordOf(segment);
        // Data for a segment with no start report is left out of the records and shows up as an
        // event, so a test on events can see the wrong order.
        if (!record) {
            events.push_back("data for unannounced segment");
            return;
        }
        record->delivered.insert(record->delivered.end(), bytes, bytes + length);
    }
    void decoderDidFinishReceivingMessageSegment(NBBinaryDecoderInterface&,
                                                 const std::shared_ptr<NBMessageSegment>& segment) override {
        if (SegmentRecord* record = recordOf(segment))
            ++record->ends;
        events.push_back("end " + segment->mimeType());
    }
    void decoderDidFinishReceivingMessages(NBBinaryDecoderInterface&, int32_t result) override {
        loadResult = result;
    }
    bool wantsMessageEndCallbacks() const override { return wantsEnds; }
    void decoderDidDetectCorruption(NBBinaryDecoderInterface&, const std::shared_ptr<NBMessageSegment>&,
                                    const std::string& description) override {
        corruption.push_back(description);
    }
};

// Feeds one article: its text split at line feeds (a CR before one is
// dropped; a last line feed ends the last line).
inline void feedArticle(NBMessageConsumer& consumer, std::string_view text, int32_t part,
                        NNTPSocket* socket = nullptr) {
    // Starts one article and feeds its lines, but doesn't finish the run: the caller calls
    // didFinishReceivingMessages once after the last article.
    consumer.didStartReceivingMessage(nullptr, part);
    size_t start = 0;
    // Text "a\r\nb\n" gives the lines "a" and "b": after the last line feed start equals the size,
    // so no empty third line follows. An empty line inside the text is passed on with length 0,
    // which matters for the blank line after headers.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        size_t lineEnd = end;
        // At most one CR is dropped. The first test keeps an empty line from looking at the
        // character before its own start.
        if (lineEnd > start && text[lineEnd - 1] == '\r')
            --lineEnd;
        consumer.didReceiveMessageLine(text.data() + start, static_cast<int32_t>(lineEnd - start), socket);
        start = end + 1;
    }
}

// yEnc encoding of one part's bytes, 128 characters a line.
inline std::string yencLines(const uint8_t* data, size_t size, size_t lineLength = 128) {
    std::string out;
    size_t column = 0;
    for (size_t i = 0; i < size; ++i) {
        // The sum wraps at 256: byte 214 becomes 0, which may not stand in a line and is written
        // as "=@" (0 + 64). A dot is escaped at the start of a line, where NNTP gives it a
        // meaning, and blanks at either end, where they could be trimmed.
        auto c = static_cast<uint8_t>(data[i] + 42);
        bool escape = c == 0 || c == '\n' || c == '\r' || c == '=' ||
                      (column == 0 && (c == '.' || c == ' ' || c == '\t')) ||
                      (column + 1 >= lineLength && (c == ' ' || c == '\t'));
        if (escape) {
            out += '=';
            c = static_cast<uint8_t>(c + 64);
            ++column;
        }
        out += static_cast<char>(c);
        ++column;
        // An escape takes two columns, so one that begins in column 127 takes the count to 129.
        // The test must therefore be for at least the length, and such a line is one character
        // longer than the rest.
        if (column >= lineLength) {
            out += '\n';
            column = 0;
        }
    }
    // A line that has just been filled already ended in the loop, so this adds no empty line.
    if (column > 0)
        out += '\n';
    return out;
}

struct YEncPostOptions {
    size_t parts = 3;
    bool withTotal = true;
    std::string name = "file.bin";
    // Each header line brings its own line feed; yencPost adds the blank line that closes the
    // headers.
    std::string headers = "From: poster@example.test\nSubject: a file\n";
};

// The articles of a yEnc post: article i is part i+1. The first carries headers.
inline std::vector<std::string> yencPost(const Bytes& file, const YEncPostOptions& options) {
    std::vector<std::string> articles;
    // Rounded up so that the parts cover the file: 100003 bytes in 3 parts give 33335, 33335 and a
    // last part of 33333.
    const size_t partSize = (file.size() + options.parts - 1) / options.parts;
    const uint32_t fileCrc = Crc32::compute(file.data(), file.size());
    for (size_t part = 1; part <= options.parts; ++part) {
        size_t begin = (part - 1) * partSize;
        size_t end = std::min(file.size(), begin + partSize);
        std::string article = part == 1 ? options.headers + "\n" : "";
        article += "=ybegin part=" + std::to_string(part);
        if (options.withTotal)
            article += " total=" + std::to_string(options.parts);
        article += " line=128 size=" + std::to_string(file.size()) + " name=" + options.name + "\n";
        // The yEnc range counts from 1 and includes its end: with parts of 10000 bytes, the second
        // has begin 10000 and end 20000 here and is written as 10001 to 20000.
        article += "=ypart begin=" + std::to_string(begin + 1) + " end=" + std::to_string(end) + "\n";
        article += yencLines(file.data() + begin, end - begin);
        char crc[64];
        std::snprintf(crc, sizeof crc, " pcrc32=%08x", Crc32::compute(file.data() + begin, end - begin));
        // This size is that of the part, while the size in =ybegin is that of the whole file. A
        // decoder can check the part by it and by pcrc32, which is taken over the bytes before
        // encoding.
        article += "=yend size=" + std::to_string(end - begin) + " part=" + std::to_string(part) + crc;
        // The CRC of the whole file stands in the last trailer alone. The buffer can be used again
        // because its first text is already in article.
        if (part == options.parts) {
            std::snprintf(crc, sizeof crc, " crc32=%08x", fileCrc);
            article += crc;
        }
        article += "\n";
        articles.push_back(article);
    }
    return articles;
}

// BinHex 4.0 encoding of a file with the given data and resource forks, as
// the lines after the start line: ":" opens the data and ":" closes it.
inline std::vector<std::string> binhexLines(const std::string& name, const Bytes& data, const Bytes& resource,
                                            size_t lineLength = 64) {
    auto big16 = [](Bytes& out, uint16_t v) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    };
    auto big32 = [](Bytes& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(v >> shift));
    };
    Bytes stream;
    stream.push_back(static_cast<uint8_t>(name.size()));
    stream.insert(stream.end(), name.begin(), name.end());
    stream.push_back(0);
    stream.insert(stream.end(), {'T', 'E', 'X', 'T', 'n', 'b', 'r', 'l', 0, 0});
    big32(stream, static_cast<uint32_t>(data.size()));
    big32(stream, static_cast<uint32_t>(resource.size()));
    // The CRC is worked out before big16 adds to the stream, so it covers the header from the
    // length byte on. Each fork below has a CRC of its own that starts again from 0.
    big16(stream, BinHexDecoder::crc16(0, stream.data(), stream.size()));
    stream.insert(stream.end(), data.begin(), data.end());
    big16(stream, BinHexDecoder::crc16(0, data.data(), data.size()));
    stream.insert(stream.end(), resource.begin(), resource.end());
    big16(stream, BinHexDecoder::crc16(0, resource.data(), resource.size()));

    // Run-length stage: runs of three or more become byte, 0x90, count.
    Bytes packed;
    // Packing runs over header, forks and CRCs as one stream, so a run may cross from one into the
    // next.
    for (size_t i = 0; i < stream.size();) {
        uint8_t c = stream[i];
        size_t run = 1;
        // The count has one byte, so a run stops at 255: 300 equal bytes become a run of 255 and
        // one of 45.
        while (i + run < stream.size() && stream[i + run] == c && run < 255)
            ++run;
        // The marker byte is written as 0x90 0x00 each time it occurs, even within a run, so five
        // of them take ten bytes.
        if (c == 0x90) {
            packed.push_back(0x90);
            packed.push_back(0x00);
            i += 1;
            continue;
        }
        packed.push_back(c);
        // A pair is cheaper as it stands: the step of one lets the next turn write the second
        // byte.
        if (run >= 3) {
            packed.push_back(0x90);
            packed.push_back(static_cast<uint8_t>(run));
            i += run;
        } else {
            i += 1;
        }
    }

    static const char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::string chars = ":";
    for (size_t i = 0; i < packed.size(); i += 3) {
        uint32_t bits = uint32_t{packed[i]} << 16;
        size_t have = std::min<size_t>(3, packed.size() - i);
        if (have > 1)
            bits |= uint32_t{packed[i + 1]} << 8;
        if (have > 2)
            bits |= packed[i + 2];
        for (size_t k = 0; k < have + 1; ++k)
            chars += kAlphabet[(bits >> (18 - 6 * k)) & 63];
    }
    chars += ':';
    std::vector<std::string> lines;
    // The opening colon counts towards the first line, which so carries one data character fewer.
    // The last line may be short, down to the closing colon alone.
    for (size_t i = 0; i < chars.size(); i += lineLength)
        lines.push_back(chars.substr(i, lineLength));
    return lines;
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "nb_decode_XXXXXX").string();
        // mkdtemp replaces the X characters in place, hence the modifiable string. On failure it
        // returns null and the path stays empty, which tests check before they use the folder.
        if (char* made = mkdtemp(pattern.data()))
            m_path = made;
    }
    ~TempDir() {
        // The overload with an error code doesn't throw on a failed removal, which a destructor
        // must not do.
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    // The stream closes when the function returns, so the file is complete before a shell command
    // reads it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs a shell command and returns its exit status.
inline int run(const std::string& command) {
    // On POSIX this is a wait status, not the bare exit code; 0 still means that the command ran
    // and succeeded, which is what the tests compare with.
    return std::system(command.c_str());
}

} // namespace decodetest
