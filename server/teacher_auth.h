#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pelirow::server {

// The teacher's password: only its argon2id hash is kept, one line in this file of the data
// folder, readable by the server's user alone.
inline constexpr std::string_view kTeacherPasswordFileName = "teacher-password";
inline constexpr std::size_t kMinTeacherPasswordChars = 8;
inline constexpr std::size_t kMaxTeacherPasswordBytes = 1024;

// What setting or reading the teacher's password gave: the stored hash (none when no password is
// set), or the problem to report. Neither the password nor the hash is ever in `error`.
struct TeacherPasswordResult {
    std::optional<std::string> hash;
    std::string error;
    bool ok() const { return error.empty(); }
};

std::string teacherPasswordPath(const std::string& folder);
// Why `password` cannot be the teacher's password; empty when it can.
std::string teacherPasswordProblem(std::string_view password);
// Hashes `password` and replaces the file in `folder` (made if missing) in one rename.
TeacherPasswordResult setTeacherPassword(const std::string& folder, std::string_view password);
// A missing file is no password set, not an error; a file that holds no hash is.
TeacherPasswordResult loadTeacherPassword(const std::string& folder);
// Constant time in the password's content. False for a hash that cannot be read.
bool checkTeacherPassword(const std::string& hash, std::string_view password);

// A line as read from a file or terminal: one line end (LF, CR LF or CR) taken off.
std::string_view withoutLineEnd(std::string_view line);

// What reading a new password from standard input gave: the password, or the problem to report.
struct NewPasswordResult {
    std::string password;
    std::string error;
    bool ok() const { return error.empty(); }
};

// From a terminal: asks on `prompts` twice with echo off, and refuses two different answers.
// Otherwise: the first line of `in`.
NewPasswordResult readNewTeacherPassword(std::FILE* in, std::FILE* prompts);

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

// Wrong passwords per network address: past the most failures within the window the address is
// refused until the oldest of them leaves the window. Single-threaded like the sessions. The
// table is bounded: past it, the address whose last failure is the oldest is forgotten.
class SignInLimiter {
public:
    static constexpr std::size_t kDefaultMaxFailures = 5;
    static constexpr std::chrono::seconds kDefaultWindow = std::chrono::minutes(1);
    static constexpr std::size_t kDefaultCapacity = 4096;

    explicit SignInLimiter(std::size_t maxFailures = kDefaultMaxFailures,
                           std::chrono::seconds window = kDefaultWindow,
                           std::size_t capacity = kDefaultCapacity);

    bool allowed(const std::string& address, SteadyTime now) const;
    void failed(const std::string& address, SteadyTime now);
    void succeeded(const std::string& address);
    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::vector<SteadyTime> failures; // oldest first, at most m_maxFailures
        std::list<std::string>::iterator order;
    };
    std::size_t recentFailures(const Entry& entry, SteadyTime now) const;

    std::size_t m_maxFailures;
    std::chrono::seconds m_window;
    std::size_t m_capacity;
    std::unordered_map<std::string, Entry> m_entries;
    std::list<std::string> m_order; // by last failure, oldest first
};

} // namespace pelirow::server
