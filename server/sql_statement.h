#pragma once

#include "sql_database.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelirow::server {

// A prepared statement of the store's. Made with its SQL (and PostgreSQL's where that differs),
// it enters the owner's list, through which the owner prepares every statement at once when
// the database is open. Values are always bound, never spliced.
class SqlStatement {
public:
    using List = std::vector<SqlStatement*>;

    SqlStatement(List& list, const char* sql, const char* postgresSql = nullptr)
        : m_sql(sql), m_postgresSql(postgresSql ? postgresSql : sql)
    {
        list.push_back(this);
    }
    // The list holds its address.
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    // False, with the database's message, when the SQL does not fit the tables.
    bool prepare(SqlDatabase& db)
    {
        m_db = &db;
        m_handle = db.prepare(db.pick(m_sql, m_postgresSql));
        return m_handle >= 0;
    }

    // Binds the values to ?1, ?2, ... in order and runs to completion; true on success.
    template <typename... Values> bool runWith(const Values&... values)
    {
        const std::array<SqlValue, sizeof...(Values)> bound{value(values)...};
        return m_db->run(m_handle, bound);
    }

private:
    static SqlValue value(std::string_view text) { return text; }
    static SqlValue value(const std::string& text) { return std::string_view(text); }
    static SqlValue value(std::int64_t number) { return number; }

    const char* m_sql;
    const char* m_postgresSql;
    SqlDatabase* m_db = nullptr;
    int m_handle = -1;
};

} // namespace pelirow::server
