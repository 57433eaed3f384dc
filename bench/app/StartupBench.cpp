// SPDX-License-Identifier: MIT
// The main window's start and quit with a large application database: an
// engine on a private folder whose server has 50,000 newsgroups, 200 of
// them subscribed in the sidebar and one selected, the application
// delegate's launch with the program's real panes up to the first frame of
// the main window (grabbed offscreen), and the quit.
#include "AppDelegate.h"
#include "ApplicationPanes.h"
#include "Log.h"
#include "ManualClock.h"
#include "NBEngine.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBPreferences.h"
#include "NBServer.h"
#include "NBServerList.h"
#include "NimbrelController.h"
#include "NimbrelWindow.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "ScriptedAlertPresenter.h"
#include "UserDefaults.h"
#include "ZCMemoryKeychainStore.h"

#include <QApplication>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Times the application's launch and quit against a folder that one preparatory pass has filled.
// prepare() stores the server and its newsgroups through an engine of its own, closes it, then
// launches once to subscribe groups and save the sidebar, so the timed rounds find that state on
// disk. Each round then builds a Launch, grabs the window and quits. The clock, run loop and
// notification center are shared by the preparation and the rounds, while the engine and delegate
// are new for each launch.
constexpr int kNewsgroups = 50000;
constexpr int kSubscribed = 200;

struct Folder {
    std::string path;
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    Folder() {
        char pattern[] = "/tmp/nb_bench_start_XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Folder() {
        // With an error_code, remove_all reports failure instead of throwing, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The same folder always gives the same paths, which is how one engine's data reaches the next.
// The loop and center are passed as pointers, so both must outlive the engine.
NBEngine::Configuration configuration(const Folder& folder, platform::RunLoop& loop,
                                      platform::NotificationCenter& center) {
    NBEngine::Configuration c;
    c.defaultsPath = folder.path + "/config/nimbrel/defaults.json";
    c.environment = util::AppFolders::Environment{folder.path, folder.path + "/data", folder.path + "/cache",
                                                  folder.path + "/config"};
    c.keychainStore = std::make_shared<ZCMemoryKeychainStore>();
    c.runLoop = &loop;
    c.notificationCenter = &center;
    c.watchReachability = false;
    return c;
}

// CPU seconds of the whole process, every thread: beside the wall time it
// tells work from waiting on a loaded machine.
double processCPU() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // User and system time are added, seconds and microseconds apart: 1.7 s and 0.6 s give 1 + 0 +
    // 1300000 / 1e6 = 2.3.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The number at the end makes each name unique and i % 97 spreads them over 97 hierarchies: 250
// gives alt.bench.h56.group250. prepare() finds groups again by the same function.
std::string groupName(int i) {
    return "alt.bench.h" + std::to_string(i % 97) + ".group" + std::to_string(i);
}

// The delegate is declared last and so destroyed first, before the alerts and the engine that its
// context was built from.
struct Launch {
    std::unique_ptr<NBEngine> engine;
    ScriptedAlertPresenter alerts;
    std::unique_ptr<AppDelegate> delegate;

    Launch(const Folder& folder, platform::RunLoop& loop, platform::NotificationCenter& center)
        : engine(std::make_unique<NBEngine>(configuration(folder, loop, center))) {
        NBPreferences::registerDefaults(engine->defaults());
        delegate = std::make_unique<AppDelegate>(
            AppDelegate::Context{*engine, alerts, ApplicationPanes::make(*engine, alerts), [] {}, {}});
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
    }
    // Both objects go whatever the answer was, the delegate before the engine it works on. Call it
    // once only, since the delegate is null afterwards.
    bool quit() {
        const bool quits = delegate->requestQuit();
        delegate.reset();
        engine.reset();
        return quits;
    }
};

// A stored server whose newsgroup list is already in the application
// database, with 200 groups subscribed through the sidebar, one selected.
void prepare(const Folder& folder, platform::RunLoop& loop, platform::NotificationCenter& center) {
    {
        // This engine lives for the block only, so it is gone before the Launch below opens the
        // same folder.
        NBEngine engine(configuration(folder, loop, center));
        NBServer* server = NBServer::server();
        server->setLabel("Bench");
        // A closed port on loopback: the loads the launch queues fail at once.
        server->setAddress("127.0.0.1");
        server->setPort(9);
        engine.setServers({server});
        auto database = NBNewsgroupDatabase::database();
        database->registerServerList({server});
        std::vector<std::shared_ptr<NBNewsgroup>> groups;
        for (int i = 0; i < kNewsgroups; ++i) {
            auto group = NBNewsgroup::newsgroup();
            group->setName(groupName(i));
            group->setServer(server);
            group->setFirstIndex(1);
            group->setLastIndex(1000 + i);
            groups.push_back(std::move(group));
        }
        database->insertNewsgroups(groups);
        database->updateServerNewsgroupCount(server);
        // The selection is stored by row id and synchronized while this engine still exists; the
        // next one has only the folder to read it from.
        engine.defaults().setInteger(server->rowid(), "NBSelectedServer");
        engine.defaults().synchronize();
    }
    Launch launch(folder, loop, center);
    NBSourceListServices& sidebar = *launch.delegate->nimbrelController()->sourceListController();
    NimbrelController& controller = *launch.delegate->nimbrelController();
    NBSourceListServices::NewsgroupList subscribed;
    for (int i = 0; i < kSubscribed; ++i) {
        // The stride is 50000 / 200 = 250, so the subscribed groups are numbers 0, 250 and so on
        // up to 49750, spread over the whole list.
        const int n = i * (kNewsgroups / kSubscribed);
        if (auto group = controller.newsgroupNamed(groupName(n)))
            subscribed.push_back(std::move(group));
    }
    if (subscribed.size() != size_t(kSubscribed))
        std::fprintf(stderr, "only %zu of the groups to subscribe were found\n", subscribed.size());
    sidebar.openNewsgroups(subscribed);
    // Opening the first group alone follows the opening of all of them, so that one is left
    // selected; the list is saved after both.
    sidebar.openNewsgroups({subscribed.front()});
    sidebar.saveListToDefaults();
    launch.quit();
}

void BM_LaunchToFirstFrameAndQuit(benchmark::State& state) {
    Folder folder;
    platform::ManualClock clock;
    platform::RunLoop loop(clock);
    platform::NotificationCenter center;
    prepare(folder, loop, center);
    double launchSeconds = 0, quitSeconds = 0, launchCPU = 0;
    size_t subscriptions = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double startCPU = processCPU();
        Launch launch(folder, loop, center);
        // Zero restored groups is an error; a smaller shortfall only shows in the subscriptions
        // counter, which keeps the last round's number.
        subscriptions = launch.delegate->nimbrelController()->sourceListController()->favoriteNodes().size();
        if (subscriptions == 0)
            state.SkipWithError("the subscriptions were not restored");
        // grab() paints the window at once into a pixmap, so the first frame needs no turn of the
        // event loop.
        QImage frame = launch.delegate->nimbrelController()->window()->grab().toImage();
        benchmark::DoNotOptimize(frame.constBits());
        const auto framed = std::chrono::steady_clock::now();
        launchCPU += processCPU() - startCPU;
        // The quit: the checks, the quit order, then the window and the engine go.
        if (!launch.quit())
            state.SkipWithError("the quit was refused");
        // quit() has destroyed the delegate and engine by now, so their teardown counts as quit
        // time.
        const auto quit = std::chrono::steady_clock::now();
        launchSeconds += std::chrono::duration<double>(framed - start).count();
        quitSeconds += std::chrono::duration<double>(quit - framed).count();
    }
    // The counters are means per round: 2.5 s summed over 5 rounds gives 500 ms.
    state.counters["first_frame_ms"] = benchmark::Counter(launchSeconds * 1000 / state.iterations());
    state.counters["first_frame_cpu_ms"] = benchmark::Counter(launchCPU * 1000 / state.iterations());
    state.counters["quit_ms"] = benchmark::Counter(quitSeconds * 1000 / state.iterations());
    state.counters["subscriptions"] = benchmark::Counter(double(subscriptions));
}
BENCHMARK(BM_LaunchToFirstFrameAndQuit)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    // The last argument 0 keeps a value already set, so another platform can be chosen from
    // outside. It must come before QApplication, which reads the variable when constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::markMainThread();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
