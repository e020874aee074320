/*
 * Turns mails into list lines and ties list rows to box slots. The box grows at its end while the
 * list shows the newest mail on top, so filling, refreshing and picking all depend on the same
 * reversal, which SlotOfRow does for the latter two.
 */
#include "mailbox/ListLine.h"

#include "app/ClickListBox.h"

#include <QCoreApplication>

QString FormatListLine(const MailRecord& mail)
{
    constexpr int kPartyCharacters = 12;
    // Thirteen spaces give even an empty party enough to fill the twelve places.
    const QString padded = mail.Party + QString(13, u' ');
    qsizetype end = 0;
    // Counts characters but moves `end` in UTF-16 units: twelve surrogate pairs take it to 24,
    // twelve kana to 12.
    for (int characters = 0; characters < kPartyCharacters && end < padded.size(); ++characters)
        end += padded[end].isHighSurrogate() && end + 1 < padded.size() ? 2 : 1;
    return padded.left(end) + u':' + mail.Subject;
}

QString MailListLine(const MailRecord& mail)
{
    switch (mail.State) {
    case Delivery::Sending:
        return QCoreApplication::translate("ListLine", "【送信中】%1").arg(FormatListLine(mail));
    case Delivery::NotSent:
        return QCoreApplication::translate("ListLine", "【未送信】%1").arg(FormatListLine(mail));
    case Delivery::Sent:
        break;
    }
    return FormatListLine(mail);
}

void FillMailList(ClickListBox* list, const MailBox& box)
{
    QStringList lines;
    lines.reserve(box.Count());
    for (int slot = box.Count() - 1; slot >= 0; --slot)
        lines.append(MailListLine(box[slot]));
    list->clear();
    list->addItems(lines);
}

void RefreshMailLines(ClickListBox* list, const MailBox& box)
{
    for (int row = 0; row < list->count(); ++row) {
        const int slot = SlotOfRow(list, row);
        if (slot >= 0 && slot < box.Count())
            list->item(row)->setText(MailListLine(box[slot]));
    }
}

int SlotOfRow(const ClickListBox* list, int row)
{
    // With three rows, row 0 is slot 2 and row 2 is slot 0. A mail stored since the fill gets slot
    // 3 and shifts none of them.
    return list->count() - 1 - row;
}
