// The server's pages in this process, on a store in a temporary folder: every refusal of a
// press answers its status and status text on a usable mail page, and stores nothing.
#include "ServerTestKit.h"
#include "account_book.h"
#include "classroom.h"
#include "lesson.h"
#include "mail_reader.h"
#include "pupil_pages.h"
#include "routes.h"
#include "teacher_accounts.h"
#include "teacher_auth.h"
#include "teacher_boards.h"
#include "teacher_mail.h"
#include "teacher_privacy.h"
#include "teacher_rooms.h"
#include "teacher_sign_in.h"
#include "text.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>

using namespace pelirow::server;

namespace {

// The value of a step of the set-up; the test stops with why there is none.
template <typename T> T take(Result<T> result)
{
    // An exception is used because QVERIFY and QCOMPARE leave by a plain return, which a function
    // with a result cannot do. Qt Test reports the exception as a failure of the running check.
    if (!result)
        throw std::runtime_error(result.error());
    // The value is moved out so that types without a copy can be taken too.
    return std::move(*result);
}

// The classroom and every page, as the server makes them, on a fresh store.
struct Handler {
    // The order matters: the store is opened and its state read, the classroom is made and given
    // that state, the store is started, and only then come the page objects, which are handed the
    // classroom. A step that fails throws, so a check never goes on with half a server.
    explicit Handler(const std::string& folder, RoomLimits limits = {},
                     Classroom::Clock clock = &Classroom::wallClock,
                     const std::string& database = {},
                     std::vector<std::pair<std::string, std::string>> fixedAddresses = {})
    {
        // Most checks leave `database` empty and later count rows by the folder alone; the
        // PostgreSQL check passes the address of its database here.
        store = take(Store::open(folder, database));
        StoredState state = take(store->load());
        cookies = std::make_unique<ComputerCookies>(take(store->computerCookieKey()));
        reader = take(MailReader::open(*store));
        classroom = std::make_unique<Classroom>(
            io, *store, Classroom::Settings{limits, 3600, 60, 0, std::move(fixedAddresses)},
            std::move(clock));
        // The stored state goes in before any page object exists, so the first request already
        // meets the rooms, names and mail of an earlier Handler on the same folder.
        if (const Result<> restored = classroom->restore(state); !restored)
            throw std::runtime_error(restored.error());
        store->start();
        pupils = std::make_unique<PupilPages>(*classroom, *cookies, false);
        signIn =
            std::make_unique<TeacherSignIn>(io, *classroom, TeacherSignIn::Settings{folder, false});
        boards = std::make_unique<TeacherBoards>(*classroom, *cookies);
        teacherRooms = std::make_unique<TeacherRooms>(*classroom, false);
        teacherMail = std::make_unique<TeacherMail>(*classroom, *reader);
        accounts = std::make_unique<TeacherAccounts>(*classroom, *signIn, *reader);
        privacy = std::make_unique<TeacherPrivacy>(
            *classroom, TeacherPrivacy::Settings{folder, 1, LogPeer::Full, {}});
        // Made last, because it is handed the classroom and the page objects made above.
        routes = std::make_unique<Routes>(Routes::Handlers{*classroom, *pupils, *signIn, *boards,
                                                           *teacherRooms, *teacherMail, *accounts,
                                                           *privacy},
                                          false);
    }
    // Routes go first, then the accounts page, which was handed the sign-in and the reader, and
    // then those two. The store is stopped while the classroom still exists. What is left is
    // destroyed in reverse order of declaration, so the classroom goes before the store, and `io`
    // last.
    ~Handler()
    {
        routes.reset();
        accounts.reset();
        signIn.reset();
        reader.reset();
        store->stop();
    }

    // Hands the request over and runs the loop until its reply came (a send's, after its commit).
    Response handle(Request request)
    {
        // No value means no reply yet. A reply may come within the call to routes or later from
        // the loop, and both ways end here.
        std::optional<Response> answer;
        routes->handle(std::move(request), [&](Response response) { answer = response; });
        // An io_context that ran out of work counts as stopped, and run_one would return 0 at
        // once. The restart makes it usable for the next request.
        io.restart();
        // One handler runs at a time, so the loop ends as soon as the reply is there. Work queued
        // behind it may still wait, which is why a check calls settle() before it counts rows that
        // the reply did not wait for.
        while (!answer && io.run_one() > 0) {
        }
        // Status 0 stands for a loop that ran dry without a reply; it matches no status that a
        // check expects.
        return answer.value_or(Response{0});
    }
    // A request of a signed-in teacher: the session's cookie and, in a post's body, "{token}"
    // standing for the form token.
    Response teacher(const std::string& method, const std::string& target, std::string body = {})
    {
        Request request;
        request.method = method;
        request.target = target;
        request.peer = "127.0.0.1";
        request.cookie = teacherCookie;
        request.acceptLanguage = acceptLanguage;
        if (method == "POST") {
            request.contentType = "application/x-www-form-urlencoded";
            // The first "{token}" is replaced, 7 being its length. A body without the mark goes
            // out as written, which is how a check can send an old token such as token=0000.
            if (const auto at = body.find("{token}"); at != std::string::npos)
                body.replace(at, 7, formToken);
            request.body = std::move(body);
        }
        return handle(std::move(request));
    }
    // Runs the loop until everything recorded so far is committed.
    void settle()
    {
        bool stored = false;
        // The flag tells that the write is over, not how it went: the callback's argument is not
        // looked at. Checks learn the outcome from the rows they count afterwards.
        classroom->afterStored([&](bool) { stored = true; });
        io.restart();
        while (!stored && io.run_one() > 0) {
        }
    }
    // Signs in as `name` with `password`, set beforehand in the data folder.
    bool signInAsTeacher(const std::string& password, const std::string& name = "admin")
    {
        // Name and password go into the body unencoded, so the caller passes them as a form would:
        // "correct+horse+battery" for the password "correct horse battery".
        const Response signedIn =
            teacher("POST", "/teacher/sign-in", "name=" + name + "&password=" + password);
        // The cookie is kept without its attributes: of "pelirow_teacher=abc; Path=/" the part up
        // to the semicolon is what a browser sends back. The `name` in this loop is the header's
        // and hides the account's.
        for (const auto& [name, value] : signedIn.headers)
            if (name == "Set-Cookie" && value.starts_with("pelirow_teacher="))
                teacherCookie = value.substr(0, value.find(';'));
        // Fetched with the new cookie, because the form token is read from a form on the signed-in
        // teacher's home page. Without a token field there, the sign-in counts as failed.
        const std::string home = teacher("GET", "/teacher/").body;
        const std::string marker = "name=\"token\" value=\"";
        const auto at = home.find(marker);
        if (at == std::string::npos)
            return false;
        // The value runs from the end of the marker to the next quote. The marker has 20
        // characters, so with it at 100 and the closing quote at 136, the token starts at 120 and
        // is 136 - 100 - 20 = 16 long.
        formToken = home.substr(at + marker.size(),
                                home.find('"', at + marker.size()) - at - marker.size());
        return !formToken.empty();
    }
    // A pupil's page of the root room, from the computer at 127.0.0.1: with the program's
    // cookie `computer`, or none.
    Response pupilGet(const std::string& target, const std::string& computer = {})
    {
        Request request;
        request.method = "GET";
        request.target = target;
        request.peer = "127.0.0.1";
        // Left out, the cookie makes the request that of a plain browser, which the lesson's board
        // treats differently from a computer with the program.
        if (!computer.empty())
            request.cookie = std::string(kComputerCookie) + "=" + computer;
        return handle(std::move(request));
    }
    // Sends the pupil's mail form, whose body must already be form-encoded. With an empty `to` it
    // only asks for mail, and that also lists the name in `own` in the room; with a recipient it
    // is a send.
    Response press(const std::string& body, const std::string& computer = {})
    {
        Request request;
        request.method = "POST";
        request.target = "/webmail/webmail.php";
        request.contentType = "application/x-www-form-urlencoded";
        request.peer = "127.0.0.1";
        request.body = body;
        if (!computer.empty())
            request.cookie = std::string(kComputerCookie) + "=" + computer;
        return handle(std::move(request));
    }

    // Declared first so that it is destroyed last, after the classroom and the sign-in that were
    // handed it.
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
    std::unique_ptr<TeacherAccounts> accounts;
    std::unique_ptr<TeacherPrivacy> privacy;
    std::unique_ptr<Routes> routes;
    // The whole "name=value" pair as sent in the Cookie header. It is empty before the first
    // sign-in, and a later sign-in under another name replaces it together with formToken, so one
    // Handler can play several accounts in turn.
    std::string teacherCookie;
    std::string formToken;
    // Sent with the teacher's requests; the audit check changes it to read the same row in
    // Japanese and in English.
    std::string acceptLanguage;
};

} // namespace

// Each check works in a temporary folder of its own, so rows and rooms of one cannot reach
// another. What they share is m_hash, which depends on the password alone.
class TestServerService : public QObject {
    Q_OBJECT

private slots:
    void refusalsAnswerOnAUsablePageAndStoreNothing_data();
    void refusalsAnswerOnAUsablePageAndStoreNothing();
    void aSendIsStoredBeforeItsReply();
    void teachersRefusedPostsChangeNothing_data();
    void teachersRefusedPostsChangeNothing();
    void theAnonymousLessonSwitchesOnAnEmptyBoardAndStoresCountsAlone();
    void rolesReachTheirRoomsAlone_data();
    void rolesReachTheirRoomsAlone();
    void sessionsOutliveARestartButNotTheAbsoluteLimit();
    void accountsAreManagedWithinTheirSchool();
    void eachChangeWritesItsAuditRow_data();
    void eachChangeWritesItsAuditRow();
    void everyChangeOfTheTeachersPagesListsItsAuditedFields();
    void aLongJapaneseValueIsStoredCutOnPostgres();
    void lessonStepsCountTheRoomsComputersAlone_data();
    void lessonStepsCountTheRoomsComputersAlone();
    void theRoomsNamesChangeOnItsPage_data();
    void theRoomsNamesChangeOnItsPage();
    void mailToTheTeacherIsReadOneByOne();
    void aRoomOfNoSchoolSaysItNeedsOne();

private:
    std::string m_hash; // of kRolePassword, made once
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
    // The name has 16 characters. With `to` empty the press is no send, so it counts as a poll
    // although the form could be read.
    QTest::newRow("own address too long")
        << QByteArray("own=abcdefghijklmnop&to=") << 400 << "自分のアドレスが正しくありません"
        << "own address" << false;
    QTest::newRow("own address reserved")
        << QByteArray("own=spam_Mail&to=pc02") << 400 << "自分のアドレスには使えません"
        << "own address reserved" << true;
    // %EF%BC%BF is the full-width low line U+FF3F. The name differs from spam_Mail in its bytes
    // but looks the same to a pupil, so it has a refusal of its own beside the reserved name
    // itself.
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
        << "own=pc01&to=pc01&body=b&subject=" + QByteArray(201, 'x') << 400 << "件名が長すぎます"
        << "subject too long" << true;
    // %07 decodes to the control character BEL. The percent form is valid and so is the UTF-8, so
    // it is the check of the body that refuses it.
    QTest::newRow("control character in the body")
        << QByteArray("own=pc01&to=pc01&subject=s&body=a%07b") << 400 << "使えない文字"
        << "body characters" << true;
    // Nobody has opened the mail page as pc40 in this fresh room, so the name is not listed and
    // the mail would wait for no one.
    QTest::newRow("recipient nobody in the room has")
        << QByteArray("own=pc01&to=pc40&subject=s&body=b") << 400
        << "そのアドレスはこの部屋にありません"
        << "recipient unknown" << true;
    // The form is refused as a whole because it is unclear which `own` is meant. That comes before
    // the recipient is read, so the press counts as a poll even though it names pc03.
    QTest::newRow("field given twice")
        << QByteArray("own=pc01&own=pc02&to=pc03") << 400 << "送信の形式が正しくありません"
        << "repeated field" << false;
    // The byte FF occurs nowhere in UTF-8. This too is found before the fields are used, hence
    // `send` is false with a recipient given.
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
        // The block ends the Handler, and with it stops the store, before the rows are counted; a
        // mail still on its way to the disk would show up in the count below.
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
        // The page must carry a token for its form, so that the pupil can correct the entry and
        // press again.
        QVERIFY(!page.token().isEmpty());
        // A refused press does not list the sender either: in the rows with own=pc01 the name is
        // valid, and still the room knows no address afterwards.
        QVERIFY(handler.classroom->rooms().addresses("").empty());
    }
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM mail"), 0);
}

void TestServerService::aSendIsStoredBeforeItsReply()
{
    QTemporaryDir dir;
    Handler handler(dir.path().toStdString());
    QCOMPARE(handler.press("own=pc02&to=").status, 200u); // the recipient, listed
    // pc02 must have been listed by the press before this one, or the send would be refused with
    // "recipient unknown".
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

// The rows are posted by a signed-in district account, so what refuses them is the request itself
// and not the account's role. Most need the room r1, which the check makes first, and name
// something in it that does not exist.
void TestServerService::teachersRefusedPostsChangeNothing_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path"); // after /teacher/
    QTest::addColumn<QByteArray>("body"); // "{token}": the session's form token
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text"); // part of what the page says
    QTest::addColumn<QString>("note"); // the log's words
    const QByteArray post = "POST";
    // %2F decodes to a slash, so the name asked for is "a/b".
    QTest::newRow("bad room name")
        << post << QByteArray("make-room") << QByteArray("token={token}&room=a%2Fb") << 400
        << "部屋の名前は"
        << "bad room name";
    QTest::newRow("removing a room unconfirmed")
        << post << QByteArray("remove-room") << QByteArray("token={token}&room=r1") << 400
        << "確認がない"
        << "not confirmed";
    // The first room has the empty name, so `room=` names it. It is refused even with the
    // confirmation given.
    QTest::newRow("removing the first room")
        << post << QByteArray("remove-room") << QByteArray("token={token}&room=&confirm=yes") << 400
        << "最初の部屋は消せません"
        << "root room";
    QTest::newRow("removing a room there is none of")
        << post << QByteArray("remove-room") << QByteArray("token={token}&room=r9&confirm=yes")
        << 404 << "何も変わっていません"
        << "unknown room";
    // The page speaks of 0 to 3650 days; 3651 is the first number past that range.
    QTest::newRow("days to keep out of range")
        << post << QByteArray("keep-days") << QByteArray("token={token}&days=3651") << 400
        << "0〜3650"
        << "keep days: bad number";
    QTest::newRow("notice to an address not listed")
        << post << QByteArray("notice")
        << QByteArray("token={token}&room=r1&to=ghost&subject=s&body=b") << 400
        << "一覧にありません"
        << "notice: unknown recipient";
    QTest::newRow("notice in a room there is none of")
        << post << QByteArray("notice") << QByteArray("token={token}&room=r9&subject=s&body=b")
        << 404 << "その部屋はありません"
        << "unknown room";
    QTest::newRow("withdrawing no mail")
        << post << QByteArray("withdraw") << QByteArray("token={token}&room=r1&id=x") << 404
        << "そのメールはありません"
        << "no such mail";
    QTest::newRow("giving an address to no computer")
        << post << QByteArray("give-address")
        << QByteArray("token={token}&room=r1&address=pc01&computer=c") << 404
        << "記録はもうありません"
        << "give address: no such conflict";
    QTest::newRow("removing a row not on the board")
        << post << QByteArray("remove-row")
        << QByteArray("token={token}&room=r1&row=zz&confirm=yes") << 404 << "その行は表にありません"
        << "unknown row";
    QTest::newRow("filing a lesson without a class name")
        << post << QByteArray("new-lesson") << QByteArray("token={token}&room=r1&label=") << 400
        << "クラス名は"
        << "board";
    // The session is valid and the token is not, which answers 403 with the note "form token".
    // Checks on roles must tell this from the 403 for a missing right.
    QTest::newRow("an old form token")
        << post << QByteArray("clear-room") << QByteArray("token=0000&room=r1&confirm=yes") << 403
        << "フォームが古くなっています"
        << "form token";
    QTest::newRow("an anonymous lesson in a room there is none of")
        << post << QByteArray("anonymous-lesson") << QByteArray("token={token}&room=r9&anonymous=1")
        << 404 << "その部屋はありません"
        << "unknown room";
    // Board is a page to read. Posting to it answers 405 even with the right token, and the next
    // row has the reverse case, a change asked for by GET.
    QTest::newRow("a page read only, posted")
        << post << QByteArray("board") << QByteArray("token={token}&room=r1") << 405 << "GET だけ"
        << "method not allowed";
    QTest::newRow("a change, read") << QByteArray("GET") << QByteArray("make-room?room=r2")
                                    << QByteArray() << 405 << "POST だけ"
                                    << "method not allowed";
    QTest::newRow("no such page") << QByteArray("GET") << QByteArray("nothing-here") << QByteArray()
                                  << 404 << "このアドレスのページはありません"
                                  << "not found";
}

void TestServerService::teachersRefusedPostsChangeNothing()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QString, note);
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    // The password is set before the Handler is made. It belongs to the account "admin", the name
    // that signInAsTeacher uses when none is given.
    QVERIFY(setTeacherPassword(folder, "correct horse battery").has_value());
    Handler handler(folder);
    QVERIFY(handler.signInAsTeacher("correct+horse+battery"));
    QCOMPARE(handler.teacher("POST", "/teacher/make-room", "token={token}&room=r1").status, 303u);
    // Taken after r1 was made, so that the comparison below covers what the refused request alone
    // did.
    const auto rooms = handler.classroom->rooms().roomNames();

    const Response response =
        handler.teacher(method.toStdString(), "/teacher/" + path.toStdString(), body.toStdString());
    QCOMPARE(int(response.status), status);
    QCOMPARE(QString::fromStdString(response.note), note);
    QVERIFY2(QString::fromStdString(response.body).contains(text), response.body.c_str());
    // Refusals are counted under the teacher's pages too, including the one for a path that does
    // not exist.
    QCOMPARE(response.route, RouteClass::Teacher);
    // Every page of the teacher's is kept by no cache and carries the teacher's policy.
    QVERIFY(response.noStore);
    // Nothing changed, in memory or in the store.
    QCOMPARE(handler.classroom->rooms().roomNames(), rooms);
    QCOMPARE(handler.classroom->keepDays(), 0);
    // Without the wait, a row written in error could still be on its way and the counts would pass
    // too early.
    handler.settle();
    // The one row is r1, made above; the first room is there without a row of its own.
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM room"), 1);
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM setting WHERE name = "
                                               "'keep_days'"),
             0);
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM mail"), 0);
}

void TestServerService::theAnonymousLessonSwitchesOnAnEmptyBoardAndStoresCountsAlone()
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    QVERIFY(setTeacherPassword(folder, "correct horse battery").has_value());
    Handler handler(folder);
    QVERIFY(handler.signInAsTeacher("correct+horse+battery"));
    // Its pupil is a browser without the program's cookie, which this room counts.
    handler.classroom->setCountsBrowsers("", true);
    // `what` is a column or an aggregate put into the query as it stands. Lesson 0 is the one
    // still on the board; filing moves its counts to the number of the filed lesson.
    const auto anonymousCount = [&](const char* what) {
        return servertest::countRows(dir.path(), ("SELECT " + std::string(what) +
                                                  " FROM anonymous_count WHERE room = '' "
                                                  "AND lesson_id = 0")
                                                     .c_str());
    };

    // A step on the board: the switch is refused on the board's page, and nothing changes.
    QCOMPARE(handler.pupilGet("/lesson/offer.html").status, 200u);
    // The switch needs an empty board, because the row already there belongs to a computer and the
    // anonymous lesson keeps none. The answer is 409 and the row stays.
    const Response refused =
        handler.teacher("POST", "/teacher/anonymous-lesson", "token={token}&room=&anonymous=1");
    QCOMPARE(refused.status, 409u);
    QCOMPARE(QString::fromStdString(refused.note),
             QStringLiteral("anonymous lesson: board not empty"));
    QVERIFY(refused.body.find("匿名のレッスンを切り替えていません") != std::string::npos);
    QVERIFY(refused.body.find("<td class=\"who\">（名前なし・IPアドレス 127.0.0.1）</td>") !=
            std::string::npos);
    QVERIFY(!handler.classroom->lessons().anonymous(""));
    handler.settle();
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM anonymous_room"), 0);
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM lesson_row"), 1);

    // Filed, the board is empty: the switch goes on, on disk before the reply.
    QCOMPARE(handler.teacher("POST", "/teacher/new-lesson", "token={token}&room=&label=1").status,
             303u);
    const Response on =
        handler.teacher("POST", "/teacher/anonymous-lesson", "token={token}&room=&anonymous=1");
    QCOMPARE(on.status, 303u);
    QCOMPARE(on.location, std::string("/teacher/board?room=&done=anonymous-on"));
    // Counted without settle(): the reply to the switch comes after its commit, and a wait here
    // would hide it if that changed.
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM anonymous_room"), 1);
    const std::string board = handler.teacher("GET", on.location).body;
    QVERIFY(board.find("<strong>匿名のレッスン</strong>") != std::string::npos);
    QVERIFY(board.find("匿名のレッスンにしました。") != std::string::npos);
    // The form now offers the opposite, 0, so the same control switches the anonymous lesson off
    // again.
    QVERIFY(board.find("name=\"anonymous\" value=\"0\"") != std::string::npos);

    // A pupil takes every step, twice; the mail to spam_Mail is answered, counted once, and
    // neither it nor the teacher's explanation is stored.
    QCOMPARE(handler.press("own=pc01&to=").status, 200u);
    // Two rounds show that a repeated step is not counted twice: both come from the same computer,
    // and the counts below are still 1.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(handler.pupilGet("/lesson/offer.html").status, 200u);
        QCOMPARE(handler.pupilGet("/lesson/send_spam_mail.html").status, 200u);
        // The subjects are kaiin0 and kaiin1 and the body is tel0123, words that the queries below
        // can look for in the mail table.
        const Response sent = handler.press("own=pc01&to=spam_Mail&subject=kaiin" +
                                            std::to_string(round) + "&body=tel0123");
        QCOMPARE(sent.status, 200u);
        QCOMPARE(sent.note.substr(0, 4), std::string("send"));
        // The note goes to the log, so it may say that something was sent but not to whom.
        QVERIFY(sent.note.find("spam_Mail") == std::string::npos);
        const Response told = handler.pupilGet("/lesson/report.html");
        QCOMPARE(told.status, 200u);
        // The request for the report page is marked to be left out of the request log.
        QVERIFY(told.unlogged);
    }
    handler.settle();
    // One computer, and 1 for each of the four steps, although offer, sending page, mail and
    // report were all taken twice.
    QVERIFY(handler.classroom->lessons().counts("") == (LessonCounts{1, {1, 1, 1, 1}}));
    QCOMPARE(anonymousCount("computers"), 1);
    QCOMPARE(anonymousCount("sent_count"), 1);
    // These tables would hold the mail to spam_Mail, a computer's row, a pupil's name or a send
    // under way. All four must stay empty, or the lesson would not be anonymous.
    for (const char* table : {"spam_mail", "lesson_row", "lesson_name", "pending_send"})
        QCOMPARE(servertest::countRows(dir.path(),
                                       ("SELECT count(*) FROM " + std::string(table)).c_str()),
                 0);
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM mail"), 0);
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM mail WHERE subject LIKE "
                                               "'kaiin%' OR body LIKE '%0123%'"),
             0);

    // Counted: it cannot be switched off until the board is filed.
    QCOMPARE(handler.teacher("POST", "/teacher/anonymous-lesson", "token={token}&room=&anonymous=0")
                 .status,
             409u);
    QVERIFY(handler.classroom->lessons().anonymous(""));
    QCOMPARE(handler.teacher("POST", "/teacher/new-lesson", "token={token}&room=&label=2").status,
             303u);
    // Filing takes the counts off the board: nothing is left under lesson 0. They are found under
    // lesson 2, since the lesson labelled 1 was filed earlier in this check.
    QCOMPARE(anonymousCount("count(*)"), 0);
    QCOMPARE(servertest::countRows(dir.path(),
                                   "SELECT computers FROM anonymous_count WHERE lesson_id = 2"),
             1);
    const Response off =
        handler.teacher("POST", "/teacher/anonymous-lesson", "token={token}&room=&anonymous=0");
    QCOMPARE(off.status, 303u);
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM anonymous_room"), 0);
    // Off again: the next step is a row of its computer.
    QCOMPARE(handler.pupilGet("/lesson/offer.html").status, 200u);
    handler.settle();
    // The pupil's computer now has an ordinary row, in memory and on disk, so switching back
    // leaves no trace of the anonymous counting.
    QCOMPARE(handler.classroom->lessons().rows("").size(), std::size_t(1));
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM lesson_row"), 1);
}

namespace {

// As a form sends it; the accounts' password is "correct horse battery".
const std::string kRolePassword = "correct+horse+battery";
// The plain text is for hashing, the form-encoded one above for signing in. The two must be
// changed together, or no role account can sign in.
const std::string kRolePasswordText = "correct horse battery";

// Accounts of two schools: north has the rooms r1 (given to its teacher and observer) and r2,
// south has r3.
Result<> writeRoleAccounts(const std::string& folder, const std::string& hash)
{
    // The callback replaces the whole list, so the folder holds exactly these five accounts
    // whatever was there. They share one hash and therefore one password. The map drops the list
    // from the result, as callers only ask whether it worked.
    return changeAccounts(
               folder,
               [&](AccountList& entries) -> Result<> {
                   // An account names its school and its rooms. The district account has neither,
                   // and the school account no rooms, because it reaches those of its school;
                   // teachers and observers reach just the rooms listed.
                   entries = {
                       {{"admin", Role::District, {}, {}}, hash, false},
                       {{"north-head", Role::School, "north", {}}, hash, false},
                       {{"north-teacher", Role::Teacher, "north", {"r1"}}, hash, false},
                       {{"north-observer", Role::Observer, "north", {"r1"}}, hash, false},
                       {{"south-teacher", Role::Teacher, "south", {"r3"}}, hash, false},
                   };
                   return {};
               })
        .map([](const AccountList&) {});
}

// What the store holds that a teacher's page may change.
QString storedState(const QString& folder)
{
    // Row counts joined by spaces, so that two neighbouring numbers cannot be read as one. A row
    // that changed in place does not show. The audit table is among them, so a refused request
    // must not leave a row there either.
    QString state;
    for (const char* sql : {"SELECT count(*) FROM room", "SELECT count(*) FROM paused_room",
                            "SELECT count(*) FROM setting", "SELECT count(*) FROM mail",
                            "SELECT count(*) FROM lesson", "SELECT count(*) FROM anonymous_room",
                            "SELECT count(*) FROM room_school", "SELECT count(*) FROM audit"})
        state += QString::number(servertest::countRows(folder, sql)) + " ";
    return state;
}

} // namespace

void TestServerService::rolesReachTheirRoomsAlone_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("body"); // "{room}" stands for the room
    QTest::addColumn<QString>("room");
    QTest::addColumn<bool>("allowed");

    // Every page a teacher's account reaches a room by, with what it does there.
    enum Does { See, ReadText, Run, Manage, Settings, Teachers, Audit };
    // One request a role may or may not make. `does` is what the expectation is worked out from,
    // so a page is placed by its effect and not by its name.
    struct Page {
        const char* method;
        const char* target;
        const char* body;
        Does does;
    };
    // 29 pages, tried by 4 accounts in 3 rooms, make 348 rows. A new teacher's page that reaches a
    // room belongs in this list too, or its rights go untested.
    const Page pages[] = {
        {"GET", "board?room={room}", "", See},
        {"GET", "board.csv?room={room}", "", See},
        {"GET", "projector?room={room}", "", See},
        {"GET", "history?room={room}", "", See},
        {"GET", "mail?room={room}", "", ReadText},
        {"GET", "addresses?room={room}", "", Run},
        {"GET", "remove-row?room={room}&row=x", "", Run},
        {"POST", "pause-sending", "token={token}&room={room}&paused=1", Run},
        {"POST", "new-lesson", "token={token}&room={room}&label=3A", Run},
        {"POST", "anonymous-lesson", "token={token}&room={room}&anonymous=1", Run},
        {"POST", "notice", "token={token}&room={room}&to=&subject=s&body=b", Run},
        {"POST", "release-address", "token={token}&room={room}&address=pc01", Run},
        {"POST", "give-address", "token={token}&room={room}&address=pc01&computer=x", Run},
        {"POST", "remove-address", "token={token}&room={room}&address=pc01", Run},
        {"POST", "add-address", "token={token}&room={room}&address=pc01", Run},
        {"POST", "rename-address", "token={token}&room={room}&address=pc01&to=pc02", Run},
        {"POST", "count-browsers", "token={token}&room={room}&counted=1", Run},
        {"POST", "remove-row", "token={token}&room={room}&row=x&confirm=yes", Run},
        {"POST", "withdraw", "token={token}&room={room}&id=999", Run},
        {"GET", "clear-room?room={room}", "", Manage},
        {"POST", "clear-room", "token={token}&room={room}&confirm=yes", Manage},
        {"GET", "remove-room?room={room}", "", Manage},
        {"POST", "remove-room", "token={token}&room={room}&confirm=yes", Manage},
        {"POST", "make-room", "token={token}&room={room}", Manage},
        {"POST", "room-school", "token={token}&room={room}&school=east", Settings},
        {"POST", "keep-days", "token={token}&days=5", Settings},
        {"GET", "accounts", "", Teachers},
        {"GET", "audit", "", Audit},
        {"GET", "audit.csv", "", Audit},
    };
    // Who may do what, where: in a room given to the account, in another room of its school,
    // in a room of another school.
    enum Where { Given, OwnSchool, OtherSchool };
    // The expectation is worked out here from the roles, independently of the server. For example,
    // north-teacher posting a notice gives Run: true in r1, false in r2 and r3, while north-head
    // is allowed it in r1 and r2.
    const auto allowed = [](const QString& account, Does does, Where where) {
        if (account == "admin")
            return true;
        // Accounts and audit are allowed in all three rooms because they are pages of the school
        // and not of a room. Settings stay with the district, even for a room of the account's own
        // school.
        if (account == "north-head")
            return does == Teachers || does == Audit || (does != Settings && where != OtherSchool);
        if (where != Given)
            return false;
        if (account == "north-observer")
            return does == See;
        // A teacher runs the lesson in the room given to it but neither clears nor removes it.
        // Teachers and Audit fall through to false as well, so those pages are closed to it.
        return does == See || does == ReadText || does == Run;
    };
    for (const QString account : {"admin", "north-head", "north-teacher", "north-observer"})
        for (const auto& [room, where] :
             {std::pair{"r1", Given}, std::pair{"r2", OwnSchool}, std::pair{"r3", OtherSchool}})
            for (const Page& page : pages) {
                // make-room names a room to make: another one of the same school.
                const QString named =
                    QString(page.target) == "make-room" ? QString(room) + "b" : QString(room);
                // The row is named after the account, the method, the page without its query, and
                // the room, for example "north-teacher POST notice in r2".
                QTest::addRow("%s %s %s in %s", qPrintable(account), page.method,
                              qPrintable(QString(page.target).section('?', 0, 0)), room)
                    << account << page.method << QString(page.target).replace("{room}", named)
                    << QString(page.body).replace("{room}", named) << named
                    << allowed(account, page.does, where);
            }
}

// For every page that reaches a room, each role in a room given to it, in another room of its
// school, and in a room of another school: allowed, or refused with 403 and nothing changed.
void TestServerService::rolesReachTheirRoomsAlone()
{
    QFETCH(QString, account);
    QFETCH(QString, method);
    QFETCH(QString, target);
    QFETCH(QString, body);
    QFETCH(QString, room);
    QFETCH(bool, allowed);
    QTemporaryDir dir;
    // Kept in the test object, so one hash serves all 348 rows of this check and the other checks
    // that need it.
    if (m_hash.empty())
        m_hash = take(hashTeacherPassword(kRolePasswordText));
    QVERIFY(writeRoleAccounts(dir.path().toStdString(), m_hash).has_value());
    Handler handler(dir.path().toStdString());
    // The rooms are made directly in the classroom and not through the teacher's page, because
    // three of the four accounts may not make all of them.
    handler.classroom->makeRoom("r1", "north");
    handler.classroom->makeRoom("r2", "north");
    handler.classroom->makeRoom("r3", "south");
    // make-room's room: of the same school, already there, so that school accounts reach it.
    if (room.endsWith('b'))
        handler.classroom->makeRoom(room.toStdString(), room.startsWith("r3") ? "south" : "north");
    handler.settle();
    QVERIFY(handler.signInAsTeacher(kRolePassword, account.toStdString()));
    // What the sign-in stores is waited for before the state is taken, so that it cannot be
    // mistaken for an effect of the request.
    handler.settle();
    const QString before = storedState(dir.path());
    const auto rooms = handler.classroom->rooms().roomNames();

    std::string sent = body.toStdString();
    const Response response =
        handler.teacher(method.toStdString(), "/teacher/" + target.toStdString(), sent);
    handler.settle();
    // Status and note are both looked at, because a wrong form token or a missing session also
    // answers 403. Any other answer counts as allowed: withdrawing mail 999 may well find nothing,
    // but the role was let through to look.
    const bool refused = response.status == 403 && response.note == "not allowed";
    QVERIFY2(refused != allowed, qPrintable(QString::number(response.status) + " " +
                                            QString::fromStdString(response.note)));
    if (refused) {
        QVERIFY(QString::fromStdString(response.body).contains("権限がありません"));
        QCOMPARE(storedState(dir.path()), before);
        QCOMPARE(handler.classroom->rooms().roomNames(), rooms);
        // A pause is also looked up in memory, where it would take effect for the pupils at once.
        QVERIFY(!handler.classroom->rooms().sendingPaused(room.toStdString()));
    }
}

void TestServerService::sessionsOutliveARestartButNotTheAbsoluteLimit()
{
    QTemporaryDir dir;
    if (m_hash.empty())
        m_hash = take(hashTeacherPassword(kRolePasswordText));
    QVERIFY(writeRoleAccounts(dir.path().toStdString(), m_hash).has_value());
    // The clock reads this variable by reference, so moving `now` moves the time of both Handlers
    // without waiting.
    std::int64_t now = 1'800'000'000;
    const Classroom::Clock clock = [&now] { return now; };
    std::string cookie;
    std::string token;
    {
        Handler handler(dir.path().toStdString(), {}, clock);
        handler.classroom->makeRoom("r1", "north");
        QVERIFY(handler.signInAsTeacher(kRolePassword, "north-teacher"));
        cookie = handler.teacherCookie;
        token = handler.formToken;
        // The session must be on disk before the first Handler ends, since the second one learns
        // of it from the store alone.
        handler.settle();
    }
    // The same browser, after a restart: still signed in, and its forms still work.
    Handler restarted(dir.path().toStdString(), {}, clock);
    // No new sign-in: cookie and form token are carried over as a browser with an open page would
    // do.
    restarted.teacherCookie = cookie;
    restarted.formToken = token;
    now += 20 * 60;
    QCOMPARE(restarted.teacher("GET", "/teacher/board?room=r1").status, 200u);
    QCOMPARE(restarted.teacher("POST", "/teacher/pause-sending", "token={token}&room=r1&paused=1")
                 .status,
             303u);
    // An open board asks every few seconds; at the absolute limit it is signed out all the same.
    const std::int64_t signedIn = now - 20 * 60;
    // The board is asked for once a minute, from 1205 to 43145 seconds after the sign-in, 700
    // times in all. Each request shows activity, so a session that only ended when idle would last
    // for ever here.
    for (now += 5; now < signedIn + 12 * 3600; now += 60)
        QVERIFY2(restarted.teacher("GET", "/teacher/board?room=r1&part=1").status == 200,
                 qPrintable(QString::number(now - signedIn)));
    // Exactly 12 hours, 43200 seconds, is already too late: the limit itself is outside the
    // session.
    now = signedIn + 12 * 3600;
    const Response after = restarted.teacher("GET", "/teacher/board?room=r1&part=1");
    QCOMPARE(after.status, 403u);
    QCOMPARE(after.note, std::string("not signed in"));
    restarted.settle();
    // The expired session is deleted from the store, not merely refused, so another restart could
    // not bring it back.
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM teacher_session"), 0);
    // A change is a row of the audit trail, with who made it.
    QCOMPARE(servertest::countRows(dir.path(),
                                   "SELECT count(*) FROM audit WHERE account = 'north-teacher' "
                                   "AND role = 'teacher' AND school = 'north' AND room = 'r1' AND "
                                   "what = '@pause-sending paused=1'"),
             1);
}

// A school's account makes, changes and removes its own school's accounts below it, and no
// other; the last district account stays.
void TestServerService::accountsAreManagedWithinTheirSchool()
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    if (m_hash.empty())
        m_hash = take(hashTeacherPassword(kRolePasswordText));
    QVERIFY(writeRoleAccounts(folder, m_hash).has_value());
    // The accounts are read from the folder anew at each call, so the check sees what was written
    // and not what the server holds in memory.
    const auto accountFile = [&] { return take(readAccounts(folder)); };
    const AccountList before = accountFile();
    Handler handler(folder);
    QVERIFY(handler.signInAsTeacher(kRolePassword, "north-head"));
    // Adds the token and waits for the store, so that rows and accounts can be looked at straight
    // after a post.
    const auto post = [&](const std::string& page, const std::string& fields) {
        const Response r = handler.teacher("POST", "/teacher/" + page, "token={token}&" + fields);
        handler.settle();
        return r;
    };

    struct Refused {
        const char* page;
        const char* fields;
        unsigned status;
    };
    // A role above its own answers 403, as a matter of rights. The others answer 409: the name is
    // taken by an account out of reach, the name or password does not do, or the account to remove
    // is not one of its own.
    for (const Refused& refused : {
             // Taking over the district's account, or one of another school.
             Refused{"add-account", "name=admin&role=teacher&rooms=r1&password=long+enough+1", 409},
             Refused{"add-account", "name=south-teacher&role=teacher&password=long+enough+1", 409},
             // A role above its own.
             Refused{"add-account", "name=boss&role=district&password=long+enough+1", 403},
             Refused{"add-account", "name=bad%20name&role=teacher&password=long+enough+1", 409},
             Refused{"add-account", "name=short&role=teacher&password=short", 409},
             Refused{"remove-account", "name=south-teacher", 409},
             Refused{"remove-account", "name=admin", 409},
         }) {
        const Response r = post(refused.page, refused.fields);
        QVERIFY2(r.status == refused.status,
                 qPrintable(QString::number(r.status) + " " + refused.fields));
        // The number of accounts shows that none was added or removed. The admin's role is checked
        // besides, because overwriting that account would leave the number the same.
        QCOMPARE(accountFile().size(), before.size());
        QVERIFY(take(readAccount(folder, "admin"))->account.role == Role::District);
    }

    // Its own school's teacher, whatever school the form names.
    QCOMPARE(post("add-account",
                  "name=new-teacher&role=teacher&school=south&rooms=r1,r2&password=long+enough+1")
                 .status,
             303u);
    const auto added = take(readAccount(folder, "new-teacher"));
    QVERIFY(added);
    // The form said south; the new account belongs to north, the school of the account that made
    // it. A school account therefore cannot place a teacher elsewhere by changing the form.
    QCOMPARE(added->account.school, std::string("north"));
    QCOMPARE(added->account.rooms, (std::set<std::string>{"r1", "r2"}));
    // The form's "long+enough+1" must have been decoded before hashing, as the teacher will type
    // it with spaces.
    QVERIFY(checkTeacherPassword(added->passwordHash, "long enough 1"));
    QCOMPARE(servertest::countRows(dir.path(),
                                   "SELECT count(*) FROM audit WHERE account = "
                                   "'north-head' AND what LIKE '@add-account name=new-teacher %'"),
             1);
    QCOMPARE(post("remove-account", "name=new-teacher").status, 303u);
    QVERIFY(!take(readAccount(folder, "new-teacher")));

    // The district's account cannot remove itself while it is the last.
    QVERIFY(handler.signInAsTeacher(kRolePassword, "admin"));
    // The district account may otherwise remove accounts, but with itself gone nobody could reach
    // the district's settings any more. The answer is 409 and the page says that it is the last
    // one.
    const Response last = post("remove-account", "name=admin");
    QCOMPARE(last.status, 409u);
    QVERIFY(QString::fromStdString(last.body).contains("最後の district アカウント"));
}

// Each change of the teacher's pages is one row: who (account, role), on which room, and what
// as a key and the fields its route names, whatever else the form holds; shown in words of the
// reader's language.
void TestServerService::eachChangeWritesItsAuditRow_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("fields"); // posted after the token
    QTest::addColumn<QString>("room");   // of the row
    QTest::addColumn<QString>("stored"); // its `what`
    QTest::addColumn<QString>("ja");     // on the audit page, in Japanese
    QTest::addColumn<QString>("en");     // and in English
    // The longest part of a value that is kept is 120 bytes. This character takes 3 bytes in
    // UTF-8, so 40 of them fit exactly, and a value of 100 characters, 300 bytes, is cut to these
    // 40.
    const QString a40 = QString(40, QChar(0x3042));
    // `back` only says which page to return to, so it does not reach the row. The room is left out
    // of the text because it has a column of its own.
    QTest::newRow("pausing sending") << "pause-sending"
                                     << "room=r1&paused=1&back=mail"
                                     << "r1"
                                     << "@pause-sending paused=1"
                                     << "r1 の送信を止めました"
                                     << "Paused sending in r1";
    QTest::newRow("resuming sending") << "pause-sending"
                                      << "room=r1&paused=0"
                                      << "r1"
                                      << "@pause-sending paused=0"
                                      << "r1 の送信を再開しました"
                                      << "Resumed sending in r1";
    // `what` and `x` are no fields of this route and are dropped. Of the two `paused` the first
    // counts, for the change as for the row, so the trail cannot say something other than what
    // happened.
    QTest::newRow("a forged field is left out, a repeated one read as the page reads it")
        << "pause-sending"
        << "room=r1&paused=1&what=forged&paused=0&x=y"
        << "r1"
        << "@pause-sending paused=1"
        << "r1 の送信を止めました"
        << "Paused sending in r1";
    QTest::newRow("making a room") << "make-room"
                                   << "room=r9&school=north"
                                   << "r9"
                                   << "@make-room school=north"
                                   << "部屋 r9 を作りました（学校: north）"
                                   << "Made the room r9 (school: north)";
    QTest::newRow("the pupils' language")
        << "room-language"
        << "room=r2&language=en&back=board"
        << "r2"
        << "@room-language language=en"
        << "r2 の生徒のページの言語を「英語」にしました"
        << "Set the language of the pupils' pages of r2 to \"English\"";
    // The days to keep concern no single room, so the row's room is empty.
    QTest::newRow("the days to keep") << "keep-days"
                                      << "days=30"
                                      << ""
                                      << "@keep-days days=30"
                                      << "残す日数を 30 日にしました（0 はすべて残す）"
                                      << "Set the days to keep to 30 (0 keeps everything)";
    QTest::newRow("removing an account") << "remove-account"
                                         << "name=north-observer&role=district"
                                         << ""
                                         << "@remove-account name=north-observer"
                                         << "アカウント north-observer を消しました"
                                         << "Removed the account north-observer";
    QTest::newRow("a long Japanese value cut at a character")
        << "release-address"
        << "room=r1&address=" + QString(100, QChar(0x3042)) << "r1"
        << "@release-address address=" + a40
        << "r1 の名前 " + a40 + " をコンピュータから解放しました"
        << "Released the name " + a40 + " of r1 from its computer";
    // NUL, CR, LF, DEL and the control character U+0085 are each replaced by one U+FFFD. The last
    // is two bytes in the form, C2 85, but one character. A line break kept as it is could pass
    // for the start of another row.
    QTest::newRow("control characters replaced")
        << "release-address"
        << "room=r1&address=a%00b%0D%0Ac%7F%C2%85"
        << "r1" << QString::fromUtf8("@release-address address=a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD")
        << QString::fromUtf8(
               "r1 の名前 a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD をコンピュータから解放しました")
        << QString::fromUtf8(
               "Released the name a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD of r1 from its computer");
    // The form's value is "a b%=". In the row the space becomes %20 and the percent sign %25,
    // because a plain space separates one field from the next. The page decodes it again and shows
    // the name as typed.
    QTest::newRow("spaces and percent signs kept") << "remove-address"
                                                   << "room=r1&address=a+b%25%3D"
                                                   << "r1"
                                                   << "@remove-address address=a%20b%25="
                                                   << "r1 の名前 a b%= を一覧から消しました"
                                                   << "Removed the name a b%= from the list of r1";
}

void TestServerService::eachChangeWritesItsAuditRow()
{
    QFETCH(QString, page);
    QFETCH(QString, fields);
    QFETCH(QString, room);
    QFETCH(QString, stored);
    QFETCH(QString, ja);
    QFETCH(QString, en);
    QTemporaryDir dir;
    if (m_hash.empty())
        m_hash = take(hashTeacherPassword(kRolePasswordText));
    QVERIFY(writeRoleAccounts(dir.path().toStdString(), m_hash).has_value());
    Handler handler(dir.path().toStdString());
    handler.classroom->makeRoom("r1", "north");
    handler.classroom->makeRoom("r2", "north");
    handler.settle();
    QVERIFY(handler.signInAsTeacher(kRolePassword, "admin"));
    const Response changed = handler.teacher("POST", "/teacher/" + page.toStdString(),
                                             "token={token}&" + fields.toStdString());
    // The change must have gone through, shown by the redirect, before its row means anything; on
    // failure the page itself is printed.
    QVERIFY2(changed.status == 303, qPrintable(QString::fromStdString(changed.body)));
    handler.settle();

    // The teacher's row; the days to keep also have the server delete what is older.
    std::vector<AuditRow> rows;
    QVERIFY(handler.reader->audit({}, true, 0, 10, rows));
    // Rows without an account are the server's own, such as deleting old mail after keep-days, and
    // are taken out so that the count of 1 is the teacher's change alone.
    std::erase_if(rows, [](const AuditRow& row) { return row.account.empty(); });
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(rows[0].account), QStringLiteral("admin"));
    QCOMPARE(QString::fromStdString(rows[0].role), QStringLiteral("district"));
    QCOMPARE(QString::fromStdString(rows[0].room), room);
    // Valid UTF-8 as stored: a cut inside a character or a control character would not compare.
    QVERIFY(isValidUtf8(rows[0].what));
    QCOMPARE(QString::fromStdString(rows[0].what), stored);
    // One stored row is read in two languages: the store holds a key and fields, and the sentence
    // is made when the page is shown.
    for (const auto& [language, words] : {std::pair{"ja", ja}, std::pair{"en", en}}) {
        handler.acceptLanguage = language;
        const std::string shown = handler.teacher("GET", "/teacher/audit").body;
        // The expected words pass through the same escaping as the page's, since a name may hold
        // characters that HTML writes differently. The CSV below does likewise with its own cell
        // format.
        QVERIFY2(shown.find(htmlEscaped(words.toStdString())) != std::string::npos,
                 qPrintable(QString::fromStdString(shown)));
        const std::string csv = handler.teacher("GET", "/teacher/audit.csv").body;
        QVERIFY2(csv.find(csvCell(words.toStdString())) != std::string::npos,
                 qPrintable(QString::fromStdString(csv)));
    }
}

// A page that changes something and names no fields for its row would write its path alone.
void TestServerService::everyChangeOfTheTeachersPagesListsItsAuditedFields()
{
    // The list of routes lacking their fields must be empty. When a new change fails here, the
    // printed list names it.
    QCOMPARE(changesWithoutAuditedFields(), std::vector<std::string>{});
}

// PostgreSQL refuses text that is not UTF-8, and with it the whole transaction of the row: a
// value cut inside a character would lose every change committed with it.
void TestServerService::aLongJapaneseValueIsStoredCutOnPostgres()
{
    servertest::PostgresCluster cluster;
    QVERIFY2(cluster.start(), qPrintable(cluster.why()));
    const QString url = cluster.newDatabase();
    QTemporaryDir dir;
    if (m_hash.empty())
        m_hash = take(hashTeacherPassword(kRolePasswordText));
    QVERIFY(writeRoleAccounts(dir.path().toStdString(), m_hash).has_value());
    {
        // The database is the fourth argument, so limits and clock are written out with their
        // defaults. The block ends the Handler before psql reads the table.
        Handler handler(dir.path().toStdString(), {}, &Classroom::wallClock, url.toStdString());
        QVERIFY(handler.signInAsTeacher(kRolePassword, "admin"));
        QCOMPARE(handler.teacher("POST", "/teacher/make-room", "token={token}&room=r1&school=north")
                     .status,
                 303u);
        // Two bytes of a three-byte character would stand at the cut of 120 bytes.
        const std::string address = "x" + QString(100, QChar(0x3042)).toStdString();
        QCOMPARE(handler
                     .teacher("POST", "/teacher/release-address",
                              "token={token}&room=r1&address=" + address)
                     .status,
                 303u);
        // A change after the long value: it would be missing too if that value had made a
        // transaction fail.
        QCOMPARE(handler.teacher("POST", "/teacher/pause-sending", "token={token}&room=r1&paused=1")
                     .status,
                 303u);
        handler.settle();
    }
    const servertest::ProgramRun rows =
        cluster.psql(url, "SELECT room, what FROM audit ORDER BY id");
    QCOMPARE(rows.exitCode, 0);
    // The x takes 1 byte and 39 characters take 117, 118 together. A fortieth would end at byte
    // 121, past the 120 allowed, so it is dropped whole.
    QCOMPARE(QString::fromUtf8(rows.out).trimmed(),
             "r1|@make-room school=north\nr1|@release-address address=x" +
                 QString(39, QChar(0x3042)) + "\nr1|@pause-sending paused=1");
}

// The cookie tells what kind of computer asks and the preview mark whether it is the teacher
// looking. A valid mark for this room wins over both the cookie and the room's setting; a mark
// that does not hold is ignored, and the visit counts as any pupil's.
void TestServerService::lessonStepsCountTheRoomsComputersAlone_data()
{
    QTest::addColumn<QString>("cookie");  // "program", "none" or "made up"
    QTest::addColumn<QString>("preview"); // the mark the lesson's pages are opened with
    QTest::addColumn<bool>("countsBrowsers");
    QTest::addColumn<bool>("counted");
    QTest::newRow("the program's computer") << "program"
                                            << "" << false << true;
    QTest::newRow("a browser without the program") << "none"
                                                   << "" << false << false;
    QTest::newRow("a cookie the server never gave") << "made up"
                                                    << "" << false << false;
    QTest::newRow("a browser in a room that counts browsers") << "none"
                                                              << "" << true << true;
    QTest::newRow("the board's preview on the program's computer") << "program"
                                                                   << "board" << false << false;
    QTest::newRow("the board's preview in a room that counts browsers") << "none"
                                                                        << "board" << true << false;
    QTest::newRow("a preview mark past its time") << "program"
                                                  << "expired" << false << true;
    QTest::newRow("a preview mark of another room") << "program"
                                                    << "other room" << false << true;
    QTest::newRow("a preview mark made up") << "program"
                                            << "made up" << false << true;
}

// A lesson step puts a row on the board only for a computer of the room: one with the program's
// cookie, or any browser where the room counts browsers; never the teacher's preview.
void TestServerService::lessonStepsCountTheRoomsComputersAlone()
{
    QFETCH(QString, cookie);
    QFETCH(QString, preview);
    QFETCH(bool, countsBrowsers);
    QFETCH(bool, counted);
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    QVERIFY(setTeacherPassword(folder, "correct horse battery").has_value());
    // A fixed time, so that the marks made below are past or still valid by an exact number of
    // seconds.
    const std::int64_t now = 1'800'000'000;
    {
        Handler handler(folder, {}, [now] { return now; });
        QVERIFY(handler.signInAsTeacher("correct+horse+battery"));
        if (countsBrowsers) {
            const Response set =
                handler.teacher("POST", "/teacher/count-browsers", "token={token}&room=&counted=1");
            QCOMPARE(set.status, 303u);
            // The redirect leads back to the addresses page, where the box is then shown ticked;
            // the setting has reached the page and not only the store.
            QCOMPARE(set.location, std::string("/teacher/addresses?room=&done=browsers-on"));
            QVERIFY(handler.teacher("GET", set.location)
                        .body.find("name=\"counted\" value=\"1\" checked") != std::string::npos);
        }
        std::string computer;
        if (cookie != "none")
            computer = handler.cookies->issue();
        // The last character is exchanged for a different one, so the cookie keeps its length and
        // shape but is not the one the server issued.
        if (cookie == "made up")
            computer.back() = computer.back() == '0' ? '1' : '0';

        std::string query;
        if (preview == "board") {
            const std::string board = handler.teacher("GET", "/teacher/board?room=").body;
            // The mark is taken from the link on the board, as a teacher would follow it, so the
            // link is tested together with the mark.
            const QRegularExpressionMatch link =
                QRegularExpression(R"re(href="/lesson/(\?preview=[0-9a-f-]+)")re")
                    .match(QString::fromStdString(board));
            QVERIFY2(link.hasMatch(), board.c_str());
            query = link.captured(1).toStdString();
        } else if (preview == "expired") {
            // One second in the past: made by the server itself for the right room, so the time
            // alone makes it invalid.
            query = "?preview=" + handler.cookies->previewMark("", now - 1);
        } else if (preview == "other room") {
            // Valid for another 600 seconds, but made for r2 while the pages are opened in the
            // first room.
            query = "?preview=" + handler.cookies->previewMark("r2", now + 600);
        } else if (preview == "made up") {
            // Has the form of a mark and a time still to come, but its last part is 32 times the
            // letter a and not the server's.
            query = "?preview=" + std::to_string(now + 600) + "-" + std::string(32, 'a');
        }
        const bool previewed = preview == "board";
        // The lesson's pages, as their links lead: each link keeps the preview's mark.
        const Response index = handler.pupilGet("/lesson/" + query, computer);
        QCOMPARE(index.status, 200u);
        // With a valid mark the link carries it on; with no mark the plain link is found as well.
        // A mark that does not hold must be dropped from the links, so there the search has to
        // fail.
        QCOMPARE(index.body.find("href=\"offer.html" + query + "\"") != std::string::npos,
                 previewed || query.empty());
        // Three steps by one computer. They share a row, so the board has 1 row or none below,
        // never 3.
        for (const char* page : {"offer.html", "send_spam_mail.html", "report.html"}) {
            const Response r = handler.pupilGet("/lesson/" + std::string(page) + query, computer);
            QCOMPARE(r.status, 200u);
            QCOMPARE(r.body.find("先生のプレビューです") != std::string::npos, previewed);
        }
        handler.settle();
        QCOMPARE(handler.classroom->lessons().rows("").size(), std::size_t(counted ? 1 : 0));
        QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM lesson_row"),
                 counted ? 1 : 0);
    }
    // The room's choice outlives a restart.
    Handler restarted(folder);
    // Checked for rooms with and without the setting, so a restart neither loses the choice nor
    // makes one up.
    QCOMPARE(restarted.classroom->countsBrowsers(""), countsBrowsers);
}

// The status tells the reasons apart: 400 for a name that may not be used, 404 for one that is not
// listed, and 409 where the name is fine but the state of the room stands against it. After a
// refusal the list is the same as before.
void TestServerService::theRoomsNamesChangeOnItsPage_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<int>("addressesPerRoom");
    QTest::addColumn<unsigned>("status");
    QTest::addColumn<QStringList>("listed");
    // The room: pc01 of the addresses file, pc02 that mail waits for, pc03 that sent it.
    const QStringList before{"pc01", "pc02", "pc03"};
    QTest::newRow("a new name is listed")
        << "add-address"
        << "address=pc10" << 100 << 303u << QStringList{"pc01", "pc02", "pc03", "pc10"};
    QTest::newRow("a name listed already") << "add-address"
                                           << "address=pc03" << 100 << 409u << before;
    QTest::newRow("a reserved name") << "add-address"
                                     << "address=spam_Mail" << 100 << 400u << before;
    // The first two letters are full-width, U+FF50 and U+FF43, so the name looks like pc03 on the
    // screen without being equal to it.
    QTest::newRow("a name like a listed one on the screen")
        << "add-address"
        << "address=%EF%BD%90%EF%BD%8303" << 100 << 400u << before;
    QTest::newRow("a name too long") << "add-address"
                                     << "address=abcdefghijklmnop" << 100 << 400u << before;
    // The room's limit is 3 and pc01, pc02 and pc03 are listed, so even a good new name finds no
    // place.
    QTest::newRow("a full list") << "add-address"
                                 << "address=pc10" << 3 << 409u << before;
    QTest::newRow("a name renamed")
        << "rename-address"
        << "address=pc03&to=pc30" << 100 << 303u << QStringList{"pc01", "pc02", "pc30"};
    // Mail from pc03 is waiting under the name pc02. Renamed, the mail would be left with a
    // recipient that no computer has.
    QTest::newRow("a name mail waits for is not renamed")
        << "rename-address"
        << "address=pc02&to=pc20" << 100 << 409u << before;
    QTest::newRow("a name renamed to a listed one")
        << "rename-address"
        << "address=pc03&to=pc02" << 100 << 409u << before;
    QTest::newRow("a name not listed") << "rename-address"
                                       << "address=pc09&to=pc90" << 100 << 404u << before;
    QTest::newRow("a name of the addresses file is not renamed")
        << "rename-address"
        << "address=pc01&to=pc11" << 100 << 409u << before;
    QTest::newRow("a name of the addresses file is not removed")
        << "remove-address"
        << "address=pc01" << 100 << 409u << before;
    QTest::newRow("a name removed") << "remove-address"
                                    << "address=pc03" << 100 << 303u << QStringList{"pc01", "pc02"};
}

// The addresses page lists, renames and removes names without a restart, and the store keeps
// them; the addresses file's names stay as the file gives them, and mail waiting for a name is
// never left without it.
void TestServerService::theRoomsNamesChangeOnItsPage()
{
    QFETCH(QString, page);
    QFETCH(QString, fields);
    QFETCH(int, addressesPerRoom);
    QFETCH(unsigned, status);
    QFETCH(QStringList, listed);
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    QVERIFY(setTeacherPassword(folder, "correct horse battery").has_value());
    RoomLimits limits;
    limits.addressesPerRoom = static_cast<std::size_t>(addressesPerRoom);
    // A pair of room and name: pc01 in the first room, as the addresses file would give it.
    const std::vector<std::pair<std::string, std::string>> file{{"", "pc01"}};
    // The order counts in the comparison, so the rows above must name the addresses in the order
    // in which the classroom lists them.
    const auto names = [](const Classroom& classroom) {
        QStringList shown;
        for (const std::string& name : classroom.rooms().addresses(""))
            shown << QString::fromStdString(name);
        return shown;
    };
    {
        Handler handler(folder, limits, &Classroom::wallClock, {}, file);
        QCOMPARE(handler.press("own=pc02&to=", handler.cookies->issue()).status, 200u);
        // pc02 does not ask for mail again after this, so the mail stays undelivered and holds its
        // name.
        QCOMPARE(
            handler.press("own=pc03&to=pc02&subject=s&body=b", handler.cookies->issue()).status,
            200u);
        QVERIFY(handler.signInAsTeacher("correct+horse+battery"));
        const Response r = handler.teacher("POST", "/teacher/" + page.toStdString(),
                                           "token={token}&room=&" + fields.toStdString());
        QCOMPARE(r.status, status);
        if (status == 303) {
            // 30 is the length of the expected beginning; the word after "done=" depends on the
            // change and is left open.
            QCOMPARE(r.location.substr(0, 30), std::string("/teacher/addresses?room=&done="));
            const std::string shown = handler.teacher("GET", r.location).body;
            for (const QString& name : listed)
                QVERIFY(shown.find("<td>" + name.toStdString()) != std::string::npos);
        }
        QCOMPARE(names(*handler.classroom), listed);
        // A renamed name's computer lets go of it.
        for (const PinView& pin : handler.classroom->pins().pins("", Classroom::wallClock()))
            QVERIFY(listed.contains(QString::fromStdString(pin.address)));
        handler.settle();
    }
    // Opened with the same file and limits, so any difference from the list above could come only
    // from the store.
    Handler restarted(folder, limits, &Classroom::wallClock, {}, file);
    QCOMPARE(names(*restarted.classroom), listed);
    // Holds for each row of the table: whatever was asked for, pc02 still has the mail that pc03
    // sent.
    QCOMPARE(restarted.classroom->rooms().undeliveredCount("", "pc02"), std::size_t(1));
}

// A pupil's mail to the teacher is new until the teacher opens it, on the board's head too;
// opened, it frees its place under the room's bounds, stays read across a restart, and its page
// answers the pupil.
void TestServerService::mailToTheTeacherIsReadOneByOne()
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    QVERIFY(setTeacherPassword(folder, "correct horse battery").has_value());
    RoomLimits limits;
    // A low bound, so that two unread mails fill it.
    limits.teacherMailPerRoom = 2;
    const std::string teacher = "%E5%85%88%E7%94%9F"; // 先生, as a form sends it
    {
        Handler handler(folder, limits);
        QVERIFY(handler.signInAsTeacher("correct+horse+battery"));
        const std::string pc01 = handler.cookies->issue();
        const std::string pc02 = handler.cookies->issue();
        QCOMPARE(handler.press("own=pc01&to=", pc01).status, 200u);
        QCOMPARE(handler.press("own=pc02&to=", pc02).status, 200u);
        // An empty `to` sends the notice to the whole room. It comes from the teacher, so it does
        // not add to the unread mail counted below, which stays at 2.
        QCOMPARE(
            handler.teacher("POST", "/teacher/notice", "token={token}&room=&to=&subject=a&body=b")
                .status,
            303u);
        QCOMPARE(handler.press("own=pc01&to=" + teacher + "&subject=q1&body=one", pc01).status,
                 200u);
        QCOMPARE(handler.press("own=pc02&to=" + teacher + "&subject=q2&body=two", pc02).status,
                 200u);
        // The room's bound of unread mail to the teacher is reached.
        QCOMPARE(handler.press("own=pc01&to=" + teacher + "&subject=q3&body=three", pc01).status,
                 503u);
        handler.settle();

        // Fetches the board anew at each call, because its number of new mails has to follow each
        // step.
        const auto board = [&] { return handler.teacher("GET", "/teacher/board?room=").body; };
        QVERIFY(board().find("先生あての新着メールが 2 通あります") != std::string::npos);
        const std::string list = handler.teacher("GET", "/teacher/mail?room=").body;
        // Showing the list reads nothing.
        QCOMPARE(handler.classroom->rooms().unreadByTeacher(""), std::size_t(2));
        // The id is taken from the link whose text is q1, so the check does not depend on how the
        // store numbers its mails.
        const QRegularExpressionMatch first =
            QRegularExpression(R"re(id=(\d+)">q1</a>)re").match(QString::fromStdString(list));
        QVERIFY2(first.hasMatch(), list.c_str());

        // This GET is the step that marks the mail as read. The page it returns already says so
        // and holds the answer form filled in with pc01 and "Re: q1".
        const std::string opened =
            handler.teacher("GET", "/teacher/mail?room=&id=" + first.captured(1).toStdString())
                .body;
        QVERIFY(opened.find("<td>既読</td>") != std::string::npos);
        QVERIFY(opened.find("name=\"to\" value=\"pc01\"") != std::string::npos);
        QVERIFY(opened.find("value=\"Re: q1\"") != std::string::npos);
        QCOMPARE(handler.classroom->rooms().unreadByTeacher(""), std::size_t(1));
        QVERIFY(board().find("先生あての新着メールが 1 通あります") != std::string::npos);
        // The list now holds both kinds: q1 is read, and q2 still new, so opening one mail did not
        // touch the other.
        const std::string after = handler.teacher("GET", "/teacher/mail?room=").body;
        QVERIFY(after.find("既読") != std::string::npos);
        QVERIFY(after.find("新着") != std::string::npos);

        // The reply reaches the pupil from the teacher; the freed place takes a new mail.
        QCOMPARE(handler
                     .teacher("POST", "/teacher/notice",
                              "token={token}&room=&to=pc01&subject=Re%3A+q1&body=answer")
                     .status,
                 303u);
        // The pupil's next request for mail fetches the answer, sent to pc01 alone through the
        // notice page.
        const Response pupil = handler.press("own=pc01&to=", pc01);
        QVERIFY(pupil.body.find("Re: q1") != std::string::npos);
        // The same mail q3 that was refused with 503 above. Opening q1 brought the unread ones
        // down to 1, so with q3 there are 2 again and the bound is kept.
        QCOMPARE(handler.press("own=pc01&to=" + teacher + "&subject=q3&body=three", pc01).status,
                 200u);
        handler.settle();
    }
    // A mail to the teacher without a delivery time is an unread one: q2 and q3. Opening q1 gave
    // it its time, which is how it stays read after the restart.
    QCOMPARE(servertest::countRows(dir.path(), "SELECT count(*) FROM mail WHERE recipient = "
                                               "'先生' AND delivered_at IS NULL"),
             2);
    Handler restarted(folder, limits);
    QCOMPARE(restarted.classroom->rooms().unreadByTeacher(""), std::size_t(2));
    QVERIFY(restarted.signInAsTeacher("correct+horse+battery"));
    QVERIFY(restarted.teacher("GET", "/teacher/board?room=")
                .body.find("先生あての新着メールが 2 通あります") != std::string::npos);
}

// A room of no school is the district's alone: an account of a school is told that a school is
// needed, not that it may not, until a district account sets the room's school on its page.
void TestServerService::aRoomOfNoSchoolSaysItNeedsOne()
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    if (m_hash.empty())
        m_hash = take(hashTeacherPassword(kRolePasswordText));
    QVERIFY(writeRoleAccounts(folder, m_hash).has_value());
    Handler handler(folder);
    // Made without a school, which makeRoom allows when called directly; the teacher's page could
    // not be used for this by a school's account.
    handler.classroom->makeRoom("r9");
    handler.settle();
    QVERIFY(handler.signInAsTeacher(kRolePassword, "north-head"));
    const Response refused = handler.teacher("GET", "/teacher/addresses?room=r9");
    QCOMPARE(refused.status, 403u);
    QVERIFY(refused.body.find("この部屋・アカウントには学校が必要です") != std::string::npos);
    // Same status 403, different words: the general refusal must not appear, as it would send the
    // teacher looking for a right instead of a school.
    QVERIFY(refused.body.find("権限がありません") == std::string::npos);

    // The same Handler goes on under the district account, whose cookie and token replace those of
    // north-head.
    QVERIFY(handler.signInAsTeacher(kRolePassword, "admin"));
    QVERIFY(handler.teacher("GET", "/teacher/addresses?room=r9")
                .body.find("この部屋には学校が決まっていません") != std::string::npos);
    // `back=addresses` decides where the redirect leads, so the teacher returns to the page on
    // which the school was missing.
    const Response set = handler.teacher("POST", "/teacher/room-school",
                                         "token={token}&room=r9&school=north&back=addresses");
    QCOMPARE(set.status, 303u);
    QCOMPARE(set.location, std::string("/teacher/addresses?room=r9&done=room-school"));
    const std::string page = handler.teacher("GET", set.location).body;
    QVERIFY(page.find("部屋の学校を決めました。") != std::string::npos);
    QVERIFY(page.find("この部屋の学校: north") != std::string::npos);
    // An account of no school is refused for that reason.
    const Response account =
        handler.teacher("POST", "/teacher/add-account",
                        "token={token}&name=newbie&role=teacher&school=&password=long+enough+1");
    // 409 and not 403: the district account may add accounts, but a teacher without a school would
    // reach no room.
    QCOMPARE(account.status, 409u);
    QVERIFY(account.body.find("この部屋・アカウントには学校が必要です") != std::string::npos);
    QVERIFY(account.body.find("権限がありません") == std::string::npos);
    handler.settle();
    QCOMPARE(servertest::countRows(dir.path(),
                                   "SELECT count(*) FROM room_school WHERE room = 'r9' AND "
                                   "school = 'north'"),
             1);

    QVERIFY(handler.signInAsTeacher(kRolePassword, "north-head"));
    // The page that refused this account at the start now opens. Nothing but the room's school has
    // changed, so the school alone was the reason.
    QCOMPARE(handler.teacher("GET", "/teacher/addresses?room=r9").status, 200u);
}

// Starts the checks under a QCoreApplication, so they run on a machine without a display.
QTEST_GUILESS_MAIN(TestServerService)
#include "tst_server_service.moc"
