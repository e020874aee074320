#include "AxeCheck.h"
#include "FormFixture.h"
#include "PageWait.h"
#include "ServerTestKit.h"
#include "WindowInput.h"
#include "app/Commands.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QLineEdit>
#include <QNetworkCookie>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <functional>

// The teacher's page as a teacher uses it: a browser of its own, signed in with the password set
// by the server's command, watching the board while a pupil's window on the real engine goes
// through the lesson, then keeping the lesson under a class label and saving it as CSV.
namespace {

constexpr int kWait = 30000;
// The board refreshes itself every 5 s; a few refreshes are enough.
constexpr int kRefreshWait = 20000;
const QString kPassword = QStringLiteral("黒板消し-2026");
const QString kPupil = QStringLiteral("pc07");
const QByteArray kBom = "\xEF\xBB\xBF";

// A step that fails has recorded its failure; the test stops there.
#define REQUIRE(step)                                                                              \
    do {                                                                                           \
        step;                                                                                      \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

QString JsonArgs(const QVariantList& args)
{
    return QString::fromUtf8(QJsonDocument::fromVariant(args).toJson(QJsonDocument::Compact));
}

// The teacher's browser page: it tells what the page logs and the HTTP status of each load.
class TeacherPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit TeacherPage(QWebEngineProfile* profile) : QWebEnginePage(profile)
    {
        connect(this, &QWebEnginePage::loadingChanged, this,
                [this](const QWebEngineLoadingInfo& info) {
                    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
                        lastStatus = 200;
                    else if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
                        lastStatus = info.errorCode();
                    else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
                        lastStatus = -1;
                });
    }

    int lastStatus = 0; // of the last load that ended

signals:
    void consoleMessage(const QString& message);

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                  const QString&) override
    {
        emit consoleMessage(message);
    }
};

// A browser window of its own for the teacher: its own off-the-record profile, so nothing of
// the pupils' cookies is shared.
struct TeacherWindow {
    TeacherWindow()
        : profile(std::make_unique<QWebEngineProfile>()), view(std::make_unique<QWebEngineView>()),
          page(new TeacherPage(profile.get()))
    {
        page->setParent(view.get());
        view->setPage(page);
        view->resize(1000, 800);
        view->show();
        QObject::connect(profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, view.get(),
                         [this](const QNetworkCookie& cookie) { cookies.append(cookie); });
    }
    ~TeacherWindow()
    {
        // The page goes before its profile.
        view.reset();
    }

    // Runs `act` and waits for the load it brings to finish on an address `wanted` accepts;
    // false at once when `act` failed. The server's page it ends on must pass axe (`checked`;
    // a page the test makes itself need not).
    bool ActAndWait(const std::function<void()>& act,
                    const std::function<bool(const QUrl&)>& wanted, bool checked = true)
    {
        QSignalSpy finished(page, &QWebEnginePage::loadFinished);
        act();
        if (QTest::currentTestFailed())
            return false;
        const QDeadlineTimer deadline(kWait);
        qsizetype seen = 0;
        while (!deadline.hasExpired()) {
            if (finished.count() > seen) {
                seen = finished.count();
                if (wanted(page->url()) &&
                    RunScript(page, "document.readyState", int(deadline.remainingTime()))
                            .toString() == QLatin1String("complete"))
                    return !checked || AXE_PASSES(page);
            } else {
                finished.wait(int(deadline.remainingTime()));
            }
        }
        return false;
    }

    bool Open(const QUrl& url)
    {
        return ActAndWait([&] { page->load(url); }, [](const QUrl&) { return true; });
    }

    QString Text() { return RunScript(page, "document.body.innerText").toString(); }

    // The cells' text of every row of the page's table, header row included.
    QList<QStringList> TableRows()
    {
        QList<QStringList> rows;
        const QVariantList list =
            RunScript(page, "Array.from(document.querySelectorAll('table tr')).map(function (tr) {"
                            "  return Array.from(tr.cells).map(function (c) {"
                            "    return c.innerText.trim(); }); })")
                .toList();
        for (const QVariant& row : list)
            rows.append(row.toStringList());
        return rows;
    }

    // What a pupil sent, as the mail cell of the row of `computer` shows it once the teacher
    // opened it: the time, the subject and the body, a line each.
    QStringList OpenedMail(const QString& computer)
    {
        return RunScript(
                   page,
                   "(function (args) {"
                   "  var tr = Array.from(document.querySelectorAll('tr')).find("
                   "      function (tr) { return tr.cells[0].innerText.trim() === args[0]; });"
                   "  var details = tr && tr.querySelector('details');"
                   "  if (!details) return '';"
                   "  details.open = true;"
                   "  return details.innerText;"
                   "})(" +
                       JsonArgs({computer}) + ")")
            .toString()
            .split(u'\n');
    }

    // The table row whose cell `column` reads `text`; empty when there is none.
    QStringList RowWhere(int column, const QString& text)
    {
        for (const QStringList& row : TableRows())
            if (row.size() > column && row[column] == text)
                return row;
        return {};
    }

    // Clicks the link reading `linkText` in the table row that has a cell reading `rowText`, or
    // the page's first such link when `rowText` is empty; false at once when there is none.
    bool ClickLink(const QString& linkText, const QString& rowText = {})
    {
        return RunScript(page,
                         "(function (args) {"
                         "  var scope = document;"
                         "  if (args[1]) {"
                         "    scope = Array.from(document.querySelectorAll('tr')).find("
                         "        function (tr) { return Array.from(tr.cells).some("
                         "            function (c) { return c.innerText.trim() === args[1]; }); });"
                         "    if (!scope) return false;"
                         "  }"
                         "  var link = Array.from(scope.querySelectorAll('a')).find("
                         "      function (a) { return a.textContent.trim() === args[0]; });"
                         "  if (!link) return false;"
                         "  link.click();"
                         "  return true;"
                         "})(" +
                             JsonArgs({linkText, rowText}) + ")")
            .toBool();
    }

    // Fills the fields of the form posting to `action` and presses its button; what was
    // missing, or empty when it was pressed.
    QString SubmitForm(const QString& action, const QVariantMap& fields)
    {
        return RunScript(page,
                         "(function (args) {"
                         "  var form = Array.from(document.forms).find("
                         "      function (f) { return f.getAttribute('action') === args[0]; });"
                         "  if (!form) return 'no form ' + args[0];"
                         "  for (var name in args[1]) {"
                         "    if (!form.elements[name]) return 'no field ' + name;"
                         "    form.elements[name].value = args[1][name];"
                         "  }"
                         "  var button = form.querySelector('button[type=submit]');"
                         "  if (!button) return 'no button';"
                         "  button.click();"
                         "  return '';"
                         "})(" +
                             JsonArgs({action, fields}) + ")")
            .toString();
    }

    // Clicks the button reading `buttonText` in the table row whose first cell reads `rowText`;
    // false at once when there is none.
    bool ClickButtonInRow(const QString& rowText, const QString& buttonText)
    {
        return RunScript(
                   page,
                   "(function (args) {"
                   "  var tr = Array.from(document.querySelectorAll('tr')).find("
                   "      function (tr) { return tr.cells[0].innerText.trim() === args[0]; });"
                   "  var button = tr && Array.from(tr.querySelectorAll('button')).find("
                   "      function (b) { return b.textContent.trim() === args[1]; });"
                   "  if (!button) return false;"
                   "  button.click();"
                   "  return true;"
                   "})(" +
                       JsonArgs({rowText, buttonText}) + ")")
            .toBool();
    }

    bool HasPasswordField()
    {
        return RunScript(page, "!!document.querySelector('input[type=password]')").toBool();
    }

    QList<QNetworkCookie> CookiesNamed(const QByteArray& name) const
    {
        QList<QNetworkCookie> named;
        for (const QNetworkCookie& cookie : cookies)
            if (cookie.name() == name)
                named.append(cookie);
        return named;
    }

    std::unique_ptr<QWebEngineProfile> profile;
    std::unique_ptr<QWebEngineView> view;
    TeacherPage* page;
    QList<QNetworkCookie> cookies; // every cookie the teacher's browser was given
};

// The cells of one CSV line, quotes taken off and doubled quotes made single.
QStringList CsvCells(const QString& line)
{
    QStringList cells;
    QString cell;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
                cell += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            cells.append(cell);
            cell.clear();
        } else {
            cell += c;
        }
    }
    cells.append(cell);
    return cells;
}

const QRegularExpression kClockTime(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));

} // namespace

class TestTeacher : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void withoutAPasswordThePageTellsHowToSetIt_data();
    void withoutAPasswordThePageTellsHowToSetIt();
    void onlyTheRightPasswordSignsIn_data();
    void onlyTheRightPasswordSignsIn();
    void theSessionStaysWithTheTeachersOwnPages_data();
    void theSessionStaysWithTheTeachersOwnPages();
    void theBoardFollowsAPupilThroughTheLesson_data();
    void theBoardFollowsAPupilThroughTheLesson();
    void aNewLessonKeepsTheBoardUnderItsLabel_data();
    void aNewLessonKeepsTheBoardUnderItsLabel();
    void theRecordsOutliveARestartOfTheServer_data();
    void theRecordsOutliveARestartOfTheServer();
    void theCsvDownloadIsSafeForASpreadsheet_data();
    void theCsvDownloadIsSafeForASpreadsheet();
    void aWithdrawnMailNeverReachesItsWindow();
    void aPausedRoomRefusesASendWhileMailStillArrives();
    void aNoticeReachesTheRoomAndAReplyTheTeacher();
    void theRoomIsSetUpOnItsPages();
    void aRoomOfFortyOnTheBoardAndTheProjector();
    void theBoardKeepsTheFocusAndTellsWhatChanged();
    void everyTeacherPagePassesAxe_data();
    void everyTeacherPagePassesAxe();

private:
    QUrl TeacherUrl(const QString& path = {}) const
    {
        return QUrl(
            QStringLiteral("http://127.0.0.1:%1/teacher/%2").arg(m_server->port()).arg(path));
    }
    // The start page of `room`, the root room when empty.
    QString StartUrl(const QString& room = {}) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2index.php")
            .arg(m_server->port())
            .arg(room.isEmpty() ? QString() : room + "/");
    }
    static QString RoomTitle(const QString& room)
    {
        return room.isEmpty() ? QStringLiteral("（最初の部屋）") : room;
    }
    void SetPassword(const QString& password);
    void SignIn(TeacherWindow& teacher);
    // A picture of the page for the README, as `name` in PELIROW_SCREENSHOT_DIR when it is set.
    static void SaveScreenshot(TeacherWindow& teacher, const QString& name)
    {
        const QString folder = qEnvironmentVariable("PELIROW_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        QVERIFY(QTest::qWaitForWindowExposed(teacher.view.get()));
        QVERIFY(teacher.view->grab().toImage().save(folder + "/" + name, "PNG"));
    }
    // From the room list, as the teacher picks it.
    void OpenBoard(TeacherWindow& teacher, const QString& room = {});
    // A pupil's window on `computer` in `room`, past its start-up tick: its mail page has named
    // the computer. Left in m_pupil.
    void OpenPupil(FormFixture& fixture, const QByteArray& computer, const QString& room);
    // The pupil goes from the start page through the lesson and sends the prepared mail to
    // spam_Mail with `subject` in place of its own.
    void GoThroughTheLesson(FormFixture& fixture, const QString& room, const QString& subject);
    // Two pupils' windows, pc01 and pc02, in the root room, each on the other's list.
    QList<TForm1*> OpenTwoPupils(FormFixture& fixture);
    // The room's mail page, from the room list, as the teacher opens it.
    void OpenRoomMail(TeacherWindow& teacher);
    void TakeTheLesson(FormFixture& fixture, const QString& room, const QString& subject)
    {
        REQUIRE(OpenPupil(fixture, kPupil.toUtf8(), room));
        GoThroughTheLesson(fixture, room, subject);
    }

    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<servertest::ServerProcess> m_server;
    QString m_pupilCookie; // the mail page's cookie naming the pupil's computer
    TForm1* m_pupil = nullptr;
};

void TestTeacher::init()
{
    // Every test is a fresh room: the pupils' computers have no cookie yet.
    SharedProfile()->cookieStore()->deleteAllCookies();
    m_pupilCookie.clear();
    m_pupil = nullptr;
    m_data = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<servertest::ServerProcess>(
        m_data->path(), servertest::roomArgs(m_data->path(), {"3A"}));
    QVERIFY(m_server->start());
}

void TestTeacher::cleanup()
{
    m_server.reset();
    m_data.reset();
}

void TestTeacher::SetPassword(const QString& password)
{
    QProcess command;
    command.start(servertest::ServerProcess::binary(),
                  {"--data", m_data->path(), "--set-teacher-password"});
    QVERIFY(command.waitForStarted(10000));
    command.write(password.toUtf8() + "\n");
    command.closeWriteChannel();
    QVERIFY(command.waitForFinished(kWait));
    QVERIFY2(command.exitStatus() == QProcess::NormalExit && command.exitCode() == 0,
             command.readAllStandardError().constData());
}

void TestTeacher::SignIn(TeacherWindow& teacher)
{
    QVERIFY(teacher.Open(TeacherUrl()));
    QVERIFY(teacher.ActAndWait(
        [&] {
            QCOMPARE(teacher.SubmitForm("sign-in", {{"password", kPassword}}), QString());
        },
        [&](const QUrl& url) { return url == TeacherUrl(); }));
    QVERIFY2(teacher.RowWhere(0, "（最初の部屋）").size() > 0, qPrintable(teacher.Text()));
}

void TestTeacher::OpenBoard(TeacherWindow& teacher, const QString& room)
{
    if (teacher.page->url() != TeacherUrl())
        QVERIFY(teacher.ActAndWait([&] { QVERIFY(teacher.ClickLink("部屋の一覧")); },
                                   [&](const QUrl& url) { return url == TeacherUrl(); }));
    QVERIFY(teacher.ActAndWait(
        [&] { QVERIFY2(teacher.ClickLink("レッスンの結果", RoomTitle(room)), qPrintable(room)); },
        [&](const QUrl& url) { return url == TeacherUrl("board?room=" + room); }));
    QVERIFY(teacher.Text().contains("レッスンの結果 — " + RoomTitle(room)));
}

void TestTeacher::OpenPupil(FormFixture& fixture, const QByteArray& computer, const QString& room)
{
    QWebEngineCookieStore* cookies = SharedProfile()->cookieStore();
    QMetaObject::Connection watch = connect(
        cookies, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& cookie) {
            if (cookie.name() == "pelirow_pc")
                m_pupilCookie = QString::fromLatin1(cookie.value());
        });
    auto unwatch = qScopeGuard([&] { disconnect(watch); });

    fixture.WriteUrlFile(StartUrl(room).toUtf8() + "\n");
    TForm1& pupil = fixture.AddPupil(computer);
    m_pupil = &pupil;
    // The test makes the polls itself, tick by tick.
    pupil.Timer1->stop();
    pupil.show();
    QTRY_VERIFY_WITH_TIMEOUT(pupil.LastPageText.contains("#WebMailNameEnd#"), kWait);
    // The start-up tick: the mail screen and a first poll, which names the computer.
    QVERIFY(PressAndWait(pupil, [&] { Tick(pupil.Timer4); }));
    QVERIFY(PressAndWait(pupil, [&] { Tick(pupil.Timer1); }));
    QVERIFY2(!m_pupilCookie.isEmpty(), "the mail page gave the computer no cookie");
}

void TestTeacher::GoThroughTheLesson(FormFixture& fixture, const QString& room,
                                     const QString& subject)
{
    TForm1& pupil = *m_pupil;
    DoWebAction(pupil); // back to the web page, which shows the start page
    QWebEnginePage* view = static_cast<WebEngineBrowser*>(pupil.WebBrowser1)->Page();
    QVERIFY(WaitForLoad(view, [&](const QUrl& url) { return url.toString() == StartUrl(room); }));
    QVERIFY_ACCESSIBLE(view);
    QVERIFY(ClickLink(view, "lesson/"));
    QVERIFY(WaitForLoad(view, [](const QUrl& url) { return url.path().endsWith("/lesson/"); }));
    QVERIFY_ACCESSIBLE(view);
    QVERIFY(ClickLink(view, "offer"));
    QVERIFY(WaitForLoad(view, [](const QUrl& url) { return url.path().contains("offer"); }));
    QVERIFY_ACCESSIBLE(view);
    QVERIFY(ClickLink(view, "send_spam_mail"));
    // The trap page switches the window to a prepared mail by itself.
    QTRY_COMPARE_WITH_TIMEOUT(pupil.Mode, ScreenMode::NM, kWait);
    QCOMPARE(pupil.ComboBoxMail->currentText(), QStringLiteral("spam_Mail"));

    pupil.txtNewSubject->selectAll();
    Type(pupil.txtNewSubject, subject);
    QCOMPARE(pupil.txtNewSubject->text(), subject);
    QVERIFY(PressAndWait(pupil, [&] { Click(pupil.lblButtonLeft); }));
    QCOMPARE(pupil.SentCount(), 1);
    QCOMPARE(pupil.SentBox[0].Party, QStringLiteral("spam_Mail"));
    QVERIFY2(fixture.errors.isEmpty(), qPrintable(fixture.errors.join('\n')));
}

QList<TForm1*> TestTeacher::OpenTwoPupils(FormFixture& fixture)
{
    QList<TForm1*> pupils;
    for (const QByteArray computer : {"pc01", "pc02"}) {
        OpenPupil(fixture, computer, {});
        if (QTest::currentTestFailed())
            return {};
        pupils.append(m_pupil);
    }
    // The first learns of the second by its next poll.
    [&] { QVERIFY(PressAndWait(*pupils[0], [&] { Tick(pupils[0]->Timer1); })); }();
    return pupils;
}

void TestTeacher::OpenRoomMail(TeacherWindow& teacher)
{
    if (teacher.page->url() != TeacherUrl())
        QVERIFY(teacher.Open(TeacherUrl()));
    QVERIFY(teacher.ActAndWait([&] { QVERIFY(teacher.ClickLink("メール", RoomTitle({}))); },
                               [&](const QUrl& url) { return url == TeacherUrl("mail?room="); }));
    QVERIFY(teacher.Text().contains(QStringLiteral("メール — （最初の部屋）")));
}

void TestTeacher::aWithdrawnMailNeverReachesItsWindow()
{
    REQUIRE(SetPassword(kPassword));
    TeacherWindow teacher;
    REQUIRE(SignIn(teacher));
    FormFixture fixture;
    const QList<TForm1*> pupils = OpenTwoPupils(fixture);
    REQUIRE(QVERIFY(pupils.size() == 2));
    TForm1& pc01 = *pupils[0];
    TForm1& pc02 = *pupils[1];
    QVERIFY(Send(pc02, "pc01", QStringLiteral("まちがい"), {QStringLiteral("本文")}));

    // The teacher sees it waiting and withdraws it.
    REQUIRE(OpenRoomMail(teacher));
    QCOMPARE(teacher.RowWhere(3, QStringLiteral("まちがい")).value(4),
             QStringLiteral("まだ届いていない 取り消す"));
    QVERIFY(teacher.ActAndWait([&] { QCOMPARE(teacher.SubmitForm("withdraw", {}), QString()); },
                               [&](const QUrl& url) { return url.path() == "/teacher/mail"; }));
    QCOMPARE(teacher.RowWhere(3, QStringLiteral("まちがい")).value(4),
             QStringLiteral("取り消し済み"));
    QVERIFY(teacher.Text().contains(QStringLiteral("メールを取り消しました。")));

    // pc01 never gets it, however often it asks.
    for (int poll = 0; poll < 3; ++poll)
        QVERIFY(Poll(pc01));
    QCOMPARE(pc01.InboxCount(), 0);
    QVERIFY2(fixture.errors.isEmpty(), qPrintable(fixture.errors.join('\n')));
}

void TestTeacher::aPausedRoomRefusesASendWhileMailStillArrives()
{
    REQUIRE(SetPassword(kPassword));
    TeacherWindow teacher;
    REQUIRE(SignIn(teacher));
    FormFixture fixture;
    const QList<TForm1*> pupils = OpenTwoPupils(fixture);
    REQUIRE(QVERIFY(pupils.size() == 2));
    TForm1& pc01 = *pupils[0];
    TForm1& pc02 = *pupils[1];
    QVERIFY(Send(pc02, "pc01", QStringLiteral("テストの前"), {QStringLiteral("本文")}));

    REQUIRE(OpenBoard(teacher));
    QVERIFY(
        teacher.ActAndWait([&] { QCOMPARE(teacher.SubmitForm("pause-sending", {}), QString()); },
                           [&](const QUrl& url) { return url.path() == "/teacher/board"; }));
    QVERIFY(teacher.Text().contains(QStringLiteral("送信停止中")));
    QVERIFY(teacher.Text().contains(QStringLiteral("この部屋のメールの送信を止めました")));

    // A send during the test is refused, once, with the reason; what was sent before arrives.
    Compose(pc02, "pc01", QStringLiteral("テスト中"), {});
    Click(pc02.lblButtonLeft);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.errors.size(), 1, kWait);
    QVERIFY2(fixture.errors[0].contains(QStringLiteral("先生が送信を止めています")),
             qPrintable(fixture.errors[0]));
    QVERIFY(Poll(pc01));
    QCOMPARE(pc01.InboxCount(), 1);
    QCOMPARE(pc01.Inbox[0].Subject, QStringLiteral("テストの前"));

    // Once resumed, sending works again; the refused mail was not made again.
    QVERIFY(
        teacher.ActAndWait([&] { QCOMPARE(teacher.SubmitForm("pause-sending", {}), QString()); },
                           [&](const QUrl& url) { return url.path() == "/teacher/board"; }));
    QVERIFY(!teacher.Text().contains(QStringLiteral("送信停止中")));
    QVERIFY(Send(pc02, "pc01", QStringLiteral("テストの後"), {QStringLiteral("本文")}));
    QVERIFY(Poll(pc01));
    QCOMPARE(pc01.InboxCount(), 2);
    QCOMPARE(pc01.Inbox[1].Subject, QStringLiteral("テストの後"));
    QCOMPARE(fixture.errors.size(), 1);
}

void TestTeacher::aNoticeReachesTheRoomAndAReplyTheTeacher()
{
    REQUIRE(SetPassword(kPassword));
    TeacherWindow teacher;
    REQUIRE(SignIn(teacher));
    FormFixture fixture;
    const QList<TForm1*> pupils = OpenTwoPupils(fixture);
    REQUIRE(QVERIFY(pupils.size() == 2));

    REQUIRE(OpenRoomMail(teacher));
    QVERIFY(teacher.ActAndWait(
        [&] {
            QCOMPARE(teacher.SubmitForm("notice", {{"to", ""},
                                                   {"subject", QStringLiteral("明日の持ち物")},
                                                   {"body", QStringLiteral("教科書とノート")}}),
                     QString());
        },
        [&](const QUrl& url) { return url.path() == "/teacher/mail"; }));
    QVERIFY(teacher.Text().contains(QStringLiteral("お知らせを 2 台に送りました。")));

    for (TForm1* pupil : pupils) {
        QVERIFY(Poll(*pupil));
        QCOMPARE(pupil->InboxCount(), 1);
        QCOMPARE(pupil->Inbox[0].Party, QStringLiteral("先生"));
        QCOMPARE(pupil->Inbox[0].Subject, QStringLiteral("明日の持ち物"));
        QVERIFY(pupil->ComboBoxMail->findText(QStringLiteral("先生")) >= 0);
    }

    // pc01 answers with "返信" on the notice; the teacher reads the answer on the page.
    TForm1& pc01 = *pupils[0];
    QVERIFY(PressAndWait(pc01, [&] { PickFolder(pc01, 0); }));
    Click(pc01.BitBtn2);
    QCOMPARE(pc01.ComboBoxMail->currentText(), QStringLiteral("先生"));
    Type(pc01.txtNewBody, QStringLiteral("わかりました"));
    QVERIFY(PressAndWait(pc01, [&] { Click(pc01.lblButtonLeft); }));
    // The board's head tells of it, and leads to the room's mail.
    REQUIRE(OpenBoard(teacher));
    QVERIFY2(teacher.Text().contains(QStringLiteral("先生あての新着メールが 1 通あります")),
             qPrintable(teacher.Text()));
    QVERIFY(teacher.ActAndWait(
        [&] { QVERIFY(teacher.ClickLink(QStringLiteral("先生あての新着メールが 1 通あります"))); },
        [&](const QUrl& url) { return url.path() == "/teacher/mail"; }));
    const QStringList answer = teacher.RowWhere(3, QStringLiteral("Re:明日の持ち物"));
    SaveScreenshot(teacher, "teacher-mail.png");
    QCOMPARE(answer.value(0), QStringLiteral("pc01"));
    QCOMPARE(answer.value(1), QStringLiteral("先生"));
    QCOMPARE(answer.value(4), QStringLiteral("新着"));
    QVERIFY(
        teacher.ActAndWait([&] { QVERIFY(teacher.ClickLink(QStringLiteral("Re:明日の持ち物"))); },
                           [](const QUrl& url) { return url.query().contains("id="); }));
    QVERIFY(teacher.Text().contains(QStringLiteral("わかりました")));
    // Opened, it is read; the teacher answers that pupil from its page.
    QCOMPARE(teacher.RowWhere(0, QStringLiteral("状態")).value(1), QStringLiteral("既読"));
    QVERIFY(teacher.ActAndWait(
        [&] {
            QCOMPARE(teacher.SubmitForm("notice", {{"body", QStringLiteral("よろしくね")}}),
                     QString());
        },
        [&](const QUrl& url) { return url.path() == "/teacher/mail"; }));
    QCOMPARE(teacher.RowWhere(3, QStringLiteral("Re:明日の持ち物")).value(4),
             QStringLiteral("既読"));
    REQUIRE(OpenBoard(teacher));
    QVERIFY(!teacher.Text().contains(QStringLiteral("先生あての新着メール")));
    QVERIFY(Poll(pc01));
    QCOMPARE(pc01.InboxCount(), 2);
    QCOMPARE(pc01.Inbox[1].Party, QStringLiteral("先生"));
    QCOMPARE(pc01.Inbox[1].Subject, QStringLiteral("Re:明日の持ち物"));
    // It never reaches a pupil.
    QVERIFY(Poll(*pupils[1]));
    QCOMPARE(pupils[1]->InboxCount(), 1);
    QVERIFY2(fixture.errors.isEmpty(), qPrintable(fixture.errors.join('\n')));
}

void TestTeacher::theRoomIsSetUpOnItsPages()
{
    REQUIRE(SetPassword(kPassword));
    TeacherWindow teacher;
    REQUIRE(SignIn(teacher));
    QVERIFY(teacher.ActAndWait(
        [&] { QVERIFY(teacher.ClickLink(QStringLiteral("アドレス"), RoomTitle({}))); },
        [&](const QUrl& url) { return url == TeacherUrl("addresses?room="); }));
    const auto onAddresses = [](const QUrl& url) { return url.path() == "/teacher/addresses"; };

    // A name listed, renamed and taken off again, without a restart.
    QVERIFY(teacher.ActAndWait(
        [&] {
            QCOMPARE(teacher.SubmitForm("add-address", {{"address", "pc10"}}), QString());
        },
        onAddresses));
    QVERIFY(teacher.Text().contains(QStringLiteral("名前を一覧に加えました。")));
    QVERIFY(teacher.RowWhere(0, "pc10").size() > 0);
    QVERIFY(teacher.ActAndWait(
        [&] {
            QCOMPARE(teacher.SubmitForm("rename-address", {{"to", "pc11"}}), QString());
        },
        onAddresses));
    QVERIFY(teacher.Text().contains(QStringLiteral("名前を変えました。")));
    QVERIFY(teacher.RowWhere(0, "pc10").isEmpty());
    QVERIFY(teacher.RowWhere(0, "pc11").size() > 0);
    servertest::Computer pc(m_server->port());
    const servertest::HttpReply page = pc.get("/webmail/webmail.php");
    QVERIFY(QString::fromUtf8(page.body).contains("pc11#c#"));
    QVERIFY(teacher.ActAndWait(
        [&] { QVERIFY(teacher.ClickButtonInRow("pc11", QStringLiteral("一覧から消す"))); },
        onAddresses));
    QVERIFY(teacher.RowWhere(0, "pc11").isEmpty());

    // The room's school, and browsers without the program counted on its board.
    QVERIFY(teacher.Text().contains(QStringLiteral("この部屋には学校が決まっていません")));
    QVERIFY(teacher.ActAndWait(
        [&] {
            QCOMPARE(teacher.SubmitForm("room-school", {{"school", "north"}}), QString());
        },
        onAddresses));
    QVERIFY(teacher.Text().contains(QStringLiteral("この部屋の学校: north")));
    QVERIFY(teacher.ActAndWait(
        [&] {
            QVERIFY(RunScript(teacher.page, "document.querySelector('#count-browsers "
                                            "input[name=counted]').checked = true; true")
                        .toBool());
            QCOMPARE(teacher.SubmitForm("count-browsers", {}), QString());
        },
        onAddresses));
    QVERIFY(teacher.Text().contains(QStringLiteral("プログラムのないブラウザも数えます。")));

    // The board's preview, link by link, adds no row even here; the same pages opened without
    // it do.
    REQUIRE(OpenBoard(teacher));
    const QString preview =
        RunScript(teacher.page, "document.getElementById('preview').href").toString();
    QVERIFY2(preview.contains("/lesson/?preview="), qPrintable(preview));
    QVERIFY(teacher.Open(QUrl(preview)));
    QVERIFY(teacher.Text().contains(QStringLiteral("先生のプレビューです")));
    for (const char* link : {"offer.html", "report.html"}) {
        QVERIFY(teacher.ActAndWait([&] { QVERIFY(::ClickLink(teacher.page, link)); },
                                   [&](const QUrl& url) {
                                       return url.path().endsWith(link) &&
                                              url.query().startsWith("preview=");
                                   }));
        QVERIFY(teacher.Text().contains(QStringLiteral("先生のプレビューです")));
    }
    QVERIFY(teacher.Open(TeacherUrl()));
    REQUIRE(OpenBoard(teacher));
    QVERIFY2(!teacher.Text().contains(QStringLiteral("名前なし")), qPrintable(teacher.Text()));
    QVERIFY(teacher.Text().contains(QStringLiteral("先生に知らせた 0 台")));
    QVERIFY(teacher.Open(
        QUrl(QStringLiteral("http://127.0.0.1:%1/lesson/report.html").arg(m_server->port()))));
    QVERIFY(teacher.Open(TeacherUrl()));
    REQUIRE(OpenBoard(teacher));
    QVERIFY2(teacher.Text().contains(QStringLiteral("名前なし")), qPrintable(teacher.Text()));
}

void TestTeacher::withoutAPasswordThePageTellsHowToSetIt_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("the teacher's page") << QString();
    QTest::newRow("a board's address") << QStringLiteral("board?room=");
    QTest::newRow("the history's address") << QStringLiteral("history");
}

void TestTeacher::withoutAPasswordThePageTellsHowToSetIt()
{
    QFETCH(QString, path);
    TeacherWindow teacher;
    QVERIFY(teacher.Open(TeacherUrl(path)));
    const QString text = teacher.Text();
    QVERIFY2(text.contains("サーバーを管理している人に、先生のパスワードを設定してもらって"
                           "ください"),
             qPrintable(text));
    QVERIFY(!text.contains("--") && !text.contains(m_data->path()));
    QVERIFY(!teacher.HasPasswordField());
    QCOMPARE(RunScript(teacher.page, "document.forms.length").toInt(), 0);

    // Once the command has set it, opening the page again asks for it.
    REQUIRE(SetPassword(kPassword));
    QVERIFY(teacher.ActAndWait([&] { teacher.page->triggerAction(QWebEnginePage::Reload); },
                               [&](const QUrl& url) { return url == TeacherUrl(); }));
    QVERIFY(teacher.HasPasswordField());
    QVERIFY(!teacher.Text().contains("パスワードがまだ設定されていません"));
}

void TestTeacher::onlyTheRightPasswordSignsIn_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("signsIn");
    QTest::newRow("a wrong password is refused") << QStringLiteral("黒板消し-2025") << false;
    QTest::newRow("the password with a space after is refused") << kPassword + " " << false;
    QTest::newRow("only its beginning is refused") << kPassword.left(4) << false;
    QTest::newRow("the right password opens the room list") << kPassword << true;
}

void TestTeacher::onlyTheRightPasswordSignsIn()
{
    QFETCH(QString, password);
    QFETCH(bool, signsIn);
    REQUIRE(SetPassword(kPassword));
    TeacherWindow teacher;
    QVERIFY(teacher.Open(TeacherUrl()));
    QVERIFY(teacher.HasPasswordField());

    QVERIFY(teacher.ActAndWait(
        [&] {
            QCOMPARE(teacher.SubmitForm("sign-in", {{"password", password}}), QString());
        },
        [](const QUrl&) { return true; }));
    const QString text = teacher.Text();
    const QList<QNetworkCookie> session = teacher.CookiesNamed("pelirow_teacher");
    if (!signsIn) {
        QCOMPARE(teacher.page->lastStatus, 403);
        QVERIFY2(text.contains("パスワードが違います。"), qPrintable(text));
        QVERIFY(teacher.HasPasswordField());
        QVERIFY(session.isEmpty());
        // Still signed out: a board's address leads back to the sign-in form.
        QVERIFY(teacher.Open(TeacherUrl("board?room=")));
        QCOMPARE(teacher.page->url(), TeacherUrl());
        QVERIFY(teacher.HasPasswordField());
        QVERIFY(!teacher.Text().contains("レッスンの結果"));
        return;
    }
    QCOMPARE(teacher.page->url(), TeacherUrl());
    QCOMPARE(teacher.page->lastStatus, 200);
    QVERIFY(!text.contains("パスワードが違います。"));
    QVERIFY(!teacher.HasPasswordField());
    QVERIFY2(!teacher.RowWhere(0, "（最初の部屋）").isEmpty(), qPrintable(text));
    QCOMPARE(session.size(), 1);
    QVERIFY(session[0].isHttpOnly());
    QCOMPARE(session[0].path(), QStringLiteral("/teacher/"));
    // The page's script cannot read it.
    QVERIFY(!RunScript(teacher.page, "document.cookie").toString().contains("pelirow_teacher"));
    // The board opens from the room list.
    REQUIRE(OpenBoard(teacher));
    QVERIFY(teacher.Text().contains("この部屋にはまだコンピュータがありません。"));
}

void TestTeacher::theSessionStaysWithTheTeachersOwnPages_data()
{
    QTest::addColumn<QString>("linkingHost"); // the site of the page that links to the board
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("a link on the server's own site keeps the teacher signed in")
        << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("a link from another site finds the teacher signed out")
        << QStringLiteral("localhost") << false;
}

void TestTeacher::theSessionStaysWithTheTeachersOwnPages()
{
    QFETCH(QString, linkingHost);
    QFETCH(bool, signedIn);
    REQUIRE(SetPassword(kPassword));
    TeacherWindow teacher;
    REQUIRE(SignIn(teacher));

    // The session cookie is SameSite=Strict. The engine does not report that attribute, so its
    // effect is checked: a page of `linkingHost` (never fetched; the engine takes it as that
    // site's) links to the board, and the teacher follows the link.
    const QUrl linking(
        QStringLiteral("http://%1:%2/links.html").arg(linkingHost).arg(m_server->port()));
    QVERIFY(teacher.ActAndWait(
        [&] {
            teacher.page->setHtml("<!DOCTYPE html><a href=\"" +
                                      TeacherUrl("board?room=").toString() +
                                      "\">レッスンの結果</a>",
                                  linking);
        },
        [](const QUrl&) { return true; }, false));
    QCOMPARE(RunScript(teacher.page, "location.origin").toString(),
             linking.toString(QUrl::RemovePath));
    QVERIFY(teacher.ActAndWait([&] { QVERIFY(teacher.ClickLink("レッスンの結果")); },
                               [](const QUrl& url) { return url.path().startsWith("/teacher/"); }));
    const QString text = teacher.Text();
    QCOMPARE(text.contains("レッスンの結果 — （最初の部屋）"), signedIn);
    QCOMPARE(teacher.HasPasswordField(), !signedIn);
}

void TestTeacher::theBoardFollowsAPupilThroughTheLesson_data()
{
    QTest::addColumn<QString>("room");
    QTest::addColumn<QString>("subject");
    QTest::newRow("a subject like a formula")
        << QString() << QStringLiteral("=HYPERLINK(\"http://example.invalid\",\"当選\")");
    QTest::newRow("a full-width formula with markup, in a room of its own")
        << QStringLiteral("3A") << QStringLiteral("＝当選しました<b>無料</b>");
}

void TestTeacher::theBoardFollowsAPupilThroughTheLesson()
{
    QFETCH(QString, room);
    QFETCH(QString, subject);
    REQUIRE(SetPassword(kPassword));
    // The class's computers are on before the teacher opens the board.
    FormFixture fixture;
    REQUIRE(OpenPupil(fixture, kPupil.toUtf8(), room));
    TeacherWindow teacher;
    REQUIRE(SignIn(teacher));
    REQUIRE(OpenBoard(teacher, room));
    // The pupil's computer is on the board before it took any step.
    QCOMPARE(teacher.RowWhere(0, kPupil).mid(1, 3), QStringList({"まだ", "まだ", "まだ"}));
    // Every change of the board's rows, as the page's own refresh makes it, is logged.
    QVERIFY(RunScript(teacher.page,
                      "new MutationObserver(function () { console.log('board changed'); })"
                      "    .observe(document.getElementById('board'),"
                      "             {childList: true, subtree: true, characterData: true});"
                      "true")
                .toBool());
    QSignalSpy refreshed(teacher.page, &TeacherPage::consoleMessage);

    REQUIRE(GoThroughTheLesson(fixture, room, subject));

    // The board shows the trip without being reloaded.
    QStringList row;
    const QDeadlineTimer deadline(kRefreshWait);
    for (;;) {
        row = teacher.RowWhere(0, kPupil);
        if (row.value(3, "まだ") != "まだ" || deadline.hasExpired() ||
            !refreshed.wait(int(deadline.remainingTime())))
            break;
    }
    QVERIFY2(row.value(3, "まだ") != "まだ", qPrintable(teacher.Text()));
    QCOMPARE(teacher.page->url(), TeacherUrl("board?room=" + room));

    const QList<QStringList> rows = teacher.TableRows();
    QCOMPARE(rows.size(), 2); // the header and the pupil's computer
    QCOMPARE(rows[0].mid(0, 4),
             QStringList({"コンピュータ", "広告のページ", "リンク", "送ったメール"}));
    QCOMPARE(row[0], kPupil);
    QVERIFY(!teacher.Text().contains(m_pupilCookie.left(8))); // no cookie on any page
    QVERIFY2(kClockTime.match(row[1]).hasMatch(), qPrintable(row[1]));
    QVERIFY2(kClockTime.match(row[2]).hasMatch(), qPrintable(row[2]));
    // The mail's cell shows its time; what the pupil typed stays folded until it is opened.
    QVERIFY2(kClockTime.match(row[3].left(8)).hasMatch(), qPrintable(row[3]));
    QCOMPARE(row[3].mid(9), QStringLiteral("内容を見る"));
    QVERIFY(!teacher.Text().contains(QStringLiteral("メールを送ります")));
    const QStringList mail = teacher.OpenedMail(kPupil);
    QCOMPARE(mail.size(), 3);
    QCOMPARE(mail[1], subject);
    QCOMPARE(mail[2], QStringLiteral("メールを送ります"));
    // Text from the pupil is shown, never run as markup.
    QCOMPARE(RunScript(teacher.page, "document.querySelectorAll('#board td b b').length").toInt(),
             0);
    QVERIFY2(teacher.Text().contains(
                 "コンピュータ 1 台 ／ 広告のページを開いた 1 台（100%） ／ リンクを押した 1 台"
                 "（100%） ／ spam_Mail に送った 1 台（100%）"),
             qPrintable(teacher.Text()));
    // The chart follows the counts: a bar for each step, as wide as the class.
    const QVariantList bars =
        RunScript(teacher.page, "Array.from(document.querySelectorAll('#board svg rect.bar'))"
                                "    .map(function (r) { return r.getAttribute('width'); })")
            .toList();
    QCOMPARE(bars, QVariantList({"300", "300", "300", "0"}));
}

void TestTeacher::aNewLessonKeepsTheBoardUnderItsLabel_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("kept");
    QTest::newRow("a class label") << QStringLiteral("3年B組") << true;
    QTest::newRow("a label with markup shows as text") << QStringLiteral("<i>2年A組</i>") << true;
    QTest::newRow("a blank label leaves the board as it is") << QStringLiteral("　 ") << false;
}

void TestTeacher::aNewLessonKeepsTheBoardUnderItsLabel()
{
    QFETCH(QString, label);
    QFETCH(bool, kept);
    const QString subject = QStringLiteral("=1+1 当選");
    REQUIRE(SetPassword(kPassword));
    FormFixture fixture;
    REQUIRE(TakeTheLesson(fixture, {}, subject));
    TeacherWindow teacher;
    REQUIRE(SignIn(teacher));
    REQUIRE(OpenBoard(teacher));
    QVERIFY(!teacher.RowWhere(0, kPupil).isEmpty());

    QVERIFY(teacher.ActAndWait(
        [&] {
            QCOMPARE(teacher.SubmitForm("new-lesson", {{"label", label}}), QString());
        },
        [](const QUrl&) { return true; }));

    if (!kept) {
        QCOMPARE(teacher.page->lastStatus, 400);
        QVERIFY2(teacher.Text().contains("クラス名は1〜40文字で入力してください"),
                 qPrintable(teacher.Text()));
        QVERIFY(!teacher.RowWhere(0, kPupil).isEmpty());
        QVERIFY(teacher.Open(TeacherUrl("history?room=")));
        QVERIFY2(teacher.Text().contains("まだ記録されたレッスンはありません。"),
                 qPrintable(teacher.Text()));
        return;
    }
    // Back on the board, empty for the next class, saying where the results went.
    QCOMPARE(teacher.page->url().path(), QStringLiteral("/teacher/board"));
    QCOMPARE(teacher.page->lastStatus, 200);
    QVERIFY2(teacher.Text().contains("結果を「" + label + "」として履歴に記録しました。"),
             qPrintable(teacher.Text()));
    QCOMPARE(teacher.RowWhere(0, kPupil).mid(1, 3), QStringList({"まだ", "まだ", "まだ"}));
    QVERIFY(teacher.Open(TeacherUrl("history?room=")));
    const QStringList entry = teacher.RowWhere(0, label);
    QVERIFY2(!entry.isEmpty(), qPrintable(teacher.Text()));
    QCOMPARE(entry.mid(1, 1), QStringList({"（最初の部屋）"}));
    QCOMPARE(entry.mid(3, 4), QStringList({"1", "1（100%）", "1（100%）", "1（100%）"}));
    QCOMPARE(entry.size(), 9);
    QCOMPARE(RunScript(teacher.page, "document.querySelectorAll('td i').length").toInt(), 0);

    // The board is empty for the next class.
    QVERIFY(teacher.ActAndWait([&] { QVERIFY(teacher.ClickLink("部屋の一覧")); },
                               [&](const QUrl& url) { return url == TeacherUrl(); }));
    // The pupil's computer stays in the room, with nothing done yet.
    QCOMPARE(teacher.RowWhere(0, "（最初の部屋）").mid(1, 4),
             QStringList({"1", "0（0%）", "0（0%）", "0（0%）"}));
    REQUIRE(OpenBoard(teacher));
    QCOMPARE(teacher.RowWhere(0, kPupil).mid(1, 3), QStringList({"まだ", "まだ", "まだ"}));
    QVERIFY(teacher.Text().contains(
        "コンピュータ 1 台 ／ 広告のページを開いた 0 台（0%） ／ リンクを押した 0 台（0%） ／ "
        "spam_Mail に送った 0 台（0%）"));

    // The lesson kept, opened from the history.
    QVERIFY(
        teacher.ActAndWait([&] { QVERIFY(teacher.ClickLink("この部屋の履歴")); },
                           [&](const QUrl& url) { return url == TeacherUrl("history?room="); }));
    QVERIFY(teacher.ActAndWait([&] { QVERIFY(teacher.ClickLink("開く", label)); },
                               [&](const QUrl& url) { return url.path().endsWith("/lesson"); }));
    const QString text = teacher.Text();
    QVERIFY2(text.contains("レッスン " + label + " — （最初の部屋）"), qPrintable(text));
    const QStringList row = teacher.RowWhere(0, kPupil);
    QVERIFY2(!row.isEmpty(), qPrintable(text));
    QCOMPARE(teacher.OpenedMail(kPupil).value(1), subject);
    QVERIFY(
        text.contains("コンピュータ 1 台 ／ 広告のページを開いた 1 台（100%） ／ リンクを押した "
                      "1 台（100%） ／ spam_Mail に送った 1 台（100%）"));
    // A kept lesson is read-only: no row of it can be removed.
    QCOMPARE(RunScript(teacher.page, "document.forms.length").toInt(), 0);
}

void TestTeacher::theRecordsOutliveARestartOfTheServer_data()
{
    QTest::addColumn<QString>("label"); // the lesson kept before the restart, if any
    QTest::newRow("the board as it stands") << QString();
    QTest::newRow("a kept lesson") << QStringLiteral("3年B組");
}

void TestTeacher::theRecordsOutliveARestartOfTheServer()
{
    QFETCH(QString, label);
    const QString subject = QStringLiteral("＠当選 受け取ります");
    REQUIRE(SetPassword(kPassword));
    FormFixture fixture;
    REQUIRE(TakeTheLesson(fixture, {}, subject));
    QStringList before;
    {
        TeacherWindow teacher;
        REQUIRE(SignIn(teacher));
        REQUIRE(OpenBoard(teacher));
        before = teacher.RowWhere(0, kPupil);
        QVERIFY(!before.isEmpty());
        if (!label.isEmpty())
            QVERIFY(teacher.ActAndWait(
                [&] {
                    QCOMPARE(teacher.SubmitForm("new-lesson", {{"label", label}}), QString());
                },
                [&](const QUrl& url) { return url.path() == "/teacher/board"; }));
    }

    const quint16 port = m_server->port();
    QCOMPARE(m_server->stop(), 0);
    m_server = std::make_unique<servertest::ServerProcess>(
        m_data->path(), servertest::roomArgs(m_data->path(), {"3A"}));
    QVERIFY2(m_server->start(port), m_server->log().constData());

    TeacherWindow teacher;
    REQUIRE(SignIn(teacher));
    REQUIRE(OpenBoard(teacher));
    if (label.isEmpty()) {
        QCOMPARE(teacher.RowWhere(0, kPupil).mid(0, 4), before.mid(0, 4));
        return;
    }
    QCOMPARE(teacher.RowWhere(0, kPupil).mid(1, 3), QStringList({"まだ", "まだ", "まだ"}));
    QVERIFY(
        teacher.ActAndWait([&] { QVERIFY(teacher.ClickLink("この部屋の履歴")); },
                           [&](const QUrl& url) { return url == TeacherUrl("history?room="); }));
    QCOMPARE(teacher.RowWhere(0, label).mid(3, 4),
             QStringList({"1", "1（100%）", "1（100%）", "1（100%）"}));
    QVERIFY(teacher.ActAndWait([&] { QVERIFY(teacher.ClickLink("開く", label)); },
                               [&](const QUrl& url) { return url.path().endsWith("/lesson"); }));
    QCOMPARE(teacher.RowWhere(0, kPupil).mid(0, 4), before.mid(0, 4));
}

void TestTeacher::theCsvDownloadIsSafeForASpreadsheet_data()
{
    QTest::addColumn<QString>("room");
    QTest::addColumn<QString>("label"); // the lesson's, or empty for the board as it stands
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("fileName"); // without the day and ".csv"
    QTest::newRow("the board's CSV escapes a formula")
        << QString() << QString()
        << QStringLiteral("=HYPERLINK(\"http://example.invalid\",\"当選\")")
        << QStringLiteral("lesson-root");
    QTest::newRow("a kept lesson's CSV escapes a full-width formula")
        << QString() << QStringLiteral("3年B組") << QStringLiteral("＋81 当選しました")
        << QStringLiteral("lesson-root-3年B組");
    QTest::newRow("a kept lesson of a room of its own")
        << QStringLiteral("3A") << QStringLiteral("3年B組") << QStringLiteral("@当選 -100円")
        << QStringLiteral("lesson-3A-3年B組");
}

void TestTeacher::theCsvDownloadIsSafeForASpreadsheet()
{
    QFETCH(QString, room);
    QFETCH(QString, label);
    QFETCH(QString, subject);
    QFETCH(QString, fileName);
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    REQUIRE(SetPassword(kPassword));
    FormFixture fixture;
    REQUIRE(TakeTheLesson(fixture, room, subject));
    TeacherWindow teacher;
    REQUIRE(SignIn(teacher));
    REQUIRE(OpenBoard(teacher, room));
    if (!label.isEmpty()) {
        QVERIFY(teacher.ActAndWait(
            [&] {
                QCOMPARE(teacher.SubmitForm("new-lesson", {{"label", label}}), QString());
            },
            [&](const QUrl& url) { return url.path() == "/teacher/board"; }));
        QVERIFY(teacher.Open(TeacherUrl("history?room=" + room)));
    }

    // The teacher clicks the link and the browser saves what it brings.
    QTemporaryDir saved;
    QPointer<QWebEngineDownloadRequest> download;
    QString suggested;
    connect(teacher.profile.get(), &QWebEngineProfile::downloadRequested, this,
            [&](QWebEngineDownloadRequest* request) {
                suggested = request->suggestedFileName();
                request->setDownloadDirectory(saved.path());
                request->accept();
                download = request;
            });
    QSignalSpy requested(teacher.profile.get(), &QWebEngineProfile::downloadRequested);
    if (label.isEmpty())
        QVERIFY(teacher.ClickLink("CSV で保存"));
    else
        QVERIFY(teacher.ClickLink("CSV", label));
    QVERIFY(requested.wait(kWait));
    QVERIFY(download);
    QSignalSpy finished(download.data(), &QWebEngineDownloadRequest::isFinishedChanged);
    if (!download->isFinished())
        QVERIFY(finished.wait(kWait));
    QCOMPARE(download->state(), QWebEngineDownloadRequest::DownloadCompleted);
    const QDateTime ended = QDateTime::currentDateTime();

    // Named after the room, the class and the day.
    const QStringList names = {fileName + "-" + started.date().toString(Qt::ISODate) + ".csv",
                               fileName + "-" + ended.date().toString(Qt::ISODate) + ".csv"};
    QVERIFY2(names.contains(suggested), qPrintable(suggested));

    QFile file(download->downloadDirectory() + "/" + download->downloadFileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY2(bytes.startsWith(kBom), bytes.left(16).toHex().constData());
    const QString text = QString::fromUtf8(bytes.mid(kBom.size()));
    QCOMPARE(text.toUtf8(), bytes.mid(kBom.size())); // valid UTF-8 throughout
    QCOMPARE(text.count("\r\n"), text.count(u'\n'));
    QCOMPARE(text.count(u'\r'), text.count("\r\n"));
    QVERIFY(text.endsWith("\r\n"));

    const QStringList lines = text.split("\r\n");
    QCOMPARE(lines.size(), 3); // the header, the pupil's computer, nothing after the last end
    QCOMPARE(lines[0],
             QStringLiteral("\"コンピュータ\",\"広告のページを開いた\",\"リンクを押した\","
                            "\"送ったメール\",\"先生に知らせた\",\"件名\",\"本文\""));
    const QStringList cells = CsvCells(lines[1]);
    QCOMPARE(cells.size(), 7);
    QCOMPARE(cells[0], kPupil);
    QCOMPARE(cells[4], QString()); // the pupil did not tell the teacher
    // A spreadsheet shows the subject as text, never runs it.
    QCOMPARE(cells[5], "'" + subject);
    QCOMPARE(cells[6], QStringLiteral("メールを送ります"));
    QDateTime previous = started;
    for (int step = 1; step <= 3; ++step) {
        const QDateTime at = QDateTime::fromString(cells[step], "yyyy-MM-dd HH:mm:ss");
        QVERIFY2(at.isValid(), qPrintable(cells[step]));
        QVERIFY2(previous <= at && at <= ended, qPrintable(cells[step]));
        previous = at;
    }
}

void TestTeacher::aRoomOfFortyOnTheBoardAndTheProjector()
{
    REQUIRE(SetPassword(kPassword));
    // Two real windows: pc02 does nothing, pc07 takes the whole lesson. Windows of one profile
    // are one computer to the server, which knows it by the name it pressed last: pc07.
    FormFixture fixture;
    REQUIRE(OpenPupil(fixture, "pc02", {}));
    REQUIRE(TakeTheLesson(fixture, {}, QStringLiteral("会員登録します")));

    // The room's other 38 computers, each from a network address of its own: pc01, pc03 to pc31
    // open the offer; of them pc01, pc03 to pc06 and pc08 to pc12 follow its link, pc03 to pc06
    // and pc08 send the prepared mail with what the pupil typed; pc20 to pc27 tell the teacher
    // instead. pc32 to pc40 do nothing.
    const QString secret = QStringLiteral("山田花子 090-1234-5678");
    std::vector<std::unique_ptr<servertest::Computer>> room;
    QByteArray pc05Cookie;
    for (int n = 1; n <= 40; ++n) {
        if (n == 2 || n == 7)
            continue;
        const QString name = QStringLiteral("pc%1").arg(n, 2, 10, QChar('0'));
        auto computer = std::make_unique<servertest::Computer>(
            m_server->port(), QString(), QStringLiteral("127.0.0.%1").arg(n + 100));
        QCOMPARE(computer->press({name}).status, 200);
        if (n <= 31)
            QCOMPARE(computer->get("/lesson/offer.html").status, 200);
        if (n == 1 || (n >= 3 && n <= 12))
            QCOMPARE(computer->get("/lesson/send_spam_mail.html").status, 200);
        if ((n >= 3 && n <= 6) || n == 8)
            QCOMPARE(computer->press({name, "spam_Mail", secret, "メールを送ります"}).status, 200);
        if (n >= 20 && n <= 27)
            QCOMPARE(computer->get("/lesson/report.html").status, 200);
        if (n == 5)
            pc05Cookie = computer->cookieValue();
        room.push_back(std::move(computer));
    }
    // pc05's program is started again: it keeps its cookie, the same name and computer.
    servertest::Computer restarted(m_server->port(), servertest::Computer::KnownCookie{pc05Cookie},
                                   QString(), QStringLiteral("127.0.0.105"));
    QCOMPARE(restarted.press({"pc05"}).status, 200);
    QCOMPARE(restarted.get("/lesson/offer.html").status, 200);

    TeacherWindow teacher;
    REQUIRE(SignIn(teacher));
    // The room list names what each room's url.txt must say, port and all.
    QCOMPARE(teacher.RowWhere(0, "（最初の部屋）").value(6), StartUrl());
    QCOMPARE(teacher.RowWhere(0, "3A").value(6), StartUrl("3A"));
    REQUIRE(OpenBoard(teacher));
    QList<QStringList> rows = teacher.TableRows();
    rows.removeFirst(); // the header
    QStringList names;
    int nothingYet = 0;
    for (const QStringList& row : rows) {
        names << row[0];
        if (row.mid(1, 4) == QStringList({"まだ", "まだ", "まだ", "まだ"}))
            ++nothingYet;
    }
    QStringList expected;
    for (int n = 1; n <= 40; ++n)
        expected << QStringLiteral("pc%1").arg(n, 2, 10, QChar('0'));
    QCOMPARE(names, expected); // every computer once, in natural order
    QCOMPARE(nothingYet, 10);
    QVERIFY(!teacher.RowWhere(0, "pc20").isEmpty() && teacher.RowWhere(0, "pc20")[4] != "まだ");
    const QString counts = QStringLiteral(
        "コンピュータ 40 台 ／ 広告のページを開いた 30 台（75%） ／ リンクを押した 11 台（28%） ／ "
        "spam_Mail に送った 6 台（15%） ／ 先生に知らせた 8 台（20%）");
    QVERIFY2(teacher.Text().contains(counts), qPrintable(teacher.Text()));
    REQUIRE(SaveScreenshot(teacher, "board-40.png"));
    // What the pupils typed is on the board only once the teacher opens it.
    QVERIFY(!teacher.Text().contains(secret));
    QCOMPARE(teacher.OpenedMail("pc03").value(1), secret);

    // The projector: the counts and the chart, no pupil's text, nothing to press; it follows the
    // room by itself.
    QVERIFY(teacher.Open(TeacherUrl("projector?room=")));
    QVERIFY2(teacher.Text().contains(counts), qPrintable(teacher.Text()));
    QVERIFY(!teacher.Text().contains(secret));
    QVERIFY(!teacher.Text().contains(QStringLiteral("会員登録します")));
    QCOMPARE(RunScript(teacher.page, "document.querySelectorAll('form, button, input, details')"
                                     ".length")
                 .toInt(),
             0);
    QCOMPARE(RunScript(teacher.page, "document.querySelectorAll('svg rect.bar').length").toInt(),
             4);
    QCOMPARE(room[29]->get("/lesson/report.html").status, 200); // pc32 tells the teacher too
    QTRY_VERIFY_WITH_TIMEOUT(teacher.Text().contains(QStringLiteral("先生に知らせた 9 台（23%）")),
                             kRefreshWait);
    REQUIRE(SaveScreenshot(teacher, "projector.png"));

    // Removing a row asks first; the answer removes pc03's steps and says so.
    QVERIFY(teacher.Open(TeacherUrl("board?room=")));
    QVERIFY(teacher.ActAndWait(
        [&] { QVERIFY(teacher.ClickButtonInRow("pc03", QStringLiteral("この行を消す"))); },
        [](const QUrl& url) { return url.path() == "/teacher/remove-row"; }));
    QVERIFY2(teacher.Text().contains(QStringLiteral("pc03 の行の記録")),
             qPrintable(teacher.Text()));
    QCOMPARE(teacher.RowWhere(0, "pc03").size(), 0); // a question, not the board
    QVERIFY(teacher.ActAndWait([&] { QCOMPARE(teacher.SubmitForm("remove-row", {}), QString()); },
                               [](const QUrl& url) { return url.path() == "/teacher/board"; }));
    QVERIFY2(teacher.Text().contains(QStringLiteral("行を消しました。")),
             qPrintable(teacher.Text()));
    QCOMPARE(teacher.RowWhere(0, "pc03").mid(1, 4), QStringList({"まだ", "まだ", "まだ", "まだ"}));
    QVERIFY(teacher.Text().contains(QStringLiteral("spam_Mail に送った 5 台（13%）")));

    // Filed, the lesson is a group of bars in its class's chart on the history page.
    QVERIFY(teacher.ActAndWait(
        [&] {
            QCOMPARE(teacher.SubmitForm("new-lesson", {{"label", "3年B組"}}), QString());
        },
        [](const QUrl& url) { return url.path() == "/teacher/board"; }));
    QVERIFY(teacher.Open(TeacherUrl("history?room=")));
    QCOMPARE(RunScript(teacher.page, "document.querySelectorAll('svg.class-chart rect.bar')"
                                     ".length")
                 .toInt(),
             4);
    REQUIRE(SaveScreenshot(teacher, "history.png"));
}

void TestTeacher::theBoardKeepsTheFocusAndTellsWhatChanged()
{
    REQUIRE(SetPassword(kPassword));
    servertest::Computer pc01(m_server->port(), QString(), QStringLiteral("127.0.0.101"));
    servertest::Computer pc02(m_server->port(), QString(), QStringLiteral("127.0.0.102"));
    for (servertest::Computer* computer : {&pc01, &pc02}) {
        QCOMPARE(computer->press({computer == &pc01 ? "pc01" : "pc02"}).status, 200);
        QCOMPARE(computer->get("/lesson/offer.html").status, 200);
    }
    TeacherWindow teacher;
    REQUIRE(SignIn(teacher));
    REQUIRE(OpenBoard(teacher));

    // Every control of a row names the row's computer.
    QCOMPARE(RunScript(teacher.page,
                       "Array.from(document.querySelectorAll('#board tr[data-row]')).every("
                       "    function (tr) {"
                       "        var name = tr.cells[0].innerText.trim();"
                       "        return Array.from(tr.querySelectorAll('button, a, summary')).every("
                       "            function (c) {"
                       "                return (c.getAttribute('aria-label') || '').includes(name);"
                       "            });"
                       "    }) && document.querySelectorAll('#board tr[data-row] button').length")
                 .toInt(),
             2);

    // Each refresh tells the test how many parts of the board it changed.
    QVERIFY(RunScript(teacher.page,
                      "document.getElementById('board').addEventListener('board-refreshed',"
                      "    function (e) { console.log('refreshed ' + e.detail.changed); });"
                      "true")
                .toBool());
    QSignalSpy logged(teacher.page, &TeacherPage::consoleMessage);
    // Waits for a refresh that changed something.
    const auto changedByARefresh = [&] {
        const QDeadlineTimer deadline(kRefreshWait);
        for (;;) {
            for (const QList<QVariant>& message : std::as_const(logged))
                if (message[0].toString().startsWith("refreshed ") &&
                    message[0].toString() != "refreshed 0")
                    return true;
            if (deadline.hasExpired() || !logged.wait(int(deadline.remainingTime())))
                return false;
        }
    };

    // The teacher is on pc01's button when pc02 follows the link.
    QVERIFY(RunScript(teacher.page,
                      "(function () {"
                      "  var button = document.querySelector('#board tr[data-row] button');"
                      "  button.focus();"
                      "  button.marked = true;"
                      "  return document.activeElement === button;"
                      "})()")
                .toBool());
    QCOMPARE(
        RunScript(teacher.page, "document.getElementById('board-news').textContent").toString(),
        QString());
    QCOMPARE(pc02.get("/lesson/send_spam_mail.html").status, 200);
    QVERIFY(changedByARefresh());
    QVERIFY(kClockTime.match(teacher.RowWhere(0, "pc02").value(2)).hasMatch());
    QVERIFY(RunScript(teacher.page, "document.activeElement.marked === true &&"
                                    "document.activeElement.isConnected")
                .toBool());
    QCOMPARE(
        RunScript(teacher.page, "document.getElementById('board-news').textContent").toString(),
        QStringLiteral("リンクを押した 1 台（50%）"));
    QCOMPARE(
        RunScript(teacher.page, "document.getElementById('board-news').getAttribute('aria-live')")
            .toString(),
        QStringLiteral("polite"));

    // Paused, the board asks the server nothing, whatever happens meanwhile.
    const QString fetches = "performance.getEntriesByType('resource').filter("
                            "    function (e) { return e.name.includes('part=1'); }).length";
    QVERIFY(
        RunScript(teacher.page, "document.getElementById('board-pause').click(); true").toBool());
    QVERIFY(RunScript(teacher.page, "document.getElementById('board').hasAttribute('data-paused')")
                .toBool());
    QCOMPARE(
        RunScript(teacher.page, "document.getElementById('board-pause').textContent").toString(),
        QStringLiteral("自動更新を再開する"));
    logged.clear();
    const int before = RunScript(teacher.page, fetches).toInt();
    QCOMPARE(pc01.get("/lesson/send_spam_mail.html").status, 200);
    // Two refreshes' time passes without one.
    QVERIFY(!logged.wait(2 * 5000 + 2000));
    QCOMPARE(RunScript(teacher.page, fetches).toInt(), before);
    QCOMPARE(teacher.RowWhere(0, "pc01").value(2), QStringLiteral("まだ"));

    // Resumed, it catches up at once.
    QVERIFY(
        RunScript(teacher.page, "document.getElementById('board-pause').click(); true").toBool());
    QVERIFY(changedByARefresh());
    QVERIFY(kClockTime.match(teacher.RowWhere(0, "pc01").value(2)).hasMatch());
    QCOMPARE(
        RunScript(teacher.page, "document.getElementById('board-news').textContent").toString(),
        QStringLiteral("リンクを押した 2 台（100%）"));
}

void TestTeacher::everyTeacherPagePassesAxe_data()
{
    QTest::addColumn<QString>("path"); // under /teacher/, or from the server's root with a "/"
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("english"); // the account's and the room's pages in English
    QTest::newRow("the room list") << QString() << 200 << false;
    QTest::newRow("a board with rows") << "board?room=" << 200 << false;
    QTest::newRow("the projector") << "projector?room=" << 200 << false;
    QTest::newRow("the history of every room") << "history" << 200 << false;
    QTest::newRow("a room's history") << "history?room=" << 200 << false;
    QTest::newRow("an archived lesson") << "lesson?id=1" << 200 << false;
    QTest::newRow("the addresses with a conflict") << "addresses?room=" << 200 << false;
    QTest::newRow("the room's mail") << "mail?room=" << 200 << false;
    QTest::newRow("a mail read") << "mail?room=&id=1" << 200 << false;
    QTest::newRow("the question before clearing a room") << "clear-room?room=" << 200 << false;
    QTest::newRow("the question before removing a room") << "remove-room?room=3A" << 200 << false;
    QTest::newRow("the accounts") << "accounts" << 200 << false;
    QTest::newRow("the audit trail") << "audit" << 200 << false;
    QTest::newRow("what is kept, and for how long") << "privacy" << 200 << false;
    QTest::newRow("a board of a room nobody made") << "board?room=9Z" << 404 << false;
    QTest::newRow("a page that is not there") << "nothing" << 404 << false;
    QTest::newRow("the room list in English") << QString() << 200 << true;
    QTest::newRow("a board in English") << "board?room=" << 200 << true;
    QTest::newRow("what is kept, in English") << "privacy" << 200 << true;
    QTest::newRow("the accounts in English") << "accounts" << 200 << true;
    QTest::newRow("the offer in English") << "/lesson/offer.html" << 200 << true;
    QTest::newRow("the mail page in English") << "/webmail/webmail.php" << 200 << true;
}

void TestTeacher::everyTeacherPagePassesAxe()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(bool, english);
    REQUIRE(SetPassword(kPassword));
    // A room in use: steps on the board, a lesson filed, mail, a refused press.
    servertest::Computer pc01(m_server->port(), QString(), QStringLiteral("127.0.0.101"));
    servertest::Computer pc02(m_server->port(), QString(), QStringLiteral("127.0.0.102"));
    servertest::Computer intruder(m_server->port(), QString(), QStringLiteral("127.0.0.103"));
    QCOMPARE(pc01.press({"pc01"}).status, 200);
    QCOMPARE(pc02.press({"pc02"}).status, 200);
    QCOMPARE(pc01.get("/lesson/offer.html").status, 200);
    QCOMPARE(pc01.get("/lesson/send_spam_mail.html").status, 200);
    QCOMPARE(pc01.press({"pc01", "spam_Mail", "会員登録します", "メールを送ります"}).status, 200);
    QCOMPARE(pc01.press({"pc01", "pc02", "こんにちは", "本文"}).status, 200);
    QCOMPARE(intruder.press({"pc02"}).status, 403);
    TeacherWindow teacher;
    REQUIRE(SignIn(teacher));
    REQUIRE(OpenBoard(teacher));
    QVERIFY(teacher.ActAndWait(
        [&] {
            QCOMPARE(teacher.SubmitForm("new-lesson", {{"label", "3年B組"}}), QString());
        },
        [](const QUrl& url) { return url.path() == "/teacher/board"; }));
    QCOMPARE(pc02.get("/lesson/report.html").status, 200);
    if (english) {
        QVERIFY(teacher.ActAndWait(
            [&] {
                QCOMPARE(teacher.SubmitForm("room-language", {{"language", "en"}}), QString());
            },
            [](const QUrl& url) { return url.path() == "/teacher/board"; }));
        QVERIFY(teacher.Open(TeacherUrl()));
        QVERIFY(teacher.ActAndWait(
            [&] {
                QCOMPARE(teacher.SubmitForm("language", {{"language", "en"}}), QString());
            },
            [&](const QUrl& url) { return url.path() == "/teacher/"; }));
    }

    // Open checks the page with axe.
    const QUrl url =
        path.startsWith(u'/')
            ? QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->port()).arg(path))
            : TeacherUrl(path);
    QVERIFY(teacher.Open(url));
    QCOMPARE(teacher.page->lastStatus, status);
    QCOMPARE(RunScript(teacher.page, "document.documentElement.lang").toString(),
             QString(english ? "en" : "ja"));
}

QTEST_MAIN(TestTeacher)
#include "tst_teacher.moc"
