/*
 * Checks what the form does with a mail page's reply and when it may press the page again, using a
 * scripted engine instead of a browser. LoadPage, FailLoad and RefusePress play the server's side
 * and drive the form's handling; presses and navigations record what the form asked for. A press
 * stays under way until one of those three calls ends it, so their order relative to SubmitMail,
 * RequestMail and the Timer1 ticks is what most of these tests are about. Reports are collected in
 * fixture.errors, some of them only after the event loop has run.
 */
#include "FormFixture.h"
#include "bridge/Receiving.h"
#include "bridge/Sending.h"

#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// Two addresses, the end marker, then two mails of four fields. The second mail has an empty
// subject and a body that itself holds #c# and a line break; the text after the last #s# belongs
// to no mail.
const QString kWorkedExample =
    "pc01#c#pc02#c##WebMailNameEnd#pc02#c#5/1 10:15#c#lunch#c#see you at noon#s#"
    "pc03#c#5/1 10:20#c##c#a#c#b\nc#s#\n送信しました";
const QString kMailPage = "http://127.0.0.1/webmail/webmail.php";

QStringList Items(QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    return items;
}

// The writes of a poll: the own address into control 0 and nothing else. A send also writes
// controls 1 to 3, with recipient, subject and body.
QList<FormWrite> Poll(const QString& own)
{
    return {{0, own}};
}

} // namespace

class TestReceiving : public QObject {
    Q_OBJECT
private slots:
    void workedExampleFillsListAndInboxAndStartsTheAlert();
    void replyWithoutMailStartsNoAlert_data();
    void replyWithoutMailStartsNoAlert();
    void typedRecipientStaysWhenTheListIsReplaced();
    void sameMailInTwoRepliesIsFiledTwice();
    void pollWritesOnlyTheOwnAddress();
    void pollWithoutAnyMailPageIsReported();
    void oneAlertRestartsWithoutRestartingItsTimer();
    void aPollDuringAPressIsDroppedAndASendQueued();
    void anOutageIsReportedOnceAndTheQueuedSendMadeAfterIt();
    void pressesWaitForTheFirstPage();
    void aRefusedSendIsNotMadeAgain_data();
    void aRefusedSendIsNotMadeAgain();
};

void TestReceiving::workedExampleFillsListAndInboxAndStartsTheAlert()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    // A mail already filed shows that a reply's mails are appended in page order: this one keeps
    // index 0 and the new ones take 1 and 2.
    form.Inbox.Store({"pc09", "d", "earlier", "b"});
    fixture.mailEngine->LoadPage(FakeMailEngine::Page(kWorkedExample));

    QCOMPARE(Items(form.ComboBoxMail), QStringList({"pc01", "pc02"}));
    QCOMPARE(form.InboxCount(), 3);
    QCOMPARE(form.Inbox[1], MailRecord({"pc02", "5/1 10:15", "lunch", "see you at noon"}));
    QCOMPARE(form.Inbox[2], MailRecord({"pc03", "5/1 10:20", "", "a#c#b\nc"}));
    QCOMPARE(form.LastPageText, kWorkedExample);
    QVERIFY(form.Timer2->isActive());
    QCOMPARE(form.Timer2->interval(), 30);
    QCOMPARE(form.ShakeTick, 0);
    // The screen is not touched until the alert ends.
    QCOMPARE(form.Mode, ScreenMode::W);
    QCOMPARE(form.ListBox1->count(), 0);
}

void TestReceiving::replyWithoutMailStartsNoAlert_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("addresses");
    QTest::newRow("list and no mail")
        << "pc01#c#pc02#c##WebMailNameEnd#" << QStringList{"pc01", "pc02"};
    // The mail section opens with #s#, so nothing is filed although a well-formed entry follows,
    // and without a filed mail there is no alert.
    QTest::newRow("mail text beginning with #s#")
        << "pc01#c##WebMailNameEnd##s#p#c#d#c#s#c#b#s#" << QStringList{"pc01"};
    QTest::newRow("empty address section") << "#WebMailNameEnd#" << QStringList{};
    // Without the end marker no address is read either, and the old list is still replaced, here
    // by an empty one.
    QTest::newRow("page without the end marker") << "server error" << QStringList{};
}

void TestReceiving::replyWithoutMailStartsNoAlert()
{
    QFETCH(QString, text);
    QFETCH(QStringList, addresses);
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    // More old entries than any row expects, so that one left behind would show in the comparison.
    form.ComboBoxMail->addItems({"old1", "old2", "old3"});
    fixture.mailEngine->LoadPage(FakeMailEngine::Page(text));
    QCOMPARE(Items(form.ComboBoxMail), addresses);
    QCOMPARE(form.InboxCount(), 0);
    QVERIFY(!form.Timer2->isActive());
}

void TestReceiving::typedRecipientStaysWhenTheListIsReplaced()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.ComboBoxMail->setEditText("pc07");
    fixture.mailEngine->LoadPage(FakeMailEngine::Page("pc01#c#pc02#c##WebMailNameEnd#"));
    QCOMPARE(form.ComboBoxMail->currentText(), QStringLiteral("pc07"));
    // The harder case: pc02 is an entry of the list about to be replaced and is missing from the
    // new one, yet the text has to stay.
    form.ComboBoxMail->setEditText("pc02");
    fixture.mailEngine->LoadPage(FakeMailEngine::Page("pc03#c##WebMailNameEnd#"));
    QCOMPARE(form.ComboBoxMail->currentText(), QStringLiteral("pc02"));
    QCOMPARE(Items(form.ComboBoxMail), QStringList({"pc03"}));
}

// Replies are not compared with what is already filed: two equal mails may both be real, so each
// reply adds its own.
void TestReceiving::sameMailInTwoRepliesIsFiledTwice()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    const QString text = "#WebMailNameEnd#pc02#c#d#c#s#c#b#s#";
    fixture.mailEngine->LoadPage(FakeMailEngine::Page(text));
    fixture.mailEngine->LoadPage(FakeMailEngine::Page(text));
    QCOMPARE(form.InboxCount(), 2);
    QCOMPARE(form.Inbox[0], form.Inbox[1]);
}

void TestReceiving::pollWritesOnlyTheOwnAddress()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted("pc04");
    // Ends the first load; until then the click below would have to wait instead of pressing at
    // once.
    fixture.mailEngine->LoadPage(FakeMailEngine::Page("#WebMailNameEnd#"));
    form.BitBtn5->click();
    QCOMPARE(fixture.mailEngine->presses, QList<QList<FormWrite>>({Poll("pc04")}));
    // The first poll's reply has to be in before the tick, since a poll asked for during a press
    // is dropped.
    fixture.mailEngine->LoadPage(FakeMailEngine::Page("#WebMailNameEnd#"));
    Tick(form.Timer1);
    QCOMPARE(fixture.mailEngine->presses.size(), 2);
    QVERIFY(fixture.errors.isEmpty());
}

void TestReceiving::pollWithoutAnyMailPageIsReported()
{
    FormFixture fixture;
    fixture.WriteUrlFile("http://127.0.0.1/start.html\n"); // no mail page address
    TForm1& form = fixture.Create();
    form.BitBtn5->click();
    QCOMPARE(fixture.errors.size(), 1);
    QVERIFY(fixture.mailEngine->presses.isEmpty());
}

void TestReceiving::oneAlertRestartsWithoutRestartingItsTimer()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    const QString text = "#WebMailNameEnd#pc02#c#d#c#s#c#b#s#";
    fixture.mailEngine->LoadPage(FakeMailEngine::Page(text));
    // Puts the alert in the middle of its run, so that the return to 0 can be seen.
    form.ShakeTick = 17;
    // A QTimer gets its id when it starts, so an unchanged id shows that the running timer was
    // left alone and just the tick count was reset.
    const int timerId = form.Timer2->timerId();
    fixture.mailEngine->LoadPage(FakeMailEngine::Page(text));
    QCOMPARE(form.ShakeTick, 0);
    QCOMPARE(form.Timer2->timerId(), timerId);
}

void TestReceiving::aPollDuringAPressIsDroppedAndASendQueued()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted("pc01");
    FakeMailEngine& page = *fixture.mailEngine;
    page.LoadPage(FakeMailEngine::Page("pc02#c##WebMailNameEnd#"));

    form.ComboBoxMail->setEditText("pc02");
    form.txtNewSubject->setText("first");
    SubmitMail(form);
    QCOMPARE(page.presses.size(), 1);

    // The send's reply is still loading: a poll is dropped, a second send waits.
    RequestMail(form);
    form.ComboBoxMail->setEditText("pc03");
    form.txtNewSubject->setText("second");
    // The copy is filed at once although the press has to wait, which is why SentCount is 2 below
    // while presses is still 1.
    SubmitMail(form);
    RequestMail(form);
    QCOMPARE(page.presses.size(), 1);
    QCOMPARE(form.SentCount(), 2);

    // The first send's reply frees the page, and the waiting send is pressed from within this call
    // with the texts it had when it was submitted.
    page.LoadPage(FakeMailEngine::Page("pc02#c##WebMailNameEnd#"));
    QCOMPARE(page.presses.size(), 2);
    QCOMPARE(page.presses[1], QList<FormWrite>({{0, "pc01"}, {1, "pc03"}, {2, "second"}, {3, ""}}));
    page.LoadPage(FakeMailEngine::Page("pc02#c##WebMailNameEnd#"));
    QCOMPARE(page.presses.size(), 2); // the dropped polls are not made later
    QVERIFY(fixture.errors.isEmpty());
}

void TestReceiving::anOutageIsReportedOnceAndTheQueuedSendMadeAfterIt()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted("pc01");
    FakeMailEngine& page = *fixture.mailEngine;
    // Opening the mail page at the start is the first navigation; the count of 4 further down
    // includes it.
    QCOMPARE(page.navigations, QStringList({kMailPage}));
    page.LoadPage(FakeMailEngine::Page("pc02#c#pc03#c##WebMailNameEnd#"));

    form.ComboBoxMail->setEditText("pc02");
    form.txtNewSubject->setText("during the outage");
    // This press is made on a loaded page and then fails, so the form has to keep the mail itself
    // to be able to send it later.
    SubmitMail(form);
    page.FailLoad("connection refused");
    // The report comes once the failure's state change has ended.
    QVERIFY(fixture.errors.isEmpty());
    QTRY_COMPARE(fixture.errors.size(), 1);
    QVERIFY2(fixture.errors[0].startsWith(
                 QStringLiteral("メールのサーバー（127.0.0.1）につながりません")) &&
                 !fixture.errors[0].contains("connection refused"),
             qPrintable(fixture.errors[0]));
    // The failed load is no reply: the address list stays.
    QCOMPARE(Items(form.ComboBoxMail), QStringList({"pc02", "pc03"}));

    // Every later press reopens the mail page first; the outage is reported once.
    for (int tick = 0; tick < 3; ++tick) {
        Tick(form.Timer1);
        page.FailLoad("connection refused");
    }
    QCoreApplication::processEvents();
    QCOMPARE(fixture.errors.size(), 1);
    // One navigation at the start and one for each of the three ticks: 1 + 3 = 4.
    QCOMPARE(page.navigations.size(), 4);
    QCOMPARE(page.navigations.last(), kMailPage);
    // Still the first press alone: a page that failed to load is never pressed.
    QCOMPARE(page.presses.size(), 1);

    Tick(form.Timer1);
    // The reopened page brings the kept send, not a poll, although it was a poll tick that
    // reopened it.
    page.LoadPage(FakeMailEngine::Page("pc02#c#pc03#c##WebMailNameEnd#"));
    QCOMPARE(page.presses.size(), 2);
    // The repeated press has to match the first in all its writes, since the input fields were
    // cleared long ago.
    QCOMPARE(page.presses[1], page.presses[0]);
    QCOMPARE(page.presses[1][2], FormWrite({2, "during the outage"}));
    // The report's box closes by itself.
    QTRY_COMPARE(fixture.withdrawn, fixture.errors);

    // Back to normal: the send's reply completes it, and a new outage is reported again.
    page.LoadPage(FakeMailEngine::Page("pc02#c#pc03#c##WebMailNameEnd#"));
    RequestMail(form);
    // This load succeeds but yields a page without controls. It counts as an outage too, with
    // other wording: the server answered, so the report names the page and not the connection.
    page.LoadPage({false, 0, false, "502 Bad Gateway"});
    QTRY_COMPARE(fixture.errors.size(), 2);
    QCOMPARE(fixture.errors[1],
             QStringLiteral("メールのページ（%1）が使えません。先生に知らせてください。")
                 .arg(kMailPage));
    // The send, its repeat after the outage, and the poll just made.
    QCOMPARE(page.presses.size(), 3);
}

void TestReceiving::pressesWaitForTheFirstPage()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted("pc01");
    FakeMailEngine& page = *fixture.mailEngine;
    // Unlike a poll asked for during a press, one asked for before the first page is kept, and
    // made as soon as that page is there.
    RequestMail(form); // the mail page is still loading
    QVERIFY(page.presses.isEmpty());
    QVERIFY(fixture.errors.isEmpty());
    page.LoadPage(FakeMailEngine::Page("#WebMailNameEnd#"));
    QCOMPARE(page.presses, QList<QList<FormWrite>>({Poll("pc01")}));
}

void TestReceiving::aRefusedSendIsNotMadeAgain_data()
{
    QTest::addColumn<bool>("underABox");
    QTest::newRow("reported") << false;
    // The box runs an event loop of its own, in which the poll timer keeps ticking.
    QTest::newRow("the poll timer ticking under the report's box") << true;
}

// Sends two mails, has the first refused, and checks that the second goes out once and the first
// not again. In the second row the report blocks in an event loop of its own while Timer1 ticks,
// so the form is entered again from inside its own report.
void TestReceiving::aRefusedSendIsNotMadeAgain()
{
    QFETCH(bool, underABox);
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted("pc01");
    FakeMailEngine& page = *fixture.mailEngine;
    int ticksUnderTheBox = 0;
    if (underABox) {
        // Replaces the fixture's sink, so the text has to be appended here for the checks on
        // fixture.errors to work.
        ErrorReport::SetSink([&](const QString& text) {
            fixture.errors.append(text);
            QEventLoop box;
            // Queued before exec() starts, so it runs inside the box's loop; quit() then ends that
            // loop after three ticks.
            QTimer::singleShot(0, &box, [&] {
                for (; ticksUnderTheBox < 3; ++ticksUnderTheBox)
                    Tick(form.Timer1);
                box.quit();
            });
            box.exec();
        });
    }
    page.LoadPage(FakeMailEngine::Page("pc02#c##WebMailNameEnd#"));
    form.ComboBoxMail->setEditText("pc02");
    // The engine refuses this send because RefusePress below says so, not because of the subject's
    // length; the subject just tells the two sends apart.
    form.txtNewSubject->setText(QString(201, u'x'));
    SubmitMail(form);
    // A second send waits for the first one's reply.
    form.ComboBoxMail->setEditText("pc02");
    form.txtNewSubject->setText("fine");
    SubmitMail(form);
    QCOMPARE(page.presses.size(), 1);

    // The server refuses the first, with a mail page: the waiting send is made on it, and
    // nothing the report lets run makes a second press meanwhile.
    page.RefusePress(FakeMailEngine::Page("pc02#c##WebMailNameEnd#"), "HTTP 400");
    QTRY_COMPARE(fixture.errors.size(), 1);
    QCOMPARE(ticksUnderTheBox, underABox ? 3 : 0);
    // The refusing page carries no status text, so the report falls back to the general wording;
    // the engine's "HTTP 400" stays out of it.
    QCOMPARE(fixture.errors[0],
             QStringLiteral("pc02 あてのメールは送信できませんでした。先生に知らせてください。"));
    QVERIFY(!fixture.errors[0].contains("HTTP 400"));
    // The highest number of loads open at one time: 1 means that no press was made while another
    // was unanswered, not even from under the box.
    QCOMPARE(page.mostLoadsUnderWay, 1);
    QCOMPARE(page.presses.size(), 2);
    QCOMPARE(page.presses[1][2], FormWrite({2, "fine"}));

    page.LoadPage(FakeMailEngine::Page("pc02#c##WebMailNameEnd#"));
    RequestMail(form);
    QCOMPARE(page.presses.size(), 3);
    // A bare poll: the refused mail is no longer waiting for a chance to go out.
    QCOMPARE(page.presses[2], QList<FormWrite>({{0, "pc01"}}));
    QCOMPARE(page.navigations.size(), 1); // nothing was reopened
}

QTEST_MAIN(TestReceiving)
#include "tst_receiving.moc"
