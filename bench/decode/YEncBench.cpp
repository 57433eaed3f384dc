// SPDX-License-Identifier: MIT
// The hottest code of a download: the yEnc line kernels, CRC-32, and the whole
// decoder path from article lines to file bytes, each next to memcpy of the
// same buffer.
#include "Crc32.h"
#include "NBBinaryDecoder.h"
#include "YEncKernel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kFileSize = 4 << 20;

std::vector<uint8_t> randomFile() {
    std::mt19937 random(1);
    std::vector<uint8_t> bytes(kFileSize);
    for (auto& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

// Encoded lines of 128 characters, as posted (or longer, to see the kernel alone).
std::vector<std::string> encodedLines(const std::vector<uint8_t>& file, size_t lineLength = 128) {
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t byte : file) {
        auto c = static_cast<uint8_t>(byte + 42);
        if (c == 0 || c == '\n' || c == '\r' || c == '=' || (line.empty() && c == '.')) {
            line += '=';
            c = static_cast<uint8_t>(c + 64);
        }
        line += static_cast<char>(c);
        if (line.size() >= lineLength) {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

const std::vector<uint8_t>& file() {
    static const std::vector<uint8_t> bytes = randomFile();
    return bytes;
}

const std::vector<std::string>& lines() {
    static const std::vector<std::string> encoded = encodedLines(file());
    return encoded;
}

const std::vector<std::string>& longLines() {
    static const std::vector<std::string> encoded = encodedLines(file(), 64 * 1024);
    return encoded;
}

template <size_t (*Kernel)(const char*, size_t, uint8_t*), const std::vector<std::string>& (*Lines)()>
void BM_YEncKernel(benchmark::State& state) {
    std::vector<uint8_t> out(kFileSize + 256);
    size_t inputBytes = 0;
    for (const auto& line : Lines())
        inputBytes += line.size();
    for (auto _ : state) {
        uint8_t* o = out.data();
        for (const auto& line : Lines())
            o += Kernel(line.data(), line.size(), o);
        benchmark::DoNotOptimize(o);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inputBytes));
}
BENCHMARK(BM_YEncKernel<YEncKernel::decodeScalar, lines>)->Name("yenc_kernel/scalar");
BENCHMARK(BM_YEncKernel<YEncKernel::decodeSse2, lines>)->Name("yenc_kernel/sse2");
BENCHMARK(BM_YEncKernel<YEncKernel::decodeAvx2, lines>)->Name("yenc_kernel/avx2");
BENCHMARK(BM_YEncKernel<YEncKernel::decodeSse2, longLines>)->Name("yenc_kernel_64k_lines/sse2");
BENCHMARK(BM_YEncKernel<YEncKernel::decodeAvx2, longLines>)->Name("yenc_kernel_64k_lines/avx2");

template <uint32_t (*Kernel)(uint32_t, const void*, size_t)> void BM_Crc32(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Kernel(0xFFFFFFFFU, file().data(), file().size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file().size()));
}
BENCHMARK(BM_Crc32<Crc32::updateStateTable>)->Name("crc32/slice_by_8");
BENCHMARK(BM_Crc32<Crc32::updateStateFolded>)->Name("crc32/folded");

void BM_Memcpy(benchmark::State& state) {
    std::vector<uint8_t> out(kFileSize);
    for (auto _ : state) {
        std::memcpy(out.data(), file().data(), file().size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file().size()));
}
BENCHMARK(BM_Memcpy)->Name("memcpy");

// A client like the file download: decode and deliver named segments, and
// copy what arrives into the "file".
class SinkClient : public NBBinaryDecoderClient {
public:
    std::vector<uint8_t> fileBytes;
    NBDecodingOptions decoderDidStartReceivingMessageSegment(NBBinaryDecoderInterface&,
                                                             const std::shared_ptr<NBMessageSegment>& segment,
                                                             bool) override {
        return segment->filename().empty() ? 0 : NBDecodingOptionDecode | NBDecodingOptionDeliverData;
    }
    void decoderDidReceiveMessageData(NBBinaryDecoderInterface&, const uint8_t* bytes, int32_t length,
                                      const std::shared_ptr<NBMessageSegment>&) override {
        fileBytes.insert(fileBytes.end(), bytes, bytes + length);
    }
    void decoderDidFinishReceivingMessageSegment(NBBinaryDecoderInterface&,
                                                 const std::shared_ptr<NBMessageSegment>&) override {}
};

void BM_DecoderPath(benchmark::State& state) {
    const std::string begin = "=ybegin line=128 size=" + std::to_string(kFileSize) + " name=bench.bin";
    char trailer[96];
    std::snprintf(trailer, sizeof trailer, "=yend size=%zu crc32=%08x", kFileSize,
                  Crc32::compute(file().data(), file().size()));
    const std::string header = "Subject: bench";
    SinkClient client;
    client.fileBytes.reserve(kFileSize);
    for (auto _ : state) {
        client.fileBytes.clear();
        NBBinaryDecoder decoder(client);
        decoder.setStoreMessageData(false);
        decoder.didStartReceivingMessage(nullptr, 1);
        decoder.didReceiveMessageLine(header.data(), static_cast<int32_t>(header.size()), nullptr);
        decoder.didReceiveMessageLine("", 0, nullptr);
        decoder.didReceiveMessageLine(begin.data(), static_cast<int32_t>(begin.size()), nullptr);
        for (const auto& line : lines())
            decoder.didReceiveMessageLine(line.data(), static_cast<int32_t>(line.size()), nullptr);
        decoder.didReceiveMessageLine(trailer, static_cast<int32_t>(std::strlen(trailer)), nullptr);
        decoder.didFinishReceivingMessages(0);
        if (client.fileBytes.size() != kFileSize)
            state.SkipWithError("decoded size differs");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_DecoderPath)->Name("decoder_path/yenc_article");

} // namespace
