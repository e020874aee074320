#pragma once

#include "mailbox/MailBox.h"

#include <QList>
#include <QStringList>
#include <QStringView>

// What a mail page's text holds: the addresses that may be written to, and the mails to file.
struct Reply {
    QStringList addresses;
    QList<MailRecord> mails;
};

// Reads a mail page's text in one pass:
//   addresses: everything before the first "#WebMailNameEnd#", as `address#c#` items; an
//     empty address or a missing "#c#" ends the list, and the rest of the section is ignored.
//   mails: after the marker, entries `sender#c#date#c#subject#c#body#s#`. Sender, date and
//     subject run to the next "#c#", the body to the next "#s#" (so it may hold "#c#" and line
//     breaks). Reading stops when the rest begins with "#s#", or when an entry lacks one of
//     its markers: such an entry is not filed. A text without the end marker has no
//     addresses and no mails. Nothing is trimmed or unescaped.
Reply ReadReply(QStringView text);
