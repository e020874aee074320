/*
 * Drives the new-mail alert by hand: the tests build a started form, begin an alert through
 * StartNewMailAlert or a loaded mail page, and send Timer2's ticks themselves instead of waiting
 * for them. A full alert is 32 ticks, counted in ShakeTick, which move the window around SavedLeft
 * and SavedTop. Two notices are followed apart: lblMailSend goes with the last tick, while
 * lblNewMail can outlive the alert. Tests that only care about the end set ShakeTick to 31 and
 * send one tick. What that end does to the screen depends on Mode and on the inbox having been
 * laid out.
 */
#include "FormFixture.h"
#include "mailbox/MailboxViews.h"
#include "web/NewMailAlert.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

Q_DECLARE_METATYPE(ScreenMode)

class TestNewMailAlert : public QObject {
    Q_OBJECT
private slots:
    void shakesThirtyTwoTimesAroundTheSavedPosition();
    void newMailDuringTheShakeStartsItOver();
    void eachTickReadsTheSavedPosition();
    void theShakeEndsWhereTheWindowStood();
    void endOnTheInboxShowsTheNewestMail();
    void endInOtherModesOnlyHidesTheNotice_data();
    void endInOtherModesOnlyHidesTheNotice();
    void endOnAnEmptyInboxSelectsNothing();
    void theFirstMailAfterTheStartUpTickIsListed();
    void theSchoolCanTurnTheShakeOff_data();
    void theSchoolCanTurnTheShakeOff();
    void theNoticeBeneathStaysUntilTheInboxIsShown_data();
    void theNoticeBeneathStaysUntilTheInboxIsShown();
};

void TestNewMailAlert::shakesThirtyTwoTimesAroundTheSavedPosition()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.SavedLeft = 200;
    form.SavedTop = 100;
    StartNewMailAlert(form);
    QVERIFY(form.Timer2->isActive());
    QCOMPARE(form.Timer2->interval(), 30);

    // One cycle is eight ticks, 15 pixels out and back again: up-right gives 200 + 15 and 100 -
    // 15, hence 215, 85, and each odd tick returns home. 32 ticks make four cycles, and the last,
    // tick 31, has 31 % 8 = 7, a home phase, so the window stops where it began.
    const QList<QPoint> phases = {{215, 85}, {200, 100}, {185, 115}, {200, 100},
                                  {185, 85}, {200, 100}, {215, 115}, {200, 100}};
    for (int tick = 0; tick < 32; ++tick) {
        QVERIFY2(form.Timer2->isActive(), qPrintable(QString::number(tick)));
        // Pushes the window away first, so a tick passes only if it sets an absolute place;
        // shifting the current position would give 15, -15 on the first tick.
        form.move(0, 0);
        Tick(form.Timer2);
        QCOMPARE(form.pos(), phases[tick % 8]);
        if (tick % 8 == 0) {
            QCOMPARE(form.lblMailSend->text(), QStringLiteral("メールを受信しました"));
            QVERIFY(!form.lblMailSend->isHidden());
        }
    }
    QCOMPARE(form.ShakeTick, 32);
    QVERIFY(!form.Timer2->isActive());
    QVERIFY(form.lblMailSend->isHidden());
    QCOMPARE(form.pos(), QPoint(200, 100));
}

void TestNewMailAlert::newMailDuringTheShakeStartsItOver()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    StartNewMailAlert(form);
    for (int tick = 0; tick < 20; ++tick)
        Tick(form.Timer2);
    // An empty name list, then one mail whose four fields are separated by #c# and closed by #s#.
    // Loading it is enough to restart the alert; the test makes no second StartNewMailAlert call.
    fixture.mailEngine->LoadPage(FakeMailEngine::Page("#WebMailNameEnd#p#c#d#c#s#c#b#s#"));
    QCOMPARE(form.ShakeTick, 0);
    int ticks = 0;
    // The limit of 100 keeps a timer that does not stop from hanging the test. A restart needs the
    // full 32 ticks; going on from tick 20 would leave only 12.
    while (form.Timer2->isActive() && ticks < 100) {
        Tick(form.Timer2);
        ++ticks;
    }
    QCOMPARE(ticks, 32);
}

void TestNewMailAlert::eachTickReadsTheSavedPosition()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    StartNewMailAlert(form);
    Tick(form.Timer2);
    QCOMPARE(form.pos(), QPoint(15, -15)); // no mouse event yet: around 0, 0
    form.SavedLeft = 300;                  // a drag between two ticks
    form.SavedTop = 200;
    Tick(form.Timer2);
    QCOMPARE(form.pos(), QPoint(300, 200));
    Tick(form.Timer2);
    QCOMPARE(form.pos(), QPoint(285, 215));
}

// Runs a whole alert as its timer would, letting the window system's events in between ticks.
static void RunAlert(TForm1& form)
{
    StartNewMailAlert(form);
    for (int tick = 0; tick < 40 && form.Timer2->isActive(); ++tick) {
        Tick(form.Timer2);
        // Delivers the move events that the shake itself caused. If they counted as a drag, a home
        // at 300, 200 would become 315, 185 after the first tick.
        QCoreApplication::processEvents();
    }
    QVERIFY(!form.Timer2->isActive());
}

void TestNewMailAlert::theShakeEndsWhereTheWindowStood()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The window manager places the window away from the screen's corner; the pupil's pointer
    // never crosses the window's bare surface.
    form.move(300, 200);
    QTRY_COMPARE(form.pos(), QPoint(300, 200));
    RunAlert(form);
    QCOMPARE(form.pos(), QPoint(300, 200));
    // The test does not set the saved pair itself: it has to come from the window's own move and
    // survive the shake unchanged.
    QCOMPARE(QPoint(form.SavedLeft, form.SavedTop), QPoint(300, 200));

    // Moved by its title bar between two alerts: the next one ends at the new place.
    form.move(500, 120);
    QTRY_COMPARE(form.pos(), QPoint(500, 120));
    RunAlert(form);
    QCOMPARE(form.pos(), QPoint(500, 120));

    // Dragged during an alert: the ticks after the drag shake around where it was put.
    StartNewMailAlert(form);
    for (int tick = 0; tick < 5; ++tick) {
        Tick(form.Timer2);
        QCoreApplication::processEvents();
    }
    QCOMPARE(form.pos(), QPoint(485, 105)); // phase 4: up-left
    form.move(400, 300);
    // Waits for the saved pair and not for pos(), since the next tick computes from the saved
    // pair, which changes only once the move has been noticed.
    QTRY_COMPARE(QPoint(form.SavedLeft, form.SavedTop), QPoint(400, 300));
    Tick(form.Timer2);
    QCoreApplication::processEvents();
    QCOMPARE(form.pos(), QPoint(400, 300)); // phase 5: home
    Tick(form.Timer2);
    QCOMPARE(form.pos(), QPoint(415, 315)); // phase 6: down-right
    for (int tick = 0; tick < 40 && form.Timer2->isActive(); ++tick) {
        Tick(form.Timer2);
        QCoreApplication::processEvents();
    }
    QCOMPARE(form.pos(), QPoint(400, 300));
}

void TestNewMailAlert::endOnTheInboxShowsTheNewestMail()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.Inbox.Store({"pc02", "d1", "old", "old body"});
    form.Inbox.Store({"pc03", "d2", "older new", "b"});
    ShowInbox(form);
    // Row 0 is the newest mail, so row 1 is the one from pc02. The alert's end must take the
    // selection away from it.
    form.ListBox1->SelectRow(1); // the pupil reads an older mail
    // Stored after the list was filled, so the third row can only come from the alert's end
    // listing the inbox again.
    form.Inbox.Store({"pc04", "d3", "newest", "see http://school.example/n"});
    StartNewMailAlert(form);
    // Jumps to the last step: the next tick is the 32nd and ends the alert.
    form.ShakeTick = 31;
    Tick(form.Timer2);

    QCOMPARE(form.ListBox1->count(), 3);
    QCOMPARE(form.ListBox1->SelectedRow(), 0);
    QCOMPARE(form.lblMailAddress->text(), QStringLiteral("差出人 pc04"));
    QCOMPARE(form.lblNewBody->text(), QStringLiteral("日時 d3"));
    QCOMPARE(form.txtNewBody->toPlainText(), QStringLiteral("see http://school.example/n"));
    QCOMPARE(form.BodyLink, QStringLiteral("http://school.example/n"));
    QVERIFY(form.BitBtn6->isEnabled());
    QVERIFY(form.lblMailSend->isHidden());
    QCOMPARE(form.Mode, ScreenMode::RM);
}

void TestNewMailAlert::endInOtherModesOnlyHidesTheNotice_data()
{
    QTest::addColumn<ScreenMode>("mode");
    QTest::newRow("writing") << ScreenMode::NM;
    QTest::newRow("web page") << ScreenMode::W;
    QTest::newRow("URL panel") << ScreenMode::WM;
    // The mail home lists nothing here because the start-up tick of Timer4 has not been sent.
    // After that tick the same mode does list the mail; see
    // theFirstMailAfterTheStartUpTickIsListed.
    QTest::newRow("mail home") << ScreenMode::M;
    QTest::newRow("sent box") << ScreenMode::SM;
}

void TestNewMailAlert::endInOtherModesOnlyHidesTheNotice()
{
    QFETCH(ScreenMode, mode);
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.Inbox.Store({"pc04", "d", "new", "b"});
    StartNewMailAlert(form);
    form.Mode = mode;
    // Stands for a draft in progress. The alert's end fills txtNewBody when it shows a mail, so in
    // these modes it must leave all three fields alone.
    form.ComboBoxMail->setEditText("pc02");
    form.txtNewSubject->setText("typed");
    form.txtNewBody->setPlainText("being written");
    form.ShakeTick = 31;
    Tick(form.Timer2);

    QVERIFY(form.lblMailSend->isHidden());
    QVERIFY(!form.Timer2->isActive());
    QCOMPARE(form.Mode, mode);
    QCOMPARE(form.ComboBoxMail->currentText(), QStringLiteral("pc02"));
    QCOMPARE(form.txtNewSubject->text(), QStringLiteral("typed"));
    QCOMPARE(form.txtNewBody->toPlainText(), QStringLiteral("being written"));
    QCOMPARE(form.ListBox1->count(), 0);
}

void TestNewMailAlert::endOnAnEmptyInboxSelectsNothing()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    ShowInbox(form);
    form.lblButtonUp->hide();
    StartNewMailAlert(form);
    form.ShakeTick = 31;
    Tick(form.Timer2);
    QCOMPARE(form.ListBox1->count(), 0);
    QCOMPARE(form.ListBox1->SelectedRow(), -1);
    QVERIFY(form.lblButtonUp->isHidden()); // no link search ran
}

void TestNewMailAlert::theFirstMailAfterTheStartUpTickIsListed()
{
    // The start-up tick highlights "受信Box" and lays the inbox out, but leaves the mode of the
    // mail screen's home: the teacher's notice that arrives next must still be listed.
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    Tick(form.Timer4);
    QCOMPARE(form.Mode, ScreenMode::M);
    // The first page holds names and no mail; the second repeats them and adds one mail: sender,
    // date, subject, body. The count of 1 below therefore comes from the second page, which also
    // starts the alert without a direct call.
    fixture.mailEngine->LoadPage(FakeMailEngine::Page("pc02#c#先生#c##WebMailNameEnd#"));
    fixture.mailEngine->LoadPage(
        FakeMailEngine::Page("pc02#c#先生#c##WebMailNameEnd#先生#c#2026/12/16 "
                             "9:00:00#c#お知らせ#c#教科書を開いてね#s#"));
    QCOMPARE(form.Inbox.Count(), 1);
    QVERIFY(form.Timer2->isActive());
    form.ShakeTick = 31;
    Tick(form.Timer2);

    QCOMPARE(form.ListBox1->count(), 1);
    QCOMPARE(form.ListBox1->SelectedRow(), 0);
    QCOMPARE(form.txtNewBody->toPlainText(), QStringLiteral("教科書を開いてね"));
    // The inbox is what it shows: a click on its line shows the mail.
    QCOMPARE(form.Mode, ScreenMode::RM);
    // Emptied so that the text checked last must come from the click. The row is already selected,
    // so a click has to show the mail even when the selection does not change.
    form.txtNewBody->clear();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.ListBox1->viewport(), Qt::LeftButton, {},
                      form.ListBox1->visualItemRect(form.ListBox1->item(0)).center());
    QCOMPARE(form.txtNewBody->toPlainText(), QStringLiteral("教科書を開いてね"));
    QVERIFY(fixture.errors.isEmpty());
}

void TestNewMailAlert::theSchoolCanTurnTheShakeOff_data()
{
    QTest::addColumn<QByteArray>("settings"); // pelirow.ini beside url.txt; null: none
    QTest::addColumn<bool>("shakes");
    QTest::addColumn<QString>("note"); // what the start-up writes for the school's IT person

    QTest::newRow("no settings file") << QByteArray() << true << QString();
    QTest::newRow("shake off") << QByteArray("shake = off\n") << false << QString();
    QTest::newRow("shake on") << QByteArray("shake = on\n") << true << QString();
    QTest::newRow("a bad value shakes")
        << QByteArray("shake = gently\n") << true
        << QStringLiteral("pelirow.ini line 1: shake = \"gently\" is neither on nor off; the "
                          "window shakes (the default)");
}

void TestNewMailAlert::theSchoolCanTurnTheShakeOff()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, shakes);
    QFETCH(QString, note);

    FormFixture fixture;
    if (!settings.isNull()) {
        // The file has to exist before CreateStarted, which reads the settings. QFile closes at
        // the end of this block, so the bytes are written out by then.
        QFile file(QDir(fixture.Path()).filePath(QStringLiteral("pelirow.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }
    if (!note.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(note)); // fails the test when not written
    TForm1& form = fixture.CreateStarted();
    QCOMPARE(form.Settings.Shake, shakes);
    QVERIFY(fixture.errors.isEmpty()); // nothing for the pupil to click away
    form.SavedLeft = 200;
    form.SavedTop = 100;
    // The window starts on its saved home, so with the shake off it has one place throughout and
    // not two.
    form.move(200, 100);
    ShowInbox(form);
    form.Inbox.Store({"pc04", "d", "new", "b"});

    StartNewMailAlert(form);
    QSet<QPoint> places;
    int ticks = 0;
    for (; form.Timer2->isActive() && ticks < 40; ++ticks) {
        Tick(form.Timer2);
        places.insert(form.pos());
        // Every other signal of new mail is there, with the shake or without it.
        if (form.Timer2->isActive()) {
            // Checked only while the timer runs: the last tick hides lblMailSend and, with the
            // inbox on screen, lblNewMail too.
            QVERIFY(!form.lblMailSend->isHidden());
            QVERIFY(!form.lblNewMail->isHidden());
        }
    }
    QCOMPARE(ticks, 32);
    // Home and four corners make 5 places; the alert lasts 32 ticks even when the window stays
    // still.
    QCOMPARE(places.size(), shakes ? 5 : 1);
    QCOMPARE(form.pos(), QPoint(200, 100));
    // The alert's end lists the new mail, as it does after a shake.
    QCOMPARE(form.ListBox1->count(), 1);
    QCOMPARE(form.txtNewBody->toPlainText(), QStringLiteral("b"));
}

void TestNewMailAlert::theNoticeBeneathStaysUntilTheInboxIsShown_data()
{
    QTest::addColumn<ScreenMode>("mode");
    QTest::addColumn<bool>("staysAfterTheAlert");
    QTest::newRow("web page") << ScreenMode::W << true;
    QTest::newRow("writing") << ScreenMode::NM << true;
    QTest::newRow("sent box") << ScreenMode::SM << true;
    QTest::newRow("inbox") << ScreenMode::RM << false;
}

void TestNewMailAlert::theNoticeBeneathStaysUntilTheInboxIsShown()
{
    QFETCH(ScreenMode, mode);
    QFETCH(bool, staysAfterTheAlert);
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.Inbox.Store({"pc04", "d", "new", "b"});
    form.Mode = mode;
    StartNewMailAlert(form);
    QVERIFY(!form.lblNewMail->isHidden());
    QCOMPARE(form.lblNewMail->text(), QStringLiteral("メールを受信しました"));
    for (int tick = 0; tick < 40 && form.Timer2->isActive(); ++tick)
        Tick(form.Timer2);
    QCOMPARE(!form.lblNewMail->isHidden(), staysAfterTheAlert);
    QVERIFY(form.lblMailSend->isHidden());

    // The pupil opens the inbox: the new mail is on screen, the notice has done its work.
    ShowInbox(form);
    QVERIFY(form.lblNewMail->isHidden());
    ShowSentBox(form);
    QVERIFY(form.lblNewMail->isHidden());
}

QTEST_MAIN(TestNewMailAlert)
#include "tst_newmailalert.moc"
