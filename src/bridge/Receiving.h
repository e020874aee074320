#pragma once

class TForm1;

// Asks the mail page for new mail: writes the own address and presses send.
void RequestMail(TForm1& Form1);

// The poll timer's tick: asks for new mail.
void Timer1Timer(TForm1& Form1);

// Reads every page the mail page brings: the address list is replaced (the recipient typed
// stays), the page's mails are filed in the inbox in page order, and the new-mail alert starts
// when there is at least one. The screen is left alone; the alert's end refreshes the inbox.
void WebBrowser2NavigateComplete2(TForm1& Form1);
