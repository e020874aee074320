#include "mail_reader.h"

#include <algorithm>
#include <limits>
#include <sqlite3.h>

namespace pelirow::server {

namespace {

std::string text(sqlite3_stmt* stmt, int column)
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                : std::string();
}

RoomMail mailFrom(sqlite3_stmt* stmt)
{
    RoomMail mail;
    mail.id = sqlite3_column_int64(stmt, 0);
    mail.sender = text(stmt, 1);
    mail.recipient = text(stmt, 2);
    mail.dateText = text(stmt, 3);
    mail.subject = text(stmt, 4);
    mail.state = sqlite3_column_int(stmt, 5) != 0   ? RoomMail::State::Delivered
                 : sqlite3_column_int(stmt, 6) != 0 ? RoomMail::State::Withdrawn
                                                    : RoomMail::State::Waiting;
    return mail;
}

void bindText(sqlite3_stmt* stmt, int index, const std::string& value)
{
    sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
}

} // namespace

Result<std::unique_ptr<MailReader>> MailReader::open(const std::string& databasePath)
{
    std::unique_ptr<MailReader> reader(new MailReader);
    if (sqlite3_open_v2(databasePath.c_str(), &reader->m_db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return failure("cannot read " + databasePath + ": " +
                       (reader->m_db ? sqlite3_errmsg(reader->m_db) : "out of memory"));
    sqlite3_busy_timeout(reader->m_db, 2000);
    return reader;
}

MailReader::~MailReader()
{
    sqlite3_close(m_db);
}

bool MailReader::list(const std::string& room, const std::string& address, bool toOnly, From from,
                      std::size_t limit, std::vector<RoomMail>& mails)
{
    // The index on (room, id) gives the rows in order from where the page starts.
    static constexpr const char* kOlder =
        "SELECT id, sender, recipient, date_text, subject, delivered_at IS NOT NULL, "
        "withdrawn_at IS NOT NULL FROM mail WHERE room = ?1 AND id < ?5 AND (?2 = '' OR "
        "recipient = ?2 OR (?3 = 0 AND sender = ?2)) ORDER BY id DESC LIMIT ?4";
    static constexpr const char* kNewer =
        "SELECT id, sender, recipient, date_text, subject, delivered_at IS NOT NULL, "
        "withdrawn_at IS NOT NULL FROM mail WHERE room = ?1 AND id > ?5 AND (?2 = '' OR "
        "recipient = ?2 OR (?3 = 0 AND sender = ?2)) ORDER BY id ASC LIMIT ?4";
    const bool newer = from.side == From::Side::NewerThan;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, newer ? kNewer : kOlder, -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    bindText(stmt, 1, room);
    bindText(stmt, 2, address);
    sqlite3_bind_int(stmt, 3, toOnly ? 1 : 0);
    sqlite3_bind_int64(stmt, 4, static_cast<sqlite3_int64>(limit));
    sqlite3_bind_int64(stmt, 5,
                       from.side == From::Side::Newest ? std::numeric_limits<sqlite3_int64>::max()
                                                       : static_cast<sqlite3_int64>(from.id));
    const std::size_t first = mails.size();
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        mails.push_back(mailFrom(stmt));
    sqlite3_finalize(stmt);
    if (newer)
        std::reverse(mails.begin() + static_cast<std::ptrdiff_t>(first), mails.end());
    return rc == SQLITE_DONE;
}

std::optional<RoomMail> MailReader::read(const std::string& room, std::int64_t id)
{
    static constexpr const char* kSql =
        "SELECT id, sender, recipient, date_text, subject, delivered_at IS NOT NULL, "
        "withdrawn_at IS NOT NULL, body FROM mail WHERE room = ?1 AND id = ?2";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, kSql, -1, &stmt, nullptr) != SQLITE_OK)
        return std::nullopt;
    bindText(stmt, 1, room);
    sqlite3_bind_int64(stmt, 2, id);
    std::optional<RoomMail> mail;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        mail = mailFrom(stmt);
        mail->body = text(stmt, 7);
    }
    sqlite3_finalize(stmt);
    return mail;
}

bool MailReader::audit(const std::string& school, bool allSchools, std::int64_t olderThan,
                       std::size_t limit, std::vector<AuditRow>& rows)
{
    // The primary key gives every school's rows in order, the index on (school, id) one's.
    static constexpr const char* kSql =
        "SELECT id, at, account, role, school, room, what FROM audit "
        "WHERE (?1 = 1 OR school = ?2) AND id < ?3 ORDER BY id DESC LIMIT ?4";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, kSql, -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_int(stmt, 1, allSchools ? 1 : 0);
    bindText(stmt, 2, school);
    sqlite3_bind_int64(stmt, 3,
                       olderThan > 0 ? olderThan : std::numeric_limits<sqlite3_int64>::max());
    sqlite3_bind_int64(stmt, 4, static_cast<sqlite3_int64>(limit));
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        rows.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1), text(stmt, 2),
                        text(stmt, 3), text(stmt, 4), text(stmt, 5), text(stmt, 6)});
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

} // namespace pelirow::server
