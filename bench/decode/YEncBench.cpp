// SPDX-License-Identifier: MIT
// The hottest code of a download: the yEnc line kernels, the receive-buffer
// kernels, CRC-32, and the whole decoder path from article lines to file
// bytes, each next to memcpy of the same buffer. With NB_YENCODE_MODULE set
// to an installed npm yencode package, yenc_raw/npm_yencode times its decode
// of the same receive buffer (through node) beside ours, in the same run.
#include "Crc32.h"
#include "NBBinaryDecoder.h"
#include "YEncKernel.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <fstream>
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
BENCHMARK(BM_YEncKernel<YEncKernel::decodeAvx512, lines>)->Name("yenc_kernel/avx512vbmi2");
BENCHMARK(BM_YEncKernel<YEncKernel::decodeSse2, longLines>)->Name("yenc_kernel_64k_lines/sse2");
BENCHMARK(BM_YEncKernel<YEncKernel::decodeAvx2, longLines>)->Name("yenc_kernel_64k_lines/avx2");
BENCHMARK(BM_YEncKernel<YEncKernel::decodeAvx512, longLines>)->Name("yenc_kernel_64k_lines/avx512vbmi2");

// The same lines as the server sends them: CR LF after each.
const std::string& rawBuffer() {
    static const std::string raw = [] {
        std::string joined;
        for (const auto& line : lines()) {
            joined += line;
            joined += "\r\n";
        }
        return joined;
    }();
    return raw;
}

using RawKernel = YEncRawResult (*)(const char*, size_t, uint8_t*);

// The kernel a receive-buffer entry point runs on this processor: each falls
// back to the next narrower one where the processor lacks its instructions.
std::string kernelRun(const std::string& wanted) {
    if (wanted == "avx512vbmi2" && !YEncKernel::hasAvx512())
        return kernelRun("avx2");
    if (wanted == "avx2" && !YEncKernel::hasAvx2())
        return kernelRun("sse2");
    if (wanted == "sse2" && !YEncKernel::hasSse2())
        return "scalar";
    return wanted;
}

// The dispatch decision heads the output, so a reader knows which kernel
// "best" means here.
[[maybe_unused]] const bool kDispatchShown = [] {
    benchmark::AddCustomContext("yenc_dispatch", YEncKernel::selectedKernelName());
    return true;
}();

template <RawKernel Kernel, const char* Wanted> void BM_YEncRaw(benchmark::State& state) {
    state.SetLabel(kernelRun(Wanted));
    const std::string& raw = rawBuffer();
    std::vector<uint8_t> out(raw.size());
    for (auto _ : state) {
        YEncRawResult result = Kernel(raw.data(), raw.size(), out.data());
        benchmark::DoNotOptimize(result);
        if (result.consumed != raw.size() || result.written != kFileSize)
            state.SkipWithError("raw decode stopped early");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
constexpr char kScalarName[] = "scalar";
constexpr char kSse2Name[] = "sse2";
constexpr char kAvx2Name[] = "avx2";
constexpr char kAvx512Name[] = "avx512vbmi2";
BENCHMARK(BM_YEncRaw<YEncKernel::decodeRawScalar, kScalarName>)->Name("yenc_raw/scalar");
BENCHMARK(BM_YEncRaw<YEncKernel::decodeRawSse2, kSse2Name>)->Name("yenc_raw/sse2");
BENCHMARK(BM_YEncRaw<YEncKernel::decodeRawAvx2, kAvx2Name>)->Name("yenc_raw/avx2");
BENCHMARK(BM_YEncRaw<YEncKernel::decodeRawAvx512, kAvx512Name>)->Name("yenc_raw/avx512vbmi2");

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Best-of-rounds rate of our receive-buffer decode, timed like the node script
// times yencode (rounds of about 100 ms of processor time), in input bytes per
// second.
double ourRawRate(RawKernel kernel, int rounds) {
    const std::string& raw = rawBuffer();
    std::vector<uint8_t> out(raw.size());
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        const double start = threadCpuSeconds();
        double elapsed = 0;
        size_t passes = 0;
        while (elapsed < 0.1) {
            benchmark::DoNotOptimize(kernel(raw.data(), raw.size(), out.data()));
            ++passes;
            elapsed = threadCpuSeconds() - start;
        }
        best = std::max(best, static_cast<double>(raw.size() * passes) / elapsed);
    }
    return best;
}

// Ours with the kernel the processor selects (Wanted empty) or a forced one,
// beside the npm package on the same buffer. The package picks its own
// kernel; its environment passes through to node.
template <RawKernel Kernel, const char* Wanted> void BM_YEncNpmSideBySide(benchmark::State& state) {
    state.SetLabel(std::string("ours: ") + (*Wanted ? kernelRun(Wanted) : YEncKernel::selectedKernelName()));
    const char* module = std::getenv("NB_YENCODE_MODULE");
    if (!module) {
        state.SkipWithError("NB_YENCODE_MODULE not set (the folder of an installed npm yencode)");
        return;
    }
    char path[] = "/tmp/nb-yenc-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    std::ofstream(path, std::ios::binary)
        .write(rawBuffer().data(), static_cast<std::streamsize>(rawBuffer().size()));
    for (auto _ : state) {
        // Alternated: ours, theirs, ours; the better of ours is kept like theirs.
        double ours = ourRawRate(Kernel, 15);
        const std::string command = std::string("node ") + NB_YENCODE_SCRIPT + " " + path + " 15";
        std::FILE* pipe = popen(command.c_str(), "r");
        double decodeTo = 0;
        long long written = 0;
        char line[256];
        while (pipe && std::fgets(line, sizeof line, pipe)) {
            std::sscanf(line, "decodeTo %lf", &decodeTo);
            std::sscanf(line, "written %lld", &written);
        }
        if (pipe)
            pclose(pipe);
        ours = std::max(ours, ourRawRate(Kernel, 15));
        if (decodeTo <= 0 || written != static_cast<long long>(kFileSize)) {
            state.SkipWithError("node yencode run failed or decoded another size");
            break;
        }
        state.counters["ours_GBps"] = ours / 1e9;
        state.counters["npm_decodeTo_GBps"] = decodeTo / 1e9;
        state.counters["ours_per_npm"] = ours / decodeTo;
    }
    unlink(path);
}
constexpr char kSelected[] = "";
BENCHMARK(BM_YEncNpmSideBySide<YEncKernel::decodeRaw, kSelected>)
    ->Name("yenc_raw/npm_yencode_side_by_side")
    ->Iterations(1);
BENCHMARK(BM_YEncNpmSideBySide<YEncKernel::decodeRawAvx2, kAvx2Name>)
    ->Name("yenc_raw/npm_yencode_side_by_side/avx2")
    ->Iterations(1);

template <uint32_t (*Kernel)(uint32_t, const void*, size_t)> void BM_Crc32(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Kernel(0xFFFFFFFFU, file().data(), file().size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file().size()));
}
BENCHMARK(BM_Crc32<Crc32::updateStateTable>)->Name("crc32/slice_by_8");
BENCHMARK(BM_Crc32<Crc32::updateStateFolded128>)->Name("crc32/folded");
BENCHMARK(BM_Crc32<Crc32::updateStateFolded>)->Name("crc32/folded_vpclmulqdq");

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

// The article as a server sends it: CR LF line ends, dot-stuffed, closed by ".".
const std::string& wireArticle() {
    static const std::string wire = [] {
        std::string text = "Subject: bench\r\n\r\n=ybegin line=128 size=" + std::to_string(kFileSize) +
                           " name=bench.bin\r\n";
        for (const auto& line : lines()) {
            if (line[0] == '.')
                text += '.';
            text += line;
            text += "\r\n";
        }
        char trailer[96];
        std::snprintf(trailer, sizeof trailer, "=yend size=%zu crc32=%08x\r\n.\r\n", kFileSize,
                      Crc32::compute(file().data(), file().size()));
        return text + trailer;
    }();
    return wire;
}

// The decoder fed as the connection feeds it from its receive buffer, which
// fills 64 KiB at a time: with Runs, whole received lines go to the decoder
// at once while it takes them; without, every line is split off, stripped of
// CR LF and unstuffed first (the road before runs).
template <bool Runs> void BM_DecoderWire(benchmark::State& state) {
    const std::string& wire = wireArticle();
    SinkClient client;
    client.fileBytes.reserve(kFileSize);
    for (auto _ : state) {
        client.fileBytes.clear();
        NBBinaryDecoder decoder(client);
        decoder.setStoreMessageData(false);
        decoder.didStartReceivingMessage(nullptr, 1);
        size_t at = 0;
        size_t arrived = 0;
        for (;;) {
            if (Runs && arrived > at && decoder.acceptsRawBody()) {
                const NBRawBodyResult taken =
                    decoder.didReceiveRawBody(wire.data() + at, arrived - at, nullptr);
                at += taken.consumed;
                if (taken.terminated)
                    break;
            }
            const void* lf;
            while (!(lf = std::memchr(wire.data() + at, '\n', arrived - at)))
                arrived = std::min(wire.size(), arrived + 65536);
            const auto lfAt = static_cast<size_t>(static_cast<const char*>(lf) - wire.data());
            const char* line = wire.data() + at;
            size_t length = lfAt - at;
            at = lfAt + 1;
            while (length > 0 && line[length - 1] == '\r')
                --length;
            if (length == 1 && line[0] == '.')
                break;
            if (length >= 2 && line[0] == '.' && line[1] == '.') {
                ++line;
                --length;
            }
            decoder.didReceiveMessageLine(line, static_cast<int32_t>(length), nullptr);
        }
        decoder.didFinishReceivingMessages(0);
        if (client.fileBytes.size() != kFileSize)
            state.SkipWithError("decoded size differs");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    state.SetLabel(YEncKernel::selectedKernelName());
}
BENCHMARK(BM_DecoderWire<false>)->Name("decoder_path/yenc_wire_lines");
BENCHMARK(BM_DecoderWire<true>)->Name("decoder_path/yenc_wire_runs");

} // namespace
