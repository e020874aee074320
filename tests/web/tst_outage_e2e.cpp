#include "FormFixture.h"
#include "LoopbackHttpServer.h"
#include "PageWait.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>

// A lesson page whose server is away, on the real browser engine: the pupil reads why in
// words, and the page comes by itself once the server is back.
class TestOutageEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void theLessonComesBackByItself();
    void goingElsewhereEndsTheWait();
};

namespace {

HttpResponse Lesson(const HttpRequest& request)
{
    if (request.path.startsWith("/lesson/"))
        return {200,
                "<html><head><meta charset='utf-8'></head><body>レッスンのページ</body></html>"};
    return {404, "<html><body>not here</body></html>"};
}

// A free loopback port with nothing listening on it.
quint16 SilentPort(LoopbackHttpServer& server)
{
    if (!server.Listen())
        return 0;
    const quint16 port = server.Port();
    server.Close();
    return port;
}

// The outage page's text once it has been written over the engine's error page.
QString OutageText(QWebEnginePage* page, QSignalSpy& failures)
{
    if (failures.isEmpty() && !failures.wait(30000))
        return {};
    // Scripts run in the order they are asked for: the outage page is written by now.
    return RunScript(page, QStringLiteral("document.body ? document.body.innerText : ''"))
        .toString();
}

// Waits for a load that succeeds, as the loads `spy` records come.
bool WaitForSuccessfulLoad(QSignalSpy& loads)
{
    for (qsizetype seen = 0;; ++seen) {
        if (loads.size() <= seen && !loads.wait(60000))
            return false;
        if (loads.at(seen).value(0).toBool())
            return true;
    }
}

} // namespace

void TestOutageEndToEnd::theLessonComesBackByItself()
{
    LoopbackHttpServer server(Lesson);
    const quint16 port = SilentPort(server);
    QVERIFY(port != 0);
    const QString lesson = QStringLiteral("http://127.0.0.1:%1/lesson/page1.html").arg(port);

    FormFixture fixture;
    TForm1& form = fixture.CreateWithRealBrowsers(lesson, "pc01");
    auto* browser = qobject_cast<WebEngineBrowser*>(form.WebBrowser1);
    QVERIFY(browser);
    QSignalSpy failures(browser, &Browser::LoadFailed);
    const QString text = OutageText(browser->Page(), failures);
    QCOMPARE(failures.value(0).value(0).toString(), lesson);
    QVERIFY2(text.contains(QStringLiteral("学校のサーバーにつながりません")) &&
                 text.contains(lesson),
             qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("ERR_")), qPrintable(text));
    QVERIFY(browser->WaitingForServer());
    QCOMPARE(browser->LocationURL(), lesson);

    // The server comes back on its port: the page is loaded again without the pupil.
    QSignalSpy loads(browser->Page(), &QWebEnginePage::loadFinished);
    QVERIFY(server.Listen(port));
    QVERIFY(WaitForSuccessfulLoad(loads));
    QCOMPARE(browser->LocationURL(), lesson);
    const QString lessonText =
        RunScript(browser->Page(), QStringLiteral("document.body.innerText")).toString();
    QVERIFY2(lessonText.contains(QStringLiteral("レッスンのページ")), qPrintable(lessonText));
    QVERIFY(!browser->WaitingForServer());
    QVERIFY(fixture.errors.isEmpty());
}

void TestOutageEndToEnd::goingElsewhereEndsTheWait()
{
    LoopbackHttpServer away(Lesson);
    const quint16 port = SilentPort(away);
    QVERIFY(port != 0);
    LoopbackHttpServer other(Lesson);
    QVERIFY(other.Listen());

    FormFixture fixture;
    TForm1& form = fixture.CreateWithRealBrowsers(
        QStringLiteral("http://127.0.0.1:%1/lesson/page1.html").arg(port), "pc01");
    auto* browser = qobject_cast<WebEngineBrowser*>(form.WebBrowser1);
    QVERIFY(browser);
    QSignalSpy failures(browser, &Browser::LoadFailed);
    QVERIFY(!OutageText(browser->Page(), failures).isEmpty());
    QVERIFY(browser->WaitingForServer());

    const QString elsewhere = other.Url(QStringLiteral("/lesson/other.html"));
    browser->Navigate(elsewhere);
    QVERIFY(WaitForLoad(browser->Page(), [&](const QUrl& url) { return url == QUrl(elsewhere); }));
    QVERIFY(!browser->WaitingForServer());
}

QTEST_MAIN(TestOutageEndToEnd)
#include "tst_outage_e2e.moc"
