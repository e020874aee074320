/*
 * Runs the server's SQL on one SQLite connection, behind the SqlDatabase interface. openSqlite
 * opens the connection and hands it to a SqliteDatabase, which closes it at the end. Statements
 * for repeated use are prepared once and then named by their index, while query compiles its SQL
 * at each call and passes the rows to a callback through one SqliteRow. Both paths bind their
 * values with bindAll, and failures are told by return value, with SQLite's words for them in
 * error().
 */
#include "sql_database.h"

#include <sqlite3.h>
#include <vector>

namespace pelirow::server {

namespace {

// A view of the row the statement stands on, not a copy: it shows the next row after each step and
// is good only until the statement is finalized.
class SqliteRow final : public SqlRow {
public:
    explicit SqliteRow(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    std::int64_t integer(int column) const override { return sqlite3_column_int64(m_stmt, column); }
    std::string text(int column) const override
    {
        // The text is asked for before its size, since this call may convert the column and the
        // size must be that of the converted text. NULL gives a null pointer, read here as an
        // empty string.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        const int size = sqlite3_column_bytes(m_stmt, column);
        return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
    }
    bool isNull(int column) const override
    {
        return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
    }

private:
    sqlite3_stmt* m_stmt;
};

// Binds the values in order to ?1, ?2 and so on, since SQLite counts parameters from 1. Text is
// bound without a copy (SQLITE_STATIC), so the caller's strings must live until the statement has
// been stepped. More values than parameters makes a bind fail.
bool bindAll(sqlite3_stmt* stmt, std::span<const SqlValue> values)
{
    int index = 0;
    for (const SqlValue& value : values) {
        ++index;
        int rc = SQLITE_OK;
        if (const auto* number = std::get_if<std::int64_t>(&value))
            rc = sqlite3_bind_int64(stmt, index, *number);
        else if (const auto* text = std::get_if<std::string_view>(&value))
            rc = sqlite3_bind_text(stmt, index, text->data(), static_cast<int>(text->size()),
                                   SQLITE_STATIC);
        else
            rc = sqlite3_bind_null(stmt, index);
        if (rc != SQLITE_OK)
            return false;
    }
    return true;
}

class SqliteDatabase final : public SqlDatabase {
public:
    explicit SqliteDatabase(sqlite3* db) : m_db(db) {}
    ~SqliteDatabase() override
    {
        // Statements go before the connection: sqlite3_close refuses to close one that still has
        // any.
        for (sqlite3_stmt* stmt : m_prepared)
            sqlite3_finalize(stmt);
        sqlite3_close(m_db);
    }

    Kind kind() const override { return Kind::Sqlite; }

    bool execute(const char* sql) override
    {
        return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    int prepare(const char* sql) override
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
            SQLITE_OK)
            return -1;
        m_prepared.push_back(stmt);
        // The index of the statement just added, which run takes: the first prepared is 0. -1
        // stands for failure.
        return static_cast<int>(m_prepared.size()) - 1;
    }

    bool run(int statement, std::span<const SqlValue> values) override
    {
        sqlite3_stmt* stmt = m_prepared.at(static_cast<std::size_t>(statement));
        const bool bound = bindAll(stmt, values);
        const int rc = bound ? sqlite3_step(stmt) : SQLITE_MISUSE;
        // Made ready for the next run whatever the outcome. Clearing the bindings also drops the
        // pointers into the caller's text, which may be gone by then.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }

    Result<> query(const char* sql, std::span<const SqlValue> values,
                   const SqlRowReader& row) override
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            return failure(error());
        // SQLITE_ROW here only lets the loop take its first step; a failed bind skips the loop and
        // ends as a failure below.
        int rc = bindAll(stmt, values) ? SQLITE_ROW : SQLITE_MISUSE;
        const SqliteRow current(stmt);
        while (rc == SQLITE_ROW && (rc = sqlite3_step(stmt)) == SQLITE_ROW)
            row(current);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            return failure(error());
        return {};
    }

    // Takes the write lock at once, so that another writer is met here, after the busy timeout,
    // and not halfway through the transaction.
    bool begin() override { return execute("BEGIN IMMEDIATE"); }

    std::string error() const override { return sqlite3_errmsg(m_db); }

private:
    sqlite3* m_db;
    std::vector<sqlite3_stmt*> m_prepared;
};

} // namespace

Result<std::unique_ptr<SqlDatabase>> openSqlite(const std::string& path, bool readOnly, int busyMs)
{
    sqlite3* db = nullptr;
    // NOMUTEX leaves out SQLite's own lock on the connection: two threads must not use it at the
    // same time.
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        // A failed open mostly leaves a handle that holds the message and must still be closed, so
        // the words are copied first.
        std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return failure("cannot open " + path + ": " + why);
    }
    sqlite3_busy_timeout(db, busyMs);
    return std::unique_ptr<SqlDatabase>(std::make_unique<SqliteDatabase>(db));
}

} // namespace pelirow::server
