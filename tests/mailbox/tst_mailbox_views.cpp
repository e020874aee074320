/*
 * Checks how the mailbox functions arrange a TForm1: which controls a view shows, which buttons it
 * enables, what it writes into the labels and which mode it leaves behind. One table-driven test
 * applies the bare views from two opposite starting states and then a second time, so that both
 * "left alone" and "same result when repeated" are proved. The other tests drive whole commands,
 * filling the form's Inbox or SentBox first, because the list and the shown mail are built from
 * those stores. Each test makes its own FormFixture, so no state passes between them.
 */
#include "FormFixture.h"
#include "mailbox/MailboxViews.h"

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

using View = void (*)(TForm1&);

// Visibility in a view: shown, hidden, or left as it was.
enum Shown : int { Hidden = 0, Visible = 1, Unchanged = -1 };

// The order is a contract: the "shown" lists in the data table are matched to these twelve
// controls by index. A control added here needs an entry at the same place in each row, or the
// loop in the test reads past the end of the row's list.
QList<QWidget*> PanelControls(TForm1& form)
{
    return {form.lblMailSend,    form.lblNewAddress, form.lblNewSubject,   form.lblNewBody,
            form.lblMailAddress, form.ComboBoxMail,  form.txtNewSubject,   form.txtNewBody,
            form.lblButtonLeft,  form.lblButtonUp,   form.lblButtonCenter, form.ListBox1};
}

// Matched by index with the "enabled" lists, so entry 3 means BitBtn6 and not BitBtn5.
QList<QPushButton*> MailButtons(TForm1& form)
{
    return {form.BitBtn2, form.BitBtn3, form.BitBtn4, form.BitBtn6};
}

// The colour is read from the label's Window palette role, so it is what the palette holds and
// needs no painting.
QColor TitleColour(TForm1& form)
{
    return form.lblMailTitle->palette().color(QPalette::Window);
}

// Everything a view arranges, as text, to compare a view applied once and twice.
QString Arrangement(TForm1& form)
{
    // The list's rows, the panel's position and the form's mode are not part of this text; a view
    // that changed just those on its second run would still compare equal.
    QString state = form.lblMailTitle->text() + '|' + TitleColour(form).name() + '|' +
                    form.lblNewBody->text() + '|' + form.lblMailAddress->text() + '|' +
                    form.lblButtonLeft->text() + '|';
    // isHidden reads the control's own flag. isVisible would also be false for a shown control
    // whose window is not on the screen.
    for (QWidget* control : PanelControls(form))
        state += control->isHidden() ? '0' : '1';
    // Letters here and digits above keep the two groups apart in a failed comparison, for example
    // "110100000000" followed by "EDED".
    for (QPushButton* button : MailButtons(form))
        state += button->isEnabled() ? 'E' : 'D';
    return state;
}

} // namespace

// Lets a function pointer travel through QVariant, which addColumn and QFETCH need. The macro
// specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(View)

class TestMailboxViews : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this slot with the next one by its "_data" suffix and runs the test once for
    // each row it adds.
    void viewsLeaveTheirArrangement_data();
    void viewsLeaveTheirArrangement();
    void showInboxWithEmptyInbox();
    void showInboxWithThreeMails();
    void showSentBoxWithMail();
    void startNewMailAfterReading();
    void mailHomeAfterComposeKeepsSkyBlueAndListVisibility();
    void clickOnTheListShowsItsMailOnlyInABoxView();
    void clickLeadsToTheListedMailWhenNewMailIsUnlisted();
    void bodyWithoutAddressHidesTheLinkCommands();
    void sendNoticeStaysThroughTheSameCommandOnly();
};

// Each row names a view, whether the boxes hold a mail, and the expected result. The View(...)
// casts matter: Qt Test compares the type of each value with the column's type, and a bare
// function name is not a View.
void TestMailboxViews::viewsLeaveTheirArrangement_data()
{
    QTest::addColumn<View>("view");
    QTest::addColumn<bool>("withMail");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QColor>("titleColour"); // invalid: unchanged
    QTest::addColumn<QString>("dateLine");   // empty: not checked
    QTest::addColumn<QString>("partyLine");
    QTest::addColumn<QString>("leftButton");
    QTest::addColumn<QList<int>>("shown");   // in the order of PanelControls
    QTest::addColumn<QList<int>>("enabled"); // BitBtn2, 3, 4, 6

    // The two box views are expected to give the title the ordinary button colour, taken here from
    // a fresh widget so that the test follows the style in use.
    const QColor buttonFace = QWidget().palette().color(QPalette::Button);
    // Plain int copies of the enumerators, short enough for the rows to line up under the heading
    // below.
    const int U = Unchanged, S = Visible, H = Hidden;
    //                        notice addr subj date party combo subjEd body left up centre list
    QTest::newRow("mail home") << View(ShowMailHome) << true << "メール pc01" << QColor() << ""
                               << ""
                               << "" << QList<int>{H, H, H, H, H, H, H, H, H, H, H, U}
                               << QList<int>{U, U, U, U};
    // With a mail the layout shows the left and up labels, enables BitBtn2 and BitBtn4, and turns
    // the other two off.
    QTest::newRow("inbox with mail")
        << View(LayoutInbox) << true << "差出人　　　　　:　件名" << buttonFace << "日時"
        << "差出人"
        << "返信する" << QList<int>{H, H, H, S, S, H, H, S, S, S, H, U} << QList<int>{1, 0, 1, 0};
    // Without a mail the same layout hides both labels and must not touch the buttons, hence four
    // times U.
    QTest::newRow("empty inbox") << View(LayoutInbox) << false << "差出人　　　　　:　件名"
                                 << buttonFace << "日時"
                                 << "差出人"
                                 << "" << QList<int>{H, H, H, S, S, H, H, S, H, H, H, U}
                                 << QList<int>{U, U, U, U};
    // Differs from the inbox in the up label, which this layout hides even with a mail, and in
    // BitBtn3 being enabled in place of BitBtn2.
    QTest::newRow("sent box with mail")
        << View(LayoutSentBox) << true << "宛先　　　　　　:　件名" << buttonFace << "日時"
        << "宛先"
        << "再編集する" << QList<int>{H, H, H, S, S, H, H, S, S, H, H, U} << QList<int>{0, 1, 1, 0};
    QTest::newRow("empty sent box")
        << View(LayoutSentBox) << false << "宛先　　　　　　:　件名" << buttonFace << "日時"
        << "宛先"
        << "" << QList<int>{H, H, H, S, S, H, H, S, H, H, H, U} << QList<int>{U, U, U, U};
    // The one row that hides the list and disables all four buttons. lblNewBody, the date line of
    // the other views, serves here as the heading of the body.
    QTest::newRow("compose") << View(LayoutCompose) << true
                             << "新規作成     自分のメールアドレス=pc01" << kSkyBlue << "本文"
                             << ""
                             << "送信する" << QList<int>{H, S, S, S, H, S, S, S, S, H, H, H}
                             << QList<int>{0, 0, 0, 0};
}

void TestMailboxViews::viewsLeaveTheirArrangement()
{
    QFETCH(View, view);
    QFETCH(bool, withMail);
    QFETCH(QString, title);
    QFETCH(QColor, titleColour);
    QFETCH(QString, dateLine);
    QFETCH(QString, partyLine);
    QFETCH(QString, leftButton);
    QFETCH(QList<int>, shown);
    QFETCH(QList<int>, enabled);

    // From two opposite starting states, so that "left as it was" is told from the rest.
    for (const bool start : {true, false}) {
        // A new form for each pass, so that the second starting state is not mixed with what the
        // view did in the first.
        FormFixture fixture;
        TForm1& form = fixture.CreateStarted("pc01");
        if (withMail) {
            // Both boxes get a mail, so one flag serves the inbox rows and the sent box rows
            // alike.
            form.Inbox.Store({"pc02", "d", "s", "b"});
            form.SentBox.Store({"pc03", "d", "s", "b"});
        }
        // Moved away and hidden first; otherwise a view that forgot to show or place the panel
        // could pass.
        form.pnlMail->move(300, 300);
        form.pnlMail->hide();
        for (QWidget* control : PanelControls(form))
            control->setVisible(start);
        for (QPushButton* button : MailButtons(form))
            button->setEnabled(start);
        form.ListBox1->addItems({"a", "b"});
        const QColor colourBefore = TitleColour(form);
        // These views only arrange controls, so the mode has to come out as it went in.
        const ScreenMode modeBefore = form.Mode;

        view(form);

        QVERIFY(!form.pnlMail->isHidden());
        QCOMPARE(form.pnlMail->pos(), form.pnlURL->pos());
        QCOMPARE(form.lblMailTitle->text(), title);
        QCOMPARE(TitleColour(form), titleColour.isValid() ? titleColour : colourBefore);
        if (!dateLine.isEmpty())
            QCOMPARE(form.lblNewBody->text(), dateLine);
        if (!partyLine.isEmpty())
            QCOMPARE(form.lblMailAddress->text(), partyLine);
        if (!leftButton.isEmpty())
            QCOMPARE(form.lblButtonLeft->text(), leftButton);
        const QList<QWidget*> controls = PanelControls(form);
        for (qsizetype i = 0; i < controls.size(); ++i) {
            // With U and a start of false the control must still be hidden; with U and true, still
            // shown. A view that always hid it would pass the first and fail the second.
            const bool expected = shown[i] == Unchanged ? start : shown[i] == Visible;
            // "expected" means shown while isHidden means the opposite, so the two have to differ.
            QVERIFY2(controls[i]->isHidden() != expected, qPrintable(controls[i]->objectName()));
        }
        const QList<QPushButton*> buttons = MailButtons(form);
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            const bool expected = enabled[i] == Unchanged ? start : enabled[i] == 1;
            QVERIFY2(buttons[i]->isEnabled() == expected, qPrintable(buttons[i]->objectName()));
        }
        QCOMPARE(form.Mode, modeBefore);

        // Taken after the first run, so the comparison below fails if a view toggles or appends
        // instead of setting.
        const QString once = Arrangement(form);
        view(form);
        QCOMPARE(Arrangement(form), once);
    }
}

void TestMailboxViews::showInboxWithEmptyInbox()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    // Enabled beforehand, so that finding them enabled afterwards shows the empty inbox left them
    // alone.
    form.BitBtn2->setEnabled(true);
    form.BitBtn6->setEnabled(true);
    // Some text has to be there first, or the empty body at the end would prove nothing.
    form.txtNewBody->setPlainText("a body shown before");
    ShowInbox(form);

    QCOMPARE(form.Mode, ScreenMode::RM);
    QVERIFY(!form.ListBox1->isHidden());
    QCOMPARE(form.ListBox1->count(), 0);
    // A row of -1 means that nothing is selected.
    QCOMPARE(form.ListBox1->SelectedRow(), -1);
    QVERIFY(form.lblButtonLeft->isHidden());
    QVERIFY(form.lblButtonUp->isHidden());
    QVERIFY(form.BitBtn2->isEnabled());
    QVERIFY(form.BitBtn6->isEnabled());
    // With no mail to show, the labels carry the bare caption, without the name or date that
    // follows it when a mail is shown.
    QCOMPARE(form.lblMailAddress->text(), QStringLiteral("差出人"));
    QCOMPARE(form.lblNewBody->text(), QStringLiteral("日時"));
    QVERIFY(form.txtNewBody->toPlainText().isEmpty());
}

void TestMailboxViews::showInboxWithThreeMails()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.Inbox.Store({"pc02", "5/1 10:15", "lunch", "see you at noon"});
    // An empty subject and a "#c#" inside the body: the count of 3 below shows that this is still
    // a single row.
    form.Inbox.Store({"pc03", "5/1 10:20", "", "a#c#b\r\nc"});
    form.Inbox.Store({"pc04", "5/1 10:30", "newest", "line 1\r\nline 2"});
    ShowInbox(form);

    QCOMPARE(form.Mode, ScreenMode::RM);
    QCOMPARE(form.ListBox1->count(), 3);
    // Mails are stored oldest first and listed newest first, so the last one stored is row 0 and
    // the first one row 2. The name is padded with spaces up to the colon.
    QCOMPARE(form.ListBox1->item(0)->text(), QStringLiteral("pc04        :newest"));
    QCOMPARE(form.ListBox1->item(2)->text(), QStringLiteral("pc02        :lunch"));
    QCOMPARE(form.ListBox1->SelectedRow(), 0);
    QCOMPARE(form.lblMailAddress->text(), QStringLiteral("差出人 pc04"));
    QCOMPARE(form.lblNewBody->text(), QStringLiteral("日時 5/1 10:30"));
    // The stored body has CRLF line ends; the editor gives its text back with plain line feeds.
    QCOMPARE(form.txtNewBody->toPlainText(), QStringLiteral("line 1\nline 2"));
    QVERIFY(!form.lblButtonLeft->isHidden());
    QCOMPARE(form.lblButtonLeft->text(), QStringLiteral("返信する"));
    QVERIFY(!form.lblButtonUp->isHidden());
    QCOMPARE(form.lblButtonUp->text(), QStringLiteral("削除"));
    QVERIFY(form.BitBtn2->isEnabled());
    QVERIFY(!form.BitBtn3->isEnabled());
    QVERIFY(form.BitBtn4->isEnabled());
}

void TestMailboxViews::showSentBoxWithMail()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.SentBox.Store({"pc09", "2026/12/16 9:00:00", "homework", "page 12"});
    ShowSentBox(form);

    QCOMPARE(form.Mode, ScreenMode::SM);
    QVERIFY(!form.BitBtn2->isEnabled());
    QVERIFY(form.BitBtn3->isEnabled());
    QVERIFY(form.BitBtn4->isEnabled());
    QCOMPARE(form.lblMailAddress->text(), QStringLiteral("宛先 pc09"));
    QCOMPARE(form.lblButtonLeft->text(), QStringLiteral("再編集する"));
    // The layout hides the delete label, and showing the mail shows it again.
    QVERIFY(!form.lblButtonUp->isHidden());
}

void TestMailboxViews::startNewMailAfterReading()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted("pc05");
    form.Inbox.Store({"pc02", "d", "lunch", "see you"});
    ShowInbox(form);
    // The recipient and subject are both filled in before the command, to tell which of them it
    // clears: the subject goes, the recipient stays.
    form.ComboBoxMail->setEditText("pc02");
    form.txtNewSubject->setText("typed");
    StartNewMail(form);

    QCOMPARE(form.Mode, ScreenMode::NM);
    QVERIFY(form.txtNewSubject->text().isEmpty());
    QVERIFY(form.txtNewBody->toPlainText().isEmpty());
    QCOMPARE(form.ComboBoxMail->currentText(), QStringLiteral("pc02"));
    QVERIFY(form.ListBox1->isHidden());
    for (QPushButton* button : MailButtons(form))
        QVERIFY(!button->isEnabled());
    QCOMPARE(form.lblMailTitle->text(), QStringLiteral("新規作成     自分のメールアドレス=pc05"));
    QCOMPARE(TitleColour(form), kSkyBlue);
}

void TestMailboxViews::mailHomeAfterComposeKeepsSkyBlueAndListVisibility()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    // The rows are there to show that going home empties the list, while its visibility and the
    // title's colour stay as the compose layout left them.
    form.ListBox1->addItems({"a", "b"});
    LayoutCompose(form);
    ShowMailHome(form);
    QCOMPARE(TitleColour(form), kSkyBlue);
    QCOMPARE(form.ListBox1->count(), 0);
    QVERIFY(form.ListBox1->isHidden());
}

void TestMailboxViews::clickOnTheListShowsItsMailOnlyInABoxView()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.Inbox.Store({"pc02", "d1", "older", "older body"});
    form.Inbox.Store({"pc03", "d2", "newer", "newer body"});
    // The click below needs real item geometry and a window that takes mouse events, so the form
    // is shown and waited for.
    form.show();
    ShowInbox(form);
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Row 1 is the older mail, since the newest is listed first.
    const QPoint row1 = form.ListBox1->visualItemRect(form.ListBox1->item(1)).center();
    QTest::mouseClick(form.ListBox1->viewport(), Qt::LeftButton, {}, row1);
    QCOMPARE(form.ListBox1->SelectedRow(), 1);
    QCOMPARE(form.lblMailAddress->text(), QStringLiteral("差出人 pc02"));
    QCOMPARE(form.txtNewBody->toPlainText(), QStringLiteral("older body"));

    // In these two modes a click may select a row, but it must leave the text being written and
    // the address line alone.
    for (const ScreenMode mode : {ScreenMode::NM, ScreenMode::M}) {
        form.Mode = mode;
        form.txtNewBody->setPlainText("being written");
        const QPoint row0 = form.ListBox1->visualItemRect(form.ListBox1->item(0)).center();
        QTest::mouseClick(form.ListBox1->viewport(), Qt::LeftButton, {}, row0);
        QCOMPARE(form.txtNewBody->toPlainText(), QStringLiteral("being written"));
        QCOMPARE(form.lblMailAddress->text(), QStringLiteral("差出人 pc02"));
    }
}

void TestMailboxViews::clickLeadsToTheListedMailWhenNewMailIsUnlisted()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.Inbox.Store({"pc02", "d1", "first", "first body"});
    ShowInbox(form);
    // Stored after the list was filled, so the box holds two mails and the list one row. Counting
    // row 0 from the newest mail would give pc03; the row has to lead to pc02, the mail it was
    // made from.
    form.Inbox.Store({"pc03", "d2", "unlisted", "unlisted body"});
    form.ListBox1->SelectRow(0);
    // Called directly, so this test needs no window on the screen.
    ListBox1Click(form);
    QCOMPARE(form.lblMailAddress->text(), QStringLiteral("差出人 pc02"));
    QCOMPARE(form.txtNewBody->toPlainText(), QStringLiteral("first body"));
}

void TestMailboxViews::bodyWithoutAddressHidesTheLinkCommands()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.Inbox.Store({"pc02", "d", "plain", "no address here"});
    // Stored last and therefore shown first, so the link commands are on before the plain mail is
    // picked and have something to be turned off from.
    form.Inbox.Store({"pc03", "d", "link", "see http://school.example/a"});
    ShowInbox(form);
    QVERIFY(!form.lblButtonCenter->isHidden());
    QVERIFY(form.BitBtn6->isEnabled());

    form.ListBox1->SelectRow(1);
    ListBox1Click(form);
    QVERIFY(form.lblButtonCenter->isHidden());
    QVERIFY(!form.BitBtn6->isEnabled());
}

void TestMailboxViews::sendNoticeStaysThroughTheSameCommandOnly()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    // A page with one address, pc02, and no mails after the end mark.
    fixture.mailEngine->LoadPage(FakeMailEngine::Page("pc02#c##WebMailNameEnd#"));
    StartNewMail(form);
    form.ComboBoxMail->setEditText("pc02");
    // A pick in the folder list sends what the fields hold; its view switch keeps the notice.
    form.ListBox2->SelectRow(1);
    form.ListBox2->clicked();
    QCOMPARE(form.Mode, ScreenMode::SM);
    QVERIFY(!form.lblMailSend->isHidden());
    // The next view switch hides it; without a recipient the pick is a poll that keeps nothing.
    form.ListBox2->SelectRow(0);
    form.ListBox2->clicked();
    QCOMPARE(form.Mode, ScreenMode::RM);
    QVERIFY(form.lblMailSend->isHidden());
    // Two picks and a count of 1: the second pick sent nothing.
    QCOMPARE(form.SentCount(), 1);
}

// The class with Q_OBJECT is defined in a .cpp, so its moc output has to be included at the end,
// after the class.
QTEST_MAIN(TestMailboxViews)
#include "tst_mailbox_views.moc"
