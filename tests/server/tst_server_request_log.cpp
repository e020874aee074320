// The request log: what it writes of a computer's network address under each --log-peer, and
// where it says its lines go.
#include "request_log.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelirow::server;

// Checks the request log from three sides: how an address is shortened to its network, what a
// written line shows as its peer under each LogPeer, and which kind of output logOutputOf sees
// behind a descriptor. The line and output checks work on real descriptors, namely files, a pipe,
// /dev/null and a pseudo-terminal. Where the answer depends on JOURNAL_STREAM, a
// JournalStreamScope surrounds the change, because the variable belongs to the whole process and
// would reach the next check. The two enums are registered because addColumn and QFETCH look a
// column's type up as a metatype.
Q_DECLARE_METATYPE(LogPeer)
Q_DECLARE_METATYPE(LogOutput::Kind)

namespace {

// JOURNAL_STREAM as the test found it, put back when the check ends.
class JournalStreamScope {
public:
    JournalStreamScope()
    {
        // The text is copied at once, since the pointer from getenv need not stay valid after a
        // later setenv or unsetenv. An unset variable leaves m_before without a value, which is
        // different from one set to the empty string.
        if (const char* value = std::getenv("JOURNAL_STREAM"))
            m_before = value;
    }
    ~JournalStreamScope()
    {
        // The last argument 1 lets setenv overwrite what the check put there; with 0 the changed
        // value would stay. A variable that was unset before is removed again, not set to nothing.
        if (m_before)
            ::setenv("JOURNAL_STREAM", m_before->c_str(), 1);
        else
            ::unsetenv("JOURNAL_STREAM");
    }
    // A copy would restore the variable a second time, at whatever moment it went out of scope.
    JournalStreamScope(const JournalStreamScope&) = delete;
    JournalStreamScope& operator=(const JournalStreamScope&) = delete;

private:
    std::optional<std::string> m_before;
};

// "DEVICE:INODE" of the descriptor, as systemd writes JOURNAL_STREAM.
std::string deviceAndInode(int fd)
{
    struct stat status {};
    // A descriptor that cannot be asked gives an empty string, so the zeros of `status` are not
    // passed off as a device and an inode.
    if (::fstat(fd, &status) != 0)
        return {};
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data is not a
// check itself: it fills the table for the slot of the same name, so the two names must be changed
// together.
class TestServerRequestLog : public QObject {
    Q_OBJECT
private slots:
    void networkPrefix_data();
    void networkPrefix();
    void linesWriteThePeerAsSet_data();
    void linesWriteThePeerAsSet();
    void theOutputIsNamed_data();
    void theOutputIsNamed();
    void aTerminalIsNamed();
};

// An IPv4 address keeps its first 24 bits and an IPv6 address its first 48, which are its first
// three groups: of 2001:db8:1:2::5 the groups 2001, db8 and 1 stay.
void TestServerRequestLog::networkPrefix_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("IPv4") << QByteArray("192.0.2.7") << "192.0.2.0/24";
    QTest::newRow("IPv4, the network itself") << QByteArray("10.1.2.0") << "10.1.2.0/24";
    QTest::newRow("IPv4, broadcast") << QByteArray("255.255.255.255") << "255.255.255.0/24";
    QTest::newRow("IPv4 loopback") << QByteArray("127.0.0.23") << "127.0.0.0/24";
    QTest::newRow("IPv6") << QByteArray("2001:db8:1:2::5") << "2001:db8:1::/48";
    QTest::newRow("IPv6, every group written")
        << QByteArray("2001:0db8:abcd:0012:0034:0056:0078:009a") << "2001:db8:abcd::/48";
    QTest::newRow("IPv6 in capitals") << QByteArray("2001:DB8:FFFF:1::1") << "2001:db8:ffff::/48";
    QTest::newRow("IPv6 loopback") << QByteArray("::1") << "::/48";
    QTest::newRow("IPv6 link-local with a scope") << QByteArray("fe80::1:2%1") << "fe80::/48";
    // A mapped address is shortened as the IPv4 address it carries. Taken as IPv6 its first 48
    // bits are zero, so it would come out as ::/48 whatever the computer.
    QTest::newRow("IPv4-mapped IPv6") << QByteArray("::ffff:192.0.2.7") << "192.0.2.0/24";
    // The same address as in the row above: c0 is 192, 00 is 0, 02 is 2 and 07 is 7.
    QTest::newRow("IPv4-mapped IPv6 in hex") << QByteArray("::ffff:c000:0207") << "192.0.2.0/24";
    // Whatever is no plain address leaves nothing of itself in the log.
    QTest::newRow("empty") << QByteArray("") << "-";
    QTest::newRow("already unknown") << QByteArray("-") << "-";
    QTest::newRow("three parts") << QByteArray("192.0.2") << "-";
    QTest::newRow("a part past 255") << QByteArray("192.0.2.256") << "-";
    QTest::newRow("with a port") << QByteArray("192.0.2.7:8080") << "-";
    QTest::newRow("in brackets") << QByteArray("[2001:db8::1]") << "-";
    QTest::newRow("with a prefix length") << QByteArray("2001:db8::1/64") << "-";
    QTest::newRow("leading space") << QByteArray(" 192.0.2.7") << "-";
    QTest::newRow("a host name") << QByteArray("pc01.school.example") << "-";
    // The length is given because QByteArray would otherwise stop at the NUL: 9 characters, the
    // NUL and 4 more make 14.
    QTest::newRow("a NUL and more") << QByteArray("192.0.2.7\0junk", 14) << "-";
}

void TestServerRequestLog::networkPrefix()
{
    QFETCH(QByteArray, address);
    QFETCH(QString, prefix);
    // The view is built from pointer and size so that a NUL inside the address reaches the
    // function. The name is qualified because the slot networkPrefix hides the function here.
    QCOMPARE(QString::fromStdString(
                 pelirow::server::networkPrefix(std::string_view(address.data(), address.size()))),
             prefix);
}

void TestServerRequestLog::linesWriteThePeerAsSet_data()
{
    // The same three requests under each setting: their peers as the log's third field shows
    // them.
    QTest::addColumn<LogPeer>("setting");
    QTest::addColumn<QStringList>("peers");
    QTest::newRow("full") << LogPeer::Full
                          << QStringList{"192.0.2.7", "2001:db8:1:2::5", "::ffff:198.51.100.9"};
    QTest::newRow("prefix") << LogPeer::Prefix
                            << QStringList{"192.0.2.0/24", "2001:db8:1::/48", "198.51.100.0/24"};
    QTest::newRow("none") << LogPeer::None << QStringList{"-", "-", "-"};
}

void TestServerRequestLog::linesWriteThePeerAsSet()
{
    QFETCH(LogPeer, setting);
    QFETCH(QStringList, peers);
    QTemporaryDir dir;
    const QString path = dir.filePath("log");
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(fd >= 0);
    {
        // The log has a block of its own so that it is gone before its descriptor is closed below.
        RequestLog log(setting, fd);
        log.line("192.0.2.7", "GET", "/index.php", 200, 512, 1.25, "page");
        log.line("2001:db8:1:2::5", "POST", "/webmail/webmail.php", 200, 900, 3.5, "poll");
        log.line("::ffff:198.51.100.9", "GET", "/teacher/", 403, 100, 0.5, "");
        log.stop(); // everything handed over is written
    }
    ::close(fd);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The newline after the last line would leave an empty fourth part, which SkipEmptyParts
    // drops.
    QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QStringList written;
    for (const QString& line : lines)
        written << line.section(' ', 2, 2);
    QCOMPARE(written, peers);
    // The rest of each line is as ever.
    QVERIFY2(lines[0].endsWith(" GET /index.php 200 512 1.25ms page"), qPrintable(lines[0]));
    QVERIFY2(lines[2].endsWith(" GET /teacher/ 403 100 0.50ms"), qPrintable(lines[2]));
    // The whole text is searched, not just the third field, so an address left anywhere in a line
    // is found. The mapped address is looked for by its IPv4 part.
    if (setting != LogPeer::Full)
        for (const char* whole : {"192.0.2.7", "2001:db8:1:2::5", "198.51.100.9"})
            QVERIFY2(!text.contains(QLatin1String(whole)), whole);
}

void TestServerRequestLog::theOutputIsNamed_data()
{
    QTest::addColumn<QString>("output");  // "file", "pipe" or "null"
    QTest::addColumn<QString>("journal"); // JOURNAL_STREAM: "" none, "self" this output's
    QTest::addColumn<LogOutput::Kind>("kind");
    QTest::newRow("a file") << "file"
                            << "" << LogOutput::Kind::File;
    QTest::newRow("another program") << "pipe"
                                     << "" << LogOutput::Kind::Other;
    QTest::newRow("nowhere") << "null"
                             << "" << LogOutput::Kind::Discarded;
    QTest::newRow("systemd's journal") << "pipe"
                                       << "self" << LogOutput::Kind::Journal;
    // A service that sends its standard error elsewhere keeps the variable from its manager.
    QTest::newRow("a file, the journal elsewhere") << "file"
                                                   << "1:12345" << LogOutput::Kind::File;
    QTest::newRow("a malformed variable") << "pipe"
                                          << "journal" << LogOutput::Kind::Other;
}

void TestServerRequestLog::theOutputIsNamed()
{
    QFETCH(QString, output);
    QFETCH(QString, journal);
    QFETCH(LogOutput::Kind, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath("server.log");
    int fd = -1;
    int pipeEnds[2] = {-1, -1};
    if (output == "file") {
        fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else if (output == "pipe") {
        // The write end plays the log's output. The read end stays open while the output is named
        // and is closed separately afterwards.
        QCOMPARE(::pipe(pipeEnds), 0);
        fd = pipeEnds[1];
    } else {
        fd = ::open("/dev/null", O_WRONLY);
    }
    QVERIFY(fd >= 0);

    LogOutput named;
    {
        JournalStreamScope scope;
        // The variable is set or removed in either case, since the test may itself run under
        // systemd and inherit one. "self" becomes the device and inode of the descriptor just
        // opened, which is what makes the pipe count as the journal.
        if (journal.isEmpty())
            ::unsetenv("JOURNAL_STREAM");
        else
            ::setenv("JOURNAL_STREAM",
                     journal == "self" ? deviceAndInode(fd).c_str() : journal.toUtf8().constData(),
                     1);
        named = logOutputOf(fd);
    }
    ::close(fd);
    if (pipeEnds[0] >= 0)
        ::close(pipeEnds[0]);
    QCOMPARE(named.kind, kind);
    // A path is expected for a file alone. It is compared in canonical form because the temporary
    // folder may be reached through a symbolic link.
    QCOMPARE(QString::fromStdString(named.path),
             kind == LogOutput::Kind::File ? QFileInfo(path).canonicalFilePath() : QString());
}

void TestServerRequestLog::aTerminalIsNamed()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        QSKIP("no pseudo-terminal to be had here");
    // The other side of a pseudo-terminal can be opened only after grantpt and unlockpt. O_NOCTTY
    // in both opens keeps it from becoming the controlling terminal of the test.
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const int terminal = ::open(::ptsname(master), O_WRONLY | O_NOCTTY);
    QVERIFY(terminal >= 0);
    JournalStreamScope scope;
    ::unsetenv("JOURNAL_STREAM");
    const LogOutput named = logOutputOf(terminal);
    ::close(terminal);
    ::close(master);
    QCOMPARE(named.kind, LogOutput::Kind::Terminal);
}

QTEST_GUILESS_MAIN(TestServerRequestLog)
#include "tst_server_request_log.moc"
