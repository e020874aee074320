/*
 * Picks Japanese or English and installs the translators for it. The caller owns the returned
 * catalogs and must keep them as long as the texts are needed, since a destroyed QTranslator
 * leaves the application.
 */
#include "app/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

Language ChooseLanguage(LanguageSetting setting, const QStringList& desktopLanguages)
{
    switch (setting) {
    case LanguageSetting::Japanese:
        return Language::Japanese;
    case LanguageSetting::English:
        return Language::English;
    case LanguageSetting::Desktop:
        break;
    }
    // The list's order decides: fr-FR, ja-JP gives Japanese and fr-FR alone English. C, POSIX and
    // empty tags do not count as a language, so a list of only these, or an empty one, gives
    // Japanese.
    bool anyLanguage = false;
    for (const QString& tag : desktopLanguages) {
        const QString language = PrimaryLanguage(tag);
        if (language == QLatin1String("ja"))
            return Language::Japanese;
        if (language == QLatin1String("en"))
            return Language::English;
        if (!language.isEmpty() && language != QLatin1String("c") &&
            language != QLatin1String("posix"))
            anyLanguage = true;
    }
    return anyLanguage ? Language::English : Language::Japanese;
}

Catalogs InstallLanguage(Language language)
{
    const QString code =
        language == Language::English ? QStringLiteral("en") : QStringLiteral("ja");
    Catalogs catalogs;
    const auto install = [&catalogs](const QString& file, const QString& folder) {
        auto catalog = std::make_unique<QTranslator>();
        // A catalog that fails here is destroyed on return and never enters the list.
        if (!catalog->load(file, folder) || !QCoreApplication::installTranslator(catalog.get()))
            return false;
        catalogs.push_back(std::move(catalog));
        return true;
    };
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* module : {"qtbase", "qtwebengine"})
        install(QLatin1String(module) + QLatin1Char('_') + code, qtFolder);
    // Comes after Qt's catalogs because Qt searches the last installed translator first.
    if (language == Language::English) {
        if (!install(QStringLiteral("pelirow_en"), QStringLiteral(":/i18n")))
            qWarning("the English catalog is missing: the window stays in Japanese");
    }
    return catalogs;
}

Catalogs InstallChosenLanguage()
{
    return InstallLanguage(ChooseLanguage(ReadSchoolSettings(kSchoolSettingsFile).settings.Language,
                                          QLocale::system().uiLanguages()));
}
