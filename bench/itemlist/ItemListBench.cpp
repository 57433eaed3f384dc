// SPDX-License-Identifier: MIT
// The item list over 1,000,000 messages in 10 header databases, laid out as
// a header load leaves them (threads of four messages, file groups of four
// files): from selecting the 10 groups to the first screen of rows drawn,
// the whole list arranged (with the longest the main thread was kept busy
// at a time meanwhile, the call that selects the groups counted as one such
// time: in the program it runs inside one click), a scroll frame, and the
// memory the list takes. The main thread's time in the call that selects the
// groups, and in clearing the list (the main window passes no groups before
// other ones), are measured on their own too. A refetch after scrolling
// through a third of the list is measured the same way.
// Offscreen at 1x, 960 x 600, real time on the main run loop.
#include "../../tests/core/EngineTestSupport.h"

#include "Log.h"
#include "NBItemListController.h"
#include "NBItemListEntry.h"
#include "NBItemListReleaser.h"
#include "NBMessageDatabase.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBServer.h"
#include "ZCLayerListView.h"

#include <QApplication>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

constexpr int kGroups = 10;
constexpr int kThreadsPerGroup = 20000;   // 80,000 messages
constexpr int kFileGroupsPerGroup = 5000; // 20,000 files, one message each
constexpr int kMessagesPerThread = 4;
constexpr int kFilesPerGroup = 4;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU seconds of the whole process (every thread) and of the calling thread:
// beside the wall time they tell work from waiting on a loaded machine.
double processCPU() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCPU() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double residentMB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct World {
    nbtest::TestFolder folder;
    platform::RunLoop loop;
    platform::NotificationCenter center;
    std::unique_ptr<NBEngine> engine;
    NBServer* server = nullptr;
    std::unique_ptr<NBNewsgroupDatabase> appDatabase;
    NBItemListServices::NewsgroupList groups;

    World() {
        platform::RunLoop::setMain(&loop);
        engine = std::make_unique<NBEngine>(coretest::testConfiguration(folder, loop, center));
        server = NBServer::server();
        server->setAddress("news.example.test");
        appDatabase = NBNewsgroupDatabase::database();
        appDatabase->insertServer(server);
        for (int i = 0; i < kGroups; ++i) {
            auto g = NBNewsgroup::newsgroup();
            g->setName("alt.bench.itemlist." + std::to_string(i));
            g->setServer(server);
            appDatabase->insertNewsgroups({g});
            fill(*NBMessageDatabase::databaseForNewsgroup(g), i);
            groups.push_back(g);
        }
    }
    static void fill(NBMessageDatabase& db, int n) {
        const int threadMessages = kThreadsPerGroup * kMessagesPerThread;
        const int files = kFileGroupsPerGroup * kFilesPerGroup;
        db.execQuery("BEGIN;");
        db.execQuery("INSERT INTO posters (fullname, name, email) VALUES ('Poster', 'Poster', 'p@bench');");
        db.execQueryWithFormat("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < %d) "
                               "INSERT INTO threads (rowid, unread, count, size, postdate, isfile, color) "
                               "SELECT i, %d, %d, 8000, 1.0e9 + i * 40 + %d, 0, 0 FROM k;",
                               kThreadsPerGroup, kMessagesPerThread, kMessagesPerThread, n);
        // Message m of thread t: the root, a reply to it, a reply to that, a second reply to the root.
        db.execQueryWithFormat(
            "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < %d - 1) "
            "INSERT INTO messages (rowid, idx, subject, poster, postdate, messageid, parent, fileparent, "
            "thread, size, read, color, replied, deleted) "
            "SELECT i + 1, i + 1, CASE WHEN i %% 4 = 0 THEN '' ELSE 'Re: ' END || 'Subject ' || "
            "((i / 4 * 7919) %% 100000), 1, 1.0e9 + (i / 4) * 40 + (i %% 4) * 5 + %d, "
            "'<' || i || '.' || %d || '@bench>', "
            "CASE i %% 4 WHEN 0 THEN 0 WHEN 1 THEN i WHEN 2 THEN i ELSE i - 2 END, 0, i / 4 + 1, 2000, "
            "i %% 3 = 0, 0, 0, 0 FROM k;",
            threadMessages, n, n);
        db.execQueryWithFormat(
            "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < %d) "
            "INSERT INTO file_groups (rowid, name, poster, postdate, type, size, minidx, maxidx, complete, "
            "color, downloaded) SELECT i, 'Set ' || i, 1, 1.0e9 + i * 160 + 20 + %d, 'rar', 0, 1, 1, 1, 0, 0 "
            "FROM k;",
            kFileGroupsPerGroup, n);
        db.execQueryWithFormat(
            "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < %d - 1) "
            "INSERT INTO files (rowid, filegroup, name, groupedname, type, poster, postdate, size, parts, "
            "minidx, maxidx, complete, downloaded, read, color, thread, deleted) "
            "SELECT i + 1, 0, 'set' || (i / 4 + 1) || '.part' || (i %% 4 + 1) || '.rar', '', 'rar', 1, "
            "1.0e9 + (i / 4 + 1) * 160 + 20 + %d, 50000000, 1, %d + i, %d + i, 1, 0, 0, 0, 0, 0 FROM k;",
            files, n, threadMessages + 1, threadMessages + 1);
        db.execQueryWithFormat("UPDATE files SET filegroup = (rowid - 1) / %d + 1;", kFilesPerGroup);
        db.execQuery("COMMIT;");
        db.execQuery("ANALYZE;");
    }
};

World& world() {
    static World w;
    return w;
}

// Runs what is due on the main loop and the Qt events once, without waiting;
// answers how long the main thread was busy with it (wall time) and notes the
// longest CPU time of one slice in *longestCPU (on a loaded machine the wall
// time of a slice also holds the time the thread waited for a processor).
// Idle time between slices is spent outside the measure.
double slice(World& w, double* longestCPU = nullptr) {
    const double start = now(), startCPU = threadCPU();
    w.loop.runOnce(0);
    QApplication::processEvents();
    const double busy = now() - start;
    if (longestCPU)
        *longestCPU = std::max(*longestCPU, threadCPU() - startCPU);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return busy;
}

void settle(World& w) {
    for (int i = 0; i < 50; ++i)
        slice(w);
}

// Scrolls a screen further each frame and draws it; on its own (never
// inlined) so that a profiler can collect the frames alone by its name.
[[gnu::noinline]] void scrollFrames(ZCLayerListView& list, double& offset, int frames) {
    for (int i = 0; i < frames; ++i) {
        offset += 600.0;
        list.setScrollOffset(offset);
        QApplication::processEvents();
        list.repaint();
    }
}

void BM_SelectTenGroups(benchmark::State& state) {
    World& w = world();
    // Over all iterations: the worst slice (and the worst of those that
    // arrange the rest of the list in parts) and the worst first rows, the
    // mean scroll frame and main-thread time of arranging (one iteration's
    // figures swing widely on a loaded machine).
    double worstSlice = 0, worstSliceCPU = 0, worstArrangeCPU = 0, worstFirstRows = 0, frameSum = 0,
           frameCPUSum = 0;
    double worstClearCPU = 0, arrangeCPUSum = 0;
    int runs = 0;
    // One list for the whole run, as in the program, which replaces its contents.
    NBItemListController controller(*w.engine, {});
    controller.view()->resize(960, 600);
    controller.view()->show();
    settle(w);
    for (auto _ : state) {
        const double before = residentMB();
        const double start = now();
        const double startCPU = processCPU(), startMainCPU = threadCPU();
        controller.setNewsgroups(w.groups);
        const double selectCPU = threadCPU() - startMainCPU;
        double firstRows = 0, longest = now() - start, longestCPU = selectCPU, arrangeCPU = 0;
        while (controller.items().empty() && controller.isFetchingItems())
            longest = std::max(longest, slice(w, &longestCPU));
        // The first screen drawn.
        controller.view()->repaint();
        firstRows = now() - start;
        // After the first screen: the rest of the result, then the list arranged in parts.
        double arrangeTotalCPU = 0;
        while (controller.isFetchingItems()) {
            const bool arranging = controller.isArrangingItems();
            const double sliceStartCPU = threadCPU();
            longest = std::max(longest, slice(w, arranging ? &arrangeCPU : &longestCPU));
            if (arranging)
                arrangeTotalCPU += threadCPU() - sliceStartCPU;
        }
        longestCPU = std::max(longestCPU, arrangeCPU);
        controller.view()->repaint();
        const double total = now() - start;
        const double totalCPU = processCPU() - startCPU, totalMainCPU = threadCPU() - startMainCPU;
        // Scrolling: a screen further each frame, drawn.
        ZCLayerListView& list = controller.listView();
        const int frames = 60;
        const double scrollStart = now(), scrollCPU = threadCPU();
        double offset = 0;
        scrollFrames(list, offset, frames);
        const double frame = (now() - scrollStart) / frames;
        const double frameCPU = (threadCPU() - scrollCPU) / frames;
        state.counters["items"] = double(controller.items().size());
        state.counters["first_rows_ms"] = firstRows * 1000;
        state.counters["total_ms"] = total * 1000;
        state.counters["longest_main_ms"] = longest * 1000;
        state.counters["longest_main_cpu_ms"] = longestCPU * 1000;
        state.counters["scroll_frame_ms"] = frame * 1000;
        state.counters["scroll_frame_cpu_ms"] = frameCPU * 1000;
        state.counters["total_cpu_ms"] = totalCPU * 1000;
        state.counters["total_main_cpu_ms"] = totalMainCPU * 1000;
        state.counters["partial"] = double(controller.partialFetchCount());
        state.counters["select_cpu_ms"] = selectCPU * 1000;
        ++runs;
        worstSlice = std::max(worstSlice, longest);
        worstSliceCPU = std::max(worstSliceCPU, longestCPU);
        worstFirstRows = std::max(worstFirstRows, firstRows);
        frameSum += frame;
        frameCPUSum += frameCPU;
        state.counters["worst_main_ms"] = worstSlice * 1000;
        state.counters["worst_main_cpu_ms"] = worstSliceCPU * 1000;
        worstArrangeCPU = std::max(worstArrangeCPU, arrangeCPU);
        state.counters["worst_arrange_cpu_ms"] = worstArrangeCPU * 1000;
        arrangeCPUSum += arrangeTotalCPU;
        state.counters["mean_arrange_cpu_ms"] = arrangeCPUSum / runs * 1000;
        state.counters["worst_first_rows_ms"] = worstFirstRows * 1000;
        state.counters["mean_frame_ms"] = frameSum / runs * 1000;
        state.counters["mean_frame_cpu_ms"] = frameCPUSum / runs * 1000;
        state.counters["rss_mb"] = residentMB();
        state.counters["list_mb"] = residentMB() - before;
        const double clearCPU = threadCPU();
        controller.setNewsgroups(std::nullopt);
        worstClearCPU = std::max(worstClearCPU, threadCPU() - clearCPU);
        state.counters["worst_clear_cpu_ms"] = worstClearCPU * 1000;
        // The old contents are let go of while the user looks at the empty list.
        while (controller.releaser().pendingCount() > 0)
            slice(w);
        settle(w);
        // ...and the freed pages go back to the system once all is quiet.
        const size_t trims = controller.memoryTrimCount();
        const double trimWait = now() + NBItemListController::kMemoryTrimDelay + 10;
        while (controller.memoryTrimCount() == trims && now() < trimWait)
            slice(w);
        state.counters["idle_rss_mb"] = residentMB();
    }
}
BENCHMARK(BM_SelectTenGroups)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Shows the groups and scrolls through a third of the list, which reads the
// messages of every thread that comes into view; answers how many hold them.
size_t readAThirdOfTheThreads(World& w, NBItemListController& controller) {
    controller.setNewsgroups(w.groups);
    while (controller.isFetchingItems())
        slice(w);
    // A tall list scrolls a third of the way down in fewer steps; no frame is drawn.
    ZCLayerListView& list = controller.listView();
    controller.view()->resize(960, 6000);
    for (double offset = 0; offset < list.contentsHeight() / 3; offset += list.contentViewHeight()) {
        list.setScrollOffset(offset);
        w.loop.runOnce(0);
    }
    controller.view()->resize(960, 600);
    settle(w);
    size_t threadsRead = 0;
    for (const ZCListItem& item : controller.items())
        if (const NBItemListEntry* entry = NBItemListEntry::from(item))
            if (auto thread = refCast<NBMessageThread>(entry->object());
                thread && !thread->messages().empty())
                ++threadsRead;
    return threadsRead;
}

// The longest the main thread was kept busy at a time from a call that reads
// the list again (the call counts as one such time) until the list is at
// rest, after a third of the list's threads were read; the call's own time too.
void readAgainAfterReadingThreads(benchmark::State& state, void (NBItemListController::*readAgain)()) {
    World& w = world();
    NBItemListController controller(*w.engine, {});
    controller.view()->resize(960, 600);
    controller.view()->show();
    settle(w);
    double worstSlice = 0, worstSliceCPU = 0;
    for (auto _ : state) {
        const size_t threadsRead = readAThirdOfTheThreads(w, controller);
        const double start = now(), startCPU = threadCPU();
        (controller.*readAgain)();
        double longest = now() - start, longestCPU = threadCPU() - startCPU;
        state.counters["call_main_cpu_ms"] = longestCPU * 1000;
        while (controller.isFetchingItems())
            longest = std::max(longest, slice(w, &longestCPU));
        for (int i = 0; i < 20; ++i)
            longest = std::max(longest, slice(w, &longestCPU));
        worstSlice = std::max(worstSlice, longest);
        worstSliceCPU = std::max(worstSliceCPU, longestCPU);
        state.counters["threads_read"] = double(threadsRead);
        state.counters["longest_main_ms"] = longest * 1000;
        state.counters["longest_main_cpu_ms"] = longestCPU * 1000;
        state.counters["worst_main_ms"] = worstSlice * 1000;
        state.counters["worst_main_cpu_ms"] = worstSliceCPU * 1000;
        state.counters["rss_mb"] = residentMB();
        controller.setNewsgroups(std::nullopt);
        while (controller.releaser().pendingCount() > 0)
            slice(w);
        settle(w);
    }
}

// A refetch, as at the end of Get New Headers or of a cleared search.
void BM_RefetchAfterReadingThreads(benchmark::State& state) {
    readAgainAfterReadingThreads(state, &NBItemListController::reloadItems);
}
BENCHMARK(BM_RefetchAfterReadingThreads)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The list read anew with what it holds let go of, as after Undo or Redo of
// a delete and after Ignore Sender.
void BM_ClearCacheAfterReadingThreads(benchmark::State& state) {
    readAgainAfterReadingThreads(state, &NBItemListController::clearCacheAndReloadItems);
}
BENCHMARK(BM_ClearCacheAfterReadingThreads)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Scrolling alone, a screen further each frame over the arranged list (a
// profile of it shows the frame's own work, not the fetch).
void BM_ScrollFrames(benchmark::State& state) {
    World& w = world();
    NBItemListController controller(*w.engine, {});
    controller.view()->resize(960, 600);
    controller.view()->show();
    settle(w);
    controller.setNewsgroups(w.groups);
    while (controller.isFetchingItems())
        slice(w);
    controller.view()->repaint();
    ZCLayerListView& list = controller.listView();
    const int frames = 400;
    double offset = 0, frameCPUSum = 0;
    int runs = 0;
    for (auto _ : state) {
        const double startCPU = threadCPU();
        scrollFrames(list, offset, frames);
        frameCPUSum += (threadCPU() - startCPU) / frames;
        ++runs;
        state.counters["scroll_frame_cpu_ms"] = frameCPUSum / runs * 1000;
    }
    controller.setNewsgroups(std::nullopt);
    settle(w);
}
BENCHMARK(BM_ScrollFrames)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_SCALE_FACTOR", "1", 0);
    setenv("QT_FONT_DPI", "96", 0);
    platform::markMainThread();
    QApplication app(argc, argv);
    world();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
