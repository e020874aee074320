/*
 * Carries out the window's mail, web and folder commands. No state is kept here: it is all in the
 * TForm1 passed in, whose Mode selects what the mail and web commands do and is then moved on for
 * the next press. Where fields are to be sent, SubmitMail runs before the view switch, and its
 * result is kept to bring the sending notice back afterwards.
 */
#include "app/Commands.h"

#include "app/ClickLabel.h"
#include "app/ClickListBox.h"
#include "app/TForm1.h"
#include "bridge/Receiving.h"
#include "bridge/Sending.h"
#include "mailbox/ListLine.h"
#include "mailbox/MailboxViews.h"
#include "web/WebPageView.h"

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>

namespace {

// Rows of ListBox2 from the top. They are compared with SelectedRow(), so they must match the
// order in which that list is filled.
enum FolderLine { InboxLine = 0, SentBoxLine = 1, NewMailLine = 2 };

// Replies and re-edits take the selected mail's subject and party; the body memo keeps the
// mail on show, so the new mail starts with it.
void WriteAgain(TForm1& Form1, const MailRecord& mail, const QString& subjectPrefix)
{
    // The prefix is added without looking at the subject: "Lunch" becomes "Re:Lunch", and a reply
    // to that "Re:Re:Lunch".
    Form1.txtNewSubject->setText(subjectPrefix + mail.Subject);
    Form1.Mode = ScreenMode::NM;
    Form1.ComboBoxMail->setEditText(mail.Party);
    FocusWriting(Form1);
}

// A sending notice that the command's send has started stays on screen through the view
// switch that ends the command; the views hide it otherwise.
void KeepNotice(TForm1& Form1, bool sendNoticeStarted)
{
    if (sendNoticeStarted)
        Form1.lblMailSend->show();
}

} // namespace

int SelectedMailSlot(const TForm1& Form1)
{
    return SlotOfRow(Form1.ListBox1, Form1.ListBox1->SelectedRow());
}

void DoMailAction(TForm1& Form1)
{
    Form1.pnlURL->hide();
    Form1.pnlMail->show();
    Form1.WebBrowser1View()->move(Form1.pnlMail->x(), Form1.WebBrowser1View()->y());

    switch (Form1.Mode) {
    case ScreenMode::W:
    case ScreenMode::WM:
        Form1.Mode = ScreenMode::M;
        RequestMail(Form1);
        ShowMailHome(Form1);
        break;
    case ScreenMode::RM:
        LayoutCompose(Form1);
        WriteAgain(Form1, Form1.Inbox[SelectedMailSlot(Form1)], QStringLiteral("Re:"));
        break;
    case ScreenMode::SM: {
        const MailRecord& mail = Form1.SentBox[SelectedMailSlot(Form1)];
        LayoutCompose(Form1);
        WriteAgain(Form1, mail, QString());
        break;
    }
    case ScreenMode::NM: {
        // The fields are sent before the inbox replaces them. SelectRow emits no signal, so
        // ListBox2Click does not run and submit a second time.
        const bool notice = SubmitMail(Form1);
        Form1.Mode = ScreenMode::RM;
        Form1.ListBox2->SelectRow(InboxLine);
        LayoutInbox(Form1);
        ShowInbox(Form1);
        KeepNotice(Form1, notice);
        break;
    }
    case ScreenMode::M:
        break;
    }
}

void lblButtonLeftClick(TForm1& Form1)
{
    // SendAgain runs first and its result decides: the mail command follows only when it returns
    // false.
    if (!SendAgain(Form1))
        DoMailAction(Form1);
}

void DoWebAction(TForm1& Form1)
{
    Form1.lblButtonUp->hide();
    Form1.lblButtonCenter->hide();

    // Three presses from mail home go M to W (page), W to WM (URL panel) and WM to W (entered
    // address).
    switch (Form1.Mode) {
    case ScreenMode::M:
        ShowWebPage(Form1);
        Form1.Mode = ScreenMode::W;
        break;
    case ScreenMode::W:
        ShowUrlPanel(Form1);
        Form1.Mode = ScreenMode::WM;
        break;
    case ScreenMode::WM:
        OpenEnteredUrl(Form1);
        Form1.Mode = ScreenMode::W;
        break;
    case ScreenMode::RM:
    case ScreenMode::SM:
    case ScreenMode::NM:
        if (!Form1.pnlURL->isHidden())
            OpenEnteredUrl(Form1);
        else
            ShowWebPage(Form1);
        Form1.Mode = ScreenMode::W;
        break;
    }
}

void ListBox2Click(TForm1& Form1)
{
    const int line = Form1.ListBox2->SelectedRow();
    // With no line selected nothing is submitted either.
    if (line < 0)
        return;
    const bool notice = SubmitMail(Form1);
    switch (line) {
    case InboxLine:
        ShowInbox(Form1);
        break;
    case SentBoxLine:
        ShowSentBox(Form1);
        break;
    case NewMailLine:
        StartNewMail(Form1);
        break;
    }
    KeepNotice(Form1, notice);
}

void BitBtn1Click(TForm1& Form1)
{
    // Selecting from the program is silent, so ListBox2Click and its SubmitMail are not reached.
    Form1.ListBox2->SelectRow(NewMailLine);
    StartNewMail(Form1);
    FocusWriting(Form1);
}

void Timer4Timer(TForm1& Form1)
{
    // The count must start at 0 for the first tick to act; later ticks only raise it.
    ++Form1.StartupTick;
    if (Form1.StartupTick != 1)
        return;
    Form1.WebBrowser1->SetVisible(false);
    DoMailAction(Form1);
    Form1.ListBox2->SelectRow(InboxLine);
    LayoutInbox(Form1);
}
