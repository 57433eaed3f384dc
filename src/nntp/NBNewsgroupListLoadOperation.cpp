// SPDX-License-Identifier: MIT
#include "NBNewsgroupListLoadOperation.h"

#include "Clock.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBNetworkOperationQueue.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBServer.h"
#include "NNTPSocket.h"
#include "NewsgroupNames.h"
#include "Scanners.h"

#include <string_view>

namespace {
constexpr uint64_t kListPriority = 3;
constexpr double kBatchInterval = 0.3;

double now() {
    return platform::Clock::system().now();
}
} // namespace

std::shared_ptr<NBNewsgroupListLoadOperation> NBNewsgroupListLoadOperation::loadNewsgroupListOperation() {
    return std::make_shared<NBNewsgroupListLoadOperation>();
}

NBNewsgroupListLoadOperation::NBNewsgroupListLoadOperation()
    : NBNetworkOperation(platform::localizedString("Load newsgroup list"), kListPriority) {}

NBNewsgroupListLoadOperation::~NBNewsgroupListLoadOperation() = default;

// The queue's server wins; without one the connection's server is used, and null means neither
// gives one.
NBServer* NBNewsgroupListLoadOperation::targetServer() const {
    if (auto q = queue(); q && q->server())
        return q->server();
    auto connection = socket();
    return connection ? connection->server() : nullptr;
}

void NBNewsgroupListLoadOperation::run() {
    m_server = targetServer();
    std::shared_ptr<NNTPSocket> connection = socket();
    if (!m_server || !connection) {
        setSocketError(NNTPErrConnectionClosed);
        setStatus(NBNetworkOperationStatus::Errored);
        return;
    }
    m_newNewsgroups.clear();
    m_skippedCount = 0;
    m_database = NBNewsgroupDatabase::database();
    if (!m_database) {
        setSocketError(NNTPErrConnectionClosed);
        setStatus(NBNetworkOperationStatus::Errored);
        return;
    }
    // Known groups are updated rather than duplicated.
    m_database->loadServerNewsgroups(m_server);
    setCurrentCount(0);
    m_lastStatusUpdate = now();

    // Lines come back through addNewsgroup() during this call, so m_server and m_database must be
    // set by now.
    const NNTPErr result = connection->loadNewsgroupListWithObserver(*this);
    if (result != NNTPErrNone && platform::debugLoggingEnabled())
        platform::debugLogf("NBNewsgroupListLoadOperation failed: %s, %s",
                            NNTPErrSummary(result).value_or("").c_str(),
                            NNTPErrExplanation(result).value_or("").c_str());

    // What arrived is kept either way.
    insertNewNewsgroups();
    if (result == NNTPErrNone) {
        m_database->updateServerNewsgroupCount(m_server);
        m_server->setNewsgroupCount(currentCount());
    }
    m_database->close();
    m_database.reset();
    // A borrowed pointer, held no longer than the run; addNewsgroup() adds no group once it is
    // null.
    m_server = nullptr;

    // A status changed elsewhere while the list arrived stands: neither Finished nor Errored
    // overwrites it.
    if (status() != static_cast<int32_t>(NBNetworkOperationStatus::Running))
        return;
    if (result == NNTPErrNone) {
        setStatus(NBNetworkOperationStatus::Finished);
    } else {
        // A list cut short is not the server's list: the caller must not take
        // missing groups as gone.
        setSocketError(result);
        setStatusText(connection->shortStringForError(result));
        if (connection->hasProtocolError())
            if (auto queue = this->queue())
                queue->reportProtocolError(connection->statusMessage());
        setStatus(NBNetworkOperationStatus::Errored);
    }
}

// From "alt.test 120 5 y" this takes last 120 and first 5; the flag is not read. The group is
// found or made on m_server, then waits in m_newNewsgroups for the next store.
void NBNewsgroupListLoadOperation::addNewsgroup(const std::string& line) {
    // Split at single spaces: name, last, first, flag.
    std::vector<std::string_view> parts;
    std::string_view rest(line);
    for (;;) {
        const size_t space = rest.find(' ');
        // With no space left, substr() takes the whole rest, so the final part is kept before the
        // loop ends. Two spaces in a row give an empty part.
        parts.push_back(rest.substr(0, space));
        if (space == std::string_view::npos)
            break;
        rest.remove_prefix(space + 1);
    }
    // The flag may be absent; a shorter line is dropped without counting as skipped.
    if (parts.size() < 3)
        return;
    const std::string name(parts[0]);
    if (!nbnntp::isUsableNewsgroupName(name)) {
        ++m_skippedCount;
        platform::logf("Skipping invalid newsgroup name in the list (%zu bytes)", name.size());
        return;
    }
    // Copied because a view into the line has no zero byte at its end, and the scanner reads a C
    // string.
    const std::string lastText(parts[1]);
    const std::string firstText(parts[2]);
    const char* cursor = lastText.c_str();
    const int64_t last = util::scanInt64(cursor);
    cursor = firstText.c_str();
    const int64_t first = util::scanInt64(cursor);

    if (!m_server)
        return;
    std::shared_ptr<NBNewsgroup> group = m_server->newsgroupNamed(name);
    if (!group) {
        group = NBNewsgroup::newsgroup();
        group->setName(name);
        group->setServer(m_server);
    }
    // Known groups join the batch too, so their new range is stored. The batch shares the object,
    // so the indexes set below still reach the store, which must come after them.
    m_newNewsgroups.push_back(group);
    m_server->addNewsgroup(group);
    setCurrentCount(currentCount() + 1);
    group->setFirstIndex(first);
    group->setLastIndex(last);

    if (now() - m_lastStatusUpdate > kBatchInterval) {
        insertNewNewsgroups();
        // Restarted after the store, so its duration does not count: after a store done at 10.0, a
        // line at 10.2 waits and one at 10.4 stores.
        m_lastStatusUpdate = now();
    }
}

// Without a database or with nothing gathered, only the status text changes and the batch ends up
// empty.
void NBNewsgroupListLoadOperation::insertNewNewsgroups() {
    if (m_database && !m_newNewsgroups.empty())
        m_database->insertNewsgroups(m_newNewsgroups);
    setStatusText(std::to_string(currentCount()) + " newsgroups");
    m_newNewsgroups.clear();
}
