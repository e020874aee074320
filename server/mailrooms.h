#pragma once

#include "changes.h"
#include "room_limits.h"
#include "secrets.h"
#include "text.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace pelirow::server {

inline constexpr std::size_t kMaxMailsPerPage = 50;
// A page's listed mail, as served: a classroom's page, which a slow reader cannot make large.
// A single mail above it is still listed, on a page of its own.
inline constexpr std::size_t kMaxListedBytesPerPage = 256 * 1024;

// A mail waiting for its recipient, kept as typed; it is escaped only when a page serves it.
struct Mail {
    std::int64_t id = 0;
    std::string recipient;
    std::string sender;
    std::string dateText;
    std::string subject;
    std::string body;
    std::size_t servedBytes = 0; // of its entry on a page
    std::size_t typedBytes() const
    {
        return recipient.size() + sender.size() + dateText.size() + subject.size() + body.size();
    }
};
using MailPtr = std::shared_ptr<const Mail>;

// The mail's entry as a page serves it: sender#c#date#c#subject#c#body#s#, escaped, with
// markers in its text broken.
void appendMailEntry(std::string& out, const Mail& mail);

std::shared_ptr<Mail> makeMail(std::int64_t id, std::string_view sender, std::string_view recipient,
                               std::string_view dateText, std::string_view subject,
                               std::string_view body);

// What makes two sends the same send: the page it was pressed on (its token), recipient, subject
// and body (a keyed hash, as hex). A send made again after its reply was lost is pressed on the
// same page, opened again at its form's address; a program started afresh loads a new page, so
// the same text sent from it is a new mail.
std::string sendDigest(std::string_view pageToken, std::string_view recipient,
                       std::string_view subject, std::string_view body);

// Addresses, undelivered mail and open pages of every room, in memory. Single-threaded: the
// HTTP thread owns it. A mail is delivered only when a press carries the token of a page that
// listed it, which proves that page arrived.
class MailRooms {
public:
    struct Listing {
        std::vector<MailPtr> mails;
        std::string token;
        bool addressListFull = false;
        // For a send: the id the new mail got (0 for a send to spam_Mail), or that it was the
        // last send made again and nothing new is to be stored.
        std::int64_t mailId = 0;
        bool repeatedSend = false;
        // A send past a bound: nothing changed, and the press is refused.
        enum class Refusal {
            None,
            Paused, // the teacher has paused sending in the room
            RecipientFull,
            RoomFull,
            ServerFull,
            SpamFull,
            TeacherFull, // the teacher has not yet read the room's or this computer's mail
            TooFast
        };
        Refusal refusal = Refusal::None;
    };
    // A send as the press carries it.
    struct Outgoing {
        std::shared_ptr<Mail> mail; // null for a send to spam_Mail
        std::string digest;         // sendDigest() of it
        std::int64_t sentAt = 0;    // seconds since the epoch
    };

    explicit MailRooms(RoomLimits limits = {});
    const RoomLimits& limits() const { return m_limits; }

    // Rooms are made by the school: the root room ("") always exists; every other room was
    // named in the addresses file or made on the teacher's page. Pages of any other room are
    // not served, and a press for one stores nothing.
    bool knowsRoom(const std::string& room) const { return m_rooms.count(room) != 0; }
    // Every room, the root room first, in natural order.
    std::vector<std::string> roomNames() const;
    std::size_t roomCount() const { return m_rooms.size(); }
    enum class MakeResult { Made, Exists, BadName, Full };
    // `changes` gets a RoomMade for a room that is kept in the store; a room of the addresses
    // file is made again at every start and passes none.
    MakeResult makeRoom(const std::string& room, std::vector<Change>* changes);
    enum class RemoveResult { Removed, Unknown, RootRoom, MailWaiting };
    // A room with mail not yet delivered stays: removing it would lose that mail.
    RemoveResult removeRoom(const std::string& room, std::vector<Change>& changes);
    // The teacher takes a name off the room's list; mail waiting for it stays. False when the
    // name is not listed, or is a fixed address of the addresses file.
    bool removeAddress(const std::string& room, const std::string& address,
                       std::vector<Change>& changes);
    bool listed(const std::string& room, const std::string& address) const;
    // The teacher lists `address` in the room: kept in the store like a name that pressed.
    // The caller checks that it is a valid address of no one reserved.
    enum class AddResult { Added, Listed, Full, NoSuchRoom };
    AddResult addAddress(const std::string& room, const std::string& address,
                         std::vector<Change>& changes);
    // Whether `address` is a name of the addresses file, listed at every start.
    bool isFixed(const std::string& room, const std::string& address) const;
    // The listed names of a room, in natural order.
    std::vector<std::string> addresses(const std::string& room) const;
    // The listed name that `address` looks like on a pupil's screen without being it
    // (addressLookKey), or empty: none, or `address` is listed itself.
    std::string lookalikeOf(const std::string& room, const std::string& address) const;

    // Everything of `room` leaves memory, as if the server had never heard of it (the root room
    // stays, empty): another server serves it now, or the store is about to give it again.
    void forgetRoom(const std::string& room);
    // The highest mail id given so far.
    std::int64_t lastMailId() const { return m_lastMailId; }

    // Fixed addresses from the addresses file: listed, never stored.
    void addFixedAddress(const std::string& room, const std::string& address);
    // Restores stored state at start-up.
    void restoreAddress(const std::string& room, const std::string& address);
    void restoreMail(const std::string& room, MailPtr mail);
    void restorePage(const std::string& room, const std::string& address, const std::string& token,
                     const std::vector<std::int64_t>& mailIds);
    void restorePendingSend(const std::string& room, const std::string& address,
                            const std::string& token, const std::string& digest);
    // Mail ids are given here, before the store writes the mail: every id above the highest
    // the store has ever held.
    void restoreLastMailId(std::int64_t id) { m_lastMailId = std::max(m_lastMailId, id); }

    // A press from `own` that carries `token`: confirms what that page listed, registers `own`,
    // and lists what is undelivered for `own` under a fresh token.
    //
    // With `send`, the press also sends a mail, which joins its recipient's undelivered mail
    // under a new id, unless it repeats `own`'s last send: a send counts as acknowledged once a
    // press from `own` carries its reply page's token; until then an identical send (the same
    // digest: pressed on the same page) is the same one made again, because its reply was lost,
    // and is answered without being stored.
    // A new send past a bound (RoomLimits) changes nothing and comes back refused.
    //
    // The changes go to the store, and the reply waits for their commit: should that fail,
    // this state is reloaded from the store.
    Listing press(const std::string& room, const std::string& own, std::string_view token,
                  std::vector<Change>& changes, const Outgoing* send = nullptr);

    // The served address list: each address followed by "#c#", in natural order.
    const std::string& addressListText(const std::string& room) const;

    std::size_t undeliveredCount(const std::string& room, const std::string& address) const;
    // What pupils send kTeacherAddress waits, counted and bounded like all mail, until the
    // teacher opens it: then it counts as read (delivered), and frees its place under the
    // room's bounds. False when `id` is no unread mail to the teacher.
    bool teacherRead(const std::string& room, std::int64_t id, std::vector<Change>& changes);
    // Whether `id` is a mail to the teacher not read yet.
    bool unreadByTeacher(const std::string& room, std::int64_t id) const;
    // Every unread mail to the teacher counts as read (a room that goes); how many there were.
    std::size_t teacherRead(const std::string& room, std::vector<Change>& changes);
    std::size_t unreadByTeacher(const std::string& room) const
    {
        return undeliveredCount(room, std::string(kTeacherAddress));
    }
    // Bytes of mail waiting, as typed: in one room, and in all.
    std::size_t waitingBytes(const std::string& room) const;
    std::size_t waitingBytes() const { return m_waitingBytes; }
    // Mails waiting in all rooms, and mails delivered (or read by the teacher) since the start.
    std::size_t waitingMails() const { return m_waitingMails; }
    std::uint64_t deliveries() const { return m_deliveries; }
    // Mail to spam_Mail the room keeps for the lesson under way: counted at start, and from
    // nought again once the teacher files the lesson.
    void restoreSpamMailCount(const std::string& room, std::size_t count);
    void lessonFiled(const std::string& room);

    // The teacher's notice to `recipients` of the room (every listed name when empty): a mail
    // from kTeacherAddress to each, which joins the address list. Empty when the room's
    // waiting mail has no room for it; nothing changes then.
    std::vector<std::shared_ptr<Mail>> notice(const std::string& room,
                                              std::vector<std::string> recipients,
                                              std::string_view dateText, std::string_view subject,
                                              std::string_view body, std::vector<Change>& changes);
    enum class WithdrawResult {
        Withdrawn,
        Listed,     // a page listed it: it may have reached its pupil already
        NotWaiting, // delivered, withdrawn before, or no such mail
    };
    WithdrawResult withdraw(const std::string& room, std::int64_t id, std::vector<Change>& changes);
    // Whether a page served to its recipient listed the waiting mail `id`: it may be on the
    // pupil's screen, and cannot be withdrawn.
    bool listedOnAPage(const std::string& room, std::int64_t id) const;
    // Every mail of the room, waiting or not, goes; the room and its names stay.
    void clearMail(const std::string& room, std::vector<Change>& changes);

    // While a room's sending is paused (a test), its sends are refused; polls, delivery and
    // the teacher's notices go on.
    bool sendingPaused(const std::string& room) const;
    // False when nothing changed (no such room, or already so).
    bool pauseSending(const std::string& room, bool paused, std::vector<Change>* changes);

private:
    struct Page {
        std::string token;
        std::vector<std::int64_t> mailIds;
    };
    struct Box {
        std::deque<MailPtr> undelivered; // ascending id
        std::deque<Page> openPages;      // oldest first
    };
    struct PendingSend {
        std::string replyToken;
        std::string digest;
    };
    // The sends of one address in the minute from `start`.
    struct SendWindow {
        std::int64_t start = 0;
        std::size_t count = 0;
    };
    struct Room {
        std::set<std::string, NaturalLess> addresses;
        // addressLookKey of each listed name, to the first name listed with it.
        std::unordered_map<std::string, std::string> lookKeys;
        // Mail to the teacher not yet read, by sender.
        std::unordered_map<std::string, std::size_t> teacherUnreadFrom;
        std::unordered_map<std::string, PendingSend> pendingSends; // by sender
        std::unordered_map<std::string, SendWindow> sendWindows;   // by sender
        std::size_t waitingBytes = 0;
        std::size_t waitingMails = 0;
        std::size_t spamMails = 0;
        bool paused = false;
        std::set<std::string> fixed; // of the addresses file: listed at every start
        std::unordered_map<std::string, Box> boxes;
        // The served list, made again when asked for after a change.
        mutable std::string listText;
        mutable bool listDirty = true;
    };

    Room& room(const std::string& name) { return m_rooms[name]; }
    // Lists `address`; false when it was listed already.
    static bool list(Room& room, const std::string& address);
    void addMail(Room& room, MailPtr mail);
    // A waiting mail leaves the counts: delivered, withdrawn or read by the teacher.
    void dropWaiting(Room& room, const Mail& mail);
    // Whether `send` from `own`, pressed with `token`, repeats its last send not yet
    // acknowledged.
    static bool isRepeat(const Room& room, const std::string& own, std::string_view token,
                         const Outgoing& send);
    // Which bound a new send would pass, if any; counts it in `own`'s minute when none.
    Listing::Refusal admit(Room& room, const std::string& own, const Outgoing& send);
    void confirm(const std::string& roomName, Room& room, Box& box, std::string_view token,
                 std::vector<Change>& changes);

    RoomLimits m_limits;
    std::unordered_map<std::string, Room> m_rooms;
    std::size_t m_waitingBytes = 0;
    std::size_t m_waitingMails = 0;
    std::uint64_t m_deliveries = 0;
    std::int64_t m_lastMailId = 0;
    static const std::string s_emptyText;
};

} // namespace pelirow::server
