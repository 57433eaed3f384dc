// SPDX-License-Identifier: MIT
// What a user feels in the transfers pane and the activity window: one
// 0.2 s display tick over 10,000 transfers of which 200 are running, and
// 1,000 transcript lines appended to a transcript of 1,000,000 lines.
#include "EngineTestSupport.h"
#include "Log.h"
#include "NBActivityController.h"
#include "NBDownloadFile.h"
#include "NBNewsgroup.h"
#include "NBServer.h"
#include "NBTransferOperation.h"
#include "NBTransfersController.h"
#include "TestFolder.h"

#include <QApplication>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

namespace {

// Stands in for a transfer in progress: the status and rate are constants, so a tick can read them
// with no connection behind it and gets the same values on every run.
class RunningOperation : public NBTransferOperation {
public:
    int32_t status() const override { return 3; }
    double downloadRate() const override { return 250000; }
};

struct Fixture {
    Fixture() {
        // setMain hands back the loop it replaces. It is kept so the destructor can put it back,
        // and the swap comes before the engine and controller are built on this loop.
        previous = platform::RunLoop::setMain(&loop);
        engine = std::make_unique<NBEngine>(coretest::testConfiguration(folder, loop, center));
        server = NBServer::server();
        server->setAddress("127.0.0.1");
        newsgroup = NBNewsgroup::newsgroup();
        newsgroup->setName("alt.binaries.bench");
        newsgroup->setServer(server);
        transfers = std::make_unique<NBTransfersController>(*engine, nullptr, nullptr);
        // The queuer drops what it is given, so downloadItems starts no real operation and the
        // benchmark itself decides which files run.
        transfers->setOperationQueuer([](NBServer*, const auto&, bool) {});
        transfers->setBadgeSink([](int, int, bool) {});
    }
    ~Fixture() {
        // The controller was built on a reference to the engine, so it goes first. The old main
        // loop returns last, while this fixture's loop still exists, since members are destroyed
        // only after this body.
        transfers.reset();
        engine.reset();
        platform::RunLoop::setMain(previous);
    }
    nbtest::TestFolder folder;
    platform::ManualClock clock;
    // Built from the clock, which must therefore stay declared above it: members are initialized
    // in declaration order.
    platform::RunLoop loop{clock};
    platform::RunLoop* previous = nullptr;
    platform::NotificationCenter center;
    std::unique_ptr<NBEngine> engine;
    NBServer* server = nullptr;
    std::shared_ptr<NBNewsgroup> newsgroup;
    std::unique_ptr<NBTransfersController> transfers;
};

void BM_DisplayTickOf10000Transfers(benchmark::State& state) {
    Fixture f;
    NBTransfersController::ItemList items;
    std::vector<std::shared_ptr<NBDownloadFile>> files;
    for (int i = 0; i < 10000; ++i) {
        auto file = std::make_shared<NBDownloadFile>();
        file->setName("file-" + std::to_string(i) + ".rar");
        file->setFileType("rar");
        file->setNewsgroup(f.newsgroup);
        file->setBytesTotal(50000000);
        items.push_back(file);
        files.push_back(file);
    }
    f.transfers->downloadItems(items, f.folder.file("downloads"), false);
    for (int i = 0; i < 200; ++i) {
        files[static_cast<size_t>(i)]->setOperation(std::make_shared<RunningOperation>());
        files[static_cast<size_t>(i)]->setIsRunning(true);
    }
    QWidget* view = f.transfers->view();
    view->resize(800, 600);
    view->show();
    QApplication::processEvents();
    // One untimed tick, so the work of the first update stays out of the measurement.
    f.transfers->update();
    int64_t done = 0;
    for (auto _ : state) {
        // Each tick moves the running files on by 1,000,000, so their progress differs from the
        // tick before. The remainder keeps it below the 50,000,000 total: tick 49 sets 49,000,000,
        // tick 50 sets 0.
        done += 1000000;
        for (int i = 0; i < 200; ++i)
            files[static_cast<size_t>(i)]->setBytesTransferred(done % 50000000);
        f.transfers->update();
    }
    view->hide();
}
BENCHMARK(BM_DisplayTickOf10000Transfers)->Unit(benchmark::kMillisecond);

void BM_Append1000LinesToAMillionLineTranscript(benchmark::State& state) {
    Fixture f;
    NBActivityController activity(*f.engine, [] { return nullptr; });
    const std::string line = "(3)<- 222 0 <part12of40.abcdef@news.example.invalid> body follows";
    // Flushing after i = 999, 1999 and so on up to 999,999 leaves no prefilled line waiting for
    // the first timed flush.
    for (int i = 0; i < 1000000; ++i) {
        activity.appendIncomingTranscript(line);
        if (i % 1000 == 999)
            activity.flushTranscript();
    }
    // One main-loop turn's worth: the lines, then the flush the turn ends with.
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            activity.appendOutgoingTranscript("(3)-> BODY <part12of40.abcdef@news.example.invalid>");
        activity.flushTranscript();
    }
    state.counters["characters"] = static_cast<double>(activity.transcriptLength());
}
// The transcript is not reset between iterations, so the count is fixed: 20 rounds append 20,000
// lines, 2% of the prefill.
BENCHMARK(BM_Append1000LinesToAMillionLineTranscript)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
