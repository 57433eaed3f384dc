// SPDX-License-Identifier: MIT
// An engine for one test: settings, folders and the transfer queue in a
// private folder, passwords in memory, the main loop of the test (a manual
// clock unless the test needs real time) and no reachability watch.
#pragma once

#include "ManualClock.h"
#include "NBEngine.h"
#include "NBServer.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "TestFolder.h"
#include "ZCMemoryKeychainStore.h"

#include <memory>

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

} // namespace coretest
