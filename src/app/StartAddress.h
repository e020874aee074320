#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The start page address: the first line of the file, up to its line end (CR or LF), kept
// exactly as written (no trimming). A UTF-8 byte order mark in front is not part of it.
// Throws PlatformError when the file cannot be opened or read.
QString ReadStartAddress(const QString& path);

// The mail page address that belongs to a start page address, or nothing when the start
// address names neither a ".php" nor an ".asp" page. Matching is case-sensitive; every
// "index.php" (or "index.asp") is replaced, left to right.
std::optional<QString> DeriveMailPageUrl(const QString& currentUrl);

// The own mail address taken from a computer name: at most 15 bytes of its UTF-8 text, cut
// before a character that would not fit whole.
QString AddressFromHostName(const QByteArray& hostName);

// The computer name, or an empty text when it cannot be read.
QByteArray ReadSystemHostName();
