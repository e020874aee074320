/*
 * Deletes mails through the form and checks the box, the list rows, the text panes and the buttons
 * afterwards. Each test builds its own FormFixture, stores mails, shows a box so that the list
 * mirrors it, and then deletes by calling DeleteSelectedMail or by working a control. Storing
 * comes before showing because the rows are made from what the box holds at that moment. Mails are
 * stored oldest first and listed newest first, so row 0 stands for the highest filled slot.
 */
#include "FormFixture.h"
#include "mailbox/DeleteMail.h"
#include "mailbox/MailboxViews.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Subjects of the list's rows, top to bottom.
QStringList Rows(TForm1& form)
{
    QStringList rows;
    // Takes everything after the first colon: "pc03        :m3" gives "m3", and further colons in
    // a subject would survive.
    for (int row = 0; row < form.ListBox1->count(); ++row)
        rows.append(form.ListBox1->item(row)->text().section(u':', 1));
    return rows;
}

} // namespace

class TestDelete : public QObject {
    Q_OBJECT
private slots:
    // QTest feeds a slot from the _data slot of the same name, so the two names must stay in step.
    void deleteRow_data();
    void deleteRow();
    void deletingTheOnlyMail_data();
    void deletingTheOnlyMail();
    void nothingSelectedDoesNothing();
    void otherModesOnlySearchTheBody();
    void freedSlotIsFilledByTheNextMail();
    void threeControlsDelete();
};

void TestDelete::deleteRow_data()
{
    QTest::addColumn<bool>("inbox");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("remaining"); // newest first
    QTest::addColumn<int>("selected");

    for (const bool inbox : {true, false}) {
        const char* box = inbox ? "inbox" : "sent box";
        // The selection stays on the same row number, which now holds the next older mail. Only
        // the bottom row has no successor: deleting row 2 of 3 leaves rows 0 and 1, so the
        // selection moves up to 1.
        QTest::addRow("%s, top row", box) << inbox << 0 << QStringList{"m2", "m1"} << 0;
        QTest::addRow("%s, middle row", box) << inbox << 1 << QStringList{"m3", "m1"} << 1;
        QTest::addRow("%s, bottom row", box) << inbox << 2 << QStringList{"m3", "m2"} << 1;
    }
}

void TestDelete::deleteRow()
{
    QFETCH(bool, inbox);
    QFETCH(int, row);
    QFETCH(QStringList, remaining);
    QFETCH(int, selected);

    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    // References, not copies: the checks below must see the form's own boxes change.
    MailBox& box = inbox ? form.Inbox : form.SentBox;
    MailBox& other = inbox ? form.SentBox : form.Inbox;
    // Party, subject and body share one digit, so the subject of a row is enough to predict the
    // other texts.
    for (int i = 1; i <= 3; ++i)
        box.Store({QString("pc0%1").arg(i), "d", QString("m%1").arg(i), QString("body %1").arg(i)});
    // Makes a deletion from the wrong box show up.
    other.Store({"pc09", "d", "untouched", "b"});
    inbox ? ShowInbox(form) : ShowSentBox(form);
    // Read after the box is shown, so the later comparison covers the deletion alone.
    const ScreenMode mode = form.Mode;
    form.ListBox1->SelectRow(row);

    DeleteSelectedMail(form);

    QCOMPARE(Rows(form), remaining);
    QCOMPARE(box.Count(), 2);
    // The mails that remain fill slots 0 and 1 without a gap, and the slot after them reads as an
    // empty mail.
    QCOMPARE(box[2], MailRecord{});
    QCOMPARE(form.ListBox1->SelectedRow(), selected);
    // The pane must follow the new selection. With the top row deleted, remaining[0] is "m2", so
    // "body 2" and a party ending in "pc02" are expected.
    const QString shown = remaining[selected];
    QCOMPARE(form.txtNewBody->toPlainText(), QStringLiteral("body ") + shown.mid(1));
    QCOMPARE(form.lblMailAddress->text(),
             (inbox ? QStringLiteral("差出人 pc0") : QStringLiteral("宛先 pc0")) + shown.mid(1));
    QCOMPARE(form.Mode, mode);
    QCOMPARE(other.Count(), 1);
    QCOMPARE(other[0].Subject, QStringLiteral("untouched"));
}

void TestDelete::deletingTheOnlyMail_data()
{
    QTest::addColumn<bool>("inbox");
    QTest::addColumn<QString>("partyLine");
    // The comparison is exact, including the space that only the sent box label ends with.
    QTest::newRow("inbox") << true << "差出人";
    QTest::newRow("sent box") << false << "宛先 ";
}

void TestDelete::deletingTheOnlyMail()
{
    QFETCH(bool, inbox);
    QFETCH(QString, partyLine);

    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    (inbox ? form.Inbox : form.SentBox).Store({"pc02", "d", "only", "see http://a.example/"});
    inbox ? ShowInbox(form) : ShowSentBox(form);
    // The link in the body enables this button on showing, which gives the later check that it is
    // disabled its meaning.
    QVERIFY(form.BitBtn6->isEnabled());

    form.BitBtn4->click();

    QCOMPARE(form.ListBox1->count(), 0);
    QCOMPARE((inbox ? form.Inbox : form.SentBox).Count(), 0);
    QCOMPARE(form.lblMailAddress->text(), partyLine);
    QCOMPARE(form.lblNewBody->text(), QStringLiteral("日時 "));
    QVERIFY(form.txtNewBody->toPlainText().isEmpty());
    // isHidden looks at the label's own state; !isVisible would also hold when merely a parent is
    // not shown.
    QVERIFY(form.lblButtonLeft->isHidden());
    QVERIFY(form.lblButtonUp->isHidden());
    QVERIFY(form.lblButtonCenter->isHidden());
    QVERIFY(!form.BitBtn6->isEnabled());
    // The delete button stays usable on an empty list, so a second click has to be harmless.
    QVERIFY(form.BitBtn4->isEnabled());

    form.BitBtn4->click(); // nothing left to delete
    QCOMPARE(form.lblMailAddress->text(), partyLine);
    QVERIFY(fixture.errors.isEmpty());
}

void TestDelete::nothingSelectedDoesNothing()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.Inbox.Store({"pc02", "d", "s", "see http://a.example/"});
    ShowInbox(form);
    form.ListBox1->SelectRow(-1);
    // Sets the opposite of what a link search would leave behind, since the stored body does
    // contain a link.
    form.lblButtonCenter->hide();
    form.BitBtn6->setEnabled(false);

    DeleteSelectedMail(form);

    QCOMPARE(form.Inbox.Count(), 1);
    QCOMPARE(form.ListBox1->count(), 1);
    // The link search did not run either.
    QVERIFY(form.lblButtonCenter->isHidden());
    QVERIFY(!form.BitBtn6->isEnabled());
}

void TestDelete::otherModesOnlySearchTheBody()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.Inbox.Store({"pc02", "d", "s", "b"});
    ShowInbox(form);
    // Answering a mail keeps the hidden list's selection.
    LayoutCompose(form);
    form.Mode = ScreenMode::NM;
    // The stored body has no link, so the one found below can only come from the text in the pane.
    form.txtNewBody->setPlainText("written: http://school.example/x");

    // Row 0 is still selected here, so it is the mode that protects the mail, not a missing
    // selection.
    DeleteSelectedMail(form);

    QCOMPARE(form.Inbox.Count(), 1);
    QCOMPARE(form.ListBox1->count(), 1);
    QCOMPARE(form.BodyLink, QStringLiteral("http://school.example/x"));
    QVERIFY(form.BitBtn6->isEnabled());
}

void TestDelete::freedSlotIsFilledByTheNextMail()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.Inbox.Store({"pc02", "d", "a", "b"});
    form.Inbox.Store({"pc03", "d", "deleted", "b"});
    ShowInbox(form);
    DeleteSelectedMail(form); // the newest, on row 0
    form.Inbox.Store({"pc04", "d", "next", "b"});
    // "a" keeps slot 0 and the count drops to 1, so the next mail lands in slot 1, where the
    // deleted one was.
    QCOMPARE(form.Inbox[1].Subject, QStringLiteral("next"));
    ShowInbox(form);
    QCOMPARE(Rows(form), QStringList({"next", "a"}));
}

void TestDelete::threeControlsDelete()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    // One mail for each control: the count reaches 0 only if all three delete, and only if a row
    // is selected again after each deletion.
    for (int i = 0; i < 3; ++i)
        form.Inbox.Store({"pc02", "d", QString::number(i), "b"});
    ShowInbox(form);
    form.BitBtn4->click();
    form.btnUp->click();
    emit form.lblButtonUp->clicked();
    QCOMPARE(form.Inbox.Count(), 0);
}

// The moc include below is needed because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_MAIN(TestDelete)
#include "tst_delete.moc"
