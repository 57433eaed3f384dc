// SPDX-License-Identifier: MIT
// Costs of the platform paths that run per progress update or per stored
// item: handing calls to the main loop, posting notifications, archiving.
#include "KeyedArchiver.h"
#include "KeyedUnarchiver.h"
#include "MainThreadProxy.h"
#include "ManualClock.h"
#include "NotificationCenter.h"
#include "RunLoop.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Calls are posted and drained on the same thread, so the time covers queueing and running them,
// with no contention between threads.
void BM_ProxyPostAndProcess(benchmark::State& state) {
    platform::ManualClock clock;
    platform::RunLoop loop(clock);
    platform::MainThreadProxy proxy(loop);
    int counter = 0;
    for (auto _ : state) {
        // One drain serves 1000 posts, which spreads the fixed cost of processDue thinly. The same
        // 1000 is the factor in SetItemsProcessed, so change both together.
        for (int i = 0; i < 1000; ++i)
            proxy.post([&counter] { ++counter; });
        loop.processDue();
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ProxyPostAndProcess);

void BM_NotificationPostThreeObservers(benchmark::State& state) {
    platform::NotificationCenter center;
    int counter = 0;
    // Declared after center and counter, so the tokens are destroyed before the center and before
    // the counter the observers capture by reference.
    std::vector<platform::ObserverToken> tokens;
    for (int i = 0; i < 3; ++i)
        tokens.push_back(center.addObserver("NBNetworkOperationDidFinishNotification", nullptr,
                                            [&counter](const platform::Notification&) { ++counter; }));
    tokens.push_back(center.addObserver("Other", nullptr, [](const platform::Notification&) {}));
    int object = 0;
    for (auto _ : state)
        center.post("NBNetworkOperationDidFinishNotification", &object);
    benchmark::DoNotOptimize(counter);
    // An item here is one post, however many observers it reaches.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NotificationPostThreeObservers);

// The archive round trip writes and rebuilds items through this pair of methods, so both must use
// the same key and type for each field.
struct Item {
    std::string name;
    std::int64_t bytes = 0;
    std::int32_t status = 0;
    bool paused = false;
    platform::Data state;
    void encodeWithCoder(platform::KeyedArchiver& c) const {
        c.encodeString(name, "name");
        c.encodeInt64(bytes, "bytes");
        c.encodeInt32(status, "status");
        c.encodeBool(paused, "paused");
        c.encodeData(state, "state");
    }
    static std::unique_ptr<Item> initWithCoder(platform::KeyedUnarchiver& c) {
        auto item = std::make_unique<Item>();
        // An absent name or state becomes empty; the numbers and the flag take whatever the
        // decoder returns for their keys.
        item->name = c.decodeStringForKey("name").value_or("");
        item->bytes = c.decodeInt64ForKey("bytes");
        item->status = c.decodeInt32ForKey("status");
        item->paused = c.decodeBoolForKey("paused");
        item->state = c.decodeDataForKey("state").value_or(platform::Data{});
        return item;
    }
};

void BM_ArchiveRoundTrip100Items(benchmark::State& state) {
    std::vector<Item> items(100);
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].name = "file-" + std::to_string(i) + ".part01.rar";
        // Widened to 64 bits before multiplying; the last item, 99, gets 1,485,000,000. Its state
        // is 64 bytes of value 99.
        items[i].bytes = std::int64_t(i) * 15000000;
        items[i].state.assign(64, static_cast<std::uint8_t>(i));
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        platform::Data data = platform::KeyedArchiver::archivedDataWithRootArray(items);
        auto back = platform::KeyedUnarchiver::unarchiveArrayWithData<Item>(data);
        // Adds the archive's size once per round trip, although the data is both written and read.
        bytes += data.size();
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ArchiveRoundTrip100Items);

} // namespace
