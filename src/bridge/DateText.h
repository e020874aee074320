#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The date of a sent mail: the short date, a space and the time with seconds, in the
// locale's formats (without a time zone); at 00:00:00 the date alone.
QString DateText(const QDateTime& time, const QLocale& locale = QLocale::system());
