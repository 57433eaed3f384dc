// SPDX-License-Identifier: MIT
// The item list's fetch thread: at most one runs; it works in passes, each on
// the immutable snapshot of the query's parameters current when the pass
// begins (newsgroups through their query database, switches, sort, filter),
// never on the controller's live fields. A reload during a pass cancels the
// running query and always leads to one more complete pass; only the last
// pass's result reaches the main thread.
//
// Threads: start(), reload() and the destructor on the main thread; the
// passes on the fetch thread; the result is posted to the main run loop.
// The query database of a snapshot is used only by the fetch thread (the
// main thread only cancels it); its header database connections are its own.
#pragma once

#include "NBItemListConstants.h"
#include "NBItemListEntry.h"
#include "MainThreadProxy.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class NBMultigroupDatabase;

class NBItemListFetcher {
public:
    struct Parameters {
        bool showMessages = true;
        bool threaded = true;
        bool showRead = true;
        bool showFiles = true;
        bool groupFiles = true;
        bool showIncompleteFiles = true;
        bool sortThreadsByMostRecentPost = false;
        std::vector<NBSortDescriptor> sortDescriptors;
        std::optional<NBItemFilter> filter;
    };
    struct Snapshot {
        Parameters parameters;
        // Null when no newsgroup is shown.
        std::shared_ptr<NBMultigroupDatabase> database;
    };
    struct Result {
        ZCListItems items;
        std::vector<NBRef<NBDatabaseObjectID>> expandGroups;
        size_t passes = 0;
    };
    using ResultHandler = std::function<void(Result)>;
    // The one place the list's query runs (the fetch thread's pass).
    using Query = std::function<Result(const Snapshot&)>;

    explicit NBItemListFetcher(platform::MainThreadProxy proxy = {});
    ~NBItemListFetcher();
    NBItemListFetcher(const NBItemListFetcher&) = delete;
    NBItemListFetcher& operator=(const NBItemListFetcher&) = delete;

    // The parameters the next pass takes.
    void setSnapshot(std::shared_ptr<const Snapshot> snapshot);
    std::shared_ptr<const Snapshot> snapshot() const;
    // Starts the thread unless one runs; otherwise marks the running one for
    // another pass and cancels its query. The handler runs on the main loop
    // with the last pass's result.
    void reload(ResultHandler handler);
    bool isFetching() const { return m_shared->running.load(); }
    // Set by a reload that came after the running pass began.
    bool needsReload() const { return m_shared->needsReload.load(); }
    void clearNeedsReload() { m_shared->needsReload.store(false); }
    // Replaces the query (tests hold a pass open with it).
    void setQuery(Query query);

    // The query over a snapshot's database: identifiers and the separator.
    static Result runQuery(const Snapshot& snapshot);

private:
    struct Shared {
        std::atomic<bool> running{false};
        std::atomic<bool> needsReload{false};
        std::atomic<bool> stopping{false};
        mutable std::mutex mutex;
        std::shared_ptr<const Snapshot> snapshot;
        std::shared_ptr<NBMultigroupDatabase> runningDatabase;
        Query query;
    };
    static void threadBody(std::shared_ptr<Shared> shared, platform::MainThreadProxy proxy,
                           ResultHandler handler);
    std::shared_ptr<Shared> m_shared;
    platform::MainThreadProxy m_proxy;
    std::thread m_thread;
};
