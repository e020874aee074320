#pragma once

class TForm1;

// Sends the mail in the compose fields when a recipient is given (any text, spaces too):
// writes it into the mail page's form, files a copy in the sent box, empties the fields and
// starts the sending notice. The page is pressed in every case, so without a recipient this
// is a poll. Returns whether it started the sending notice, which the caller's next view
// switch would otherwise hide.
bool SubmitMail(TForm1& Form1);

// One tick of the sending notice: "送信しました" on the second, hidden on the third.
void Timer3Timer(TForm1& Form1);
