// The catalog of the pages' texts, the language a browser asks for, and the server's sources
// read for a user-visible text that bypasses the catalog.
#include "ServerTestKit.h"
#include "catalog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace pelirow::server;

namespace {

// Collects the tags between double braces as a set: their order and number of uses may differ
// between the languages, but a tag missing on one side makes the sets unequal.
QSet<QString> tagsOf(std::string_view text)
{
    static const QRegularExpression tag(QStringLiteral("\\{\\{[^}]*\\}\\}"));
    QSet<QString> tags;
    for (const QRegularExpressionMatch& m : tag.globalMatch(QString::fromUtf8(text)))
        tags.insert(m.captured());
    return tags;
}

// A literal of the server's sources: where it starts, its text, whether it is a raw string and
// its delimiter.
struct Literal {
    int line = 0;
    QByteArray text;
    bool raw = false;
    QByteArray delimiter;
};

// The string literals of a C++ source, comments and character literals skipped.
QList<Literal> literalsOf(const QByteArray& source)
{
    // One pass over the bytes. Each branch leaves `i` on the last byte it has used, since the
    // loop's own step moves on from there; block comments and raw strings add the line breaks they
    // span to `line`.
    QList<Literal> literals;
    int line = 1;
    const qsizetype n = source.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = source[i];
        if (c == '\n') {
            ++line;
        } else if (c == '/' && i + 1 < n && source[i + 1] == '/') {
            while (i < n && source[i] != '\n')
                ++i;
            // Steps back from the line break so that the loop meets it and counts the line.
            --i;
        } else if (c == '/' && i + 1 < n && source[i + 1] == '*') {
            const qsizetype end = source.indexOf("*/", i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            line += int(source.mid(i, stop - i).count('\n'));
            i = stop - 1;
        } else if (c == '\'') {
            // Skipped as a whole, so that a character literal holding a double quote does not open
            // a string; a backslash takes the next byte with it, which keeps '\'' from ending
            // early.
            for (++i; i < n && source[i] != '\''; ++i)
                if (source[i] == '\\')
                    ++i;
        } else if (c == 'R' && i + 1 < n && source[i + 1] == '"' &&
                   (i == 0 || !std::isalnum(static_cast<unsigned char>(source[i - 1])))) {
            const qsizetype open = source.indexOf('(', i + 2);
            // For R"JS(...)JS" the delimiter is JS and the closing mark )JS", so a quote or
            // bracket inside the text does not end it.
            const QByteArray delimiter = source.mid(i + 2, open - i - 2);
            const QByteArray close = ")" + delimiter + "\"";
            const qsizetype end = source.indexOf(close, open);
            const qsizetype stop = end < 0 ? n : end;
            // Appended with the line it starts on, before the breaks inside it are counted.
            literals.append({line, source.mid(open + 1, stop - open - 1), true, delimiter});
            line += int(source.mid(i, stop - i).count('\n'));
            i = stop + close.size() - 1;
        } else if (c == '"') {
            Literal literal{line, {}, false, {}};
            for (++i; i < n && source[i] != '"'; ++i) {
                // Escapes stay as written, backslash and all, so \n counts as two characters, and
                // an escaped quote does not end the literal.
                if (source[i] == '\\')
                    literal.text += source[i++];
                literal.text += source[i];
            }
            literals.append(literal);
        }
    }
    return literals;
}

// What a literal shows a user without the catalog: each run of non-ASCII text, and in a page's
// template the text between tags and the values of the attributes a browser shows or reads
// out.
QStringList untranslated(const Literal& literal)
{
    const QString text = QString::fromUtf8(literal.text);
    static const QRegularExpression nonAscii(QStringLiteral("[^\\x00-\\x7f]+"));
    // Non-ASCII runs are gathered from every literal, page template or not.
    QStringList shown;
    for (const QRegularExpressionMatch& m : nonAscii.globalMatch(text))
        shown << m.captured();
    static const QRegularExpression tag(QStringLiteral("<[a-z/]"));
    // The markup rules below apply to raw strings that hold a tag; ordinary literals and scripts
    // marked JS give their non-ASCII runs and nothing more.
    if (!literal.raw || literal.delimiter == "JS" || !text.contains(tag))
        return shown;
    // The first alternative takes a catalog reference together with the key inside it. With the
    // second alone the key between the two tags would be left behind and be taken for visible
    // text.
    static const QRegularExpression mustache(QStringLiteral("\\{\\{#t\\}\\}[^{]*\\{\\{/t\\}\\}|"
                                                            "\\{\\{[^}]*\\}\\}"));
    QString bare = text;
    bare.replace(mustache, QString());
    // Needs at least one ASCII letter between two tags, so spaces, digits and punctuation alone
    // are passed over.
    static const QRegularExpression textNode(QStringLiteral(">([^<]*[A-Za-z][^<]*)<"));
    for (const QRegularExpressionMatch& m : textNode.globalMatch(bare))
        shown << m.captured(1).simplified();
    static const QRegularExpression attribute(
        QStringLiteral("(?:aria-label|title|placeholder|alt)=\"([^\"]*[A-Za-z][^\"]*)\""));
    for (const QRegularExpressionMatch& m : attribute.globalMatch(bare))
        shown << m.captured(1);
    return shown;
}

// Texts a user sees that are no words of a language, with the reason each stays as it is.
struct Allowed {
    // The file's name without its folder; the text is let through in this file alone.
    const char* file;
    const char* text;
    const char* reason;
};
constexpr Allowed kAllowed[] = {
    {"text.h", "先生",
     "the teacher's mail address: the protocol's value, which the client shows "
     "and sends mail to as it is"},
    {"options.cpp", "先生", "the same address, named in the command's help"},
    {"teacher_pages.cpp", "admin",
     "the first account's name, shown where the sign-in's name "
     "may be left empty"},
};

} // namespace

class TestServerCatalog : public QObject {
    Q_OBJECT
private slots:
    void everyKeyHasItsTextInBothLanguages();
    void bothLanguagesFillTheSameTags();
    void aKeyTheCatalogLacksIsAFault();
    void valuesFillTheirTags();
    void theBrowsersLanguageIsRead_data();
    void theBrowsersLanguageIsRead();
    void theSourcesShowNoTextOutsideTheCatalog();
};

void TestServerCatalog::everyKeyHasItsTextInBothLanguages()
{
    QSet<QString> keys;
    // A floor, so that an empty or cut catalog does not pass the loop with nothing to check.
    QVERIFY(catalog().size() > 300);
    for (const CatalogEntry& entry : catalog()) {
        const QString key = QString::fromUtf8(entry.key);
        QVERIFY2(!keys.contains(key), qPrintable("named twice: " + key));
        keys.insert(key);
        QVERIFY2(!entry.ja.empty() && !entry.en.empty(), qPrintable(key));
        // The full name is needed: inside a QObject class a plain tr would find QObject::tr.
        QCOMPARE(pelirow::server::tr(Language::Japanese, entry.key), entry.ja);
        QCOMPARE(pelirow::server::tr(Language::English, entry.key), entry.en);
    }
}

void TestServerCatalog::bothLanguagesFillTheSameTags()
{
    for (const CatalogEntry& entry : catalog())
        QVERIFY2(tagsOf(entry.ja) == tagsOf(entry.en), entry.key.data());
}

void TestServerCatalog::aKeyTheCatalogLacksIsAFault()
{
    QVERIFY_THROWS_EXCEPTION(std::logic_error,
                             pelirow::server::tr(Language::English, "no.such-key"));
}

void TestServerCatalog::valuesFillTheirTags()
{
    QCOMPARE(pelirow::server::tr(Language::Japanese, "status.notice", {{"count", "12"}}),
             std::string("お知らせを 12 台に送りました。"));
    // The value for `room` is itself a tag and has to come out as it went in, not be filled again.
    QCOMPARE(pelirow::server::tr(Language::English, "title.lesson",
                                 {{"label", "3B"}, {"room", "{{room}}"}}),
             std::string("Lesson 3B — {{room}}"));
}

void TestServerCatalog::theBrowsersLanguageIsRead_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("language");
    QTest::newRow("none is Japanese") << QByteArray() << "ja";
    QTest::newRow("English") << QByteArray("en") << "en";
    QTest::newRow("a region of English, any case") << QByteArray("EN-gb") << "en";
    QTest::newRow("the first of equals") << QByteArray("en-US,ja") << "en";
    QTest::newRow("the higher q-value wins") << QByteArray("ja;q=0.4, en;q=0.6") << "en";
    // Without a q-value fr-CH counts as 1, and fr has 0.9, but neither is a language of the
    // catalog; of the rest en with 0.8 beats ja with 0.7.
    QTest::newRow("a language not spoken is passed over")
        << QByteArray("fr-CH, fr;q=0.9, en;q=0.8, ja;q=0.7") << "en";
    QTest::newRow("q=0 refuses") << QByteArray("en;q=0, ja;q=0.1") << "ja";
    QTest::newRow("only refused ones") << QByteArray("en;q=0") << "ja";
    QTest::newRow("none spoken") << QByteArray("de, fr;q=0.5") << "ja";
    QTest::newRow("a wildcard") << QByteArray("*") << "ja";
    QTest::newRow("a q-value above 1 is a bad header") << QByteArray("en;q=2") << "ja";
    QTest::newRow("a q-value that is no number") << QByteArray("en;q=abc") << "ja";
    QTest::newRow("another parameter") << QByteArray("en;level=1") << "ja";
    QTest::newRow("empty items") << QByteArray(" , ,en") << "en";
    // The en at the end would win by itself; the header's length is what turns the answer to
    // Japanese.
    QTest::newRow("longer than any browser sends") << QByteArray(2000, 'a') + ",en"
                                                   << "ja";
}

void TestServerCatalog::theBrowsersLanguageIsRead()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, language);
    QCOMPARE(QString::fromUtf8(languageTag(languageOfAcceptLanguage(header.toStdString()))),
             language);
}

void TestServerCatalog::theSourcesShowNoTextOutsideTheCatalog()
{
    const QDir server(servertest::sourcePath("server"));
    const QStringList files = server.entryList({"*.cpp", "*.h"}, QDir::Files, QDir::Name);
    // Guards against a wrong path: with no files listed the search would find nothing and pass.
    QVERIFY(files.size() > 40);
    QStringList found;
    for (const QString& name : files) {
        // The catalog holds every text; that is its purpose.
        if (name == QLatin1String("catalog.cpp"))
            continue;
        QFile file(server.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        for (const Literal& literal : literalsOf(file.readAll()))
            for (const QString& shown : untranslated(literal)) {
                // Both the file and the whole text have to match: admin is let through in
                // teacher_pages.cpp and reported elsewhere.
                const bool allowed =
                    std::any_of(std::begin(kAllowed), std::end(kAllowed), [&](const Allowed& a) {
                        return name == QLatin1String(a.file) && shown == QString::fromUtf8(a.text);
                    });
                // The line of the text itself, inside a literal of several lines.
                const QString text = QString::fromUtf8(literal.text);
                const int line =
                    literal.line +
                    int(text.left(std::max<qsizetype>(0, text.indexOf(shown))).count(u'\n'));
                if (!allowed)
                    found << QStringLiteral("server/%1:%2: \"%3\"").arg(name).arg(line).arg(shown);
            }
    }
    QVERIFY2(found.isEmpty(),
             qPrintable("texts a user sees that bypass the catalog (server/catalog.cpp):\n" +
                        found.join('\n')));
}

QTEST_MAIN(TestServerCatalog)
#include "tst_server_catalog.moc"
