// SPDX-License-Identifier: MIT
// Helpers of the header database tests: a private temporary folder, a
// capture of log lines, and the pieces of the corpora the equality tests
// store twice.
#pragma once

#include "Log.h"
#include "NBMessage.h"
#include "NBNewsgroup.h"
#include "SQLiteDatabase.h"
#include "TestFolder.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace headerdbtest {

// The shared test folder, its path as a filesystem path.
class TempFolder : public nbtest::TestFolder {
public:
    std::filesystem::path path() const { return nbtest::TestFolder::path(); }
};

// Collects every log line while alive.
class LogCapture {
public:
    LogCapture() {
        platform::setLogSink([this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        });
    }
    ~LogCapture() { platform::setLogSink({}); }
    bool contains(const std::string& text) const {
        std::lock_guard lock(m_mutex);
        for (const std::string& line : m_lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    size_t count() const {
        std::lock_guard lock(m_mutex);
        return m_lines.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The rows of a query as "a,b;c,d", for compact expectations.
inline std::string rows(SQLiteDatabase& db, const std::string& sql) {
    auto r = db.stringListQuery(sql);
    if (!r)
        return "<error>";
    std::string out;
    for (const auto& row : *r) {
        if (!out.empty())
            out += ";";
        for (size_t i = 0; i < row.size(); ++i)
            out += (i ? "," : "") + row[i];
    }
    return out;
}

// Every row of the tables a header load writes, in row order: two ways of
// storing the same loads must give the same text.
inline std::string tableDump(SQLiteDatabase& db) {
    std::string out;
    for (const char* sql :
         {"SELECT rowid, idx, subject, poster, postdate, messageid, parent, fileparent, thread, size, read, "
          "color FROM messages ORDER BY rowid;",
          "SELECT rowid, unread, count, size, postdate, isfile FROM threads ORDER BY rowid;",
          "SELECT rowid, name, poster, postdate, size, parts, complete, thread, minidx, maxidx FROM files "
          "ORDER BY rowid;",
          "SELECT rowid, file, part, messageid, idhash, idx, size FROM file_parts ORDER BY rowid;",
          "SELECT file, partcount, name FROM incomplete_files ORDER BY file;",
          "SELECT rowid, fullname FROM posters ORDER BY rowid;"})
        out += std::string(sql) + "\n" + rows(db, sql) + "\n";
    return out;
}

// The Message-ID of message n of a load in the equality corpora.
inline std::string loadMessageID(int load, int n) {
    return "m" + std::to_string(load) + "_" + std::to_string(n) + "@x";
}

// The group the equality corpora are stored for.
inline std::shared_ptr<NBNewsgroup> corpusGroup() {
    auto group = NBNewsgroup::newsgroup();
    group->setName("alt.test");
    group->setRowid(1);
    return group;
}

// Numbers below a bound from a fixed seed: both ways of storing a corpus
// draw the same one.
class CorpusPicker {
public:
    explicit CorpusPicker(unsigned seed) : m_random(seed) {}
    int operator()(int below) { return below <= 0 ? 0 : int(m_random() % unsigned(below)); }

private:
    std::mt19937 m_random;
};

// Message n of a load by the poster, its number, date and size made from
// load and n.
inline NBRef<NBMessage> loadMessage(int load, int n, NBRef<NBDatabaseObjectID> posterid) {
    auto m = NBMessage::messageWithMessageID(loadMessageID(load, n));
    m->setIndex(load * 1000 + n + 1);
    m->setPosterid(std::move(posterid));
    m->setPostDate(1000.0 + load * 1000 + n);
    m->setSizeBytes(100 + n);
    return m;
}

} // namespace headerdbtest
