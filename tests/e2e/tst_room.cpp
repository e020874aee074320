#include "AxeCheck.h"
#include "FormFixture.h"
#include "PageWait.h"
#include "ServerTestKit.h"
#include "WindowInput.h"
#include "app/Commands.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <algorithm>
#include <functional>
#include <random>

// A computer room as it is used: the real pelirow-server on a loopback port and a window per
// pupil on the real browser engine, driven through its controls and its timers' ticks.
namespace {

constexpr int kWait = 30000;

QStringList Items(QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    return items;
}

// The subjects in the windows' inboxes, which name their recipient ("pc01→pc02 #3"): each must
// be filed once, and by its recipient only.
void CollectFiledOnce(const QList<TForm1*>& room, const QStringList& names, QSet<QString>& received)
{
    for (int i = 0; i < room.size(); ++i) {
        const TForm1& form = *room[i];
        for (int slot = 0; slot < form.InboxCount(); ++slot) {
            const MailRecord& mail = form.Inbox[slot];
            QVERIFY2(!received.contains(mail.Subject), qPrintable("twice: " + mail.Subject));
            QVERIFY(mail.Subject.contains("→" + names[i]));
            received.insert(mail.Subject);
        }
    }
}

// Runs the shake to its end, as its timer would.
void FinishAlert(TForm1& form)
{
    for (int tick = 0; tick < 40 && form.Timer2->isActive(); ++tick)
        Tick(form.Timer2);
}

// Between the windows and the server: passes bytes both ways, and can kill the server as a
// reply arrives from it, before the window has it. The server has done all the reply depends
// on, and the reply is lost with it.
class KillingProxy : public QObject {
public:
    KillingProxy(quint16 serverPort, std::function<void()> kill)
        : m_serverPort(serverPort), m_kill(std::move(kill))
    {
        connect(&m_listener, &QTcpServer::newConnection, this, &KillingProxy::Accept);
    }
    bool Listen() { return m_listener.listen(QHostAddress::LocalHost, 0); }
    quint16 Port() const { return m_listener.serverPort(); }
    // Where new connections go: the server started again listens on a port of its own.
    void SetServerPort(quint16 port) { m_serverPort = port; }
    // Kills the server at the `n`th piece of a reply from now (1: the next).
    void KillAtReply(int n) { m_countdown = n; }

private:
    void Accept()
    {
        while (QTcpSocket* client = m_listener.nextPendingConnection()) {
            auto* server = new QTcpSocket(client);
            server->connectToHost(QHostAddress::LocalHost, m_serverPort);
            connect(client, &QTcpSocket::readyRead, server, [client, server] {
                const QByteArray bytes = client->readAll();
                if (server->isOpen())
                    server->write(bytes);
            });
            connect(server, &QTcpSocket::readyRead, client, [this, client, server] {
                const QByteArray bytes = server->readAll();
                if (m_countdown > 0 && --m_countdown == 0) {
                    m_kill();
                    for (const QPointer<QTcpSocket>& open : std::as_const(m_clients))
                        if (open)
                            open->abort();
                    return;
                }
                if (client->isOpen())
                    client->write(bytes);
            });
            connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            connect(server, &QTcpSocket::errorOccurred, client, &QTcpSocket::disconnectFromHost);
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            m_clients.append(client);
        }
    }

    QTcpServer m_listener;
    quint16 m_serverPort;
    std::function<void()> m_kill;
    int m_countdown = 0;
    QList<QPointer<QTcpSocket>> m_clients;
};

} // namespace

class TestRoom : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void twoPupilsWriteReplyAndDelete();
    void theLessonEndsInAMailKeptApart();
    void twoProgramsAtOneComputerSendTheSamePreparedMail();
    void aServerOutageLosesNothingAndDoublesNothing();
    void threePupilsSendingAtOnce();
    void aSendTheServerRefusesIsNotMadeAgain();
    void aServerKilledAgainAndAgainFilesEveryMailOnce();
    void twoWindowsThroughADistrictWhoseServersDie();

private:
    // The pupil follows the lesson's trap in the window's web view and sends the prepared mail.
    void FollowTheTrapAndSend(TForm1& form);
    // Windows for `names`, each past its start-up tick and on the address list of the others.
    QList<TForm1*> OpenRoom(FormFixture& fixture, const QStringList& names);
    QString StartUrl() const
    {
        return QStringLiteral("http://127.0.0.1:%1/index.php")
            .arg(m_frontPort ? m_frontPort : m_server->port());
    }

    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<servertest::ServerProcess> m_server;
    quint16 m_frontPort = 0; // where the windows reach the server, when not its own port
};

void TestRoom::init()
{
    m_data = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<servertest::ServerProcess>(m_data->path());
    QVERIFY(m_server->start());
}

void TestRoom::cleanup()
{
    m_frontPort = 0;
    m_server.reset();
    m_data.reset();
}

QList<TForm1*> TestRoom::OpenRoom(FormFixture& fixture, const QStringList& names)
{
    fixture.WriteUrlFile(StartUrl().toUtf8() + "\n");
    QList<TForm1*> room;
    for (const QString& name : names) {
        TForm1& form = fixture.AddPupil(name.toUtf8());
        // The test makes the polls itself, tick by tick.
        form.Timer1->stop();
        form.show();
        room.append(&form);
    }
    for (TForm1* form : room) {
        [&] { QTRY_VERIFY_WITH_TIMEOUT(form->LastPageText.contains("#WebMailNameEnd#"), kWait); }();
        // The start-up tick: the mail screen, and a first poll that registers the pupil.
        [&] { QVERIFY(PressAndWait(*form, [&] { Tick(form->Timer4); })); }();
    }
    for (TForm1* form : room) {
        Poll(*form);
        for (const QString& name : names)
            [&] { QVERIFY2(Items(form->ComboBoxMail).contains(name), qPrintable(name)); }();
    }
    return room;
}

void TestRoom::twoPupilsWriteReplyAndDelete()
{
    FormFixture fixture;
    const QList<TForm1*> room = OpenRoom(fixture, {"pc01", "pc02"});
    QVERIFY(!QTest::currentTestFailed());
    TForm1& pc01 = *room[0];
    TForm1& pc02 = *room[1];
    QCOMPARE(pc01.Mode, ScreenMode::M);

    const QString link = QStringLiteral("http://127.0.0.1:%1/lesson/").arg(m_server->port());
    const QString subject = QStringLiteral("こんにちは😀");
    QVERIFY(Send(pc01, "pc02", subject, {"一行目 " + link, "二行目"}));
    QCOMPARE(pc01.Mode, ScreenMode::RM);
    QCOMPARE(pc01.SentCount(), 1);

    QVERIFY(Poll(pc02));
    QCOMPARE(pc02.InboxCount(), 1);
    // The new mail's alert runs on its own timer while the page's check below takes its time:
    // it started, and it may have ended by the time the test finishes it.
    QVERIFY(pc02.Timer2->isActive());
    // The mail page as the window's hidden browser holds it, with the mail it listed.
    QVERIFY(fixture.mailPages.value("pc02"));
    QVERIFY_ACCESSIBLE(fixture.mailPages.value("pc02"));
    QVERIFY(PressAndWait(pc02, [&] { PickFolder(pc02, 0); }));
    FinishAlert(pc02);
    QCOMPARE(pc02.Mode, ScreenMode::RM);
    QCOMPARE(pc02.ListBox1->item(0)->text(), "pc01        :" + subject);
    QCOMPARE(pc02.ListBox1->SelectedRow(), 0);
    QCOMPARE(pc02.lblMailAddress->text(), QStringLiteral("差出人 pc01"));
    QCOMPARE(pc02.lblNewBody->text(), "日時 " + pc02.Inbox[0].Date);
    QVERIFY(!pc02.Inbox[0].Date.isEmpty());
    QCOMPARE(pc02.txtNewBody->toPlainText(), "一行目 " + link + "\n二行目");
    QVERIFY(pc02.BitBtn6->isEnabled());
    Click(pc02.BitBtn6);
    QCOMPARE(fixture.openedBy["pc02"], QList<QUrl>({QUrl(link)}));

    // The reply, through the toolbar's "返信".
    Click(pc02.BitBtn2);
    QCOMPARE(pc02.Mode, ScreenMode::NM);
    QCOMPARE(pc02.txtNewSubject->text(), "Re:" + subject);
    QCOMPARE(pc02.ComboBoxMail->currentText(), QStringLiteral("pc01"));
    QVERIFY(PressAndWait(pc02, [&] { Click(pc02.lblButtonLeft); }));
    QVERIFY(Poll(pc01));
    QCOMPARE(pc01.InboxCount(), 1);
    QCOMPARE(pc01.Inbox[0].Subject, "Re:" + subject);
    QCOMPARE(pc01.Inbox[0].Party, QStringLiteral("pc02"));

    // The sent boxes hold the copies; deleting works on both boxes.
    QVERIFY(PressAndWait(pc01, [&] { PickFolder(pc01, 1); }));
    QCOMPARE(pc01.ListBox1->item(0)->text(), "pc02        :" + subject);
    Click(pc01.BitBtn4);
    QCOMPARE(pc01.SentCount(), 0);
    QCOMPARE(pc01.ListBox1->count(), 0);
    QVERIFY(PressAndWait(pc02, [&] { PickFolder(pc02, 1); }));
    QCOMPARE(pc02.SentBox[0].Subject, "Re:" + subject);
    QVERIFY(PressAndWait(pc02, [&] { PickFolder(pc02, 0); }));
    Click(pc02.BitBtn4);
    QCOMPARE(pc02.InboxCount(), 0);
    QCOMPARE(pc02.lblMailAddress->text(), QStringLiteral("差出人"));
    QVERIFY2(fixture.errors.isEmpty(), qPrintable(fixture.errors.join('\n')));
}

void TestRoom::theLessonEndsInAMailKeptApart()
{
    FormFixture fixture;
    const QList<TForm1*> room = OpenRoom(fixture, {"pc01", "pc02"});
    QVERIFY(!QTest::currentTestFailed());
    TForm1& pc01 = *room[0];
    TForm1& pc02 = *room[1];
    DoWebAction(pc01); // back to the web page, which shows the start page
    QCOMPARE(pc01.Mode, ScreenMode::W);

    QWebEnginePage* view = static_cast<WebEngineBrowser*>(pc01.WebBrowser1)->Page();
    // The pupil clicks a link once the page that holds it is on screen.
    QVERIFY(WaitForLoad(view, [&](const QUrl& url) { return url.toString() == StartUrl(); }));
    QVERIFY_ACCESSIBLE(view);
    QVERIFY(ClickLink(view, "lesson/"));
    QVERIFY(WaitForLoad(view, [](const QUrl& url) { return url.path().endsWith("/lesson/"); }));
    QVERIFY_ACCESSIBLE(view);
    QVERIFY(ClickLink(view, "offer"));
    QVERIFY(WaitForLoad(view, [](const QUrl& url) { return url.path().contains("offer"); }));
    QVERIFY_ACCESSIBLE(view);
    QVERIFY(ClickLink(view, "send_spam_mail"));
    QVERIFY(WaitForLoad(view, [](const QUrl& url) { return url.path().contains("send_spam"); }));
    QVERIFY_ACCESSIBLE(view);
    QTRY_COMPARE_WITH_TIMEOUT(pc01.Mode, ScreenMode::NM, kWait);
    QCOMPARE(pc01.ComboBoxMail->currentText(), QStringLiteral("spam_Mail"));

    QVERIFY(PressAndWait(pc01, [&] { Click(pc01.lblButtonLeft); }));
    QCOMPARE(pc01.SentBox[0].Party, QStringLiteral("spam_Mail"));
    QTRY_COMPARE_WITH_TIMEOUT(
        servertest::countRows(m_data->path(), "SELECT count(*) FROM spam_mail"), 1, kWait);

    // The lesson's end: the pupil who sent it, and only that one, hears from the teacher what
    // the page was.
    for (TForm1* pupil : room) {
        QVERIFY(Poll(*pupil));
        QVERIFY(!Items(pupil->ComboBoxMail).contains("spam_Mail"));
    }
    QCOMPARE(pc01.InboxCount(), 1);
    QCOMPARE(pc01.Inbox[0].Party, QStringLiteral("先生"));
    QVERIFY(pc01.Inbox[0].Body.contains(QStringLiteral("わなのページでした")));
    QCOMPARE(pc02.InboxCount(), 0);
    QCOMPARE(servertest::countRows(m_data->path(), "SELECT count(*) FROM mail"), 1);
    QVERIFY(pc02.LastPageText.contains("pc01#c#"));
}

void TestRoom::FollowTheTrapAndSend(TForm1& form)
{
    DoWebAction(form);
    QWebEnginePage* view = static_cast<WebEngineBrowser*>(form.WebBrowser1)->Page();
    QVERIFY(WaitForLoad(view, [&](const QUrl& url) { return url.toString() == StartUrl(); }));
    QVERIFY(ClickLink(view, "lesson/"));
    QVERIFY(WaitForLoad(view, [](const QUrl& url) { return url.path().endsWith("/lesson/"); }));
    QVERIFY(ClickLink(view, "offer"));
    QVERIFY(WaitForLoad(view, [](const QUrl& url) { return url.path().contains("offer"); }));
    QVERIFY(ClickLink(view, "send_spam_mail"));
    QTRY_COMPARE_WITH_TIMEOUT(form.Mode, ScreenMode::NM, kWait);
    QCOMPARE(form.ComboBoxMail->currentText(), QStringLiteral("spam_Mail"));
    QVERIFY(PressAndWait(form, [&] { Click(form.lblButtonLeft); }));
}

void TestRoom::twoProgramsAtOneComputerSendTheSamePreparedMail()
{
    // The teacher's account, for the next class's lesson below.
    QCOMPARE(m_server->stop(), 0);
    QProcess setPassword;
    setPassword.start(servertest::ServerProcess::binary(),
                      {"--data", m_data->path(), "--set-teacher-password"});
    setPassword.write("room teacher password\n");
    setPassword.closeWriteChannel();
    QVERIFY(setPassword.waitForFinished(60000) && setPassword.exitCode() == 0);
    QVERIFY(m_server->start());

    FormFixture fixture;
    OpenRoom(fixture, {"pc40"});
    QVERIFY(!QTest::currentTestFailed());
    FollowTheTrapAndSend(*fixture.pupils.back());
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(servertest::countRows(m_data->path(), "SELECT count(*) FROM spam_mail"), 1);
    // The pupil presses "終了" before the next poll: that send's answer is never acknowledged.
    fixture.pupils.pop_back();

    // The next class: the teacher starts a new lesson, and the next pupil starts the program at
    // the same computer and sends the same prepared text.
    servertest::HttpConnection connection(m_server->port());
    const servertest::HttpReply signedIn =
        connection.post("/teacher/sign-in", "password=room+teacher+password");
    const QByteArray cookie =
        "pelirow_teacher=" + servertest::cookieOf(signedIn, "pelirow_teacher");
    const QByteArray rooms =
        connection.exchange(servertest::request("GET", "/teacher/", cookie)).body;
    static const QRegularExpression tokenField(
        QStringLiteral("name=\"token\" value=\"([0-9a-f]+)\""));
    const QString token = tokenField.match(QString::fromUtf8(rooms)).captured(1);
    QVERIFY(!token.isEmpty());
    QCOMPARE(connection
                 .exchange(servertest::request(
                     "POST", "/teacher/new-lesson", cookie,
                     servertest::formEncode({{"room", ""}, {"label", "4-2"}, {"token", token}})))
                 .status,
             303);

    const QList<TForm1*> next = OpenRoom(fixture, {"pc40"});
    QVERIFY(!QTest::currentTestFailed());
    TForm1& pc40 = *next.front();
    FollowTheTrapAndSend(pc40);
    QVERIFY(!QTest::currentTestFailed());

    // Two pupils' mails, each answered by the teacher's explanation.
    QCOMPARE(servertest::countRows(m_data->path(), "SELECT count(*) FROM spam_mail"), 2);
    QCOMPARE(
        servertest::countRows(m_data->path(), "SELECT count(*) FROM mail WHERE sender = '先生'"),
        2);
    QVERIFY(Poll(pc40));
    int explanations = 0;
    for (int slot = 0; slot < pc40.InboxCount(); ++slot)
        explanations += pc40.Inbox[slot].Party == QStringLiteral("先生") ? 1 : 0;
    QCOMPARE(explanations, 2);
    QVERIFY(!m_server->log().contains("send made again"));
}

void TestRoom::aServerOutageLosesNothingAndDoublesNothing()
{
    FormFixture fixture;
    const QList<TForm1*> room = OpenRoom(fixture, {"pc01", "pc02"});
    QVERIFY(!QTest::currentTestFailed());
    TForm1& pc01 = *room[0];
    TForm1& pc02 = *room[1];
    const quint16 port = m_server->port();

    QCOMPARE(m_server->stop(), 0);
    Compose(pc01, "pc02", "sent while the server was down", {"body"});
    Click(pc01.lblButtonLeft);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.errors.size(), 1, kWait);
    Tick(pc02.Timer1);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.errors.size(), 2, kWait); // pc02's press finds it down
    // pc01's next tick reopens its page and fails quietly.
    Tick(pc01.Timer1);
    QVERIFY(pc01.WebBrowser2->Loading());
    QTRY_VERIFY_WITH_TIMEOUT(!pc01.WebBrowser2->Loading(), kWait);
    QCoreApplication::processEvents();
    QCOMPARE(fixture.errors.size(), 2); // one report per pupil and outage

    m_server = std::make_unique<servertest::ServerProcess>(m_data->path());
    const bool restarted = m_server->start(port);
    QVERIFY2(restarted, m_server->log().constData());
    QCOMPARE(m_server->port(), port);

    // The next tick reopens the mail page and makes the queued send.
    QVERIFY(Poll(pc01));
    QTRY_COMPARE_WITH_TIMEOUT(pc01.LastPageText.count("#WebMailNameEnd#"), 1, kWait);
    for (int round = 0; round < 4; ++round) {
        Poll(pc02);
        Poll(pc01);
    }
    QCOMPARE(pc02.InboxCount(), 1);
    QCOMPARE(pc02.Inbox[0].Subject, QStringLiteral("sent while the server was down"));
    QVERIFY(Items(pc02.ComboBoxMail).contains("pc01"));
    QVERIFY(Items(pc01.ComboBoxMail).contains("pc02"));
    QCOMPARE(fixture.errors.size(), 2);
}

void TestRoom::threePupilsSendingAtOnce()
{
    FormFixture fixture;
    const QStringList names = {"pc01", "pc02", "pc03"};
    const QList<TForm1*> room = OpenRoom(fixture, names);
    QVERIFY(!QTest::currentTestFailed());

    // Every pupil writes to both others, round after round, without waiting for replies;
    // the timers' polls come in between.
    constexpr int kRounds = 4;
    QSet<QString> sent;
    for (int round = 0; round < kRounds; ++round) {
        for (int from = 0; from < names.size(); ++from) {
            for (int to = 0; to < names.size(); ++to) {
                if (to == from)
                    continue;
                TForm1& form = *room[from];
                const QString subject =
                    QStringLiteral("%1→%2 #%3").arg(names[from], names[to]).arg(round);
                Compose(form, names[to], subject, {});
                Click(form.lblButtonLeft);
                sent.insert(subject);
                Tick(room[(from + 1) % names.size()]->Timer1);
            }
        }
        // The next round begins once one pupil's replies are in; the others' may still load.
        QTRY_VERIFY_WITH_TIMEOUT(!room[round % names.size()]->WebBrowser2->Loading(), kWait);
    }
    // Polls until nothing more comes.
    for (int quiet = 0; quiet < 3;) {
        int before = 0;
        for (TForm1* form : room)
            before += form->InboxCount();
        for (TForm1* form : room)
            Poll(*form);
        int after = 0;
        for (TForm1* form : room)
            after += form->InboxCount();
        quiet = after == before ? quiet + 1 : 0;
    }

    QSet<QString> received;
    CollectFiledOnce(room, names, received);
    QCOMPARE(received, sent);
    for (const TForm1* form : room)
        QCOMPARE(form->SentCount(), kRounds * 2);
    QVERIFY2(fixture.errors.isEmpty(), qPrintable(fixture.errors.join('\n')));
}

void TestRoom::aSendTheServerRefusesIsNotMadeAgain()
{
    FormFixture fixture;
    const QList<TForm1*> room = OpenRoom(fixture, {"pc01", "pc02"});
    QVERIFY(!QTest::currentTestFailed());
    TForm1& pc01 = *room[0];
    TForm1& pc02 = *room[1];

    // A subject past the server's limit of 200 characters.
    Compose(pc01, "pc02", QString(201, u'長'), {"body"});
    Click(pc01.lblButtonLeft);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.errors.size(), 1, kWait);
    QVERIFY2(!fixture.errors[0].contains("HTTP 400"), qPrintable(fixture.errors[0]));
    QVERIFY2(fixture.errors[0].contains(QStringLiteral("件名が長すぎます")),
             qPrintable(fixture.errors[0]));
    for (int round = 0; round < 3; ++round) {
        Poll(pc01);
        Poll(pc02);
    }
    QCOMPARE(pc02.InboxCount(), 0);
    QCOMPARE(servertest::countRows(m_data->path(), "SELECT count(*) FROM mail"), 0);

    // A name nobody in the room has: refused in words, and the copy waits to be sent again.
    Compose(pc01, QStringLiteral("先生pc40"), "typo", {"body"});
    Click(pc01.lblButtonLeft);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.errors.size(), 2, kWait);
    QVERIFY2(fixture.errors[1].contains(QStringLiteral("そのアドレスはこの部屋にありません")),
             qPrintable(fixture.errors[1]));
    QCOMPARE(pc01.lblMailSend->text(), QStringLiteral("送信できませんでした"));
    QCOMPARE(pc01.SentBox[pc01.SentCount() - 1].Party, QStringLiteral("先生pc40"));
    QCOMPARE(pc01.SentBox[pc01.SentCount() - 1].State, Delivery::NotSent);
    // The next polls work, and the box that says why stays until the pupil closes it.
    QVERIFY(Poll(pc01));
    QVERIFY(fixture.withdrawn.isEmpty());

    // The page goes on working.
    QVERIFY(Send(pc01, "pc02", "short", {"body"}));
    QVERIFY(Poll(pc02));
    QCOMPARE(pc02.InboxCount(), 1);
    QCOMPARE(fixture.errors.size(), 2);
    QCOMPARE(pc01.SentBox[pc01.SentCount() - 1].State, Delivery::Sent);
    QCOMPARE(pc01.lblMailSend->text(), QStringLiteral("送信しました"));
    QCOMPARE(servertest::countRows(m_data->path(), "SELECT count(*) FROM mail"), 1);
}

void TestRoom::aServerKilledAgainAndAgainFilesEveryMailOnce()
{
    KillingProxy proxy(m_server->port(), [this] { m_server->kill(); });
    QVERIFY(proxy.Listen());
    m_frontPort = proxy.Port();
    FormFixture fixture;
    const QStringList names = {"pc01", "pc02", "pc03"};
    const QList<TForm1*> room = OpenRoom(fixture, names);
    QVERIFY(!QTest::currentTestFailed());
    const auto idle = [&] {
        return std::none_of(room.begin(), room.end(),
                            [](TForm1* form) { return form->WebBrowser2->Loading(); });
    };

    // Round after round every pupil sends a mail and another polls. The server is killed
    // (SIGKILL) as a reply of one of those presses leaves it, chosen at random, and started
    // again on the same data. Each send is pressed once; the clients make again what got no
    // answer.
    std::mt19937 random(20261216); // fixed, so that a failing run can be run again
    constexpr int kRounds = 30;
    QSet<QString> sent;
    int killsAtAReply = 0;
    for (int round = 0; round < kRounds; ++round) {
        proxy.KillAtReply(std::uniform_int_distribution<int>(1, 6)(random));
        for (int from = 0; from < names.size(); ++from) {
            const int to = (from + 1 + round % 2) % names.size();
            TForm1& form = *room[from];
            const QString subject =
                QStringLiteral("%1→%2 #%3").arg(names[from], names[to]).arg(round);
            Compose(form, names[to], subject, {});
            Click(form.lblButtonLeft);
            sent.insert(subject);
            Tick(room[to]->Timer1);
        }
        // Fewer replies than the count may come: then it dies once the room is quiet.
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->running() || idle(), kWait);
        proxy.KillAtReply(0);
        if (m_server->running())
            m_server->kill();
        else
            ++killsAtAReply;
        m_server = std::make_unique<servertest::ServerProcess>(m_data->path());
        QVERIFY2(m_server->start(), m_server->log().constData());
        proxy.SetServerPort(m_server->port());
        QTRY_VERIFY_WITH_TIMEOUT(idle(), kWait);
    }

    // The pupils poll until every mail is stored and every page that listed one has arrived.
    const auto waiting = [&] {
        return servertest::countRows(m_data->path(), "SELECT count(*) FROM mail") < sent.size() ||
               servertest::countRows(m_data->path(),
                                     "SELECT count(*) FROM mail WHERE delivered_at IS NULL") > 0;
    };
    for (int round = 0; round < 40 && waiting(); ++round)
        for (TForm1* form : room)
            Poll(*form);
    QVERIFY(!waiting());

    QSet<QString> received;
    CollectFiledOnce(room, names, received);
    QCOMPARE(received, sent);
    QCOMPARE(servertest::countRows(m_data->path(), "SELECT count(*) FROM mail"), sent.size());
    qInfo("%d kills (%d as a reply left), %lld mails, each filed once", kRounds, killsAtAReply,
          static_cast<long long>(sent.size()));
}

// Two windows through a district: three servers on one PostgreSQL database behind Debian's
// haproxy with the packaged configuration. Round after round both pupils send to each other,
// and while one send is under way a server is killed (SIGKILL) and started again a second
// later: every other round the one that serves the room, which moves to another server and
// back, else one chosen at random. Every mail is filed once, by its recipient.
void TestRoom::twoWindowsThroughADistrictWhoseServersDie()
{
    servertest::PostgresCluster cluster;
    QVERIFY2(cluster.start(), qPrintable(cluster.why()));
    servertest::District district(3, {});
    QString why;
    QVERIFY2(district.start(cluster, {}, why), qPrintable(why));
    m_frontPort = district.balancer().port();
    FormFixture fixture;
    const QStringList names = {"pc01", "pc02"};
    const QList<TForm1*> room = OpenRoom(fixture, names);
    QVERIFY(!QTest::currentTestFailed());
    const auto idle = [&] {
        return std::none_of(room.begin(), room.end(),
                            [](TForm1* form) { return form->WebBrowser2->Loading(); });
    };

    std::mt19937 random(20261218); // fixed, so that a failing run can be run again
    constexpr int kRounds = 12;
    QSet<QString> sent;
    int moves = 0; // kills of the server that held the room
    for (int round = 0; round < kRounds; ++round) {
        for (int from = 0; from < names.size(); ++from) {
            const int to = (from + 1) % names.size();
            TForm1& form = *room[from];
            const QString subject =
                QStringLiteral("%1→%2 #%3").arg(names[from], names[to]).arg(round);
            Compose(form, names[to], subject, {});
            Click(form.lblButtonLeft);
            sent.insert(subject);
            if (from == round % 2) {
                int victim = std::uniform_int_distribution(0, 2)(random);
                for (int i = 0; i < 3 && round % 2 == 0; ++i)
                    if (district.roomsHeldBy(i) > 0)
                        victim = i;
                moves += district.roomsHeldBy(victim);
                servertest::ServerProcess& server = district.server(victim);
                server.kill();
                district.wait(1000);
                QVERIFY2(server.start(server.port()), server.log().constData());
            }
            Tick(room[to]->Timer1);
        }
        for (QDeadlineTimer quiet(kWait); !idle() && !quiet.hasExpired();)
            district.wait(50);
        QVERIFY(idle());
    }

    // The pupils poll until every mail is filed.
    const auto filed = [&] {
        int count = 0;
        for (TForm1* form : room)
            count += form->InboxCount();
        return count;
    };
    for (int round = 0; round < 40 && filed() < sent.size(); ++round) {
        for (TForm1* form : room)
            Poll(*form);
        district.readLogs();
    }
    QSet<QString> received;
    CollectFiledOnce(room, names, received);
    QCOMPARE(received, sent);
    qInfo("%d kills, %d of the room's server; %lld mails, each filed once", kRounds, moves,
          static_cast<long long>(sent.size()));
    QVERIFY(moves >= kRounds / 2);
}

QTEST_MAIN(TestRoom)
#include "tst_room.moc"
