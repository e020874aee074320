#pragma once

#include "catalog.h"
#include "changes.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pelirow::server {

// The web-safety lesson as the teacher's board shows it: which computers opened the offer page,
// followed its link to the trap and sent the prepared mail to spam_Mail, and which told the
// teacher that the page looked suspicious (the outcome the lesson hopes for).

inline constexpr std::size_t kMaxLessonRowsPerRoom = 500;
// Rows one network address may add to a board: a room of 40 behind one address (a NAT, a
// terminal server) with room to spare, but never the whole board, so that a script from one
// address cannot push the real pupils off it.
inline constexpr std::size_t kMaxLessonRowsPerNetworkAddress = 100;
inline constexpr std::size_t kMaxArchivedLessonsPerRoom = 200;
// Computers whose mail address is remembered, per room. The one named longest ago is forgotten
// first; the mail page names a computer at every press, so it is learnt again.
inline constexpr std::size_t kMaxNamedComputersPerRoom = 1000;
// Mail text (subjects and bodies) that one board holds. A class of 60 fits with every body at the
// mail page's limit; past it a body is kept only as far as it fits.
inline constexpr std::size_t kMaxBoardTextBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxLessonLabelChars = 40;
inline constexpr std::size_t kMaxNetworkAddressBytes = 64;

// A classroom computer as a request shows it: the mail page's cookie, if any, and the peer.
struct Computer {
    std::string cookie;
    std::string networkAddress;
};

// The row key: the cookie when it has the form of the server's computer cookies (the caller has
// checked that the server gave it), else "address:" and the network address (printable ASCII,
// at most kMaxNetworkAddressBytes). A cookie has no ':', so the two never meet. Empty when
// neither is usable.
std::string computerKey(const Computer& computer);
bool isComputerKey(std::string_view key);
// The key of a row that stands for every record of one computer name (see LessonBoards::board).
std::string nameKey(std::string_view name);

enum class LessonStep { OpenedOffer, FollowedTrap, SentMail, Recognised };
inline constexpr std::size_t kLessonStepCount = 4;
constexpr std::size_t stepIndex(LessonStep step)
{
    return static_cast<std::size_t>(step);
}

struct LessonRow {
    std::string key;
    std::string name; // the computer's mail address, once known
    // Seconds since the epoch of each step's first occurrence, by stepIndex; 0 = not yet.
    std::array<std::int64_t, kLessonStepCount> firstAt{};
    // The last mail to spam_Mail, as sent.
    std::string subject;
    std::string body;

    std::int64_t at(LessonStep step) const { return firstAt[stepIndex(step)]; }
    // The earliest step's time; 0 for a row without steps.
    std::int64_t firstStepAt() const;
    bool operator==(const LessonRow&) const = default;
};
// Rows are shared (LessonRowPtr, changes.h) with archived lessons and change records, never
// changed in place.
// How a row's computer is shown: its mail address; without one, its network address when the
// key is one (a cookie is shown nowhere).
std::string shownComputer(Language language, const LessonRow& row);

struct LessonCounts {
    std::size_t computers = 0;
    std::array<std::size_t, kLessonStepCount> steps{}; // rows that reached each step, by stepIndex

    std::size_t of(LessonStep step) const { return steps[stepIndex(step)]; }
    bool operator==(const LessonCounts&) const = default;
};
LessonCounts countRows(const std::vector<LessonRowPtr>& rows);

struct ArchivedLesson {
    std::int64_t id = 0; // unique across rooms; a later archive has a larger id
    std::string room;
    std::string label;
    std::int64_t archivedAt = 0;
    std::vector<LessonRowPtr> rows; // in board order; none for an anonymous lesson
    LessonCounts counts;
    bool anonymous = false; // filed from an anonymous board: the counts are all there is
};

struct LessonLabelGroup {
    std::string label;
    std::vector<ArchivedLessonPtr> lessons; // newest first, every room
};

// Class labels: 1 to kMaxLessonLabelChars characters of valid UTF-8, not only spaces, without
// control characters, line or paragraph separators or direction controls. Markup and quotes
// are allowed; pages escape them.
enum class LabelProblem { None, Empty, TooLong, BadCharacter };
LabelProblem checkLessonLabel(std::string_view label);

// Every room's board, the names of its computers and its archived lessons, in memory.
// Single-threaded: the HTTP thread owns it. Rooms are bounded by the caller's room checks.
//
// A room's lesson may be anonymous, where the law forbids results per pupil: its board counts
// how many computers took part and how many reached each step, and records no row of a computer
// (no key, name, time or mail text), neither on the board nor in the lesson it is filed as. The
// changes it reports hold the counts alone, and the computers' names stay in memory only.
class LessonBoards {
public:
    enum class RecordResult {
        Recorded,           // the step's first occurrence for this computer
        Repeated,           // its time stays; a mail still replaces the last mail's text
        BoardFull,          // a new computer past kMaxLessonRowsPerRoom: nothing recorded
        TooManyFromAddress, // a new computer past kMaxLessonRowsPerNetworkAddress: the same
        NotAComputer,       // no usable key
    };
    enum class NameResult { Named, Unchanged, BadName, NotAComputer };
    struct ArchiveResult {
        enum class Outcome { Archived, EmptyBoard, BadLabel };
        Outcome outcome = Outcome::EmptyBoard;
        LabelProblem labelProblem = LabelProblem::None;
        ArchivedLessonPtr lesson; // when Archived
    };
    enum class AnonymityResult {
        Set,
        Unchanged,
        BoardNotEmpty, // rows or counts on the board: nothing changed
    };

    // `subject` and `body` count only for SentMail. They are kept up to kMaxSubjectChars
    // characters and kMaxBodyBytes bytes, and within the board's kMaxBoardTextBytes; always cut
    // at a character. On an anonymous board, Recorded means the step was counted for this
    // computer (a computer is known by its key and by its name), and no text is kept.
    RecordResult record(const std::string& room, const Computer& computer, LessonStep step,
                        std::int64_t now, std::vector<Change>& changes,
                        std::string_view subject = {}, std::string_view body = {});
    // `name` must be a valid mail address. Naming again with the same name changes nothing.
    NameResult nameComputer(const std::string& room, const std::string& key,
                            const std::string& name, std::vector<Change>& changes);
    // `key`: a record's, or a name's (nameKey), which removes every record of that name.
    bool removeRow(const std::string& room, const std::string& key, std::vector<Change>& changes);
    // Files the board as board(room, listed) shows it in a new archived lesson and empties it;
    // the computers' names stay. A board without any step is not filed. An anonymous board is
    // filed as its counts, and which computers they counted is forgotten.
    ArchiveResult archive(const std::string& room, const std::string& label, std::int64_t now,
                          std::vector<Change>& changes,
                          const std::vector<std::string>& listed = {});

    // Lessons archived before `before` (seconds since the epoch) leave the history, in every
    // room.
    void dropLessonsBefore(std::int64_t before, std::vector<Change>& changes);
    // The room's board and its history are emptied; the computers' names stay.
    void clearRoom(const std::string& room, std::vector<Change>& changes);
    // Turns the room's anonymous lesson on or off, only while its board is empty (no row, no
    // count), so that rows and counts never stand on one board. Turned on, the names of the
    // room's computers leave the store (they stay in memory, to count a computer once under its
    // name); turned off, they are recorded again.
    AnonymityResult setAnonymous(const std::string& room, bool anonymous,
                                 std::vector<Change>& changes);
    bool anonymous(const std::string& room) const;

    // The records, one per computer key, by first step time, then key.
    std::vector<LessonRowPtr> rows(const std::string& room) const;
    // The board as the teacher reads it: one row per computer name, every name of `listed` (the
    // room's address list) included, also those that took no step yet; in natural name order,
    // then the computers not named yet, by their first step. A name whose program started again
    // (a new cookie, a new record) is still one row (key nameKey(name)): each step at its first
    // time, the text of the mail sent last. The teacher's address is no computer. An anonymous
    // board has no rows.
    std::vector<LessonRowPtr> board(const std::string& room,
                                    const std::vector<std::string>& listed) const;
    // The board's counts; an anonymous board's are the computers that took part.
    LessonCounts counts(const std::string& room, const std::vector<std::string>& listed = {}) const;
    std::string nameOf(const std::string& room, const std::string& key) const;
    // Newest (last archived) first.
    std::vector<ArchivedLessonPtr> history(const std::string& room) const;
    // Every room's lessons by label, labels in natural order.
    std::vector<LessonLabelGroup> history() const;
    // nullptr when unknown or dropped.
    ArchivedLessonPtr archived(std::int64_t id) const;

    // Restore stored state at start-up; bounds hold as when recording, nothing is reported.
    // Names in the order they were last named, oldest first.
    // The room's board, names and history leave memory (see MailRooms::forgetRoom).
    void forgetRoom(const std::string& room);
    // Lesson ids given from now on are `id` or above.
    void reserveIdsFrom(std::int64_t id) { m_nextLessonId = std::max(m_nextLessonId, id); }
    std::int64_t nextLessonId() const { return m_nextLessonId; }
    void restoreName(const std::string& room, const std::string& key, const std::string& name);
    void restoreRow(const std::string& room, LessonRow row);
    // Lessons in any order, each with its rows in board order. Counts are worked out again from
    // `lesson.rows`, but for an anonymous lesson, whose counts are kept as they come.
    void restoreLesson(ArchivedLesson lesson);
    // The room's lesson is anonymous, and its board stands at `counts`.
    void restoreAnonymous(const std::string& room);
    void restoreAnonymousCounts(const std::string& room, const LessonCounts& counts);

private:
    struct Name {
        std::string name;
        std::uint64_t order = 0;
    };
    // An anonymous board: its counts, and which computers they counted. Each computer counted is
    // a number; its key and its name stand for it as keyed hashes, under a key that this object
    // makes and never gives away, with the steps it was counted for (bits by stepIndex). All of
    // it but the counts lives in memory only: after a restart the counts come back from the
    // store without the computers, and a computer that takes a step again is counted again.
    struct Tally {
        LessonCounts counts;
        std::unordered_map<std::string, std::size_t> computerOf; // hash -> computer
        std::unordered_map<std::size_t, std::uint8_t> stepsOf;   // computer -> steps
        std::size_t nextComputer = 0;

        std::optional<std::size_t> find(const std::string& id) const;
        // The computers `from` and `into` are one, `into`: what both were counted for counts once.
        void merge(std::size_t from, std::size_t into);
    };
    struct Room {
        std::map<std::string, LessonRowPtr> board;
        std::size_t boardTextBytes = 0; // subjects and bodies on the board
        // Rows (on an anonymous board, computers) each network address added to the board since
        // it was last emptied.
        std::unordered_map<std::string, std::size_t> rowsFrom;
        std::unordered_map<std::string, Name> names;
        std::deque<ArchivedLessonPtr> lessons; // ascending id
        bool anonymous = false;
        Tally tally;
    };

    const Room* findRoom(const std::string& name) const;
    void setName(const std::string& roomName, Room& room, const std::string& key,
                 const std::string& name, std::vector<Change>* changes);
    void addLesson(Room& room, ArchivedLessonPtr lesson, std::vector<Change>* changes);
    // The keyed hash that stands for a computer's key or name on an anonymous board.
    std::string tallyId(std::string_view keyOrName);
    RecordResult count(const std::string& roomName, Room& room, const std::string& key,
                       const std::string& networkAddress, LessonStep step,
                       std::vector<Change>& changes);
    // The computer known by `key` is the one known by the name `name`: the two count as one.
    void join(const std::string& roomName, Room& room, const std::string& key,
              const std::string& name, std::vector<Change>& changes);

    std::string m_tallyKey; // made at the first anonymous step
    std::unordered_map<std::string, Room> m_rooms;
    std::unordered_map<std::int64_t, ArchivedLessonPtr> m_lessons;
    std::int64_t m_nextLessonId = 1;
    std::uint64_t m_nextNameOrder = 1;
};

// RFC 4180 cell, always quoted. Text that a spreadsheet would read as a formula (starting with
// = + - @ tab CR or a full-width = + - @) gets a leading apostrophe, so it shows as text.
std::string csvCell(std::string_view text);
// "2026-12-16 10:15:30" in the server's local time; empty for 0.
std::string lessonTimeText(std::int64_t when);
// UTF-8 with a byte order mark, a header row, a row per computer, CRLF line ends.
std::string lessonCsv(Language language, const std::vector<LessonRowPtr>& rows);
// The same of an anonymous lesson: a header row and one row of counts.
std::string lessonCountsCsv(Language language, const LessonCounts& counts);

// A download's file name, "lesson-ROOM-LABEL-YYYY-MM-DD.csv" with the local date of `when`;
// the root room as "root", nothing for an empty label. Characters unsafe in a file name
// or a header become '_'. `ascii` also replaces every other non-ASCII character and '%'.
struct CsvFileName {
    std::string utf8;
    std::string ascii;
};
CsvFileName csvFileName(std::string_view room, std::string_view label, std::int64_t when);

} // namespace pelirow::server
