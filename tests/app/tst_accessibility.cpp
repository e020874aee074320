#include "FormFixture.h"
#include "app/AppTitle.h"
#include "mailbox/MailboxViews.h"
#include "web/NewMailAlert.h"
#include "web/WebPageView.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// What assistive technology is told about the pupil's window: every control named and
// described, the labels that act as buttons as buttons, and new mail as an announcement.
namespace {

QAccessibleInterface* Interface(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void everyControlIsNamedAndDescribed();
    void theWindowIsAWindow();
    void labelsThatActAsButtonsAreButtons_data();
    void labelsThatActAsButtonsAreButtons();
    void otherLabelsAreText();
    void theFocusOfALabelButtonIsSeen();
    void newMailIsToldOnEveryScreen();
};

void TestAccessibility::everyControlIsNamedAndDescribed()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    QList<QWidget*> controls = form.findChildren<QWidget*>();
    // Qt's own parts of a control (viewports, scroll bars) are described by Qt.
    controls.removeIf([](QWidget* w) {
        return w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"));
    });
    controls.prepend(&form);
    QVERIFY(controls.size() > 40);
    QStringList missing;
    for (QWidget* control : controls) {
        QAccessibleInterface* iface = Interface(control);
        QVERIFY(iface);
        if (iface->text(QAccessible::Name).trimmed().isEmpty())
            missing.append(control->objectName() + " has no name");
        if (iface->text(QAccessible::Description).trimmed().isEmpty())
            missing.append(control->objectName() + " has no description");
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral("; "))));

    // Controls without a caption of their own are named for what they do.
    QCOMPARE(Interface(form.ComboBoxMail)->text(QAccessible::Name), QStringLiteral("宛先"));
    QCOMPARE(Interface(form.ListBox1)->text(QAccessible::Name), QStringLiteral("メール一覧"));
    QCOMPARE(Interface(form.txtNewBody)->text(QAccessible::Name), QStringLiteral("本文"));
    QCOMPARE(Interface(form.btnUp)->text(QAccessible::Name), QStringLiteral("選んだメールを削除"));
    // A caption with its wide spaces is read without them.
    QCOMPARE(Interface(form.lblNewAddress)->text(QAccessible::Name),
             QStringLiteral("宛先アドレス（▼をクリックして選択）"));
    // The captions themselves stay as they are.
    QCOMPARE(form.lblNewAddress->text(), QStringLiteral("宛先アドレス") +
                                             QString(19, QChar(0x3000)) +
                                             QStringLiteral("（▼をクリックして選択）"));
    QCOMPARE(form.BitBtn5->text(), QStringLiteral("メール受信"));
}

void TestAccessibility::theWindowIsAWindow()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    QAccessibleInterface* iface = Interface(&form);
    QCOMPARE(iface->role(), QAccessible::Window);
    QCOMPARE(iface->text(QAccessible::Name), WindowCaption());
}

void TestAccessibility::labelsThatActAsButtonsAreButtons_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : {"lblButtonLeft", "lblButtonCenter", "lblButtonUp", "lblButtonRight"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestAccessibility::labelsThatActAsButtonsAreButtons()
{
    QFETCH(QString, name);
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    auto* label = form.findChild<ClickLabel*>(name);
    QVERIFY(label);
    // The command itself is not under test: each label's click is counted, not run.
    label->disconnect(&form);
    QSignalSpy clicks(label, &ClickLabel::clicked);

    QAccessibleInterface* iface = Interface(label);
    QCOMPARE(iface->role(), QAccessible::Button);
    QVERIFY(iface->state().focusable);
    QVERIFY(label->focusPolicy() & Qt::TabFocus);
    // Its name is its caption, also when the caption changes with the screen.
    QCOMPARE(iface->text(QAccessible::Name), label->text());
    label->setText(QStringLiteral("返信する"));
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("返信する"));

    // Pressed by assistive technology and by the keys of a button.
    QAccessibleActionInterface* actions = iface->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clicks.count(), 1);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
        QTest::keyClick(label, key);
    QCOMPARE(clicks.count(), 4);
    // Other keys and a key held down are no press.
    QTest::keyClick(label, Qt::Key_A);
    QTest::keyClick(label, Qt::Key_Return, Qt::ControlModifier);
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QCoreApplication::sendEvent(label, &repeated);
    QCOMPARE(clicks.count(), 4);
    // A disabled button is not pressed.
    label->setEnabled(false);
    actions->doAction(QAccessibleActionInterface::pressAction());
    QTest::keyClick(label, Qt::Key_Return);
    QCOMPARE(clicks.count(), 4);
}

void TestAccessibility::otherLabelsAreText()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    const QList<QLabel*> labels = {form.lblNewSubject, form.lblMailTitle, form.lblMailSend,
                                   form.Label1};
    for (QLabel* label : labels) {
        QAccessibleInterface* iface = Interface(label);
        QCOMPARE(iface->role(), QAccessible::StaticText);
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        const QAccessibleActionInterface* actions = iface->actionInterface();
        QVERIFY(!actions ||
                !actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }
    QCOMPARE(Interface(form.lblNewMail)->role(), QAccessible::Notification);
}

void TestAccessibility::theFocusOfALabelButtonIsSeen()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    StartNewMail(form);
    form.txtNewBody->setFocus();
    const QImage before = form.lblButtonLeft->grab().toImage();
    QTest::keyClick(form.txtNewBody, Qt::Key_Tab);
    QVERIFY(form.lblButtonLeft->hasFocus());
    const QImage focused = form.lblButtonLeft->grab().toImage();
    QVERIFY(focused != before);
    QTest::keyClick(form.lblButtonLeft, Qt::Key_Backtab);
    QVERIFY(form.txtNewBody->hasFocus());
    QCOMPARE(form.lblButtonLeft->grab().toImage(), before);
}

void TestAccessibility::newMailIsToldOnEveryScreen()
{
    // What assistive technology hears of it is checked over AT-SPI (tst_atspi): here there is
    // no bridge to hear it.
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // On the web page, where the mail panel and its notice cannot be seen.
    ShowWebPage(form);
    form.Mode = ScreenMode::W;
    QVERIFY(form.lblNewMail->isHidden());

    StartNewMailAlert(form);
    QVERIFY(form.lblNewMail->isVisible());
    QAccessibleInterface* iface = Interface(form.lblNewMail);
    QCOMPARE(iface->role(), QAccessible::Notification);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("メールを受信しました"));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
