/*
 * Walks the window through its screens and failures, writes each text it holds as one
 * tab-separated line, and compares the lines with a file of expected texts. Without a catalog the
 * two lists must be equal; in English the places must be equal and no Japanese character may be
 * left. Both comparisons are of whole lists, so the order of the walk is part of what is expected.
 * The other tests check how the language is chosen from a setting and the desktop's list, what the
 * settings file does to the started window, and that Qt's own texts change and change back with
 * the installed catalogs.
 */
#include "FormFixture.h"
#include "app/AppTitle.h"
#include "app/Language.h"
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
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <functional>

// The pupil's window in the language it is given: every caption, accessible text and error
// report through the catalog, with no catalog exactly the texts of the design.
namespace {

// One text of the window: "screen <tab> control <tab> what <tab> text", line ends as \n.
QString TextLine(const QString& screen, const QString& control, const char* what,
                 const QString& text)
{
    // Backslashes are doubled first, because the replacements after this one add backslashes that
    // must stay single. A CR LF in a mail thus becomes four visible characters, and one text stays
    // one line with exactly one field of its own.
    QString shown = text;
    shown.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\t'), QLatin1String("\\t"));
    // The arg call with several strings fills all places in one pass, so a text that itself holds
    // %1 is not filled in again.
    return QStringLiteral("%1\t%2\t%3\t%4").arg(screen, control, QLatin1String(what), shown);
}

// Every text the window holds on its current screen, shown or not: captions, the fields'
// contents, list lines, and what assistive technology reads and is told.
QStringList TextsOf(TForm1& form, const QString& screen)
{
    QStringList lines;
    // An empty text gives no line. A control that loses its text therefore shows as a missing
    // line, not as a line with an empty end.
    const auto add = [&](const QString& control, const char* what, const QString& text) {
        if (!text.isEmpty())
            lines.append(TextLine(screen, control, what, text));
    };
    add(QStringLiteral("Form1"), "title", form.windowTitle());
    QList<QWidget*> controls = form.findChildren<QWidget*>();
    // Widgets without a name, and Qt's inner ones whose names begin with qt_, are left out: they
    // could not be told apart in a line, or belong to Qt and not to the form.
    controls.removeIf([](QWidget* w) {
        return w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"));
    });
    // findChildren does not return the form itself. It goes in front so that its tooltip and
    // accessible texts are listed too.
    controls.prepend(&form);
    for (QWidget* control : controls) {
        // The name is the second field of each line, so renaming a control changes the expected
        // texts even when its caption stays.
        const QString name = control->objectName();
        if (auto* label = qobject_cast<QLabel*>(control))
            add(name, "text", label->text());
        else if (auto* button = qobject_cast<QAbstractButton*>(control))
            add(name, "text", button->text());
        else if (auto* edit = qobject_cast<QLineEdit*>(control))
            add(name, "text", edit->text());
        else if (auto* memo = qobject_cast<QPlainTextEdit*>(control))
            add(name, "text", memo->toPlainText());
        // The chosen entry of a combo box gives two lines, once as its text and once as an item,
        // because an editable box can show a text that is in no item.
        if (auto* combo = qobject_cast<QComboBox*>(control)) {
            add(name, "text", combo->currentText());
            for (int i = 0; i < combo->count(); ++i)
                add(name, "item", combo->itemText(i));
        }
        if (auto* list = qobject_cast<QListWidget*>(control))
            for (int row = 0; row < list->count(); ++row)
                add(name, "item", list->item(row)->text());
        add(name, "tooltip", control->toolTip());
        // There may be no accessible interface for a widget, hence the test for null. Where no
        // accessible name was set, Qt can answer with the caption, so one text may stand in two
        // lines of a control.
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
        // One form is used for the whole walk, so each step starts from what the step before left
        // behind. Moving or dropping a step changes the texts of later screens.
        FormFixture fixture;
        TForm1& form = fixture.CreateStarted("pc01");
        lines += TextsOf(form, QStringLiteral("start-up"));
        Tick(form.Timer4);
        lines += TextsOf(form, QStringLiteral("mail home"));

        fixture.mailEngine->LoadPage(FakeMailEngine::Page("pc02#c#pc03#c##WebMailNameEnd#"));
        // Just one mail is stored, so that the one deletion further down leads to the emptied
        // inbox. The sent box is walked in the same way.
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
        // The typed address and subject appear in the collected lines as well. They are plain
        // ASCII for the same reason as kMail.
        form.ComboBoxMail->setEditText(QStringLiteral("pc02"));
        form.txtNewSubject->setText(QStringLiteral("Hello"));
        SubmitMail(form);
        lines += TextsOf(form, QStringLiteral("sending"));
        // The poll's reply, then the send's: the server took the mail.
        fixture.mailEngine->LoadPage(FakeMailEngine::Page("pc02#c#pc03#c##WebMailNameEnd#"));
        fixture.mailEngine->LoadPage(FakeMailEngine::Page("pc02#c#pc03#c##WebMailNameEnd#"));
        lines += TextsOf(form, QStringLiteral("sent"));

        ShowWebPage(form);
        ShowUrlPanel(form);
        lines += TextsOf(form, QStringLiteral("URL panel"));
        fixture.webBrowser1->LoadPage(QStringLiteral("http://127.0.0.1/lesson/send_spam_mail"));
        lines += TextsOf(form, QStringLiteral("trap page"));
        // Errors raised anywhere on the walk follow the screens as one group. An error nobody
        // expected thus shows up as an additional line in the comparison.
        for (const QString& error : fixture.errors)
            lines.append(
                TextLine(QStringLiteral("screens"), QStringLiteral("error box"), "text", error));
    }
    // The reports come from fresh fixtures, so that each begins with no errors from the walk
    // above.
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
        // Waits up to five seconds, with events running, until the fixture holds exactly this many
        // errors. The count is a running total, which is why the steps below ask for 1, 2, 3 and 4
        // and not for 1 each time.
        const auto reported = [&fixture](qsizetype count) {
            return QTest::qWaitFor([&] { return fixture.errors.size() == count; }, 5000);
        };
        page.FailLoad(QStringLiteral("connection refused"));
        // Runs one further failure after a good round: the tick, a load that succeeds, then the
        // given failure. Without the good load in between, the failure would follow directly on
        // the last one.
        const auto failAgain = [&](const std::function<void()>& fail) {
            Tick(form.Timer1); // the page opened again, and the poll made on it
            page.LoadPage(mailPage);
            fail();
        };
        // A step is made only when the report before it has come. This function returns a list and
        // cannot fail the test itself; a report that stays out ends the chain and shows as a
        // missing line in the caller's comparison.
        if (reported(1)) {
            // Here the load itself succeeds, but the page holds a gateway's error text in place of
            // the mail page's end marker.
            failAgain([&] { page.LoadPage({false, 0, false, "502 Bad Gateway"}); });
        }
        if (reported(2)) {
            // The copy leaves mailPage unchanged for the later steps. Only this refusal carries a
            // status text of the page beside the HTTP code.
            PageSnapshot saying = mailPage;
            saying.status = QStringLiteral("Too many mails.");
            failAgain([&] { page.RefusePress(saying, QStringLiteral("HTTP 429")); });
        }
        if (reported(3)) {
            // Written out without failAgain because the good load is followed by another tick, and
            // the refusal belongs to that second round. No status is set on the page here.
            Tick(form.Timer1);
            page.LoadPage(mailPage); // the refusal is over
            Tick(form.Timer1);
            page.RefusePress(mailPage, QStringLiteral("HTTP 400"));
        }
        // The result is not looked at: after a timeout the errors collected so far are returned,
        // and the comparison shows what is missing.
        reported(4);
        reports += fixture.errors;
    }
    // All reports share the same screen, control and what. PlaceOf therefore cannot tell one from
    // another, and a comparison of places checks only how many there are.
    for (const QString& report : reports)
        lines.append(
            TextLine(QStringLiteral("reports"), QStringLiteral("error box"), "text", report));
    return lines;
}

// The texts of the design, one line each as TextLine makes them.
QStringList DesignTexts()
{
    QFile file(QStringLiteral(PELIROW_DESIGN_TEXTS));
    // A plain function returning a list cannot use QVERIFY, so an unreadable file ends the test
    // program here.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    // The file ends with a line end, which would give an empty last part. Skipping empty parts
    // loses nothing else, since each line holds at least its three tabs.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Where a text line stands: its screen, control and what, without the text.
QString PlaceOf(const QString& line)
{
    // Takes the fields 0 to 2 with the tabs between them. TextLine escapes tabs inside the text,
    // so the cut cannot fall in a wrong place because of it.
    return line.section(QLatin1Char('\t'), 0, 2);
}

// Japanese letters and signs: kana, ideographs, CJK punctuation and the full-width forms. The
// ideographic space is a gap of the layout, not a letter.
bool HasJapanese(const QString& text)
{
    // Static, so the pattern is built once for all lines. The last range also takes in half-width
    // katakana and full-width Latin letters and digits.
    static const QRegularExpression japanese(
        QStringLiteral("[\\x{3001}-\\x{303f}\\x{3040}-\\x{30ff}\\x{3400}-\\x{4dbf}\\x{4e00}-"
                       "\\x{9fff}\\x{f900}-\\x{faff}\\x{ff01}-\\x{ffef}]"));
    return japanese.match(text).hasMatch();
}

// Gives a word in place of the enum value, so that a failed comparison can be read. The same words
// are what PELIROW_EXPECTED_LANGUAGE must hold, letter for letter.
QString Name(Language language)
{
    return language == Language::English ? QStringLiteral("English") : QStringLiteral("Japanese");
}

} // namespace

// The test tables carry these enums in QVariants, which needs the declarations. They must stand
// outside any namespace and before the first addColumn or QFETCH that uses the types.
Q_DECLARE_METATYPE(Language)
Q_DECLARE_METATYPE(LanguageSetting)

class TestLanguage : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the slots in the order of their declaration. A slot ending in _data is no test
    // of its own but fills the table for the slot of the same name.
    void withoutACatalogTheTextsAreTheDesigns();
    void inEnglishNoJapaneseIsLeft();
    void choosingTheLanguage_data();
    void choosingTheLanguage();
    void theSchoolsSettingsFileChooses_data();
    void theSchoolsSettingsFileChooses();
    void theDesktopsLanguage();
    void qtsOwnTextsComeAlong();
};

// Looks for differences in both directions first, so that a failure names the texts concerned, and
// only then compares the lists as a whole.
void TestLanguage::withoutACatalogTheTextsAreTheDesigns()
{
    const QStringList lines = TextsOfEveryScreen();
    QFile file(QStringLiteral(PELIROW_DESIGN_TEXTS));
    // With this variable set, even to nothing, the file is rewritten from the present window and
    // the test ends as skipped. Such a run has compared nothing; the changed file has to be looked
    // through by a person.
    if (qEnvironmentVariableIsSet("PELIROW_WRITE_DESIGN_TEXTS")) {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
        QSKIP("the design's texts were written");
    }
    const QStringList expected = DesignTexts();
    QStringList differences;
    // contains ignores order and number, so these two loops find only texts that stand on one side
    // alone.
    for (const QString& line : expected)
        if (!lines.contains(line))
            differences.append(QStringLiteral("missing: ") + line);
    for (const QString& line : lines)
        if (!expected.contains(line))
            differences.append(QStringLiteral("new:     ") + line);
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));
    // Catches what the loops let through: with A, B, B expected and A, B found, no difference is
    // listed, yet the lists are not equal.
    QCOMPARE(lines, expected);
}

void TestLanguage::inEnglishNoJapaneseIsLeft()
{
    // The catalogs are held in a local to the end of the test, and are installed before any form
    // is created, so that each form is built with English texts.
    const Catalogs english = InstallLanguage(Language::English);
    QCOMPARE(WindowCaption(), QStringLiteral("Pelirow Computer Room Mail"));
    const QStringList lines = TextsOfEveryScreen();

    // Every text of the design has its English one in the same place, none left out.
    QStringList design = DesignTexts(), places;
    for (const QString& line : design)
        places.append(PlaceOf(line));
    QStringList englishPlaces;
    for (const QString& line : lines)
        englishPlaces.append(PlaceOf(line));
    // Since empty texts give no line, a translation that came out empty would leave a gap here.
    // Order counts too, so both languages must go through the screens alike.
    QCOMPARE(englishPlaces, places);

    QStringList japanese;
    // The whole line is searched, so the names of screens and controls must be free of Japanese as
    // well.
    for (const QString& line : lines)
        if (HasJapanese(line))
            japanese.append(line);
    QVERIFY2(japanese.isEmpty(), qPrintable(japanese.join(QLatin1Char('\n'))));
}

// The rows spell out the rule. A setting of English or Japanese wins over any desktop. Otherwise
// the list is read from the front and the first Japanese or English entry decides: de-DE, de, ja
// gives Japanese. A list of other languages alone gives English, while C, POSIX and an empty list
// give Japanese.
void TestLanguage::choosingTheLanguage_data()
{
    QTest::addColumn<LanguageSetting>("setting");
    QTest::addColumn<QStringList>("desktop"); // the desktop's languages, first first
    QTest::addColumn<Language>("expected");

    const LanguageSetting desktop = LanguageSetting::Desktop;
    QTest::newRow("a Japanese desktop")
        << desktop << QStringList{"ja-JP", "ja"} << Language::Japanese;
    QTest::newRow("an English desktop")
        << desktop << QStringList{"en-GB", "en"} << Language::English;
    QTest::newRow("a region alone, written with an underscore")
        << desktop << QStringList{"en_US"} << Language::English;
    QTest::newRow("Japanese before English")
        << desktop << QStringList{"ja", "en"} << Language::Japanese;
    QTest::newRow("English before Japanese")
        << desktop << QStringList{"en", "ja"} << Language::English;
    QTest::newRow("another language, then Japanese")
        << desktop << QStringList{"de-DE", "de", "ja"} << Language::Japanese;
    QTest::newRow("another language alone: English, as the menus")
        << desktop << QStringList{"fr-FR", "fr"} << Language::English;
    QTest::newRow("no language set (C): the design's Japanese")
        << desktop << QStringList{"C"} << Language::Japanese;
    QTest::newRow("POSIX") << desktop << QStringList{"POSIX"} << Language::Japanese;
    QTest::newRow("nothing at all") << desktop << QStringList{} << Language::Japanese;
    QTest::newRow("the school's English on a Japanese desktop")
        << LanguageSetting::English << QStringList{"ja-JP"} << Language::English;
    QTest::newRow("the school's Japanese on an English desktop")
        << LanguageSetting::Japanese << QStringList{"en-US"} << Language::Japanese;
}

void TestLanguage::choosingTheLanguage()
{
    QFETCH(LanguageSetting, setting);
    QFETCH(QStringList, desktop);
    QFETCH(Language, expected);
    QCOMPARE(Name(ChooseLanguage(setting, desktop)), Name(expected));
}

void TestLanguage::theSchoolsSettingsFileChooses_data()
{
    QTest::addColumn<QByteArray>("settings"); // pelirow.ini beside url.txt; null: none
    QTest::addColumn<QString>("receive");     // the caption of "メール受信" then
    QTest::addColumn<QString>("note");        // a part of the start-up's note; empty: none

    // What the desktop's choice is depends on the machine running the test, so the expected
    // caption is worked out by the same call. These rows show that the file leaves the choice to
    // the desktop, not which language that is.
    const QString desktops = ChooseLanguage(LanguageSetting::Desktop,
                                            QLocale::system().uiLanguages()) == Language::English
                                 ? QStringLiteral("Get mail")
                                 : QStringLiteral("メール受信");
    QTest::newRow("English") << QByteArray("language = en\n") << "Get mail"
                             << "";
    QTest::newRow("English of a region, in capitals")
        << QByteArray("[General]\nLanguage = EN_gb\n") << "Get mail"
        << "";
    QTest::newRow("Japanese") << QByteArray("language=ja\n") << "メール受信"
                              << "";
    QTest::newRow("the desktop's, said") << QByteArray("language=desktop\n") << desktops << "";
    QTest::newRow("no file: the desktop's") << QByteArray() << desktops << "";
    QTest::newRow("a language the window does not speak: the desktop's")
        << QByteArray("language = fr\n") << desktops
        << "pelirow.ini line 1: language = \"fr\" is none of ja, en and desktop";
    QTest::newRow("an empty value: the desktop's")
        << QByteArray("shake=off\nlanguage=\n") << desktops << "line 2: language = \"\"";
}

void TestLanguage::theSchoolsSettingsFileChooses()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, receive);
    QFETCH(QString, note);

    FormFixture fixture;
    // Null and empty differ here: a null array writes no file at all, while an empty one would
    // still create it.
    if (!settings.isNull()) {
        // The file object ends with this block, which closes it and puts the bytes on disk before
        // the language is chosen from them.
        QFile file(QDir(fixture.Path()).filePath(kSchoolSettingsFile));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }
    // As the program starts: the language, then the window.
    const Catalogs catalogs = InstallChosenLanguage();
    // Must be announced before the form is created, as the warning comes during its start-up. Qt
    // Test also fails the test if the message never arrives. The escaped pattern matches any part
    // of the message.
    if (!note.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(note)));
    TForm1& form = fixture.CreateStarted();
    QCOMPARE(form.BitBtn5->text(), receive);
    // A faulty settings line is worth a warning in the log only; no error box may meet the pupil.
    QVERIFY(fixture.errors.isEmpty());
}

void TestLanguage::theDesktopsLanguage()
{
    // Run by the test command with LANG and LANGUAGE of a desktop, and the language it expects.
    const QString expected = qEnvironmentVariable("PELIROW_EXPECTED_LANGUAGE");
    // Without the variable there is nothing to compare with, as the result would follow the locale
    // of whoever runs the test.
    if (expected.isEmpty())
        QSKIP("PELIROW_EXPECTED_LANGUAGE is not set");
    QCOMPARE(Name(ChooseLanguage(LanguageSetting::Desktop, QLocale::system().uiLanguages())),
             expected);
}

void TestLanguage::qtsOwnTextsComeAlong()
{
    // Qt's own catalogs come with Debian's qt6-translations-l10n; without them Qt's texts stay
    // English.
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QFile::exists(QDir(qtFolder).filePath(QStringLiteral("qtbase_ja.qm"))))
        QSKIP("Qt's own catalogs are not installed (qt6-translations-l10n)");
    {
        // The inner block bounds the life of the catalogs. The check after it relies on their
        // removal when the object ends, and shows that no translation is left for later tests.
        const Catalogs japanese = InstallLanguage(Language::Japanese);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                 QStringLiteral("キャンセル"));
        // The window's own texts are the design's.
        QCOMPARE(TForm1::tr("メール受信"), QStringLiteral("メール受信"));
    }
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

// Creates the application object with a GUI, which the forms need. The moc file is included below
// because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
