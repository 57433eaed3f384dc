// SPDX-License-Identifier: MIT
// What the pane tests share: a transfer operation whose status and rates a
// test sets, and a transfers fixture whose run loop is the main one (the
// list view and its controls take their time from it).
#pragma once

#include "NBSourceListNodeServices.h"
#include "NBTransferOperation.h"
#include "TransfersTestSupport.h"
#include "UserDefaults.h"

#include <QApplication>
#include <atomic>

namespace panetest {

// Lets a test dictate what the transfer code sees: the status and rate of an operation, the groups
// of a sidebar node, the stored personalities and the run loop. What a setter of the fake
// operation stores is what its getters return, so a row or controller reads the new value the next
// time it asks, without network work. PaneTest makes its loop the main one before the base fixture
// sets up and restores the former one after that fixture is torn down. In between, settle() drives
// the Qt event queue and that loop together.
class FakeOperation : public NBTransferOperation {
public:
    explicit FakeOperation(int32_t status = 1) : m_status(status) {}
    int32_t status() const override { return m_status.load(); }
    void setStatus(int32_t status) { m_status.store(status); }
    double downloadRate() const override { return m_rate.load(); }
    double uploadRate() const override { return m_rate.load(); }
    void setRate(double rate) { m_rate.store(rate); }

private:
    // Atomic, so a getter may run on another thread than the setter. Status and rate are stored
    // separately, so a reader can meet a new status with the old rate.
    std::atomic<int32_t> m_status;
    std::atomic<double> m_rate{0};
};

// A sidebar node of one newsgroup, or a folder of child nodes.
class FakeNode : public NBSourceListNodeServices {
public:
    FakeNode(std::string name, std::shared_ptr<NBNewsgroup> group)
        : m_name(std::move(name)), m_group(std::move(group)) {}
    std::shared_ptr<NBNewsgroup> newsgroup() const override { return m_group; }
    // The node's own group comes first, then those below it, depth first. A group reached through
    // two children is listed twice. The child pointers must not be null.
    std::vector<std::shared_ptr<NBNewsgroup>> newsgroups() const override {
        std::vector<std::shared_ptr<NBNewsgroup>> all;
        if (m_group)
            all.push_back(m_group);
        for (auto* child : children)
            for (const auto& g : child->newsgroups())
                all.push_back(g);
        return all;
    }
    std::vector<NBSourceListNodeServices*> childNodes() const override { return children; }
    std::string name() const override { return m_name; }
    uint64_t encoding() const override { return 0; }
    std::optional<std::string> selectedPersonality() const override { return personality; }
    void setSelectedPersonality(std::optional<std::string> name) override { personality = std::move(name); }
    // Not owned: the test keeps the child nodes alive for as long as this node is asked.
    std::vector<NBSourceListNodeServices*> children;
    std::optional<std::string> personality;

private:
    std::string m_name;
    std::shared_ptr<NBNewsgroup> m_group;
};

// Two personalities in the settings.
inline void storePersonalities(platform::UserDefaults& defaults) {
    platform::ValueArray list;
    for (const auto& [name, email] : std::vector<std::pair<std::string, std::string>>{
             {"Ann Example", "ann@example.invalid"}, {"Bob Builder", "bob@example.invalid"}}) {
        platform::ValueDictionary p;
        p["fullName"] = platform::Value(name);
        p["emailAddress"] = platform::Value(email);
        p["organization"] = platform::Value(std::string("Example Org"));
        p["headers"] = platform::Value(std::string("X-Test: yes"));
        list.push_back(platform::Value(p));
    }
    defaults.setObject(platform::Value(list), "NBPersonalities");
}

class PaneTest : public transferstest::TransfersTest {
protected:
    void SetUp() override {
        // Before the base SetUp, so that what it builds already finds m_loop as the main loop.
        m_previousMain = platform::RunLoop::setMain(&m_loop);
        transferstest::TransfersTest::SetUp();
    }
    void TearDown() override {
        transferstest::TransfersTest::TearDown();
        platform::RunLoop::setMain(m_previousMain);
    }
    // Pending Qt events go first because they may schedule work on the loop. The second pass
    // delivers what the loop's work posted in turn, such as layout and repaints.
    void settle(double seconds = 0.5) {
        QApplication::processEvents();
        m_loop.runUntilTime(m_clock.now() + seconds);
        QApplication::processEvents();
    }

    platform::RunLoop* m_previousMain = nullptr;
};

} // namespace panetest
