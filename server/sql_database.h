#pragma once

#include "result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace pelirow::server {

// A value bound to a statement: NULL, a whole number or text.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string_view>;

// One row of a query's result, while the query runs.
class SqlRow {
public:
    virtual ~SqlRow() = default;
    virtual std::int64_t integer(int column) const = 0; // 0 for NULL; a truth value is 0 or 1
    virtual std::string text(int column) const = 0;     // empty for NULL
    virtual bool isNull(int column) const = 0;
};
using SqlRowReader = std::function<void(const SqlRow&)>;

// The store's database: SQLite in the data folder, or a PostgreSQL server that several servers
// share. Statements are written once for both where they can be: values as ?1, ?2, … (made $1, …
// for PostgreSQL), and upserts as INSERT … ON CONFLICT, which both speak. Values are always
// bound, never spliced. Not thread-safe: one connection, one thread at a time.
class SqlDatabase {
public:
    enum class Kind { Sqlite, Postgres };
    virtual ~SqlDatabase() = default;
    virtual Kind kind() const = 0;
    // `sqlite` or `postgres`, whichever this database speaks.
    const char* pick(const char* sqlite, const char* postgres) const
    {
        return kind() == Kind::Sqlite ? sqlite : postgres;
    }

    // Runs statements that take no values (a schema, BEGIN, COMMIT); false with error().
    virtual bool execute(const char* sql) = 0;
    // Prepares `sql` to be run many times: its handle, or -1 with error().
    virtual int prepare(const char* sql) = 0;
    // Runs a prepared statement to its end with `values` for ?1, ?2, …
    virtual bool run(int statement, std::span<const SqlValue> values) = 0;
    // Runs a query, handing each row to `row`; why not, when it fails.
    virtual Result<> query(const char* sql, std::span<const SqlValue> values,
                           const SqlRowReader& row) = 0;
    Result<> query(const char* sql, const SqlRowReader& row) { return query(sql, {}, row); }
    // Opens a transaction that will write (SQLite takes its write lock at once).
    virtual bool begin() = 0;
    // What the last call that failed said.
    virtual std::string error() const = 0;
};

// SQLite's file at `path`; `readOnly` for a reader beside the writer. Waits up to `busyMs` for
// another connection's lock.
Result<std::unique_ptr<SqlDatabase>> openSqlite(const std::string& path, bool readOnly, int busyMs);

// Whether `text` names a PostgreSQL database (postgresql://… or postgres://…).
bool isPostgresUrl(std::string_view text);
// The advisory lock class of the servers' own locks (see openPostgres).
inline constexpr std::int64_t kServerLockClass = 7402312;
// A connection to the PostgreSQL database `url`; a connection that breaks is made again at the
// next begin() or query, its statements prepared again. A `holder` other than 0 is the server's
// id: the connection holds the advisory lock (kServerLockClass, holder) while it is open, taken
// again with each new connection, so that other servers can tell this one is alive.
Result<std::unique_ptr<SqlDatabase>> openPostgres(const std::string& url, std::int64_t holder);

} // namespace pelirow::server
