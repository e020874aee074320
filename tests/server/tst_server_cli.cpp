// The real pelirow-server binary given bad options or unusable inputs: a clear message, a
// non-zero exit, and nothing created or changed.
#include "ServerTestKit.h"
#include "teacher_auth.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

using namespace servertest;
using pelirow::server::checkTeacherPassword;
using pelirow::server::kFirstAccountName;
using pelirow::server::readAccount;
using pelirow::server::setTeacherPassword;

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the server binary to its end with `input` as its standard input and gives back the exit
// code and both outputs as text. It suits commands that end by themselves; tests that need a
// server to go on running use ServerProcess.
Run runServer(const QStringList& args, const QByteArray& input = {})
{
    const ProgramRun run = runProgram(ServerProcess::binary(), args, input);
    return {run.exitCode, QString::fromUtf8(run.out), QString::fromUtf8(run.err)};
}

// The teacher's password as stored in `data`, checked against `password`.
bool storedPasswordIs(const QString& data, const QByteArray& password)
{
    // Two layers are checked in turn: the outer value says that the accounts could be read, the
    // inner one that the account exists. A failure in either gives false, the same as a wrong
    // password.
    const auto admin = readAccount(data.toStdString(), kFirstAccountName);
    return admin && *admin && checkTeacherPassword((*admin)->passwordHash, password.toStdString());
}

// A pseudo-terminal: the server reads its slave side as standard input.
class Terminal {
public:
    Terminal()
    {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // itself.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // On failure m_slave stays -1, which is what ok() reports; the destructor still closes the
        // master if it was opened.
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        m_slavePath = QString::fromLocal8Bit(::ptsname(m_master));
        // The test holds the slave side open too: echoes() can then ask for the settings after the
        // server has ended, and what was shown stays readable on the master.
        m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~Terminal()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }
    bool ok() const { return m_slave >= 0; }
    QString slavePath() const { return m_slavePath; }
    // True when the terminal took all the keys in one write. The caller adds the line break that
    // ends an answer.
    bool type(const QByteArray& keys) const
    {
        return ::write(m_master, keys.constData(), keys.size()) == keys.size();
    }
    bool echoes() const
    {
        // Reads the ECHO flag as the server has left it; a failed call counts as no echo.
        termios settings{};
        return ::tcgetattr(m_slave, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }
    // What the terminal showed: echoed keys.
    QByteArray shown() const
    {
        // Empties what is waiting on the master. The descriptor is non-blocking, so read fails
        // once nothing is left and the loop ends instead of hanging.
        QByteArray out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(m_master, buffer, sizeof buffer)) > 0;)
            out.append(buffer, n);
        return out;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};

// Reads standard error until it holds `text`; false when the process ends first.
bool waitForError(QProcess& process, QByteArray& err, const QByteArray& text)
{
    // `err` keeps what earlier calls have read, so a later prompt is looked for in the whole
    // output so far. waitForReadyRead watches the process's current read channel; the caller has
    // to set that to standard error. It also gives up after 15 s without new output.
    while (!err.contains(text)) {
        if (!process.waitForReadyRead(15000))
            return false;
        err += process.readAllStandardError();
    }
    return true;
}

} // namespace

// Exit codes carry meaning through these tests: 0 for done, 2 for a command line that cannot be
// accepted, 1 for a command that was understood but refused or impossible. Tests that need a data
// folder make a temporary one of their own, so none depends on what another has left.
class TestServerCli : public QObject {
    Q_OBJECT
private slots:
    void helpExplainsTheOptions();
    void versionNamesTheRelease();
    void aRestoreGivesBackTheBackupsStateAlone();
    void aBackupKilledHalfwayLeavesEverythingAsItWas();
    void unusableCopiesAreNotRestored_data();
    void unusableCopiesAreNotRestored();
    void aBackupBringsTheSchoolBackOnANewFolder();
    void restoresThatWouldLoseSomethingChangeNothing_data();
    void restoresThatWouldLoseSomethingChangeNothing();
    void aBackupOfAnEarlierReleaseRestoresTheStore();
    void accountCommandsWriteTheAuditTrail();
    void theServiceManagerHearsReadyWatchdogAndStopping();
    void badCommandLines_data();
    void badCommandLines();
    void unusableInputs_data();
    void unusableInputs();
    void portInUse();
    void dataFolderInUse();
    void setTeacherPasswordFromInput();
    void refusedTeacherPasswords_data();
    void refusedTeacherPasswords();
    void teacherPasswordFromATerminal_data();
    void teacherPasswordFromATerminal();
    void teachersAreAddedListedAndRemoved();
};

void TestServerCli::helpExplainsTheOptions()
{
    const Run run = runServer({"--help"});
    QCOMPARE(run.exitCode, 0);
    for (const char* option : {"--listen ADDRESS:PORT", "--data FOLDER", "--addresses FILE",
                               "--set-teacher-password", "--help"})
        QVERIFY2(run.out.contains(option), option);
}

void TestServerCli::versionNamesTheRelease()
{
    const Run run = runServer({"--version"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("pelirow-server " PELIROW_VERSION "\n"));
    // The release is the Debian changelog's latest entry.
    QFile changelog(sourcePath("debian/changelog"));
    QVERIFY(changelog.open(QIODevice::ReadOnly));
    QVERIFY2(changelog.readLine().startsWith("pelirow (" PELIROW_VERSION ")"), PELIROW_VERSION);
    QVERIFY(runServer({"--version=1"}).err.contains("--version takes no value"));
    // A running server says it in its log, before it listens.
    QTemporaryDir dir;
    // A server started for its log alone: startsWith below demands that the release comes before
    // any other line, the listening message included.
    ServerProcess server(dir.filePath("data"));
    QVERIFY2(server.start(), server.log().constData());
    const QByteArray log = server.log();
    QVERIFY2(log.startsWith("pelirow-server: release " PELIROW_VERSION "\n"), log.constData());
}

void TestServerCli::badCommandLines_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"--verbose"} << "unknown option '--verbose'";
    // The test appends --data, so the next word after --listen is an option; it is not taken as
    // the missing value.
    QTest::newRow("missing value") << QStringList{"--listen"} << "--listen needs a value";
    QTest::newRow("port out of range")
        << QStringList{"--listen", "127.0.0.1:70000"} << "0 to 65535";
    QTest::newRow("host name instead of address")
        << QStringList{"--listen", "server:80"} << "not a numeric IP address";
    QTest::newRow("stray argument") << QStringList{"start"} << "unexpected argument 'start'";
    // Arguments can be seen by other users in the list of processes, whereas standard input
    // cannot; a password passed this way is refused, not used.
    QTest::newRow("password given as a value")
        << QStringList{"--set-teacher-password=secret-password"} << "takes no value";
    QTest::newRow("password command while serving")
        << QStringList{"--set-teacher-password", "--listen", "127.0.0.1:0"}
        << "--set-teacher-password takes no --listen";
    QTest::newRow("password command given twice")
        << QStringList{"--set-teacher-password", "--set-teacher-password"} << "given twice";
    QTest::newRow("log peer not one of its words")
        << QStringList{"--log-peer", "hashed"} << "--log-peer hashed: full, prefix or none";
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
    // The command line is judged before the folder is touched: it has not been created.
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
    // Opening the file for writing is enough to create it, so a file stands where the folder
    // should be.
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
    // The unusable store is left byte for byte as it was, not replaced by a new one.
    if (!garbage.isEmpty()) {
        QFile f(data + "/pelirow.db");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), garbage);
    }
}

void TestServerCli::portInUse()
{
    QTcpServer taken;
    // Port 0 lets the system choose a free port; the listening socket then holds it while the
    // server tries the same.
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
    // Port 0 again, so the two servers cannot collide on a port and the shared folder is the one
    // cause left.
    const Run second = runServer({"--listen", "127.0.0.1:0", "--data", dir.path()});
    QCOMPARE(second.exitCode, 1);
    QVERIFY2(second.err.contains("in use by another pelirow-server"), qPrintable(second.err));
    QCOMPARE(first.stop(), 0);
}

void TestServerCli::setTeacherPasswordFromInput()
{
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    const QByteArray password = "Kirsikka-puu 7";
    const Run run = runServer({"--data", data, "--set-teacher-password"}, password + "\n");
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("teacher's password is set"), qPrintable(run.out));
    QCOMPARE(run.out.count('\n'), 1);
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));

    // Reads the hash through the accounts' own reader; if that fails the value is empty and the
    // next check stops the test.
    const QByteArray stored = [&] {
        const auto admin = readAccount(data.toStdString(), kFirstAccountName);
        return admin && *admin ? QByteArray::fromStdString((*admin)->passwordHash) : QByteArray();
    }();
    // The prefix of Argon2id's encoded form: the file holds a hash, not the password.
    QVERIFY(stored.startsWith("$argon2id$"));
    // Neither output may hold the password, the hash or the start of one.
    for (const QString& output : {run.out, run.err}) {
        QVERIFY(!output.contains(QString::fromUtf8(password)));
        QVERIFY(!output.contains(QString::fromUtf8(stored)));
        QVERIFY(!output.contains("$argon2"));
    }
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(data + "/teachers").constData(), &info), 0);
    // The mask takes in the set-id and sticky bits as well, so the mode is exactly read and write
    // for the owner.
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QVERIFY(storedPasswordIs(data, password));
    // The line break that ended the input was not taken as part of the password.
    QVERIFY(!storedPasswordIs(data, password + "\n"));
    QVERIFY(!storedPasswordIs(data, "kirsikka-puu 7"));

    // A later run replaces it; the earlier password no longer opens the page.
    const Run again =
        runServer({"--set-teacher-password", "--data=" + data}, "Toinen salasana\r\n");
    // This run used the --data=FOLDER spelling and a CR LF line end; both bytes are stripped, as
    // the next check shows.
    QCOMPARE(again.exitCode, 0);
    QVERIFY(storedPasswordIs(data, "Toinen salasana"));
    QVERIFY(!storedPasswordIs(data, password));
}

void TestServerCli::refusedTeacherPasswords_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("dataIsFile");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty input") << QByteArray() << false << "the password is empty";
    QTest::newRow("empty line") << QByteArray("\n") << false << "the password is empty";
    QTest::newRow("seven characters") << QByteArray("abc1234\n") << false << "shorter than 8";
    QTest::newRow("longer than 1024 bytes") << QByteArray(2000, 'k') + "\n"
                                            << false << "longer than 1024 bytes";
    QTest::newRow("data folder is a file")
        << QByteArray("good-password-1\n") << true << "cannot use data folder";
}

void TestServerCli::refusedTeacherPasswords()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, dataIsFile);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    if (dataIsFile) {
        QFile file(data);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        // An earlier password is stored first, so that a refusal can be shown to leave it valid.
        QVERIFY(setTeacherPassword(data.toStdString(), "earlier-password").has_value());
    }
    const Run run = runServer({"--data", data, "--set-teacher-password"}, input);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY2(run.err.contains("unchanged"), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
    // Every string contains the empty one, so the check is skipped for the rows without a
    // password.
    const QByteArray typed = input.trimmed();
    if (!typed.isEmpty())
        QVERIFY(!run.err.contains(QString::fromUtf8(typed)));
    if (!dataIsFile)
        QVERIFY(storedPasswordIs(data, "earlier-password"));
}

void TestServerCli::teacherPasswordFromATerminal_data()
{
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("the same twice") << QByteArray("Opettajan avain 1") << 0;
    QTest::newRow("two different answers") << QByteArray("Opettajan avain 2") << 1;
}

void TestServerCli::teacherPasswordFromATerminal()
{
    QFETCH(QByteArray, second);
    QFETCH(int, exitCode);
    const QByteArray first = "Opettajan avain 1";
    Terminal terminal;
    QVERIFY(terminal.ok());
    // Echo has to be on at the start; otherwise finding it off later would prove nothing.
    QVERIFY(terminal.echoes());
    QTemporaryDir dir;
    const QString data = dir.filePath("data");

    QProcess process;
    process.setStandardInputFile(terminal.slavePath());
    // Needed by waitForError, which waits on the current read channel.
    process.setReadChannel(QProcess::StandardError);
    process.start(ServerProcess::binary(), {"--data", data, "--set-teacher-password"});
    QByteArray err;
    // Keys typed before the prompt would be dropped with echo turned off; type after it.
    QVERIFY2(waitForError(process, err, "password: "), err.constData());
    // By the time the prompt can be read, echo is already off.
    QVERIFY(!terminal.echoes());
    QVERIFY(terminal.type(first + "\n"));
    QVERIFY2(waitForError(process, err, "again: "), err.constData());
    // The second answer decides the row: the same text stores the password, a different one ends
    // with exit code 1.
    QVERIFY(terminal.type(second + "\n"));
    QVERIFY(process.waitForFinished(15000));
    // waitForError stops at the prompt, so the closing message has to be collected separately.
    err += process.readAllStandardError();
    const QByteArray out = process.readAllStandardOutput();

    QCOMPARE(process.exitCode(), exitCode);
    // The terminal is given back with echo on, also when the answers differ.
    QVERIFY(terminal.echoes());
    QVERIFY(!terminal.shown().contains("Opettajan"));
    QVERIFY(!out.contains("Opettajan") && !err.contains("Opettajan"));
    if (exitCode == 0) {
        QVERIFY2(out.contains("teacher's password is set"), out.constData());
        QVERIFY(storedPasswordIs(data, first));
    } else {
        QVERIFY2(err.contains("the two passwords differ"), err.constData());
        // In a new folder a refused password leaves no accounts file at all.
        QVERIFY(!QFileInfo::exists(data + "/teachers"));
    }
}

// --add-teacher, --list-teachers, --remove-teacher: the password from standard input, never in
// the list; the last district account is neither removed nor made another role.
void TestServerCli::teachersAreAddedListedAndRemoved()
{
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    // Creates the district account admin, which the refusals below need as the last of its kind.
    QCOMPARE(runServer({"--data", data, "--set-teacher-password"}, "admin-password\n").exitCode, 0);
    const Run added = runServer({"--data", data, "--add-teacher", "suzuki", "--role", "teacher",
                                 "--school", "north", "--rooms", "5a,5b"},
                                "Suzuki-salasana\n");
    QCOMPARE(added.exitCode, 0);
    QVERIFY2(added.out.contains("'suzuki' (teacher) is added"), qPrintable(added.out));
    const auto suzuki = readAccount(data.toStdString(), "suzuki");
    QVERIFY(suzuki && *suzuki);
    QVERIFY(checkTeacherPassword((*suzuki)->passwordHash, "Suzuki-salasana"));

    const Run listed = runServer({"--data", data, "--list-teachers"});
    QCOMPARE(listed.exitCode, 0);
    // Five columns parted by tabs: name, role, school, rooms and how the account signs in; a dash
    // stands where there is no school or room.
    QCOMPARE(listed.out, QStringLiteral("admin\tdistrict\t-\t-\tpassword\n"
                                        "suzuki\tteacher\tnorth\t5a,5b\tpassword\n"));
    QVERIFY(!listed.out.contains("$argon2"));

    struct Refused {
        QStringList args;
        const char* input;
        int exitCode;
        const char* message;
    };
    // Rows with 2 fail on the command line itself, rows with 1 on the rules for accounts. Each is
    // run against the same two accounts, which works because a refusal changes nothing.
    for (const Refused& refused : {
             Refused{{"--add-teacher", "x", "--role", "principal", "--school", "north"},
                     "",
                     2,
                     "district, school, teacher or observer"},
             Refused{{"--add-teacher", "x"}, "", 2, "needs --role"},
             Refused{{"--rooms", "5a"}, "", 2, "goes with --add-teacher"},
             Refused{{"--add-teacher", "x", "--role", "teacher"},
                     "long-password\n",
                     1,
                     "This room or account needs a school"},
             Refused{{"--add-teacher", "x", "--role", "district", "--school", "north"},
                     "long-password\n",
                     1,
                     "belongs to no school"},
             Refused{{"--add-teacher", "x", "--role", "teacher", "--school", "north"},
                     "short\n",
                     1,
                     "shorter than 8"},
             Refused{{"--add-teacher", "admin", "--role", "teacher", "--school", "north"},
                     "long-password\n",
                     1,
                     "the last district account stays"},
             Refused{{"--remove-teacher", "admin"}, "", 1, "the last district account stays"},
             Refused{{"--remove-teacher", "nobody"}, "", 1, "there is no account 'nobody'"},
         }) {
        const Run run = runServer(QStringList{"--data", data} + refused.args, refused.input);
        QVERIFY2(run.exitCode == refused.exitCode,
                 qPrintable(refused.args.join(' ') + ": " + run.err));
        QVERIFY2(run.err.contains(refused.message), qPrintable(run.err));
        // Listing again after each refusal shows that neither admin nor suzuki was changed and
        // that x was not added.
        QCOMPARE(runServer({"--data", data, "--list-teachers"}).out, listed.out);
    }

    QCOMPARE(runServer({"--data", data, "--remove-teacher", "suzuki"}).exitCode, 0);
    QCOMPARE(runServer({"--data", data, "--list-teachers"}).out,
             QStringLiteral("admin\tdistrict\t-\t-\tpassword\n"));
}

// The macro defines main and needs just the class, whose slots are listed in its declaration.
// Those defined after this line run as well, in the order of the class.
QTEST_GUILESS_MAIN(TestServerCli)
void TestServerCli::aRestoreGivesBackTheBackupsStateAlone()
{
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    // The copy lies in a folder of its own under the store's usual name, because countRows is
    // given a folder and reads the pelirow.db in it.
    const QString copyFolder = dir.filePath("copy");
    QVERIFY(QDir().mkpath(copyFolder));
    const QString copy = copyFolder + "/pelirow.db";
    // Held by pointer because a second server takes its place at the end, on the restored store.
    auto server = std::make_unique<ServerProcess>(data);
    QVERIFY2(server->start(), server->log().constData());
    Computer pc01(server->port());
    // Kept to the end for its cookie, with which pc02 returns to the restored server.
    Computer pc02Before(server->port(), {}, QStringLiteral("127.0.0.2"));
    QCOMPARE(pc02Before.press({"pc02"}).status, 200); // the recipient, listed
    for (int i = 0; i < 5; ++i)
        QCOMPARE(pc01.press({"pc01", "pc02", QStringLiteral("before %1").arg(i), "b"}).status, 200);
    // The copy is made while the pupils send.
    QProcess backup;
    backup.start(ServerProcess::binary(), {"--data", data, "--backup", copy});
    QVERIFY(backup.waitForStarted(15000));
    int during = 0;
    // Sends until the backup ends, at most 40 mails. `during` counts those the server accepted,
    // which may lie before or after the moment the copy shows.
    for (int i = 0; i < 40 && backup.state() != QProcess::NotRunning; ++i) {
        during +=
            pc01.press({"pc01", "pc02", QStringLiteral("during %1").arg(i), "b"}).status == 200;
        backup.waitForFinished(0); // takes note of its end
    }
    QVERIFY(backup.state() == QProcess::NotRunning || backup.waitForFinished(60000));
    QCOMPARE(backup.exitCode(), 0);
    QVERIFY(QString::fromUtf8(backup.readAllStandardOutput()).contains("backed up"));
    const int inCopy = countRows(copyFolder, "SELECT count(*) FROM mail");
    // The five mails sent before must be in the copy; of those sent meanwhile any number may be.
    // With 12 of them the copy may hold 5 to 17.
    QVERIFY(inCopy >= 5 && inCopy <= 5 + during);
    // After the copy: more mail, a room of the teacher's.
    QCOMPARE(pc01.press({"pc01", "pc02", "after", "b"}).status, 200);
    // Not while the server runs: nothing changes.
    const Run refused = runServer({"--data", data, "--restore", copy});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("in use by a running pelirow-server"), qPrintable(refused.err));
    QCOMPARE(server->stop(), 0);
    // All mails sent so far: with 12 during the backup, 5 + 12 + 1 gives 18. The refused restore
    // removed none.
    QCOMPARE(countRows(data, "SELECT count(*) FROM mail"), 5 + during + 1);
    // Not over the school without being told: nothing changes.
    const Run told = runServer({"--data", data, "--restore", copy});
    // The server has stopped, so this refusal comes from the school in the folder and not from a
    // running server.
    QCOMPARE(told.exitCode, 1);
    QVERIFY2(told.err.contains("holds a school already") && told.err.contains("--replace"),
             qPrintable(told.err));
    QCOMPARE(countRows(data, "SELECT count(*) FROM mail"), 5 + during + 1);

    const Run restored = runServer({"--data", data, "--restore", copy, "--replace"});
    QCOMPARE(restored.exitCode, 0);
    QVERIFY2(restored.out.contains(QStringLiteral("%1 mails").arg(inCopy)),
             qPrintable(restored.out));
    // Exactly the copy's state: no WAL of the store before it to be read over it.
    QVERIFY(!QFile::exists(data + "/pelirow.db-wal"));
    QVERIFY(!QFile::exists(data + "/pelirow.db-shm"));
    QCOMPARE(countRows(data, "SELECT count(*) FROM mail"), inCopy);
    // The mail sent after the copy was made is gone with the state that was replaced.
    QCOMPARE(countRows(data, "SELECT count(*) FROM mail WHERE subject = 'after'"), 0);
    // What it replaced is kept beside it, whole.
    const QStringList kept = QDir(data).entryList({"pelirow.db.before-restore-*"}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QTemporaryDir keptFolder;
    // Copied out under the usual name before it is opened, so that counting does not touch the
    // data folder.
    QVERIFY(QFile::copy(data + "/" + kept[0], keptFolder.filePath("pelirow.db")));
    QCOMPARE(countRows(keptFolder.path(), "SELECT count(*) FROM mail"), 5 + during + 1);
    // And the server goes on from the copy's state.
    server = std::make_unique<ServerProcess>(data);
    QVERIFY2(server->start(), server->log().constData());
    Computer pc02(server->port(), Computer::KnownCookie(pc02Before.cookieValue()), {},
                  QStringLiteral("127.0.0.2"));
    const HttpReply mail = pc02.press({"pc02"});
    QCOMPARE(mail.status, 200);
    // One mail from after the copy, one from before it: the first must be gone, the second is
    // delivered.
    QVERIFY(!mail.body.contains("after"));
    QVERIFY(mail.body.contains("before 0"));
}

void TestServerCli::aBackupKilledHalfwayLeavesEverythingAsItWas()
{
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    {
        ServerProcess server(data);
        QVERIFY2(server.start(), server.log().constData());
        Computer pc01(server.port());
        QCOMPARE(Computer(server.port()).press({"pc02"}).status, 200);
        // 40 mails of 60000 letters each, about 2.4 million in all, give the backup enough to copy
        // that it can be caught halfway.
        for (int i = 0; i < 40; ++i)
            QCOMPARE(pc01.press({"pc01", "pc02", "s", QString(60000, QChar('x'))}).status, 200);
        QCOMPARE(server.stop(), 0);
    }
    // The store's bytes, and those of every other file but an empty WAL and its index, which a
    // reader's connection makes (a stopped server leaves neither): nothing to be read over it.
    const auto snapshot = [&] {
        // One entry a file, its name with a hash of its bytes, so that a file added, removed or
        // changed makes the lists differ.
        QStringList files;
        for (const QFileInfo& file : QDir(data).entryInfoList(QDir::Files | QDir::Hidden)) {
            if (file.fileName() == "pelirow.db-shm" ||
                (file.fileName() == "pelirow.db-wal" && file.size() == 0))
                continue;
            QFile f(file.filePath());
            f.open(QIODevice::ReadOnly);
            files << file.fileName() + " " + QString::number(qHash(f.readAll()));
        }
        return files;
    };
    const QStringList before = snapshot();
    const QString copy = dir.filePath("copy.db");
    QProcess backup;
    backup.start(ServerProcess::binary(), {"--data", data, "--backup", copy});
    QVERIFY(backup.waitForStarted(15000));
    // Killed as soon as its copy has begun, or whenever it gets that far.
    QTRY_VERIFY_WITH_TIMEOUT(
        !QDir(dir.path()).entryList({".copy.db.part-*"}, QDir::Hidden | QDir::Files).isEmpty() ||
            backup.state() == QProcess::NotRunning,
        15000);
    // On Unix kill sends SIGKILL, which leaves the process no chance to tidy up.
    backup.kill();
    backup.waitForFinished(15000);
    // The data folder is as it was, and a file under the copy's name is a whole copy or none.
    QCOMPARE(snapshot(), before);
    // The backup may have ended before the kill. Then the file under the final name has to hold
    // all 40 mails; a part of them would mean that the name is given before the copy is complete.
    if (QFile::exists(copy)) {
        QTemporaryDir copyFolder;
        QVERIFY(QFile::copy(copy, copyFolder.filePath("pelirow.db")));
        QCOMPARE(countRows(copyFolder.path(), "SELECT count(*) FROM mail"), 40);
    }
}

void TestServerCli::unusableCopiesAreNotRestored_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("not a database") << "text"
                                    << "cannot";
    QTest::newRow("another program's database") << "other"
                                                << "no store of pelirow-server";
    QTest::newRow("a newer release's store") << "newer"
                                             << "written by a newer pelirow-server";
    QTest::newRow("damaged") << "damaged"
                             << "damaged";
    QTest::newRow("missing") << "missing"
                             << "cannot read";
}

void TestServerCli::unusableCopiesAreNotRestored()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    {
        // The folder gets a real school with one mail, whose store is compared byte for byte at
        // the end.
        ServerProcess server(data);
        QVERIFY2(server.start(), server.log().constData());
        Computer pc01(server.port());
        QCOMPARE(Computer(server.port()).press({"pc02"}).status, 200);
        QCOMPARE(pc01.press({"pc01", "pc02", "kept", "b"}).status, 200);
        QCOMPARE(server.stop(), 0);
    }
    const QString copy = dir.filePath("copy.db");
    if (kind == "text") {
        QFile file(copy);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a database at all\n");
    } else if (kind != "missing") {
        // The other kinds start from a real store, so that just the one change made below sets
        // them apart from a good copy.
        QVERIFY(QFile::copy(data + "/pelirow.db", copy));
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        const char* sql = kind == "other"   ? "DROP TABLE mail"
                          : kind == "newer" ? "PRAGMA user_version = 99"
                                            : nullptr;
        if (sql) {
            // runSql and countRows are given a folder, so the copy is moved there under the
            // store's name and back again afterwards.
            QTemporaryDir folder;
            QVERIFY(QFile::rename(copy, folder.filePath("pelirow.db")));
            QCOMPARE(countRows(folder.path(), "SELECT 1"), 1);
            QVERIFY(runSql(folder.path(), sql));
            QVERIFY(QFile::rename(folder.filePath("pelirow.db"), copy));
        } else {
            // The tree of the first page (the tables' list) overwritten.
            QFile file(copy);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // An SQLite file begins with a header of 100 bytes. It is left whole, so the file
            // still passes for a database and the damage shows when its pages are read.
            file.seek(100);
            file.write(QByteArray(200, '\xA5'));
        }
    }
    const QByteArray before = [&] {
        QFile f(data + "/pelirow.db");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // Run without --replace on a folder that holds a school: the message about the copy is
    // expected, so the copy is judged before the folder.
    const Run run = runServer({"--data", data, "--restore", copy});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QFile after(data + "/pelirow.db");
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before);
    // Nothing was set aside either: the old store is not moved for a copy that is refused.
    QVERIFY(QDir(data).entryList({"pelirow.db.before-restore-*"}, QDir::Files).isEmpty());
}

namespace {

// Signs in to the teacher's pages of the server at `port`: the session's cookie, or empty.
QByteArray teacherSignIn(quint16 port, const QByteArray& name, const QByteArray& password)
{
    // The name and password go into the form as they are, without percent-encoding, so a & or % in
    // either would change what is sent.
    HttpConnection connection(port);
    const HttpReply reply =
        connection.post("/teacher/sign-in", "name=" + name + "&password=" + password);
    // A successful sign-in answers 303 with a cookie; up to the first semicolon it is the name and
    // value, ready to be sent back as it stands. Any other answer gives an empty string, which the
    // tests read as refused.
    const QByteArray cookie = reply.headers.value("set-cookie");
    return reply.status == 303 && cookie.startsWith("pelirow_teacher=")
               ? cookie.left(cookie.indexOf(';'))
               : QByteArray();
}

// A teacher's page, signed in with `cookie`.
HttpReply teacherGet(quint16 port, const QByteArray& target, const QByteArray& cookie)
{
    // A new connection each time: the session is carried by the cookie, not by the connection.
    HttpConnection connection(port);
    return connection.exchange(request("GET", target, cookie));
}

QByteArray fileBytes(const QString& path)
{
    // A file that cannot be opened gives the same empty bytes as an empty file.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A school: the account admin with `password`, a room r5 made on the teacher's page, and mail
// from pc01 to pc02 in it; pc01's cookie.
QByteArray makeSchool(const QString& data, const QByteArray& password)
{
    // Runs before the server starts, so that admin can sign in to it. Each step checked here ends
    // in an empty cookie when it fails, and the callers look for that first.
    if (!setTeacherPassword(data.toStdString(), password.toStdString()))
        return {};
    ServerProcess server(data);
    if (!server.start())
        return {};
    const QByteArray cookie = teacherSignIn(server.port(), "admin", password);
    const QByteArray home = teacherGet(server.port(), "/teacher/", cookie).body;
    // The token is cut out of the first form on the page: it starts right after the marker's 20
    // characters and runs to the next quote. The POST that makes the room sends it along.
    const QByteArray marker = "name=\"token\" value=\"";
    const qsizetype at = home.indexOf(marker) + marker.size();
    const QByteArray token = home.mid(at, home.indexOf('"', at) - at);
    HttpConnection connection(server.port());
    if (connection
            .exchange(request("POST", "/teacher/make-room", cookie, "token=" + token + "&room=r5"))
            .status != 303)
        return {};
    // pc02 presses first and so is listed when pc01 writes to it. The server is stopped last, in
    // the same condition, which means that the callers find the folder free and the mail stored.
    Computer pc02(server.port(), QStringLiteral("r5"), QStringLiteral("127.0.0.2"));
    Computer pc01(server.port(), QStringLiteral("r5"));
    if (pc02.press({"pc02"}).status != 200 ||
        pc01.press({"pc01", "pc02", "before the backup", "b"}).status != 200 || server.stop() != 0)
        return {};
    return pc01.cookieValue();
}

} // namespace

// One file brings the school back onto a new machine's empty folder: its accounts (a teacher
// signs in with the old password), its rooms and mail, and the key of the computers' cookies.
void TestServerCli::aBackupBringsTheSchoolBackOnANewFolder()
{
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    const QByteArray pc01Cookie = makeSchool(data, "oldpassword1");
    QVERIFY(!pc01Cookie.isEmpty());
    const QString backup = dir.filePath("school.backup");
    const Run backedUp = runServer({"--data", data, "--backup", backup});
    QCOMPARE(backedUp.exitCode, 0);
    QVERIFY2(backedUp.out.contains("1 teachers' accounts") && backedUp.out.contains("0600"),
             qPrintable(backedUp.out));
    // The password hashes and the cookies' key: the owner's alone.
    struct stat made {};
    QCOMPARE(::stat(QFile::encodeName(backup).constData(), &made), 0);
    // In octal, read and write for the owner and nothing for group and others.
    QCOMPARE(made.st_mode & 0777, 0600u);

    // Neither this folder nor the one above it exists; the restore has to make both.
    const QString restoredData = dir.filePath("new-machine/data");
    const Run restored = runServer({"--data", restoredData, "--restore", backup});
    QCOMPARE(restored.exitCode, 0);
    QVERIFY2(restored.out.contains("1 mails") && restored.out.contains("1 teachers' accounts"),
             qPrintable(restored.out));
    QCOMPARE(fileBytes(restoredData + "/teachers"), fileBytes(data + "/teachers"));
    // Qt gives each class of users one hexadecimal digit of the flags: 0x0070 is the group, 0x0007
    // the others. None of their bits may be set.
    QCOMPARE(QFileInfo(restoredData + "/teachers").permissions() & 0x0077,
             QFileDevice::Permissions());
    // The restored store holds no copy of the accounts.
    QCOMPARE(countRows(restoredData, "SELECT count(*) FROM sqlite_master WHERE name = "
                                     "'backup_folder_file'"),
             0);

    ServerProcess server(restoredData);
    QVERIFY2(server.start(), server.log().constData());
    // A wrong password is refused first, so the success that follows is due to the restored hash.
    QVERIFY(teacherSignIn(server.port(), "admin", "wrong+password").isEmpty());
    const QByteArray cookie = teacherSignIn(server.port(), "admin", "oldpassword1");
    QVERIFY(!cookie.isEmpty());
    const HttpReply home = teacherGet(server.port(), "/teacher/", cookie);
    QCOMPARE(home.status, 200);
    QVERIFY(home.body.contains("r5"));
    const HttpReply mail = teacherGet(server.port(), "/teacher/mail?room=r5", cookie);
    QCOMPARE(mail.status, 200);
    QVERIFY2(mail.body.contains("before the backup"), mail.body.constData());
    // pc01's cookie is still good from another network address: the same key signs it.
    Computer pc01(server.port(), Computer::KnownCookie(pc01Cookie), QStringLiteral("r5"),
                  QStringLiteral("127.0.0.3"));
    QCOMPARE(pc01.press({"pc01"}).status, 200);
    // The same name from a new address without the cookie gets 403; so it was the cookie that let
    // pc01 in above.
    Computer stranger(server.port(), QStringLiteral("r5"), QStringLiteral("127.0.0.4"));
    QCOMPARE(stranger.press({"pc01"}).status, 403);
}

void TestServerCli::restoresThatWouldLoseSomethingChangeNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("accounts that cannot be read") << "bad-accounts"
                                                  << "its teachers' accounts cannot be read";
    QTest::newRow("a file of another program's")
        << "unknown-file"
        << "holds a file 'ssh-key' that this release does not know";
    QTest::newRow("a folder that holds a school")
        << "school-there"
        << "holds a school already (pelirow.db, teachers)";
    QTest::newRow("a folder that holds accounts alone") << "accounts-there"
                                                        << "holds a school already (teachers)";
}

void TestServerCli::restoresThatWouldLoseSomethingChangeNothing()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    QVERIFY(!makeSchool(data, "oldpassword1").isEmpty());
    const QString backup = dir.filePath("school.backup");
    QCOMPARE(runServer({"--data", data, "--backup", backup}).exitCode, 0);
    // Both kinds change the backup itself: it is opened as a store in a folder of its own and then
    // put back under its name.
    if (kind == "bad-accounts" || kind == "unknown-file") {
        QTemporaryDir folder;
        QVERIFY(QFile::copy(backup, folder.filePath("pelirow.db")));
        // The first statement writes a role, nobody, that is none of the four; the second adds a
        // file name the restore is expected to refuse.
        QVERIFY(runSql(folder.path(),
                       kind == "bad-accounts"
                           ? "UPDATE backup_folder_file SET content = 'admin\tnobody\t-\t-\t-\n'"
                           : "INSERT INTO backup_folder_file VALUES ('ssh-key', 'secret')"));
        QVERIFY(QFile::remove(backup));
        QVERIFY(QFile::copy(folder.filePath("pelirow.db"), backup));
    }
    // The target: a new folder, or one with a school (or its accounts alone) in it.
    QString target = dir.filePath("new");
    // The folder that was backed up is itself the target here, so both pelirow.db and teachers are
    // in the way.
    if (kind == "school-there")
        target = data;
    if (kind == "accounts-there")
        QVERIFY(setTeacherPassword(target.toStdString(), "anotherpassword1").has_value());
    // Lock files are left out, so a run that leaves one behind still counts as changing nothing. A
    // folder that does not exist lists nothing, so for a new target no other file may appear.
    const auto snapshot = [&] {
        QStringList files;
        for (const QFileInfo& file : QDir(target).entryInfoList(QDir::Files | QDir::Hidden))
            if (!file.fileName().endsWith(".lock"))
                files << file.fileName() + " " + QString::number(qHash(fileBytes(file.filePath())));
        return files;
    };
    const QStringList before = snapshot();
    const Run run = runServer({"--data", target, "--restore", backup});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(snapshot(), before);
}

// A backup made before the accounts were in it is the store alone: the store comes back, and
// the restore says the accounts are not in it.
void TestServerCli::aBackupOfAnEarlierReleaseRestoresTheStore()
{
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    QVERIFY(!makeSchool(data, "oldpassword1").isEmpty());
    const QString old = dir.filePath("old.db");
    // The server has stopped, so the store's file copied alone stands for a backup without
    // accounts.
    QVERIFY(QFile::copy(data + "/pelirow.db", old));
    const QString restoredData = dir.filePath("restored");
    const Run restored = runServer({"--data", restoredData, "--restore", old});
    QCOMPARE(restored.exitCode, 0);
    QVERIFY2(restored.out.contains("made by an earlier release and holds no teachers' accounts") &&
                 restored.out.contains("--set-teacher-password"),
             qPrintable(restored.out));
    QVERIFY(!QFile::exists(restoredData + "/teachers"));
    QCOMPARE(countRows(restoredData, "SELECT count(*) FROM mail WHERE room = 'r5'"), 1);
    // Over a school with --replace, its accounts stay as they are.
    const QByteArray accounts = fileBytes(data + "/teachers");
    const Run replaced = runServer({"--data", data, "--restore", old, "--replace"});
    QCOMPARE(replaced.exitCode, 0);
    QVERIFY2(replaced.out.contains("the accounts of the folder are left as they are"),
             qPrintable(replaced.out));
    QCOMPARE(fileBytes(data + "/teachers"), accounts);
}

// The accounts changed on the command line are rows of the audit trail, also while a server
// runs: the system user who ran the command, and what it changed.
void TestServerCli::accountCommandsWriteTheAuditTrail()
{
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    // This command comes before any server has run, so it creates the store it writes its row in;
    // the last check looks at that file's permissions.
    QCOMPARE(runServer({"--data", data, "--set-teacher-password"}, "first+password+1\n").exitCode,
             0);
    ServerProcess server(data);
    QVERIFY2(server.start(), server.log().constData());
    // The server is running now: the account commands work beside it, unlike --restore.
    QCOMPARE(runServer({"--data", data, "--add-teacher", "suzuki", "--role", "teacher", "--school",
                        "north", "--rooms", "r1,r2"},
                       "long+enough+1\n")
                 .exitCode,
             0);
    QCOMPARE(runServer({"--data", data, "--remove-teacher", "suzuki"}).exitCode, 0);
    // Refused: no row.
    QCOMPARE(runServer({"--data", data, "--remove-teacher", "nobody"}).exitCode, 1);
    QCOMPARE(server.stop(), 0);

    // Three changes, three rows: the password, the account added and the account removed.
    QCOMPARE(countRows(data, "SELECT count(*) FROM audit"), 3);
    QCOMPARE(countRows(data, "SELECT count(*) FROM audit WHERE role = 'command-line' AND "
                             "account <> '' AND room = ''"),
             3);
    // admin belongs to the district, so the row's school is empty.
    QCOMPARE(countRows(data, "SELECT count(*) FROM audit WHERE school = '' AND what = "
                             "'@set-password name=admin'"),
             1);
    // Everything given on the command line is in the row; of the password there is just the word
    // that says how the account signs in.
    QCOMPARE(countRows(data, "SELECT count(*) FROM audit WHERE school = 'north' AND what = "
                             "'@add-account name=suzuki role=teacher school=north rooms=r1,r2 "
                             "sign-in=password'"),
             1);
    // The school is that of the account removed, although the command did not name it.
    QCOMPARE(countRows(data, "SELECT count(*) FROM audit WHERE school = 'north' AND what = "
                             "'@remove-account name=suzuki'"),
             1);
    // The store a command made is the server's user's alone, as the server makes it.
    QCOMPARE(QFileInfo(data + "/pelirow.db").permissions() & 0x0077, QFileDevice::Permissions());
}

void TestServerCli::theServiceManagerHearsReadyWatchdogAndStopping()
{
    // The socket a service manager would listen on.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("notify"));
    // A datagram socket keeps messages apart, so each recv in `next` gives one whole message.
    const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QVERIFY(socket >= 0);
    // Closes the socket on every way out, the returns hidden in QVERIFY and QCOMPARE included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{socket};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Bound before the server starts; otherwise there would be nobody to receive its first
    // message.
    QCOMPARE(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The next message, or empty when none comes within 15 s.
    const auto next = [&] {
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, 15000) != 1)
            return QByteArray();
        char buffer[4096];
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
    };

    QProcess server;
    // The two variables a service manager sets: the socket's path, and the watchdog's time in
    // microseconds, here 0.2 s.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NOTIFY_SOCKET", QString::fromLocal8Bit(path));
    environment.insert("WATCHDOG_USEC", "200000"); // a ping every 0.1 s
    server.setProcessEnvironment(environment);
    server.start(ServerProcess::binary(),
                 {"--listen", "127.0.0.1:0", "--data", dir.filePath("data")});
    QVERIFY(server.waitForStarted(15000));
    const QByteArray ready = next();
    QVERIFY2(ready.startsWith("READY=1\nSTATUS=listening on 127.0.0.1:"), ready.constData());
    for (int i = 0; i < 3; ++i)
        QCOMPARE(next(), QByteArray("WATCHDOG=1"));
    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    QByteArray message;
    // Pings sent before the signal took effect may still be queued; they are passed over until
    // another message comes or `next` times out with an empty one.
    do
        message = next();
    while (message == "WATCHDOG=1");
    QCOMPARE(message, QByteArray("STOPPING=1\nSTATUS=stopping"));
    QVERIFY(server.waitForFinished(15000));
    QCOMPARE(server.exitCode(), 0);
}

#include "tst_server_cli.moc"
