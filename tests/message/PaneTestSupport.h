// SPDX-License-Identifier: MIT
// A message pane on a test engine: loads are collected instead of queued,
// articles belong to one newsgroup whose article cache the tests fill.
#pragma once

#include "MessageTestSupport.h"

#include "EngineTestSupport.h"
#include "FakeItemList.h"
#include "NBDatabaseObjectID.h"
#include "NBEngine.h"
#include "NBMessageCacheManager.h"
#include "NBMessageThread.h"
#include "NBMessageViewController.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "NBServer.h"

namespace messagetest {

// Gives pane tests a real engine and newsgroup while keeping network work out of the way. SetUp
// builds the engine on the base fixture's folder and loop, then a local server and a group tied to
// it. Panes from makePane hand their operations to the queued vector, so a test can look at what a
// pane asked to load. Articles come from article, are chained by threadOf, and get their contents
// from cache under the same message id.
struct MessagePane : MessageFixture {
    platform::NotificationCenter center;
    std::unique_ptr<NBEngine> engine;
    std::shared_ptr<NBNewsgroup> group;
    NBServer* server = nullptr;
    FakeItemList itemList;
    std::vector<std::shared_ptr<NBNetworkOperation>> queued;

    void SetUp() override {
        MessageFixture::SetUp();
        engine = std::make_unique<NBEngine>(coretest::testConfiguration(folder, loop, center));
        platform::UserDefaults::setStandard(defaults.get());
        server = NBServer::server();
        server->setAddress("127.0.0.1");
        group = NBNewsgroup::newsgroup();
        group->setName("alt.pane.test");
        group->setServer(server);
        NBMessageCacheManager::cacheForNewsgroup(group)->setNewsgroup(group);
    }
    void TearDown() override {
        // The engine was built from the base fixture's folder and loop, so it goes before the base
        // class tears down.
        engine.reset();
        MessageFixture::TearDown();
    }
    std::unique_ptr<NBMessageViewController> makePane() {
        auto pane = std::make_unique<NBMessageViewController>(*engine, &itemList);
        // The callback captures this fixture and appends to its queued vector, so a pane must not
        // outlive the test that made it.
        pane->setOperationQueuer(
            [this](NBServer*, const std::shared_ptr<NBNetworkOperation>& op) { queued.push_back(op); });
        return pane;
    }
    // Holds the posters made by threadOf; the size also supplies the next poster row id.
    std::vector<NBRef<NBPoster>> posters;

    // Puts an article into the newsgroup's article cache.
    void cache(const std::string& id, const std::string& subject, const std::string& body) {
        // A failed ASSERT_TRUE leaves only this helper; the calling test carries on.
        ASSERT_TRUE(NBMessageCacheManager::cacheForNewsgroup(group)->addFile(
            "From: a@example.test\r\nSubject: " + subject + "\r\nMessage-ID: <" + id + ">\r\n\r\n" + body,
            id));
    }
    // A thread of articles, each replying to the one before, posted by the names given.
    NBRef<NBMessageThread> threadOf(const std::vector<NBRef<NBMessage>>& messages,
                                    const std::vector<std::string>& names = {}) {
        for (size_t i = 0; i < messages.size(); ++i) {
            if (i > 0)
                messages[i - 1]->addThreadChild(messages[i]);
            // Names may be fewer than messages; the later articles then get no poster.
            if (i < names.size()) {
                auto poster = NBPoster::poster();
                poster->setName(names[i]);
                // The id is read before push_back, so ids run from 1 and continue over calls: two
                // names in one thread take 1 and 2, the next thread starts at 3.
                poster->setObjectid(
                    NBDatabaseObjectID::posterID(static_cast<uint32_t>(posters.size() + 1), group));
                messages[i]->setPosterid(poster->objectid());
                posters.push_back(poster);
            }
            // Articles are one hour apart, so the third is dated 7200 seconds after the first.
            messages[i]->setPostDate(1'797'000'000.0 + 3600.0 * static_cast<double>(i));
        }
        auto thread = NBMessageThread::thread();
        // front() must not be called on an empty vector, so an empty thread keeps its default root
        // id.
        if (!messages.empty())
            thread->setRootid(messages.front()->objectid());
        thread->setMessages(messages);
        thread->setCount(static_cast<int32_t>(messages.size()));
        return thread;
    }
    NBRef<NBMessage> article(const std::string& id) {
        // The counter is static and is not reset between tests, so no two articles of a run share
        // a row id.
        static uint32_t rowid = 1;
        auto m = NBMessage::messageWithMessageID(id);
        m->setObjectid(NBDatabaseObjectID::messageID(rowid++, group));
        m->setSubject("Subject of " + id);
        return m;
    }
};

} // namespace messagetest
