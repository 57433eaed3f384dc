// SPDX-License-Identifier: MIT
// One launch of the application for a test: an engine on a private folder
// (settings, folders, passwords in memory, the test's run loop), the
// registered defaults, a scripted alert presenter, fake panes and the
// application delegate. Screenshots go into the test's build folder.
#pragma once

#include "AppDelegate.h"
#include "EngineTestSupport.h"
#include "FakePanes.h"
#include "ManualClock.h"
#include "NBEngine.h"
#include "NBPreferences.h"
#include "NBServer.h"
#include "NBServerNetwork.h"
#include "NimbrelController.h"
#include "NimbrelWindow.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "ScriptedAlertPresenter.h"
#include "TestFolder.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QImage>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace apptest {

inline NBPreferences::SystemInfo testSystem(const nbtest::TestFolder& folder) {
    return NBPreferences::SystemInfo{std::string("Test User"), folder.file("Downloads")};
}

// Settings of a user as a test wants them before the launch.
inline void withDefaults(const nbtest::TestFolder& folder,
                         const std::function<void(platform::UserDefaults&)>& edit) {
    platform::UserDefaults defaults(folder.file("config/nimbrel/defaults.json"));
    edit(defaults);
    defaults.synchronize();
}

class Launch {
public:
    explicit Launch(const nbtest::TestFolder& folder, platform::RunLoop& loop,
                    platform::NotificationCenter& center)
        : m_engine(coretest::testConfiguration(folder, loop, center)) {
        NBPreferences::registerDefaults(m_engine.defaults(), testSystem(folder));
        m_delegate = std::make_unique<AppDelegate>(
            AppDelegate::Context{m_engine, alerts, panes.panes(), [this] { ++exitCount; },
                                 [this](const QUrl& page) { openedPages.push_back(page); }});
    }
    ~Launch() {
        m_delegate.reset();
        for (NBServer* server : m_engine.servers())
            NBServerNetwork::of(server).stopNetworkCheck();
        // A connection still being made (a newsgroup check, say) ends before
        // the engine does.
        for (NBServer* server : m_engine.servers())
            NBServerNetwork::of(server).operationQueue()->waitForWorkers(30);
    }

    void run() {
        m_delegate->applicationWillFinishLaunching();
        m_delegate->applicationDidFinishLaunching();
    }
    NBEngine& engine() { return m_engine; }
    AppDelegate& delegate() { return *m_delegate; }
    NimbrelController& controller() { return *m_delegate->nimbrelController(); }
    platform::UserDefaults& defaults() { return m_engine.defaults(); }

    ScriptedAlertPresenter alerts;
    FakePaneSet panes;
    int exitCount = 0;
    // Web pages the program asked the browser to open.
    std::vector<QUrl> openedPages;

private:
    NBEngine m_engine;
    std::unique_ptr<AppDelegate> m_delegate;
};

// Writes the widget's picture into the test's build folder; answers the path.
inline std::string saveScreenshot(QWidget* widget, const std::string& name) {
    QApplication::processEvents();
    const std::string path = std::string(NB_APP_TEST_OUTPUT_DIR) + "/" + name + ".png";
    widget->grab().save(QString::fromStdString(path));
    return path;
}

// A configured server, as the preferences would store it.
inline NBServer* makeServer(const std::string& label, const std::string& address, int port = 0,
                            bool ssl = false, const std::string& user = "") {
    NBServer* server = NBServer::server();
    server->setLabel(label);
    server->setAddress(address);
    server->setPort(port);
    server->setUsesSSL(ssl);
    server->setUsername(user);
    return server;
}

} // namespace apptest
