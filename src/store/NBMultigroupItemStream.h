// SPDX-License-Identifier: MIT
// The item list's rows over every selected newsgroup, handed out in batches
// while they are read, so the list can show its first rows long before the
// last one is known. Made by NBMultigroupDatabase::itemStream().
//
// Each newsgroup's header database file is read by connections of its own:
// a quick first pass answers its first rows in order (SQLite keeps only the
// best few while it scans), and a full sort of the rest runs meanwhile in the
// background. The sorted runs are merged on the key the joint query sorts on
// (sort value, then newsgroup, type, row), and a cross-posted article is
// listed once, at its first place. The batches put
// end to end, with the separator date inserted at separator()->index, are
// exactly the list NBMultigroupDatabase::items() answers for the same
// arguments and the same state of the files.
//
// Threads: nextBatch(), state(), separator() and the destructor are called by
// one thread at a time (the item list's fetch thread), which must also be the
// only user of the header database objects while nextBatch() runs, as for
// items(). The first nextBatch() runs the first pass of every newsgroup in
// parallel on threads of its own and starts the full sorts on others; those
// threads touch only their own connections, never the header database
// objects. cancel() may be called from any thread at any time, also while
// nextBatch() runs: SQLite work stops within a few thousand steps,
// nextBatch() returns what it had, and state() is Cancelled from then on.
// The destructor cancels and waits for the background sorts to stop.
//
// Failures: a newsgroup file that cannot be attached, prepared or read makes
// state() Failed and ends the stream; rows handed out before stay valid, but
// the list is incomplete (items() answers an empty list in that case).
// Ownership: keeps the newsgroups and header databases alive; independent of
// the NBMultigroupDatabase that made it.
#pragma once

#include "NBDatabaseObjectID.h"
#include "NBRef.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class NBMessageDatabase;
class NBMultigroupDatabase;
class NBNewsgroup;

class NBMultigroupItemStream {
public:
    enum class State { Reading, Finished, Cancelled, Failed };
    struct Batch {
        // The next rows in list order.
        std::vector<NBRef<NBDatabaseObjectID>> items;
        // The file groups among them to show opened (a search matched inside them).
        std::vector<NBRef<NBDatabaseObjectID>> expandGroups;
    };
    // The separator date (seconds since 1970) goes before the row at index,
    // counted over all rows handed out.
    struct Separator {
        size_t index;
        double date;
    };

    ~NBMultigroupItemStream();
    NBMultigroupItemStream(const NBMultigroupItemStream&) = delete;
    NBMultigroupItemStream& operator=(const NBMultigroupItemStream&) = delete;

    // Up to maxRows next rows (maxRows 0 counts as 1). When state() is no
    // longer Reading after a call, the stream has ended (that batch may still
    // hold rows) and later calls answer empty batches.
    Batch nextBatch(size_t maxRows);
    State state() const { return m_state; }
    // Known once state() is Finished; none when the list has no separator.
    std::optional<Separator> separator() const { return m_separator; }
    // Any thread; the stream ends at its next check.
    void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }

private:
    friend class NBMultigroupDatabase;
    using Databases =
        std::vector<std::pair<std::shared_ptr<NBNewsgroup>, std::shared_ptr<NBMessageDatabase>>>;
    // What to read for one newsgroup: its file and its sorted select, without
    // a LIMIT (empty: no rows).
    struct Source {
        std::string path;
        std::string sql;
    };
    struct Order {
        bool byName;
        bool ascending;
        bool separators;
        bool filtered;
        size_t firstRows; // per newsgroup in the first pass
    };
    struct Cursor;
    struct Row;

    NBMultigroupItemStream(Databases databases, std::vector<Source> sources, Order order);
    void open();
    std::unique_ptr<Cursor> openCursor(size_t index, const std::string& sql) const;
    // Steps cursor; at the end of a first pass that may have more, swaps in its full sort.
    void advance(std::unique_ptr<Cursor>& cursor);
    bool rowBefore(const Row& a, const Row& b) const;
    void take(Row& row, Batch& out);
    void finish();

    Databases m_databases;
    std::vector<Source> m_sources;
    Order m_order;
    std::atomic<bool> m_cancelled{false};
    State m_state = State::Reading;
    bool m_opened = false;
    // Cursors with a current row, kept as a heap on their rows.
    std::vector<std::unique_ptr<Cursor>> m_heap;
    struct Seen;
    std::unique_ptr<Seen> m_seen;
    size_t m_handedOut = 0;
    // The first and the last new row handed out (rows past the last load).
    std::optional<Separator> m_firstNew, m_lastNew;
    std::optional<Separator> m_separator;
};
