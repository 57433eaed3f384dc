// SPDX-License-Identifier: MIT
#include "NBItemQuerySelects.h"

#include "AppFolders.h"
#include "Log.h"

namespace {

// Turns the item list's settings into SELECT statements as SQLSelect objects; nothing is run here.
// The newsgroup queries name tables with a "db<n>." prefix and give six columns in one common
// order, while the selects for file groups use bare table names and return full file or message
// rows. The public group selects are thin fronts for two private builders, which take the groups
// as numbers or as "?" slots. Shared helpers turn sort key, search filter and expiry into SQL text
// that refers to fixed table aliases, so a builder must join the table behind each alias that its
// helpers may mention.
enum class Builder { Messages, Files, FileGroups, FilesOfGroup, Discussions };

// An unknown key falls back to the date, so that caller text never becomes SQL.
std::string knownKey(Builder builder, const std::string& key) {
    // These four keys are the ones sortExpression has branches for; a new key has to be added in
    // both places.
    if (key == "name" || key == "date" || key == "from" || key == "size")
        return key;
    // Files of a group fall back to the date silently; the other builders report the unknown key
    // first.
    if (builder != Builder::FilesOfGroup)
        platform::conditionFailed(platform::formatString("Unknown sort column: %s", key.c_str()));
    return "date";
}

// Gives the SQL to sort by for one builder and key. The alias in the result differs between
// builders because each joins its tables under its own letters, so renaming an alias in a builder
// means changing it here too.
std::string sortExpression(Builder builder, const std::string& key, bool mostRecentPost) {
    // SubjectCompare is not one of SQLite's built-in collations, so the connection that prepares
    // the statement must have it registered.
    if (key == "name") {
        switch (builder) {
        case Builder::Messages:
        case Builder::Discussions:
            return "LOWER(A.subject) COLLATE SubjectCompare";
        case Builder::FilesOfGroup:
            return "LOWER(A.groupedName) COLLATE SubjectCompare";
        default:
            return "LOWER(A.name) COLLATE SubjectCompare";
        }
    }
    // The poster's name lives in the posters table, aliased B, C or D depending on the builder.
    // Each builder therefore joins posters when the sort key is "from", even without a poster
    // search.
    if (key == "from") {
        switch (builder) {
        case Builder::Files:
            return "LOWER(C.name)";
        case Builder::FileGroups:
            return "LOWER(D.name)";
        default:
            return "LOWER(B.name)";
        }
    }
    if (key == "size")
        return "A.size";
    switch (builder) {
    case Builder::Messages:
        // C is the threads table here. IFNULL falls back to the message's own date when the left
        // join finds no thread row, so such a message still sorts in its place.
        return mostRecentPost ? "IFNULL(C.postdate, A.postdate)" : "A.postdate";
    case Builder::FilesOfGroup:
    case Builder::Discussions:
        // This name carries no alias, so SQLite resolves it only as long as a single table in the
        // query has a postdate column.
        return "postdate";
    default:
        return "A.postdate";
    }
}

// Accepts a null filter and a filter without scope; both give false. It does not look at the
// terms, so a poster scope with no terms still brings in the posters table.
bool isScope(const NBItemFilter* filter, const char* scope) {
    return filter && filter->scope && *filter->scope == scope;
}

// The search condition of the filter for the column its scope names, or
// nothing when the scope restricts nothing.
std::optional<std::string> searchCondition(const NBItemFilter* filter, const std::string& subjectColumn,
                                           const std::string& posterColumn, bool logInvalid) {
    // Without terms or without a scope there is nothing to test, and the caller adds no clause at
    // all.
    if (!filter || filter->terms.empty() || !filter->scope)
        return std::nullopt;
    if (*filter->scope == NBSearchScopeSubject)
        return NBItemQuerySelects::searchQueryForColumn(subjectColumn, filter->terms);
    if (*filter->scope == NBSearchScopePoster)
        return NBItemQuerySelects::searchQueryForColumn(posterColumn, filter->terms);
    // The newsgroup queries pass true and report a scope that is neither subject nor poster; the
    // group selects pass false and skip it quietly. Either way the rows stay unrestricted by the
    // terms.
    if (logInvalid)
        platform::conditionFailed(platform::formatString("Invalid search type: %s", filter->scope->c_str()));
    return std::nullopt;
}

// Keeps a row that is newer than the expiry time or whose rowid lies above the last loaded one.
// With lastRowid 500, row 501 stays however old its date, while row 500 needs a recent enough
// date. The outer parentheses hold the OR together when the clause is combined with others by AND.
std::string expiryWindow(const char* alias, double expirationTime, uint32_t lastRowid) {
    return platform::formatString("(%s.postdate > %f OR %s.rowid > %u)", alias, expirationTime, alias,
                                  lastRowid);
}

std::string fileKindCondition(const char* alias, const std::string& fileType) {
    const auto extensions = NBItemQuerySelects::extensionsForType(fileType);
    // An unknown kind becomes the constant condition 0, which is false for every row, so the list
    // comes out empty instead of unfiltered.
    if (!extensions)
        return "0";
    std::string list;
    for (const std::string& e : *extensions) {
        // The separator closes one literal and opens the next; the outermost quotes are added at
        // the end. The extensions mp3 and ogg with alias A give A.type IN ('mp3', 'ogg').
        if (!list.empty())
            list += "', '";
        list += e;
    }
    return std::string(alias) + ".type IN ('" + list + "')";
}

// Doubles each single quote, which is how SQL writes a quote inside a string literal: it's becomes
// it''s.
std::string escapeQuotes(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out;
}

} // namespace

// Builds one LIKE test per term, and all of them must hold. The term -50% is negated, its text 50%
// becomes the pattern %50\%%, and for column A.name the result is A.name NOT LIKE '%50\%%' ESCAPE
// '\'. The column text goes in as given, so it must come from code and not from user input.
std::string NBItemQuerySelects::searchQueryForColumn(const std::string& column,
                                                     const std::vector<std::string>& terms) {
    std::string result;
    for (const std::string& term : terms) {
        std::string text = term;
        bool negated = false;
        // The size check keeps a lone quote character from counting as both the opening and the
        // closing quote. Quoting also lets a term start with a minus without being negated, since
        // this test comes first.
        if (term.size() > 1 && term.front() == '"' && term.back() == '"') {
            text = term.substr(1, term.size() - 2);
        } else if (!term.empty() && term.front() == '-') {
            negated = true;
            text = term.substr(1);
        }
        std::string pattern = "%";
        // Percent and underscore are wildcards in LIKE, so they get a backslash to match
        // literally; the backslash itself is doubled because it is the escape character.
        for (char c : text) {
            if (c == '\\')
                pattern += "\\\\";
            else if (c == '_' || c == '%')
                pattern += std::string("\\") + c;
            else
                pattern += c;
        }
        pattern += "%";
        if (!result.empty())
            result += " AND ";
        // Quotes are doubled last, on the finished pattern. That step belongs to the SQL literal,
        // while the backslashes added above are read by LIKE.
        result += column + (negated ? " NOT LIKE '" : " LIKE '") + escapeQuotes(pattern) + "' ESCAPE '\\'";
    }
    return result;
}

// An unknown kind is reported and gives no list, which differs from a known kind with an empty
// list; fileKindCondition turns the missing list into a condition that matches nothing.
std::optional<std::vector<std::string>> NBItemQuerySelects::extensionsForType(const std::string& fileType) {
    if (fileType == NBSearchFileTypeMusic)
        return util::AppFolders::musicFileTypes();
    if (fileType == NBSearchFileTypePictures)
        return util::AppFolders::imageFileTypes();
    if (fileType == NBSearchFileTypeMovies)
        return util::AppFolders::movieFileTypes();
    platform::conditionFailed(platform::formatString("Invalid search type: %s", fileType.c_str()));
    return std::nullopt;
}

// Lists messages, or in threaded mode the messages without a parent, each standing for its thread.
// The threads table is aliased C and joined only when the sort or the unread test refers to it.
SQLSelect NBItemQuerySelects::messageQueryForNewsgroup(int newsgroup, bool showRead, bool threaded,
                                                       bool showFiles, const std::string& sortColumn,
                                                       const NBItemFilter* filter, double expirationTime,
                                                       uint32_t lastLoadedMessage,
                                                       bool sortThreadsByMostRecentPost) {
    // Sorting by the most recent post has a meaning only for threads, so the setting is ignored in
    // the flat list.
    const bool mostRecent = threaded && sortThreadsByMostRecentPost;
    const std::string key = knownKey(Builder::Messages, sortColumn);
    // A thread's row shows the size of all its messages: it sorts by the same number.
    const bool threadSize = threaded && key == "size";
    // Without a threads row C.size is NULL and the message's own size is used.
    const std::string sort = threadSize ? std::string("IFNULL(C.size, A.size)")
                                        : sortExpression(Builder::Messages, key, mostRecent);
    // Newsgroup 7 gives the prefix "db7.", so its database must be attached under the name db7
    // when the statement is prepared.
    const std::string db = "db" + std::to_string(newsgroup) + ".";
    SQLSelect s;
    if (threaded) {
        // A thread value of 0 means that the message stands alone. Message 57 with thread 0 gives
        // row 57 and type 1; with thread 12 it gives row 12 and type 2, so row is a thread number
        // in the second case.
        s.addColumn("CASE WHEN A.thread = 0 THEN A.rowid ELSE A.thread END AS row");
        s.addColumn("CASE WHEN A.thread = 0 THEN 1 ELSE 2 END AS type");
    } else {
        s.addColumn("A.rowid AS row");
        s.addColumn("1 AS type");
    }
    s.addColumn(std::to_string(newsgroup) + " AS newsgroup");
    s.addColumn("A.messageid AS messageid");
    s.addColumn("0 AS expand");
    s.addColumn(sort + " AS sortcolumn");
    s.addTable(db + "messages A");
    if (threaded) {
        s.addWhereClause("A.parent = 0");
        // Messages tied to a file are left out here when files are shown. A NULL fileparent counts
        // as 0, so those messages stay.
        if (showFiles)
            s.addWhereClause("IFNULL(A.fileparent, 0) = 0");
    }
    if (sortColumn == "from" || isScope(filter, NBSearchScopePoster)) {
        s.addTable(db + "posters B");
        s.addWhereClause("B.rowid = A.poster");
    }
    if (auto c = searchCondition(filter, "A.subject", "B.name", true))
        s.addWhereClause(*c);
    if (expirationTime > 0)
        s.addWhereClause(expiryWindow("A", expirationTime, lastLoadedMessage));
    // Each part of this test matches a use of alias C: the most recent date, the thread size and
    // the unread count. A new use of C needs its case here, or the statement will not prepare. It
    // must be a left join, since an inner one would drop messages without a threads row.
    if (threaded && ((mostRecent && key == "date") || threadSize || !showRead))
        s.addLeftJoin(db + "threads C", "C.rowid = A.thread");
    // A thread stays when it has unread messages or when its first message is unread. Without a
    // threads row the C.unread test is NULL, and the message's own flag decides; a NULL flag
    // counts as unread.
    if (!showRead)
        s.addWhereClause(threaded ? "(C.unread > 0 OR IFNULL(A.read, 0) = 0)" : "IFNULL(A.read, 0) = 0");
    s.addWhereClause("A.deleted = 0");
    return s;
}

// Lists single files as type 3. Alias B is taken by the file parts, so the posters come in as C,
// which is what sortExpression expects for this builder.
SQLSelect NBItemQuerySelects::fileQueryForNewsgroup(int newsgroup, bool showIncompleteFiles,
                                                    const std::string& sortColumn, const NBItemFilter* filter,
                                                    double expirationTime, uint32_t lastLoadedFile) {
    const std::string db = "db" + std::to_string(newsgroup) + ".";
    SQLSelect s;
    s.addColumn("A.rowid AS row");
    s.addColumn("3 AS type");
    s.addColumn(std::to_string(newsgroup) + " AS newsgroup");
    s.addColumn("B.messageid AS messageid");
    s.addColumn("0 AS expand");
    s.addColumn(sortExpression(Builder::Files, knownKey(Builder::Files, sortColumn), false) +
                " AS sortcolumn");
    s.addTable(db + "files A");
    // The idhash test belongs in the join condition: in the WHERE clause it would remove files
    // that have no such part. Here they stay, with a NULL messageid.
    s.addLeftJoin(db + "file_parts B", "B.file = A.rowid AND B.idhash IS NOT NULL");
    if (!showIncompleteFiles)
        s.addWhereClause("A.complete = 1");
    if (auto c = searchCondition(filter, "A.name", "C.name", true))
        s.addWhereClause(*c);
    if (expirationTime > 0)
        s.addWhereClause(expiryWindow("A", expirationTime, lastLoadedFile));
    if (filter && filter->fileType)
        s.addWhereClause(fileKindCondition("A", *filter->fileType));
    if (sortColumn == "from" || isScope(filter, NBSearchScopePoster)) {
        s.addTable(db + "posters C");
        s.addWhereClause("C.rowid = A.poster");
    }
    s.addWhereClause("A.deleted = 0");
    return s;
}

// Lists file groups as type 4 by joining each group to its files and folding the result to one row
// per group. Expiry, kind, completeness and deletion are tested on the files, so a group shows up
// when at least one of its files passes them all.
SQLSelect NBItemQuerySelects::fileGroupQueryForNewsgroup(int newsgroup, bool showIncompleteFiles,
                                                         const std::string& sortColumn,
                                                         const NBItemFilter* filter, double expirationTime,
                                                         uint32_t lastLoadedFile) {
    const std::string db = "db" + std::to_string(newsgroup) + ".";
    // A subject search looks at two names here, the group's and the file's, so it is built by hand
    // and bypasses searchCondition.
    const bool subjectSearch = isScope(filter, NBSearchScopeSubject) && !filter->terms.empty();
    SQLSelect s;
    s.addColumn("A.rowid AS row");
    s.addColumn("4 AS type");
    s.addColumn(std::to_string(newsgroup) + " AS newsgroup");
    s.addColumn("C.messageid AS messageid");
    // The expand column is 1 when the group's own name does not match, meaning that the hit came
    // from a file inside it. Searching for track finds a group named Album through its file
    // track01 and gives 1; a group named Tracks gives 0.
    if (subjectSearch)
        s.addColumn("NOT (" + searchQueryForColumn("A.name", filter->terms) + ") AS expand");
    else
        s.addColumn("0 AS expand");
    s.addColumn(sortExpression(Builder::FileGroups, knownKey(Builder::FileGroups, sortColumn), false) +
                " AS sortcolumn");
    s.addTable(db + "file_groups A");
    s.addTable(db + "files B");
    s.addLeftJoin(db + "file_parts C", "C.file = B.rowid AND C.idhash IS NOT NULL");
    s.addWhereClause("B.filegroup = A.rowid");
    // Each name has to satisfy all terms by itself: a group name matching one term and a file name
    // matching another do not add up to a hit.
    if (subjectSearch)
        s.addWhereClause("(" + searchQueryForColumn("A.name", filter->terms) + " OR " +
                         searchQueryForColumn("B.name", filter->terms) + ")");
    else if (auto c = searchCondition(filter, "A.name", "D.name", true))
        s.addWhereClause(*c);
    if (expirationTime > 0)
        s.addWhereClause(expiryWindow("B", expirationTime, lastLoadedFile));
    if (filter && filter->fileType)
        s.addWhereClause(fileKindCondition("B", *filter->fileType));
    if (!showIncompleteFiles)
        s.addWhereClause("B.complete = 1");
    if (sortColumn == "from" || isScope(filter, NBSearchScopePoster)) {
        s.addTable(db + "posters D");
        s.addWhereClause("D.rowid = A.poster");
    }
    s.addWhereClause("B.deleted = 0");
    // Folds the joined files into one row per group. The expand value depends on the group's name
    // alone, so it is the same for all the rows being folded.
    s.addGrouping("B.filegroup");
    return s;
}

SQLSelect NBItemQuerySelects::fileSelectForFileGroup(uint32_t fileGroupRowid, bool showIncompleteFiles,
                                                     const std::vector<NBSortDescriptor>& sortDescriptors,
                                                     const NBItemFilter* filter, double expirationTime,
                                                     uint32_t lastLoadedFile) {
    return fileSelectForFileGroups({fileGroupRowid}, showIncompleteFiles, sortDescriptors, filter,
                                   expirationTime, lastLoadedFile);
}

SQLSelect NBItemQuerySelects::fileSelectForFileGroups(const std::vector<uint32_t>& fileGroupRowids,
                                                      bool showIncompleteFiles,
                                                      const std::vector<NBSortDescriptor>& sortDescriptors,
                                                      const NBItemFilter* filter, double expirationTime,
                                                      uint32_t lastLoadedFile) {
    // A single group takes the plain equality test, and its rows lack the trailing filegroup
    // column. Callers that pass a list must allow for both row shapes.
    if (fileGroupRowids.size() == 1)
        return filesOfGroups("A.filegroup = " + std::to_string(fileGroupRowids.front()), false,
                             showIncompleteFiles, sortDescriptors, filter, expirationTime, lastLoadedFile);
    return filesOfGroups("A.filegroup IN (" + sqlNumberList(fileGroupRowids) + ")", true, showIncompleteFiles,
                         sortDescriptors, filter, expirationTime, lastLoadedFile);
}

// Unlike the list form, this adds the filegroup column even for one slot, so the row shape does
// not depend on the number of groups.
SQLSelect NBItemQuerySelects::fileSelectForFileGroupSlots(
    size_t slots, bool showIncompleteFiles, const std::vector<NBSortDescriptor>& sortDescriptors,
    const NBItemFilter* filter, double expirationTime, uint32_t lastLoadedFile) {
    return filesOfGroups("A.filegroup IN (" + sqlSlotList(slots) + ")", true, showIncompleteFiles,
                         sortDescriptors, filter, expirationTime, lastLoadedFile);
}

SQLSelect NBItemQuerySelects::filesOfGroups(const std::string& groupTest, bool groupColumn,
                                            bool showIncompleteFiles,
                                            const std::vector<NBSortDescriptor>& sortDescriptors,
                                            const NBItemFilter* filter, double expirationTime,
                                            uint32_t lastLoadedFile) {
    // The first descriptor alone decides the order; further ones are ignored, and an empty list
    // leaves the rows unordered.
    const NBSortDescriptor* sort = sortDescriptors.empty() ? nullptr : &sortDescriptors.front();
    SQLSelect s;
    s.addColumns({"A.rowid", "A.name", "A.groupedName", "LOWER(A.type)", "A.poster", "A.postdate", "A.size",
                  "A.minidx", "A.maxidx", "A.complete", "A.downloaded", "A.read", "A.color"});
    // The column is appended after the 13 fixed ones, so their positions are the same with or
    // without it.
    if (groupColumn)
        s.addColumn("A.filegroup");
    s.addWhereClause(groupTest);
    s.addTable("files A");
    if (auto c = searchCondition(filter, "A.name", "B.name", false))
        s.addWhereClause(*c);
    if (expirationTime > 0)
        s.addWhereClause(expiryWindow("A", expirationTime, lastLoadedFile));
    // Sort and search share this one join, so posters is added once even when both need it.
    if ((sort && sort->key == "from") || isScope(filter, NBSearchScopePoster)) {
        s.addTable("posters B");
        s.addWhereClause("B.rowid = A.poster");
    }
    s.addWhereClause("A.deleted = 0");
    if (!showIncompleteFiles)
        s.addWhereClause("A.complete = 1");
    if (sort)
        s.addOrderClause(
            sortExpression(Builder::FilesOfGroup, knownKey(Builder::FilesOfGroup, sort->key), false),
            sort->ascending);
    return s;
}

SQLSelect NBItemQuerySelects::messageSelectForFileGroup(uint32_t fileGroupRowid, bool showRead,
                                                        const std::vector<NBSortDescriptor>& sortDescriptors,
                                                        const NBItemFilter* filter, double expirationTime,
                                                        uint32_t lastLoadedMessage) {
    return messageSelectForFileGroups({fileGroupRowid}, showRead, sortDescriptors, filter, expirationTime,
                                      lastLoadedMessage);
}

SQLSelect NBItemQuerySelects::messageSelectForFileGroups(const std::vector<uint32_t>& fileGroupRowids, bool,
                                                         const std::vector<NBSortDescriptor>& sortDescriptors,
                                                         const NBItemFilter* filter, double expirationTime,
                                                         uint32_t lastLoadedMessage) {
    // As with the files, one group gives rows without the filegroup column, and any other count
    // gives rows that end with it.
    if (fileGroupRowids.size() == 1)
        return discussionsOfGroups(std::to_string(fileGroupRowids.front()), false, sortDescriptors, filter,
                                   expirationTime, lastLoadedMessage);
    return discussionsOfGroups(sqlNumberList(fileGroupRowids), true, sortDescriptors, filter, expirationTime,
                               lastLoadedMessage);
}

SQLSelect NBItemQuerySelects::messageSelectForFileGroupSlots(
    size_t slots, bool, const std::vector<NBSortDescriptor>& sortDescriptors, const NBItemFilter* filter,
    double expirationTime, uint32_t lastLoadedMessage) {
    return discussionsOfGroups(sqlSlotList(slots), true, sortDescriptors, filter, expirationTime,
                               lastLoadedMessage);
}

SQLSelect NBItemQuerySelects::discussionsOfGroups(const std::string& groups, bool several,
                                                  const std::vector<NBSortDescriptor>& sortDescriptors,
                                                  const NBItemFilter* filter, double expirationTime,
                                                  uint32_t lastLoadedMessage) {
    // Read discussions stay listed: they belong to the group's posting.
    const NBSortDescriptor* sort = sortDescriptors.empty() ? nullptr : &sortDescriptors.front();
    SQLSelect s;
    s.addColumns({"A.rowid", "A.idx", "A.subject", "A.poster", "A.postdate", "A.messageid", "A.parent",
                  "A.thread", "A.size", "A.read", "A.color", "A.replied"});
    // Most messages have no file parent, so the statistics make the
    // fileparent index look useless and SQLite would scan every message for
    // each group; the group's few files lead to their messages instead.
    if (!several) {
        s.addTable("messages A");
        // The inner select goes from the group's files to the messages that have one of them as
        // fileparent, and takes their threads; the outer query then returns every message of those
        // threads, including replies with no file of their own. INDEXED BY makes preparing fail if
        // the index does not exist.
        s.addWhereClause(
            "A.thread IN (SELECT M.thread FROM files F, messages M INDEXED BY messages_fileparent_idx "
            "WHERE M.fileparent = F.rowid AND F.filegroup = " +
            groups + ")");
    } else {
        // Each row names its group; a thread linked to two groups comes once for each.
        s.addColumn("G.filegroup");
        // The joins are fixed in this order: left to the planner it reads
        // every message of the database to find the groups' few threads.
        s.addTable(
            "(SELECT DISTINCT F.filegroup AS filegroup, M.thread AS thread FROM files F CROSS JOIN "
            "messages M INDEXED BY messages_fileparent_idx WHERE M.fileparent = F.rowid AND F.filegroup "
            "IN (" +
            groups + ")) G CROSS JOIN messages A");
        s.addWhereClause("A.thread = G.thread");
    }
    if (auto c = searchCondition(filter, "A.subject", "B.name", false))
        s.addWhereClause(*c);
    if (expirationTime > 0)
        s.addWhereClause(expiryWindow("A", expirationTime, lastLoadedMessage));
    if ((sort && sort->key == "from") || isScope(filter, NBSearchScopePoster)) {
        s.addTable("posters B");
        s.addWhereClause("B.rowid = A.poster");
    }
    s.addWhereClause("A.deleted = 0");
    if (sort)
        s.addOrderClause(
            sortExpression(Builder::Discussions, knownKey(Builder::Discussions, sort->key), false),
            sort->ascending);
    else if (several)
        s.addOrderClause("A.thread, A.rowid", true); // as one group's query reads them
    return s;
}

// Selects just the rowids of the groups' files, with the same name, poster, deletion and
// completeness tests as filesOfGroups. No expiry window applies and no order is set.
SQLSelect NBItemQuerySelects::fileidSelectForFileGroups(const std::vector<uint32_t>& fileGroupRowids,
                                                        bool showIncompleteFiles,
                                                        const NBItemFilter* filter) {
    std::string list;
    for (uint32_t rowid : fileGroupRowids) {
        if (!list.empty())
            list += ", ";
        list += std::to_string(rowid);
    }
    SQLSelect s;
    s.addColumn("A.rowid");
    // An empty group list gives IN (), which SQLite accepts and which matches no row.
    s.addWhereClause("A.filegroup IN (" + list + ")");
    s.addTable("files A");
    if (auto c = searchCondition(filter, "A.name", "B.name", false))
        s.addWhereClause(*c);
    if (isScope(filter, NBSearchScopePoster)) {
        s.addTable("posters B");
        s.addWhereClause("B.rowid = A.poster");
    }
    s.addWhereClause("A.deleted = 0");
    if (!showIncompleteFiles)
        s.addWhereClause("A.complete = 1");
    return s;
}
