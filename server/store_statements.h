#pragma once

#include "changes.h"
#include "sql_statement.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pelirow::server {

// Every statement the store's writer runs, prepared at once when the store opens. A statement
// is added with one line here, a member named for what it does with its SQL (and PostgreSQL's
// where it differs: SQLite's INSERT OR REPLACE and OR IGNORE), and used by that name. The
// tables are in store_schema.cpp.
// `sql`, a query of a table with a column `room` (or a column named so), narrowed to the room
// given as ?1 when `oneRoom`: "WHERE room = ?1", or "AND room = ?1" after a WHERE of its own,
// before any GROUP BY or ORDER BY.
std::string roomScoped(std::string_view sql, bool oneRoom);

struct StoreStatements {
    SqlStatement::List all; // first: each statement below enters it as it is made

    // Mail, and the addresses that have been seen.
    SqlStatement insertMail{all, "INSERT INTO mail (id, room, sender, recipient, date_text, "
                                 "sent_at, subject, body, delivered_at) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, nullif(?9, 0))"};
    SqlStatement insertSpam{all, "INSERT INTO spam_mail (room, sender, date_text, sent_at, "
                                 "subject, body) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"};
    SqlStatement markDelivered{
        all, "UPDATE mail SET delivered_at = ?1 WHERE id = ?2 AND delivered_at IS NULL"};
    SqlStatement withdrawMail{
        all, "UPDATE mail SET withdrawn_at = ?1 WHERE id = ?2 AND delivered_at IS NULL"};
    SqlStatement deleteOldMail{
        all, "DELETE FROM mail WHERE delivered_at IS NOT NULL AND delivered_at < ?1"};
    SqlStatement insertAddress{
        all, "INSERT OR IGNORE INTO address (room, address, first_seen) VALUES (?1, ?2, ?3)",
        "INSERT INTO address (room, address, first_seen) VALUES (?1, ?2, ?3) "
        "ON CONFLICT DO NOTHING"};
    SqlStatement deleteAddress{all, "DELETE FROM address WHERE room = ?1 AND address = ?2"};

    // Pages that list mail, and the sends waiting for theirs to be acknowledged.
    SqlStatement insertPage{all,
                            "INSERT OR REPLACE INTO page (token, room, address, issued_at, "
                            "mail_ids) VALUES (?1, ?2, ?3, ?4, ?5)",
                            "INSERT INTO page (token, room, address, issued_at, mail_ids) "
                            "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (token) DO UPDATE SET "
                            "room = excluded.room, address = excluded.address, issued_at = "
                            "excluded.issued_at, mail_ids = excluded.mail_ids, seq = DEFAULT"};
    SqlStatement deletePage{all, "DELETE FROM page WHERE token = ?1"};
    SqlStatement putPendingSend{
        all,
        "INSERT OR REPLACE INTO pending_send (room, address, token, digest) "
        "VALUES (?1, ?2, ?3, ?4)",
        "INSERT INTO pending_send (room, address, token, digest) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (room, address) DO UPDATE SET token = excluded.token, "
        "digest = excluded.digest"};
    SqlStatement deletePendingSend{all,
                                   "DELETE FROM pending_send WHERE room = ?1 AND address = ?2"};

    // Computers pinned to addresses.
    SqlStatement putPin{all,
                        "INSERT OR REPLACE INTO pin (room, address, cookie, network_address, "
                        "pinned_since, last_seen) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                        "INSERT INTO pin (room, address, cookie, network_address, pinned_since, "
                        "last_seen) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (room, address) "
                        "DO UPDATE SET cookie = excluded.cookie, network_address = "
                        "excluded.network_address, pinned_since = excluded.pinned_since, "
                        "last_seen = excluded.last_seen"};
    SqlStatement deletePin{all, "DELETE FROM pin WHERE room = ?1 AND address = ?2"};

    // Rooms, and everything a room holds.
    SqlStatement insertRoom{all, "INSERT OR IGNORE INTO room (name, made_at) VALUES (?1, ?2)",
                            "INSERT INTO room (name, made_at) VALUES (?1, ?2) "
                            "ON CONFLICT DO NOTHING"};
    SqlStatement deleteRoom{all, "DELETE FROM room WHERE name = ?1"};
    SqlStatement pauseRoom{all,
                           "INSERT OR IGNORE INTO paused_room (room, paused_at) VALUES (?1, ?2)",
                           "INSERT INTO paused_room (room, paused_at) VALUES (?1, ?2) "
                           "ON CONFLICT DO NOTHING"};
    SqlStatement resumeRoom{all, "DELETE FROM paused_room WHERE room = ?1"};
    SqlStatement deleteRoomAddresses{all, "DELETE FROM address WHERE room = ?1"};
    SqlStatement deleteRoomPages{all, "DELETE FROM page WHERE room = ?1"};
    SqlStatement deleteRoomPins{all, "DELETE FROM pin WHERE room = ?1"};
    SqlStatement deleteRoomPendingSends{all, "DELETE FROM pending_send WHERE room = ?1"};
    SqlStatement deleteRoomMail{all, "DELETE FROM mail WHERE room = ?1"};
    SqlStatement deleteRoomSpamMail{all, "DELETE FROM spam_mail WHERE room = ?1"};

    // The teacher's settings, and the key of the computers' cookies.
    SqlStatement putSetting{all, "INSERT OR REPLACE INTO setting (name, value) VALUES (?1, ?2)",
                            "INSERT INTO setting (name, value) VALUES (?1, ?2) "
                            "ON CONFLICT (name) DO UPDATE SET value = excluded.value"};

    // The lesson's boards: the computers' names and rows (lesson_store.cpp). A name named again
    // moves to the end of the naming order (its rowid is new).
    SqlStatement putLessonName{
        all, "INSERT OR REPLACE INTO lesson_name (room, key, name) VALUES (?1, ?2, ?3)",
        "INSERT INTO lesson_name (room, key, name) VALUES (?1, ?2, ?3) ON CONFLICT (room, key) "
        "DO UPDATE SET name = excluded.name, seq = DEFAULT"};
    SqlStatement forgetLessonName{all, "DELETE FROM lesson_name WHERE room = ?1 AND key = ?2"};
    SqlStatement putLessonRow{
        all,
        "INSERT OR REPLACE INTO lesson_row (room, key, name, offer_at, trap_at, sent_at, subject, "
        "body, recognised_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        "INSERT INTO lesson_row (room, key, name, offer_at, trap_at, sent_at, subject, body, "
        "recognised_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT (room, key) DO "
        "UPDATE SET name = excluded.name, offer_at = excluded.offer_at, trap_at = "
        "excluded.trap_at, sent_at = excluded.sent_at, subject = excluded.subject, body = "
        "excluded.body, recognised_at = excluded.recognised_at"};
    SqlStatement removeLessonRow{all, "DELETE FROM lesson_row WHERE room = ?1 AND key = ?2"};
    SqlStatement clearLessonBoard{all, "DELETE FROM lesson_row WHERE room = ?1"};

    // Archived lessons, with the mail to spam_Mail filed under each.
    SqlStatement putLesson{
        all, "INSERT INTO lesson (id, room, label, archived_at) VALUES (?1, ?2, ?3, ?4)"};
    SqlStatement putArchivedRow{
        all, "INSERT INTO lesson_archived_row (lesson_id, position, key, name, offer_at, trap_at, "
             "sent_at, subject, body, recognised_at) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"};
    SqlStatement fileSpamMail{
        all, "UPDATE spam_mail SET lesson_id = ?1 WHERE room = ?2 AND lesson_id IS NULL"};
    SqlStatement dropLesson{all, "DELETE FROM lesson WHERE id = ?1"};
    SqlStatement dropArchivedRows{all, "DELETE FROM lesson_archived_row WHERE lesson_id = ?1"};
    SqlStatement dropFiledSpamMail{all, "DELETE FROM spam_mail WHERE lesson_id = ?1"};

    // Anonymous lessons: the rooms whose boards count computers only, and the counts of each
    // such board (lesson_id 0) and of each lesson filed from one.
    SqlStatement makeRoomAnonymous{
        all, "INSERT OR IGNORE INTO anonymous_room (room, since) VALUES (?1, ?2)",
        "INSERT INTO anonymous_room (room, since) VALUES (?1, ?2) ON CONFLICT DO NOTHING"};
    SqlStatement endRoomAnonymous{all, "DELETE FROM anonymous_room WHERE room = ?1"};
    SqlStatement putAnonymousCounts{
        all,
        "INSERT OR REPLACE INTO anonymous_count (room, lesson_id, computers, offer_count, "
        "trap_count, sent_count, recognised_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        "INSERT INTO anonymous_count (room, lesson_id, computers, offer_count, trap_count, "
        "sent_count, recognised_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (room, "
        "lesson_id) DO UPDATE SET computers = excluded.computers, offer_count = "
        "excluded.offer_count, trap_count = excluded.trap_count, sent_count = "
        "excluded.sent_count, recognised_count = excluded.recognised_count"};
    SqlStatement clearAnonymousBoard{
        all, "DELETE FROM anonymous_count WHERE room = ?1 AND lesson_id = 0"};
    SqlStatement dropAnonymousCounts{all, "DELETE FROM anonymous_count WHERE lesson_id = ?1"};
    SqlStatement dropUnfiledSpamMail{all,
                                     "DELETE FROM spam_mail WHERE room = ?1 AND lesson_id IS NULL"};

    // Teachers' sessions, the rooms' schools, and the audit trail.
    SqlStatement putSession{
        all,
        "INSERT OR REPLACE INTO teacher_session (token_hash, account, label, started_at, "
        "last_use) VALUES (?1, ?2, ?3, ?4, ?5)",
        "INSERT INTO teacher_session (token_hash, account, label, started_at, last_use) VALUES "
        "(?1, ?2, ?3, ?4, ?5) ON CONFLICT (token_hash) DO UPDATE SET account = excluded.account, "
        "label = excluded.label, started_at = excluded.started_at, last_use = excluded.last_use"};
    SqlStatement useSession{all, "UPDATE teacher_session SET last_use = ?2 WHERE token_hash = ?1"};
    SqlStatement endSession{all, "DELETE FROM teacher_session WHERE token_hash = ?1"};
    SqlStatement expireSessions{all, "DELETE FROM teacher_session WHERE started_at < ?1"};
    SqlStatement putRoomSchool{all,
                               "INSERT OR REPLACE INTO room_school (room, school) VALUES (?1, ?2)",
                               "INSERT INTO room_school (room, school) VALUES (?1, ?2) "
                               "ON CONFLICT (room) DO UPDATE SET school = excluded.school"};
    SqlStatement dropRoomSchool{all, "DELETE FROM room_school WHERE room = ?1"};
    SqlStatement putRoomLanguage{
        all, "INSERT OR REPLACE INTO room_language (room, language) VALUES (?1, ?2)",
        "INSERT INTO room_language (room, language) VALUES (?1, ?2) "
        "ON CONFLICT (room) DO UPDATE SET language = excluded.language"};
    SqlStatement putRoomBrowsers{all, "INSERT OR IGNORE INTO room_browsers (room) VALUES (?1)",
                                 "INSERT INTO room_browsers (room) VALUES (?1) "
                                 "ON CONFLICT (room) DO NOTHING"};
    SqlStatement dropRoomBrowsers{all, "DELETE FROM room_browsers WHERE room = ?1"};
    SqlStatement insertAudit{all, "INSERT INTO audit (at, account, role, school, room, what) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"};
    SqlStatement expireAudit{all, "DELETE FROM audit WHERE at < ?1"};

    // False at the first statement that does not prepare, with the database's message.
    bool prepare(SqlDatabase& db)
    {
        for (SqlStatement* statement : all)
            if (!statement->prepare(db))
                return false;
        return true;
    }
};

// Writes one recorded change with the statements above; `now` is the transaction's time. One
// member per kind of change, the lesson's in lesson_store.cpp; false when a statement fails.
struct ChangeWriter {
    StoreStatements& sql;
    std::int64_t now;

    bool operator()(const AddressAdded& change) const;
    bool operator()(const AddressRemoved& change) const;
    bool operator()(const MailDelivered& change) const;
    bool operator()(const PageIssued& change) const;
    bool operator()(const PageDropped& change) const;
    bool operator()(const RoomMade& change) const;
    bool operator()(const RoomRemoved& change) const;
    bool operator()(const SendPending& change) const;
    bool operator()(const SendAcknowledged& change) const;
    bool operator()(const SendingPaused& change) const;
    bool operator()(const SendingResumed& change) const;
    bool operator()(const MailWithdrawn& change) const;
    bool operator()(const RoomMailCleared& change) const;
    bool operator()(const MailExpired& change) const;
    bool operator()(const KeepDaysSet& change) const;

    bool operator()(const StepRecorded& change) const;
    bool operator()(const RowRemoved& change) const;
    bool operator()(const ComputerNamed& change) const;
    bool operator()(const NameForgotten& change) const;
    bool operator()(const LessonArchived& change) const;
    bool operator()(const LessonDropped& change) const;
    bool operator()(const LessonAnonymitySet& change) const;
    bool operator()(const AnonymousCounted& change) const;

    bool operator()(const AddressPinned& change) const;
    bool operator()(const PinMoved& change) const;
    bool operator()(const PinSeen& change) const;
    bool operator()(const PinReleased& change) const;
    bool operator()(const PinRemoved& change) const;

    bool operator()(const SessionOpened& change) const;
    bool operator()(const SessionUsed& change) const;
    bool operator()(const SessionEnded& change) const;
    bool operator()(const SessionsExpired& change) const;
    bool operator()(const RoomSchoolSet& change) const;
    bool operator()(const RoomLanguageSet& change) const;
    bool operator()(const RoomBrowsersCounted& change) const;
    bool operator()(const Audited& change) const;
    bool operator()(const AuditExpired& change) const;
};

} // namespace pelirow::server
