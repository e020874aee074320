#pragma once

#include "changes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelirow::server {

inline constexpr std::size_t kTeacherTokenHexLength = 64;

// What the store keeps of a cookie's token.
std::string tokenHash(std::string_view cookieToken);

// The signed-in teachers. A session's cookie holds a random token that is never kept: the
// store keeps a hash of it, so that a copy of the store signs nobody in. Times are seconds
// since the epoch, so that sessions outlive a restart.
//
// A session ends when signed out, when idle longer than the idle expiry, and in any case at the
// absolute limit after sign-in, however often it is used (an open board asks every few seconds).
// Past the bound of an account, or of all, the least recently used ends.
class TeacherSessions {
public:
    static constexpr std::int64_t kDefaultIdleSeconds = 30 * 60;
    static constexpr std::int64_t kDefaultAbsoluteSeconds = 12 * 60 * 60;
    // Sized for a district of 500 schools with every teacher signed in on two browsers.
    static constexpr std::size_t kDefaultCapacity = 20000;
    static constexpr std::size_t kDefaultPerAccount = 10;
    // A use moves the stored time of last use only this much later, so that an open board does
    // not write to the store every few seconds; the idle expiry is the longer by at most that.
    static constexpr std::int64_t kUseStoredEverySeconds = 60;

    struct Limits {
        std::int64_t idleSeconds = kDefaultIdleSeconds;
        std::int64_t absoluteSeconds = kDefaultAbsoluteSeconds;
        std::size_t capacity = kDefaultCapacity;
        std::size_t perAccount = kDefaultPerAccount;
    };

    explicit TeacherSessions(Limits limits) : m_limits(limits) {}
    TeacherSessions() : TeacherSessions(Limits{}) {}

    // The session as found: its account and the token its forms carry.
    struct Found {
        TeacherSession session;
        std::string formToken;
    };
    struct Opened {
        std::string cookieToken;
        Found found;
    };
    // Signs `account` in at `now`; what changed goes to `changes`.
    Opened open(const std::string& account, std::int64_t now, std::vector<Change>& changes);
    // The session the cookie's token names, unless it has ended by `now`; a found session counts
    // as used at `now`.
    std::optional<Found> find(std::string_view cookieToken, std::int64_t now,
                              std::vector<Change>& changes);
    // Signs the cookie's session out; false when no such session was open.
    bool end(std::string_view cookieToken, std::vector<Change>& changes);
    // Signs every session of `account` out, on every browser; how many there were.
    std::size_t endAll(const std::string& account, std::vector<Change>& changes);
    // Sessions as the store kept them; those that ended meanwhile are left out (the store
    // forgets them at its next expiry: SessionsExpired).
    void restore(std::vector<TeacherSession> sessions, std::int64_t now);
    // The session of `hash` as the store holds it now (none: it ended), which another server
    // may have opened, used or ended.
    void refresh(const std::string& hash, std::optional<TeacherSession> stored, std::int64_t now);
    std::size_t size() const { return m_sessions.size(); }
    std::size_t sizeOf(const std::string& account) const;
    const Limits& limits() const { return m_limits; }

    static bool checkFormToken(const Found& found, std::string_view token);

private:
    bool ended(const TeacherSession& session, std::int64_t now) const;
    void drop(std::map<std::string, TeacherSession>::iterator it, std::vector<Change>& changes);
    // Ends the least recently used of the sessions `which` accepts.
    template <typename Which> void endLeastRecent(Which which, std::vector<Change>& changes);

    Limits m_limits;
    std::map<std::string, TeacherSession> m_sessions; // by the hash of the cookie's token
};

} // namespace pelirow::server
