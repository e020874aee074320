/*
 * Writes small settings files, has ReadSchoolSettings read them, and checks the resulting values
 * together with the notes about what it could not use. Most tests are tables of file content with
 * the expected value and a part of each expected note. All go through the reader's one result,
 * settings plus notes, so a fault in a file is expected to leave a default and a note, not an
 * error. Further tests cover a missing file, a folder in its place and the limit on the size read.
 */
#include "app/SchoolSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The school's settings file: what a school's IT person may write in it, and what the
// window makes of what it cannot read.
class TestSchoolSettings : public QObject {
    Q_OBJECT
private slots:
    void readings_data();
    void readings();
    void languages_data();
    void languages();
    void aMissingFileGivesTheDefaultsWithoutANote();
    void aFolderInItsPlaceIsNotedAndPassedOver();
    void onlyTheFirst64KiBAreRead_data();
    void onlyTheFirst64KiBAreRead();

private:
    QString Write(const QByteArray& content);
    QTemporaryDir m_dir;
};

// Each call replaces the content of the one file in m_dir, so rows do not see each other's
// settings. The file is closed when the function returns, before the caller has the path read.
QString TestSchoolSettings::Write(const QByteArray& content)
{
    const QString path = m_dir.filePath(kSchoolSettingsFile);
    QFile file(path);
    // A short write counts as a failure too. qFatal is used since a function returning a string
    // cannot use QVERIFY.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Shake is on unless the file says otherwise. Rows that expect true with a note therefore show the
// fallback, and rows that expect false show that a value was really read.
void TestSchoolSettings::readings_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("shake");
    QTest::addColumn<QStringList>("notes"); // a part of each note, in order

    const QStringList none;
    QTest::newRow("shake off") << QByteArray("shake=off\n") << false << none;
    QTest::newRow("shake on") << QByteArray("shake=on\n") << true << none;
    QTest::newRow("spaces, capitals and CR LF")
        << QByteArray("  Shake = OFF  \r\n") << false << none;
    QTest::newRow("yes and no words") << QByteArray("shake=no") << false << none;
    QTest::newRow("numbers") << QByteArray("shake = 0") << false << none;
    QTest::newRow("notes, sections and blank lines")
        << QByteArray("# for pupils who get dizzy\n; the lesson room\n\n[General]\nshake=off\n")
        << false << none;
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFshake=off") << false << none;
    QTest::newRow("empty file") << QByteArray() << true << none;
    // Later lines replace earlier ones, so off followed by on gives true.
    QTest::newRow("the last line wins") << QByteArray("shake=off\nshake=on\n") << true << none;
    QTest::newRow("a bad value keeps the default")
        << QByteArray("shake=maybe\n") << true
        << QStringList{"pelirow.ini line 1: shake = \"maybe\" is neither on nor off"};
    QTest::newRow("a bad value after a good one is the default")
        << QByteArray("shake=off\nshake=sideways\n") << true
        << QStringList{"line 2: shake = \"sideways\""};
    QTest::newRow("an empty value")
        << QByteArray("shake=\n") << true << QStringList{"shake = \"\" is neither on nor off"};
    QTest::newRow("bytes that are no UTF-8")
        << QByteArray("shake=\xff\xfe\n") << true << QStringList{"line 1: shake"};
    // An unknown name costs a note but does not stop the reading; the shake=off after it still
    // counts.
    QTest::newRow("an unknown setting is passed over")
        << QByteArray("colour=red\nshake=off\n") << false
        << QStringList{"line 1: unknown setting \"colour\""};
    QTest::newRow("a line without equals sign")
        << QByteArray("shake off\n") << true << QStringList{"\"shake off\" is no name = value"};
    QTest::newRow("every fault noted on its line")
        << QByteArray("shake=maybe\nsize=2\nno value here\n") << true
        << QStringList{"line 1: shake", "line 2: unknown setting", "line 3: \"no value here\""};
}

void TestSchoolSettings::readings()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, shake);
    QFETCH(QStringList, notes);

    const SchoolSettingsReading reading = ReadSchoolSettings(Write(content));
    QCOMPARE(reading.settings.Shake, shake);
    // The numbers must agree before the loop, since a failed QCOMPARE leaves the test and so keeps
    // the index within both lists. It also catches notes nobody expected.
    QCOMPARE(reading.notes.size(), notes.size());
    for (qsizetype i = 0; i < notes.size(); ++i)
        QVERIFY2(reading.notes[i].contains(notes[i]), qPrintable(reading.notes[i]));
}

void TestSchoolSettings::languages_data()
{
    QTest::addColumn<QByteArray>("content");
    // The enum travels as an int, which needs no metatype declaration for the table.
    QTest::addColumn<int>("language"); // a LanguageSetting
    QTest::addColumn<QString>("note"); // a part of the one note; empty: none

    const int desktop = int(LanguageSetting::Desktop), japanese = int(LanguageSetting::Japanese),
              english = int(LanguageSetting::English);
    QTest::newRow("none: the desktop's") << QByteArray("shake=on\n") << desktop << "";
    QTest::newRow("en") << QByteArray("language=en\n") << english << "";
    QTest::newRow("ja") << QByteArray("language = ja\n") << japanese << "";
    QTest::newRow("a region after an underscore") << QByteArray("language=en_GB") << english << "";
    QTest::newRow("a region after a hyphen, capitals")
        << QByteArray("LANGUAGE = JA-jp") << japanese << "";
    QTest::newRow("a locale's name") << QByteArray("language=en_US.UTF-8") << english << "";
    QTest::newRow("the language's name") << QByteArray("language=English") << english << "";
    QTest::newRow("desktop, said") << QByteArray("language=ja\nlanguage=desktop") << desktop << "";
    QTest::newRow("system is the desktop's") << QByteArray("language=system") << desktop << "";
    QTest::newRow("a language the window does not speak")
        << QByteArray("language=fr\n") << desktop
        << "line 1: language = \"fr\" is none of ja, en and desktop";
    // As with shake, a bad later value undoes the good one: en, then klingon, gives the desktop's
    // and not English.
    QTest::newRow("a bad value after a good one is the default")
        << QByteArray("language=en\nlanguage=klingon\n") << desktop << "line 2: language";
    QTest::newRow("an empty value") << QByteArray("language=") << desktop << "language = \"\"";
}

void TestSchoolSettings::languages()
{
    QFETCH(QByteArray, content);
    QFETCH(int, language);
    QFETCH(QString, note);

    const SchoolSettingsReading reading = ReadSchoolSettings(Write(content));
    QCOMPARE(int(reading.settings.Language), language);
    // No row here turns shaking off, so the default must come through untouched whatever the
    // language line holds.
    QCOMPARE(reading.settings.Shake, true);
    // At most one note may come, and it is looked at only when one is expected, so index 0 exists.
    QCOMPARE(reading.notes.size(), note.isEmpty() ? 0 : 1);
    if (!note.isEmpty())
        QVERIFY2(reading.notes[0].contains(note), qPrintable(reading.notes[0]));
}

void TestSchoolSettings::aMissingFileGivesTheDefaultsWithoutANote()
{
    const SchoolSettingsReading reading =
        ReadSchoolSettings(m_dir.filePath(QStringLiteral("no-such.ini")));
    QCOMPARE(reading.settings.Shake, true);
    QVERIFY(reading.notes.isEmpty());
}

void TestSchoolSettings::aFolderInItsPlaceIsNotedAndPassedOver()
{
    // A folder of its own is needed: in m_dir a file of this name may be left from the tables
    // above, and mkdir would then fail.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(kSchoolSettingsFile));
    const SchoolSettingsReading reading = ReadSchoolSettings(dir.filePath(kSchoolSettingsFile));
    QCOMPARE(reading.settings.Shake, true);
    // Unlike a missing file, something unreadable under this name gives one note, with the
    // defaults kept.
    QCOMPARE(reading.notes.size(), 1);
    QVERIFY2(reading.notes[0].contains(QStringLiteral("cannot be read")),
             qPrintable(reading.notes[0]));
}

void TestSchoolSettings::onlyTheFirst64KiBAreRead_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("shake");

    // Notes up to the limit exactly.
    const QByteArray comment = "# " + QByteArray(77, 'x') + "\n"; // 80 bytes
    // With the limit of 65536 bytes, 819 whole comments of 80 bytes make 65520. The next line
    // fills the remaining 16 with a number sign, 14 letters and a line end, so filler is exactly
    // as long as the limit.
    QByteArray filler = comment.repeated(kSchoolSettingsMaxBytes / comment.size());
    filler += "#" + QByteArray(kSchoolSettingsMaxBytes - filler.size() - 2, 'x') + "\n";
    // The first line lies within the limit and the last one far enough behind it to be dropped. If
    // it were read, the last line would win and give true.
    QTest::newRow("a setting within the limit counts")
        << QByteArray("shake=off\n") + filler + "shake=on\n"
        << false;
    // The filler takes up the whole limit, so shake=off begins at the first byte that is not read
    // and the default stays.
    QTest::newRow("a setting beyond the limit does not") << filler + "shake=off\n" << true;
    QTest::newRow("a line cut by the limit does not")
        << filler.left(filler.size() - 6) + "shake=off\n"
        << true;
    // Twice the limit without a single line end: the reader must cope with a cut line that holds
    // no setting.
    QTest::newRow("one long line") << QByteArray(kSchoolSettingsMaxBytes * 2, 's') << true;
}

void TestSchoolSettings::onlyTheFirst64KiBAreRead()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, shake);
    // Guards the table itself: a row that is not over the limit would prove nothing about it.
    QVERIFY(content.size() > kSchoolSettingsMaxBytes);

    const SchoolSettingsReading reading = ReadSchoolSettings(Write(content));
    QCOMPARE(reading.settings.Shake, shake);
    QVERIFY(!reading.notes.isEmpty());
    // The note about the length has to come first, before any note on single lines.
    QVERIFY2(reading.notes[0].contains(QStringLiteral("longer than 65536 bytes")),
             qPrintable(reading.notes[0]));
}

QTEST_GUILESS_MAIN(TestSchoolSettings)
#include "tst_schoolsettings.moc"
