// SPDX-License-Identifier: MIT
// Builds the text of a SELECT from lists of columns, tables, left joins,
// conditions, groupings and orderings. A plain value used by one thread. The
// parts are inserted as given: they are SQL written by the program, and any
// outside text in a condition must be a "?" bound by the caller.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class SQLSelect {
public:
    static SQLSelect select() { return {}; }

    void addColumn(std::string column);
    void addColumns(const std::vector<std::string>& columns);
    void addTable(std::string table);
    void addLeftJoin(std::string table, std::optional<std::string> condition);
    void addWhereClause(std::string clause);
    void addGrouping(std::string grouping);
    void addOrderClause(const std::string& clause, bool ascending);

    // "SELECT columns FROM tables [LEFT JOIN ...] [WHERE ... AND ...]
    // [GROUP BY ...] [ORDER BY ...]"; an empty column or table list logs a
    // failed expectation.
    std::string sql() const;

private:
    std::vector<std::string> m_columns;
    std::vector<std::string> m_tables;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_leftJoins;
    std::vector<std::string> m_whereClauses;
    std::vector<std::string> m_groupByClauses;
    std::vector<std::string> m_orderClauses;
};

// Numbers joined by ", " for an SQL IN list (numbers only: nothing to escape).
template <typename Numbers> std::string sqlNumberList(const Numbers& numbers) {
    std::string list;
    for (const auto n : numbers) {
        if (!list.empty())
            list += ", ";
        list += std::to_string(n);
    }
    return list;
}

// "?" lists for IN tests whose values are bound: a few sizes only, so that a
// connection keeps few statements. sqlSlotCount(n) holds n values (n at most
// kSQLMaxSlots); the unused places are bound to NULL, which matches nothing.
constexpr size_t kSQLMaxSlots = 512;
inline size_t sqlSlotCount(size_t n) {
    for (size_t size : {size_t(8), size_t(32), size_t(128)})
        if (n <= size)
            return size;
    return kSQLMaxSlots;
}
inline std::string sqlSlotList(size_t slots) {
    std::string list;
    list.reserve(slots * 3);
    for (size_t i = 0; i < slots; ++i) {
        if (i)
            list.append(", ");
        list.push_back('?');
    }
    return list;
}
