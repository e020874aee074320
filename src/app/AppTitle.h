#pragma once

#include <QString>

// The application title, with an ordinary space: the taskbar entry and the caption of every
// error box. The main window's own caption has an ideographic space instead.
inline const QString kApplicationTitle = QStringLiteral("Pelirow コンピュータ室内メール");
inline const QString kWindowCaption = QStringLiteral("Pelirow\u3000コンピュータ室内メール");
