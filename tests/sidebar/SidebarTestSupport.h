// SPDX-License-Identifier: MIT
// A sidebar for one test: an engine in a private folder on a manual-clock
// main loop, a fake application (servers, drafts, the application database
// and the stored-data calls through NBNewsgroupStorage), scripted alerts, a
// fake transfers controller, exact text widths, and the sidebar's list view
// shown in a window whose layer host a driver steps and grabs.
#pragma once

#include "EngineTestSupport.h"
#include "LayerHostDriver.h"
#include "NullApplicationServices.h"
#include "NBGroupListServices.h"
#include "NBNetworkOperationQueue.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBNewsgroupStorage.h"
#include "NBServer.h"
#include "NBServerNetwork.h"
#include "NBSourceListController.h"
#include "NullTransfersServices.h"
#include "ScriptedAlertPresenter.h"
#include "TextMeasurer.h"
#include "ZCLayerListContentView.h"
#include "ZCLayerListView.h"

#include <QLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace sidebartest {

// Every character is 6 points wide.
class FixedWidthMeasurer : public TextMeasurer {
public:
    // Makes layout independent of the installed fonts: "alt.a" is 5 characters and so 30 points.
    // QString counts UTF-16 units, so a character outside the basic plane counts as two.
    double widthOfString(const QString& text) const override { return 6.0 * text.size(); }
};

// Answers the sidebar from plain public fields and records its requests, one vector entry per
// call, for tests to compare. Cache clearing and removal are also passed on to the real storage
// when there is one, so tests can check files as well as calls.
class FakeApplication : public NullApplicationServices {
public:
    std::vector<NBServer*> servers;
    std::vector<std::shared_ptr<NBPostMessage>> drafts;
    // Not owned: the fixture's database member holds the object.
    NBNewsgroupDatabase* db = nullptr;
    // May be null; clearing and removal are then only recorded.
    std::unique_ptr<NBNewsgroupStorage> storage;
    std::vector<NewsgroupList> opened;
    // An empty optional is kept as its own entry, so a call without groups can be told from a call
    // with an empty list.
    std::vector<std::optional<NewsgroupList>> displayed;
    std::vector<std::pair<NewsgroupList, bool>> removed;
    std::vector<std::shared_ptr<NBNewsgroup>> cleared;
    NBSourceListServices* sidebar = nullptr;
    bool firstLaunch = false;

    std::vector<NBServer*> serverList() const override { return servers; }
    void setServerList(std::vector<NBServer*> list) override { servers = std::move(list); }
    std::vector<std::shared_ptr<NBPostMessage>> draftMessages() const override { return drafts; }
    void addDraftMessage(std::shared_ptr<NBPostMessage> draft) override {
        // The will and did calls must bracket the change, so that observers of the key hear of it
        // and read the new list afterwards.
        willChangeValue(kDraftMessagesKey);
        drafts.push_back(std::move(draft));
        didChangeValue(kDraftMessagesKey);
    }
    // Ignores which drafts are passed and empties the whole list, so it suits only tests that
    // remove all of them.
    void removeDraftMessages(const std::vector<std::shared_ptr<NBPostMessage>>&) override {
        willChangeValue(kDraftMessagesKey);
        drafts.clear();
        didChangeValue(kDraftMessagesKey);
    }
    void clearNewsgroupCache(const std::shared_ptr<NBNewsgroup>& group) override {
        cleared.push_back(group);
        if (storage)
            storage->clearNewsgroupCache(group);
    }
    bool isFirstLaunch() const override { return firstLaunch; }
    // The first server added counts as the current one; with none the answer is null.
    NBServer* server() const override { return servers.empty() ? nullptr : servers.front(); }
    // Returns null when no server has the row id, so callers have to check.
    NBServer* serverAtRowid(int32_t rowid) const override {
        for (NBServer* s : servers)
            if (s->rowid() == rowid)
                return s;
        return nullptr;
    }
    NBNewsgroupDatabase* database() const override { return db; }
    void setNewsgroupsOpened(const NewsgroupList& groups) override { opened.push_back(groups); }
    void removeStoredInfoForNewsgroups(const NewsgroupList& groups, bool includingCache) override {
        removed.emplace_back(groups, includingCache);
        if (storage)
            storage->removeStoredInfoForNewsgroups(groups, includingCache);
    }
    void displayNewsgroups(const std::optional<NewsgroupList>& groups, uint64_t) override {
        displayed.push_back(groups);
    }
    NBSourceListServices* sourceListServices() const override { return sidebar; }
    NBGroupListServices* groupListServices() const override { return groupList; }

    // Stays null unless a test sets it, as does sidebar, so the matching getters answer null by
    // default.
    NBGroupListServices* groupList = nullptr;
};

class FakeTransfers : public NullTransfersServices {
public:
    // Writing these fields directly notifies nobody. That is enough before the sidebar is made;
    // later changes go through set() or setPaused(), or are followed by the sidebar's
    // transfersChanged().
    bool running = false, paused = false;
    uint32_t downloads = 0, uploads = 0;
    std::string text;
    float progressValue = 0, rate = 0;

    // Whatever fields the callback changes, observers are told only about kIsRunningKey, and all
    // the changes arrive under one notification.
    void set(std::function<void()> change) {
        willChangeValue(kIsRunningKey);
        change();
        didChangeValue(kIsRunningKey);
    }
    bool isPaused() const override { return paused; }
    void setPaused(bool p) override {
        willChangeValue(kPausedKey);
        paused = p;
        didChangeValue(kPausedKey);
    }
    bool isRunning() const override { return running; }
    uint32_t downloadsRemaining() const override { return downloads; }
    uint32_t uploadsRemaining() const override { return uploads; }
    std::string progressText() const override { return text; }
    float progress() const override { return progressValue; }
    float transferRate() const override { return rate; }
};

// The sidebar with its engine, on a manual clock unless realTime.
class SidebarFixture {
public:
    // The initialisers rely on the member order: clock exists before loop takes it, and loop
    // becomes the main loop before the engine is built on it. The former main loop is kept for the
    // destructor.
    explicit SidebarFixture(bool realTime = false)
        : loop(realTime ? platform::Clock::system() : clock), previousLoop(platform::RunLoop::setMain(&loop)),
          engine(coretest::testConfiguration(folder, loop, center)) {
        // app.db has to be set before the next line, which hands it to the storage.
        app.db = (database = NBNewsgroupDatabase::database()).get();
        app.storage = std::make_unique<NBNewsgroupStorage>(engine.folders(), app.db);
    }
    // The controller goes first, since it refers to the engine, application, alerts and transfers.
    // Then each server's queue is emptied, queued operations before running ones so that no
    // waiting one starts in a freed place, and the workers are given time to end before the engine
    // is destroyed with the members.
    ~SidebarFixture() {
        controller.reset();
        for (NBServer* s : app.servers) {
            auto& queue = *engine.networkOf(s).operationQueue();
            queue.cancelOperations(queue.queuedOperations());
            queue.cancelOperations(queue.runningOperations());
            queue.waitForWorkers(10);
        }
        driver.reset();
        // Must happen before the members are destroyed, or the main loop pointer would refer to a
        // dead loop.
        platform::RunLoop::setMain(previousLoop);
    }

    // A server in the application database, its queue paused unless running.
    NBServer* addServer(const std::string& address, int port = 119, bool paused = true) {
        NBServer* server = NBServer::server();
        server->setAddress(address);
        server->setPort(port);
        app.servers.push_back(server);
        // The engine takes the whole list each time, so the new server is appended first;
        // networkOf(server) is used only after this.
        EXPECT_TRUE(engine.setServers(app.servers));
        EXPECT_TRUE(database->insertServer(server));
        engine.networkOf(server).operationQueue()->setPaused(paused);
        return server;
    }
    std::shared_ptr<NBNewsgroup> addGroup(NBServer* server, const std::string& name, int64_t first = 0,
                                          int64_t last = 0) {
        auto g = NBNewsgroup::newsgroup();
        g->setName(name);
        g->setServer(server);
        g->setFirstIndex(first);
        g->setLastIndex(last);
        database->insertNewsgroups({g});
        // The object registered with the server is preferred to the one built above. Tests compare
        // newsgroups by pointer with those the sidebar holds, so they must use the returned
        // object.
        if (auto known = server->newsgroupNamed(name))
            return known;
        return database->newsgroupNamed(name, server);
    }

    // Makes the sidebar and shows it with its list 220 x height points.
    NBSourceListController& make(double height = 420) {
        controller = std::make_unique<NBSourceListController>(engine, app, alerts, &transfers);
        // Set before the pane is shown, so that the first layout already uses the fixed widths.
        controller->setTextMeasurer(&measurer);
        ZCLayerListView& view = *controller->listView();
        QWidget& pane = *controller->view();
        pane.show();
        // The pane holds the list and the bar under it, so a list of 420 needs a pane of 420 plus
        // kBarHeight.
        pane.resize(220, static_cast<int>(height) + NBSourceListPane::kBarHeight);
        // Applies the new size at once, without waiting for an event loop; the check below and the
        // driver need the final size.
        pane.layout()->activate();
        EXPECT_EQ(view.size(), QSize(220, static_cast<int>(height)));
        driver = std::make_unique<LayerHostDriver>(*view.contentView());
        settle();
        return *controller;
    }
    // Runs what is due on the loop (stepping the manual clock) and the animations.
    void settle(double seconds = 0.5) {
        // Comparing addresses tells whether the loop runs on the manual clock. If so, time moves
        // on by seconds and timers due in that span fire; on the system clock only work already
        // due is run, with no waiting.
        if (&loop.clock() == &clock)
            loop.runUntilTime(clock.now() + seconds);
        else
            loop.processDue();
        // The driver exists only once make() has created it, and the controller then exists too,
        // so settle() may be called earlier.
        if (driver) {
            driver->step(seconds);
            controller->listView()->contentView()->flush();
        }
    }
    // Steps the manual clock in small steps while real network work goes on,
    // until done answers true or realSeconds of real time passed.
    bool pumpUntil(const std::function<bool()>& done, double realSeconds = 20) {
        // The limit is measured in real time because the manual clock advances in every pass,
        // however long the network takes.
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
        // Asked before any stepping, so a condition that already holds returns true without moving
        // the clock.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // Manual time goes on by 0.05 a pass, so 100 passes let 5 seconds of timers fall due.
            // Animations are not stepped here; settle() does that.
            clock.advance(0.05);
            loop.runOnce(0.01);
        }
        return true;
    }
    // Works on the server's own queue; with the queue paused, as addServer leaves it by default,
    // the result shows what was asked for and has not run.
    template <class T> std::vector<std::shared_ptr<T>> queued(NBServer* server) {
        return engine.networkOf(server).operationQueue()->operationsOfType<T>();
    }

    // The declaration order matters: members are built downwards and destroyed upwards, so the
    // folder, clock and loop outlive the engine that uses them.
    nbtest::TestFolder folder;
    platform::ManualClock clock;
    platform::RunLoop loop;
    platform::RunLoop* previousLoop;
    platform::NotificationCenter center;
    NBEngine engine;
    // Declared before app, so the storage inside app is destroyed while its database still exists.
    std::unique_ptr<NBNewsgroupDatabase> database;
    FakeApplication app;
    FakeTransfers transfers;
    ScriptedAlertPresenter alerts;
    FixedWidthMeasurer measurer;
    std::unique_ptr<NBSourceListController> controller;
    std::unique_ptr<LayerHostDriver> driver;
};

} // namespace sidebartest
