/*
 * Loads a registration page from a loopback server into the real browser engine and follows its
 * link to an address holding the trap marker. The form has to notice the changed address, switch
 * to the writing screen and fill in the prepared mail, while no mail may be stored on the server's
 * side. The engine works asynchronously, so the test waits for the load and for the mode change
 * instead of checking at once.
 */
#include "FormFixture.h"
#include "LoopbackHttpServer.h"
#include "PageWait.h"
#include "TestMailPage.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QWebEnginePage>

// The lesson on the real browser engine: following a link to the trap address switches the
// window to the prepared mail.
class TestTrapEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void followingTheTrapLink_data();
    void followingTheTrapLink();
};

void TestTrapEndToEnd::followingTheTrapLink_data()
{
    QTest::addColumn<QByteArray>("href");
    QTest::newRow("marker in the path") << QByteArray("/lesson/send_spam_mail.html");
    // A fragment is not sent to the server: the same page stays loaded and only the address
    // changes.
    QTest::newRow("marker in a fragment only") << QByteArray("#send_spam_mail");
}

void TestTrapEndToEnd::followingTheTrapLink()
{
    QFETCH(QByteArray, href);
    TestMailPage mailPage;
    // The handler captures mailPage and href by reference, so both must be declared before the
    // server and outlive it.
    LoopbackHttpServer server([&](const HttpRequest& request) -> HttpResponse {
        if (request.path == "/index.php")
            return {200, "<html><head><meta charset='utf-8'></head><body><h1>会員登録</h1>"
                         "<a id='trap' href='" +
                             href + "'>今すぐ登録</a></body></html>"};
        if (request.path.startsWith("/lesson/"))
            return {200, "<html><body>registered</body></html>"};
        return mailPage.Serve(request);
    });
    QVERIFY(server.Listen());

    FormFixture fixture;
    TForm1& form = fixture.CreateWithRealBrowsers(server.Url("/index.php"), "pc01");
    form.show();
    QWebEnginePage* view = static_cast<WebEngineBrowser*>(form.WebBrowser1)->Page();
    QVERIFY(
        WaitForLoad(view, [&](const QUrl& url) { return url == QUrl(server.Url("/index.php")); }));
    QCOMPARE(form.Mode, ScreenMode::W);

    QVERIFY(ClickLink(view, QString::fromUtf8(href)));
    QTRY_COMPARE_WITH_TIMEOUT(form.Mode, ScreenMode::NM, 30000);
    QCOMPARE(form.ComboBoxMail->currentText(), QStringLiteral("spam_Mail"));
    QCOMPARE(form.txtNewSubject->text(), QStringLiteral("会員登録します"));
    QCOMPARE(form.txtNewBody->toPlainText(), QStringLiteral("メールを送ります"));
    QCOMPARE(form.WebBrowser1View()->x(), 500);
    QVERIFY(mailPage.stored.isEmpty()); // nothing is sent by itself
}

QTEST_MAIN(TestTrapEndToEnd)
#include "tst_trap_e2e.moc"
