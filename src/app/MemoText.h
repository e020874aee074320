#pragma once

#include <QString>

class QPlainTextEdit;

// A memo's text with its lines joined by CR LF, as mail bodies are written and stored.
QString MemoText(const QPlainTextEdit* memo);
// Puts `text` into the memo; CR LF, a lone CR and a lone LF each begin a new line.
void SetMemoText(QPlainTextEdit* memo, const QString& text);
