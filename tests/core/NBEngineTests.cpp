// SPDX-License-Identifier: MIT
#include "EngineTestSupport.h"

#include "AppFolders.h"
#include "KeyedArchiver.h"
#include "KeyedUnarchiver.h"
#include "NBDatabaseObjectID.h"
#include "NBDownloadFile.h"
#include "NBDownloadFileGroup.h"
#include "NBFilePart.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBServer.h"
#include "NBServerList.h"
#include "NBServerNetwork.h"
#include "NBNetworkOperationQueue.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "PAR2File.h"
#include "UserDefaults.h"
#include "ZCKeychain.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// Makes a file of the class its name calls for: with par2 set, "set.par2" becomes a PAR2File,
// while "set.vol01+02.par2" contains ".vol" and stays a plain NBDownloadFile of type "par2".
std::shared_ptr<NBDownloadFile> download(const std::string& name, int parts, bool par2) {
    std::shared_ptr<NBDownloadFile> file = par2 && name.find(".vol") == std::string::npos
                                               ? std::make_shared<PAR2File>()
                                               : std::make_shared<NBDownloadFile>();
    coretest::setDownloadParts(*file, name, "/downloads", parts);
    file->setFileType(par2 ? "par2" : "rar");
    return file;
}

// Folder, clock, loop and centre for one or more engines in turn. A second engine made in the same
// test reads the settings the first one left in the folder, but gets a new, empty password store.
class EngineTest : public ::testing::Test {
protected:
    std::unique_ptr<NBEngine> makeEngine() {
        return std::make_unique<NBEngine>(coretest::testConfiguration(m_folder, m_loop, m_center));
    }

    nbtest::TestFolder m_folder;
    platform::ManualClock m_clock;
    platform::RunLoop m_loop{m_clock};
    platform::NotificationCenter m_center;
};

// Checks the wiring before, during and after an engine's life. The first check needs a process
// where no engine is alive, and the last one shows that the engine takes its factories away when
// it goes.
TEST_F(EngineTest, EveryFactoryThatRestoringOrDownloadingNeedsIsInstalledForTheRun) {
    // Without an engine nothing is wired: the check must see that.
    EXPECT_EQ(NBEngine::missingFactories(),
              (std::vector<std::string>{"article decoder factory", "transfer queue database opener",
                                        "download file factory", "PAR 2.0 set key reader"}));
    {
        auto engine = makeEngine();
        EXPECT_EQ(NBEngine::missingFactories(), std::vector<std::string>{});
        // The process-wide accessors must lead to the engine's own objects, so that code going
        // through them stays within the test's folder.
        EXPECT_EQ(&platform::UserDefaults::standard(), &engine->defaults());
        EXPECT_EQ(util::AppFolders::shared().get(), &engine->folders());
    }
    EXPECT_EQ(NBEngine::missingFactories().size(), 4u);
}

TEST_F(EngineTest, AnUnreadableDatabaseIsKeptAsideAndTheUserToldWhere) {
    auto engine = makeEngine();
    std::string path;
    {
        // The scope lets go of this handle before the file is changed underneath it.
        auto db = NBNewsgroupDatabase::database();
        ASSERT_TRUE(db && db->path());
        path = *db->path();
    }
    // Truncated, and its header garbled.
    std::filesystem::resize_file(path, 1000);
    {
        // Opening for both reading and writing keeps the content. The 23 bytes overwrite the start
        // and the size stays 1000, which is what the last check looks for in the file set aside.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.write("garbage garbage garbage", 23);
    }
    std::vector<platform::Error> errors;
    // Added before the database is opened again, since that opening is what reports the error.
    auto token = engine->door().addObserver([&errors](const NBEngineEventBatch& batch) {
        for (const auto& event : batch)
            if (const auto* error = std::get_if<NBEngineErrorEvent>(&event))
                errors.push_back(error->error);
    });
    auto fresh = NBNewsgroupDatabase::database();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->isNewDatabase());
    engine->door().flush();
    // Gives a second report the chance to arrive, so that a count of 1 means the user is told
    // once.
    m_loop.runUntilTime(m_clock.now() + 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].localizedDescription().find(path), std::string::npos)
        << errors[0].localizedDescription();
    const std::string suggestion = errors[0].localizedRecoverySuggestion();
    const size_t at = suggestion.find(path + ".corrupt-");
    ASSERT_NE(at, std::string::npos) << suggestion;
    // Cuts the path out of the sentence, from where it starts up to the closing quote. The text
    // after ".corrupt-" is not fixed, so the test reads it instead of building it.
    const std::string kept = suggestion.substr(at, suggestion.find('"', at) - at);
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
    EXPECT_EQ(std::filesystem::file_size(kept), 1000u);
}

TEST_F(EngineTest, ATransferQueueWithAPar2SetRestoresItsRecoveryIndexItem) {
    auto engine = makeEngine();
    auto group = std::make_shared<NBDownloadFileGroup>();
    group->setName("set");
    auto data = download("set.part1.rar", 3, false);
    auto index = download("set.par2", 1, true);
    auto vol1 = download("set.vol000+01.par2", 1, true);
    auto vol2 = download("set.vol01+02.par2", 2, true);
    group->setFiles({data, index, vol1, vol2});
    {
        // Written through one handle, which is gone at the end of the block, and read back through
        // another below. What comes back is then built from the stored data and not from the
        // objects above.
        auto db = engine->openTransfersDatabase();
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->insertDownloadFiles({group}));
    }
    EXPECT_TRUE(
        std::filesystem::exists(std::filesystem::path(engine->folders().applicationSupportFolder().path) /
                                NBTransfersDatabase::kFileName));

    auto db = engine->openTransfersDatabase();
    ASSERT_TRUE(db);
    auto list = db->transferList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    auto restored = std::dynamic_pointer_cast<NBDownloadFileGroup>(list->front());
    ASSERT_TRUE(restored);
    ASSERT_TRUE(restored->par2Files());
    // The four files come back in three places: the index alone in par2Files(), the two volumes
    // under the index, and the one data file in listFiles().
    ASSERT_EQ(restored->par2Files()->size(), 1u);
    // The cast tells a real PAR2File from a plain file that merely has the right name and type.
    auto restoredIndex = std::dynamic_pointer_cast<PAR2File>(restored->par2Files()->front());
    ASSERT_TRUE(restoredIndex) << "the index came back as a plain file";
    EXPECT_TRUE(restoredIndex->isRecoveryIndex());
    EXPECT_EQ(restoredIndex->name(), "set.par2");
    EXPECT_EQ(restoredIndex->volumeFiles().size(), 2u);
    ASSERT_EQ(restored->listFiles().size(), 1u);
    EXPECT_EQ(restored->listFiles().front()->name(), "set.part1.rar");
}

TEST_F(EngineTest, ServersArchivedIdentifiersAndPasswordsGoThroughTheEngine) {
    {
        auto engine = makeEngine();
        NBServer* server = NBServer::server();
        server->setLabel("Home");
        server->setAddress("news.example.test");
        server->setUsername("reader");
        ASSERT_TRUE(engine->setServers({server}));
        EXPECT_TRUE(server->setPassword(std::string("secret")));
        // Looked up by the user name, address and protocol of the server above, which shows that
        // setPassword() went through the engine's store.
        EXPECT_EQ(ZCKeychain::passwordForUsername("reader", "news.example.test", ZCKeychain::kProtocolNNTP),
                  std::optional<std::string>("secret"));
    }
    EXPECT_TRUE(NBEngine::missingFactories().size() == 4u);

    // A second run reads the stored list and resolves archived identifiers to its groups.
    auto engine = makeEngine();
    // The list comes from the settings file the first engine wrote, as nothing was set on this
    // one.
    ASSERT_EQ(engine->servers().size(), 1u);
    NBServer* server = engine->servers().front();
    EXPECT_EQ(server->label(), "Home");
    EXPECT_EQ(server->address(), "news.example.test");
    EXPECT_TRUE(NBServerNetwork::of(server).isAvailable());
    auto group = server->newsgroupNamed("alt.test", true);
    group->setRowid(31);
    auto id = NBDatabaseObjectID::messageID(9, group);
    auto data = platform::KeyedArchiver::archivedDataWithRootObject(*id);
    auto decoded = platform::KeyedUnarchiver::unarchiveObjectWithData<NBDatabaseObjectID>(data);
    ASSERT_TRUE(decoded);
    // Compares pointers: the decoded identifier must lead to the very group this server holds, not
    // to an equal copy.
    EXPECT_EQ(decoded->newsgroup(), group);
    // The session passwords of the first run were in its own store.
    EXPECT_EQ(ZCKeychain::passwordForUsername("reader", "news.example.test", ZCKeychain::kProtocolNNTP),
              std::nullopt);
}

TEST_F(EngineTest, AServerTakenOutOfTheListDuringTheRunLeavesItWithTheOthers) {
    // Both servers are declared outside the block because their queues are looked at again after
    // the engine is gone.
    NBServer* kept = NBServer::server();
    kept->setAddress("kept.example.test");
    NBServer* deleted = NBServer::server();
    deleted->setAddress("deleted.example.test");
    {
        auto engine = makeEngine();
        ASSERT_TRUE(engine->setServers({kept, deleted}));
        // Deleted in the Servers pane: its downloads may still be running, and the
        // process goes on with its queue's workers after the run's loop and centre are gone.
        ASSERT_TRUE(engine->setServers({kept}));
        // A server taken off the list keeps the run's centre while the engine lives, so its
        // remaining downloads go on reporting there.
        EXPECT_EQ(&NBServerNetwork::of(deleted).operationQueue()->notificationCenter(), &m_center);
    }
    // Once the engine is gone both queues must be back on the process-wide centre and the main
    // loop. The fixture's own are destroyed after the test, and a queue still pointing to them
    // would use freed objects.
    for (NBServer* server : {kept, deleted}) {
        const auto& queue = NBServerNetwork::of(server).operationQueue();
        EXPECT_EQ(&queue->notificationCenter(), &platform::NotificationCenter::defaultCenter());
        EXPECT_EQ(&queue->runLoop(), &platform::RunLoop::main());
    }
}

} // namespace

namespace {

// Dates stored and shown (a group's last opening, expiry cut-offs) are
// seconds since 1970, whatever origin the run loop's clock has.
TEST(EngineDates, DatesComeFromTheCalendarUnlessATestStepsThemByHand) {
    nbtest::TestFolder folder;
    platform::NotificationCenter center;
    {
        // With the system clock the test configuration sets no date clock, so the engine falls
        // back to the calendar. The 5 s of tolerance cover the time between the two readings.
        platform::RunLoop loop; // the monotonic clock, its origin near the boot
        NBEngine engine(coretest::testConfiguration(folder, loop, center));
        const double calendar =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        EXPECT_NEAR(engine.dateNow(), calendar, 5.0);
    }
    {
        // A manual clock is handed over as the date clock too, so one step moves both: 1.8e9 +
        // 3600 = 1800003600. A double holds these whole numbers exactly, hence the plain
        // comparison.
        platform::ManualClock clock(1.8e9);
        platform::RunLoop loop(clock);
        NBEngine engine(coretest::testConfiguration(folder, loop, center));
        clock.advance(3600);
        EXPECT_EQ(engine.dateNow(), 1.8e9 + 3600);
    }
}

} // namespace
