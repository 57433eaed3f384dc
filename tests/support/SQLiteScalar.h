// SPDX-License-Identifier: MIT
// One number from a query: the first column of its first row, or -1 when
// the query fails or gives no row.
#pragma once

#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "SQLiteDatabase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace nbtest {

inline int64_t scalar(SQLiteDatabase& db, std::string_view sql) {
    auto rows = db.numberListQuery(sql);
    if (!rows || rows->empty() || rows->front().empty())
        return -1;
    return rows->front().front();
}

// Asked of a newsgroup's header database on a connection of its own, closed
// before returning, as the application's other connections would see it.
inline int64_t scalarInNewsgroup(const std::shared_ptr<NBNewsgroup>& group, std::string_view sql) {
    auto db = NBMessageDatabase::databaseForNewsgroup(group);
    EXPECT_TRUE(db);
    if (!db)
        return -1;
    const int64_t value = scalar(*db, sql);
    db->close();
    return value;
}

} // namespace nbtest
