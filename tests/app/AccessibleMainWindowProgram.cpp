// SPDX-License-Identifier: MIT
// The program's real main window (its sidebar, item list and message pane
// on the real engine) for an assistive client to read: given a server port
// and a folder, it loads the test group's headers from that server, selects
// the row of the first file in the item list, says "ready NAME" (the
// file's name as its row shows it) and serves
// requests. It says "downloaded NAME" once a file it was asked to download
// is in its download folder, and stops after ten minutes.
//
// Usage: nb_app_accessible_window PORT FOLDER
#include "AppDelegate.h"
#include "ApplicationPanes.h"
#include "FakePanes.h"
#include "NBEngine.h"
#include "NBItemListController.h"
#include "NBItemListFileRow.h"
#include "NBNewsgroup.h"
#include "NBAppPrefKeys.h"
#include "NBPreferences.h"
#include "NBServer.h"
#include "NBServerList.h"
#include "NBServerNetwork.h"
#include "NBSourceListServices.h"
#include "NimbrelController.h"
#include "NimbrelWindow.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "ScriptedAlertPresenter.h"
#include "UserDefaults.h"
#include "ZCMemoryKeychainStore.h"
#include "ZCLayerListView.h"

#include <QApplication>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

namespace {

constexpr const char* kGroup = "nimbrel.test";

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT FOLDER\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const int port = std::atoi(argv[1]);
    const std::string folder = argv[2];
    const std::string downloads = folder + "/Downloads";
    {
        // The settings hold one server, as the program finds them.
        platform::UserDefaults defaults(folder + "/config/nimbrel/defaults.json");
        NBServer* server = NBServer::server();
        server->setLabel("Local INN");
        server->setAddress("127.0.0.1");
        server->setPort(port);
        server->setUsername("reader");
        defaults.setData(NBServerList::archivedServers({server}), platform::NBPrefKeyServerList);
        defaults.synchronize();
    }
    platform::RunLoop loop; // real time: operations run on worker threads
    platform::RunLoop::setMain(&loop);
    platform::NotificationCenter center;
    NBEngine::Configuration configuration;
    configuration.defaultsPath = folder + "/config/nimbrel/defaults.json";
    configuration.environment =
        util::AppFolders::Environment{folder, folder + "/data", folder + "/cache", folder + "/config"};
    configuration.keychainStore = std::make_shared<ZCMemoryKeychainStore>();
    configuration.runLoop = &loop;
    configuration.notificationCenter = &center;
    configuration.watchReachability = false;
    NBEngine engine(configuration);
    if (engine.servers().size() != 1) {
        std::fprintf(stderr, "no server in the settings\n");
        return 1;
    }
    NBServer* server = engine.servers().front();
    server->setPassword(std::string("secret"));
    NBPreferences::registerDefaults(engine.defaults(),
                                    NBPreferences::SystemInfo{std::string("Ann Example"), downloads});
    ScriptedAlertPresenter alerts;
    ApplicationPanes::Options options;
    options.makeWebView = [] { return std::make_unique<apptest::FakeWebView>(); };
    AppDelegate delegate(AppDelegate::Context{
        engine, alerts, ApplicationPanes::make(engine, alerts, std::move(options)), [] {}, {}});
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    NimbrelController& controller = *delegate.nimbrelController();
    controller.window()->resize(1100, 700);
    NBServerNetwork::of(server).serverAddressChanged();
    auto pump = [&](const std::function<bool()>& done, double seconds) {
        return loop.runUntil(
            [&] {
                QApplication::processEvents();
                return done();
            },
            seconds);
    };

    // The group comes with the server's list; opened in the sidebar, it loads its headers.
    if (!pump([&] { return controller.newsgroupNamed(kGroup) != nullptr; }, 120)) {
        std::fprintf(stderr, "the newsgroup list did not load\n");
        return 1;
    }
    const auto group = controller.newsgroupNamed(kGroup);
    controller.sourceListController()->openNewsgroups({group});
    auto& itemList = *dynamic_cast<NBItemListController*>(controller.itemListController());
    ZCLayerListView& list = itemList.listView();
    std::optional<ZCIndexPath> filePath;
    std::string fileName;
    const bool loaded = pump(
        [&] {
            if (group->lastIndex() == 0 || group->lastLoadedIndex() != group->lastIndex() ||
                itemList.isFetchingItems())
                return false;
            for (const auto& row : list.allRows())
                if (auto* file = dynamic_cast<NBItemListFileRow*>(row.get());
                    file && file->downloadButton()) {
                    filePath = file->indexPath();
                    fileName = file->nameText() ? file->nameText()->string().toStdString() : std::string();
                    return true;
                }
            return false;
        },
        120);
    if (!loaded) {
        std::fprintf(stderr, "the headers did not load\n");
        return 1;
    }
    list.setSelectionIndexPaths(ZCIndexPathSet{*filePath});
    pump([] { return false; }, 0.5);
    say("ready " + fileName);

    // Served until stopped; a file that lands in the download folder is told once.
    std::set<std::string> told;
    pump(
        [&] {
            std::error_code error;
            if (std::filesystem::is_directory(downloads, error))
                for (const auto& entry : std::filesystem::recursive_directory_iterator(downloads, error)) {
                    const std::string name = entry.path().filename().string();
                    if (entry.is_regular_file(error) && entry.file_size(error) > 0 &&
                        name.find(".jpg") != std::string::npos && told.insert(name).second)
                        say("downloaded " + name);
                }
            return false;
        },
        600);
    NBServerNetwork::of(server).stopNetworkCheck();
    return 0;
}
