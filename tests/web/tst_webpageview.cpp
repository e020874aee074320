/*
 * Checks how the form handles web addresses, with a fake browser in place of the engine. The fake
 * records what the form asks for in navigations and outagePages, while ChangeAddress, LoadPage and
 * FailLoad play the engine's part. Much turns on the difference between CurrentUrl, the address
 * the form last opened, and the address the browser has moved on to by itself. The trap tests
 * change only the latter, and the form has to react by switching to the prepared mail.
 */
#include "FormFixture.h"
#include "app/Commands.h"
#include "app/Language.h"
#include "app/MemoText.h"
#include "mailbox/MailboxViews.h"
#include "web/WebPageView.h"

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

// addColumn and QFETCH look a column's type up in Qt's metatype system, so both enums must be
// declared to it.
Q_DECLARE_METATYPE(ScreenMode)
Q_DECLARE_METATYPE(Language)

namespace {
const QString kStart = "http://127.0.0.1/index.php";
}

class TestWebPageView : public QObject {
    Q_OBJECT
private slots:
    void urlPanelShowsTheCurrentAddressNotThePageShown();
    void typedAddressIsOpenedAsTyped_data();
    void typedAddressIsOpenedAsTyped();
    void backWithoutHistoryReloadsTheCurrentAddress();
    void backAndForwardWithHistory();
    void trapMarkerAnywhereInTheAddress_data();
    void trapMarkerAnywhereInTheAddress();
    void trapInEveryMode_data();
    void trapInEveryMode();
    void repeatedTrapWritesOverTypedText();
    void aPageNoServerAnsweredIsToldInWords_data();
    void aPageNoServerAnsweredIsToldInWords();
};

void TestWebPageView::urlPanelShowsTheCurrentAddressNotThePageShown()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    // The browser moves on by itself here, while CurrentUrl keeps kStart; the panel must show the
    // latter and replace the old text.
    fixture.webBrowser1->ChangeAddress("http://127.0.0.1/lesson/page2.html");
    form.txtURL->setPlainText("something typed before");
    ShowUrlPanel(form);
    QCOMPARE(MemoText(form.txtURL), kStart);
    QVERIFY(!form.pnlURL->isHidden());
    QVERIFY(form.pnlMail->isHidden());
    QCOMPARE(form.WebBrowser1View()->pos(), QPoint(500, 40));
}

void TestWebPageView::typedAddressIsOpenedAsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("address");
    QTest::newRow("one line") << "http://127.0.0.1/lesson/"
                              << "http://127.0.0.1/lesson/";
    // MemoText gives the box's lines joined with CR LF, so an address typed on two lines has to
    // reach the browser with CR LF between them, not with the single LF that the box was given.
    QTest::newRow("two lines, joined by CR LF") << "http://127.0.0.1/a\nb"
                                                << "http://127.0.0.1/a\r\nb";
    QTest::newRow("spaces kept") << " http://127.0.0.1/ "
                                 << " http://127.0.0.1/ ";
    QTest::newRow("empty box") << ""
                               << "";
}

void TestWebPageView::typedAddressIsOpenedAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(QString, address);
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    DoWebAction(form); // W: the URL panel
    form.txtURL->setPlainText(typed);
    form.btnURL->click(); // WM: open it

    QCOMPARE(form.Mode, ScreenMode::W);
    QCOMPARE(form.CurrentUrl, address);
    // The start page is already in the record, so the typed address is the last entry.
    QCOMPARE(fixture.webBrowser1->navigations.last(), address);
    QVERIFY(form.pnlURL->isHidden());
    QCOMPARE(form.WebBrowser1View()->pos(), QPoint(120, 40));

    // The panel opened again shows the address typed last.
    DoWebAction(form);
    QCOMPARE(MemoText(form.txtURL), address);
}

void TestWebPageView::backWithoutHistoryReloadsTheCurrentAddress()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    // Changes the address without adding a page to the fake's history, so going back has nothing
    // to return to and opens CurrentUrl again.
    fixture.webBrowser1->ChangeAddress("http://127.0.0.1/elsewhere.html");
    const ScreenMode mode = form.Mode;
    form.btnLeft->click();
    // One entry from the start-up, one from the button.
    QCOMPARE(fixture.webBrowser1->navigations, QStringList({kStart, kStart}));
    form.btnRight->click(); // no later page: nothing happens, nothing is reported
    QCOMPARE(fixture.webBrowser1->navigations.size(), 2);
    QVERIFY(fixture.errors.isEmpty());
    QCOMPARE(form.Mode, mode);
}

void TestWebPageView::backAndForwardWithHistory()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    // Unlike ChangeAddress, LoadPage adds to the history: back from the second page gives the
    // first, and forward gives the second again.
    fixture.webBrowser1->LoadPage("http://127.0.0.1/one.html");
    fixture.webBrowser1->LoadPage("http://127.0.0.1/two.html");
    form.btnLeft->click();
    QCOMPARE(fixture.webBrowser1->LocationURL(), QStringLiteral("http://127.0.0.1/one.html"));
    form.btnRight->click();
    QCOMPARE(fixture.webBrowser1->LocationURL(), QStringLiteral("http://127.0.0.1/two.html"));
    // Still just the start-up entry: with history the form steps the browser back and forward and
    // does not navigate to an address.
    QCOMPARE(fixture.webBrowser1->navigations, QStringList({kStart}));
}

void TestWebPageView::trapMarkerAnywhereInTheAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("trapped");
    QTest::newRow("path") << "http://127.0.0.1/lesson/send_spam_mail.html" << true;
    QTest::newRow("query") << "http://127.0.0.1/join?next=send_spam_mail" << true;
    QTest::newRow("fragment") << "http://127.0.0.1/lesson/#send_spam_mail" << true;
    QTest::newRow("host") << "http://send_spam_mail.example/" << true;
    // The marker is matched by letter case and as a whole, so these last two rows must leave the
    // mode alone.
    QTest::newRow("other letter case") << "http://127.0.0.1/SEND_SPAM_MAIL" << false;
    QTest::newRow("part of the marker") << "http://127.0.0.1/send_spam" << false;
}

void TestWebPageView::trapMarkerAnywhereInTheAddress()
{
    QFETCH(QString, address);
    QFETCH(bool, trapped);
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    fixture.webBrowser1->ChangeAddress(address);
    // Comparing with the flag checks both directions: a trapped address must give the writing
    // mode, and an untrapped one must not.
    QCOMPARE(form.Mode == ScreenMode::NM, trapped);
    QCOMPARE(form.ComboBoxMail->currentText() == "spam_Mail", trapped);
    // The trap page stays loaded and nothing is sent by itself.
    QCOMPARE(form.CurrentUrl, kStart);
    QVERIFY(fixture.mailEngine->presses.isEmpty());
}

void TestWebPageView::trapInEveryMode_data()
{
    QTest::addColumn<ScreenMode>("mode");
    QTest::newRow("web page") << ScreenMode::W;
    QTest::newRow("URL panel") << ScreenMode::WM;
    QTest::newRow("mail home") << ScreenMode::M;
    QTest::newRow("inbox") << ScreenMode::RM;
    QTest::newRow("sent box") << ScreenMode::SM;
    QTest::newRow("writing") << ScreenMode::NM;
}

void TestWebPageView::trapInEveryMode()
{
    QFETCH(ScreenMode, mode);
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.Mode = mode;
    // Only this row needs its screen laid out, so that there is an open panel for the trap to
    // close; the others set the mode alone.
    if (mode == ScreenMode::WM)
        ShowUrlPanel(form);
    fixture.webBrowser1->ChangeAddress("http://127.0.0.1/send_spam_mail");
    QCOMPARE(form.Mode, ScreenMode::NM);
    QVERIFY(form.pnlURL->isHidden());
    QVERIFY(!form.pnlMail->isHidden());
    QCOMPARE(form.WebBrowser1View()->x(), 500);
    QCOMPARE(form.lblMailTitle->text(), QStringLiteral("新規作成     自分のメールアドレス=pc01"));
    QCOMPARE(form.txtNewSubject->text(), QStringLiteral("会員登録します"));
    QCOMPARE(form.txtNewBody->toPlainText(), QStringLiteral("メールを送ります"));
}

void TestWebPageView::repeatedTrapWritesOverTypedText()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    // The second call below gives the same address again; the form must not skip it as unchanged,
    // and the prepared mail wins over the pupil's text.
    fixture.webBrowser1->ChangeAddress("http://127.0.0.1/send_spam_mail");
    form.ComboBoxMail->setEditText("pc02");
    form.txtNewSubject->setText("my own subject");
    // Another completed navigation while the trap address is the top-level one (a frame).
    fixture.webBrowser1->ChangeAddress("http://127.0.0.1/send_spam_mail");
    QCOMPARE(form.ComboBoxMail->currentText(), QStringLiteral("spam_Mail"));
    QCOMPARE(form.txtNewSubject->text(), QStringLiteral("会員登録します"));
}

void TestWebPageView::aPageNoServerAnsweredIsToldInWords_data()
{
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("Japanese")
        << Language::Japanese << "http://127.0.0.1:8080/lesson/page1.html"
        << QStringList{"<title>学校のサーバーにつながりません</title>",
                       "このページ（http://127.0.0.1:8080/lesson/page1.html）を開けませんでした。",
                       "自動でもう一度開きます"};
    QTest::newRow("English, as the window speaks it")
        << Language::English << "http://127.0.0.1/lesson/page1.html"
        << QStringList{"<title>The school's server cannot be reached</title>",
                       "comes back by itself"};
    QTest::newRow("an address with markup is shown as text")
        << Language::Japanese << "http://127.0.0.1/<script>alert(1)</script>"
        << QStringList{"http://127.0.0.1/&lt;script&gt;alert(1)&lt;/script&gt;"};
}

void TestWebPageView::aPageNoServerAnsweredIsToldInWords()
{
    QFETCH(Language, language);
    QFETCH(QString, address);
    QFETCH(QStringList, words);
    // Installed before the fixture, so that the form is built with this language in place, and
    // held in a local that outlives the form.
    const Catalogs catalogs = InstallLanguage(language);
    FormFixture fixture;
    fixture.CreateStarted();
    fixture.webBrowser1->FailLoad(address);
    // One failed load gives exactly one outage page; a second entry would mean that it was written
    // twice.
    QCOMPARE(fixture.webBrowser1->outagePages.size(), 1);
    const QString page = fixture.webBrowser1->outagePages[0];
    for (const QString& word : words)
        QVERIFY2(page.contains(word), qPrintable(page));
    // An address pasted in raw would bring its script tag along; escaped, its opening bracket is
    // an entity and cannot match.
    QVERIFY2(!page.contains(QStringLiteral("<script")), qPrintable(page));
    QVERIFY(fixture.errors.isEmpty());
}

QTEST_MAIN(TestWebPageView)
#include "tst_webpageview.moc"
