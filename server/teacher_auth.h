#pragma once

#include "recent_events.h"
#include "result.h"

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

// The teacher's password: only its argon2id hash is kept, one line in this file of the data
// folder, readable by the server's user alone.
inline constexpr std::string_view kTeacherPasswordFileName = "teacher-password";
inline constexpr std::size_t kMinTeacherPasswordChars = 8;
inline constexpr std::size_t kMaxTeacherPasswordBytes = 1024;

// Neither the password nor its hash is ever in a failure's words.
std::string teacherPasswordPath(const std::string& folder);
// Whether `password` can be the teacher's password, and why not.
Result<> checkNewTeacherPassword(std::string_view password);
// Hashes `password` and replaces the file in `folder` (made if missing) in one rename; gives the
// hash stored.
Result<std::string> setTeacherPassword(const std::string& folder, std::string_view password);
// The stored hash. A missing file is no password set (nullopt), not a failure; a file that holds
// no hash is one.
Result<std::optional<std::string>> loadTeacherPassword(const std::string& folder);
// Constant time in the password's content. False for a hash that cannot be read.
bool checkTeacherPassword(const std::string& hash, std::string_view password);

// A line as read from a file or terminal: one line end (LF, CR LF or CR) taken off.
std::string_view withoutLineEnd(std::string_view line);

// From a terminal: asks on `prompts` twice with echo off, and refuses two different answers.
// Otherwise: the first line of `in`.
Result<std::string> readNewTeacherPassword(std::FILE* in, std::FILE* prompts);

// --set-teacher-password: reads the password from `in` (prompts on `err`), stores its hash, and
// says so in one line on `out`. The exit code: 0 when set, 1 on a problem told on `err`.
int setTeacherPasswordCommand(const std::string& folder, std::FILE* in, std::FILE* out,
                              std::FILE* err);

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kTeacherTokenHexLength = 64;

struct TeacherSession {
    std::string cookieToken; // names the session in the cookie
    std::string formToken;   // every form of the session carries it back
    SteadyTime lastUse;
    // Names the session in the log: random, and no secret.
    std::string label = {};
};

// Signed-in teachers. Single-threaded: the HTTP thread owns it. A session ends when signed out,
// when idle longer than the idle expiry, or, past the bound, when it is the least recently used.
class TeacherSessions {
public:
    static constexpr std::size_t kDefaultCapacity = 32;
    static constexpr std::chrono::seconds kDefaultIdleExpiry = std::chrono::minutes(30);

    explicit TeacherSessions(std::chrono::seconds idleExpiry = kDefaultIdleExpiry,
                             std::size_t capacity = kDefaultCapacity);

    TeacherSession create(SteadyTime now);
    // The session named by `cookieToken` unless idle longer than the idle expiry at `now`; a
    // found session counts as used at `now`. Every session is compared, in constant time each.
    std::optional<TeacherSession> find(std::string_view cookieToken, SteadyTime now);
    // Signs out; false when no such session was open.
    bool end(std::string_view cookieToken);
    std::size_t size() const { return m_sessions.size(); }

    static bool checkFormToken(const TeacherSession& session, std::string_view token);

private:
    void dropExpired(SteadyTime now);

    std::chrono::seconds m_idleExpiry;
    std::size_t m_capacity;
    std::vector<TeacherSession> m_sessions;
};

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
    bool check(std::string hash, std::string password, std::function<void(bool right)> done);

private:
    struct Job {
        std::string hash;
        std::string password;
        std::function<void(bool)> done;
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
