// SPDX-License-Identifier: MIT
#include "NBNewsgroupCheckOperation.h"

#include "LocalizedStrings.h"
#include "NBNewsgroup.h"
#include "NNTPSocket.h"

namespace {
// Runs one group selection on the operation's connection and turns the result code into an answer
// and a text. run() writes both under one lock, and the getters copy them out under the same lock;
// until then they give NotAsked and an empty string.
constexpr uint64_t kCheckPriority = 1;
}

std::shared_ptr<NBNewsgroupCheckOperation>
NBNewsgroupCheckOperation::checkOperationForNewsgroup(std::shared_ptr<NBNewsgroup> group) {
    return std::make_shared<NBNewsgroupCheckOperation>(std::move(group));
}

NBNewsgroupCheckOperation::NBNewsgroupCheckOperation(std::shared_ptr<NBNewsgroup> group)
    : NBNetworkOperation(platform::localizedString("Check newsgroup"), kCheckPriority),
      m_newsgroup(std::move(group)) {}

NBNewsgroupCheckOperation::Answer NBNewsgroupCheckOperation::answer() const {
    std::lock_guard lock(m_fieldsMutex);
    return m_answer;
}

std::string NBNewsgroupCheckOperation::serverText() const {
    std::lock_guard lock(m_fieldsMutex);
    return m_serverText;
}

void NBNewsgroupCheckOperation::run() {
    std::shared_ptr<NNTPSocket> connection = socket();
    NNTPErr result = connection ? connection->selectNewsgroup(m_newsgroup) : NNTPErrConnectionFailed;
    {
        std::lock_guard lock(m_fieldsMutex);
        m_answer = result == NNTPErrNone          ? Answer::Carried
                   : result == NNTPErrNoSuchGroup ? Answer::NotCarried
                                                  : Answer::Failed;
        // Only these two results take the connection's own message. With another error or no
        // connection the text comes from the error code, and is empty when that has no summary.
        if (connection && (result == NNTPErrNone || result == NNTPErrNoSuchGroup))
            m_serverText = connection->statusMessage();
        else
            m_serverText = NNTPErrSummary(result).value_or(std::string());
    }
    // A Failed answer finishes too; a status that has left Running is kept.
    if (status() == static_cast<int32_t>(NBNetworkOperationStatus::Running))
        setStatus(NBNetworkOperationStatus::Finished);
}
