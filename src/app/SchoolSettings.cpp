/*
 * Reads a file of name = value lines into settings, with notes on what was not understood. A
 * missing file gives the defaults without a note, an unreadable one the defaults with a note, and
 * a bad line does not stop the lines after it. Lines are taken in order, so the last one for a
 * name decides. The value parsers only report that a word is unknown; ReadSchoolSettings chooses
 * the fallback and words the note.
 */
#include "app/SchoolSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <optional>

namespace {

// Case does not matter. An empty or unknown word gives nullopt rather than false, so the caller
// can tell a mistake from "off".
std::optional<bool> OnOff(const QString& value)
{
    const QString v = value.toLower();
    for (const char* on : {"on", "yes", "true", "1"})
        if (v == QLatin1String(on))
            return true;
    for (const char* off : {"off", "no", "false", "0"})
        if (v == QLatin1String(off))
            return false;
    return std::nullopt;
}

std::optional<LanguageSetting> LanguageOf(const QString& value)
{
    // The value is cut like a language tag first, so "ja_JP.UTF-8" is read as "ja" and "EN-us" as
    // "en".
    const QString v = PrimaryLanguage(value);
    for (const char* desktop : {"desktop", "system", "auto"})
        if (v == QLatin1String(desktop))
            return LanguageSetting::Desktop;
    if (v == QLatin1String("ja") || v == QLatin1String("japanese"))
        return LanguageSetting::Japanese;
    if (v == QLatin1String("en") || v == QLatin1String("english"))
        return LanguageSetting::English;
    return std::nullopt;
}

} // namespace

// Keeps what stands before the first separator, in lower case: "C.UTF-8" gives "c". A tag without
// a separator is kept whole, and an empty one stays empty.
QString PrimaryLanguage(const QString& tag)
{
    static const QRegularExpression after(QStringLiteral("[-_.@]"));
    return tag.section(after, 0, 0).toLower();
}

SchoolSettingsReading ReadSchoolSettings(const QString& path)
{
    SchoolSettingsReading reading;
    QFile file(path);
    if (!file.exists())
        return reading;
    const QString name = QFileInfo(path).fileName();
    if (!file.open(QIODevice::ReadOnly)) {
        reading.notes.append(QStringLiteral("%1: cannot be read (%2); the defaults are used")
                                 .arg(name, file.errorString()));
        return reading;
    }
    // One byte more than the limit is asked for: getting it shows that the file is longer, without
    // reading the rest.
    QByteArray bytes = file.read(kSchoolSettingsMaxBytes + 1);
    if (bytes.size() > kSchoolSettingsMaxBytes) {
        // If no line break lies within the limit, lastIndexOf gives -1 and nothing is left to
        // read.
        bytes.truncate(kSchoolSettingsMaxBytes);
        // A line cut at the limit is no line of the file.
        bytes.truncate(bytes.lastIndexOf('\n') + 1);
        reading.notes.append(QStringLiteral("%1: longer than %2 bytes; the rest is not read")
                                 .arg(name)
                                 .arg(kSchoolSettingsMaxBytes));
    }
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);

    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Trimming also removes the CR that a CR LF line keeps after the split.
        const QString line = lines[i].trimmed();
        const QString where = QStringLiteral("%1 line %2").arg(name).arg(i + 1);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')) ||
            (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))))
            continue;
        // The first equals sign divides the line, so "shake = a=b" has the value "a=b".
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            reading.notes.append(QStringLiteral("%1: \"%2\" is no name = value; it is passed over")
                                     .arg(where, line));
            continue;
        }
        const QString key = line.left(equals).trimmed().toLower();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("shake")) {
            if (const std::optional<bool> shake = OnOff(value)) {
                reading.settings.Shake = *shake;
            } else {
                // Undoes an earlier valid line too: "shake = off" followed by "shake = maybe" ends
                // at the default, which is what the note says.
                reading.settings.Shake = SchoolSettings{}.Shake;
                reading.notes.append(
                    QStringLiteral("%1: shake = \"%2\" is neither on nor off; the window shakes "
                                   "(the default)")
                        .arg(where, value));
            }
            continue;
        }
        if (key == QLatin1String("language")) {
            if (const std::optional<LanguageSetting> language = LanguageOf(value)) {
                reading.settings.Language = *language;
            } else {
                reading.settings.Language = SchoolSettings{}.Language;
                reading.notes.append(
                    QStringLiteral("%1: language = \"%2\" is none of ja, en and desktop; the "
                                   "desktop's language is used (the default)")
                        .arg(where, value));
            }
            continue;
        }
        // Quotes the name as it was written, not the lower-case key used for comparing.
        reading.notes.append(
            QStringLiteral("%1: unknown setting \"%2\"; it is passed over (known: shake, "
                           "language)")
                .arg(where, line.left(equals).trimmed()));
    }
    return reading;
}
