// Servers sharing one PostgreSQL store: which server may take a room, what a commit of a room
// that another server took changes (nothing), and the blocks of ids. Two stores of one database
// stand for two servers; the cluster is made by the test on a loopback port.
#include "ServerTestKit.h"
#include "store.h"

#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <future>
#include <memory>

using namespace pelirow::server;
using namespace servertest;

namespace {

// Runs `start` with a callback and waits for the value handed to it on the writer thread.
template <typename T, typename Start> T waitFor(Start start)
{
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    start([promise](T value) { promise->set_value(std::move(value)); });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        qFatal("the store did not answer");
    return future.get();
}

NewMail mailIn(const std::string& room, std::int64_t id, const std::string& subject)
{
    NewMail m;
    m.id = id;
    m.room = room;
    m.sender = "pc01";
    m.recipient = "pc02";
    m.dateText = "Wed, 16 Dec 2026 10:00:00 +0900";
    m.sentAt = 1797000000;
    m.subject = subject;
    m.body = "body";
    return m;
}

// One server of the store: its data folder and its store, started.
struct Instance {
    QTemporaryDir folder;
    std::unique_ptr<Store> store;

    explicit Instance(const QString& database)
    {
        Result<std::unique_ptr<Store>> opened =
            Store::open(folder.path().toStdString(), database.toStdString());
        if (!opened)
            qFatal("%s", opened.error().c_str());
        store = std::move(*opened);
        store->start();
    }
    // `asksForMs`: how long this server goes on asking for a room held elsewhere.
    Store::Taking take(const std::string& room, bool mustExist = true,
                       std::int64_t asksForMs = 8000)
    {
        Store::Taking taking = waitFor<Store::Taking>(
            [&](auto done) { store->takeRoom(room, mustExist, asksForMs, std::move(done)); });
        if (taking.outcome == Store::Taking::Outcome::Taken)
            store->leaseTaken(room, taking.epoch);
        return taking;
    }
    bool commit(std::vector<Change> changes, std::vector<NewMail> mails = {})
    {
        return waitFor<bool>([&](auto done) {
            store->commit(std::move(changes), std::move(mails), std::move(done));
        });
    }
    Store::Renewal renew(bool newIdBlock = false)
    {
        return waitFor<Store::Renewal>(
            [&](auto done) { store->renewLeases(newIdBlock, {}, std::move(done)); });
    }
};

using Outcome = Store::Taking::Outcome;

} // namespace

Q_DECLARE_METATYPE(Outcome)

class TestServerLeases : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void whoMayTakeARoom_data();
    void whoMayTakeARoom();
    void aCommitOfALostRoomChangesNothingOfIt();
    void aRoomIsTakenWithWhatTheServerBeforeStored();
    void renewalTellsWhichRoomsAreStillHeld();
    void aRoomIsHandedOverWhenAskedForAndIdle_data();
    void aRoomIsHandedOverWhenAskedForAndIdle();
    void idsComeInRisingBlocksAboveEveryStoredId();

private:
    QString sql(const QString& statement);

    PostgresCluster m_cluster;
    QString m_database;
};

void TestServerLeases::initTestCase()
{
    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.why()));
}

void TestServerLeases::init()
{
    m_database = m_cluster.newDatabase();
    QVERIFY(!m_database.isEmpty());
}

void TestServerLeases::cleanup()
{
    m_cluster.dropDatabase(m_database);
}

QString TestServerLeases::sql(const QString& statement)
{
    const ProgramRun run = m_cluster.psql(m_database, statement);
    if (run.exitCode != 0)
        qWarning("psql: %s", run.err.constData());
    return QString::fromUtf8(run.out).trimmed();
}

// Server A holds "a" (made on the teacher's page) while it runs; what server B gets when it asks
// for a room.
void TestServerLeases::whoMayTakeARoom_data()
{
    QTest::addColumn<QString>("room");
    QTest::addColumn<bool>("mustExist");
    QTest::addColumn<QString>("lease"); // an UPDATE of A's lease before B asks, or nothing
    QTest::addColumn<Outcome>("outcome");

    QTest::newRow("held by a live server") << "a" << true << "" << Outcome::HeldElsewhere;
    QTest::newRow("its lease ran out") << "a" << true << "expires_at = 0" << Outcome::Taken;
    QTest::newRow("a room nobody holds") << "b" << true << "" << Outcome::Taken;
    QTest::newRow("a room no server made") << "nowhere" << true << "" << Outcome::NoSuchRoom;
    QTest::newRow("a room a teacher makes") << "new" << false << "" << Outcome::Taken;
    QTest::newRow("the root room") << "" << false << "" << Outcome::Taken;
}

void TestServerLeases::whoMayTakeARoom()
{
    QFETCH(QString, room);
    QFETCH(bool, mustExist);
    QFETCH(QString, lease);
    QFETCH(Outcome, outcome);
    Instance a(m_database);
    QCOMPARE(a.take("a", false).outcome, Outcome::Taken);
    QCOMPARE(a.take("b", false).outcome, Outcome::Taken);
    QVERIFY(a.commit({RoomMade{"a"}, RoomMade{"b"}}));
    // "b" is A's no longer: it stopped holding it, and the lease ran out.
    sql("UPDATE room_lease SET expires_at = 0, holder = 1 WHERE room = 'b'");
    if (!lease.isEmpty())
        sql("UPDATE room_lease SET " + lease + " WHERE room = 'a'");

    Instance b(m_database);
    const Store::Taking taking = b.take(room.toStdString(), mustExist);
    QCOMPARE(taking.outcome, outcome);
    // A lease taken again is a new epoch of it: what its server before recorded is fenced off.
    if (outcome == Outcome::Taken)
        QCOMPARE(taking.epoch, room == "a" || room == "b" ? std::int64_t(2) : std::int64_t(1));
}

// A server whose lease of "a" ran out and went to another commits a batch that changes "a" and
// "b": the job of "a" fails and changes nothing, the job of "b" is stored, and the server hears
// which lease it lost.
void TestServerLeases::aCommitOfALostRoomChangesNothingOfIt()
{
    Instance a(m_database);
    const Store::Taking first = a.take("a", false);
    QCOMPARE(a.take("b", false).outcome, Outcome::Taken);
    QVERIFY(a.commit({RoomMade{"a"}, RoomMade{"b"}}));
    std::promise<Store::Lease> lostLease;
    a.store->whenLeaseLost([&](const Store::Lease& lost) { lostLease.set_value(lost); });

    sql("UPDATE room_lease SET expires_at = 0 WHERE room = 'a'");
    Instance b(m_database);
    const Store::Taking second = b.take("a");
    QCOMPARE(second.outcome, Outcome::Taken);
    QVERIFY(second.epoch > first.epoch);

    std::promise<bool> ofA;
    std::promise<bool> ofB;
    // Both jobs in one transaction: the writer gathers what is queued while it is busy, here
    // with a renewal that waits until they are.
    std::promise<void> queued;
    a.store->renewLeases(false, {},
                         [ready = queued.get_future().share()](Store::Renewal) { ready.wait(); });
    a.store->record({AddressAdded{"a", "pc09"}});
    a.store->commit({PageIssued{"a", "pc02", std::string(32, 'c'), {7}}},
                    {mailIn("a", first.firstId + 1, "lost")},
                    [&](bool committed) { ofA.set_value(committed); });
    a.store->commit({AddressAdded{"b", "pc01"}}, {mailIn("b", first.firstId + 2, "kept")},
                    [&](bool committed) { ofB.set_value(committed); });
    queued.set_value();
    QCOMPARE(ofA.get_future().get(), false);
    QCOMPARE(ofB.get_future().get(), true);
    QCOMPARE(a.store->batchFigures().largest, std::uint64_t(3));
    const Store::Lease lost = lostLease.get_future().get();
    QCOMPARE(lost.room, std::string("a"));
    QCOMPARE(lost.epoch, first.epoch);
    QVERIFY(!a.store->failed());
    QCOMPARE(sql("SELECT string_agg(subject, ',') FROM mail"), QString("kept"));
    QCOMPARE(sql("SELECT string_agg(room || '/' || address, ',') FROM address"), QString("b/pc01"));
    QCOMPARE(sql("SELECT count(*) FROM page"), QString("0"));

    // B, which holds "a" now, changes it.
    QVERIFY(b.commit({AddressAdded{"a", "pc03"}}, {mailIn("a", second.firstId + 1, "new")}));
    QCOMPARE(sql("SELECT string_agg(subject, ',' ORDER BY id) FROM mail"), QString("kept,new"));
}

// A server that stops lets go of its rooms at once (its lock ends with its connection): the next
// takes one before its lease ran out, with that room's mail, addresses, pages and lesson alone.
void TestServerLeases::aRoomIsTakenWithWhatTheServerBeforeStored()
{
    auto a = std::make_unique<Instance>(m_database);
    const Store::Taking first = a->take("a", false);
    QCOMPARE(a->take("b", false).outcome, Outcome::Taken);
    const std::string token(32, 'd');
    QVERIFY(a->commit(
        {RoomMade{"a"}, RoomMade{"b"}, AddressAdded{"a", "pc01"}, AddressAdded{"b", "pc05"},
         PageIssued{"a", "pc02", token, {first.firstId + 1}}, SendingPaused{"a"},
         RoomSchoolSet{"a", "east"}},
        {mailIn("a", first.firstId + 1, "to a"), mailIn("b", first.firstId + 2, "to b")}));
    a->store->stop();
    a.reset();

    Instance b(m_database);
    Store::Taking taking = b.take("a");
    QCOMPARE(taking.outcome, Outcome::Taken);
    QVERIFY(taking.epoch > first.epoch);
    const StoredState& state = taking.state;
    QCOMPARE(state.rooms, (std::vector<std::string>{"a"}));
    QCOMPARE(state.addresses.size(), std::size_t(1));
    QCOMPARE(state.addresses[0].second, std::string("pc01"));
    QCOMPARE(state.undelivered.size(), std::size_t(1));
    QCOMPARE(state.undelivered[0].subject, std::string("to a"));
    QCOMPARE(state.openPages.size(), std::size_t(1));
    QCOMPARE(state.openPages[0].token, token);
    QCOMPARE(state.pausedRooms, (std::vector<std::string>{"a"}));
    QCOMPARE(state.roomSchools.at("a"), std::string("east"));
    // The server's own are not a room's.
    QVERIFY(state.sessions.empty());
    QCOMPARE(state.lastMailId, std::int64_t(0));
}

// The renewal keeps the leases this server holds and says which those are: one that another
// server took is missing from it.
void TestServerLeases::renewalTellsWhichRoomsAreStillHeld()
{
    Instance a(m_database);
    QCOMPARE(a.take("a", false).outcome, Outcome::Taken);
    QCOMPARE(a.take("b", false).outcome, Outcome::Taken);
    QVERIFY(a.commit({RoomMade{"a"}, RoomMade{"b"}}));
    sql("UPDATE room_lease SET expires_at = 0 WHERE room = 'b'");
    Instance b(m_database);
    QCOMPARE(b.take("b").outcome, Outcome::Taken);

    const Store::Renewal renewal = a.renew();
    QVERIFY(renewal.ok);
    QCOMPARE(renewal.held.size(), std::size_t(1));
    QCOMPARE(renewal.held[0].room, std::string("a"));
    QCOMPARE(renewal.rooms.size(), std::size_t(2));
    QCOMPARE(renewal.firstId, std::int64_t(0));
    // Renewed: good for the lease's time from now, by the database's clock.
    QVERIFY(sql("SELECT expires_at - (extract(epoch FROM clock_timestamp()) * 1000)::bigint "
                "FROM room_lease WHERE room = 'a'")
                .toLongLong() > Store::kLeaseMs - 2000);
}

// When the balancer sends a room's pupils to another server (the first came back after a
// failure), that server asks for the room; the holder lets it go at its next renewal if it has not
// served it for a moment (the room is "idle" to it) and the other goes on asking long enough to
// take it, and keeps it otherwise: a room let go to a server that stopped asking is held by none.
void TestServerLeases::aRoomIsHandedOverWhenAskedForAndIdle_data()
{
    QTest::addColumn<int>("asksForMs"); // -1: not asked for
    QTest::addColumn<bool>("askerDied");
    QTest::addColumn<bool>("idle");
    QTest::addColumn<bool>("handedOver");
    QTest::newRow("asked for, idle") << 8000 << false << true << true;
    QTest::newRow("asked for, still served") << 8000 << false << false << false;
    QTest::newRow("idle, asked for by nobody") << -1 << false << true << false;
    QTest::newRow("idle, asked for by one that stops asking now") << 0 << false << true << false;
    QTest::newRow("idle, asked for by one about to stop asking") << 1000 << false << true << false;
    QTest::newRow("idle, asked for by one that died since") << 8000 << true << true << false;
}

void TestServerLeases::aRoomIsHandedOverWhenAskedForAndIdle()
{
    QFETCH(int, asksForMs);
    QFETCH(bool, askerDied);
    QFETCH(bool, idle);
    QFETCH(bool, handedOver);
    Instance a(m_database);
    const Store::Taking taking = a.take("a", false);
    QVERIFY(a.commit({RoomMade{"a"}}));
    auto b = std::make_unique<Instance>(m_database);
    if (asksForMs >= 0)
        QCOMPARE(b->take("a", true, asksForMs).outcome, Outcome::HeldElsewhere);
    if (askerDied) {
        // Its lock ends with its connection, once PostgreSQL has seen it close; another server
        // comes in its place.
        b = std::make_unique<Instance>(m_database);
        QTRY_COMPARE(sql("SELECT count(*) FROM pg_locks, room_lease WHERE room = 'a' AND "
                         "locktype = 'advisory' AND objid::bigint = wanted_by"),
                     QString("0"));
    }
    const std::vector<Store::Lease> idleLeases =
        idle ? std::vector<Store::Lease>{{"a", taking.epoch}} : std::vector<Store::Lease>{};
    const Store::Renewal renewal = waitFor<Store::Renewal>(
        [&](auto done) { a.store->renewLeases(false, idleLeases, std::move(done)); });
    QVERIFY(renewal.ok);
    QCOMPARE(renewal.held.empty(), handedOver);
    QCOMPARE(b->take("a").outcome, handedOver ? Outcome::Taken : Outcome::HeldElsewhere);
}

// Every taking and every asked-for renewal gives a fresh block above every block before, and
// above every id the store held when it was opened (a school's folder copied in).
void TestServerLeases::idsComeInRisingBlocksAboveEveryStoredId()
{
    {
        Instance first(m_database); // makes the tables
    }
    sql("INSERT INTO mail (id, room, sender, recipient, date_text, sent_at, subject, body) "
        "VALUES (5000000, '', 'pc01', 'pc02', 'd', 0, 's', 'b')");
    Instance a(m_database);
    Instance b(m_database);
    const std::int64_t one = a.take("", false).firstId;
    const std::int64_t two = b.take("x", false).firstId;
    const std::int64_t three = a.renew(true).firstId;
    QVERIFY2(one > 5000000, qPrintable(QString::number(one)));
    QVERIFY(two >= one + kIdBlockSize);
    QVERIFY(three >= two + kIdBlockSize);
    QCOMPARE(one % kIdBlockSize, std::int64_t(0));
}

QTEST_GUILESS_MAIN(TestServerLeases)
#include "tst_server_leases.moc"
