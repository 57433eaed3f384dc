// SPDX-License-Identifier: MIT
// A layer list of 1,000,000 rows of a realistic row (icon, four texts, a pill
// with its count, a progress track and fill: eleven layers) with 10,000 rows
// expanded into sublists of five: setting the contents and showing the first
// screen (on a fresh list, and again on the expanded list with one object
// added at the top), a scroll frame, select all with its notification, and
// the heap the list takes per row it has not made, and the frames of an
// animated expansion of a row with 2,000 children. Offscreen at 1x, 800 x 600.
#include "GradientLayer.h"
#include "ManualClock.h"
#include "RowLayers.h"
#include "AnimationClock.h"
#include "Animator.h"
#include "TextLayer.h"
#include "ZCLayerListContentView.h"
#include "ZCLayerListView.h"
#include "ZCLayerListViewDelegate.h"
#include "ZCListRow.h"

#include <QApplication>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kRows = 1000000;
constexpr int kExpanded = 10000;
constexpr int kChildren = 5;
constexpr double kRowHeight = 25;
// A thread near the top whose expansion is animated frame by frame.
constexpr uint64_t kBigThread = 3;
constexpr int kBigChildren = 2000;

class BenchItem : public ZCListObject {
public:
    explicit BenchItem(int id) : m_id(id) {}
    bool isEqual(const ZCListObject& other) const override {
        auto* o = dynamic_cast<const BenchItem*>(&other);
        return o && o->m_id == m_id;
    }
    size_t hash() const override { return std::hash<int>()(m_id); }
    int id() const { return m_id; }

private:
    int m_id;
};

using benchrows::at;
using benchrows::icon;

std::shared_ptr<TextLayer> text(QRectF frame, const QString& s) {
    auto t = TextLayer::create();
    at(t, frame);
    t->setString(s);
    t->setFontSize(11);
    t->setTruncationMode(TextLayer::Truncation::Tail);
    return t;
}

class BenchRow : public ZCListRow {
public:
    explicit BenchRow(int id) {
        setBounds(QRectF(0, 0, 800, kRowHeight));
        LayerPtr image = at(Layer::create(), QRectF(6, 4, 16, 16));
        image->setContents(icon());
        addSublayer(image);
        addSublayer(text(QRectF(28, 5, 380, 15),
                         QStringLiteral("Posting number %1 with a subject long enough to be cut").arg(id)));
        addSublayer(text(QRectF(420, 5, 120, 15), QStringLiteral("poster%1@example.test").arg(id % 977)));
        addSublayer(text(QRectF(550, 5, 80, 15), QStringLiteral("12/14/26")));
        addSublayer(text(QRectF(640, 5, 50, 15), QStringLiteral("%1 MB").arg(id % 700)));
        LayerPtr pill = at(Layer::create(), QRectF(700, 5, 28, 15));
        pill->setBackgroundColor(QColor(140, 150, 170));
        pill->setCornerRadius(7.5);
        addSublayer(pill);
        pill->addSublayer(text(QRectF(4, 1, 20, 13), QString::number(id % 99)));
        LayerPtr track = at(Layer::create(), QRectF(735, 9, 50, 6));
        track->setBackgroundColor(QColor(210, 214, 220));
        addSublayer(track);
        track->addSublayer(at(Layer::create(), QRectF(0, 0, (id % 50) + 1, 6)));
        addSublayer(at(Layer::create(), QRectF(0, 0, 800, 1)));
    }
};

class BenchDelegate : public ZCLayerListViewDelegate {
public:
    std::shared_ptr<ZCListRow> layerListViewLayerForItem(ZCLayerListView&, const ZCListItem& item,
                                                         const ZCIndexPath&) override {
        return std::make_shared<BenchRow>(static_cast<BenchItem*>(item.get())->id());
    }
    std::optional<double> layerListViewHeightOfRowForItem(ZCLayerListView&, const ZCListItem&) override {
        return kRowHeight;
    }
    std::optional<ZCListItems> layerListViewContentsAtIndexPath(ZCLayerListView&,
                                                                const ZCIndexPath& path) override {
        ZCListItems children;
        if (path.length() == 1 && *path.lastIndex() == kBigThread) {
            for (int i = 0; i < kBigChildren; ++i)
                children.push_back(std::make_shared<BenchItem>(2 * kRows + i));
            return children;
        }
        for (int i = 0; i < kChildren; ++i)
            children.push_back(
                std::make_shared<BenchItem>(kRows + static_cast<int>(*path.lastIndex()) * 10 + i));
        return children;
    }
};

const ZCListItems& items() {
    static ZCListItems all = [] {
        ZCListItems v;
        v.reserve(kRows);
        for (int i = 0; i < kRows; ++i)
            v.push_back(std::make_shared<BenchItem>(i));
        return v;
    }();
    return all;
}

ZCIndexPathSet expandedPaths() {
    std::vector<ZCIndexPath> paths;
    for (int i = 0; i < kExpanded; ++i)
        paths.push_back(ZCIndexPath(static_cast<uint64_t>(i * (kRows / kExpanded))));
    return ZCIndexPathSet(std::move(paths));
}

struct List {
    BenchDelegate delegate;
    std::unique_ptr<ZCLayerListView> view;
    List() {
        view = std::make_unique<ZCLayerListView>();
        view->setDelegate(&delegate);
        view->setAllowsMultipleSelection(true);
        view->resize(800, 600);
        view->show();
    }
    void flush() { view->contentView()->flush(); }
};

// One list with the expanded sublists, kept between benchmarks.
List& expandedList() {
    static List* list = [] {
        auto* l = new List;
        l->view->setArrangedContents(items());
        l->view->expandSublistsAtIndexPaths(expandedPaths(), false);
        l->flush();
        return l;
    }();
    return *list;
}

void BM_SetContentsFirstScreen(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto list = std::make_unique<List>();
        list->flush();
        state.ResumeTiming();
        list->view->setArrangedContents(items());
        list->flush();
        state.PauseTiming();
        list.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SetContentsFirstScreen)->Unit(benchmark::kMillisecond);

void BM_ResetContentsWithExpandedSublists(benchmark::State& state) {
    List& list = expandedList();
    ZCListItems plusOne = items();
    plusOne.insert(plusOne.begin(), std::make_shared<BenchItem>(-1));
    bool flip = false;
    for (auto _ : state) {
        list.view->setArrangedContents(flip ? items() : plusOne);
        list.flush();
        flip = !flip;
    }
    state.counters["expanded"] = static_cast<double>(list.view->indexPathsOfExpandedRows().size());
}
BENCHMARK(BM_ResetContentsWithExpandedSublists)->Unit(benchmark::kMillisecond);

void BM_ScrollFrame(benchmark::State& state) {
    List& list = expandedList();
    double offset = 0;
    for (auto _ : state) {
        offset += 40;
        if (offset > 2000000)
            offset = 0;
        list.view->setScrollOffset(offset);
        list.flush();
    }
    state.counters["attached"] = static_cast<double>(list.view->visibleRows().size());
}
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMillisecond);

// 250,000 objects set again as equal new objects with one more at the top
// (a refetch that found a new message), after the rows of a few screens down
// the list were made while scrolling: the call and the first screen drawn.
// The level's made rows are few; its slots are many.
void BM_RefetchLongList(benchmark::State& state) {
    constexpr int kLong = 250000;
    List list;
    ZCListItems first(items().begin(), items().begin() + kLong), again;
    again.reserve(kLong + 1);
    again.push_back(std::make_shared<BenchItem>(-1));
    for (int i = 0; i < kLong; ++i)
        again.push_back(std::make_shared<BenchItem>(i));
    list.view->setArrangedContents(first);
    list.flush();
    for (int screen = 0; screen < 20; ++screen) {
        list.view->setScrollOffset(screen * 30000.0);
        list.flush();
    }
    list.view->setScrollOffset(0);
    list.flush();
    bool flip = false;
    for (auto _ : state) {
        list.view->setArrangedContents(flip ? first : again);
        list.flush();
        flip = !flip;
    }
}
BENCHMARK(BM_RefetchLongList)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SelectAll(benchmark::State& state) {
    List& list = expandedList();
    int notified = 0;
    platform::ObserverToken token = list.view->addObserver(
        ZCLayerListViewSelectedObjectsName, "bench", platform::KeyValueObservingOptions::New,
        [&](const platform::KeyValueChange&, const std::string&) { ++notified; });
    for (auto _ : state) {
        state.PauseTiming();
        list.view->setSelectionIndexPaths(ZCIndexPathSet());
        state.ResumeTiming();
        list.view->selectAll();
    }
    state.counters["selected"] = static_cast<double>(list.view->selectionIndexPaths().size());
    state.counters["notified"] = notified;
    list.view->setSelectionIndexPaths(ZCIndexPathSet());
}
BENCHMARK(BM_SelectAll)->Unit(benchmark::kMillisecond);

// Each iteration is one frame at 60 per second of an animated expansion of a
// row with 2,000 children (the transaction and its layout are the first
// frame), with 1,000,000 rows arranged; collapsing between runs is not timed.
void BM_ExpandAnimationFrame(benchmark::State& state) {
    platform::ManualClock clock;
    AnimationClock::setClock(&clock);
    List list;
    list.view->setArrangedContents(items());
    list.flush();
    const ZCIndexPath path(kBigThread);
    constexpr int kFrames = 20;
    int frame = 0, runs = 0;
    double slowestStart = 0, slowestStep = 0, firstStart = 0;
    std::vector<double> starts;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (frame == 0) {
            // The children load once, on the first run.
            if (list.view->prepareSublistAtIndexPathForExpanding(path))
                list.view->doExpandAtIndexPaths(ZCIndexPathSet{path}, true);
        } else {
            clock.advance(1.0 / 60);
            Animator::tick();
        }
        list.flush();
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (frame == 0 && runs == 0)
            firstStart = ms;
        else if (frame == 0) {
            slowestStart = std::max(slowestStart, ms);
            starts.push_back(ms);
        } else
            slowestStep = std::max(slowestStep, ms);
        if (++frame == kFrames) {
            ++runs;
            state.PauseTiming();
            list.view->collapseSublistAtIndexPath(path, false);
            list.flush();
            clock.advance(1);
            Animator::tick();
            frame = 0;
            state.ResumeTiming();
        }
    }
    // The first start also loads the children and makes the level's slots.
    state.counters["first_start_ms"] = firstStart;
    state.counters["slowest_start_ms"] = slowestStart;
    // The slowest frame on a shared machine says more about its load; the median is the list's.
    if (!starts.empty()) {
        std::nth_element(starts.begin(), starts.begin() + ptrdiff_t(starts.size() / 2), starts.end());
        state.counters["median_start_ms"] = starts[starts.size() / 2];
    }
    state.counters["slowest_step_ms"] = slowestStep;
    state.counters["attached"] = static_cast<double>(list.view->visibleRows().size());
    AnimationClock::setClock(nullptr);
}
BENCHMARK(BM_ExpandAnimationFrame)->Unit(benchmark::kMillisecond);

void BM_HeapPerUnmadeRow(benchmark::State& state) {
    double perRow = 0;
    for (auto _ : state) {
        List list;
        list.flush();
        struct mallinfo2 a = mallinfo2();
        list.view->setArrangedContents(items());
        list.flush();
        struct mallinfo2 b = mallinfo2();
        double before = static_cast<double>(a.uordblks + a.hblkhd),
               after = static_cast<double>(b.uordblks + b.hblkhd);
        perRow = (after - before) / kRows;
    }
    state.counters["bytes_per_row"] = perRow;
}
BENCHMARK(BM_HeapPerUnmadeRow)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_SCALE_FACTOR", "1", 0);
    setenv("QT_FONT_DPI", "96", 0);
    // A running program keeps the heap it has used; without this every
    // iteration would also pay for fresh pages from the system (a page fault
    // each, expensive on a virtual machine), which is not the list's cost.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    QApplication app(argc, argv);
    items();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
