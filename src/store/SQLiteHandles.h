// SPDX-License-Identifier: MIT
// Owning handles of SQLite's C objects, declared once for the store. The
// deleters live in SQLiteHandles.cpp so that headers need no <sqlite3.h>.
#pragma once

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace store {

struct SQLiteConnectionCloser {
    void operator()(sqlite3* db) const;
};
struct SQLiteStatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const;
};

using SQLiteConnectionPtr = std::unique_ptr<sqlite3, SQLiteConnectionCloser>;
using SQLiteStatementPtr = std::unique_ptr<sqlite3_stmt, SQLiteStatementFinalizer>;

} // namespace store
