/*
 * Checks the server's text rules against literal inputs: UTF-8 decoding, limits on addresses,
 * subjects and bodies, response headers, served mail text, name order, form bodies, dates and
 * tokens. Most checks come in pairs, where a function ending in _data fills a table and Qt Test
 * then runs the slot of the same name once for each row. The slot fetches the row's columns by
 * name, calls the server function and compares the result. Rows share no state, so each can be run
 * alone; only the date check touches something process-wide, the time zone. The round trip of a
 * mail entry joins several rules, as it builds a whole reply and reads it back through the test
 * kit's client parser.
 */
#include "ServerTestKit.h"
#include "http_front.h"
#include "mailrooms.h"
#include "routes.h"
#include "secrets.h"
#include "text.h"

#include <QTest>
#include <algorithm>
#include <random>

using namespace pelirow::server;

namespace {

// Decodes the entities after serving, so the expected texts can be written as a reader sees them.
// The U+200B breaks stay in the result, and because escaping is undone here, a test of the
// escaping itself has to look at the raw output instead.
QString served(const QString& text)
{
    std::string out;
    appendServedText(out, text.toStdString());
    return servertest::decodeEntities(QString::fromStdString(out));
}

} // namespace

// QFETCH can only carry a type known to Qt's meta-type system, so the enums need this before they
// can be table columns. The macro has to stand at global scope, outside the unnamed namespace
// above.
Q_DECLARE_METATYPE(AddressProblem)
Q_DECLARE_METATYPE(TextProblem)

class TestServerText : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds the data function by adding _data to the test's name. Rename both together, or
    // the test runs without a table and its QFETCH aborts.
    void utf8Validity_data();
    void utf8Validity();
    void decodingAndCutting();
    void formContentType_data();
    void formContentType();
    void addressRules_data();
    void addressRules();
    void lookalikes_data();
    void lookalikes();
    void headerValuesThatWouldEndTheHead_data();
    void headerValuesThatWouldEndTheHead();
    void subjectLimits_data();
    void subjectLimits();
    void directionControlsShownNotApplied_data();
    void directionControlsShownNotApplied();
    void bodyLimits_data();
    void bodyLimits();
    void servedTextBreaksMarkersAndEscapes_data();
    void servedTextBreaksMarkersAndEscapes();
    void servedEntryReadsBackAsTyped_data();
    void servedEntryReadsBackAsTyped();
    void naturalOrder_data();
    void naturalOrder();
    void naturalOrderSortsARoom();
    void formDecoding_data();
    void formDecoding();
    void queryParameterReadsTheToken();
    void mailDateIsShortAndReadable();
    void tokensAreFreshHex();
};

void TestServerText::utf8Validity_data()
{
    // The column's name and type must match the QFETCH in the test exactly; the compiler does not
    // check this, and a mismatch shows up only at run time.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ascii") << QByteArray("pc01") << true;
    QTest::newRow("japanese") << QByteArray("ミナセ") << true;
    QTest::newRow("four-byte emoji") << QByteArray("\xF0\x9F\x98\x80") << true;
    QTest::newRow("lone continuation byte") << QByteArray("a\x80") << false;
    // E3 announces a three-byte character, but the text ends after two.
    QTest::newRow("truncated sequence") << QByteArray("\xE3\x83") << false;
    // C0 AF carries the bits of 2F, the slash, in two bytes where one is enough. Accepting it
    // would give one character several spellings, and a search for the plain byte would miss the
    // longer one. The next row spells the same slash in three bytes.
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
    QTest::newRow("overlong three-byte") << QByteArray("\xE0\x80\xAF") << false;
    // ED A0 80 works out to U+D800, half of a UTF-16 pair, which is no character of its own.
    QTest::newRow("surrogate half") << QByteArray("\xED\xA0\x80") << false;
    // F4 90 80 80 works out to U+110000, one past the last code point, although its form is that
    // of a regular four-byte sequence.
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
    QTest::newRow("latin-1 byte") << QByteArray("caf\xE9") << false;
}

void TestServerText::utf8Validity()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(isValidUtf8(bytes.toStdString()), valid);
}

// The address limit counts UTF-8 bytes, not characters, unlike the subject limit further down. The
// rows for bad characters stay within 15 bytes, so that the length cannot be what refuses them.
void TestServerText::addressRules_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<AddressProblem>("problem");
    QTest::newRow("computer name") << QByteArray("pc01") << AddressProblem::None;
    QTest::newRow("fifteen bytes") << QByteArray("ABCDEFGHIJKLMNO") << AddressProblem::None;
    QTest::newRow("sixteen bytes") << QByteArray("ABCDEFGHIJKLMNOP") << AddressProblem::TooLong;
    // Five characters of three bytes each make exactly 15; the sixth in the next row makes 18.
    QTest::newRow("japanese in 15 bytes") << QByteArray("ミナセ学習") << AddressProblem::None;
    QTest::newRow("japanese past 15 bytes")
        << QByteArray("ミナセ学習館") << AddressProblem::TooLong;
    QTest::newRow("empty") << QByteArray() << AddressProblem::Empty;
    // Spaces are not trimmed first, so this is a bad character and not an empty address.
    QTest::newRow("only spaces") << QByteArray("   ") << AddressProblem::BadCharacter;
    QTest::newRow("inner space") << QByteArray("pc 01") << AddressProblem::BadCharacter;
    // The literal is split because a hex escape takes every hex digit after it: written in one
    // piece, the last escape would swallow the 1 and no longer fit a byte.
    QTest::newRow("ideographic space") << QByteArray("pc\xE3\x80\x80"
                                                     "1")
                                       << AddressProblem::BadCharacter;
    QTest::newRow("zero width space") << QByteArray("pc\xE2\x80\x8B"
                                                    "1")
                                      << AddressProblem::BadCharacter;
    QTest::newRow("tab") << QByteArray("pc\t1") << AddressProblem::BadCharacter;
    QTest::newRow("line break") << QByteArray("pc\n1") << AddressProblem::BadCharacter;
    // Addresses stand between #c# markers in a reply, so a single hash is refused here, while
    // subjects and bodies may hold one and are broken up when served.
    QTest::newRow("hash, which starts every marker")
        << QByteArray("pc#1") << AddressProblem::BadCharacter;
    QTest::newRow("address marker") << QByteArray("a#c#b") << AddressProblem::BadCharacter;
    QTest::newRow("name list marker half")
        << QByteArray("#WebMailNameEnd") << AddressProblem::BadCharacter;
    // Broken UTF-8 counts as a bad character in an address; checkBody has a result of its own for
    // it, BadUtf8.
    QTest::newRow("invalid utf-8") << QByteArray("pc\xFF") << AddressProblem::BadCharacter;
    // Markup characters are accepted in an address, so code that puts one into a page has to
    // escape it.
    QTest::newRow("html characters are fine") << QByteArray("<b>&\"'") << AddressProblem::None;
    QTest::newRow("sql characters are fine") << QByteArray("x';DROP--") << AddressProblem::None;
    // Characters shown as nothing or a blank (default ignorable, and the braille blank).
    for (const char32_t invisible : {U'\u00AD', U'\u034F', U'\u115F', U'\u180E', U'\u2800',
                                     U'\u3164', U'\uFE0F', U'\uFFA0', U'\U000E0020', U'\U000E0100'})
        QTest::newRow(
            qPrintable(QStringLiteral("invisible U+%1").arg(uint(invisible), 4, 16, QChar('0'))))
            << (QStringLiteral("pc") + QString::fromUcs4(&invisible, 1) + QStringLiteral("1"))
                   .toUtf8()
            << AddressProblem::BadCharacter;
    QTest::newRow("a variation selector on a kanji")
        << QByteArray("先生\xEF\xB8\x80") << AddressProblem::BadCharacter;
    // Characters that turn the text around it: "a\u202Egpj.exe" shows as "aexe.jpg".
    for (const char16_t control :
         {u'\u202E', u'\u202D', u'\u2066', u'\u2069', u'\u200F', u'\u061C'})
        QTest::newRow(qPrintable(
            QStringLiteral("direction control U+%1").arg(int(control), 4, 16, QChar('0'))))
            << (QStringLiteral("a") + QChar(control) + QStringLiteral("gpj")).toUtf8()
            << AddressProblem::BadCharacter;
}

void TestServerText::addressRules()
{
    QFETCH(QByteArray, address);
    QFETCH(AddressProblem, problem);
    QCOMPARE(checkAddress(address.toStdString()), problem);
}

// The true rows are pairs that differ in code points but become equal under Unicode compatibility
// normalisation. The false rows are names that a room may hold side by side, and the reserved name
// itself.
void TestServerText::lookalikes_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reserved");
    QTest::addColumn<bool>("poses");
    const QString teacher = QStringLiteral("先生");
    QTest::newRow("the teacher's address itself") << teacher << teacher << false;
    QTest::newRow("Kangxi radical for 生") << QStringLiteral("先\u2F63") << teacher << true;
    QTest::newRow("CJK compatibility ideograph")
        << QStringLiteral("\uF9FF生") << QStringLiteral("刺生") << true;
    QTest::newRow("full-width letter in spam_Mail")
        << QStringLiteral("spam_\uFF2Dail") << QStringLiteral("spam_Mail") << true;
    QTest::newRow("full-width computer name")
        << QStringLiteral("ｐｃ０１") << QStringLiteral("pc01") << true;
    QTest::newRow("half-width katakana")
        << QStringLiteral("ｾﾝｾｲ") << QStringLiteral("センセイ") << true;
    QTest::newRow("ligature") << QStringLiteral("\uFB01le") << QStringLiteral("file") << true;
    // Case is kept apart here, though naturalLess puts pc2 before PC3 without regard to it.
    // Folding case in the look key would break this row.
    QTest::newRow("another case is another name")
        << QStringLiteral("PC01") << QStringLiteral("pc01") << false;
    QTest::newRow("another kanji") << QStringLiteral("先達") << teacher << false;
    QTest::newRow("another number") << QStringLiteral("pc02") << QStringLiteral("pc01") << false;
}

void TestServerText::headerValuesThatWouldEndTheHead_data()
{
    // The value names the part of the response that receives the text; the test below branches on
    // these exact words.
    QTest::addColumn<QString>("where"); // location, content type, allow, or a header's name/value
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("safe");
    // CR LF ends a header line, so whatever follows it would be read as a header in its own right.
    const QByteArray injected = "/x\r\nSet-Cookie: pelirow_teacher=stolen";
    for (const char* where : {"location", "content type", "allow", "header value", "header name"}) {
        // The same text also serves as a header name, so a stricter check on names, one that
        // refuses slashes or question marks, would fail that row.
        QTest::newRow(qPrintable(QStringLiteral("plain %1").arg(where)))
            << where << QByteArray("/teacher/board?room=r2") << true;
        QTest::newRow(qPrintable(QStringLiteral("CR LF in the %1").arg(where)))
            << where << injected << false;
        QTest::newRow(qPrintable(QStringLiteral("LF alone in the %1").arg(where)))
            << where << QByteArray("a\nb") << false;
        // The explicit length keeps the NUL and the b; without it the array would stop at the
        // first NUL and the row would test a plain "a".
        QTest::newRow(qPrintable(QStringLiteral("NUL in the %1").arg(where)))
            << where << QByteArray("a\0b", 3) << false;
    }
    // A colon ends a header's name, so "X-A: b" would be read as the name X-A with a value
    // starting at b. The rule is tried on names alone.
    QTest::newRow("a colon in a header's name") << "header name" << QByteArray("X-A: b") << false;
}

void TestServerText::headerValuesThatWouldEndTheHead()
{
    QFETCH(QString, where);
    QFETCH(QByteArray, text);
    QFETCH(bool, safe);
    // Only one field is filled per row, so a refusal can come from that field alone. The plain
    // rows also rely on an otherwise default response passing.
    Response response;
    const std::string value = text.toStdString();
    // A word that matches no branch ends up as a header name, so a new kind of row needs a branch
    // of its own.
    if (where == "location")
        response.location = value;
    else if (where == "content type")
        response.contentType = value;
    else if (where == "allow")
        response.allow = value;
    else if (where == "header value")
        response.headers.emplace_back("X-Room", value);
    else
        response.headers.emplace_back(value, "v");
    QCOMPARE(headersAreSafe(response), safe);
}

void TestServerText::lookalikes()
{
    QFETCH(QString, address);
    QFETCH(QString, reserved);
    QFETCH(bool, poses);
    QCOMPARE(posesAs(address.toStdString(), reserved.toStdString()), poses);
    // An address does not pose as itself, yet its look key equals its own. For the row with the
    // teacher's own address, poses is false while the keys match, which is why equality is added
    // on the right.
    QCOMPARE(addressLookKey(address.toStdString()) == addressLookKey(reserved.toStdString()),
             poses || address == reserved);
}

// The limit is 200 characters whatever their size in bytes. A subject is a single line, so a tab
// passes but a line break does not.
void TestServerText::subjectLimits_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<TextProblem>("problem");
    QTest::newRow("empty") << QString() << TextProblem::None;
    QTest::newRow("200 ascii characters") << QString(200, u'a') << TextProblem::None;
    QTest::newRow("201 ascii characters") << QString(201, u'a') << TextProblem::TooLong;
    // U+3042 takes three bytes in UTF-8, so a limit counted in bytes would refuse this row.
    QTest::newRow("200 japanese characters (600 bytes)")
        << QString(200, QChar(0x3042)) << TextProblem::None;
    QTest::newRow("201 japanese characters") << QString(201, QChar(0x3042)) << TextProblem::TooLong;
    QTest::newRow("tab") << QStringLiteral("a\tb") << TextProblem::None;
    QTest::newRow("line break") << QStringLiteral("a\nb") << TextProblem::ControlCharacter;
    QTest::newRow("nul") << QString::fromUtf8("a\0b", 3) << TextProblem::ControlCharacter;
    QTest::newRow("right-to-left override")
        << QStringLiteral("写真\u202Egpj.exe") << TextProblem::ControlCharacter;
    QTest::newRow("right-to-left isolate")
        << QStringLiteral("a\u2067b\u2069") << TextProblem::ControlCharacter;
    QTest::newRow("right-to-left mark")
        << QStringLiteral("a\u200Fb") << TextProblem::ControlCharacter;
    // Only the explicit direction controls are refused; letters that run right to left by nature
    // must pass, or Arabic subjects could not be sent.
    QTest::newRow("arabic, which runs right to left by itself")
        << QStringLiteral("مرحبا") << TextProblem::None;
}

void TestServerText::subjectLimits()
{
    QFETCH(QString, subject);
    QFETCH(TextProblem, problem);
    QCOMPARE(checkSubject(subject.toStdString()), problem);
}

void TestServerText::directionControlsShownNotApplied_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("override") << QStringLiteral("a\u202Egpj.exe")
                              << QStringLiteral("a[U+202E]gpj.exe");
    // Angle brackets are escaped, but the square ones around the code point are not, so the mark
    // stays readable in the page.
    QTest::newRow("isolates and marks") << QStringLiteral("\u2067x\u2069\u200E<b>")
                                        << QStringLiteral("[U+2067]x[U+2069][U+200E]&lt;b&gt;");
    QTest::newRow("nothing to show")
        << QStringLiteral("日本語 & مرحبا") << QStringLiteral("日本語 &amp; مرحبا");
}

void TestServerText::directionControlsShownNotApplied()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // As the teacher's pages show it: marked, then escaped.
    QCOMPARE(QString::fromStdString(htmlEscaped(withDirectionShown(text.toStdString()))), shown);
}

// The body limit counts bytes: 64 times 1024 is 65536, and that size still passes. Line breaks and
// tabs are allowed here, other control characters such as NUL and escape are not.
void TestServerText::bodyLimits_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<TextProblem>("problem");
    QTest::newRow("empty") << QByteArray() << TextProblem::None;
    QTest::newRow("64 KiB exactly") << QByteArray(65536, 'x') << TextProblem::None;
    QTest::newRow("one byte past 64 KiB") << QByteArray(65537, 'x') << TextProblem::TooLong;
    QTest::newRow("lines joined by CR LF") << QByteArray("a\r\nb\tc") << TextProblem::None;
    QTest::newRow("nul") << QByteArray("a\0b", 3) << TextProblem::ControlCharacter;
    QTest::newRow("escape") << QByteArray("a\x1b[2J") << TextProblem::ControlCharacter;
    // C3 needs a continuation byte next, and 28 is an ordinary opening bracket.
    QTest::newRow("invalid utf-8") << QByteArray("\xC3\x28") << TextProblem::BadUtf8;
}

void TestServerText::bodyLimits()
{
    QFETCH(QByteArray, body);
    QFETCH(TextProblem, problem);
    QCOMPARE(checkBody(body.toStdString()), problem);
}

// A hash gets an invisible break behind it when the text after it begins a marker, even if the
// marker's closing hash is absent. Hashes followed by anything else stay as they are.
void TestServerText::servedTextBreaksMarkersAndEscapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // after entity decoding; ^ stands for U+200B
    QTest::newRow("plain") << "see you at noon"
                           << "see you at noon";
    QTest::newRow("markup stays text") << "<script>alert('x')</script>"
                                       << "<script>alert('x')</script>";
    QTest::newRow("address marker") << "a#c#b"
                                    << "a#^c#b";
    QTest::newRow("entry marker") << "x#s#y"
                                  << "x#^s#y";
    QTest::newRow("name list marker") << "#WebMailNameEnd#"
                                      << "#^WebMailNameEnd#";
    // The middle hash closes one marker and opens the next, so both openings need a break; a scan
    // that skipped a whole marker at a time would miss the second.
    QTest::newRow("overlapping markers") << "#c#s#"
                                         << "#^c#^s#";
    // In an entry the next separator supplies the missing hash: "ab#c" followed by "#c#" gives
    // "ab#c#c#", and a reader would split after "ab", losing two characters of the field.
    QTest::newRow("ends in half a field marker") << "ab#c"
                                                 << "ab#^c";
    QTest::newRow("ends in half an entry marker") << "ab#s"
                                                  << "ab#^s";
    QTest::newRow("ends in half the name list marker") << "#WebMailNameEnd"
                                                       << "#^WebMailNameEnd";
    QTest::newRow("lone hashes stay") << "#1 ## #"
                                      << "#1 ## #";
    QTest::newRow("CR LF and CR become LF") << "a\r\nb\rc\nd"
                                            << "a\nb\nc\nd";
}

void TestServerText::servedTextBreaksMarkersAndEscapes()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Each caret in the expected text is replaced, so a row cannot expect a literal one.
    expected.replace(u'^', QChar(0x200B));
    QCOMPARE(served(text), expected);
    // The comparison above works on decoded text, where an escaped bracket and a bare one look the
    // same. The raw output shows which it was.
    std::string raw;
    appendServedText(raw, text.toStdString());
    QVERIFY(raw.find('<') == std::string::npos);
    QVERIFY(raw.find('"') == std::string::npos);
}

// Line breaks in these rows are bare LF, since CR is turned into LF on the way out and would not
// come back as typed.
void TestServerText::servedEntryReadsBackAsTyped_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::newRow("worked example") << "lunch"
                                    << "see you at noon";
    QTest::newRow("empty subject and body") << ""
                                            << "";
    QTest::newRow("markers everywhere") << "#c##s##WebMailNameEnd#"
                                        << "#s##c#\n#WebMailNameEnd#";
    // The body holds a complete entry of its own. If one of its markers survived, the reader would
    // find extra mails and the count of two would fail.
    QTest::newRow("forged entry") << "x#c#y"
                                  << "fake#s#pc09#c#date#c#subj#c#forged#s#";
    QTest::newRow("fields ending in marker halves") << "tail#c"
                                                    << "tail#s";
    QTest::newRow("hash at the end") << "#"
                                     << "##";
    // The typed "&amp;" must come back as those five characters, so the ampersand has to be
    // escaped as well, and decoded exactly once.
    QTest::newRow("html and quotes") << "\"quoted\" & 'single'"
                                     << "<b>bold</b> &amp; <script>x</script>";
    QTest::newRow("leading and trailing line breaks") << " spaced "
                                                      << "\n\nmiddle\n\n";
}

// The entry as the client reads it gives back the texts as typed, but for the invisible breaks.
void TestServerText::servedEntryReadsBackAsTyped()
{
    QFETCH(QString, subject);
    QFETCH(QString, body);
    const auto first =
        makeMail(1, "pc02", "pc01", "2026/05/01 10:15", subject.toStdString(), body.toStdString());
    // A fixed second mail follows the varying one, so a field that runs past its end also shows up
    // as damage to its neighbour.
    const auto second = makeMail(2, "pc03", "pc01", "2026/05/01 10:20", "next", "second");
    std::string entries;
    appendMailEntry(entries, *first);
    appendMailEntry(entries, *second);
    // servedBytes must match what appendMailEntry writes to the byte, with escapes, breaks and
    // markers included. A change to the entry's format has to change both.
    QCOMPARE(first->servedBytes + second->servedBytes, entries.size());
    // Entities are decoded before the markers are looked for, so escaping a hash would not hide a
    // marker; the break has to survive decoding. The reply is the addresses, each closed by #c#,
    // the end of the name list, the entries and a status line.
    const QString text =
        servertest::decodeEntities(QStringLiteral("pc01#c#pc02#c##WebMailNameEnd#") +
                                   QString::fromStdString(entries) + QStringLiteral("\nstatus"));
    const servertest::ReadReply reply = servertest::readReply(text);
    QCOMPARE(reply.addresses, (QStringList{"pc01", "pc02"}));
    // The status text after the last entry must not be counted as a mail.
    QCOMPARE(reply.mails.size(), 2);
    QCOMPARE(reply.mails[0].sender, QStringLiteral("pc02"));
    QCOMPARE(reply.mails[0].date, QStringLiteral("2026/05/01 10:15"));
    QCOMPARE(servertest::withoutBreaks(reply.mails[0].subject), subject);
    QCOMPARE(servertest::withoutBreaks(reply.mails[0].body), body);
    QCOMPARE(reply.mails[1].sender, QStringLiteral("pc03"));
    QCOMPARE(reply.mails[1].body, QStringLiteral("second"));
}

// In each row, a must come strictly before b.
void TestServerText::naturalOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::newRow("pc2 before pc10") << "pc2"
                                     << "pc10";
    QTest::newRow("pc9 before pc10 with zeros") << "pc09"
                                                << "pc10";
    QTest::newRow("letters before longer text") << "pc"
                                                << "pc1";
    // In plain byte order PC3 would come first, as capitals have lower codes than small letters.
    QTest::newRow("case does not split the list") << "pc2"
                                                  << "PC3";
    // Both numbers are 1, so without a tie-break neither name would come first and their order in
    // a list would be left to chance. The one with more zeros wins.
    QTest::newRow("leading zeros break the tie") << "pc01"
                                                 << "pc1";
    QTest::newRow("digit runs later in the name") << "r2-pc9"
                                                  << "r2-pc11";
    // These numbers exceed a signed 64-bit integer and differ only in the last digit, so turning
    // the digits into a machine integer or a double would overflow or lose the difference.
    QTest::newRow("huge numbers") << "pc99999999999999999998"
                                  << "pc99999999999999999999";
}

void TestServerText::naturalOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QVERIFY(naturalLess(a.toStdString(), b.toStdString()));
    // std::sort needs a strict order: never true both ways round, and never true for a name
    // against itself. Breaking either is undefined behaviour in the sort, not merely a wrong
    // order.
    QVERIFY(!naturalLess(b.toStdString(), a.toStdString()));
    QVERIFY(!naturalLess(a.toStdString(), a.toStdString()));
}

void TestServerText::naturalOrderSortsARoom()
{
    std::vector<std::string> expected;
    for (int i = 1; i <= 40; ++i)
        expected.push_back("pc" + std::to_string(i));
    expected.push_back("teacher");
    std::vector<std::string> shuffled = expected;
    // The fixed seed gives the same shuffle on each run, so a failure can be repeated.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    std::sort(shuffled.begin(), shuffled.end(), NaturalLess());
    QVERIFY(shuffled == expected);
}

void TestServerText::formDecoding_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("wellFormed");
    QTest::addColumn<QStringList>("pairs"); // name=value after decoding
    QTest::newRow("plain") << QByteArray("own=pc01&to=") << true << QStringList{"own=pc01", "to="};
    QTest::newRow("plus is space")
        << QByteArray("subject=a+b") << true << QStringList{"subject=a b"};
    // The escapes decode to +, & and =. The body must be split into pairs before decoding, or the
    // decoded & would cut the value in two, and plus signs must become spaces before %2B is
    // decoded, or this one would turn into a space.
    QTest::newRow("percent escapes") << QByteArray("body=%E3%81%82%2B%26%3D") << true
                                     << QStringList{QString::fromUtf8("body=あ+&=")};
    QTest::newRow("empty pairs skipped") << QByteArray("&&own=x&") << true << QStringList{"own=x"};
    QTest::newRow("name without value")
        << QByteArray("MailSend") << true << QStringList{"MailSend="};
    // An empty body is a well-formed form without fields, which is a different result from no form
    // at all.
    QTest::newRow("empty body") << QByteArray() << true << QStringList{};
    // One bad escape refuses the whole body; no fields are handed back from the part before it.
    QTest::newRow("truncated escape") << QByteArray("own=pc%4") << false << QStringList{};
    QTest::newRow("escape at the end") << QByteArray("own=%") << false << QStringList{};
    QTest::newRow("non-hex escape") << QByteArray("own=%G1") << false << QStringList{};
}

void TestServerText::formDecoding()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, wellFormed);
    QFETCH(QStringList, pairs);
    const auto fields = decodeForm(body.toStdString());
    QCOMPARE(fields.has_value(), wellFormed);
    // Refused bodies have no fields to read, so the empty pairs in those rows are never compared.
    if (!fields)
        return;
    QStringList got;
    // A name sent without a value and one with an empty value look the same here, as "MailSend="
    // shows. The list also fixes the order of the fields.
    for (const FormField& f : *fields)
        got << QString::fromStdString(f.name + "=" + f.value);
    QCOMPARE(got, pairs);
}

void TestServerText::queryParameterReadsTheToken()
{
    QCOMPARE(queryParameter("/webmail/webmail.php?t=abc", "t"), std::string("abc"));
    // The parameter need not come first, its value is decoded (%62 is b), and the fragment after
    // the hash is no part of it.
    QCOMPARE(queryParameter("/webmail/webmail.php?x=1&t=a%62c#frag", "t"), std::string("abc"));
    QCOMPARE(queryParameter("/webmail/webmail.php", "t"), std::string());
    // A broken escape gives the same empty string as an absent parameter, so a caller cannot tell
    // the two apart.
    QCOMPARE(queryParameter("/webmail/webmail.php?t=%zz", "t"), std::string());
}

void TestServerText::mailDateIsShortAndReadable()
{
    // The text is in local time, so the zone is pinned to UTC for the comparisons. The old value
    // is kept to be put back, as the environment belongs to the whole process.
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "UTC");
    // The C library keeps its own copy of the zone settings; tzset makes it read TZ again, here
    // and after the old value is restored.
    tzset();
    // 1797416100 seconds are 20803 whole days and 36900 seconds, and 36900 seconds are 10 hours
    // and 15 minutes.
    QCOMPARE(QString::fromStdString(mailDateText(1797416100)), QStringLiteral("2026/12/16 10:15"));
    QCOMPARE(QString::fromStdString(mailDateText(0)), QStringLiteral("1970/01/01 00:00"));
    // A null value means TZ was not set at all, which differs from being set to nothing, so it is
    // removed again instead of being written back empty.
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
}

void TestServerText::tokensAreFreshHex()
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string token = randomToken();
        QVERIFY(isTokenText(token));
        // insert reports false for a value already in the set, so a single repeat among the
        // thousand tokens fails the test.
        QVERIFY(seen.insert(token).second);
    }
    // The first text has only hex digits but is too short, the second has a letter that is no hex
    // digit, so both length and alphabet are checked.
    QVERIFY(!isTokenText("0123"));
    QVERIFY(!isTokenText(std::string(32, 'G')));
}

void TestServerText::decodingAndCutting()
{
    // The four characters take 1, 2, 3 and 4 bytes, so they start at offsets 0, 1, 3 and 6 and the
    // text is 10 bytes long. The cuts below rely on these offsets.
    const std::string text = "a\xC3\xA9\xE5\x85\x88\xF0\x9F\x98\x80"; // a é 先 😀
    const std::vector<std::pair<std::size_t, char32_t>> expected = {
        {1, U'a'}, {2, U'\u00E9'}, {3, U'\u5148'}, {4, U'\U0001F600'}};
    std::size_t i = 0;
    for (const auto& [length, codePoint] : expected) {
        // Reset for each character, so a value left from the previous one cannot pass for a
        // decoded result.
        char32_t cp = 0;
        QCOMPARE(decodeUtf8At(text, i, cp), length);
        QCOMPARE(cp, codePoint);
        i += length;
    }
    char32_t cp = 0;
    // A lone continuation byte, a sequence cut short, an overlong form: nothing decoded.
    for (const std::string& bad :
         {std::string("\x80"), std::string("\xE5\x85"), std::string("\xC0\xAF")})
        QCOMPARE(decodeUtf8At(bad, 0, cp), std::size_t(0));
    // Cutting never splits a character.
    QCOMPARE(cutBytes(text, 2), std::string_view("a"));
    // Three bytes hold a and é exactly. The next character fills offsets 3 to 5 and needs a limit
    // of 6, so a limit of 5 still gives only these two.
    QCOMPARE(cutBytes(text, 3), std::string_view("a\xC3\xA9"));
    QCOMPARE(cutBytes(text, 5), std::string_view("a\xC3\xA9"));
    QCOMPARE(cutBytes(text, 100), std::string_view(text));
    // This limit counts characters: three of them come to six bytes here.
    QCOMPARE(cutChars(text, 3), std::string_view("a\xC3\xA9\xE5\x85\x88"));
}

// A request that names no type is taken as a form. Case and anything after the semicolon do not
// matter, but the type itself must match in full.
void TestServerText::formContentType_data()
{
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<bool>("form");
    QTest::newRow("none given") << "" << true;
    QTest::newRow("plain") << "application/x-www-form-urlencoded" << true;
    QTest::newRow("with a charset") << "application/x-www-form-urlencoded; charset=UTF-8" << true;
    QTest::newRow("in capitals") << "Application/X-WWW-Form-Urlencoded" << true;
    QTest::newRow("multipart") << "multipart/form-data; boundary=x" << false;
    QTest::newRow("json") << "application/json" << false;
    QTest::newRow("a prefix of it") << "application/x-www" << false;
}

void TestServerText::formContentType()
{
    QFETCH(QString, contentType);
    QFETCH(bool, form);
    QCOMPARE(isFormContentType(contentType.toStdString()), form);
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc include below has to
// stay, because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServerText)
#include "tst_server_text.moc"
