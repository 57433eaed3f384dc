// SPDX-License-Identifier: MIT
// The item list's one sorted list over every selected newsgroup: an in-memory
// connection that reads the newsgroups' header database files and answers
// identifiers handed out by each newsgroup's own header database, a
// cross-posted article once, and the last-opened date as a separator.
//
// SQLite here allows 10 attached files, so the rows of each newsgroup are
// gathered in batches of attached files into a temporary table, and the final
// order, de-duplication and separator are worked out there; the result is the
// one a single UNION over all files would give.
//
// Equal sort values are ordered by newsgroup, type and row, so the order is
// the same on every run and in the streamed form (itemStream()).
//
// Threads: used by one thread (the item list's fetch thread), which must also
// be the only user of the header database objects while a query runs; only
// cancel() may come from another. Failures: creation answers nullptr; a
// query that cannot run answers an empty list.
#pragma once

#include "NBDatabaseObjectID.h"
#include "NBItemListConstants.h"
#include "SQLiteDatabase.h"

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class NBMessageDatabase;
class NBMultigroupItemStream;
class NBNewsgroup;

class NBMultigroupDatabase : public SQLiteDatabase {
public:
    static constexpr size_t kMaxNewsgroups = 30;
    // Newsgroups in the order the list numbers them (index 0 first).
    using Databases =
        std::vector<std::pair<std::shared_ptr<NBNewsgroup>, std::shared_ptr<NBMessageDatabase>>>;
    // An identifier, or the separator date (seconds since 1970).
    using Entry = std::variant<NBRef<NBDatabaseObjectID>, double>;

    static std::unique_ptr<NBMultigroupDatabase> databaseForMessageDatabases(Databases databases);
    ~NBMultigroupDatabase() override;

    // Null when there are no newsgroups. expandGroups receives the file groups
    // to show opened.
    std::optional<std::vector<Entry>> items(bool showMessages, bool threaded, bool showRead, bool showFiles,
                                            bool groupFiles, bool showIncompleteFiles,
                                            const std::vector<NBSortDescriptor>& sortDescriptors,
                                            const NBItemFilter* filter,
                                            std::vector<NBRef<NBDatabaseObjectID>>* expandGroups);

    // The rows items() answers, handed out in batches as they are read (see
    // NBMultigroupItemStream); nothing is read before the first batch is
    // asked for. firstRowsPerNewsgroup: how many rows of each newsgroup the
    // first, quick pass reads (the rest come from a full sort begun in the
    // background). Null when there are no newsgroups.
    static constexpr size_t kStreamFirstRows = 256;
    std::unique_ptr<NBMultigroupItemStream>
    itemStream(bool showMessages, bool threaded, bool showRead, bool showFiles, bool groupFiles,
               bool showIncompleteFiles, const std::vector<NBSortDescriptor>& sortDescriptors,
               const NBItemFilter* filter, size_t firstRowsPerNewsgroup = kStreamFirstRows) const;

    const Databases& databases() const { return m_databases; }
    // Read by the message select; the application sets it from its preference.
    void setSortThreadsByMostRecentPost(bool value) { m_sortThreadsByMostRecentPost = value; }

private:
    NBMultigroupDatabase() = default;
    bool attach(size_t index);
    void detach(size_t index);
    // The selects of newsgroup i (schema "db<i>"), run against its attached file.
    std::vector<std::string> newsgroupSelects(size_t i, bool showMessages, bool threaded, bool showRead,
                                              bool showFiles, bool groupFiles, bool showIncompleteFiles,
                                              const std::string& key, const NBItemFilter* filter) const;

    Databases m_databases;
    bool m_sortThreadsByMostRecentPost = false;
};
