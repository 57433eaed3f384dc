// SPDX-License-Identifier: MIT
// Builds the text of a SELECT from lists of columns, tables, left joins,
// conditions, groupings and orderings. A plain value used by one thread. The
// parts are inserted as given: they are SQL written by the program, and any
// outside text in a condition must be a "?" bound by the caller.
#pragma once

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
