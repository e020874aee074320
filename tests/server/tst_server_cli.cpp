// The real pelirow-server binary given bad options or unusable inputs: a clear message, a
// non-zero exit, and nothing created or changed.
#include "ServerTestKit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace servertest;

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run runServer(const QStringList& args)
{
    QProcess process;
    process.start(ServerProcess::binary(), args);
    Run run;
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

class TestServerCli : public QObject {
    Q_OBJECT
private slots:
    void helpExplainsTheOptions();
    void badCommandLines_data();
    void badCommandLines();
    void unusableInputs_data();
    void unusableInputs();
    void portInUse();
    void dataFolderInUse();
};

void TestServerCli::helpExplainsTheOptions()
{
    const Run run = runServer({"--help"});
    QCOMPARE(run.exitCode, 0);
    for (const char* option :
         {"--listen ADDRESS:PORT", "--data FOLDER", "--addresses FILE", "--help"})
        QVERIFY2(run.out.contains(option), option);
}

void TestServerCli::badCommandLines_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"--verbose"} << "unknown option '--verbose'";
    QTest::newRow("missing value") << QStringList{"--listen"} << "--listen needs a value";
    QTest::newRow("port out of range")
        << QStringList{"--listen", "127.0.0.1:70000"} << "0 to 65535";
    QTest::newRow("host name instead of address")
        << QStringList{"--listen", "server:80"} << "not a numeric IP address";
    QTest::newRow("stray argument") << QStringList{"start"} << "unexpected argument 'start'";
}

void TestServerCli::badCommandLines()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    const Run run = runServer(args + QStringList{"--data", data});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(run.err.contains("--help"));
    QVERIFY(!QFileInfo::exists(data));
}

void TestServerCli::unusableInputs_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("data folder is a file") << "data-file"
                                           << "cannot use data folder";
    QTest::newRow("store is not a database") << "garbage-db"
                                             << "cannot be used";
    QTest::newRow("addresses file missing") << "no-addresses"
                                            << "cannot be read";
    QTest::newRow("address too long in the file") << "bad-addresses"
                                                  << "addresses.txt:2:";
}

void TestServerCli::unusableInputs()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QString data = dir.filePath("data");
    QStringList args{"--listen", "127.0.0.1:0"};
    QByteArray garbage;
    if (setup == "data-file") {
        QFile f(data);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (setup == "garbage-db") {
        QVERIFY(QDir().mkpath(data));
        QFile f(data + "/pelirow.db");
        QVERIFY(f.open(QIODevice::WriteOnly));
        garbage = QByteArray(4096, '\x5a');
        f.write(garbage);
    } else if (setup == "no-addresses") {
        args << "--addresses" << dir.filePath("missing.txt");
    } else {
        QFile f(dir.filePath("addresses.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("pc01\nthis-name-is-far-too-long\n");
        args << "--addresses" << dir.filePath("addresses.txt");
    }
    const Run run = runServer(args + QStringList{"--data", data});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(!run.err.contains("listening on"));
    if (!garbage.isEmpty()) {
        QFile f(data + "/pelirow.db");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), garbage);
    }
}

void TestServerCli::portInUse()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    const QString where = QStringLiteral("127.0.0.1:%1").arg(taken.serverPort());
    const Run run = runServer({"--listen", where, "--data", dir.filePath("data")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("cannot listen on " + where), qPrintable(run.err));
}

void TestServerCli::dataFolderInUse()
{
    QTemporaryDir dir;
    ServerProcess first(dir.path());
    QVERIFY(first.start());
    const Run second = runServer({"--listen", "127.0.0.1:0", "--data", dir.path()});
    QCOMPARE(second.exitCode, 1);
    QVERIFY2(second.err.contains("in use by another pelirow-server"), qPrintable(second.err));
    QCOMPARE(first.stop(), 0);
}

QTEST_GUILESS_MAIN(TestServerCli)
#include "tst_server_cli.moc"
