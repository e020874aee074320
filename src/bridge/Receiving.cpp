/*
 * Turns the polling timer into requests to the mail page, and each page it brings into the
 * recipient list and inbox entries.
 */
#include "bridge/Receiving.h"

#include "app/TForm1.h"
#include "bridge/ReplyReader.h"
#include "web/NewMailAlert.h"

#include <QComboBox>

void RequestMail(TForm1& Form1)
{
    Form1.WebBrowser2->SetFormValue(0, Form1.MyAddress);
    Form1.WebBrowser2->ClickMailSend();
}

void Timer1Timer(TForm1& Form1)
{
    RequestMail(Form1);
}

void WebBrowser2NavigateComplete2(TForm1& Form1)
{
    Form1.LastPageText = Form1.WebBrowser2->InnerText();
    Reply reply = ReadReply(Form1.LastPageText);

    // Clearing empties the edit field and refilling selects the first address, so the typed text
    // is put back last.
    const QString recipient = Form1.ComboBoxMail->currentText();
    Form1.ComboBoxMail->clear();
    Form1.ComboBoxMail->addItems(reply.addresses);
    Form1.ComboBoxMail->setEditText(recipient);

    if (!reply.mails.isEmpty())
        StartNewMailAlert(Form1);
    for (MailRecord& mail : reply.mails)
        Form1.Inbox.Store(std::move(mail));
}
