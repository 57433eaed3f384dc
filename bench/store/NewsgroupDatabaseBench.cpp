// SPDX-License-Identifier: MIT
// The application database with a whole server list: storing it in one
// transaction, building the newsgroup objects again, browsing one level.
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBServer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Gives each benchmark a folder of its own, removed with its contents when the object goes out of
// scope. Declare it before the database stored in it, so that the database is destroyed first.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string. m_path is
        // set only once the folder exists.
        std::string pattern = (std::filesystem::temp_directory_path() / "nb_bench_store_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TempFolder() {
        // With an error code a failed removal is reported in ec; an exception leaving the
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string file(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::vector<std::shared_ptr<NBNewsgroup>> makeGroups(NBServer* server, int count) {
    const char* tops[] = {"alt", "comp", "sci", "rec", "misc", "de", "fr", "uk"};
    std::vector<std::shared_ptr<NBNewsgroup>> groups;
    groups.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto group = NBNewsgroup::newsgroup();
        // The index at the end keeps names unique, while the middle parts repeat to form a tree.
        // Group 9 becomes comp.binaries.sub1.group9, and group 400 is back at alt.binaries.sub0.
        // With 50,000 groups each top name gets 6,250, or 125 under each of its 50 subs.
        group->setName(std::string(tops[i % 8]) + ".binaries.sub" + std::to_string((i / 8) % 50) + ".group" +
                       std::to_string(i));
        group->setServer(server);
        group->setFirstIndex(1);
        group->setLastIndex(100000 + i);
        groups.push_back(std::move(group));
    }
    return groups;
}

void BM_InsertNewsgroups(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass fills a new file, so no pass meets rows left by an earlier one. Only the
        // insert should fall between resuming and pausing the timer; the groups are built before
        // it.
        TempFolder folder;
        auto db = NBNewsgroupDatabase::databaseAtPath(folder.file(NBNewsgroupDatabase::kFileName));
        NBServer* server = NBServer::server();
        server->setAddress("bench.example.test");
        db->registerServerList({server});
        auto groups = makeGroups(server, count);
        state.ResumeTiming();
        db->insertNewsgroups(groups);
        state.PauseTiming();
        db.reset();
        groups.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_InsertNewsgroups)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_LoadAndBrowse(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    TempFolder folder;
    const std::string file = folder.file(NBNewsgroupDatabase::kFileName);
    {
        // This database lives only in the inner block, so it is released before the timed loop
        // opens the same file again.
        auto db = NBNewsgroupDatabase::databaseAtPath(file);
        NBServer* server = NBServer::server();
        server->setAddress("bench.example.test");
        db->registerServerList({server});
        db->insertNewsgroups(makeGroups(server, count));
        db->updateServerNewsgroupCount(server);
    }
    for (auto _ : state) {
        auto db = NBNewsgroupDatabase::databaseAtPath(file);
        // A new server object on each pass starts without what the last pass loaded; it gets the
        // same address as the one used to fill the file.
        NBServer* server = NBServer::server();
        server->setAddress("bench.example.test");
        db->registerServerList({server});
        db->fetchServerInfo(server);
        db->loadServerNewsgroups(server);
        auto entries =
            db->newsgroupsAtHierarchyPath({"alt", "binaries"}, server, NBNewsgroupDatabase::kSortByName);
        benchmark::DoNotOptimize(entries);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_LoadAndBrowse)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_BrowseTopLevel(benchmark::State& state) {
    TempFolder folder;
    auto db = NBNewsgroupDatabase::databaseAtPath(folder.file(NBNewsgroupDatabase::kFileName));
    NBServer* server = NBServer::server();
    server->setAddress("bench.example.test");
    db->registerServerList({server});
    db->insertNewsgroups(makeGroups(server, static_cast<int>(state.range(0))));
    for (auto _ : state) {
        // The empty path asks for the top of the tree, where the generated names have only eight
        // different first parts, however many groups lie below.
        auto entries = db->newsgroupsAtHierarchyPath({}, server, "Size");
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_BrowseTopLevel)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace
