#pragma once

#include "catalog.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace pelirow::server {

// What the state in memory (the rooms, the lesson's boards, the pins) reports as changed, for the
// store to record after the fact: one struct per kind of change, each with what the store needs
// to replay it. The store applies them in the order they were made.

// Board rows and archived lessons as lesson.h defines them; a change shares them, never changes
// them.
struct LessonRow;
struct ArchivedLesson;
struct LessonCounts;
using LessonRowPtr = std::shared_ptr<const LessonRow>;
using ArchivedLessonPtr = std::shared_ptr<const ArchivedLesson>;
using LessonCountsPtr = std::shared_ptr<const LessonCounts>;

// An address's pin as the store keeps it (pins.h). Times in seconds since the epoch.
struct AddressPin {
    std::string cookie; // a token, or empty when the pinning computer had none
    std::string networkAddress;
    std::int64_t pinnedSince = 0;
    std::int64_t lastSeen = 0; // the last accepted press
    bool operator==(const AddressPin&) const = default;
};

// --- The rooms and their mail (mailrooms.h).

// `address` is listed in `room` from now on.
struct AddressAdded {
    std::string room;
    std::string address;
};
// The teacher took `address` off the list of `room`.
struct AddressRemoved {
    std::string room;
    std::string address;
};
// The mails `mailIds` reached their recipient: confirmed by a press, or read by the teacher.
struct MailDelivered {
    std::vector<std::int64_t> mailIds;
    std::string room;
};
// A page served to `address` in `room` under `token` lists the waiting mails `mailIds`.
struct PageIssued {
    std::string room;
    std::string address;
    std::string token;
    std::vector<std::int64_t> mailIds;
};
// The page `token` is no longer open: it was confirmed, or its address has too many open.
struct PageDropped {
    std::string token;
    std::string room;
};
// `room` exists from now on.
struct RoomMade {
    std::string room;
};
// `room` is gone, with its addresses, open pages, pins and waiting sends; it is no longer
// paused.
struct RoomRemoved {
    std::string room;
};
// `address` sent a mail (`digest`) whose reply page is `replyToken`: not yet acknowledged.
struct SendPending {
    std::string room;
    std::string address;
    std::string replyToken;
    std::string digest;
};
// The reply page of `address`'s last send arrived.
struct SendAcknowledged {
    std::string room;
    std::string address;
};
// Sends in `room` are refused until SendingResumed.
struct SendingPaused {
    std::string room;
};
struct SendingResumed {
    std::string room;
};
// The waiting mail `mailId` is never delivered.
struct MailWithdrawn {
    std::int64_t mailId = 0;
    std::string room;
};
// Every mail of `room`, delivered or not, to spam_Mail too, is gone, with its open pages and
// waiting sends.
struct RoomMailCleared {
    std::string room;
};
// Mail delivered before `deliveredBefore` (seconds since the epoch) is gone.
struct MailExpired {
    std::int64_t deliveredBefore = 0;
};
// The teacher keeps delivered mail and archived lessons for `days` days (0: for ever).
struct KeepDaysSet {
    int days = 0;
};

// --- The lesson's boards (lesson.h).

// The board of `room` holds `row` under row->key, in place of any row before.
struct StepRecorded {
    std::string room;
    LessonRowPtr row;
};
// The board of `room` no longer holds `key`.
struct RowRemoved {
    std::string room;
    std::string key;
};
// `key` in `room` is called `name`, named last of all; `row`, when set, is its board row as it
// now stands.
struct ComputerNamed {
    std::string room;
    std::string key;
    std::string name;
    LessonRowPtr row;
};
// `key` in `room` has no name any more.
struct NameForgotten {
    std::string room;
    std::string key;
};
// The board of lesson->room is empty and `lesson` joins the history, with the room's mail to
// spam_Mail filed under it; an anonymous lesson with its counts alone.
struct LessonArchived {
    ArchivedLessonPtr lesson;
};
// The lesson `lessonId` leaves the history of `room`, with the mail to spam_Mail filed under it.
struct LessonDropped {
    std::string room;
    std::int64_t lessonId = 0;
};
// The lesson of `room` is anonymous from now on (its board counts computers and keeps no row of
// one), or no longer. It is set only while the board is empty. Turned on, the room's mail to
// spam_Mail that no lesson holds goes too: no row of the board shows it any more.
struct LessonAnonymitySet {
    std::string room;
    bool anonymous = false;
};
// The anonymous board of `room` stands at `counts`: how many computers took part and how many
// reached each step. Empty counts (no computer) leave nothing.
struct AnonymousCounted {
    std::string room;
    LessonCountsPtr counts;
};

// --- The addresses pinned to computers (pins.h). Conflicts are not recorded.

// `address` in `room` is pinned afresh as `pin`, in place of any pin before.
struct AddressPinned {
    std::string room;
    std::string address;
    AddressPin pin;
};
// The pin of `address` stands as `pin`: it followed its cookie or took one.
struct PinMoved {
    std::string room;
    std::string address;
    AddressPin pin;
};
// The pin of `address` stands as `pin`: only its lastSeen is later.
struct PinSeen {
    std::string room;
    std::string address;
    AddressPin pin;
};
// `address` in `room` has no pin: released by the teacher or, in a full room, for being idle.
struct PinReleased {
    std::string room;
    std::string address;
};
// `address` in `room` has no pin, because the teacher removed the name.
struct PinRemoved {
    std::string room;
    std::string address;
};

// --- The teachers' sessions and what they do (sessions.h, classroom.h).

// A signed-in teacher as the store keeps it: a hash of the cookie's token, never the token.
struct TeacherSession {
    std::string tokenHash;
    std::string account;
    std::string label; // names the session in the log: random, and no secret
    std::int64_t startedAt = 0;
    std::int64_t lastUse = 0;
    // In memory: the last use the store holds, which trails lastUse by at most a minute.
    std::int64_t storedUse = 0;
};
struct SessionOpened {
    TeacherSession session;
};
struct SessionUsed {
    std::string tokenHash;
    std::int64_t lastUse = 0;
};
struct SessionEnded {
    std::string tokenHash;
};
// Sessions begun before `startedBefore` are past their absolute limit, and gone.
struct SessionsExpired {
    std::int64_t startedBefore = 0;
};
// `room` belongs to `school` from now on (empty: to none, which the district alone reaches).
struct RoomSchoolSet {
    std::string room;
    std::string school;
};
// The pupils' pages of `room` speak `language` from now on.
struct RoomLanguageSet {
    std::string room;
    Language language = Language::Japanese;
};
// Lesson steps of a browser without the program's computer cookie put a row on the board of
// `room` from now on (`counted`), or no longer.
struct RoomBrowsersCounted {
    std::string room;
    bool counted = false;
};
// A row of the audit trail: a teacher's change, or a deletion the server made by itself.
struct AuditRow {
    std::int64_t id = 0; // given by the store
    std::int64_t at = 0;
    std::string account; // empty: the server itself
    std::string role;
    std::string school; // whose rows these are: the room's school, or the account's
    std::string room;
    std::string what;
};
struct Audited {
    AuditRow row;
};
// Rows of the audit trail from before `before` are gone.
struct AuditExpired {
    std::int64_t before = 0;
};

using Change =
    std::variant<AddressAdded, AddressRemoved, MailDelivered, PageIssued, PageDropped, RoomMade,
                 RoomRemoved, SendPending, SendAcknowledged, SendingPaused, SendingResumed,
                 MailWithdrawn, RoomMailCleared, MailExpired, KeepDaysSet, StepRecorded, RowRemoved,
                 ComputerNamed, NameForgotten, LessonArchived, LessonDropped, LessonAnonymitySet,
                 AnonymousCounted, AddressPinned, PinMoved, PinSeen, PinReleased, PinRemoved,
                 SessionOpened, SessionUsed, SessionEnded, SessionsExpired, RoomSchoolSet, Audited,
                 AuditExpired, RoomLanguageSet, RoomBrowsersCounted>;

} // namespace pelirow::server
