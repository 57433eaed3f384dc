// SPDX-License-Identifier: MIT
// Decoding a downloaded picture for a thumbnail, as the list does on the
// main thread when a grid scrolls into view: a 4000 x 3000 JPEG and a
// 2000 x 1500 PNG reduced for a 100-point thumbnail, against reading the
// whole picture and scaling it afterwards.
#include "JPEGThumbnail.h"

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

// Times two ways of turning one picture file into a small thumbnail: a single reducing call, and a
// full decode followed by a smooth scale. Each benchmark gets its picture before the timed loop,
// drawing and saving it in the temp directory if no file of that name is there, then passes the
// path to one of two shared loops. Both JPEG cases name the same file, as do both PNG cases, so
// each pair decodes identical input.
std::string picture(const char* name, int width, int height, const char* format) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    // An existing file is returned untouched, so a new size or pattern takes effect only once the
    // old file is deleted.
    if (std::filesystem::exists(path))
        return path;
    QImage image(width, height, QImage::Format_RGB888);
    QPainter p(&image);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor(20, 80, 200));
    g.setColorAt(1, QColor(250, 200, 40));
    p.fillRect(image.rect(), g);
    // Positions wrap round the picture: for i = 50 in the JPEG, x is 4850 % 4000 = 850 and y is
    // 3050 % 3000 = 50.
    for (int i = 0; i < 200; ++i)
        p.fillRect(QRect((i * 97) % width, (i * 61) % height, 40, 30), QColor::fromHsv(i % 360, 200, 200));
    p.end();
    image.save(QString::fromStdString(path), format);
    return path;
}

void reduced(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        QImage image = itemlist::bitmapFromFile(path, QSizeF(100, 100));
        benchmark::DoNotOptimize(image);
        if (image.isNull())
            state.SkipWithError("decode failed");
    }
}

void wholeThenScaled(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        QImage image = QImageReader(QString::fromStdString(path)).read();
        // Keeping the aspect ratio turns 4000 x 3000 into 100 x 75, and 2000 x 1500 likewise.
        image = image.scaled(100, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(image);
    }
}

void BM_JPEGReduced(benchmark::State& state) {
    reduced(state, picture("nb-bench-4000.jpg", 4000, 3000, "JPEG"));
}
void BM_JPEGWholeThenScaled(benchmark::State& state) {
    wholeThenScaled(state, picture("nb-bench-4000.jpg", 4000, 3000, "JPEG"));
}
void BM_PNGReduced(benchmark::State& state) {
    reduced(state, picture("nb-bench-2000.png", 2000, 1500, "PNG"));
}
void BM_PNGWholeThenScaled(benchmark::State& state) {
    wholeThenScaled(state, picture("nb-bench-2000.png", 2000, 1500, "PNG"));
}

BENCHMARK(BM_JPEGReduced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JPEGWholeThenScaled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PNGReduced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PNGWholeThenScaled)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the application object is built, so this has to come
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
