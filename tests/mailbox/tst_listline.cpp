/*
 * Checks how a mail becomes a line of the list, how a row leads back to the slot of its mail, and
 * how MailBox behaves past its capacity constant. The line format is tested from a table, without
 * a form. The list tests fill a form's ListBox1 from a box and then ask SlotOfRow for slots. Their
 * expected values follow one rule: slot = rows in the list - 1 - row.
 */
#include "FormFixture.h"
#include "mailbox/ListLine.h"

#include <QTest>

class TestListLine : public QObject {
    Q_OBJECT
private slots:
    void formatListLine_data();
    void formatListLine();
    void listShowsNewestFirstAndRowsLeadToTheirMail();
    void rowsKeepLeadingToTheirMailWhenMailArrivesUnlisted();
    void emptyBoxLeavesNoRows();
    void fullBoxGrowsAndLosesNothing();
};

// The party is padded or cut to exactly 12 characters, then come a colon and the whole subject.
// "pc01" therefore gets eight spaces.
void TestListLine::formatListLine_data()
{
    QTest::addColumn<QString>("party");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("line");

    QTest::newRow("four ASCII characters") << "pc01"
                                           << "lunch"
                                           << "pc01        :lunch";
    QTest::newRow("exactly 12 characters") << "abcdefghijkl"
                                           << "s"
                                           << "abcdefghijkl:s";
    QTest::newRow("18 characters cut after the 12th") << "abcdefghijklmnopqr"
                                                      << "s"
                                                      << "abcdefghijkl:s";
    // Width is counted in characters, not in display columns: 5 wide characters still get 7
    // spaces.
    QTest::newRow("five Japanese characters, seven spaces") << "山田太郎花"
                                                            << "件名"
                                                            << "山田太郎花       :件名";
    QTest::newRow("empty party") << ""
                                 << "s"
                                 << "            :s";
    QTest::newRow("colon in the subject stays") << "pc02"
                                                << "a:b: c"
                                                << "pc02        :a:b: c";
    QTest::newRow("empty subject") << "pc02"
                                   << ""
                                   << "pc02        :";
    // The emoji takes two UTF-16 units in a QString but counts once: 3 characters and 9 spaces.
    // Padding by QString size would add only 8.
    QTest::newRow("character outside the basic plane counts as one") << "😀pc"
                                                                     << "s"
                                                                     << "😀pc         :s";
    // Eleven letters and the emoji make 12 characters but 13 units. A cut after 12 units would
    // leave half a surrogate pair.
    QTest::newRow("never splits a character at the cut") << "aaaaaaaaaaa😀b"
                                                         << "s"
                                                         << "aaaaaaaaaaa😀:s";
    QTest::newRow("date and body never appear") << "pc03"
                                                << "x"
                                                << "pc03        :x";
}

void TestListLine::formatListLine()
{
    QFETCH(QString, party);
    QFETCH(QString, subject);
    QFETCH(QString, line);
    // Date and body are fixed for all rows and the date has a colon of its own, so a leak of
    // either would break every expected line.
    QCOMPARE(FormatListLine({party, "5/1 10:15", subject, "body"}), line);
}

void TestListLine::listShowsNewestFirstAndRowsLeadToTheirMail()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    for (const char* party : {"pc01", "pc02", "pc03"})
        form.Inbox.Store({party, "d", QString("from ") + party, "b"});
    FillMailList(form.ListBox1, form.Inbox);

    QCOMPARE(form.ListBox1->count(), 3);
    QCOMPARE(form.ListBox1->item(0)->text(), FormatListLine(form.Inbox[2]));
    QCOMPARE(form.ListBox1->item(2)->text(), FormatListLine(form.Inbox[0]));
    // Three rows: row 0 gives 3 - 1 - 0 = 2, the slot stored last.
    QCOMPARE(SlotOfRow(form.ListBox1, 0), 2);
    QCOMPARE(SlotOfRow(form.ListBox1, 1), 1);
    QCOMPARE(SlotOfRow(form.ListBox1, 2), 0);
    // Filling selects nothing; a caller that needs a current row has to choose one.
    QCOMPARE(form.ListBox1->SelectedRow(), -1);
}

void TestListLine::rowsKeepLeadingToTheirMailWhenMailArrivesUnlisted()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.Inbox.Store({"pc01", "d", "old", "b"});
    form.Inbox.Store({"pc02", "d", "newer", "b"});
    FillMailList(form.ListBox1, form.Inbox);
    // Stored without refilling the list, so the box holds three mails and the list two rows.
    form.Inbox.Store({"pc03", "d", "arrived later", "b"});

    QCOMPARE(form.ListBox1->count(), 2);
    // Row 0 must give 2 - 1 - 0 = 1, "newer". Counting from the box's three mails would give slot
    // 2, the mail that is not listed.
    for (int row = 0; row < form.ListBox1->count(); ++row)
        QCOMPARE(FormatListLine(form.Inbox[SlotOfRow(form.ListBox1, row)]),
                 form.ListBox1->item(row)->text());
    // No row: the slot after the listed mails.
    QCOMPARE(SlotOfRow(form.ListBox1, -1), 2);
}

void TestListLine::emptyBoxLeavesNoRows()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    // Old rows and a selection are planted first, so the fill has to clear both even when it adds
    // nothing.
    form.ListBox1->addItems({"stale 1", "stale 2"});
    form.ListBox1->SelectRow(1);
    FillMailList(form.ListBox1, form.SentBox);
    QCOMPARE(form.ListBox1->count(), 0);
    QCOMPARE(form.ListBox1->SelectedRow(), -1);
    // The rule gives slot 0 for an empty list, which reads as an empty mail.
    QCOMPARE(SlotOfRow(form.ListBox1, -1), 0);
    QCOMPARE(form.SentBox[0], MailRecord{});
}

void TestListLine::fullBoxGrowsAndLosesNothing()
{
    MailBox box;
    // Stores five mails more than MailBoxCapacity, which is therefore no upper limit.
    for (int i = 0; i < MailBox::MailBoxCapacity + 5; ++i)
        box.Store({QString::number(i), "d", "s", "b"});
    QCOMPARE(box.Count(), MailBox::MailBoxCapacity + 5);
    // The oldest mail is still in slot 0, so growing neither drops nor overwrites the first
    // entries.
    QCOMPARE(box[0].Party, QStringLiteral("0"));
    QCOMPARE(box[MailBox::MailBoxCapacity + 4].Party,
             QString::number(MailBox::MailBoxCapacity + 4));
    // Reading just past the last mail or at -1 gives an empty record, so a slot worked out for an
    // empty list can be read without a range check.
    QCOMPARE(box[MailBox::MailBoxCapacity + 5], MailRecord{});
    QCOMPARE(box[-1], MailRecord{});
}

QTEST_MAIN(TestListLine)
#include "tst_listline.moc"
