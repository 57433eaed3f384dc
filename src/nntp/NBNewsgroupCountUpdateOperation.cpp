// SPDX-License-Identifier: MIT
#include "NBNewsgroupCountUpdateOperation.h"

#include "LocalizedStrings.h"
#include "Log.h"
#include "NNTPSocket.h"
#include "NewsgroupNames.h"
#include "Scanners.h"

namespace {
// Sends a GROUP command for each usable name and keeps the first and last article numbers from the
// replies. Replies carry no request number, so run() matches them to names purely by order: the
// reply counted by read belongs to names[read]. Results gather in a local map and are published
// through setResults() just before the status changes, also when the connection fails partway.
constexpr uint64_t kCountPriority = 3;
}

std::shared_ptr<NBNewsgroupCountUpdateOperation>
NBNewsgroupCountUpdateOperation::countUpdateOperationForNamedNewsgroups(std::vector<std::string> names) {
    return std::make_shared<NBNewsgroupCountUpdateOperation>(std::move(names));
}

NBNewsgroupCountUpdateOperation::NBNewsgroupCountUpdateOperation(std::vector<std::string> names)
    : NBNetworkOperation(platform::localizedString("Update newsgroup counts"), kCountPriority),
      m_groupnames(std::move(names)) {}

std::vector<std::string> NBNewsgroupCountUpdateOperation::groupnames() const {
    std::lock_guard lock(m_fieldsMutex);
    return m_groupnames;
}

void NBNewsgroupCountUpdateOperation::setGroupnames(std::vector<std::string> names) {
    std::lock_guard lock(m_fieldsMutex);
    m_groupnames = std::move(names);
}

std::optional<NBNewsgroupCountUpdateOperation::Results> NBNewsgroupCountUpdateOperation::results() const {
    std::lock_guard lock(m_fieldsMutex);
    return m_results;
}

void NBNewsgroupCountUpdateOperation::setResults(std::optional<Results> results) {
    std::lock_guard lock(m_fieldsMutex);
    m_results = std::move(results);
}

void NBNewsgroupCountUpdateOperation::run() {
    std::vector<std::string> names;
    for (auto& name : groupnames()) {
        // A name from a stored list must not change the command line.
        if (nbnntp::isUsableNewsgroupName(name))
            names.push_back(name);
        else
            platform::logf("Skipping invalid newsgroup name in a count update (%zu bytes)", name.size());
    }
    std::shared_ptr<NNTPSocket> connection = socket();
    // Settles the status only while it is still Running, so a cancel or yield requested meanwhile
    // is not overwritten.
    auto finish = [this](NNTPErr error) {
        if (status() != static_cast<int32_t>(NBNetworkOperationStatus::Running))
            return;
        if (error == NNTPErrNone) {
            setStatus(NBNetworkOperationStatus::Finished);
        } else {
            setSocketError(error);
            setStatus(NBNetworkOperationStatus::Errored);
        }
    };
    if (names.empty() || !connection) {
        // An empty list wins over a missing connection: with nothing to ask, the operation
        // finishes without an error and results() keeps its earlier value.
        finish(names.empty() ? NNTPErrNone : NNTPErrConnectionClosed);
        return;
    }
    setTotalCount(names.size());

    // Commands are pipelined, but only kWindow ahead of the replies: a long
    // name list would otherwise fill both socket buffers and stall both sides.
    std::optional<Results> results;
    size_t sent = 0;
    size_t read = 0;
    while (read < names.size()) {
        // With 100 names, the first pass sends 32; after that each reply read makes room for one
        // more command. sent is never below read, so the unsigned difference cannot wrap.
        while (sent < names.size() && sent - read < kWindow) {
            const NNTPErr error = connection->writeLine("GROUP " + names[sent]);
            if (error != NNTPErrNone) {
                setResults(results);
                finish(error);
                return;
            }
            ++sent;
        }
        // Made only after the first window is written, so a write failure before that leaves
        // nullopt, while a run in which no group answers 211 gives an empty map.
        if (!results)
            results.emplace();
        char* line = nullptr;
        int32_t length = 0;
        const NNTPErr error = connection->readLine(line, length, true);
        if (error != NNTPErrNone) {
            setResults(results);
            finish(error);
            return;
        }
        const char* cursor = line;
        auto next = [&cursor] {
            while (*cursor == ' ')
                ++cursor;
            return util::scanInt64(cursor);
        };
        // For "211 1234 3000 4233 misc.test" the pair stored is (3000, 4233).
        if (next() == 211) {
            next(); // the estimated count
            const int64_t first = next();
            const int64_t last = next();
            (*results)[names[read]] = {first, last};
        }
        // Refused groups advance too; otherwise the next reply would be stored under the wrong
        // name.
        ++read;
        setCurrentCount(read);
        setProgress(static_cast<float>(read) / static_cast<float>(names.size()));
    }
    setResults(results);
    finish(NNTPErrNone);
}
