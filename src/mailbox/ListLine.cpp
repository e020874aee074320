#include "mailbox/ListLine.h"

#include "app/ClickListBox.h"

QString FormatListLine(const MailRecord& mail)
{
    constexpr int kPartyCharacters = 12;
    const QString padded = mail.Party + QString(13, u' ');
    qsizetype end = 0;
    for (int characters = 0; characters < kPartyCharacters && end < padded.size(); ++characters)
        end += padded[end].isHighSurrogate() && end + 1 < padded.size() ? 2 : 1;
    return padded.left(end) + u':' + mail.Subject;
}

void FillMailList(ClickListBox* list, const MailBox& box)
{
    QStringList lines;
    lines.reserve(box.Count());
    for (int slot = box.Count() - 1; slot >= 0; --slot)
        lines.append(FormatListLine(box[slot]));
    list->clear();
    list->addItems(lines);
}

int SlotOfRow(const ClickListBox* list, int row)
{
    return list->count() - 1 - row;
}
