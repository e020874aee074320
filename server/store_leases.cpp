// The leases by which servers that share a PostgreSQL store each hold their rooms, the fencing
// of every commit by them, and the blocks of ids the servers give mail and lessons from.

#include "store.h"

#include <algorithm>
#include <cstdio>

namespace pelirow::server {

namespace {

// The database's clock, in milliseconds since the epoch: one clock for every server.
#define PELIROW_NOW_MS "(extract(epoch FROM clock_timestamp()) * 1000)::bigint"

// Free, run out, this server's own, or its server's lock is free: that server is gone.
constexpr const char* kTakeLease =
    "INSERT INTO room_lease (room, holder, epoch, expires_at) VALUES (?1, ?2, 1, " PELIROW_NOW_MS
    " + ?3) ON CONFLICT (room) DO UPDATE SET holder = excluded.holder, "
    "epoch = room_lease.epoch + 1, expires_at = excluded.expires_at, wanted_by = 0, "
    "wanted_until = 0 "
    "WHERE room_lease.holder = excluded.holder OR room_lease.expires_at < " PELIROW_NOW_MS
    " OR pg_try_advisory_xact_lock_shared(?4, room_lease.holder::integer) RETURNING epoch";
// The balancer sends the room's pupils to this server now: it asks for the room until then, and
// may take it once its holder lets go.
constexpr const char* kWantLease =
    "UPDATE room_lease SET wanted_by = ?2, wanted_until = " PELIROW_NOW_MS
    " + ?3 WHERE room = ?1 AND holder <> ?2";
// A room another server is asking for, which this one has not served lately, is let go while
// that server lives (its lock is held) and goes on asking long enough to take it.
constexpr const char* kHandOverLease =
    "UPDATE room_lease SET expires_at = 0, holder = 0 WHERE room = ?1 AND holder = ?2 AND "
    "epoch = ?3 AND wanted_until > " PELIROW_NOW_MS
    " + ?4 AND NOT pg_try_advisory_xact_lock_shared(?5, wanted_by::integer)";
constexpr const char* kRenewLeases = "UPDATE room_lease SET expires_at = " PELIROW_NOW_MS
                                     " + ?2 WHERE holder = ?1 RETURNING room, epoch";
// Locked until the transaction ends, so that a server taking the room waits for its commit; a
// room changed is renewed with it.
constexpr const char* kCheckLease = "UPDATE room_lease SET expires_at = " PELIROW_NOW_MS
                                    " + ?3 WHERE room = ?1 AND holder = ?2 RETURNING epoch";
constexpr const char* kRoomMade = "SELECT 1 FROM room WHERE name = ?1";

#undef PELIROW_NOW_MS

} // namespace

std::optional<std::string_view> roomOf(const Change& change)
{
    return std::visit(
        [](const auto& c) -> std::optional<std::string_view> {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, LessonArchived>)
                return std::string_view(c.lesson->room);
            else if constexpr (requires { c.room; })
                return std::string_view(c.room);
            else
                return std::nullopt;
        },
        change);
}

void Store::takeRoom(std::string room, bool mustExist, std::int64_t asksForMs,
                     std::function<void(Taking)> done)
{
    Job job;
    job.task = [this, room = std::move(room), mustExist, asksForMs, done = std::move(done)] {
        done(take(room, mustExist, asksForMs));
    };
    enqueue(std::move(job));
}

void Store::renewLeases(bool newIdBlock, std::vector<Lease> idle, Renewed done)
{
    Job job;
    job.task = [this, newIdBlock, idle = std::move(idle), done = std::move(done)] {
        Renewal renewal;
        Result<> renewed;
        for (const Lease& lease : idle) {
            const SqlValue handOver[] = {std::string_view(lease.room), m_holder, lease.epoch,
                                         kHandOverNoticeMs, kServerLockClass};
            if (renewed)
                renewed = m_db->query(kHandOverLease, handOver, [](const SqlRow&) {});
        }
        const SqlValue values[] = {m_holder, kLeaseMs};
        if (renewed)
            renewed = m_db->query(kRenewLeases, values, [&](const SqlRow& r) {
                renewal.held.push_back({r.text(0), r.integer(1)});
            });
        if (renewed)
            renewed = m_db->query("SELECT name FROM room",
                                  [&](const SqlRow& r) { renewal.rooms.push_back(r.text(0)); });
        if (!renewed)
            std::fprintf(stderr, "pelirow-server: store: renewing the rooms' leases: %s\n",
                         renewed.error().c_str());
        renewal.ok = renewed.has_value();
        if (renewal.ok && newIdBlock)
            renewal.firstId = takeIdBlock();
        done(std::move(renewal));
    };
    enqueue(std::move(job));
}

std::int64_t Store::takeIdBlock()
{
    std::int64_t block = 0;
    if (!m_db->query("SELECT nextval('id_block')", [&](const SqlRow& r) { block = r.integer(0); }))
        return 0;
    return block * kIdBlockSize;
}

Store::Taking Store::take(const std::string& room, bool mustExist, std::int64_t asksForMs)
{
    Taking taking;
    const auto fail = [&](Taking::Outcome outcome) {
        if (outcome == Taking::Outcome::Failed)
            std::fprintf(stderr, "pelirow-server: store: taking room '%s': %s\n", room.c_str(),
                         m_db->error().c_str());
        m_db->execute("ROLLBACK");
        taking.outcome = outcome;
        return std::move(taking);
    };
    if (!m_db->begin())
        return fail(Taking::Outcome::Failed);
    const SqlValue name[] = {std::string_view(room)};
    bool made = false;
    if (mustExist && !m_db->query(kRoomMade, name, [&](const SqlRow&) { made = true; }))
        return fail(Taking::Outcome::Failed);
    if (mustExist && !made)
        return fail(Taking::Outcome::NoSuchRoom);
    const SqlValue lease[] = {std::string_view(room), m_holder, kLeaseMs, kServerLockClass};
    if (!m_db->query(kTakeLease, lease, [&](const SqlRow& r) { taking.epoch = r.integer(0); }))
        return fail(Taking::Outcome::Failed);
    if (taking.epoch == 0) {
        const SqlValue wanted[] = {std::string_view(room), m_holder, asksForMs};
        taking.outcome = Taking::Outcome::HeldElsewhere;
        if (!m_db->query(kWantLease, wanted, [](const SqlRow&) {}))
            return fail(Taking::Outcome::HeldElsewhere);
        m_db->execute("COMMIT");
        return taking;
    }
    taking.firstId = takeIdBlock();
    if (taking.firstId == 0 || !m_db->execute("COMMIT"))
        return fail(Taking::Outcome::Failed);
    // Whatever the server before changed in the room was committed before the lease came
    // here: its commit held the lease's row.
    Result<StoredState> state = load(&room);
    if (!state) {
        std::fprintf(stderr, "pelirow-server: store: loading a room: %s\n", state.error().c_str());
        taking.outcome = Taking::Outcome::Failed;
        return taking;
    }
    taking.state = std::move(*state);
    taking.outcome = Taking::Outcome::Taken;
    return taking;
}

std::vector<bool> Store::checkFences(const std::vector<Job>& jobs, std::vector<Lease>& lost)
{
    std::map<std::string, std::int64_t> leases; // by room: its lease's epoch, if this server's
    for (const Job& job : jobs)
        for (const Lease& fence : job.fences) {
            if (leases.count(fence.room) != 0)
                continue;
            std::int64_t epoch = 0;
            const SqlValue values[] = {std::string_view(fence.room), m_holder, kLeaseMs};
            // A query that fails fails the transaction, and with it every job.
            m_db->query(kCheckLease, values, [&](const SqlRow& r) { epoch = r.integer(0); });
            leases[fence.room] = epoch;
        }
    std::vector<bool> fenced(jobs.size(), false);
    for (std::size_t i = 0; i < jobs.size(); ++i)
        for (const Lease& fence : jobs[i].fences) {
            if (fence.epoch != 0 && leases[fence.room] == fence.epoch)
                continue;
            fenced[i] = true;
            if (fence.epoch != 0 && std::none_of(lost.begin(), lost.end(), [&](const Lease& l) {
                    return l.room == fence.room && l.epoch == fence.epoch;
                }))
                lost.push_back(fence);
        }
    return fenced;
}

} // namespace pelirow::server
