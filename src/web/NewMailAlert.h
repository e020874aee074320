#pragma once

class TForm1;

// Starts the new-mail alert, or starts it over while it runs: the next tick is its first. The
// window's notice "メールを受信しました" (lblNewMail) is shown and announced to assistive
// technology at once; it stays until the inbox is shown.
void StartNewMailAlert(TForm1& Form1);

// One tick of the alert: the window shakes around its saved rest position for 32 ticks (unless
// the school's settings turn the shake off), showing "メールを受信しました" on the mail panel;
// then that notice is hidden and, on the inbox screen, the list is refilled with the newest
// mail selected and shown.
void Timer2Timer(TForm1& Form1);
