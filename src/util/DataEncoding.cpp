// SPDX-License-Identifier: MIT
#include "DataEncoding.h"

#include "TextEncoding.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace util {
namespace {

// zlib counts in uInt: feed large inputs in pieces of at most this size.
constexpr size_t kMaxChunk = 1u << 30;

// Lets a unique_ptr to a z_stream on the stack free zlib's internal state on every return path;
// the struct itself is not deleted.
struct DeflateEnd {
    void operator()(z_stream* s) const { deflateEnd(s); }
};
struct InflateEnd {
    void operator()(z_stream* s) const { inflateEnd(s); }
};

} // namespace

std::string dataByBase64EncodingData(std::string_view data) {
    const size_t n = data.size();
    std::string out;
    // Four characters per three bytes, one line feed per 54 bytes, and room for the padded last
    // group and the closing line feeds.
    out.reserve(n / 3 * 4 + n / 54 + 8);
    size_t lineLength = 0;
    size_t i = 0;
    // Goes through unsigned char so that bytes from 0x80 up do not sign-extend and spoil the bits
    // beside them.
    auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += base64(static_cast<int>(v >> 18));
        out += base64(static_cast<int>((v >> 12) & 63));
        out += base64(static_cast<int>((v >> 6) & 63));
        out += base64(static_cast<int>(v & 63));
        lineLength += 4;
        // A line holds 54 input bytes, which is 18 groups or 72 characters. Its last group starts
        // at offset 51, 105 and so on.
        if (i % 54 == 51) {
            out += '\n';
            lineLength = 0;
        }
    }
    // One or two bytes are left. One byte gives two characters and "==", two bytes give three
    // characters and "=": "M" becomes "TQ==" and "Ma" becomes "TWE=".
    if (n - i > 0) {
        const uint32_t v = (byte(i) << 16) | (n - i == 2 ? byte(i + 1) << 8 : 0);
        out += base64(static_cast<int>(v >> 18));
        out += base64(static_cast<int>((v >> 12) & 63));
        out += n - i == 2 ? base64(static_cast<int>((v >> 6) & 63)) : '=';
        out += '=';
        lineLength += 4;
    }
    // A full last line has already had its line feed, so only a partial line gets one here. The
    // one after it is the closing empty line.
    if (lineLength > 0)
        out += '\n';
    out += '\n';
    return out;
}

std::optional<std::string> gzipDeflate(std::string_view data) {
    if (data.empty())
        return std::string();
    z_stream stream{};
    // Window bits 31 are 15, the largest window, plus 16, which asks zlib for a gzip header and
    // trailer.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    std::unique_ptr<z_stream, DeflateEnd> guard(&stream);
    std::string out;
    size_t consumed = 0;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        // New input is handed over only once zlib has used up the previous piece, because next_in
        // is overwritten here.
        if (stream.avail_in == 0 && consumed < data.size()) {
            const size_t chunk = std::min(kMaxChunk, data.size() - consumed);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
            stream.avail_in = static_cast<uInt>(chunk);
            consumed += chunk;
        }
        const size_t used = out.size();
        out.resize(used + 16384);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        stream.avail_out = 16384;
        // Z_FINISH starts once the last piece is handed over and stays on, as consumed never
        // falls; zlib requires this until it reports Z_STREAM_END.
        const int flush = consumed == data.size() ? Z_FINISH : Z_NO_FLUSH;
        result = deflate(&stream, flush);
        // Cuts off the part of the 16384 bytes that deflate() did not fill, so out holds only real
        // output when the next round appends.
        out.resize(used + (16384 - stream.avail_out));
        // Z_BUF_ERROR only means that no progress was possible this time; the next round brings
        // fresh output space.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            return std::nullopt;
    }
    return out;
}

std::optional<std::string> gzipInflate(std::string_view data) {
    if (data.empty())
        return std::string();
    z_stream stream{};
    // Window bits 47 are 15 plus 32, which makes zlib detect a gzip or a zlib header by itself.
    if (inflateInit2(&stream, 47) != Z_OK)
        return std::nullopt;
    std::unique_ptr<z_stream, InflateEnd> guard(&stream);
    // The output starts at one and a half times the input and grows by half the input. The floor
    // of 64 keeps tiny inputs from growing a few bytes at a time: 100 bytes give a step of 64 and
    // a first buffer of 164.
    const size_t half = std::max<size_t>(data.size() / 2, 64);
    std::string out(data.size() + half, '\0');
    size_t produced = 0;
    size_t consumed = 0;
    for (;;) {
        if (stream.avail_in == 0 && consumed < data.size()) {
            const size_t chunk = std::min(kMaxChunk, data.size() - consumed);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
            stream.avail_in = static_cast<uInt>(chunk);
            consumed += chunk;
        }
        if (produced == out.size())
            out.resize(out.size() + half);
        // avail_out is a uInt, so the space offered is capped just like the input. It is at least
        // one byte, because a full buffer was enlarged just before.
        const size_t room = std::min(kMaxChunk, out.size() - produced);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = static_cast<uInt>(room);
        const uInt inBefore = stream.avail_in;
        const int result = inflate(&stream, Z_SYNC_FLUSH);
        const size_t made = room - stream.avail_out;
        produced += made;
        if (result == Z_STREAM_END) {
            out.resize(produced);
            return out;
        }
        if (result != Z_OK && result != Z_BUF_ERROR)
            return std::nullopt; // damaged, or Z_NEED_DICT
        // No progress with all input given: the stream is truncated.
        if (made == 0 && stream.avail_in == inBefore && consumed == data.size() && stream.avail_in == 0)
            return std::nullopt;
        // Nothing read and nothing written although there was room: another round would do the
        // same, so this ends the loop.
        if (made == 0 && stream.avail_in == inBefore && stream.avail_out != 0)
            return std::nullopt;
    }
}

std::optional<std::string> zcMD5String(std::string_view digest) {
    // Two digits per byte, so 16 bytes fill the 32 reserved characters; a byte of 0x0f gives "0f".
    if (digest.size() != 16)
        return std::nullopt;
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (char c : digest) {
        // A plain char may be negative, which would index before the start of kHex.
        const auto u = static_cast<unsigned char>(c);
        out += kHex[u >> 4];
        out += kHex[u & 15];
    }
    return out;
}

std::string zcSHA1Hash(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Failure gives an empty string, which cannot be mistaken for a digest because a real one has
    // 20 bytes. The result is raw bytes, not hexadecimal text.
    if (EVP_Digest(data.data(), data.size(), md, &length, EVP_sha1(), nullptr) != 1)
        return std::string();
    return std::string(reinterpret_cast<const char*>(md), length);
}

std::string zcHMACSHA1WithKey(std::string_view data, std::string_view key) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC() takes the key length as an int, so a longer key is refused before the cast could
    // change its value.
    if (key.size() > INT_MAX)
        return std::string();
    if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &length))
        return std::string();
    return std::string(reinterpret_cast<const char*>(md), length);
}

} // namespace util
