// A district on loopback: a PostgreSQL cluster, three servers sharing it, and Debian's haproxy
// with the district's configuration in front of them; 200 pupils in 20 rooms, each computer at
// a loopback address of its own, send and read mail through the balancer while servers are
// killed again and again, or restarted one after another.
#include "ServerTestKit.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace servertest;

namespace {

constexpr int kServers = 3;
constexpr int kRooms = 20;
constexpr int kPupilsPerRoom = 10;
// Each pupil sends a mail every kMailEveryMs, from a moment of its own in the first, so that
// sends go on all through the run.
constexpr int kMailsEach = 4;
constexpr qint64 kMailEveryMs = 10000;

QString roomName(int room)
{
    return QStringLiteral("r%1").arg(room + 1, 2, 10, QChar('0'));
}

QStringList rooms()
{
    QStringList all;
    for (int r = 0; r < kRooms; ++r)
        all << roomName(r);
    return all;
}

// One pupil's computer: its browser's page, and the mail it has still to send.
struct Computer {
    std::unique_ptr<Pupil> pupil;
    QString name;
    QString to; // the next computer of the room
    qint64 firstMailAt = 0;
    int sent = 0;
    QString pending; // the subject being sent until a reply says it was
};

// What the run saw of one room, or of all.
struct Tally {
    std::map<QString, QStringList> filed; // subject: who filed it
    std::map<QString, QString> sentTo;    // subject: its recipient
    int refusedSends = 0;                 // a send answered with anything but its page
    int unanswered = 0;                   // presses that got no reply at all
    qint64 longestGap = 0;                // the longest time the room's presses went unserved

    void add(const Tally& room)
    {
        filed.insert(room.filed.begin(), room.filed.end());
        sentTo.insert(room.sentTo.begin(), room.sentTo.end());
        refusedSends += room.refusedSends;
        unanswered += room.unanswered;
    }
};

// One room's pupils, in a thread of their own (rooms do not wait for each other, as in a
// school): each presses in turn, sending the next mail it has to send or polling, and files
// what a page lists, as the pupil's program does. They go on while `running`, then until every
// mail is sent and nothing new is filed twice in a row.
class Room {
public:
    Room(int room, quint16 balancer) : m_room(room), m_balancer(balancer) {}

    void start(const std::atomic<bool>& running)
    {
        m_thread = std::thread([this, &running] { run(running); });
    }
    // The room's tally, once its pupils are done.
    const Tally& join()
    {
        m_thread.join();
        return m_tally;
    }
    bool finished() const { return m_finished; }
    bool over() const { return m_over; }

private:
    void run(const std::atomic<bool>& running)
    {
        for (int p = 0; p < kPupilsPerRoom; ++p) {
            Computer c;
            c.name = QStringLiteral("pc%1").arg(p + 1);
            c.to = QStringLiteral("pc%1").arg((p + 1) % kPupilsPerRoom + 1);
            c.pupil =
                std::make_unique<Pupil>(m_balancer, c.name, roomName(m_room), "webmail.php",
                                        QStringLiteral("127.1.%1.%2").arg(m_room + 1).arg(p + 1));
            c.pupil->start();
            c.firstMailAt = (p * kMailEveryMs / kPupilsPerRoom + m_room * 97) % kMailEveryMs;
            m_computers.push_back(std::move(c));
        }
        m_clock.start();
        while (running)
            round(true);
        int quiet = 0;
        for (int i = 0; i < 200 && quiet < 2; ++i) {
            std::size_t before = filedCount();
            round(false);
            const bool allSent =
                std::all_of(m_computers.begin(), m_computers.end(),
                            [](const Computer& c) { return c.sent == kMailsEach; });
            quiet = allSent && filedCount() == before ? quiet + 1 : 0;
        }
        m_finished = quiet >= 2;
        m_over = true;
    }

    std::size_t filedCount() const
    {
        std::size_t n = 0;
        for (const auto& [subject, by] : m_tally.filed)
            n += static_cast<std::size_t>(by.size());
        return n;
    }

    void round(bool timed)
    {
        for (Computer& c : m_computers) {
            const bool due = !timed || m_clock.elapsed() >= c.firstMailAt + c.sent * kMailEveryMs;
            if (c.pending.isEmpty() && c.sent < kMailsEach && due) {
                c.pending = QStringLiteral("%1 %2 %3").arg(roomName(m_room), c.name).arg(c.sent);
                m_tally.sentTo[c.pending] = c.to;
            }
            const ReadReply reply =
                c.pending.isEmpty() ? c.pupil->poll() : c.pupil->send(c.to, c.pending, "body");
            const int status = c.pupil->lastReply().status;
            if (status == 0) {
                ++m_tally.unanswered;
                c.pupil->reconnect(m_balancer);
            }
            if (status != 200) {
                m_tally.refusedSends += !c.pending.isEmpty();
                continue;
            }
            for (const ReadMail& mail : reply.mails)
                m_tally.filed[mail.subject] << c.name;
            if (!c.pending.isEmpty()) {
                c.pending.clear();
                ++c.sent;
            }
            const qint64 now = m_clock.elapsed();
            if (timed)
                m_tally.longestGap = std::max(m_tally.longestGap, now - m_lastServed);
            m_lastServed = now;
        }
    }

    int m_room;
    quint16 m_balancer;
    std::vector<Computer> m_computers;
    Tally m_tally;
    QElapsedTimer m_clock;
    qint64 m_lastServed = 0;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_over{false};
    std::thread m_thread;
};

// The whole district's lesson: every room's pupils at work until stopped.
class Lesson {
public:
    explicit Lesson(quint16 balancer)
    {
        for (int r = 0; r < kRooms; ++r)
            m_rooms.push_back(std::make_unique<Room>(r, balancer));
        for (auto& room : m_rooms)
            room->start(m_running);
    }
    ~Lesson()
    {
        if (!m_joined)
            finish([] {});
    }
    // Lets every room finish its mail, running `meanwhile` again and again until they have; their
    // tallies together, and each room's longest gap.
    Tally finish(const std::function<void()>& meanwhile)
    {
        m_running = false;
        while (
            !std::all_of(m_rooms.begin(), m_rooms.end(), [](auto& room) { return room->over(); }))
            meanwhile();
        Tally all;
        for (auto& room : m_rooms) {
            const Tally& tally = room->join();
            all.add(tally);
            m_gaps.push_back(tally.longestGap);
            m_allFinished = m_allFinished && room->finished();
        }
        m_joined = true;
        std::sort(m_gaps.begin(), m_gaps.end());
        return all;
    }
    bool allFinished() const { return m_allFinished; }
    const std::vector<qint64>& gaps() const { return m_gaps; } // sorted

private:
    std::atomic<bool> m_running{true};
    std::vector<std::unique_ptr<Room>> m_rooms;
    std::vector<qint64> m_gaps;
    bool m_allFinished = true;
    bool m_joined = false;
};

// Every mail was filed once, by its recipient; the first few that were not, for the message.
QString exactlyOnce(const Tally& tally)
{
    QStringList wrong;
    for (const auto& [subject, to] : tally.sentTo) {
        const auto filed = tally.filed.find(subject);
        const QStringList by = filed == tally.filed.end() ? QStringList() : filed->second;
        if (by != QStringList{to})
            wrong << subject + " filed by [" + by.join(',') + "]";
    }
    if (tally.sentTo.size() != static_cast<std::size_t>(kRooms * kPupilsPerRoom * kMailsEach))
        wrong << "only " + QString::number(tally.sentTo.size()) + " mails sent";
    return wrong.mid(0, 10).join("; ");
}

// Lets the lesson's rooms finish their mail while the district runs, into `tally`: what was
// wrong, if anything (a room that did not finish, or mail not filed exactly once by its
// recipient).
QString finishLesson(Lesson& lesson, District& district, Tally& tally)
{
    tally = lesson.finish([&] { district.wait(50); });
    if (!lesson.allFinished())
        return QStringLiteral("a room's pupils did not finish their mail");
    return exactlyOnce(tally);
}

} // namespace

class TestServerFailover : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void serversKilledAtRandomLoseNoMailAndFileNoneTwice();
    void aRollingRestartRefusesNoSend();

private:
    PostgresCluster m_cluster;
};

void TestServerFailover::initTestCase()
{
    // A write to a connection a killed server left is an error to look at, not the test's end.
    std::signal(SIGPIPE, SIG_IGN);
    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.why()));
}

// A server is killed (SIGKILL) at random moments, by a thread of its own, so that it dies in the
// middle of presses, and started again a second later; then again, for 40 seconds. Each room
// of a killed server moves to another at once (the server's lock in the database ends with its
// connection) and back once it is up. Every mail is filed exactly once by its recipient, and no
// room goes unserved for 10 seconds.
void TestServerFailover::serversKilledAtRandomLoseNoMailAndFileNoneTwice()
{
    District district(kServers, rooms());
    QString why;
    QVERIFY2(district.start(m_cluster, {}, why), qPrintable(why));
    auto lesson = std::make_unique<Lesson>(district.balancer().port());

    // The killer: a server's pid, 0 while it is down.
    std::atomic<qint64> pids[kServers];
    for (int i = 0; i < kServers; ++i)
        pids[i] = district.server(i).pid();
    std::atomic<bool> killing{true};
    std::mutex killedMutex;
    std::vector<int> killed; // servers killed, not yet seen to by the test
    int kills = 0;
    std::thread killer([&] {
        std::mt19937 random(20261218);
        while (killing) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution(2000, 4500)(random)));
            const int victim = std::uniform_int_distribution(0, kServers - 1)(random);
            const qint64 pid = pids[victim].exchange(0);
            if (!killing || pid == 0)
                continue;
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            std::lock_guard lock(killedMutex);
            killed.push_back(victim);
        }
    });

    QElapsedTimer clock;
    clock.start();
    std::map<int, qint64> restartAt; // server: when to start it again
    while (clock.elapsed() < 40000 || !restartAt.empty()) {
        if (clock.elapsed() >= 40000)
            killing = false;
        {
            std::lock_guard lock(killedMutex);
            for (int victim : killed) {
                district.server(victim).kill(); // reaps it
                restartAt[victim] = clock.elapsed() + 1000;
                ++kills;
            }
            killed.clear();
        }
        for (auto it = restartAt.begin(); it != restartAt.end();) {
            if (clock.elapsed() < it->second) {
                ++it;
                continue;
            }
            ServerProcess& server = district.server(it->first);
            QVERIFY2(server.start(server.port()), server.log().constData());
            pids[it->first] = server.pid();
            it = restartAt.erase(it);
        }
        district.wait(50);
    }
    killing = false;
    killer.join();
    {
        std::lock_guard lock(killedMutex);
        for (int victim : killed) {
            ServerProcess& server = district.server(victim);
            server.kill();
            QVERIFY2(server.start(server.port()), server.log().constData());
            ++kills;
        }
    }
    Tally tally;
    const QString wrong = finishLesson(*lesson, district, tally);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // Each room pupils use is held by one server, and by one only, once no room is on its way
    // to another (a request of the last presses may still wait for one).
    // The description is read only when the check fails: it asks every server and the database.
    const bool settled = district.waitUntilNoRoomIsAskedFor(30000);
    if (!settled || district.roomsHeld() != kRooms)
        QFAIL(qPrintable(QString(settled ? "" : "rooms still asked for after 30 s; ") +
                         district.describeRooms()));
    const std::vector<qint64>& gaps = lesson->gaps();
    qInfo("%d kills; %zu mails, each filed once; %d presses unanswered, %d sends answered "
          "otherwise than with their page and sent again; longest time a room went unserved: "
          "median of the rooms %lld ms, longest %lld ms",
          kills, tally.sentTo.size(), tally.unanswered, tally.refusedSends,
          static_cast<long long>(gaps[gaps.size() / 2]), static_cast<long long>(gaps.back()));
    QVERIFY(kills >= 5);
    QVERIFY2(gaps.back() < 10000, qPrintable(QString::number(gaps.back())));
}

// Each server in turn is stopped (SIGTERM: it says it is not ready, hands its rooms over as the
// balancer sends them elsewhere, then stops) and started again, while the lesson goes on: no
// send gets a refusal or goes unanswered, and every mail is filed once.
void TestServerFailover::aRollingRestartRefusesNoSend()
{
    District district(kServers, rooms());
    QString why;
    QVERIFY2(district.start(m_cluster, {"--drain-seconds", "4"}, why), qPrintable(why));
    auto lesson = std::make_unique<Lesson>(district.balancer().port());
    district.wait(2000);
    for (int i = 0; i < kServers; ++i) {
        ServerProcess& server = district.server(i);
        ::kill(static_cast<pid_t>(server.pid()), SIGTERM);
        for (QDeadlineTimer stopping(30000); server.running() && !stopping.hasExpired();)
            district.wait(50);
        QVERIFY2(!server.running(), server.log().constData());
        QVERIFY2(server.start(server.port()), server.log().constData());
        // The balancer sends it its rooms again once it has answered two health checks.
        QVERIFY2(district.waitUntilBalancerSendsTo(i, 60000),
                 district.balancer().log().constData());
    }
    Tally tally;
    const QString wrong = finishLesson(*lesson, district, tally);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    qInfo("%zu mails, each filed once; %d sends refused, %d presses unanswered; longest time a "
          "room went unserved: %lld ms",
          tally.sentTo.size(), tally.refusedSends, tally.unanswered,
          static_cast<long long>(lesson->gaps().back()));
    QCOMPARE(tally.refusedSends, 0);
    QCOMPARE(tally.unanswered, 0);
}

QTEST_GUILESS_MAIN(TestServerFailover)
#include "tst_server_failover.moc"
