// SPDX-License-Identifier: MIT
// What a user feels in the newsgroup pane over a server with 50,000
// newsgroups in the application database: the All Groups browser from a new
// pane to its first screen drawn, a name search answered and shown, sorting
// the whole list by name and by header count, and a browser level with
// 5,000 children opened and drawn.
#include "GroupListTestSupport.h"

#include "Log.h"
#include "NBNewsgroupBrowser.h"
#include "NBNewsgroupBrowserModel.h"
#include "ZCSortDescriptor.h"

#include <QAbstractItemView>
#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

constexpr int kNewsgroups = 50000;
constexpr int kBigLevel = 5000;

// The first 5,000 names are children of one level ("alt.binaries.big");
// the rest spread over 97 hierarchies of 13 topics each.
std::string groupName(int i) {
    std::string name;
    if (i < kBigLevel) {
        name.append("alt.binaries.big.g").append(std::to_string(i));
    } else {
        name.append("h").append(std::to_string(i % 97)).append(".topic").append(std::to_string(i % 13));
        name.append(".group").append(std::to_string(i));
    }
    return name;
}

class Fixture : public sidebartest::GroupListFixture {
public:
    Fixture() {
        server = addServer("news.bench.invalid");
        std::vector<std::shared_ptr<NBNewsgroup>> groups;
        groups.reserve(kNewsgroups);
        for (int i = 0; i < kNewsgroups; ++i) {
            auto group = NBNewsgroup::newsgroup();
            group->setName(groupName(i));
            group->setServer(server);
            group->setFirstIndex(1);
            group->setLastIndex(1000 + (i * 7919) % 90000);
            groups.push_back(std::move(group));
        }
        database->insertNewsgroups(groups);
        database->updateServerNewsgroupCount(server);
    }
    // Everything waiting (posted calls, timers due now, Qt events), then a frame.
    void drawFrame(QWidget& view) {
        loop.processDue();
        QCoreApplication::processEvents();
        view.repaint();
    }
    NBServer* server = nullptr;
};

Fixture& fixture() {
    static Fixture* shared = new Fixture;
    return *shared;
}

void BM_AllGroupsFirstScreen(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        NBGroupListViewController& pane = f.makePane(f.server, 1000, 600);
        pane.showHierarchyWithFocus(false);
        f.drawFrame(*pane.view());
        benchmark::DoNotOptimize(pane.browser().model()->rowCount());
        state.PauseTiming();
        f.pane.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AllGroupsFirstScreen)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_NameSearch(benchmark::State& state) {
    Fixture& f = fixture();
    NBGroupListViewController& pane = f.makePane(f.server, 1000, 600);
    pane.showHierarchyWithFocus(false);
    f.drawFrame(*pane.view());
    const char* searches[] = {"topic7 group1", "big", "h42 -topic3", "nothing.like.this"};
    size_t n = 0, found = 0;
    for (auto _ : state) {
        pane.setSearch(searches[n++ % 4]);
        f.drawFrame(*pane.view());
        found += pane.searchListData().size();
        state.PauseTiming();
        pane.setSearch("");
        f.drawFrame(*pane.view());
        state.ResumeTiming();
    }
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(n);
    f.pane.reset();
}
BENCHMARK(BM_NameSearch)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SortAllGroups(benchmark::State& state) {
    Fixture& f = fixture();
    NBGroupListViewController& pane = f.makePane(f.server, 1000, 600);
    const auto all = pane.newsgroupList();
    const ZCSortDescriptor descriptor{state.range(0) == 0 ? "name" : "headerCount", state.range(1) != 0};
    for (auto _ : state) {
        auto groups = all;
        NBGroupListViewController::sortNewsgroups(groups, descriptor);
        benchmark::DoNotOptimize(groups.front());
    }
    state.counters["groups"] = static_cast<double>(all.size());
    f.pane.reset();
}
BENCHMARK(BM_SortAllGroups)->Unit(benchmark::kMillisecond)->Args({0, 1})->Args({1, 0});

void BM_BrowserLevelOf5000(benchmark::State& state) {
    Fixture& f = fixture();
    NBGroupListViewController& pane = f.makePane(f.server, 1000, 600);
    pane.showHierarchyWithFocus(false);
    f.drawFrame(*pane.view());
    NBNewsgroupBrowser& browser = pane.browser();
    int children = 0;
    for (auto _ : state) {
        // alt > binaries > big: the last opens 5,000 children.
        browser.setPathToNewsgroup(groupName(0));
        f.drawFrame(*pane.view());
        QModelIndex big = browser.currentIndex().parent();
        children = browser.model()->rowCount(big);
        state.PauseTiming();
        browser.loadColumnZero();
        f.drawFrame(*pane.view());
        state.ResumeTiming();
    }
    state.counters["children"] = children;
    f.pane.reset();
}
BENCHMARK(BM_BrowserLevelOf5000)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
