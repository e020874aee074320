#pragma once

#include "app/SchoolSettings.h"

#include <QStringList>
#include <QTranslator>
#include <memory>
#include <vector>

// The languages the pupil's window speaks. Its own texts are Japanese; the English ones come
// from the catalog built from translations/pelirow_en.ts.
enum class Language { Japanese, English };

// The window's language: the school's setting when it names one, else the first of the
// desktop's languages (QLocale::uiLanguages(), which follows LANGUAGE, LC_MESSAGES and LANG)
// that the window speaks. A desktop with no language of its own (C, POSIX) gets the window's
// Japanese, as designed; one whose languages are all others gets English, as its menus do.
Language ChooseLanguage(LanguageSetting setting, const QStringList& desktopLanguages);

// The catalogs installed for one language; destroying them takes them out again.
using Catalogs = std::vector<std::unique_ptr<QTranslator>>;

// Installs the window's catalog for `language` (none for Japanese, the texts' own language)
// and Qt's own for its standard texts (dialog buttons, the web page's menu), where the
// system has them. Call it before the window is made: captions are set as it is built.
Catalogs InstallLanguage(Language language);

// Installs the language that the school's settings file (pelirow.ini in the working directory)
// and the desktop ask for. What the file holds that is not understood is left to the start-up
// to note: it reads the file again.
Catalogs InstallChosenLanguage();
