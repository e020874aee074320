/*
 * Keeps the state of the mailrooms in a database and reads it back at the next start. Store::open
 * locks the data folder, opens the database, brings its schema up to date and prepares the
 * statements; load and computerCookieKey are used before start(). From then on writes are queued
 * as jobs in m_queue, and the writer thread takes them in order, turns each change into its
 * statements through ChangeWriter and commits many jobs at once. A job's callback runs on that
 * thread once the outcome is known. A failed transaction sets m_failed, and runBatch then refuses
 * jobs until a recovery has reloaded the state and resume() is called.
 */
#include "store.h"

#include "secrets.h"
#include "store_statements.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>
#include <variant>

namespace pelirow::server {

namespace {

// The most jobs one transaction takes, which bounds how long the first of them waits for its
// commit. With 1300 jobs queued and no task among them, the writer takes 512, 512 and 276.
constexpr std::size_t kMaxJobsPerTransaction = 512;

// The ids as one text column of a page: 4, 7 and 12 become "4,7,12", and no ids an empty text.
// splitIds reads it back.
std::string joinIds(const std::vector<std::int64_t>& ids)
{
    std::string out;
    for (std::int64_t id : ids) {
        if (!out.empty())
            out += ',';
        out += std::to_string(id);
    }
    return out;
}

// Reads what joinIds wrote. It stops without an error at the first thing that is not a number and
// keeps the ids before it: "4,7,x" gives 4 and 7.
std::vector<std::int64_t> splitIds(std::string_view text)
{
    std::vector<std::int64_t> ids;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        std::int64_t id = 0;
        const auto [next, ec] = std::from_chars(p, end, id);
        if (ec != std::errc())
            break;
        ids.push_back(id);
        p = next;
        if (p < end && *p == ',')
            ++p;
    }
    return ids;
}

// The pin of `address` stands as `pin`, in place of any before.
bool putPin(StoreStatements& sql, const std::string& room, const std::string& address,
            const AddressPin& pin)
{
    return sql.putPin.runWith(room, address, pin.cookie, pin.networkAddress, pin.pinnedSince,
                              pin.lastSeen);
}

} // namespace

// Narrows a query to the room bound as ?1, or returns it as it is. The condition must stand before
// any GROUP BY or ORDER BY: "... WHERE lesson_id IS NULL GROUP BY room" becomes "... WHERE
// lesson_id IS NULL AND room = ?1 GROUP BY room". The search is for these exact words in capitals
// with spaces around them, and the query needs a column called room. A WHERE with a bare OR would
// need parentheses, as AND binds tighter.
std::string roomScoped(std::string_view sql, bool oneRoom)
{
    std::string scoped(sql);
    if (!oneRoom)
        return scoped;
    std::size_t end = scoped.size();
    // A tail that is not found gives npos, the largest value, so min leaves the end where it was.
    for (const char* tail : {" GROUP BY ", " ORDER BY "})
        end = std::min(end, scoped.find(tail));
    const bool filtered = scoped.substr(0, end).find(" WHERE ") != std::string::npos;
    scoped.insert(end, filtered ? " AND room = ?1" : " WHERE room = ?1");
    return scoped;
}

// Fills NewMail by position, so the order here must follow the order of its fields. The 0 is
// deliveredAt: each mail still waits for its recipient.
std::vector<NewMail> noticeMails(const std::string& room,
                                 const std::vector<std::shared_ptr<Mail>>& mails,
                                 std::int64_t sentAt)
{
    std::vector<NewMail> stored;
    stored.reserve(mails.size());
    for (const auto& mail : mails)
        stored.push_back({mail->id, 0, room, mail->sender, mail->recipient, mail->dateText, sentAt,
                          mail->subject, mail->body});
    return stored;
}

// The order matters: the folder's lock is taken before the database is touched, the schema is
// brought up to date before the statements that need its tables are prepared. Each early return
// destroys the half-made store, and stop() then frees what it had taken so far.
Result<std::unique_ptr<Store>> Store::open(const std::string& folder, const std::string& database)
{
    std::unique_ptr<Store> store(new Store);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder)) {
        return failure("cannot use data folder '" + folder +
                       "': " + (ec ? ec.message() : std::string("not a folder")));
    }
    const std::string lockPath = (std::filesystem::path(folder) / kStoreLockFileName).string();
    // Pupils' mail is for the server's user alone, whatever the umask: the folder 0700, its
    // files 0600 (SQLite gives the WAL and its index the database's mode).
    ::chmod(folder.c_str(), S_IRWXU);
    // The descriptor stays open as long as the store does, since the lock lives with it. O_CLOEXEC
    // keeps it from programs the server might start, which would otherwise hold the lock on.
    store->m_lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (store->m_lockFd < 0) {
        return failure("cannot write in data folder '" + folder + "'");
    }
    // LOCK_NB makes a second server fail at once instead of waiting for the first to end.
    if (flock(store->m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        return failure("data folder '" + folder + "' is in use by another pelirow-server");
    }
    ::fchmod(store->m_lockFd, S_IRUSR | S_IWUSR);
    store->m_folder = folder;
    store->m_database = database;

    if (isPostgresUrl(database)) {
        store->m_name = "the PostgreSQL store";
        // A random id among the servers of the store, 31 bits as the server lock takes them.
        store->m_holder = std::stoll(randomHex(4), nullptr, 16) & 0x7fffffff;
        // 0 means a store without leases (see leased()), so a draw of 0 becomes 1.
        store->m_holder = std::max<std::int64_t>(store->m_holder, 1);
        Result<std::unique_ptr<SqlDatabase>> opened = openPostgres(database, store->m_holder);
        if (!opened)
            return failure(opened.error());
        store->m_db = std::move(*opened);
    } else {
        store->m_name = (std::filesystem::path(folder) / kStoreFileName).string();
        // The database file is made here, so that it has its narrow mode before SQLite writes to
        // it; the WAL and its index are only corrected where they exist. This must come before
        // openSqlite: closing a descriptor drops the process's POSIX locks on that file, and
        // SQLite relies on such locks.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const std::string path = store->m_name + suffix;
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (*suffix ? 0 : O_CREAT),
                                  S_IRUSR | S_IWUSR);
            if (fd >= 0) {
                ::fchmod(fd, S_IRUSR | S_IWUSR);
                ::close(fd);
            }
        }
        Result<std::unique_ptr<SqlDatabase>> opened = openSqlite(store->m_name, false, 5000);
        if (!opened)
            return failure(opened.error());
        store->m_db = std::move(*opened);
        SqlDatabase& db = *store->m_db;
        // Read before anything is written, so that data of a newer server is left as it is.
        const Result<int> version = storeSchemaVersion(db);
        if (!version)
            return failure(store->m_name + " cannot be used: " + version.error());
        if (*version > kStoreSchemaVersion)
            return failure(store->m_name + " was written by a newer pelirow-server");
        std::string journal;
        if (!db.query("PRAGMA journal_mode=WAL",
                      [&](const SqlRow& row) { journal = row.text(0); }) ||
            journal != "wal" || !db.execute("PRAGMA synchronous=FULL"))
            return failure(store->m_name + " cannot be used: " + db.error());
    }

    // Today's tables, or every step to them from an older release's, in one transaction.
    if (Result<> upgraded = upgradeStoreSchema(*store->m_db); !upgraded)
        return failure(store->m_name + ": " + upgraded.error());
    store->m_sql = std::make_unique<StoreStatements>();
    if (!store->m_sql->prepare(*store->m_db)) {
        return failure(store->m_name + ": " + store->m_db->error());
    }
    return store;
}

// Passes 0 where open passes this server's own id, so a reader does not come under that id. The
// SQLite reader gives up on a busy database after 2 seconds, sooner than the writer's 5.
Result<std::unique_ptr<SqlDatabase>> Store::openReader() const
{
    if (isPostgresUrl(m_database))
        return openPostgres(m_database, 0);
    return openSqlite(m_name, true, 2000);
}

Store::~Store()
{
    // Also runs for a store that open gave up halfway, when there may be no thread, no database
    // and no lock yet.
    stop();
}

bool Store::exec(const char* sql)
{
    return m_db->execute(sql);
}

// error() tells of the connection's latest failure, so this has to be called before another
// statement runs, the ROLLBACK included.
void Store::logError(const char* what)
{
    std::fprintf(stderr, "pelirow-server: store: %s: %s\n", what, m_db->error().c_str());
}

// Reads through the writer's own connection, so it must run before start() or on the writer
// thread, as in runRecovery. The first query that fails ends it, and what was read so far is
// dropped.
Result<StoredState> Store::load(const std::string* room)
{
    StoredState state;
    if (Result<> lessons = loadLessons(state, room); !lessons)
        return failure(lessons.error());
    // The rows of every room, or of `room` alone (roomScoped), then the server's own.
    const std::pair<const char*, SqlRowReader> roomQueries[] = {
        {"SELECT room FROM (SELECT name AS room FROM room) AS made ORDER BY room",
         [&](const SqlRow& r) { state.rooms.push_back(r.text(0)); }},
        {"SELECT room, address, cookie, network_address, pinned_since, last_seen FROM pin",
         [&](const SqlRow& r) {
             state.pins.push_back(
                 {r.text(0), r.text(1), {r.text(2), r.text(3), r.integer(4), r.integer(5)}});
         }},
        {"SELECT room, address FROM address",
         [&](const SqlRow& r) { state.addresses.emplace_back(r.text(0), r.text(1)); }},
        {"SELECT id, room, sender, recipient, date_text, subject, body FROM mail "
         "WHERE delivered_at IS NULL AND withdrawn_at IS NULL ORDER BY id",
         [&](const SqlRow& r) {
             state.undelivered.push_back(
                 {r.integer(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.text(6)});
         }},
        {m_db->pick("SELECT room, address, token, mail_ids FROM page ORDER BY issued_at, rowid",
                    "SELECT room, address, token, mail_ids FROM page ORDER BY issued_at, seq"),
         [&](const SqlRow& r) {
             state.openPages.push_back({r.text(0), r.text(1), r.text(2), splitIds(r.text(3))});
         }},
        {"SELECT room, address, token, digest FROM pending_send",
         [&](const SqlRow& r) {
             state.pendingSends.push_back({r.text(0), r.text(1), r.text(2), r.text(3)});
         }},
        {"SELECT room FROM paused_room",
         [&](const SqlRow& r) { state.pausedRooms.push_back(r.text(0)); }},
        {"SELECT room, count(*) FROM spam_mail WHERE lesson_id IS NULL GROUP BY room",
         [&](const SqlRow& r) {
             state.spamMailCounts.emplace_back(r.text(0), static_cast<std::size_t>(r.integer(1)));
         }},
        {"SELECT room, school FROM room_school",
         [&](const SqlRow& r) { state.roomSchools.emplace(r.text(0), r.text(1)); }},
        // A language this release does not speak is Japanese.
        {"SELECT room, language FROM room_language",
         [&](const SqlRow& r) {
             state.roomLanguages.emplace(r.text(0),
                                         languageOfTag(r.text(1)).value_or(Language::Japanese));
         }},
        {"SELECT room FROM room_browsers",
         [&](const SqlRow& r) { state.browserRooms.push_back(r.text(0)); }},
    };
    const std::pair<const char*, SqlRowReader> serverQueries[] = {
        {"SELECT coalesce(max(id), 0) FROM mail",
         [&](const SqlRow& r) { state.lastMailId = r.integer(0); }},
        {"SELECT value FROM setting WHERE name = 'keep_days'",
         [&](const SqlRow& r) {
             // The setting is kept as text. One that is no whole number or does not fit an int
             // leaves keepDays unset: 3000000000 is above 2147483647 and is passed over.
             const std::optional<std::int64_t> days = wholeNumber(r.text(0));
             if (days && *days >= 0 && *days <= std::numeric_limits<int>::max())
                 state.keepDays = static_cast<int>(*days);
         }},
        {"SELECT token_hash, account, label, started_at, last_use FROM teacher_session",
         [&](const SqlRow& r) {
             state.sessions.push_back(
                 {r.text(0), r.text(1), r.text(2), r.integer(3), r.integer(4)});
         }},
    };
    // The span covers one value or none, to match the ?1 that roomScoped adds or leaves out. The
    // view points into *room, which outlives the queries.
    const SqlValue roomValue[] = {room ? std::string_view(*room) : std::string_view()};
    const std::span<const SqlValue> values(roomValue, room ? 1 : 0);
    for (const auto& [sql, row] : roomQueries)
        if (Result<> read = m_db->query(roomScoped(sql, room != nullptr).c_str(), values, row);
            !read)
            return failure(read.error());
    if (!room)
        for (const auto& [sql, row] : serverQueries)
            if (Result<> read = m_db->query(sql, row); !read)
                return failure(read.error());
    return state;
}

Result<std::string> Store::computerCookieKey()
{
    std::string key;
    if (Result<> read = m_db->query("SELECT value FROM setting WHERE name = 'computer_cookie_key'",
                                    [&](const SqlRow& r) { key = r.text(0); });
        !read)
        return failure(read.error());
    // Anything but 64 lower-case hex digits counts as no key and is replaced, after which cookies
    // signed with an older key no longer match.
    if (key.size() == 64 && isLowerHex(key))
        return key;
    key = randomHex(32);
    // Written straight on the connection, in no job and no transaction of the batch's, which is
    // why it belongs before start().
    if (!m_sql->putSetting.runWith(std::string_view("computer_cookie_key"), key))
        return failure(m_db->error());
    return key;
}

// From here on m_db and m_sql are the writer thread's: other threads reach the database through
// the queue or a connection from openReader.
void Store::start()
{
    m_writer = std::thread([this] { writerLoop(); });
}

void Store::commit(std::vector<Change> changes, std::vector<NewMail> mails, Done done)
{
    Job job;
    job.changes = std::move(changes);
    job.mails = std::move(mails);
    job.done = std::move(done);
    enqueue(std::move(job));
}

// Queued like any job, but runBatch answers it without writing its own changes. If the store has
// not failed by then, `done` gets false and an empty state.
void Store::recover(std::function<void(bool ok, StoredState state)> done)
{
    Job job;
    job.recovered = std::move(done);
    enqueue(std::move(job));
}

Store::BatchFigures Store::batchFigures() const
{
    std::lock_guard lock(m_mutex);
    return m_figures;
}

// The fences are gathered on the calling thread and outside the lock, since m_epochs is that
// thread's alone. They hold the epochs of this moment: if the room is lost and taken again before
// the job runs, the job still carries the old epoch.
void Store::enqueue(Job job)
{
    if (leased()) {
        // One fence for each room, however many changes and mails the job has for it.
        const auto fence = [&](std::string_view room) {
            for (const Lease& lease : job.fences)
                if (lease.room == room)
                    return;
            const auto held = m_epochs.find(std::string(room));
            // A room not held is fenced with no epoch, which no lease has: its job fails.
            job.fences.push_back({std::string(room), held == m_epochs.end() ? 0 : held->second});
        };
        for (const Change& change : job.changes)
            if (const std::optional<std::string_view> room = roomOf(change))
                fence(*room);
        for (const NewMail& mail : job.mails)
            fence(mail.room);
    }
    {
        // The place in the queue is the order in which jobs are written, so two jobs that depend
        // on each other must be queued in that order.
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
}

// There is no callback: a failure shows only in failed() and the log. An empty list would cost a
// transaction for nothing.
void Store::record(std::vector<Change> changes)
{
    if (changes.empty())
        return;
    Job job;
    job.changes = std::move(changes);
    enqueue(std::move(job));
}

// The writer is joined first, and it leaves only once the queue is empty, so nothing else uses the
// connection below. A second call finds no thread, no database and no lock, and does nothing.
void Store::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_writer.joinable())
        m_writer.join();
    // The statements were prepared on m_db, so they go while it still exists.
    m_sql.reset();
    if (m_db && m_db->kind() == SqlDatabase::Kind::Sqlite) {
        // The last connection to close folds the WAL into the database and deletes it: a
        // stopped server's folder is the one file, and a copy of it is the whole store.
        exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    m_db.reset();
    // Freed last, so that another server cannot take the folder before this one has closed its
    // database.
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

void Store::writerLoop()
{
    std::vector<Job> batch;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // Stopping alone does not end the loop: jobs still queued are taken first, and it
            // returns when there are none left.
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
            if (m_queue.empty())
                return;
            // A task runs alone; the jobs before the next task share one transaction.
            std::size_t take = 1;
            // With jobs a and b, a task T and a job c queued, three turns follow: a and b
            // together, T alone, then c. So T sees a and b already written, and c comes after what
            // T did.
            if (!m_queue.front().task)
                while (take < std::min(m_queue.size(), kMaxJobsPerTransaction) &&
                       !m_queue[take].task)
                    ++take;
            // The jobs are moved out under the lock and run without it, so that enqueue does not
            // wait for the disk.
            batch.assign(std::make_move_iterator(m_queue.begin()),
                         std::make_move_iterator(m_queue.begin() + take));
            m_queue.erase(m_queue.begin(), m_queue.begin() + take);
            // Turns of 1, 5 and 3 jobs give 3 transactions, 9 jobs and a largest of 5.
            ++m_figures.transactions;
            m_figures.jobs += take;
            m_figures.largest = std::max<std::uint64_t>(m_figures.largest, take);
        }
        if (batch.front().task)
            batch.front().task();
        else
            runBatch(batch);
        // Frees the jobs and whatever their callbacks hold now, not at the next wake-up.
        batch.clear();
    }
}

// Mail to kSpamAddress is stored without its id and its deliveredAt, in the table whose unfiled
// rows load counts; other mail keeps the id it came with. False makes the whole batch fail.
bool Store::insertMail(const NewMail& mail)
{
    return mail.recipient == kSpamAddress
               ? m_sql->insertSpam.runWith(mail.room, mail.sender, mail.dateText, mail.sentAt,
                                           mail.subject, mail.body)
               : m_sql->insertMail.runWith(mail.id, mail.room, mail.sender, mail.recipient,
                                           mail.dateText, mail.sentAt, mail.subject, mail.body,
                                           mail.deliveredAt);
}

// `now` is read once in runBatch, so everything a transaction stamps with it has the same second.
bool ChangeWriter::operator()(const AddressAdded& change) const
{
    return sql.insertAddress.runWith(change.room, change.address, now);
}

bool ChangeWriter::operator()(const AddressRemoved& change) const
{
    return sql.deleteAddress.runWith(change.room, change.address);
}

// The first id that fails ends it; those already marked are undone by the batch's ROLLBACK. No ids
// is a success.
bool ChangeWriter::operator()(const MailDelivered& change) const
{
    for (std::int64_t id : change.mailIds)
        if (!sql.markDelivered.runWith(now, id))
            return false;
    return true;
}

bool ChangeWriter::operator()(const PageIssued& change) const
{
    return sql.insertPage.runWith(change.token, change.room, change.address, now,
                                  joinIds(change.mailIds));
}

bool ChangeWriter::operator()(const PageDropped& change) const
{
    return sql.deletePage.runWith(change.token);
}

bool ChangeWriter::operator()(const RoomMade& change) const
{
    return sql.insertRoom.runWith(change.room, now);
}

// Stops at the first statement that fails, and the rollback undoes those before it. The pause and
// the browser counting go too, or a new room of the same name would start with them. The mail is
// left to RoomMailCleared.
bool ChangeWriter::operator()(const RoomRemoved& change) const
{
    return sql.deleteRoom.runWith(change.room) && sql.deleteRoomAddresses.runWith(change.room) &&
           sql.deleteRoomPages.runWith(change.room) && sql.deleteRoomPins.runWith(change.room) &&
           sql.deleteRoomPendingSends.runWith(change.room) && sql.resumeRoom.runWith(change.room) &&
           sql.dropRoomBrowsers.runWith(change.room);
}

bool ChangeWriter::operator()(const SendPending& change) const
{
    return sql.putPendingSend.runWith(change.room, change.address, change.replyToken,
                                      change.digest);
}

bool ChangeWriter::operator()(const SendAcknowledged& change) const
{
    return sql.deletePendingSend.runWith(change.room, change.address);
}

bool ChangeWriter::operator()(const SendingPaused& change) const
{
    return sql.pauseRoom.runWith(change.room, now);
}

bool ChangeWriter::operator()(const SendingResumed& change) const
{
    return sql.resumeRoom.runWith(change.room);
}

// Stamped with the time: load leaves out mails that have a withdrawn_at, so a withdrawn one does
// not wait for its recipient after a restart.
bool ChangeWriter::operator()(const MailWithdrawn& change) const
{
    return sql.withdrawMail.runWith(now, change.mailId);
}

// Pages hold the ids of their mails as plain text, so they are deleted along with the mails they
// name.
bool ChangeWriter::operator()(const RoomMailCleared& change) const
{
    return sql.deleteRoomMail.runWith(change.room) && sql.deleteRoomSpamMail.runWith(change.room) &&
           sql.deleteRoomPages.runWith(change.room) &&
           sql.deleteRoomPendingSends.runWith(change.room);
}

bool ChangeWriter::operator()(const MailExpired& change) const
{
    return sql.deleteOldMail.runWith(change.deliveredBefore);
}

bool ChangeWriter::operator()(const KeepDaysSet& change) const
{
    // Kept as text, as the setting table keeps every value.
    return sql.putSetting.runWith(std::string_view("keep_days"), std::to_string(change.days));
}

// A pin is written whole here, as it is for PinMoved and PinSeen, so the last of several changes
// to one address stands. That holds only because changes are applied in their order.
bool ChangeWriter::operator()(const AddressPinned& change) const
{
    return putPin(sql, change.room, change.address, change.pin);
}

bool ChangeWriter::operator()(const PinMoved& change) const
{
    return putPin(sql, change.room, change.address, change.pin);
}

bool ChangeWriter::operator()(const PinSeen& change) const
{
    return putPin(sql, change.room, change.address, change.pin);
}

bool ChangeWriter::operator()(const PinReleased& change) const
{
    return sql.deletePin.runWith(change.room, change.address);
}

bool ChangeWriter::operator()(const PinRemoved& change) const
{
    return sql.deletePin.runWith(change.room, change.address);
}

bool ChangeWriter::operator()(const SessionOpened& change) const
{
    const TeacherSession& s = change.session;
    return sql.putSession.runWith(s.tokenHash, s.account, s.label, s.startedAt, s.lastUse);
}

bool ChangeWriter::operator()(const SessionUsed& change) const
{
    return sql.useSession.runWith(change.tokenHash, change.lastUse);
}

bool ChangeWriter::operator()(const SessionEnded& change) const
{
    return sql.endSession.runWith(change.tokenHash);
}

bool ChangeWriter::operator()(const SessionsExpired& change) const
{
    return sql.expireSessions.runWith(change.startedBefore);
}

// A room without a school has no row, rather than a row with an empty one, so load gives it no
// entry.
bool ChangeWriter::operator()(const RoomSchoolSet& change) const
{
    if (change.school.empty())
        return sql.dropRoomSchool.runWith(change.room);
    return sql.putRoomSchool.runWith(change.room, change.school);
}

// Stored as the tag that languageOfTag turns back into a Language in load.
bool ChangeWriter::operator()(const RoomLanguageSet& change) const
{
    return sql.putRoomLanguage.runWith(change.room, std::string(languageTag(change.language)));
}

// The row itself is the flag: load takes a room as counting browsers when it has one.
bool ChangeWriter::operator()(const RoomBrowsersCounted& change) const
{
    if (!change.counted)
        return sql.dropRoomBrowsers.runWith(change.room);
    return sql.putRoomBrowsers.runWith(change.room);
}

// The time is the row's own, r.at, and not the transaction's, which may be later when the job had
// to wait.
bool ChangeWriter::operator()(const Audited& change) const
{
    const AuditRow& r = change.row;
    return sql.insertAudit.runWith(r.at, r.account, r.role, r.school, r.room, r.what);
}

bool ChangeWriter::operator()(const AuditExpired& change) const
{
    return sql.expireAudit.runWith(change.before);
}

// Mails go in before the changes, so that a change in the same job, such as a delivery or a page
// listing a mail, finds it stored. After false the caller must roll back, as a part may have been
// written.
bool Store::applyJob(const Job& job, std::int64_t now)
{
    for (const NewMail& mail : job.mails)
        if (!insertMail(mail))
            return false;
    // std::visit picks the overload for each change's type; a new type of Change without one does
    // not compile.
    const ChangeWriter write{*m_sql, now};
    for (const Change& change : job.changes)
        if (!std::visit(write, change))
            return false;
    return true;
}

// Leaves m_failed set even when it succeeds: jobs queued after it were made from the old state in
// memory and must still be refused until resume().
void Store::runRecovery(Job& job)
{
    // A write that must reach the disk: the schema's version, set to what it is.
    if (!m_db->begin() || !markStoreSchema(*m_db) || !exec("COMMIT")) {
        // Ends whatever was begun; its own failure, when nothing was, does not matter.
        exec("ROLLBACK");
        return job.recovered(false, {});
    }
    Result<StoredState> state = load();
    if (!state)
        std::fprintf(stderr, "pelirow-server: store: reloading: %s\n", state.error().c_str());
    // A failed reload gives false with an empty state, so the caller can tell it from a store that
    // is really empty.
    job.recovered(state.has_value(), state ? std::move(*state) : StoredState{});
}

// Runs the jobs in one transaction, then tells each how it went. While the store is failed it
// writes nothing: callbacks get false, and only a recovery job touches the database. Callbacks run
// on this thread, so a slow one holds up the next batch.
void Store::runBatch(std::vector<Job>& jobs)
{
    if (m_failed.load()) {
        // Nothing is written until a recovery finds the store working.
        for (Job& job : jobs) {
            if (job.recovered)
                runRecovery(job);
            else if (job.done)
                job.done(false);
        }
        return;
    }
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const auto started = std::chrono::steady_clock::now();
    // Every job of the batch, or none: the state in memory has them all. Only a job of a room
    // whose lease this server lost fails alone, and the room with it.
    bool ok = m_db->begin();
    if (!ok)
        logError("begin");
    std::vector<Lease> lost;
    // True marks a job to leave out: its changes are not applied and its callback gets false,
    // while the others go on.
    std::vector<bool> fenced(jobs.size(), false);
    // Checked after begin(), so that the leases are locked in the same transaction as the writes
    // they guard.
    if (ok && leased())
        fenced = checkFences(jobs, lost);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const Job& job = jobs[i];
        if (!ok)
            break;
        // A recovery job has nothing to write here.
        if (!job.recovered && !fenced[i] && !applyJob(job, now)) {
            logError(job.mails.empty() ? "recording a change" : "storing a mail");
            ok = false;
        }
    }
    // A failed commit may leave the transaction open, so the ROLLBACK below covers this case as
    // well.
    if (ok && !exec("COMMIT")) {
        logError("commit");
        ok = false;
    }
    // Failed transactions are counted too, and the time runs from before begin() to after the
    // commit.
    if (m_metrics)
        m_metrics->committed(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
            jobs.size());
    if (!ok) {
        exec("ROLLBACK");
        // Set before any callback runs, so that one that asks failed() already gets the right
        // answer.
        m_failed.store(true);
        std::fprintf(stderr, "pelirow-server: store: writes fail; presses are refused until the "
                             "store works again\n");
    }
    // Told before the jobs' own callbacks, so the loss of a room is known when its jobs report
    // false.
    if (m_leaseLost)
        for (const Lease& lease : lost)
            m_leaseLost(lease);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        Job& job = jobs[i];
        // With three jobs and the second left out, the answers are true, false, true; after a
        // failed commit all three are false.
        if (job.done)
            job.done(ok && !fenced[i]);
        else if (job.recovered)
            job.recovered(false, {}); // nothing to recover from
    }
}

bool Store::lowOnSpace()
{
    if (m_minFreeBytes == 0)
        return false;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    if (now == m_spaceCheckedAt)
        return m_lowOnSpace;
    // Noted before the look-up, so that a failing statvfs is also tried just once a second; until
    // it works, the last answer stands.
    m_spaceCheckedAt = now;
    struct statvfs fs {};
    if (statvfs(m_folder.c_str(), &fs) != 0)
        return m_lowOnSpace;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 25600 blocks of
    // 4096 bytes are 104857600 bytes, logged as 100 MiB by the shift of 20.
    const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    const bool low = free < m_minFreeBytes;
    // Logged only when the answer changes, or a full disk would add a line each second.
    if (low != m_lowOnSpace)
        std::fprintf(stderr,
                     low ? "pelirow-server: less than --min-free-mib is free in the data folder "
                           "(%llu MiB): sends are refused until there is room again\n"
                         : "pelirow-server: the data folder has room again (%llu MiB free): "
                           "sends are taken again\n",
                     static_cast<unsigned long long>(free >> 20));
    m_lowOnSpace = low;
    return low;
}

} // namespace pelirow::server
