/*
 * Backs a store up into one file, restores such a file into a data folder, writes a command's own
 * audit row and copies a SQLite store into PostgreSQL. Backup and restore share a pattern: the
 * copy is built and synced under a temporary name beside its target, and takes the real name by a
 * rename once nothing can be wrong with its content. The teachers' accounts travel inside the
 * backup as an extra table, which restore takes out again and writes back as a file. Restore holds
 * the folder's lock and the accounts' lock from before its first look at the old files until it
 * returns. The copy to PostgreSQL moves the rows of the listed tables in one transaction.
 */
#include "backup.h"

#include "account_book.h"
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
    // sqlite3_open_v2 usually leaves a handle even when it fails, and that has to be closed too;
    // closing a null handle does nothing.
    ~Database() { sqlite3_close(db); }
    bool open(const std::string& path, int flags)
    {
        if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK)
            return false;
        // Waits up to five seconds for another connection's lock before a statement fails as busy.
        sqlite3_busy_timeout(db, 5000);
        return true;
    }
    // The handle is null after a failed open just when SQLite had no memory for it; otherwise it
    // carries the message.
    std::string error() const { return db ? sqlite3_errmsg(db) : "out of memory"; }
    // The first column of the first row of `sql`, or nothing.
    bool text(const char* sql, std::string& value) const
    {
        sqlite3_stmt* stmt = nullptr;
        bool ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
                  sqlite3_step(stmt) == SQLITE_ROW;
        if (ok) {
            // An SQL NULL comes as a null pointer and is read as "", still a success. The text
            // belongs to the statement, so it is copied before the finalize below.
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
    // text() leaves its argument alone on failure, so a count that cannot be read is shown as "?"
    // and does not stop the command.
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
    // A sound database answers with the single row "ok"; for a damaged one the first problem found
    // is reported. An empty result means the check itself could not run, as with a file that is no
    // database, and then the connection's error tells why.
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

// The files of the data folder a backup holds beside the store, by name: the teachers' accounts
// (their password hashes among them). The table marks a backup that holds them; a copy of an
// earlier release has none, and holds the store alone.
constexpr std::string_view kFolderFileNames[] = {kAccountsFileName};

struct FolderFiles {
    // Held with an empty list differs from not held: the first says the folder had no accounts,
    // and restoring it moves existing ones aside; the second says nothing about accounts, and
    // restoring leaves them in place.
    bool held = false; // the backup holds the folder's files (those it had)
    std::vector<std::pair<std::string, std::string>> files; // name, content
};

// The folder's files `copy` holds, each whole and of a name this release knows, the accounts
// readable; why not.
Result<FolderFiles> readFolderFiles(const Database& copy, const std::string& file)
{
    FolderFiles found;
    std::string tables;
    if (!copy.text("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = "
                   "'backup_folder_file'",
                   tables))
        return failure(copy.error());
    if (tables != "1")
        return found;
    found.held = true;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(copy.db, "SELECT name, content FROM backup_folder_file ORDER BY name",
                           -1, &stmt, nullptr) != SQLITE_OK)
        return failure("its files cannot be read: " + copy.error());
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        // An empty blob is returned as a null pointer with size 0, hence the "" in its place. The
        // blob is fetched before its size, the order SQLite asks for.
        const auto* content = static_cast<const char*>(sqlite3_column_blob(stmt, 1));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1));
        found.files.emplace_back(name ? name : "", std::string(content ? content : "", size));
    }
    sqlite3_finalize(stmt);
    // The loop also ends on an error, and a list cut short by one must not pass for the whole.
    if (rc != SQLITE_DONE)
        return failure("its files cannot be read: " + copy.error());
    for (const auto& [name, content] : found.files) {
        // An unknown name is refused, not skipped: the restore would otherwise report success and
        // leave out something the backup holds.
        if (std::find(std::begin(kFolderFileNames), std::end(kFolderFileNames), name) ==
            std::end(kFolderFileNames))
            return failure("it holds a file '" + name + "' that this release does not know");
        // Parsed here to find an unreadable list while the folder is still untouched; the parsed
        // accounts are dropped and the bytes are kept as they were.
        if (Result<AccountList> accounts = parseAccountsText(file + " (" + name + ")", content);
            !accounts)
            return failure("its teachers' accounts cannot be read: " + accounts.error());
    }
    return found;
}

// A rename is on disk for certain once the folder holding the name is synced, not just the file.
// On failure errno tells why.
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
    // In the target's own folder, so that the later rename stays within one file system and
    // replaces the target in one step. For "school.db" the name is ".school.db.part-" and six
    // characters.
    std::string path =
        (target.parent_path() / ("." + target.filename().string() + ".part-XXXXXX")).string();
    // mkostemp writes the characters it chose over the X's in `path` and creates the file itself,
    // so two commands running at once cannot get the same one.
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
    // The destination comes first, and errors of the backup are kept in that connection, which is
    // why copy.error() is asked below.
    sqlite3_backup* backup = sqlite3_backup_init(copy.db, "main", from, "main");
    if (!backup)
        return failure(copy.error());
    // -1 copies the remaining pages in a single step, so there is no loop; a result other than
    // SQLITE_DONE, a busy source included, counts as failure.
    const int step = sqlite3_backup_step(backup, -1);
    // Has to run after a failed step too, to release the backup. The step's own code is kept for
    // the message.
    sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE)
        return failure(sqlite3_errstr(step));
    // Durable before it is named.
    if (sqlite3_exec(copy.db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return failure(copy.error());
    // With the journal mode at DELETE the copy needs no WAL beside it, even when the source used
    // one, so syncing this one file covers the whole copy.
    const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    // Taken before close, which may set errno anew.
    const std::string why = synced ? std::string() : std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        return failure("cannot write " + to + ": " + why);
    return {};
}

// Adds the folder's `files` to the copy `path`, in one transaction that is on disk when it
// returns.
Result<> addFolderFiles(const std::string& path, const FolderFiles& files)
{
    // Returning early leaves the transaction open; closing the connection rolls it back. Removing
    // the part file is the caller's task.
    Database copy;
    if (!copy.open(path, SQLITE_OPEN_READWRITE) ||
        sqlite3_exec(copy.db,
                     "BEGIN; CREATE TABLE backup_folder_file (name TEXT PRIMARY KEY, content BLOB "
                     "NOT NULL)",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return failure("cannot write " + path + ": " + copy.error());
    for (const auto& [name, content] : files.files) {
        sqlite3_stmt* stmt = nullptr;
        // The bindings are SQLITE_STATIC, so SQLite reads name and content in place; both outlive
        // the step. An empty content binds as a blob of no bytes, not as NULL, and so satisfies
        // NOT NULL.
        const bool added =
            sqlite3_prepare_v2(copy.db, "INSERT INTO backup_folder_file VALUES (?1, ?2)", -1, &stmt,
                               nullptr) == SQLITE_OK &&
            sqlite3_bind_text(stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC) ==
                SQLITE_OK &&
            sqlite3_bind_blob(stmt, 2, content.data(), static_cast<int>(content.size()),
                              SQLITE_STATIC) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_DONE;
        sqlite3_finalize(stmt);
        if (!added)
            return failure("cannot write " + path + ": " + copy.error());
    }
    if (sqlite3_exec(copy.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return failure("cannot write " + path + ": " + copy.error());
    return {};
}

// Takes the folder's files out of the restored store `path`, their bytes overwritten: the
// accounts live in their own file, and nowhere else.
Result<> dropFolderFiles(const std::string& path)
{
    Database store;
    // secure_delete has to be on before the drop, as it makes SQLite write zeros over what is
    // deleted; a plain drop could leave the password hashes readable in free pages. A store
    // without the table passes unchanged.
    if (!store.open(path, SQLITE_OPEN_READWRITE) ||
        sqlite3_exec(store.db, "PRAGMA secure_delete=ON; DROP TABLE IF EXISTS backup_folder_file",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return failure("cannot write " + path + ": " + store.error());
    return {};
}

// Writes `content` to a new file beside `target` (the owner's alone), on disk; its path.
Result<std::string> writePart(const fs::path& target, std::string_view content)
{
    // On success the file belongs to the caller, who must rename or remove it; on failure it is
    // removed here.
    const std::string part = partFile(target);
    if (part.empty())
        return failure("cannot write beside " + target.string() + ": " + std::strerror(errno));
    const int fd = ::open(part.c_str(), O_WRONLY | O_CLOEXEC);
    bool written = fd >= 0;
    // write may take fewer bytes than offered, so the rest is offered again; an interrupted call
    // is repeated, and 0 bytes taken counts as failure to keep the loop from spinning. Empty
    // content skips the loop and is still synced.
    for (std::string_view rest = content; written && !rest.empty();) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            rest.remove_prefix(static_cast<std::size_t>(n));
    }
    written = written && ::fsync(fd) == 0;
    const std::string why = written ? std::string() : std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
    if (!written) {
        ::unlink(part.c_str());
        return failure("cannot write " + part + ": " + why);
    }
    return part;
}

std::string timeStamp()
{
    return localTimeText(std::time(nullptr), "%Y%m%d-%H%M%S");
}

// Returns the exit status, so that a command can print its reason and leave in one statement.
int fail(std::FILE* err, const std::string& message)
{
    std::fprintf(err, "pelirow-server: %s\n", message.c_str());
    return 1;
}

} // namespace

// Takes no lock of the folder, unlike restoreCommand: the online backup reads one state of the
// store while others may go on writing. Returns 0 when the backup stands under its name, 1
// otherwise.
int backupCommand(const std::string& folder, const std::string& file, std::FILE* out,
                  std::FILE* err)
{
    const fs::path storePath = fs::path(folder) / kStoreFileName;
    std::error_code ec;
    if (!fs::is_regular_file(storePath, ec))
        return fail(err, "--backup: there is no store in " + folder + " (" + kStoreFileName + ")");
    Database store;
    // Opened for writing although it is just read: a reader of a WAL database may have to create
    // or repair the shared-memory file beside it. query_only then refuses changes to the data.
    if (!store.open(storePath.string(), SQLITE_OPEN_READWRITE) ||
        sqlite3_exec(store.db, "PRAGMA query_only=1", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(err, "--backup: cannot read " + storePath.string() + ": " + store.error());
    // The accounts as they stand (the server's and the commands' changes replace the file whole).
    FolderFiles files{true, {}};
    const Result<std::optional<std::string>> accounts = accountsFileText(folder);
    if (!accounts)
        return fail(err, "--backup: " + accounts.error());
    // Three outcomes are told apart: an unreadable file has ended the command above, a folder
    // without the file gives a backup that holds no accounts, and a file that exists goes in
    // whole.
    if (*accounts)
        files.files.emplace_back(std::string(kAccountsFileName), **accounts);
    // Serves the closing message alone. A list that does not parse counts as 0 here and is refused
    // further down, when the finished copy is read back.
    const std::size_t accountCount = files.files.empty() ? 0 : [&] {
        const Result<AccountList> parsed = parseAccountsText({}, files.files.front().second);
        return parsed ? parsed->size() : 0;
    }();

    // Made absolute because a bare name such as "school.db" has an empty parent path, and both the
    // part file and the folder sync need a real folder.
    const fs::path target = fs::absolute(file, ec);
    const std::string part = partFile(target);
    if (part.empty())
        return fail(err, "--backup: cannot write beside " + target.string() + ": " +
                             std::strerror(errno));
    // The order matters: copyStore replaces the whole content of the part file, so the accounts'
    // table can be added just after it.
    Result<> copied = copyStore(store.db, part);
    if (copied)
        copied = addFolderFiles(part, files);
    if (!copied) {
        ::unlink(part.c_str());
        return fail(err, "--backup: " + copied.error());
    }
    // The copy is opened anew and put through the checks restoreCommand makes. They come before
    // the rename, so a copy that fails them does not replace an earlier backup of the same name.
    Database copy;
    Result<> usable =
        copy.open(part, SQLITE_OPEN_READONLY) ? checkCopy(copy) : failure(copy.error());
    if (usable)
        if (Result<FolderFiles> held = readFolderFiles(copy, part); !held)
            usable = failure(held.error());
    if (!usable) {
        ::unlink(part.c_str());
        return fail(err, "--backup: the copy cannot be used: " + usable.error());
    }
    const std::string what = contents(copy);
    // The rename swaps in the new backup in one step, over an older one if there is one. The sync
    // after it makes the name last through a power cut.
    if (std::rename(part.c_str(), target.c_str()) != 0 || !syncFolder(target.parent_path())) {
        const std::string reason = std::strerror(errno);
        ::unlink(part.c_str());
        return fail(err, "--backup: cannot write " + target.string() + ": " + reason);
    }
    std::fprintf(out,
                 "pelirow-server: backed up %s and %zu teachers' accounts to %s: %s. It holds "
                 "the accounts' password hashes and the key of the computers' cookies: it is "
                 "readable by its owner alone (mode 0600); keep it as safe as the data folder\n",
                 storePath.c_str(), accountCount, target.c_str(), what.c_str());
    return 0;
}

// Works in four stages: check the copy, take both locks, build the new files beside the old, then
// set the old aside and rename the new into place. Errors of the first three leave the present
// store and accounts as they were.
int restoreCommand(const std::string& folder, const std::string& file, bool replace, std::FILE* out,
                   std::FILE* err)
{
    // The whole copy is checked before anything of the folder changes.
    Database copy;
    if (!copy.open(file, SQLITE_OPEN_READONLY))
        return fail(err, "--restore: cannot read " + file + ": " + copy.error());
    if (const Result<> usable = checkCopy(copy); !usable)
        return fail(err, "--restore: " + file + " cannot be restored: " + usable.error());
    const Result<FolderFiles> files = readFolderFiles(copy, file);
    if (!files)
        return fail(err, "--restore: " + file + " cannot be restored: " + files.error());
    // Read now for the closing message, from the backup itself and not from the restored store.
    const std::string what = contents(copy);

    std::error_code ec;
    // A failure here is not examined: without the folder the lock file below cannot be opened, and
    // that reports it.
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), S_IRWXU);
    // The lock a server holds while it uses the folder: no server may start meanwhile either.
    const std::string lockPath = (fs::path(folder) / kStoreLockFileName).string();
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (lock < 0)
        return fail(err, "--restore: cannot write in " + folder + ": " + std::strerror(errno));
    // Closing the descriptor gives the lock up, so it is held until the function returns, by
    // whichever return. The lock file itself stays.
    struct LockHolder {
        int fd;
        ~LockHolder() { ::close(fd); }
    } held{lock};
    // Refused at once instead of waiting, since a running server may hold the lock for days.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0)
        return fail(err, "--restore: " + folder +
                             " is in use by a running pelirow-server; stop it first");
    // And the accounts' lock: no command changes them meanwhile.
    const AccountsLock accountsLock(folder);
    if (!accountsLock.problem().empty())
        return fail(err, "--restore: " + accountsLock.problem());

    const fs::path storePath = fs::path(folder) / kStoreFileName;
    const fs::path accountsFile = accountsPath(folder);
    const fs::path oldPasswordFile = fs::path(folder) / kOldPasswordFileName;
    // Lists what a restore would displace, such as the store and the accounts, separated by
    // commas. Empty means a folder with no school in it; the lock files made above do not count.
    std::string school;
    for (const fs::path& path : {storePath, accountsFile, oldPasswordFile})
        if (fs::exists(path, ec))
            school += (school.empty() ? "" : ", ") + path.filename().string();
    if (!school.empty() && !replace)
        return fail(err, "--restore: " + folder + " holds a school already (" + school +
                             "); restore into a new, empty folder, or add --replace to replace "
                             "it (what it replaces is kept beside it)");

    // The copy, complete and on disk, beside the store before anything of the store changes;
    // the accounts likewise beside theirs.
    const std::string part = partFile(storePath);
    if (part.empty())
        return fail(err, "--restore: cannot write in " + folder + ": " + std::strerror(errno));
    // Copied through SQLite, not byte by byte, so the new store is built with the same syncing as
    // a backup. It includes the accounts' table, which is dropped next while the file still has
    // its temporary name.
    Result<> copied = copyStore(copy.db, part);
    if (copied && files->held)
        copied = dropFolderFiles(part);
    if (!copied) {
        ::unlink(part.c_str());
        return fail(err, "--restore: " + copied.error());
    }
    std::string accountsPart;
    std::size_t accountCount = 0;
    // Runs once at most: kFolderFileNames has one name, readFolderFiles refuses others, and the
    // name is the table's primary key. A second known name would need its own target and its own
    // part file, as `accountsPart` holds a single path.
    for (const auto& [name, content] : files->files) {
        Result<std::string> written = writePart(accountsFile, content);
        if (!written) {
            ::unlink(part.c_str());
            return fail(err, "--restore: " + written.error());
        }
        accountsPart = *written;
        accountCount = parseAccountsText({}, content).value_or(AccountList{}).size();
    }
    // For failures from here on. Callers save errno first, since unlink may change it; a part
    // already renamed is no longer under its old name, and its unlink does nothing.
    const auto dropParts = [&] {
        ::unlink(part.c_str());
        if (!accountsPart.empty())
            ::unlink(accountsPart.c_str());
    };

    // The store it replaces: its WAL folded in, so that the one file kept is all of it and no
    // WAL is left to be read over the restored copy.
    const std::string stamp = timeStamp();
    std::string kept;
    if (fs::exists(storePath, ec)) {
        {
            // In a scope of its own, so that the connection is closed before the files are moved.
            // Success is not required: a store too damaged to open can still be replaced.
            Database old;
            if (old.open(storePath.string(), SQLITE_OPEN_READWRITE))
                sqlite3_exec(old.db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        }
        kept = storePath.string() + ".before-restore-" + stamp;
        const std::string wal = storePath.string() + "-wal";
        // A WAL that is still there holds changes the main file lacks, so it moves along under the
        // name SQLite looks for beside the kept store. The store is linked, not renamed: it keeps
        // its own name until the restored copy takes it over, and link refuses to overwrite an
        // existing file.
        if ((fs::exists(wal, ec) && std::rename(wal.c_str(), (kept + "-wal").c_str()) != 0) ||
            ::link(storePath.c_str(), kept.c_str()) != 0) {
            const std::string reason = std::strerror(errno);
            dropParts();
            return fail(err, "--restore: cannot keep the store it replaces: " + reason);
        }
        ::unlink((storePath.string() + "-shm").c_str());
    }
    // The accounts it replaces, kept beside them too; a release before's password file would
    // name an account the restored ones do not have.
    std::vector<std::pair<std::string, std::string>> keptAccounts; // kept, original
    // Also done when the backup holds an empty list: the folder then ends up without accounts, as
    // the one backed up was. A backup that says nothing of accounts leaves both files alone.
    if (files->held) {
        for (const fs::path& path : {accountsFile, oldPasswordFile}) {
            if (!fs::exists(path, ec))
                continue;
            const std::string keptPath = path.string() + ".before-restore-" + stamp;
            // Renamed, unlike the store, and noted in keptAccounts with its original name, so that
            // a later failure can bring it back.
            if (::rename(path.c_str(), keptPath.c_str()) != 0) {
                const std::string reason = std::strerror(errno);
                // If the second file cannot be moved, the first returns to its place, and the
                // folder has its accounts again.
                for (const auto& [from, to] : keptAccounts)
                    ::rename(from.c_str(), to.c_str());
                dropParts();
                return fail(err, "--restore: cannot keep the accounts it replaces: " + reason);
            }
            keptAccounts.emplace_back(keptPath, path.string());
        }
    }
    // Having no accounts to put in counts as success, or a backup without them could not be
    // restored.
    const bool accountsIn =
        accountsPart.empty() || std::rename(accountsPart.c_str(), accountsFile.c_str()) == 0;
    // The accounts go in before the store, and the store is not touched if they fail. The folder
    // is synced last, which covers both renames.
    if (!accountsIn || std::rename(part.c_str(), storePath.c_str()) != 0 ||
        !syncFolder(storePath.parent_path())) {
        // Saved ahead of the clean-up, whose calls could overwrite it.
        const std::string reason = std::strerror(errno);
        // The accounts go back as they were: never the copy's beside the store it replaced.
        if (accountsIn && !accountsPart.empty())
            ::unlink(accountsFile.c_str());
        // Runs after the copy's accounts are removed, so the old files return to free names.
        for (const auto& [from, to] : keptAccounts)
            ::rename(from.c_str(), to.c_str());
        dropParts();
        return fail(err, "--restore: cannot put the copy in place: " + reason);
    }
    std::fprintf(out, "pelirow-server: restored %s into %s: %s", file.c_str(), folder.c_str(),
                 what.c_str());
    if (files->held)
        std::fprintf(out, ", %zu teachers' accounts", accountCount);
    if (!kept.empty())
        std::fprintf(out, "; the store it replaced is %s", kept.c_str());
    for (const auto& [keptPath, original] : keptAccounts)
        std::fprintf(out, "; %s is kept as %s", fs::path(original).filename().c_str(),
                     keptPath.c_str());
    std::fprintf(out, "\n");
    if (!files->held)
        std::fprintf(out,
                     "pelirow-server: %s was made by an earlier release and holds no teachers' "
                     "accounts; %s\n",
                     file.c_str(),
                     fs::exists(accountsFile, ec)
                         ? "the accounts of the folder are left as they are"
                         : "make them with --set-teacher-password and --add-teacher");
    return 0;
}

// For commands that change something without a running server of their own: opens the store,
// brings its schema up to date and adds one row. The caller gets any failure as text; nothing is
// printed here.
Result<> recordCommandLineAudit(const std::string& folder, const std::string& storeUrl,
                                const AuditRow& row)
{
    Result<std::unique_ptr<SqlDatabase>> db = [&]() -> Result<std::unique_ptr<SqlDatabase>> {
        // A store URL decides for PostgreSQL, and the folder is then not looked at; an empty one
        // means the SQLite file in the folder.
        if (!storeUrl.empty())
            return openPostgres(storeUrl, 0);
        const std::string path = (fs::path(folder) / kStoreFileName).string();
        // The owner's alone, as the server makes it, also when made here.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0)
            return failure("cannot write " + path + ": " + std::strerror(errno));
        ::fchmod(fd, S_IRUSR | S_IWUSR);
        ::close(fd);
        return openSqlite(path, false, 10000);
    }();
    if (!db)
        return failure(db.error());
    SqlDatabase& store = **db;
    const Result<int> version = storeSchemaVersion(store);
    if (!version)
        return failure(version.error());
    // A newer store is refused before anything is written, since its tables may differ from what
    // this release knows; an older one is upgraded so that the insert finds the columns it names.
    if (*version > kStoreSchemaVersion)
        return failure("the store was written by a newer pelirow-server");
    if (*version < kStoreSchemaVersion)
        if (Result<> upgraded = upgradeStoreSchema(store); !upgraded)
            return failure(upgraded.error());
    // The order is that of the columns in the insert. The texts are views into `row`, which has to
    // live until the query is done. No id is given: the database numbers the row.
    const SqlValue values[] = {row.at,
                               std::string_view(row.account),
                               std::string_view(row.role),
                               std::string_view(row.school),
                               std::string_view(row.room),
                               std::string_view(row.what)};
    return store.query("INSERT INTO audit (at, account, role, school, room, what) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                       values, [](const SqlRow&) {});
}

namespace {

// The tables and columns a store holds, in an order that keeps each row's place: the pages of
// an address and the names of the lesson's computers are read back in the order they were
// written (SQLite's rowid, PostgreSQL's sequence column).
struct CopiedTable {
    const char* name;
    // Used for both the SELECT and the INSERT, so the two match by position. A plain list of
    // names: columnCount counts its commas, and an expression with a comma in it would be
    // miscounted.
    const char* columns;
    // Evaluated by the source, which is a SQLite store, so "rowid" is allowed here even though
    // PostgreSQL has no such column.
    const char* order;
};
// A table or column missing from this list is not copied and no error says so, so a change of the
// schema has to be made here too.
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

// One more than the commas: "room, school" gives 2, and "room" gives 1.
int columnCount(std::string_view columns)
{
    return 1 + static_cast<int>(std::count(columns.begin(), columns.end(), ','));
}

// Copies one table's rows from `from` into `to`, inside the caller's transaction.
Result<std::int64_t> copyTable(SqlDatabase& from, SqlDatabase& to, const CopiedTable& table)
{
    const int columns = columnCount(table.columns);
    // For room_school this builds "INSERT INTO room_school (room, school) VALUES (?1, ?2)". Names
    // are joined in as they are, which is possible because they come from the constant table
    // above.
    std::string insert =
        std::string("INSERT INTO ") + table.name + " (" + table.columns + ") VALUES (";
    for (int i = 1; i <= columns; ++i)
        insert += (i > 1 ? ", ?" : "?") + std::to_string(i);
    insert += ")";
    const int statement = to.prepare(insert.c_str());
    if (statement < 0)
        return failure(std::string(table.name) + ": " + to.error());
    std::int64_t copied = 0;
    // The row callback returns nothing and so cannot end the query; after the first failed insert
    // the remaining rows are passed over by this flag.
    bool written = true;
    // Owns the bytes that the views in `values` point to. Both vectors get their size once and are
    // reused from row to row, so a view stays valid until its insert has run.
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
            // NULL is passed on as NULL and not as an empty text, so the two stay distinct in the
            // copy. Numbers travel as text as well.
            values[at] = row.isNull(i) ? SqlValue(nullptr) : SqlValue(std::string_view(texts[at]));
        }
        written = to.run(statement, values);
        copied += written;
    });
    if (!read)
        return failure(std::string(table.name) + ": " + read.error());
    // Asked after the read error: a reading that succeeded can still have stopped writing halfway,
    // and its count would be too low.
    if (!written)
        return failure(std::string(table.name) + ": " + to.error());
    return copied;
}

} // namespace

// The target's tables are made first, then it is checked to be empty, then filled in one
// transaction. `source` has to outlive `from`, its reader, and keeps the folder held until the
// function returns.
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
    // Five tables stand for the whole store. Their sum is above 0 as soon as one holds a row, so a
    // single setting is enough to refuse the copy; the tables just made add nothing.
    if (Result<> read = target.query("SELECT (SELECT count(*) FROM room) + (SELECT count(*) FROM "
                                     "mail) + (SELECT count(*) FROM setting) + (SELECT count(*) "
                                     "FROM address) + (SELECT count(*) FROM lesson)",
                                     [&](const SqlRow& row) { held = row.integer(0); });
        !read)
        return fail(err, "--copy-to: the PostgreSQL store: " + read.error());
    if (held > 0)
        return fail(err, "--copy-to: the PostgreSQL database holds a store already; copy into "
                         "an empty database");
    // Begun after the tables are made: a failed copy takes back its rows, while the empty tables
    // remain and do not stand in the way of another try.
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
    // The rows came with their ids, which does not move PostgreSQL's sequence; the next insert
    // would take an id already in use. With a highest id of 41 the sequence is set to 42, and with
    // an empty table to 1. The `false` means that this number itself is given out next, not the
    // one after it.
    for (const char* table : kIdentityTables) {
        const std::string next = std::string("SELECT setval(pg_get_serial_sequence('") + table +
                                 "', 'id'), coalesce(max(id), 0) + 1, false) FROM " + table;
        if (!target.query(next.c_str(), [](const SqlRow&) {})) {
            target.execute("ROLLBACK");
            return fail(err, "--copy-to: nothing was copied; " + target.error());
        }
    }
    // The rows count as copied from here on, so the report gathered above is printed after the
    // commit and not before.
    if (!target.execute("COMMIT"))
        return fail(err, "--copy-to: nothing was copied; " + target.error());
    std::fprintf(out, "pelirow-server: copied the store of %s into PostgreSQL:\n%s", folder.c_str(),
                 report.c_str());
    return 0;
}

} // namespace pelirow::server
