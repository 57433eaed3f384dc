// SPDX-License-Identifier: MIT
// Pieces of the message-load and newsgroup-download tests: a private
// application folder (so article caches land in the test's folder), a
// consumer that records the whole load, and a socket connected to a port.
#pragma once

#include "AppFolders.h"
#include "NBDatabaseObjectID.h"
#include "NBMessage.h"
#include "NBMessageConsumer.h"
#include "NBNewsgroup.h"
#include "NNTPSocket.h"
#include "TestAppFolders.h"

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace nntptest {

class AppFolderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_appFolders.emplace();
        m_folder = m_appFolders->path();
    }
    void TearDown() override { m_appFolders.reset(); }
    // Cache managers live for the process: every test gets groups of its own name.
    std::shared_ptr<NBNewsgroup> uniqueGroup(const std::string& suffix = "") const {
        auto group = NBNewsgroup::newsgroup();
        group->setName(std::string("alt.test.") +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix);
        return group;
    }

    std::string m_folder;
    std::optional<nbtest::TestAppFolders> m_appFolders;
};

// Records every call of a load, keeps the raw article like the decoder does.
class LoadRecorder : public NBMessageConsumer {
public:
    std::vector<uint8_t> messageData() override {
        std::vector<uint8_t> data(m_raw.begin(), m_raw.end());
        m_raw.clear();
        return data;
    }
    void didReceiveMessageLine(const char* line, int32_t length, NNTPSocket* socket) override {
        lines.emplace_back(line, static_cast<size_t>(length));
        m_raw.append(line, static_cast<size_t>(length));
        m_raw += "\r\n";
        if (onLine)
            onLine(socket);
    }
    void didStartReceivingMessage(const std::shared_ptr<NBMessage>& message, int32_t part) override {
        events.push_back("start " + (message ? message->messageid() : std::string("-")) + " " +
                         std::to_string(part));
        m_raw.clear();
    }
    void didFinishReceivingMessage(const std::shared_ptr<NBMessage>& message, int32_t result) override {
        events.push_back("finish " + (message ? message->messageid() : std::string("-")) + " " +
                         std::to_string(result));
    }
    void didFinishReceivingMessages(int32_t result) override {
        events.push_back("end " + std::to_string(result));
    }

    std::vector<std::string> events;
    std::vector<std::string> lines;
    std::function<void(NNTPSocket*)> onLine;

private:
    std::string m_raw;
};

inline NBRef<NBMessage> makeMessage(const std::shared_ptr<NBNewsgroup>& group, const std::string& messageId,
                                    int64_t index = 0, const std::string& subject = "") {
    auto message = NBMessage::messageWithMessageID(messageId);
    static uint32_t nextRowid = 1;
    message->setObjectid(NBDatabaseObjectID::messageID(nextRowid++, group));
    message->setIndex(index);
    message->setSubject(subject);
    message->setSizeBytes(100);
    return message;
}

} // namespace nntptest
