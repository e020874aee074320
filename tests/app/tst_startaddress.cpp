/*
 * Checks the three steps from the school's files and the computer's name to addresses: reading the
 * first line of url.txt, deriving the mail page's address from it, and making the pupil's own
 * address from the host name. Each is a table of inputs and exact results that calls one function
 * directly, without a window. A file that cannot be read must end in a PlatformError, whereas an
 * address without a known marker gives an empty optional and an unreadable host name an empty
 * string.
 */
#include "app/PlatformError.h"
#include "app/StartAddress.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestStartAddress : public QObject {
    Q_OBJECT
private slots:
    void mailPageAddress_data();
    void mailPageAddress();
    void firstLineOfFile_data();
    void firstLineOfFile();
    void missingFileIsAnInputOutputError();
    void ownAddressFromHostName_data();
    void ownAddressFromHostName();
};

// A lower-case php or asp marker decides whether there is a result at all; the replacement of
// index.php or index.asp is a second step. So INDEX.PHP gives none, while Index.php has the marker
// but nothing to replace and comes back unchanged.
void TestStartAddress::mailPageAddress_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("derived");
    QTest::addColumn<QString>("mailPage");

    QTest::newRow("php start page")
        << "http://server/index.php" << true << "http://server/webmail/webmail.php";
    QTest::newRow("asp start page")
        << "http://server/index.asp" << true << "http://server/webmail/webmail.asp";
    QTest::newRow("room prefix") << "http://server/room2/index.php" << true
                                 << "http://server/room2/webmail/webmail.php";
    QTest::newRow("neither php nor asp") << "http://server/index.html" << false << "";
    QTest::newRow("markers in capitals are not recognised")
        << "http://server/INDEX.PHP" << false << "";
    QTest::newRow("capital Index.php is not replaced")
        << "http://server/Index.php" << true << "http://server/Index.php";
    QTest::newRow("php without index.php opens the start page itself")
        << "http://server/start.php" << true << "http://server/start.php";
    // The php rule comes first and replaces index.php alone, so the index.asp in front of the
    // question mark stays as it is.
    QTest::newRow("both markers take the php rule")
        << "http://server/index.asp?next=index.php" << true
        << "http://server/index.asp?next=webmail/webmail.php";
    QTest::newRow("every index.php is replaced")
        << "http://server/index.php?back=index.php" << true
        << "http://server/webmail/webmail.php?back=webmail/webmail.php";
    QTest::newRow("index.phpindex.php without overlap")
        << "index.phpindex.php" << true << "webmail/webmail.phpwebmail/webmail.php";
    QTest::newRow("spaces are kept")
        << "  http://server/index.php " << true << "  http://server/webmail/webmail.php ";
    QTest::newRow("empty address") << "" << false << "";
    // The marker is looked for in the whole address, not only in its path. The host name is enough
    // for a result, and with no index.asp the address stays the same.
    QTest::newRow(".asp inside the host name counts")
        << "http://school.aspire.example/" << true << "http://school.aspire.example/";
}

void TestStartAddress::mailPageAddress()
{
    QFETCH(QString, start);
    QFETCH(bool, derived);
    QFETCH(QString, mailPage);
    const std::optional<QString> result = DeriveMailPageUrl(start);
    QCOMPARE(result.has_value(), derived);
    // Only a result that exists may be read. In rows without one the third column is a mere
    // placeholder.
    if (derived)
        QCOMPARE(*result, mailPage);
}

void TestStartAddress::firstLineOfFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("address");

    QTest::newRow("one line with LF") << QByteArray("http://s/index.php\n") << "http://s/index.php";
    QTest::newRow("no line end") << QByteArray("http://s/index.php") << "http://s/index.php";
    QTest::newRow("CR LF") << QByteArray("http://s/index.php\r\nsecond\r\n")
                           << "http://s/index.php";
    QTest::newRow("only the first line counts")
        << QByteArray("http://first/index.php\nhttp://second/index.asp\n")
        << "http://first/index.php";
    // Spaces and tabs are part of the address; only the line end is taken off, with the CR of a CR
    // LF.
    QTest::newRow("spaces around it stay")
        << QByteArray(" \thttp://s/index.php  \n") << " \thttp://s/index.php  ";
    QTest::newRow("empty file") << QByteArray() << "";
    // An empty first line gives an empty address. The reader does not go on to look for one in the
    // next line.
    QTest::newRow("empty first line") << QByteArray("\nhttp://s/index.php\n") << "";
    QTest::newRow("UTF-8 text") << QByteArray("http://s/ミナセ/index.php\n")
                                << "http://s/ミナセ/index.php";
    QTest::newRow("byte order mark dropped")
        << QByteArray("\xEF\xBB\xBFhttp://s/index.php\n") << "http://s/index.php";
}

void TestStartAddress::firstLineOfFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, address);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("url.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing writes out the buffered bytes; ReadStartAddress opens the same path on its own and
    // would otherwise miss them.
    file.close();
    QCOMPARE(ReadStartAddress(path), address);
}

void TestStartAddress::missingFileIsAnInputOutputError()
{
    QTemporaryDir dir;
    // Two ways to fail: a file that does not exist in the new folder, and the folder itself given
    // as the file.
    for (const QString& path : {dir.filePath(QStringLiteral("url.txt")), dir.path()}) {
        try {
            ReadStartAddress(path);
            // Reached only if nothing was thrown. A different kind of exception is not caught here
            // and fails the test as well.
            QFAIL("reading a missing file or a folder must fail");
        } catch (const PlatformError& error) {
            QVERIFY2(error.message().contains(QStringLiteral("入出力エラー")),
                     qPrintable(error.message()));
            // The message must name the path, so that whoever reads it knows which file is meant.
            QVERIFY(error.message().contains(path));
        }
    }
}

// The limit is 15 bytes of UTF-8, not 15 characters, and a character that does not fit whole is
// left out.
void TestStartAddress::ownAddressFromHostName_data()
{
    QTest::addColumn<QByteArray>("hostName");
    QTest::addColumn<QString>("address");

    QTest::newRow("short name") << QByteArray("pc01") << "pc01";
    QTest::newRow("15 characters taken whole")
        << QByteArray("abcdefghijklmno") << "abcdefghijklmno";
    QTest::newRow("16 characters cut to 15") << QByteArray("abcdefghijklmnop") << "abcdefghijklmno";
    QTest::newRow("a long domain name cut to 15")
        << QByteArray("pc01.room2.school.example") << "pc01.room2.scho";
    // 4 three-byte characters are 12 bytes; a fifth would make 15 and fits, a sixth would not.
    QTest::newRow("Japanese name, 15 bytes") << QByteArray("教室端末一二") << "教室端末一";
    // The 13 letters leave two bytes, but the last character needs three, so the result stops at
    // 13 bytes.
    QTest::newRow("never split a character") << QByteArray("abcdefghijklm教") << "abcdefghijklm";
    // Twelve letters and a character of four bytes would make 16, one too many, so all four bytes
    // go.
    QTest::newRow("character outside the basic plane, not split")
        << QByteArray("abcdefghijkl\xF0\x9F\x98\x80") << "abcdefghijkl";
    // The length 9 is given because the constructor would otherwise stop at the zero byte, and the
    // rest would never reach the function.
    QTest::newRow("zero byte ends the name") << QByteArray("pc01\0junk", 9) << "pc01";
    QTest::newRow("unreadable name gives an empty address") << QByteArray() << "";
}

void TestStartAddress::ownAddressFromHostName()
{
    QFETCH(QByteArray, hostName);
    QFETCH(QString, address);
    const QString result = AddressFromHostName(hostName);
    QCOMPARE(result, address);
    // Measured in UTF-8 bytes again, for every row: size on the QString would count five Japanese
    // characters as 5 and not as 15.
    QVERIFY(result.toUtf8().size() <= 15);
}

QTEST_GUILESS_MAIN(TestStartAddress)
#include "tst_startaddress.moc"
