#include "FormFixture.h"
#include "bridge/Receiving.h"
#include "bridge/Sending.h"
#include "mailbox/DeleteMail.h"
#include "mailbox/MailboxViews.h"
#include "web/NewMailAlert.h"
#include "web/WebPageView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <functional>

// The pupil's window in the language it is given: every caption, accessible text and error
// report through the catalog, with no catalog exactly the texts of the design.
namespace {

// One text of the window: "screen <tab> control <tab> what <tab> text", line ends as \n.
QString TextLine(const QString& screen, const QString& control, const char* what,
                 const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\t'), QLatin1String("\\t"));
    return QStringLiteral("%1\t%2\t%3\t%4").arg(screen, control, QLatin1String(what), shown);
}

// Every text the window holds on its current screen, shown or not: captions, the fields'
// contents, list lines, and what assistive technology reads and is told.
QStringList TextsOf(TForm1& form, const QString& screen)
{
    QStringList lines;
    const auto add = [&](const QString& control, const char* what, const QString& text) {
        if (!text.isEmpty())
            lines.append(TextLine(screen, control, what, text));
    };
    add(QStringLiteral("Form1"), "title", form.windowTitle());
    QList<QWidget*> controls = form.findChildren<QWidget*>();
    controls.removeIf([](QWidget* w) {
        return w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"));
    });
    controls.prepend(&form);
    for (QWidget* control : controls) {
        const QString name = control->objectName();
        if (auto* label = qobject_cast<QLabel*>(control))
            add(name, "text", label->text());
        else if (auto* button = qobject_cast<QAbstractButton*>(control))
            add(name, "text", button->text());
        else if (auto* edit = qobject_cast<QLineEdit*>(control))
            add(name, "text", edit->text());
        else if (auto* memo = qobject_cast<QPlainTextEdit*>(control))
            add(name, "text", memo->toPlainText());
        if (auto* combo = qobject_cast<QComboBox*>(control)) {
            add(name, "text", combo->currentText());
            for (int i = 0; i < combo->count(); ++i)
                add(name, "item", combo->itemText(i));
        }
        if (auto* list = qobject_cast<QListWidget*>(control))
            for (int row = 0; row < list->count(); ++row)
                add(name, "item", list->item(row)->text());
        add(name, "tooltip", control->toolTip());
        if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control)) {
            add(name, "accessible name", iface->text(QAccessible::Name));
            add(name, "accessible description", iface->text(QAccessible::Description));
        }
    }
    return lines;
}

// A mail of plain ASCII, so that any text of another script on screen is the window's own.
const MailRecord kMail{"pc02", "2026/12/16 12:34:56", "Lunch",
                       "See you at noon.\r\nhttp://127.0.0.1/lesson/page1.html"};

// The window's texts on every screen and in every report a pupil can meet, in one order.
QStringList TextsOfEveryScreen()
{
    QStringList lines;
    {
        FormFixture fixture;
        TForm1& form = fixture.CreateStarted("pc01");
        lines += TextsOf(form, QStringLiteral("start-up"));
        Tick(form.Timer4);
        lines += TextsOf(form, QStringLiteral("mail home"));

        fixture.mailEngine->LoadPage(FakeMailEngine::Page("pc02#c#pc03#c##WebMailNameEnd#"));
        form.Inbox.Store(kMail);
        ShowInbox(form);
        lines += TextsOf(form, QStringLiteral("inbox"));
        StartNewMailAlert(form);
        Tick(form.Timer2);
        lines += TextsOf(form, QStringLiteral("new mail"));
        DeleteSelectedMail(form);
        lines += TextsOf(form, QStringLiteral("inbox emptied"));

        form.SentBox.Store(kMail);
        ShowSentBox(form);
        lines += TextsOf(form, QStringLiteral("sent box"));
        DeleteSelectedMail(form);
        lines += TextsOf(form, QStringLiteral("sent box emptied"));

        StartNewMail(form);
        lines += TextsOf(form, QStringLiteral("writing"));
        form.ComboBoxMail->setEditText(QStringLiteral("pc02"));
        form.txtNewSubject->setText(QStringLiteral("Hello"));
        SubmitMail(form);
        lines += TextsOf(form, QStringLiteral("sending"));
        Tick(form.Timer3);
        Tick(form.Timer3);
        lines += TextsOf(form, QStringLiteral("sent"));

        ShowWebPage(form);
        ShowUrlPanel(form);
        lines += TextsOf(form, QStringLiteral("URL panel"));
        fixture.webBrowser1->LoadPage(QStringLiteral("http://127.0.0.1/lesson/send_spam_mail"));
        lines += TextsOf(form, QStringLiteral("trap page"));
        for (const QString& error : fixture.errors)
            lines.append(
                TextLine(QStringLiteral("screens"), QStringLiteral("error box"), "text", error));
    }
    QStringList reports;
    {
        FormFixture fixture; // no url.txt
        fixture.Create("pc01");
        reports += fixture.errors;
    }
    {
        // Each failure of the mail page, each after the page worked again.
        FormFixture fixture;
        TForm1& form = fixture.CreateStarted("pc01");
        FakeMailEngine& page = *fixture.mailEngine;
        const PageSnapshot mailPage = FakeMailEngine::Page("pc02#c##WebMailNameEnd#");
        const auto reported = [&fixture](qsizetype count) {
            return QTest::qWaitFor([&] { return fixture.errors.size() == count; }, 5000);
        };
        page.FailLoad(QStringLiteral("connection refused"));
        const auto failAgain = [&](const std::function<void()>& fail) {
            Tick(form.Timer1); // the page opened again, and the poll made on it
            page.LoadPage(mailPage);
            fail();
        };
        if (reported(1)) {
            failAgain([&] { page.LoadPage({false, 0, false, "502 Bad Gateway"}); });
        }
        if (reported(2)) {
            PageSnapshot saying = mailPage;
            saying.status = QStringLiteral("Too many mails.");
            failAgain([&] { page.RefusePress(saying, QStringLiteral("HTTP 429")); });
        }
        if (reported(3)) {
            Tick(form.Timer1);
            page.LoadPage(mailPage); // the refusal is over
            Tick(form.Timer1);
            page.RefusePress(mailPage, QStringLiteral("HTTP 400"));
        }
        reported(4);
        reports += fixture.errors;
    }
    for (const QString& report : reports)
        lines.append(
            TextLine(QStringLiteral("reports"), QStringLiteral("error box"), "text", report));
    return lines;
}

} // namespace

class TestLanguage : public QObject {
    Q_OBJECT
private slots:
    void withoutACatalogTheTextsAreTheDesigns();
};

void TestLanguage::withoutACatalogTheTextsAreTheDesigns()
{
    const QStringList lines = TextsOfEveryScreen();
    QFile file(QStringLiteral(PELIROW_DESIGN_TEXTS));
    if (qEnvironmentVariableIsSet("PELIROW_WRITE_DESIGN_TEXTS")) {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
        QSKIP("the design's texts were written");
    }
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QStringList expected =
        QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList differences;
    for (const QString& line : expected)
        if (!lines.contains(line))
            differences.append(QStringLiteral("missing: ") + line);
    for (const QString& line : lines)
        if (!expected.contains(line))
            differences.append(QStringLiteral("new:     ") + line);
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));
    QCOMPARE(lines, expected);
}

QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
