// The store's tables: today's, and the steps that bring the store of an earlier release to
// them. Changing the tables takes three edits, all here: today's tables, a step at the end of
// kSteps, and kStoreSchemaVersion (store_schema.h) one higher. Statements that read or write
// the tables live in store_statements.h.

#include "store_schema.h"

#include <array>
#include <span>
#include <string>

namespace pelirow::server {

namespace {

// Today's tables, as a new SQLite store gets them. Every column stands where the steps below put it
// in an older store, so that both end alike.
const char* const kTables = R"sql(
CREATE TABLE address (
    room TEXT NOT NULL,
    address TEXT NOT NULL,
    first_seen INTEGER NOT NULL,
    PRIMARY KEY (room, address)
) WITHOUT ROWID;
CREATE TABLE mail (
    id INTEGER PRIMARY KEY,
    room TEXT NOT NULL,
    sender TEXT NOT NULL,
    recipient TEXT NOT NULL,
    date_text TEXT NOT NULL,
    sent_at INTEGER NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    delivered_at INTEGER,
    withdrawn_at INTEGER
);
CREATE INDEX mail_undelivered ON mail (id) WHERE delivered_at IS NULL;
CREATE INDEX mail_room ON mail (room, id);
CREATE TABLE page (
    token TEXT PRIMARY KEY,
    room TEXT NOT NULL,
    address TEXT NOT NULL,
    issued_at INTEGER NOT NULL,
    mail_ids TEXT NOT NULL
);
CREATE TABLE spam_mail (
    id INTEGER PRIMARY KEY,
    room TEXT NOT NULL,
    sender TEXT NOT NULL,
    date_text TEXT NOT NULL,
    sent_at INTEGER NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    lesson_id INTEGER
);
CREATE TABLE room (
    name TEXT PRIMARY KEY,
    made_at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE paused_room (
    room TEXT PRIMARY KEY,
    paused_at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE pin (
    room TEXT NOT NULL,
    address TEXT NOT NULL,
    cookie TEXT NOT NULL,
    network_address TEXT NOT NULL,
    pinned_since INTEGER NOT NULL,
    last_seen INTEGER NOT NULL,
    PRIMARY KEY (room, address)
) WITHOUT ROWID;
CREATE TABLE pending_send (
    room TEXT NOT NULL,
    address TEXT NOT NULL,
    token TEXT NOT NULL,
    digest TEXT NOT NULL,
    PRIMARY KEY (room, address)
) WITHOUT ROWID;
CREATE TABLE setting (
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE lesson_name (
    room TEXT NOT NULL,
    key TEXT NOT NULL,
    name TEXT NOT NULL,
    PRIMARY KEY (room, key)
);
CREATE TABLE lesson_row (
    room TEXT NOT NULL,
    key TEXT NOT NULL,
    name TEXT NOT NULL,
    offer_at INTEGER NOT NULL,
    trap_at INTEGER NOT NULL,
    sent_at INTEGER NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    recognised_at INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (room, key)
) WITHOUT ROWID;
CREATE TABLE lesson (
    id INTEGER PRIMARY KEY,
    room TEXT NOT NULL,
    label TEXT NOT NULL,
    archived_at INTEGER NOT NULL
);
CREATE TABLE lesson_archived_row (
    lesson_id INTEGER NOT NULL,
    position INTEGER NOT NULL,
    key TEXT NOT NULL,
    name TEXT NOT NULL,
    offer_at INTEGER NOT NULL,
    trap_at INTEGER NOT NULL,
    sent_at INTEGER NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    recognised_at INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (lesson_id, position)
) WITHOUT ROWID;
CREATE TABLE anonymous_room (
    room TEXT PRIMARY KEY,
    since INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE anonymous_count (
    room TEXT NOT NULL,
    lesson_id INTEGER NOT NULL,
    computers INTEGER NOT NULL,
    offer_count INTEGER NOT NULL,
    trap_count INTEGER NOT NULL,
    sent_count INTEGER NOT NULL,
    recognised_count INTEGER NOT NULL,
    PRIMARY KEY (room, lesson_id)
) WITHOUT ROWID;
CREATE TABLE teacher_session (
    token_hash TEXT PRIMARY KEY,
    account TEXT NOT NULL,
    label TEXT NOT NULL,
    started_at INTEGER NOT NULL,
    last_use INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE room_school (
    room TEXT PRIMARY KEY,
    school TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE audit (
    id INTEGER PRIMARY KEY,
    at INTEGER NOT NULL,
    account TEXT NOT NULL,
    role TEXT NOT NULL,
    school TEXT NOT NULL,
    room TEXT NOT NULL,
    what TEXT NOT NULL
);
CREATE INDEX audit_school ON audit (school, id);
CREATE TABLE room_language (
    room TEXT PRIMARY KEY,
    language TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE room_browsers (
    room TEXT PRIMARY KEY
) WITHOUT ROWID;
)sql";

// Today's tables in PostgreSQL, the same as SQLite's but for their types: whole numbers are
// BIGINT, ids the database gives are identities, and where SQLite orders by rowid (the pages of
// an address, the names of the lesson's computers) a sequence column keeps that order.
const char* const kPostgresTables = R"sql(
CREATE TABLE address (
    room TEXT NOT NULL,
    address TEXT NOT NULL,
    first_seen BIGINT NOT NULL,
    PRIMARY KEY (room, address)
);
CREATE TABLE mail (
    id BIGINT PRIMARY KEY,
    room TEXT NOT NULL,
    sender TEXT NOT NULL,
    recipient TEXT NOT NULL,
    date_text TEXT NOT NULL,
    sent_at BIGINT NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    delivered_at BIGINT,
    withdrawn_at BIGINT
);
CREATE INDEX mail_undelivered ON mail (id) WHERE delivered_at IS NULL;
CREATE INDEX mail_room ON mail (room, id);
CREATE TABLE page (
    token TEXT PRIMARY KEY,
    room TEXT NOT NULL,
    address TEXT NOT NULL,
    issued_at BIGINT NOT NULL,
    mail_ids TEXT NOT NULL,
    seq BIGSERIAL NOT NULL
);
CREATE TABLE spam_mail (
    id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
    room TEXT NOT NULL,
    sender TEXT NOT NULL,
    date_text TEXT NOT NULL,
    sent_at BIGINT NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    lesson_id BIGINT
);
CREATE TABLE room (
    name TEXT PRIMARY KEY,
    made_at BIGINT NOT NULL
);
CREATE TABLE paused_room (
    room TEXT PRIMARY KEY,
    paused_at BIGINT NOT NULL
);
CREATE TABLE pin (
    room TEXT NOT NULL,
    address TEXT NOT NULL,
    cookie TEXT NOT NULL,
    network_address TEXT NOT NULL,
    pinned_since BIGINT NOT NULL,
    last_seen BIGINT NOT NULL,
    PRIMARY KEY (room, address)
);
CREATE TABLE pending_send (
    room TEXT NOT NULL,
    address TEXT NOT NULL,
    token TEXT NOT NULL,
    digest TEXT NOT NULL,
    PRIMARY KEY (room, address)
);
CREATE TABLE setting (
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE lesson_name (
    room TEXT NOT NULL,
    key TEXT NOT NULL,
    name TEXT NOT NULL,
    seq BIGSERIAL NOT NULL,
    PRIMARY KEY (room, key)
);
CREATE TABLE lesson_row (
    room TEXT NOT NULL,
    key TEXT NOT NULL,
    name TEXT NOT NULL,
    offer_at BIGINT NOT NULL,
    trap_at BIGINT NOT NULL,
    sent_at BIGINT NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    recognised_at BIGINT NOT NULL DEFAULT 0,
    PRIMARY KEY (room, key)
);
CREATE TABLE lesson (
    id BIGINT PRIMARY KEY,
    room TEXT NOT NULL,
    label TEXT NOT NULL,
    archived_at BIGINT NOT NULL
);
CREATE TABLE lesson_archived_row (
    lesson_id BIGINT NOT NULL,
    position BIGINT NOT NULL,
    key TEXT NOT NULL,
    name TEXT NOT NULL,
    offer_at BIGINT NOT NULL,
    trap_at BIGINT NOT NULL,
    sent_at BIGINT NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    recognised_at BIGINT NOT NULL DEFAULT 0,
    PRIMARY KEY (lesson_id, position)
);
CREATE TABLE anonymous_room (
    room TEXT PRIMARY KEY,
    since BIGINT NOT NULL
);
CREATE TABLE anonymous_count (
    room TEXT NOT NULL,
    lesson_id BIGINT NOT NULL,
    computers BIGINT NOT NULL,
    offer_count BIGINT NOT NULL,
    trap_count BIGINT NOT NULL,
    sent_count BIGINT NOT NULL,
    recognised_count BIGINT NOT NULL,
    PRIMARY KEY (room, lesson_id)
);
CREATE TABLE teacher_session (
    token_hash TEXT PRIMARY KEY,
    account TEXT NOT NULL,
    label TEXT NOT NULL,
    started_at BIGINT NOT NULL,
    last_use BIGINT NOT NULL
);
CREATE TABLE room_school (
    room TEXT PRIMARY KEY,
    school TEXT NOT NULL
);
CREATE TABLE audit (
    id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
    at BIGINT NOT NULL,
    account TEXT NOT NULL,
    role TEXT NOT NULL,
    school TEXT NOT NULL,
    room TEXT NOT NULL,
    what TEXT NOT NULL
);
CREATE INDEX audit_school ON audit (school, id);
CREATE TABLE room_language (
    room TEXT PRIMARY KEY,
    language TEXT NOT NULL
);
CREATE TABLE room_browsers (
    room TEXT PRIMARY KEY
);
CREATE TABLE schema_version (version INTEGER NOT NULL);
-- Which server serves each room, from which taking (epoch), until when, and which other server
-- asks for it until when (milliseconds since the epoch, by the database's clock).
CREATE TABLE room_lease (
    room TEXT PRIMARY KEY,
    holder BIGINT NOT NULL,
    epoch BIGINT NOT NULL,
    expires_at BIGINT NOT NULL,
    wanted_by BIGINT NOT NULL DEFAULT 0,
    wanted_until BIGINT NOT NULL DEFAULT 0
);
-- The blocks of mail and lesson ids the servers take.
CREATE SEQUENCE id_block;
)sql";

// The blocks of ids start above every id the store holds (a school's folder copied in).
std::string postgresIdBlocks()
{
    const std::string size = std::to_string(kIdBlockSize);
    return "SELECT setval('id_block', greatest((SELECT last_value FROM id_block), "
           "(SELECT coalesce(max(id), 0) FROM mail) / " +
           size + " + 1, (SELECT coalesce(max(id), 0) FROM lesson) / " + size + " + 1))";
}

// What brings a store of version `from` to version `from` + 1.
struct Step {
    int from;
    const char* sql;
};

// Oldest first. The first release wrote version 1; there is no store of version 0 but a new file.
constexpr std::array kSteps{
    // The lesson's tables, and mail to spam_Mail filed under the lesson it belongs to.
    Step{1, R"sql(
ALTER TABLE spam_mail ADD COLUMN lesson_id INTEGER;
CREATE TABLE IF NOT EXISTS lesson_name (
    room TEXT NOT NULL,
    key TEXT NOT NULL,
    name TEXT NOT NULL,
    PRIMARY KEY (room, key)
);
CREATE TABLE IF NOT EXISTS lesson_row (
    room TEXT NOT NULL,
    key TEXT NOT NULL,
    name TEXT NOT NULL,
    offer_at INTEGER NOT NULL,
    trap_at INTEGER NOT NULL,
    sent_at INTEGER NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    PRIMARY KEY (room, key)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS lesson (
    id INTEGER PRIMARY KEY,
    room TEXT NOT NULL,
    label TEXT NOT NULL,
    archived_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS lesson_archived_row (
    lesson_id INTEGER NOT NULL,
    position INTEGER NOT NULL,
    key TEXT NOT NULL,
    name TEXT NOT NULL,
    offer_at INTEGER NOT NULL,
    trap_at INTEGER NOT NULL,
    sent_at INTEGER NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    PRIMARY KEY (lesson_id, position)
) WITHOUT ROWID;
)sql"},
    // Rooms are made by the school, and computers pinned to addresses. Every room that holds
    // anything already was made by a press of an earlier release, and stays.
    Step{2, R"sql(
CREATE TABLE IF NOT EXISTS room (
    name TEXT PRIMARY KEY,
    made_at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS pin (
    room TEXT NOT NULL,
    address TEXT NOT NULL,
    cookie TEXT NOT NULL,
    network_address TEXT NOT NULL,
    pinned_since INTEGER NOT NULL,
    last_seen INTEGER NOT NULL,
    PRIMARY KEY (room, address)
) WITHOUT ROWID;
INSERT OR IGNORE INTO room (name, made_at)
    SELECT room, 0 FROM address WHERE room <> ''
    UNION SELECT room, 0 FROM mail WHERE room <> '' AND delivered_at IS NULL
    UNION SELECT room, 0 FROM page WHERE room <> '';
)sql"},
    // The last send of each address until its reply page is acknowledged, so that the send made
    // again after a lost reply is recognised across a restart; rooms whose sending the teacher
    // paused; mail the teacher withdrew; the teacher's settings.
    Step{3, R"sql(
CREATE TABLE IF NOT EXISTS pending_send (
    room TEXT NOT NULL,
    address TEXT NOT NULL,
    token TEXT NOT NULL,
    digest TEXT NOT NULL,
    PRIMARY KEY (room, address)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS paused_room (
    room TEXT PRIMARY KEY,
    paused_at INTEGER NOT NULL
) WITHOUT ROWID;
ALTER TABLE mail ADD COLUMN withdrawn_at INTEGER;
CREATE TABLE IF NOT EXISTS setting (
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS mail_room ON mail (room, id);
)sql"},
    // The pupils who told the teacher that the offer looked suspicious.
    Step{4, R"sql(
ALTER TABLE lesson_row ADD COLUMN recognised_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE lesson_archived_row ADD COLUMN recognised_at INTEGER NOT NULL DEFAULT 0;
)sql"},
    // Anonymous lessons: the rooms whose boards count computers and keep no row of one, and
    // those counts, of each such board (lesson_id 0) and of each lesson filed from one.
    Step{5, R"sql(
CREATE TABLE IF NOT EXISTS anonymous_room (
    room TEXT PRIMARY KEY,
    since INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS anonymous_count (
    room TEXT NOT NULL,
    lesson_id INTEGER NOT NULL,
    computers INTEGER NOT NULL,
    offer_count INTEGER NOT NULL,
    trap_count INTEGER NOT NULL,
    sent_count INTEGER NOT NULL,
    recognised_count INTEGER NOT NULL,
    PRIMARY KEY (room, lesson_id)
) WITHOUT ROWID;
)sql"},
    // Teachers' sessions that outlive a restart (a hash of each cookie's token), the school
    // each room belongs to, and the audit trail of what teachers and the server changed.
    Step{6, R"sql(
CREATE TABLE IF NOT EXISTS teacher_session (
    token_hash TEXT PRIMARY KEY,
    account TEXT NOT NULL,
    label TEXT NOT NULL,
    started_at INTEGER NOT NULL,
    last_use INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS room_school (
    room TEXT PRIMARY KEY,
    school TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS audit (
    id INTEGER PRIMARY KEY,
    at INTEGER NOT NULL,
    account TEXT NOT NULL,
    role TEXT NOT NULL,
    school TEXT NOT NULL,
    room TEXT NOT NULL,
    what TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS audit_school ON audit (school, id);
)sql"},
    // The language of each room's pupils' pages ("ja" or "en"); a room without a row speaks
    // Japanese.
    Step{7, R"sql(
CREATE TABLE IF NOT EXISTS room_language (
    room TEXT PRIMARY KEY,
    language TEXT NOT NULL
) WITHOUT ROWID;
)sql"},
    // The rooms whose boards count browsers without the program's computer cookie too.
    Step{8, R"sql(
CREATE TABLE IF NOT EXISTS room_browsers (
    room TEXT PRIMARY KEY
) WITHOUT ROWID;
)sql"},
};

// PostgreSQL's steps, from the first version it was kept in (7) on.
constexpr std::array kPostgresSteps{
    Step{7, R"sql(
CREATE TABLE IF NOT EXISTS room_language (
    room TEXT PRIMARY KEY,
    language TEXT NOT NULL
);
)sql"},
    Step{8, R"sql(
CREATE TABLE IF NOT EXISTS room_browsers (
    room TEXT PRIMARY KEY
);
)sql"},
};
static_assert(kPostgresSteps.back().from == kStoreSchemaVersion - 1,
              "kPostgresSteps needs a step to kStoreSchemaVersion");

constexpr bool stepsLeadFromOneToToday()
{
    for (std::size_t i = 0; i < kSteps.size(); ++i)
        if (kSteps[i].from != static_cast<int>(i) + 1)
            return false;
    return kSteps.size() == static_cast<std::size_t>(kStoreSchemaVersion - 1);
}
static_assert(stepsLeadFromOneToToday(),
              "kSteps needs one step from each version, in order, up to kStoreSchemaVersion");

// Serialises the servers that open one PostgreSQL database at once: the first makes the tables.
constexpr const char* kPostgresSchemaLock = "SELECT pg_advisory_xact_lock(7402311)";

} // namespace

Result<int> storeSchemaVersion(SqlDatabase& db)
{
    const char* sql = "PRAGMA user_version";
    if (db.kind() == SqlDatabase::Kind::Postgres) {
        // The table may not be there yet: ask whether it is before reading it.
        bool exists = false;
        if (Result<> read = db.query("SELECT to_regclass('schema_version') IS NOT NULL",
                                     [&](const SqlRow& row) { exists = row.integer(0) != 0; });
            !read)
            return failure(read.error());
        if (!exists)
            return 0;
        sql = "SELECT coalesce(max(version), 0) FROM schema_version";
    }
    int version = 0;
    if (Result<> read =
            db.query(sql, [&](const SqlRow& row) { version = static_cast<int>(row.integer(0)); });
        !read)
        return failure(read.error());
    return version;
}

Result<> upgradeStoreSchema(SqlDatabase& db)
{
    const bool postgres = db.kind() == SqlDatabase::Kind::Postgres;
    if (!db.begin() || (postgres && !db.execute(kPostgresSchemaLock)))
        return failure(db.error());
    const auto rollBack = [&](std::string why) {
        db.execute("ROLLBACK");
        return failure(std::move(why));
    };
    const Result<int> version = storeSchemaVersion(db);
    if (!version)
        return rollBack(version.error());
    if (*version > kStoreSchemaVersion)
        return rollBack("written by a newer pelirow-server");
    if (*version == 0) {
        if (!db.execute(postgres ? kPostgresTables : kTables))
            return rollBack(db.error());
    } else {
        const std::span<const Step> steps =
            postgres ? std::span<const Step>(kPostgresSteps) : std::span<const Step>(kSteps);
        for (const Step& step : steps)
            if (step.from >= *version && !db.execute(step.sql))
                return rollBack(db.error());
    }
    if ((postgres && !db.execute(postgresIdBlocks().c_str())) || !markStoreSchema(db) ||
        !db.execute("COMMIT"))
        return rollBack(db.error());
    return {};
}

bool markStoreSchema(SqlDatabase& db)
{
    const std::string version = std::to_string(kStoreSchemaVersion);
    if (db.kind() == SqlDatabase::Kind::Sqlite)
        return db.execute(("PRAGMA user_version=" + version).c_str());
    return db.execute(
        ("DELETE FROM schema_version; INSERT INTO schema_version VALUES (" + version + ")")
            .c_str());
}

} // namespace pelirow::server
