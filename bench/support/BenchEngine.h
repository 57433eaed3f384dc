// SPDX-License-Identifier: MIT
// The engine of the benchmarks that load headers: every folder under one
// temporary folder, secrets in memory, no watching of the network.
#pragma once

#include "AppFolders.h"
#include "NBEngine.h"
#include "ZCMemoryKeychainStore.h"

#include <memory>
#include <string>

inline std::unique_ptr<NBEngine> benchEngineInFolder(const std::string& folder) {
    NBEngine::Configuration configuration;
    configuration.defaultsPath = folder + "/config/nimbrel/defaults.json";
    configuration.environment =
        util::AppFolders::Environment{folder, folder + "/data", folder + "/cache", folder + "/config"};
    configuration.keychainStore = std::make_shared<ZCMemoryKeychainStore>();
    configuration.watchReachability = false;
    return std::make_unique<NBEngine>(std::move(configuration));
}
