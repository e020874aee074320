#pragma once

#include "changes.h"
#include "lesson.h"
#include "mailrooms.h"
#include "recent_events.h"
#include "text.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pelirow::server {

// Pupils have no passwords, so a mail address belongs to the computer that uses it: the first
// press of an address pins it to that computer, and a later press of it is accepted only from
// that computer. A computer is known by the mail page's cookie (a token) and by its network
// address.
//
// A press of an address, by what it carries and how the address stands:
//   not pinned, or its pin idle for the idle expiry        -> Pinned: pinned afresh to the press
//   the pin's cookie, from any network address             -> Accepted; the pin follows the
//                                                             cookie to its network address
//   from the pin's network address, while the pin has no cookie or its cookie has been quiet
//   for the cookie quiet time (the computer's program is not running):
//     with another cookie (a new profile, a reinstall)     -> Accepted; the pin takes it
//     without a cookie                                      -> Accepted
//   anything else                                           -> Refused
// So on a terminal server or behind a NAT, where many computers share one network address, a
// name stays with the session whose program uses it. The program keeps its cookie across
// restarts; a cookie the server did not give counts as no cookie. Any number of addresses may be
// pinned to one computer or one network address (a terminal server, tests on loopback). A pin is
// released after the idle expiry without an accepted press, or by the teacher; then the next press
// pins the address afresh. A new pin is refused past the limit of new pins per network address, and
// in a room full of pins that are all in use.

// The mail page's cookie that names a computer: a random token and this server's keyed hash of
// it, 64 hex digits in all. Only a cookie the server gave counts; any other, however well
// formed, is no cookie, so that a script cannot make up computers.
class ComputerCookies {
public:
    // `key`: 64 hex digits (Store::computerCookieKey).
    explicit ComputerCookies(std::string_view key);
    std::string issue() const;
    bool genuine(std::string_view cookie) const;

    // The mark of a preview link of `room`'s lesson pages, good until `until` (seconds since the
    // epoch): "UNTIL-SIGNATURE". Pages opened with it take no step of the lesson. Only the
    // teacher's board gives one, and it stops working, so a pupil cannot keep one to hide steps.
    std::string previewMark(std::string_view room, std::int64_t until) const;
    bool previews(std::string_view mark, std::string_view room, std::int64_t now) const;

private:
    std::string signature(std::string_view token) const;
    std::string m_key; // 32 bytes
};

// Refused presses kept for the teacher, per room; the latest ones.
inline constexpr std::size_t kMaxPinConflictsPerRoom = 50;
// A pin's last use is recorded at most this often, so that the page's poll every 25 s does not
// write the store every time. A restored pin's lastSeen is at most this far behind.
inline constexpr std::int64_t kPinSeenRecordSeconds = 60;
inline constexpr std::string_view kNoCookieCaption = "no cookie";

// The first 8 digits of a cookie that is a token, else kNoCookieCaption.
std::string cookieCaption(std::string_view cookie);

// An address's pin as the store keeps it is an AddressPin (changes.h).

// An address's pin as the teacher sees it: never the whole cookie.
struct PinView {
    std::string address;
    std::string cookieCaption;
    std::string networkAddress;
    std::int64_t lastSeen = 0;
    std::int64_t pinnedSince = 0;
    bool operator==(const PinView&) const = default;
};

// Refused presses of one address from one computer, folded into one entry.
struct PinConflict {
    std::string address;
    std::string cookieCaption; // of the computer that tried
    std::string computer;      // names that computer on the teacher's page: opaqueId of its key
    std::string networkAddress;
    std::int64_t at = 0;     // the latest of them
    std::size_t presses = 0; // how many, since the entry was made
    bool operator==(const PinConflict&) const = default;
};

// Every room's pins, in memory. Single-threaded: the HTTP thread owns it. Rooms are bounded by
// the caller's room checks; within a room, pins and conflicts are bounded, and so is the table
// of new pins per network address.
class AddressPins {
public:
    enum class ClaimResult {
        Pinned,     // the address was not pinned (or its pin idle): now pinned to this computer
        Accepted,   // pinned to this computer
        Refused,    // pinned to another computer; recorded as a conflict
        TooManyNew, // a new pin past the limit of new pins from this network address
        RoomFull,   // a new pin in a room that holds its most pins, none of them idle
    };

    // A school day: a computer's name stays its own from morning to afternoon without a press.
    static constexpr std::int64_t kDefaultIdleExpiry = 8 * 60 * 60;
    // The program presses every 25 s while it runs: a cookie unheard for ten of those has gone.
    static constexpr std::int64_t kCookieQuietSeconds = 250;
    // New pins per network address and room within the window. A room of 40 computers behind
    // one address (a NAT or a terminal server) pins its names within the first minutes of the
    // day, with room for mistyped names; a script from one address squats at most this many
    // names per window instead of a whole room at once.
    static constexpr std::size_t kDefaultMaxNewPins = 60;
    static constexpr std::int64_t kDefaultNewPinWindow = 10 * 60;
    // Network addresses whose new pins are counted; past it, the one whose latest new pin is
    // the oldest is forgotten.
    static constexpr std::size_t kDefaultTrackedSources = 4096;

    explicit AddressPins(std::int64_t idleExpiry = kDefaultIdleExpiry,
                         std::size_t maxNewPins = kDefaultMaxNewPins,
                         std::size_t maxPinsPerRoom = RoomLimits{}.addressesPerRoom,
                         std::int64_t newPinWindow = kDefaultNewPinWindow,
                         std::size_t trackedSources = kDefaultTrackedSources);

    // A press of `address` (a valid mail address) by `computer` at `now`. A press that shows
    // neither a cookie nor a usable network address is refused and not recorded.
    ClaimResult claim(const std::string& room, const std::string& address, const Computer& computer,
                      std::int64_t now, std::vector<Change>& changes);
    // The teacher frees `address` for the next press; false when it had no pin.
    bool release(const std::string& room, const std::string& address, std::vector<Change>& changes);
    // The teacher gives `address` to the computer that tried it, named as conflicts() names it
    // (`computer`): the address is pinned to that computer's cookie and network address from
    // `now`, and its entry leaves the conflicts. False when there is no such entry.
    bool giveTo(const std::string& room, const std::string& address, const std::string& computer,
                std::int64_t now, std::vector<Change>& changes);
    // The teacher removed the name `address`; its pin goes with it. False when it had no pin.
    bool remove(const std::string& room, const std::string& address, std::vector<Change>& changes);

    // The pins that hold at `now`, in natural order of address.
    std::vector<PinView> pins(const std::string& room, std::int64_t now) const;
    // Newest first.
    std::vector<PinConflict> conflicts(const std::string& room) const;

    // The room's pins and conflicts leave memory (see MailRooms::forgetRoom).
    void forgetRoom(const std::string& room) { m_rooms.erase(room); }
    // Restores stored state at start-up; bounds hold as when claiming, nothing is reported.
    // A cookie that is no token is dropped.
    void restorePin(const std::string& room, const std::string& address, AddressPin pin);

private:
    struct Pin {
        AddressPin state;
        std::int64_t recordedSeen = 0; // lastSeen as the store last heard it
        // The last press with the pin's cookie; a restored pin counts from its last use.
        std::int64_t cookieSeen = 0;
    };
    struct Conflict {
        PinConflict shown;
        std::string key;    // computerKey of the computer that tried
        std::string cookie; // its cookie, when a token
    };
    struct Room {
        std::map<std::string, Pin, NaturalLess> pins;
        std::deque<Conflict> conflicts; // newest first
    };

    bool holds(const Pin& pin, std::int64_t now) const;
    bool mayPinNew(const std::string& sourceKey, std::int64_t now) const;
    // Releases the room's idle pins; true when that made room for one more.
    bool releaseIdle(const std::string& roomName, Room& room, std::int64_t now,
                     std::vector<Change>& changes);
    static void addConflict(Room& room, const std::string& address, const Computer& computer,
                            const std::string& key, std::int64_t now);
    // Takes the pin of `address` away; false when it had none.
    bool drop(const std::string& roomName, const std::string& address);

    std::int64_t m_idleExpiry;
    std::size_t m_maxNewPins;
    std::size_t m_maxPinsPerRoom;
    std::int64_t m_newPinWindow;
    std::unordered_map<std::string, Room> m_rooms;
    // New pins by room and network address.
    RecentEvents<std::int64_t, std::int64_t> m_newPins;
};

} // namespace pelirow::server
