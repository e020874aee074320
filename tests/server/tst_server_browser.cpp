// The real pelirow-server seen through a real browser engine (Qt WebEngine), pressed the way the
// client presses it: controls written by position, MailSend clicked, the reply read as
// document.documentElement.innerText.
#include "AxeCheck.h"
#include "ServerTestKit.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>

using namespace servertest;

namespace {

QString jsString(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            out += u'\\' + QString(c);
        else if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + u'"';
}

// One hidden browser of one classroom computer.
class Browser {
public:
    Browser() : m_page(&m_profile) {}

    // Whether the page loaded as `succeeds` says (a status of 400 or more fails) and passes axe.
    bool open(const QUrl& url, bool succeeds = true)
    {
        // The spy is in place before the load starts, so a signal that comes early is not lost.
        QSignalSpy loaded(&m_page, &QWebEnginePage::loadFinished);
        m_page.load(url);
        // The checks run left to right: axe looks at the page only after the load has ended within
        // 20 s and with the expected result.
        return loaded.wait(20000) && loaded.first().first().toBool() == succeeds &&
               AXE_PASSES(&m_page);
    }

    // Writes the values into controls 0.. of the first form and clicks MailSend. Returns
    // whether the engine reported the reply page as loaded without error.
    bool press(const QStringList& values, bool* loadOk = nullptr)
    {
        QString script = QStringLiteral("(function(){var f=document.forms.item(0);");
        // Fewer values than controls leave the others as the page has them: {"pc02"} sets just the
        // own name, which is how a computer asks for its mail without sending any.
        for (qsizetype i = 0; i < values.size(); ++i)
            script += QStringLiteral("f.elements[%1].value=%2;").arg(i).arg(jsString(values[i]));
        script += QStringLiteral("document.all.MailSend.click();return true;})()");
        QSignalSpy loaded(&m_page, &QWebEnginePage::loadFinished);
        m_page.runJavaScript(script, QWebEngineScript::ApplicationWorld);
        // False here means that no load ended within 20 s. A page the engine reports as failed
        // does not end the call; that result goes to `loadOk`.
        if (!loaded.wait(20000))
            return false;
        if (loadOk)
            *loadOk = loaded.first().first().toBool();
        return AXE_PASSES(&m_page);
    }

    // Runs the script and waits for its value. The engine hands the value to a callback from the
    // event loop, so qWaitFor has to keep that loop turning until `done` is set; after 10 s
    // without it the result is an invalid QVariant.
    QVariant evaluate(const QString& script)
    {
        QVariant result;
        bool done = false;
        m_page.runJavaScript(script, QWebEngineScript::ApplicationWorld,
                             [&](const QVariant& value) {
                                 result = value;
                                 done = true;
                             });
        if (!QTest::qWaitFor([&] { return done; }, 10000))
            return {};
        return result;
    }

    QString innerText() { return evaluate("document.documentElement.innerText").toString(); }

private:
    QWebEngineProfile m_profile; // off the record: nothing cached between tests
    // Declared after the profile, so it is destroyed first: a page has to go before the profile it
    // was made with.
    QWebEnginePage m_page;
};

} // namespace

// init and cleanup run around every test and every row, so each starts with an empty folder and a
// server of its own, and no address or mail carries over.
class TestServerBrowser : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void innerTextStartsWithTheAddressList();
    void formHasTheControlsAtTheirPositions();
    void sendAndPollThroughTheBrowser_data();
    void sendAndPollThroughTheBrowser();
    void refusedSendLeavesAPageToPressAgain();
    void everyPupilPagePassesAxe_data();
    void everyPupilPagePassesAxe();

private:
    QUrl mailPage(const QString& room = {}) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2webmail/webmail.php")
                        .arg(m_server->port())
                        .arg(room.isEmpty() ? QString() : room + u'/'));
    }

    // The folder is declared before the server so that it outlives it, in the destructor as in
    // cleanup.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServerProcess> m_server;
};

void TestServerBrowser::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<ServerProcess>(m_dir->path(), roomArgs(m_dir->path(), {"room2"}));
    QVERIFY2(m_server->start(), m_server->log().constData());
}

void TestServerBrowser::cleanup()
{
    // Every test thus also checks that the server ends with exit code 0 when stopped; the folder
    // is removed after the process that uses it.
    QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_dir.reset();
}

void TestServerBrowser::innerTextStartsWithTheAddressList()
{
    Browser pc02;
    QVERIFY(pc02.open(mailPage()));
    QVERIFY(pc02.innerText().startsWith(QStringLiteral("#WebMailNameEnd#")));
    // Pressing with a name alone puts that name on the list; the second browser finds it there
    // below without having sent anything.
    QVERIFY(pc02.press({"pc02"}));
    QVERIFY(pc02.innerText().startsWith(QStringLiteral("pc02#c##WebMailNameEnd#\n")));

    Browser pc01;
    QVERIFY(pc01.open(mailPage()));
    QVERIFY(pc01.innerText().startsWith(QStringLiteral("pc02#c##WebMailNameEnd#")));
    QVERIFY(pc01.press({"pc01", "pc02", "lunch", "see you at noon"}));
    QVERIFY(pc02.press({"pc02"}));
    const QString text = pc02.innerText();
    // The whole wire form: each address followed by #c#, the end mark, then sender, time, subject
    // and body parted by #c# and closed by #s#.
    const QRegularExpression exact("^pc01#c#pc02#c##WebMailNameEnd#pc01#c#\\d{4}/\\d{2}/\\d{2} "
                                   "\\d{2}:\\d{2}#c#lunch#c#see you at noon#s#\\n");
    QVERIFY2(exact.match(text).hasMatch(), qPrintable(text));
    const ReadReply reply = readReply(text);
    QCOMPARE(reply.addresses, (QStringList{"pc01", "pc02"}));
    QCOMPARE(reply.mails.size(), 1);
    QCOMPARE(reply.mails[0].sender, QStringLiteral("pc01"));
    QCOMPARE(reply.mails[0].subject, QStringLiteral("lunch"));
    QCOMPARE(reply.mails[0].body, QStringLiteral("see you at noon"));
}

void TestServerBrowser::formHasTheControlsAtTheirPositions()
{
    Browser browser;
    QVERIFY(browser.open(mailPage("room2")));
    // Six strings describe the controls by tag, type, name and length of value; the seventh says
    // whether document.all.MailSend is control 5. `press` relies on this order when it writes by
    // position.
    const QVariantList shape =
        browser
            .evaluate("(function(){var f=document.forms.item(0);var r=[];"
                      "for(var i=0;i<f.length;i++){var e=f.elements[i];"
                      "r.push(e.tagName+':'+e.type+':'+e.name+':'+e.value.length);}"
                      "r.push(String(document.all.MailSend===f.elements[5]));return r;})()")
            .toList();
    QCOMPARE(shape.size(), 7);
    QCOMPARE(shape[0].toString(), QStringLiteral("INPUT:text:own:0"));
    QCOMPARE(shape[1].toString(), QStringLiteral("INPUT:text:to:0"));
    QCOMPARE(shape[2].toString(), QStringLiteral("INPUT:text:subject:0"));
    QCOMPARE(shape[3].toString(), QStringLiteral("TEXTAREA:textarea:body:0"));
    // The hidden token follows the four fields, so writing values 0 to 3 leaves it untouched.
    QCOMPARE(shape[4].toString(), QStringLiteral("INPUT:hidden:token:32"));
    QVERIFY(shape[5].toString().startsWith(QStringLiteral("INPUT:submit:MailSend:")));
    QCOMPARE(shape[6].toString(), QStringLiteral("true"));
}

void TestServerBrowser::sendAndPollThroughTheBrowser_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("bodyRead"); // as innerText gives it back, breaks removed
    QTest::newRow("lines joined by CR LF") << "lines"
                                           << "one\r\ntwo\r\n\r\nfour"
                                           << "one\ntwo\n\nfour";
    // The protocol's own markers inside a subject and a body have to come back as text and not
    // split the mail or end the list.
    QTest::newRow("markers") << "a#s#b#c#"
                             << "x#c#y#s#z#WebMailNameEnd#"
                             << "x#c#y#s#z#WebMailNameEnd#";
    QTest::newRow("markup and quotes") << "<script>alert(1)</script>"
                                       << "\"quoted\" & 'single' <b>"
                                       << "\"quoted\" & 'single' <b>";
    QTest::newRow("spaces and blank lines kept") << "  spaced  "
                                                 << "\r\n  indented\r\n\r\n"
                                                 << "\n  indented\n\n";
    QTest::newRow("japanese") << "会員登録します"
                              << "メールを送ります"
                              << "メールを送ります";
}

void TestServerBrowser::sendAndPollThroughTheBrowser()
{
    QFETCH(QString, subject);
    QFETCH(QString, body);
    QFETCH(QString, bodyRead);
    Browser pc01;
    Browser pc02;
    QVERIFY(pc01.open(mailPage()));
    QVERIFY(pc02.open(mailPage()));
    // pc02 presses first so that its name is listed before pc01 writes to it.
    QVERIFY(pc02.press({"pc02"}));
    QVERIFY(pc01.press({"pc01", "pc02", subject, body}));
    QVERIFY(pc02.press({"pc02"}));
    const ReadReply reply = readReply(pc02.innerText());
    QCOMPARE(reply.mails.size(), 1);
    QCOMPARE(reply.mails[0].sender, QStringLiteral("pc01"));
    QCOMPARE(withoutBreaks(reply.mails[0].subject), subject);
    QCOMPARE(withoutBreaks(reply.mails[0].body), bodyRead);
    QCOMPARE(reply.addresses, (QStringList{"pc01", "pc02"}));
    // The page arrived: the next press files nothing twice.
    QVERIFY(pc02.press({"pc02"}));
    QVERIFY(readReply(pc02.innerText()).mails.isEmpty());
}

void TestServerBrowser::refusedSendLeavesAPageToPressAgain()
{
    Browser pc01;
    QVERIFY(pc01.open(mailPage()));
    bool ok = true;
    // A subject of 201 letters is refused as too long. `ok` takes whatever the engine reports and
    // is not checked until the next press.
    QVERIFY(pc01.press({"pc01", "pc01", QString(201, u's'), "b"}, &ok));
    const QString refused = pc01.innerText();
    // The list is still empty: the refused press did not even enter pc01 in it.
    QVERIFY(refused.startsWith(QStringLiteral("#WebMailNameEnd#\n")));
    QVERIFY(refused.contains(QStringLiteral("件名が長すぎます")));
    QVERIFY(!refused.mid(1).contains(QStringLiteral("#s#")));
    // Whatever the engine made of the 400, the page holds the form: the next press works.
    QVERIFY(pc01.press({"pc01"}, &ok));
    QVERIFY(ok);
    QVERIFY(pc01.innerText().startsWith(QStringLiteral("pc01#c##WebMailNameEnd#")));
}

void TestServerBrowser::everyPupilPagePassesAxe_data()
{
    QTest::addColumn<QString>("path");
    // False for the pages that answer with an error status; `open` then expects a failed load,
    // while axe and the heading are checked all the same.
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("heading"); // the page's h1, as the engine reads it
    QTest::newRow("the start page") << "index.php" << true << "ミナセ学習館";
    QTest::newRow("a room's start page for .asp") << "room2/index.asp" << true << "ミナセ学習館";
    QTest::newRow("the lesson's first page") << "lesson/" << true << "Webの安全な使い方";
    QTest::newRow("the offer") << "room2/lesson/offer.html" << true << "おめでとうございます！";
    QTest::newRow("the trap") << "lesson/send_spam_mail.html" << true << "ここは学習用のページです";
    QTest::newRow("told the teacher") << "lesson/report.html" << true << "先生に知らせました";
    QTest::newRow("the mail page for .asp")
        << "room2/webmail/webmail.asp" << true << "ミナセ学習館 メール";
    QTest::newRow("a room nobody made") << "room9/index.php" << false << "部屋がありません";
    QTest::newRow("a page that is not there")
        << "nothing.html" << false << "ページが見つかりません";
}

void TestServerBrowser::everyPupilPagePassesAxe()
{
    QFETCH(QString, path);
    QFETCH(bool, found);
    QFETCH(QString, heading);
    Browser browser;
    QVERIFY(browser.open(
        QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server->port()).arg(path)), found));
    QCOMPARE(browser.evaluate("document.querySelector('h1').innerText").toString(), heading);
}

// Qt WebEngine needs a GUI application object, which QTEST_GUILESS_MAIN would not create.
QTEST_MAIN(TestServerBrowser)
#include "tst_server_browser.moc"
