// SPDX-License-Identifier: MIT
// The whole road of a release on loopback: a file of NB_BENCH_ROAD_MB
// megabytes (1000 by default) stored in ten RAR volumes with a PAR 2.0 set
// (5% recovery) is posted to a private INN with one article left out. The
// headers are loaded, the file group is handed to the transfers controller,
// and the run ends when the group's completion notice arrives: download,
// verification, fetching the recovery volumes it needs, repair, extraction.
// Counters split the time and the process's CPU time before extraction from
// extraction itself, and give the peak memory of the process. The argument
// says whether the PAR 2.0 check may take the CRCs the downloads kept of what
// they wrote (1, the program's way) or must read every file back (0).
//
// BM_NZBGetRoad runs the same NZB through NZBGet (when NB_BENCH_NZBGET is set
// and nzbget is installed): download, par check and repair, no unpacking
// (it has no unrar here), with the same eight connections.
//
// Needs root, INN and par2 (it skips otherwise).
#include "DecoderTestSupport.h"
#include "EngineTestSupport.h"
#include "FakeApplicationServices.h"
#include "INNServer.h"
#include "NZBGetRun.h"
#include "NBDownloadFileGroup.h"
#include "NBEngine.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBServer.h"
#include "NBServerNetwork.h"
#include "NBTransfersController.h"
#include "PAR2File.h"
#include "PAR2Repairer.h"
#include "RAR4TestArchive.h"
#include "ScriptedAlertPresenter.h"
#include "StringEncoding.h"
#include "TestFolder.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace decodetest;

namespace {

constexpr size_t kArticleBytes = 750000;
constexpr size_t kVolumes = 10;
constexpr const char* kStem = "release";
constexpr const char* kContent = "release.mkv";
// The article left out: the third of the fifth volume.
constexpr size_t kDamagedVolume = 5;
constexpr size_t kDamagedPart = 3;

struct PostedFile {
    std::string name;
    std::vector<std::string> ids; // empty where the article was left out
    std::vector<size_t> bytes;
};

struct Road {
    nntptest::INNServer inn;
    nbtest::TestFolder folder;
    std::vector<PostedFile> files;
    size_t contentBytes = 0;
    uint32_t contentCRC = 0;
    std::string error;
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void buildRoad(Road& road) {
    if (std::system("par2 --version >/dev/null 2>&1") != 0) {
        road.error = "par2 is not installed";
        return;
    }
    if (auto why = road.inn.start(); !why.empty()) {
        road.error = why;
        return;
    }
    const char* env = std::getenv("NB_BENCH_ROAD_MB");
    const size_t megabytes = env ? static_cast<size_t>(std::strtoul(env, nullptr, 10)) : 1000;
    const std::string release = road.folder.file("release");
    fs::create_directories(release);
    std::vector<std::string> names;
    {
        Bytes content = randomBytes(megabytes * 1000000, 42);
        road.contentBytes = content.size();
        road.contentCRC = Crc32::compute(content.data(), content.size());
        names = RAR4TestArchive::writeSplitFile(release, kStem, kContent,
                                                std::string(content.begin(), content.end()), kVolumes);
    }
    // About 2,000 source blocks, a multiple of 4 bytes, and 5% recovery.
    const size_t block = ((megabytes * 1000000 / 2000) + 3) / 4 * 4;
    const std::string par2 = "cd '" + release + "' && par2 create -q -q -s" + std::to_string(block) +
                             " -r5 -n7 " + kStem + ".par2 " + kStem + ".part*.rar >/dev/null 2>&1";
    if (std::system(par2.c_str()) != 0) {
        road.error = "par2 create failed";
        return;
    }
    std::vector<std::string> pars;
    for (const auto& entry : fs::directory_iterator(release))
        if (entry.path().extension() == ".par2")
            pars.push_back(entry.path().filename().string());
    std::sort(pars.begin(), pars.end());
    names.insert(names.end(), pars.begin(), pars.end());

    for (size_t f = 0; f < names.size() && road.error.empty(); ++f) {
        PostedFile posted;
        posted.name = names[f];
        const std::string data = readAll(release + "/" + posted.name);
        YEncPostOptions options;
        options.parts = std::max<size_t>(1, (data.size() + kArticleBytes - 1) / kArticleBytes);
        options.name = posted.name;
        options.headers = "";
        auto articles = yencPost(Bytes(data.begin(), data.end()), options);
        articles[0].erase(0, 1);
        for (size_t k = 1; k <= articles.size(); ++k) {
            const size_t partBytes = std::min(kArticleBytes, data.size() - (k - 1) * kArticleBytes);
            posted.bytes.push_back(partBytes);
            if (f + 1 == kDamagedVolume && k == kDamagedPart) {
                posted.ids.emplace_back();
                continue;
            }
            const std::string subject = "[" + std::to_string(f + 1) + "/" + std::to_string(names.size()) +
                                        "] - \"" + posted.name + "\" yEnc (" + std::to_string(k) + "/" +
                                        std::to_string(articles.size()) + ")";
            const std::string id = posted.name + "." + std::to_string(k) + "@bench.test";
            if (!road.inn.postArticle(id, subject, articles[k - 1])) {
                road.error = "posting failed";
                break;
            }
            posted.ids.push_back(id);
        }
        road.files.push_back(std::move(posted));
    }
    fs::remove_all(release);
}

// Built once; destroyed at exit, which stops the INN it started.
Road& road() {
    static Road r;
    static const bool built = (buildRoad(r), true);
    (void)built;
    return r;
}

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpuSeconds(const rusage& u) {
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

double statusMegabytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024.0;
    return 0;
}

// Read in pieces, so the check adds nothing to the peak memory figure.
bool contentIntact(const Road& r, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    Crc32 crc;
    size_t total = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<size_t>(in.gcount());
        crc.update(buffer.data(), got);
        total += got;
    }
    return total == r.contentBytes && crc.value() == r.contentCRC;
}

// One run of the transfers controller over the stored file group, in its
// own data folder.
struct Run {
    nbtest::TestFolder folder;
    platform::RunLoop loop;
    platform::NotificationCenter center;
    std::unique_ptr<NBEngine> engine;
    transferstest::FakeApplicationServices app;
    ScriptedAlertPresenter alerts;
    NBServer* server = nullptr;
    std::shared_ptr<NBNewsgroup> newsgroup;
    std::unique_ptr<NBTransfersController> controller;
    std::string error;

    explicit Run(Road& r) {
        ::setenv("XDG_DATA_HOME", folder.file("data").c_str(), 1);
        engine = std::make_unique<NBEngine>(coretest::testConfiguration(folder, loop, center));
        fs::create_directories(folder.file("downloads"));
        engine->defaults().setString(folder.file("downloads"), "NBDownloadFolder");
        engine->defaults().setBool(false, "NBShouldCreateNewsgroupFolders");
        server = NBServer::server();
        server->setAddress("127.0.0.1");
        server->setPort(r.inn.readerPort());
        server->setUsername("reader");
        server->setPassword(std::string("secret"));
        server->setConnectionLimit(8);
        engine->setServers({server});
        app.currentServer = server;
        newsgroup = NBNewsgroup::newsgroup();
        newsgroup->setName(nntptest::INNServer::kGroup);
        newsgroup->setServer(server);
        auto db = NBNewsgroupDatabase::database();
        db->insertServer(server);
        db->insertNewsgroups({newsgroup});
        app.newsgroups[newsgroup->rowid()] = newsgroup;
        auto op = NBNewsgroupHeaderLoadOperation::recentHeaderLoadOperationForNewsgroup(
            newsgroup, platform::ISOLatin1StringEncoding);
        engine->networkOf(server).queueOperation(op);
        loop.runUntil(
            [&] {
                return op->operationStatus() == NBOperationStatus::Finished ||
                       op->operationStatus() == NBOperationStatus::Errored;
            },
            120);
        if (op->operationStatus() != NBOperationStatus::Finished)
            error = "the header load failed";
        controller = std::make_unique<NBTransfersController>(*engine, &app, &alerts);
    }
    ~Run() {
        controller.reset();
        engine.reset();
        ::unsetenv("XDG_DATA_HOME");
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The item list's hand-off: the stored file group as a download group.
    std::shared_ptr<NBDownloadFileGroup> storedGroup() {
        auto db = NBMessageDatabase::databaseForNewsgroup(newsgroup);
        if (!db)
            return nullptr;
        auto gid = db->fileGroupIDForRowid(1);
        db->loadItemIDs({gid});
        auto fileGroup = refCast<NBFileGroup>(gid->object());
        if (!fileGroup)
            return nullptr;
        db->loadFileGroupContents(*fileGroup, false, true, true, {}, nullptr);
        for (const auto& file : fileGroup->files())
            if (file)
                db->loadFileParts(*file);
        return NBDownloadFileGroup::downloadFileGroupWithFileGroup(*fileGroup, std::nullopt, 0, [] {
            return std::shared_ptr<NBDownloadFile>(std::make_shared<PAR2File>());
        });
    }
};

void BM_TransfersRoad(benchmark::State& state) {
    Road& r = road();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    PAR2Repairer::setUsesWrittenChecksums(state.range(0) != 0);
    double cpu = 0, cpuBeforeExtract = 0, beforeExtract = 0, extract = 0, peak = 0;
    bool intact = true;
    std::string failure;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream("/proc/self/clear_refs") << "5";
        auto run = std::make_unique<Run>(r);
        auto group = run->error.empty() ? run->storedGroup() : nullptr;
        if (!group) {
            state.SkipWithError(run->error.empty() ? "no stored file group" : run->error.c_str());
            return;
        }
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        run->controller->downloadItems({group}, std::nullopt, false);
        // The group's folder is chosen when it is queued.
        const std::string output = group->path() + kContent;
        // Extraction starts when its output appears. A watcher of its own
        // notes the moment and the process's CPU time then: the run loop only
        // wakes for its own work, and per-thread usage would miss the
        // download and post-processing threads.
        std::atomic<bool> split{false};
        std::chrono::steady_clock::time_point extracting{};
        rusage atExtraction{};
        std::jthread watcher([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (fs::exists(output)) {
                    getrusage(RUSAGE_SELF, &atExtraction);
                    extracting = std::chrono::steady_clock::now();
                    split = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const bool noticed = run->loop.runUntil([&] { return !run->app.notices.empty(); }, 3600);
        const auto ended = std::chrono::steady_clock::now();
        watcher.request_stop();
        watcher.join();
        state.PauseTiming();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        cpu += cpuSeconds(after) - cpuSeconds(before);
        cpuBeforeExtract += (split ? cpuSeconds(atExtraction) : cpuSeconds(after)) - cpuSeconds(before);
        peak = std::max(peak, statusMegabytes("VmHWM:"));
        const auto at = split ? extracting : ended;
        beforeExtract += std::chrono::duration<double>(at - started).count();
        extract += std::chrono::duration<double>(ended - at).count();
        if (!noticed || group->error()) {
            failure = group->error().value_or("no completion notice");
            intact = false;
        } else if (!contentIntact(r, output)) {
            failure = "";
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(group->path(), ec))
                failure += entry.path().filename().string() + " " +
                           std::to_string(entry.is_regular_file() ? entry.file_size() : 0) + "; ";
            intact = false;
        }
        run.reset();
        state.ResumeTiming();
    }
    if (!intact) {
        const std::string why = "the extracted file differs from the original: " + failure;
        state.SkipWithError(why.c_str());
    }
    const double runs = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(r.contentBytes) * state.iterations());
    state.counters["content_MB"] = static_cast<double>(r.contentBytes) / 1e6;
    state.counters["cpu_s_per_run"] = cpu / runs;
    state.counters["cpu_s_to_extraction"] = cpuBeforeExtract / runs;
    state.counters["to_extraction_ms"] = beforeExtract * 1000.0 / runs;
    state.counters["extraction_ms"] = extract * 1000.0 / runs;
    state.counters["peak_rss_MB"] = peak;
    PAR2Repairer::setUsesWrittenChecksums(true);
}
BENCHMARK(BM_TransfersRoad)
    ->ArgName("written_crcs")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void writeNZB(const Road& r, const std::string& path) {
    std::ofstream out(path);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    for (size_t f = 0; f < r.files.size(); ++f) {
        const PostedFile& file = r.files[f];
        out << "<file poster=\"bench\" date=\"1\" subject=\"[" << f + 1 << "/" << r.files.size()
            << "] - &quot;" << file.name << "&quot; yEnc (1/" << file.ids.size() << ")\"><groups><group>"
            << nntptest::INNServer::kGroup << "</group></groups><segments>\n";
        // The left-out article stays in the NZB, as an indexer would list it.
        for (size_t p = 0; p < file.ids.size(); ++p) {
            const std::string id =
                file.ids[p].empty() ? file.name + "." + std::to_string(p + 1) + "@bench.test" : file.ids[p];
            out << "<segment bytes=\"" << file.bytes[p] << "\" number=\"" << p + 1 << "\">" << id
                << "</segment>\n";
        }
        out << "</segments></file>\n";
    }
    out << "</nzb>\n";
}

// The damaged volume as NZBGet left it, compared with the posted original
// after repair; every volume is read back through the reference tool.
bool nzbgetRepaired(const std::string& folder) {
    std::string found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == std::string(kStem) + ".part01.rar")
            found = it->path().parent_path().string();
    if (found.empty())
        return false;
    const std::string test = "cd '" + found + "' && unrar t -idq " + kStem + ".part01.rar >/dev/null 2>&1";
    return std::system(test.c_str()) == 0;
}

void BM_NZBGetRoad(benchmark::State& state) {
    Road& r = road();
    if (!r.error.empty() || !std::getenv("NB_BENCH_NZBGET") || access("/usr/bin/nzbget", X_OK) != 0) {
        state.SkipWithError(r.error.empty() ? "set NB_BENCH_NZBGET with nzbget installed to compare"
                                            : r.error.c_str());
        return;
    }
    double cpu = 0, repairedSeconds = 0;
    long peakKB = 0;
    bool intact = true;
    for (auto _ : state) {
        state.PauseTiming();
        nbtest::TestFolder folder;
        const std::string nzb = folder.file("release.nzb");
        writeNZB(r, nzb);
        state.ResumeTiming();
        pid_t child = benchsupport::startNZBGet(
            folder.path(), r.inn.readerPort(),
            {"ParCheck=auto", "ParRepair=yes", "ParThreads=" + std::to_string(state.range(0))}, nzb);
        // NZBGet moves the files and writes its history after the repair and
        // takes a while to shut down: the time that compares is when its log
        // says the repair succeeded.
        const auto started = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> repaired;
        int status = 0;
        rusage usage{};
        while (wait4(child, &status, WNOHANG, &usage) != child) {
            if (!repaired &&
                readAll(folder.file("stdout.log")).find("Successfully repaired") != std::string::npos)
                repaired = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        state.PauseTiming();
        if (repaired)
            repairedSeconds += std::chrono::duration<double>(*repaired - started).count();
        cpu += cpuSeconds(usage);
        peakKB = std::max(peakKB, usage.ru_maxrss);
        if (!nzbgetRepaired(folder.file("dst"))) {
            intact = false;
            std::fprintf(stderr, "nzbget ended with status %d\n", status);
            std::fprintf(stderr, "nzbget's output:\n%s\n%s\n", readAll(folder.file("stdout.log")).c_str(),
                         readAll(folder.file("nzbget.log")).c_str());
        }
        state.ResumeTiming();
    }
    if (!intact)
        state.SkipWithError("nzbget's volumes do not test clean after its repair");
    state.SetBytesProcessed(static_cast<int64_t>(r.contentBytes) * state.iterations());
    state.counters["content_MB"] = static_cast<double>(r.contentBytes) / 1e6;
    state.counters["cpu_s_per_run"] = cpu / static_cast<double>(state.iterations());
    state.counters["peak_rss_MB"] = static_cast<double>(peakKB) / 1024.0;
    state.counters["repaired_ms"] = repairedSeconds * 1000.0 / static_cast<double>(state.iterations());
}
// Its repair on one thread (its default here) and on as many as it likes (0).
BENCHMARK(BM_NZBGetRoad)
    ->ArgName("par_threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace
