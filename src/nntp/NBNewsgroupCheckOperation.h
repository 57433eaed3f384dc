// SPDX-License-Identifier: MIT
// Asks the server whether it carries one newsgroup (GROUP), before a name the
// user typed or a URL named is subscribed: the answer is the server's, with
// its own words when it does not carry the group (411).
//
// Threads: run once on the queue's worker thread; the answer is read by the
// caller after the finish notification (guarded all the same). The operation
// always finishes: a failed check is an answer, not an error to report.
#pragma once
#include "NBNetworkOperation.h"
#include "NNTPErr.h"

#include <memory>
#include <mutex>
#include <string>

class NBNewsgroup;

class NBNewsgroupCheckOperation : public NBNetworkOperation {
public:
    enum class Answer { NotAsked, Carried, NotCarried, Failed };

    static std::shared_ptr<NBNewsgroupCheckOperation>
    checkOperationForNewsgroup(std::shared_ptr<NBNewsgroup> group);
    explicit NBNewsgroupCheckOperation(std::shared_ptr<NBNewsgroup> group);

    // The group asked about; its counts are set when the server carries it.
    const std::shared_ptr<NBNewsgroup>& newsgroup() const { return m_newsgroup; }
    Answer answer() const;
    // The server's reply text after the code, or the error's summary.
    std::string serverText() const;

    bool isDeterminate() const override { return false; }
    void run() override;

private:
    const std::shared_ptr<NBNewsgroup> m_newsgroup;
    mutable std::mutex m_fieldsMutex;
    Answer m_answer = Answer::NotAsked; // guarded by m_fieldsMutex
    std::string m_serverText;           // guarded by m_fieldsMutex
};
