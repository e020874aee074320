#include "FormFixture.h"
#include "bridge/DateText.h"
#include "bridge/Sending.h"
#include "mailbox/MailboxViews.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

namespace {
const QString kMailPage = "http://127.0.0.1/webmail/webmail.php";
}

class TestSending : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void emptyRecipientIsAPoll();
    void sendWritesFilesClearsAndStartsTheNotice();
    void secondSendDuringTheNoticeStartsItAgain();
    void noticeTicks();
    void pageOfThreeControlsFailsBeforeAnythingIsFiled();
    void pageWithoutMailSendFailsAfterFiling();
    void dateText_data();
    void dateText();

private:
    std::unique_ptr<FormFixture> m_fixture;
    TForm1* m_form = nullptr;
    FakeMailEngine* m_page = nullptr;
};

void TestSending::init()
{
    m_fixture = std::make_unique<FormFixture>();
    m_form = &m_fixture->CreateStarted("pc01");
    m_page = m_fixture->mailEngine;
    m_page->LoadPage(FakeMailEngine::Page("pc02#c##WebMailNameEnd#"));
}

void TestSending::cleanup()
{
    m_fixture.reset();
}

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
    const QDateTime before = QDateTime::currentDateTime();
    SubmitMail(*m_form);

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
    QVERIFY(m_form->Timer3->isActive());
    QCOMPARE(m_form->Timer3->interval(), 1000);

    // The sent box then shown has the copy at the top.
    ShowSentBox(*m_form);
    QCOMPARE(m_form->ListBox1->item(0)->text(), QStringLiteral(" pc99       :件名 😀"));
}

void TestSending::secondSendDuringTheNoticeStartsItAgain()
{
    m_form->ComboBoxMail->setEditText("pc02");
    SubmitMail(*m_form);
    Tick(m_form->Timer3);
    Tick(m_form->Timer3);
    QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("送信しました"));
    const int timerId = m_form->Timer3->timerId();

    m_form->ComboBoxMail->setEditText("pc02");
    SubmitMail(*m_form);
    QCOMPARE(m_form->SentCount(), 2);
    QCOMPARE(m_form->SendNoticeTick, 0);
    QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("メール送信中"));
    // The running timer keeps its period.
    QCOMPARE(m_form->Timer3->timerId(), timerId);
    for (int tick = 0; tick < 3; ++tick)
        Tick(m_form->Timer3);
    QVERIFY(m_form->lblMailSend->isHidden());
    QVERIFY(!m_form->Timer3->isActive());
}

void TestSending::noticeTicks()
{
    m_form->ComboBoxMail->setEditText("pc02");
    SubmitMail(*m_form);
    Tick(m_form->Timer3);
    QCOMPARE(m_form->SendNoticeTick, 1);
    QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("メール送信中"));
    QVERIFY(!m_form->lblMailSend->isHidden());
    Tick(m_form->Timer3);
    QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("送信しました"));
    QVERIFY(!m_form->lblMailSend->isHidden());
    QVERIFY(m_form->Timer3->isActive());
    Tick(m_form->Timer3);
    QVERIFY(m_form->lblMailSend->isHidden());
    QVERIFY(!m_form->Timer3->isActive());
    QCOMPARE(m_form->lblMailSend->text(), QStringLiteral("送信しました"));
}

void TestSending::pageOfThreeControlsFailsBeforeAnythingIsFiled()
{
    m_page->LoadPage({true, 3, true, "#WebMailNameEnd#"});
    m_form->ComboBoxMail->setEditText("pc02");
    m_form->txtNewSubject->setText("s");
    m_form->txtNewBody->setPlainText("b");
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
    fixture.mailEngine->LoadPage({true, 4, false, "#WebMailNameEnd#"});
    form.ComboBoxMail->setEditText("pc02");
    form.txtNewSubject->setText("s");
    ErrorReport::Guarded([&] { SubmitMail(form); });

    QCOMPARE(fixture.errors.size(), 1);
    QVERIFY(fixture.errors[0].contains("MailSend"));
    QCOMPARE(form.SentCount(), 1);
    QVERIFY(form.ComboBoxMail->currentText().isEmpty());
    QVERIFY(!form.lblMailSend->isHidden());
    QVERIFY(form.Timer3->isActive());
    QVERIFY(fixture.mailEngine->presses.isEmpty());
}

void TestSending::dateText_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");

    const QDate day(2026, 5, 1);
    QTest::newRow("Japanese") << QDateTime(day, QTime(9, 5, 7)) << "ja_JP"
                              << "2026/05/01 9時05分07秒";
    QTest::newRow("English (UK)") << QDateTime(day, QTime(13, 45, 0)) << "en_GB"
                                  << "01/05/2026 13:45:00";
    QTest::newRow("midnight: the date alone") << QDateTime(day, QTime(0, 0, 0)) << "ja_JP"
                                              << "2026/05/01";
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
    QCOMPARE(DateText(time, QLocale(locale)), text);
}

QTEST_MAIN(TestSending)
#include "tst_sending.moc"
