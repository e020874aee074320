#include "sql_database.h"

#include <cctype>
#include <charconv>
#include <libpq-fe.h>
#include <optional>
#include <string>
#include <vector>

namespace pelirow::server {

namespace {

// PostgreSQL's $1, $2, … in place of ?1, ?2, … (the store's SQL has no '?' of its own in text).
std::string withDollarParameters(const char* sql)
{
    std::string out(sql);
    for (char& c : out)
        if (c == '?')
            c = '$';
    return out;
}

// libpq's messages end in a line break, which the server's own lines add themselves.
std::string withoutTrailingSpace(std::string message)
{
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back())))
        message.pop_back();
    return message;
}

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

class PostgresRow final : public SqlRow {
public:
    PostgresRow(PGresult* result, int row) : m_result(result), m_row(row) {}
    std::int64_t integer(int column) const override
    {
        if (PQgetisnull(m_result, m_row, column))
            return 0;
        const char* text = PQgetvalue(m_result, m_row, column);
        const int size = PQgetlength(m_result, m_row, column);
        if (size == 1 && (*text == 't' || *text == 'f')) // a truth value
            return *text == 't';
        std::int64_t value = 0;
        std::from_chars(text, text + size, value);
        return value;
    }
    std::string text(int column) const override
    {
        return std::string(PQgetvalue(m_result, m_row, column),
                           static_cast<std::size_t>(PQgetlength(m_result, m_row, column)));
    }
    bool isNull(int column) const override { return PQgetisnull(m_result, m_row, column) != 0; }

private:
    PGresult* m_result;
    int m_row;
};

// The values as libpq takes them: text, NULL as a null pointer.
struct Parameters {
    std::vector<std::string> texts;
    std::vector<const char*> pointers;

    explicit Parameters(std::span<const SqlValue> values)
    {
        texts.reserve(values.size());
        for (const SqlValue& value : values) {
            if (const auto* number = std::get_if<std::int64_t>(&value))
                texts.push_back(std::to_string(*number));
            else if (const auto* text = std::get_if<std::string_view>(&value))
                texts.emplace_back(*text);
            else
                texts.emplace_back();
        }
        for (std::size_t i = 0; i < values.size(); ++i)
            pointers.push_back(
                std::holds_alternative<std::nullptr_t>(values[i]) ? nullptr : texts[i].c_str());
    }
};

// While a server runs, its writer's connection holds the advisory lock (kServerLockClass,
// its holder id): another server that finds the lock free knows that server is gone, and takes
// its rooms at once instead of waiting for their leases to run out. PostgreSQL's advisory locks
// end with the connection that took them.
// Takes the server's lock on `connection`; why not, if it cannot.
std::optional<std::string> takeServerLock(PGconn* connection, std::int64_t holder)
{
    const std::string sql = "SELECT pg_try_advisory_lock(" + std::to_string(kServerLockClass) +
                            ", " + std::to_string(holder) + ")";
    const PgResult result(PQexec(connection, sql.c_str()));
    if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        return std::string(PQerrorMessage(connection));
    if (std::string_view(PQgetvalue(result.get(), 0, 0)) != "t")
        return std::string("another pelirow-server holds this server's lock");
    return std::nullopt;
}

class PostgresDatabase final : public SqlDatabase {
public:
    PostgresDatabase(PGconn* connection, std::int64_t holder)
        : m_connection(connection), m_holder(holder)
    {
    }
    ~PostgresDatabase() override { PQfinish(m_connection); }

    Kind kind() const override { return Kind::Postgres; }

    bool execute(const char* sql) override
    {
        if (!connected())
            return false;
        return succeeded(PgResult(PQexec(m_connection, sql)));
    }

    int prepare(const char* sql) override
    {
        m_statements.push_back(withDollarParameters(sql));
        const int handle = static_cast<int>(m_statements.size()) - 1;
        if (!prepareOne(handle)) {
            m_statements.pop_back();
            return -1;
        }
        return handle;
    }

    bool run(int statement, std::span<const SqlValue> values) override
    {
        const Parameters parameters(values);
        const std::string name = "s" + std::to_string(statement);
        return succeeded(
            PgResult(PQexecPrepared(m_connection, name.c_str(), static_cast<int>(values.size()),
                                    parameters.pointers.data(), nullptr, nullptr, 0)));
    }

    Result<> query(const char* sql, std::span<const SqlValue> values,
                   const SqlRowReader& row) override
    {
        if (!connected())
            return failure(error());
        const Parameters parameters(values);
        const PgResult result(PQexecParams(m_connection, withDollarParameters(sql).c_str(),
                                           static_cast<int>(values.size()), nullptr,
                                           parameters.pointers.data(), nullptr, nullptr, 0));
        if (!succeeded(result))
            return failure(error());
        const int rows = PQntuples(result.get());
        for (int i = 0; i < rows; ++i)
            row(PostgresRow(result.get(), i));
        return {};
    }

    bool begin() override { return connected() && execute("BEGIN"); }

    std::string error() const override
    {
        return withoutTrailingSpace(m_error.empty() ? PQerrorMessage(m_connection) : m_error);
    }

private:
    bool succeeded(const PgResult& result)
    {
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            m_error.clear();
            return true;
        }
        m_error = result ? PQresultErrorMessage(result.get()) : PQerrorMessage(m_connection);
        return false;
    }

    bool prepareOne(int handle)
    {
        const std::string name = "s" + std::to_string(handle);
        return succeeded(PgResult(PQprepare(m_connection, name.c_str(),
                                            m_statements[static_cast<std::size_t>(handle)].c_str(),
                                            0, nullptr)));
    }

    // A broken connection is made again, with its statements, before the next transaction or
    // query: the database restarted or failed over, and what was under way was rolled back. The
    // server's lock went with the old connection: until it is taken again, nothing is done.
    bool connected()
    {
        if (PQstatus(m_connection) != CONNECTION_OK) {
            PQreset(m_connection);
            if (PQstatus(m_connection) != CONNECTION_OK) {
                m_error = PQerrorMessage(m_connection);
                return false;
            }
            m_locked = m_holder == 0;
            m_prepared = false;
        }
        if (!m_locked) {
            if (const std::optional<std::string> why = takeServerLock(m_connection, m_holder)) {
                m_error = *why;
                return false;
            }
            m_locked = true;
        }
        if (!m_prepared) {
            for (std::size_t i = 0; i < m_statements.size(); ++i)
                if (!prepareOne(static_cast<int>(i)))
                    return false;
            m_prepared = true;
        }
        return true;
    }

    PGconn* m_connection;
    std::int64_t m_holder;                 // whose server lock it holds; 0 for none
    bool m_locked = true;                  // it does now, or needs not
    bool m_prepared = true;                // every statement is prepared on this connection
    std::vector<std::string> m_statements; // by handle, as prepared
    std::string m_error;
};

} // namespace

bool isPostgresUrl(std::string_view text)
{
    return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

Result<std::unique_ptr<SqlDatabase>> openPostgres(const std::string& url, std::int64_t holder)
{
    PGconn* connection = PQconnectdb(url.c_str());
    if (!connection)
        return failure("cannot connect to PostgreSQL: out of memory");
    if (PQstatus(connection) != CONNECTION_OK) {
        const std::string why = withoutTrailingSpace(PQerrorMessage(connection));
        PQfinish(connection);
        // The address may carry a password: it is never repeated.
        return failure("cannot connect to PostgreSQL: " + why);
    }
    // The schema's IF NOT EXISTS notices are no news for the log.
    PgResult(PQexec(connection, "SET client_min_messages = warning"));
    if (holder != 0) {
        if (const std::optional<std::string> why = takeServerLock(connection, holder)) {
            PQfinish(connection);
            return failure(*why);
        }
    }
    return std::unique_ptr<SqlDatabase>(std::make_unique<PostgresDatabase>(connection, holder));
}

} // namespace pelirow::server
