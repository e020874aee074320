/*
 * Runs the form's mail traffic through the real browser engine and a local HTTP server, to check
 * that overlapping requests and an outage neither lose a mail nor send one twice. The server hands
 * its requests to m_page, which the tests script through its fields and read back through stored.
 * SubmitMail or a hand-made tick of Timer1 starts a request, and the QTRY waits keep the event
 * loop running so that the reply can arrive.
 */
#include "FormFixture.h"
#include "LoopbackHttpServer.h"
#include "TestMailPage.h"
#include "bridge/Receiving.h"
#include "bridge/Sending.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QUrl>

// The window's mail page on the real browser engine, against a mail page the test serves.
class TestMailPageEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void aPollDuringASendsReplyLosesNothing();
    void theServerStoppedAndStartedAgain();

private:
    void Compose(TForm1& form, const QString& to, const QString& subject);

    // Declared before the server and so destroyed after it: the server's handler reaches this
    // member through the captured this.
    TestMailPage m_page;
    std::unique_ptr<LoopbackHttpServer> m_server;
};

void TestMailPageEndToEnd::init()
{
    m_page = {};
    m_server = std::make_unique<LoopbackHttpServer>(
        [this](const HttpRequest& request) { return m_page.Serve(request); });
    QVERIFY(m_server->Listen());
}

void TestMailPageEndToEnd::cleanup()
{
    m_server.reset();
}

void TestMailPageEndToEnd::Compose(TForm1& form, const QString& to, const QString& subject)
{
    form.ComboBoxMail->setEditText(to);
    form.txtNewSubject->setText(subject);
    form.txtNewBody->setPlainText(subject + "\nsecond line");
}

void TestMailPageEndToEnd::aPollDuringASendsReplyLosesNothing()
{
    m_page.addresses = {"pc02"};
    m_page.sendDelayMs = 1500;
    FormFixture fixture;
    TForm1& form = fixture.CreateWithRealBrowsers(m_server->Url("/index.php"), "pc01");
    QTRY_COMPARE_WITH_TIMEOUT(form.ComboBoxMail->count(), 1, 30000);

    // The send's reply hands over a mail: a reply cancelled by a later press would lose it.
    m_page.waiting.append({"pc03", "pc01", "in the send's reply", "b"});
    Compose(form, "pc02", "first");
    ErrorReport::Guarded([&] { SubmitMail(form); });
    QTRY_COMPARE_WITH_TIMEOUT(m_page.stored.size(), 1, 30000);
    // The reply is held back: the timer's poll and a second send come meanwhile.
    Tick(form.Timer1);
    Compose(form, "pc02", "second");
    ErrorReport::Guarded([&] { SubmitMail(form); });
    Tick(form.Timer1);

    QTRY_COMPARE_WITH_TIMEOUT(m_page.stored.size(), 2, 30000);
    // Every press made has had its reply: nothing more is sent.
    QTRY_VERIFY_WITH_TIMEOUT(!form.WebBrowser2->Loading(), 30000);
    // Counted again once loading has ended: the wait above stops as soon as the second mail is
    // stored and would miss a third sent just after it.
    QCOMPARE(m_page.stored.size(), 2);
    QCOMPARE(m_page.stored[0].subject, QStringLiteral("first"));
    QCOMPARE(m_page.stored[1].subject, QStringLiteral("second"));
    QCOMPARE(m_page.stored[1].body, QStringLiteral("second\r\nsecond line"));
    QCOMPARE(form.SentCount(), 2);
    QCOMPARE(form.InboxCount(), 1);
    QCOMPARE(form.Inbox[0].Subject, QStringLiteral("in the send's reply"));
    QVERIFY2(fixture.errors.isEmpty(), qPrintable(fixture.errors.join('\n')));
}

void TestMailPageEndToEnd::theServerStoppedAndStartedAgain()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateWithRealBrowsers(m_server->Url("/index.php"), "pc01");
    QTRY_VERIFY_WITH_TIMEOUT(form.LastPageText.contains("#WebMailNameEnd#"), 30000);
    Tick(form.Timer1); // registers pc01
    // m_page starts without addresses in this test, so the one entry is the address the tick has
    // just registered.
    QTRY_COMPARE_WITH_TIMEOUT(form.ComboBoxMail->count(), 1, 30000);
    // The form keeps the address it was created with, port included, so the server has to come
    // back on this same port.
    const quint16 port = m_server->Port();

    m_server->Close();
    m_page.waiting.append({"pc03", "pc01", "waiting for you", "body"});
    Compose(form, "pc02", "sent during the outage");
    ErrorReport::Guarded([&] { SubmitMail(form); });
    QTRY_COMPARE_WITH_TIMEOUT(fixture.errors.size(), 1, 30000);
    QVERIFY2(fixture.errors[0].contains(QUrl(m_server->Url("/")).authority() +
                                        QStringLiteral("）につながりません")),
             qPrintable(fixture.errors[0]));
    QCOMPARE(form.ComboBoxMail->count(), 1); // the address list stays

    // Ticks during the outage reopen the page and fail quietly.
    for (int tick = 0; tick < 2; ++tick) {
        Tick(form.Timer1);
        // Checked at once, because the wait for loading to end would also pass if the tick had
        // started nothing.
        QVERIFY(form.WebBrowser2->Loading());
        QTRY_VERIFY_WITH_TIMEOUT(!form.WebBrowser2->Loading(), 30000);
    }
    QCoreApplication::processEvents();
    QCOMPARE(fixture.errors.size(), 1);

    QVERIFY(m_server->Listen(port));
    // A single tick has to do for both directions: the page is reopened, the waiting send is made,
    // and the mail waiting for pc01 comes in.
    Tick(form.Timer1);
    QTRY_COMPARE_WITH_TIMEOUT(m_page.stored.size(), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(form.InboxCount(), 1, 30000);
    QCOMPARE(form.Inbox[0].Subject, QStringLiteral("waiting for you"));
    QCOMPARE(m_page.stored[0].subject, QStringLiteral("sent during the outage"));
    QCOMPARE(m_page.stored[0].to, QStringLiteral("pc02"));
    // One more poll shows that the stored send is finished with: pressing it again would raise the
    // count to 2.
    Tick(form.Timer1);
    QTRY_VERIFY_WITH_TIMEOUT(!form.WebBrowser2->Loading(), 30000);
    QCOMPARE(m_page.stored.size(), 1);
    QCOMPARE(fixture.errors.size(), 1);
}

QTEST_MAIN(TestMailPageEndToEnd)
#include "tst_mailpage_e2e.moc"
