// SPDX-License-Identifier: MIT
// The download road end to end against a private INN: a RAR set in three
// volumes with a PAR 2.0 index and volumes is posted with one article left
// out, its headers are loaded into the header database, the file group is
// downloaded through the transfers controller with the real engine, the
// damage is repaired with only the needed volumes, the archive is extracted
// and the PAR 2.0 files go to the trash. Also: a group with too much damage,
// and a process killed while downloading and again while post-processing.
#include "DecoderTestSupport.h"
#include "EngineTestSupport.h"
#include "FakeApplicationServices.h"
#include "INNServer.h"
#include "NBDownloadFileGroup.h"
#include "NBEngine.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBRuleSet.h"
#include "NBMessage.h"
#include "NBServer.h"
#include "NBServerNetwork.h"
#include "NBTransferSettings.h"
#include "NBTransfersController.h"
#include "PAR2File.h"
#include "ScriptedAlertPresenter.h"
#include "StringEncoding.h"
#include "TestFolder.h"
#include "UnRARWorker.h"

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace decodetest;
using transferstest::FakeApplicationServices;

namespace {

// Opens the file in binary mode so the bytes come back unchanged. A file that can't be opened
// gives an empty string rather than a failure, so comparing the result with known contents is what
// catches a missing file.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives an empty path when NB_SOURCE_DIR is not set, which SetUp takes as a reason to skip the
// test.
fs::path rarFixtures() {
    const char* source = std::getenv("NB_SOURCE_DIR");
    return source ? fs::path(source) / ".." / "shared" / "fixtures" / "rar" : fs::path();
}

// Bytes of file data for each article, used by post() to work out how many parts a file needs. It
// is twice the PAR 2.0 block size in makeRelease, so a lost article costs a few blocks and not a
// whole volume.
constexpr size_t kPartSize = 2000;

// The release as a poster makes it: three RAR volumes, then a PAR 2.0 set.
struct Release {
    // The position in this list becomes the file number in the subject, as in "[2/8]" for the
    // second of eight names.
    std::vector<std::string> names; // in posting order
    std::string folder;
    std::string extractedName;
    // Kept in memory, so the tests can compare bytes without going back to the folder the
    // reference was extracted in.
    std::string extracted; // the archive's contents
};

class TransfersINNTest : public ::testing::Test {
protected:
    // A skip returns from SetUp at once and the test body is not run, so the server is started
    // only when the fixtures and par2 are there. XDG_DATA_HOME points into the test folder before
    // an engine exists, which keeps trashed files out of the user's own trash and puts them where
    // trashed() looks.
    void SetUp() override {
        const fs::path fixtures = rarFixtures();
        if (fixtures.empty() || !fs::exists(fixtures / "test_rar_multivolume_single_file.part1.rar"))
            GTEST_SKIP() << "RAR fixtures not found";
        if (std::system("par2 --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "par2 is not installed";
        // start() answers with an empty string when the server is up and otherwise with the
        // reason, which becomes the skip message.
        if (auto why = m_inn.start(); !why.empty())
            GTEST_SKIP() << why;
        ::setenv("XDG_DATA_HOME", m_folder.file("data").c_str(), 1);
    }
    // Runs after a skipped SetUp too; unsetting a variable that was never set does nothing.
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    // Copies the fixture volumes under the new stem, lets par2 build the recovery set beside them,
    // then extracts a second copy to learn the expected contents. It returns a value, so it can
    // use only EXPECT checks, as ASSERT needs a void function. The stem goes into a shell command
    // unquoted and has to be a plain word.
    Release makeRelease(const std::string& stem) {
        Release release;
        release.folder = m_folder.file("release-" + stem);
        fs::create_directories(release.folder);
        const fs::path fixtures = rarFixtures();
        for (int i = 1; i <= 3; ++i) {
            const std::string name = stem + ".part" + std::to_string(i) + ".rar";
            fs::copy_file(fixtures / ("test_rar_multivolume_single_file.part" + std::to_string(i) + ".rar"),
                          release.folder + "/" + name);
            // The copy takes over the permissions of its source, so a read-only fixture would
            // otherwise give a read-only volume.
            fs::permissions(release.folder + "/" + name, fs::perms::owner_write, fs::perm_options::add);
            release.names.push_back(name);
        }
        // Blocks of 1000 bytes, recovery data for 50 percent of them, spread over four volumes.
        // Several volumes are needed for the tests to tell fetching some of them from fetching
        // all.
        const std::string par2 = "cd '" + release.folder + "' && par2 create -q -q -s1000 -r50 -n4 " + stem +
                                 ".par2 " + stem + ".part*.rar >/dev/null 2>&1";
        EXPECT_EQ(std::system(par2.c_str()), 0);
        std::vector<std::string> pars;
        for (const auto& entry : fs::directory_iterator(release.folder))
            if (entry.path().extension() == ".par2")
                pars.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order. Sorting makes the posting order repeatable and
        // puts the index first, since "movie.par2" sorts before "movie.vol...".
        std::sort(pars.begin(), pars.end());
        release.names.insert(release.names.end(), pars.begin(), pars.end());
        // What the archive holds, extracted from an untouched copy of the volumes.
        nbtest::TestFolder reference;
        // All three volumes are copied under their own names, because extraction is started on the
        // first and has to find the others beside it. The release folder stays free of extracted
        // files.
        for (int i = 1; i <= 3; ++i) {
            const std::string name = stem + ".part" + std::to_string(i) + ".rar";
            fs::copy_file(release.folder + "/" + name, reference.file(name));
        }
        UnRARWorker worker;
        EXPECT_TRUE(worker.extractFileAtPath(reference.file(stem + ".part1.rar"))) << worker.status();
        // Each round overwrites the one before, so a Release can describe an archive with one file
        // in it and no more.
        for (const auto& path : worker.extractedFiles()) {
            release.extractedName = fs::path(path).filename().string();
            release.extracted = readAll(path);
        }
        return release;
    }

    // Posts every file of the release in yEnc parts, leaving out the
    // articles `skip` names (file name -> part numbers).
    void post(const Release& release, const std::map<std::string, std::set<size_t>>& skip) {
        // The ASSERT in the loop leaves only this function, not the test that called it; the test
        // is still marked as failed.
        const size_t count = release.names.size();
        for (size_t f = 0; f < count; ++f) {
            const std::string& name = release.names[f];
            const std::string data = readAll(release.folder + "/" + name);
            YEncPostOptions options;
            // Rounds up, so 4001 bytes give (4001 + 1999) / 2000 = 3 parts and 4000 bytes give 2.
            // An empty file would come to 0 and is raised to one part.
            options.parts = std::max<size_t>(1, (data.size() + kPartSize - 1) / kPartSize);
            options.name = name;
            options.headers = "";
            auto articles = yencPost(Bytes(data.begin(), data.end()), options);
            articles[0].erase(0, 1);
            // Parts are counted from 1, as in yEnc subjects, and the numbers in skip follow the
            // same count: {2} leaves out the second article.
            for (size_t k = 1; k <= articles.size(); ++k) {
                auto it = skip.find(name);
                if (it != skip.end() && it->second.count(k))
                    continue;
                // The total still counts the articles left out, so the subjects that do arrive
                // show that the file is incomplete.
                const std::string subject = "[" + std::to_string(f + 1) + "/" + std::to_string(count) +
                                            "] - \"" + name + "\" yEnc (" + std::to_string(k) + "/" +
                                            std::to_string(articles.size()) + ")";
                // File name and part number together make the message ID unique within a release,
                // and the stem in the name keeps releases apart.
                const std::string id = name + "." + std::to_string(k) + "@nimbrel.test";
                ASSERT_TRUE(m_inn.postArticle(id, subject, articles[k - 1])) << subject;
            }
        }
    }

    // Can be called again to stand for a restart: the folder, the run loop and the server object
    // are reused, only the engine is new. A controller refers to the engine it was made with, so
    // makeController has to follow each call.
    void makeEngine() {
        // The old engine is let go first. Assigning alone would build the new one on the same
        // folder while the old one was still alive.
        m_engine.reset();
        m_engine = std::make_unique<NBEngine>(coretest::testConfiguration(m_folder, m_loop, m_center));
        fs::create_directories(m_folder.file("downloads"));
        m_engine->defaults().setString(m_folder.file("downloads"), "NBDownloadFolder");
        m_engine->defaults().setBool(false, "NBShouldCreateNewsgroupFolders");
        // The server is described once and kept, because the newsgroup and the fake application
        // services go on pointing to it after the engine is replaced.
        if (!m_server) {
            m_server = NBServer::server();
            m_server->setAddress("127.0.0.1");
            m_server->setPort(m_inn.readerPort());
            m_server->setUsername("reader");
        }
        m_server->setPassword(std::string("secret"));
        ASSERT_TRUE(m_engine->setServers({m_server}));
        m_app.currentServer = m_server;
    }

    // Loads the group's headers into its header database.
    void loadHeaders() {
        // A test may set its own newsgroup beforehand, as the rule test does to attach a rule set;
        // that one is then loaded instead of a fresh one.
        if (!m_newsgroup)
            m_newsgroup = NBNewsgroup::newsgroup();
        m_newsgroup->setName(nntptest::INNServer::kGroup);
        m_newsgroup->setServer(m_server);
        {
            auto db = NBNewsgroupDatabase::database();
            ASSERT_TRUE(db);
            db->insertServer(m_server);
            db->insertNewsgroups({m_newsgroup});
        }
        // The map is keyed by row ID, so the entry is made only after the newsgroup has been
        // inserted into the database.
        m_app.newsgroups[m_newsgroup->rowid()] = m_newsgroup;
        auto op = NBNewsgroupHeaderLoadOperation::recentHeaderLoadOperationForNewsgroup(
            m_newsgroup, platform::ISOLatin1StringEncoding);
        m_engine->networkOf(m_server).queueOperation(op);
        // Waits for either outcome, so a failed load is reported at once by the check below and
        // not after the full 60 seconds.
        ASSERT_TRUE(m_loop.runUntil(
            [&] {
                return op->operationStatus() == NBOperationStatus::Finished ||
                       op->operationStatus() == NBOperationStatus::Errored;
            },
            60));
        ASSERT_EQ(op->operationStatus(), NBOperationStatus::Finished);
    }

    // The item list's hand-off: the stored file group as a download group.
    std::shared_ptr<NBDownloadFileGroup> storedGroup() {
        // Needs loadHeaders to have run. Gives null after a failed check, so callers assert on the
        // result before using it.
        auto db = NBMessageDatabase::databaseForNewsgroup(m_newsgroup);
        EXPECT_TRUE(db);
        if (!db)
            return nullptr;
        // Each test that comes here posts a single release to its own server, so the group wanted
        // is the first row.
        auto gid = db->fileGroupIDForRowid(1);
        // Fills in the object behind the ID; it is read from gid on the next line.
        db->loadItemIDs({gid});
        auto fileGroup = refCast<NBFileGroup>(gid->object());
        EXPECT_TRUE(fileGroup);
        if (!fileGroup)
            return nullptr;
        db->loadFileGroupContents(*fileGroup, false, true, true, {}, nullptr);
        // The list can have empty places, so each entry is tested before its parts are loaded.
        for (const auto& file : fileGroup->files())
            if (file)
                db->loadFileParts(*file);
        // The factory supplies PAR2File objects for the recovery files, which the cast in the
        // repair test relies on to reach volumeFiles().
        return NBDownloadFileGroup::downloadFileGroupWithFileGroup(*fileGroup, std::nullopt, 0, [] {
            return std::shared_ptr<NBDownloadFile>(std::make_shared<PAR2File>());
        });
    }

    // Needs an engine from makeEngine, as the pointer is dereferenced here. An earlier controller
    // is destroyed before its successor starts.
    void makeController() {
        m_controller.reset();
        m_controller = std::make_unique<NBTransfersController>(*m_engine, &m_app, &m_alerts);
    }

    // Text for failure messages only: the state of the group, then one line for each file, with
    // "-" where there is no error.
    static std::string describe(const NBDownloadFileGroup& group) {
        std::string text = group.path() + " running " + std::to_string(group.isRunning()) +
                           " postprocessing " + std::to_string(group.isPostprocessing()) + "\n";
        for (const auto& f : group.listFiles())
            text += f->path() + " finished " + std::to_string(f->isFinished()) + " status " +
                    std::to_string(f->status()) + " error " + f->error().value_or("-") + "\n";
        return text;
    }

    // Gives false when the time runs out. Nothing in the fixture clears the notices, so a second
    // call in the same test would return at once on the first notice.
    bool waitForNotice(double seconds = 60) {
        return m_loop.runUntil([&] { return !m_app.notices.empty(); }, seconds);
    }

    // The path is XDG_DATA_HOME from SetUp with the usual Trash/files below it. With an error code
    // passed in, a folder that does not exist yet yields an empty set and not an exception.
    std::set<std::string> trashed() {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_folder.file("data/Trash/files"), ec))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Members are destroyed from the last to the first, so the controller goes before the alerts,
    // services and engine it was given, and the server and the folder outlast them all. Keep that
    // order when adding members.
    nntptest::INNServer m_inn;
    nbtest::TestFolder m_folder;
    platform::RunLoop m_loop; // real time: real transfers
    platform::NotificationCenter m_center;
    std::unique_ptr<NBEngine> m_engine;
    FakeApplicationServices m_app;
    ScriptedAlertPresenter m_alerts;
    // Null until the first makeEngine, which fills it in; later calls reuse it.
    NBServer* m_server = nullptr;
    std::shared_ptr<NBNewsgroup> m_newsgroup;
    std::unique_ptr<NBTransfersController> m_controller;
};

TEST_F(TransfersINNTest, AGroupWithAMissingArticleIsRepairedExtractedAndItsPARFilesTrashed) {
    Release release = makeRelease("movie");
    // One article of the second volume is missing, so that volume can't be completed by download
    // and the recovery blocks are needed.
    post(release, {{"movie.part2.rar", {2}}});
    makeEngine();
    loadHeaders();
    auto group = storedGroup();
    ASSERT_TRUE(group);
    // The list of PAR 2.0 files is dereferenced further down, so its absence has to stop the test
    // here.
    ASSERT_TRUE(group->par2Files());
    makeController();
    std::vector<std::string> fetched;
    m_controller->downloadItems({group}, std::nullopt, false);
    ASSERT_TRUE(waitForNotice()) << group->error().value_or("");
    EXPECT_FALSE(group->error()) << *group->error();
    // Names are appended to this path directly, so it has to end with a slash.
    const std::string folder = group->path();
    EXPECT_EQ(readAll(folder + release.extractedName), release.extracted);
    // Only the volumes the repair needed were fetched; every PAR 2.0 file read went to the trash.
    auto index = std::dynamic_pointer_cast<PAR2File>((*group->par2Files())[0]);
    size_t volumesFetched = 0;
    // Adds one for each volume that was downloaded. Of the four volumes asked of par2, one to
    // three satisfy the two checks that follow: none would mean no repair data was fetched, all
    // would mean no choice was made.
    for (const auto& volume : index->volumeFiles())
        volumesFetched += volume->isFinished();
    EXPECT_GE(volumesFetched, 1u);
    EXPECT_LT(volumesFetched, index->volumeFiles().size());
    const auto trash = trashed();
    // Only the index is looked for by name, since which volumes are fetched depends on the blocks
    // the repair needs.
    EXPECT_TRUE(trash.count("movie.par2"));
    // The header database records the group as downloaded.
    auto db = NBMessageDatabase::databaseForNewsgroup(m_newsgroup);
    ASSERT_TRUE(db);
    // Row 1 is the same group that storedGroup loaded.
    auto downloaded = db->numberListQuery("SELECT downloaded FROM file_groups WHERE rowid = 1;");
    ASSERT_TRUE(downloaded && !downloaded->empty());
    EXPECT_EQ(downloaded->front().front(), 1);
    // Whatever is left must share the extension of the extracted file, so a remaining .rar or
    // .par2 file fails the test.
    for (const auto& name : fs::directory_iterator(folder))
        EXPECT_EQ(name.path().extension(), fs::path(release.extractedName).extension()) << name.path();
    // The list shows what is on disk: the extracted file, not the trashed sources.
    for (const auto& file : group->listFiles())
        EXPECT_TRUE(fs::exists(file->path())) << file->path();
    // Nor does the header database take the unpacked and trashed volumes for files on disk.
    auto marked = db->numberListQuery("SELECT COUNT(*) FROM files WHERE downloaded = 1;");
    ASSERT_TRUE(marked && !marked->empty());
    EXPECT_EQ(marked->front().front(), 0);
}

// The files of a finished group that stay on disk are recorded as downloaded,
// as a single file is, so that their rows in the list offer to show them.
TEST_F(TransfersINNTest, TheFilesOfADownloadedGroupLeftOnDiskAreRecordedAsDownloaded) {
    Release release = makeRelease("kept");
    post(release, {});
    makeEngine();
    // Set after makeEngine, because the setting belongs to the engine's own defaults, and before
    // the download starts. Without post-processing the volumes are neither extracted nor trashed
    // and stay on disk.
    m_engine->defaults().setBool(false, transfers::kPostprocessDownloadsKey);
    loadHeaders();
    auto group = storedGroup();
    ASSERT_TRUE(group);
    makeController();
    m_controller->downloadItems({group}, std::nullopt, false);
    ASSERT_TRUE(waitForNotice()) << group->error().value_or("");
    EXPECT_FALSE(group->error()) << *group->error();
    auto db = NBMessageDatabase::databaseForNewsgroup(m_newsgroup);
    ASSERT_TRUE(db);
    // The PAR 2.0 names are built from the stem alone, such as "kept.par2", and hold no ".rar", so
    // the pattern finds just the three archive volumes.
    auto volumes =
        db->numberListQuery("SELECT downloaded FROM files WHERE name LIKE '%.rar%' ORDER BY rowid;");
    ASSERT_TRUE(volumes);
    ASSERT_EQ(volumes->size(), 3u);
    for (const auto& row : *volumes)
        EXPECT_EQ(row.front(), 1);
    // The volumes PAR 2.0 recovery did not need were never fetched, and are not recorded.
    auto unfetched =
        db->numberListQuery("SELECT COUNT(*) FROM files WHERE downloaded = 1 AND name LIKE '%.vol%';");
    ASSERT_TRUE(unfetched && !unfetched->empty());
    EXPECT_EQ(unfetched->front().front(), 0);
}

TEST_F(TransfersINNTest, TooMuchDamageEndsWithAnErrorAndDeletesNothing) {
    Release release = makeRelease("broken");
    std::map<std::string, std::set<size_t>> skip;
    // Takes two articles from each of the three volumes, six in all, to push the damage past what
    // 50 percent recovery data can restore. The PAR 2.0 files are posted whole, so the failure
    // comes from too few blocks and not from a missing index.
    for (const auto& name : release.names)
        if (name.find(".rar") != std::string::npos)
            skip[name] = {1, 2};
    post(release, skip);
    makeEngine();
    loadHeaders();
    auto group = storedGroup();
    ASSERT_TRUE(group);
    makeController();
    m_controller->downloadItems({group}, std::nullopt, false);
    ASSERT_TRUE(waitForNotice()) << describe(*group);
    ASSERT_TRUE(group->error());
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(group->error()->rfind("Not enough recovery blocks, ", 0), 0u) << *group->error();
    const std::string folder = group->path();
    EXPECT_FALSE(fs::exists(folder + release.extractedName));
    // The index is still in the download folder and the trash is empty: a failed repair must leave
    // what a later attempt could use.
    EXPECT_TRUE(fs::exists(folder + "broken.par2"));
    EXPECT_TRUE(trashed().empty());
}

// Three processes work in turn on the same folder. Two children are killed at different stages,
// then the parent restores the transfers and finishes them, so the only state passed from one to
// the next is what was written to disk.
TEST_F(TransfersINNTest, KilledWhileDownloadingAndWhilePostprocessingTheRestartEndsWithTheSameBytes) {
    Release release = makeRelease("crash");
    post(release, {{"crash.part1.rar", {3}}});
    makeEngine();
    loadHeaders();
    auto group = storedGroup();
    ASSERT_TRUE(group);
    // After a fork only the calling thread exists in the child, so an engine carried over would be
    // without its threads. Each process makes its own; the group is held by its own pointer and
    // outlives this reset.
    m_engine.reset();
    // A child forked while a thread of the engine let go of was still ending
    // would inherit the locks that thread held, and wait on them for ever:
    // the children are forked once the process's threads have stayed the
    // same for a while.
    const auto threadCount = [] {
        // Linux lists one entry here for each thread of the process. On an error both iterators
        // are at the end and the count is 0.
        std::error_code ec;
        return std::distance(fs::directory_iterator("/proc/self/task", ec), fs::directory_iterator());
    };
    auto steadySince = std::chrono::steady_clock::now();
    auto lastCount = threadCount();
    ASSERT_TRUE(m_loop.runUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            // Each change starts the half second again, so a thread that ends late in the wait
            // delays the fork.
            if (const auto count = threadCount(); count != lastCount) {
                lastCount = count;
                steadySince = now;
            }
            return now - steadySince > std::chrono::milliseconds(500);
        },
        30));

    // Each child runs the queue until the moment it is killed: first when
    // some files have arrived, then when post-processing has begun.
    auto runChild = [&](const std::function<bool(NBTransfersController&)>& killWhen, bool queueGroup) {
        pid_t child = fork();
        if (child == 0) {
            makeEngine();
            makeController();
            // Slows the transfer before anything is queued, so that the run loop has time to see
            // the kill condition while files are still outstanding.
            m_engine->networkOf(m_server).operationQueue()->setTransferRateLimit(40000);
            // The first child queues the group it inherited in memory. The second has to find it
            // again from what the first left on disk.
            if (queueGroup)
                m_controller->downloadItems({group}, std::nullopt, false);
            else
                m_controller->restoreTransfers();
            m_loop.runUntil([&] { return killWhen(*m_controller); }, 120);
            ::kill(::getpid(), SIGKILL);
            // SIGKILL ends the process without destructors or flushing, as a real crash would.
            // Should control ever get here, _exit also leaves without them and keeps the child
            // from running the rest of the tests.
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    };
    ASSERT_TRUE(runChild(
        [](NBTransfersController& c) {
            // Looks at the first file group in the queue and counts its finished files; with no
            // group queued yet the answer is false and the loop goes on.
            for (const auto& item : c.transfers())
                if (auto g = std::dynamic_pointer_cast<NBDownloadFileGroup>(item)) {
                    size_t done = 0;
                    for (const auto& f : g->listFiles())
                        done += f->isFinished();
                    return done >= 2;
                }
            return false;
        },
        true));
    ASSERT_TRUE(runChild([](NBTransfersController& c) { return c.postprocCount() > 0; }, false));

    // The parent had let go of its engine before the first fork, so this is a third start on the
    // same folder, now without a rate limit.
    makeEngine();
    makeController();
    m_controller->restoreTransfers();
    // Unless the second run got to the end before it was killed, the restored
    // group is completed now.
    ASSERT_TRUE(
        m_loop.runUntil([&] { return !m_app.notices.empty() || m_controller->transfers().empty(); }, 120));
    // Searched for by name, because the second child may have completed the group, leaving nothing
    // in the queue to ask for its path.
    std::string found;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(m_folder.file("downloads"), ec))
        if (entry.path().filename() == release.extractedName)
            found = entry.path().string();
    // Gathered only for the failure message: the files on disk and the state of groups still
    // queued.
    std::string listing;
    for (const auto& entry : fs::recursive_directory_iterator(m_folder.file("downloads"), ec))
        listing += entry.path().string() + "\n";
    for (const auto& item : m_controller->transfers())
        if (auto g = std::dynamic_pointer_cast<NBDownloadFileGroup>(item))
            listing += describe(*g) + g->error().value_or("no error") + "\n";
    ASSERT_FALSE(found.empty()) << listing;
    EXPECT_EQ(readAll(found), release.extracted);
}

// A rule that marks files for download queues them when the header load that
// found them ends; only the matching file is fetched.
TEST_F(TransfersINNTest, ARuleMarkedForDownloadFetchesOnlyTheMatchingFileAfterTheHeaderLoad) {
    const std::string wanted(5000, 'w'), other(5000, 'o');
    // Two files of the same size and number of parts, so only the name in the subject can decide
    // which one is fetched.
    for (const auto& [name, data] : {std::pair{std::string("wanted.bin"), wanted}, {"other.bin", other}}) {
        YEncPostOptions options;
        options.parts = 2;
        options.name = name;
        options.headers = "";
        auto articles = yencPost(Bytes(data.begin(), data.end()), options);
        articles[0].erase(0, 1);
        for (size_t k = 1; k <= articles.size(); ++k)
            ASSERT_TRUE(m_inn.postArticle(name + "." + std::to_string(k) + "@nimbrel.test",
                                          "\"" + name + "\" yEnc (" + std::to_string(k) + "/2)",
                                          articles[k - 1]));
    }
    makeEngine();
    // The controller has to exist before the headers are loaded, since the download is queued when
    // the load ends; the test never calls downloadItems itself.
    makeController();
    using platform::Value;
    using platform::ValueDictionary;
    // The text is found in the subject "wanted.bin" yEnc (1/2) and not in those of other.bin.
    const Value filter(
        ValueDictionary{{"Type", Value("Subject")}, {"Selection", Value(0)}, {"Text", Value("wanted")}});
    const Value rule(ValueDictionary{
        {"Name", Value("fetch wanted")},
        {"AnyOrAll", Value("Any")},
        {"Filters", Value(platform::ValueArray{filter})},
        {"Actions", Value(platform::ValueArray{Value(ValueDictionary{{"Type", Value("Add to downloads")}})})},
        {"Active", Value(true)},
        {"uuid", Value("rule-1")}});
    // Made here so that the rule set is attached before the load; loadHeaders keeps a newsgroup
    // that is already set.
    m_newsgroup = NBNewsgroup::newsgroup();
    m_newsgroup->setRuleSet(NBRuleSet::ruleSetWithList({rule}, m_newsgroup));
    ASSERT_TRUE(m_newsgroup->ruleSet());
    loadHeaders();
    ASSERT_TRUE(waitForNotice());
    std::set<std::string> names;
    std::string found;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(m_folder.file("downloads"), ec)) {
        // All names are collected, not just the wanted one, so that the check below can show that
        // other.bin was not fetched.
        names.insert(entry.path().filename().string());
        if (entry.path().filename() == "wanted.bin")
            found = entry.path().string();
    }
    EXPECT_FALSE(names.count("other.bin"));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(readAll(found), wanted);
}

// Saving articles writes their raw lines into one file, in the order asked.
TEST_F(TransfersINNTest, SavedArticlesLandRawInOneFile) {
    // Posted one after the other into an otherwise empty group, so that they become rows 1 and 2
    // used below.
    ASSERT_TRUE(m_inn.postArticle("first@nimbrel.test", "First", "the first body\n"));
    ASSERT_TRUE(m_inn.postArticle("second@nimbrel.test", "Second", "the second body\n"));
    makeEngine();
    loadHeaders();
    makeController();
    auto db = NBMessageDatabase::databaseForNewsgroup(m_newsgroup);
    ASSERT_TRUE(db);
    std::vector<NBRef<NBDatabaseObjectID>> ids{db->messageIDForRowid(1), db->messageIDForRowid(2)};
    db->loadItemIDs(ids);
    std::vector<NBRef<NBMessage>> messages;
    // Keeps the order of the IDs, which is the order the articles are expected to have in the
    // saved file.
    for (const auto& id : ids) {
        auto message = refCast<NBMessage>(id->object());
        ASSERT_TRUE(message);
        messages.push_back(message);
    }
    const std::string path = m_folder.file("saved.txt");
    m_controller->downloadMessages(messages, path);
    ASSERT_EQ(m_controller->transfers().size(), 1u);
    // Waits on the transfer itself and not on a notice; the finished item is still in the list,
    // which front() depends on.
    ASSERT_TRUE(m_loop.runUntil([&] { return m_controller->transfers().front()->isFinished(); }, 60));
    const std::string saved = readAll(path);
    const auto first = saved.find("the first body");
    const auto second = saved.find("the second body");
    ASSERT_NE(first, std::string::npos) << saved;
    ASSERT_NE(second, std::string::npos) << saved;
    // Both positions are known to be valid by now, so comparing them compares the order of the
    // articles.
    EXPECT_LT(first, second);
    // Finding a header line shows that whole articles are saved and not just their bodies.
    EXPECT_NE(saved.find("Message-ID: <first@nimbrel.test>"), std::string::npos) << saved;
}

} // namespace
