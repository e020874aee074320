/*
 * Checks how a command line becomes the server's Options, and how a file of rooms and addresses
 * becomes a list of entries. Almost every test is a table: a _data function fills rows with
 * arguments and what they should give, and the function of the same name parses one row and
 * compares. Accepted rows are compared with the fields they set, refused ones with a part of the
 * error text. Nothing here starts a server or opens a port, and the tests share no state, so they
 * can run in any order.
 */
#include "options.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <map>

using namespace pelirow::server;

namespace {

// The command line `args`, as the server parses it.
Result<Options> parse(const QStringList& args)
{
    // The list holds the arguments alone, without a program name in front, and that is how
    // parseOptions expects it. toStdString gives UTF-8.
    std::vector<std::string> argv;
    for (const QString& arg : args)
        argv.push_back(arg.toStdString());
    return parseOptions(argv);
}

} // namespace

// Qt Test pairs each function with its _data function by name alone. A QFETCH must name a column
// and its type just as addColumn declared them, or the test stops at run time.
class TestServerOptions : public QObject {
    Q_OBJECT
private slots:
    void defaults();
    void acceptedCommandLines_data();
    void acceptedCommandLines();
    void metricsListener_data();
    void metricsListener();
    void refusedCommandLines_data();
    void refusedCommandLines();
    void tlsFiles_data();
    void tlsFiles();
    void addressesFile_data();
    void addressesFile();
    void missingAddressesFile();
    void bounds_data();
    void bounds();
    void logPeer_data();
    void logPeer();
    void proxyFrom_data();
    void proxyFrom();
    void storeAddress_data();
    void storeAddress();
};

// An empty command line is valid and gives a server on loopback alone, without TLS and without an
// addresses file.
void TestServerOptions::defaults()
{
    const auto r = parseOptions({});
    QVERIFY(r.has_value());
    QCOMPARE(r->listenHost, std::string("127.0.0.1"));
    QCOMPARE(r->listenPort, quint16(8080));
    QCOMPARE(r->dataFolder, std::string("data"));
    // For the file options an empty string means "not given". This is unambiguous because an empty
    // value on the command line is refused.
    QVERIFY(r->addressesFile.empty());
    QVERIFY(!r->help);
    QVERIFY(r->tlsCertFile.empty());
    QVERIFY(r->tlsKeyFile.empty());
    QVERIFY(usageText().find("--listen ADDRESS:PORT") != std::string::npos);
    QVERIFY(usageText().find("--tls-cert FILE") != std::string::npos);
    QVERIFY(usageText().find("--tls-key FILE") != std::string::npos);
    // A district fits: 2,000 rooms of 100 computers.
    QVERIFY(r->limits.rooms >= 2000);
    // These two are floors that the promised size needs; the exact defaults are pinned in
    // bounds_data().
    QVERIFY(r->limits.addressesPerRoom >= 100);
}

// Each row names the four settings in full, so a row that leaves an option out also checks that
// its default survives: "data" for the folder, nothing for the addresses file.
void TestServerOptions::acceptedCommandLines_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("addresses");
    QTest::newRow("separate values")
        << QStringList{"--listen", "127.0.0.1:9000", "--data", "/tmp/d"} << "127.0.0.1" << 9000
        << "/tmp/d"
        << "";
    // The form with "=" gives the same result as the one with two arguments, and here also shows a
    // port below 1024 being taken.
    QTest::newRow("equals values")
        << QStringList{"--listen=0.0.0.0:80", "--addresses=room.txt"} << "0.0.0.0" << 80 << "data"
        << "room.txt";
    // Port 0 is a valid choice and leaves the port to the system, which the tests with a real
    // server rely on.
    QTest::newRow("free port") << QStringList{"--listen", "127.0.0.1:0"} << "127.0.0.1" << 0
                               << "data"
                               << "";
    // The brackets set the address's own colons apart from the one before the port; they are gone
    // from the host that is stored.
    QTest::newRow("ipv6 in brackets")
        << QStringList{"--listen", "[::1]:8081"} << "::1" << 8081 << "data"
        << "";
    // The one name that is accepted, and it is stored as the IPv4 loopback address. Other host
    // names are refused further down.
    QTest::newRow("localhost") << QStringList{"--listen", "localhost:8082"} << "127.0.0.1" << 8082
                               << "data"
                               << "";
    // The largest port a 16-bit number holds; the refused rows try the next one up.
    QTest::newRow("highest port") << QStringList{"--listen", "127.0.0.1:65535"} << "127.0.0.1"
                                  << 65535 << "data"
                                  << "";
}

void TestServerOptions::acceptedCommandLines()
{
    QFETCH(QStringList, args);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, data);
    QFETCH(QString, addresses);
    const auto r = parse(args);
    QVERIFY2(r.has_value(), r.error().c_str());
    QCOMPARE(QString::fromStdString(r->listenHost), host);
    // The port is widened because the column is an int, and QCOMPARE wants the same type on both
    // sides.
    QCOMPARE(int(r->listenPort), port);
    QCOMPARE(QString::fromStdString(r->dataFolder), data);
    QCOMPARE(QString::fromStdString(r->addressesFile), addresses);
    // The metrics listen only where they are told to.
    QVERIFY(r->metricsHost.empty());
}

// The metrics listener takes its address by the same rules as --listen: a numeric address or
// localhost, brackets for IPv6, and 0 for a free port.
void TestServerOptions::metricsListener_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("loopback") << QStringList{"--metrics-listen", "127.0.0.1:9464"} << "127.0.0.1"
                              << 9464;
    QTest::newRow("localhost, free port")
        << QStringList{"--metrics-listen=localhost:0"} << "127.0.0.1" << 0;
    // Both listeners are given with different ports, so a value that landed in the other's field
    // would show.
    QTest::newRow("ipv6") << QStringList{"--listen", "[::1]:8080", "--metrics-listen", "[::1]:9464"}
                          << "::1" << 9464;
}

void TestServerOptions::metricsListener()
{
    QFETCH(QStringList, args);
    QFETCH(QString, host);
    QFETCH(int, port);
    const auto r = parse(args);
    QVERIFY2(r.has_value(), r.error().c_str());
    QCOMPARE(QString::fromStdString(r->metricsHost), host);
    QCOMPARE(int(r->metricsPort), port);
}

// Each row holds one mistake and the part of the message that tells the user what is wrong.
// Several rows differ from an accepted one in a single detail.
void TestServerOptions::refusedCommandLines_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message"); // part of the error text
    QTest::newRow("unknown option") << QStringList{"--port", "80"} << "unknown option '--port'";
    QTest::newRow("stray argument") << QStringList{"data"} << "unexpected argument 'data'";
    QTest::newRow("missing value") << QStringList{"--data"} << "--data needs a value";
    // An empty value after "=" is a different mistake from no value at all, and has a message of
    // its own.
    QTest::newRow("empty value") << QStringList{"--data="} << "non-empty";
    // A repeated option is refused and does not quietly override the first, so the result cannot
    // depend on which one wins.
    QTest::newRow("given twice") << QStringList{"--data", "a", "--data", "b"}
                                 << "--data given twice";
    QTest::newRow("no port") << QStringList{"--listen", "127.0.0.1"} << "ADDRESS:PORT";
    // One past the highest port. This, a word and a negative number all end in the same message,
    // which states the allowed range.
    QTest::newRow("port too large") << QStringList{"--listen", "127.0.0.1:65536"} << "0 to 65535";
    QTest::newRow("port not a number") << QStringList{"--listen", "127.0.0.1:http"} << "0 to 65535";
    QTest::newRow("negative port") << QStringList{"--listen", "127.0.0.1:-1"} << "0 to 65535";
    QTest::newRow("host name") << QStringList{"--listen", "school.example:80"}
                               << "not a numeric IP";
    // Without brackets the last colon could belong to the address or begin the port, so the text
    // is refused instead of guessed at.
    QTest::newRow("ipv6 without brackets") << QStringList{"--listen", "::1:80"} << "brackets";
    QTest::newRow("unclosed bracket")
        << QStringList{"--listen", "[::1:80"} << "[IPv6-ADDRESS]:PORT";
    QTest::newRow("help with a value") << QStringList{"--help=yes"} << "takes no value";
    // A certificate and its key are useless apart, so each is refused without the other, and the
    // message names the one that is lacking.
    QTest::newRow("certificate without key")
        << QStringList{"--tls-cert", "cert.pem"} << "--tls-cert needs --tls-key";
    QTest::newRow("key without certificate")
        << QStringList{"--tls-key=key.pem"} << "--tls-key needs --tls-cert";
    // What follows an option is not taken as its value when it is an option itself. Otherwise
    // "--tls-key" would become the certificate's file name and "key.pem" a stray argument.
    QTest::newRow("certificate without a value")
        << QStringList{"--tls-cert", "--tls-key", "key.pem"} << "--tls-cert needs a value";
    QTest::newRow("empty key") << QStringList{"--tls-cert", "cert.pem", "--tls-key="}
                               << "non-empty";
    QTest::newRow("key given twice")
        << QStringList{"--tls-cert", "c", "--tls-key", "a", "--tls-key", "b"}
        << "--tls-key given twice";
    // The message names the option, because --listen takes the same kind of address and the user
    // must know which of the two to mend.
    QTest::newRow("metrics on a host name")
        << QStringList{"--metrics-listen", "monitor.example:9464"} << "--metrics-listen";
    QTest::newRow("metrics without a port")
        << QStringList{"--metrics-listen", "127.0.0.1"} << "ADDRESS:PORT";
    // An option that has no meaning for a command is refused and not ignored, so the user does not
    // wait for a listener that will not come.
    QTest::newRow("metrics for a backup")
        << QStringList{"--backup", "copy.db", "--metrics-listen", "127.0.0.1:9464"}
        << "--backup takes no --metrics-listen";
    // --replace changes what a restore does and stands for nothing by itself, so it is refused
    // beside any other command, here a backup.
    QTest::newRow("replacing without a restore")
        << QStringList{"--backup", "copy.db", "--replace"} << "--replace goes with --restore";
    QTest::newRow("replacing with a value")
        << QStringList{"--restore", "copy.db", "--replace=yes"} << "--replace takes no value";
}

// Looks for a part of the message and not the whole, so the wording around it can change without
// touching the table.
void TestServerOptions::refusedCommandLines()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const auto r = parse(args);
    QVERIFY(!r.has_value());
    QVERIFY2(QString::fromStdString(r.error()).contains(message), r.error().c_str());
}

// The two TLS options may come in either order, in either form and with others between them. Half
// a pair is covered by the refused rows.
void TestServerOptions::tlsFiles_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QString>("key");
    QTest::newRow("separate values")
        << QStringList{"--tls-cert", "/etc/c.pem", "--tls-key", "/etc/k.pem"} << "/etc/c.pem"
        << "/etc/k.pem";
    QTest::newRow("equals values, key first")
        << QStringList{"--tls-key=k.pem", "--listen", "0.0.0.0:443", "--tls-cert=c.pem"} << "c.pem"
        << "k.pem";
    // Without TLS both paths stay empty, even when the server listens on more than loopback.
    QTest::newRow("neither") << QStringList{"--listen", "0.0.0.0:80"} << ""
                             << "";
}

void TestServerOptions::tlsFiles()
{
    QFETCH(QStringList, args);
    QFETCH(QString, cert);
    QFETCH(QString, key);
    const auto r = parse(args);
    QVERIFY2(r.has_value(), r.error().c_str());
    QCOMPARE(QString::fromStdString(r->tlsCertFile), cert);
    QCOMPARE(QString::fromStdString(r->tlsKeyFile), key);
}

// Shows the file's format by example: one address a line, [ROOM] to switch rooms, # for a note. An
// entry is written as room/address, and the default room has an empty name, so its addresses begin
// with the slash.
void TestServerOptions::addressesFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("entries"); // room/address, or the expected error part
    QTest::addColumn<bool>("ok");
    QTest::newRow("addresses of the default room")
        << QByteArray("pc01\npc02\n") << QStringList{"/pc01", "/pc02"} << true;
    // Traced: the BOM is dropped, so the first line is a note; pc01 goes to the default room;
    // [room2] adds "room2/" for the room itself; the spaces around the next pc01 are cut; []
    // returns to the default room without an entry of its own, and teacher lands there.
    QTest::newRow("rooms, notes, blank lines, CR LF and a BOM")
        << QByteArray(
               "\xEF\xBB\xBF# room 1\r\npc01\r\n\r\n[room2]\r\n  pc01  \r\n[]\r\nteacher\r\n")
        << QStringList{"/pc01", "room2/", "room2/pc01", "/teacher"} << true;
    // Any valid UTF-8 will do for an address. Length is counted in bytes, and these two characters
    // take six.
    QTest::newRow("japanese address") << QByteArray("先生\n") << QStringList{"/先生"} << true;
    // Sixteen letters, one more than is allowed, on the second line. The ":2:" shows that the
    // message counts lines from 1 and names the one at fault.
    QTest::newRow("address too long") << QByteArray("pc01\nABCDEFGHIJKLMNOP\n")
                                      << QStringList{":2:", "longer than 15 bytes"} << false;
    QTest::newRow("address with a space")
        << QByteArray("pc 01\n") << QStringList{":1:", "holds a space"} << false;
    // Some addresses are kept for the server's own use, and a file cannot hand them out to a
    // computer.
    QTest::newRow("reserved address")
        << QByteArray("spam_Mail\n") << QStringList{":1:", "reserved"} << false;
    QTest::newRow("bad room name")
        << QByteArray("[room 2]\n") << QStringList{":1:", "not a room name"} << false;
    // Room names are the first part of a page's path, so one that equals an existing first part is
    // refused.
    QTest::newRow("room named like a page")
        << QByteArray("[webmail]\n") << QStringList{":1:", "not a room name"} << false;
    QTest::newRow("unclosed room line")
        << QByteArray("[room2\n") << QStringList{":1:", "[ROOM]"} << false;
    // The byte E9 opens a sequence of three in UTF-8, and a line end cannot continue it. Text
    // saved in an older one-byte encoding fails in this way.
    QTest::newRow("not utf-8") << QByteArray("pc\xE9\n") << QStringList{":1:", "UTF-8"} << false;
}

void TestServerOptions::addressesFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, entries);
    QFETCH(bool, ok);
    QTemporaryDir dir;
    const QString path = dir.filePath("addresses.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // The content must be on disk before it is read back by path, and closing flushes it.
    file.close();

    const auto read = readAddressesFile(path.toStdString());
    // Compared before either side is used: after this line, `ok` tells whether there is a list or
    // an error to look at.
    QCOMPARE(read.has_value(), ok);
    if (!ok) {
        const QString error = QString::fromStdString(read.error());
        for (const QString& part : entries)
            QVERIFY2(error.contains(part), qPrintable(error));
        // With the parts checked above, a message has the form PATH:LINE: and then the reason,
        // which editors and terminals can jump to.
        QVERIFY(error.startsWith(path));
        return;
    }
    QStringList got;
    for (const auto& [room, address] : *read)
        got << QString::fromStdString(room + "/" + address);
    // The order counts too: entries must come back as they stand in the file, not sorted or
    // grouped by room.
    QCOMPARE(got, entries);
}

// A file that cannot be opened is an error and not an empty list, so a mistyped path does not
// start a server without its addresses.
void TestServerOptions::missingAddressesFile()
{
    const auto read = readAddressesFile("/nonexistent/addresses.txt");
    QVERIFY(!read);
    QVERIFY2(QString::fromStdString(read.error()).contains("cannot be read"), read.error().c_str());
}

void TestServerOptions::bounds_data()
{
    // Each bound, its default, a value it takes and the largest it allows.
    QTest::addColumn<QString>("option");
    // Wide enough for the largest bound plus one, which the test works out to try a value just
    // outside the range.
    QTest::addColumn<long long>("byDefault");
    QTest::addColumn<long long>("most");
    QTest::newRow("pin idle hours") << "--pin-idle-hours" << 8LL << 744LL;
    QTest::newRow("new addresses") << "--max-new-addresses" << 60LL << 100000LL;
    QTest::newRow("rooms") << "--max-rooms" << 2000LL << 100000LL;
    QTest::newRow("addresses") << "--max-addresses" << 1000LL << 100000LL;
    QTest::newRow("waiting mail") << "--max-waiting-mail" << 2000LL << 1000000LL;
    QTest::newRow("open pages") << "--max-open-pages" << 16LL << 1000LL;
    QTest::newRow("connections") << "--max-connections-per-address" << 256LL << 1000000LL;
    // Given in MiB but held in bytes: the largest value, 1048576 MiB, is 2 to the power of 40
    // bytes, so the limit's type must be wider than 32 bits.
    QTest::newRow("waiting MiB") << "--max-waiting-mib" << 256LL << 1048576LL;
    QTest::newRow("room's waiting MiB") << "--max-room-waiting-mib" << 32LL << 1048576LL;
    QTest::newRow("spam mail") << "--max-spam-mail" << 1000LL << 1000000LL;
    QTest::newRow("sends a minute") << "--max-sends-per-minute" << 60LL << 100000LL;
}

// Takes one numeric option through its whole life: the default, the default as the help tells it,
// both ends of its range, the "=" form, and values that must be refused. A new numeric option
// needs a row above and an entry in the map below.
void TestServerOptions::bounds()
{
    QFETCH(QString, option);
    QFETCH(long long, byDefault);
    QFETCH(long long, most);
    const std::string name = option.toStdString();
    // Reads the field that belongs to this row's option. The two sizes held in bytes are shifted
    // back to MiB, 268435456 to 256 for one. at() throws for a name the map lacks, so a row
    // without an entry cannot pass.
    const auto value = [&](const Options& o) -> long long {
        const std::map<std::string, long long> values = {
            {"--pin-idle-hours", o.pinIdleHours},
            {"--max-new-addresses", static_cast<long long>(o.maxNewAddresses)},
            {"--max-rooms", static_cast<long long>(o.limits.rooms)},
            {"--max-addresses", static_cast<long long>(o.limits.addressesPerRoom)},
            {"--max-waiting-mail", static_cast<long long>(o.limits.waitingMailPerAddress)},
            {"--max-open-pages", static_cast<long long>(o.limits.openPagesPerAddress)},
            {"--max-connections-per-address", static_cast<long long>(o.maxConnectionsPerAddress)},
            {"--max-waiting-mib", static_cast<long long>(o.limits.waitingBytes >> 20)},
            {"--max-room-waiting-mib", static_cast<long long>(o.limits.waitingBytesPerRoom >> 20)},
            {"--max-spam-mail", static_cast<long long>(o.limits.spamMailPerRoom)},
            {"--max-sends-per-minute", static_cast<long long>(o.limits.sendsPerMinute)}};
        return values.at(name);
    };
    QCOMPARE(value(*parseOptions({})), byDefault);
    // --help names it with its default.
    const std::string usage = usageText();
    // The two spaces before the name and the " N" after it find the option's own entry, not a
    // mention of it in another one's description.
    const std::size_t at = usage.find("  " + name + " N");
    QVERIFY2(at != std::string::npos, name.c_str());
    // The entry runs up to the next line that begins an option. For the last entry find gives
    // npos, and substr then simply takes the rest of the text.
    const std::size_t next = usage.find("\n  --", at + 1);
    QVERIFY(usage.substr(at, next - at).find("(default " + std::to_string(byDefault) + ")") !=
            std::string::npos);

    // Both ends belong to the range. The smallest is 1 for each of these options, so none can be
    // switched off with 0.
    for (const long long n : {1LL, most}) {
        const auto r = parseOptions({name, std::to_string(n)});
        QVERIFY2(r.has_value(), r.error().c_str());
        QCOMPARE(value(*r), n);
    }
    QCOMPARE(value(*parseOptions({name + "=3"})), 3);
    // The first two lie just outside the range: 0 and, for the idle hours, 745. The others show
    // that the whole value must be plain digits, with no sign, unit, exponent or space.
    for (const std::string bad : {std::string("0"), std::to_string(most + 1), std::string("-3"),
                                  std::string("12x"), std::string("1e3"), std::string(" 5")}) {
        const auto r = parseOptions({name, bad});
        QVERIFY2(!r.has_value(), bad.c_str());
        // "-3" must fail as a number out of range and not as a missing value: a single dash does
        // not make the next argument an option.
        QVERIFY2(r.error().find("a whole number from 1 to " + std::to_string(most)) !=
                     std::string::npos,
                 r.error().c_str());
    }
}

// A row fills either `peer` or `message`. An empty message marks a command line that must be
// accepted.
void TestServerOptions::logPeer_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("peer");    // the setting taken, as --log-peer names it
    QTest::addColumn<QString>("message"); // or part of why the command line is refused
    QTest::newRow("default") << QStringList{} << "full"
                             << "";
    QTest::newRow("full") << QStringList{"--log-peer", "full"} << "full"
                          << "";
    QTest::newRow("prefix") << QStringList{"--log-peer", "prefix"} << "prefix"
                            << "";
    QTest::newRow("none, with =") << QStringList{"--log-peer=none"} << "none"
                                  << "";
    // Options on both sides make sure that the setting takes its own value and leaves the next
    // option alone.
    QTest::newRow("among others") << QStringList{"--listen", "0.0.0.0:8080", "--log-peer",
                                                 "prefix",   "--keep-days",  "30"}
                                  << "prefix"
                                  << "";
    QTest::newRow("another word") << QStringList{"--log-peer", "partial"} << ""
                                  << "--log-peer partial: full, prefix or none";
    // The words are matched exactly: another case, a trailing space or a number in their place is
    // refused, and the message lists the three choices.
    QTest::newRow("capitals") << QStringList{"--log-peer", "Prefix"} << ""
                              << "--log-peer Prefix: full, prefix or none";
    QTest::newRow("a trailing space") << QStringList{"--log-peer", "none "} << ""
                                      << "full, prefix or none";
    QTest::newRow("a prefix length") << QStringList{"--log-peer", "24"} << ""
                                     << "--log-peer 24: full, prefix or none";
    QTest::newRow("no value") << QStringList{"--log-peer"} << ""
                              << "--log-peer needs a value";
    // The same rule as for --tls-cert: "--data" is an option, so --log-peer is left without a
    // value and "d" is not what gets blamed.
    QTest::newRow("the next option as its value") << QStringList{"--log-peer", "--data", "d"} << ""
                                                  << "--log-peer needs a value";
    QTest::newRow("empty") << QStringList{"--log-peer="} << ""
                           << "non-empty";
    QTest::newRow("given twice") << QStringList{"--log-peer", "none", "--log-peer", "full"} << ""
                                 << "--log-peer given twice";
}

void TestServerOptions::logPeer()
{
    QFETCH(QStringList, args);
    QFETCH(QString, peer);
    QFETCH(QString, message);
    const auto r = parse(args);
    // Refused rows end here, because there are no options to look at after an error.
    if (!message.isEmpty()) {
        QVERIFY(!r.has_value());
        QVERIFY2(QString::fromStdString(r.error()).contains(message), r.error().c_str());
        return;
    }
    QVERIFY2(r.has_value(), r.error().c_str());
    // The setting is compared by its word, and the check below turns the word back into the
    // setting, so the two functions have to agree on all three words.
    QCOMPARE(QString::fromStdString(std::string(logPeerName(r->logPeer))), peer);
    // Each setting reads back as the word that set it.
    QVERIFY(logPeerNamed(peer.toStdString()) == r->logPeer);
    // --help names it with its words and its default.
    const std::string usage = usageText();
    const std::size_t at = usage.find("  --log-peer full|prefix|none\n");
    QVERIFY(at != std::string::npos);
    // The search stays within this option's entry; "(the default)" somewhere else in the help
    // would prove nothing here.
    QVERIFY(usage.substr(at, usage.find("\n  --", at + 1) - at).find("(the default)") !=
            std::string::npos);
}

// Accepted rows give one address inside the list and one outside it, since a list that held
// everything would pass the first check alone.
void TestServerOptions::proxyFrom_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("listed");   // an address the balancers' list must hold
    QTest::addColumn<QString>("unlisted"); // and one it must not
    QTest::addColumn<QString>("message");  // or part of why the command line is refused
    // Without the option no peer counts as a balancer, not even one on the same machine.
    QTest::newRow("none by default") << QStringList{} << ""
                                     << "127.0.0.1"
                                     << "";
    // A single address stands for itself alone: its neighbour must not be in the list.
    QTest::newRow("one address") << QStringList{"--proxy-from", "10.0.0.5"} << "10.0.0.5"
                                 << "10.0.0.6"
                                 << "";
    // One value may hold several networks, separated by commas and of both IP versions. The
    // address to be found shares the first 8 bits of the IPv6 network; the other differs from the
    // IPv4 one in its third byte, which a /24 compares.
    QTest::newRow("networks of both kinds")
        << QStringList{"--proxy-from=10.0.0.0/24,fd00::/8"} << "fd00::7"
        << "10.0.1.1"
        << "";
    QTest::newRow("a host name") << QStringList{"--proxy-from", "haproxy.school"} << ""
                                 << ""
                                 << "--proxy-from haproxy.school: 'haproxy.school' is no network";
    // An IPv4 address has 32 bits, so a prefix of 40 cannot be met; the message states the range.
    QTest::newRow("a bad prefix") << QStringList{"--proxy-from", "10.0.0.0/40"} << ""
                                  << ""
                                  << "the prefix must be 0 to 32";
    QTest::newRow("no value") << QStringList{"--proxy-from"} << ""
                              << ""
                              << "--proxy-from needs a value";
    QTest::newRow("given twice") << QStringList{"--proxy-from", "10.0.0.1", "--proxy-from",
                                                "10.0.0.2"}
                                 << ""
                                 << ""
                                 << "--proxy-from given twice";
}

void TestServerOptions::proxyFrom()
{
    QFETCH(QStringList, args);
    QFETCH(QString, listed);
    QFETCH(QString, unlisted);
    QFETCH(QString, message);
    const auto r = parse(args);
    if (!message.isEmpty()) {
        QVERIFY(!r.has_value());
        QVERIFY2(QString::fromStdString(r.error()).contains(message), r.error().c_str());
        return;
    }
    QVERIFY2(r.has_value(), r.error().c_str());
    // The default row has no listed address, and make_address throws on an empty text, hence the
    // test first. The unlisted address has no such test, so each accepted row must give one.
    if (!listed.isEmpty())
        QVERIFY(r->proxies.contains(boost::asio::ip::make_address(listed.toStdString())));
    QVERIFY(!r->proxies.contains(boost::asio::ip::make_address(unlisted.toStdString())));
}

// The store is a PostgreSQL address under either scheme. A password in it is refused, because a
// command line can be seen in the system's list of processes.
void TestServerOptions::storeAddress_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message"); // part of why the command line is refused; "" taken
    QTest::newRow("a user, host and database")
        << QStringList{"--store", "postgresql://pelirow@db/pelirow"} << "";
    // The short scheme, a port and settings after the question mark all pass unchanged. The
    // setting here has an "=" of its own, which matters for the comparison at the end of the test.
    QTest::newRow("the short scheme, settings after ?")
        << QStringList{"--store=postgres://db:5433/pelirow?sslmode=verify-full"} << "";
    QTest::newRow("a password after the user")
        << QStringList{"--store", "postgresql://pelirow:secret@db/pelirow"} << "holds a password";
    // The second place where an address can carry a password. Here it follows a harmless setting,
    // so looking at the first one alone would not find it.
    QTest::newRow("a password among the settings")
        << QStringList{"--store", "postgresql://db/pelirow?sslmode=require&password=secret"}
        << "holds a password";
    QTest::newRow("a path to a file")
        << QStringList{"--store", "/var/lib/pelirow/pelirow.db"} << "give a PostgreSQL address";
    // Backup and restore work with a copy in a file. With a PostgreSQL store both are refused, and
    // the message sends the user to the database's own tools.
    QTest::newRow("backup of a PostgreSQL store")
        << QStringList{"--store", "postgresql://db/pelirow", "--backup", "copy.db"}
        << "PostgreSQL's own tools";
    // The address to copy to is held to the same rule as the store's, and the message begins with
    // the option it is about.
    QTest::newRow("a copy to an address with a password")
        << QStringList{"--copy-to", "postgresql://pelirow:secret@db/pelirow"}
        << "--copy-to: the address holds a password";
    // Each run carries out one command, so two of them together are refused and neither is quietly
    // dropped.
    QTest::newRow("a copy beside another command")
        << QStringList{"--copy-to", "postgresql://db/pelirow", "--list-teachers"}
        << "--list-teachers and --copy-to are separate commands";
    QTest::newRow("restore into a PostgreSQL store")
        << QStringList{"--store", "postgresql://db/pelirow", "--restore", "copy.db"}
        << "PostgreSQL's own tools";
}

void TestServerOptions::storeAddress()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const auto r = parse(args);
    if (!message.isEmpty()) {
        QVERIFY(!r.has_value());
        QVERIFY2(QString::fromStdString(r.error()).contains(message), r.error().c_str());
        // The password is never repeated in the message.
        QVERIFY(!QString::fromStdString(r.error()).contains("secret"));
        return;
    }
    QVERIFY2(r.has_value(), r.error().c_str());
    // The expected address comes from the arguments themselves. Joined with "=", both forms read
    // "--store=ADDRESS", and section takes what follows the first "=", later ones included, so
    // "sslmode=verify-full" stays whole. This holds as long as accepted rows give --store and
    // nothing else.
    QCOMPARE(QString::fromStdString(r->store), args.join('=').section('=', 1));
}

QTEST_GUILESS_MAIN(TestServerOptions)
#include "tst_server_options.moc"
