// SPDX-License-Identifier: MIT
// The item list's date column: every visible row's date formatted again
// whenever the user drags the column wider or narrower, and the measuring
// done when the column's font is set.
#include "NBDateColumnFormatter.h"

#include <QApplication>
#include <QFont>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

std::vector<double> rowDates(const DateStyleFormatter& zone, int count) {
    std::vector<double> dates;
    const double start = zone.dateFrom(2026, 1, 1, 0, 0, 0);
    for (int i = 0; i < count; ++i)
        dates.push_back(start + i * 3217.0);
    return dates;
}

// One width change: 60 visible rows formatted at a new width.
void BM_DateColumnResize(benchmark::State& state) {
    NBDateColumnFormatter formatter("Europe/Berlin", "en_US");
    formatter.setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    DateStyleFormatter zone("Europe/Berlin", "en_US");
    const std::vector<double> dates = rowDates(zone, 60);
    const double now = dates.back() + 3600;
    formatter.setNowSource([now] { return now; });
    const double widths[] = {70, 110, 150, 200, 280};
    size_t step = 0;
    for (auto _ : state) {
        formatter.setWidth(widths[step++ % 5]);
        for (double date : dates)
            benchmark::DoNotOptimize(formatter.stringForDate(date));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(dates.size()));
}
BENCHMARK(BM_DateColumnResize);

// Setting the font measures every level (19 dates each) and the words.
void BM_DateColumnSetFont(benchmark::State& state) {
    NBDateColumnFormatter formatter("Europe/Berlin", "en_US");
    QFont font(QStringLiteral("DejaVu Sans"), 11);
    for (auto _ : state)
        formatter.setFont(font);
}
BENCHMARK(BM_DateColumnSetFont);

} // namespace
