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
    bool anyLanguage = false;
    for (const QString& tag : desktopLanguages) {
        const QString language =
            tag.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0);
        if (language.compare(QLatin1String("ja"), Qt::CaseInsensitive) == 0)
            return Language::Japanese;
        if (language.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0)
            return Language::English;
        if (language.compare(QLatin1String("C"), Qt::CaseInsensitive) != 0 &&
            language.compare(QLatin1String("POSIX"), Qt::CaseInsensitive) != 0 &&
            !language.isEmpty())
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
        if (!catalog->load(file, folder) || !QCoreApplication::installTranslator(catalog.get()))
            return false;
        catalogs.push_back(std::move(catalog));
        return true;
    };
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* module : {"qtbase", "qtwebengine"})
        install(QLatin1String(module) + QLatin1Char('_') + code, qtFolder);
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
