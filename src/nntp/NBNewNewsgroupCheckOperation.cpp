// SPDX-License-Identifier: MIT
#include "NBNewNewsgroupCheckOperation.h"

#include "LocalizedStrings.h"
#include "Log.h"
#include "NNTPSocket.h"
#include "NewsgroupNames.h"

namespace {
constexpr uint64_t kCheckPriority = 3;
}

std::shared_ptr<NBNewNewsgroupCheckOperation>
NBNewNewsgroupCheckOperation::newgroupCheckOperationSince(std::time_t since) {
    return std::make_shared<NBNewNewsgroupCheckOperation>(since);
}

NBNewNewsgroupCheckOperation::NBNewNewsgroupCheckOperation(std::time_t since)
    : NBNetworkOperation(platform::localizedString("Check for new newsgroups"), kCheckPriority),
      m_since(since) {}

std::time_t NBNewNewsgroupCheckOperation::since() const {
    std::lock_guard lock(m_fieldsMutex);
    return m_since;
}

void NBNewNewsgroupCheckOperation::setSince(std::time_t since) {
    std::lock_guard lock(m_fieldsMutex);
    m_since = since;
}

// Returns a copy taken under the lock. It is nullopt until run() stores a result and again after a
// failed run; an empty vector means the command worked but left no usable name.
std::optional<std::vector<std::string>> NBNewNewsgroupCheckOperation::list() const {
    std::lock_guard lock(m_fieldsMutex);
    return m_list;
}

void NBNewNewsgroupCheckOperation::run() {
    std::shared_ptr<NNTPSocket> connection = socket();
    std::optional<std::vector<std::string>> lines;
    // Without a socket, lines stays nullopt and the run ends as Errored below.
    if (connection)
        lines = connection->getNewNewsgroupsSince(since());
    if (lines) {
        // The caller turns these names into groups and folders: drop any that
        // is not a newsgroup name.
        std::vector<std::string> kept;
        for (auto& line : *lines) {
            // "misc.test 12 1 y" gives "misc.test"; with no space, find returns npos and the whole
            // line is the name. It is a copy, so moving the line below leaves it intact.
            const std::string name = line.substr(0, line.find(' '));
            if (nbnntp::isUsableNewsgroupName(name))
                kept.push_back(std::move(line));
            else
                platform::logf("Skipping invalid newsgroup name from NEWGROUPS (%zu bytes)", name.size());
        }
        lines = std::move(kept);
    }
    {
        // Stored before the status changes, so whoever sees Finished finds the list already there.
        std::lock_guard lock(m_fieldsMutex);
        m_list = lines;
    }
    // A status changed during the command, such as by a cancel, must not be overwritten.
    if (status() != static_cast<int32_t>(NBNetworkOperationStatus::Running))
        return;
    if (lines) {
        setStatus(NBNetworkOperationStatus::Finished);
    } else {
        setSocketError(NNTPErrListCommandFailed);
        setStatus(NBNetworkOperationStatus::Errored);
    }
}
