// SPDX-License-Identifier: MIT
// File downloads through the real article decoder against private INN
// instances: byte-identical yEnc files, several at once on several
// connections, a resume after the downloading process was killed, the backup
// server, and articles missing everywhere.
#include "DecoderTestSupport.h"
#include "RealDecoderDownloadTest.h"
#include "INNServer.h"
#include "Crc32.h"
#include "NBBinaryDecoder.h"
#include "NBDownloadFile.h"
#include "NBFileDownloadOperation.h"
#include "NBFilePart.h"
#include "NBServerNetwork.h"
#include "NBTransfersDatabase.h"
#include "NNTPSocket.h"
#include "NNTPTestServer.h"
#include "TestFolder.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace decodetest;

namespace {

using Folder = nbtest::TestFolder;

// Posts seeded random files as yEnc articles to private news servers, fetches them with the real
// download operation and compares the bytes on disk with those posted. PostedFile carries the
// truth through a test: makePost fills it, postTo sends chosen parts to a server, and downloadItem
// turns the same IDs into a queue item. The fixture's download then runs one operation to its end
// on the calling thread, over a connection of its own. Queue state lives in a transfers database
// in the test folder, which has to hold the item before the download when a test checks resuming
// or removal from the queue.
Bytes randomData(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (auto& b : out)
        b = static_cast<uint8_t>(random());
    return out;
}

// A file that is missing or cannot be opened gives an empty string, so the comparison after it
// fails and its message shows size 0.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ids[i] and articles[i] both belong to part i + 1, and data is the whole file before encoding,
// which is what a finished download has to equal.
struct PostedFile {
    Bytes data;
    std::string name;
    std::vector<std::string> ids;
    std::vector<std::string> articles;
};

// Builds the articles and their IDs without contacting a server, so one post can go to several
// servers with different parts left out.
PostedFile makePost(const std::string& name, size_t size, size_t parts, unsigned seed) {
    PostedFile post;
    post.data = randomData(size, seed);
    post.name = name;
    YEncPostOptions options;
    options.parts = parts;
    options.name = name;
    options.headers = "";
    post.articles = yencPost(post.data, options);
    post.articles[0].erase(0, 1); // INN adds the header block itself
    // The seed is part of the ID, which keeps posts with different seeds apart: part 1 of
    // thirty.bin with seed 30 becomes thirty.bin.part1.30 before the @.
    for (size_t i = 1; i <= parts; ++i)
        post.ids.push_back(name + ".part" + std::to_string(i) + "." + std::to_string(seed) + "@nimbrel.test");
    return post;
}

// Posts the parts whose index (0-based) `include` accepts.
bool postTo(nntptest::INNServer& inn, const PostedFile& post, const std::function<bool(size_t)>& include) {
    for (size_t i = 0; i < post.articles.size(); ++i) {
        if (!include(i))
            continue;
        // Subjects count parts from 1 while include sees indexes from 0, so i = 1 of four articles
        // is sent as (2/4).
        const std::string subject =
            post.name + " (" + std::to_string(i + 1) + "/" + std::to_string(post.articles.size()) + ")";
        // The first refused article ends the posting with false; parts sent before it stay on the
        // server.
        if (!inn.postArticle(post.ids[i], subject, post.articles[i]))
            return false;
    }
    return true;
}

// Describes the post as a queue item. The path starts as the folder with a trailing slash and is
// the full file name once the download has run. The total is the decoded size, and each part gets
// its index as article number, index + 1 as part number and 0 as its size.
std::shared_ptr<NBDownloadFile> downloadItem(const PostedFile& post, const std::string& folder) {
    auto file = std::make_shared<NBDownloadFile>();
    file->setName(post.name);
    file->setFileType("bin");
    file->setPath(folder + "/");
    file->setBytesTotal(static_cast<int64_t>(post.data.size()));
    std::vector<std::shared_ptr<NBFilePart>> parts;
    for (size_t i = 0; i < post.ids.size(); ++i)
        parts.push_back(std::make_shared<NBFilePart>(post.ids[i], static_cast<int64_t>(i),
                                                     static_cast<int32_t>(i + 1), 0));
    file->setParts(parts);
    return file;
}

NBServer* readerServer(nntptest::INNServer& inn) {
    return nntptest::makeTestServer("127.0.0.1", inn.readerPort(), false, "reader", std::string("secret"));
}

class FileDownloadINNTest : public RealDecoderDownloadTest {
protected:
    // Runs the item to completion before returning, so callers can check the status and the file
    // at once. A failed connect is recorded as a test failure but does not stop the helper.
    std::shared_ptr<NBFileDownloadOperation> download(NBServer* server,
                                                      const std::shared_ptr<NBDownloadFile>& file,
                                                      bool ignoreMissing = false, double bandwidth = 0) {
        auto socket = NNTPSocket::socketForServer(server);
        EXPECT_EQ(socket->connect(), NNTPErrNone);
        // A bandwidth of 0 means that no limit is set on the socket.
        if (bandwidth > 0)
            socket->setBandwidthLimit(bandwidth);
        auto op = NBFileDownloadOperation::downloadOperationForFile(file);
        op->setIgnoreMissingParts(ignoreMissing);
        // No queue schedules the operation here, so the helper marks it as running itself before
        // it drives it.
        op->setStatus(NBNetworkOperationStatus::Running);
        op->runWithSocket(socket);
        socket->quit();
        // Unlinks the item from the finished operation, so the same item can be given to a new
        // one, as the retry of the strict download does. The returned pointer keeps the operation
        // alive for the caller.
        file->setOperation(nullptr);
        return op;
    }
};

TEST_F(FileDownloadINNTest, ThreeAndThirtyPartFilesArriveByteIdentical) {
    nntptest::INNServer inn;
    if (auto why = inn.start(); !why.empty())
        GTEST_SKIP() << why;
    NBServer* server = readerServer(inn);
    // The part count serves as the seed too. The files average 100000 bytes a part for three.bin
    // and 30000 for thirty.bin.
    for (auto [name, size, parts] : {std::tuple<const char*, size_t, size_t>{"three.bin", 300000, 3},
                                     std::tuple<const char*, size_t, size_t>{"thirty.bin", 900000, 30}}) {
        auto post = makePost(name, size, parts, static_cast<unsigned>(parts));
        ASSERT_TRUE(postTo(inn, post, [](size_t) { return true; }));
        auto file = downloadItem(post, m_folder.path());
        auto op = download(server, file);
        EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished)
            << name << " " << file->error().value_or("");
        EXPECT_EQ(file->path(), m_folder.file(name));
        const std::string got = readFile(m_folder.file(name));
        EXPECT_TRUE(got == std::string(post.data.begin(), post.data.end())) << name << " " << got.size();
        // Written whole and in order: the CRCs of what was written stay with
        // the item for its PAR 2.0 check, for as long as the file is unchanged.
        auto sums = file->writtenChecksums();
        ASSERT_TRUE(sums) << name;
        EXPECT_EQ(sums->length(), post.data.size());
        EXPECT_EQ(sums->crc(), Crc32::compute(post.data.data(), post.data.size()));
        // Samples every seventh step, beginning with the empty prefix at k = 0. crcOfSteps(k)
        // covers the first k * kStep bytes, and the bound keeps that length within the data.
        for (size_t k = 0; k <= post.data.size() / NBWrittenChecksums::kStep; k += 7)
            EXPECT_EQ(sums->crcOfSteps(k), Crc32::compute(post.data.data(), k * NBWrittenChecksums::kStep));
        struct stat st {};
        ASSERT_EQ(::stat(m_folder.file(name).c_str(), &st), 0);
        EXPECT_TRUE(sums->matches(st));
        // The temporary stream closes at the end of the statement, so the extra byte is on disk
        // before the next stat, and the changed file must no longer match the sums.
        std::ofstream(m_folder.file(name), std::ios::app) << "x";
        ASSERT_EQ(::stat(m_folder.file(name).c_str(), &st), 0);
        EXPECT_FALSE(sums->matches(st));
    }
}

// The child process downloads and is killed midway; the parent then continues with nothing but the
// database row and the partial file.
TEST_F(FileDownloadINNTest, AKilledDownloadResumesFromTheStoredPoint) {
    nntptest::INNServer inn;
    if (auto why = inn.start(); !why.empty())
        GTEST_SKIP() << why;
    NBServer* server = readerServer(inn);
    auto post = makePost("resume.bin", 900000, 30, 77);
    ASSERT_TRUE(postTo(inn, post, [](size_t) { return true; }));
    auto file = downloadItem(post, m_folder.path());
    const std::string dbPath = m_folder.file("transfers.db");
    {
        // The block releases this handle before the fork, so it is not carried into the child.
        auto db = NBTransfersDatabase::databaseAtPath(dbPath);
        ASSERT_TRUE(db && db->insertDownloadFiles({file}));
    }
    // After the fork the child advances its own copy of the item. The parent's copy learns nothing
    // of it, so the resume point can come from the database alone.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Slow enough to be stopped in the middle.
        download(server, file, false, 150000);
        // Leaves without running destructors or the rest of the test, which would otherwise clean
        // up the folder that the parent still uses.
        _exit(0);
    }
    int stored = 0;
    // Waits until 8 of the 30 parts are recorded, with at most 400 sleeps of 25 ms, about 10
    // seconds plus the queries.
    for (int i = 0; i < 400 && stored < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        auto db = NBTransfersDatabase::databaseAtPath(dbPath);
        // The column can be NULL for a row without a resume point; it then counts as 0, as does a
        // query without rows, and the polling goes on.
        auto rows = db->numberListQuery("SELECT IFNULL(lastsegment, 0) FROM downloads;");
        stored = rows && !rows->empty() ? static_cast<int>(rows->front().front()) : 0;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaps the child, so it has surely stopped writing before the file and the database are read
    // again. WIFSIGNALED then tells a kill from a download that ended by itself through _exit.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(stored, 8);

    // A restart: the queue comes back from the database.
    auto db = NBTransfersDatabase::databaseAtPath(dbPath);
    auto list = db->transferList();
    ASSERT_TRUE(list);
    auto restored = std::dynamic_pointer_cast<NBDownloadFile>(list->front());
    ASSERT_TRUE(restored);
    // At 0 the run would be a plain full download and at 30 nothing would be left to fetch; only a
    // value between them tests a resume.
    ASSERT_GT(restored->lastSegment(), 0);
    ASSERT_LT(restored->lastSegment(), 30);
    EXPECT_EQ(restored->path(), m_folder.file("resume.bin"));
    const int resumedAt = restored->lastSegment();
    auto op = download(server, restored);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished) << restored->error().value_or("");
    const std::string got = readFile(m_folder.file("resume.bin"));
    EXPECT_TRUE(got == std::string(post.data.begin(), post.data.end()))
        << got.size() << " from " << resumedAt;
    // Bytes before the resume point were not seen by this run: it keeps no CRCs.
    EXPECT_FALSE(restored->writtenChecksums());
    // Finished downloads outside a group leave the queue.
    EXPECT_FALSE(db->transferList());
}

TEST_F(FileDownloadINNTest, FilesOnSeveralConnectionsAtOnceShareOneTransferQueue) {
    nntptest::INNServer inn;
    if (auto why = inn.start(); !why.empty())
        GTEST_SKIP() << why;
    NBServer* server = readerServer(inn);
    constexpr size_t kFiles = 4;
    std::vector<PostedFile> posts;
    NBTransfersDatabase::ItemList queue;
    std::vector<std::shared_ptr<NBDownloadFile>> files;
    for (size_t f = 0; f < kFiles; ++f) {
        posts.push_back(
            makePost("many" + std::to_string(f) + ".bin", 600000, 12, static_cast<unsigned>(40 + f)));
        ASSERT_TRUE(postTo(inn, posts.back(), [](size_t) { return true; }));
        files.push_back(downloadItem(posts.back(), m_folder.path()));
        // The queue holds the same objects as files, so what is stored in the database is what the
        // threads download.
        queue.push_back(files.back());
    }
    auto db = NBTransfersDatabase::databaseAtPath(m_folder.file("transfers.db"));
    ASSERT_TRUE(db && db->insertDownloadFiles(queue));

    // Every part of every file stores its resume point in the one database
    // while the articles of the other files are in flight.
    std::vector<std::shared_ptr<NBFileDownloadOperation>> ops(kFiles);
    std::vector<std::thread> connections;
    // ops has its full size before the threads start and each thread writes its own element, so no
    // lock is needed. f is captured by value because the loop goes on changing it.
    for (size_t f = 0; f < kFiles; ++f)
        connections.emplace_back([&, f] { ops[f] = download(server, files[f]); });
    // The results may be read only after every thread has ended.
    for (auto& connection : connections)
        connection.join();
    for (size_t f = 0; f < kFiles; ++f) {
        EXPECT_EQ(ops[f]->operationStatus(), NBNetworkOperationStatus::Finished)
            << posts[f].name << " " << files[f]->error().value_or("");
        const std::string got = readFile(m_folder.file(posts[f].name));
        EXPECT_TRUE(got == std::string(posts[f].data.begin(), posts[f].data.end()))
            << posts[f].name << " " << got.size();
    }
    // Each finished file left the queue: no write of one download was lost to another's.
    EXPECT_FALSE(db->transferList());
}

// Uses two servers and skips if either cannot start. Part 2 of the first file must come from the
// backup; part 3 of the second was posted to neither.
TEST_F(FileDownloadINNTest, BackupServerSuppliesMissingArticlesAndMissingEverywhereIsReported) {
    nntptest::INNServer primary;
    nntptest::INNServer backup;
    if (auto why = primary.start(); !why.empty())
        GTEST_SKIP() << why;
    if (auto why = backup.start(); !why.empty())
        GTEST_SKIP() << why;
    NBServer* primaryServer = readerServer(primary);
    NBServer* backupServer = readerServer(backup);
    primaryServer->setBackupServer(backupServer);
    NBServerNetwork::of(backupServer);

    // Part 2 only on the backup.
    auto post = makePost("backup.bin", 200000, 4, 5);
    // Index 1 is part 2, so the primary lacks it while the backup has the full post.
    ASSERT_TRUE(postTo(primary, post, [](size_t i) { return i != 1; }));
    ASSERT_TRUE(postTo(backup, post, [](size_t) { return true; }));
    auto file = downloadItem(post, m_folder.path());
    auto op = download(primaryServer, file);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished) << file->error().value_or("");
    EXPECT_TRUE(readFile(m_folder.file("backup.bin")) == std::string(post.data.begin(), post.data.end()));

    // Part 3 nowhere.
    auto gone = makePost("gone.bin", 200000, 4, 6);
    ASSERT_TRUE(postTo(primary, gone, [](size_t i) { return i != 2; }));
    auto goneFile = downloadItem(gone, m_folder.path());
    auto goneOp = download(primaryServer, goneFile, true);
    // Skipping lets the run go past the gap, yet the part is still listed and the item still
    // carries an error text.
    EXPECT_EQ(goneOp->missingPartNumbers(), std::vector<int32_t>{3});
    ASSERT_TRUE(goneFile->error());
    EXPECT_NE(goneFile->error()->find("1 of 4 parts missing: 3"), std::string::npos) << *goneFile->error();
    // Without skipping, the same file fails with the missing article.
    Folder other;
    // A folder of its own keeps this partial gone.bin apart from the one already written under the
    // same name.
    auto strict = downloadItem(gone, other.path());
    auto strictOp = download(primaryServer, strict, false);
    EXPECT_EQ(strictOp->operationStatus(), NBNetworkOperationStatus::Errored);
    EXPECT_EQ(strictOp->socketError(), NNTPErrNoSuchArticle);
    ASSERT_TRUE(strict->error());
    // The controller's later retry skips the gap and resumes after it, untroubled by the old error.
    auto retryOp = download(primaryServer, strict, true);
    EXPECT_EQ(retryOp->operationStatus(), NBNetworkOperationStatus::Finished) << strict->error().value_or("");
    // Stopping at the gap and resuming must leave the same bytes as skipping it in one run.
    EXPECT_EQ(readFile(strict->path()), readFile(goneFile->path()));
}

} // namespace
