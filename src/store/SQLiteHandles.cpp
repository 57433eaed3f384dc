// SPDX-License-Identifier: MIT
#include "SQLiteHandles.h"

#include <sqlite3.h>

namespace store {

// close_v2 never fails: with statements still open the connection closes
// when the last one is finalized.
void SQLiteConnectionCloser::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

void SQLiteStatementFinalizer::operator()(sqlite3_stmt* stmt) const {
    sqlite3_finalize(stmt);
}

} // namespace store
