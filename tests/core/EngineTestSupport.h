// SPDX-License-Identifier: MIT
// An engine for one test: settings, folders and the transfer queue in a
// private folder, passwords in memory, the main loop of the test (a manual
// clock unless the test needs real time) and no reachability watch.
#pragma once

#include "ManualClock.h"
#include "NBDownloadFile.h"
#include "NBEngine.h"
#include "NBFilePart.h"
#include "NBServer.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "TestFolder.h"
#include "ZCMemoryKeychainStore.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace coretest {

inline NBEngine::Configuration testConfiguration(const nbtest::TestFolder& folder, platform::RunLoop& loop,
                                                 platform::NotificationCenter& center) {
    NBEngine::Configuration c;
    c.defaultsPath = folder.file("config/nimbrel/defaults.json");
    c.environment = util::AppFolders::Environment{folder.path(), folder.file("data"), folder.file("cache"),
                                                  folder.file("config")};
    c.keychainStore = std::make_shared<ZCMemoryKeychainStore>();
    c.runLoop = &loop;
    // A test that steps its loop's clock by hand steps the dates with it.
    if (&loop.clock() != &platform::Clock::system())
        c.dateClock = &loop.clock();
    c.notificationCenter = &center;
    c.watchReachability = false;
    return c;
}

// The reader account of the private INN the test started on loopback.
inline NBServer* innReaderServer(int readerPort) {
    NBServer* server = NBServer::server();
    server->setAddress("127.0.0.1");
    server->setPort(readerPort);
    server->setUsername("reader");
    server->setPassword(std::string("secret"));
    return server;
}

// Names the file, puts it in `folder` and gives it `parts` parts of 1000
// bytes whose Message-IDs are made from its name.
inline void setDownloadParts(NBDownloadFile& file, const std::string& name, const std::string& folder,
                             int parts) {
    file.setName(name);
    file.setPath(folder + "/");
    file.setBytesTotal(parts * 1000);
    std::vector<std::shared_ptr<NBFilePart>> list;
    for (int i = 1; i <= parts; ++i)
        list.push_back(std::make_shared<NBFilePart>(name + "." + std::to_string(i) + "@example", i, i, 1000));
    file.setParts(list);
}

// Runs the loop without moving its clock, with the door's batches delivered
// at once, until `done` or 30 s of real time.
inline bool pumpDoorUntil(platform::RunLoop& loop, NBEngine& engine, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        loop.processDue();
        engine.door().flush();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace coretest
