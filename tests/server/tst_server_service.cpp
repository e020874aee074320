// The server's pages in this process, on a store in a temporary folder: every refusal of a
// press answers its status and status text on a usable mail page, and stores nothing.
#include "ServerTestKit.h"
#include "classroom.h"
#include "mail_reader.h"
#include "pupil_pages.h"
#include "routes.h"
#include "teacher_boards.h"
#include "teacher_mail.h"
#include "teacher_rooms.h"
#include "teacher_sign_in.h"

#include <QTemporaryDir>
#include <QTest>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>

using namespace pelirow::server;

namespace {

// The classroom and every page, as the server makes them, on a fresh store.
struct Handler {
    explicit Handler(const std::string& folder, RoomLimits limits = {})
    {
        std::string error;
        store = Store::open(folder, error);
        if (!store)
            throw std::runtime_error(error);
        StoredState state;
        std::string key;
        if (!store->load(state, error) || !store->computerCookieKey(key, error))
            throw std::runtime_error(error);
        cookies = std::make_unique<ComputerCookies>(key);
        reader = MailReader::open(store->databasePath(), error);
        if (!reader)
            throw std::runtime_error(error);
        classroom =
            std::make_unique<Classroom>(io, *store, Classroom::Settings{limits, 3600, 60, 0, {}});
        if (!classroom->restore(state, error))
            throw std::runtime_error(error);
        store->start();
        pupils = std::make_unique<PupilPages>(*classroom, *cookies, false);
        signIn =
            std::make_unique<TeacherSignIn>(io, *classroom, TeacherSignIn::Settings{folder, false});
        boards = std::make_unique<TeacherBoards>(*classroom);
        teacherRooms = std::make_unique<TeacherRooms>(*classroom, false);
        teacherMail = std::make_unique<TeacherMail>(*classroom, *reader);
        routes = std::make_unique<Routes>(
            Routes::Handlers{*classroom, *pupils, *signIn, *boards, *teacherRooms, *teacherMail},
            false);
    }
    ~Handler()
    {
        routes.reset();
        signIn.reset();
        reader.reset();
        store->stop();
    }

    // Hands the request over and runs the loop until its reply came (a send's, after its commit).
    Response handle(Request request)
    {
        std::optional<Response> answer;
        routes->handle(std::move(request), [&](Response response) { answer = response; });
        io.restart();
        while (!answer && io.run_one() > 0) {
        }
        return answer.value_or(Response{0});
    }
    Response press(const std::string& body)
    {
        Request request;
        request.method = "POST";
        request.target = "/webmail/webmail.php";
        request.contentType = "application/x-www-form-urlencoded";
        request.peer = "127.0.0.1";
        request.body = body;
        return handle(std::move(request));
    }

    boost::asio::io_context io;
    std::unique_ptr<Store> store;
    std::unique_ptr<ComputerCookies> cookies;
    std::unique_ptr<MailReader> reader;
    std::unique_ptr<Classroom> classroom;
    std::unique_ptr<PupilPages> pupils;
    std::unique_ptr<TeacherSignIn> signIn;
    std::unique_ptr<TeacherBoards> boards;
    std::unique_ptr<TeacherRooms> teacherRooms;
    std::unique_ptr<TeacherMail> teacherMail;
    std::unique_ptr<Routes> routes;
};

} // namespace

class TestServerService : public QObject {
    Q_OBJECT

private slots:
    void refusalsAnswerOnAUsablePageAndStoreNothing_data();
    void refusalsAnswerOnAUsablePageAndStoreNothing();
    void aSendIsStoredBeforeItsReply();
};

void TestServerService::refusalsAnswerOnAUsablePageAndStoreNothing_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text"); // part of the status text the page shows
    QTest::addColumn<QString>("note"); // what the log and the metrics count it by
    QTest::addColumn<bool>("send");    // the press named a recipient
    QTest::newRow("own address missing")
        << QByteArray("to=pc02&subject=s&body=b") << 400 << "自分のアドレスが正しくありません"
        << "own address" << true;
    QTest::newRow("own address too long")
        << QByteArray("own=abcdefghijklmnop&to=") << 400 << "自分のアドレスが正しくありません"
        << "own address" << false;
    QTest::newRow("own address reserved")
        << QByteArray("own=spam_Mail&to=pc02") << 400 << "自分のアドレスには使えません"
        << "own address reserved" << true;
    QTest::newRow("own address poses as spam_Mail")
        << QByteArray("own=spam%EF%BC%BFMail&to=") << 400 << "まぎらわしい"
        << "own address looks reserved" << false;
    QTest::newRow("recipient invalid")
        << QByteArray("own=pc01&to=a%20b") << 400 << "宛先のアドレスが正しくありません"
        << "recipient" << true;
    QTest::newRow("recipient poses as spam_Mail")
        << QByteArray("own=pc01&to=spam%EF%BC%BFMail") << 400 << "まぎらわしい"
        << "recipient looks reserved" << true;
    QTest::newRow("subject too long")
        << "own=pc01&to=pc02&body=b&subject=" + QByteArray(201, 'x') << 400 << "件名が長すぎます"
        << "subject too long" << true;
    QTest::newRow("control character in the body")
        << QByteArray("own=pc01&to=pc02&subject=s&body=a%07b") << 400 << "使えない文字"
        << "body characters" << true;
    QTest::newRow("field given twice")
        << QByteArray("own=pc01&own=pc02&to=pc03") << 400 << "送信の形式が正しくありません"
        << "repeated field" << false;
    QTest::newRow("not UTF-8") << QByteArray("own=pc01&to=pc02&subject=%FF&body=b") << 400
                               << "文字コードが正しくありません"
                               << "invalid UTF-8" << false;
    QTest::newRow("malformed form")
        << QByteArray("own=pc01&to=%ZZ") << 400 << "送信の形式が正しくありません"
        << "malformed form" << false;
}

void TestServerService::refusalsAnswerOnAUsablePageAndStoreNothing()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QString, note);
    QFETCH(bool, send);
    QTemporaryDir dir;
    {
        Handler handler(dir.path().toStdString());
        const Response response = handler.press(body.toStdString());
        QCOMPARE(int(response.status), status);
        QCOMPARE(QString::fromStdString(response.refusal), note);
        // A refusal found before the form was read counts as a poll, after it as a send.
        QCOMPARE(response.route, send ? RouteClass::MailSend : RouteClass::MailPoll);
        // A usable mail page that says why.
        const servertest::MailPage page =
            servertest::parseMailPage(QByteArray::fromStdString(response.body));
        QVERIFY2(page.text.contains(text), qPrintable(page.text));
        QVERIFY(!page.token().isEmpty());
        QVERIFY(handler.classroom->rooms().addresses("").empty());
    }
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM mail"), 0);
}

void TestServerService::aSendIsStoredBeforeItsReply()
{
    QTemporaryDir dir;
    Handler handler(dir.path().toStdString());
    const Response response = handler.press("own=pc01&to=pc02&subject=hello&body=there");
    QCOMPARE(response.status, 200u);
    QCOMPARE(int(response.route), int(RouteClass::MailSend));
    QVERIFY(response.refusal.empty());
    // The reply came after the commit: the mail is in the file now, read beside the handler.
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM mail WHERE recipient = "
                                               "'pc02' AND subject = 'hello'"),
             1);
    QVERIFY(QString::fromStdString(response.body).contains(QStringLiteral("送信しました。")));
}

QTEST_GUILESS_MAIN(TestServerService)
#include "tst_server_service.moc"
