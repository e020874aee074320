/*
 * Arranges the mail panel for its screens and fills it from the two boxes. The Layout functions
 * only dress the panel and leave Form1.Mode to their callers; ShowBox adds the mode, the list and
 * the selection, then has ShowSelectedMail put the picked mail on screen. The mode later tells a
 * click on the list or a refresh which box the rows belong to. Whenever a mail is shown,
 * DetectBodyLink has the last word on lblButtonUp, lblButtonCenter and BitBtn6.
 */
#include "mailbox/MailboxViews.h"

#include "app/ClickLabel.h"
#include "app/ClickListBox.h"
#include "app/Look.h"
#include "app/MemoText.h"
#include "app/TForm1.h"
#include "mailbox/ListLine.h"
#include "web/BodyLink.h"

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// What every view does first: the mail panel over the content area, the notice hidden.
void PlaceMailPanel(TForm1& Form1)
{
    // The position of pnlURL serves as the content origin, whether that panel is shown or not; the
    // web view is placed by it too.
    Form1.pnlMail->move(Form1.pnlURL->pos());
    Form1.pnlMail->show();
    Form1.lblMailSend->hide();
}

// The inbox and the sent box are arranged alike; captions and toolbar buttons differ.
void LayoutBox(TForm1& Form1, Box box)
{
    const bool inbox = box == Box::Inbox;
    PlaceMailPanel(Form1);
    //: The heading over the mail list's lines: the colon stands over the lines' colons.
    Form1.lblMailTitle->setText(inbox ? TForm1::tr("差出人　　　　　:　件名")
                                      : TForm1::tr("宛先　　　　　　:　件名"));
    SetBackground(Form1.lblMailTitle, Form1.palette().color(QPalette::Button));
    Form1.lblNewAddress->hide();
    Form1.lblNewSubject->hide();
    Form1.lblNewBody->setText(TForm1::tr("日時"));
    Form1.lblNewBody->show();
    Form1.lblMailAddress->setText(inbox ? TForm1::tr("差出人") : TForm1::tr("宛先"));
    Form1.lblMailAddress->show();
    Form1.ComboBoxMail->hide();
    Form1.txtNewSubject->hide();
    Form1.txtNewBody->show();
    // Stays hidden until DetectBodyLink finds an address in the body shown.
    Form1.lblButtonCenter->hide();

    const bool withMail = Form1.BoxOf(box).Count() > 0;
    // Without a mail there is nothing to answer, edit or delete, so the command labels go and the
    // rest of the arrangement is skipped.
    if (!withMail) {
        Form1.lblButtonLeft->hide();
        Form1.lblButtonUp->hide();
        return;
    }
    Form1.lblButtonLeft->setText(inbox ? TForm1::tr("返信する") : TForm1::tr("再編集する"));
    Form1.lblButtonLeft->show();
    Form1.lblButtonUp->setText(TForm1::tr("削除"));
    if (inbox) {
        TakeLookOf(Form1.lblButtonUp, Form1.lblButtonLeft);
        Form1.lblButtonUp->show();
    } else {
        // Hidden only by the layout itself: once ShowSelectedMail runs for a selected copy,
        // DetectBodyLink shows this label in the sent box as well.
        Form1.lblButtonUp->hide();
    }
    Form1.BitBtn2->setEnabled(inbox);
    Form1.BitBtn3->setEnabled(!inbox);
    Form1.BitBtn4->setEnabled(true);
    Form1.BitBtn6->setEnabled(false);
}

void ShowBox(TForm1& Form1, Box box)
{
    LayoutBox(Form1, box);
    Form1.Mode = box == Box::Inbox ? ScreenMode::RM : ScreenMode::SM;
    if (box == Box::Inbox)
        Form1.lblNewMail->hide(); // the new mail is on screen
    // LayoutCompose hides the list and LayoutBox does not bring it back, so it is done here.
    Form1.ListBox1->show();
    FillMailList(Form1.ListBox1, Form1.BoxOf(box));
    if (Form1.ListBox1->count() == 0) {
        // An empty box shows no body: not that of a mail shown before, nor an unsent text.
        Form1.txtNewBody->clear();
        return;
    }
    // Row 0 is the newest mail. The fill leaves no row selected, and ShowSelectedMail returns at
    // once without one.
    Form1.ListBox1->SelectRow(0);
    ShowSelectedMail(Form1, box);
}

} // namespace

void ShowMailHome(TForm1& Form1)
{
    PlaceMailPanel(Form1);
    Form1.lblMailTitle->setText(TForm1::tr("メール %1").arg(Form1.MyAddress));
    // The casts give the braced list a single element type; the widgets are of different classes,
    // so the loop could not deduce one.
    for (QWidget* control :
         {static_cast<QWidget*>(Form1.lblNewAddress), static_cast<QWidget*>(Form1.lblNewSubject),
          static_cast<QWidget*>(Form1.lblNewBody), static_cast<QWidget*>(Form1.lblMailAddress),
          static_cast<QWidget*>(Form1.ComboBoxMail), static_cast<QWidget*>(Form1.txtNewSubject),
          static_cast<QWidget*>(Form1.txtNewBody), static_cast<QWidget*>(Form1.lblButtonLeft),
          static_cast<QWidget*>(Form1.lblButtonUp), static_cast<QWidget*>(Form1.lblButtonCenter)})
        control->hide();
    Form1.ListBox1->clear();
}

void LayoutInbox(TForm1& Form1)
{
    LayoutBox(Form1, Box::Inbox);
}

void LayoutSentBox(TForm1& Form1)
{
    LayoutBox(Form1, Box::SentBox);
}

void LayoutCompose(TForm1& Form1)
{
    PlaceMailPanel(Form1);
    // Only captions and visibility change from here on. The texts in the writing fields stay, so a
    // caller may fill them before or after this layout.
    Form1.lblMailTitle->setText(
        TForm1::tr("新規作成     自分のメールアドレス=%1").arg(Form1.MyAddress));
    SetBackground(Form1.lblMailTitle, kSkyBlue);
    Form1.lblNewAddress->show();
    Form1.lblNewSubject->show();
    Form1.lblNewBody->setText(TForm1::tr("本文"));
    Form1.lblNewBody->show();
    Form1.lblMailAddress->hide();
    Form1.ComboBoxMail->show();
    Form1.txtNewSubject->show();
    Form1.txtNewBody->show();
    Form1.lblButtonLeft->setText(TForm1::tr("送信する"));
    Form1.lblButtonLeft->show();
    Form1.lblButtonUp->hide();
    Form1.lblButtonCenter->hide();
    Form1.ListBox1->hide();
    Form1.BitBtn2->setEnabled(false);
    Form1.BitBtn3->setEnabled(false);
    Form1.BitBtn4->setEnabled(false);
    Form1.BitBtn6->setEnabled(false);
}

void ShowInbox(TForm1& Form1)
{
    ShowBox(Form1, Box::Inbox);
}

void ShowSentBox(TForm1& Form1)
{
    ShowBox(Form1, Box::SentBox);
}

void StartNewMail(TForm1& Form1)
{
    // The recipient in ComboBoxMail is not cleared, so FocusWriting may go straight to the subject
    // after this.
    Form1.txtNewSubject->clear();
    Form1.txtNewBody->clear();
    LayoutCompose(Form1);
    Form1.Mode = ScreenMode::NM;
}

namespace {

// The sent box's left command: a copy the server did not take is sent again as it stands,
// any other is written again.
void ShowSentBoxCommand(TForm1& Form1, const MailRecord& copy)
{
    Form1.lblButtonLeft->setText(copy.State == Delivery::NotSent ? TForm1::tr("もう一度送る")
                                                                 : TForm1::tr("再編集する"));
}

} // namespace

void ShowSelectedMail(TForm1& Form1, Box box)
{
    const int row = Form1.ListBox1->SelectedRow();
    if (row < 0)
        return;
    // This refers to the record inside the box, not to a copy, so the box must not gain or lose a
    // mail before the last use below. A slot without a mail gives the empty record, and the
    // captions then end after their label.
    const MailRecord& mail = Form1.BoxOf(box)[SlotOfRow(Form1.ListBox1, row)];
    // LayoutBox gives the sent box one caption for all copies; the state of this copy decides
    // whether it changes.
    if (box == Box::SentBox)
        ShowSentBoxCommand(Form1, mail);
    Form1.lblMailAddress->setText(
        (box == Box::Inbox ? TForm1::tr("差出人 %1") : TForm1::tr("宛先 %1")).arg(mail.Party));
    Form1.lblNewBody->setText(TForm1::tr("日時 %1").arg(mail.Date));
    SetMemoText(Form1.txtNewBody, mail.Body);
    // Has to follow SetMemoText, because the search reads the body box and not the record.
    DetectBodyLink(Form1);
}

void RefreshSentBox(TForm1& Form1)
{
    // LayoutCompose hides the list without touching the mode, so the mode alone does not prove
    // that the sent box is on screen.
    if (Form1.Mode != ScreenMode::SM || Form1.ListBox1->isHidden())
        return;
    // Rewrites the lines in place; a refill through FillMailList would drop the selection read
    // next.
    RefreshMailLines(Form1.ListBox1, Form1.SentBox);
    const int row = Form1.ListBox1->SelectedRow();
    // Renews the command alone. ShowSelectedMail would also write the body again and repeat the
    // link search.
    if (row >= 0)
        ShowSentBoxCommand(Form1, Form1.SentBox[SlotOfRow(Form1.ListBox1, row)]);
}

void FocusWriting(TForm1& Form1)
{
    // The body is the fallback, and the recipient is asked before the subject: with both empty the
    // focus goes to the recipient, with only the subject empty to the subject.
    QWidget* next = Form1.txtNewBody;
    if (Form1.ComboBoxMail->currentText().isEmpty())
        next = Form1.ComboBoxMail;
    else if (Form1.txtNewSubject->text().isEmpty())
        next = Form1.txtNewSubject;
    next->setFocus(Qt::OtherFocusReason);
}

void ListBox1Click(TForm1& Form1)
{
    // In every other mode the click does nothing, as the rows then stand for no box on screen.
    if (Form1.Mode == ScreenMode::RM)
        ShowSelectedMail(Form1, Box::Inbox);
    else if (Form1.Mode == ScreenMode::SM)
        ShowSelectedMail(Form1, Box::SentBox);
}
