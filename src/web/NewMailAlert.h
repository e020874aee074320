#pragma once

class TForm1;

// Starts the new-mail alert, or starts it over while it runs: the next tick is its first.
void StartNewMailAlert(TForm1& Form1);

// One tick of the alert: the window shakes around its saved rest position for 32 ticks,
// showing "メールを受信しました"; then the notice is hidden and, on the inbox screen, the list
// is refilled with the newest mail selected and shown.
void Timer2Timer(TForm1& Form1);
