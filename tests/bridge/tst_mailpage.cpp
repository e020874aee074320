#include "FakeMailEngine.h"
#include "app/PlatformError.h"
#include "bridge/MailPage.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// The mail page's protocol on a scripted engine, without any window: the checks of the page
// operations, one press at a time, outages, refused presses and presses whose page never
// comes.
namespace {

const QString kAddress = QStringLiteral("http://127.0.0.1/webmail/webmail.php");
const QString kPage = QStringLiteral("pc01#c#pc02#c##WebMailNameEnd#");

using Presses = QList<QList<FormWrite>>;

QList<FormWrite> Poll()
{
    return {{0, "pc01"}};
}

QList<FormWrite> Send(const QString& subject)
{
    return {{0, "pc01"}, {1, "pc02"}, {2, subject}, {3, "body"}};
}

// A mail page over a scripted engine.
struct Fixture {
    Fixture() : page(std::unique_ptr<MailPageEngine>(engine = new FakeMailEngine)) {}

    // Opens the mail page address and loads it.
    void Open(const QString& address = kAddress)
    {
        page.Navigate(address);
        engine->LoadPage(FakeMailEngine::Page(kPage));
    }
    void Press(const QList<FormWrite>& writes)
    {
        for (const FormWrite& write : writes)
            page.SetFormValue(write.index, write.value);
        page.ClickMailSend();
    }

    FakeMailEngine* engine = nullptr;
    MailPage page;
    QSignalSpy replies{&page, &MailPage::NavigateComplete2};
    QSignalSpy reports{&page, &MailPage::MailPageFailed};
    QSignalSpy recoveries{&page, &MailPage::MailPageRecovered};
    QSignalSpy answers{&page, &MailPage::SendAnswered};

    // The answers so far, as "number answer[: status]".
    QStringList Answers() const
    {
        QStringList lines;
        for (const QList<QVariant>& answer : answers) {
            static const char* const kNames[] = {"taken", "refused", "not made"};
            QString line =
                QStringLiteral("%1 %2")
                    .arg(answer[0].toInt())
                    .arg(QLatin1String(kNames[static_cast<int>(answer[1].value<SendAnswer>())]));
            if (!answer[2].toString().isEmpty())
                line += QStringLiteral(": ") + answer[2].toString();
            lines.append(line);
        }
        return lines;
    }
};

// A course of events for the sends of one test case, on an opened page.
using Script = void (*)(Fixture&);

} // namespace

Q_DECLARE_METATYPE(Script)

class TestMailPage : public QObject {
    Q_OBJECT
private slots:
    void failingOperations_data();
    void failingOperations();
    void writesReachThePageWithThePressInOrder();
    void aNewPageForgetsEarlierWrites();
    void aFailedSendLeavesNothingForTheNextPoll();
    void onePressAtATime();
    void pressesWaitForTheFirstPage();
    void anOutageIsReportedOnceAndTheSendMadeAfterIt();
    void sendsAreAnsweredOnceInOrder_data();
    void sendsAreAnsweredOnceInOrder();
    void aRefusedPressIsNotMadeAgain_data();
    void aRefusedPressIsNotMadeAgain();
    void aRunOfRefusalsIsReportedOnce();
    void aPressWhosePageNeverComes_data();
    void aPressWhosePageNeverComes();
    void theDeadlineTimerEndsAStalledPress();
    void aReportMeetsAConsistentPage_data();
    void aReportMeetsAConsistentPage();
    void aQueuedSendTheReopenedPageCannotTakeIsReported();
    void anOutageReopensThePageThatArrivedLast_data();
    void anOutageReopensThePageThatArrivedLast();
};

void TestMailPage::failingOperations_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<PageSnapshot>("snapshot");
    QTest::addColumn<int>("control"); // the control written before the press
    QTest::addColumn<bool>("writeFails");
    QTest::addColumn<bool>("pressFails");

    QTest::newRow("no page read yet") << false << PageSnapshot{} << 0 << true << true;
    QTest::newRow("page without a form")
        << true << PageSnapshot{false, 0, true, kPage} << 0 << true << true;
    // A send fails at its fourth control; a poll, which needs control 0 only, still works.
    QTest::newRow("three controls, fourth written")
        << true << PageSnapshot{true, 3, true, kPage} << 3 << true << false;
    QTest::newRow("negative control") << true << FakeMailEngine::Page(kPage) << -1 << true << false;
    QTest::newRow("no MailSend element")
        << true << PageSnapshot{true, 4, false, kPage} << 3 << false << true;
}

void TestMailPage::failingOperations()
{
    QFETCH(bool, loaded);
    QFETCH(PageSnapshot, snapshot);
    QFETCH(int, control);
    QFETCH(bool, writeFails);
    QFETCH(bool, pressFails);

    // A page that came from no mail page address cannot be reopened: its faults fail at once.
    Fixture f;
    if (loaded)
        f.engine->LoadPage(snapshot);
    bool failed = false;
    try {
        f.page.SetFormValue(control, QStringLiteral("pc02"));
    } catch (const PlatformError&) {
        failed = true;
    }
    QCOMPARE(failed, writeFails);
    if (pressFails) {
        QVERIFY_THROWS_EXCEPTION(PlatformError, f.page.ClickMailSend());
        QVERIFY(f.engine->presses.isEmpty());
    } else {
        f.page.ClickMailSend();
        // The failed write never reaches the page.
        QCOMPARE(f.engine->presses, Presses({{}}));
    }
}

void TestMailPage::writesReachThePageWithThePressInOrder()
{
    Fixture f;
    f.Open();
    f.Press({{0, "pc01"}, {1, "pc02"}, {2, "件名"}, {3, "一行目\r\n二行目"}});
    const QList<FormWrite> expected = {
        {0, "pc01"}, {1, "pc02"}, {2, "件名"}, {3, "一行目\r\n二行目"}};
    QCOMPARE(f.engine->presses, Presses({expected}));

    // A poll writes control 0 only: a page of one control is enough for it.
    Fixture poll;
    poll.page.Navigate(kAddress);
    poll.engine->LoadPage(FakeMailEngine::Page(kPage, 1));
    poll.Press(Poll());
    QCOMPARE(poll.engine->presses, Presses({Poll()}));
}

void TestMailPage::aNewPageForgetsEarlierWrites()
{
    Fixture f;
    f.Open();
    f.page.SetFormValue(1, QStringLiteral("pc02"));
    f.engine->LoadPage(FakeMailEngine::Page(QStringLiteral("second")));
    QCOMPARE(f.replies.count(), 2);
    QCOMPARE(f.page.InnerText(), QStringLiteral("second"));
    f.Press(Poll());
    QCOMPARE(f.engine->presses, Presses({Poll()}));
}

void TestMailPage::aFailedSendLeavesNothingForTheNextPoll()
{
    Fixture f;
    f.page.Navigate(kAddress);
    f.engine->LoadPage(FakeMailEngine::Page(kPage, 3));
    f.page.SetFormValue(0, QStringLiteral("pc01"));
    f.page.SetFormValue(1, QStringLiteral("pc02"));
    f.page.SetFormValue(2, QStringLiteral("subject"));
    QVERIFY_THROWS_EXCEPTION(PlatformError, f.page.SetFormValue(3, QStringLiteral("body")));
    f.Press(Poll());
    QCOMPARE(f.engine->presses, Presses({Poll()}));
}

void TestMailPage::onePressAtATime()
{
    Fixture f;
    f.Open();
    f.Press(Poll());
    // While the poll's reply loads, a poll is dropped and sends wait their turn, in order.
    f.Press(Poll());
    f.Press(Send("first"));
    f.Press(Send("second"));
    QCOMPARE(f.engine->presses, Presses({Poll()}));

    f.engine->LoadPage(FakeMailEngine::Page(kPage + "pc02#c#d#c#s#c#b#s#"));
    QCOMPARE(f.replies.count(), 2);
    QCOMPARE(f.engine->presses, Presses({Poll(), Send("first")}));
    f.engine->LoadPage(FakeMailEngine::Page(kPage));
    f.engine->LoadPage(FakeMailEngine::Page(kPage));
    QCOMPARE(f.engine->presses, Presses({Poll(), Send("first"), Send("second")}));
    QCOMPARE(f.replies.count(), 4);
    QCOMPARE(f.engine->mostLoadsUnderWay, 1);
    QCOMPARE(f.reports.count(), 0);
}

void TestMailPage::pressesWaitForTheFirstPage()
{
    Fixture f;
    f.page.Navigate(kAddress);
    // The start-up tick may come before the first page: its poll waits for it.
    f.Press(Poll());
    QVERIFY(f.engine->presses.isEmpty());
    f.engine->LoadPage(FakeMailEngine::Page(kPage));
    QCOMPARE(f.engine->presses, Presses({Poll()}));
    QCOMPARE(f.engine->navigations, QStringList({kAddress}));
}

void TestMailPage::anOutageIsReportedOnceAndTheSendMadeAfterIt()
{
    Fixture f;
    f.Open();
    f.Press(Send("during the outage"));
    f.engine->FailLoad(QStringLiteral("net::ERR_CONNECTION_REFUSED"));
    QCOMPARE(f.reports.count(), 1);
    // In words a pupil reads: the server, no code of the engine's.
    const QString report = f.reports[0][0].toString();
    QCOMPARE(report, QStringLiteral("メールのサーバー（127.0.0.1）につながりません。つながると、"
                                    "このお知らせは自動で消えます。"));
    QCOMPARE(f.replies.count(), 1); // the failure is not read as a reply

    // Every tick reopens the address; the outage is not reported again.
    for (int tick = 0; tick < 3; ++tick) {
        f.Press(Poll());
        QCOMPARE(f.engine->navigations.size(), 2 + tick);
        f.engine->FailLoad(QStringLiteral("connection refused"));
    }
    QCOMPARE(f.reports.count(), 1);

    QVERIFY(f.recoveries.isEmpty());

    // The server is back: the report is taken back, and the reopened page takes the send, once.
    f.Press(Poll());
    f.engine->LoadPage(FakeMailEngine::Page(kPage));
    QCOMPARE(f.recoveries.count(), 1);
    QCOMPARE(f.recoveries[0][0].toString(), report);
    QCOMPARE(f.engine->presses, Presses({Send("during the outage"), Send("during the outage")}));
    f.engine->LoadPage(FakeMailEngine::Page(kPage));
    f.Press(Poll());
    QCOMPARE(f.engine->presses.last(), Poll());
    QCOMPARE(f.engine->mostLoadsUnderWay, 1);

    QCOMPARE(f.recoveries.count(), 1);

    // A later outage is a new one, and reported.
    f.engine->FailLoad(QStringLiteral("network down"));
    QCOMPARE(f.reports.count(), 2);
}

void TestMailPage::sendsAreAnsweredOnceInOrder_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("waiting"); // sends still waiting at the end

    QTest::newRow("taken when its reply page arrives") << Script([](Fixture& f) {
        f.Press(Send("a"));
        QCOMPARE(f.page.SendsWaiting(), 1);
        f.engine->LoadPage(FakeMailEngine::Page(kPage));
    }) << QStringList{"1 taken"} << 0;
    QTest::newRow("three queued, the second refused with its reason") << Script([](Fixture& f) {
        f.Press(Send("a"));
        f.Press(Send("b"));
        f.Press(Send("c"));
        QCOMPARE(f.page.SendsWaiting(), 3);
        f.engine->LoadPage(FakeMailEngine::Page(kPage));
        PageSnapshot refusal = FakeMailEngine::Page(kPage);
        refusal.status = QStringLiteral("そのアドレスはこの部屋にありません");
        f.engine->RefusePress(refusal, QStringLiteral("HTTP 404"));
        f.engine->LoadPage(FakeMailEngine::Page(kPage));
    }) << QStringList{"1 taken", "2 refused: そのアドレスはこの部屋にありません", "3 taken"}
                                                                      << 0;
    QTest::newRow("refused without a mail page, the next made on the reopened one")
        << Script([](Fixture& f) {
               f.Press(Send("a"));
               f.Press(Send("b"));
               PageSnapshot refusal{false, 0, false, "503"};
               refusal.status = QStringLiteral("送信は一時停止中です");
               f.engine->RefusePress(refusal, QStringLiteral("HTTP 503"));
               f.Press(Poll()); // reopens the page, where the queued send is made
               f.engine->LoadPage(FakeMailEngine::Page(kPage));
               f.engine->LoadPage(FakeMailEngine::Page(kPage));
           })
        << QStringList{"1 refused: 送信は一時停止中です", "2 taken"} << 0;
    QTest::newRow("the server down: no answer while it is away") << Script([](Fixture& f) {
        f.Press(Send("a"));
        f.engine->FailLoad(QStringLiteral("connection refused"));
        f.Press(Poll());
        f.engine->FailLoad(QStringLiteral("connection refused"));
    }) << QStringList{} << 1;
    QTest::newRow("the server back: the send made again and taken once") << Script([](Fixture& f) {
        f.Press(Send("a"));
        f.engine->FailLoad(QStringLiteral("connection refused"));
        f.Press(Send("b"));
        f.engine->LoadPage(FakeMailEngine::Page(kPage)); // the reopened page
        QCOMPARE(f.page.SendsWaiting(), 2);
        f.engine->LoadPage(FakeMailEngine::Page(kPage));
        f.engine->LoadPage(FakeMailEngine::Page(kPage));
        QCOMPARE(f.engine->presses, Presses({Send("a"), Send("a"), Send("b")}));
    }) << QStringList{"1 taken", "2 taken"} << 0;
    QTest::newRow("a page given up at the deadline: waits, then taken") << Script([](Fixture& f) {
        f.Press(Send("a"));
        f.page.DeadlinePassed();
        f.Press(Poll());
        f.engine->LoadPage(FakeMailEngine::Page(kPage));
        f.engine->LoadPage(FakeMailEngine::Page(kPage));
    }) << QStringList{"1 taken"} << 0;
    QTest::newRow("not made on a reopened page without its controls") << Script([](Fixture& f) {
        f.Press(Send("a"));
        f.engine->FailLoad(QStringLiteral("connection refused"));
        f.Press(Poll());
        f.engine->LoadPage(FakeMailEngine::Page(kPage, 3));
    }) << QStringList{"1 not made"} << 0;
    QTest::newRow("a poll is no send") << Script([](Fixture& f) {
        f.Press(Poll());
        f.engine->LoadPage(FakeMailEngine::Page(kPage));
    }) << QStringList{} << 0;
}

void TestMailPage::sendsAreAnsweredOnceInOrder()
{
    QFETCH(Script, script);
    QFETCH(QStringList, answers);
    QFETCH(int, waiting);
    Fixture f;
    f.Open();
    script(f);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(f.Answers(), answers);
    QCOMPARE(f.page.SendsWaiting(), waiting);
}

void TestMailPage::aRefusedPressIsNotMadeAgain_data()
{
    QTest::addColumn<PageSnapshot>("refusal");
    QTest::addColumn<int>("reopens");
    // A server that refuses with a mail page: the next press is made on it.
    QTest::newRow("with a mail page") << FakeMailEngine::Page(kPage) << 0;
    // A refusal without a form: the next press reopens the address.
    QTest::newRow("with an error page") << PageSnapshot{false, 0, false, "400 Bad Request"} << 1;
}

void TestMailPage::aRefusedPressIsNotMadeAgain()
{
    QFETCH(PageSnapshot, refusal);
    QFETCH(int, reopens);

    Fixture f;
    f.Open();
    f.Press(Send(QString(201, u'長')));
    f.engine->RefusePress(refusal, QStringLiteral("HTTP 400"));
    // The refusal is the send's own answer, with the server's reason; it is no outage, so no
    // report that mail working again would take back.
    QCOMPARE(f.Answers(), QStringList{"1 refused"});
    QCOMPARE(f.reports.count(), 0);
    QCOMPARE(f.replies.count(), 1); // a refusal is no reply

    f.Press(Poll());
    QCOMPARE(f.engine->navigations.size(), 1 + reopens);
    if (reopens > 0)
        f.engine->LoadPage(FakeMailEngine::Page(kPage));
    QCOMPARE(f.engine->presses, Presses({Send(QString(201, u'長')), Poll()}));
    f.engine->LoadPage(FakeMailEngine::Page(kPage));
    QCOMPARE(f.reports.count(), 0);
    QCOMPARE(f.recoveries.count(), 0);
    QCOMPARE(f.answers.count(), 1);
}

void TestMailPage::aRunOfRefusalsIsReportedOnce()
{
    // The server refuses every press for a while (the address is held by another computer):
    // one report, not one every tick; mail comes again by itself once it accepts.
    Fixture f;
    f.Open();
    PageSnapshot refusal = FakeMailEngine::Page(kPage);
    refusal.status = QStringLiteral("このアドレスはほかのコンピュータが使っています。");
    for (int tick = 0; tick < 4; ++tick) {
        f.Press(Poll());
        f.engine->RefusePress(refusal, QStringLiteral("HTTP 403"));
    }
    QCOMPARE(f.engine->presses.size(), 4);
    QCOMPARE(f.reports.count(), 1);
    // The report says why, as the page says it.
    QCOMPARE(f.reports[0][0].toString(),
             QStringLiteral("メールのサーバーが受け付けませんでした："
                            "このアドレスはほかのコンピュータが使っています。"));
    QCOMPARE(f.replies.count(), 1);

    f.Press(Poll());
    f.engine->LoadPage(FakeMailEngine::Page(kPage + "pc02#c#d#c#s#c#b#s#"));
    QCOMPARE(f.replies.count(), 2);
    QCOMPARE(f.recoveries.count(), 1);
    QCOMPARE(f.page.InnerText(), kPage + "pc02#c#d#c#s#c#b#s#");
    // A later run of refusals is a new one, reported again.
    f.Press(Poll());
    f.engine->RefusePress(FakeMailEngine::Page(kPage), QStringLiteral("HTTP 403"));
    QCOMPARE(f.reports.count(), 2);
}

void TestMailPage::aPressWhosePageNeverComes_data()
{
    QTest::addColumn<bool>("made");
    QTest::addColumn<QString>("reason");
    // The page cancelled its own submit, or the server holds the reply for ever.
    QTest::newRow("pressed, no page comes") << true << QStringLiteral("につながりません");
    // The send element is gone or does nothing the engine can press: no mail page after all.
    QTest::newRow("not pressed") << false << QStringLiteral("先生に知らせてください");
}

void TestMailPage::aPressWhosePageNeverComes()
{
    QFETCH(bool, made);
    QFETCH(QString, reason);

    Fixture f;
    f.Open();
    f.engine->pressesMade = made;
    f.Press(Send("stalled"));
    if (made) {
        QVERIFY(f.page.Loading());
        QCOMPARE(f.reports.count(), 0);
        f.page.DeadlinePassed();
        QCOMPARE(f.engine->stops, 1);
    }
    QVERIFY(!f.page.Loading());
    QCOMPARE(f.reports.count(), 1);
    QVERIFY2(f.reports[0][0].toString().contains(reason), qPrintable(f.reports[0][0].toString()));

    // The reply of the press given up, should it come after all, is not read.
    f.engine->LoadPage(FakeMailEngine::Page(kPage + "pc02#c#d#c#late#c#b#s#"));
    QCOMPARE(f.replies.count(), 1);

    // The next tick reopens the page; its opening stalls too, and is not reported again.
    f.engine->pressesMade = true;
    f.Press(Poll());
    QCOMPARE(f.engine->navigations.size(), 2);
    f.page.DeadlinePassed();
    QCOMPARE(f.reports.count(), 1);

    // The page works again: the send is made once more, and only once.
    f.Press(Poll());
    f.engine->LoadPage(FakeMailEngine::Page(kPage));
    f.engine->LoadPage(FakeMailEngine::Page(kPage));
    f.Press(Poll());
    f.engine->LoadPage(FakeMailEngine::Page(kPage));
    const Presses expected =
        made ? Presses{Send("stalled"), Send("stalled"), Poll()} : Presses{Send("stalled"), Poll()};
    QCOMPARE(f.engine->presses, expected);
    QCOMPARE(f.reports.count(), 1);
    QCOMPARE(f.engine->mostLoadsUnderWay, 1);
}

void TestMailPage::theDeadlineTimerEndsAStalledPress()
{
    Fixture f;
    f.page.SetDeadline(50);
    f.Open();
    f.Press(Send("stalled"));
    QVERIFY(f.reports.wait(10000));
    QVERIFY(!f.page.Loading());
    QCOMPARE(f.engine->stops, 1);
    // A reply in time stops the deadline: nothing is reported.
    f.Press(Poll());
    f.engine->LoadPage(FakeMailEngine::Page(kPage));
    f.engine->LoadPage(FakeMailEngine::Page(kPage));
    QVERIFY(!f.page.Loading());
    QCOMPARE(f.reports.count(), 1);
}

void TestMailPage::aReportMeetsAConsistentPage_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("a refused send, another queued") << true;
    QTest::newRow("an outage, another send queued") << false;
}

void TestMailPage::aReportMeetsAConsistentPage()
{
    QFETCH(bool, refused);

    // The receiver of a report stands for an error box: it runs an event loop of its own, in
    // which the poll timer keeps ticking. Whatever it runs must meet one press at a time.
    Fixture f;
    f.Open();
    QTimer pollTimer;
    pollTimer.setInterval(1);
    connect(&pollTimer, &QTimer::timeout, [&f] { f.Press(Poll()); });
    int ticksInBox = 0;
    const auto openBox = [&] {
        QEventLoop box;
        connect(&pollTimer, &QTimer::timeout, &box, [&] {
            if (++ticksInBox == 5)
                box.quit();
        });
        pollTimer.start();
        box.exec();
        pollTimer.stop();
    };
    // An outage is reported; a refused send is answered, and its box told of.
    connect(&f.page, &MailPage::MailPageFailed, openBox);
    connect(&f.page, &MailPage::SendAnswered, [&](int, SendAnswer answer) {
        if (answer == SendAnswer::Refused)
            openBox();
    });

    f.Press(Send("refused or lost"));
    f.Press(Send("queued"));
    if (refused)
        f.engine->RefusePress(FakeMailEngine::Page(kPage), QStringLiteral("HTTP 400"));
    else
        f.engine->FailLoad(QStringLiteral("connection refused"));
    QCOMPARE(ticksInBox, 5);
    QCOMPARE(f.engine->mostLoadsUnderWay, 1);
    QCOMPARE(f.engine->loadsUnderWay, 1);
    if (refused) {
        // The queued send went out before the box; the box's polls were dropped.
        QCOMPARE(f.engine->presses, Presses({Send("refused or lost"), Send("queued")}));
    } else {
        // The box's first poll reopened the page; nothing was pressed meanwhile.
        QCOMPARE(f.engine->presses, Presses({Send("refused or lost")}));
        QCOMPARE(f.engine->navigations.size(), 2);
        f.engine->LoadPage(FakeMailEngine::Page(kPage));
        QCOMPARE(f.engine->presses.last(), Send("refused or lost"));
        f.engine->LoadPage(FakeMailEngine::Page(kPage));
        QCOMPARE(f.engine->presses.last(), Send("queued"));
    }
    QCOMPARE(f.reports.count(), refused ? 0 : 1);
}

void TestMailPage::aQueuedSendTheReopenedPageCannotTakeIsReported()
{
    // An address with a percent escape is named as it stands in the report.
    const QString address = QStringLiteral("http://127.0.0.1/%1F%2A/webmail/webmail.php");
    Fixture f;
    f.Open(address);
    f.Press(Send("queued"));
    f.engine->FailLoad(QStringLiteral("connection refused"));
    f.Press(Poll());
    f.engine->LoadPage(FakeMailEngine::Page(kPage, 3));
    QCOMPARE(f.reports.count(), 2);
    QCOMPARE(
        f.reports[1][0].toString(),
        QStringLiteral("メールのページ（%1）が使えません。先生に知らせてください。").arg(address));
}

void TestMailPage::anOutageReopensThePageThatArrivedLast_data()
{
    // The form's address of the page that arrived last, and what the press after an outage
    // opens: that address, which carries the page's token, when it is the mail page's server.
    QTest::addColumn<QString>("formAddress");
    QTest::addColumn<QString>("reopened");
    const QString own = QStringLiteral("http://127.0.0.1/webmail/webmail.php?t=0123abcd");
    QTest::newRow("its own server") << own << own;
    QTest::newRow("the default port written out") << "http://127.0.0.1:80/webmail/webmail.php?t=1"
                                                  << "http://127.0.0.1:80/webmail/webmail.php?t=1";
    QTest::newRow("no form address") << QString() << kAddress;
    QTest::newRow("another server") << "http://10.0.0.9/webmail/webmail.php?t=1" << kAddress;
    QTest::newRow("another port") << "http://127.0.0.1:8080/webmail.php?t=1" << kAddress;
    QTest::newRow("another scheme") << "https://127.0.0.1/webmail.php?t=1" << kAddress;
    QTest::newRow("a script") << "javascript:alert(1)" << kAddress;
}

void TestMailPage::anOutageReopensThePageThatArrivedLast()
{
    QFETCH(QString, formAddress);
    QFETCH(QString, reopened);
    Fixture f;
    f.page.Navigate(kAddress);
    PageSnapshot page = FakeMailEngine::Page(kPage);
    page.formAddress = formAddress;
    f.engine->LoadPage(page);
    f.Press(Poll());
    f.engine->FailLoad(QStringLiteral("connection refused"));
    f.Press(Poll());
    QCOMPARE(f.engine->navigations, (QStringList{kAddress, reopened}));

    // A new mail page address starts afresh.
    f.engine->FailLoad(QStringLiteral("connection refused"));
    f.page.Navigate(kAddress);
    f.engine->FailLoad(QStringLiteral("connection refused"));
    f.Press(Poll());
    QCOMPARE(f.engine->navigations.last(), kAddress);
}

QTEST_GUILESS_MAIN(TestMailPage)
#include "tst_mailpage.moc"
