// SPDX-License-Identifier: MIT
// What a composer test needs around it: application services that keep the
// drafts list (and count how often it was stored), a sidebar node with an
// encoding and a chosen personality, scripted alerts, and a context whose
// queued operations are recorded instead of run.
#pragma once

#include "MessageTestSupport.h"
#include "NullApplicationServices.h"
#include "NBMessageComposerController.h"
#include "NBNewsgroup.h"
#include "NBNetworkOperation.h"
#include "NBPostMessage.h"
#include "NBServer.h"
#include "NBSourceListNodeServices.h"
#include "ScriptedAlertPresenter.h"

#include <QCoreApplication>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace composertest {

// Stands in for the application around a message composer, so a test can open one, act on it and
// read back what it asked for. The fake application and the fake sidebar node answer from public
// fields, and a context joins the application to scripted alerts and to callbacks that record. The
// fixture creates one group on one server and points both fakes at them. Contexts hold pointers
// into their holder, so the holder must stay in place as long as a composer made from it exists.
class FakeComposerApp : public NullApplicationServices {
public:
    std::vector<NBServer*> servers;
    NBServer* currentServer = nullptr;
    std::vector<std::shared_ptr<NBPostMessage>> drafts;
    // Counts calls that add or remove, including those that leave the list as it was.
    int draftStores = 0;

    std::vector<NBServer*> serverList() const override { return servers; }
    void setServerList(std::vector<NBServer*> list) override { servers = std::move(list); }
    std::vector<std::shared_ptr<NBPostMessage>> draftMessages() const override { return drafts; }
    void addDraftMessage(std::shared_ptr<NBPostMessage> draft) override {
        // The change is bracketed by willChangeValue() and didChangeValue(), so observers of the
        // drafts key are told about it.
        willChangeValue(kDraftMessagesKey);
        bool listed = false;
        // Drafts are compared by isEqual(), not by pointer: adding the same draft twice leaves one
        // entry and draftStores at 2. The comparison comes before the move below, which empties
        // the pointer.
        for (const auto& d : drafts)
            listed = listed || d->isEqual(*draft);
        if (!listed)
            drafts.push_back(std::move(draft));
        didChangeValue(kDraftMessagesKey);
        ++draftStores;
    }
    void removeDraftMessages(const std::vector<std::shared_ptr<NBPostMessage>>& gone) override {
        willChangeValue(kDraftMessagesKey);
        // Drops each listed draft that equals one of those given, even if it is another object.
        std::erase_if(drafts, [&](const std::shared_ptr<NBPostMessage>& d) {
            for (const auto& g : gone)
                if (d->isEqual(*g))
                    return true;
            return false;
        });
        didChangeValue(kDraftMessagesKey);
        ++draftStores;
    }
    NBServer* server() const override { return currentServer; }
    // The row id is ignored; whichever server is current answers.
    NBServer* serverAtRowid(int32_t) const override { return currentServer; }
};

class FakeNode : public NBSourceListNodeServices {
public:
    std::shared_ptr<NBNewsgroup> group;
    uint64_t textEncoding = 0;
    std::optional<std::string> personality;

    std::shared_ptr<NBNewsgroup> newsgroup() const override { return group; }
    std::vector<std::shared_ptr<NBNewsgroup>> newsgroups() const override { return {group}; }
    std::vector<NBSourceListNodeServices*> childNodes() const override { return {}; }
    std::string name() const override { return "node"; }
    uint64_t encoding() const override { return textEncoding; }
    std::optional<std::string> selectedPersonality() const override { return personality; }
    void setSelectedPersonality(std::optional<std::string> fullName) override {
        personality = std::move(fullName);
    }
};

// Composers opened in a test; closes whatever is left open at the end.
struct ComposerContextHolder {
    FakeComposerApp app;
    ScriptedAlertPresenter alerts;
    // The shared pointers keep the operations alive after the composer has let go of them, so a
    // test can inspect one or finish it by hand.
    std::vector<std::pair<NBServer*, std::shared_ptr<NBNetworkOperation>>> queued;
    // Read when the composer asks, so a test may change it after the context was made.
    bool online = true;
    int terminations = 0;

    NBMessageComposerController::Context context(platform::UserDefaults& defaults,
                                                 NBEngineDoor* door = nullptr) {
        NBMessageComposerController::Context c;
        c.app = &app;
        c.defaults = &defaults;
        c.alerts = &alerts;
        c.door = door;
        c.queueOperation = [this](NBServer* server, const std::shared_ptr<NBNetworkOperation>& op) {
            queued.emplace_back(server, op);
        };
        c.isOnline = [this](NBServer*) { return online; };
        c.terminate = [this] { ++terminations; };
        // Picks the last choice each time, index 2 of 3, so results do not vary between runs.
        c.random = [](size_t count) { return count - 1; };
        return c;
    }
    // Runs before the members are destroyed, so composers still find the application and the
    // alerts they point to. The list covers every open composer, not just those made from this
    // holder.
    ~ComposerContextHolder() {
        for (NBMessageComposerController* composer : NBMessageComposerController::openComposers()) {
            // Cleared first, so a composer is not deleted while it counts as edited.
            composer->setEdited(false);
            delete composer;
        }
    }
};

// A composer's surroundings: the group "nimbrel.test" on the current server
// "Local", shown by the sidebar node the composer is opened from.
struct ComposerFixture : messagetest::MessageFixture {
    ComposerContextHolder holder;
    std::shared_ptr<NBNewsgroup> group;
    FakeNode node;
    NBServer* server = nullptr;

    void SetUp() override {
        // First, because it installs the run loop and the settings for the test.
        MessageFixture::SetUp();
        group = NBNewsgroup::newsgroup();
        group->setName("nimbrel.test");
        server = NBServer::server();
        server->setLabel("Local");
        group->setServer(server);
        holder.app.servers = {server};
        holder.app.currentServer = server;
        node.group = group;
    }
    void TearDown() override {
        // Objects waiting in deleteLater() are destroyed here, while the test's run loop and
        // settings are still installed; the base class takes them away next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MessageFixture::TearDown();
    }
};

} // namespace composertest
