// SPDX-License-Identifier: MIT
// The item list's fetch thread: at most one runs; it works in passes, each on
// the immutable snapshot of the query's parameters current when the pass
// begins (newsgroups through their query database, switches, sort, filter),
// never on the controller's live fields. A pass reads the joint query as a
// stream: its first rows go to the main thread at once (a partial result),
// the whole list when the stream ends. A reload during a pass cancels the
// running query and always leads to one more complete pass; only the last
// pass's result reaches the main thread, and first rows of a pass that a
// reload overtook are dropped there (Result::pass no longer current).
//
// Threads: reload() and the destructor on the main thread; the passes on the
// fetch thread; results are posted to the main run loop. The query database
// of a snapshot is opened by the fetch thread, and it and its streams are
// used only there (the main thread only cancels them); its header database
// connections are its own.
#pragma once

#include "NBItemListConstants.h"
#include "NBItemListEntry.h"
#include "NBItemListFetchDatabase.h"
#include "MainThreadProxy.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class NBMultigroupItemStream;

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
        // The filter's scope is the articles' contents: the cached bodies are searched.
        bool contentsSearch = false;
        // The list's text encoding, for the terms of a contents search.
        uint64_t encoding = 0;
    };
    struct Snapshot {
        Parameters parameters;
        // Null when no newsgroup is shown; opened by the first pass that uses it.
        std::shared_ptr<NBItemListFetchDatabase> database;
    };
    struct Result {
        ZCListItems items;
        std::vector<NBRef<NBDatabaseObjectID>> expandGroups;
        size_t passes = 0;
        // First rows of a running pass: the whole list follows.
        bool partial = false;
        // The pass that made it, counted from 1 over the fetcher's life.
        size_t pass = 0;
    };
    using ResultHandler = std::function<void(Result)>;
    // What a running pass may use besides its snapshot.
    class Pass {
    public:
        virtual ~Pass() = default;
        virtual const Snapshot& snapshot() const = 0;
        // Hands rows read so far to the main thread as a partial result.
        virtual void showFirstRows(ZCListItems rows) = 0;
        // The stream a reload cancels while the pass reads it (null: none).
        virtual void setStream(NBMultigroupItemStream* stream) = 0;
    };
    // The one place the list's query runs (the fetch thread's pass).
    using Query = std::function<Result(Pass&)>;
    // Rows of the first partial result: about two screens.
    static constexpr size_t kFirstRows = 100;
    static constexpr size_t kBatchRows = 20000;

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
    // The pass running or last run (Result::pass of its results).
    size_t currentPass() const { return m_shared->pass.load(); }
    // Set by a reload that came after the running pass began.
    bool needsReload() const { return m_shared->needsReload.load(); }
    void clearNeedsReload() { m_shared->needsReload.store(false); }
    // Replaces the query (tests hold a pass open with it).
    void setQuery(Query query);
    // Runs on the fetch thread before each header database of a pass is opened (tests).
    void setWillOpen(NBItemListFetchDatabase::WillOpen willOpen);

    // The query over a snapshot's database, streamed: identifiers and the separator.
    static Result runQuery(Pass& pass);
    // The same list from the joint query read whole (no first rows).
    static Result runWholeQuery(const Snapshot& snapshot);
    // The messages, unthreaded in list order, whose cached article holds
    // every positive term and no negative one ("-word"; "\"a phrase\"" loses
    // its quotes); stops with the matches so far when the query is cancelled.
    static Result searchMessageContents(const Snapshot& snapshot);

private:
    struct Shared {
        std::atomic<bool> running{false};
        std::atomic<bool> needsReload{false};
        std::atomic<bool> stopping{false};
        std::atomic<size_t> pass{0};
        mutable std::mutex mutex;
        std::shared_ptr<const Snapshot> snapshot;
        std::shared_ptr<NBItemListFetchDatabase> runningDatabase;
        NBMultigroupItemStream* runningStream = nullptr;
        Query query;
        NBItemListFetchDatabase::WillOpen willOpen;
    };
    class RunningPass;
    static void cancelRunning(Shared& shared);
    static void threadBody(std::shared_ptr<Shared> shared, platform::MainThreadProxy proxy,
                           ResultHandler handler);
    std::shared_ptr<Shared> m_shared;
    platform::MainThreadProxy m_proxy;
    std::thread m_thread;
};
