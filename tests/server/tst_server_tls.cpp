// pelirow-server over HTTPS: the real binary with a throwaway self-signed certificate, spoken to
// through QSslSocket that trusts that certificate alone. The HTTP behaviour is the plain
// server's; what is checked here is that it all holds inside TLS, and that whatever is not TLS
// gets nothing and harms nothing.
#include "ServerTestKit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

using namespace servertest;

namespace {

// Upper bound in milliseconds for one blocking wait, not for a whole test. Loops that wait
// repeatedly get the full 15 s again after each arrival of data.
constexpr int kWaitMs = 15000;

using Run = ProgramRun;

// The real binary on 127.0.0.1, port picked by the kernel, with the given extra arguments.
class ServerRun {
public:
    // Only stores the arguments. No process exists until start(), and port() and scheme() mean
    // nothing before that has returned true.
    ServerRun(QString dataFolder, QStringList extraArgs)
        : m_dataFolder(std::move(dataFolder)), m_extraArgs(std::move(extraArgs))
    {
    }
    ~ServerRun()
    {
        // A failed check leaves its test function at once, so the server can still be alive here.
        // Its exit code no longer matters, hence kill() instead of the orderly stop().
        if (running()) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    // Waits for the "listening on" line; `scheme` is what it names, http or https.
    bool start()
    {
        // The log is standard error: waiting for output waits for it.
        m_process.setReadChannel(QProcess::StandardError);
        m_process.start(ServerProcess::binary(),
                        QStringList{"--listen", "127.0.0.1:0", "--data", m_dataFolder} +
                            m_extraArgs);
        if (!m_process.waitForStarted(kWaitMs))
            return false;
        static const QRegularExpression listening(
            QStringLiteral("listening on (https?)://127\\.0\\.0\\.1:(\\d+)/"));
        // The whole log is searched again on each pass, since the line may be split over several
        // reads. The wait fails when the process exits or stays silent too long, so a server that
        // refuses its arguments makes start() return false.
        for (;;) {
            const auto match = listening.match(QString::fromUtf8(log()));
            if (match.hasMatch()) {
                m_scheme = match.captured(1);
                m_port = match.captured(2).toUShort();
                return true;
            }
            if (!m_process.waitForReadyRead(kWaitMs))
                return false;
        }
    }
    quint16 port() const { return m_port; }
    QString scheme() const { return m_scheme; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    QProcess& process() { return m_process; }

    // SIGTERM and wait: the exit code, or -1.
    int stop()
    {
        // A server that has already ended, or was told to end by the test itself, can still be
        // passed through here: the signal is skipped and the exit code is simply collected.
        if (running()) {
            m_process.terminate();
            if (!m_process.waitForFinished(kWaitMs))
                return -1;
        }
        log();
        // The exit code has no meaning after a crash, so a crash is reported as -1, like a
        // timeout.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    // QProcess hands out each byte once, so what is read is added to m_log and the whole text so
    // far is returned. Standard error must be read through here alone: text taken elsewhere would
    // be lost to start(), waitForLog() and the check for the private key in cleanup().
    QByteArray log()
    {
        m_log += m_process.readAllStandardError();
        return m_log;
    }

    // Waits until the log holds `text`.
    bool waitForLog(const QByteArray& text)
    {
        // The text is looked for before waiting, as it may already have been read. After a failed
        // wait the log is read once more, to catch output that came just before the process ended.
        while (!log().contains(text))
            if (!m_process.waitForReadyRead(kWaitMs))
                return log().contains(text);
        return true;
    }

private:
    QString m_dataFolder;
    QStringList m_extraArgs;
    QProcess m_process;
    QByteArray m_log;
    QString m_scheme;
    quint16 m_port = 0;
};

// One keep-alive connection: TLS trusting only `ca` when it is given, plain TCP otherwise.
class Connection {
public:
    // Neither branch reports failure: the results of the waits are dropped, and callers must ask
    // ready(). A null certificate, the default, selects plain TCP.
    explicit Connection(quint16 port, const QSslCertificate& ca = QSslCertificate())
    {
        if (ca.isNull()) {
            m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
            m_socket.waitForConnected(kWaitMs);
            return;
        }
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // Replaces the system's list of authorities instead of adding to it. The self-signed
        // certificate is its own issuer, so a server showing any other certificate fails the
        // handshake.
        configuration.setCaCertificates({ca});
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        m_socket.setSslConfiguration(configuration);
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        m_socket.waitForEncrypted(kWaitMs);
    }

    bool ready() const
    {
        // A TLS socket counts as connected at TCP level before its handshake is done, so it must
        // be encrypted as well. A plain one stays in UnencryptedMode and needs the connection
        // alone.
        return m_socket.state() == QAbstractSocket::ConnectedState &&
               (m_socket.mode() == QSslSocket::UnencryptedMode || m_socket.isEncrypted());
    }
    QSslSocket& socket() { return m_socket; }

    // Sends the bytes exactly as given, so that tests can also send malformed requests. On a
    // connection that is not ready it returns an untouched HttpReply, without an error of its own.
    HttpReply exchange(const QByteArray& raw)
    {
        HttpReply reply;
        if (!ready())
            return reply;
        m_socket.write(raw);
        // Gives up quietly when the server stops taking bytes. It may answer and hang up before a
        // large body is through, and that reply must still be read below.
        while (m_socket.bytesToWrite() > 0 && ready())
            if (!m_socket.waitForBytesWritten(kWaitMs))
                break;
        readReply(reply);
        return reply;
    }
    // HTTP/1.1 keeps the connection open unless told otherwise, so successive calls on one object
    // share one connection and one handshake.
    HttpReply get(const QByteArray& target)
    {
        return exchange("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    // The body must already be form-encoded; nothing is escaped here. The length counts bytes:
    // "password=Kirsikka-puu+7" is sent with Content-Length 23.
    HttpReply post(const QByteArray& target, const QByteArray& body)
    {
        return exchange("POST " + target +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                        "application/x-www-form-urlencoded\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    // True once the server has closed the connection.
    bool waitClosed()
    {
        // The state is asked first because waiting for a disconnect that has already happened does
        // not succeed. It is asked again afterwards in case the wait returned false although the
        // socket did close.
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            return true;
        return m_socket.waitForDisconnected(kWaitMs) ||
               m_socket.state() == QAbstractSocket::UnconnectedState;
    }

private:
    // More bytes into m_pending; false when none can come.
    bool fill()
    {
        // Bytes that came in during an earlier wait are already buffered, and waiting for new ones
        // could then block for nothing. The second look at the buffer keeps data that arrived
        // together with the close.
        if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(kWaitMs) &&
            m_socket.bytesAvailable() == 0)
            return false;
        m_pending += m_socket.readAll();
        return true;
    }

    void readReply(HttpReply& reply)
    {
        // The callback appends to the very buffer that is passed as the first argument, so the two
        // must stay the same object.
        readHttpReply(m_pending, reply, false, [this] { return fill(); });
    }

    QSslSocket m_socket;
    // Bytes received and not yet taken by a reply. It belongs to the connection, not to one call,
    // so it carries over from one exchange to the next.
    QByteArray m_pending;
};

// One classroom computer's mail page on its own HTTPS connection.
class SecurePupil {
public:
    // Connects and shakes hands at once; the address is only remembered. Check
    // connection().ready() before use.
    SecurePupil(quint16 port, const QSslCertificate& ca, QString address)
        : m_connection(port, ca), m_address(std::move(address))
    {
    }
    Connection& connection() { return m_connection; }
    const HttpReply& lastReply() const { return m_reply; }

    // Must come before the first poll() or send(): press() builds its request from the form in
    // m_page, which is filled here.
    ReadReply load()
    {
        m_reply = m_connection.get(kPage);
        m_page = parseMailPage(m_reply.body);
        return readReply(m_page.text);
    }
    // Presses the button with only the pupil's own address filled in. send() gives the same
    // address first and then recipient, subject and text; the values go by position, so their
    // order matters.
    ReadReply poll() { return press({m_address}); }
    ReadReply send(const QString& to, const QString& subject, const QString& body)
    {
        return press({m_address, to, subject, body});
    }

private:
    static constexpr const char* kPage = "/webmail/webmail.php";

    ReadReply press(const QStringList& values)
    {
        m_reply = m_connection.post(actionPath(kPage, m_page), pressBody(m_page, values));
        // The answer is itself a page with the next form, so it replaces the old one and the
        // following press is built from it.
        m_page = parseMailPage(m_reply.body);
        return readReply(m_page.text);
    }

    Connection m_connection;
    QString m_address;
    MailPage m_page;
    HttpReply m_reply;
};

} // namespace

// Qt Test calls initTestCase() once, and init() and cleanup() around each row of a test that has a
// _data function. The tests start the server themselves, since its arguments differ between them;
// cleanup() stops it.
class TestServerTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pagesOverHttpsKeepTheConnection_data();
    void pagesOverHttpsKeepTheConnection();
    void mailGoesBetweenPupilsOverHttps();
    void protocolVersions_data();
    void protocolVersions();
    void whatIsNotTlsGetsNoPage_data();
    void whatIsNotTlsGetsNoPage();
    void brokenRequestsInsideTls_data();
    void brokenRequestsInsideTls();
    void stopClosesIdleConnectionsPromptly();
    void cookiesAreSecureOnlyOverHttps_data();
    void cookiesAreSecureOnlyOverHttps();
    void handshakesThatNeverFinishAreBounded();
    void helpNamesTheTlsOptions();
    void unusableTlsFilesAreRefused_data();
    void unusableTlsFilesAreRefused();

private:
    // Path inside the folder of certificates and keys. The name "." gives that folder itself,
    // which one of the refusal rows uses.
    QString file(const QString& name) const { return m_files.filePath(name); }
    QStringList tlsArgs() const
    {
        return {"--tls-cert", file("cert.pem"), "--tls-key", file("key.pem")};
    }
    // A TLS server on a fresh data folder.
    bool startServer(const QStringList& extraArgs);
    // Needs a server: m_server is null until startServer() has been called.
    quint16 port() const { return m_server->port(); }

    // Lives for the whole run, as making RSA keys is slow, whereas m_data below is new for each
    // test row.
    QTemporaryDir m_files;
    // Plays both parts: the certificate the server shows and the only one the clients trust.
    QSslCertificate m_ca;
    QByteArray m_keySecret; // a line of the private key that must never be printed
    std::unique_ptr<QTemporaryDir> m_data;
    // Stays null in tests that run the program to its end through runProgram(), so cleanup() has
    // to allow for that.
    std::unique_ptr<ServerRun> m_server;
};

void TestServerTls::initTestCase()
{
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS backend here");
    QVERIFY(m_files.isValid());
    // Makes a self-signed certificate, valid for one day, with a new RSA key. The option -nodes
    // leaves the key without a passphrase; the result is false when openssl is missing or fails.
    auto makePair = [&](const QString& cert, const QString& key, const QString& subject,
                        const QStringList& more) {
        const Run run =
            runProgram("openssl", QStringList{"req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                              "-subj", subject, "-days", "1", "-keyout", file(key),
                                              "-out", file(cert)} +
                                      more);
        return run.exitCode == 0;
    };
    QVERIFY2(makePair("cert.pem", "key.pem", "/CN=127.0.0.1",
                      {"-addext", "subjectAltName=IP:127.0.0.1"}),
             "openssl could not make a certificate");
    QVERIFY(makePair("other-cert.pem", "other-key.pem", "/CN=other", {}));
    QVERIFY(QFile::setPermissions(file("key.pem"), QFile::ReadOwner | QFile::WriteOwner));
    // The same key as key.pem, only encrypted. It would match cert.pem, so the passphrase is the
    // one reason left for the server to refuse it.
    QCOMPARE(runProgram("openssl", {"pkey", "-in", file("key.pem"), "-aes256", "-passout",
                                    "pass:vaikea-arvata", "-out", file("locked-key.pem")})
                 .exitCode,
             0);
    // A sound key of another kind than the RSA certificate, for the mismatch between key types.
    QCOMPARE(runProgram("openssl", {"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out",
                                    file("ec-key.pem")})
                 .exitCode,
             0);
    QFile empty(file("empty.pem"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();

    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(file("cert.pem"));
    QCOMPARE(certificates.size(), 1);
    m_ca = certificates.first();
    QFile key(file("key.pem"));
    QVERIFY(key.open(QIODevice::ReadOnly));
    // Item 0 is the BEGIN line, so item 1 is the first line of the encoded key itself.
    m_keySecret = key.readAll().split('\n').value(1);
    // An empty string is contained in any text, and a very short one could turn up by chance.
    // Either would make the searches for the secret meaningless.
    QVERIFY(m_keySecret.size() > 40);
}

void TestServerTls::init()
{
    m_data = std::make_unique<QTemporaryDir>();
    QVERIFY(m_data->isValid());
}

void TestServerTls::cleanup()
{
    // Holds for each test that leaves its server running: SIGTERM must end it with exit code 0, or
    // the test fails here.
    if (m_server && m_server->running())
        QCOMPARE(m_server->stop(), 0);
    if (m_server)
        QVERIFY2(!m_server->log().contains(m_keySecret), "the private key was printed");
    // The server goes before its data folder, so that the folder is not deleted under a process
    // still using it. If a check above fails, neither line is reached; the next init() and
    // startServer() then replace the old objects.
    m_server.reset();
    m_data.reset();
}

bool TestServerTls::startServer(const QStringList& extraArgs)
{
    // Assigning a new ServerRun destroys any earlier one, whose destructor kills a process still
    // alive. The room "room2" is always configured, since one row of the page test asks for
    // /room2/index.php.
    m_server = std::make_unique<ServerRun>(m_data->path(),
                                           extraArgs + roomArgs(m_data->path(), {"room2"}));
    return m_server->start();
}

void TestServerTls::pagesOverHttpsKeepTheConnection_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("contains");
    QTest::newRow("start page") << QByteArray("/index.php") << "href=\"lesson/\"";
    QTest::newRow("room start page") << QByteArray("/room2/index.php") << "ミナセ学習館";
    QTest::newRow("mail page") << QByteArray("/webmail/webmail.php") << "id=\"mail\"";
    QTest::newRow("lesson") << QByteArray("/lesson/") << "offer.html";
}

void TestServerTls::pagesOverHttpsKeepTheConnection()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, contains);
    QVERIFY(startServer(tlsArgs()));
    QCOMPARE(m_server->scheme(), QStringLiteral("https"));

    Connection connection(port(), m_ca);
    QVERIFY2(connection.ready(), qPrintable(connection.socket().errorString()));
    // Being encrypted is not enough: this shows that the certificate was verified without errors.
    QVERIFY(connection.socket().sslHandshakeErrors().isEmpty());
    const QSsl::SslProtocol protocol = connection.socket().sessionProtocol();
    QVERIFY2(protocol == QSsl::TlsV1_2 || protocol == QSsl::TlsV1_3, "older than TLS 1.2");
    QCOMPARE(connection.socket().peerCertificate(), m_ca);

    // The second round is what proves keep-alive: it uses the same socket, and would fail had the
    // server closed it after the first reply.
    for (int round = 0; round < 2; ++round) {
        const HttpReply reply = connection.get(path);
        QCOMPARE(reply.status, 200);
        QVERIFY2(QString::fromUtf8(reply.body).contains(contains), reply.body.left(300));
        QVERIFY(!reply.closed);
        QVERIFY(connection.ready());
    }
}

void TestServerTls::mailGoesBetweenPupilsOverHttps()
{
    QVERIFY(startServer(tlsArgs()));
    SecurePupil pc01(port(), m_ca, "pc01");
    SecurePupil pc02(port(), m_ca, "pc02");
    QVERIFY(pc01.connection().ready());
    QVERIFY(pc02.connection().ready());
    QVERIFY(pc01.load().hasAddressSection);
    QVERIFY(pc02.load().hasAddressSection);
    // pc02 has loaded its page by now but is not listed: loading alone does not make an address
    // known. It appears in the next poll of pc01, after pc02 has pressed send.
    QCOMPARE(pc01.poll().addresses, QStringList{"pc01"});
    QCOMPARE(pc01.lastReply().status, 200);

    pc02.send("pc01", "lunch", "see you at noon");
    QCOMPARE(pc02.lastReply().status, 200);
    const ReadReply reply = pc01.poll();
    QCOMPARE(pc01.lastReply().status, 200);
    QCOMPARE(reply.addresses, (QStringList{"pc01", "pc02"}));
    QCOMPARE(reply.mails.size(), 1);
    QCOMPARE(reply.mails[0].sender, QStringLiteral("pc02"));
    QCOMPARE(reply.mails[0].subject, QStringLiteral("lunch"));
    QCOMPARE(reply.mails[0].body, QStringLiteral("see you at noon"));
    // A mail is handed over once: the poll that returned it leaves nothing for this one.
    QVERIFY(pc01.poll().mails.isEmpty());
    // Every press went over the connection each pupil opened first.
    QVERIFY(pc01.connection().ready());
    QVERIFY(pc02.connection().ready());
}

void TestServerTls::protocolVersions_data()
{
    QTest::addColumn<QString>("version"); // openssl s_client's option
    QTest::addColumn<bool>("accepted");
    QTest::newRow("TLS 1.0") << "-tls1" << false;
    QTest::newRow("TLS 1.1") << "-tls1_1" << false;
    QTest::newRow("TLS 1.2") << "-tls1_2" << true;
    QTest::newRow("TLS 1.3") << "-tls1_3" << true;
}

void TestServerTls::protocolVersions()
{
    QFETCH(QString, version);
    QFETCH(bool, accepted);
    QVERIFY(startServer(tlsArgs()));
    // The client's own floor is lowered so that it is the server that decides.
    const Run run = runProgram(
        "openssl", {"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(port()), version,
                    "-cipher", "DEFAULT@SECLEVEL=0", "-CAfile", file("cert.pem")});
    const QString out = QString::fromUtf8(run.out);
    if (accepted) {
        // Four things together make an accepted handshake: a normal exit, a certificate verified
        // against cert.pem, no compression, and a cipher agreed on, as "New, (NONE)" is what
        // s_client prints without one.
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(out.contains("Verify return code: 0 (ok)"), qPrintable(out));
        QVERIFY2(out.contains("Compression: NONE"), qPrintable(out));
        QVERIFY2(!out.contains("New, (NONE)"), qPrintable(out));
    } else {
        // Depending on how the handshake breaks off, s_client shows it by its exit code or by the
        // missing cipher, so either will do. The server's log then confirms that the attempt
        // reached it and failed there.
        QVERIFY2(run.exitCode != 0 || out.contains("New, (NONE)"), qPrintable(out));
        QVERIFY2(m_server->waitForLog("tls handshake failed"), m_server->log());
    }
    // A refused handshake must not disturb the next client, so an ordinary request follows in the
    // accepted and the refused rows alike.
    Connection after(port(), m_ca);
    QCOMPARE(after.get("/index.php").status, 200);
}

void TestServerTls::whatIsNotTlsGetsNoPage_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("logged"); // in the server's log; empty: nothing to check
    QTest::newRow("plain GET") << QByteArray("GET /index.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                               << QByteArray("tls handshake failed");
    QTest::newRow("plain POST of a mail page")
        << QByteArray("POST /webmail/webmail.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Content-Length: 8\r\n\r\nown=pc01")
        << QByteArray("tls handshake failed");
    QTest::newRow("a TLS record head then noise")
        << QByteArray("\x16\x03\x01\x00\x05\xff\xff\xff\xff\xff", 10)
        << QByteArray("tls handshake failed");
    QTest::newRow("nothing at all") << QByteArray() << QByteArray();
}

void TestServerTls::whatIsNotTlsGetsNoPage()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, logged);
    QVERIFY(startServer(tlsArgs()));
    {
        QTcpSocket plain;
        plain.connectToHost(QStringLiteral("127.0.0.1"), port());
        QVERIFY(plain.waitForConnected(kWaitMs));
        QByteArray received;
        // The row without data connects and leaves at once. It has no log line to wait for, so it
        // only shows that the server survives this.
        if (sent.isEmpty()) {
            plain.disconnectFromHost();
        } else {
            plain.write(sent);
            // The server hangs up: no waiting on a timeout of its own.
            while (plain.state() == QAbstractSocket::ConnectedState &&
                   plain.waitForReadyRead(kWaitMs))
                received += plain.readAll();
            // When the server closes, the wait above returns false and may leave bytes unread;
            // they are fetched here so that the checks below see them.
            received += plain.readAll();
            // Tells the two ends of the loop apart: after a mere timeout the socket would still be
            // connected.
            QCOMPARE(plain.state(), QAbstractSocket::UnconnectedState);
        }
        // Even an error reply in plain HTTP would be caught, not just a page.
        QVERIFY2(!received.contains("HTTP/"), received.constData());
        QVERIFY(!received.contains("<html"));
    }
    if (!logged.isEmpty())
        QVERIFY2(m_server->waitForLog(logged), m_server->log());
    QVERIFY(m_server->running());
    Connection after(port(), m_ca);
    const HttpReply reply = after.get("/index.php");
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.body.contains("href=\"lesson/\""));
}

void TestServerTls::brokenRequestsInsideTls_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("status");
    QTest::newRow("not HTTP") << QByteArray("NOT HTTP AT ALL\r\n\r\n") << 400;
    QTest::newRow("head too large")
        << QByteArray("GET / HTTP/1.1\r\nX-Big: " + QByteArray(20000, 'a') + "\r\n\r\n") << 431;
    // Refused at its head; what follows is drained before the connection closes.
    QTest::newRow("body too large")
        << QByteArray("POST /webmail/webmail.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: 10000000\r\n\r\nown=" +
                      QByteArray(100000, 'x'))
        << 413;
}

void TestServerTls::brokenRequestsInsideTls()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, status);
    QVERIFY(startServer(tlsArgs()));
    {
        Connection connection(port(), m_ca);
        QVERIFY(connection.ready());
        const HttpReply reply = connection.exchange(raw);
        QCOMPARE(reply.status, status);
        // After a broken request the reply must announce or show the end of the connection, and
        // the next line waits until it is really closed.
        QVERIFY(reply.closed);
        QVERIFY(connection.waitClosed());
    }
    Connection after(port(), m_ca);
    QCOMPARE(after.get("/webmail/webmail.php").status, 200);
}

void TestServerTls::stopClosesIdleConnectionsPromptly()
{
    QVERIFY(startServer(tlsArgs()));
    // Idle after a reply, idle straight after the handshake, and never started TLS at all.
    Connection afterReply(port(), m_ca);
    QCOMPARE(afterReply.get("/").status, 200);
    Connection afterHandshake(port(), m_ca);
    QVERIFY(afterHandshake.ready());
    // Without a certificate this is a plain connection, so ready() only means that TCP is
    // connected; the server is left waiting for a handshake.
    Connection noHandshake(port());
    QVERIFY(noHandshake.ready());

    // Signals the process directly because stop() would block in its wait, and the client sockets
    // need a running event loop to answer. QTest::qWaitFor() keeps that loop turning.
    m_server->process().terminate();
    // The clients keep reading meanwhile, so that they can answer the server's close_notify.
    // The server's own last resort ends the loop after 5 s: it must finish well before that.
    QVERIFY(QTest::qWaitFor([&] { return !m_server->running(); }, 3000));
    // The process has ended by now, so this sends no signal and only fetches the exit code.
    QCOMPARE(m_server->stop(), 0);
    QVERIFY(m_server->log().contains("pelirow-server: stopped"));
    for (Connection* connection : {&afterReply, &afterHandshake, &noHandshake})
        QVERIFY(connection->waitClosed());
}

void TestServerTls::cookiesAreSecureOnlyOverHttps_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("https") << true;
    QTest::newRow("http") << false;
}

void TestServerTls::cookiesAreSecureOnlyOverHttps()
{
    QFETCH(bool, tls);
    // The space is deliberate: the sign-in form below has to carry it as "+", so form decoding is
    // covered too.
    const QByteArray password = "Kirsikka-puu 7";
    // Runs the program once to its end on the same data folder, with the password on standard
    // input. This has to happen before the server starts, which then finds it there.
    const Run set =
        runProgram(ServerProcess::binary(), {"--data", m_data->path(), "--set-teacher-password"},
                   password + "\n");
    QCOMPARE(set.exitCode, 0);
    QVERIFY(startServer(tls ? tlsArgs() : QStringList()));
    QCOMPARE(m_server->scheme(), tls ? QStringLiteral("https") : QStringLiteral("http"));

    Connection connection(port(), tls ? m_ca : QSslCertificate());
    QVERIFY(connection.ready());
    const HttpReply page = connection.get("/teacher/");
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.contains("name=\"password\""));
    // The page warns of a plain connection, and only then.
    QCOMPARE(QString::fromUtf8(page.body).contains("暗号化されていません"), !tls);

    const HttpReply signedIn = connection.post("/teacher/sign-in", "password=Kirsikka-puu+7");
    QCOMPARE(signedIn.status, 303);
    const QByteArray cookie = signedIn.headers.value("set-cookie");
    QVERIFY2(cookie.startsWith("pelirow_teacher="), cookie.constData());
    QVERIFY(cookie.contains("HttpOnly"));
    // Compared with tls instead of merely required: the attribute must be there over HTTPS and
    // missing over HTTP, where a browser would not send such a cookie back.
    QCOMPARE(cookie.contains("; Secure"), tls);
    // The computer's cookie as well; and over HTTPS browsers are told to keep to it.
    const HttpReply mailPage = connection.get("/webmail/webmail.php");
    const QByteArray computer = mailPage.headers.value("set-cookie");
    QVERIFY2(computer.startsWith("pelirow_pc="), computer.constData());
    QCOMPARE(computer.contains("; Secure"), tls);
    // The value is one year in seconds, 365 x 86400. Over plain HTTP the header must be absent,
    // which value() turns into an empty array.
    QCOMPARE(mailPage.headers.value("strict-transport-security"),
             tls ? QByteArray("max-age=31536000") : QByteArray());
}

void TestServerTls::handshakesThatNeverFinishAreBounded()
{
    QVERIFY(startServer(tlsArgs()));
    // One computer opens connections and never begins a handshake: its share is held...
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 64; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        // Binding to another loopback address makes these 64 connections come from a different
        // computer in the server's eyes than the tests' usual 127.0.0.1.
        QVERIFY(socket->bind(QHostAddress(QStringLiteral("127.0.0.9"))));
        socket->connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(socket->waitForConnected(kWaitMs));
        silent.push_back(std::move(socket));
    }
    // ...and the next from it is closed at once, without a word.
    QTcpSocket more;
    QVERIFY(more.bind(QHostAddress(QStringLiteral("127.0.0.9"))));
    more.connectToHost(QHostAddress::LocalHost, port());
    // Connecting still succeeds for the 65th, as the system completes the TCP connection before
    // the server can turn it away. The refusal shows only as the close that follows.
    QVERIFY(more.waitForConnected(kWaitMs));
    QVERIFY(more.state() == QAbstractSocket::UnconnectedState || more.waitForDisconnected(kWaitMs));
    QCOMPARE(more.readAll(), QByteArray());
    // Other computers are served meanwhile.
    Connection other(port(), m_ca);
    QVERIFY(other.ready());
    QCOMPARE(other.get("/").status, 200);
    // A connection that never begins its handshake is closed after the handshake's deadline.
    QVERIFY(silent.front()->state() == QAbstractSocket::UnconnectedState ||
            silent.front()->waitForDisconnected(30000));
    // The cap reached is told once in the log.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->log().contains("TLS handshakes under way"), kWaitMs);
}

void TestServerTls::helpNamesTheTlsOptions()
{
    const Run run = runProgram(ServerProcess::binary(), {"--help"});
    QCOMPARE(run.exitCode, 0);
    // The closing bracket ties this to the usage line, where both options stand together; the next
    // two checks, with their surrounding spaces, match the list of options.
    QVERIFY2(run.out.contains("--tls-cert FILE --tls-key FILE]"), run.out.constData());
    QVERIFY(run.out.contains("  --tls-cert FILE  "));
    QVERIFY(run.out.contains("  --tls-key FILE  "));
    QVERIFY(run.out.contains("HTTPS"));
}

void TestServerTls::unusableTlsFilesAreRefused_data()
{
    // Names are of files made in initTestCase; "missing.pem" is never made.
    QTest::addColumn<QStringList>("args");
    // The rows expect 2 when the options themselves do not fit together, and 1 when the options
    // are in order but a file cannot be used.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("certificate without key")
        << QStringList{"--tls-cert", "cert.pem"} << 2 << "--tls-cert needs --tls-key";
    QTest::newRow("key without certificate")
        << QStringList{"--tls-key", "key.pem"} << 2 << "--tls-key needs --tls-cert";
    QTest::newRow("certificate given twice")
        << QStringList{"--tls-cert", "cert.pem", "--tls-cert", "cert.pem", "--tls-key", "key.pem"}
        << 2 << "--tls-cert given twice";
    QTest::newRow("missing certificate")
        << QStringList{"--tls-cert", "missing.pem", "--tls-key", "key.pem"} << 1
        << "missing.pem: cannot be read";
    QTest::newRow("missing key") << QStringList{"--tls-cert", "cert.pem", "--tls-key",
                                                "missing.pem"}
                                 << 1 << "missing.pem: cannot be read";
    QTest::newRow("certificate is a folder")
        << QStringList{"--tls-cert", ".", "--tls-key", "key.pem"} << 1 << "cannot be read";
    // Both files are valid by themselves, so this is found only by comparing them. The message is
    // cut after "in" because the path of the certificate follows, which differs from run to run.
    QTest::newRow("key of another certificate")
        << QStringList{"--tls-cert", "cert.pem", "--tls-key", "other-key.pem"} << 1
        << "other-key.pem: the key does not match the certificate in";
    QTest::newRow("key of another type")
        << QStringList{"--tls-cert", "cert.pem", "--tls-key", "ec-key.pem"} << 1
        << "ec-key.pem: the key does not match the certificate in";
    // The certificate is complained of first, so the message names key.pem although both files are
    // wrong.
    QTest::newRow("files swapped") << QStringList{"--tls-cert", "key.pem", "--tls-key", "cert.pem"}
                                   << 1 << "key.pem: holds no PEM certificate";
    QTest::newRow("empty key") << QStringList{"--tls-cert", "cert.pem", "--tls-key", "empty.pem"}
                               << 1 << "empty.pem: holds no PEM private key";
    QTest::newRow("key behind a passphrase")
        << QStringList{"--tls-cert", "cert.pem", "--tls-key", "locked-key.pem"} << 1
        << "locked-key.pem: the key is protected by a passphrase";
}

void TestServerTls::unusableTlsFilesAreRefused()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // Turns file names into full paths and leaves options alone. The rows cannot do this
    // themselves without fixing paths in the table, so their messages hold just the end of the
    // path, as in "missing.pem: cannot be read".
    for (QString& arg : args)
        if (!arg.startsWith("--"))
            arg = file(arg);
    // A folder that does not exist yet, unlike m_data itself, so that the last check can tell
    // whether the program got as far as creating it.
    const QString data = m_data->filePath("data");
    // No terminal and no input: a passphrase prompt would fail rather than wait.
    const Run run = runProgram(ServerProcess::binary(),
                               QStringList{"--listen", "127.0.0.1:0", "--data", data} + args);
    const QString err = QString::fromUtf8(run.err);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(err.contains(message), qPrintable(err));
    QVERIFY(err.startsWith("pelirow-server: "));
    QVERIFY(!err.contains("listening"));
    // The check in cleanup() covers only servers started through m_server, which is null here, so
    // both output streams are searched for the key at this point.
    QVERIFY(!run.err.contains(m_keySecret));
    QVERIFY(!run.out.contains(m_keySecret));
    QVERIFY2(!QFileInfo::exists(data), "the data folder was made");
}

// Runs without a display: the tests need an event loop for sockets and processes, but no windows.
QTEST_GUILESS_MAIN(TestServerTls)
#include "tst_server_tls.moc"
