#include "bridge/Sending.h"

#include "app/ArmTimer.h"
#include "app/ClickLabel.h"
#include "app/MemoText.h"
#include "app/TForm1.h"
#include "bridge/DateText.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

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
    Form1.SentBox.Store({recipient, DateText(QDateTime::currentDateTime()), subject, body});
    Form1.ComboBoxMail->setEditText(QString());
    Form1.txtNewSubject->clear();
    Form1.txtNewBody->clear();
    Form1.SendNoticeTick = 0;
    Form1.lblMailSend->setText(TForm1::tr("メール送信中"));
    Form1.lblMailSend->show();
    ArmTimer(Form1.Timer3, 1000);
    page.ClickMailSend();
    return true;
}

void Timer3Timer(TForm1& Form1)
{
    ++Form1.SendNoticeTick;
    if (Form1.SendNoticeTick == 2) {
        Form1.lblMailSend->setText(TForm1::tr("送信しました"));
    } else if (Form1.SendNoticeTick > 2) {
        Form1.lblMailSend->hide();
        Form1.Timer3->stop();
    }
}
