/*
 * Tells computers apart by signed cookies and network addresses, and decides which computer may
 * use a mail address within a room. ComputerCookies builds each signature from one secret key and
 * checks a cookie or preview mark by computing it again. AddressPins keeps pins and refused
 * presses per room in m_rooms: claim makes or follows a pin, or records a conflict that giveTo can
 * later turn into a pin. Changes to pins are appended to the caller's vector, except in
 * restorePin, which loads what was already stored.
 */
#include "pins.h"

#include "secrets.h"

#include <algorithm>
#include <sodium.h>
#include <stdexcept>

namespace pelirow::server {
namespace {

// The network address when it is one a key can be made of, else empty.
std::string usableNetworkAddress(const std::string& networkAddress)
{
    // The address is tried with an empty cookie, so a good cookie cannot make an unusable address
    // pass.
    return computerKey({{}, networkAddress}).empty() ? std::string() : networkAddress;
}

// A pin's cookie is one the server signed; one of an earlier release (a bare token) no longer
// names anybody, and the pin falls back to its network address until the computer's next press
// brings its new cookie.
std::string usableCookie(const std::string& cookie)
{
    // Looks at the form alone; the signature is tested by ComputerCookies::genuine, which needs
    // the key.
    return isComputerCookieText(cookie) ? cookie : std::string();
}

// What a cookie has left after its token, halved because one byte is written as two hex digits.
constexpr std::size_t kSignatureBytes = (kComputerCookieHexLength - kTokenHexLength) / 2;

// Counted per room as well as per address: names are pinned per room, and rooms that share
// one address (a whole school behind a NAT) then start their day side by side.
std::string sourceKey(const std::string& room, const std::string& networkAddress)
{
    std::string key = room;
    // The separator keeps pairs apart: without it room "a" with "bc" and room "ab" with "c" would
    // both count as "abc".
    key += '\0';
    key += networkAddress;
    return key;
}

} // namespace

ComputerCookies::ComputerCookies(std::string_view key)
{
    m_key.resize(crypto_generichash_KEYBYTES);
    // The length is checked first because a shorter valid text would decode without error and
    // leave the rest of the key zero. With no end pointer given, sodium_hex2bin fails on a
    // character that is not a hex digit instead of stopping there.
    if (key.size() != 2 * m_key.size() ||
        sodium_hex2bin(reinterpret_cast<unsigned char*>(m_key.data()), m_key.size(), key.data(),
                       key.size(), nullptr, nullptr, nullptr) != 0)
        throw std::invalid_argument("the computer cookie key is not 64 hex digits");
}

std::string ComputerCookies::signature(std::string_view token) const
{
    return keyedHash(m_key, token, kSignatureBytes);
}

std::string ComputerCookies::issue() const
{
    const std::string token = randomToken();
    return token + signature(token);
}

bool ComputerCookies::genuine(std::string_view cookie) const
{
    // The form comes first: the split at kTokenHexLength and the comparison below rely on the
    // cookie's length.
    if (!isComputerCookieText(cookie))
        return false;
    const std::string expected = signature(cookie.substr(0, kTokenHexLength));
    // sodium_memcmp takes the same time wherever the first difference lies, so timing does not
    // tell how much of a guess was right.
    return sodium_memcmp(expected.data(), cookie.data() + kTokenHexLength, expected.size()) == 0;
}

std::string ComputerCookies::previewMark(std::string_view room, std::int64_t until) const
{
    const std::string time = std::to_string(until);
    // The time stands in the clear and is also hashed with the room, so a mark with a later time
    // or for another room no longer matches.
    return time + "-" + framedHash(m_key, {"lesson preview", room, time}, kSignatureBytes);
}

bool ComputerCookies::previews(std::string_view mark, std::string_view room, std::int64_t now) const
{
    const std::size_t dash = mark.find('-');
    // At most 12 digits may stand before the dash, which keeps the number far inside 64 bits; an
    // empty time is refused too.
    if (dash == std::string_view::npos || dash == 0 || dash > 12)
        return false;
    const std::optional<std::int64_t> until = wholeNumber(mark.substr(0, dash));
    // The mark still works in the second `until` itself and fails from the next one.
    if (!until || *until < now)
        return false;
    // The whole mark is built again, not just its signature, so only the spelling of the time that
    // previewMark writes can match. The sizes are compared first because sodium_memcmp reads one
    // length from both.
    const std::string expected = previewMark(room, *until);
    return expected.size() == mark.size() &&
           sodium_memcmp(expected.data(), mark.data(), mark.size()) == 0;
}

std::string cookieCaption(std::string_view cookie)
{
    return isComputerCookieText(cookie) ? std::string(cookie.substr(0, 8))
                                        : std::string(kNoCookieCaption);
}

// Limits below 1 are raised to 1, since a limit of 0 would refuse every new pin. m_newPins reads
// m_maxNewPins, so that member must stay declared before it.
AddressPins::AddressPins(std::int64_t idleExpiry, std::size_t maxNewPins,
                         std::size_t maxPinsPerRoom, std::int64_t newPinWindow,
                         std::size_t trackedSources)
    : m_idleExpiry(std::max<std::int64_t>(idleExpiry, 1)),
      m_maxNewPins(std::max<std::size_t>(maxNewPins, 1)),
      m_maxPinsPerRoom(std::max<std::size_t>(maxPinsPerRoom, 1)), m_newPinWindow(newPinWindow),
      m_newPins(m_maxNewPins, trackedSources)
{
}

bool AddressPins::holds(const Pin& pin, std::int64_t now) const
{
    // With the default expiry of 28800 s, a pin last seen at 1000 holds at 29799 and is idle at
    // 29800.
    return now - pin.state.lastSeen < m_idleExpiry;
}

bool AddressPins::mayPinNew(const std::string& key, std::int64_t now) const
{
    return m_newPins.countWithin(key, now, m_newPinWindow) < m_maxNewPins;
}

bool AddressPins::releaseIdle(const std::string& roomName, Room& r, std::int64_t now,
                              std::vector<Change>& changes)
{
    for (auto it = r.pins.begin(); it != r.pins.end();) {
        if (holds(it->second, now)) {
            ++it;
            continue;
        }
        // Reported before the erase, which destroys the address that `it` points to.
        changes.push_back(PinReleased{roomName, it->first});
        it = r.pins.erase(it);
    }
    // True also when nothing was released but the room has space.
    return r.pins.size() < m_maxPinsPerRoom;
}

void AddressPins::addConflict(Room& r, const std::string& address, const Computer& computer,
                              const std::string& key, std::int64_t now)
{
    // A computer that keeps pressing a name not its own shows as one entry, moved to the front.
    const auto same = std::find_if(r.conflicts.begin(), r.conflicts.end(), [&](const Conflict& c) {
        return c.key == key && c.shown.address == address;
    });
    Conflict entry;
    if (same != r.conflicts.end()) {
        entry = std::move(*same);
        r.conflicts.erase(same);
    } else {
        entry.key = key;
        entry.cookie = usableCookie(computer.cookie);
        entry.shown.address = address;
        entry.shown.cookieCaption = cookieCaption(computer.cookie);
        entry.shown.computer = opaqueId(key);
    }
    // Refreshed at each press, because giveTo pins the address to the network address kept here.
    entry.shown.networkAddress = usableNetworkAddress(computer.networkAddress);
    entry.shown.at = now;
    ++entry.shown.presses;
    r.conflicts.push_front(std::move(entry));
    // Each call adds at most one entry, so dropping one from the back is enough to keep the bound.
    if (r.conflicts.size() > kMaxPinConflictsPerRoom)
        r.conflicts.pop_back();
}

AddressPins::ClaimResult AddressPins::claim(const std::string& roomName, const std::string& address,
                                            const Computer& computer, std::int64_t now,
                                            std::vector<Change>& changes)
{
    const std::string key = computerKey(computer);
    // Leaves before m_rooms is touched, so a press that names no computer creates no room entry.
    if (key.empty())
        return ClaimResult::Refused;
    const std::string cookie = usableCookie(computer.cookie);
    const std::string networkAddress = usableNetworkAddress(computer.networkAddress);

    Room& r = m_rooms[roomName];
    const auto found = r.pins.find(address);
    if (found != r.pins.end() && holds(found->second, now)) {
        Pin& pin = found->second;
        AddressPin& state = pin.state;
        // The pinned computer is the one with the pin's cookie, wherever it is now; the
        // network address alone stands for it only once that cookie has gone quiet, since
        // computers behind one address (a terminal server, a NAT) share it.
        const bool sameCookie = !cookie.empty() && cookie == state.cookie;
        const bool sameNetworkAddress =
            !networkAddress.empty() && networkAddress == state.networkAddress;
        // A cookie last seen at 1000 counts as quiet from 1250. Until then a press from the same
        // network address with another cookie, or none, is refused.
        const bool cookieQuiet =
            state.cookie.empty() || now - pin.cookieSeen >= kCookieQuietSeconds;
        if (!sameCookie && !(sameNetworkAddress && cookieQuiet)) {
            addConflict(r, address, computer, key, now);
            return ClaimResult::Refused;
        }
        bool moved = false;
        if (!cookie.empty() && cookie != state.cookie) {
            state.cookie = cookie;
            moved = true;
        }
        // Here the cookie is the pin's own, either matched or just taken over. A press without one
        // leaves cookieSeen alone, so the old cookie stays quiet.
        if (!cookie.empty())
            pin.cookieSeen = std::max(pin.cookieSeen, now);
        if (!networkAddress.empty() && networkAddress != state.networkAddress) {
            state.networkAddress = networkAddress;
            moved = true;
        }
        state.lastSeen = std::max(state.lastSeen, now);
        // A move is reported at once, mere use only after 60 s: with presses at 25, 50 and 75 s
        // after the last record, the third is reported.
        if (moved || state.lastSeen - pin.recordedSeen >= kPinSeenRecordSeconds) {
            pin.recordedSeen = state.lastSeen;
            if (moved)
                changes.push_back(PinMoved{roomName, address, state});
            else
                changes.push_back(PinSeen{roomName, address, state});
        }
        return ClaimResult::Accepted;
    }

    const std::string source = sourceKey(roomName, networkAddress);
    // Checked before the room's space, so a source past its limit cannot set off the release of
    // idle pins.
    if (!mayPinNew(source, now))
        return ClaimResult::TooManyNew;
    // An idle pin of this address is replaced, so only a new address needs room.
    if (found == r.pins.end() && r.pins.size() >= m_maxPinsPerRoom &&
        !releaseIdle(roomName, r, now, changes))
        return ClaimResult::RoomFull;
    // Counted only once nothing can refuse the pin any more; refused presses do not use up the
    // limit.
    m_newPins.add(source, now);
    Pin pin{{cookie, networkAddress, now, now}, now, now};
    // The state is copied into the change before the pin is moved into the map.
    changes.push_back(AddressPinned{roomName, address, pin.state});
    r.pins.insert_or_assign(address, std::move(pin));
    return ClaimResult::Pinned;
}

bool AddressPins::drop(const std::string& roomName, const std::string& address)
{
    // Looked up with find, since operator[] would create an empty room for an unknown name.
    // Nothing is reported here: release and remove each add their own change.
    const auto r = m_rooms.find(roomName);
    if (r == m_rooms.end())
        return false;
    const auto found = r->second.pins.find(address);
    if (found == r->second.pins.end())
        return false;
    r->second.pins.erase(found);
    return true;
}

bool AddressPins::release(const std::string& roomName, const std::string& address,
                          std::vector<Change>& changes)
{
    if (!drop(roomName, address))
        return false;
    changes.push_back(PinReleased{roomName, address});
    return true;
}

bool AddressPins::giveTo(const std::string& roomName, const std::string& address,
                         const std::string& computer, std::int64_t now,
                         std::vector<Change>& changes)
{
    const auto r = m_rooms.find(roomName);
    if (r == m_rooms.end())
        return false;
    auto& conflicts = r->second.conflicts;
    const auto entry = std::find_if(conflicts.begin(), conflicts.end(), [&](const Conflict& c) {
        return c.shown.address == address && c.shown.computer == computer;
    });
    if (entry == conflicts.end())
        return false;
    // Copied out first, as the entry is erased below. The new pin replaces whatever pin the
    // address has, even one in use.
    const AddressPin state{entry->cookie, entry->shown.networkAddress, now, now};
    r->second.pins[address] = Pin{state, now, now};
    changes.push_back(AddressPinned{roomName, address, state});
    conflicts.erase(entry);
    return true;
}

bool AddressPins::remove(const std::string& roomName, const std::string& address,
                         std::vector<Change>& changes)
{
    if (!drop(roomName, address))
        return false;
    changes.push_back(PinRemoved{roomName, address});
    return true;
}

std::vector<PinView> AddressPins::pins(const std::string& roomName, std::int64_t now) const
{
    std::vector<PinView> out;
    const auto r = m_rooms.find(roomName);
    if (r == m_rooms.end())
        return out;
    for (const auto& [address, pin] : r->second.pins) {
        // Idle pins are only hidden here; they stay in memory until a press replaces them, a full
        // room releases them or they are dropped.
        if (!holds(pin, now))
            continue;
        const AddressPin& s = pin.state;
        out.push_back(
            {address, cookieCaption(s.cookie), s.networkAddress, s.lastSeen, s.pinnedSince});
    }
    return out;
}

std::vector<PinConflict> AddressPins::conflicts(const std::string& roomName) const
{
    std::vector<PinConflict> out;
    const auto r = m_rooms.find(roomName);
    if (r == m_rooms.end())
        return out;
    out.reserve(r->second.conflicts.size());
    for (const Conflict& c : r->second.conflicts)
        out.push_back(c.shown);
    return out;
}

void AddressPins::restorePin(const std::string& roomName, const std::string& address,
                             AddressPin pin)
{
    pin.cookie = usableCookie(pin.cookie);
    pin.networkAddress = usableNetworkAddress(pin.networkAddress);
    // Tested after the cleaning above: a pin left with neither cookie nor network address could
    // never match a computer.
    if (checkAddress(address) != AddressProblem::None ||
        (pin.cookie.empty() && pin.networkAddress.empty()))
        return;
    Room& r = m_rooms[roomName];
    // An address restored twice replaces its earlier pin, even in a full room.
    if (r.pins.count(address) == 0 && r.pins.size() >= m_maxPinsPerRoom)
        return;
    // Read before the move, because the braces below move `pin` before they use the time.
    const std::int64_t seen = pin.lastSeen;
    r.pins.insert_or_assign(address, Pin{std::move(pin), seen, seen});
}

} // namespace pelirow::server
