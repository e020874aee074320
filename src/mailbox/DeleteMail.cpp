/*
 * Takes the picked mail out of its box, refills the list from what is left and shows the
 * neighbour, or blanks the panel once the box is empty.
 */
#include "mailbox/DeleteMail.h"

#include "app/ClickLabel.h"
#include "app/ClickListBox.h"
#include "app/TForm1.h"
#include "mailbox/ListLine.h"
#include "mailbox/MailboxViews.h"
#include "web/BodyLink.h"

#include <QPlainTextEdit>

void DeleteSelectedMail(TForm1& Form1)
{
    const int row = Form1.ListBox1->SelectedRow();
    if (row < 0)
        return;
    if (Form1.Mode != ScreenMode::RM && Form1.Mode != ScreenMode::SM) {
        DetectBodyLink(Form1);
        return;
    }
    const Box box = Form1.Mode == ScreenMode::RM ? Box::Inbox : Box::SentBox;
    MailBox& mails = Form1.BoxOf(box);
    // The slot is worked out while the list still has its old row count, before the refill.
    mails.Remove(SlotOfRow(Form1.ListBox1, row));
    FillMailList(Form1.ListBox1, mails);

    if (mails.Count() > 0) {
        // Below the deleted row the lines move up, so the same row now holds the next older mail.
        // With three mails, deleting row 2 leaves two; 2 < 2 fails and row 1 is selected.
        Form1.ListBox1->SelectRow(row < mails.Count() ? row : row - 1);
        ShowSelectedMail(Form1, box);
        return;
    }
    Form1.lblMailAddress->setText(box == Box::Inbox ? TForm1::tr("差出人") : TForm1::tr("宛先 "));
    Form1.lblNewBody->setText(TForm1::tr("日時 "));
    Form1.txtNewBody->clear();
    DetectBodyLink(Form1);
    Form1.lblButtonLeft->hide();
    // Hidden only now because DetectBodyLink shows this label whether it finds a link or not.
    Form1.lblButtonUp->hide();
    Form1.lblButtonCenter->hide();
}
