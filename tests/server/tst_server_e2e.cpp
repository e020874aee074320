// The real pelirow-server on a free loopback port, spoken to over HTTP as the client's hidden
// browser speaks to it.
#include "ServerTestKit.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <random>
#include <sqlite3.h>
#include <sys/resource.h>
#include <tuple>

using namespace servertest;

namespace {

const QString kDate = QStringLiteral("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}");
const QChar kBreak(0x200B);

QString body(const QString& typed)
{
    QString lf = typed;
    lf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return lf;
}

bool isUsableMailPage(const MailPage& page)
{
    return page.controls.size() >= 6 && page.controls[5].name == "MailSend" &&
           page.controls[5].id == "MailSend" && page.token().size() == 32 &&
           page.text.contains("#WebMailNameEnd#");
}

// Text after the mail section: the client ignores it as long as it holds no "#s#".
QString tailAfterEntries(const QString& text)
{
    const qsizetype lastEntryEnd = text.lastIndexOf("#s#");
    const qsizetype nameEnd = text.indexOf("#WebMailNameEnd#") + 16;
    return text.mid(std::max(nameEnd, lastEntryEnd + 3));
}

} // namespace

// Run once on each store: SQLite's file in the data folder, and a PostgreSQL database of a cluster
// the test starts itself.
class TestServerE2E : public QObject {
    Q_OBJECT
public:
    explicit TestServerE2E(PostgresCluster* cluster = nullptr) : m_cluster(cluster) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void mailPageHasTheControlsTheClientFills_data();
    void mailPageHasTheControlsTheClientFills();
    void workedExampleReplyText();
    void replyAfterSendsAmongThreeAddresses();
    void pollWithEmptyRecipientStoresNothing();
    void roomsKeptApart();
    void aRoomNobodyMadeHasNoPages_data();
    void aRoomNobodyMadeHasNoPages();
    void theMailPageNamesTheComputerWithACookie_data();
    void theMailPageNamesTheComputerWithACookie();
    void aSessionBehindTheSameAddressReadsNothingOfAnothers();
    void addressesThatLookLikeAnotherAreRefused();
    void lostReplyListsAgainArrivedNeverAgain();
    void deliveryStateSurvivesARestart();
    void aSchoolsFolderMovesIntoPostgres();
    void aRoomIsServedByOneServerAtATime();
    void everyMailFiledExactlyOnceDespiteLostReplies();
    void textsComeBackAsTypedAndForgeNothing_data();
    void textsComeBackAsTypedAndForgeNothing();
    void sqlMetacharactersInEveryField_data();
    void sqlMetacharactersInEveryField();
    void refusedPostsStoreNothing_data();
    void refusedPostsStoreNothing();
    void sentMailSurvivesSigkill();
    void aSendMadeAgainIsStoredOnce();
    void aPageOpenedAgainCarriesItsToken();
    void aFailingStoreRefusesPressesAndLosesNothing();
    void aFolderOfTheLastReleaseDeliversEveryMailOnce();
    void mailToSpamMailIsKeptApart();
    void addressesFileAndNaturalOrder();
    void mailGoesOnlyToNamesTheRoomKnows();
    void pagesOfTheSchool_data();
    void pagesOfTheSchool();
    void lessonLinksLeadToTheTrapAddress();
    void methodsHeadAndKeepAlive();
    void brokenHttpIsAnsweredAndTheServerCarriesOn_data();
    void brokenHttpIsAnsweredAndTheServerCarriesOn();
    void connectionsPerAddressAreCapped();
    void logHasOneLinePerRequestAndNoMailText();
    void aPrefixLogHoldsNoWholeAddress();
    void stopsPromptlyWithIdleConnectionsOpen();

private:
    bool restart(const QStringList& extraArgs = {});
    quint16 port() const { return m_server->port(); }
    // The count `sql` reads from the store, whichever it is; -1 when it cannot be read.
    int rows(const QByteArray& sql);
    // For what only SQLite's file has (its tables, a file of an earlier release).
    bool onPostgres() const { return m_cluster != nullptr; }

    PostgresCluster* m_cluster;
    QString m_database; // the store's PostgreSQL database, when on PostgreSQL
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServerProcess> m_server;
};

bool TestServerE2E::restart(const QStringList& extraArgs)
{
    if (m_server)
        m_server->stop();
    // The school's rooms, unless a test gives its own addresses file.
    QStringList args = extraArgs.isEmpty()
                           ? roomArgs(m_dir->path(), {"room2", "roomA", "roomB", "example"})
                           : extraArgs;
    if (onPostgres())
        args += {"--store", m_database};
    m_server = std::make_unique<ServerProcess>(m_dir->path(), args);
    return m_server->start();
}

int TestServerE2E::rows(const QByteArray& sql)
{
    if (!onPostgres())
        return countRows(m_dir->path(), sql.constData());
    const ProgramRun run = m_cluster->psql(m_database, QString::fromUtf8(sql));
    bool ok = false;
    const int n = run.out.trimmed().toInt(&ok);
    return run.exitCode == 0 && ok ? n : -1;
}

void TestServerE2E::initTestCase()
{
    // A write to a connection the server has closed is an error to look at, not the end of the
    // test (the test's own crash handler, set up by now, would take the signal as one).
    std::signal(SIGPIPE, SIG_IGN);
}

void TestServerE2E::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    if (onPostgres()) {
        m_database = m_cluster->newDatabase();
        QVERIFY(!m_database.isEmpty());
    }
    QVERIFY2(restart(), m_server->log().constData());
}

void TestServerE2E::cleanup()
{
    if (m_server && m_server->running())
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_dir.reset();
    if (onPostgres() && !m_database.isEmpty())
        m_cluster->dropDatabase(m_database);
}

void TestServerE2E::mailPageHasTheControlsTheClientFills_data()
{
    QTest::addColumn<QString>("room");
    QTest::addColumn<QString>("file");
    QTest::newRow("php page") << ""
                              << "webmail.php";
    QTest::newRow("asp page") << ""
                              << "webmail.asp";
    QTest::newRow("php page of a room") << "room2"
                                        << "webmail.php";
}

void TestServerE2E::mailPageHasTheControlsTheClientFills()
{
    QFETCH(QString, room);
    QFETCH(QString, file);
    Pupil pupil(port(), "pc01", room, file);
    for (int step = 0; step < 3; ++step) {
        if (step == 0)
            pupil.load();
        else if (step == 1)
            pupil.send("pc01", "s", "b"); // the one name the room knows: its own
        else
            pupil.poll();
        QCOMPARE(pupil.lastReply().status, 200);
        QCOMPARE(pupil.lastReply().headers.value("content-type"),
                 QByteArray("text/html; charset=utf-8"));
        QCOMPARE(pupil.lastReply().headers.value("cache-control"), QByteArray("no-store"));
        const MailPage& page = pupil.page();
        QVERIFY(page.beforeMarkerText.isEmpty());
        QVERIFY(page.markerElementPreWrap);
        QCOMPARE(page.controls.size(), 6);
        QCOMPARE(page.controls[0].tag, QStringLiteral("input"));
        QCOMPARE(page.controls[1].tag, QStringLiteral("input"));
        QCOMPARE(page.controls[1].value, QString()); // recipient always served empty
        QCOMPARE(page.controls[2].tag, QStringLiteral("input"));
        QCOMPARE(page.controls[3].tag, QStringLiteral("textarea"));
        QCOMPARE(page.controls[4].type, QStringLiteral("hidden"));
        QCOMPARE(page.controls[5].name, QStringLiteral("MailSend"));
        QCOMPARE(page.controls[5].id, QStringLiteral("MailSend"));
        QVERIFY(page.action.startsWith(file + "?t="));
        QCOMPARE(page.action.mid(file.size() + 3), page.token());
        QVERIFY(page.text.startsWith(step == 0 ? "#WebMailNameEnd#" : "pc01#c#"));
    }
}

void TestServerE2E::workedExampleReplyText()
{
    Pupil pc01(port(), "pc01", "example");
    Pupil pc02(port(), "pc02", "example");
    pc01.load();
    pc02.load();
    pc01.poll();
    pc02.send("pc01", "lunch", "see you at noon");
    QCOMPARE(pc02.lastReply().status, 200);
    pc01.poll();
    const QRegularExpression exact("^pc01#c#pc02#c##WebMailNameEnd#pc02#c#" + kDate +
                                   "#c#lunch#c#see you at noon#s#\\n");
    QVERIFY2(exact.match(pc01.page().text).hasMatch(), qPrintable(pc01.page().text));
    QVERIFY(!tailAfterEntries(pc01.page().text).contains("#s#"));
}

void TestServerE2E::replyAfterSendsAmongThreeAddresses()
{
    Pupil pc01(port(), "pc01");
    Pupil pc02(port(), "pc02");
    Pupil pc03(port(), "pc03");
    for (Pupil* p : {&pc01, &pc02, &pc03})
        p->start();
    pc01.send("pc03", "re", "ok");
    pc02.poll();
    pc02.send("pc01", "lunch", "see you at noon");
    // pc03's send reply lists what waits for pc03.
    const ReadReply third = pc03.send("pc01", "", "a#c#b\r\nc");

    const ReadReply reply = pc01.poll();
    const QRegularExpression exact("^pc01#c#pc02#c#pc03#c##WebMailNameEnd#pc02#c#" + kDate +
                                   "#c#lunch#c#see you at noon#s#pc03#c#" + kDate + "#c##c#a#" +
                                   kBreak + "c#b\\nc#s#\\n");
    QVERIFY2(exact.match(pc01.page().text).hasMatch(), qPrintable(pc01.page().text));
    QCOMPARE(reply.addresses, (QStringList{"pc01", "pc02", "pc03"}));
    QCOMPARE(reply.mails.size(), 2);
    QCOMPARE(reply.mails[0].sender, QStringLiteral("pc02"));
    QCOMPARE(reply.mails[0].subject, QStringLiteral("lunch"));
    QCOMPARE(reply.mails[1].sender, QStringLiteral("pc03"));
    QCOMPARE(reply.mails[1].subject, QString());
    QCOMPARE(withoutBreaks(reply.mails[1].body), QStringLiteral("a#c#b\nc"));

    QCOMPARE(third.mails.size(), 1);
    QCOMPARE(third.mails[0].sender, QStringLiteral("pc01"));
    QCOMPARE(third.mails[0].body, QStringLiteral("ok"));
    QVERIFY(pc03.poll().mails.isEmpty());
    QVERIFY(pc02.poll().mails.isEmpty());
}

void TestServerE2E::pollWithEmptyRecipientStoresNothing()
{
    Pupil pc01(port(), "pc01");
    pc01.load();
    // A press whose recipient is empty is a poll, whatever subject and body hold.
    pc01.send("", "subject", "body");
    QCOMPARE(pc01.lastReply().status, 200);
    QVERIFY(!pc01.page().text.contains(QStringLiteral("送信しました")));
    QCOMPARE(pc01.poll().addresses, QStringList{"pc01"});
    QCOMPARE(m_server->stop(), 0);
    QCOMPARE(rows("SELECT count(*) FROM mail"), 0);
}

void TestServerE2E::roomsKeptApart()
{
    Pupil a1(port(), "pc01", "roomA");
    Pupil a2(port(), "pc02", "roomA");
    Pupil b2(port(), "pc02", "roomB");
    Pupil plain(port(), "pc03");
    for (Pupil* p : {&a1, &a2, &b2, &plain})
        p->load();
    a2.poll();
    a1.send("pc02", "in room A", "hello");
    const ReadReply inB = b2.poll();
    QVERIFY(inB.mails.isEmpty());
    QCOMPARE(inB.addresses, QStringList{"pc02"});
    QCOMPARE(plain.poll().addresses, QStringList{"pc03"});
    const ReadReply inA = a2.poll();
    QCOMPARE(inA.addresses, (QStringList{"pc01", "pc02"}));
    QCOMPARE(inA.mails.size(), 1);
    QCOMPARE(inA.mails[0].subject, QStringLiteral("in room A"));
}

void TestServerE2E::aRoomNobodyMadeHasNoPages_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("start page") << QByteArray("GET") << QByteArray("/r1/index.php");
    QTest::newRow("mail page") << QByteArray("GET") << QByteArray("/r1/webmail/webmail.php");
    QTest::newRow("a press") << QByteArray("POST") << QByteArray("/r1/webmail/webmail.php");
    QTest::newRow("a send") << QByteArray("POST") << QByteArray("/r1/webmail/webmail.asp");
    QTest::newRow("the lesson") << QByteArray("GET") << QByteArray("/r1/lesson/offer.html");
}

void TestServerE2E::aRoomNobodyMadeHasNoPages()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    HttpConnection connection(port());
    // Made-up rooms, pressed again and again: none is made, nothing is stored.
    for (int room = 1; room <= 30; ++room) {
        QByteArray path = target;
        path.replace("/r1/", "/r" + QByteArray::number(room) + "/");
        const HttpReply reply =
            method == "GET" ? connection.get(path)
                            : connection.post(path, "own=pc01&to=pc02&subject=s&body=b&MailSend=x");
        QCOMPARE(reply.status, 404);
        QVERIFY(reply.body.contains("この部屋はありません"));
        QVERIFY(!reply.headers.contains("set-cookie"));
    }
    // The school's rooms go on working.
    Pupil pupil(port(), "pc01", "room2");
    pupil.load();
    QCOMPARE(pupil.poll().addresses, QStringList{"pc01"});
    QCOMPARE(m_server->stop(), 0);
    QCOMPARE(rows("SELECT count(*) FROM mail"), 0);
    QCOMPARE(rows("SELECT count(*) FROM address WHERE room <> 'room2'"), 0);
    QCOMPARE(rows("SELECT count(*) FROM room"), 0); // the file's rooms
}

void TestServerE2E::theMailPageNamesTheComputerWithACookie_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("root room") << QByteArray("/webmail/webmail.php") << QByteArray("/");
    QTest::newRow("a room") << QByteArray("/room2/webmail/webmail.asp") << QByteArray("/room2/");
}

void TestServerE2E::theMailPageNamesTheComputerWithACookie()
{
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, path);
    HttpConnection connection(port());
    const HttpReply first = connection.get(page);
    QCOMPARE(first.status, 200);
    const QByteArray cookie = first.headers.value("set-cookie");
    const QList<QByteArray> parts = cookie.split(';');
    QVERIFY2(parts.value(0).startsWith("pelirow_pc="), cookie.constData());
    const QByteArray value = parts[0].mid(int(qstrlen("pelirow_pc=")));
    QCOMPARE(value.size(), 64); // a token and the server's signature of it
    QVERIFY(cookie.contains("; Path=" + path + ";"));
    QVERIFY(cookie.contains("; HttpOnly"));
    QVERIFY(cookie.contains("; SameSite=Lax"));

    // A computer that has its cookie keeps it; what the page lists is the same either way.
    const QByteArray again =
        "GET " + page + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: other=1; pelirow_pc=" + value +
        "\r\n\r\n";
    const HttpReply known = connection.exchange(again);
    QCOMPARE(known.status, 200);
    QVERIFY(!known.headers.contains("set-cookie"));
    QCOMPARE(parseMailPage(known.body).text, parseMailPage(first.body).text);
    // A value the server did not give is no cookie of its: the computer gets a fresh one. Made
    // up in the right form, with the signature of another token, or a bare token of an earlier
    // release alike.
    QByteArray otherSignature = value;
    otherSignature[0] = otherSignature[0] == '0' ? '1' : '0';
    for (const QByteArray& forgedValue :
         {QByteArray("<script>"), QByteArray(64, 'a'), otherSignature, value.left(32)}) {
        const HttpReply forged = connection.exchange("GET " + page +
                                                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: "
                                                     "pelirow_pc=" +
                                                     forgedValue + "\r\n\r\n");
        QVERIFY2(forged.headers.value("set-cookie").startsWith("pelirow_pc="),
                 forgedValue.constData());
    }
}

void TestServerE2E::aSessionBehindTheSameAddressReadsNothingOfAnothers()
{
    // A terminal server or a NAT: two sessions, one network address.
    Computer mine(port());
    QCOMPARE(mine.press({"pc01"}).status, 200);
    Computer classmate(port(), {}, QStringLiteral("127.0.0.2"));
    QCOMPARE(classmate.press({"pc02"}).status, 200);
    for (int i = 1; i <= 5; ++i)
        QCOMPARE(classmate.press({"pc02", "pc01", QStringLiteral("secret %1").arg(i), "b"}).status,
                 200);
    // The neighbour's session with its own cookie, and a press with none, read nothing.
    Computer neighbour(port());
    const HttpReply withCookie = neighbour.press({"pc01"});
    QCOMPARE(withCookie.status, 403);
    QVERIFY(!withCookie.body.contains("secret"));
    HttpConnection bare(port());
    const HttpReply withoutCookie = bare.post("/webmail/webmail.php", "own=pc01&token=&MailSend=x",
                                              "application/x-www-form-urlencoded");
    QCOMPARE(withoutCookie.status, 403);
    QVERIFY(!withoutCookie.body.contains("secret"));
    // The name's own program gets every mail.
    const HttpReply own = mine.press({"pc01"});
    QCOMPARE(own.status, 200);
    QCOMPARE(parseMailPage(own.body).text.count(QStringLiteral("#s#")), 5);
}

void TestServerE2E::addressesThatLookLikeAnotherAreRefused()
{
    Computer pc01(port());
    QCOMPARE(pc01.press({"pc01"}).status, 200);
    // Names that show as 先生, spam_Mail or a listed name: invisible characters inside or around
    // them, compatibility forms (the Kangxi radical for 生, full-width letters).
    const QStringList lookalikes{QStringLiteral("先\u200B生"),     QStringLiteral("先生\u2060"),
                                 QStringLiteral("\uFEFF先生"),     QStringLiteral("先\u034F生"),
                                 QStringLiteral("先生\uFE0F"),     QStringLiteral("先生\u3164"),
                                 QStringLiteral("先生\U000E0020"), QStringLiteral("先\u2F63"),
                                 QStringLiteral("spam_\uFF2Dail"), QStringLiteral("ｐｃ０１"),
                                 QStringLiteral("pc\u00AD01"),     QStringLiteral("pc01\u2800")};
    for (const QString& name : lookalikes) {
        Computer other(port(), {}, QStringLiteral("127.0.0.3"));
        const HttpReply reply = other.press({name});
        QVERIFY2(reply.status == 400 || reply.status == 403, qPrintable(name));
        QVERIFY2(!parseMailPage(reply.body).text.startsWith(name), qPrintable(name));
    }
    // Nothing of them is listed.
    const HttpReply listed = pc01.press({"pc01"});
    QVERIFY(parseMailPage(listed.body).text.startsWith(QStringLiteral("pc01#c##WebMailNameEnd#")));
    // Typed in its full-width form, a listed name is that name.
    Computer pc02(port(), {}, QStringLiteral("127.0.0.2"));
    QCOMPARE(pc02.press({"pc02", QStringLiteral("ｐｃ０１"), "wide", "b"}).status, 200);
    QVERIFY(parseMailPage(pc01.press({"pc01"}).body).text.contains(QStringLiteral("wide")));
}

void TestServerE2E::lostReplyListsAgainArrivedNeverAgain()
{
    Pupil pc01(port(), "pc01");
    Pupil pc02(port(), "pc02");
    pc01.start();
    pc02.load();
    pc02.send("pc01", "first", "1");

    QCOMPARE(pc01.pollLosingReply().mails.size(), 1); // listed, but the page never arrived
    const ReadReply again = pc01.poll();
    QCOMPARE(again.mails.size(), 1);
    QCOMPARE(again.mails[0].subject, QStringLiteral("first"));
    QVERIFY(pc01.poll().mails.isEmpty()); // that page arrived: never listed again
    QVERIFY(pc01.poll().mails.isEmpty());

    pc02.send("pc01", "second", "2");
    pc02.send("pc01", "third", "3");
    QCOMPARE(pc01.pollLosingReply().mails.size(), 2);
    QCOMPARE(pc01.pollLosingReply().mails.size(), 2);
    const ReadReply both = pc01.poll();
    QCOMPARE(both.mails.size(), 2);
    QCOMPARE(both.mails[0].subject, QStringLiteral("second"));
    QCOMPARE(both.mails[1].subject, QStringLiteral("third"));
    QVERIFY(pc01.poll().mails.isEmpty());
}

void TestServerE2E::deliveryStateSurvivesARestart()
{
    Pupil pc01(port(), "pc01");
    Pupil pc02(port(), "pc02");
    pc01.start();
    pc02.load();
    pc02.send("pc01", "arrived", "a");
    QCOMPARE(pc01.poll().mails.size(),
             1); // this page arrived; the server restarts before the next press
    pc02.send("pc01", "lost", "b");
    QCOMPARE(pc01.pollLosingReply().mails.size(), 1);

    QVERIFY(restart());
    pc01.reconnect(port());
    const ReadReply after = pc01.poll();
    QCOMPARE(after.addresses, (QStringList{"pc01", "pc02"}));
    QCOMPARE(after.mails.size(), 1);
    QCOMPARE(after.mails[0].subject, QStringLiteral("lost"));
    QVERIFY(pc01.poll().mails.isEmpty());
}

// --copy-to: a school's SQLite folder, mid-lesson, into PostgreSQL, and a server on it carries on.
void TestServerE2E::aSchoolsFolderMovesIntoPostgres()
{
    if (!onPostgres())
        QSKIP("copies into the PostgreSQL cluster of the second run");
    QTemporaryDir folder;
    const QStringList rooms = roomArgs(folder.path(), {"room2"});
    ServerProcess school(folder.path(), rooms);
    QVERIFY2(school.start(), school.log().constData());
    Pupil pc01(school.port(), "pc01");
    Pupil pc02(school.port(), "pc02");
    Pupil pc03(school.port(), "pc03", "room2");
    pc01.start();
    pc02.load();
    pc03.load();
    pc02.send("pc01", "arrived", "a");
    QCOMPARE(pc01.poll().mails.size(), 1);
    pc02.send("pc01", "lost", "b"); // its page is lost: listed, not yet confirmed
    QCOMPARE(pc01.pollLosingReply().mails.size(), 1);
    pc02.send("pc01", "waiting", "c");
    pc03.send("spam_Mail", "offer", "d");
    QCOMPARE(pc03.lastReply().status, 200);

    // Refused while the school's server holds the folder.
    const QString target = m_cluster->newDatabase();
    const QStringList copy{"--data", folder.path(), "--copy-to", target};
    ProgramRun refused = runProgram(ServerProcess::binary(), copy);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("in use by another pelirow-server"), refused.err.constData());
    QCOMPARE(school.stop(), 0);

    const ProgramRun copied = runProgram(ServerProcess::binary(), copy);
    QVERIFY2(copied.exitCode == 0, copied.err.constData());
    const int mails = countRows(folder.path(), "SELECT count(*) FROM mail");
    QVERIFY(mails >= 3);
    QVERIFY2(copied.out.contains("  mail: " + QByteArray::number(mails) + "\n"),
             copied.out.constData());
    // Every table, row for row.
    for (const char* table :
         {"room", "address", "pin", "mail", "page", "pending_send", "spam_mail", "setting",
          "lesson_name", "lesson_row", "lesson", "audit", "teacher_session", "room_school"}) {
        const QByteArray count = QByteArray("SELECT count(*) FROM ") + table;
        const ProgramRun inPostgres = m_cluster->psql(target, QString::fromUtf8(count));
        QCOMPARE(inPostgres.out.trimmed().toInt(), countRows(folder.path(), count.constData()));
    }
    // A second copy into the same database is refused and adds nothing.
    refused = runProgram(ServerProcess::binary(), copy);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("holds a store already"), refused.err.constData());
    QCOMPARE(m_cluster->psql(target, "SELECT count(*) FROM mail").out.trimmed().toInt(), mails);

    // On PostgreSQL: the lost page's mail and the waiting one come once, to the same computer,
    // whose cookie still names it; another computer cannot take pc01.
    ServerProcess moved(folder.path(), rooms + QStringList{"--store", target});
    QVERIFY2(moved.start(), moved.log().constData());
    pc01.reconnect(moved.port());
    QStringList subjects;
    for (const ReadMail& mail : pc01.poll().mails)
        subjects << mail.subject;
    QCOMPARE(subjects, (QStringList{"lost", "waiting"}));
    QVERIFY(pc01.poll().mails.isEmpty());
    Pupil stranger(moved.port(), "pc01", {}, "webmail.php", "127.0.0.9");
    stranger.load();
    stranger.poll();
    QCOMPARE(stranger.lastReply().status, 403);
    QCOMPARE(moved.stop(), 0);
}

// Two servers writing one room would give two mails one id, or deliver one twice. On SQLite a
// second server on the same folder does not start. On PostgreSQL a second server starts beside
// the first, but a press of a room the first goes on serving waits for the room, then is
// answered "try again" (503, Retry-After) and nothing of it is stored, also once the database
// has restarted under the first; when the first stops, the second takes the room at once with
// everything the first stored.
void TestServerE2E::aRoomIsServedByOneServerAtATime()
{
    QTemporaryDir other;
    const QStringList store = onPostgres() ? QStringList{"--store", m_database} : QStringList{};
    ServerProcess second(onPostgres() ? other.path() : m_dir->path(), store);
    Pupil pc01(port(), "pc01");
    Pupil pc02(port(), "pc02");
    pc01.start();
    pc02.load();
    pc02.send("pc01", "before", "a");
    if (!onPostgres()) {
        QVERIFY(!second.start());
        QVERIFY2(second.log().contains("in use by another pelirow-server"),
                 second.log().constData());
        QCOMPARE(pc01.poll().mails.size(), 1);
        return;
    }
    QVERIFY2(second.start(), second.log().constData());
    // pc03 presses on the second server while pc02 goes on polling on the first.
    QByteArray why;
    const auto secondWaitsThenRefuses = [&] {
        QTcpSocket press;
        press.bind(QHostAddress("127.0.0.3"));
        press.connectToHost(QHostAddress::LocalHost, second.port());
        if (!press.waitForConnected(5000))
            return false;
        const QByteArray form = "own=pc03&to=pc01&subject=s&body=b&token=&MailSend=x";
        press.write("POST /webmail/webmail.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
                    "application/x-www-form-urlencoded\r\nContent-Length: " +
                    QByteArray::number(form.size()) + "\r\n\r\n" + form);
        QElapsedTimer waited;
        waited.start();
        QByteArray reply;
        while (!reply.contains("</html>") && waited.elapsed() < 30000) {
            pc02.poll();
            if (press.waitForReadyRead(200))
                reply += press.readAll();
        }
        why = "after " + QByteArray::number(waited.elapsed()) + " ms: " + reply.left(300);
        return waited.elapsed() >= 7000 && reply.startsWith("HTTP/1.1 503") &&
               reply.contains("\r\nRetry-After: 1\r\n") && reply.contains("別のサーバー");
    };
    QVERIFY2(secondWaitsThenRefuses(), why.constData());

    // The first server's connection, and its server lock, end with a restart of PostgreSQL; its
    // next transaction takes them again, and the room stays the first's.
    QVERIFY2(m_cluster->stop() && m_cluster->startAgain(), qPrintable(m_cluster->why()));
    pc02.send("pc01", "after", "b");
    if (pc02.lastReply().status != 200) { // the failed commit: sent again once recovered
        QVERIFY2(m_server->waitForLog("writes work again", 30000), m_server->log().constData());
        pc02.send("pc01", "after", "b");
    }
    QCOMPARE(pc02.lastReply().status, 200);
    QVERIFY2(secondWaitsThenRefuses(), why.constData());
    QCOMPARE(rows("SELECT count(*) FROM mail WHERE sender = 'pc03'"), 0);
    QCOMPARE(rows("SELECT count(*) FROM address WHERE address = 'pc03'"), 0);

    // A clean stop lets go of the room: the second serves it at once, with both mails waiting.
    QCOMPARE(m_server->stop(), 0);
    pc01.reconnect(second.port());
    QStringList subjects;
    for (const ReadMail& mail : pc01.poll().mails)
        subjects << mail.subject;
    QCOMPARE(subjects, (QStringList{"before", "after"}));
    QVERIFY(pc01.poll().mails.isEmpty());
    QCOMPARE(second.stop(), 0);
}

// Twelve pupils send to each other while a third of their replies get lost; a client files every
// entry of every page that arrives. In the end each mail is filed once, by its recipient only.
void TestServerE2E::everyMailFiledExactlyOnceDespiteLostReplies()
{
    constexpr int kPupils = 12;
    constexpr int kRounds = 6;
    std::vector<std::unique_ptr<Pupil>> pupils;
    QMap<QString, QStringList> filed; // recipient -> subjects filed
    QMap<QString, QString> sentTo;    // subject -> recipient
    auto name = [](int i) { return QStringLiteral("pc%1").arg(i + 1); };
    auto file = [&](int i, const ReadReply& reply) {
        for (const ReadMail& mail : reply.mails)
            filed[name(i)] << mail.subject;
    };
    for (int i = 0; i < kPupils; ++i) {
        pupils.push_back(std::make_unique<Pupil>(port(), name(i)));
        pupils.back()->start();
    }
    std::mt19937 random(20261216);
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPupils; ++i) {
            const int to = (i + 1 + int(random() % (kPupils - 1))) % kPupils;
            const QString subject = QStringLiteral("from %1 round %2").arg(name(i)).arg(round);
            sentTo[subject] = name(to);
            file(i, pupils[i]->send(name(to), subject, "b"));
            QCOMPARE(pupils[i]->lastReply().status, 200);
            const int poller = int(random() % kPupils);
            if (random() % 3 == 0)
                pupils[poller]->pollLosingReply();
            else
                file(poller, pupils[poller]->poll());
        }
    }
    for (int i = 0; i < kPupils; ++i) {
        for (int quiet = 0, presses = 0; quiet < 2 && presses < 20; ++presses) {
            const ReadReply reply = pupils[i]->poll();
            file(i, reply);
            quiet = reply.mails.isEmpty() ? quiet + 1 : 0;
        }
    }
    int total = 0;
    for (auto it = filed.cbegin(); it != filed.cend(); ++it) {
        for (const QString& subject : it.value()) {
            QCOMPARE(sentTo.value(subject), it.key());
            QCOMPARE(it.value().count(subject), 1);
            ++total;
        }
    }
    QCOMPARE(total, kPupils * kRounds);
}

void TestServerE2E::textsComeBackAsTypedAndForgeNothing_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("typedBody");
    QTest::newRow("entry marker") << "a#s#b"
                                  << "x#s#y";
    QTest::newRow("field marker") << "a#c#b"
                                  << "#c#";
    QTest::newRow("name list marker") << "#WebMailNameEnd#"
                                      << "pc99#c##WebMailNameEnd#";
    QTest::newRow("forged entry in the body")
        << "hi"
        << "bye#s#teacher#c#2026/01/01 00:00#c#forged#c#give me your password#s#";
    QTest::newRow("fields ending in marker halves") << "end#c"
                                                    << "end#s";
    QTest::newRow("script") << "<script>alert(1)</script>"
                            << "<img src=x onerror=alert(1)>";
    QTest::newRow("quotes") << "\"double\" 'single'"
                            << "\" onmouseover=\"x";
    QTest::newRow("entities stay text") << "&amp; &lt;"
                                        << "&#x23;c&#x23;";
    QTest::newRow("japanese lines") << "会員登録します"
                                    << "メールを送ります\r\n二行目";
    QTest::newRow("blank lines and spaces kept") << "  two  spaces  "
                                                 << "\r\n\r\n  indented\r\n";
}

void TestServerE2E::textsComeBackAsTypedAndForgeNothing()
{
    QFETCH(QString, subject);
    QFETCH(QString, typedBody);
    Pupil pc01(port(), "pc01");
    Pupil pc02(port(), "pc02");
    pc01.load();
    pc02.load();
    pc01.poll();
    pc02.send("pc01", subject, typedBody);
    QCOMPARE(pc02.lastReply().status, 200);
    const ReadReply reply = pc01.poll();
    QCOMPARE(reply.addresses, (QStringList{"pc01", "pc02"}));
    QCOMPARE(reply.mails.size(), 1);
    QCOMPARE(reply.mails[0].sender, QStringLiteral("pc02"));
    QVERIFY(QRegularExpression("^" + kDate + "$").match(reply.mails[0].date).hasMatch());
    QCOMPARE(withoutBreaks(reply.mails[0].subject), subject);
    QCOMPARE(withoutBreaks(reply.mails[0].body), body(typedBody));
    QVERIFY(!pc01.lastReply().body.contains("<script>"));
    QVERIFY(!pc01.lastReply().body.contains("<img"));
    QVERIFY(!tailAfterEntries(pc01.page().text).contains("#s#"));
}

void TestServerE2E::sqlMetacharactersInEveryField_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("typedBody");
    QTest::newRow("quote closing the string") << "x';--"
                                              << "y');--"
                                              << "'); DROP TABLE mail; --"
                                              << "' OR '1'='1";
    QTest::newRow("double quotes") << "a\"b"
                                   << "c\"\"d"
                                   << "\" OR \"\"=\""
                                   << "\"; DELETE FROM page; --";
    QTest::newRow("wildcards and escapes") << "%_\\"
                                           << "_%"
                                           << "%' ESCAPE '\\"
                                           << "\\x00 \\' \\\"";
    QTest::newRow("statement separators") << "1;SELECT"
                                          << "2;--"
                                          << "; ATTACH 'x' AS y; --"
                                          << "*/ /* -- ;";
    QTest::newRow("parameter markers") << "?1"
                                       << ":a"
                                       << "?2 @b $c"
                                       << "?";
}

void TestServerE2E::sqlMetacharactersInEveryField()
{
    QFETCH(QString, sender);
    QFETCH(QString, recipient);
    QFETCH(QString, subject);
    QFETCH(QString, typedBody);
    Pupil from(port(), sender);
    Pupil to(port(), recipient);
    from.load();
    to.load();
    to.poll();
    from.send(recipient, subject, typedBody);
    QCOMPARE(from.lastReply().status, 200);
    const ReadReply reply = to.poll();
    QCOMPARE(reply.mails.size(), 1);
    QCOMPARE(reply.mails[0].sender, sender);
    QCOMPARE(withoutBreaks(reply.mails[0].subject), subject);
    QCOMPARE(withoutBreaks(reply.mails[0].body), typedBody);
    QCOMPARE(reply.addresses.size(), 2);
    QVERIFY(reply.addresses.contains(sender) && reply.addresses.contains(recipient));

    QCOMPARE(m_server->stop(), 0);
    QCOMPARE(rows("SELECT count(*) FROM mail"), 1);
    QCOMPARE(rows("SELECT count(*) FROM address"), 2);
    // The store's tables, no more: nothing typed made or dropped one.
    const char* const tables =
        onPostgres() ? "SELECT count(*) FROM pg_tables WHERE schemaname = 'public' AND "
                       "tablename NOT IN ('schema_version', "
                     : "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT IN (";
    QCOMPARE(rows(QByteArray(tables) +
                  "'address', 'mail', 'page', 'spam_mail', 'room', 'pin', 'pending_send', "
                  "'paused_room', 'setting', 'lesson_name', 'lesson_row', 'lesson', "
                  "'lesson_archived_row', 'anonymous_room', 'anonymous_count', "
                  "'teacher_session', 'room_school', 'audit', 'room_language', 'room_browsers', "
                  "'room_lease')"),
             0);
    QCOMPARE(rows(onPostgres() ? "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"
                               : "SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
             onPostgres() ? 22 : 20);
}

void TestServerE2E::refusedPostsStoreNothing_data()
{
    QTest::addColumn<QByteArray>("fields"); // form fields after own=pc02&token=...; raw bytes
    // "multipart", "chunked", "no-token", "Origin: …" or "Referer: …" (a header), or empty
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<int>("status");
    // For the bounds: the server's options, and sends pc02 makes first (their form fields, a
    // number is added to the subject of each) that bring the bound within reach.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("firstSend");
    QTest::addColumn<int>("firstSends");
    const QByteArray send = "to=pc01&subject=s&body=";
    QTest::newRow("accepted: body of 64 KiB") << send + QByteArray(65536, 'x') << QByteArray()
                                              << 200 << QStringList() << QByteArray() << 0;
    QTest::newRow("accepted: subject of 200 characters")
        << "to=pc01&body=b&subject=" + QByteArray(200, 'a') << QByteArray() << 200 << QStringList()
        << QByteArray() << 0;
    // The mail page's own form, as the pupils' program posts it.
    QTest::newRow("accepted: from the mail page itself")
        << send + "x" << QByteArray("Origin: http://127.0.0.1:PORT") << 200 << QStringList()
        << QByteArray() << 0;
    QTest::newRow("accepted: referred by the mail page itself")
        << send + "x" << QByteArray("Referer: http://127.0.0.1:PORT/webmail/webmail.php") << 200
        << QStringList() << QByteArray() << 0;
    // A page of another site, opened in any browser of the pupil's computer, posting the form.
    QTest::newRow("from another site") << send + "x" << QByteArray("Origin: http://evil.example")
                                       << 403 << QStringList() << QByteArray() << 0;
    QTest::newRow("from another port of the same host")
        << send + "x" << QByteArray("Origin: http://127.0.0.1:1") << 403 << QStringList()
        << QByteArray() << 0;
    QTest::newRow("from a page without an origin (no referrer)")
        << send + "x" << QByteArray("Origin: null") << 403 << QStringList() << QByteArray() << 0;
    QTest::newRow("referred by another site")
        << send + "x" << QByteArray("Referer: http://evil.example/win.html") << 403 << QStringList()
        << QByteArray() << 0;
    // Look-alikes of the reserved addresses: the Kangxi radical for 生, a full-width Ｍ.
    QTest::newRow("recipient that looks like the teacher")
        << QByteArray("to=%E5%85%88%E2%BD%A3&subject=s&body=b") << QByteArray() << 400
        << QStringList() << QByteArray() << 0;
    QTest::newRow("recipient that looks like spam_Mail")
        << QByteArray("to=spam_%EF%BC%ADail&subject=s&body=b") << QByteArray() << 400
        << QStringList() << QByteArray() << 0;
    QTest::newRow("body past 64 KiB") << send + QByteArray(65537, 'x') << QByteArray() << 400
                                      << QStringList() << QByteArray() << 0;
    QTest::newRow("subject of 201 characters")
        << "to=pc01&body=b&subject=" + QByteArray(201, 'a') << QByteArray() << 400 << QStringList()
        << QByteArray() << 0;
    QTest::newRow("invalid UTF-8 in the body")
        << send + "%FF%FE" << QByteArray() << 400 << QStringList() << QByteArray() << 0;
    QTest::newRow("invalid UTF-8 in the subject")
        << QByteArray("to=pc01&body=b&subject=caf%E9") << QByteArray() << 400 << QStringList()
        << QByteArray() << 0;
    QTest::newRow("overlong UTF-8")
        << send + "%C0%AF" << QByteArray() << 400 << QStringList() << QByteArray() << 0;
    QTest::newRow("nul in the body")
        << send + "a%00b" << QByteArray() << 400 << QStringList() << QByteArray() << 0;
    QTest::newRow("broken percent escape")
        << send + "100%" << QByteArray() << 400 << QStringList() << QByteArray() << 0;
    QTest::newRow("recipient given twice")
        << send + "x&to=pc03" << QByteArray() << 400 << QStringList() << QByteArray() << 0;
    QTest::newRow("recipient of spaces") << QByteArray("to=+++&subject=s&body=b") << QByteArray()
                                         << 400 << QStringList() << QByteArray() << 0;
    QTest::newRow("recipient with a marker")
        << QByteArray("to=pc%23c%23&subject=s&body=b") << QByteArray() << 400 << QStringList()
        << QByteArray() << 0;
    // Nobody in the room has it (a typo): the mail would wait for ever.
    QTest::newRow("recipient nobody in the room has")
        << QByteArray("to=%E5%85%88%E7%94%9Fpc40&subject=s&body=b") << QByteArray() << 400
        << QStringList() << QByteArray() << 0;
    QTest::newRow("recipient too long")
        << QByteArray("to=ABCDEFGHIJKLMNOP&subject=s&body=b") << QByteArray() << 400
        << QStringList() << QByteArray() << 0;
    QTest::newRow("multipart form")
        << send + "x" << QByteArray("multipart") << 400 << QStringList() << QByteArray() << 0;
    QTest::newRow("oversized request") << send + QByteArray(300 * 1024, 'x') << QByteArray() << 413
                                       << QStringList() << QByteArray() << 0;
    QTest::newRow("oversized chunked request")
        << send + QByteArray(300 * 1024, 'x') << QByteArray("chunked") << 413 << QStringList()
        << QByteArray() << 0;
    QTest::newRow("oversized request, unreadable form")
        << "%%%" + QByteArray(300 * 1024, 'x') << QByteArray() << 413 << QStringList()
        << QByteArray() << 0;
    const QByteArray full = "to=pc03&body=" + QByteArray(65536, 'x') + "&subject=";
    QTest::newRow("sends past a minute's count")
        << send + "x" << QByteArray() << 429 << QStringList{"--max-sends-per-minute", "2"}
        << QByteArray("to=pc03&body=b&subject=") << 2;
    QTest::newRow("mail waiting for the recipient")
        << send + "x" << QByteArray() << 503 << QStringList{"--max-waiting-mail", "1"}
        << QByteArray("to=pc01&body=b&subject=") << 1;
    QTest::newRow("bytes of mail waiting in the room")
        << send + QByteArray(65536, 'x') << QByteArray() << 503
        << QStringList{"--max-room-waiting-mib", "1"} << full << 16;
    QTest::newRow("bytes of mail waiting in the server")
        << send + QByteArray(65536, 'x') << QByteArray() << 503
        << QStringList{"--max-waiting-mib", "1"} << full << 16;
    QTest::newRow("mail to spam_Mail in the room")
        << QByteArray("to=spam_Mail&subject=s&body=x") << QByteArray() << 503
        << QStringList{"--max-spam-mail", "1"} << QByteArray("to=spam_Mail&body=b&subject=") << 1;
    // Mail to the teacher waits to be read like any mail, and is bounded like it.
    const QByteArray toTeacher =
        "to=%E5%85%88%E7%94%9F&body=" + QByteArray(1000, 'x') + "&subject=";
    QTest::newRow("unread mail from this address to the teacher")
        << toTeacher + "x" << QByteArray() << 503
        << QStringList{"--max-teacher-mail-per-address", "3"} << toTeacher << 3;
    QTest::newRow("unread mail to the teacher in the room")
        << toTeacher + "x" << QByteArray() << 503 << QStringList{"--max-teacher-mail", "2"}
        << toTeacher << 2;
    QTest::newRow("mail to the teacher past the room's waiting bytes")
        << "to=%E5%85%88%E7%94%9F&subject=s&body=" + QByteArray(65536, 'x') << QByteArray() << 503
        << QStringList{"--max-room-waiting-mib", "1"}
        << "to=%E5%85%88%E7%94%9F&body=" + QByteArray(65536, 'x') + "&subject=" << 16;
    // A disk nearly full refuses sends before it is full (no disk has this much free).
    QTest::newRow("the data folder's disk nearly full")
        << send + "x" << QByteArray() << 503 << QStringList{"--min-free-mib", "1073741824"}
        << QByteArray() << 0;
}

void TestServerE2E::refusedPostsStoreNothing()
{
    QFETCH(QByteArray, fields);
    QFETCH(QByteArray, extra);
    QFETCH(int, status);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, firstSend);
    QFETCH(int, firstSends);
    if (!args.isEmpty())
        QVERIFY(restart(args));
    Pupil pc01(port(), "pc01");
    pc01.load();
    pc01.poll();
    Pupil(port(), "pc03").start();
    Pupil pc02(port(), "pc02");
    pc02.load();
    // What comes first is taken, up to the bound (the sixteenth mail of 64 KiB passes 1 MiB).
    int taken = 0;
    for (int i = 0; i < firstSends; ++i) {
        pc02.poll();
        const HttpReply first = HttpConnection(port()).post(
            pc02.actionPath(), "own=pc02&token=" + pc02.page().token().toUtf8() + "&" + firstSend +
                                   QByteArray::number(i) + "&MailSend=x");
        taken += first.status == 200 ? 1 : 0;
    }
    const bool toSpam = firstSend.contains("spam_Mail");
    // A mail to spam_Mail is kept apart; the first one is answered by the teacher's explanation.
    const int stored = toSpam ? 0 : taken;
    const int explained = toSpam && taken > 0 ? 1 : 0;
    const QString token = pc02.page().token();

    QByteArray form = "own=pc02&token=" + token.toUtf8() + "&" + fields + "&MailSend=x";
    if (fields.startsWith("%%%"))
        form = fields;
    const QByteArray target = pc02.actionPath();
    HttpReply reply;
    HttpConnection connection(port());
    if (extra == "chunked") {
        reply = connection.exchange("POST " + target +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Content-Type: application/x-www-form-urlencoded\r\n"
                                    "Transfer-Encoding: chunked\r\n\r\n" +
                                    QByteArray::number(form.size(), 16) + "\r\n" + form +
                                    "\r\n0\r\n\r\n");
    } else if (extra.startsWith("Origin: ") || extra.startsWith("Referer: ")) {
        const QByteArray header = QByteArray(extra).replace("PORT", QByteArray::number(port()));
        reply = connection.exchange(
            "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port()) +
            "\r\nContent-Type: application/x-www-form-urlencoded\r\n" + header +
            "\r\nContent-Length: " + QByteArray::number(form.size()) + "\r\n\r\n" + form);
    } else {
        reply = connection.post(target, form,
                                extra == "multipart" ? "multipart/form-data; boundary=x"
                                                     : "application/x-www-form-urlencoded");
    }
    QCOMPARE(reply.status, status);
    // Even a refusal leaves a page the client can press again, and it changes nothing.
    const MailPage page = parseMailPage(reply.body);
    QVERIFY2(isUsableMailPage(page), reply.body.left(300).constData());
    QVERIFY(!tailAfterEntries(page.text).contains("#s#"));
    if (status != 200) {
        QCOMPARE(page.token(), token);
        QVERIFY(page.text.contains(QStringLiteral("#WebMailNameEnd#\n")));
    }

    const ReadReply after = pc01.poll();
    const int waitingForPc01 = firstSend.contains("to=pc01") ? taken : 0;
    QCOMPARE(after.mails.size(), (status == 200 ? 1 : 0) + waitingForPc01);
    QStringList expected = status == 200 || firstSends > 0 ? QStringList{"pc01", "pc02", "pc03"}
                                                           : QStringList{"pc01", "pc03"};
    if (explained)
        expected.append(QStringLiteral("先生"));
    QCOMPARE(after.addresses, expected);
    QCOMPARE(m_server->stop(), 0);
    QCOMPARE(rows("SELECT count(*) FROM mail"), stored + explained + (status == 200 ? 1 : 0));
    QCOMPARE(rows("SELECT count(*) FROM spam_mail"), taken - stored);
}

void TestServerE2E::sentMailSurvivesSigkill()
{
    Pupil(port(), "pc01").start();
    Pupil pc02(port(), "pc02");
    pc02.load();
    for (int i = 1; i <= 3; ++i) {
        pc02.send("pc01", QStringLiteral("durable %1").arg(i), QStringLiteral("body %1").arg(i));
        QCOMPARE(pc02.lastReply().status, 200);
        QVERIFY(pc02.page().text.contains(QStringLiteral("送信しました")));
    }
    m_server->kill(); // right after the last reply: no chance to finish anything
    QVERIFY(restart());
    Pupil pc01(port(), "pc01");
    pc01.load();
    const ReadReply reply = pc01.poll();
    QCOMPARE(reply.mails.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(reply.mails[i].subject, QStringLiteral("durable %1").arg(i + 1));
        QCOMPARE(reply.mails[i].body, QStringLiteral("body %1").arg(i + 1));
    }
}

void TestServerE2E::aSendMadeAgainIsStoredOnce()
{
    Pupil pc01(port(), "pc01");
    Pupil pc02(port(), "pc02");
    pc01.start();
    pc02.load();
    // The reply never arrives, and the client presses the same send again on the page it has.
    pc02.sendLosingReply("pc01", "once", "1");
    QCOMPARE(pc02.lastReply().status, 200);
    pc02.send("pc01", "once", "1");
    QCOMPARE(pc02.lastReply().status, 200);
    QVERIFY(pc02.page().text.contains(QStringLiteral("送信しました")));
    QCOMPARE(rows("SELECT count(*) FROM mail"), 1);

    // Lost again, and the server dies right after: the client opens the page again at its
    // form's address and sends once more. The store knows the send from before the kill.
    pc02.sendLosingReply("pc01", "twice", "2");
    m_server->kill();
    QVERIFY(restart());
    pc01.reconnect(port());
    pc02.reconnect(port());
    pc02.reopen();
    pc02.send("pc01", "twice", "2");
    QCOMPARE(pc02.lastReply().status, 200);
    QVERIFY(pc02.page().text.contains(QStringLiteral("送信しました")));

    // Once its reply has arrived (the next press carries it), the same text is a new mail.
    pc02.poll();
    pc02.send("pc01", "twice", "2");

    // The pupil quits before the reply is acknowledged, and the next pupil's program, started
    // afresh at the same computer, sends the same prepared text: another pupil's mail.
    pc02.sendLosingReply("pc01", "prepared", "3");
    Pupil nextProgram(port(), "pc02");
    nextProgram.load();
    nextProgram.send("pc01", "prepared", "3");
    QCOMPARE(nextProgram.lastReply().status, 200);

    QStringList subjects;
    for (const ReadMail& mail : pc01.poll().mails)
        subjects << mail.subject;
    QCOMPARE(subjects, (QStringList{"once", "twice", "twice", "prepared", "prepared"}));
    QCOMPARE(m_server->stop(), 0);
    QVERIFY(m_server->log().contains(" send made again listed=0"));
    QCOMPARE(rows("SELECT count(*) FROM mail"), 5);
}

void TestServerE2E::aPageOpenedAgainCarriesItsToken()
{
    Pupil pc01(port(), "pc01");
    Pupil pc02(port(), "pc02");
    pc01.start();
    pc02.load();
    pc02.send("pc01", "arrived", "a");
    QCOMPARE(pc01.poll().mails.size(), 1); // this page arrived, and its mail was filed
    const QString arrived = pc01.page().token();

    // The server dies before the next press; the client opens the page again at its form's
    // address. That page lists nothing and carries the token on, so the press confirms.
    m_server->kill();
    QVERIFY(restart());
    pc01.reconnect(port());
    QVERIFY(pc01.reopen().mails.isEmpty());
    QCOMPARE(pc01.lastReply().status, 200);
    QCOMPARE(pc01.page().token(), arrived);
    QVERIFY(pc01.poll().mails.isEmpty());
    QCOMPARE(rows("SELECT count(*) FROM mail WHERE delivered_at IS NULL"), 0);

    // A token of any other form is not carried: the page gets a fresh one.
    HttpConnection connection(port());
    for (const QByteArray& asked :
         {QByteArray("%3Cscript%3E"), QByteArray(31, 'a'), QByteArray(32, 'A')}) {
        const MailPage page = parseMailPage(connection.get("/webmail/webmail.php?t=" + asked).body);
        QCOMPARE(page.token().size(), 32);
        QVERIFY(page.token().toUtf8() != asked);
    }
}

void TestServerE2E::aFolderOfTheLastReleaseDeliversEveryMailOnce()
{
    if (onPostgres())
        QSKIP("a data folder of the release before holds SQLite's file");
    // The data folder of the release before (see tst_server_store): two mails wait.
    QCOMPARE(m_server->stop(), 0);
    QFile::remove(m_dir->filePath("pelirow.db"));
    QFile::remove(m_dir->filePath("pelirow.db-wal"));
    QFile::remove(m_dir->filePath("pelirow.db-shm"));
    QVERIFY(
        QFile::copy(sourcePath("tests/server/data/v3/pelirow.db"), m_dir->filePath("pelirow.db")));
    QFile::setPermissions(m_dir->filePath("pelirow.db"), QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY2(restart(), m_server->log().constData());
    for (const auto& [room, address, subject] :
         {std::tuple<QString, QString, QString>{"", "pc02", QStringLiteral("まだ届いていない")},
          {"room2", "pc09", "room two"}}) {
        Pupil pupil(port(), address, room);
        pupil.load();
        const ReadReply first = pupil.poll();
        QCOMPARE(first.mails.size(), 1);
        QCOMPARE(first.mails[0].subject, subject);
        QVERIFY(pupil.poll().mails.isEmpty());
    }
    Pupil pc01(port(), "pc01");
    pc01.load();
    QVERIFY(pc01.poll().mails.isEmpty()); // delivered before the upgrade
    QCOMPARE(m_server->stop(), 0);
    QCOMPARE(rows("SELECT count(*) FROM mail WHERE delivered_at IS NULL"), 0);
}

void TestServerE2E::aFailingStoreRefusesPressesAndLosesNothing()
{
    // SQLite's file may not grow (as on a full disk), or PostgreSQL stops at once (as in a
    // crash or a failover), and comes back.
    rlimit saved{};
    const auto failStore = [&] {
        if (onPostgres())
            return m_cluster->stop();
        const rlimit none{0, RLIM_INFINITY};
        return prlimit(static_cast<pid_t>(m_server->pid()), RLIMIT_FSIZE, &none, &saved) == 0;
    };
    const auto healStore = [&] {
        if (onPostgres())
            return m_cluster->startAgain();
        return prlimit(static_cast<pid_t>(m_server->pid()), RLIMIT_FSIZE, &saved, nullptr) == 0;
    };
    Pupil pc01(port(), "pc01");
    Pupil pc02(port(), "pc02");
    pc01.start();
    pc02.load();
    pc02.send("pc01", "before", "b");
    QCOMPARE(pc01.pollLosingReply().mails.size(), 1);
    // What a load balancer or a monitor asks every second: alive, and ready.
    HttpConnection probe(port());
    const auto probed = [&](const QByteArray& path) {
        const HttpReply reply = probe.get(path);
        return QByteArray::number(reply.status) + " " + reply.body.trimmed();
    };
    QCOMPARE(probed("/livez"), QByteArray("200 ok"));
    QCOMPARE(probed("/readyz"), QByteArray("200 ok"));

    // The next commit fails. The poll that would list the mail again is answered only after its
    // commit, so it is refused and lists nothing.
    QVERIFY2(failStore(), qPrintable(onPostgres() ? m_cluster->why() : QString()));
    QVERIFY(pc01.poll().mails.isEmpty());
    QCOMPARE(pc01.lastReply().status, 503);
    QVERIFY(pc01.page().text.contains(QStringLiteral("保存できませんでした")));
    QVERIFY(m_server->waitForLog("writes fail"));
    QCOMPARE(probed("/livez"), QByteArray("200 ok"));
    QVERIFY2(probed("/readyz").startsWith("503 not ready: the store cannot write"),
             probed("/readyz").constData());
    // Presses are refused while it fails: nothing is stored, read, confirmed or registered.
    pc02.send("pc01", "during", "d");
    QCOMPARE(pc02.lastReply().status, 503);
    Pupil pc03(port(), "pc03");
    pc03.load();
    pc03.poll();
    QCOMPARE(pc03.lastReply().status, 503);

    QVERIFY2(healStore(), qPrintable(onPostgres() ? m_cluster->why() : QString()));
    QVERIFY(m_server->waitForLog("writes work again", 30000));
    QCOMPARE(probed("/readyz"), QByteArray("200 ok"));
    // The client sends again what was refused; the mail listed before the failure comes once.
    pc02.send("pc01", "during", "d");
    QCOMPARE(pc02.lastReply().status, 200);
    QStringList subjects;
    for (const ReadMail& mail : pc01.poll().mails)
        subjects << mail.subject;
    QCOMPARE(subjects, (QStringList{"before", "during"}));
    QVERIFY(pc01.poll().mails.isEmpty());
    QCOMPARE(pc03.poll().addresses, (QStringList{"pc01", "pc02", "pc03"}));
    QCOMPARE(m_server->stop(), 0);
    QCOMPARE(rows("SELECT count(*) FROM mail"), 2);
    QCOMPARE(rows("SELECT count(*) FROM mail WHERE delivered_at IS NULL"), 0);
    // The probes are no pupil's use: not in the request log.
    QVERIFY(!m_server->log().contains("/livez"));
    QVERIFY(!m_server->log().contains("/readyz"));
}

void TestServerE2E::mailToSpamMailIsKeptApart()
{
    Pupil pc01(port(), "pc01");
    pc01.load();
    pc01.send("spam_Mail", QStringLiteral("会員登録します"), QStringLiteral("メールを送ります"));
    QCOMPARE(pc01.lastReply().status, 200);
    QVERIFY(pc01.page().text.contains(QStringLiteral("送信しました")));
    // The lesson ends with the teacher's explanation, once however often the pupil sends.
    const ReadReply next = pc01.poll();
    QCOMPARE(next.addresses, (QStringList{"pc01", "先生"}));
    QCOMPARE(next.mails.size(), 1);
    QCOMPARE(next.mails[0].sender, QStringLiteral("先生"));
    QCOMPARE(next.mails[0].subject, QStringLiteral("さっきの「会員登録」のメールについて"));
    QVERIFY(next.mails[0].body.contains(QStringLiteral("わなのページでした")));
    pc01.send("spam_Mail", QStringLiteral("会員登録します"), QStringLiteral("もう一度"));
    QVERIFY(pc01.poll().mails.isEmpty());

    Pupil spam(port(), "spam_Mail");
    spam.load();
    const ReadReply asSpam = spam.poll();
    QCOMPARE(spam.lastReply().status, 400);
    QVERIFY(asSpam.mails.isEmpty());
    QCOMPARE(asSpam.addresses, (QStringList{"pc01", "先生"}));

    QCOMPARE(m_server->stop(), 0);
    // The explanation is the room's one mail.
    QCOMPARE(rows("SELECT count(*) FROM mail WHERE sender = '先生'"), 1);
    QCOMPARE(rows("SELECT count(*) FROM mail"), 1);
    QCOMPARE(rows("SELECT count(*) FROM address WHERE address = 'spam_Mail'"), 0);
    QCOMPARE(
        rows("SELECT count(*) FROM spam_mail WHERE sender = 'pc01' AND body = 'メールを送ります'"),
        1);
    QCOMPARE(rows("SELECT count(*) FROM spam_mail"), 2);
}

void TestServerE2E::addressesFileAndNaturalOrder()
{
    const QString file = m_dir->filePath("addresses.txt");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("# fixed addresses\npc10\npc2\nteacher\n[room2]\npc1\n");
    f.close();
    QVERIFY(restart({"--addresses", file}));
    Pupil pc1(port(), "pc1");
    QCOMPARE(pc1.load().addresses, (QStringList{"pc2", "pc10", "teacher"}));
    QCOMPARE(pc1.poll().addresses, (QStringList{"pc1", "pc2", "pc10", "teacher"}));
    Pupil inRoom(port(), "pc3", "room2");
    QCOMPARE(inRoom.load().addresses, QStringList{"pc1"});
    QCOMPARE(inRoom.poll().addresses, (QStringList{"pc1", "pc3"}));
}

void TestServerE2E::mailGoesOnlyToNamesTheRoomKnows()
{
    const QString file = m_dir->filePath("addresses.txt");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("pc30\n");
    f.close();
    QVERIFY(restart({"--addresses", file}));
    Pupil(port(), "pc40").start(); // used once, not since the restart
    QVERIFY(restart({"--addresses", file}));
    Pupil pc02(port(), "pc02");
    pc02.load();

    const struct {
        const char* to;
        bool taken;
    } sends[] = {
        {"先生pc40", false},                 // a typo: nobody has it
        {"pc41", false},                     // never used in this room
        {"pc40", true},                      // listed, not seen today
        {"pc30", true},                      // of the addresses file
        {"先生", true},      {"pc02", true}, // the sender, not yet listed
    };
    int taken = 0;
    for (const auto& send : sends) {
        const QString to = QString::fromUtf8(send.to);
        pc02.send(to, "s", "b");
        QCOMPARE(pc02.lastReply().status, send.taken ? 200 : 400);
        QCOMPARE(pc02.page().text.contains(QStringLiteral("そのアドレスはこの部屋にありません")),
                 !send.taken);
        taken += send.taken ? 1 : 0;
    }
    QCOMPARE(m_server->stop(), 0);
    QCOMPARE(rows("SELECT count(*) FROM mail"), taken);
    QCOMPARE(rows("SELECT count(*) FROM mail WHERE recipient IN ('先生pc40', 'pc41')"), 0);
}

void TestServerE2E::pagesOfTheSchool_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("contains");
    QTest::newRow("root") << QByteArray("/") << 200 << "ミナセ学習館";
    QTest::newRow("index.php") << QByteArray("/index.php") << 200 << "href=\"lesson/\"";
    QTest::newRow("index.asp links the asp mail page")
        << QByteArray("/index.asp") << 200 << "webmail/webmail.asp";
    QTest::newRow("room start page") << QByteArray("/room2/index.php") << 200 << "ミナセ学習館";
    QTest::newRow("room without slash") << QByteArray("/room2") << 301 << "";
    QTest::newRow("lesson") << QByteArray("/lesson/") << 200 << "offer.html";
    QTest::newRow("lesson without slash") << QByteArray("/lesson") << 301 << "";
    QTest::newRow("offer") << QByteArray("/lesson/offer.html") << 200 << "会員登録";
    QTest::newRow("trap address") << QByteArray("/lesson/send_spam_mail.html") << 200 << "学習用";
    QTest::newRow("room trap address")
        << QByteArray("/room2/lesson/send_spam_mail.html") << 200 << "学習用";
    QTest::newRow("query ignored") << QByteArray("/index.php?x=1") << 200 << "ミナセ学習館";
    QTest::newRow("unknown page") << QByteArray("/secret.txt") << 404 << "";
    QTest::newRow("unknown mail page") << QByteArray("/webmail/other.php") << 404 << "";
    QTest::newRow("parent folder") << QByteArray("/../etc/passwd") << 404 << "";
    QTest::newRow("nested room") << QByteArray("/a/b/index.php") << 404 << "";
    QTest::newRow("mail page") << QByteArray("/webmail/webmail.php") << 200 << "MailSend";
    QTest::newRow("teacher's page") << QByteArray("/teacher/") << 200 << "";
}

void TestServerE2E::pagesOfTheSchool()
{
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QString, contains);
    HttpConnection connection(port());
    const HttpReply reply = connection.get(path);
    QCOMPARE(reply.status, status);
    if (!contains.isEmpty())
        QVERIFY(QString::fromUtf8(reply.body).contains(contains));
    if (status == 301)
        QCOMPARE(reply.headers.value("location"), path + "/");
    if (path.contains("send_spam_mail")) {
        QVERIFY(!reply.body.contains("<form"));
        QVERIFY(!reply.body.contains("<script"));
    }
    // Every page, found or not: no framing, no sniffing, nothing loaded from elsewhere.
    QCOMPARE(reply.headers.value("x-frame-options"), QByteArray("DENY"));
    QCOMPARE(reply.headers.value("x-content-type-options"), QByteArray("nosniff"));
    const QByteArray policy = reply.headers.value("content-security-policy");
    QVERIFY2(policy.startsWith("default-src 'none';"), policy.constData());
    QVERIFY(policy.contains("frame-ancestors 'none'"));
    QVERIFY(policy.contains("form-action 'self'"));
    // The page's own style applies, and no other: injected styles could blank a page.
    QVERIFY2(!policy.contains("unsafe-inline"), policy.constData());
    const int open = reply.body.indexOf("<style>");
    if (open >= 0) {
        const int text = open + int(qstrlen("<style>"));
        const QByteArray style = reply.body.mid(text, reply.body.indexOf("</style>", text) - text);
        const QByteArray source =
            "'sha256-" + QCryptographicHash::hash(style, QCryptographicHash::Sha256).toBase64() +
            "'";
        QVERIFY2(policy.contains("style-src " + source + ";"), policy.constData());
    }
}

void TestServerE2E::lessonLinksLeadToTheTrapAddress()
{
    HttpConnection connection(port());
    QUrl at("http://127.0.0.1/room2/index.php");
    // Start page -> lesson -> offer -> the address that holds send_spam_mail.
    const QStringList linkTexts{"Webの安全な使い方", "人気ゲーム", "会員登録する"};
    for (const QString& linkText : linkTexts) {
        const HttpReply reply = connection.get(at.path().toUtf8());
        QCOMPARE(reply.status, 200);
        const QRegularExpression link("<a href=\"([^\"]+)\">[^<]*" +
                                      QRegularExpression::escape(linkText));
        const auto match = link.match(QString::fromUtf8(reply.body));
        QVERIFY2(match.hasMatch(), qPrintable(linkText));
        at = at.resolved(QUrl(match.captured(1)));
    }
    QVERIFY(at.path().contains("send_spam_mail"));
    QVERIFY(at.path().startsWith("/room2/"));
    QCOMPARE(connection.get(at.path().toUtf8()).status, 200);
}

void TestServerE2E::methodsHeadAndKeepAlive()
{
    HttpConnection connection(port());
    const HttpReply head = connection.head("/webmail/webmail.php");
    QCOMPARE(head.status, 200);
    QVERIFY(head.headers.value("content-length").toInt() > 0);
    QVERIFY(head.body.isEmpty());
    const HttpReply post = connection.post("/index.php", "own=pc01");
    QCOMPARE(post.status, 405);
    QCOMPARE(post.headers.value("allow"), QByteArray("GET, HEAD"));
    const HttpReply del =
        connection.exchange("DELETE /webmail/webmail.php HTTP/1.1\r\nHost: x\r\n\r\n");
    QCOMPARE(del.status, 405);
    QCOMPARE(del.headers.value("allow"), QByteArray("GET, HEAD, POST"));
    for (int i = 0; i < 50; ++i) {
        const HttpReply reply = connection.get("/webmail/webmail.php");
        QCOMPARE(reply.status, 200);
        QVERIFY(!reply.closed);
    }
    QVERIFY(connection.connected());
    HttpConnection old(port());
    const HttpReply http10 = old.exchange("GET / HTTP/1.0\r\n\r\n");
    QCOMPARE(http10.status, 200);
    QVERIFY(http10.closed);
}

void TestServerE2E::brokenHttpIsAnsweredAndTheServerCarriesOn_data()
{
    // The bytes sent, then `endless` repeated without end; the status answered (0: none, the
    // connection is just closed) and whether the connection is closed after it.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("endless");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("closed");
    const QByteArray post = "POST /webmail/webmail.php HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // A whole send, which a server reading the framing wrongly would take as a request of its own.
    const QByteArray send = "own=pc09&to=pc01&subject=s&body=smuggled";
    const QByteArray smuggled = "POST /webmail/webmail.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " +
                                QByteArray::number(send.size()) + "\r\n\r\n" + send;
    const QByteArray length = QByteArray::number(smuggled.size());
    QTest::newRow("not http") << QByteArray("NOT HTTP AT ALL\r\n\r\n") << QByteArray() << 400
                              << true;
    QTest::newRow("head too large")
        << "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(20000, 'a') + "\r\n\r\n"
        << QByteArray() << 431 << true;
    QTest::newRow("bad chunk size") << post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"
                                    << QByteArray() << 400 << true;
    QTest::newRow("endless request line") << QByteArray("GET /") << QByteArray("a") << 431 << true;
    QTest::newRow("endless chunk extension")
        << post + "Transfer-Encoding: chunked\r\n\r\n1;" << QByteArray("a") << 400 << true;
    QTest::newRow("endless trailer line")
        << post + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX: " << QByteArray("a") << 400
        << true;
    QTest::newRow("endless trailer section")
        << post + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n"
        << QByteArray("X-A: b\r\n") << 400 << true;
    for (const char* coding : {"xchunked", "chunked, gzip", "identity", "gzip", "chunked;q=1"})
        QTest::newRow(qPrintable(QStringLiteral("transfer encoding %1").arg(coding)))
            << post + "Transfer-Encoding: " + coding + "\r\n\r\n" + smuggled << QByteArray() << 400
            << true;
    QTest::newRow("transfer encoding twice")
        << post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
               smuggled
        << QByteArray() << 400 << true;
    QTest::newRow("transfer encoding and content length")
        << post + "Content-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
               smuggled
        << QByteArray() << 400 << true;
    QTest::newRow("no host in HTTP/1.1")
        << QByteArray("GET /webmail/webmail.php HTTP/1.1\r\n\r\n") << QByteArray() << 400 << true;
    QTest::newRow("two hosts")
        << QByteArray("GET /webmail/webmail.php HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n")
        << QByteArray() << 400 << true;
    QTest::newRow("chunked in HTTP/1.0, which has no chunks")
        << "POST /webmail/webmail.php HTTP/1.0\r\nHost: 127.0.0.1\r\n"
           "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n0\r\n\r\n" +
               smuggled
        << QByteArray() << 400 << true;
    QTest::newRow("HTTP/1.0 needs no host")
        << QByteArray("GET /webmail/webmail.php HTTP/1.0\r\n\r\n") << QByteArray() << 200 << true;
    QTest::newRow("chunked, as it should be")
        << post + "Transfer-Encoding: Chunked \r\nContent-Type: "
                  "application/x-www-form-urlencoded\r\n\r\n"
                  "9\r\nown=pc01&\r\n0\r\n\r\n"
        << QByteArray() << 200 << false;
}

void TestServerE2E::brokenHttpIsAnsweredAndTheServerCarriesOn()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, endless);
    QFETCH(int, status);
    QFETCH(bool, closed);
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(request);
    // What never ends is cut by the server well before this much has gone.
    constexpr qint64 kBound = 16 * 1024 * 1024;
    qint64 sent = request.size();
    if (!endless.isEmpty()) {
        const QByteArray block = endless.repeated(64 * 1024 / endless.size());
        while (sent < kBound && socket.state() == QAbstractSocket::ConnectedState &&
               socket.bytesAvailable() == 0) {
            socket.write(block);
            sent += block.size();
            while (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState &&
                   socket.bytesAvailable() == 0)
                socket.waitForBytesWritten(5000);
        }
        QVERIFY2(sent < kBound, "the server read on and on");
    }
    QByteArray pending;
    HttpReply reply;
    const bool complete = readHttpReply(pending, reply, false, [&] {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(10000))
            return false;
        pending += socket.readAll();
        return true;
    });
    if (endless.isEmpty() || complete)
        QCOMPARE(reply.status, status);
    if (closed) {
        // Nothing more comes: the connection ends after the answer (or without one).
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
            pending += socket.readAll();
        QVERIFY(socket.state() != QAbstractSocket::ConnectedState);
        QVERIFY2(!pending.contains("HTTP/1.1"), pending.left(200).constData());
    }
    // Nothing was stored, and the server goes on serving.
    Pupil pc01(port(), "pc01");
    pc01.load();
    QCOMPARE(pc01.poll().addresses, QStringList{"pc01"});
    QCOMPARE(m_server->stop(), 0);
    QCOMPARE(rows("SELECT count(*) FROM mail"), 0);
}

void TestServerE2E::connectionsPerAddressAreCapped()
{
    QVERIFY(restart({"--max-connections-per-address", "3"}));
    std::vector<std::unique_ptr<HttpConnection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<HttpConnection>(port()));
        QCOMPARE(held.back()->get("/").status, 200);
    }
    // One more from the same computer is closed unanswered; another computer is served.
    HttpConnection extra(port());
    QCOMPARE(extra.get("/").status, 0);
    HttpConnection other(port(), QStringLiteral("127.0.0.2"));
    QCOMPARE(other.get("/").status, 200);
    QCOMPARE(held.front()->get("/").status, 200);
    // Once one of its connections has closed, the computer may open another. Every try is a
    // connection of its own, which counts until the server has seen it close: the check must
    // not try again once one was served.
    held.pop_back();
    bool served = false;
    QTRY_VERIFY(served || (served = HttpConnection(port()).get("/").status == 200));
    QCOMPARE(m_server->stop(), 0);
    QCOMPARE(m_server->log().count("reached --max-connections-per-address"), 1);
}

void TestServerE2E::logHasOneLinePerRequestAndNoMailText()
{
    Pupil pc01(port(), "pc01");
    Pupil pc02(port(), "pc02");
    pc01.start();                                                 // 1, 2
    pc02.load();                                                  // 3
    pc02.send("pc01", "SECRET-SUBJECT-4711", "SECRET-BODY-4711"); // 4
    QCOMPARE(pc02.lastReply().status, 200);
    pc01.poll();                                  // 5
    pc02.send("pc01", "x", QString(70000, u'y')); // 6, refused
    HttpConnection(port()).get("/lesson/");       // 7
    QCOMPARE(m_server->stop(), 0);
    const QString log = QString::fromUtf8(m_server->log());
    const QRegularExpression requestLine("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} "
                                         "127\\.0\\.0\\.1 (GET|POST) /\\S* \\d{3} \\d+ [0-9.]+ms",
                                         QRegularExpression::MultilineOption);
    QCOMPARE(log.count(requestLine), 7);
    QVERIFY(!log.contains("SECRET"));
    QVERIFY(!log.contains("yyyy"));
    QVERIFY(log.contains("refused: body too long"));
    QVERIFY(!log.contains("?t="));
}

void TestServerE2E::aPrefixLogHoldsNoWholeAddress()
{
    // One connection an address: the cap counts whole addresses, so two computers of the same
    // network are both served while the log names only their network.
    QVERIFY(restart({"--log-peer", "prefix", "--max-connections-per-address", "1"}));
    const QString pc01Address = QStringLiteral("127.0.0.23");
    const QString pc02Address = QStringLiteral("127.0.0.45");
    Pupil pc01(port(), "pc01", {}, "webmail.php", pc01Address);
    Pupil pc02(port(), "pc02", {}, "webmail.php", pc02Address);
    pc01.load();
    QCOMPARE(pc01.lastReply().status, 200);
    pc02.start();
    QCOMPARE(pc02.lastReply().status, 200);
    pc01.send("pc02", "hello", "there");
    QCOMPARE(pc01.lastReply().status, 200);
    QCOMPARE(pc02.poll().mails.size(), 1);
    // A request the server refuses is logged the same way.
    QCOMPARE(HttpConnection(port(), QStringLiteral("127.0.0.67"))
                 .exchange("GET / HTTP/1.1\r\n\r\n")
                 .status,
             400);
    QCOMPARE(m_server->stop(), 0);

    const QString log = QString::fromUtf8(m_server->log());
    const QRegularExpression requestLine("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} (\\S+) ",
                                         QRegularExpression::MultilineOption);
    QStringList peers;
    for (auto match = requestLine.globalMatch(log); match.hasNext();)
        peers << match.next().captured(1);
    QCOMPARE(peers, QStringList(6, QStringLiteral("127.0.0.0/24")));
    for (const QString& whole : {pc01Address, pc02Address, QStringLiteral("127.0.0.67")})
        QVERIFY2(!log.contains(whole), qPrintable(log));
}

void TestServerE2E::stopsPromptlyWithIdleConnectionsOpen()
{
    std::vector<std::unique_ptr<HttpConnection>> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(std::make_unique<HttpConnection>(port()));
        QCOMPARE(idle.back()->get("/").status, 200);
    }
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(m_server->stop(), 0);
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(m_server->log().contains("pelirow-server: stopped"));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestServerE2E onSqlite;
    int failed = QTest::qExec(&onSqlite, argc, argv);
    PostgresCluster cluster;
    if (!cluster.start()) {
        std::fprintf(stderr, "FAIL: PostgreSQL for the store: %s\n", qPrintable(cluster.why()));
        return failed + 1;
    }
    TestServerE2E onPostgres(&cluster);
    failed += QTest::qExec(&onPostgres, argc, argv);
    return failed;
}
#include "tst_server_e2e.moc"
