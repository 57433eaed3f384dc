// SPDX-License-Identifier: MIT
// The root messages by subject that the threading pass matches "re:"
// replies against, carried from one load's connection to the next.
#include "NBMessageDatabase.h"

#include "Log.h"
#include "SQLiteQuery.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace {

// Integers beyond this are not all exact as doubles: such a date makes the
// index step aside rather than order it differently from SQLite.
constexpr int64_t kExactIntegers = int64_t(1) << 53;

} // namespace

std::string NBMessageDatabase::rootRegistryPath() const {
    if (!path())
        return {};
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(*path(), ec);
    return ec ? *path() : absolute.lexically_normal().string();
}

std::optional<NBRootSubjectIndex::FileState> NBMessageDatabase::fileStateUnchangedSince(int64_t version) {
    // Under a read lock, so that no other connection commits between the
    // check of the data version and the reading of the file's state.
    if (!execQuery("BEGIN;"))
        return std::nullopt;
    std::optional<NBRootSubjectIndex::FileState> state;
    if (dataVersion() == version)
        state = rootFileState();
    execQuery("COMMIT;");
    return state;
}

std::optional<NBRootSubjectIndex::FileState> NBMessageDatabase::rootFileState() {
    if (!path())
        return std::nullopt;
    auto mode = stringListQuery("PRAGMA journal_mode;");
    if (!mode || mode->empty() || mode->front().empty() || mode->front()[0] == "wal")
        return std::nullopt;
    NBRootSubjectIndex::FileState state;
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr ||
        file->pMethods->xRead(file, state.header.data(), int(state.header.size()), 24) != SQLITE_OK)
        return std::nullopt;
    struct stat info {};
    if (::stat(path()->c_str(), &info) != 0)
        return std::nullopt;
    state.device = uint64_t(info.st_dev);
    state.inode = uint64_t(info.st_ino);
    auto last = numberListQuery("SELECT MAX(rowid) FROM messages;");
    if (!last || last->empty() || last->front().empty())
        return std::nullopt;
    state.lastMessageRowid = last->front()[0];
    return state;
}

void NBMessageDatabase::takeRootIndex() {
    // Asked at the start of this connection's first write, before anything
    // of it is committed: the file must be as the previous connection left it.
    if (m_rootsTaken || !m_threadingFromStoredRows)
        return;
    m_rootsTaken = true;
    if (const auto state = rootFileState()) {
        m_roots = NBRootSubjectIndex::take(rootRegistryPath(), *state);
        if (m_roots) {
            m_rootsTakenOver = true;
            m_rootsTrusted = true;
            m_rootsDataVersion = dataVersion();
            return;
        }
    }
    // A file without messages has no roots: an empty index describes it, and
    // the rows stored from now on keep it up to date, so that the threading
    // pass need not read back every root this load stored.
    auto any = numberListQuery("SELECT EXISTS (SELECT 1 FROM messages);");
    if (any && !any->empty() && !any->front().empty() && any->front()[0] == 0) {
        m_roots = std::make_unique<NBRootSubjectIndex>();
        m_rootsTrusted = true;
        m_rootsDataVersion = dataVersion();
    }
}

bool NBMessageDatabase::buildRootIndex() {
    m_roots.reset();
    m_rootsTrusted = false;
    auto index = std::make_unique<NBRootSubjectIndex>();
    bool usable = true;
    beginTransaction();
    // Read straight through the table: the roots are most of the rows.
    if (SQLiteQuery* q = queryWithSQL("SELECT rowid, subject, postdate FROM messages WHERE +parent = 0;")) {
        int rc = SQLiteQuery::kRow;
        while (usable && (rc = q->step()) == SQLiteQuery::kRow) {
            const int64_t rowid = q->columnLongLongValue(0);
            if (rowid <= 0 || rowid > int64_t(UINT32_MAX)) {
                usable = false;
                break;
            }
            // Only text equals the bound subject; a NULL date is never earlier.
            if (q->columnType(1) != SQLITE_TEXT || q->columnType(2) == SQLITE_NULL)
                continue;
            double date = 0;
            if (q->columnType(2) == SQLITE_INTEGER) {
                const int64_t value = q->columnLongLongValue(2);
                usable = value <= kExactIntegers && value >= -kExactIntegers;
                date = double(value);
            } else if (q->columnType(2) == SQLITE_FLOAT) {
                date = q->columnDoubleValue(2);
            } else {
                usable = false; // text or blob dates order after every number
            }
            if (usable)
                index->add(q->columnBytes(1), uint32_t(rowid), date);
        }
        usable = usable && rc == SQLiteQuery::kDone;
        finalizeQuery(q);
    } else {
        usable = false;
    }
    m_rootsDataVersion = dataVersion();
    endTransaction();
    if (!usable)
        return false;
    m_roots = std::move(index);
    m_rootsTrusted = true;
    return true;
}

void NBMessageDatabase::keepRootIndex() {
    std::unique_ptr<NBRootSubjectIndex> index = std::move(m_roots);
    if (!index || !m_rootsTrusted || m_deleteOnClose || !path())
        return;
    const std::optional<NBRootSubjectIndex::FileState> state = fileStateUnchangedSince(m_rootsDataVersion);
    if (!state)
        return;
    index->prepare();
    NBRootSubjectIndex::keep(rootRegistryPath(), std::move(index), *state);
}

uint32_t NBMessageDatabase::latestRootBefore(std::string_view rest, int postdateType, long double postdate,
                                             uint32_t& thread) {
    thread = 0;
    if (!m_roots || !m_threadSubjectQuery || postdateType == SQLITE_NULL)
        return 0;
    // Every root in the index has a numeric date, and numbers sort before
    // text and blobs.
    const long double before = postdateType == SQLITE_INTEGER || postdateType == SQLITE_FLOAT
                                   ? postdate
                                   : std::numeric_limits<long double>::infinity();
    SQLiteQuery& q = *m_threadSubjectQuery;
    return m_roots->latestBefore(NBRootSubjectIndex::subjectHash(rest), before, [&](uint32_t root) {
        bool same = false;
        if (q.bindLongLong(int64_t(root), 0) && q.step() == SQLiteQuery::kRow) {
            same = q.columnType(0) == SQLITE_TEXT && q.columnBytes(0) == rest;
            thread = uint32_t(q.columnLongLongValue(1));
        }
        q.reset();
        return same;
    });
}
