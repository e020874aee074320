/*
 * Drives the mail page and the browser view on the real web engine against a loopback HTTP server
 * whose pages are written here. Serve picks a page by path and answers a POST with the values it
 * got, while the server keeps the requests, so a test can check both what the page shows and what
 * was really submitted. Each test gets a fresh server from init, so its request counts start at
 * zero. Loads end asynchronously, so tests navigate or press, wait on a signal spy or a request
 * count, and only then read the result.
 */
#include "LoopbackHttpServer.h"
#include "app/PlatformError.h"
#include "bridge/MailPage.h"
#include "bridge/WebEngineBrowser.h"
#include "bridge/WebEngineMailPage.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>

namespace {

// The order matters: SetFormValue addresses controls by index, so own, to, subject and body are 0
// to 3. The tests never write the hidden token; it must come back as t1 with the page's own
// submission.
const QByteArray kFormControls =
    "<input name='own'><input name='to'><input name='subject'><textarea name='body'></textarea>"
    "<input type='hidden' name='token' value='t1'>";
const QByteArray kSendButton = "<input type='submit' name='MailSend' id='MailSend' value='send'>";

// Puts `text` in as markup, so a caller can pass a link; received values must go through Escaped
// first. The pre-wrap style keeps their line breaks in the rendered text.
QByteArray Page(const QByteArray& text, const QByteArray& form)
{
    return "<!DOCTYPE html><html><head><meta charset='utf-8'><title>mail</title></head><body>"
           "<div style='white-space: pre-wrap'>" +
           text + "</div>" + form + "</body></html>";
}

// Without this, the `<b>` in a test subject would become an element and be missing from the text
// read back.
QByteArray Escaped(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

// The mail page of the test: it answers every press with the values it received.
HttpResponse Serve(const HttpRequest& request)
{
    const QByteArray markers = "pc01#c#pc02#c##WebMailNameEnd#";
    const QByteArray form = "<form method='post' action='" + request.path + "'>" + kFormControls +
                            kSendButton + "</form>";
    // Tested before the paths, so a POST to /three.php also gets the full form back. Its own form
    // has no subject or body, so own=pc01 alone echoes as "echo:pc01|||".
    if (request.method == "POST") {
        const QString echo = QStringLiteral("echo:%1|%2|%3|%4")
                                 .arg(request.form.value("own"), request.form.value("to"),
                                      request.form.value("subject"), request.form.value("body"));
        return {200, Page(markers + Escaped(echo), form)};
    }
    // Every control and the send button are there, but no form encloses them.
    if (request.path == "/noform.php")
        return {200, Page(markers, kFormControls + kSendButton)};
    // A form without an action posts to the page's own address.
    if (request.path == "/three.php")
        return {200, Page(markers, "<form method='post'><input name='own'><input name='to'>" +
                                       kSendButton + "</form>")};
    if (request.path == "/nosend.php")
        return {200, Page(markers, "<form method='post'>" + kFormControls + "</form>")};
    if (request.path == "/first.html")
        return {200, Page("first page <a id='next' href='/second.html'>next</a>", "")};
    if (request.path == "/error.php")
        return {500, Page("internal error", "")};
    // The engine asks for this icon by itself; without this case it would be given the mail page.
    if (request.path == "/favicon.ico")
        return {404, "", "text/plain"};
    if (request.path == "/second.html")
        return {200, Page("second page", "")};
    return {200, Page(markers, form)};
}

HttpRequest LastPost(const LoopbackHttpServer& server)
{
    // Searches from the newest request, since a GET may follow the POST. With no POST the result
    // is empty and its fields equal QString(), so the tests check PostCount before they expect an
    // empty field.
    for (auto it = server.requests.rbegin(); it != server.requests.rend(); ++it) {
        if (it->method == "POST")
            return *it;
    }
    return {};
}

qsizetype PostCount(const LoopbackHttpServer& server)
{
    return std::count_if(server.requests.begin(), server.requests.end(),
                         [](const HttpRequest& request) { return request.method == "POST"; });
}

} // namespace

class TestWebEngineBrowser : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void writesFourControlsPressesAndReadsTheReply();
    void pageThatIsNoMailPage_data();
    void pageThatIsNoMailPage();
    void mailPageOfThreeControls();
    void aPressWhosePageNeverComes_data();
    void aPressWhosePageNeverComes();
    void viewCompletesLoadsAndChangesWithinAPage();

private:
    std::unique_ptr<LoopbackHttpServer> m_server;
};

void TestWebEngineBrowser::init()
{
    m_server = std::make_unique<LoopbackHttpServer>(Serve);
    QVERIFY(m_server->Listen());
}

void TestWebEngineBrowser::cleanup()
{
    // Runs after the test function has returned, so the test's own MailPage is gone before its
    // server.
    m_server.reset();
}

void TestWebEngineBrowser::writesFourControlsPressesAndReadsTheReply()
{
    MailPage browser(std::make_unique<WebEngineMailPage>(SharedProfile()));
    QSignalSpy loads(&browser, &MailPage::NavigateComplete2);
    // There is no text to read before a first page has loaded.
    QVERIFY_THROWS_EXCEPTION(PlatformError, browser.InnerText());

    browser.Navigate(m_server->Url("/webmail/webmail.php"));
    QTRY_COMPARE_WITH_TIMEOUT(loads.count(), 1, 30000);
    QVERIFY2(browser.InnerText().startsWith("pc01#c#pc02#c##WebMailNameEnd#"),
             qPrintable(browser.InnerText()));

    // Quotes, markup and Japanese text would expose a value pasted unescaped into a script or into
    // HTML.
    const QString subject = QStringLiteral("こんにちは「テスト」\"'<b>");
    // An unencoded & or = would split the form field. The break is \r\n because that is how a
    // browser submits a textarea's line breaks.
    const QString body = QStringLiteral("一行目 http://example.test/?a=1&b=2\r\n二行目");
    browser.SetFormValue(0, QStringLiteral("pc01"));
    browser.SetFormValue(1, QStringLiteral("pc02"));
    browser.SetFormValue(2, subject);
    browser.SetFormValue(3, body);
    browser.ClickMailSend();
    // The spy's count is cumulative: 1 for the first load, 2 for the reply to this press.
    QTRY_COMPARE_WITH_TIMEOUT(loads.count(), 2, 30000);

    QCOMPARE(PostCount(*m_server), 1);
    const HttpRequest post = LastPost(*m_server);
    QCOMPARE(post.form.value("own"), QStringLiteral("pc01"));
    QCOMPARE(post.form.value("to"), QStringLiteral("pc02"));
    QCOMPARE(post.form.value("subject"), subject);
    QCOMPARE(post.form.value("body"), body);
    QCOMPARE(post.form.value("token"), QStringLiteral("t1"));
    // A browser submits a button's name only when that button made the submission, so this shows a
    // real press.
    QVERIFY(post.form.contains("MailSend"));

    const QString reply = browser.InnerText();
    QVERIFY2(reply.contains(QStringLiteral("echo:pc01|pc02|") + subject), qPrintable(reply));

    // A poll on the reply page writes control 0 only; the page serves the others empty.
    browser.SetFormValue(0, QStringLiteral("pc01"));
    browser.ClickMailSend();
    QTRY_COMPARE_WITH_TIMEOUT(loads.count(), 3, 30000);
    QCOMPARE(PostCount(*m_server), 2);
    QCOMPARE(LastPost(*m_server).form.value("own"), QStringLiteral("pc01"));
    // The pc02 written on the first page must not carry over to this poll.
    QCOMPARE(LastPost(*m_server).form.value("to"), QString());
}

void TestWebEngineBrowser::pageThatIsNoMailPage_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("namesPage"); // a page to put right: the report names it

    QTest::newRow("no form") << "/noform.php"
                             << "が使えません。先生に知らせてください。" << true;
    QTest::newRow("no MailSend") << "/nosend.php"
                                 << "が使えません。先生に知らせてください。" << true;
    QTest::newRow("server error") << "/error.php"
                                  << "メールのサーバーが受け付けませんでした" << false;
}

void TestWebEngineBrowser::pageThatIsNoMailPage()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QFETCH(bool, namesPage);

    MailPage browser(std::make_unique<WebEngineMailPage>(SharedProfile()));
    QSignalSpy loads(&browser, &MailPage::NavigateComplete2);
    QSignalSpy failures(&browser, &MailPage::MailPageFailed);
    browser.Navigate(m_server->Url(path));
    QTRY_COMPARE_WITH_TIMEOUT(failures.count(), 1, 30000);
    const QString message = failures[0][0].toString();
    // The comparison is case-sensitive, so the "http" of a named address does not count as "HTTP".
    QVERIFY2(message.contains(reason) && !message.contains("HTTP"), qPrintable(message));
    // Checks both ways: the address must appear for a page to put right and must be absent for a
    // server error.
    QCOMPARE(message.contains(m_server->Url(path)), namesPage);
    // Such a page is not read as a reply.
    QCOMPARE(loads.count(), 0);

    // The next press reopens the address instead of failing; the outage is reported once.
    const auto gets = [&] {
        return std::count_if(m_server->requests.begin(), m_server->requests.end(),
                             [&](const HttpRequest& r) { return r.path == path.toUtf8(); });
    };
    QCOMPARE(gets(), 1);
    browser.SetFormValue(0, QStringLiteral("pc01"));
    browser.ClickMailSend();
    QTRY_COMPARE_WITH_TIMEOUT(gets(), 2, 30000);
    // The reopening must end before the counts below mean anything, as a second report could still
    // arrive during it.
    QTRY_VERIFY_WITH_TIMEOUT(!browser.Loading(), 30000);
    QCOMPARE(failures.count(), 1);
    QCOMPARE(PostCount(*m_server), 0);
}

void TestWebEngineBrowser::mailPageOfThreeControls()
{
    MailPage browser(std::make_unique<WebEngineMailPage>(SharedProfile()));
    QSignalSpy loads(&browser, &MailPage::NavigateComplete2);
    browser.Navigate(m_server->Url("/three.php"));
    QTRY_COMPARE_WITH_TIMEOUT(loads.count(), 1, 30000);

    // A send fails at its fourth control, and nothing of it is submitted.
    QVERIFY_THROWS_EXCEPTION(PlatformError, {
        for (int control = 0; control < 4; ++control)
            browser.SetFormValue(control, QStringLiteral("x"));
    });
    // A poll needs control 0 only.
    browser.SetFormValue(0, QStringLiteral("pc01"));
    browser.ClickMailSend();
    QTRY_COMPARE_WITH_TIMEOUT(loads.count(), 2, 30000);
    QCOMPARE(PostCount(*m_server), 1);
    QCOMPARE(LastPost(*m_server).form.value("own"), QStringLiteral("pc01"));
    // The failed send had already written x into control 1; the poll must not submit it.
    QCOMPARE(LastPost(*m_server).form.value("to"), QString());
}

void TestWebEngineBrowser::aPressWhosePageNeverComes_data()
{
    QTest::addColumn<QByteArray>("stalledForm");
    QTest::newRow("the page cancels its own submit")
        << "<form method='post' onsubmit='return false'>" + kFormControls + kSendButton + "</form>";
    // An element of type button submits nothing, yet its name and id match, so the page still
    // loads as a mail page.
    QTest::newRow("the send element does nothing")
        << "<form method='post'>" + kFormControls +
               "<button type='button' name='MailSend' id='MailSend'>send</button></form>";
}

void TestWebEngineBrowser::aPressWhosePageNeverComes()
{
    QFETCH(QByteArray, stalledForm);
    // Captured by reference: clearing it later makes the same address serve the working page.
    bool stalls = true;
    LoopbackHttpServer server([&](const HttpRequest& request) {
        if (!stalls || request.method == "POST" || request.path == "/favicon.ico")
            return Serve(request);
        return HttpResponse{200, Page("pc01#c#pc02#c##WebMailNameEnd#", stalledForm)};
    });
    QVERIFY(server.Listen());

    MailPage browser(std::make_unique<WebEngineMailPage>(SharedProfile()));
    QSignalSpy loads(&browser, &MailPage::NavigateComplete2);
    QSignalSpy failures(&browser, &MailPage::MailPageFailed);
    browser.Navigate(server.Url("/webmail/webmail.php"));
    QTRY_COMPARE_WITH_TIMEOUT(loads.count(), 1, 30000);

    // Shortened only now, so that the first load, which starts the engine, is not held to two
    // seconds.
    browser.SetDeadline(2000);
    // Each control gets its own value, v0 to v3, so the checks below can tell them apart: v1 is
    // the recipient and v3 the body.
    for (int control = 0; control < 4; ++control)
        browser.SetFormValue(control, QStringLiteral("v%1").arg(control));
    browser.ClickMailSend();
    // Checked before the event loop runs again, so the press itself must mark the page as loading.
    QVERIFY(browser.Loading());
    QVERIFY(failures.wait(30000));
    const QString message = failures[0][0].toString();
    QVERIFY2(message.contains(QUrl(server.Url("/")).authority()) &&
                 message.contains(QStringLiteral("つながりません")),
             qPrintable(message));
    QVERIFY(!browser.Loading());
    QCOMPARE(PostCount(server), 0);

    // The page works again: the next poll reopens it and the send is made, once.
    stalls = false;
    // The reopening and the send that follows it get the full time again.
    browser.SetDeadline(MailPage::kDefaultDeadlineMs);
    browser.SetFormValue(0, QStringLiteral("pc01"));
    browser.ClickMailSend();
    QTRY_COMPARE_WITH_TIMEOUT(PostCount(server), 1, 30000);
    // Waits for quiet before counting again, so that a send made twice would show.
    QTRY_VERIFY_WITH_TIMEOUT(!browser.Loading(), 30000);
    QCOMPARE(PostCount(server), 1);
    // The last poll wrote control 0 only, so v1 and v3 can come only from the send that stalled.
    QCOMPARE(LastPost(server).form.value("to"), QStringLiteral("v1"));
    QCOMPARE(LastPost(server).form.value("body"), QStringLiteral("v3"));
    QCOMPARE(failures.count(), 1);
}

void TestWebEngineBrowser::viewCompletesLoadsAndChangesWithinAPage()
{
    WebEngineBrowser browser(SharedProfile());
    QVERIFY(browser.View());
    browser.View()->resize(400, 300);
    browser.View()->show();
    QSignalSpy completes(&browser, &Browser::NavigateComplete2);
    // With no history yet, going back throws.
    QVERIFY_THROWS_EXCEPTION(PlatformError, browser.GoBack());

    browser.Navigate(m_server->Url("/first.html"));
    QTRY_COMPARE_WITH_TIMEOUT(completes.count(), 1, 30000);
    QCOMPARE(browser.LocationURL(), m_server->Url("/first.html"));

    // A link followed inside the page completes a navigation too.
    auto* page = browser.Page();
    page->runJavaScript("document.getElementById('next').click()");
    QTRY_COMPARE_WITH_TIMEOUT(completes.count(), 2, 30000);
    QCOMPARE(browser.LocationURL(), m_server->Url("/second.html"));

    // A change of the fragment completes a navigation without a load.
    page->runJavaScript("location.hash = 'send_spam_mail'");
    QTRY_COMPARE_WITH_TIMEOUT(completes.count(), 3, 30000);
    QVERIFY(browser.LocationURL().endsWith("#send_spam_mail"));

    // The history is now first, second, second with the fragment. The first step back only drops
    // the fragment, the next reaches the first page, and one step forward returns to the second
    // page without the fragment.
    browser.GoBack();
    QTRY_VERIFY_WITH_TIMEOUT(browser.LocationURL() == m_server->Url("/second.html"), 30000);
    browser.GoBack();
    QTRY_VERIFY_WITH_TIMEOUT(browser.LocationURL() == m_server->Url("/first.html"), 30000);
    browser.GoForward();
    QTRY_VERIFY_WITH_TIMEOUT(browser.LocationURL() == m_server->Url("/second.html"), 30000);
}

QTEST_MAIN(TestWebEngineBrowser)
#include "tst_webengine_browser.moc"
