/*
 * Follows a sent mail from the input fields to its final state: what is written to the page, the
 * copy in the sent box, the notice label and the reports. SubmitMail files the copy as Sending and
 * shows the notice; the engine's answer, scripted with LoadPage, RefusePress or FailLoad, then
 * decides the copy's state and the notice's text. init leaves the form on a loaded mail page, so a
 * test's first send is pressed at once and later ones wait for its reply. Timer3 hides the notice
 * and is ticked by hand.
 */
#include "FormFixture.h"
#include "app/Commands.h"
#include "bridge/DateText.h"
#include "bridge/Sending.h"
#include "mailbox/MailboxViews.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

namespace {
const QString kMailPage = "http://127.0.0.1/webmail/webmail.php";
const QString kPage = "pc02#c##WebMailNameEnd#";

// How the mail page answers a send, scripted on its engine.
enum class Answer { Taken, SendingPaused, UnknownRecipient, ServerDown };

void WriteMail(TForm1& form, const QString& recipient, const QString& subject)
{
    form.ComboBoxMail->setEditText(recipient);
    form.txtNewSubject->setText(subject);
    form.txtNewBody->setPlainText(QStringLiteral("本文"));
}

// A refusal that still brings a usable mail page, so waiting sends can go on. The status is the
// server's reason, which the report shows after the colon.
PageSnapshot Refusal(const QString& status)
{
    PageSnapshot page = FakeMailEngine::Page(kPage);
    page.status = status;
    return page;
}

QStringList Lines(const QListWidget* list)
{
    QStringList lines;
    for (int row = 0; row < list->count(); ++row)
        lines.append(list->item(row)->text());
    return lines;
}
} // namespace

// Lets QVariant carry the type, which addColumn and QFETCH need; it has to stand outside any
// namespace.
Q_DECLARE_METATYPE(Answer)

class TestSending : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void emptyRecipientIsAPoll();
    void sendWritesFilesClearsAndStartsTheNotice();
    void secondSendDuringTheNoticeStartsItAgain();
    void noticeTicks();
    void theNoticeFollowsTheServersAnswer_data();
    void theNoticeFollowsTheServersAnswer();
    void queuedSendsMeetTheirOwnAnswers();
    void aCopyNotSentIsSentAgainAsItStands();
    void pageOfThreeControlsFailsBeforeAnythingIsFiled();
    void pageWithoutMailSendFailsAfterFiling();
    void dateText_data();
    void dateText();

private:
    std::unique_ptr<FormFixture> m_fixture;
    // This and m_page are borrowed from the fixture: init sets them, and they must not be used
    // once cleanup has reset it.
    TForm1* m_form = nullptr;
    FakeMailEngine* m_page = nullptr;
};

void TestSending::init()
{
    m_fixture = std::make_unique<FormFixture>();
    m_form = &m_fixture->CreateStarted("pc01");
    m_page = m_fixture->mailEngine;
    // Answers the first load, so that the tests begin with no press made and none waiting.
    m_page->LoadPage(FakeMailEngine::Page("pc02#c##WebMailNameEnd#"));
}

void TestSending::cleanup()
{
    m_fixture.reset();
}

// Without a recipient SubmitMail does what a poll does: it writes the own address alone, files
// nothing, and leaves the typed text, the notice and its timer as they were.
void TestSending::emptyRecipientIsAPoll()
{
    m_form->txtNewSubject->setText("kept");
    m_form->txtNewBody->setPlainText("kept too");
    m_form->lblMailSend->setText("before");
    SubmitMail(*m_form);
    QCOMPARE(m_page->presses, QList<QList<FormWrite>>({{{0, "pc01"}}}));
    QCOMPARE(m_form->SentCount(), 0);
    QCOMPARE(m_form->txtNewSubject->text(), QStringLiteral("kept"));
    QCOMPARE(m_form->txtNewBody->toPlainText(), QStringLiteral("kept too"));
    QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("before"));
    QVERIFY(!m_form->Timer3->isActive());
}

void TestSending::sendWritesFilesClearsAndStartsTheNotice()
{
    // A recipient typed by hand, not in the list, and a body of two lines.
    m_form->ComboBoxMail->setEditText(" pc99");
    m_form->txtNewSubject->setText("件名 😀");
    m_form->txtNewBody->setPlainText("一行目\n二行目");
    // Taken before the send, because the copy's date is made during it. The clock may pass into
    // the next second in between, so the check below also accepts a date one second later.
    const QDateTime before = QDateTime::currentDateTime();
    SubmitMail(*m_form);

    // The text field gives bare line feeds; both the page and the filed copy get CR LF.
    const QString body = QStringLiteral("一行目\r\n二行目");
    QCOMPARE(m_page->presses,
             QList<QList<FormWrite>>({{{0, "pc01"}, {1, " pc99"}, {2, "件名 😀"}, {3, body}}}));
    QCOMPARE(m_form->SentCount(), 1);
    const MailRecord& copy = m_form->SentBox[0];
    QCOMPARE(copy.Party, QStringLiteral(" pc99"));
    QCOMPARE(copy.Subject, QStringLiteral("件名 😀"));
    QCOMPARE(copy.Body, body);
    QVERIFY2(copy.Date == DateText(before) || copy.Date == DateText(before.addSecs(1)),
             qPrintable(copy.Date));
    QVERIFY(m_form->ComboBoxMail->currentText().isEmpty());
    QVERIFY(m_form->txtNewSubject->text().isEmpty());
    QVERIFY(m_form->txtNewBody->toPlainText().isEmpty());
    QCOMPARE(m_form->SendNoticeTick, 0);
    QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("メール送信中"));
    QVERIFY(!m_form->lblMailSend->isHidden());
    // The notice waits for the server's answer, and the copy with it.
    QVERIFY(!m_form->Timer3->isActive());
    QCOMPARE(copy.State, Delivery::Sending);

    // The sent box then shown has the copy at the top, marked until the server takes it.
    ShowSentBox(*m_form);
    // The recipient is padded to 12 characters before the colon: " pc99" has 5, so 7 spaces
    // follow. The mark stands in front and does not count towards the 12.
    QCOMPARE(m_form->ListBox1->item(0)->text(), QStringLiteral("【送信中】 pc99       :件名 😀"));
    // The reply changes the copy's state and also the line already on show; the list is not opened
    // again in between.
    m_page->LoadPage(FakeMailEngine::Page(kPage));
    QCOMPARE(m_form->SentBox[0].State, Delivery::Sent);
    QCOMPARE(m_form->ListBox1->item(0)->text(), QStringLiteral(" pc99       :件名 😀"));
}

void TestSending::secondSendDuringTheNoticeStartsItAgain()
{
    m_form->ComboBoxMail->setEditText("pc02");
    SubmitMail(*m_form);
    m_page->LoadPage(FakeMailEngine::Page(kPage));
    // Uses up one of the two ticks the notice lasts, so that the second send meets it half way.
    Tick(m_form->Timer3);
    QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("送信しました"));

    m_form->ComboBoxMail->setEditText("pc02");
    SubmitMail(*m_form);
    QCOMPARE(m_form->SentCount(), 2);
    QCOMPARE(m_form->SendNoticeTick, 0);
    QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("メール送信中"));
    // The ticks of the first notice no longer run: nothing hides the second before its answer.
    QVERIFY(!m_form->Timer3->isActive());
    m_page->LoadPage(FakeMailEngine::Page(kPage));
    QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("送信しました"));
    // Both ticks are needed again, which shows that the count started over and did not go on from
    // the first notice.
    for (int tick = 0; tick < 2; ++tick)
        Tick(m_form->Timer3);
    QVERIFY(m_form->lblMailSend->isHidden());
    QVERIFY(!m_form->Timer3->isActive());
}

void TestSending::noticeTicks()
{
    m_form->ComboBoxMail->setEditText("pc02");
    SubmitMail(*m_form);
    // However long the answer takes, the notice says the mail is being sent: no tick ends it.
    QVERIFY(!m_form->Timer3->isActive());
    QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("メール送信中"));
    QVERIFY(!m_form->lblMailSend->isHidden());
    m_page->LoadPage(FakeMailEngine::Page(kPage));
    QCOMPARE(m_form->SendNoticeTick, 0);
    QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("送信しました"));
    QVERIFY(m_form->Timer3->isActive());
    // With one tick a second and two ticks to run, the result stays on show for about two seconds
    // after the answer.
    QCOMPARE(m_form->Timer3->interval(), 1000);
    Tick(m_form->Timer3);
    QVERIFY(!m_form->lblMailSend->isHidden());
    Tick(m_form->Timer3);
    QVERIFY(m_form->lblMailSend->isHidden());
    QVERIFY(!m_form->Timer3->isActive());
    // Hiding leaves the text alone; the next send sets it anew.
    QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("送信しました"));
}

void TestSending::theNoticeFollowsTheServersAnswer_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<Delivery>("copy");
    // An outage is left empty here too: its report comes in other words, and the last check of the
    // test counts it.
    QTest::addColumn<QString>("box"); // the box that stays, empty for none

    QTest::newRow("taken") << Answer::Taken << "送信しました" << Delivery::Sent << QString();
    QTest::newRow("sending paused by the teacher")
        << Answer::SendingPaused << "送信できませんでした" << Delivery::NotSent
        << "pc02 あてのメールは送信できませんでした：先生がメールの送信を止めています";
    QTest::newRow("unknown recipient")
        << Answer::UnknownRecipient << "送信できませんでした" << Delivery::NotSent
        << "pc02 あてのメールは送信できませんでした：そのアドレスはこの部屋にありません";
    // The outage has its own report, which mail working again takes back.
    QTest::newRow("server down") << Answer::ServerDown << "メール送信中" << Delivery::Sending
                                 << QString();
}

void TestSending::theNoticeFollowsTheServersAnswer()
{
    QFETCH(Answer, answer);
    QFETCH(QString, notice);
    QFETCH(Delivery, copy);
    QFETCH(QString, box);

    WriteMail(*m_form, "pc02", "件名");
    // The screen for writing a mail, where the mail action means sending.
    m_form->Mode = ScreenMode::NM;
    DoMailAction(*m_form); // sends, then shows the inbox with the notice
    QCOMPARE(m_form->Mode, ScreenMode::RM);
    QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("メール送信中"));
    switch (answer) {
    case Answer::Taken:
        m_page->LoadPage(FakeMailEngine::Page(kPage));
        break;
    case Answer::SendingPaused:
        // Both refusals bring a page with the reason as its status; the box is expected to show
        // that reason and not the HTTP text.
        m_page->RefusePress(Refusal("先生がメールの送信を止めています"), "HTTP 403");
        break;
    case Answer::UnknownRecipient:
        m_page->RefusePress(Refusal("そのアドレスはこの部屋にありません"), "HTTP 404");
        break;
    case Answer::ServerDown:
        m_page->FailLoad("connection refused");
        break;
    }
    // One tick is not enough to hide a result, which takes two, so the notice must still be
    // visible in each row.
    Tick(m_form->Timer3);
    QCOMPARE(m_form->lblMailSend->text(), notice);
    QVERIFY(!m_form->lblMailSend->isHidden());
    QCOMPARE(m_form->SentBox[0].State, copy);
    if (!box.isEmpty())
        QTRY_COMPARE(m_fixture->errors, QStringList{box});

    // The next polls: the server answers them (again).
    Tick(m_form->Timer1);
    // After an answered send this is the reply to the poll. After the outage it is the reopened
    // mail page, on which the waiting send is pressed, so that case needs one more load for the
    // send's own reply.
    m_page->LoadPage(FakeMailEngine::Page(kPage));
    if (answer == Answer::ServerDown) {
        // The reopened page takes the send that waited, and only then is it sent.
        QCOMPARE(m_form->SentBox[0].State, Delivery::Sending);
        QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("メール送信中"));
        QCOMPARE(m_page->presses.last()[1], (FormWrite{1, "pc02"}));
        m_page->LoadPage(FakeMailEngine::Page(kPage));
        QCOMPARE(m_form->SentBox[0].State, Delivery::Sent);
        QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("送信しました"));
    } else {
        // Ordinary polls do not change a mail's result: a refused copy stays NotSent and is not
        // sent again by itself.
        QCOMPARE(m_form->SentBox[0].State, copy);
    }
    // A refusal's box stays until the pupil closes it: mail working again takes back only the
    // outage's report.
    QCoreApplication::sendPostedEvents();
    for (const QString& withdrawn : std::as_const(m_fixture->withdrawn))
        QVERIFY2(!withdrawn.contains(QStringLiteral("送信できませんでした")),
                 qPrintable(withdrawn));
    // One report for a refusal, one for the outage, none for a mail that was taken.
    QCOMPARE(m_fixture->errors.size(), box.isEmpty() ? (answer == Answer::ServerDown ? 1 : 0) : 1);
}

void TestSending::queuedSendsMeetTheirOwnAnswers()
{
    // Three sends in a row: the second and third wait for the first one's reply page.
    for (const char* recipient : {"pc02", "pc03", "pc04"}) {
        // The recipient doubles as the subject, so each line of the sent box shows which mail it
        // is.
        WriteMail(*m_form, recipient, recipient);
        SubmitMail(*m_form);
    }
    QCOMPARE(m_page->presses.size(), 1);
    // Replies go to the sends in order: this one answers pc02 and lets pc03 be pressed, the
    // refusal answers pc03 and lets pc04 go on the page it brought, and the last load answers
    // pc04.
    m_page->LoadPage(FakeMailEngine::Page(kPage));
    // Taken, but others still wait: the notice keeps saying it is sending.
    QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("メール送信中"));
    m_page->RefusePress(Refusal("そのアドレスはこの部屋にありません"), "HTTP 404");
    m_page->LoadPage(FakeMailEngine::Page(kPage));
    QCOMPARE(m_page->presses.size(), 3);

    QCOMPARE(m_form->SentBox[0].State, Delivery::Sent);
    QCOMPARE(m_form->SentBox[1].State, Delivery::NotSent);
    QCOMPARE(m_form->SentBox[2].State, Delivery::Sent);
    // The notice tells the result of the last send answered; pc03's refusal remains visible in its
    // copy and its report.
    QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("送信しました"));
    // The refusal names its own mail.
    QTRY_COMPARE(m_fixture->errors,
                 QStringList{"pc03 あてのメールは送信できませんでした：そのアドレスはこの部屋に"
                             "ありません"});
    ShowSentBox(*m_form);
    // SentBox keeps the oldest mail at index 0, while the list shows the newest first, so the
    // order is reversed here.
    QCOMPARE(
        Lines(m_form->ListBox1),
        (QStringList{"pc04        :pc04", "【未送信】pc03        :pc03", "pc02        :pc02"}));
}

void TestSending::aCopyNotSentIsSentAgainAsItStands()
{
    WriteMail(*m_form, "pc02", "件名");
    SubmitMail(*m_form);
    m_page->RefusePress(Refusal("先生がメールの送信を止めています"), "HTTP 403");
    ShowSentBox(*m_form);
    // The left label's command depends on the copy selected: a copy not sent offers to send it
    // again, while one under way or sent offers to edit it anew.
    QCOMPARE(m_form->lblButtonLeft->text(), QStringLiteral("もう一度送る"));

    // The teacher lets mail go again; the pupil sends the copy without writing it again.
    emit m_form->lblButtonLeft->clicked();
    QCOMPARE(m_page->presses.last(),
             (QList<FormWrite>{{0, "pc01"}, {1, "pc02"}, {2, "件名"}, {3, "本文"}}));
    // The copy is used again, not filed a second time, so its state goes from NotSent back to
    // Sending in place.
    QCOMPARE(m_form->SentCount(), 1);
    QCOMPARE(m_form->Mode, ScreenMode::SM);
    QCOMPARE(m_form->SentBox[0].State, Delivery::Sending);
    QCOMPARE(Lines(m_form->ListBox1), QStringList{"【送信中】pc02        :件名"});
    QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("メール送信中"));
    QVERIFY(!m_form->lblMailSend->isHidden());
    // While it waits, the command is to write it again: a second press would send it twice.
    QCOMPARE(m_form->lblButtonLeft->text(), QStringLiteral("再編集する"));

    m_page->LoadPage(FakeMailEngine::Page(kPage));
    QCOMPARE(m_form->SentBox[0].State, Delivery::Sent);
    QCOMPARE(Lines(m_form->ListBox1), QStringList{"pc02        :件名"});
    QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("送信しました"));
    // The row stays selected when its line is redrawn, so the label's next click still means this
    // copy.
    QCOMPARE(m_form->ListBox1->SelectedRow(), 0);

    // On a copy that was sent the same label writes it again.
    emit m_form->lblButtonLeft->clicked();
    QCOMPARE(m_form->Mode, ScreenMode::NM);
    // Still the refused send and its repeat: opening the copy for editing presses nothing.
    QCOMPARE(m_page->presses.size(), 2);
}

void TestSending::pageOfThreeControlsFailsBeforeAnythingIsFiled()
{
    // A send writes controls 0 to 3, so a page with three cannot take it. That is found out before
    // the copy is filed and the fields are cleared, and the pupil's text is still there to send.
    m_page->LoadPage({true, 3, true, "#WebMailNameEnd#"});
    m_form->ComboBoxMail->setEditText("pc02");
    m_form->txtNewSubject->setText("s");
    m_form->txtNewBody->setPlainText("b");
    // SubmitMail lets this failure out to its caller; Guarded turns it into the report counted
    // below.
    ErrorReport::Guarded([this] { SubmitMail(*m_form); });

    QCOMPARE(m_fixture->errors.size(), 1);
    QCOMPARE(m_form->SentCount(), 0);
    QCOMPARE(m_form->ComboBoxMail->currentText(), QStringLiteral("pc02"));
    QCOMPARE(m_form->txtNewSubject->text(), QStringLiteral("s"));
    QCOMPARE(m_form->txtNewBody->toPlainText(), QStringLiteral("b"));
    QVERIFY(m_form->lblMailSend->isHidden());
    QVERIFY(!m_form->Timer3->isActive());
    QVERIFY(m_page->presses.isEmpty());
}

void TestSending::pageWithoutMailSendFailsAfterFiling()
{
    // A page that never came from a mail page address cannot be reopened.
    FormFixture fixture;
    fixture.WriteUrlFile("http://127.0.0.1/start.html\n");
    TForm1& form = fixture.Create("pc01");
    // Four controls pass the check made before filing; what is lacking is the MailSend button,
    // which is noticed only at the press. By then the copy is filed and the fields are cleared.
    fixture.mailEngine->LoadPage({true, 4, false, "#WebMailNameEnd#"});
    form.ComboBoxMail->setEditText("pc02");
    form.txtNewSubject->setText("s");
    ErrorReport::Guarded([&] { SubmitMail(form); });

    QCOMPARE(fixture.errors.size(), 1);
    QVERIFY(fixture.errors[0].contains("MailSend"));
    QCOMPARE(form.SentCount(), 1);
    QVERIFY(form.ComboBoxMail->currentText().isEmpty());
    // Nothing went out: the copy is not sent, and the notice says so.
    QCOMPARE(form.SentBox[0].State, Delivery::NotSent);
    QVERIFY(!form.lblMailSend->isHidden());
    QCOMPARE(form.lblMailSend->text(), QStringLiteral("送信できませんでした"));
    // No answer will come that could start the ticks, so the failure notice stays on show.
    QVERIFY(!form.Timer3->isActive());
    QVERIFY(fixture.mailEngine->presses.isEmpty());
}

void TestSending::dateText_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");

    // A month and day of one digit show the padding: 05/01 in the Japanese order, 01/05 in the
    // British one. The hour is not padded in Japanese, as in 9時05分07秒.
    const QDate day(2026, 5, 1);
    QTest::newRow("Japanese") << QDateTime(day, QTime(9, 5, 7)) << "ja_JP"
                              << "2026/05/01 9時05分07秒";
    QTest::newRow("English (UK)") << QDateTime(day, QTime(13, 45, 0)) << "en_GB"
                                  << "01/05/2026 13:45:00";
    QTest::newRow("midnight: the date alone") << QDateTime(day, QTime(0, 0, 0)) << "ja_JP"
                                              << "2026/05/01";
    // Milliseconds are dropped before the midnight rule applies: 00:00:00.500 counts as midnight
    // and gives the date alone, while 00:00:01 in the next row shows its time.
    QTest::newRow("midnight and milliseconds") << QDateTime(day, QTime(0, 0, 0, 500)) << "en_GB"
                                               << "01/05/2026";
    QTest::newRow("one second past midnight") << QDateTime(day, QTime(0, 0, 1)) << "en_GB"
                                              << "01/05/2026 00:00:01";
}

void TestSending::dateText()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    // The locale is passed in so that the result does not depend on the machine running the test.
    QCOMPARE(DateText(time, QLocale(locale)), text);
}

QTEST_MAIN(TestSending)
#include "tst_sending.moc"
