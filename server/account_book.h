#pragma once

#include "accounts.h"
#include "result.h"

#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelirow::server {

// The teachers' accounts: one line each in this file of the data folder, readable by the
// server's user alone, so that the command line can change them while the server runs:
//   NAME <TAB> ROLE <TAB> SCHOOL <TAB> ROOMS <TAB> PASSWORD [<TAB> LANGUAGE]
// SCHOOL and ROOMS are "-" when empty, ROOMS separated by commas; PASSWORD is an argon2id hash,
// "directory" for an account the school's directory vouches for, or "-" for none (such an
// account cannot sign in). LANGUAGE, "ja" or "en", is the pages' language the account chose;
// "-", or missing as in the files of earlier releases, follows the browser. Lines starting with
// '#' are comments.
inline constexpr std::string_view kAccountsFileName = "teachers";
// The one account of a release before accounts, whose password file becomes it.
inline constexpr std::string_view kFirstAccountName = "admin";
inline constexpr std::size_t kMaxAccounts = 20000;
// The teacher's password of the release before accounts: one hash line.
inline constexpr std::string_view kOldPasswordFileName = "teacher-password";

struct AccountEntry {
    Account account;
    std::string passwordHash; // empty: none here
    bool directory = false;   // signs in through the directory; role and rooms follow its groups
};
using AccountList = std::vector<AccountEntry>;

// A school's name: 1 to 32 letters, digits, '-' and '_', as a room's.
bool isSchoolName(std::string_view name);
// Whether `entry` is whole: a good name, a role with the school it needs (none for District,
// one for the others), rooms only for Teacher and Observer, each a room's name.
Result<> checkAccountEntry(const AccountEntry& entry);

// The rooms given to an account, as the file and the pages write them: "R1,R2", empty for none.
std::string roomsText(const Account& account);
// Whether `entry` is the one district account of `entries`, which must always keep one.
bool isLastDistrict(const AccountList& entries, const AccountEntry& entry);

std::string accountsPath(const std::string& folder);
// The accounts; a missing file is none. A line that cannot be read fails the whole file, with
// "FILE:LINE: why".
Result<AccountList> readAccounts(const std::string& folder);

// The account `name`, read from the file now; nothing when there is none.
Result<std::optional<AccountEntry>> readAccount(const std::string& folder, std::string_view name);

// Replaces FOLDER/NAME with `content` in one rename, the file readable by the server's user
// alone, and the folder made if missing; durable when it returns.
Result<> replaceFileInFolder(const std::string& folder, std::string_view name,
                             std::string_view content);

// Holds the folder's lock for the accounts (made, with the folder, if missing) while alive: every
// change of the accounts file takes it, so that none is lost to another at the same time.
class AccountsLock {
public:
    explicit AccountsLock(const std::string& folder);
    ~AccountsLock();
    AccountsLock(const AccountsLock&) = delete;
    AccountsLock& operator=(const AccountsLock&) = delete;
    // Empty once held.
    const std::string& problem() const { return m_problem; }

private:
    int m_fd = -1;
    std::string m_problem;
};

// The accounts file's text, checked: one whole version of it, as the file is only ever replaced
// whole. That of a release before's password file is the account "admin" it becomes. Nothing
// when the folder has neither.
Result<std::optional<std::string>> accountsFileText(const std::string& folder);
// The accounts of an accounts file's `content`, checked as readAccounts checks them; a problem
// names `source` and the line.
Result<AccountList> parseAccountsText(const std::string& source, std::string_view content);

// Reads the accounts, lets `edit` change them, and writes them back, all under the folder's lock
// for the accounts, so that two changes at once never lose one. Nothing is written when `edit`
// fails, a changed entry is not whole, or no district account would be left of those there were. A
// data folder of the release before has its teacher's password moved to the account "admin" (role
// district) first.
Result<AccountList> changeAccounts(const std::string& folder,
                                   const std::function<Result<>(AccountList&)>& edit);

// The accounts as the server uses them: read again when the file changed since last time.
class AccountBook {
public:
    explicit AccountBook(std::string folder) : m_folder(std::move(folder)) {}

    // Reads the file again if it changed (and moves a release before's password file); on a
    // problem keeps what it had.
    Result<> refresh();
    const AccountList& entries() const { return m_entries; }
    const AccountEntry* find(std::string_view name) const;
    bool empty() const { return m_entries.empty(); }
    Result<> change(const std::function<Result<>(AccountList&)>& edit);
    const std::string& folder() const { return m_folder; }

private:
    void setEntries(AccountList entries);

    std::string m_folder;
    AccountList m_entries;
    std::map<std::string, std::size_t, std::less<>> m_index; // by name
    // What the file was when read: a change of any makes it read again.
    struct Seen {
        bool exists = false;
        unsigned long long inode = 0;
        long long size = 0;
        std::timespec modified{};
    } m_seen;
    bool m_read = false;
};

} // namespace pelirow::server
