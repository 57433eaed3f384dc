// SPDX-License-Identifier: MIT
// The item list's INN tests share this fixture: the real engine with one
// server on a private INN, the application database, newsgroups made on
// demand, and a controller whose view is shown. Operations run on worker
// threads; the fixture pumps the main run loop and Qt's events in real time.
#pragma once

#include "ItemListTestSupport.h"
#include "INNTestSuite.h"

#include "NBNetworkOperationQueue.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBServerNetwork.h"

#include <QApplication>

#include <cctype>
#include <functional>
#include <optional>

namespace itemlisttest {

class ItemListINNFixture : public nntptest::INNTestSuite {
protected:
    void SetUp() override {
        INNTestSuite::SetUp();
        if (IsSkipped())
            return;
        previous = platform::RunLoop::setMain(&loop);
        mainSet = true;
        engine = std::make_unique<NBEngine>(coretest::testConfiguration(folder, loop, center));
        server = NBServer::server();
        server->setAddress("127.0.0.1");
        server->setPort(s_inn->readerPort());
        server->setUsername("reader");
        server->setPassword("secret");
        ASSERT_TRUE(engine->setServers({server}));
        appDatabase = NBNewsgroupDatabase::database();
        ASSERT_TRUE(appDatabase && appDatabase->insertServer(server));
        test = group(nntptest::INNServer::kGroup);
        sourceList.add(test);
    }
    void TearDown() override {
        controller.reset();
        if (engine)
            engine->networkOf(server).operationQueue()->waitForWorkers(30);
        appDatabase.reset();
        engine.reset();
        if (mainSet)
            platform::RunLoop::setMain(previous);
    }
    std::shared_ptr<NBNewsgroup> group(const std::string& name) {
        auto g = NBNewsgroup::newsgroup();
        g->setName(name);
        g->setServer(server);
        appDatabase->insertNewsgroups({g});
        application.groups.push_back(g);
        return g;
    }
    void makeController() {
        NBItemListController::Services services;
        services.application = &application;
        services.sourceList = &sourceList;
        services.message = &message;
        controller = std::make_unique<NBItemListController>(*engine, services);
        controller->view()->resize(960, 560);
        controller->view()->show();
    }
    bool pumpUntil(const std::function<bool()>& done, double seconds = 60) {
        return loop.runUntil(
            [&] {
                QApplication::processEvents();
                return done();
            },
            seconds);
    }
    void settle() {
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            loop.runOnce(0.005);
        }
    }
    // Loads every header of the group through the engine and waits for the end.
    void loadHeaders(const std::shared_ptr<NBNewsgroup>& g) {
        auto op = NBNewsgroupHeaderLoadOperation::headerLoadOperationForNewsgroup(g, 0);
        op->setNewLoadCount(1000);
        engine->networkOf(server).queueOperation(op);
        auto& queue = *engine->networkOf(server).operationQueue();
        ASSERT_TRUE(pumpUntil([&] {
            return queue.operationsOfType<NBNewsgroupHeaderLoadOperation>().empty() && g->lastIndex() > 0 &&
                   g->lastLoadedIndex() == g->lastIndex();
        })) << g->name()
            << " " << g->lastLoadedIndex() << "/" << g->lastIndex();
    }
    bool waitForFetch() {
        return pumpUntil([&] { return !controller->isFetchingItems(); }, 30);
    }
    // The top-level entries with their objects loaded.
    ZCListItems loadedTop() {
        ZCListItems items = controller->items();
        controller->loadUnloadedItemIDs(idsOf(items));
        return items;
    }
    static std::string lower(std::string text) {
        for (char& c : text)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    // The first message of a thread entry, or the message of a message entry.
    NBRef<NBMessage> firstMessage(const ZCListItem& item) {
        auto object = NBItemListEntry::from(item)->object();
        if (auto thread = refCast<NBMessageThread>(object)) {
            if (thread->messages().empty())
                controller->loadItemChildren(thread);
            return thread->messages().empty() ? nullptr : thread->messages().front();
        }
        return refCast<NBMessage>(object);
    }
    std::string nameOf(const ZCListItem& item) {
        if (auto m = firstMessage(item))
            return m->subject();
        auto* listItem = dynamic_cast<NBListItem*>(NBItemListEntry::from(item)->object().get());
        return listItem ? listItem->name() : std::string();
    }
    // The entry whose name holds the text (any case); type 0: a message or a thread.
    std::optional<uint64_t> find(const ZCListItems& items, const std::string& name, int32_t type) {
        for (uint64_t i = 0; i < items.size(); ++i) {
            const int32_t t = NBItemListEntry::from(items[i])->type();
            const bool typeMatches =
                type == 0 ? (t == NBDatabaseObjectID::Message || t == NBDatabaseObjectID::Thread) : t == type;
            if (typeMatches && lower(nameOf(items[i])).find(lower(name)) != std::string::npos)
                return i;
        }
        return std::nullopt;
    }

    nbtest::TestFolder folder;
    platform::RunLoop loop; // real time: operations run on worker threads
    platform::RunLoop* previous = nullptr;
    bool mainSet = false;
    platform::NotificationCenter center;
    std::unique_ptr<NBEngine> engine;
    NBServer* server = nullptr;
    std::unique_ptr<NBNewsgroupDatabase> appDatabase;
    std::shared_ptr<NBNewsgroup> test;
    FakeApplication application;
    FakeSourceList sourceList;
    FakeMessageServices message;
    std::unique_ptr<NBItemListController> controller;
};

} // namespace itemlisttest
