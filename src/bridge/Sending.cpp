#include "bridge/Sending.h"

#include "app/ArmTimer.h"
#include "app/ClickLabel.h"
#include "app/ClickListBox.h"
#include "app/ErrorReport.h"
#include "app/MemoText.h"
#include "app/TForm1.h"
#include "bridge/DateText.h"
#include "mailbox/ListLine.h"
#include "mailbox/MailboxViews.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

void StartNotice(TForm1& Form1)
{
    Form1.SendNoticeTick = 0;
    Form1.lblMailSend->setText(TForm1::tr("メール送信中"));
    Form1.lblMailSend->show();
    // The notice waits for the server's answer, however long that takes.
    Form1.Timer3->stop();
}

void TellNotSent(TForm1& Form1)
{
    Form1.Timer3->stop();
    if (!Form1.lblMailSend->isHidden())
        Form1.lblMailSend->setText(TForm1::tr("送信できませんでした"));
}

// Presses the page for the copy in `slot`, whose values are written: the copy then waits for
// the answer to its send. A press that fails leaves the copy not sent.
void PressFor(TForm1& Form1, int slot)
{
    try {
        const int send = Form1.WebBrowser2->ClickMailSend();
        Form1.SentBox.SetDelivery(slot, Delivery::Sending, send);
    } catch (const PlatformError&) {
        Form1.SentBox.SetDelivery(slot, Delivery::NotSent);
        TellNotSent(Form1);
        throw;
    }
}

QString RefusalText(const QString& recipient, const QString& status)
{
    if (status.isEmpty())
        return TForm1::tr("%1 あてのメールは送信できませんでした。先生に知らせてください。")
            .arg(recipient);
    //: %1 is the recipient, %2 the school server's own reason.
    return TForm1::tr("%1 あてのメールは送信できませんでした：%2").arg(recipient, status);
}

} // namespace

bool SubmitMail(TForm1& Form1)
{
    MailPage& page = *Form1.WebBrowser2;
    page.SetFormValue(0, Form1.MyAddress);
    const QString recipient = Form1.ComboBoxMail->currentText();
    if (recipient.isEmpty()) {
        page.ClickMailSend();
        return false;
    }
    const QString subject = Form1.txtNewSubject->text();
    const QString body = MemoText(Form1.txtNewBody);
    page.SetFormValue(1, recipient);
    page.SetFormValue(2, subject);
    page.SetFormValue(3, body);
    Form1.SentBox.Store(
        {recipient, DateText(QDateTime::currentDateTime()), subject, body, Delivery::Sending});
    Form1.ComboBoxMail->setEditText(QString());
    Form1.txtNewSubject->clear();
    Form1.txtNewBody->clear();
    StartNotice(Form1);
    PressFor(Form1, Form1.SentCount() - 1);
    return true;
}

bool SendAgain(TForm1& Form1)
{
    const int row = Form1.ListBox1->SelectedRow();
    if (Form1.Mode != ScreenMode::SM || row < 0)
        return false;
    const int slot = SlotOfRow(Form1.ListBox1, row);
    const MailRecord copy = Form1.SentBox[slot];
    if (copy.State != Delivery::NotSent)
        return false;
    MailPage& page = *Form1.WebBrowser2;
    page.SetFormValue(0, Form1.MyAddress);
    page.SetFormValue(1, copy.Party);
    page.SetFormValue(2, copy.Subject);
    page.SetFormValue(3, copy.Body);
    StartNotice(Form1);
    try {
        PressFor(Form1, slot);
    } catch (const PlatformError&) {
        RefreshSentBox(Form1);
        throw;
    }
    RefreshSentBox(Form1);
    return true;
}

void SendAnswered(TForm1& Form1, int send, SendAnswer answer, const QString& status)
{
    const int slot = Form1.SentBox.SlotOfSend(send);
    const QString recipient = Form1.SentBox[slot].Party;
    Form1.SentBox.SetDelivery(slot,
                              answer == SendAnswer::Taken ? Delivery::Sent : Delivery::NotSent);
    RefreshSentBox(Form1);
    if (answer == SendAnswer::Taken) {
        // The notice tells of the sends it started: sent once the last of them is taken.
        if (Form1.WebBrowser2->SendsWaiting() > 0 || Form1.lblMailSend->isHidden())
            return;
        Form1.SendNoticeTick = 0;
        Form1.lblMailSend->setText(TForm1::tr("送信しました"));
        ArmTimer(Form1.Timer3, 1000);
        return;
    }
    TellNotSent(Form1);
    if (answer != SendAnswer::Refused)
        return; // the mail page's failure is reported on its own
    // The box runs an event loop of its own: it opens once this answer is handled. Only the
    // pupil closes it; mail working again does not take it back.
    const QString text = RefusalText(recipient, status);
    QMetaObject::invokeMethod(
        &Form1, [text] { ErrorReport::Show(text); }, Qt::QueuedConnection);
}

void Timer3Timer(TForm1& Form1)
{
    ++Form1.SendNoticeTick;
    if (Form1.SendNoticeTick >= 2) {
        Form1.lblMailSend->hide();
        Form1.Timer3->stop();
    }
}
