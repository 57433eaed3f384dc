// SPDX-License-Identifier: MIT
#include "SQLSelect.h"

#include "Log.h"

namespace {

// Collects the parts of a SELECT in separate lists and puts them together only when sql() is
// called. The add methods may therefore be called in any order across clauses, while the order
// within one list is kept in the text. Nothing is checked or quoted on the way in.
std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text += separator;
        text += parts[i];
    }
    return text;
}

} // namespace

void SQLSelect::addColumn(std::string column) {
    m_columns.push_back(std::move(column));
}

void SQLSelect::addColumns(const std::vector<std::string>& columns) {
    m_columns.insert(m_columns.end(), columns.begin(), columns.end());
}

void SQLSelect::addTable(std::string table) {
    m_tables.push_back(std::move(table));
}

void SQLSelect::addLeftJoin(std::string table, std::optional<std::string> condition) {
    m_leftJoins.emplace_back(std::move(table), std::move(condition));
}

void SQLSelect::addWhereClause(std::string clause) {
    m_whereClauses.push_back(std::move(clause));
}

void SQLSelect::addGrouping(std::string grouping) {
    m_groupByClauses.push_back(std::move(grouping));
}

void SQLSelect::addOrderClause(const std::string& clause, bool ascending) {
    // The direction is attached to the whole string, so a clause naming two columns would apply it
    // only to the last; add one column per call.
    m_orderClauses.push_back(clause + (ascending ? " ASC" : " DESC"));
}

// Reads the lists without changing them, so parts can be added afterwards and the text built
// again.
std::string SQLSelect::sql() const {
    if (m_columns.empty())
        platform::conditionFailed("No columns specified");
    if (m_tables.empty())
        platform::conditionFailed("No tables specified");
    std::string text = "SELECT " + joined(m_columns, ", ") + " FROM " + joined(m_tables, ", ");
    if (!m_leftJoins.empty()) {
        // All joined tables first, then their conditions: with the single join
        // the queries use this is the usual "LEFT JOIN t ON c".
        text += " LEFT JOIN ";
        bool firstCondition = true;
        for (size_t i = 0; i < m_leftJoins.size(); ++i) {
            if (i > 0)
                text += ", ";
            text += m_leftJoins[i].first;
        }
        for (const auto& join : m_leftJoins) {
            // A join without a condition adds its table name but no ON.
            if (!join.second)
                continue;
            text += firstCondition ? " ON " : ", ";
            text += *join.second;
            firstCondition = false;
        }
    }
    // Clauses are joined without parentheses, and AND binds tighter than OR: "a OR b" followed by
    // "c" would read as a OR (b AND c). A clause containing OR must bring its own parentheses.
    if (!m_whereClauses.empty())
        text += " WHERE " + joined(m_whereClauses, " AND ");
    if (!m_groupByClauses.empty())
        text += " GROUP BY " + joined(m_groupByClauses, ", ");
    // The clause added first is the main sort key; later ones only break ties.
    if (!m_orderClauses.empty())
        text += " ORDER BY " + joined(m_orderClauses, ", ");
    return text;
}
