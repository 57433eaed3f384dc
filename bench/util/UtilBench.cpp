// SPDX-License-Identifier: MIT
// Hot paths of the core utilities: header words on every overview line,
// quoted-printable body lines, cached-article gzip and the scanners.
#include "DataEncoding.h"
#include "EmailAddress.h"
#include "Scanners.h"
#include "TextEncoding.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Times single calls of the text, compression and scanning helpers on fixed inputs that are built
// before the loop. Results go through DoNotOptimize so the compiler cannot drop the calls. Where a
// byte rate is reported, it is the input size times the iterations, except that inflating counts
// the text it restores.
void BM_DecodeHeaderLinePlain(benchmark::State& state) {
    const std::string line = "[12/48] - \"holiday.photos.2024.part12.rar\" yEnc (1/137) 98712345";
    for (auto _ : state)
        benchmark::DoNotOptimize(util::decodeHeaderLine(line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DecodeHeaderLinePlain);

void BM_DecodeHeaderLineWords(benchmark::State& state) {
    const std::string line =
        "Re: =?utf-8?q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen?= =?utf-8?b?4oKsIDEwMA==?= und mehr";
    for (auto _ : state)
        benchmark::DoNotOptimize(util::decodeHeaderLine(line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DecodeHeaderLineWords);

void BM_DecodeHeaderLineLatin1(benchmark::State& state) {
    // Here =F6 and =FC are single bytes of a charset other than UTF-8.
    const std::string line = "=?iso-8859-1?q?J=F6rg_M=FCller?= <joerg@example.de>";
    for (auto _ : state)
        benchmark::DoNotOptimize(util::decodeHeaderLine(line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DecodeHeaderLineLatin1);

void BM_QuotedPrintableLine(benchmark::State& state) {
    // The final = is a soft line break, after two-byte UTF-8 escapes such as =C3=A4.
    const std::string line =
        "Das ist ein l=C3=A4ngerer Satz mit Umlauten =C3=BC und einem weichen Umbruch am =";
    for (auto _ : state)
        benchmark::DoNotOptimize(util::dataWithQuotedPrintableString(line, true, true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_QuotedPrintableLine);

std::string articleText() {
    std::string text;
    // The size is checked before each append, so the text ends at or slightly above 65536 bytes.
    // The multiplier varies the numbers (0, 919, 838), so neighbouring lines are not identical.
    for (int i = 0; text.size() < 64 * 1024; ++i)
        text += "> quoted line " + std::to_string(i * 7919 % 1000) + " of an ordinary discussion article\r\n";
    return text;
}

void BM_GzipDeflate64K(benchmark::State& state) {
    const std::string text = articleText();
    for (auto _ : state)
        benchmark::DoNotOptimize(util::gzipDeflate(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GzipDeflate64K);

void BM_GzipInflate64K(benchmark::State& state) {
    const std::string text = articleText();
    // Compressed once, outside the timed loop; the result is dereferenced unchecked, so a failed
    // compression has no handling here.
    const std::string compressed = *util::gzipDeflate(text);
    for (auto _ : state)
        benchmark::DoNotOptimize(util::gzipInflate(compressed));
    // Counts uncompressed bytes, which makes the rate comparable with BM_GzipDeflate64K.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GzipInflate64K);

void BM_ExtractNameAndAddress(benchmark::State& state) {
    const std::string from = "\"Joe Poster\" <Joe.Poster@Example.COM>";
    // Declared outside the loop so that constructing the strings is not timed.
    std::string name, address;
    for (auto _ : state) {
        util::extractNameAndAddress(from, name, address);
        benchmark::DoNotOptimize(address);
    }
}
BENCHMARK(BM_ExtractNameAndAddress);

void BM_ScanOverviewNumbers(benchmark::State& state) {
    // The first number is 2 to the power of 32, too large for 32 bits, hence scanInt64.
    const char* line = "4294967296\t-17\t1F3A\tJun";
    for (auto _ : state) {
        const char* cursor = line;
        benchmark::DoNotOptimize(util::scanInt64(cursor));
        // Steps over the tab; this relies on each scan leaving the cursor at the end of its field.
        ++cursor;
        benchmark::DoNotOptimize(util::scanInt(cursor));
        ++cursor;
        benchmark::DoNotOptimize(util::scanHexInt(cursor));
        ++cursor;
        benchmark::DoNotOptimize(util::scanMonth(cursor));
    }
}
BENCHMARK(BM_ScanOverviewNumbers);

} // namespace
