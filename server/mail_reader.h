#pragma once

#include "changes.h"
#include "result.h"
#include "sql_database.h"
#include "store.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelirow::server {

// A mail of a room as the teacher's page lists it.
struct RoomMail {
    // Listed: waiting, but a page listed it, so it may be on the pupil's screen already.
    // New: to the teacher, and not opened on the teacher's page yet; Read: to the teacher, opened.
    enum class State { Waiting, Listed, Delivered, Withdrawn, New, Read };
    std::int64_t id = 0;
    std::string sender;
    std::string recipient;
    std::string dateText;
    std::string subject;
    std::string body; // only when one mail is read
    State state = State::Waiting;
};

// Reads the rooms' mail, delivered or not, and the audit trail, for the teacher's pages: a
// read-only connection of its own to the store, on the HTTP thread, which the store's writer never
// waits for.
class MailReader {
public:
    static Result<std::unique_ptr<MailReader>> open(const Store& store);
    ~MailReader();
    MailReader(const MailReader&) = delete;
    MailReader& operator=(const MailReader&) = delete;

    // Where a page of mail starts: the newest, just older than a mail, or just newer than one.
    // However far back a page is, reading it walks no more rows than it shows.
    struct From {
        enum class Side { Newest, OlderThan, NewerThan };
        Side side = Side::Newest;
        std::int64_t id = 0;
    };
    // Newest first: at most `limit` next to `from`. `address`, when not empty, is the sender or
    // the recipient; `toOnly` keeps those to it. False when the store cannot be read.
    bool list(const std::string& room, const std::string& address, bool toOnly, From from,
              std::size_t limit, std::vector<RoomMail>& mails);
    // One mail of the room with its body; nothing when there is none.
    std::optional<RoomMail> read(const std::string& room, std::int64_t id);

    // The audit trail, newest first: at most `limit` rows older than the row `olderThan` (0: the
    // newest), of every school or of `school` alone. False when the store cannot be read.
    bool audit(const std::string& school, bool allSchools, std::int64_t olderThan,
               std::size_t limit, std::vector<AuditRow>& rows);

    // The teacher's session whose token hashes to `tokenHash`, as the store holds it (another
    // server may have opened or ended it); nothing when there is none.
    Result<std::optional<TeacherSession>> session(const std::string& tokenHash);

private:
    MailReader() = default;
    std::unique_ptr<SqlDatabase> m_db;
};

} // namespace pelirow::server
