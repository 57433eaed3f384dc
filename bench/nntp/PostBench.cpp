// SPDX-License-Identifier: MIT
// The outgoing hot paths: yEnc encoding of upload parts (128-column lines
// with the running CRC-32) and format=flowed writing of a long post.
#include "NBFileUploadOperation.h"
#include "NBMIMEBodyWriter.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <random>
#include <string>

namespace {

// Both benchmarks run on input built before the timed loop. The encoder's comes from this
// generator, whose fixed seed gives the same bytes in every run, so results stay comparable. The
// flowed-text input is one sentence repeated into a single long paragraph.
std::string randomBytes(std::size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

void BM_YEncEncodePart(benchmark::State& state) {
    const std::string source = randomBytes(350000);
    std::string out;
    // Room for 385,000 bytes, a tenth more than the source, leaves space for escapes and line ends
    // without regrowing in the loop.
    out.reserve(source.size() * 11 / 10);
    for (auto _ : state) {
        std::FILE* f = fmemopen(const_cast<char*>(source.data()), source.size(), "rb");
        out.clear();
        uint32_t crc = 0xFFFFFFFFu;
        std::size_t consumed = 0;
        while (consumed < source.size()) {
            // The return value counts source bytes, not encoded ones, so it can be taken off what
            // remains; zero ends the loop, which would otherwise never finish.
            std::size_t n = NBFileUploadOperation::yencodeLineFromFile(f, out, crc, source.size() - consumed);
            if (n == 0)
                break;
            out += "\r\n";
            consumed += n;
        }
        std::fclose(f);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
}
BENCHMARK(BM_YEncEncodePart);

void BM_FlowText(benchmark::State& state) {
    std::string text;
    while (text.size() < 100000)
        text +=
            "A paragraph of ordinary words that goes on well past the seventy-two column limit of a line. ";
    // The only newline, so the line breaks within the paragraph are left to flowText.
    text += "\n";
    util::NBStyledText styled(text);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            util::NBMIMEBodyWriter::flowText(styled, platform::UTF8StringEncoding, false));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FlowText);

} // namespace
