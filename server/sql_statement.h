#pragma once

#include <cstdint>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <vector>

namespace pelirow::server {

// A prepared statement of the store's, reset after every use. Values are always bound, never
// spliced. Made with its SQL, it enters the owner's list, through which the owner prepares every
// statement at once when the database is open; it is finalised with its owner.
class SqlStatement {
public:
    using List = std::vector<SqlStatement*>;

    SqlStatement(List& list, const char* sql) : m_sql(sql) { list.push_back(this); }
    ~SqlStatement() { sqlite3_finalize(m_stmt); }
    // The list holds its address.
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    // False, with SQLite's message on `db`, when the SQL does not fit the tables.
    bool prepare(sqlite3* db)
    {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        return sqlite3_prepare_v3(db, m_sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr) ==
               SQLITE_OK;
    }

    // Binds the values to ?1, ?2, ... in order and runs.
    template <typename... Values> bool runWith(const Values&... values)
    {
        int index = 0;
        (bind(++index, values), ...);
        return run();
    }
    // Runs to completion; true on success.
    bool run()
    {
        const int rc = sqlite3_step(m_stmt);
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }

private:
    void bind(int index, std::string_view text)
    {
        sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
    void bind(int index, std::int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }

    const char* m_sql;
    sqlite3_stmt* m_stmt = nullptr;
};

// A text column of the current row; empty for NULL.
inline std::string columnText(sqlite3_stmt* stmt, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    const int size = sqlite3_column_bytes(stmt, column);
    return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

} // namespace pelirow::server
