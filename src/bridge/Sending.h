#pragma once

#include "bridge/MailPageEngine.h"

class TForm1;

// Sends the mail in the compose fields when a recipient is given (any text, spaces too):
// writes it into the mail page's form, files a copy in the sent box, empties the fields and
// starts the sending notice. The page is pressed in every case, so without a recipient this
// is a poll. Returns whether it started the sending notice, which the caller's next view
// switch would otherwise hide. The copy counts as sent, and the notice says so, only once the
// server has taken it (SendAnswered).
bool SubmitMail(TForm1& Form1);

// Sends the copy selected in the sent box again, as it stands, when the server did not take
// it; the copy keeps its place and waits for its answer. Returns whether it did.
bool SendAgain(TForm1& Form1);

// The answer to a send: its copy in the sent box is marked sent or not sent, and the notice
// says "送信しました" once no send waits any more. A refusal is told with the server's reason
// in a box that stays until the pupil closes it.
void SendAnswered(TForm1& Form1, int send, SendAnswer answer, const QString& status);

// One tick of the sending notice after "送信しました": hidden on the second.
void Timer3Timer(TForm1& Form1);
