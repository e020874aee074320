#pragma once

#include "account_book.h"
#include "recent_events.h"
#include "result.h"
#include "text.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pelirow::server {

// Teachers' passwords: only an argon2id hash of each is kept, in the accounts file of the data
// folder (account_book.h), readable by the server's user alone.
inline constexpr std::size_t kMinTeacherPasswordChars = 8;
inline constexpr std::size_t kMaxTeacherPasswordBytes = 1024;

// Neither a password nor its hash is ever in a failure's words.
// Whether `password` can be a teacher's password, and why not.
Result<> checkNewTeacherPassword(std::string_view password);
// The hash kept of an acceptable password.
Result<std::string> hashTeacherPassword(std::string_view password);
// Sets the password of the account "admin", made with role district if missing.
Result<> setTeacherPassword(const std::string& folder, std::string_view password);
// Constant time in the password's content. False for a hash that cannot be read.
bool checkTeacherPassword(const std::string& hash, std::string_view password);
// Takes as long as checking a password does, and is never right: for a name with no password
// here, so that a sign-in does not tell which names exist.
void checkNoPassword(std::string_view password);

// From a terminal: asks on `prompts` twice with echo off, and refuses two different answers.
// Otherwise: the first line of `in`.
Result<std::string> readNewTeacherPassword(std::FILE* in, std::FILE* prompts);

// The commands that change the accounts and exit, each with the exit code 0 when done and 1 on
// a problem told on `err`. They work while the server runs: it reads the accounts again when
// they change. Each change is a row of the audit trail (recordCommandLineAudit, into `store` or
// FOLDER's), naming the system user who ran it; a change whose row cannot be written stands,
// and says so with the exit code 1.
// --set-teacher-password: reads the password from `in` (prompts on `err`) and stores its hash
// for the account "admin"; says so in one line on `out`.
int setTeacherPasswordCommand(const std::string& folder, const std::string& store, std::FILE* in,
                              std::FILE* out, std::FILE* err);
// --add-teacher: the account `entry`, with the password read as above, in place of any account of
// that name.
int addTeacherCommand(const std::string& folder, const std::string& store,
                      const AccountEntry& entry, std::FILE* in, std::FILE* out, std::FILE* err);
// --remove-teacher NAME. The last district account is never removed, nor made another role.
int removeTeacherCommand(const std::string& folder, const std::string& store,
                         const std::string& name, std::FILE* out, std::FILE* err);
// --list-teachers: one line an account, never a password's hash.
int listTeachersCommand(const std::string& folder, std::FILE* out, std::FILE* err);

using SteadyTime = std::chrono::steady_clock::time_point;

// Checks passwords on threads of their own: a hash takes about 200 ms, and a flood of sign-ins
// must never hold up the thread that answers the pupils. At most `threads` checks run at once
// (one or two, so that the hashing leaves the machine's other cores to that thread) and
// `waiting` more wait; past that a check is refused at once.
class PasswordChecks {
public:
    static constexpr std::size_t kDefaultWaiting = 8;
    // One thread a pair of cores, one or two.
    static std::size_t defaultThreads();

    explicit PasswordChecks(std::size_t threads = defaultThreads(),
                            std::size_t waiting = kDefaultWaiting);
    // Finishes the checks under way; the waiting ones are dropped, their `done` never runs.
    ~PasswordChecks();
    PasswordChecks(const PasswordChecks&) = delete;
    PasswordChecks& operator=(const PasswordChecks&) = delete;

    // `done(right)` runs on a checking thread. False, and `done` never runs, when too many wait.
    // An empty hash is no password: never right, and as slow to say so.
    bool check(std::string hash, std::string password, std::function<void(bool right)> done);
    // Any check of `password` that takes long, such as asking the school's directory: `work`
    // runs on a checking thread, and the password is wiped after it. False as above.
    bool run(std::string password, std::function<void(const std::string& password)> work);

private:
    struct Job {
        std::string password;
        std::function<void(const std::string&)> work;
    };
    void work();

    std::size_t m_waiting;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// Wrong passwords per network address, and in all: past the most failures of an address within
// the window that address is refused until the oldest of them leaves the window, and past the
// most in all every sign-in is, so that guessers from many addresses get no more tries than a
// few. Single-threaded like the sessions. The table is bounded: past it, the address whose last
// failure is the oldest is forgotten.
class SignInLimiter {
public:
    static constexpr std::size_t kDefaultMaxFailures = 5;
    static constexpr std::size_t kDefaultMaxFailuresInAll = 100;
    static constexpr std::chrono::seconds kDefaultWindow = std::chrono::minutes(1);
    static constexpr std::size_t kDefaultCapacity = 4096;

    explicit SignInLimiter(std::size_t maxFailures = kDefaultMaxFailures,
                           std::chrono::seconds window = kDefaultWindow,
                           std::size_t capacity = kDefaultCapacity,
                           std::size_t maxFailuresInAll = kDefaultMaxFailuresInAll);

    bool allowed(const std::string& address, SteadyTime now) const;
    // Whether the failures in all are past their most: then `allowed` is false for everybody.
    bool closedToAll(SteadyTime now) const;
    void failed(const std::string& address, SteadyTime now);
    void succeeded(const std::string& address);
    std::size_t size() const { return m_failures.size(); }
    // Failures since the start, for the metrics.
    std::uint64_t failuresInAll() const { return m_failuresInAll; }

private:
    std::size_t m_maxFailures;
    std::chrono::seconds m_window;
    std::size_t m_maxFailuresInAll;
    std::deque<SteadyTime> m_allFailures; // oldest first, at most m_maxFailuresInAll
    RecentEvents<SteadyTime, std::chrono::steady_clock::duration> m_failures; // by address
    std::uint64_t m_failuresInAll = 0;
};

} // namespace pelirow::server
