#pragma once

#include <QString>
#include <QStringList>

// The school's settings for every pupil's window: the file pelirow.ini beside url.txt, read
// at start-up. Lines of `name = value`; blank lines, lines starting with '#' or ';' and
// section headers such as "[General]" are passed over. Names and values ignore case.
//   shake = on | off   whether the new-mail alert moves the window (on: yes, true, 1;
//                      off: no, false, 0). Off keeps every other signal of new mail.
//   language = ja | en | desktop
//                      the window's language (a region may follow: en_GB, ja-JP; also
//                      japanese, english); desktop (also system, auto), the default,
//                      follows the desktop's.
enum class LanguageSetting { Desktop, Japanese, English };

struct SchoolSettings {
    bool Shake = true;
    LanguageSetting Language = LanguageSetting::Desktop;
};

// The settings and, for the school's IT person, one note per line that was not understood
// or per setting left at its default because of a bad value. A missing file is no fault: it
// gives the defaults without a note.
struct SchoolSettingsReading {
    SchoolSettings settings;
    QStringList notes;
};

inline const QString kSchoolSettingsFile = QStringLiteral("pelirow.ini");

// The most of the file that is read; the rest is left with a note.
constexpr qint64 kSchoolSettingsMaxBytes = 64 * 1024;

SchoolSettingsReading ReadSchoolSettings(const QString& path);

// The language of a language tag or locale name, in small letters, without its region,
// encoding or variant: "ja" of ja_JP.UTF-8, "en" of en-GB.
QString PrimaryLanguage(const QString& tag);
