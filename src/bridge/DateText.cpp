/*
 * Builds the text from the locale's own format strings, leaving out the time at midnight to the
 * second.
 */
#include "bridge/DateText.h"

QString DateText(const QDateTime& time, const QLocale& locale)
{
    const QString date = locale.toString(time.date(), QLocale::ShortFormat);
    const QTime clock = time.time();
    if (clock.hour() == 0 && clock.minute() == 0 && clock.second() == 0)
        return date;
    // The long time format, less its time zone ("t" outside quotes).
    QString format;
    bool quoted = false;
    for (const QChar c : locale.timeFormat(QLocale::LongFormat)) {
        // Quoted letters are literal: "H 't' t" becomes "H 't' ", and trimmed() drops the space
        // left behind.
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u't')
            format += c;
    }
    return date + u' ' + locale.toString(clock, format.trimmed());
}
