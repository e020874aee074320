/*
 * Keeps the signed-in sessions in a map under the hash of their cookie token and reports what the
 * store must learn as entries in the caller's change list. open() makes room before it adds a
 * session, find() checks expiry and moves the last use, and drop() pairs an erased session with
 * its SessionEnded. restore() and refresh() go the other way, from stored sessions into the map,
 * and so report nothing.
 */
#include "sessions.h"

#include "secrets.h"

#include <algorithm>
#include <sodium.h>

namespace pelirow::server {

std::string tokenHash(std::string_view cookieToken)
{
    return keyedHash("pelirow teacher session", cookieToken, 32);
}

namespace {

constexpr std::size_t kTokenBytes = kTeacherTokenHexLength / 2;

// The forms of a session carry this back: made from the cookie's token, which only the
// session's browser holds, so that it needs no keeping.
std::string formTokenOf(std::string_view cookieToken)
{
    // The cookie's token is the key here, so the same cookie gives the same form token at each
    // request.
    return keyedHash(cookieToken, "form", 32);
}

bool isLowerHex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

bool TeacherSessions::ended(const TeacherSession& session, std::int64_t now) const
{
    // With the default limits a session idle for exactly 1800 seconds still stands and ends at
    // 1801, while the absolute limit already ends it at 43200.
    return now - session.lastUse > m_limits.idleSeconds ||
           now - session.startedAt >= m_limits.absoluteSeconds;
}

void TeacherSessions::drop(std::map<std::string, TeacherSession>::iterator it,
                           std::vector<Change>& changes)
{
    // The key is read before the erase, which invalidates the iterator.
    changes.push_back(SessionEnded{it->first});
    m_sessions.erase(it);
}

template <typename Which>
void TeacherSessions::endLeastRecent(Which which, std::vector<Change>& changes)
{
    auto oldest = m_sessions.end();
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
        if (which(it->second) &&
            (oldest == m_sessions.end() || it->second.lastUse < oldest->second.lastUse))
            oldest = it;
    if (oldest != m_sessions.end())
        drop(oldest, changes);
}

TeacherSessions::Opened TeacherSessions::open(const std::string& account, std::int64_t now,
                                              std::vector<Change>& changes)
{
    // Expired sessions go first, so that they don't cost a live one its place under the bounds
    // below.
    for (auto it = m_sessions.begin(); it != m_sessions.end();)
        it = ended(it->second, now) ? (drop(it++, changes), it) : std::next(it);
    // With a bound of 10 and 10 sessions open, one ends and the new one is the tenth again. A
    // bound of 0 counts as 1; otherwise the loop would go on with nothing left to end.
    while (sizeOf(account) >= std::max<std::size_t>(m_limits.perAccount, 1))
        endLeastRecent([&](const TeacherSession& s) { return s.account == account; }, changes);
    while (m_sessions.size() >= std::max<std::size_t>(m_limits.capacity, 1))
        endLeastRecent([](const TeacherSession&) { return true; }, changes);

    std::string cookieToken = randomHex(kTokenBytes);
    TeacherSession session{tokenHash(cookieToken), account, randomHex(4), now, now, now};
    m_sessions.emplace(session.tokenHash, session);
    changes.push_back(SessionOpened{session});
    // The caller gets the token itself, for the cookie; the map and the change carry only its
    // hash.
    return {cookieToken, {std::move(session), formTokenOf(cookieToken)}};
}

std::optional<TeacherSessions::Found>
TeacherSessions::find(std::string_view cookieToken, std::int64_t now, std::vector<Change>& changes)
{
    // Text of the wrong length or with other characters is turned away before anything is hashed.
    if (cookieToken.size() != kTeacherTokenHexLength || !isLowerHex(cookieToken))
        return std::nullopt;
    // Looked up by a hash of the token, so that the time a lookup takes tells nothing of it.
    const auto it = m_sessions.find(tokenHash(cookieToken));
    if (it == m_sessions.end())
        return std::nullopt;
    if (ended(it->second, now)) {
        drop(it, changes);
        return std::nullopt;
    }
    TeacherSession& session = it->second;
    // A clock that steps back does not move the last use back.
    session.lastUse = std::max(session.lastUse, now);
    // After a stored use at 1000, one at 1030 changes memory only; one at 1060 is reported and
    // becomes the new mark.
    if (session.lastUse - session.storedUse >= kUseStoredEverySeconds) {
        session.storedUse = session.lastUse;
        changes.push_back(SessionUsed{session.tokenHash, session.lastUse});
    }
    return Found{session, formTokenOf(cookieToken)};
}

bool TeacherSessions::end(std::string_view cookieToken, std::vector<Change>& changes)
{
    // Expiry is not checked here: a session past its limits that is still held is dropped and
    // counts as signed out.
    const auto it = m_sessions.find(tokenHash(cookieToken));
    if (it == m_sessions.end())
        return false;
    drop(it, changes);
    return true;
}

std::size_t TeacherSessions::endAll(const std::string& account, std::vector<Change>& changes)
{
    std::size_t ended = 0;
    for (auto it = m_sessions.begin(); it != m_sessions.end();)
        if (it->second.account == account) {
            // The iterator steps on before drop() erases its element; a map's other iterators stay
            // valid.
            drop(it++, changes);
            ++ended;
        } else {
            ++it;
        }
    return ended;
}

void TeacherSessions::restore(std::vector<TeacherSession> sessions, std::int64_t now)
{
    // Replaces whatever was held. The bounds are not applied here; the next open() brings the
    // numbers down.
    m_sessions.clear();
    for (TeacherSession& session : sessions) {
        if (ended(session, now))
            continue;
        session.storedUse = session.lastUse;
        m_sessions.emplace(session.tokenHash, std::move(session));
    }
}

void TeacherSessions::refresh(const std::string& hash, std::optional<TeacherSession> stored,
                              std::int64_t now)
{
    const auto held = m_sessions.find(hash);
    // The store can lag behind this server's memory: stored 1000 and held 1045 give 1045, so a
    // refresh does not shorten the idle time left.
    if (stored && held != m_sessions.end())
        stored->lastUse = std::max(stored->lastUse, held->second.lastUse);
    if (held != m_sessions.end())
        m_sessions.erase(held);
    // The held copy is gone by now, so a session that ended in the store ends here too.
    if (!stored || ended(*stored, now))
        return;
    stored->storedUse = stored->lastUse;
    m_sessions.emplace(hash, std::move(*stored));
}

std::size_t TeacherSessions::sizeOf(const std::string& account) const
{
    // Counted when asked: at a sign-in, which is rare beside the pages a session asks for.
    return static_cast<std::size_t>(
        std::count_if(m_sessions.begin(), m_sessions.end(),
                      [&](const auto& entry) { return entry.second.account == account; }));
}

bool TeacherSessions::checkFormToken(const Found& found, std::string_view token)
{
    // Sizes are compared first because sodium_memcmp reads the same count from both sides; its
    // time does not depend on where they differ.
    return found.formToken.size() == token.size() && !token.empty() &&
           sodium_memcmp(found.formToken.data(), token.data(), token.size()) == 0;
}

} // namespace pelirow::server
