/*
 * Checks the server's handling of the PROXY protocol at three depths: the header and network-list
 * parsers called directly, one server process spoken to over raw sockets, and real servers behind
 * HAProxy. Two helpers build headers byte by byte for the first two depths, and a third reads
 * client addresses back out of the request log. The process tests tell computers apart by binding
 * sockets to different 127.x.x.x loopback addresses. They stop the server before reading the log
 * for its final state, and the tests share no state, as they build their own servers and temporary
 * directories.
 */
#include "ServerTestKit.h"
#include "proxy_protocol.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <memory>

using namespace servertest;
using pelirow::server::kProxyHeaderFixedBytes;
using pelirow::server::NetworkList;

// Behind a load balancer: the PROXY protocol v2 header that names each connection's client,
// taken from the balancers alone, and the district's HAProxy set-up in front of real servers,
// through which every pupil is still seen at their own address.
namespace {

// A PROXY v2 header: `command` 0 LOCAL / 1 PROXY, `family` 1 IPv4 / 2 IPv6 / 3 Unix / 0 none,
// with `addresses` as the rest and `extra` bytes of TLVs after them.
QByteArray proxyHeader(int command, int family, const QByteArray& addresses, int extra = 0,
                       int version = 2)
{
    // The length is spelled out because the signature has a NUL as its fifth byte; taken as a C
    // string it would end after four.
    QByteArray header("\r\n\r\n\0\r\nQUIT\n", 12);
    // Version in the high four bits, command in the low four: version 2 with PROXY gives 0x21.
    header += char((version << 4) | command);
    header += char((family << 4) | 1);
    // The length field counts the addresses and the extra bytes but not the 16 bytes before them,
    // high byte first. 12 bytes of IPv4 addresses plus 1100 extra make 1112, sent as 0x04 0x58.
    const int rest = int(addresses.size()) + extra;
    header += char(rest >> 8);
    header += char(rest & 0xFF);
    // The extra bytes are filler, not well-formed TLVs: read as one, they would claim a length of
    // 0x0404. A row that carries them and still expects a client passes only if the reader doesn't
    // insist on parsing them.
    return header + addresses + QByteArray(extra, '\x04');
}

// Source and destination addresses with their ports, as the header carries them.
QByteArray inetAddresses(const QString& source, const QString& destination = "127.0.0.1")
{
    const QHostAddress from(source);
    const QHostAddress to(destination);
    QByteArray bytes;
    if (from.protocol() == QAbstractSocket::IPv4Protocol) {
        for (quint32 address : {from.toIPv4Address(), to.toIPv4Address()})
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes += char((address >> shift) & 0xFF);
    } else {
        for (const QHostAddress& address : {from, to}) {
            const Q_IPV6ADDR raw = address.toIPv6Address();
            bytes += QByteArray(reinterpret_cast<const char*>(raw.c), 16);
        }
    }
    // With the ports, an IPv4 block is 4 + 4 + 4 = 12 bytes and an IPv6 one 16 + 16 + 4 = 36.
    return bytes + QByteArray("\xC3\x50\x1F\x90", 4); // ports 50000 and 8080
}

// The request log's lines of GET requests of `path`, by the address they name.
QStringList loggedAddresses(const QByteArray& log, const QString& path)
{
    QStringList addresses;
    // The address is the third field of a line. The space after the path makes the match exact, so
    // "/" doesn't also count "/lesson/"; escaping keeps the dot in "webmail.php" literal, and the
    // multiline option lets ^ match at every line, not just at the start of the log.
    const QRegularExpression line(
        QStringLiteral("^\\S+ \\S+ (\\S+) GET %1 ").arg(QRegularExpression::escape(path)),
        QRegularExpression::MultilineOption);
    // Addresses stay in log order with repeats kept, so the list's size is also the number of
    // matching requests.
    for (auto match = line.globalMatch(QString::fromUtf8(log)); match.hasNext();)
        addresses += match.next().captured(1);
    return addresses;
}

} // namespace

// Qt Test runs the slots in the order declared and calls a test once per row of the `_data` slot
// that shares its name.
class TestServerProxy : public QObject {
    Q_OBJECT
private slots:
    void theHeaderNamesTheClient_data();
    void theHeaderNamesTheClient();
    void balancersAreListedByAddressOrNetwork_data();
    void balancersAreListedByAddressOrNetwork();
    void onlyABalancerNamesAnotherAddress();
    void throughHaproxyEachPupilIsSeenAtTheirOwnAddress();
    void throughHaproxyEachRoomStaysOnOneServer();
};

void TestServerProxy::theHeaderNamesTheClient_data()
{
    // A row with an empty `problem` must parse and give `client`; otherwise `problem` is a piece
    // of the error message expected from either parsing step.
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("client"); // "" for the balancer itself
    QTest::addColumn<QString>("problem");

    const QByteArray v4 = inetAddresses("10.1.2.3");
    QTest::newRow("IPv4") << proxyHeader(1, 1, v4) << "10.1.2.3"
                          << "";
    QTest::newRow("IPv4 with TLVs after it") << proxyHeader(1, 1, v4, 40) << "10.1.2.3"
                                             << "";
    QTest::newRow("IPv6") << proxyHeader(1, 2, inetAddresses("2001:db8::5", "::1")) << "2001:db8::5"
                          << "";
    // The client is expected in plain IPv4 form, so one computer has the same address whichever
    // family the balancer used to report it.
    QTest::newRow("IPv4 mapped into IPv6")
        << proxyHeader(1, 2, inetAddresses("::ffff:192.0.2.7", "::1")) << "192.0.2.7"
        << "";
    QTest::newRow("a health check of the balancer's own (LOCAL)") << proxyHeader(0, 0, {}) << ""
                                                                  << "";
    QTest::newRow("LOCAL carrying addresses names nobody") << proxyHeader(0, 1, v4) << ""
                                                           << "";
    QTest::newRow("no IP client (UNSPEC)") << proxyHeader(1, 0, {}) << ""
                                           << "";
    // 216 bytes are two socket paths of 108 each. The header is valid, yet it holds no IP address
    // to name.
    QTest::newRow("a Unix socket client") << proxyHeader(1, 3, QByteArray(216, '\0')) << ""
                                          << "";

    // Rows need at least kProxyHeaderFixedBytes bytes, even those that are no PROXY header,
    // because the test copies that many without looking at the size.
    QTest::newRow("plain HTTP instead") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << ""
                                        << "no PROXY protocol v2 header";
    QTest::newRow("version 1 bits") << proxyHeader(1, 1, v4, 0, 1) << ""
                                    << "version 1, only 2 is spoken";
    QTest::newRow("more TLVs than any balancer needs") << proxyHeader(1, 1, v4, 1100) << ""
                                                       << "more than 1024";
    // Eight bytes hold both addresses but not the ports. The length field says 8 as well, so the
    // header agrees with itself and must be refused for what its family needs.
    QTest::newRow("IPv4 family, addresses cut short") << proxyHeader(1, 1, v4.left(8)) << ""
                                                      << "too short for IPv4";
    QTest::newRow("IPv6 family, IPv4's length") << proxyHeader(1, 2, v4) << ""
                                                << "too short for IPv6";
    QTest::newRow("Unix family, cut short") << proxyHeader(1, 3, QByteArray(100, '\0')) << ""
                                            << "too short for Unix";
    QTest::newRow("unknown command") << proxyHeader(5, 1, v4) << ""
                                     << "unknown command 5";
    QTest::newRow("unknown family") << proxyHeader(1, 7, v4) << ""
                                    << "unknown address family 7";
}

void TestServerProxy::theHeaderNamesTheClient()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, client);
    QFETCH(QString, problem);
    std::array<unsigned char, kProxyHeaderFixedBytes> fixed{};
    std::copy_n(header.constData(), fixed.size(), fixed.begin());
    // Parsing takes two steps, as on a connection: the fixed bytes tell how much more to read,
    // then both parts together give the client.
    const auto rest = pelirow::server::proxyHeaderRest(fixed);
    if (!rest) {
        // An empty `problem` is contained in any message, so without this check a valid row that
        // was refused would pass the next one.
        QVERIFY2(!problem.isEmpty(), rest.error().c_str());
        QVERIFY2(QString::fromStdString(rest.error()).contains(problem), rest.error().c_str());
        return;
    }
    // This also guards the view below: a declared length beyond the bytes in `header` ends the
    // test here, before anything is read past the end.
    QCOMPARE(qsizetype(*rest), header.size() - qsizetype(kProxyHeaderFixedBytes));
    const auto named = pelirow::server::proxyHeaderClient(
        fixed, std::string_view(header.constData() + kProxyHeaderFixedBytes, *rest));
    if (!problem.isEmpty()) {
        // The conditional keeps the message from reading a value that isn't there when the parser
        // has rightly returned an error.
        QVERIFY2(!named, named ? named->c_str() : "");
        QVERIFY2(QString::fromStdString(named.error()).contains(problem), named.error().c_str());
        return;
    }
    QVERIFY2(named, named ? "" : named.error().c_str());
    QCOMPARE(QString::fromStdString(*named), client);
}

void TestServerProxy::balancersAreListedByAddressOrNetwork_data()
{
    QTest::addColumn<QString>("list");
    // Empty in the rows that expect a refusal; the test returns before it would turn the text into
    // an address.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QString>("problem");

    QTest::newRow("one address") << "10.0.0.5"
                                 << "10.0.0.5" << true << "";
    QTest::newRow("its neighbour is not it") << "10.0.0.5"
                                             << "10.0.0.6" << false << "";
    QTest::newRow("a /24") << "10.0.0.0/24"
                           << "10.0.0.77" << true << "";
    QTest::newRow("outside the /24") << "10.0.0.0/24"
                                     << "10.0.1.1" << false << "";
    QTest::newRow("a prefix that ends inside a byte") << "10.0.0.0/23"
                                                      << "10.0.1.200" << true << "";
    QTest::newRow("just past that prefix") << "10.0.0.0/23"
                                           << "10.0.2.1" << false << "";
    QTest::newRow("the second of a list") << "192.0.2.1,10.0.0.0/8"
                                          << "10.200.3.4" << true << "";
    QTest::newRow("IPv6 network") << "fd00::/8"
                                  << "fd12::1" << true << "";
    QTest::newRow("IPv6 outside") << "fd00::/8"
                                  << "fe80::1" << false << "";
    QTest::newRow("an IPv4 list never holds IPv6") << "0.0.0.0/0"
                                                   << "::1" << false << "";
    // The list holds an IPv4 address while the peer appears in mapped form, as a socket that takes
    // both families reports it; the two must compare equal.
    QTest::newRow("IPv4 seen over IPv6 counts as IPv4") << "127.0.0.1"
                                                        << "::ffff:127.0.0.1" << true << "";
    QTest::newRow("every address (/0)") << "0.0.0.0/0"
                                        << "203.0.113.9" << true << "";

    QTest::newRow("a name is no address") << "balancer.school"
                                          << "" << false << "is no network address";
    QTest::newRow("IPv4 prefix past 32") << "10.0.0.0/33"
                                         << "" << false << "0 to 32";
    QTest::newRow("IPv6 prefix past 128") << "::/129"
                                          << "" << false << "0 to 128";
    QTest::newRow("an empty prefix") << "10.0.0.0/"
                                     << "" << false << "0 to 32";
    QTest::newRow("a prefix with letters") << "10.0.0.0/8x"
                                           << "" << false << "0 to 32";
    QTest::newRow("a negative prefix") << "10.0.0.0/-1"
                                       << "" << false << "0 to 32";
    // A list with nothing but separators must be an error, not a valid list that matches nobody.
    QTest::newRow("commas alone") << ",,"
                                  << "" << false << "no network address given";
}

void TestServerProxy::balancersAreListedByAddressOrNetwork()
{
    QFETCH(QString, list);
    QFETCH(QString, address);
    QFETCH(bool, listed);
    QFETCH(QString, problem);
    const auto parsed = NetworkList::parse(list.toStdString());
    if (!problem.isEmpty()) {
        QVERIFY(!parsed);
        QVERIFY2(QString::fromStdString(parsed.error()).contains(problem), parsed.error().c_str());
        return;
    }
    QVERIFY2(parsed, parsed ? "" : parsed.error().c_str());
    // make_address throws on text that is no address, which is why the refused rows have to return
    // above.
    QCOMPARE(parsed->contains(boost::asio::ip::make_address(address.toStdString())), listed);
}

void TestServerProxy::onlyABalancerNamesAnotherAddress()
{
    QTemporaryDir dir;
    ServerProcess server(dir.path(), {"--proxy-from", "127.0.0.1"});
    QVERIFY2(server.start(), server.log().constData());
    const QByteArray get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

    // The balancer names a client, byte by byte as a slow network may deliver it, then asks.
    {
        QTcpSocket balancer;
        // Binding before connecting fixes the source address, which is what the server compares
        // with --proxy-from.
        balancer.bind(QHostAddress("127.0.0.1"));
        balancer.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(balancer.waitForConnected(5000));
        // Waiting after every byte hands it to the system before the next is written, instead of
        // sending the header as one buffered block.
        for (char byte : proxyHeader(1, 1, inetAddresses("10.9.8.7"))) {
            balancer.write(&byte, 1);
            QVERIFY(balancer.waitForBytesWritten(5000));
        }
        balancer.write(get);
        QByteArray pending;
        HttpReply reply;
        // The callback gives up after ten seconds without data or when the socket closes, so a
        // silent server fails the check instead of hanging the test.
        QVERIFY(readHttpReply(pending, reply, false, [&] {
            if (!balancer.waitForReadyRead(10000))
                return false;
            pending += balancer.readAll();
            return true;
        }));
        QCOMPARE(reply.status, 200);
    }
    HttpConnection balancer(server.port());
    // Its own health check (LOCAL) is the balancer's own request.
    QCOMPARE(balancer.exchange(proxyHeader(0, 0, {}) + get).status, 200);
    // A balancer's connection without a header is closed unanswered.
    QCOMPARE(HttpConnection(server.port()).exchange(get).status, 0);
    // A computer that is no balancer cannot claim another address: the header is no request.
    QCOMPARE(HttpConnection(server.port(), "127.0.0.2")
                 .exchange(proxyHeader(1, 1, inetAddresses("10.6.6.6")) + get)
                 .status,
             400);
    // The same computer without a header is served under its own address.
    QCOMPARE(HttpConnection(server.port(), "127.0.0.2").exchange(get).status, 200);

    QVERIFY(server.waitForLog("proxy header refused: no PROXY protocol v2 header"));
    QCOMPARE(server.stop(), 0);
    const QStringList seen = loggedAddresses(server.log(), "/");
    // Three requests were served, in this order: the named client's, the balancer's health check
    // and the plain one from 127.0.0.2. The connection closed unanswered and the one refused with
    // 400 must leave no GET line.
    QCOMPARE(seen, QStringList({"10.9.8.7", "127.0.0.1", "127.0.0.2"}));
    QVERIFY(!server.log().contains("10.6.6.6"));
}

void TestServerProxy::throughHaproxyEachPupilIsSeenAtTheirOwnAddress()
{
    QTemporaryDir dir;
    // The limits are low so that a handful of requests crosses them. Behind the balancer they
    // would be shared by all pupils if the server counted by the connection's own peer.
    ServerProcess server(dir.path(), {"--proxy-from", "127.0.0.1", "--max-new-addresses", "5",
                                      "--max-connections-per-address", "3"});
    QVERIFY2(server.start(), server.log().constData());
    const ProgramRun set =
        runProgram(ServerProcess::binary(), {"--data", dir.path(), "--set-teacher-password"},
                   "correct horse battery\n");
    QVERIFY2(set.exitCode == 0, set.err.constData());
    Haproxy balancer;
    QVERIFY(balancer.start(dir.path(), {server.port()}));
    QTRY_VERIFY2_WITH_TIMEOUT(balancer.serving(), balancer.log().constData(), 20000);
    const quint16 port = balancer.port();

    // New names: five from one computer, then it waits; its neighbour still takes its own.
    HttpConnection script(port, "127.0.0.5");
    for (int name = 0; name < 5; ++name)
        QCOMPARE(script
                     .post("/webmail/webmail.php",
                           "own=fake" + QByteArray::number(name) + "&to=&MailSend=x")
                     .status,
                 200);
    // fake0 to fake4 used up the five; the sixth new name from this address is turned away.
    QCOMPARE(script.post("/webmail/webmail.php", "own=fake5&to=&MailSend=x").status, 429);
    Pupil pupil(port, "pc01", {}, "webmail.php", "127.0.0.6");
    pupil.load();
    // Had the five names been charged to the balancer's address, pc01 would find nothing left and
    // be missing here.
    QVERIFY(pupil.poll().addresses.contains("pc01"));

    // Connections: one computer's three requests under way at once (their bodies still coming)
    // hold three connections of its; a fourth of it is refused once they have all reached the
    // server, while its neighbour is served.
    std::vector<std::unique_ptr<QTcpSocket>> underWay;
    for (int i = 0; i < 3; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress("127.0.0.7"));
        socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket->waitForConnected(5000));
        // Ten body bytes are announced and three sent, so the request stays unfinished while it
        // waits for the other seven.
        socket->write("POST /lesson/ HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
        QVERIFY(socket->waitForBytesWritten(5000));
        // The vector owns the sockets: letting one go out of scope would close it and free its
        // place under the limit.
        underWay.push_back(std::move(socket));
    }
    // Written bytes may have got no further than the balancer, so the probe is repeated, each time
    // on a new connection, until one isn't answered with 200.
    QTRY_VERIFY_WITH_TIMEOUT(HttpConnection(port, "127.0.0.7").get("/").status != 200, 20000);
    QCOMPARE(HttpConnection(port, "127.0.0.8").get("/").status, 200);
    underWay.clear();

    // Sign-in: wrong passwords slow down the computer that guessed, not the one beside it.
    HttpConnection guesser(port, "127.0.0.9");
    for (int attempt = 0; attempt < 5; ++attempt)
        QCOMPARE(guesser.post("/teacher/sign-in", "name=admin&password=guess").status, 403);
    QCOMPARE(guesser.post("/teacher/sign-in", "name=nobody&password=guess").status, 429);
    HttpConnection teacher(port, "127.0.0.10");
    QCOMPARE(teacher.post("/teacher/sign-in", "name=nobody&password=guess").status, 403);

    QCOMPARE(server.stop(), 0);
    // The log names the pupils, never the balancer's address for them.
    const QByteArray log = server.log();
    for (const char* pupilAddress : {" 127.0.0.5 POST", " 127.0.0.6 GET", " 127.0.0.8 GET",
                                     " 127.0.0.9 POST", " 127.0.0.10 POST"})
        QVERIFY2(log.contains(pupilAddress), pupilAddress);
    QVERIFY(!log.contains(" 127.0.0.1 POST"));
    // The probe above stops at its first refusal, so one line is expected.
    QCOMPARE(log.count("reached --max-connections-per-address"), 1);
}

void TestServerProxy::throughHaproxyEachRoomStaysOnOneServer()
{
    const QStringList rooms{"1a", "1b", "2a", "2b", "3a", "3b", "4a", "4b", "5a", "5b"};
    QTemporaryDir first;
    QTemporaryDir second;
    // Both servers are given the same ten rooms in directories of their own, so either could
    // answer for any room and the split is the balancer's doing.
    ServerProcess one(first.path(),
                      roomArgs(first.path(), rooms) + QStringList{"--proxy-from", "127.0.0.1"});
    ServerProcess two(second.path(),
                      roomArgs(second.path(), rooms) + QStringList{"--proxy-from", "127.0.0.1"});
    QVERIFY2(one.start(), one.log().constData());
    QVERIFY2(two.start(), two.log().constData());
    Haproxy balancer;
    QVERIFY(balancer.start(first.path(), {one.port(), two.port()}));
    QTRY_VERIFY2_WITH_TIMEOUT(balancer.serving(), balancer.log().constData(), 20000);

    // Every room's pages, from computers of their own, a few times over.
    const QStringList pages{"index.php", "webmail/webmail.php", "lesson/"};
    for (int round = 0; round < 3; ++round)
        for (int r = 0; r < rooms.size(); ++r)
            for (const QString& page : pages) {
                const QString path = "/" + rooms[r] + "/" + page;
                QCOMPARE(HttpConnection(balancer.port(), QStringLiteral("127.0.1.%1").arg(r + 1))
                             .get(path.toUtf8())
                             .status,
                         200);
            }
    // Paths without a room prefix belong to the root room, asked once per page.
    for (const QString& page : pages)
        QCOMPARE(HttpConnection(balancer.port()).get(("/" + page).toUtf8()).status, 200);
    QCOMPARE(one.stop(), 0);
    QCOMPARE(two.stop(), 0);

    // Each room, the root room among them, was served by one server alone, and both served some.
    int onFirst = 0;
    // The empty name stands for the root room. Its "/index.php" doesn't pick up "/1a/index.php",
    // since loggedAddresses matches the whole path.
    for (const QString& room : rooms + QStringList{QString()}) {
        const QString prefix = room.isEmpty() ? QString() : "/" + room;
        int servedByOne = 0;
        int servedByTwo = 0;
        for (const QString& page : pages) {
            servedByOne += int(loggedAddresses(one.log(), prefix + "/" + page).size());
            servedByTwo += int(loggedAddresses(two.log(), prefix + "/" + page).size());
        }
        // Exactly one count must be zero. A named room should show 9 and 0 (three rounds of three
        // pages), the root room 3 and 0; two zeros, meaning requests that reached neither log,
        // fail as well.
        QVERIFY2((servedByOne == 0) != (servedByTwo == 0), qPrintable(room));
        onFirst += servedByOne > 0;
    }
    // With eleven rooms in all, 0 or 11 on the first server would mean that one server took
    // everything, and the check above would pass without any balancing.
    QVERIFY(onFirst > 0 && onFirst < rooms.size() + 1);
}

// Sockets and child processes need an application object but no display, so the main function
// without a GUI is enough.
QTEST_GUILESS_MAIN(TestServerProxy)
#include "tst_server_proxy.moc"
