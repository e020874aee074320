#include "backup.h"

#include "result.h"
#include "sql_database.h"
#include "store.h"
#include "store_schema.h"
#include "text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelirow::server {
namespace {

namespace fs = std::filesystem;

// A connection that closes itself.
struct Database {
    sqlite3* db = nullptr;
    ~Database() { sqlite3_close(db); }
    bool open(const std::string& path, int flags)
    {
        if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK)
            return false;
        sqlite3_busy_timeout(db, 5000);
        return true;
    }
    std::string error() const { return db ? sqlite3_errmsg(db) : "out of memory"; }
    // The first column of the first row of `sql`, or nothing.
    bool text(const char* sql, std::string& value) const
    {
        sqlite3_stmt* stmt = nullptr;
        bool ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
                  sqlite3_step(stmt) == SQLITE_ROW;
        if (ok) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            value = text ? text : "";
        }
        sqlite3_finalize(stmt);
        return ok;
    }
};

// What a store holds, in words for the IT person.
std::string contents(const Database& store)
{
    std::string mails = "?";
    std::string lessons = "?";
    std::string rooms = "?";
    store.text("SELECT count(*) FROM mail", mails);
    store.text("SELECT count(*) FROM lesson", lessons);
    store.text("SELECT count(*) FROM room", rooms);
    return mails + " mails, " + lessons + " archived lessons, " + rooms +
           " rooms made on the teacher's page";
}

// Whether `copy` is a usable store of this release or an earlier one, and why not.
Result<> checkCopy(const Database& copy)
{
    std::string result;
    if (!copy.text("PRAGMA integrity_check", result) || result != "ok")
        return failure("it is damaged (SQLite's integrity check: " +
                       (result.empty() ? copy.error() : result) + ")");
    std::string version;
    std::string tables;
    if (!copy.text("PRAGMA user_version", version) ||
        !copy.text("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                   "('mail', 'address', 'page')",
                   tables) ||
        tables != "3")
        return failure("it is no store of pelirow-server");
    if (std::stoi(version) > kStoreSchemaVersion)
        return failure("it was written by a newer pelirow-server");
    return {};
}

bool syncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A new, empty file for the copy beside `target`, the owner's alone; its path, or empty.
std::string partFile(const fs::path& target)
{
    std::string path =
        (target.parent_path() / ("." + target.filename().string() + ".part-XXXXXX")).string();
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return {};
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
    return path;
}

// Copies the database `from` into the new file `to` with SQLite's online backup: one read
// transaction of `from`, so the copy is one state of it.
Result<> copyStore(sqlite3* from, const std::string& to)
{
    Database copy;
    if (!copy.open(to, SQLITE_OPEN_READWRITE))
        return failure("cannot write " + to + ": " + copy.error());
    sqlite3_backup* backup = sqlite3_backup_init(copy.db, "main", from, "main");
    if (!backup)
        return failure(copy.error());
    const int step = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE)
        return failure(sqlite3_errstr(step));
    // Durable before it is named.
    if (sqlite3_exec(copy.db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return failure(copy.error());
    const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    const std::string why = synced ? std::string() : std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        return failure("cannot write " + to + ": " + why);
    return {};
}

std::string timeStamp()
{
    return localTimeText(std::time(nullptr), "%Y%m%d-%H%M%S");
}

int fail(std::FILE* err, const std::string& message)
{
    std::fprintf(err, "pelirow-server: %s\n", message.c_str());
    return 1;
}

} // namespace

int backupCommand(const std::string& folder, const std::string& file, std::FILE* out,
                  std::FILE* err)
{
    const fs::path storePath = fs::path(folder) / kStoreFileName;
    std::error_code ec;
    if (!fs::is_regular_file(storePath, ec))
        return fail(err, "--backup: there is no store in " + folder + " (" + kStoreFileName + ")");
    Database store;
    if (!store.open(storePath.string(), SQLITE_OPEN_READWRITE) ||
        sqlite3_exec(store.db, "PRAGMA query_only=1", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(err, "--backup: cannot read " + storePath.string() + ": " + store.error());

    const fs::path target = fs::absolute(file, ec);
    const std::string part = partFile(target);
    if (part.empty())
        return fail(err, "--backup: cannot write beside " + target.string() + ": " +
                             std::strerror(errno));
    if (const Result<> copied = copyStore(store.db, part); !copied) {
        ::unlink(part.c_str());
        return fail(err, "--backup: " + copied.error());
    }
    Database copy;
    const Result<> usable =
        copy.open(part, SQLITE_OPEN_READONLY) ? checkCopy(copy) : failure(copy.error());
    if (!usable) {
        ::unlink(part.c_str());
        return fail(err, "--backup: the copy cannot be used: " + usable.error());
    }
    const std::string what = contents(copy);
    if (std::rename(part.c_str(), target.c_str()) != 0 || !syncFolder(target.parent_path())) {
        const std::string reason = std::strerror(errno);
        ::unlink(part.c_str());
        return fail(err, "--backup: cannot write " + target.string() + ": " + reason);
    }
    std::fprintf(out, "pelirow-server: backed up %s to %s: %s\n", storePath.c_str(), target.c_str(),
                 what.c_str());
    return 0;
}

int restoreCommand(const std::string& folder, const std::string& file, std::FILE* out,
                   std::FILE* err)
{
    Database copy;
    if (!copy.open(file, SQLITE_OPEN_READONLY))
        return fail(err, "--restore: cannot read " + file + ": " + copy.error());
    if (const Result<> usable = checkCopy(copy); !usable)
        return fail(err, "--restore: " + file + " cannot be restored: " + usable.error());
    const std::string what = contents(copy);

    std::error_code ec;
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), S_IRWXU);
    // The lock a server holds while it uses the folder: no server may start meanwhile either.
    const std::string lockPath = (fs::path(folder) / kStoreLockFileName).string();
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (lock < 0)
        return fail(err, "--restore: cannot write in " + folder + ": " + std::strerror(errno));
    struct LockHolder {
        int fd;
        ~LockHolder() { ::close(fd); }
    } held{lock};
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0)
        return fail(err, "--restore: " + folder +
                             " is in use by a running pelirow-server; stop it first");

    // The copy, complete and on disk, beside the store before anything of the store changes.
    const fs::path storePath = fs::path(folder) / kStoreFileName;
    const std::string part = partFile(storePath);
    if (part.empty())
        return fail(err, "--restore: cannot write in " + folder + ": " + std::strerror(errno));
    if (const Result<> copied = copyStore(copy.db, part); !copied) {
        ::unlink(part.c_str());
        return fail(err, "--restore: " + copied.error());
    }

    // The store it replaces: its WAL folded in, so that the one file kept is all of it and no
    // WAL is left to be read over the restored copy.
    std::string kept;
    if (fs::exists(storePath, ec)) {
        {
            Database old;
            if (old.open(storePath.string(), SQLITE_OPEN_READWRITE))
                sqlite3_exec(old.db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        }
        kept = storePath.string() + ".before-restore-" + timeStamp();
        const std::string wal = storePath.string() + "-wal";
        if ((fs::exists(wal, ec) && std::rename(wal.c_str(), (kept + "-wal").c_str()) != 0) ||
            ::link(storePath.c_str(), kept.c_str()) != 0) {
            const std::string reason = std::strerror(errno);
            ::unlink(part.c_str());
            return fail(err, "--restore: cannot keep the store it replaces: " + reason);
        }
        ::unlink((storePath.string() + "-shm").c_str());
    }
    if (std::rename(part.c_str(), storePath.c_str()) != 0 || !syncFolder(storePath.parent_path())) {
        const std::string reason = std::strerror(errno);
        ::unlink(part.c_str());
        return fail(err, "--restore: cannot put the copy in place: " + reason);
    }
    std::fprintf(out, "pelirow-server: restored %s into %s: %s", file.c_str(), folder.c_str(),
                 what.c_str());
    if (!kept.empty())
        std::fprintf(out, "; the store it replaced is %s", kept.c_str());
    std::fprintf(out, "\n");
    return 0;
}

namespace {

// The tables and columns a store holds, in an order that keeps each row's place: the pages of
// an address and the names of the lesson's computers are read back in the order they were
// written (SQLite's rowid, PostgreSQL's sequence column).
struct CopiedTable {
    const char* name;
    const char* columns;
    const char* order;
};
constexpr CopiedTable kCopiedTables[] = {
    {"room", "name, made_at", "name"},
    {"paused_room", "room, paused_at", "room"},
    {"room_school", "room, school", "room"},
    {"room_language", "room, language", "room"},
    {"room_browsers", "room", "room"},
    {"address", "room, address, first_seen", "room, address"},
    {"pin", "room, address, cookie, network_address, pinned_since, last_seen", "room, address"},
    {"mail",
     "id, room, sender, recipient, date_text, sent_at, subject, body, delivered_at, withdrawn_at",
     "id"},
    {"page", "token, room, address, issued_at, mail_ids", "rowid"},
    {"pending_send", "room, address, token, digest", "room, address"},
    {"spam_mail", "id, room, sender, date_text, sent_at, subject, body, lesson_id", "id"},
    {"setting", "name, value", "name"},
    {"lesson_name", "room, key, name", "rowid"},
    {"lesson_row", "room, key, name, offer_at, trap_at, sent_at, subject, body, recognised_at",
     "room, key"},
    {"lesson", "id, room, label, archived_at", "id"},
    {"lesson_archived_row",
     "lesson_id, position, key, name, offer_at, trap_at, sent_at, subject, body, recognised_at",
     "lesson_id, position"},
    {"anonymous_room", "room, since", "room"},
    {"anonymous_count",
     "room, lesson_id, computers, offer_count, trap_count, sent_count, recognised_count",
     "room, lesson_id"},
    {"teacher_session", "token_hash, account, label, started_at, last_use", "token_hash"},
    {"audit", "id, at, account, role, school, room, what", "id"},
};
// The tables whose ids the database gives: their next id follows the copied ones.
constexpr const char* kIdentityTables[] = {"spam_mail", "audit"};

int columnCount(std::string_view columns)
{
    return 1 + static_cast<int>(std::count(columns.begin(), columns.end(), ','));
}

// Copies one table's rows from `from` into `to`, inside the caller's transaction.
Result<std::int64_t> copyTable(SqlDatabase& from, SqlDatabase& to, const CopiedTable& table)
{
    const int columns = columnCount(table.columns);
    std::string insert =
        std::string("INSERT INTO ") + table.name + " (" + table.columns + ") VALUES (";
    for (int i = 1; i <= columns; ++i)
        insert += (i > 1 ? ", ?" : "?") + std::to_string(i);
    insert += ")";
    const int statement = to.prepare(insert.c_str());
    if (statement < 0)
        return failure(std::string(table.name) + ": " + to.error());
    std::int64_t copied = 0;
    bool written = true;
    std::vector<std::string> texts(static_cast<std::size_t>(columns));
    std::vector<SqlValue> values(static_cast<std::size_t>(columns));
    const std::string select =
        std::string("SELECT ") + table.columns + " FROM " + table.name + " ORDER BY " + table.order;
    const Result<> read = from.query(select.c_str(), [&](const SqlRow& row) {
        if (!written)
            return;
        for (int i = 0; i < columns; ++i) {
            const auto at = static_cast<std::size_t>(i);
            texts[at] = row.text(i);
            values[at] = row.isNull(i) ? SqlValue(nullptr) : SqlValue(std::string_view(texts[at]));
        }
        written = to.run(statement, values);
        copied += written;
    });
    if (!read)
        return failure(std::string(table.name) + ": " + read.error());
    if (!written)
        return failure(std::string(table.name) + ": " + to.error());
    return copied;
}

} // namespace

int copyToCommand(const std::string& folder, const std::string& url, std::FILE* out, std::FILE* err)
{
    const fs::path storePath = fs::path(folder) / kStoreFileName;
    std::error_code ec;
    if (!fs::is_regular_file(storePath, ec))
        return fail(err, "--copy-to: there is no store in " + folder + " (" + kStoreFileName + ")");
    // Holding the folder as a server would: refused while one runs, upgraded if older.
    Result<std::unique_ptr<Store>> source = Store::open(folder);
    if (!source)
        return fail(err, "--copy-to: " + source.error());
    Result<std::unique_ptr<SqlDatabase>> from = (*source)->openReader();
    if (!from)
        return fail(err, "--copy-to: " + from.error());
    Result<std::unique_ptr<SqlDatabase>> to = openPostgres(url, 0);
    if (!to)
        return fail(err, "--copy-to: " + to.error());
    if (Result<> tables = upgradeStoreSchema(**to); !tables)
        return fail(err, "--copy-to: the PostgreSQL store: " + tables.error());

    SqlDatabase& target = **to;
    std::int64_t held = 0;
    if (Result<> read = target.query("SELECT (SELECT count(*) FROM room) + (SELECT count(*) FROM "
                                     "mail) + (SELECT count(*) FROM setting) + (SELECT count(*) "
                                     "FROM address) + (SELECT count(*) FROM lesson)",
                                     [&](const SqlRow& row) { held = row.integer(0); });
        !read)
        return fail(err, "--copy-to: the PostgreSQL store: " + read.error());
    if (held > 0)
        return fail(err, "--copy-to: the PostgreSQL database holds a store already; copy into "
                         "an empty database");
    if (!target.begin())
        return fail(err, "--copy-to: the PostgreSQL store: " + target.error());
    std::string report;
    for (const CopiedTable& table : kCopiedTables) {
        const Result<std::int64_t> copied = copyTable(**from, target, table);
        if (!copied) {
            target.execute("ROLLBACK");
            return fail(err, "--copy-to: nothing was copied; " + copied.error());
        }
        report += "  " + std::string(table.name) + ": " + std::to_string(*copied) + "\n";
    }
    for (const char* table : kIdentityTables) {
        const std::string next = std::string("SELECT setval(pg_get_serial_sequence('") + table +
                                 "', 'id'), coalesce(max(id), 0) + 1, false) FROM " + table;
        if (!target.query(next.c_str(), [](const SqlRow&) {})) {
            target.execute("ROLLBACK");
            return fail(err, "--copy-to: nothing was copied; " + target.error());
        }
    }
    if (!target.execute("COMMIT"))
        return fail(err, "--copy-to: nothing was copied; " + target.error());
    std::fprintf(out, "pelirow-server: copied the store of %s into PostgreSQL:\n%s", folder.c_str(),
                 report.c_str());
    return 0;
}

} // namespace pelirow::server
