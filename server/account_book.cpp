/*
 * Keeps the teachers' accounts in a tab-separated text file of the data folder, with a copy in
 * memory. Reading goes from readSmallFile through parseAccounts and parseLine to a list of
 * entries; writing goes through formatAccounts to replaceFileInFolder, which swaps the new file in
 * by rename. Because of that swap a plain read needs no lock, while changeAccounts holds an
 * AccountsLock from its read to its write. A folder with only the older password file is converted
 * by readUpgraded, which must run under that lock. AccountBook serves lookups from its copy and
 * sees outside changes only when refresh is called.
 */
#include "account_book.h"

#include "secrets.h"
#include "text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelirow::server {

namespace {

// The teacher's password of the release before accounts: one hash line.
constexpr std::string_view kLockFileName = "teachers.lock";
constexpr std::string_view kDirectoryMark = "directory";
// 20000 accounts at 512 bytes come to 10,240,000 bytes. This bounds the file as a whole; a single
// line may be longer than 512.
constexpr std::size_t kMaxFileBytes = kMaxAccounts * 512;
constexpr std::size_t kMaxRoomsPerAccount = 1000;

// Call it before anything else that may set errno, such as close.
std::string errnoText()
{
    return std::strerror(errno);
}

std::string pathIn(const std::string& folder, std::string_view name)
{
    return (std::filesystem::path(folder) / name).string();
}

// The whole file, at most `limit` bytes; nullopt when it does not exist.
Result<std::optional<std::string>> readSmallFile(const std::string& path, std::size_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        return failure("cannot read " + path + ": " + errnoText());
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The reason is taken before close, which may overwrite errno.
            const std::string why = errnoText();
            ::close(fd);
            return failure("cannot read " + path + ": " + why);
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
        // Checked after each block, so a file of exactly `limit` bytes passes and at most one
        // 4096-byte buffer too much is held before giving up.
        if (content.size() > limit) {
            ::close(fd);
            return failure(path + " is larger than " + std::to_string(limit) + " bytes");
        }
    }
    ::close(fd);
    return content;
}

// write may take only part of the data, so the loop goes on with the rest: if 4096 of 10000 bytes
// are taken, 5904 remain for the next call. On false, errno still tells the caller why.
bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. The
// parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        // For the last part `end` is npos; the count is then larger than what remains, and substr
        // cuts it to the end of the text.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// The counterpart of the "-" tests in parseLine. The result may be a view of `text`, so the
// caller's string must live as long as it is used.
std::string_view orDash(std::string_view text)
{
    return text.empty() ? std::string_view("-") : text;
}

// Turns one line into an entry, failing at the first bad field. "t1, teacher, north, R1,R2, -, ja"
// with tabs between the fields gives a teacher of school north with two rooms, no password and the
// language ja. The caller adds the file and line number to the error.
Result<AccountEntry> parseLine(std::string_view line)
{
    const std::vector<std::string_view> fields = split(line, '\t');
    if (fields.size() != 5 && fields.size() != 6)
        return failure(
            "expected NAME, ROLE, SCHOOL, ROOMS, PASSWORD and LANGUAGE separated by tabs");
    AccountEntry entry;
    entry.account.name = std::string(fields[0]);
    const std::optional<Role> role = roleNamed(fields[1]);
    if (!role)
        return failure("no such role '" + std::string(fields[1]) +
                       "' (district, school, teacher or observer)");
    entry.account.role = *role;
    if (fields[2] != "-")
        entry.account.school = std::string(fields[2]);
    if (fields[3] != "-")
        for (std::string_view room : split(fields[3], ','))
            entry.account.rooms.insert(std::string(room));
    // Three cases: the mark sets only the flag, "-" leaves both flag and hash unset, and anything
    // else must have the form of a hash.
    if (fields[4] == kDirectoryMark)
        entry.directory = true;
    else if (fields[4] != "-") {
        if (!isPasswordHash(fields[4]))
            return failure("the password is no argon2id hash");
        entry.passwordHash = std::string(fields[4]);
    }
    if (fields.size() == 6 && fields[5] != "-") {
        entry.account.language = languageOfTag(fields[5]);
        // The length is tested as well, so that only a two-letter tag is taken, whatever longer
        // forms languageOfTag may accept.
        if (!entry.account.language || fields[5].size() != 2)
            return failure("no such language '" + std::string(fields[5]) + "' (ja, en or -)");
    }
    // The same check runs in changeAccounts before writing, so a line edited by hand meets the
    // same rules as one the program wrote.
    if (Result<> whole = checkAccountEntry(entry); !whole)
        return failure(whole.error());
    return entry;
}

// One bad line fails the whole text, so callers never work with part of the accounts. Entries keep
// the order of the file.
Result<AccountList> parseAccounts(const std::string& path, std::string_view content)
{
    AccountList entries;
    std::size_t number = 0;
    for (std::string_view line : split(content, '\n')) {
        // Counted before blank lines and comments are skipped, so the number in a message is the
        // one an editor shows.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        Result<AccountEntry> entry = parseLine(line);
        if (!entry)
            return failure(path + ":" + std::to_string(number) + ": " + entry.error());
        // Names must be unique, as readAccount and AccountBook::find look an account up by name
        // alone.
        for (const AccountEntry& before : entries)
            if (before.account.name == entry->account.name)
                return failure(path + ":" + std::to_string(number) + ": the account '" +
                               entry->account.name + "' is named twice");
        // Tested before adding: the 20000th account is accepted and the next one refused.
        if (entries.size() == kMaxAccounts)
            return failure(path + ": more than " + std::to_string(kMaxAccounts) + " accounts");
        entries.push_back(std::move(*entry));
    }
    return entries;
}

// Writes what parseAccounts reads back. The text is built from the entries alone, so comments and
// blank lines put into the file by hand are gone after the next change, and a line of five fields
// comes back with a sixth.
std::string formatAccounts(const AccountList& entries)
{
    std::string text =
        "# pelirow-server's teachers: NAME ROLE SCHOOL ROOMS PASSWORD LANGUAGE, tab-separated.\n"
        "# Change them with pelirow-server --add-teacher, --remove-teacher and\n"
        "# --set-teacher-password, or on the teacher's page.\n";
    for (const AccountEntry& entry : entries) {
        const std::string rooms = roomsText(entry.account);
        const std::string_view password =
            entry.directory ? kDirectoryMark : orDash(entry.passwordHash);
        text += entry.account.name + "\t" + std::string(roleName(entry.account.role)) + "\t" +
                std::string(orDash(entry.account.school)) + "\t" + std::string(orDash(rooms)) +
                "\t" + std::string(password) + "\t" +
                std::string(entry.account.language ? languageTag(*entry.account.language) : "-") +
                "\n";
    }
    return text;
}

// Under the lock: the accounts, with a release before's password file moved into them as the
// account "admin" (then written, and the old file removed).
Result<AccountList> readUpgraded(const std::string& folder)
{
    const std::string path = accountsPath(folder);
    const Result<std::optional<std::string>> content = readSmallFile(path, kMaxFileBytes);
    if (!content)
        return failure(content.error());
    // Once the accounts file exists it alone counts, and an old password file beside it is not
    // read.
    if (*content)
        return parseAccounts(path, **content);

    const std::string oldPath = pathIn(folder, kOldPasswordFileName);
    const Result<std::optional<std::string>> old = readSmallFile(oldPath, 2 << 20);
    if (!old)
        return failure(old.error());
    if (!*old)
        return AccountList{};
    std::string_view hash = **old;
    if (!hash.empty() && hash.back() == '\n')
        hash.remove_suffix(1);
    if (!isPasswordHash(hash))
        return failure(
            oldPath +
            " holds no password hash; set the password again with --set-teacher-password");
    AccountList entries{
        {{std::string(kFirstAccountName), Role::District, {}, {}}, std::string(hash), false}};
    // The new file is written before the old one is removed. If the process stops in between, both
    // exist and the next read takes the new one; the other order could lose the password.
    if (Result<> written = replaceFileInFolder(folder, kAccountsFileName, formatAccounts(entries));
        !written)
        return failure(written.error());
    ::unlink(oldPath.c_str());
    return entries;
}

} // namespace

// A constructor returns no Result, so callers must test problem() before relying on the lock. The
// lock sits on a file of its own because the accounts file is replaced by rename, which would
// leave a lock on the old one. flock waits until the other holder is done, and a second
// AccountsLock on the same folder waits even within one process.
AccountsLock::AccountsLock(const std::string& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder)) {
        m_problem = "cannot use data folder '" + folder +
                    "': " + (ec ? ec.message() : std::string("not a folder"));
        return;
    }
    const std::string path = pathIn(folder, kLockFileName);
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (m_fd < 0)
        m_problem = "cannot open " + path + ": " + errnoText();
    else if (::flock(m_fd, LOCK_EX) != 0)
        m_problem = "cannot lock " + path + ": " + errnoText();
}

// Closing the descriptor releases the lock; the lock file itself stays for the next user.
AccountsLock::~AccountsLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<AccountList> parseAccountsText(const std::string& source, std::string_view content)
{
    return parseAccounts(source, content);
}

// Takes no lock and changes nothing in the folder. An existing file is returned as it stands,
// comments included, once it has parsed.
Result<std::optional<std::string>> accountsFileText(const std::string& folder)
{
    const std::string path = accountsPath(folder);
    Result<std::optional<std::string>> content = readSmallFile(path, kMaxFileBytes);
    if (!content)
        return content;
    if (*content) {
        if (Result<AccountList> read = parseAccounts(path, **content); !read)
            return failure(read.error());
        return content;
    }
    const std::string oldPath = pathIn(folder, kOldPasswordFileName);
    const Result<std::optional<std::string>> old = readSmallFile(oldPath, 2 << 20);
    if (!old || !*old)
        return old;
    std::string_view hash = withoutLineEnd(**old);
    if (!isPasswordHash(hash))
        return failure(oldPath + " holds no password hash");
    // The text readUpgraded would write for this hash, made here without writing it.
    return formatAccounts({{{std::string(kFirstAccountName), Role::District, {}, {}, std::nullopt},
                            std::string(hash),
                            false}});
}

bool isSchoolName(std::string_view name)
{
    return isRoomName(name);
}

// Reports the first problem found. An entry with neither a hash nor the directory flag passes, as
// an account may have no password.
Result<> checkAccountEntry(const AccountEntry& entry)
{
    const Account& account = entry.account;
    if (!isAccountName(account.name))
        return failure("'" + account.name +
                       "' is no account name (1 to 64 letters, digits, '.', '-', '_' or '@')");
    if (account.role == Role::District) {
        if (!account.school.empty())
            return failure("a district account belongs to no school");
    } else if (!isSchoolName(account.school)) {
        return failure(account.school.empty()
                           ? "This room or account needs a school: a " +
                                 std::string(roleName(account.role)) +
                                 " account belongs to one (--school NAME)"
                           : "'" + account.school +
                                 "' is no school name (1 to 32 letters, digits, '-' or '_')");
    }
    // A district or school account must have an empty room list.
    const bool givenRooms = account.role == Role::Teacher || account.role == Role::Observer;
    if (!givenRooms && !account.rooms.empty())
        return failure("only teacher and observer accounts are given rooms");
    if (account.rooms.size() > kMaxRoomsPerAccount)
        return failure("more than " + std::to_string(kMaxRoomsPerAccount) + " rooms");
    for (const std::string& room : account.rooms)
        if (!isRoomName(room))
            return failure("'" + room + "' is no room name");
    if (entry.directory && !entry.passwordHash.empty())
        return failure("a directory's account has no password here");
    return {};
}

std::string roomsText(const Account& account)
{
    std::string rooms;
    for (const std::string& room : account.rooms)
        rooms += (rooms.empty() ? "" : ",") + room;
    return rooms;
}

// Only roles are compared: `entry` is not looked up in `entries`, so pass one that is in the list.
bool isLastDistrict(const AccountList& entries, const AccountEntry& entry)
{
    return entry.account.role == Role::District &&
           std::count_if(entries.begin(), entries.end(), [](const AccountEntry& e) {
               return e.account.role == Role::District;
           }) == 1;
}

std::string accountsPath(const std::string& folder)
{
    return pathIn(folder, kAccountsFileName);
}

// Does not convert an old password file: a folder holding only that gives an empty list here.
Result<AccountList> readAccounts(const std::string& folder)
{
    const std::string path = accountsPath(folder);
    const Result<std::optional<std::string>> content = readSmallFile(path, kMaxFileBytes);
    if (!content)
        return failure(content.error());
    if (!*content)
        return AccountList{};
    return parseAccounts(path, **content);
}

// Parses the whole file, so a bad line of another account makes this fail too.
Result<std::optional<AccountEntry>> readAccount(const std::string& folder, std::string_view name)
{
    Result<AccountList> entries = readAccounts(folder);
    if (!entries)
        return failure(entries.error());
    for (AccountEntry& entry : *entries)
        if (entry.account.name == name)
            return std::move(entry);
    return std::nullopt;
}

// The steps are write, fsync, close, rename, then fsync of the folder. Until the rename the old
// file is untouched, so a failure before it loses nothing. This takes no lock itself; for the
// accounts file the caller must hold the AccountsLock.
Result<> replaceFileInFolder(const std::string& folder, std::string_view name,
                             std::string_view content)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder))
        return failure("cannot use data folder '" + folder +
                       "': " + (ec ? ec.message() : std::string("not a folder")));
    ::chmod(folder.c_str(), S_IRWXU); // the server's user's alone, like the store

    const std::string path = pathIn(folder, name);
    // In the same folder, because rename cannot cross file systems. For "teachers" the template is
    // ".teachers-XXXXXX"; mkostemp replaces the X's in this very string, which then names the real
    // file for rename and unlink.
    std::string temporary = pathIn(folder, "." + std::string(name) + "-XXXXXX");
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return failure("cannot write in data folder '" + folder + "': " + errnoText());
    // mkostemp makes the file 0600 already; the mode is the point, so it is stated.
    const bool written =
        ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
    std::string problem = written ? std::string() : "cannot write " + path + ": " + errnoText();
    // close can be the first to report a failed write, so it counts too, but it must not replace
    // an earlier reason.
    if (::close(fd) != 0 && problem.empty())
        problem = "cannot write " + path + ": " + errnoText();
    if (problem.empty() && ::rename(temporary.c_str(), path.c_str()) != 0)
        problem = "cannot replace " + path + ": " + errnoText();
    if (!problem.empty()) {
        ::unlink(temporary.c_str());
        return failure(problem);
    }
    // The rename is durable once the folder is.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// `edit` works on a list in memory while the lock is held. It must not call changeAccounts or
// otherwise take the lock for this folder, or it would wait for itself forever. The list returned
// is the one just written.
Result<AccountList> changeAccounts(const std::string& folder,
                                   const std::function<Result<>(AccountList&)>& edit)
{
    const AccountsLock lock(folder);
    if (!lock.problem().empty())
        return failure(lock.problem());
    // A conversion of the old password file is written here at once and stays even if `edit` then
    // fails.
    Result<AccountList> entries = readUpgraded(folder);
    if (!entries)
        return entries;
    // Noted before `edit` changes the list in place. A list that had no district account, such as
    // an empty one, may go on without.
    const bool hadDistrict =
        std::any_of(entries->begin(), entries->end(),
                    [](const AccountEntry& e) { return e.account.role == Role::District; });
    if (Result<> edited = edit(*entries); !edited)
        return failure(edited.error());
    // Someone must be able to manage the accounts on the page: whatever changes them, by the
    // page or the command line, keeps a district account once there is one.
    if (hadDistrict && std::none_of(entries->begin(), entries->end(), [](const AccountEntry& e) {
            return e.account.role == Role::District;
        }))
        return failure("the last district account stays; make another first");
    // parseAccounts refuses a longer list, so it must not reach the file.
    if (entries->size() > kMaxAccounts)
        return failure("more than " + std::to_string(kMaxAccounts) + " accounts");
    for (const AccountEntry& entry : *entries)
        if (Result<> whole = checkAccountEntry(entry); !whole)
            return failure(whole.error());
    if (Result<> written = replaceFileInFolder(folder, kAccountsFileName, formatAccounts(*entries));
        !written)
        return failure(written.error());
    return entries;
}

// Compares the file's stamp with that of the last read and parses again only on a difference. On a
// failure neither the entries nor the stamp change, so the next call tries again.
Result<> AccountBook::refresh()
{
    struct stat now {};
    const std::string path = accountsPath(m_folder);
    // The stamp is taken before reading. If the file is replaced in between, the newer content is
    // kept under the older stamp and the next refresh reads again; taken afterwards, the stamp
    // could hide that change.
    const bool exists = ::stat(path.c_str(), &now) == 0;
    const Seen seen{exists, exists ? static_cast<unsigned long long>(now.st_ino) : 0,
                    exists ? static_cast<long long>(now.st_size) : 0,
                    exists ? now.st_mtim : std::timespec{}};
    // A replacement normally brings another inode, while size and time show an edit made in place.
    if (m_read && seen.exists == m_seen.exists && seen.inode == m_seen.inode &&
        seen.size == m_seen.size && seen.modified.tv_sec == m_seen.modified.tv_sec &&
        seen.modified.tv_nsec == m_seen.modified.tv_nsec)
        return {};
    // The lambda lets the lock go as soon as the list is read. readUpgraded looks for the accounts
    // file again, since another process may have made it since the stat above.
    Result<AccountList> entries = [&]() -> Result<AccountList> {
        if (exists)
            return readAccounts(m_folder);
        // Perhaps a release before's password, which becomes an account under the lock.
        const AccountsLock lock(m_folder);
        if (!lock.problem().empty())
            return failure(lock.problem());
        return readUpgraded(m_folder);
    }();
    if (!entries)
        return failure(entries.error());
    setEntries(std::move(*entries));
    // After an upgrade the file is new: it is looked at again next time, which reads it once.
    m_seen = exists ? seen : Seen{};
    // While there is no file this stays false, so each refresh looks again for one or for an old
    // password.
    m_read = exists;
    return {};
}

// The pointer leads into m_entries and is good only until the next refresh or change that replaces
// the list. An unknown name gives nullptr.
const AccountEntry* AccountBook::find(std::string_view name) const
{
    const auto found = m_index.find(name);
    return found == m_index.end() ? nullptr : &m_entries[found->second];
}

// The index holds positions in m_entries, so the two must be replaced together.
void AccountBook::setEntries(AccountList entries)
{
    m_entries = std::move(entries);
    m_index.clear();
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        m_index.emplace(m_entries[i].account.name, i);
}

// `edit` gets the accounts as they are in the file now, which may be newer than m_entries. On
// failure the book keeps what it had.
Result<> AccountBook::change(const std::function<Result<>(AccountList&)>& edit)
{
    Result<AccountList> changed = changeAccounts(m_folder, edit);
    if (!changed)
        return failure(changed.error());
    setEntries(std::move(*changed));
    m_read = false; // the file is new: its stamp is taken at the next refresh
    return {};
}

} // namespace pelirow::server
