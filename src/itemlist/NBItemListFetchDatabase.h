// SPDX-License-Identifier: MIT
// The fetch thread's query database over one set of shown newsgroups. The
// main thread only names the newsgroups; their header database connections,
// and the query database over them, are opened by the fetch thread before
// its first query and kept for every later pass over the same newsgroups
// (reloads, re-sorts, searches). A newsgroup whose header database cannot be
// opened is left out of the query; with none left there is no query database.
//
// Threads: database() and clearCancel() run on one thread at a time (the
// fetch thread, or any thread while no pass runs); cancel() may come from any
// thread at any time: it stops an opening before the next file and
// interrupts the query that is running. Whichever thread lets go of the last
// reference closes the connections (the item list hands old ones to a purge
// thread). Failures: database() answers null.
#pragma once

#include "NBMultigroupDatabase.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class NBNewsgroup;

class NBItemListFetchDatabase {
public:
    // Runs before each newsgroup's header database is opened (tests hold an opening with it).
    using WillOpen = std::function<void(const std::shared_ptr<NBNewsgroup>&)>;

    // Main thread: takes what the opening needs from the newsgroups now.
    // awaitFile runs first before each opening: the item list waits there for
    // its own connection to the file, so that this one never builds the file
    // (nor resets the group) and a file it can open is the list's too.
    explicit NBItemListFetchDatabase(const std::vector<std::shared_ptr<NBNewsgroup>>& newsgroups,
                                     WillOpen awaitFile = {});
    ~NBItemListFetchDatabase();
    NBItemListFetchDatabase(const NBItemListFetchDatabase&) = delete;
    NBItemListFetchDatabase& operator=(const NBItemListFetchDatabase&) = delete;

    // Opens what is not open yet and answers the query database, the same
    // object on every later call. Null when no header database opens, or when
    // a cancel stopped the opening (what was opened stays for the next call).
    NBMultigroupDatabase* database(const WillOpen& willOpen = {});
    void cancel();
    // Forgets a cancel meant for an earlier pass.
    void clearCancel();

private:
    struct Newsgroup {
        std::shared_ptr<NBNewsgroup> group;
        double expirationTime;
    };
    std::vector<Newsgroup> m_newsgroups;
    WillOpen m_awaitFile;
    // The next newsgroup to open.
    size_t m_next = 0;
    NBMultigroupDatabase::Databases m_opened;
    bool m_built = false;
    std::atomic<bool> m_cancelled{false};
    // Guards m_database against a cancel from another thread.
    std::mutex m_mutex;
    std::unique_ptr<NBMultigroupDatabase> m_database;
};
