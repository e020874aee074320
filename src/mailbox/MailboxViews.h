#pragma once

#include "mailbox/MailBox.h"

class TForm1;

// The four arrangements of the mail panel. They read no mail, change neither the mode nor
// the boxes, and applying one twice leaves what applying it once does.
void ShowMailHome(TForm1& Form1);
void LayoutInbox(TForm1& Form1);
void LayoutSentBox(TForm1& Form1);
void LayoutCompose(TForm1& Form1);

// Show a box: arrange the panel, set the mode, fill the list and show the newest mail.
void ShowInbox(TForm1& Form1);
void ShowSentBox(TForm1& Form1);
// Empty the subject and body, arrange the panel for writing and set the mode.
void StartNewMail(TForm1& Form1);

// Puts the keyboard focus where writing goes on: on the recipient or the subject while it is
// empty, else on the body. For the commands that start a mail; a pick in a list by the arrow
// keys leaves the focus in the list.
void FocusWriting(TForm1& Form1);

// Shows party, date and body of the mail on the selected row of `box`, then looks for a web
// address in the body. Without a selected row nothing changes.
void ShowSelectedMail(TForm1& Form1, Box box);
// After a copy's delivery changed: the sent box on screen marks its lines anew, and its left
// command fits the selected copy. Rows, selection and the shown body stay.
void RefreshSentBox(TForm1& Form1);
// The mail list's click: shows the picked mail while a box is on screen.
void ListBox1Click(TForm1& Form1);
