#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

class TForm1;

// Sends the mail in the compose fields when a recipient is given (any text, spaces too):
// writes it into the mail page's form, files a copy in the sent box, empties the fields and
// starts the sending notice. The page is pressed in every case, so without a recipient this
// is a poll.
void SubmitMail(TForm1& Form1);

// One tick of the sending notice: "送信しました" on the second, hidden on the third.
void Timer3Timer(TForm1& Form1);

// The date of a sent mail: the short date, a space and the time with seconds, in the
// locale's formats (without a time zone); at 00:00:00 the date alone.
QString DateText(const QDateTime& time, const QLocale& locale = QLocale::system());
