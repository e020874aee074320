#include "ServerTestKit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>
#include <sys/stat.h>

using namespace servertest;

// The teacher's page over HTTP, against the real server: who may sign in, that every change is
// a post carrying the session's form token, and the lesson's records behind the board.
namespace {

const QByteArray kPassword = "correct horse battery";

QByteArray formToken(const QByteArray& body)
{
    static const QRegularExpression token(QStringLiteral("name=\"token\" value=\"([0-9a-f]+)\""));
    return token.match(QString::fromUtf8(body)).captured(1).toLatin1();
}

// A signed-in teacher.
struct Teacher {
    QByteArray cookie; // "pelirow_teacher=…"
    QByteArray token;
};

} // namespace

class TestServerTeacher : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void beforeAPasswordIsSetThePageSaysHow();
    void pupilsTextIsShownNotTurned();
    void pausedSendingRefusesSendsNotPolls();
    void theRoomsMailOnTheTeachersPage();
    void theRoomsMailPagesThroughEveryMailOnce();
    void signingIn_data();
    void signingIn();
    void wrongPasswordsAreSlowedDown();
    void postsFromAnotherSiteChangeNothingAndLockNobodyOut();
    void signingInAgainEndsTheOldSession();
    void guessersDoNotHoldUpThePupils();
    void mailToTheTeacherCountsUntilTheTeacherOpensIt();
    void madeUpComputersCannotFillTheBoard();
    void theBoardShowsTheStartOfALongText();
    void aStoppedServerLeavesOnePrivateFile();
    void theTeachersDaysToKeepCountOverTheOption();
    void thePrivacyPageSaysWhatIsKeptAndForHowLong_data();
    void thePrivacyPageSaysWhatIsKeptAndForHowLong();
    void everyChangeIsAPostWithTheSessionsToken_data();
    void everyChangeIsAPostWithTheSessionsToken();
    void labelsAndRoomsAreChecked_data();
    void labelsAndRoomsAreChecked();
    void theLessonIsRecordedPerComputer();
    void theHistoryChartsEachClassLessonByLesson();
    void everyChangeSaysWhatItDid();
    void signingOutEndsTheSession();
    void theBoardAsCsv();
    void recordsSurviveARestart();
    void anAnonymousLessonStoresNoRowOfAComputer();
    void roomsAreMadeAndRemovedOnThePage();
    void anAddressBelongsToItsComputer();
    void newNamesFromOneComputerAreLimited();
    void theReleaseBeforesFolderKeepsItsPasswordAndEverything();
    void thePagesSpeakTheLanguageAsked_data();
    void thePagesSpeakTheLanguageAsked();

private:
    quint16 port() const { return m_server->port(); }
    // In the test's data folder, or in `folder`.
    bool setPassword(const QByteArray& password, const QString& folder = {});
    Teacher signIn();
    HttpReply teacherGet(const Teacher& teacher, const QByteArray& target);
    HttpReply teacherPost(const Teacher& teacher, const QByteArray& target,
                          const QList<QPair<QString, QString>>& fields);
    // A computer that opened the offer, followed the trap and sent the prepared mail.
    QByteArray takeTheLesson(const QString& name, const QString& subject, const QString& room = {});

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServerProcess> m_server;
};

void TestServerTeacher::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<ServerProcess>(m_dir->path(), roomArgs(m_dir->path(), {"room2"}));
    QVERIFY2(m_server->start(), m_server->log().constData());
}

void TestServerTeacher::cleanup()
{
    if (m_server && m_server->running())
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_dir.reset();
}

bool TestServerTeacher::setPassword(const QByteArray& password, const QString& folder)
{
    QProcess command;
    command.start(ServerProcess::binary(),
                  {"--data", folder.isEmpty() ? m_dir->path() : folder, "--set-teacher-password"});
    command.write(password + "\n");
    command.closeWriteChannel();
    return command.waitForFinished(60000) && command.exitCode() == 0;
}

Teacher TestServerTeacher::signIn()
{
    HttpConnection connection(port());
    const HttpReply reply =
        connection.post("/teacher/sign-in", "password=" + QUrl::toPercentEncoding(kPassword));
    Teacher teacher;
    teacher.cookie = "pelirow_teacher=" + cookieOf(reply, "pelirow_teacher");
    teacher.token = formToken(teacherGet(teacher, "/teacher/").body);
    return teacher;
}

HttpReply TestServerTeacher::teacherGet(const Teacher& teacher, const QByteArray& target)
{
    HttpConnection connection(port());
    return connection.exchange(request("GET", target, teacher.cookie));
}

HttpReply TestServerTeacher::teacherPost(const Teacher& teacher, const QByteArray& target,
                                         const QList<QPair<QString, QString>>& fields)
{
    HttpConnection connection(port());
    return connection.exchange(request("POST", target, teacher.cookie, formEncode(fields)));
}

QByteArray TestServerTeacher::takeTheLesson(const QString& name, const QString& subject,
                                            const QString& room)
{
    Computer computer(port(), room);
    computer.press({name});
    computer.get("/lesson/offer.html");
    computer.get("/lesson/send_spam_mail.html");
    computer.press({name, "spam_Mail", subject, "メールを送ります"});
    return computer.cookieValue();
}

void TestServerTeacher::pupilsTextIsShownNotTurned()
{
    QVERIFY(setPassword(kPassword));
    const Teacher teacher = signIn();
    Computer computer(port(), {});
    computer.press({"pc07"});
    // A subject may not turn: the send is refused.
    QCOMPARE(computer.press({"pc07", "spam_Mail", QStringLiteral("a\u202Egpj.exe"), "b"}).status,
             400);
    // A body may hold such characters; the board shows them instead of applying them.
    QCOMPARE(computer.press({"pc07", "spam_Mail", "s", QStringLiteral("写真\u202Egpj.exe\u2066x")})
                 .status,
             200);
    const QString board = QString::fromUtf8(teacherGet(teacher, "/teacher/board?room=").body);
    QVERIFY(board.contains(QStringLiteral("写真[U+202E]gpj.exe[U+2066]x")));
    QVERIFY(!board.contains(QChar(0x202E)));
    QVERIFY(!board.contains(QChar(0x2066)));
}

void TestServerTeacher::pausedSendingRefusesSendsNotPolls()
{
    QVERIFY(setPassword(kPassword));
    const Teacher teacher = signIn();
    Computer pc01(port());
    Computer pc02(port());
    pc01.press({"pc01"});
    pc02.press({"pc02"});
    QCOMPARE(pc02.press({"pc02", "pc01", "before", "sent before the test"}).status, 200);

    // Without the session's form token nothing changes.
    QCOMPARE(teacherPost(teacher, "/teacher/pause-sending", {{"room", ""}, {"paused", "1"}}).status,
             403);
    QCOMPARE(pc02.press({"pc02", "pc01", "still", "open"}).status, 200);

    // Paused from the room's mail page, which it returns to; every page of the room says so.
    const HttpReply paused =
        teacherPost(teacher, "/teacher/pause-sending",
                    {{"room", ""}, {"paused", "1"}, {"back", "mail"}, {"token", teacher.token}});
    QCOMPARE(paused.status, 303);
    QCOMPARE(paused.headers.value("location"), QByteArray("/teacher/mail?room=&done=paused"));
    for (const QByteArray page : {"board", "mail", "addresses"}) {
        const QByteArray body = teacherGet(teacher, "/teacher/" + page + "?room=").body;
        QVERIFY2(body.contains("<strong>送信停止中</strong>"), page.constData());
        QVERIFY2(body.contains("送信を再開する"), page.constData());
        // The room's pages link to each other.
        for (const QByteArray other : {"board", "projector", "mail", "addresses", "history"})
            QCOMPARE(body.contains("<a href=\"" + other + "?room=\""), other != page);
    }
    QVERIFY(teacherGet(teacher, "/teacher/").body.contains("送信停止中"));
    // The url.txt hint repeats a Host only when it is a plain host name or address.
    for (const auto& [host, shown] :
         {std::pair<QByteArray, QByteArray>{"127.0.0.1:8080", "http://127.0.0.1:8080/index.php"},
          {"[::1]:8080", "http://[::1]:8080/index.php"},
          {"<b>x</b>", "http://このサーバー/index.php"}}) {
        HttpConnection connection(port());
        const HttpReply home = connection.exchange("GET /teacher/ HTTP/1.1\r\nHost: " + host +
                                                   "\r\nCookie: " + teacher.cookie + "\r\n\r\n");
        QVERIFY2(home.body.contains("<code>" + shown + "</code>"), host.constData());
        QVERIFY(!home.body.contains("<b>x</b>"));
    }
    const HttpReply refused = pc02.press({"pc02", "pc01", "during", "the test"});
    QCOMPARE(refused.status, 503);
    QVERIFY(QString::fromUtf8(refused.body).contains(QStringLiteral("先生が送信を止めています")));
    // Mail already sent still arrives.
    const HttpReply poll = pc01.press({"pc01"});
    QCOMPARE(poll.status, 200);
    QVERIFY(poll.body.contains("sent before the test"));

    // It stays paused across a restart, until the teacher resumes.
    QCOMPARE(m_server->stop(), 0);
    QByteArray log = m_server->log();
    m_server = std::make_unique<ServerProcess>(m_dir->path(), roomArgs(m_dir->path(), {"room2"}));
    QVERIFY2(m_server->start(), m_server->log().constData());
    Computer again(port(), Computer::KnownCookie{pc02.cookieValue()});
    QCOMPARE(again.press({"pc02", "pc01", "during", "the test"}).status, 503);
    const Teacher back = signIn();
    QCOMPARE(teacherPost(back, "/teacher/pause-sending",
                         {{"room", ""}, {"paused", "0"}, {"token", back.token}})
                 .status,
             303);
    QCOMPARE(again.press({"pc02", "pc01", "after", "the test"}).status, 200);
    QVERIFY(!teacherGet(back, "/teacher/board?room=").body.contains("送信停止中"));
    QCOMPARE(m_server->stop(), 0);
    log += m_server->log();
    QCOMPARE(log.count(": pause sending in room ''"), 1);
    QCOMPARE(log.count(": resume sending in room ''"), 1);
    QVERIFY(!log.contains("the test"));
    QCOMPARE(countRows(m_dir->path(), "SELECT count(*) FROM mail WHERE subject = 'during'"), 0);
}

void TestServerTeacher::theRoomsMailOnTheTeachersPage()
{
    QVERIFY(setPassword(kPassword));
    const Teacher teacher = signIn();
    Computer pc01(port());
    Computer pc02(port());
    pc01.press({"pc01"});
    pc02.press({"pc02"});
    const auto post = [&](const QByteArray& target, QList<QPair<QString, QString>> fields) {
        fields.append({"token", QString::fromUtf8(teacher.token)});
        return teacherPost(teacher, target, fields).status;
    };

    // A notice to the whole room comes to each pupil from 先生, who is on the list from now on.
    QCOMPARE(post("/teacher/notice", {{"room", ""},
                                      {"to", ""},
                                      {"subject", "明日の予定"},
                                      {"body", "教科書を持ってきてください"}}),
             303);
    for (Computer* pupil : {&pc01, &pc02}) {
        const HttpReply reply = pupil->press({pupil == &pc01 ? "pc01" : "pc02"});
        const ReadReply read = readReply(parseMailPage(reply.body).text);
        QCOMPARE(read.addresses, (QStringList{"pc01", "pc02", QStringLiteral("先生")}));
        QCOMPARE(read.mails.size(), 1);
        QCOMPARE(read.mails[0].sender, QStringLiteral("先生"));
        QCOMPARE(read.mails[0].subject, QStringLiteral("明日の予定"));
    }
    // No computer may be 先生; a reply to 先生 shows on the teacher's page.
    Computer impostor(port());
    QCOMPARE(impostor.press({QStringLiteral("先生")}).status, 400);
    QCOMPARE(pc01.press({"pc01", QStringLiteral("先生"), "Re:明日の予定", "わかりました"}).status,
             200);
    QByteArray mailPage = teacherGet(teacher, "/teacher/mail?room=").body;
    QVERIFY(mailPage.contains("Re:明日の予定"));
    const QByteArray read = teacherGet(teacher, "/teacher/mail?room=&id=3").body;
    QVERIFY(read.contains("わかりました"));

    // A mail not yet delivered can be withdrawn: its pupil never gets it.
    QCOMPARE(pc02.press({"pc02", "pc01", "oops", "never meant"}).status, 200);
    QCOMPARE(post("/teacher/withdraw", {{"room", ""}, {"id", "4"}}), 303);
    QVERIFY(teacherGet(teacher, "/teacher/mail?room=").body.contains("取り消し済み"));
    const HttpReply poll = pc01.press({"pc01"});
    QVERIFY(!poll.body.contains("never meant"));
    // One a page has listed may be on the pupil's screen: no "取り消す" is offered for it, and
    // the page says why.
    QCOMPARE(pc02.press({"pc02", "pc01", "listed", "already on the screen"}).status, 200);
    QCOMPARE(pc01.press({"pc01"}).status, 200); // lists mail 5; its next press would confirm it
    mailPage = teacherGet(teacher, "/teacher/mail?room=").body;
    QVERIFY(mailPage.contains("生徒の画面に出ているかもしれないため、取り消せません"));
    QVERIFY(!mailPage.contains("name=\"id\" value=\"5\""));
    QCOMPARE(post("/teacher/withdraw", {{"room", ""}, {"id", "5"}}), 409);
    // Delivered mail (the notice) cannot be withdrawn; nor can what is no number.
    QCOMPARE(post("/teacher/withdraw", {{"room", ""}, {"id", "1"}}), 409);
    QCOMPARE(post("/teacher/withdraw", {{"room", ""}, {"id", "1 OR 1=1"}}), 404);
    // A search by address; a notice to one pupil; one to a name not listed is refused.
    QVERIFY(teacherGet(teacher, "/teacher/mail?room=&address=pc01").body.contains("oops"));
    QVERIFY(!teacherGet(teacher, "/teacher/mail?room=&address=pc03").body.contains("oops"));
    QCOMPARE(
        post("/teacher/notice", {{"room", ""}, {"to", "pc02"}, {"subject", "s"}, {"body", "b"}}),
        303);
    QCOMPARE(
        post("/teacher/notice", {{"room", ""}, {"to", "pc99"}, {"subject", "s"}, {"body", "b"}}),
        400);

    // Clearing the room asks first, then takes every mail of it.
    QVERIFY(teacherGet(teacher, "/teacher/clear-room?room=").body.contains("元にはもどせません"));
    QCOMPARE(post("/teacher/clear-room", {{"room", ""}}), 400);
    QCOMPARE(countRows(m_dir->path(), "SELECT count(*) FROM mail") > 0, true);
    QCOMPARE(post("/teacher/clear-room", {{"room", ""}, {"confirm", "yes"}}), 303);
    QVERIFY(!pc02.press({"pc02"}).body.contains("#s#"));
    QCOMPARE(post("/teacher/keep-days", {{"days", "-1"}}), 400);
    QCOMPARE(post("/teacher/keep-days", {{"days", "30"}}), 303);
    QVERIFY(teacherGet(teacher, "/teacher/").body.contains("value=\"30\""));
    QCOMPARE(m_server->stop(), 0);
    QCOMPARE(countRows(m_dir->path(), "SELECT count(*) FROM mail"), 0);
    const QByteArray log = m_server->log();
    for (const char* what : {"notice to everyone (2 mails)", "withdraw mail 4", "notice to pc02",
                             "clear all mail and lessons", "keep 30 days"})
        QVERIFY2(log.contains(what), what);
    QVERIFY(!log.contains("教科書"));
}

void TestServerTeacher::beforeAPasswordIsSetThePageSaysHow()
{
    HttpConnection connection(port());
    for (const QByteArray target : {"/teacher/", "/teacher/board?room=", "/teacher/history"}) {
        const HttpReply reply = connection.get(target);
        QCOMPARE(reply.status, 200);
        // Who can set it; no command line, no path of the server's stands on a teacher's page.
        QVERIFY(reply.body.contains("サーバーを管理している人に"));
        QVERIFY(!reply.body.contains("--"));
        QVERIFY(!reply.body.contains(m_dir->path().toUtf8()));
        QVERIFY(!reply.body.contains("name=\"password\""));
    }
    QCOMPARE(connection.post("/teacher/sign-in", "password=anything").status, 403);
    // Nothing is built in: no password signs in before one is set.
    QVERIFY(!connection.post("/teacher/sign-in", "password=").headers.contains("set-cookie"));
}

void TestServerTeacher::signingIn_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("status");
    QTest::newRow("the password") << kPassword << 303;
    QTest::newRow("a wrong one") << QByteArray("correct horse") << 403;
    QTest::newRow("another case") << kPassword.toUpper() << 403;
    QTest::newRow("empty") << QByteArray() << 403;
    QTest::newRow("with a line end") << kPassword + "\n" << 403;
}

void TestServerTeacher::signingIn()
{
    QFETCH(QByteArray, password);
    QFETCH(int, status);
    QVERIFY(setPassword(kPassword));
    HttpConnection connection(port());
    const HttpReply page = connection.get("/teacher/");
    QVERIFY(page.body.contains("name=\"password\""));
    // Over plain HTTP the page says so.
    QVERIFY(page.body.contains("暗号化されていません"));

    const HttpReply reply =
        connection.post("/teacher/sign-in", "password=" + QUrl::toPercentEncoding(password));
    QCOMPARE(reply.status, status);
    const QByteArray setCookie = reply.headers.value("set-cookie");
    if (status != 303) {
        QVERIFY(setCookie.isEmpty());
        QVERIFY(reply.body.contains("パスワードが違います"));
        return;
    }
    QCOMPARE(reply.headers.value("location"), QByteArray("/teacher/"));
    QVERIFY(setCookie.contains("; Path=/teacher/"));
    QVERIFY(setCookie.contains("; HttpOnly"));
    QVERIFY(setCookie.contains("; SameSite=Strict"));
    QCOMPARE(cookieOf(reply, "pelirow_teacher").size(), 64);
    const HttpReply home = connection.exchange(
        request("GET", "/teacher/", "pelirow_teacher=" + cookieOf(reply, "pelirow_teacher")));
    QCOMPARE(home.status, 200);
    QVERIFY(home.body.contains("サインアウト"));
    const QByteArray policy = home.headers.value("content-security-policy");
    QVERIFY(policy.contains("frame-ancestors 'none'"));
    QCOMPARE(home.headers.value("x-frame-options"), QByteArray("DENY"));
    // Only the page's own style applies; its posts name their origin.
    QVERIFY2(!policy.contains("unsafe-inline"), policy.constData());
    const int open = home.body.indexOf("<style>") + int(qstrlen("<style>"));
    const QByteArray style = home.body.mid(open, home.body.indexOf("</style>", open) - open);
    QVERIFY2(policy.contains(
                 "style-src 'sha256-" +
                 QCryptographicHash::hash(style, QCryptographicHash::Sha256).toBase64() + "';"),
             policy.constData());
    QCOMPARE(home.headers.value("referrer-policy"), QByteArray("same-origin"));
    // The password is in no log line.
    QVERIFY(!m_server->log().contains(kPassword));
}

void TestServerTeacher::wrongPasswordsAreSlowedDown()
{
    QVERIFY(setPassword(kPassword));
    HttpConnection connection(port());
    for (int attempt = 0; attempt < 5; ++attempt)
        QCOMPARE(connection.post("/teacher/sign-in", "password=guess").status, 403);
    // Past five a minute even the right password waits.
    const HttpReply slowed =
        connection.post("/teacher/sign-in", "password=" + QUrl::toPercentEncoding(kPassword));
    QCOMPARE(slowed.status, 429);
    QVERIFY(!slowed.headers.contains("set-cookie"));
}

void TestServerTeacher::postsFromAnotherSiteChangeNothingAndLockNobodyOut()
{
    QVERIFY(setPassword(kPassword));
    const auto crossSite = [&](const QByteArray& target, const QByteArray& body,
                               const QByteArray& cookie = {}) {
        HttpConnection connection(port());
        return connection.exchange(
            "POST " + target +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n" +
            (cookie.isEmpty() ? QByteArray() : "Cookie: " + cookie + "\r\n") +
            "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    };
    // A page elsewhere guessing at the password is refused before any guess counts.
    for (int attempt = 0; attempt < 8; ++attempt)
        QCOMPARE(crossSite("/teacher/sign-in", "password=guess").status, 403);
    const Teacher teacher = signIn();
    QVERIFY(!teacher.token.isEmpty());
    // Nor does a change posted from there, even with the teacher's cookie and token, happen.
    QCOMPARE(
        crossSite("/teacher/make-room", "room=evil&token=" + teacher.token, teacher.cookie).status,
        403);
    QVERIFY(!teacherGet(teacher, "/teacher/").body.contains("evil"));
}

void TestServerTeacher::signingInAgainEndsTheOldSession()
{
    QVERIFY(setPassword(kPassword));
    const Teacher first = signIn();
    HttpConnection connection(port());
    const HttpReply again =
        connection.exchange(request("POST", "/teacher/sign-in", first.cookie,
                                    "password=" + QUrl::toPercentEncoding(kPassword)));
    QCOMPARE(again.status, 303);
    const QByteArray second = "pelirow_teacher=" + cookieOf(again, "pelirow_teacher");
    QVERIFY(second != first.cookie);
    QVERIFY(teacherGet({second, {}}, "/teacher/").body.contains("サインアウト"));
    // The cookie from before the sign-in (one an onlooker may have seen) opens nothing.
    QVERIFY(!teacherGet(first, "/teacher/").body.contains("サインアウト"));
    QCOMPARE(
        teacherPost(first, "/teacher/make-room", {{"room", "r9"}, {"token", first.token}}).status,
        403);
}

void TestServerTeacher::guessersDoNotHoldUpThePupils()
{
    QVERIFY(setPassword(kPassword));
    Computer pupil(port(), {}, QStringLiteral("127.0.0.2"));
    QCOMPARE(pupil.press({"pc01"}).status, 200);
    // Guessers from many addresses, each a password hash for the server (some 200 ms): all
    // sent at once, and the pupil's poll right after them.
    std::vector<std::unique_ptr<QTcpSocket>> guessers;
    // As many as may wait for a check (eight): more would be answered "busy" at once.
    for (int i = 1; i <= 8; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY(socket->bind(QHostAddress(QStringLiteral("127.0.1.%1").arg(i))));
        socket->connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(socket->waitForConnected(10000));
        guessers.push_back(std::move(socket));
    }
    const QByteArray body = "password=guess";
    for (auto& socket : guessers) {
        socket->write("POST /teacher/sign-in HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->flush();
    }
    // The pupil is answered before even the first guess has been checked: no hash stands
    // between a pupil and the server.
    QCOMPARE(pupil.press({"pc01"}).status, 200);
    int answered = 0;
    for (auto& socket : guessers)
        answered += socket->bytesAvailable() > 0 || socket->waitForReadyRead(0) ? 1 : 0;
    QCOMPARE(answered, 0);
    // Every guess gets its answer.
    for (auto& socket : guessers) {
        QByteArray reply = socket->readAll();
        while (!reply.contains("\r\n\r\n") && socket->waitForReadyRead(30000))
            reply += socket->readAll();
        QVERIFY2(reply.startsWith("HTTP/1.1 403"), reply.left(40).constData());
    }
}

void TestServerTeacher::theRoomsMailPagesThroughEveryMailOnce()
{
    QVERIFY(setPassword(kPassword));
    const Teacher teacher = signIn();
    // 125 mails (two and a half pages of 50), from three computers within their sending rate.
    std::vector<std::unique_ptr<Computer>> pupils;
    while (pupils.size() < 3)
        pupils.push_back(std::make_unique<Computer>(port()));
    QCOMPARE(Computer(port()).press({"pc09"}).status, 200); // the recipient, listed
    int sent = 0;
    for (int round = 0; sent < 125; ++round)
        for (std::size_t i = 0; i < pupils.size() && sent < 125; ++i, ++sent)
            QCOMPARE(
                pupils[i]
                    ->press({QString("pc0%1").arg(i + 1), "pc09", QString("m%1").arg(sent), "body"})
                    .status,
                200);

    static const QRegularExpression mailLink(R"re(mail\?room=&amp;id=(\d+)")re");
    static const QRegularExpression older(R"re(href="(mail\?[^"]*before=\d+)">古いメールへ)re");
    static const QRegularExpression newer(R"re(href="(mail\?[^"]*after=\d+)">新しいメールへ)re");
    const auto idsOn = [](const QString& page) {
        QList<int> ids;
        for (auto it = mailLink.globalMatch(page); it.hasNext();)
            ids.append(it.next().captured(1).toInt());
        return ids;
    };
    const auto open = [&](const QString& link) {
        return QString::fromUtf8(
            teacherGet(teacher, "/teacher/" + link.toUtf8().replace("&amp;", "&")).body);
    };
    // Older and older: every mail once, newest first, in pages of 50.
    QList<QList<int>> pages;
    QString page = open("mail?room=");
    QVERIFY(!page.contains("新しいメールへ"));
    for (;;) {
        pages.append(idsOn(page));
        const auto next = older.match(page);
        if (!next.hasMatch())
            break;
        page = open(next.captured(1));
    }
    QCOMPARE(pages.size(), 3);
    QList<int> all;
    for (const QList<int>& ids : pages)
        all += ids;
    QCOMPARE(all.size(), 125);
    for (int i = 0; i < all.size(); ++i)
        QCOMPARE(all[i], 125 - i);
    // …and back, newer and newer, to the same pages.
    for (int i = pages.size() - 2; i >= 0; --i) {
        const auto previous = newer.match(page);
        QVERIFY(previous.hasMatch());
        page = open(previous.captured(1));
        QCOMPARE(idsOn(page), pages[i]);
    }
    QVERIFY(!page.contains("新しいメールへ"));
    // A search pages the same way; what is no number starts at the newest.
    QCOMPARE(idsOn(open("mail?room=&address=pc02&before=10")), (QList<int>{8, 5, 2}));
    QCOMPARE(idsOn(open("mail?room=&before=x1")).first(), 125);
}

void TestServerTeacher::mailToTheTeacherCountsUntilTheTeacherOpensIt()
{
    QVERIFY(setPassword(kPassword));
    QCOMPARE(m_server->stop(), 0);
    const QStringList args =
        roomArgs(m_dir->path(), {"room2"}) + QStringList{"--max-teacher-mail-per-address", "2"};
    m_server = std::make_unique<ServerProcess>(m_dir->path(), args);
    QVERIFY2(m_server->start(), m_server->log().constData());
    Computer pc01(port());
    QCOMPARE(pc01.press({"pc01"}).status, 200);
    const auto toTeacher = [&](const QString& subject) {
        return pc01.press({"pc01", QStringLiteral("先生"), subject, "b"}).status;
    };
    QCOMPARE(toTeacher("one"), 200);
    QCOMPARE(toTeacher("two"), 200);
    const HttpReply refused = pc01.press({"pc01", QStringLiteral("先生"), "three", "b"});
    QCOMPARE(refused.status, 503);
    QVERIFY(QString::fromUtf8(refused.body).contains(QStringLiteral("先生がまだ読んでいない")));
    // Unread across a restart too.
    QCOMPARE(m_server->stop(), 0);
    m_server = std::make_unique<ServerProcess>(m_dir->path(), args);
    QVERIFY2(m_server->start(), m_server->log().constData());
    Computer again(port(), Computer::KnownCookie{pc01.cookieValue()});
    QCOMPARE(again.press({"pc01", QStringLiteral("先生"), "three", "b"}).status, 503);
    // The teacher's list shows them as new, and reads none of them.
    const Teacher teacher = signIn();
    const QString mail = QString::fromUtf8(teacherGet(teacher, "/teacher/mail?room=").body);
    // Each twice: among the mail to the teacher, and among the room's mail.
    QCOMPARE(mail.count(QStringLiteral("<td>新着</td>")), 4);
    QCOMPARE(again.press({"pc01", QStringLiteral("先生"), "three", "b"}).status, 503);
    // One opened is read, and frees its place.
    const QRegularExpressionMatch one =
        QRegularExpression(QStringLiteral(R"re(id=(\d+)">one</a>)re")).match(mail);
    QVERIFY2(one.hasMatch(), qPrintable(mail));
    QVERIFY(teacherGet(teacher, "/teacher/mail?room=&id=" + one.captured(1).toUtf8())
                .body.contains("<td>既読</td>"));
    QCOMPARE(again.press({"pc01", QStringLiteral("先生"), "three", "b"}).status, 200);
    QCOMPARE(QString::fromUtf8(teacherGet(teacher, "/teacher/mail?room=").body)
                 .count(QStringLiteral("<td>新着</td>")),
             4); // "two" and "three"
}

void TestServerTeacher::madeUpComputersCannotFillTheBoard()
{
    QVERIFY(setPassword(kPassword));
    // One address loads the mail page again and again, each time a computer the server gave a
    // cookie, and opens the offer with each; cookies it makes up itself name no computer.
    for (int i = 0; i < 110; ++i) {
        Computer fake(port(), {}, QStringLiteral("127.0.0.5"));
        QCOMPARE(fake.get("/lesson/offer.html").status, 200);
    }
    HttpConnection forger(port(), QStringLiteral("127.0.0.6"));
    for (int i = 0; i < 20; ++i)
        QCOMPARE(forger
                     .exchange(request("GET", "/lesson/offer.html",
                                       "pelirow_pc=" + QByteArray::number(1000 + i).repeated(16)))
                     .status,
                 200);
    // A real pupil's steps are still recorded.
    Computer pupil(port(), {}, QStringLiteral("127.0.0.7"));
    QCOMPARE(pupil.press({"pc07"}).status, 200);
    QCOMPARE(pupil.get("/lesson/offer.html").status, 200);
    const Teacher teacher = signIn();
    const QByteArray csv = teacherGet(teacher, "/teacher/board.csv?room=").body;
    // A header, at most the share of one address, and the pupil: the forger, a browser without
    // a cookie the server gave, is no computer of the room.
    QCOMPARE(csv.count("\r\n"), 1 + 100 + 1);
    QVERIFY(csv.contains("pc07"));
}

void TestServerTeacher::theBoardShowsTheStartOfALongText()
{
    QVERIFY(setPassword(kPassword));
    Computer computer(port());
    computer.press({"pc07"});
    const QString body = QStringLiteral("\"").repeated(30000) + QStringLiteral("end of it");
    QCOMPARE(computer.press({"pc07", "spam_Mail", "long", body}).status, 200);
    const Teacher teacher = signIn();
    // The board refreshes itself every few seconds: its part stays small.
    const HttpReply part = teacherGet(teacher, "/teacher/board?room=&part=1");
    QCOMPARE(part.status, 200);
    QVERIFY2(part.body.size() < 16 * 1024, qPrintable(QString::number(part.body.size())));
    QVERIFY(QString::fromUtf8(part.body).contains(QStringLiteral("続きは CSV にあります")));
    // The whole text is in the CSV.
    QVERIFY(teacherGet(teacher, "/teacher/board.csv?room=").body.contains("end of it"));
}

void TestServerTeacher::aStoppedServerLeavesOnePrivateFile()
{
    // Whatever the umask, the data are the server's user's alone.
    QCOMPARE(m_server->stop(), 0);
    m_dir = std::make_unique<QTemporaryDir>();
    const QString data = m_dir->path() + "/data";
    const mode_t before = ::umask(0);
    QVERIFY(setPassword(kPassword, data));
    m_server = std::make_unique<ServerProcess>(data, QStringList());
    const bool started = m_server->start();
    ::umask(before);
    QVERIFY2(started, m_server->log().constData());
    // Mail sent and read, and the teacher's mail page read.
    Computer pc01(port());
    QCOMPARE(pc01.press({"pc01", "pc01", "s", "b"}).status, 200);
    QCOMPARE(pc01.press({"pc01"}).status, 200);
    const Teacher teacher = signIn();
    QCOMPARE(teacherGet(teacher, "/teacher/mail?room=").status, 200);
    const auto mode = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    QCOMPARE(mode(data), 0700);
    for (const QString& file : QDir(data).entryList(QDir::Files | QDir::Hidden))
        QVERIFY2(mode(data + "/" + file) == 0600, qPrintable(file));
    // A clean stop folds the WAL into the database: a copy of pelirow.db is the whole store.
    QCOMPARE(m_server->stop(), 0);
    QVERIFY(!QFile::exists(data + "/pelirow.db-wal"));
    QVERIFY(!QFile::exists(data + "/pelirow.db-shm"));
    QCOMPARE(countRows(data, "SELECT count(*) FROM mail"), 1);
}

void TestServerTeacher::theTeachersDaysToKeepCountOverTheOption()
{
    QVERIFY(setPassword(kPassword));
    const Teacher teacher = signIn();
    QCOMPARE(teacherPost(teacher, "/teacher/keep-days", {{"days", "30"}, {"token", teacher.token}})
                 .status,
             303);
    QCOMPARE(m_server->stop(), 0);
    m_server = std::make_unique<ServerProcess>(m_dir->path(), roomArgs(m_dir->path(), {"room2"}) +
                                                                  QStringList{"--keep-days", "5"});
    QVERIFY2(m_server->start(), m_server->log().constData());
    // The log says which counts; the page shows it.
    QVERIFY(m_server->waitForLog("--keep-days 5 differs from the 30 days set on the teacher's "
                                 "page; the page's value counts"));
    QVERIFY(teacherGet(signIn(), "/teacher/").body.contains("value=\"30\""));
}

void TestServerTeacher::thePrivacyPageSaysWhatIsKeptAndForHowLong_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("setting");   // as the page names it
    QTest::addColumn<QByteArray>("logged"); // what the log writes for 127.0.0.23
    QTest::newRow("the whole address, by default")
        << QStringList{} << "full" << QByteArray("127.0.0.23");
    QTest::newRow("the network alone")
        << QStringList{"--log-peer", "prefix"} << "prefix" << QByteArray("127.0.0.0/24");
    QTest::newRow("no address") << QStringList{"--log-peer=none"} << "none" << QByteArray("-");
}

void TestServerTeacher::thePrivacyPageSaysWhatIsKeptAndForHowLong()
{
    QFETCH(QStringList, args);
    QFETCH(QString, setting);
    QFETCH(QByteArray, logged);
    QCOMPARE(m_server->stop(), 0);
    m_server =
        std::make_unique<ServerProcess>(m_dir->path(), roomArgs(m_dir->path(), {"room2"}) + args);
    QVERIFY2(m_server->start(), m_server->log().constData());
    QVERIFY(setPassword(kPassword));

    // Nobody signed in learns where the server keeps anything: the page leads to the sign-in.
    const HttpReply unsignedIn = HttpConnection(port()).get("/teacher/privacy");
    QCOMPARE(unsignedIn.status, 303);
    QCOMPARE(unsignedIn.headers.value("location"), QByteArray("/teacher/"));
    QVERIFY(!unsignedIn.body.contains(m_dir->path().toUtf8()));

    const Teacher teacher = signIn();
    QVERIFY(teacherGet(teacher, "/teacher/").body.contains("<a href=\"privacy\">"));
    HttpReply page = teacherGet(teacher, "/teacher/privacy");
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.contains("<code>" + m_dir->path().toUtf8() + "</code>"));
    QVERIFY(page.body.contains("<code id=\"log-peer\">--log-peer " + setting.toUtf8() + "</code>"));
    // The test reads the server's standard error through a pipe.
    QVERIFY(page.body.contains("サーバーを起動したプログラム（標準エラー出力）"));
    QVERIFY(page.body.contains("<p id=\"keep-days\">残す日数は <b>0</b> です。"));

    // The days as the home page sets them, from then on.
    QCOMPARE(teacherPost(teacher, "/teacher/keep-days", {{"days", "30"}, {"token", teacher.token}})
                 .status,
             303);
    page = teacherGet(teacher, "/teacher/privacy");
    QVERIFY(page.body.contains("<p id=\"keep-days\">残す日数は <b>30 日</b>です。"));
    QVERIFY(page.body.contains("届いてから 30 日"));
    QVERIFY(!page.body.contains("残す日数は <b>0</b>"));

    // Only the log writes the address as set: the teacher's page has the whole one.
    Pupil pc01(port(), "pc01", {}, "webmail.php", QStringLiteral("127.0.0.23"));
    pc01.load();
    QCOMPARE(pc01.lastReply().status, 200);
    pc01.poll();
    QCOMPARE(pc01.lastReply().status, 200);
    QVERIFY(teacherGet(teacher, "/teacher/addresses?room=")
                .body.contains("<td>pc01</td><td>127.0.0.23</td>"));
    QCOMPARE(m_server->stop(), 0);
    const QByteArray log = m_server->log();
    QVERIFY2(log.contains(" " + logged + " GET /webmail/webmail.php 200 "), log.constData());
    QVERIFY2(log.contains(" " + logged + " POST /webmail/webmail.php 200 "), log.constData());
    QCOMPARE(log.contains("127.0.0.23"), setting == "full");
}

void TestServerTeacher::everyChangeIsAPostWithTheSessionsToken_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("cookie"); // "teacher": the session's; "other": another session's
    QTest::addColumn<QString>("token");  // "teacher", "other", or a literal
    QTest::addColumn<int>("status");
    QTest::newRow("the session's token") << QByteArray("POST") << "teacher"
                                         << "teacher" << 303;
    QTest::newRow("no token") << QByteArray("POST") << "teacher"
                              << "" << 403;
    QTest::newRow("a forged token") << QByteArray("POST") << "teacher" << QString(64, u'0') << 403;
    QTest::newRow("another session's token") << QByteArray("POST") << "teacher"
                                             << "other" << 403;
    QTest::newRow("no session") << QByteArray("POST") << ""
                                << "teacher" << 403;
    QTest::newRow("a made-up session")
        << QByteArray("POST") << QString(64, u'a') << "teacher" << 403;
    QTest::newRow("a GET") << QByteArray("GET") << "teacher"
                           << "teacher" << 405;
}

void TestServerTeacher::everyChangeIsAPostWithTheSessionsToken()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, cookie);
    QFETCH(QString, token);
    QFETCH(int, status);
    QVERIFY(setPassword(kPassword));
    const Teacher teacher = signIn();
    const Teacher other = signIn();
    QVERIFY(!teacher.token.isEmpty() && teacher.token != other.token);
    takeTheLesson("pc01", "会員登録します");

    const auto pick = [&](const QString& which, const QByteArray& mine, const QByteArray& others) {
        return which == "teacher" ? mine : which == "other" ? others : which.toUtf8();
    };
    const QByteArray sessionCookie =
        cookie.isEmpty()
            ? QByteArray()
            : (cookie == "teacher" ? teacher.cookie : "pelirow_teacher=" + cookie.toUtf8());
    const QByteArray body = formEncode(
        {{"room", ""}, {"label", "3年B組"}, {"token", pick(token, teacher.token, other.token)}});
    HttpConnection connection(port());
    const HttpReply reply = connection.exchange(
        method == "GET" ? request("GET", "/teacher/new-lesson?" + body, sessionCookie)
                        : request("POST", "/teacher/new-lesson", sessionCookie, body));
    QCOMPARE(reply.status, status);
    const QByteArray history = teacherGet(teacher, "/teacher/history").body;
    const QByteArray board = teacherGet(teacher, "/teacher/board?room=").body;
    QCOMPARE(history.contains("3年B組"), status == 303);
    // pc01 stays on the board; only a change leaves it without steps.
    QVERIFY(board.contains("<td class=\"who\">pc01</td>"));
    QCOMPARE(board.contains("内容を見る"), status != 303);
}

void TestServerTeacher::labelsAndRoomsAreChecked_data()
{
    QTest::addColumn<QString>("room");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("shown"); // in the history afterwards
    QTest::newRow("a class") << ""
                             << "3年B組" << 303 << QByteArray("3年B組");
    QTest::newRow("markup and quotes, escaped")
        << ""
        << "<b>\"3年\"</b>&'" << 303 << QByteArray("&lt;b&gt;&quot;3年&quot;&lt;/b&gt;&amp;&#39;");
    QTest::newRow("40 characters")
        << "" << QString(40, u'組') << 303 << QString(40, u'組').toUtf8();
    QTest::newRow("41 characters") << "" << QString(41, u'組') << 400 << QByteArray();
    QTest::newRow("empty") << ""
                           << "" << 400 << QByteArray();
    QTest::newRow("a line break") << ""
                                  << "3年\nB組" << 400 << QByteArray();
    QTest::newRow("a room that does not exist") << "nosuchroom"
                                                << "3年B組" << 404 << QByteArray();
    QTest::newRow("not a room name") << "../x"
                                     << "3年B組" << 404 << QByteArray();
}

void TestServerTeacher::labelsAndRoomsAreChecked()
{
    QFETCH(QString, room);
    QFETCH(QString, label);
    QFETCH(int, status);
    QFETCH(QByteArray, shown);
    QVERIFY(setPassword(kPassword));
    const Teacher teacher = signIn();
    takeTheLesson("pc01", "会員登録します");
    const HttpReply reply =
        teacherPost(teacher, "/teacher/new-lesson",
                    {{"room", room}, {"label", label}, {"token", teacher.token}});
    QCOMPARE(reply.status, status);
    const QByteArray history = teacherGet(teacher, "/teacher/history").body;
    if (shown.isEmpty()) {
        // Nothing changed: the board still holds the row, the history nothing.
        QVERIFY(teacherGet(teacher, "/teacher/board?room=").body.contains("pc01"));
        QVERIFY(history.contains("まだ記録されたレッスンはありません"));
    } else {
        QVERIFY2(history.contains(shown), history.constData());
        QVERIFY(!history.contains("<b>\"3年"));
    }
}

void TestServerTeacher::theLessonIsRecordedPerComputer()
{
    QVERIFY(setPassword(kPassword));
    const Teacher teacher = signIn();
    const QByteArray pc07 = takeTheLesson("pc07", "会員登録します");
    // A browser without the mail page's cookie is no computer of the room, until the room
    // counts browsers; then it is known by its network address.
    HttpConnection bare(port());
    QCOMPARE(bare.get("/lesson/offer.html").status, 200);
    QVERIFY(!teacherGet(teacher, "/teacher/board?room=").body.contains("IPアドレス"));
    QCOMPARE(teacherPost(teacher, "/teacher/count-browsers",
                         {{"room", ""}, {"counted", "1"}, {"token", teacher.token}})
                 .status,
             303);
    QCOMPARE(bare.get("/lesson/offer.html").status, 200);
    // A room nobody made has no pages, and keeps no records.
    QCOMPARE(bare.get("/madeup/lesson/offer.html").status, 404);
    takeTheLesson("pc01", "room two", "room2");

    const QByteArray board = teacherGet(teacher, "/teacher/board?room=").body;
    QVERIFY(board.contains("<td class=\"who\">pc07</td>"));
    QVERIFY(!board.contains(pc07.left(8))); // no part of the cookie is shown to anyone
    QVERIFY(board.contains("<td class=\"who\">（名前なし・IPアドレス 127.0.0.1）</td>"));
    // What the pupil typed is folded away until the teacher opens it.
    QVERIFY(board.contains("内容を見る</summary><b>会員登録します</b>"));
    // pc07 and the computer without a name; 先生, listed since its explanation, is no computer.
    QVERIFY(board.contains("コンピュータ <b>2</b> 台"));
    QVERIFY(board.contains("spam_Mail に送った <b>1</b> 台（50%）"));
    QVERIFY(board.contains("<svg"));
    QVERIFY(!board.contains("room two"));
    QVERIFY(teacherGet(teacher, "/teacher/board?room=room2").body.contains("room two"));
    QCOMPARE(teacherGet(teacher, "/teacher/board?room=madeup").status, 404);

    // A teacher's own rehearsal row can be removed, after a question.
    static const QRegularExpression rowOfTheBareComputer(
        QStringLiteral("IPアドレス 127\\.0\\.0\\.1）</td>.*?name=\"row\" value=\"([0-9a-f]+)\""));
    const QString row = rowOfTheBareComputer.match(QString::fromUtf8(board)).captured(1);
    QVERIFY(!row.isEmpty());
    const HttpReply question = teacherGet(teacher, "/teacher/remove-row?room=&row=" + row.toUtf8());
    QCOMPARE(question.status, 200);
    QVERIFY(question.body.contains("（名前なし・IPアドレス 127.0.0.1） の行の記録"));
    QVERIFY(question.body.contains("name=\"confirm\" value=\"yes\""));
    QCOMPARE(teacherPost(teacher, "/teacher/remove-row",
                         {{"room", ""}, {"row", row}, {"token", teacher.token}})
                 .status,
             400); // not confirmed: nothing changes
    QVERIFY(teacherGet(teacher, "/teacher/board?room=").body.contains("127.0.0.1"));
    const HttpReply removed =
        teacherPost(teacher, "/teacher/remove-row",
                    {{"room", ""}, {"row", row}, {"confirm", "yes"}, {"token", teacher.token}});
    QCOMPARE(removed.status, 303);
    const QByteArray after = teacherGet(teacher, removed.headers.value("location")).body;
    QVERIFY(after.contains("<p class=\"status\" role=\"status\">行を消しました。</p>"));
    QVERIFY(!after.contains("127.0.0.1"));
    QVERIFY(after.contains("<td class=\"who\">pc07</td>"));
    // The refreshing part is the board alone.
    const QByteArray part = teacherGet(teacher, "/teacher/board?room=&part=1").body;
    QVERIFY(part.startsWith("<p id=\"counts\">"));
    QVERIFY(part.contains("<td class=\"who\">pc07</td>"));
}

void TestServerTeacher::theHistoryChartsEachClassLessonByLesson()
{
    QVERIFY(setPassword(kPassword));
    const Teacher teacher = signIn();
    const auto file = [&](const char* label) {
        return teacherPost(teacher, "/teacher/new-lesson",
                           {{"room", ""}, {"label", label}, {"token", teacher.token}})
            .status;
    };
    // 3年B組: first pc07 alone, taking every step into the trap; then with pc08, which only
    // opens the offer while pc07 tells the teacher. 3年A組 once, in between.
    const QByteArray pc07Cookie = takeTheLesson("pc07", "会員登録します");
    QCOMPARE(file("3年B組"), 303);
    Computer pc09(port(), {}, QStringLiteral("127.0.0.9"));
    QCOMPARE(pc09.press({"pc09"}).status, 200);
    QCOMPARE(pc09.get("/lesson/offer.html").status, 200);
    QCOMPARE(file("3年A組"), 303);
    Computer pc08(port(), {}, QStringLiteral("127.0.0.8"));
    QCOMPARE(pc08.press({"pc08"}).status, 200);
    QCOMPARE(pc08.get("/lesson/offer.html").status, 200);
    Computer pc07(port(), Computer::KnownCookie{pc07Cookie});
    QCOMPARE(pc07.press({"pc07"}).status, 200);
    QCOMPARE(pc07.get("/lesson/report.html").status, 200);
    QCOMPARE(file("3年B組"), 303);

    const QString history = QString::fromUtf8(teacherGet(teacher, "/teacher/history?room=").body);
    const auto barsOf = [&](const QString& label) {
        const qsizetype start = history.indexOf(label + QStringLiteral(" のレッスンごとの割合"));
        const qsizetype end = history.indexOf(QStringLiteral("</svg>"), start);
        static const QRegularExpression bar(QStringLiteral("class=\"bar\"[^>]* height=\"(\\d+)\""));
        QStringList heights;
        for (const auto& match : bar.globalMatch(history.mid(start, end - start)))
            heights << match.captured(1);
        return start < 0 ? QStringList() : heights;
    };
    // Oldest first; bars as high as each step's part of the room (100 = every computer).
    QCOMPARE(barsOf("3年B組"), QStringList({"100", "100", "100", "0", // pc07
                                            "33", "0", "0", "33"}));  // pc07, pc08, pc09
    QCOMPARE(barsOf("3年A組"), QStringList({"50", "0", "0", "0"}));   // pc07, pc09
}

void TestServerTeacher::everyChangeSaysWhatItDid()
{
    QVERIFY(setPassword(kPassword));
    const Teacher teacher = signIn();
    Computer pc01(port());
    QCOMPARE(pc01.press({"pc01"}).status, 200);
    Computer pc02(port(), {}, QStringLiteral("127.0.0.2"));
    QCOMPARE(pc02.press({"pc02"}).status, 200);
    QCOMPARE(pc02.press({"pc02", "pc01", "oops", "b"}).status, 200); // mail 1, listed nowhere

    struct Change {
        QByteArray target;
        QList<QPair<QString, QString>> fields;
        QString said; // on the page the change leads to
    };
    const Change changes[] = {
        {"/teacher/notice",
         {{"room", ""}, {"to", ""}, {"subject", "s"}, {"body", "b"}},
         QStringLiteral("お知らせを 2 台に送りました。")},
        {"/teacher/withdraw",
         {{"room", ""}, {"id", "1"}},
         QStringLiteral("メールを取り消しました。")},
        {"/teacher/pause-sending",
         {{"room", ""}, {"paused", "1"}, {"back", "addresses"}},
         QStringLiteral("この部屋のメールの送信を止めました")},
        {"/teacher/pause-sending",
         {{"room", ""}, {"paused", "0"}},
         QStringLiteral("この部屋のメールの送信を再開しました。")},
        {"/teacher/release-address",
         {{"room", ""}, {"address", "pc02"}},
         QStringLiteral("アドレスを解放しました。")},
        {"/teacher/remove-address",
         {{"room", ""}, {"address", "pc02"}},
         QStringLiteral("アドレスを一覧から消しました。")},
        {"/teacher/make-room", {{"room", "3C"}}, QStringLiteral("部屋「3C」を作りました。")},
        {"/teacher/keep-days", {{"days", "30"}}, QStringLiteral("残す日数を決めました。")},
        {"/teacher/clear-room",
         {{"room", ""}, {"confirm", "yes"}},
         QStringLiteral("この部屋のメールとレッスンの記録をすべて消しました。")},
    };
    for (const Change& change : changes) {
        QList<QPair<QString, QString>> fields = change.fields;
        fields.append({"token", QString::fromUtf8(teacher.token)});
        const HttpReply reply = teacherPost(teacher, change.target, fields);
        QCOMPARE(reply.status, 303);
        const QByteArray page = teacherGet(teacher, reply.headers.value("location")).body;
        QVERIFY2(QString::fromUtf8(page).contains(change.said), change.target.constData());
    }
    // A status line is only what the server itself says: no text of the address is shown.
    const QByteArray forged =
        teacherGet(teacher, "/teacher/?done=room-made&room=%3Cb%3Ehacked%3C/b%3E").body;
    QVERIFY(!forged.contains("hacked"));
}

void TestServerTeacher::signingOutEndsTheSession()
{
    QVERIFY(setPassword(kPassword));
    const Teacher teacher = signIn();
    QVERIFY(teacherGet(teacher, "/teacher/").body.contains("サインアウト"));
    const HttpReply out = teacherPost(teacher, "/teacher/sign-out", {{"token", teacher.token}});
    QCOMPARE(out.status, 303);
    QVERIFY(out.headers.value("set-cookie").contains("Max-Age=0"));
    const HttpReply after = teacherGet(teacher, "/teacher/board?room=");
    QCOMPARE(after.status, 303);
    // The open board's refresh is refused, not sent to the sign-in page it would show inside it.
    const HttpReply refresh = teacherGet(teacher, "/teacher/board?room=&part=1");
    QCOMPARE(refresh.status, 403);
    QVERIFY(!refresh.body.contains("name=\"password\""));
    QVERIFY(teacherGet(teacher, "/teacher/").body.contains("name=\"password\""));
}

void TestServerTeacher::theBoardAsCsv()
{
    QVERIFY(setPassword(kPassword));
    const Teacher teacher = signIn();
    takeTheLesson("pc07", "=HYPERLINK(\"http://x\")");
    const HttpReply csv = teacherGet(teacher, "/teacher/board.csv?room=");
    QCOMPARE(csv.status, 200);
    QVERIFY(csv.headers.value("content-type").startsWith("text/csv"));
    const QByteArray disposition = csv.headers.value("content-disposition");
    QVERIFY2(disposition.startsWith("attachment; filename=\"lesson-root-"),
             disposition.constData());
    QVERIFY(csv.body.startsWith("\xEF\xBB\xBF"));
    const QList<QByteArray> lines = csv.body.mid(3).split('\n');
    QVERIFY(lines[0].endsWith('\r'));
    QVERIFY(lines[1].contains("\"pc07\""));
    QVERIFY2(lines[1].contains("\"'=HYPERLINK(\"\"http://x\"\")\""), lines[1].constData());
    QVERIFY(lines[1].contains("\"メールを送ります\""));
    QCOMPARE(teacherGet({}, "/teacher/board.csv?room=").status, 303); // signed out: no data
}

void TestServerTeacher::recordsSurviveARestart()
{
    QVERIFY(setPassword(kPassword));
    Teacher teacher = signIn();
    takeTheLesson("pc07", "会員登録します");
    QCOMPARE(teacherPost(teacher, "/teacher/new-lesson",
                         {{"room", ""}, {"label", "3年B組"}, {"token", teacher.token}})
                 .status,
             303);
    takeTheLesson("pc08", "二回目");

    QCOMPARE(m_server->stop(), 0);
    QVERIFY(m_server->start());
    teacher = signIn(); // sessions end with the server
    QVERIFY(teacherGet(teacher, "/teacher/history").body.contains("3年B組"));
    const QByteArray lesson = teacherGet(teacher, "/teacher/lesson?id=1").body;
    QVERIFY(lesson.contains("<td class=\"who\">pc07</td>"));
    const QByteArray board = teacherGet(teacher, "/teacher/board?room=").body;
    QVERIFY(board.contains("<td class=\"who\">pc08</td>"));
    // pc07 is still in the room, with nothing done in the new lesson.
    QVERIFY(board.contains("<td class=\"who\">pc07</td><td class=\"yet\">まだ</td>"));
    QCOMPARE(teacherGet(teacher, "/teacher/lesson?id=99").status, 404);
}

void TestServerTeacher::anAnonymousLessonStoresNoRowOfAComputer()
{
    QVERIFY(setPassword(kPassword));
    Teacher teacher = signIn();
    const auto file = [&](const char* label) {
        return teacherPost(teacher, "/teacher/new-lesson",
                           {{"room", ""}, {"label", label}, {"token", teacher.token}})
            .status;
    };
    const auto setAnonymous = [&](bool on) {
        return teacherPost(teacher, "/teacher/anonymous-lesson",
                           {{"room", ""}, {"anonymous", on ? "1" : "0"}, {"token", teacher.token}});
    };
    // pc01 took the lesson before, named on the board; that lesson is filed.
    takeTheLesson("pc01", "前の授業");
    QCOMPARE(file("1組"), 303);

    const HttpReply on = setAnonymous(true);
    QCOMPARE(on.status, 303);
    const QByteArray said = teacherGet(teacher, on.headers.value("location")).body;
    QVERIFY(
        said.contains("<p class=\"anonymous\" role=\"status\"><strong>匿名のレッスン</strong>"));
    QVERIFY(teacherGet(teacher, "/teacher/projector?room=")
                .body.contains("匿名のレッスン（台数だけを数えています）"));
    QVERIFY(teacherGet(teacher, "/teacher/").body.contains("匿名のレッスン"));

    // pc07 takes every step into the trap, twice; pc08 opens the offer and tells the teacher,
    // twice; a computer without the mail page's cookie opens the offer and tells the teacher.
    Computer pc07(port(), {}, QStringLiteral("127.0.0.7"));
    QCOMPARE(pc07.press({"pc07"}).status, 200);
    for (const QString subject : {QStringLiteral("会員登録します"), QStringLiteral("二通目です")}) {
        QCOMPARE(pc07.get("/lesson/offer.html").status, 200);
        QCOMPARE(pc07.get("/lesson/send_spam_mail.html").status, 200);
        QCOMPARE(pc07.press({"pc07", "spam_Mail", subject, "連絡先は０９０です"}).status, 200);
    }
    Computer pc08(port(), {}, QStringLiteral("127.0.0.8"));
    QCOMPARE(pc08.press({"pc08"}).status, 200);
    QCOMPARE(pc08.get("/lesson/offer.html").status, 200);
    QCOMPARE(pc08.get("/lesson/report.html").status, 200);
    QCOMPARE(pc08.get("/lesson/report.html").status, 200);
    QCOMPARE(teacherPost(teacher, "/teacher/count-browsers",
                         {{"room", ""}, {"counted", "1"}, {"token", teacher.token}})
                 .status,
             303);
    HttpConnection bare(port(), QStringLiteral("127.0.0.9"));
    QCOMPARE(bare.get("/lesson/offer.html").status, 200);
    QCOMPARE(bare.get("/lesson/report.html").status, 200);

    // The board, the projector and the CSV count, and name nobody.
    const QByteArray counts[] = {
        "参加したコンピュータ <b>3</b> 台", "広告のページを開いた <b>3</b> 台（100%）",
        "リンクを押した <b>1</b> 台（33%）", "spam_Mail に送った <b>1</b> 台（33%）",
        "先生に知らせた <b>2</b> 台（67%）"};
    for (const QByteArray page : {"board", "projector"}) {
        const QByteArray shown = teacherGet(teacher, "/teacher/" + page + "?room=&part=1").body;
        for (const QByteArray& count : counts)
            QVERIFY2(shown.contains(count), shown.constData());
        for (const QByteArray never : {"pc07", "pc08", "127.0.0", "会員登録", "内容を見る"})
            QVERIFY2(!shown.contains(never), never.constData());
    }
    const QByteArray countsCsv = "\"3\",\"3\",\"1\",\"1\",\"2\"\r\n";
    const HttpReply csv = teacherGet(teacher, "/teacher/board.csv?room=");
    QCOMPARE(csv.body.mid(3).split('\n').size(), 3); // the header, the counts, nothing after
    QVERIFY2(csv.body.endsWith(countsCsv), csv.body.constData());

    // Filed, the lesson is its counts, on its page, in the history and in its CSV.
    QCOMPARE(file("2組"), 303);
    const QByteArray history = teacherGet(teacher, "/teacher/history").body;
    QVERIFY(history.contains("<td>2組（匿名）</td>"));
    QVERIFY(history.contains("<td>3</td><td>3（100%）</td><td>1（33%）</td><td>1（33%）</td>"
                             "<td>2（67%）</td>"));
    const QByteArray lesson = teacherGet(teacher, "/teacher/lesson?id=2").body;
    QVERIFY(lesson.contains("匿名のレッスンです。"));
    QVERIFY(lesson.contains(counts[0]));
    QVERIFY(!lesson.contains("<td class=\"who\">"));
    QVERIFY(teacherGet(teacher, "/teacher/lesson.csv?id=2").body.endsWith(countsCsv));
    QVERIFY(teacherGet(teacher, "/teacher/board?room=&part=1")
                .body.contains("参加したコンピュータ <b>0</b> 台"));

    // In the store: of the anonymous lesson, counts alone. No lesson table, no mail and no send
    // holds its computers' cookies, names, network addresses or what pc07 typed, and pc01's name
    // left the store when the switch went on; the log has no line of its steps.
    const QByteArray pc07Cookie = pc07.cookieValue();
    const QByteArray pc08Cookie = pc08.cookieValue();
    QCOMPARE(m_server->stop(), 0);
    const QStringList never = {QString::fromLatin1(pc07Cookie),
                               QString::fromLatin1(pc08Cookie),
                               "pc07",
                               "pc08",
                               "127.0.0.",
                               "会員登録します",
                               "二通目",
                               "連絡先は"};
    for (const QString table :
         {"lesson_name", "lesson_row", "lesson", "lesson_archived_row", "anonymous_room",
          "anonymous_count", "spam_mail", "mail", "pending_send"})
        for (const QString& row : tableRows(m_dir->path(), table))
            for (const QString& what : never)
                QVERIFY2(!row.contains(what), qPrintable(table + ": " + row));
    QCOMPARE(tableRows(m_dir->path(), "anonymous_count"), QStringList{"|2|3|3|1|1|2"});
    QCOMPARE(tableRows(m_dir->path(), "anonymous_room").size(), 1);
    QVERIFY(tableRows(m_dir->path(), "lesson_name").isEmpty());
    QCOMPARE(tableRows(m_dir->path(), "lesson_archived_row").size(), 1); // pc01's, before
    QFile store(m_dir->filePath("pelirow.db"));
    QVERIFY(store.open(QIODevice::ReadOnly));
    const QByteArray bytes = store.readAll();
    for (const char* typed : {"会員登録します", "二通目です", "連絡先は０９０です"})
        QVERIFY2(!bytes.contains(typed), typed);
    const QByteArray log = m_server->log();
    QCOMPARE(log.count("/lesson/send_spam_mail.html"), 1); // pc01's, before
    QCOMPARE(log.count("/lesson/report.html"), 0);
    QCOMPARE(log.count("send to spam_Mail"), 1);

    // After a restart the room's lesson is still anonymous; switched off, steps are rows again.
    QVERIFY2(m_server->start(), m_server->log().constData());
    teacher = signIn();
    const HttpReply restarted = teacherGet(teacher, "/teacher/board?room=");
    QVERIFY2(restarted.body.contains("<strong>匿名のレッスン</strong>"),
             (QByteArray::number(restarted.status) + " " + restarted.body.left(600)).constData());
    QCOMPARE(setAnonymous(false).status, 303);
    const QByteArray off = teacherGet(teacher, "/teacher/board?room=&done=anonymous-off").body;
    QVERIFY(off.contains("匿名のレッスンをやめました。"));
    QVERIFY(!off.contains("<strong>匿名のレッスン</strong>"));
    Computer again(port(), Computer::KnownCookie{pc08Cookie}, {}, QStringLiteral("127.0.0.8"));
    QCOMPARE(again.press({"pc08"}).status, 200);
    QCOMPARE(again.get("/lesson/offer.html").status, 200);
    const QByteArray board = teacherGet(teacher, "/teacher/board?room=").body;
    QVERIFY2(board.contains("<td class=\"who\">pc08</td><td>"), board.constData());
    QVERIFY(board.contains("コンピュータ <b>3</b> 台")); // pc01, pc07 and pc08, all listed
}

void TestServerTeacher::roomsAreMadeAndRemovedOnThePage()
{
    QVERIFY(setPassword(kPassword));
    Teacher teacher = signIn();
    HttpConnection pupil(port());
    QCOMPARE(pupil.get("/3B/index.php").status, 404);
    QCOMPARE(teacherPost(teacher, "/teacher/make-room", {{"room", "3B"}, {"token", teacher.token}})
                 .status,
             303);
    for (const QString bad : {"teacher", "a/b", "x y", "toolong-toolong-toolong-toolong-x"})
        QCOMPARE(
            teacherPost(teacher, "/teacher/make-room", {{"room", bad}, {"token", teacher.token}})
                .status,
            400);
    QCOMPARE(pupil.get("/3B/index.php").status, 200);
    QVERIFY(teacherGet(teacher, "/teacher/").body.contains("<td>3B</td>"));

    // Made on the page, the room outlives a restart; mail waiting keeps it from being removed.
    Pupil(port(), "pc02", "3B").start();
    Pupil sender(port(), "pc01", "3B");
    sender.load();
    sender.send("pc02", "wait for me", "b");
    QCOMPARE(sender.lastReply().status, 200);
    QCOMPARE(m_server->stop(), 0);
    QVERIFY(m_server->start());
    teacher = signIn();
    const auto remove = [&] {
        return teacherPost(teacher, "/teacher/remove-room",
                           {{"room", "3B"}, {"confirm", "yes"}, {"token", teacher.token}})
            .status;
    };
    // The room list's button asks first; a post without the answer changes nothing.
    const HttpReply question = teacherGet(teacher, "/teacher/remove-room?room=3B");
    QCOMPARE(question.status, 200);
    QVERIFY(question.body.contains("部屋「3B」を消します"));
    QCOMPARE(
        teacherPost(teacher, "/teacher/remove-room", {{"room", "3B"}, {"token", teacher.token}})
            .status,
        400);
    QCOMPARE(remove(), 409);
    Pupil recipient(port(), "pc02", "3B");
    recipient.load();
    QCOMPARE(recipient.poll().mails.size(), 1);
    recipient.poll(); // confirms it
    QCOMPARE(remove(), 303);
    QCOMPARE(HttpConnection(port()).get("/3B/index.php").status, 404);
    QCOMPARE(remove(), 404);
    QCOMPARE(teacherPost(teacher, "/teacher/remove-room",
                         {{"room", ""}, {"confirm", "yes"}, {"token", teacher.token}})
                 .status,
             400);
    QCOMPARE(m_server->stop(), 0);
    QCOMPARE(countRows(m_dir->path(), "SELECT count(*) FROM room"), 0);
    QCOMPARE(countRows(m_dir->path(), "SELECT count(*) FROM address WHERE room = '3B'"), 0);
    QCOMPARE(countRows(m_dir->path(), "SELECT count(*) FROM mail WHERE room = '3B'"), 1);
}

void TestServerTeacher::anAddressBelongsToItsComputer()
{
    QVERIFY(setPassword(kPassword));
    const Teacher teacher = signIn();
    // pc02's own computer, and a classmate's at another network address.
    Pupil owner(port(), "pc02", {}, "webmail.php", "127.0.0.2");
    Pupil classmate(port(), "pc02", {}, "webmail.php", "127.0.0.3");
    Pupil sender(port(), "pc01", {}, "webmail.php", "127.0.0.4");
    owner.load();
    owner.poll();
    sender.load();
    sender.send("pc02", "only for pc02", "secret");

    // The classmate presses as pc02: nothing is read, registered or confirmed, twice over.
    classmate.load();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ReadReply taken = classmate.poll();
        QCOMPARE(classmate.lastReply().status, 403);
        QVERIFY(taken.mails.isEmpty());
        QVERIFY(classmate.lastReply().body.contains("ほかのコンピュータが使っています"));
    }
    classmate.send("pc05", "as pc02", "forged");
    QCOMPARE(classmate.lastReply().status, 403);
    // The owner is unaffected and gets the mail.
    const ReadReply own = owner.poll();
    QCOMPARE(owner.lastReply().status, 200);
    QCOMPARE(own.mails.size(), 1);
    QCOMPARE(own.mails[0].subject, QStringLiteral("only for pc02"));

    // The teacher sees whose it is and who tried, and can hand the name over.
    const QByteArray page = teacherGet(teacher, "/teacher/addresses?room=").body;
    QVERIFY(page.contains("<td>pc02</td><td>127.0.0.2</td>"));
    QVERIFY(!page.contains("no cookie"));
    QVERIFY(page.contains("<td>127.0.0.3</td>"));
    // The teacher hands it to the computer that tried it, not to whichever presses next.
    static const QRegularExpression tried(
        QStringLiteral("name=\"computer\" value=\"([0-9a-f]{24})\""));
    const QString computer = tried.match(QString::fromUtf8(page)).captured(1);
    QVERIFY(!computer.isEmpty());
    QCOMPARE(teacherPost(
                 teacher, "/teacher/give-address",
                 {{"room", ""}, {"address", "pc02"}, {"computer", "0"}, {"token", teacher.token}})
                 .status,
             404); // no such computer: nothing changes
    Pupil bystander(port(), "pc02", {}, "webmail.php", QStringLiteral("127.0.0.4"));
    bystander.load();
    bystander.poll();
    QCOMPARE(bystander.lastReply().status, 403);
    const HttpReply given = teacherPost(
        teacher, "/teacher/give-address",
        {{"room", ""}, {"address", "pc02"}, {"computer", computer}, {"token", teacher.token}});
    QCOMPARE(given.status, 303);
    QVERIFY(teacherGet(teacher, given.headers.value("location"))
                .body.contains("アドレスを、選んだコンピュータに渡しました。"));
    bystander.poll();
    QCOMPARE(bystander.lastReply().status, 403);
    classmate.poll();
    QCOMPARE(classmate.lastReply().status, 200);
    owner.poll();
    QCOMPARE(owner.lastReply().status, 403);
    QCOMPARE(m_server->stop(), 0);
    QCOMPARE(countRows(m_dir->path(), "SELECT count(*) FROM mail WHERE subject = 'as pc02'"), 0);
    QCOMPARE(countRows(m_dir->path(),
                       "SELECT count(*) FROM pin WHERE address = 'pc02' AND network_address = "
                       "'127.0.0.3'"),
             1);
}

void TestServerTeacher::newNamesFromOneComputerAreLimited()
{
    // A script from one computer cannot fill every pupil's list with made-up names.
    HttpConnection script(port(), "127.0.0.5");
    int accepted = 0;
    int limited = 0;
    for (int name = 0; name < 70; ++name) {
        const HttpReply reply = script.post(
            "/webmail/webmail.php", "own=fake" + QByteArray::number(name) + "&to=&MailSend=x");
        accepted += reply.status == 200;
        limited += reply.status == 429;
    }
    QCOMPARE(accepted, 60);
    QCOMPARE(limited, 10);
    // Another computer still registers its own name.
    Pupil pupil(port(), "pc01", {}, "webmail.php", "127.0.0.6");
    pupil.load();
    const QStringList listed = pupil.poll().addresses;
    QVERIFY(listed.contains("pc01"));
    QCOMPARE(listed.size(), 61);
}

// A data folder of the release before accounts (schema 6 and its one password): the password
// becomes the account admin's, and every room, lesson and mail is there.
void TestServerTeacher::theReleaseBeforesFolderKeepsItsPasswordAndEverything()
{
    QCOMPARE(m_server->stop(), 0);
    QTemporaryDir dir;
    for (const char* name : {"pelirow.db", "teacher-password"}) {
        QVERIFY(QFile::copy(sourcePath(QStringLiteral("tests/server/data/v6/") + name),
                            dir.filePath(name)));
        QVERIFY(QFile::setPermissions(dir.filePath(name), QFile::ReadOwner | QFile::WriteOwner));
    }
    m_server = std::make_unique<ServerProcess>(dir.path(), roomArgs(dir.path(), {"room2"}));
    QVERIFY2(m_server->start(), m_server->log().constData());

    HttpConnection connection(port());
    QCOMPARE(connection.post("/teacher/sign-in", "name=admin&password=wrong-password").status, 403);
    const HttpReply reply =
        connection.post("/teacher/sign-in", "name=admin&password=Vanha-salasana-6");
    QCOMPARE(reply.status, 303);
    Teacher admin;
    admin.cookie = "pelirow_teacher=" + cookieOf(reply, "pelirow_teacher");
    const HttpReply home = teacherGet(admin, "/teacher/");
    QCOMPARE(home.status, 200);
    QVERIFY(home.body.contains("<b>admin</b>（district）"));
    for (const QByteArray room : {"3B", "room2"})
        QVERIFY2(home.body.contains("board?room=" + room), home.body.constData());
    // The filed lesson with what its pupils wrote, the live board, and the mail not yet delivered.
    const HttpReply history = teacherGet(admin, "/teacher/history");
    QVERIFY(history.body.contains("3年A組"));
    const HttpReply board = teacherGet(admin, "/teacher/board?room=");
    QVERIFY2(board.body.contains("pc02"), board.body.constData());
    const HttpReply mail = teacherGet(admin, "/teacher/mail?room=");
    QVERIFY2(mail.status == 200 && mail.body.contains("pc01"), mail.body.constData());
    // The password now lives in the accounts file alone.
    QVERIFY(!QFileInfo::exists(dir.filePath("teacher-password")));
    QVERIFY(QFileInfo::exists(dir.filePath("teachers")));
}

void TestServerTeacher::thePagesSpeakTheLanguageAsked_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("teacher");   // "": a pupil's page; "out": signed out; else the
                                            // account's choice ("browser", "ja", "en")
    QTest::addColumn<QString>("room2");     // the language of room2's pupils' pages
    QTest::addColumn<QByteArray>("accept"); // the browser's Accept-Language
    QTest::addColumn<QString>("lang");      // the page's lang attribute
    QTest::addColumn<QString>("said");      // a text of the page
    // Pupils' pages: the room's language, whatever the browser asks.
    QTest::newRow("a start page of a Japanese room") << QByteArray("/index.php") << ""
                                                     << "en" << QByteArray("en") << "ja"
                                                     << "ミナセ学習館";
    QTest::newRow("a start page of an English room") << QByteArray("/room2/index.php") << ""
                                                     << "en" << QByteArray("ja") << "en"
                                                     << "Minase Learning Centre";
    QTest::newRow("the lesson") << QByteArray("/room2/lesson/") << ""
                                << "en" << QByteArray() << "en"
                                << "Using the web safely";
    QTest::newRow("the offer") << QByteArray("/room2/lesson/offer.html") << ""
                               << "en" << QByteArray() << "en"
                               << "Sign up now";
    QTest::newRow("the trap") << QByteArray("/room2/lesson/send_spam_mail.html") << ""
                              << "en" << QByteArray() << "en"
                              << "This is a page for the lesson";
    QTest::newRow("told the teacher") << QByteArray("/room2/lesson/report.html") << ""
                                      << "en" << QByteArray() << "en"
                                      << "You told the teacher";
    QTest::newRow("the mail page, its markers as they are")
        << QByteArray("/room2/webmail/webmail.php") << ""
        << "en" << QByteArray() << "en"
        << "#WebMailNameEnd#";
    QTest::newRow("the mail page's form") << QByteArray("/room2/webmail/webmail.php") << ""
                                          << "en" << QByteArray() << "en"
                                          << "Your address";
    QTest::newRow("a room set back to Japanese") << QByteArray("/room2/index.php") << ""
                                                 << "ja" << QByteArray("en") << "ja"
                                                 << "ミナセ学習館";
    QTest::newRow("a page that is not there, in the room's language")
        << QByteArray("/room2/nothing.html") << ""
        << "en" << QByteArray() << "en"
        << "There is no page at this address.";
    // The teacher's pages: the account's choice, else the browser's.
    QTest::newRow("signing in, asked in English") << QByteArray("/teacher/") << "out"
                                                  << "ja" << QByteArray("en-US,en;q=0.9") << "en"
                                                  << "Sign in";
    QTest::newRow("signing in, asked in Japanese") << QByteArray("/teacher/") << "out"
                                                   << "ja" << QByteArray("ja,en;q=0.5") << "ja"
                                                   << "サインイン";
    QTest::newRow("signing in, asked for nothing") << QByteArray("/teacher/") << "out"
                                                   << "ja" << QByteArray() << "ja"
                                                   << "サインイン";
    QTest::newRow("signing in, a header that cannot be read")
        << QByteArray("/teacher/") << "out"
        << "ja" << QByteArray("en;q=abc") << "ja"
        << "サインイン";
    QTest::newRow("a board, as the browser asks")
        << QByteArray("/teacher/board?room=room2") << "browser"
        << "ja" << QByteArray("en") << "en"
        << "Lesson results — room2";
    QTest::newRow("a board, the account chose Japanese")
        << QByteArray("/teacher/board?room=room2") << "ja"
        << "ja" << QByteArray("en") << "ja"
        << "レッスンの結果 — room2";
    QTest::newRow("the room list, the account chose English") << QByteArray("/teacher/") << "en"
                                                              << "ja" << QByteArray("ja") << "en"
                                                              << "Signed in as <b>admin</b>";
    QTest::newRow("what is kept, in English") << QByteArray("/teacher/privacy") << "en"
                                              << "ja" << QByteArray() << "en"
                                              << "What is recorded and for how long";
    QTest::newRow("the history, in English") << QByteArray("/teacher/history") << "en"
                                             << "ja" << QByteArray() << "en"
                                             << "No lesson has been filed";
    QTest::newRow("the accounts, in English") << QByteArray("/teacher/accounts") << "en"
                                              << "ja" << QByteArray() << "en"
                                              << "Make or change";
    QTest::newRow("a refusal, in English") << QByteArray("/teacher/board?room=9Z") << "en"
                                           << "ja" << QByteArray() << "en"
                                           << "There is no such room.";
}

void TestServerTeacher::thePagesSpeakTheLanguageAsked()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, teacher);
    QFETCH(QString, room2);
    QFETCH(QByteArray, accept);
    QFETCH(QString, lang);
    QFETCH(QString, said);
    QVERIFY(setPassword(kPassword));
    const Teacher admin = signIn();
    const auto changed = [&](const QByteArray& target, QList<QPair<QString, QString>> fields) {
        fields.append({"token", QString::fromUtf8(admin.token)});
        return teacherPost(admin, target, fields).status == 303;
    };
    QVERIFY(changed("/teacher/room-language", {{"room", "room2"}, {"language", "en"}}));
    if (room2 == "ja")
        QVERIFY(changed("/teacher/room-language", {{"room", "room2"}, {"language", "ja"}}));
    if (teacher == "ja" || teacher == "en")
        QVERIFY(changed("/teacher/language", {{"language", teacher}}));
    // Pupils' pages of the room list its computers: one has pressed.
    Computer pc01(port(), QStringLiteral("room2"));
    QCOMPARE(pc01.press({"pc01"}).status, 200);

    QByteArray raw =
        request("GET", target, teacher.isEmpty() || teacher == "out" ? QByteArray() : admin.cookie);
    if (!accept.isEmpty())
        raw.replace("\r\n\r\n", "\r\nAccept-Language: " + accept + "\r\n\r\n");
    HttpConnection connection(port());
    const HttpReply reply = connection.exchange(raw);
    const QString page = QString::fromUtf8(reply.body);
    QVERIFY2(page.contains("<html lang=\"" + lang + "\">"), qPrintable(page.left(200)));
    QVERIFY2(page.contains(said), qPrintable(page));
}

QTEST_GUILESS_MAIN(TestServerTeacher)
#include "tst_server_teacher.moc"
