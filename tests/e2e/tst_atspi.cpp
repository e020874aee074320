#include "ServerTestKit.h"
#include "app/StartAddress.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <utility>

// The pupil's window as a screen reader meets it. The program itself runs on an X server of
// the test's own with Qt's accessibility bridge on, in the D-Bus session the test command
// starts for it (dbus-run-session); a listener like orca (atspi_pupil.py, on python3-pyatspi)
// finds every control by its accessible name, hears new mail announced, writes and sends a mail
// with synthesized keys alone and reads the inbox's rows. The mail goes through the real
// pelirow-server on a loopback port, to and from a classmate's computer on its mail page.
namespace {

// The cores may be busy: the program starts a browser engine. Longer than the reader's own
// deadline, so that its reason for a failure arrives.
constexpr int kWait = 240000;

// Reads the next whole line a process writes; empty when none comes within `timeoutMs` or the
// process ends first.
QString NextLine(QProcess& process, int timeoutMs = kWait)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return {};
        process.waitForReadyRead(200);
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

// Stops a helper process: politely, then for good.
void Stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

} // namespace

class TestAtSpi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void aScreenReaderHearsReadsAndWritesWithKeysAlone();

private:
    QProcessEnvironment Environment() const;

    QTemporaryDir m_home;
    QProcess m_x;
    QString m_display;
};

void TestAtSpi::initTestCase()
{
    // Only in a D-Bus session of the test's own: the activation environment below must not
    // change a desktop's.
    if (qEnvironmentVariable("PELIROW_OWN_DBUS_SESSION") != QLatin1String("1") ||
        !qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        QFAIL("run this test through ctest, which starts it under dbus-run-session");

    // An X server of the test's own; it names its display once it takes connections. Its one
    // socket is a file: an abstract socket's name is shared by every root on the machine (a
    // chroot's X server of the same number would take this program's connection).
    m_x.setProgram(QStringLiteral("Xvfb"));
    m_x.setArguments({"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                      "-nolisten", "local"});
    m_x.setProcessChannelMode(QProcess::SeparateChannels);
    m_x.start();
    QVERIFY2(m_x.waitForStarted(), "Xvfb (package xvfb) does not start");
    const QString display = NextLine(m_x, 60000);
    QVERIFY2(!display.isEmpty(), m_x.readAllStandardError().constData());
    m_display = QLatin1Char(':') + display;

    // The accessibility bus and its registry are started by D-Bus when first asked for; the
    // registry synthesizes keys on the display named here.
    QProcess update;
    update.start(QStringLiteral("dbus-update-activation-environment"),
                 {QStringLiteral("DISPLAY=") + m_display});
    QVERIFY(update.waitForFinished(30000));
    QCOMPARE(update.exitCode(), 0);
}

void TestAtSpi::cleanupTestCase()
{
    Stop(m_x);
}

QProcessEnvironment TestAtSpi::Environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    // The program keeps its cookies in the user's data folder: one of the test's own.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       m_home.filePath(QStringLiteral("config")));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The reader finds the controls by their Japanese names, whatever the desktop's language.
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("ja"));
    return environment;
}

void TestAtSpi::aScreenReaderHearsReadsAndWritesWithKeysAlone()
{
    QTemporaryDir data;
    servertest::ServerProcess server(data.path());
    QVERIFY(server.start());

    // The window's own address is the computer's name; the classmate has another.
    const QString own = AddressFromHostName(ReadSystemHostName());
    QVERIFY2(!own.isEmpty(), "this computer has no name");
    const QString classmate =
        own == QLatin1String("pc02") ? QStringLiteral("pc03") : QStringLiteral("pc02");
    servertest::Pupil other(server.port(), classmate, {}, QStringLiteral("webmail.php"),
                            QStringLiteral("127.0.0.2"));
    other.load();
    other.poll(); // on the server's address list from now on

    QTemporaryDir room;
    QFile url(QDir(room.path()).filePath(QStringLiteral("url.txt")));
    QVERIFY(url.open(QIODevice::WriteOnly));
    url.write(QStringLiteral("http://127.0.0.1:%1/index.php\n").arg(server.port()).toUtf8());
    url.close();

    QProcess pelirow;
    pelirow.setProcessEnvironment(Environment());
    pelirow.setWorkingDirectory(room.path());
    pelirow.setProcessChannelMode(QProcess::ForwardedChannels);
    pelirow.start(QStringLiteral(PELIROW_BINARY), {});
    QVERIFY(pelirow.waitForStarted());
    const auto stopPelirow = qScopeGuard([&pelirow] { Stop(pelirow); });

    QProcess reader;
    reader.setProcessEnvironment(Environment());
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(QStringLiteral(PELIROW_SYSTEM_PYTHON),
                 {QStringLiteral(PELIROW_ATSPI_READER), QString::number(pelirow.processId()), own,
                  classmate});
    QVERIFY(reader.waitForStarted());
    const auto stopReader = qScopeGuard([&reader] { Stop(reader); });
    // Each report of the reader in turn: `wanted` itself, or a line starting with it when it
    // ends in a space. A failure carries the reader's own reason ("fail ...").
    const auto report = [&reader](const QString& wanted) -> std::pair<bool, QString> {
        const QString line = NextLine(reader);
        qInfo("screen reader: %s", qUtf8Printable(line));
        const bool matches =
            line == wanted || (wanted.endsWith(QLatin1Char(' ')) && line.startsWith(wanted));
        if (matches)
            return {true, line};
        return {false, QStringLiteral("expected \"%1\", got \"%2\"").arg(wanted, line)};
    };
#define REPORT(wanted, line)                                                                       \
    do {                                                                                           \
        const auto [ok_, text_] = report(wanted);                                                  \
        QVERIFY2(ok_, qPrintable(text_));                                                          \
        line = text_;                                                                              \
    } while (false)

    QString line;
    REPORT(QStringLiteral("found "), line);
    REPORT(QStringLiteral("controls"), line);
    // Two mails while the pupil writes one: the second comes while the first's notice is up.
    const QStringList subjects = {QStringLiteral("一通目"), QStringLiteral("二通目")};
    for (int mail = 1; mail <= 2; ++mail) {
        REPORT(QStringLiteral("ready %1").arg(mail), line);
        other.reconnect(server.port()); // the server has closed an idle connection meanwhile
        other.send(own, subjects[mail - 1], QStringLiteral("よんでね"));
        QCOMPARE(other.lastReply().status, 200);
        reader.write("sent\n");
        REPORT(QStringLiteral("heard %1").arg(mail), line);
    }
    // The inbox, newest first, as the screen reader reads its rows.
    for (const QString& subject : {subjects[1], subjects[0]}) {
        REPORT(QStringLiteral("row "), line);
        QVERIFY2(line.contains(classmate) && line.contains(subject), qPrintable(line));
    }
    REPORT(QStringLiteral("done"), line);
#undef REPORT

    // What the pupil typed reached the classmate, whole.
    other.reconnect(server.port());
    // Each mail comes once, with the first poll after the server has it.
    QList<servertest::ReadMail> received;
    const auto poll = [&] {
        received += other.poll().mails;
        return !received.isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(poll(), kWait);
    QCOMPARE(received.size(), 1);
    QCOMPARE(received[0].sender, own);
    QCOMPARE(received[0].subject, QStringLiteral("written with keys"));
    QCOMPARE(servertest::withoutBreaks(received[0].body), QStringLiteral("no mouse was used"));
}

QTEST_GUILESS_MAIN(TestAtSpi)
#include "tst_atspi.moc"
