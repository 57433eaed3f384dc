// SPDX-License-Identifier: MIT
// Queueing, finishing, retries, removing and quitting, with operations that
// are recorded instead of reaching a server and ended by the test.
#include "TransfersTestSupport.h"

#include "Action.h"
#include "DecoderTestSupport.h"
#include "FakeNNTPServer.h"
#include "NBFileNZB.h"
#include "NBFileUploadOperation.h"
#include "NBServerNetwork.h"
#include "NBUploadFile.h"
#include "NBUploadProgressStore.h"

#include <algorithm>

using namespace transferstest;

namespace {

// Counts how often this very file object was queued for download. The cast gives null for other
// kinds of operation, which are skipped, and files are compared by pointer, not by name. A retry
// queues an operation again, so the tests take the count before a failure and expect it to rise by
// one.
size_t countOf(const std::vector<std::shared_ptr<NBNetworkOperation>>& ops,
               const std::shared_ptr<NBTransferFile>& file) {
    return static_cast<size_t>(std::count_if(ops.begin(), ops.end(), [&](const auto& op) {
        auto d = std::dynamic_pointer_cast<NBFileDownloadOperation>(op);
        return d && d->file() == file;
    }));
}

TEST(TransfersRetryDelay, FollowsTheTableAndStaysAtTenMinutes) {
    // Waits are in seconds, indexed by the retries already made. Indexes 0 to 5 climb from 10 to
    // 300, index 6 reaches 600, and 7 and 8 check that the wait stays there rather than running
    // off the end of the table.
    const double expected[] = {10, 20, 30, 60, 120, 300, 600, 600, 600};
    for (int32_t retries = 0; retries < 9; ++retries)
        EXPECT_EQ(NBTransfersController::retryDelay(retries), expected[retries]) << retries;
}

class TransfersQueueTest : public TransfersTest {};

TEST_F(TransfersQueueTest, AGroupIsStoredWithItsVolumesButOnlyDataAndIndexAreFetched) {
    // With recovery on, the two archives and the index are queued, three operations, while the two
    // volumes are held back. With recovery off there is no later repair to hold them for, so all
    // five files are queued.
    for (bool recovery : {true, false}) {
        // Drops the first round's operations, so that the counts below belong to this round's
        // group alone.
        m_queued.clear();
        m_engine->defaults().setBool(recovery, transfers::kPerformPARRecoveryKey);
        const std::string name = recovery ? "with recovery" : "without recovery";
        auto g = group(name, {"a.rar", "a.r00"}, "a.par2", {"a.vol0+1.par2", "a.vol1+2.par2"});
        m_controller->downloadItems({g}, std::nullopt, false);

        // The operations and the files the group lists must agree: a volume held back is missing
        // from both, though the group still owns it.
        const auto ops = queuedOperations();
        EXPECT_EQ(ops.size(), recovery ? 3u : 5u) << name;
        EXPECT_EQ(g->listFiles().size(), recovery ? 3u : 5u) << name;
        EXPECT_EQ(g->path(), m_downloads + "/" + name + "/");
        for (const auto& op : ops)
            EXPECT_TRUE(std::dynamic_pointer_cast<NBFileDownloadOperation>(op)->ignoreMissingParts());
        // The database keeps the group with every file, volumes included.
        auto list = stored();
        // The group of the first round is still stored when the second one is checked, so the
        // newest entry is read from the back of the list.
        ASSERT_TRUE(list);
        auto restored = std::dynamic_pointer_cast<NBDownloadFileGroup>(list->back());
        ASSERT_TRUE(restored);
        EXPECT_EQ(restored->allFiles().size(), 5u);
    }
}

// A release opened from an NZB is queued as one from the headers is: its
// archives and its index file, the recovery volumes kept for a repair.
TEST_F(TransfersQueueTest, AnNZBReleaseFetchesItsDataAndIndexButNotItsVolumes) {
    // The document is built by hand so that the names, and with them the split into data, index
    // and volumes, come only from the quoted part of each subject line.
    std::string document = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n<nzb "
                           "xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    // One index, two archives and two volumes, each a complete file of one segment. The files
    // differ only in name, so nothing but the name can decide which of them are fetched.
    for (const char* name : {"movie.par2", "movie.part01.rar", "movie.part02.rar", "movie.vol000+064.par2",
                             "movie.vol064+128.par2"})
        document += std::string("<file poster=\"p\" date=\"1\" subject=\"release - &quot;") + name +
                    "&quot; yEnc (1/1)\"><groups><group>alt.binaries.test</group></groups><segments>"
                    "<segment bytes=\"100\" number=\"1\">" +
                    name + "@nzb.test</segment></segments></file>\n";
    document += "</nzb>\n";
    std::string error;
    auto read = NBFileNZB::fileGroupWithNZBData(document, "movie", m_server, error);
    ASSERT_TRUE(read) << error;
    // The callback supplies the object for a PAR2 file, which lets the NZB reader build the item
    // without choosing that class itself.
    auto item = NBFileNZB::downloadItem(
        *read, [] { return std::shared_ptr<NBDownloadFile>(std::make_shared<PAR2File>()); });
    ASSERT_TRUE(item);
    m_controller->downloadItems({item}, std::nullopt, false);
    std::vector<std::string> fetched;
    for (const auto& op : queuedOperations())
        fetched.push_back(std::dynamic_pointer_cast<NBFileDownloadOperation>(op)->file()->name());
    // Sorted because this test is about which files are fetched, not about the order in which they
    // were queued.
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (std::vector<std::string>{"movie.par2", "movie.part01.rar", "movie.part02.rar"}));
}

// A group's name comes from outside, so it must not be able to climb out of the downloads folder.
// Slashes become colons, which turns "../../etc/evil" into the single component "..:..:etc:evil".
TEST_F(TransfersQueueTest, GroupFoldersAreOneSafeComponentAndNeverShared) {
    auto first = group("../../etc/evil", {"x.bin"});
    auto second = group("../../etc/evil", {"x.bin"});
    m_controller->downloadItems({first, second}, std::nullopt, false);
    EXPECT_EQ(first->path(), m_downloads + "/..:..:etc:evil/");
    // Both groups were queued in one call under the same name. The second gets the suffix ".2", so
    // equally named files such as x.bin cannot overwrite each other.
    EXPECT_EQ(second->path(), m_downloads + "/..:..:etc:evil.2/");
    // The files inside a group take the group's final folder, after the name has been made safe.
    EXPECT_EQ(first->listFiles().front()->path(), first->path());
    // A name of just two dots has no slash to replace but would still mean the parent folder, so
    // it gets an underscore in front.
    auto dot = group("..", {"y.bin"});
    m_controller->downloadItems({dot}, std::nullopt, false);
    EXPECT_EQ(dot->path(), m_downloads + "/_../");
}

TEST_F(TransfersQueueTest, NextPutsItemsAtTheTopAndAheadOnTheServer) {
    auto a = file("a.bin");
    auto b = file("b.bin");
    m_controller->downloadItems({a}, std::nullopt, false);
    // The last argument asks for the item to go next. It has two effects, checked separately
    // below: the place in the transfers list and the flag handed to the server's queue.
    m_controller->downloadItems({b}, std::nullopt, true);
    ASSERT_EQ(m_controller->transfers().size(), 2u);
    EXPECT_EQ(m_controller->transfers().front(), b);
    ASSERT_EQ(m_queued.size(), 2u);
    // The recorder keeps the order of the calls, so a is still at index 0 here although b now
    // stands above it in the list.
    EXPECT_FALSE(m_queued[0].next);
    EXPECT_TRUE(m_queued[1].next);
    EXPECT_EQ(m_queued[1].server, m_server);
}

// Pausing is a state of the whole queue: an item added afterwards starts paused, and the setting
// is written to the defaults as well. Resuming must reach the item that was already queued.
TEST_F(TransfersQueueTest, APausedQueueMakesPausedOperations) {
    m_controller->setPaused(true);
    auto a = file("a.bin");
    m_controller->downloadItems({a}, std::nullopt, false);
    EXPECT_TRUE(a->isPaused());
    EXPECT_TRUE(m_engine->defaults().boolForKey(transfers::kDownloadsPausedKey));
    m_controller->setPaused(false);
    EXPECT_FALSE(a->isPaused());
}

TEST_F(TransfersQueueTest, TheIndexFindsQueuedItemsByTheirStoredIdentity) {
    auto a = file("a.bin");
    // The identity is given to the file before it is queued, and the lookup uses the id, not the
    // file object. Cancelling has to take the entry out again, or the index would go on answering
    // with an item that has left the queue.
    NBRef<NBDatabaseObjectID> id = NBDatabaseObjectID::objectID(3, 42, m_newsgroup);
    a->setFileid(NBDownloadFile::sharedObjectID(id));
    m_controller->downloadItems({a}, std::nullopt, false);
    EXPECT_EQ(m_controller->downloadItemForObjectID(id), a);
    m_controller->cancelTransfer(a);
    EXPECT_EQ(m_controller->downloadItemForObjectID(id), nullptr);
}

class TransfersRetryTest : public TransfersTest {};

TEST_F(TransfersRetryTest, ConnectionFailuresAreRetriedOnTheTableForEver) {
    auto a = file("a.bin");
    m_controller->downloadItems({a}, std::nullopt, false);
    // The same steps as in the table test, but driven through real failures. The eighth failure
    // waits 600 seconds like the seventh, which shows that connection failures are not given up
    // after some number of tries.
    const double expected[] = {10, 20, 30, 60, 120, 300, 600, 600};
    for (double delay : expected) {
        const size_t before = countOf(queuedOperations(), a);
        fail(a, NNTPErrConnectionFailed);
        EXPECT_TRUE(m_controller->hasPendingRetry(a));
        // Each wait is checked from both sides. For the first failure, nothing may be queued after
        // 9.5 seconds, and exactly one more operation must be there at 10.5. The clock is the
        // test's own, so the long waits cost no real time.
        m_loop.runUntilTime(m_clock.now() + delay - 0.5);
        EXPECT_EQ(countOf(queuedOperations(), a), before) << delay;
        m_loop.runUntilTime(m_clock.now() + 1);
        EXPECT_EQ(countOf(queuedOperations(), a), before + 1) << delay;
        // Queueing the retry clears the old error, and the operation goes to the front of the
        // server's queue instead of behind everything added since.
        EXPECT_FALSE(a->error());
        EXPECT_TRUE(m_queued.back().next);
    }
}

TEST_F(TransfersRetryTest, EveryFailureOfTheConnectionOrTheDiskFollowsTheSchedule) {
    struct Case {
        NNTPErr error;
        bool retried;
    };
    // Failures that may pass by themselves are retried. A refused login or an article that could
    // not be fetched would fail the same way again, so these wait for the user.
    const Case cases[] = {
        {NNTPErrConnectionClosed, true},  // the server went away mid-download
        {NNTPErrConnectionRefused, true}, // and is not back yet
        {NNTPErrReadFailed, true},        // a reply that was not NNTP
        {NNTPErrReadTimedOut, true},
        {NNTPErrWriteFailed, true},
        {NNTPErrGeneric, true}, // the output file could not be written
        {NNTPErrAuthenticationFailed, false},
        {NNTPErrGetMessageFailed, false},
    };
    for (const auto& c : cases) {
        // A new file for each error, so that its retry count starts at zero and the waits are 10,
        // 20 and 30 seconds whatever the case before it did.
        auto a = file("a" + std::to_string(c.error) + ".bin");
        m_controller->downloadItems({a}, std::nullopt, false);
        for (double delay : {10.0, 20.0, 30.0}) {
            const size_t before = countOf(queuedOperations(), a);
            fail(a, c.error);
            EXPECT_EQ(m_controller->hasPendingRetry(a), c.retried) << c.error;
            m_loop.runUntilTime(m_clock.now() + delay - 0.5);
            EXPECT_EQ(countOf(queuedOperations(), a), before) << c.error;
            m_loop.runUntilTime(m_clock.now() + 1);
            // For an error that is not retried, the count must still be unchanged after the full
            // wait, which catches a retry that was scheduled without being reported as pending.
            EXPECT_EQ(countOf(queuedOperations(), a), before + (c.retried ? 1 : 0)) << c.error;
            // Without a retry there is no newly queued operation to fail, so the later waits do
            // not apply.
            if (!c.retried)
                break;
        }
    }
}

TEST_F(TransfersRetryTest, MissingArticlesAreRetriedTwiceAndSharedCountsStop) {
    auto a = file("a.bin");
    m_controller->downloadItems({a}, std::nullopt, false);
    // Rounds 0 and 1 each bring one retry, and round 2 brings none.
    for (int round = 0; round < 3; ++round) {
        const size_t before = countOf(queuedOperations(), a);
        fail(a, NNTPErrNoSuchArticle);
        // Eleven seconds are enough for the second retry too, so missing articles do not follow
        // the growing table, where the second wait would be 20 seconds.
        m_loop.runUntilTime(m_clock.now() + 11);
        EXPECT_EQ(countOf(queuedOperations(), a), before + (round < 2 ? 1 : 0)) << round;
    }
    // With the retries used up, the error stays on the file, unlike after a retry that was queued.
    EXPECT_TRUE(a->error());

    auto b = file("b.bin");
    m_controller->downloadItems({b}, std::nullopt, false);
    // The count of retries lives on the operation, so a count that is already past the limit stops
    // the first failure seen here from being retried at all.
    std::dynamic_pointer_cast<NBFileDownloadOperation>(b->operation())->setRetries(3);
    const size_t before = countOf(queuedOperations(), b);
    fail(b, NNTPErrNoSuchArticle);
    m_loop.runUntilTime(m_clock.now() + 30);
    EXPECT_EQ(countOf(queuedOperations(), b), before);
}

TEST_F(TransfersRetryTest, ACancelWithdrawsTheRetryAlreadyPending) {
    auto a = file("a.bin");
    m_controller->downloadItems({a}, std::nullopt, false);
    fail(a, NNTPErrConnectionFailed);
    ASSERT_TRUE(m_controller->hasPendingRetry(a));
    m_controller->cancelTransfer(a);
    EXPECT_FALSE(m_controller->hasPendingRetry(a));
    const size_t before = countOf(queuedOperations(), a);
    // Longer than the longest wait of 600 seconds, so a timer left behind by the cancel would have
    // fired by now, whichever step of the table it used.
    m_loop.runUntilTime(m_clock.now() + 700);
    EXPECT_EQ(countOf(queuedOperations(), a), before);
    EXPECT_FALSE(stored()) << "a cancelled item leaves the stored queue";
    // Retrying it by hand queues and stores it again, so a quit does not lose it.
    m_controller->retryTransfer(a);
    EXPECT_EQ(countOf(queuedOperations(), a), before + 1);
    auto list = stored();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
}

TEST_F(TransfersRetryTest, RetryingWhilePausedPutsTheOperationBackPaused) {
    auto a = file("a.bin");
    m_controller->downloadItems({a}, std::nullopt, false);
    // This error schedules a retry by itself. The pause and the retry by hand then come before
    // that timer is due.
    fail(a, NNTPErrGeneric);
    m_controller->setPaused(true);
    m_controller->retryTransfer(a);
    auto op = std::dynamic_pointer_cast<NBNetworkOperation>(a->operation());
    // The retry must respect the paused queue: the operation goes back in, but does not start
    // until the queue is resumed.
    EXPECT_EQ(op->operationStatus(), NBOperationStatus::Paused);
    // A retry of an operation still cancelling withdraws the cancel without queueing it.
    const size_t before = countOf(queuedOperations(), a);
    // An operation that is cancelling has not left its queue yet. Queueing it again would list it
    // twice, so the retry only sets its status back to running and the count stays as it was.
    op->setStatus(NBOperationStatus::Cancelling);
    m_controller->retryTransfer(a);
    EXPECT_EQ(op->operationStatus(), NBOperationStatus::Running);
    EXPECT_EQ(countOf(queuedOperations(), a), before);
}

// A file whose parts were never known, downloaded through its server's real queue.
TEST_F(TransfersRetryTest, AFileWithoutPartsIsReportedOnceAndWaitsForTheUser) {
    // The server accepts the greeting command and answers everything else with 430. A request for
    // an article would therefore show up both as another error and in the list of received
    // commands.
    nntptest::FakeNNTPServer server(nntptest::FakeNNTPServer::replying(
        [](nntptest::FakeConnection&, const std::string& line) -> std::string {
            return line == "MODE READER" ? "200 reader" : "430 no such article";
        }));
    m_server->setPort(server.port());
    ASSERT_TRUE(m_engine->setServers({m_server}));
    // Replaces the recorder of the fixture, so that operations run on the real queue of the
    // server's network and its worker threads.
    m_controller->setOperationQueuer(
        [this](NBServer* target, const NBNetworkOperationQueue::OperationList& ops, bool next) {
            m_engine->networkOf(target).queueOperations(ops, next);
        });
    // Errors are collected from the engine's events, the way an observer would receive them, so an
    // error announced twice is counted twice.
    std::vector<platform::Error> errors;
    auto token = m_engine->door().addObserver([&](const NBEngineEventBatch& batch) {
        for (const auto& event : batch)
            if (auto* e = std::get_if<NBEngineErrorEvent>(&event))
                errors.push_back(e->error);
    });
    auto queue = m_engine->networkOf(m_server).operationQueue();
    // The loop's clock stands still; the door's batches are delivered at once.
    auto pumpUntil = [&](const std::function<bool()>& done) {
        return coretest::pumpDoorUntil(m_loop, *m_engine, done);
    };

    // The second argument is the number of parts. With zero there is nothing to ask the server
    // for, and the operation has to notice that itself.
    auto a = file("a.bin", 0);
    m_controller->downloadItems({a}, std::nullopt, false);
    auto op = std::dynamic_pointer_cast<NBNetworkOperation>(a->operation());
    ASSERT_TRUE(op);
    // Three things are awaited because they need not happen together: the status changes, the
    // error event is delivered, and the operation leaves its queue. Stopping at the first would
    // let the checks below run too early.
    ASSERT_TRUE(pumpUntil([&] {
        return op->operationStatus() == NBOperationStatus::Errored && !errors.empty() && !op->queue();
    }));
    // Once the workers are idle no further event can come from them, and one more pump delivers
    // what they had already sent. Only then does a count of exactly one error mean anything.
    ASSERT_TRUE(queue->waitForWorkers(30));
    pumpUntil([] { return true; });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].localizedDescription(), "The file has no parts to download");
    EXPECT_EQ(a->error(), std::optional<std::string>("The file has no parts to download"));
    // Trying again by itself would only say the same again.
    EXPECT_FALSE(m_controller->hasPendingRetry(a));
    // Moves the clock past the longest wait of 600 seconds, then pumps and waits for the workers
    // again, so a hidden retry would have had time to run and report a second error.
    m_loop.runUntilTime(m_clock.now() + 700);
    pumpUntil([] { return true; });
    ASSERT_TRUE(queue->waitForWorkers(30));
    pumpUntil([] { return true; });
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(op->operationStatus(), NBOperationStatus::Errored);
    EXPECT_TRUE(queue->queuedOperations().empty());
    // A command that starts with either word would have rfind return 0. Neither may appear, since
    // the download must stop before it asks for an article.
    for (const auto& command : server.receivedCommands())
        EXPECT_TRUE(command.rfind("ARTICLE", 0) != 0 && command.rfind("BODY", 0) != 0) << command;
}

// The first article tells the download its file's name; the connection
// breaks before the second, so the download stops there and stays queued. The next launch shows it
// under that name, not the one it was queued under.
TEST_F(TransfersRetryTest, AStoppedDownloadComesBackUnderTheNameItsArticlesGaveIt) {
    // 3000 bytes posted in two parts, so the first article can arrive whole, name included, while
    // the file as a whole remains unfinished.
    const std::string data(3000, 'h');
    decodetest::YEncPostOptions options;
    options.parts = 2;
    options.name = "holiday.jpg";
    options.headers = "Subject: holiday\n";
    const auto articles = decodetest::yencPost(decodetest::Bytes(data.begin(), data.end()), options);
    // Turns the article into the body of a server reply: line feeds become CR LF and a single dot
    // closes it. For example "a\nb" becomes "a\r\nb\r\n."; a last line without a line feed is
    // still ended properly.
    auto dotted = [](const std::string& text) {
        std::string out;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            out += text.substr(start, end - start) + "\r\n";
            start = end + 1;
        }
        return out + ".";
    };
    // Deliberately different from the name inside the articles, so the checks at the end can tell
    // which of the two was kept.
    const std::string queuedName = "Holiday pictures yEnc (1/2)";
    nntptest::FakeNNTPServer server(nntptest::FakeNNTPServer::replying(
        [&](nntptest::FakeConnection&, const std::string& line) -> std::string {
            if (line == "MODE READER")
                return "200 reader";
            if (line == "ARTICLE <holiday.1@test>")
                return "220 0 article\r\n" + dotted(articles[0]);
            // A BODY reply carries no headers, so the text starts after the first blank line; the
            // 2 skips the two line feeds found there. Answering both commands leaves the download
            // free to use either.
            if (line == "BODY <holiday.1@test>")
                return "222 0 body\r\n" + dotted(articles[0].substr(articles[0].find("\n\n") + 2));
            // The connection breaks on the second article.
            return std::string();
        }));
    m_server->setPort(server.port());
    ASSERT_TRUE(m_engine->setServers({m_server}));
    m_controller->setOperationQueuer(
        [this](NBServer* target, const NBNetworkOperationQueue::OperationList& ops, bool next) {
            m_engine->networkOf(target).queueOperations(ops, next);
        });
    auto queue = m_engine->networkOf(m_server).operationQueue();

    auto a = file(queuedName, 2);
    // These ids tie the file to the fake server: it has a reply for the first one and none for the
    // second.
    a->setParts({std::make_shared<NBFilePart>("holiday.1@test", 101, 1, 1500),
                 std::make_shared<NBFilePart>("holiday.2@test", 102, 2, 1500)});
    m_controller->downloadItems({a}, std::nullopt, false);
    auto op = std::dynamic_pointer_cast<NBNetworkOperation>(a->operation());
    ASSERT_TRUE(op);
    // Finished is accepted here as well, so that an unexpected success ends the wait at once and
    // is reported by the status check below instead of as a timeout.
    ASSERT_TRUE(coretest::pumpDoorUntil(m_loop, *m_engine, [&] {
        const auto status = op->operationStatus();
        return (status == NBOperationStatus::Errored || status == NBOperationStatus::Finished) &&
               !op->queue();
    }));
    ASSERT_TRUE(queue->waitForWorkers(30));
    coretest::pumpDoorUntil(m_loop, *m_engine, [] { return true; });
    ASSERT_EQ(op->operationStatus(), NBOperationStatus::Errored);
    // The new name is already on the live file, and its path follows. The rest of the test shows
    // that both were also written to the stored queue.
    EXPECT_EQ(a->name(), "holiday.jpg");
    EXPECT_EQ(a->path(), m_downloads + "/holiday.jpg");

    // Quit keeping the stored queue, and start again.
    m_controller->setTerminator([] {});
    // An unfinished download makes the controller ask first and return false. Answer 1 is the
    // button that saves the queue, and processDue runs what that answer set off. The empty
    // terminator keeps the test itself running.
    if (!m_controller->confirmQuit()) {
        m_alerts.answerSheet(1);
        m_loop.processDue();
    }
    // Restored items look up their newsgroup by row id through the application services, so the
    // group must be registered before the restore.
    m_app.newsgroups[m_newsgroup->rowid()] = m_newsgroup;
    makeController();
    // The new controller gets a queuer that drops the operations. Otherwise the restored file
    // could be downloaded again and change the name being checked.
    m_controller->setOperationQueuer([](NBServer*, const NBNetworkOperationQueue::OperationList&, bool) {});
    m_controller->restoreTransfers();
    ASSERT_EQ(m_controller->transfers().size(), 1u);
    auto restored = std::dynamic_pointer_cast<NBDownloadFile>(m_controller->transfers().front());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->name(), "holiday.jpg");
    EXPECT_EQ(restored->path(), m_downloads + "/holiday.jpg");
    EXPECT_EQ(restored->parts().size(), 2u);
}

class TransfersFinishTest : public TransfersTest {
protected:
    // The base set-up has to run first because the defaults are reached through the engine it
    // makes. With postprocessing off, finishing an item notifies at once, so most tests here need
    // not run the loop.
    void SetUp() override {
        TransfersTest::SetUp();
        m_engine->defaults().setBool(false, transfers::kPostprocessDownloadsKey);
    }
};

TEST_F(TransfersFinishTest, ASingleFileNotifiesAndLeavesTheStoredQueue) {
    auto a = file("a.bin");
    m_controller->downloadItems({a}, std::nullopt, false);
    finish(a);
    ASSERT_EQ(m_app.notices.size(), 1u);
    EXPECT_EQ(m_app.notices[0].title, "Download Complete");
    EXPECT_EQ(m_app.notices[0].description, "a.bin has finished downloading.");
    EXPECT_EQ(m_app.notices[0].path, m_downloads + "/a.bin");
    // A finished file stays visible in the list but no longer counts as active, and a finished row
    // is what makes Clear available.
    EXPECT_FALSE(m_controller->isActive(a));
    EXPECT_TRUE(m_controller->isClearEnabled());
}

TEST_F(TransfersFinishTest, AGroupIsCompletedOnceNotifiedOnceAndForgottenInOneBatch) {
    m_engine->defaults().setBool(false, transfers::kPerformPARRecoveryKey);
    auto g = group("three", {"one.bin", "two.bin", "three.bin"});
    m_controller->downloadItems({g}, std::nullopt, false);
    // A copy of the list, taken before anything finishes, so the indexes below keep meaning the
    // same files while the group changes.
    const auto files = g->listFiles();
    finish(files[0]);
    // A failure that waits for the user (a retried one would say when it comes).
    fail(files[1], NNTPErrGetMessageFailed);
    // Two of three files are settled, one done and one failed, and the group must stay silent
    // until the last one is.
    EXPECT_TRUE(m_app.notices.empty());
    finish(files[2]);
    ASSERT_EQ(m_app.notices.size(), 1u);
    EXPECT_EQ(m_app.notices[0].description, "three has finished downloading.");
    EXPECT_EQ(m_app.notices[0].path, g->path());
    // The failed file does not hold the group back, but its error is carried over to the group, so
    // the completed row still shows that something is missing.
    EXPECT_EQ(g->error(), std::optional<std::string>("failed"));
    EXPECT_FALSE(stored());
}

TEST_F(TransfersFinishTest, FinishedGroupsLeaveTheStoredQueueOneSecondLater) {
    // Overrides the fixture's setting. With postprocessing on, completion is no longer immediate,
    // so the loop has to run before the notice appears and the stored entry is gone.
    m_engine->defaults().setBool(true, transfers::kPostprocessDownloadsKey);
    m_engine->defaults().setBool(false, transfers::kPerformPARRecoveryKey);
    auto g = group("pair", {"one.bin", "two.bin"});
    m_controller->downloadItems({g}, std::nullopt, false);
    finish(g->listFiles()[0]);
    finish(g->listFiles()[1]);
    ASSERT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
    EXPECT_FALSE(stored());
    EXPECT_EQ(m_app.notices.size(), 1u);
}

TEST_F(TransfersFinishTest, AGroupWhoseLastFileFailedWaitsWithoutAnIndexFile) {
    auto g = group("waits", {"one.bin", "two.bin"});
    m_controller->downloadItems({g}, std::nullopt, false);
    finish(g->listFiles()[0]);
    // This error is one of those that are retried, so the group still has work to come. It must
    // neither announce completion nor leave the stored queue.
    fail(g->listFiles()[1], NNTPErrGeneric);
    EXPECT_TRUE(m_app.notices.empty());
    EXPECT_TRUE(stored());
}

TEST_F(TransfersFinishTest, AGroupLeftWithOneFileIsReplacedByIt) {
    m_engine->defaults().setBool(false, transfers::kPerformPARRecoveryKey);
    auto g = group("solo", {"only.bin"});
    m_controller->downloadItems({g}, std::nullopt, false);
    // Kept before finishing, because the group's row is then replaced by this same file object,
    // which the last check compares by pointer.
    auto only = g->listFiles().front();
    finish(only);
    ASSERT_EQ(m_controller->transfers().size(), 1u);
    EXPECT_EQ(m_controller->transfers().front(), only);
}

class TransfersRemoveTest : public TransfersTest {};

TEST_F(TransfersRemoveTest, DeletingAFileOfAGroupTakesOnlyThatFile) {
    auto g = group("g", {"one.bin", "two.bin"});
    m_controller->downloadItems({g}, std::nullopt, false);
    // Held separately, since the group stops listing the file once it is deleted and the checks
    // still need it.
    auto two = g->listFiles()[1];
    m_controller->deleteItems({two});
    EXPECT_EQ(g->listFiles().size(), 1u);
    EXPECT_FALSE(m_controller->isActive(two));
    auto list = stored();
    ASSERT_TRUE(list);
    // The stored copy must shrink together with the live group, or the deleted file would return
    // at the next launch.
    EXPECT_EQ(std::dynamic_pointer_cast<NBDownloadFileGroup>(list->front())->files().size(), 1u);
    m_controller->deleteItems({g});
    EXPECT_TRUE(m_controller->transfers().empty());
    EXPECT_FALSE(stored());
}

TEST_F(TransfersRemoveTest, DeletingLeavesClearEnabledOnlyWhileSomethingIsLeftToClear) {
    m_engine->defaults().setBool(false, transfers::kPostprocessDownloadsKey);
    // Which of a finished file, a second file and a third are deleted, and
    // what the second and third became first.
    struct Case {
        const char* what;
        bool finishSecond;
        bool failThird;
        bool deleteAll;
        bool clearEnabledAfter;
    };
    // Clear depends on what remains, not on what was deleted: a finished or failed row keeps it
    // enabled, and a waiting row does not.
    const Case cases[] = {
        {"the finished row goes, a waiting one stays", false, false, false, false},
        {"another finished row stays", true, false, false, true},
        {"a failed row stays", false, true, false, true},
        {"every row goes", true, true, true, false},
    };
    const Action clear = Action::named("clearButtonPressed:");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The position of the case in the array, 0 to 3, makes the file names of each round
        // different.
        const std::string n = std::to_string(&c - cases);
        auto done = file("done" + n + ".bin");
        auto second = file("second" + n + ".bin");
        auto third = file("third" + n + ".bin");
        m_controller->downloadItems({done, second, third}, std::nullopt, false);
        finish(done);
        if (c.finishSecond)
            finish(second);
        if (c.failThird)
            fail(third, NNTPErrGeneric);
        // The finished first file enables Clear in each case, so the value after the deletion
        // shows a real change or a real survival.
        ASSERT_TRUE(m_controller->isClearEnabled());
        EXPECT_TRUE(m_controller->validateAction(clear));
        if (c.deleteAll)
            m_controller->deleteItems(m_controller->transfers());
        else
            m_controller->deleteItems({done});
        EXPECT_EQ(m_controller->isClearEnabled(), c.clearEnabledAfter);
        // The menu command follows the button.
        EXPECT_EQ(m_controller->validateAction(clear), c.clearEnabledAfter);
        // Empties the list for the next case, and checks at the same time that an empty list
        // leaves Clear disabled.
        m_controller->deleteItems(m_controller->transfers());
        EXPECT_FALSE(m_controller->isClearEnabled());
    }
}

TEST_F(TransfersRemoveTest, ClearTakesFinishedItemsFirstThenFailedOnes) {
    m_engine->defaults().setBool(false, transfers::kPostprocessDownloadsKey);
    std::vector<std::shared_ptr<NBDownloadFile>> done = {file("1.bin"), file("2.bin"), file("3.bin")};
    auto failed = file("4.bin");
    for (const auto& f : done)
        m_controller->downloadItems({f}, std::nullopt, false);
    m_controller->downloadItems({failed}, std::nullopt, false);
    for (const auto& f : done)
        finish(f);
    fail(failed, NNTPErrGeneric);
    // The first press removes the three finished files and leaves the failed one, so Clear stays
    // enabled for a second press that takes it. A failure is thus not swept away together with the
    // successes.
    m_controller->clearFinishedOrErroredFilesFromTransfers();
    EXPECT_EQ(m_controller->transfers().size(), 1u);
    EXPECT_TRUE(m_controller->isClearEnabled());
    m_controller->clearFinishedOrErroredFilesFromTransfers();
    EXPECT_TRUE(m_controller->transfers().empty());
    EXPECT_FALSE(m_controller->isClearEnabled());
    // Clearing leaves the stored queue alone: the failed download comes back at the next launch.
    EXPECT_TRUE(stored());
}

TEST_F(TransfersRemoveTest, QuitAsksWhileWorkIsUnfinishedAndKeepsOrDropsTheQueue) {
    // With nothing queued there is nothing to lose, so quitting is allowed without a sheet.
    EXPECT_TRUE(m_controller->confirmQuit());
    int terminated = 0;
    m_controller->setTerminator([&] { ++terminated; });
    // The answers stand for the buttons: 0 is Don't Quit, 1 is Save Queue & Quit, and -1 is Quit.
    // The refusal comes first, while the counter of terminations must still be zero.
    for (int answer : {0, 1, -1}) {
        m_controller->downloadItems({file("q" + std::to_string(answer) + ".bin")}, std::nullopt, false);
        EXPECT_FALSE(m_controller->confirmQuit());
        ASSERT_EQ(m_alerts.openSheetCount(), 1u);
        EXPECT_EQ(m_alerts.shown().back().request.defaultButton.toStdString(), "Save Queue & Quit");
        EXPECT_EQ(m_alerts.shown().back().request.alternateButton.toStdString(), "Don't Quit");
        EXPECT_EQ(m_alerts.shown().back().request.otherButton.toStdString(), "Quit");
        // An English explanation of the two ways out, not its key.
        EXPECT_TRUE(m_alerts.shown().back().request.informativeText.contains(QStringLiteral("next time")));
        m_alerts.answerSheet(answer);
        m_loop.processDue();
        if (answer == 0) {
            EXPECT_EQ(terminated, 0);
            EXPECT_FALSE(m_controller->transfers().empty());
            // A refused quit keeps the transfers, so they are removed here to start the next
            // answer from an empty list.
            m_controller->deleteItems(m_controller->transfers());
            continue;
        }
        // The counter runs over the whole loop: the saving quit makes it 1 and the plain quit
        // makes it 2.
        EXPECT_EQ(terminated, answer == 1 ? 1 : 2);
        // Once the user has agreed, the quit that follows must pass without asking a second time.
        EXPECT_TRUE(m_controller->confirmQuit());
        // Only the saving answer leaves a stored queue. It is cleared afterwards, so that the
        // check for the last answer does not find the entries of this one.
        EXPECT_EQ(stored().has_value(), answer == 1);
        if (auto db = m_engine->openTransfersDatabase())
            db->clearDownloads();
    }
}

TEST_F(TransfersRemoveTest, RestoringAfterACrashPausesAndQueuesEveryUnfinishedFile) {
    auto a = file("a.bin");
    auto g = group("g", {"one.bin", "two.bin"});
    m_controller->downloadItems({a, g}, std::nullopt, false);
    m_app.quitUnexpectedly = true;
    m_app.newsgroups[m_newsgroup->rowid()] = m_newsgroup;
    makeController();
    // Cleared after the new controller is made and before the restore, so only operations queued
    // by the restore are counted: one for the single file and two for the group.
    m_queued.clear();
    m_controller->restoreTransfers();
    // After a crash the queue comes back paused, yet the operations are made all the same, so
    // resuming is enough to continue.
    EXPECT_TRUE(m_controller->isPaused());
    EXPECT_EQ(m_controller->transfers().size(), 2u);
    EXPECT_EQ(queuedOperations().size(), 3u);
    auto restored = std::dynamic_pointer_cast<NBDownloadFileGroup>(m_controller->transfers().back());
    ASSERT_TRUE(restored);
    // The group keeps its old folder, where files already fetched would be, instead of being given
    // a new one with a suffix.
    EXPECT_EQ(restored->path(), g->path());
}

TEST_F(TransfersRemoveTest, UploadProgressIsKeptInTheStoredQueue) {
    auto upload = std::make_shared<NBUploadFile>();
    upload->setName("up.bin");
    upload->setPath(m_folder.file("up.bin"));
    upload->setSegmentLength(1000);
    {
        auto db = m_engine->openTransfersDatabase();
        ASSERT_TRUE(db->insertUploadFiles({upload}));
    }
    makeController();
    m_controller->queueTransferFiles({}, false);
    auto op =
        std::dynamic_pointer_cast<NBFileUploadOperation>(m_controller->transferOperationForFile(upload));
    ASSERT_TRUE(op);
    upload->setBytesTransferred(600);
    // What the operation does after each part.
    NBUploadProgressStore store([this] { return m_engine->openTransfersDatabase(); });
    store.updateUploadFile(*upload);
    auto list = stored();
    ASSERT_TRUE(list);
    auto restored = std::dynamic_pointer_cast<NBUploadFile>(list->front());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->bytesTransferred(), 600);
    upload->setOperation(nullptr);
}

} // namespace
