#pragma once

#include "changes.h"
#include "lesson.h"
#include "mailrooms.h"
#include "metrics.h"
#include "result.h"
#include "sql_database.h"
#include "store_schema.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelirow::server {

struct StoreStatements;

// The room a change belongs to; nothing for a change of the whole server (sessions, the audit
// trail, settings, expiry).
std::optional<std::string_view> roomOf(const Change& change);

// The store's file in the data folder.
inline constexpr const char* kStoreFileName = "pelirow.db";
// Held (flock) by the server that uses the folder.
inline constexpr const char* kStoreLockFileName = "pelirow.lock";

struct NewMail {
    std::int64_t id = 0;          // given by MailRooms; 0 for a send to spam_Mail
    std::int64_t deliveredAt = 0; // 0: waiting for its recipient, as every new mail does
    std::string room;
    std::string sender;
    std::string recipient;
    std::string dateText;
    std::int64_t sentAt = 0; // seconds since the epoch
    std::string subject;
    std::string body;
};

// The mails of a teacher's notice (MailRooms::notice), sent at `sentAt`, as the store takes
// them.
std::vector<NewMail> noticeMails(const std::string& room,
                                 const std::vector<std::shared_ptr<Mail>>& mails,
                                 std::int64_t sentAt);

struct StoredMail {
    std::int64_t id = 0;
    std::string room;
    std::string sender;
    std::string recipient;
    std::string dateText;
    std::string subject;
    std::string body;
};

struct StoredPage {
    std::string room;
    std::string address;
    std::string token;
    std::vector<std::int64_t> mailIds;
};

struct StoredLessonName {
    std::string room;
    std::string key;
    std::string name;
};

struct StoredLessonRow {
    std::string room;
    LessonRow row;
};

struct StoredPendingSend {
    std::string room;
    std::string address;
    std::string token;
    std::string digest;
};

struct StoredPin {
    std::string room;
    std::string address;
    AddressPin pin;
};

struct StoredState {
    std::vector<std::string> rooms; // made on the teacher's page
    std::vector<StoredPin> pins;
    std::vector<std::pair<std::string, std::string>> addresses; // room, address
    std::vector<StoredMail> undelivered;                        // ascending id
    std::vector<StoredPage> openPages;                          // oldest first
    std::vector<StoredPendingSend> pendingSends;
    std::int64_t lastMailId = 0; // the highest mail id ever stored
    // Mail to spam_Mail of each room not yet filed under a lesson.
    std::vector<std::pair<std::string, std::size_t>> spamMailCounts;
    std::vector<std::string> pausedRooms;
    std::optional<int> keepDays; // as the teacher's page last set it

    std::vector<StoredLessonName> lessonNames; // named longest ago first
    std::vector<StoredLessonRow> lessonRows;
    std::vector<ArchivedLesson> lessons;
    // Rooms whose lesson is anonymous, and the counts of anonymous boards.
    std::vector<std::string> anonymousRooms;
    std::vector<std::pair<std::string, LessonCounts>> anonymousCounts;

    std::vector<TeacherSession> sessions;
    std::map<std::string, std::string> roomSchools; // room, school
    std::map<std::string, Language> roomLanguages;  // rooms that do not speak Japanese too
    std::vector<std::string> browserRooms; // rooms whose boards count browsers without a cookie
};

// The store: SQLite's FOLDER/pelirow.db (WAL, synchronous=FULL), or a PostgreSQL database (its
// commits as durable as its own settings make them). One writer thread runs every
// write, many jobs per transaction (a group commit). A press's reply waits for the commit that
// holds what it depends on (a send, a confirmation of delivery, a page that lists mail); other
// changes are recorded in the background, in the same order. Mail to spam_Mail goes to a table
// of its own.
//
// The state in memory runs ahead of the store. When a transaction fails, every job of it and
// every job after it fails, unwritten, until recover() finds the store working and hands back
// what it holds, from which that state is made again: nothing is ever half-applied.
class Store {
public:
    // The store of the data folder `folder` (which the server holds while it runs): SQLite's
    // file in it, or the PostgreSQL database `database` names (postgresql://…).
    static Result<std::unique_ptr<Store>> open(const std::string& folder,
                                               const std::string& database = {});
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Before start(): everything that is not yet delivered. With `room`, that room's alone
    // (none of the server's own: ids, settings, sessions).
    Result<StoredState> load(const std::string* room = nullptr);

    // Before start(): the key that signs the computers' cookies, made and kept the first time,
    // so that a restart keeps every computer's cookie good. 64 hex digits.
    Result<std::string> computerCookieKey();

    // Before start(): where each transaction's time and size are counted.
    void countCommitsIn(Metrics& metrics) { m_metrics = &metrics; }
    void start();
    using Done = std::function<void(bool committed)>;
    // `done` runs on the writer thread once the mail, if any, then the changes in their order
    // are committed, or have failed.
    void commit(std::vector<Change> changes, std::vector<NewMail> mails, Done done);
    // Changes of the rooms, the lesson and the pins alike, applied in their order after every
    // job before them. The lesson's are kept in tables of their own (lesson_store.cpp);
    // archiving a lesson also files the room's mail to spam_Mail under it.
    void record(std::vector<Change> changes);

    // --- Rooms held by leases. Several servers share a PostgreSQL store: each room is served
    // by one at a time, the one that holds its lease (renewed every kLeaseRenewMs, good for
    // kLeaseMs), and every commit checks the lease of each room it changes (fencing), so that
    // a server that lost a room changes nothing of it. A room whose server is gone (its lock,
    // openPostgres, is free) or whose lease ran out may be taken by another. SQLite's store is
    // one server's alone, which holds every room: none of this is used.
    static constexpr std::int64_t kLeaseMs = 6000;
    static constexpr std::int64_t kLeaseRenewMs = 2000;
    // A room is handed over only to a live server that goes on asking for it at least this long,
    // so that it takes the room before it gives up: a room let go to nobody would wait for the
    // next press of its pupils to be loaded again.
    static constexpr std::int64_t kHandOverNoticeMs = 2000;
    bool leased() const { return m_holder != 0; }
    struct Lease {
        std::string room;
        std::int64_t epoch = 0;
    };
    struct Taking {
        enum class Outcome { Taken, HeldElsewhere, NoSuchRoom, Failed };
        Outcome outcome = Outcome::Failed;
        std::int64_t epoch = 0;   // the lease's, raised with every taking
        std::int64_t firstId = 0; // of the fresh block of ids
        StoredState state;        // the room as the store holds it
    };
    // Takes the lease of `room` unless a live server holds it, and loads the room; `done`
    // runs on the writer thread. `mustExist`: a room the store has not made is not taken.
    // `asksForMs`: how long this server goes on asking for the room if it is held elsewhere.
    void takeRoom(std::string room, bool mustExist, std::int64_t asksForMs,
                  std::function<void(Taking)> done);
    // Renews every lease this server holds, but for those of `idle` (rooms it has not served
    // for a while) that another server is asking for: those it lets go, for the balancer sends
    // their pupils there. `done` (writer thread) gets the leases it still holds, the rooms
    // the store has made, and with `newIdBlock` the first id of a fresh block (0 when none was
    // taken).
    struct Renewal {
        bool ok = false;
        std::vector<Lease> held;
        std::vector<std::string> rooms;
        std::int64_t firstId = 0;
    };
    using Renewed = std::function<void(Renewal)>;
    void renewLeases(bool newIdBlock, std::vector<Lease> idle, Renewed done);
    // The lease each room's changes recorded from now on are fenced with (HTTP thread): taken at
    // `epoch`, or lost.
    void leaseTaken(const std::string& room, std::int64_t epoch) { m_epochs[room] = epoch; }
    void leaseLost(const std::string& room) { m_epochs.erase(room); }
    // Runs on the writer thread for each lease a commit found gone; every job that changed its
    // room under it failed, and the rest of its transaction went on.
    void whenLeaseLost(std::function<void(const Lease& lease)> lost)
    {
        m_leaseLost = std::move(lost);
    }

    // Whether a transaction failed and the store takes no writes until recovered.
    bool failed() const { return m_failed.load(); }
    // When failed: tries a write; if it commits, loads everything and hands it to `done` on the
    // writer thread. The store takes writes again only at resume(), once that state is in use.
    void recover(std::function<void(bool ok, StoredState state)> done);
    void resume() { m_failed.store(false); }
    // Jobs per transaction of the group commits so far: how many, their mean and largest.
    struct BatchFigures {
        std::uint64_t transactions = 0;
        std::uint64_t jobs = 0;
        std::uint64_t largest = 0;
    };
    BatchFigures batchFigures() const;
    // Finishes every queued job, then closes the database.
    void stop();

    // The SQLite file's path, or words for the PostgreSQL store (never its address, which may
    // carry a password): for messages.
    std::string databaseName() const { return m_name; }
    // A second connection, for reading beside the writer (read-only for SQLite).
    Result<std::unique_ptr<SqlDatabase>> openReader() const;

    // Sends are refused while the data folder's file system has less than this free, so that
    // the store never meets a full disk (which would stop every room). 0 turns the check off.
    void setMinFreeBytes(std::uint64_t bytes) { m_minFreeBytes = bytes; }
    // Whether the free space is below that; looked up at most once a second. The HTTP thread's
    // alone. Crossing the floor, either way, is logged.
    bool lowOnSpace();

private:
    struct Job {
        std::vector<NewMail> mails;
        Done done;
        std::function<void(bool, StoredState)> recovered;
        std::vector<Change> changes;
        // Runs alone, in no transaction of the batch's: taking and renewing leases.
        std::function<void()> task;
        // The rooms the job changes, with the epochs of their leases when it was recorded.
        std::vector<Lease> fences;
    };

    Store() = default;
    // Hands a job to the writer thread, fenced by the leases of the rooms it changes.
    void enqueue(Job job);
    // The jobs of `jobs` whose rooms' leases are this server's still, at the epochs they were
    // recorded with, locked for the transaction; the rooms of the others go to `lost`.
    std::vector<bool> checkFences(const std::vector<Job>& jobs, std::vector<Lease>& lost);
    Taking take(const std::string& room, bool mustExist, std::int64_t asksForMs);
    std::int64_t takeIdBlock();
    void writerLoop();
    void runBatch(std::vector<Job>& jobs);
    bool applyJob(const Job& job, std::int64_t now);
    void runRecovery(Job& job);
    bool exec(const char* sql);
    bool insertMail(const NewMail& mail);
    Result<> loadLessons(StoredState& state, const std::string* room);
    void logError(const char* what);

    std::string m_name;
    std::string m_folder;
    std::string m_database; // empty for SQLite
    int m_lockFd = -1;
    Metrics* m_metrics = nullptr;
    std::uint64_t m_minFreeBytes = 0;
    std::int64_t m_spaceCheckedAt = 0;
    bool m_lowOnSpace = false;
    std::unique_ptr<SqlDatabase> m_db;
    std::int64_t m_holder = 0;                    // this server's id among those of the store
    std::map<std::string, std::int64_t> m_epochs; // the HTTP thread's
    std::function<void(const Lease&)> m_leaseLost;
    // Every statement the writer runs (store_statements.h).
    std::unique_ptr<StoreStatements> m_sql;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Job> m_queue;
    bool m_stopping = false;
    std::atomic<bool> m_failed{false};
    BatchFigures m_figures; // guarded by m_mutex
    std::thread m_writer;
};

} // namespace pelirow::server
