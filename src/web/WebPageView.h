#pragma once

#include <QString>

class TForm1;

// The web page over the content area: both panels hidden, the view at the content origin.
void ShowWebPage(TForm1& Form1);
// The URL panel over the content area, holding the current address for editing.
void ShowUrlPanel(TForm1& Form1);
// Opens what the URL panel holds, exactly as typed (lines joined by CR LF); it becomes the
// current address even when it cannot be opened.
void OpenEnteredUrl(TForm1& Form1);
// One page back; without an earlier page the current address is opened again.
void GoBackOrReload(TForm1& Form1);
// One page forward, if there is one.
void btnRightClick(TForm1& Form1);
// A page of the web page view that no server answered for: a short page says, in the
// program's language, that the school's server cannot be reached and that the page comes by
// itself once it can; the view loads it again then.
void WebBrowser1LoadFailed(TForm1& Form1, const QString& address);
// After every completed navigation of the web page view: an address holding the trap marker
// "send_spam_mail" switches the window to a prepared mail to "spam_Mail".
void HandleTrapPage(TForm1& Form1);
