/*
 * Starts the built program as a process of its own and watches it from outside, through the
 * requests that reach a loopback server and through the state of the process. One test writes
 * url.txt and waits for the start page and then the mail page to be fetched; the other leaves the
 * file out and checks that the program stays up.
 */
#include "LoopbackHttpServer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The program itself, started in a folder whose url.txt names a start page on a loopback
// server of the test's own.
class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void opensTheStartPageAndTheMailPage();
    void startsWithoutUrlFileAndKeepsRunning();

private:
    static bool Requested(const LoopbackHttpServer& server, const QByteArray& method,
                          const QByteArray& path);
};

// Method and path must both match exactly; a path with a query added would not count.
bool TestProgram::Requested(const LoopbackHttpServer& server, const QByteArray& method,
                            const QByteArray& path)
{
    return std::any_of(server.requests.begin(), server.requests.end(),
                       [&](const HttpRequest& r) { return r.method == method && r.path == path; });
}

void TestProgram::opensTheStartPageAndTheMailPage()
{
    // Serves just two pages and answers 404 to the rest, so a wrongly derived mail address never
    // counts as the expected request.
    LoopbackHttpServer server([](const HttpRequest& request) -> HttpResponse {
        if (request.path == "/room1/index.php")
            return {200, "<html><body><h1>start page</h1></body></html>"};
        if (request.path == "/room1/webmail/webmail.php")
            return {200, "<html><body><div>#WebMailNameEnd#</div><form method='post'>"
                         "<input><input><input><textarea></textarea>"
                         "<input type='submit' name='MailSend'></form></body></html>"};
        return {404, "", "text/plain"};
    });
    QVERIFY(server.Listen());

    QTemporaryDir dir;
    QFile url(dir.filePath("url.txt"));
    QVERIFY(url.open(QIODevice::WriteOnly));
    url.write(server.Url("/room1/index.php").toUtf8() + "\r\n");
    url.close();

    QProcess pelirow;
    pelirow.setWorkingDirectory(dir.path());
    pelirow.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pelirow.start(QStringLiteral(PELIROW_BINARY), {});
    QVERIFY(pelirow.waitForStarted());

    // The macro keeps handling events while it waits. The long limit is only an upper bound, as
    // the wait ends with the request.
    QTRY_VERIFY_WITH_TIMEOUT(Requested(server, "GET", "/room1/index.php"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(Requested(server, "GET", "/room1/webmail/webmail.php"), 60000);
    QCOMPARE(pelirow.state(), QProcess::Running);

    pelirow.terminate();
    QVERIFY(pelirow.waitForFinished(30000));
}

void TestProgram::startsWithoutUrlFileAndKeepsRunning()
{
    // The error box waits for the pupil; the program must neither crash nor end meanwhile.
    QTemporaryDir dir;
    QProcess pelirow;
    pelirow.setWorkingDirectory(dir.path());
    pelirow.start(QStringLiteral(PELIROW_BINARY), {});
    QVERIFY(pelirow.waitForStarted());
    // False after three seconds means the process has not ended, which is the wanted result.
    QVERIFY(!pelirow.waitForFinished(3000));
    QCOMPARE(pelirow.state(), QProcess::Running);
    pelirow.kill();
    pelirow.waitForFinished(30000);
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
