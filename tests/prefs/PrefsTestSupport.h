// SPDX-License-Identifier: MIT
// What the preferences tests share: a private folder with settings and
// application folders, the test's run loop on a manual clock, a scripted
// alert presenter, passwords in memory, application services that keep the
// server list handed to them, and screenshots into the build folder.
#pragma once

#include "ManualClock.h"
#include "NBApplicationServices.h"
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

class FakeApplicationServices : public NBApplicationServices {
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
    std::vector<std::shared_ptr<NBPostMessage>> draftMessages() const override { return {}; }
    void addDraftMessage(std::shared_ptr<NBPostMessage>) override {}
    void removeDraftMessages(const std::vector<std::shared_ptr<NBPostMessage>>&) override {}
    bool isFirstLaunch() const override { return false; }
    bool didQuitUnexpectedly() const override { return false; }
    void clearNewsgroupCache(const std::shared_ptr<NBNewsgroup>&) override {}
    NBServer* server() const override { return servers.empty() ? nullptr : servers.front(); }
    NBServer* serverAtRowid(int32_t) const override { return nullptr; }
    NBNewsgroupDatabase* database() const override { return applicationDatabase; }
    QWidget* window() const override { return nullptr; }
    NewsgroupList newsgroupsForRowids(const std::vector<int32_t>&) const override { return {}; }
    std::map<int32_t, std::shared_ptr<NBNewsgroup>>
    newsgroupIndexForRowids(const std::vector<int32_t>&) const override {
        return {};
    }
    void setNewsgroupsOpened(const NewsgroupList&) override {}
    void removeStoredInfoForNewsgroups(const NewsgroupList&, bool) override {}
    void displayNewsgroups(const std::optional<NewsgroupList>&, uint64_t) override {}
    void showNewsgroupsView() override {}
    void showNewsgroupDirectory() override {}
    void loadNewsgroupsIfNeeded() override {}
    void focusSearchField() override {}
    void handleError(const platform::Error& error) override { errors.push_back(error); }
    void postNotification(NotificationKind, const std::string&, const std::string&, int,
                          const std::optional<std::string>&) override {}
    NBSourceListServices* sourceListServices() const override { return nullptr; }
    NBItemListServices* itemListServices() const override { return itemList; }
    NBMessageServices* messageServices() const override { return nullptr; }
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
