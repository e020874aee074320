#include "app/MemoText.h"

#include <QPlainTextEdit>
#include <QTextDocument>

QString MemoText(const QPlainTextEdit* memo)
{
    // The raw text keeps every character as typed; only the line breaks become CR LF.
    return memo->document()
        ->toRawText()
        .replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"))
        .replace(QChar::LineSeparator, QStringLiteral("\r\n"));
}

void SetMemoText(QPlainTextEdit* memo, const QString& text)
{
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    memo->setPlainText(lines);
}
