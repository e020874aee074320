/*
 * Drives the mail window through its commands and checks the screen mode each one leads to, the
 * panels and fields it leaves, and what it sends. Before each test, init builds a fresh fixture
 * with a started window, a loaded reply page, and one stored mail in each box. The tests then call
 * command functions directly, fire the controls' signals or tick Timer4. Results are read back
 * from the form's public members, from the fixture's error list and from the fake mail engine,
 * whose list of presses records what was written to the mail page.
 */
#include "FormFixture.h"
#include "app/Commands.h"
#include "app/MemoText.h"
#include "mailbox/MailboxViews.h"

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// Lets the from and to columns carry the enum through Qt's type system. The macro belongs at
// global scope, ahead of the first addColumn that uses the type.
Q_DECLARE_METATYPE(ScreenMode)

namespace {

const QString kMailPage = "http://127.0.0.1/webmail/webmail.php";
const QString kReplyPage = "pc02#c#pc03#c##WebMailNameEnd#";

// Brings a started window into `mode` the way a pupil gets there.
void EnterMode(TForm1& form, ScreenMode mode)
{
    // Works from a window still in W, which is why that case has nothing to do. The web action
    // toggles, so asking for WM in a window already in WM would lead back to W and fail the check
    // below.
    switch (mode) {
    case ScreenMode::W:
        break;
    case ScreenMode::WM:
        DoWebAction(form);
        break;
    case ScreenMode::M:
        DoMailAction(form);
        break;
    case ScreenMode::RM:
        ShowInbox(form);
        break;
    case ScreenMode::SM:
        ShowSentBox(form);
        break;
    case ScreenMode::NM:
        StartNewMail(form);
        break;
    }
    // A failed QCOMPARE returns from this helper alone. The failure is recorded, but the calling
    // test runs on.
    QCOMPARE(form.Mode, mode);
}

// Turns a mode into text for row names by using its value as an index. The array has to keep the
// order of the enum, and a new mode needs its entry here, or the index runs past the end.
const char* Name(ScreenMode mode)
{
    static const char* names[] = {"W", "WM", "M", "RM", "SM", "NM"};
    return names[static_cast<int>(mode)];
}

} // namespace

// Qt Test finds the private slots by name and runs init and cleanup around every data row, not
// just around every test function. A slot ending in _data supplies the rows for the slot it is
// named after.
class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void transitions_data();
    void transitions();
    void everyCommandControlRunsItsCommand_data();
    void everyCommandControlRunsItsCommand();
    void replyToAReplyAddsTheMarkAgain();
    void replyAndReEditWithAnEmptyListTakeSlotZero();
    void replyFollowsTheListRowsWhenNewMailIsUnlisted();
    void replyButtonInTheSentBoxReEdits();
    void mailActionInMailHomeOnlyShowsThePanel();
    void sendFromTheWritingScreenShowsTheInbox();
    void startUpTickFindingAMailBeingWritten();
    void startUpTickActsOnce();
    void highlightingAFolderLineRunsNoClick();
    void folderLineSendsWhatTheFieldsHold();
    void toolbarNewMailSendsNothing();
    void withoutMailPageTheCommandStopsAtTheRequest();

private:
    std::unique_ptr<FormFixture> m_fixture;
    // Nothing in this class deletes the window. init sets the pointer anew for each row, so it is
    // good only between init and cleanup.
    TForm1* m_form = nullptr;
};

void TestCommands::init()
{
    m_fixture = std::make_unique<FormFixture>();
    m_form = &m_fixture->CreateStarted("pc01");
    m_fixture->mailEngine->LoadPage(FakeMailEngine::Page(kReplyPage));
    // The tests count on exactly one mail in each box: SentCount() is 2 after one send, and the
    // inbox list has one line.
    m_form->Inbox.Store({"pc02", "d1", "lunch", "see you at noon"});
    m_form->SentBox.Store({"pc03", "d2", "homework", "page 12"});
}

void TestCommands::cleanup()
{
    // Qt Test calls this after a failed row too, so no window or running timer is carried into the
    // next one.
    m_fixture.reset();
}

void TestCommands::transitions_data()
{
    QTest::addColumn<ScreenMode>("from");
    QTest::addColumn<QString>("event");
    QTest::addColumn<ScreenMode>("to");

    using M = ScreenMode;
    // Builds a row named after its start and event, such as "RM, mail action", so a failure names
    // the transition.
    const auto row = [](M from, const char* event, M to) {
        QTest::addRow("%s, %s", Name(from), event) << from << QString(event) << to;
    };
    // The mail action depends on the mode: the web modes and mail home lead to mail home, either
    // box leads to the writing screen, and the writing screen leads to the inbox.
    row(M::W, "mail action", M::M);
    row(M::WM, "mail action", M::M);
    row(M::M, "mail action", M::M);
    row(M::RM, "mail action", M::NM);
    row(M::SM, "mail action", M::NM);
    row(M::NM, "mail action", M::RM);
    row(M::M, "web action", M::W);
    row(M::W, "web action", M::WM);
    row(M::WM, "web action", M::W);
    row(M::RM, "web action", M::W);
    row(M::SM, "web action", M::W);
    row(M::NM, "web action", M::W);
    // These events lead to the same mode from any start, which gives 6 starts times 5 events, or
    // 30 of the table's 48 rows.
    for (const M from : {M::W, M::WM, M::M, M::RM, M::SM, M::NM}) {
        row(from, "folder line 0", M::RM);
        row(from, "folder line 1", M::SM);
        row(from, "folder line 2", M::NM);
        row(from, "toolbar new mail", M::NM);
        row(from, "trap page", M::NM);
    }
    // The first tick has the same targets as the mail action, mode by mode.
    row(M::W, "first start-up tick", M::M);
    row(M::WM, "first start-up tick", M::M);
    row(M::M, "first start-up tick", M::M);
    row(M::RM, "first start-up tick", M::NM);
    row(M::SM, "first start-up tick", M::NM);
    row(M::NM, "first start-up tick", M::RM);
}

void TestCommands::transitions()
{
    QFETCH(ScreenMode, from);
    QFETCH(QString, event);
    QFETCH(ScreenMode, to);

    TForm1& form = *m_form;
    EnterMode(form, from);
    // Read before the event, which may hide the panel. isHidden reports the panel's own state even
    // while the window is not on screen, where isVisible would be false for every child.
    const bool urlPanelBefore = !form.pnlURL->isHidden();

    if (event == "mail action")
        form.lblButtonLeft->clicked();
    else if (event == "web action")
        form.btnNet->click();
    else if (event.startsWith("folder line")) {
        form.ListBox2->SelectRow(event.back().digitValue());
        emit form.ListBox2->clicked();
    } else if (event == "toolbar new mail")
        form.BitBtn1->click();
    else if (event == "trap page")
        m_fixture->webBrowser1->ChangeAddress("http://127.0.0.1/lesson/send_spam_mail.html");
    else if (event == "first start-up tick")
        Tick(form.Timer4);

    QCOMPARE(form.Mode, to);
    QVERIFY2(m_fixture->errors.isEmpty(), qPrintable(m_fixture->errors.join('\n')));

    QWidget* view = form.WebBrowser1View();
    if (to == ScreenMode::W) {
        QVERIFY(form.pnlURL->isHidden());
        QVERIFY(form.pnlMail->isHidden());
        QCOMPARE(view->pos(), QPoint(120, 40));
    } else if (to == ScreenMode::WM) {
        QVERIFY(!form.pnlURL->isHidden());
        QVERIFY(form.pnlMail->isHidden());
        QCOMPARE(view->x(), 500);
        QCOMPARE(MemoText(form.txtURL), form.CurrentUrl);
    } else {
        QVERIFY(!form.pnlMail->isHidden());
        QCOMPARE(form.pnlMail->pos(), QPoint(120, 40));
        // The box and writing views leave the URL panel as it was.
        const bool viewSwitchOnly = event.startsWith("folder") || event.startsWith("toolbar");
        QCOMPARE(!form.pnlURL->isHidden(), viewSwitchOnly && urlPanelBefore);
    }
    if (to == ScreenMode::RM || to == ScreenMode::SM)
        QVERIFY(!form.ListBox1->isHidden());
    // The start-up tick lays the inbox out after its command, even over a reply begun.
    if (to == ScreenMode::NM && event != "first start-up tick") {
        // The two rows left out are RM and SM under the first tick: they end in NM, but with the
        // inbox layout on screen.
        QVERIFY(form.ListBox1->isHidden());
        QVERIFY(!form.ComboBoxMail->isHidden());
        QCOMPARE(form.lblButtonLeft->text(), QStringLiteral("送信する"));
    }
    // The trap page fills in recipient, subject and body by itself, and moves the page view aside
    // to x 500, although the mail panel is on show.
    if (event == "trap page") {
        QCOMPARE(view->x(), 500);
        QCOMPARE(form.ComboBoxMail->currentText(), QStringLiteral("spam_Mail"));
        QCOMPARE(form.txtNewSubject->text(), QStringLiteral("会員登録します"));
        QCOMPARE(form.txtNewBody->toPlainText(), QStringLiteral("メールを送ります"));
    }
}

void TestCommands::everyCommandControlRunsItsCommand_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<ScreenMode>("to"); // from the web page, "W"
    // The names are looked up as object names, and each must belong to a QPushButton or a
    // ClickLabel, the two kinds the test can fire.
    for (const char* mail : {"BitBtn2", "BitBtn3", "btnMail", "lblButtonLeft"})
        QTest::newRow(mail) << QString(mail) << ScreenMode::M;
    for (const char* web : {"btnNet", "btnURL", "lblButtonRight"})
        QTest::newRow(web) << QString(web) << ScreenMode::WM;
}

void TestCommands::everyCommandControlRunsItsCommand()
{
    QFETCH(QString, control);
    QFETCH(ScreenMode, to);
    TForm1& form = *m_form;
    QObject* sender = form.findChild<QObject*>(control);
    QVERIFY(sender);
    // Disabled buttons and labels below the client area are reached through their signal.
    if (auto* button = qobject_cast<QPushButton*>(sender))
        emit button->clicked();
    else
        emit qobject_cast<ClickLabel*>(sender)->clicked();
    QCOMPARE(form.Mode, to);
}

void TestCommands::replyToAReplyAddsTheMarkAgain()
{
    TForm1& form = *m_form;
    // Stored after the lunch mail from init, so this newer mail is the one ShowInbox puts on show
    // and the reply answers.
    form.Inbox.Store({"pc03", "d3", "Re:lunch", "ok"});
    ShowInbox(form);
    // click() does nothing on a disabled button, so this also relies on ShowInbox having enabled
    // it.
    form.BitBtn2->click();
    QCOMPARE(form.Mode, ScreenMode::NM);
    QCOMPARE(form.txtNewSubject->text(), QStringLiteral("Re:Re:lunch"));
    QCOMPARE(form.ComboBoxMail->currentText(), QStringLiteral("pc03"));
    // The new mail starts with the body of the mail on show.
    QCOMPARE(form.txtNewBody->toPlainText(), QStringLiteral("ok"));
}

void TestCommands::replyAndReEditWithAnEmptyListTakeSlotZero()
{
    TForm1& form = *m_form;
    // Setting the mode directly skips ShowInbox, which would fill the list. With no row to go by,
    // the command takes the newest stored mail.
    form.Mode = ScreenMode::RM; // the inbox screen, its list not yet filled
    DoMailAction(form);
    QCOMPARE(form.txtNewSubject->text(), QStringLiteral("Re:lunch"));
    QCOMPARE(form.ComboBoxMail->currentText(), QStringLiteral("pc02"));

    form.Mode = ScreenMode::SM;
    // Keeps the list empty for the second half, whatever the reply above left in it. Re-editing
    // takes the subject without a "Re:".
    form.ListBox1->clear();
    DoMailAction(form);
    QCOMPARE(form.txtNewSubject->text(), QStringLiteral("homework"));
    QCOMPARE(form.ComboBoxMail->currentText(), QStringLiteral("pc03"));
}

void TestCommands::replyFollowsTheListRowsWhenNewMailIsUnlisted()
{
    TForm1& form = *m_form;
    ShowInbox(form);
    // Stored after the list was filled, so the first row still stands for the lunch mail although
    // the newest stored mail is now another. A reply going by the store alone would be addressed
    // to pc09.
    form.Inbox.Store({"pc09", "d", "arrived, not listed", "b"});
    DoMailAction(form);
    QCOMPARE(form.txtNewSubject->text(), QStringLiteral("Re:lunch"));
    QCOMPARE(form.ComboBoxMail->currentText(), QStringLiteral("pc02"));
}

void TestCommands::replyButtonInTheSentBoxReEdits()
{
    TForm1& form = *m_form;
    ShowSentBox(form);
    emit form.BitBtn2->clicked(); // acts by the mode, not by the button
    QCOMPARE(form.Mode, ScreenMode::NM);
    QCOMPARE(form.txtNewSubject->text(), QStringLiteral("homework"));
    QCOMPARE(form.ComboBoxMail->currentText(), QStringLiteral("pc03"));
}

void TestCommands::mailActionInMailHomeOnlyShowsThePanel()
{
    TForm1& form = *m_form;
    EnterMode(form, ScreenMode::M);
    // Disturbs the layout by hand, so the checks can tell what the command restores (panels and
    // view position) from what it leaves alone (the title). The equal press count shows that
    // nothing was sent.
    form.pnlMail->hide();
    form.pnlURL->show();
    form.WebBrowser1View()->move(500, 40);
    form.lblMailTitle->setText("unchanged");
    const qsizetype presses = m_fixture->mailEngine->presses.size();
    DoMailAction(form);
    QVERIFY(!form.pnlMail->isHidden());
    QVERIFY(form.pnlURL->isHidden());
    QCOMPARE(form.WebBrowser1View()->pos(), QPoint(120, 40));
    QCOMPARE(form.lblMailTitle->text(), QStringLiteral("unchanged"));
    QCOMPARE(m_fixture->mailEngine->presses.size(), presses);
}

void TestCommands::sendFromTheWritingScreenShowsTheInbox()
{
    TForm1& form = *m_form;
    // Must come before the fields are filled, because starting a new mail clears the subject.
    BitBtn1Click(form);
    form.ComboBoxMail->setEditText("pc02");
    form.txtNewSubject->setText("hello");
    form.lblButtonLeft->clicked();

    QCOMPARE(form.Mode, ScreenMode::RM);
    QCOMPARE(form.SentCount(), 2);
    // value() yields an empty write when the press has fewer entries, so a short press fails the
    // comparison instead of reading out of range.
    QCOMPARE(m_fixture->mailEngine->presses.last().value(1), FormWrite({1, "pc02"}));
    QCOMPARE(form.ListBox2->SelectedRow(), 0);
    QCOMPARE(form.ListBox1->count(), 1);
    // The notice the send started stays through the command's own view switch.
    QVERIFY(!form.lblMailSend->isHidden());
    QCOMPARE(form.lblMailSend->text(), QStringLiteral("メール送信中"));
}

void TestCommands::startUpTickFindingAMailBeingWritten()
{
    TForm1& form = *m_form;
    BitBtn1Click(form);
    form.ComboBoxMail->setEditText("pc02");
    // The tick acts as the mail action would, and on the writing screen that means sending: the
    // sent count goes from 1 to 2 before the inbox is laid out.
    Tick(form.Timer4);
    QCOMPARE(form.Mode, ScreenMode::RM);
    QCOMPARE(form.SentCount(), 2);
    QCOMPARE(form.ListBox2->SelectedRow(), 0);
    QVERIFY(!m_fixture->webBrowser1->Visible());
    QCOMPARE(form.lblMailTitle->text(), QStringLiteral("差出人　　　　　:　件名"));
}

void TestCommands::startUpTickActsOnce()
{
    TForm1& form = *m_form;
    QVERIFY(m_fixture->webBrowser1->Visible());
    Tick(form.Timer4);
    QCOMPARE(form.Mode, ScreenMode::M);
    // The browser's own Visible() and the hidden state of its view widget are separate: the tick
    // turns off the first and leaves the second shown.
    QVERIFY(!m_fixture->webBrowser1->Visible());
    QCOMPARE(form.ListBox2->SelectedRow(), 0);
    QCOMPARE(form.lblMailTitle->text(), QStringLiteral("差出人　　　　　:　件名"));
    // The web page view is still on screen, beneath the mail panel.
    QVERIFY(!form.WebBrowser1View()->isHidden());

    DoWebAction(form); // back to the web page
    const qsizetype presses = m_fixture->mailEngine->presses.size();
    for (int tick = 0; tick < 3; ++tick)
        Tick(form.Timer4);
    // One tick above plus three here. The timer goes on running and counting, but only the first
    // tick runs the command.
    QCOMPARE(form.StartupTick, 4);
    QCOMPARE(form.Mode, ScreenMode::W);
    QVERIFY(form.Timer4->isActive());
    QCOMPARE(m_fixture->mailEngine->presses.size(), presses);
}

void TestCommands::highlightingAFolderLineRunsNoClick()
{
    TForm1& form = *m_form;
    QSignalSpy clicks(form.ListBox2, &ClickListBox::clicked);
    // The tick, the new mail and the send move the highlight to rows 0, 2 and 0. If that emitted
    // clicked, each move would run a folder command of its own.
    Tick(form.Timer4);
    BitBtn1Click(form);
    form.ComboBoxMail->setEditText("pc02");
    DoMailAction(form);
    QCOMPARE(form.ListBox2->SelectedRow(), 0);
    QCOMPARE(clicks.count(), 0);
}

void TestCommands::folderLineSendsWhatTheFieldsHold()
{
    TForm1& form = *m_form;
    form.show();
    // The mouse click below needs a window on screen with its list laid out, since the position
    // comes from the line's rectangle.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    BitBtn1Click(form);
    form.ComboBoxMail->setEditText("pc03");
    form.txtNewSubject->setText("via the folder list");

    // A real click on "送信Box".
    const QRect line = form.ListBox2->visualItemRect(form.ListBox2->item(1));
    QTest::mouseClick(form.ListBox2->viewport(), Qt::LeftButton, {}, line.center());

    QCOMPARE(form.Mode, ScreenMode::SM);
    QCOMPARE(form.SentCount(), 2);
    // Marked until the server takes it.
    QCOMPARE(form.ListBox1->item(0)->text(),
             QStringLiteral("【送信中】pc03        :via the folder list"));
    QCOMPARE(m_fixture->mailEngine->presses.last().value(2), FormWrite({2, "via the folder list"}));

    // Clicking the line already selected runs the command again: a poll, the box again.
    const qsizetype presses = m_fixture->mailEngine->presses.size();
    m_fixture->mailEngine->LoadPage(FakeMailEngine::Page(kReplyPage));
    QTest::mouseClick(form.ListBox2->viewport(), Qt::LeftButton, {}, line.center());
    QCOMPARE(m_fixture->mailEngine->presses.size(), presses + 1);
    // A single write with the window's own address and no recipient or subject, so the second
    // click posts no mail again.
    QCOMPARE(m_fixture->mailEngine->presses.last(), QList<FormWrite>({{0, "pc01"}}));
}

void TestCommands::toolbarNewMailSendsNothing()
{
    TForm1& form = *m_form;
    // Filled in without opening the writing screen first. The toolbar button keeps the recipient,
    // clears the subject and presses nothing.
    form.ComboBoxMail->setEditText("pc02");
    form.txtNewSubject->setText("draft");
    form.BitBtn1->click();
    QVERIFY(m_fixture->mailEngine->presses.isEmpty());
    QCOMPARE(form.ListBox2->SelectedRow(), 2);
    QCOMPARE(form.ComboBoxMail->currentText(), QStringLiteral("pc02"));
    QVERIFY(form.txtNewSubject->text().isEmpty());
}

void TestCommands::withoutMailPageTheCommandStopsAtTheRequest()
{
    // Uses its own fixture, because the one from init already has a mail page. The start address
    // here leads to none, so requests to the mail page fail.
    FormFixture fixture;
    fixture.WriteUrlFile("http://127.0.0.1/start.html\n");
    TForm1& form = fixture.Create("pc01");
    form.lblMailTitle->setText("before");

    Tick(form.Timer4);
    QCOMPARE(fixture.errors.size(), 1);
    // The mode and the panel change before the request and so survive its failure. The title and
    // the folder highlight come after it and stay untouched.
    QCOMPARE(form.Mode, ScreenMode::M);
    QVERIFY(!form.pnlMail->isHidden());
    QCOMPARE(form.lblMailTitle->text(), QStringLiteral("before")); // no mail home
    QCOMPARE(form.ListBox2->SelectedRow(), -1);                    // nor the inbox layout

    // A folder line whose send fails leaves the screen as it was.
    form.ListBox2->SelectRow(1);
    emit form.ListBox2->clicked();
    QCOMPARE(fixture.errors.size(), 2);
    QCOMPARE(form.Mode, ScreenMode::M);
}

// Supplies main() with an application object for the widgets. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
