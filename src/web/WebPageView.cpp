/*
 * Switches the content area between the web page, the URL panel and the prepared mail, and passes
 * the navigation commands to WebBrowser1. Form1.CurrentUrl links them: OpenEnteredUrl sets it,
 * ShowUrlPanel offers it for editing, and GoBackOrReload falls back on it.
 */
#include "web/WebPageView.h"

#include "app/MemoText.h"
#include "app/PlatformError.h"
#include "app/TForm1.h"
#include "mailbox/MailboxViews.h"

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

// While the URL panel is shown the view stands aside, right of where the panel's controls are.
int ViewLeftBesideThePanel(const TForm1& Form1)
{
    return Form1.Scaled(500);
}

void HidePanels(TForm1& Form1)
{
    Form1.pnlURL->hide();
    Form1.pnlMail->hide();
    Form1.WebBrowser1View()->move(Form1.pnlURL->pos());
}

} // namespace

void ShowWebPage(TForm1& Form1)
{
    HidePanels(Form1);
}

void ShowUrlPanel(TForm1& Form1)
{
    Form1.pnlURL->show();
    Form1.pnlMail->hide();
    // Only the left edge moves; the view keeps its height on the window, and HidePanels takes it
    // back to the origin.
    Form1.WebBrowser1View()->move(ViewLeftBesideThePanel(Form1), Form1.WebBrowser1View()->y());
    SetMemoText(Form1.txtURL, Form1.CurrentUrl);
}

void OpenEnteredUrl(TForm1& Form1)
{
    HidePanels(Form1);
    // Stored before navigating, so an address that fails to open is still there to edit or to open
    // again.
    Form1.CurrentUrl = MemoText(Form1.txtURL);
    Form1.WebBrowser1->Navigate(Form1.CurrentUrl);
}

void GoBackOrReload(TForm1& Form1)
{
    try {
        Form1.WebBrowser1->GoBack();
    } catch (const PlatformError&) {
        // GoBack reports by exception that it could not go back, which makes this the reload.
        Form1.WebBrowser1->Navigate(Form1.CurrentUrl);
    }
}

void btnRightClick(TForm1& Form1)
{
    try {
        Form1.WebBrowser1->GoForward();
    } catch (const PlatformError&) {
        // No later page: nothing to do.
    }
}

void WebBrowser1LoadFailed(TForm1& Form1, const QString& address)
{
    const QString title = TForm1::tr("学校のサーバーにつながりません");
    const QString text =
        TForm1::tr(
            "このページ（%1）を開けませんでした。サーバーにつながると、自動でもう一度開きます。")
            .arg(address);
    // Both texts go in with one arg call, so a "%1" or "%20" within the address is not taken for a
    // place marker. Escaping keeps any "<" or "&" in it as plain text.
    Form1.WebBrowser1->ShowOutagePage(
        QStringLiteral(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
            "<body style=\"font-family: sans-serif; margin: 2em; color: #222; "
            "background: #fff\"><h1 style=\"font-size: 1.5em\">%1</h1>"
            "<p style=\"font-size: 1.2em; overflow-wrap: anywhere\">%2</p></body></html>")
            .arg(title.toHtmlEscaped(), text.toHtmlEscaped()));
}

void HandleTrapPage(TForm1& Form1)
{
    // Matches the marker anywhere in the address, in exactly this case.
    if (!Form1.WebBrowser1->LocationURL().contains(QLatin1String("send_spam_mail")))
        return;
    Form1.pnlURL->hide();
    Form1.pnlMail->show();
    LayoutCompose(Form1);
    // LayoutCompose has put the mail panel at the content origin, so the view moves aside and the
    // page stays beside the mail.
    Form1.WebBrowser1View()->move(ViewLeftBesideThePanel(Form1), Form1.WebBrowser1View()->y());
    Form1.Mode = ScreenMode::NM;
    Form1.ComboBoxMail->setEditText(QStringLiteral("spam_Mail"));
    //: The lesson's prepared mail, which the pupil may send to the unsafe page or leave.
    Form1.txtNewSubject->setText(TForm1::tr("会員登録します"));
    SetMemoText(Form1.txtNewBody, TForm1::tr("メールを送ります"));
    // Recipient and subject are both filled by now, so the focus lands on the body.
    FocusWriting(Form1);
}
