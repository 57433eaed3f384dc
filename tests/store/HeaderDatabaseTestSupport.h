// SPDX-License-Identifier: MIT
// Helpers of the header database tests: a private temporary folder and a
// capture of log lines.
#pragma once

#include "Log.h"
#include "SQLiteDatabase.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace headerdbtest {

class TempFolder {
public:
    TempFolder() {
        static std::atomic<int> counter{0};
        m_path = std::filesystem::temp_directory_path() /
                 ("nb_headerdb_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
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

} // namespace headerdbtest
