// SPDX-License-Identifier: MIT
// Opens the item list's own header database connections of newly shown
// newsgroups away from the main thread: each takes a few milliseconds (schema
// check, queued read state, the group's load state read through it), and ten
// of them in the call that shows the groups held the main thread too long.
//
// Threads: made, cancelled and emptied (takeOpened) on the main thread;
// run() on one opening thread; waitFor() from any thread (the main thread
// for a group it needs now, the fetch thread before it opens its own
// connection to the same file, so that the list's connection opens each file
// first). cancel() stops the opening before the next file and wakes every
// waiter; connections opened after it are closed on the opening thread.
// Failures: a file that does not open is handed over as a null database.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class NBMessageDatabase;
class NBNewsgroup;

class NBItemListDatabaseOpener {
public:
    using Newsgroups = std::vector<std::shared_ptr<NBNewsgroup>>;
    // Runs on the opening thread before each newsgroup's file is opened (tests hold an opening with it).
    using WillOpen = std::function<void(const std::shared_ptr<NBNewsgroup>&)>;
    struct Opened {
        std::shared_ptr<NBNewsgroup> group;
        // Null when the file did not open.
        std::shared_ptr<NBMessageDatabase> database;
    };

    // Main thread: takes what the opening needs from the newsgroups now.
    NBItemListDatabaseOpener(const Newsgroups& newsgroups, WillOpen willOpen = {});
    ~NBItemListDatabaseOpener();
    NBItemListDatabaseOpener(const NBItemListDatabaseOpener&) = delete;
    NBItemListDatabaseOpener& operator=(const NBItemListDatabaseOpener&) = delete;

    // The opening thread: opens the files in order; didOpen runs after each.
    void run(const std::function<void()>& didOpen);
    void cancel();
    bool isCancelled() const;
    // Returns once the group's file was opened or failed, or the opening was
    // cancelled; at once for a group not among them.
    void waitFor(const NBNewsgroup* group);
    void waitForAll();
    // True while the group is among those not handed over yet.
    bool isPending(const NBNewsgroup* group) const;
    bool isPending() const;
    // Main thread: the files opened since the last call, in order.
    std::vector<Opened> takeOpened();

private:
    struct Newsgroup {
        std::shared_ptr<NBNewsgroup> group;
        double expirationTime = 0;
        std::shared_ptr<NBMessageDatabase> database;
        bool done = false;
        bool taken = false;
    };
    WillOpen m_willOpen;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Newsgroup> m_newsgroups;
    bool m_cancelled = false;
};
