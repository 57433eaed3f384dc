// SPDX-License-Identifier: MIT
#include "NBItemListFetcher.h"

#include "NBMultigroupDatabase.h"

NBItemListFetcher::NBItemListFetcher(platform::MainThreadProxy proxy)
    : m_shared(std::make_shared<Shared>()), m_proxy(proxy) {
    m_shared->query = &NBItemListFetcher::runQuery;
}

NBItemListFetcher::~NBItemListFetcher() {
    m_shared->stopping.store(true);
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->runningDatabase)
            m_shared->runningDatabase->cancel();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void NBItemListFetcher::setSnapshot(std::shared_ptr<const Snapshot> snapshot) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->snapshot = std::move(snapshot);
}

std::shared_ptr<const NBItemListFetcher::Snapshot> NBItemListFetcher::snapshot() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->snapshot;
}

void NBItemListFetcher::setQuery(Query query) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->query = std::move(query);
}

void NBItemListFetcher::reload(ResultHandler handler) {
    if (m_shared->running.load()) {
        m_shared->needsReload.store(true);
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->runningDatabase)
            m_shared->runningDatabase->cancel();
        return;
    }
    if (m_thread.joinable())
        m_thread.join();
    m_shared->running.store(true);
    m_thread = std::thread(&NBItemListFetcher::threadBody, m_shared, m_proxy, std::move(handler));
}

void NBItemListFetcher::threadBody(std::shared_ptr<Shared> shared, platform::MainThreadProxy proxy,
                                   ResultHandler handler) {
    Result result;
    size_t passes = 0;
    do {
        shared->needsReload.store(false);
        std::shared_ptr<const Snapshot> snapshot;
        Query query;
        {
            std::lock_guard lock(shared->mutex);
            snapshot = shared->snapshot;
            query = shared->query;
            shared->runningDatabase = snapshot ? snapshot->database : nullptr;
        }
        // A cancel meant for an earlier pass must not stop this one.
        if (snapshot && snapshot->database)
            snapshot->database->isCancelled();
        result = snapshot && snapshot->database ? query(*snapshot) : Result();
        ++passes;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->runningDatabase)
                shared->runningDatabase->isCancelled();
            shared->runningDatabase.reset();
        }
    } while (shared->needsReload.load() && !shared->stopping.load());
    result.passes = passes;
    if (shared->stopping.load())
        return;
    // running clears on the main loop, with the result, so that a reload
    // arriving in between is caught there.
    proxy.post([shared, handler, result = std::move(result)]() mutable {
        shared->running.store(false);
        if (!shared->stopping.load())
            handler(std::move(result));
    });
}

NBItemListFetcher::Result NBItemListFetcher::runQuery(const Snapshot& snapshot) {
    Result result;
    const Parameters& p = snapshot.parameters;
    snapshot.database->setSortThreadsByMostRecentPost(p.sortThreadsByMostRecentPost);
    auto entries = snapshot.database->items(p.showMessages, p.threaded, p.showRead, p.showFiles, p.groupFiles,
                                            p.showIncompleteFiles, p.sortDescriptors,
                                            p.filter ? &*p.filter : nullptr, &result.expandGroups);
    if (!entries)
        return result;
    result.items.reserve(entries->size());
    for (auto& entry : *entries) {
        if (auto* id = std::get_if<NBRef<NBDatabaseObjectID>>(&entry))
            result.items.push_back(NBItemListEntry::item(std::move(*id)));
        else
            result.items.push_back(NBItemListEntry::separator(std::get<double>(entry)));
    }
    return result;
}
