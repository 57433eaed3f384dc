// SPDX-License-Identifier: MIT
// The application database "nimbrel.db": the configured servers, every
// server's newsgroup list with article ranges and counts, the dotted-name
// hierarchy for browsing, the loaded article ranges of each newsgroup and a
// list of temporary files. Row ids of servers and newsgroups here are their
// identities everywhere (header and transfer databases, NBServer::rowid,
// NBNewsgroup::rowid).
//
// Each database() call opens a new connection; its owner uses it from one
// thread at a time. A connection caches the server and newsgroup objects it
// registered or built, so one row gives one object per connection.
//
// Schema version 20600. A file at a newer version fails validation and is
// rebuilt empty; older files are upgraded step by step at open. Article
// numbers and counts are 64-bit. Names and addresses reach SQL only as bound
// values. Failures are logged and answered with false, nullptr or 0.
#pragma once

#include "SQLiteDatabase.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NBIndexRangeSet;
class NBNewsgroup;
class NBServer;
class SQLiteQuery;

class NBNewsgroupDatabase : public SQLiteDatabase {
public:
    static constexpr int32_t kSchemaVersion = 20600;
    static constexpr const char* kFileName = "nimbrel.db";
    // Sort key of newsgroupsAtHierarchyPath: by name; any other: most articles first.
    static constexpr const char* kSortByName = "Name";

    // A new connection on the application-support folder's "nimbrel.db", or
    // nullptr (logged) when the folder or the file cannot be opened.
    static std::unique_ptr<NBNewsgroupDatabase> database();
    // A new connection on the file at path.
    static std::unique_ptr<NBNewsgroupDatabase> databaseAtPath(const std::string& path);

    NBNewsgroupDatabase();
    ~NBNewsgroupDatabase() override;

    // Servers. Makes the servers table match the list (rows of other servers
    // are deleted with their newsgroups); every server gets its row id.
    void registerServerList(const std::vector<NBServer*>& servers);
    // Finds the row by address, user name and port, or inserts one; sets the
    // server's row id. A server whose row id matches no such row replaces
    // the row of that id (its newsgroups stay).
    bool insertServer(NBServer* server);
    bool updateServer(NBServer* server);
    // Deletes the row and, through a trigger, the server's newsgroups,
    // hierarchy rows and loaded ranges; the server's row id becomes 0.
    bool deleteServer(NBServer* server);
    // The server this connection registered under that row id.
    NBServer* serverAtRowid(int32_t rowid) const;
    // Reads lastNewGroupCheck and newsgroupCount; a server without a row is inserted.
    void fetchServerInfo(NBServer* server);
    bool updateServerLastNewGroupCheck(NBServer* server);
    bool updateServerNewsgroupCount(NBServer* server);

    // Newsgroups. One exclusive transaction: groups with a row id get their
    // range updated, the others are inserted with their hierarchy row, get
    // their row id and are added to their server.
    void insertNewsgroups(const std::vector<std::shared_ptr<NBNewsgroup>>& groups);
    // Builds the server's newsgroup objects from its rows and adds them to
    // the server; nothing to do when this connection already holds as many
    // as the server's newsgroupCount.
    void loadServerNewsgroups(NBServer* server);
    std::shared_ptr<NBNewsgroup> newsgroupNamed(const std::string& name, NBServer* server);
    std::shared_ptr<NBNewsgroup> newsgroupForRowid(int32_t rowid);
    // In the order given; row ids without a row are left out.
    std::vector<std::shared_ptr<NBNewsgroup>> newsgroupsForRowids(const std::vector<int32_t>& rowids);

    // One entry one level below a dotted-name path: a newsgroup (when the
    // entry covers exactly one), else the component text of a sub-hierarchy.
    // An entry whose group could not be found has neither.
    struct HierarchyEntry {
        std::string component;
        std::shared_ptr<NBNewsgroup> newsgroup;
    };
    std::vector<HierarchyEntry> newsgroupsAtHierarchyPath(const std::vector<std::string>& path,
                                                          NBServer* server, const std::string& sortKey);

    // Article ranges and counts.
    void updateMessageRangesForNewsgroups(const std::vector<std::shared_ptr<NBNewsgroup>>& groups);
    bool setMessageRangeForNewsgroup(const NBNewsgroup& group, int64_t from, int64_t to);
    // Records that the user opened the group now.
    bool setNewsgroupOpened(const NBNewsgroup& group);
    bool setLoadedMessageCount(int64_t count, const NBNewsgroup& group);
    // Rewrites the group's rows from its loadedRanges, in one transaction.
    void updateLoadedRangesForNewsgroup(const NBNewsgroup& group);
    // The group's loaded ranges; read from the table (and given to the group
    // when it holds any) when the group has none yet.
    NBIndexRangeSet fetchLoadedRangesForNewsgroup(NBNewsgroup& group);
    // Forgets what was loaded (empty markers just past a number are kept).
    bool removeLoadedRangesForNewsgroup(const NBNewsgroup& group);
    // Stored headers plus the numbers from the lowest known article to the
    // last that no loaded range covers.
    int64_t totalMessageCountForNewsgroup(const NBNewsgroup& group);
    // Numbers from firstIndex to the start of the highest loaded range that
    // no range covers.
    int64_t unloadedMessageCountForNewsgroup(const NBNewsgroup& group);

    // Records the path of a temporary file written for display.
    bool addFilePathToTempList(const std::optional<std::string>& path);

protected:
    bool validateDatabase() override;
    void finishLoading() override;

private:
    void buildDatabase();
    void upgradeDatabase();
    void createServersTable();
    void createNewsgroupsTable();
    void createNewsgroupHierarchyTable();
    void createLoadedRangesTable();
    void createTempFilesTable();
    void createServerDeleteTrigger();
    void dropOldNewsgroupTriggers();
    int32_t schemaVersion();

    void insertNewsgroup(const std::shared_ptr<NBNewsgroup>& group);
    void cacheNewsgroup(const std::shared_ptr<NBNewsgroup>& group, int32_t serverRowid);
    std::shared_ptr<NBNewsgroup> cachedNewsgroup(int32_t rowid) const;

    std::map<int32_t, NBServer*> m_serversByRowid;
    std::map<int32_t, std::shared_ptr<NBNewsgroup>> m_newsgroupsByRowid;
    std::map<int32_t, std::map<std::string, std::shared_ptr<NBNewsgroup>>> m_newsgroupsByNameByServer;
    // The statements of insertNewsgroups, present only while it runs.
    SQLiteQuery* m_newsgroupUpdate = nullptr;
    SQLiteQuery* m_newsgroupInsert = nullptr;
    SQLiteQuery* m_newsgroupHierarchyInsert = nullptr;
};
