#pragma once

#include "accounts.h"
#include "http_message.h"
#include "lesson.h"
#include "mailrooms.h"
#include "pins.h"
#include "result.h"
#include "room_limits.h"
#include "sessions.h"
#include "store.h"

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pelirow::server {

// The school's rooms as one whole: each room's addresses and mail, its lesson board and
// history, the addresses pinned to computers, and the store that keeps them. Every change the
// pages make goes through one of its use cases, which changes the state in memory, records
// what changed, and says when the reply may go: a press's reply once what it depends on is
// committed, a teacher's once everything before it is (afterStored). Single-threaded: the
// HTTP thread owns it; the store's answers come back to that thread through `io`.
class Classroom {
public:
    // Seconds since the epoch: the wall clock, or a test's.
    using Clock = std::function<std::int64_t()>;
    struct Settings {
        RoomLimits limits;
        std::int64_t pinIdleSeconds = 0;
        std::size_t maxNewAddresses = 0; // new pins per network address and hour
        // Delivered mail and archived lessons older than this many days are deleted; 0 keeps
        // everything. The teacher's page can change it (the store keeps that choice).
        int keepDays = 0;
        // The addresses file's rooms and names, made at every restore.
        std::vector<std::pair<std::string, std::string>> fixedAddresses;
        // The schools the addresses file gives its rooms, set at every restore.
        std::map<std::string, std::string> fixedSchools;
        TeacherSessions::Limits sessions;
    };
    static std::int64_t wallClock();

    Classroom(boost::asio::io_context& io, Store& store, Settings settings,
              Clock clock = &Classroom::wallClock);

    // Makes the rooms, lessons and pins from what the store holds and the addresses file
    // names: at start, and again after the store failed and works again.
    Result<> restore(StoredState& state);
    // When the store failed: tries it again and, once it works, restores from what it holds.
    void recover(bool stopping);
    // --- Rooms held by leases, when servers share the store (Store::leased): a room is served
    // here only while this server holds it. Otherwise every room is this server's.
    bool holds(const std::string& room) const
    {
        return !m_store.leased() || m_held.count(room) != 0;
    }
    // Whether this server serves `room` now, counting it as served now: a room another server
    // asks for is handed over once this one has not served it for a moment.
    bool serves(const std::string& room);
    enum class Reach { Held, Elsewhere, NoSuchRoom, Failed };
    // Takes `room` unless another live server holds it, with all the store has of it, then
    // calls `then`: at once when it is held already. `mayBeNew`: a teacher is making it.
    void reach(const std::string& room, bool mayBeNew, std::function<void(Reach)> then);
    // Renews this server's leases and lets go of the rooms it no longer holds; every
    // Store::kLeaseRenewMs.
    void renewLeases();
    std::size_t roomsHeld() const { return m_held.size(); }
    std::uint64_t roomsTaken() const { return m_roomsTaken; }
    std::uint64_t roomsLetGo() const { return m_roomsLetGo; }

    // Whether changes can be taken (the store is not being recovered).
    bool writable() const { return !m_store.failed(); }
    // Sends are refused while the store's disk is nearly full.
    bool lowOnSpace() { return m_store.lowOnSpace(); }
    std::int64_t now() const { return m_clock(); }

    const MailRooms& rooms() const { return m_rooms; }
    const LessonBoards& lessons() const { return m_lessons; }
    const AddressPins& pins() const { return m_pins; }
    bool knowsRoom(const std::string& room) const { return m_rooms.knowsRoom(room); }
    // The school a room belongs to; empty for none (the district's alone).
    std::string schoolOf(const std::string& room) const;
    // The language of a room's pupils' pages: Japanese unless a teacher chose another.
    Language languageOf(const std::string& room) const;
    // Whether a browser without the program's computer cookie puts a row on the room's board:
    // not unless a teacher lets it, so that a teacher's own browser adds no computer.
    bool countsBrowsers(const std::string& room) const { return m_browserRooms.count(room) != 0; }
    const TeacherSessions& sessions() const { return m_sessions; }

    // --- The pupils' use cases.

    // A press of a room's mail page: `to` empty only reads (a poll).
    struct Press {
        std::string room;
        std::string own;
        std::string to;
        std::string subject;
        std::string body;
        std::string token; // of the page pressed
        Computer computer;
    };
    struct Pressed {
        const Refusal* refusal = nullptr; // refused: nothing changed
        MailRooms::Listing listing;
        std::string_view note; // for the log: "poll", "send", "send made again", ...
        bool sent = false;
    };
    // Calls `done` exactly once: at once when refused or nothing is to be stored, else once the
    // press's changes and mail are committed (a failed commit is the refusal kStoreFailed).
    void press(Press press, std::function<void(Pressed)> done);
    // A step of the lesson by a computer, in a room the school has.
    // True when it is the computer's first of that step; a mail's text goes with SentMail.
    bool recordStep(const std::string& room, const Computer& computer, LessonStep step,
                    std::string_view subject = {}, std::string_view body = {});

    // --- The teacher's use cases. Each records its changes; the reply waits for afterStored.

    // Runs `then` on the HTTP thread once everything recorded so far is committed (false when
    // the commit failed).
    void afterStored(std::function<void(bool stored)> then);

    // A room of `school` (empty: of none); a room that exists keeps its school.
    MailRooms::MakeResult makeRoom(const std::string& room, const std::string& school = {});
    void setRoomSchool(const std::string& room, const std::string& school);
    void setRoomLanguage(const std::string& room, Language language);
    void setCountsBrowsers(const std::string& room, bool counted);
    MailRooms::RemoveResult removeRoom(const std::string& room);
    void pauseSending(const std::string& room, bool paused);
    // What became of a change of a room's listed names.
    enum class NameChange {
        Done,
        BadName,     // not an address, reserved, or like a listed name on a pupil's screen
        Listed,      // the new name is listed already
        Full,        // the room has as many names as it may
        NotListed,   // no such name in the room
        FromFile,    // a name of the addresses file
        MailWaiting, // mail waits for the name
    };
    void releaseAddress(const std::string& room, const std::string& address);
    // False when that computer's refused press is no longer kept.
    bool giveAddress(const std::string& room, const std::string& address,
                     const std::string& computer);
    NameChange removeAddress(const std::string& room, const std::string& address);
    MailRooms::WithdrawResult withdraw(const std::string& room, std::int64_t mailId);
    // A notice to every address of the room, or to `to` alone.
    struct Notice {
        enum class Outcome { Sent, UnknownRecipient, BadText, Refused };
        Outcome outcome = Outcome::Refused;
        std::size_t mails = 0;
    };
    Notice notice(const std::string& room, const std::string& to, const std::string& subject,
                  const std::string& body);
    // The mail `id` to the teacher counts as read from now on, when it was unread: opened on
    // the teacher's page. Its place under the room's bounds is free again.
    bool teacherRead(const std::string& room, std::int64_t id);
    // The teacher lists a name in the room, renames one, or takes one off the list. A name of
    // the addresses file stays as the file gives it; mail waiting for a name keeps it listed
    // under that name (it is refused a rename, not followed).
    NameChange addAddress(const std::string& room, const std::string& address);
    NameChange renameAddress(const std::string& room, const std::string& address,
                             const std::string& to);
    // Every mail of the room, delivered or not, its board and its history are gone.
    void clearRoom(const std::string& room);
    LessonBoards::ArchiveResult archiveLesson(const std::string& room, const std::string& label);
    // False when the board shows no such row.
    bool removeRow(const std::string& room, const std::string& key);
    // The room's lesson anonymous or not, while its board is empty. An anonymous lesson stores
    // no row of a computer, no mail to spam_Mail and no explanation sent back for one.
    LessonBoards::AnonymityResult setAnonymous(const std::string& room, bool anonymous);
    // 0 to 3650; false for anything else.
    bool setKeepDays(std::int64_t days);
    int keepDays() const { return m_settings.keepDays; }
    // Deletes what is older than the days to keep, if any are set: at start, once a day, and
    // when the days change.
    void expireOld();

    // --- The teachers' sessions, and the audit trail of what they change.

    // Where the sessions of a store that servers share are looked up, with every use: another
    // server may have opened or ended one.
    using SessionSource =
        std::function<Result<std::optional<TeacherSession>>(const std::string& tokenHash)>;
    void lookUpSessionsIn(SessionSource source) { m_sessionSource = std::move(source); }
    TeacherSessions::Opened openSession(const std::string& account);
    // The session of a cookie's token, used now; nothing when it has ended.
    std::optional<TeacherSessions::Found> findSession(std::string_view cookieToken);
    void endSession(std::string_view cookieToken);
    // Every session of `account`, on every browser; how many there were.
    std::size_t endSessions(const std::string& account);
    // A row of the audit trail: `who` changed `what` in `room` (empty: in no room). Its school
    // is the room's, or else the account's.
    void audit(const Account& who, const std::string& room, const std::string& what);

private:
    // A request for a room held elsewhere waits this long for it at most, asking every
    // kAskAgainMs.
    static constexpr int kWaitForRoomMs = 8000;
    static constexpr int kAskAgainMs = 250;
    // Takes `room` for those waiting for it, asking again until `until` while it is held
    // elsewhere.
    void take(const std::string& room, bool mustExist, std::chrono::steady_clock::time_point until);
    // Every room's state, as the store holds it (`only`: that room's, which `state` holds).
    Result<> restoreRooms(StoredState& state, const std::string* only);
    // The room taken with its lease at `epoch`, as the store holds it, with ids from `firstId`.
    void adopt(const std::string& room, std::int64_t epoch, std::int64_t firstId,
               StoredState& state);
    // Everything of `room` leaves memory: the store is about to give it again, or has it no more.
    void forget(const std::string& room);
    // The room is no longer this server's (lost at `epoch`; 0: whichever).
    void letGo(const std::string& room, std::int64_t epoch = 0);
    void recordSessions(std::vector<Change> changes);
    // `room` of `school` from now on, in memory and in `changes`; nothing when it is already.
    void putRoomSchool(const std::string& room, const std::string& school,
                       std::vector<Change>& changes);
    // What expireOld() deletes, added to `changes`.
    void expireOld(std::vector<Change>& changes);
    // Commits, then runs `then` on the HTTP thread with the outcome.
    void whenCommitted(std::vector<Change> changes, std::vector<NewMail> mails,
                       std::function<void(bool committed)> then);
    // The pupil's first mail to spam_Mail is answered by the teacher's explanation.
    void explainLesson(const std::string& room, const std::string& address);
    // A refusal of the press before anything changed.
    const Refusal* checkPress(Press& press);

    boost::asio::io_context& m_io;
    Store& m_store;
    Settings m_settings;
    Clock m_clock;
    MailRooms m_rooms;
    LessonBoards m_lessons;
    AddressPins m_pins;
    TeacherSessions m_sessions;
    std::map<std::string, std::string> m_roomSchools;
    std::map<std::string, Language> m_roomLanguages;
    std::set<std::string> m_browserRooms; // rooms that count browsers without a cookie
    bool m_recovering = false;
    struct Held {
        std::int64_t epoch = 0;
        std::chrono::steady_clock::time_point served;
    };
    std::map<std::string, Held> m_held; // rooms held by lease
    // Who waits for a room being taken; bounded by kMaxWaitingForRoom.
    std::map<std::string, std::vector<std::function<void(Reach)>>> m_reaching;
    std::int64_t m_idBlock = 0;        // the first id of the block ids are given from
    std::set<std::string> m_madeRooms; // as the store last listed them
    SessionSource m_sessionSource;
    bool m_renewing = false;
    std::uint64_t m_roomsTaken = 0;
    std::uint64_t m_roomsLetGo = 0;
};

} // namespace pelirow::server
