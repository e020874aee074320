/*
 * Runs the teacher pages' queries on a database connection that the reader owns and gets from the
 * store in open. Each method binds its values to one SELECT, turns the rows into structs in a
 * callback and reports a failed query through its return value. Mail and audit rows are paged by
 * id: the caller passes the id where the last page ended, and LIMIT bounds the next one.
 */
#include "mail_reader.h"

#include <algorithm>
#include <limits>

namespace pelirow::server {

namespace {

// Expects the first seven columns of the SELECTs in list and read, in that order; a column added
// there belongs after them, as the body is in read.
RoomMail mailFrom(const SqlRow& row)
{
    RoomMail mail;
    mail.id = row.integer(0);
    mail.sender = row.text(1);
    mail.recipient = row.text(2);
    mail.dateText = row.text(3);
    mail.subject = row.text(4);
    // Delivered is tested first, so it wins if both times are set. Listed, New and Read cannot be
    // told from these columns and are not set here.
    mail.state = row.integer(5) != 0   ? RoomMail::State::Delivered
                 : row.integer(6) != 0 ? RoomMail::State::Withdrawn
                                       : RoomMail::State::Waiting;
    return mail;
}

} // namespace

Result<std::unique_ptr<MailReader>> MailReader::open(const Store& store)
{
    Result<std::unique_ptr<SqlDatabase>> db = store.openReader();
    if (!db)
        return failure("cannot read " + store.databaseName() + ": " + db.error());
    // The constructor is private, so std::make_unique cannot call it.
    std::unique_ptr<MailReader> reader(new MailReader);
    reader->m_db = std::move(*db);
    return reader;
}

MailReader::~MailReader() = default;

bool MailReader::list(const std::string& room, const std::string& address, bool toOnly, From from,
                      std::size_t limit, std::vector<RoomMail>& mails)
{
    // The index on (room, id) gives the rows in order from where the page starts.
    static constexpr const char* kOlder =
        "SELECT id, sender, recipient, date_text, subject, delivered_at IS NOT NULL, "
        "withdrawn_at IS NOT NULL FROM mail WHERE room = ?1 AND id < ?5 AND (?2 = '' OR "
        "recipient = ?2 OR (?3 = 0 AND sender = ?2)) ORDER BY id DESC LIMIT ?4";
    // Ascending order makes LIMIT keep the mails nearest the start. Newer than 10 with a limit of
    // 2, out of 11, 12 and 13, this takes 11 and 12; descending order would take 13 and 12 and
    // skip 11.
    static constexpr const char* kNewer =
        "SELECT id, sender, recipient, date_text, subject, delivered_at IS NOT NULL, "
        "withdrawn_at IS NOT NULL FROM mail WHERE room = ?1 AND id > ?5 AND (?2 = '' OR "
        "recipient = ?2 OR (?3 = 0 AND sender = ?2)) ORDER BY id ASC LIMIT ?4";
    const bool newer = from.side == From::Side::NewerThan;
    // Bound by position as ?1 to ?5. An empty address makes ?2 = '' true and so turns the address
    // filter off. The newest page uses the largest 64-bit id as its upper bound.
    const SqlValue values[] = {
        std::string_view(room), std::string_view(address), std::int64_t{toOnly ? 1 : 0},
        static_cast<std::int64_t>(limit),
        from.side == From::Side::Newest ? std::numeric_limits<std::int64_t>::max() : from.id};
    // `mails` may hold entries already; only those added from here on are reversed.
    const std::size_t first = mails.size();
    const Result<> read = m_db->query(newer ? kNewer : kOlder, values,
                                      [&](const SqlRow& row) { mails.push_back(mailFrom(row)); });
    // The rows 11, 12 become 12, 11, newest first like the other pages.
    if (newer)
        std::reverse(mails.begin() + static_cast<std::ptrdiff_t>(first), mails.end());
    return read.has_value();
}

std::optional<RoomMail> MailReader::read(const std::string& room, std::int64_t id)
{
    // The room is part of the condition, so an id that belongs to another room finds nothing.
    static constexpr const char* kSql =
        "SELECT id, sender, recipient, date_text, subject, delivered_at IS NOT NULL, "
        "withdrawn_at IS NOT NULL, body FROM mail WHERE room = ?1 AND id = ?2";
    const SqlValue values[] = {std::string_view(room), id};
    std::optional<RoomMail> mail;
    const Result<> read = m_db->query(kSql, values, [&](const SqlRow& row) {
        mail = mailFrom(row);
        mail->body = row.text(7);
    });
    // A failed query and a missing mail both give an empty result here.
    return read ? mail : std::nullopt;
}

bool MailReader::audit(const std::string& school, bool allSchools, std::int64_t olderThan,
                       std::size_t limit, std::vector<AuditRow>& rows)
{
    // The primary key gives every school's rows in order, the index on (school, id) one's.
    static constexpr const char* kSql =
        "SELECT id, at, account, role, school, room, what FROM audit "
        "WHERE (?1 = 1 OR school = ?2) AND id < ?3 ORDER BY id DESC LIMIT ?4";
    // An olderThan of 0 or less becomes the largest id, which starts at the newest row.
    const SqlValue values[] = {std::int64_t{allSchools ? 1 : 0}, std::string_view(school),
                               olderThan > 0 ? olderThan : std::numeric_limits<std::int64_t>::max(),
                               static_cast<std::int64_t>(limit)};
    return m_db
        ->query(kSql, values,
                [&](const SqlRow& row) {
                    rows.push_back({row.integer(0), row.integer(1), row.text(2), row.text(3),
                                    row.text(4), row.text(5), row.text(6)});
                })
        .has_value();
}

// Keeps two cases apart: an error when the query fails, and an empty optional when it runs but no
// session has this hash.
Result<std::optional<TeacherSession>> MailReader::session(const std::string& tokenHash)
{
    std::optional<TeacherSession> found;
    const SqlValue values[] = {std::string_view(tokenHash)};
    if (Result<> read = m_db->query(
            "SELECT token_hash, account, label, started_at, last_use FROM "
            "teacher_session WHERE token_hash = ?1",
            values,
            [&](const SqlRow& r) {
                found = TeacherSession{r.text(0), r.text(1), r.text(2), r.integer(3), r.integer(4)};
            });
        !read)
        return failure(read.error());
    return found;
}

} // namespace pelirow::server
