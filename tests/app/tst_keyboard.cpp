/*
 * Shows a real TForm1, sends key events to whichever widget has the focus, and checks the result
 * through the focused control's name, the form's mode, click signals and the form writes recorded
 * by the fake mail engine. Each test starts from the state init() leaves, the mail screen's home.
 * The table-driven tests then call a screen function, carried as a column value, to bring the form
 * to the screen under test. Because keys go to the current focus, the order of steps inside a test
 * matters: each key acts on what the one before it left.
 */
#include "FormFixture.h"
#include "app/Commands.h"
#include "mailbox/MailboxViews.h"
#include "web/WebPageView.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// The pupil's way through the window with the keyboard alone: reading the inbox, writing and
// sending, replying, deleting, the web page and the lesson's prepared mail.
namespace {

const QString kReplyPage = "pc02#c#pc03#c##WebMailNameEnd#";

using Screen = void (*)(TForm1&);

// Expects the form at the mail home, where init() leaves it. A failed QCOMPARE in a plain function
// like this returns from the function only, so the failure is recorded while the calling test runs
// on.
void WebPage(TForm1& form)
{
    DoWebAction(form); // from the mail screen's home
    QCOMPARE(form.Mode, ScreenMode::W);
}

// Empty because init() already ends on this screen; it gives the tables something to call.
void MailHome(TForm1&) {}

// The mail stored last is the one the inbox opens on, so the body with the address is on screen
// and the older mail lies one Down below it.
void InboxWithALink(TForm1& form)
{
    form.Inbox.Store({"pc03", "d1", "older", "first mail"});
    form.Inbox.Store({"pc02", "d2", "lunch", "see http://127.0.0.1/lesson/page1.html"});
    ShowInbox(form);
}

// Puts the mail straight into the store, so nothing has to be sent to fill the list.
void SentBox(TForm1& form)
{
    form.SentBox.Store({"pc03", "d2", "homework", "page 12"});
    ShowSentBox(form);
}

void Writing(TForm1& form)
{
    BitBtn1Click(form);
}

// Needs two steps from the mail home: the first call reaches mode W, as WebPage() checks, and the
// second goes from W to WM.
void UrlPanel(TForm1& form)
{
    DoWebAction(form);
    DoWebAction(form);
    QCOMPARE(form.Mode, ScreenMode::WM);
}

// The control that has the focus, as the window names it (not a part of it, such as the line
// edit of the recipient's combo box).
QString Focused()
{
    // Climbs from the focused widget to the nearest ancestor with a name of its own. Qt gives some
    // inner widgets names beginning with "qt_", and these are skipped too. With no focus the
    // result is an empty string, so a comparison with a control's name fails cleanly.
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
            return w->objectName();
    }
    return {};
}

void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Looked up afresh for each key, since the key before may have moved the focus.
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, key, modifiers);
}

void Type(const QString& text)
{
    // All the characters go to the widget focused at the start, so a key that may move the focus
    // or break a line is sent through Key() instead.
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClicks(focus, text);
}

} // namespace

// Lets a function pointer be a test data column, for addColumn and QFETCH. The macro has to stand
// outside any namespace and before the first use.
Q_DECLARE_METATYPE(Screen)

class TestKeyboard : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs init() and cleanup() around each data row, not just each function, so no row
    // sees mail or focus left by another.
    void init();
    void cleanup();
    void tabGoesThroughWhatIsOnScreen_data();
    void tabGoesThroughWhatIsOnScreen();
    void keysPressWhatIsShownAndEnabled_data();
    void keysPressWhatIsShownAndEnabled();
    void enterAndSpacePickAFolder_data();
    void enterAndSpacePickAFolder();
    void writeAndSendWithKeysAlone();
    void readReplyAndDeleteWithKeysAlone();
    void theLessonsPreparedMailTakesTheFocus();

private:
    std::unique_ptr<FormFixture> m_fixture;
    // Set anew by init() and valid only until cleanup() resets the fixture.
    TForm1* m_form = nullptr;
};

void TestKeyboard::init()
{
    m_fixture = std::make_unique<FormFixture>();
    m_form = &m_fixture->CreateStarted("pc01");
    // The real view takes the focus, as Qt WebEngine's does.
    m_form->WebBrowser1View()->setFocusPolicy(Qt::StrongFocus);
    m_fixture->mailEngine->LoadPage(FakeMailEngine::Page(kReplyPage));
    m_form->show();
    // Without an active window no widget has the keyboard focus, and Key() and Type() would fail
    // at once.
    QVERIFY(QTest::qWaitForWindowActive(m_form));
    Tick(m_form->Timer4); // the start-up tick: the mail screen, and a poll
    m_fixture->mailEngine->LoadPage(FakeMailEngine::Page(kReplyPage));
    QCOMPARE(m_form->Mode, ScreenMode::M);
}

void TestKeyboard::cleanup()
{
    // The errors live in the fixture, so they are checked before it is reset.
    QVERIFY(m_fixture->errors.isEmpty());
    m_fixture.reset();
}

void TestKeyboard::tabGoesThroughWhatIsOnScreen_data()
{
    QTest::addColumn<Screen>("screen");
    // One full round of Tab stops, beginning with the control that is given the focus and not
    // repeating it at the end.
    QTest::addColumn<QStringList>("order");

    // The buttons beneath the mail panel are no tab stops; the toolbar's disabled ones are
    // passed over, and so is the web page beneath the mail panel.
    QTest::newRow("web page") << Screen(WebPage)
                              << QStringList{"WebBrowser1", "lblButtonRight", "BitBtn1", "BitBtn5",
                                             "ListBox2"};
    // As the start-up tick leaves it: the inbox laid out, its list empty.
    QTest::newRow("mail home") << Screen(MailHome)
                               << QStringList{"ListBox1", "txtNewBody", "lblButtonRight",
                                              "BitBtn1",  "BitBtn5",    "ListBox2"};
    QTest::newRow("inbox with a link")
        << Screen(InboxWithALink)
        << QStringList{"ListBox1",    "txtNewBody",     "lblButtonLeft", "lblButtonCenter",
                       "lblButtonUp", "lblButtonRight", "BitBtn1",       "BitBtn2",
                       "BitBtn4",     "BitBtn5",        "BitBtn6",       "ListBox2"};
    // Differs from the inbox in offering BitBtn3 (Ctrl+E) where the inbox has BitBtn2 (Ctrl+R).
    QTest::newRow("sent box") << Screen(SentBox)
                              << QStringList{"ListBox1",    "txtNewBody",     "lblButtonLeft",
                                             "lblButtonUp", "lblButtonRight", "BitBtn1",
                                             "BitBtn3",     "BitBtn4",        "BitBtn5",
                                             "ListBox2"};
    QTest::newRow("writing") << Screen(Writing)
                             << QStringList{"ComboBoxMail",  "txtNewSubject",  "txtNewBody",
                                            "lblButtonLeft", "lblButtonRight", "BitBtn1",
                                            "BitBtn5",       "ListBox2"};
    // The web page's round with txtURL and btnURL put in after lblButtonRight.
    QTest::newRow("URL panel") << Screen(UrlPanel)
                               << QStringList{"WebBrowser1", "lblButtonRight", "txtURL",  "btnURL",
                                              "BitBtn1",     "BitBtn5",        "ListBox2"};
}

void TestKeyboard::tabGoesThroughWhatIsOnScreen()
{
    QFETCH(Screen, screen);
    QFETCH(QStringList, order);
    TForm1& form = *m_form;
    screen(form);
    form.findChild<QWidget*>(order.first())->setFocus(Qt::TabFocusReason);
    QCOMPARE(Focused(), order.first());

    QStringList forward{Focused()};
    // One Tab per stop gives one name more than there are stops: the web page's five Tabs give six
    // names, the last equal to the first. A control that kept Tab for itself would show up as a
    // repeated name.
    for (int step = 0; step < order.size(); ++step) {
        Key(Qt::Key_Tab);
        forward.append(Focused());
    }
    // Round the window and back where it started; Shift+Tab walks the same way back.
    QCOMPARE(forward, order + QStringList{order.first()});
    // Starts from the first stop, where the forward round ended. Prepending turns the backward
    // walk into forward order, so the same expected list serves both.
    QStringList backward{Focused()};
    for (int step = 0; step < order.size(); ++step) {
        Key(Qt::Key_Backtab, Qt::ShiftModifier);
        backward.prepend(Focused());
    }
    QCOMPARE(backward, order + QStringList{order.first()});
}

void TestKeyboard::keysPressWhatIsShownAndEnabled_data()
{
    QTest::addColumn<Screen>("screen");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("control"); // whose press the keys are
    QTest::addColumn<bool>("pressed");

    // Converts each value to the exact type of its column, which Qt Test insists on.
    const auto row = [](const char* name, Screen screen, const char* focus, QKeySequence keys,
                        const char* control, bool pressed) {
        QTest::newRow(name) << screen << QString(focus) << keys << QString(control) << pressed;
    };
    row("Ctrl+N writes a new mail", WebPage, "WebBrowser1", Qt::CTRL | Qt::Key_N, "BitBtn1", true);
    row("Ctrl+R replies", InboxWithALink, "ListBox1", Qt::CTRL | Qt::Key_R, "BitBtn2", true);
    row("Ctrl+R without a mail does nothing", MailHome, "ListBox1", Qt::CTRL | Qt::Key_R, "BitBtn2",
        false);
    row("Ctrl+E writes again from the sent box", SentBox, "ListBox1", Qt::CTRL | Qt::Key_E,
        "BitBtn3", true);
    row("F5 asks for mail", MailHome, "ListBox2", Qt::Key_F5, "BitBtn5", true);
    row("Ctrl+Return sends", Writing, "txtNewBody", Qt::CTRL | Qt::Key_Return, "lblButtonLeft",
        true);
    row("Ctrl+Return replies from the inbox", InboxWithALink, "ListBox1", Qt::CTRL | Qt::Key_Return,
        "lblButtonLeft", true);
    row("Ctrl+Return on the web page does nothing", WebPage, "WebBrowser1",
        Qt::CTRL | Qt::Key_Return, "lblButtonLeft", false);
    // This row and the next share screen and key; only the focus decides whether the mail is
    // deleted.
    row("Delete on the mail list deletes the mail", InboxWithALink, "ListBox1", Qt::Key_Delete,
        "BitBtn4", true);
    row("Delete in the body deletes text only", InboxWithALink, "txtNewBody", Qt::Key_Delete,
        "BitBtn4", false);
    // btnLeft, btnRight, btnMail and btnNet are in none of the tab orders above, so these rows
    // cover their way in by key.
    row("Alt+Left goes back", WebPage, "WebBrowser1", Qt::ALT | Qt::Key_Left, "btnLeft", true);
    row("Alt+Right goes forward", WebPage, "WebBrowser1", Qt::ALT | Qt::Key_Right, "btnRight",
        true);
    row("Ctrl+M goes to the mail", WebPage, "WebBrowser1", Qt::CTRL | Qt::Key_M, "btnMail", true);
    row("Ctrl+I goes to the web page", InboxWithALink, "ListBox1", Qt::CTRL | Qt::Key_I, "btnNet",
        true);
}

void TestKeyboard::keysPressWhatIsShownAndEnabled()
{
    QFETCH(Screen, screen);
    QFETCH(QString, focus);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, control);
    QFETCH(bool, pressed);
    TForm1& form = *m_form;
    screen(form);
    form.findChild<QWidget*>(focus)->setFocus(Qt::OtherFocusReason);
    QCOMPARE(Focused(), focus);

    auto* target = form.findChild<QWidget*>(control);
    QVERIFY(target);
    // The string-based spy needs the exact signature, and ClickLabel's signal has no argument
    // while a button's has a bool. It is created after the screen is set up, so only the key under
    // test is counted.
    QSignalSpy clicks(target, qobject_cast<ClickLabel*>(target) ? SIGNAL(clicked())
                                                                : SIGNAL(clicked(bool)));
    // Each row holds a single combination, so the first is the whole sequence.
    const QKeyCombination combination = keys[0];
    Key(combination.key(), combination.keyboardModifiers());
    QCOMPARE(clicks.count(), pressed ? 1 : 0);
    // The focus stays where the pupil was, unless the command puts it where writing goes on.
    if (control != QLatin1String("BitBtn1") && control != QLatin1String("BitBtn2") &&
        control != QLatin1String("BitBtn3"))
        QVERIFY2(!form.findChild<QWidget*>(control)->hasFocus(), qPrintable(Focused()));

    // Assistive technology reads the key with what the control does.
    const QString description = QAccessible::queryAccessibleInterface(
                                    control == QLatin1String("BitBtn4") ? form.ListBox1 : target)
                                    ->text(QAccessible::Description);
    // Delete belongs to the mail list, so its text is looked for on ListBox1, spelled out in full;
    // Qt's own text for that key is "Del".
    const QString keyText = control == QLatin1String("BitBtn4")
                                ? QStringLiteral("Delete")
                                : keys.toString(QKeySequence::NativeText);
    // Checked for rows with no press as well: the key is announced even where it does nothing.
    QVERIFY2(description.contains(keyText), qPrintable(description));
}

void TestKeyboard::enterAndSpacePickAFolder_data()
{
    QTest::addColumn<Qt::Key>("key");
    QTest::newRow("Return") << Qt::Key_Return;
    QTest::newRow("Enter") << Qt::Key_Enter;
    QTest::newRow("Space") << Qt::Key_Space;
}

void TestKeyboard::enterAndSpacePickAFolder()
{
    QFETCH(Qt::Key, key);
    TForm1& form = *m_form;
    form.Inbox.Store({"pc02", "d1", "lunch", "see you at noon"});
    // The start-up tick highlighted "受信Box"; picking it again by a key shows the inbox.
    form.ListBox2->setFocus(Qt::TabFocusReason);
    // The row is already selected, so the key changes no selection and has to trigger the pick
    // itself.
    QCOMPARE(form.ListBox2->SelectedRow(), 0);
    Key(key);
    QCOMPARE(form.Mode, ScreenMode::RM);
    QCOMPARE(form.ListBox1->count(), 1);
    // The arrow keys pick as they move; the key picks the line with the focus again.
    Key(Qt::Key_Down);
    QCOMPARE(form.Mode, ScreenMode::SM);
    // Puts the mode out of step with the highlighted row, so the check after the key passes only
    // if the key picked the row again.
    form.Mode = ScreenMode::M;
    Key(key);
    QCOMPARE(form.Mode, ScreenMode::SM);
    QCOMPARE(Focused(), QStringLiteral("ListBox2"));
}

void TestKeyboard::writeAndSendWithKeysAlone()
{
    TForm1& form = *m_form;
    form.ListBox2->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(form.Mode, ScreenMode::NM);
    QCOMPARE(Focused(), QStringLiteral("ComboBoxMail"));
    Type(QStringLiteral("pc02"));
    Key(Qt::Key_Tab);
    QCOMPARE(Focused(), QStringLiteral("txtNewSubject"));
    Type(QStringLiteral("hello"));
    Key(Qt::Key_Tab);
    QCOMPARE(Focused(), QStringLiteral("txtNewBody"));
    Type(QStringLiteral("line one"));
    Key(Qt::Key_Return);
    Type(QStringLiteral("line two"));
    Key(Qt::Key_Tab);
    QCOMPARE(Focused(), QStringLiteral("lblButtonLeft"));
    // Earlier presses may already be recorded, so the send is measured as exactly one more.
    const qsizetype pressesBefore = m_fixture->mailEngine->presses.size();
    Key(Qt::Key_Space);

    QCOMPARE(m_fixture->mailEngine->presses.size(), pressesBefore + 1);
    const QList<FormWrite> writes = m_fixture->mailEngine->presses.last();
    QVERIFY(writes.contains(FormWrite({1, "pc02"})));
    QVERIFY(writes.contains(FormWrite({2, "hello"})));
    // The Return typed in the body is expected as "\r\n" in the written field. Looking with
    // contains() leaves the order of the writes open.
    QVERIFY(writes.contains(FormWrite({3, "line one\r\nline two"})));
    QCOMPARE(form.Mode, ScreenMode::RM);
    QCOMPARE(form.SentCount(), 1);
}

void TestKeyboard::readReplyAndDeleteWithKeysAlone()
{
    TForm1& form = *m_form;
    form.Inbox.Store({"pc03", "d1", "older", "first mail"});
    form.Inbox.Store({"pc02", "d2", "lunch", "see you at noon"});
    form.ListBox2->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_Return);
    QCOMPARE(form.Mode, ScreenMode::RM);
    Key(Qt::Key_Tab); // from the folders, the last stop, round to the mail list
    QCOMPARE(Focused(), QStringLiteral("ListBox1"));
    Key(Qt::Key_Down); // the older mail
    QCOMPARE(form.txtNewBody->toPlainText(), QStringLiteral("first mail"));

    Key(Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(form.Mode, ScreenMode::NM);
    QCOMPARE(form.txtNewSubject->text(), QStringLiteral("Re:older"));
    QCOMPARE(form.ComboBoxMail->currentText(), QStringLiteral("pc03"));
    QCOMPARE(Focused(), QStringLiteral("txtNewBody")); // writing goes on in the body

    // Back in the inbox, Delete on the list deletes the mail the list has chosen.
    form.ListBox2->setFocus(Qt::TabFocusReason);
    // The arrows pick as they move; Return picks the row again, so the inbox is shown even if the
    // highlight was already on it.
    Key(Qt::Key_Up);
    Key(Qt::Key_Up);
    Key(Qt::Key_Return);
    QCOMPARE(form.Mode, ScreenMode::RM);
    form.ListBox1->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_Delete);
    // Of the two mails the newer, "lunch", was chosen and is gone, which leaves "older" at index
    // 0.
    QCOMPARE(form.InboxCount(), 1);
    QCOMPARE(form.Inbox[0].Subject, QStringLiteral("older"));
}

void TestKeyboard::theLessonsPreparedMailTakesTheFocus()
{
    TForm1& form = *m_form;
    WebPage(form);
    // Puts the focus in the web view first, so finding it in the body later proves that it moved.
    form.WebBrowser1View()->setFocus(Qt::TabFocusReason);
    // The pupil follows the lesson's trap link in the web page.
    m_fixture->webBrowser1->LoadPage(QStringLiteral("http://127.0.0.1/lesson/send_spam_mail.php"));
    QCOMPARE(form.Mode, ScreenMode::NM);
    QCOMPARE(form.ComboBoxMail->currentText(), QStringLiteral("spam_Mail"));
    QCOMPARE(Focused(), QStringLiteral("txtNewBody"));
    Key(Qt::Key_Tab);
    QCOMPARE(Focused(), QStringLiteral("lblButtonLeft"));
    const qsizetype pressesBefore = m_fixture->mailEngine->presses.size();
    // Return presses the focused label here, where the writing test uses Space.
    Key(Qt::Key_Return);
    QCOMPARE(m_fixture->mailEngine->presses.size(), pressesBefore + 1);
    QVERIFY(m_fixture->mailEngine->presses.last().contains(FormWrite({1, "spam_Mail"})));
}

// Supplies main() with a QApplication, which widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
