#pragma once

#include "mailbox/MailBox.h"

class ClickListBox;

// The line of a mail in the mail list: the party cut or filled with spaces to 12 characters
// (a character outside the basic plane counts as one and is never split), ":" and the subject.
QString FormatListLine(const MailRecord& mail);

// The row of a mail in the list: its line, after a mark while the copy is not (yet) sent.
QString MailListLine(const MailRecord& mail);

// Rebuilds the list from the box, newest mail first. Selects nothing.
void FillMailList(ClickListBox* list, const MailBox& box);
// Writes each row's line again from the mail it stands for; rows and selection stay.
void RefreshMailLines(ClickListBox* list, const MailBox& box);

// The box slot that row `row` of the list stands for: rows count from the newest mail, using
// the list's own row count, so a row leads to its mail even when mail was stored after the
// list was filled. No row (-1) gives the slot after the list's newest mail.
int SlotOfRow(const ClickListBox* list, int row);
