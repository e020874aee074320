#pragma once

#include <QCoreApplication>
#include <QString>

// The application's name: it names the program's data folder (where the mail page's cookie is
// kept), so it stays the same in every language.
inline const QString kApplicationName = QStringLiteral("Pelirow コンピュータ室内メール");

// The application title, with an ordinary space: the caption of every error box.
inline QString ApplicationTitle()
{
    return QCoreApplication::translate("TForm1", "Pelirow コンピュータ室内メール");
}

// The main window's caption: the gap is one ideographic space (U+3000).
inline QString WindowCaption()
{
    return QCoreApplication::translate("TForm1", "Pelirow　コンピュータ室内メール");
}
