// SPDX-License-Identifier: MIT
// What the preferences tests share: a private folder with settings and
// application folders, the test's run loop on a manual clock, a scripted
// alert presenter, passwords in memory, application services that keep the
// server list handed to them, and screenshots into the build folder.
#pragma once

#include "ManualClock.h"
#include "NullApplicationServices.h"
#include "NBServer.h"
#include "RunLoop.h"
#include "ScriptedAlertPresenter.h"
#include "TestAppFolders.h"
#include "TestFolder.h"
#include "UserDefaults.h"
#include "ZCKeychain.h"
#include "ZCMemoryKeychainStore.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace prefstest {

class FakeApplicationServices : public NullApplicationServices {
public:
    std::vector<NBServer*> servers;
    int setServerListCount = 0;
    NBNewsgroupDatabase* applicationDatabase = nullptr;
    NBItemListServices* itemList = nullptr;
    NBTransfersServices* transfers = nullptr;
    NBPreferencesServices* preferences = nullptr;
    std::vector<platform::Error> errors;

    std::vector<NBServer*> serverList() const override { return servers; }
    void setServerList(std::vector<NBServer*> list) override {
        servers = std::move(list);
        ++setServerListCount;
    }
    NBServer* server() const override { return servers.empty() ? nullptr : servers.front(); }
    NBNewsgroupDatabase* database() const override { return applicationDatabase; }
    void handleError(const platform::Error& error) override { errors.push_back(error); }
    NBItemListServices* itemListServices() const override { return itemList; }
    NBTransfersServices* transfersServices() const override { return transfers; }
    NBPreferencesServices* preferencesServices() const override { return preferences; }
};

struct PrefsFixture : testing::Test {
    nbtest::TestFolder folder;
    nbtest::TestAppFolders appFolders;
    platform::ManualClock clock;
    platform::RunLoop loop{clock};
    platform::RunLoop* previousLoop = nullptr;
    platform::UserDefaults defaults{folder.file("defaults.json")};
    ScriptedAlertPresenter alerts;
    FakeApplicationServices app;
    std::shared_ptr<ZCMemoryKeychainStore> keychain = std::make_shared<ZCMemoryKeychainStore>();

    void SetUp() override {
        previousLoop = platform::RunLoop::setMain(&loop);
        ZCKeychain::setStore(keychain);
    }
    void TearDown() override {
        ZCKeychain::setStore(nullptr);
        platform::RunLoop::setMain(previousLoop);
    }
    void advance(double seconds) { loop.runUntilTime(clock.now() + seconds); }
};

// Writes the widget's window as "<name>.png" into the build folder; answers the path.
inline std::string screenshot(QWidget* widget, const std::string& name) {
    QApplication::processEvents();
    const std::string path = std::string(NB_PREFS_TEST_OUTPUT_DIR) + "/" + name + ".png";
    widget->grab().save(QString::fromStdString(path));
    return path;
}

} // namespace prefstest
