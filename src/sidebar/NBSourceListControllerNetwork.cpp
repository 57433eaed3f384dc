// SPDX-License-Identifier: MIT
// Counts, header loads, expiry, start-up loads, refresh timers and offline
// downloads; finished operations arrive as the door's events.
#include "NBSourceListController.h"

#include "NBApplicationServices.h"
#include "NBEngine.h"
#include "NBMessageDatabase.h"
#include "NBNetworkOperationQueue.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupCountUpdateOperation.h"
#include "NBNewsgroupDatabase.h"
#include "NBNewsgroupDownloadOperation.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBNewsgroupListLoadOperation.h"
#include "NBPrefKeys.h"
#include "NBServer.h"
#include "NBServerNetwork.h"
#include "NBSourceListHeaderRow.h"
#include "NBSourceListNewsgroupRow.h"
#include "RunLoop.h"
#include "Timer.h"
#include "UserDefaults.h"
#include "ZCLayerListView.h"

#include <limits>

namespace {

// The endings in an operation event are raw integers. Cancelled and failed runs count as ended
// just like finished ones, so operationEnded has to cope with an operation that brought no
// results.
bool endsRun(int32_t status) {
    auto s = static_cast<NBOperationStatus>(status);
    return s == NBOperationStatus::Finished || s == NBOperationStatus::Cancelled ||
           s == NBOperationStatus::Errored;
}

} // namespace

uint64_t NBSourceListController::encodingForNewsgroup(const std::shared_ptr<NBNewsgroup>& group) const {
    // A group without a node (or a node without any encoding up its folders)
    // gets ISO Latin 1: 0 names no encoding at all.
    auto* node = nodeForNewsgroup(group, favorites());
    uint64_t encoding = node ? node->encoding() : 0;
    return encoding != 0 ? encoding : NBSourceListNode::kDefaultEncoding;
}

// A null server or operation is ignored. Count updates are also entered in m_countUpdateServers,
// because operationEnded must know which server the results belong to, and by then the operation
// may have left its queue.
void NBSourceListController::queueOnServer(NBServer* server, const std::shared_ptr<NBNetworkOperation>& op) {
    if (!server || !op)
        return;
    // Entered before queueing, so the server is on record by the time the ending is handled. The
    // key is a bare address, which can be reused once an operation is freed; the weak pointer
    // beside it lets operationEnded tell the two apart.
    if (std::dynamic_pointer_cast<NBNewsgroupCountUpdateOperation>(op))
        m_countUpdateServers[op.get()] = {op, server};
    m_engine.networkOf(server).queueOperation(op);
}

// ---- Counts

void NBSourceListController::getNewMessageCountsForNodes(const NBSourceListNodes& nodes) {
    // Names are gathered per server so that each server gets a single count operation, however
    // many of its groups are listed. Nodes with no group, or whose group has no server, are left
    // out.
    std::map<NBServer*, std::vector<std::string>> names;
    for (const auto& node : nodes)
        if (auto* n = sidebar::newsgroupNode(node.get()); n && n->newsgroup() && n->newsgroup()->server())
            names[n->newsgroup()->server()].push_back(n->newsgroup()->name());
    for (auto& [server, list] : names)
        queueOnServer(server, NBNewsgroupCountUpdateOperation::countUpdateOperationForNamedNewsgroups(list));
}

void NBSourceListController::updateNewsgroupHeaderCounts() {
    getNewMessageCountsForNodes(favoriteNewsgroupNodes());
}

// Takes the first and last article index per group name, creates groups the server object does not
// know yet, and hands the whole lot to updateNewsgroupCounts. Results without a server are
// dropped, since names can't be resolved to groups without one.
void NBSourceListController::countUpdateOperationFinished(
    const std::map<std::string, std::pair<int64_t, int64_t>>& results, NBServer* server) {
    if (!server)
        return;
    NewsgroupList collected, created;
    for (const auto& [name, range] : results) {
        std::shared_ptr<NBNewsgroup> group = server->newsgroupNamed(name);
        if (!group) {
            group = NBNewsgroup::newsgroup();
            group->setName(name);
            group->setServer(server);
            server->addNewsgroup(group);
            created.push_back(group);
            // Favorites that carry this name get the new group now, because updateNewsgroupCounts
            // finds its nodes by group pointer and would otherwise pass over them.
            for (const auto& node : favoriteNewsgroupNodes())
                if (auto* n = sidebar::newsgroupNode(node.get()); n && n->newsgroupName() == name)
                    n->setNewsgroup(group);
        }
        group->setFirstIndex(range.first);
        group->setLastIndex(range.second);
        collected.push_back(group);
    }
    // New groups are inserted before updateNewsgroupCounts asks the same database to update their
    // message ranges. The server's group count changes only when something was created.
    if (!created.empty() && m_database) {
        m_database->insertNewsgroups(created);
        m_database->updateServerNewsgroupCount(server);
    }
    if (!collected.empty())
        updateNewsgroupCounts(collected);
    // The first count that comes back with a server starts the start-up loads and refresh timers,
    // even if its results are empty. The flag keeps later counts from starting them again. Passing
    // true limits the loads to groups with new messages, as the counts have just been refreshed.
    if (!m_loadedHeadersForStartup) {
        m_loadedHeadersForStartup = true;
        doStartupForNewsgroupNodes(favorites(), true);
        startRefreshTimersForNewsgroupsInNodes(favorites());
    }
}

// Brings nodes, groups and database in line with the groups' index ranges, then starts the header
// loads that were waiting for a count. Folders and nodes whose group is not in the list keep their
// numbers.
void NBSourceListController::updateNewsgroupCounts(const NewsgroupList& groups) {
    auto inList = [](const NewsgroupList& list, const std::shared_ptr<NBNewsgroup>& g) {
        return std::find(list.begin(), list.end(), g) != list.end();
    };
    for (const auto& node : favoriteNewsgroupNodes()) {
        auto* n = sidebar::newsgroupNode(node.get());
        if (!n || n->children() || !n->newsgroup() || !inList(groups, n->newsgroup()))
            continue;
        const auto& g = n->newsgroup();
        // The cache is dropped when the loaded range and the server's range no longer overlap.
        // With 100 to 200 loaded and a server range of 500 to 900, 500 is above 200, so nothing
        // loaded still exists there. A last loaded index of 0 means there is no loaded range to
        // compare.
        if (g->lastLoadedIndex() != 0 &&
            (g->lastIndex() < g->firstLoadedIndex() || g->firstIndex() > g->lastLoadedIndex()))
            m_app.clearNewsgroupCache(g);
        g->setUnreadCount(g->newMessageCount());
        // A selected group counts as seen: its node shows no new messages and the last seen index
        // moves up to the server's last.
        if (inList(m_selectedNewsgroups, g)) {
            n->setNewMessageCount(0);
            g->setLastSeenIndex(g->lastIndex());
        } else if (g->lastIndex() > g->lastSeenIndex()) {
            // The larger lower bound keeps articles that have gone from the server out of the
            // number. With a range of 1000 to 1100 and last seen 20, the node shows 100 rather
            // than 1080; with last seen 1090 it shows 10.
            n->setNewMessageCount(g->lastIndex() - std::max(g->firstIndex(), g->lastSeenIndex()));
        } else {
            n->setNewMessageCount(0);
        }
    }
    for (const auto& g : groups) {
        auto it = m_newHeaderGroups.find(g);
        if (it == m_newHeaderGroups.end())
            continue;
        // The request is used up whether or not the count found anything, so a later count doesn't
        // load headers for this group unless getNewHeadersForNewsgroups asks again.
        m_newHeaderGroups.erase(it);
        if (g->newMessageCount() > 0)
            loadNewNewsgroupHeaders(g);
    }
    if (m_database) {
        m_database->updateMessageRangesForNewsgroups(groups);
        if (!m_selectedNewsgroups.empty())
            m_app.setNewsgroupsOpened(m_selectedNewsgroups);
    }
}

// ---- Header loads

void NBSourceListController::getNewHeadersForNewsgroups(const NewsgroupList& groups) {
    // Groups known to have new messages or a missed range load at once. The others wait for a
    // fresh count, grouped by server: three such groups on one server share one count operation,
    // while a single one on another server goes straight to a header load.
    std::map<NBServer*, NewsgroupList> waiting;
    for (const auto& g : groups) {
        if (!g || !g->server())
            continue;
        if (g->newMessageCount() > 0 || g->missedRange())
            loadNewNewsgroupHeaders(g);
        else
            waiting[g->server()].push_back(g);
    }
    for (auto& [server, list] : waiting) {
        if (list.size() == 1) {
            loadNewNewsgroupHeaders(list.front());
            continue;
        }
        std::vector<std::string> names;
        for (const auto& g : list) {
            // Marks the group so that updateNewsgroupCounts carries on with the load once the
            // count is in, provided it shows new messages.
            m_newHeaderGroups.insert(g);
            names.push_back(g->name());
        }
        queueOnServer(server, NBNewsgroupCountUpdateOperation::countUpdateOperationForNamedNewsgroups(names));
    }
}

// Keeps one header load per group in the queue. If one is already waiting it is moved forward with
// the counts it has; setCounts runs for a newly made operation only.
void NBSourceListController::queueHeaderLoad(
    const std::shared_ptr<NBNewsgroup>& group,
    const std::function<void(NBNewsgroupHeaderLoadOperation&)>& setCounts) {
    if (!group || !group->server())
        return;
    NBServerNetwork& network = m_engine.networkOf(group->server());
    auto op = network.queuedOperationForNewsgroup<NBNewsgroupHeaderLoadOperation>(group);
    if (!op) {
        op = NBNewsgroupHeaderLoadOperation::headerLoadOperationForNewsgroup(
            group, static_cast<platform::StringEncoding>(encodingForNewsgroup(group)));
        // The counts are set before the operation is added, as it may start once it is in the
        // queue.
        setCounts(*op);
        network.operationQueue()->addOperation(op);
    }
    network.operationQueue()->moveOperationForward(op);
}

uint64_t NBSourceListController::headerLoadCount() const {
    // Zero or a negative preference falls back to 50000. The test comes before the cast, since -1
    // as an unsigned number would be an enormous limit.
    const int64_t count = m_engine.defaults().integerForKey(platform::NBPrefKeyHeaderLoadCount);
    return static_cast<uint64_t>(count > 0 ? count : 50000);
}

void NBSourceListController::loadNewNewsgroupHeaders(const std::shared_ptr<NBNewsgroup>& group) {
    queueHeaderLoad(group,
                    [&](NBNewsgroupHeaderLoadOperation& op) { op.setNewLoadCount(headerLoadCount()); });
}

void NBSourceListController::getMoreHeadersForNewsgroups(const NewsgroupList& groups) {
    for (const auto& g : groups)
        queueHeaderLoad(g, [&](NBNewsgroupHeaderLoadOperation& op) {
            // With no new-header quota, the total alone decides how far this load goes.
            op.setNewLoadCount(0);
            op.setTotalLoadCount(headerLoadCount());
        });
}

void NBSourceListController::getAllHeadersForNewsgroups(const NewsgroupList& groups) {
    for (const auto& g : groups)
        queueHeaderLoad(g, [](NBNewsgroupHeaderLoadOperation& op) {
            op.setNewLoadCount(0);
            // The largest signed 64-bit value serves as "no limit" and still fits where counts are
            // handled as signed numbers.
            op.setTotalLoadCount(static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
        });
}

void NBSourceListController::getNewHeadersForSelectedNewsgroups() {
    // The time is read once so that all selected groups share the same stamp, and it is set before
    // the groups are passed on as opened.
    const double now = m_engine.dateNow();
    for (const auto& g : m_selectedNewsgroups)
        g->setLastOpened(now);
    m_app.setNewsgroupsOpened(m_selectedNewsgroups);
    getNewHeadersForNewsgroups(m_selectedNewsgroups);
}

void NBSourceListController::getMoreHeadersForSelectedNewsgroups() {
    getMoreHeadersForNewsgroups(m_selectedNewsgroups);
}

void NBSourceListController::getAllHeadersForSelectedNewsgroups() {
    getAllHeadersForNewsgroups(m_selectedNewsgroups);
}

void NBSourceListController::loadNewHeadersForContextualSelection() {
    if (!m_contextualMenuSelection)
        return;
    for (const auto& g : groupsOfNodes(nodesAtIndexPaths(*m_contextualMenuSelection)))
        if (g->server())
            queueOnServer(g->server(),
                          NBNewsgroupHeaderLoadOperation::recentHeaderLoadOperationForNewsgroup(
                              g, static_cast<platform::StringEncoding>(encodingForNewsgroup(g))));
    // The contextual selection is spent after one command; clearing it makes a second call return
    // at the top.
    setContextualMenuSelection(std::nullopt);
}

// Operations are matched by group identity, not by name. Offline downloads are left running unless
// downloadsToo is set.
void NBSourceListController::cancelHeaderLoadsFor(const std::shared_ptr<NBNewsgroup>& group,
                                                  bool downloadsToo) {
    if (!group || !group->server())
        return;
    auto& queue = *m_engine.networkOf(group->server()).operationQueue();
    for (const auto& op : queue.operationsOfType<NBNewsgroupHeaderLoadOperation>())
        if (op->newsgroup() == group)
            queue.cancelOperation(op);
    if (downloadsToo)
        for (const auto& op : queue.operationsOfType<NBNewsgroupDownloadOperation>())
            if (op->newsgroup() == group)
                queue.cancelOperation(op);
}

void NBSourceListController::cancelLoadsForNode(const NBSourceListNode& node) {
    const auto* n = dynamic_cast<const NBSourceListNewsgroupNode*>(&node);
    if (!n)
        return;
    // Runs over all groups the node reports and cancels their downloads too. Nodes of other types
    // have no loads and are skipped above.
    for (const auto& g : n->newsgroups())
        cancelHeaderLoadsFor(g, true);
}

// ---- Start-up loads and refresh timers

void NBSourceListController::doStartupForNewsgroupNodes(const NBSourceListNodes& nodes, bool countUpdated) {
    NewsgroupList groups;
    for (const auto& g : sidebar::newsgroupsInNodes(nodes, NBSourceListNewsgroupNode::kLoadOnStartupKey))
        if (!countUpdated || g->newMessageCount() > 0)
            groups.push_back(g);
    if (!groups.empty())
        getNewHeadersForNewsgroups(groups);
}

void NBSourceListController::startRefreshTimersForNewsgroupsInNodes(const NBSourceListNodes& nodes) {
    for (const auto& node : nodes) {
        auto* n = sidebar::newsgroupNode(node.get());
        if (!n)
            continue;
        // A folder with its own interval gets one timer and its children are not visited, since
        // refreshTimerFired covers the groups below it. An interval of 30 gives a period of 1800.
        if (n->refreshOnInterval().value_or(false) && n->refreshInterval() > 0) {
            // In 64 bits: a large interval must not wrap into a short period.
            double period = static_cast<double>(static_cast<int64_t>(n->refreshInterval()) * 60);
            // The weak pointer keeps the timer from holding a removed node alive; a late firing
            // then does nothing. The controller itself is captured as a plain pointer, so these
            // timers must not outlive it.
            std::weak_ptr<NBSourceListNode> weak = node;
            auto timer = m_engine.runLoop().scheduledTimer(period, true, [this, weak](platform::Timer&) {
                if (auto strong = weak.lock())
                    refreshTimerFired(strong);
            });
            // Overwriting an entry does not invalidate the timer it held, so a node's running
            // timer has to be stopped first, as groupInfoNodeOptionChanged does.
            auto& entry = m_refreshTimers[node.get()];
            entry.node = node;
            entry.timer = timer;
        } else if (n->children()) {
            startRefreshTimersForNewsgroupsInNodes(*n->children());
        }
    }
}

void NBSourceListController::stopRefreshTimerForNode(const NBSourceListNode* node) {
    auto it = m_refreshTimers.find(node);
    if (it == m_refreshTimers.end())
        return;
    it->second.timer->invalidate();
    m_refreshTimers.erase(it);
}

bool NBSourceListController::hasRefreshTimerForNode(const NBSourceListNode* node) const {
    auto it = m_refreshTimers.find(node);
    // An entry can outlast its timer's validity, so finding one is not enough.
    return it != m_refreshTimers.end() && it->second.timer->isValid();
}

void NBSourceListController::refreshTimerFired(const NBSourceListNodePtr& node) {
    auto* n = sidebar::newsgroupNode(node.get());
    if (!n)
        return;
    // A folder goes through getNewHeadersForNewsgroups, which bundles its groups into count
    // operations per server. A single group skips the count and loads recent headers directly.
    if (n->children()) {
        getNewHeadersForNewsgroups(sidebar::newsgroupsInNodes(*n->children()));
        return;
    }
    const auto& g = n->newsgroup();
    if (!g || !g->server())
        return;
    // With a short interval and a slow server the timer can fire again while a load is still
    // queued; this keeps loads from piling up.
    if (m_engine.networkOf(g->server()).queuedOperationForNewsgroup<NBNewsgroupHeaderLoadOperation>(g))
        return;
    queueOnServer(g->server(), NBNewsgroupHeaderLoadOperation::recentHeaderLoadOperationForNewsgroup(
                                   g, static_cast<platform::StringEncoding>(encodingForNewsgroup(g))));
}

// ---- Offline downloads

void NBSourceListController::queueDownloadOperationForNode(const NBSourceListNewsgroupNode& node) {
    const auto& g = node.newsgroup();
    if (!g || !g->server())
        return;
    NBServerNetwork& network = m_engine.networkOf(g->server());
    if (network.queuedOperationForNewsgroup<NBNewsgroupDownloadOperation>(g))
        return;
    // The cached ranges are fetched on demand and read again below. If they are still absent,
    // everything loaded counts as missing.
    if (!g->cachedRanges())
        if (auto db = NBMessageDatabase::databaseForNewsgroup(g))
            db->fetchCachedRanges();
    // Loaded minus cached is what remains to fetch: with 1 to 100 loaded and 1 to 80 cached, 20
    // messages are missing. A group with nothing loaded gives an empty set and no download.
    NBIndexRangeSet missing = g->loadedRanges().value_or(NBIndexRangeSet{});
    if (auto cached = g->cachedRanges())
        missing.minusRanges(*cached);
    if (missing.indexCount() == 0)
        return;
    uint64_t encoding = node.encoding() != 0 ? node.encoding() : NBSourceListNode::kDefaultEncoding;
    network.queueOperation(NBNewsgroupDownloadOperation::downloadOperationForNewsgroup(g, encoding));
}

// Applies a changed option of the node in the info panel at once. Turning start-up loading off has
// no immediate effect, while turning offline reading off cancels downloads already queued.
void NBSourceListController::groupInfoNodeOptionChanged(std::string_view key) {
    auto node = m_groupInfoNode;
    if (!node)
        return;
    if (key == NBSourceListNewsgroupNode::kLoadOnStartupKey) {
        if (node->loadOnStartup().value_or(false))
            doStartupForNewsgroupNodes({node}, false);
    } else if (key == NBSourceListNewsgroupNode::kDownloadForOfflineReadingKey) {
        if (node->downloadForOfflineReading().value_or(false)) {
            if (node->children()) {
                for (const auto& child : node->allChildren())
                    if (auto* n = sidebar::newsgroupNode(child.get()))
                        queueDownloadOperationForNode(*n);
            } else {
                queueDownloadOperationForNode(*node);
            }
        } else {
            for (const auto& g : node->newsgroups()) {
                if (!g->server())
                    continue;
                auto& queue = *m_engine.networkOf(g->server()).operationQueue();
                for (const auto& op : queue.operationsOfType<NBNewsgroupDownloadOperation>())
                    if (op->newsgroup() == g)
                        queue.cancelOperation(op);
            }
        }
    } else {
        // Any other key is taken as a refresh option. The timer is stopped first in every case, so
        // a changed interval takes effect and a disabled one leaves no timer behind.
        stopRefreshTimerForNode(node.get());
        if (node->refreshOnInterval().value_or(false))
            startRefreshTimersForNewsgroupsInNodes({node});
    }
}

// ---- Engine events (main thread)

void NBSourceListController::handleDoorEvents(const NBEngineEventBatch& batch) {
    for (const auto& event : batch) {
        if (const auto* op = std::get_if<NBOperationEvent>(&event)) {
            // One event can carry several endings, yet operationEnded runs once for it.
            if (std::any_of(op->endings.begin(), op->endings.end(), endsRun))
                operationEnded(*op);
        } else if (const auto* group = std::get_if<NBNewsgroupEvent>(&event)) {
            for (const auto& node : favoriteNewsgroupNodes())
                if (auto* n = sidebar::newsgroupNode(node.get());
                    n && !n->children() && n->newsgroup() == group->newsgroup)
                    n->setLoadProgress(group->loadProgress);
        } else if (const auto* network = std::get_if<NBServerNetworkEvent>(&event)) {
            // Other servers' connection changes don't affect the sidebar's online state.
            if (network->server == m_selectedServer)
                setServerOnline(network->isOnline);
        }
    }
}

// Follows up an ended operation by its type: header loads refresh counts and may lead to an
// offline download, count updates apply their results, and list loads trigger a new count.
void NBSourceListController::operationEnded(const NBOperationEvent& event) {
    const auto& op = event.operation;
    if (auto load = std::dynamic_pointer_cast<NBNewsgroupHeaderLoadOperation>(op)) {
        const auto& g = load->newsgroup();
        if (!g)
            return;
        updateNewsgroupCounts({g});
        auto offline =
            sidebar::newsgroupsInNodes(favorites(), NBSourceListNewsgroupNode::kDownloadForOfflineReadingKey);
        // Groups marked for offline reading get a download after the header load, so that newly
        // loaded headers are followed by their messages, unless one is already queued.
        if (g->server() && std::find(offline.begin(), offline.end(), g) != offline.end() &&
            !m_engine.networkOf(g->server()).queuedOperationForNewsgroup<NBNewsgroupDownloadOperation>(g))
            queueOnServer(g->server(), NBNewsgroupDownloadOperation::downloadOperationForNewsgroup(
                                           g, encodingForNewsgroup(g)));
    } else if (auto count = std::dynamic_pointer_cast<NBNewsgroupCountUpdateOperation>(op)) {
        NBServer* server = nullptr;
        if (auto it = m_countUpdateServers.find(count.get()); it != m_countUpdateServers.end()) {
            // The entry is trusted only if its weak pointer still leads to this very operation; an
            // older one may have had the same address. The entry is erased either way, so the map
            // doesn't grow.
            if (it->second.first.lock() == count)
                server = it->second.second;
            m_countUpdateServers.erase(it);
        } else if (auto queue = count->queue()) {
            // Count updates that did not pass through queueOnServer have no entry, so their queue
            // names the server. With no queue either, the server stays null and the results are
            // ignored.
            server = queue->server();
        }
        // An operation without results passes an empty map, so a failed first count still lets the
        // start-up loads and timers begin.
        countUpdateOperationFinished(count->results().value_or(NBNewsgroupCountUpdateOperation::Results{}),
                                     server);
    } else if (std::dynamic_pointer_cast<NBNewsgroupListLoadOperation>(op)) {
        // A finished load has left its queue: without one it counts as the bound server's.
        auto queue = op->queue();
        if (m_selectedServer && (!queue || queue->server() == m_selectedServer)) {
            updateNewsgroupHeaderCounts();
            setServerInNodes(m_selectedServer, favorites());
        }
    }
}

void NBSourceListController::setServerOnline(bool online) {
    m_serverOnline = online;
    // The header is marked offline only while a server is selected; with none there is nothing to
    // be offline from.
    if (auto* header = headerRowFor(m_newsgroupsNode))
        header->setIsOffline(m_selectedServer && !online);
}
